#pragma once
// Scene files: one block per node, "type { name N  param value ... }".
#include "ai_nodes.h"

struct AtParamValueMap;

// Reads a scene file into the universe. On any error nothing of the file is created,
// the error is reported with the file name and line, and the answer is false.
AI_API bool AiSceneLoad(AtUniverse* universe, const char* filename, const AtParamValueMap* params);
