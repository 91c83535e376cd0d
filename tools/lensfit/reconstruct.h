#pragma once

#include <string>
#include <vector>

#include "optics.h"

namespace lensfit {

// What the constant table asks of a family, at f = 100: the wide-open radius and f-number (means
// over the designs), and the sensor corner, inner-pupil distance and clear radii of the widest design.
struct FamilyTargets {
    double wide_open_radius = 0, wide_open_fstop = 0;
    double corner = 0, inner_radius = 0, inner_distance = 0, outer_radius = 0;
};
FamilyTargets family_targets(const Family& fam);

struct LensMetrics {
    double efl = 0, bfd_paraxial = 0, bfd_best = 0, vertex = 0, r1 = 0, rlast = 0, fnum = 0;
    double fnum_wide_open = 0, spot_wide_open_um = 0; // at the wide-open radius
    bool corner_ok = false;
    double corner_rear = 0, corner_front = 0; // corner chief ray over the rear and front clear radii
    double spot_um[3] = {0, 0, 0}; // on axis, half field, full field at f = 100 (polychromatic, angular x EFL)
    double field_height = 0;
    Eigen::Matrix2d sensor_to_front = Eigen::Matrix2d::Zero(); // at the d line, sensor at the target back distance
};

// Surfaces at f = 100 with the back distance as last thickness.
LensMetrics measure(const Family& fam, const std::vector<Surface>& s, double back_distance, double stop_radius);

// Damped least squares on the radii, thicknesses and stop position of a base family.
// Writes the result into fam.surfaces / fam.stop_fraction and a record of the mismatch.
void reconstruct(Family& fam, std::vector<std::string>& record);

} // namespace lensfit
