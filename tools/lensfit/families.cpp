/*
 * Reads prescription files into Family records, then builds each design's lens from them, to
 * return by id or to check for geometry faults. Both uses call design_lens with the family's own
 * surfaces, so the checked lens is built the same way as the returned one.
 */
#include "families.h"

#include <fstream>

#include "fit.h"

namespace lensfit {

// Entry i fills families[i] in read_families; with fewer names than family_count the tail would be
// null, which std::string cannot be built from.
const char* const family_files[family_count] = {
    "angenieux__double_gauss__1953", "asahi__takumar__1969", "asahi__takumar__1970",
    "canon__retrofocus_wideangle__1982", "canon__unknown__1956", "cooke__speed_panchro__1920",
    "kodak__petzval__1948", "meyer_optik_goerlitz__primoplan__1936", "minolta__fisheye__1978",
    "nikon__retrofocus_wideangle__1971", "nikon__unknown__2014", "unknown__petzval__1900",
    "zeiss__biotar__1927"};

std::string prescriptions_dir(const std::string& source_root)
{
    return source_root + "/tools/lensfit/prescriptions";
}

bool read_families(const std::string& dir, bool bases, std::vector<Family>& families, std::string& error)
{
    families.assign(family_count, Family());
    for (int i = 0; i < family_count; ++i) {
        const std::string name = std::string(family_files[i]) + ".lens";
        const std::string base = dir + "/base/" + name;
        // Opening only probes for the file: a family without one in base falls back to dir.
        const bool from_base = bases && std::ifstream(base).good();
        if (!read_family(from_base ? base : dir + "/" + name, families[i], error)) return false;
    }
    return true;
}

bool read_design_lenses(const std::string& dir, std::map<int, Lens>& lenses, std::string& error)
{
    std::vector<Family> families;
    if (!read_families(dir, false, families, error)) return false;
    // Cleared only after a successful read, so a failure leaves the caller's map unchanged.
    lenses.clear();
    for (const Family& fam : families)
        for (const auto& d : fam.designs) lenses[d.first] = design_lens(fam, fam.surfaces, d.first);
    return true;
}

std::string design_fault_text(const std::string& family, int lens_id, const GeometryFault& fault)
{
    return family + " design " + std::to_string(lens_id) + ": " + describe_fault(fault);
}

bool check_design_geometry(const std::vector<Family>& families, std::vector<std::string>& faults)
{
    faults.clear();
    for (const Family& fam : families)
        for (const auto& d : fam.designs) {
            GeometryFault fault;
            // True means no fault; otherwise fault holds the details for the line.
            if (check_geometry(design_lens(fam, fam.surfaces, d.first), fault)) continue;
            faults.push_back(design_fault_text(fam.name, d.first, fault));
        }
    return faults.empty();
}

} // namespace lensfit
