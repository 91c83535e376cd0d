#pragma once

#include <string>
#include <vector>

#include "optics.h"

namespace lensfit {

struct LensMetrics {
    double efl = 0, bfd_paraxial = 0, bfd_best = 0, vertex = 0, r1 = 0, rlast = 0, fnum = 0;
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
