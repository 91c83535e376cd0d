#pragma once
// Lens calibration helpers: the candidate sensor shifts, the crossing with the plane y = 0,
// and the two selection rules of the focus search and the f-stop scan.
#include <cmath>
#include <vector>

#include <Eigen/Core>

struct Camera;
struct LensPolynomialSystem;

// The 20001 candidate sensor shifts (mm), ascending, dense near 0 and coarse near +-45.
std::vector<double> logarithmic_values();

// Point where the line through origin along direction meets the plane y = 0.
Eigen::Vector3d line_plane_intersection(Eigen::Vector3d origin, Eigen::Vector3d direction);

// The shift whose crossing distance lies nearest below the target: the smallest d = target - z
// with 0 < d < 999999999; the first shift wins a tie; 0 when none qualifies.
template <class Crossing>
double nearest_shift_below(const std::vector<double>& shifts, double target, Crossing crossing)
{
    double best = 999999999.0;
    double result = 0.0;
    for (const double s : shifts) {
        const double d = target - crossing(s);
        if (d < best && d > 0.0) {
            best = d;
            result = s;
        }
    }
    return result;
}

// The f-stop scan over the heights y = radius * i / 1000, i = 1..999: trace(y, n) answers
// whether the ray at height y passes and sets its f-number n. Rays that do not pass, or whose
// f-number is not finite, are skipped. The scan stops at the first f-number below the target
// and keeps the last ray at or above it.
template <class Trace>
void scan_for_fstop(double target, double outer_pupil_radius, Trace trace, double& fstop_found, double& radius_found)
{
    double best_n = 0.0, best_r = 0.0;
    for (int i = 1; i <= 999; ++i) {
        const double y = outer_pupil_radius * (static_cast<double>(i) / 1000.0);
        double n = 0.0;
        if (!trace(y, n) || !std::isfinite(n)) continue;
        if (n < target) break;
        best_n = n;
        best_r = y;
    }
    fstop_found = best_n;
    radius_found = best_r;
}

// The focus check of Camera::trace_ray_focus_check through a given system: the test ray at the
// shift passes the transmittance and both pupils and crosses y = 0 at a finite distance.
bool focus_check_through(const Camera& camera, const LensPolynomialSystem* system, double shift, double& distance);

// f-number of the f-stop scan's ray at height y (mm): false when the lens blocks that ray.
bool fnumber_at_height(const Camera& camera, double y, double& fnumber);

// How strongly the rays from the sensor centre through the aperture of the given radius (mm)
// converge at the sensor shift: 1 / the distance (mm, from the front vertex) at which their
// angular spread, and so the on-axis blur of a point there, is smallest. Negative when they
// diverge; NaN when fewer than two rays pass the lens.
double sharpest_focus_vergence(const Camera& camera, const LensPolynomialSystem* system, double shift,
                               double aperture_radius);

// The sensor shift within the search range near start whose sharpest on-axis focus lies at
// the target (mm), or the closest the range allows; start when the rays give no vergence.
double sharpest_focus_shift(const Camera& camera, const LensPolynomialSystem* system, double target, double start,
                            double aperture_radius);
