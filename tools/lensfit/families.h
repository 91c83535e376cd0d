#pragma once
// The 13 lens families and the prescriptions the project keeps of them.
#include <map>
#include <string>
#include <vector>

#include "optics.h"

namespace lensfit {

constexpr int family_count = 13;
extern const char* const family_files[family_count];

// tools/lensfit/prescriptions below the source tree.
std::string prescriptions_dir(const std::string& source_root);

// Reads the 13 families in the order of family_files. The prescriptions used by the fit are the
// patent ones as given and the base ones as reconstructed, all in dir; with bases set, a base
// family is read from dir/base instead, the starting point of its reconstruction.
bool read_families(const std::string& dir, bool bases, std::vector<Family>& families, std::string& error);

// The lens every design is fitted against, by lens id, from the recorded prescriptions.
bool read_design_lenses(const std::string& dir, std::map<int, Lens>& lenses, std::string& error);

// One fault's line: the family, the design, the surfaces and the height.
std::string design_fault_text(const std::string& family, int lens_id, const GeometryFault& fault);
// Checks the surfaces of every design of the families (check_geometry); one line per design at
// fault. True when none is.
bool check_design_geometry(const std::vector<Family>& families, std::vector<std::string>& faults);

} // namespace lensfit
