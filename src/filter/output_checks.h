#pragma once
// Checks of the routed outputs at set-up: what the bidirectional result needs to be normalised
// and to be written at all.
#include <ai.h>

#include <vector>

#include "accumulation/aov_data.h"

// Whether the driver, or an imager in its input chain, is an "imager_vorlik".
bool chain_holds_imager_vorlik(const AtNode* driver);

// Whether a routed "RGBA" entry uses the gaussian rule: only its splats gather the weights
// that every gaussian output is divided by.
bool has_gaussian_rgba(const std::vector<AOVData>& aovs);

// Whether an "imager_vorlik" node lies in the imager chain of the driver of any routed entry.
bool imager_vorlik_in_a_chain(AtUniverse* universe, const std::vector<AOVData>& aovs);

// Both checks, with their warnings; false when bidirectional sampling must be switched off
// (no gaussian "RGBA" entry). Nothing is checked without routed entries.
bool check_routed_outputs(AtUniverse* universe, const std::vector<AOVData>& aovs);
