// Lens calibration: the aperture radius of the requested f-stop and the sensor shift of the
// requested focus distance, found by tracing the lens.
#include <cmath>

#include "camera/camera.h"
#include "camera/lens_calibration.h"
#include "lens_models/aperture_solvers.h"
#include "lens_models/pupil_frame.h"

std::vector<double> logarithmic_values()
{
    const double lower = 0.0, range = 45.0;
    std::vector<double> values;
    values.reserve(20001);
    // i is accumulated, not recomputed, so it ends just below 1.
    for (double i = -1.0; i <= 1.0; i += 0.0001) {
        const double sign = i < 0.0 ? -1.0 : 1.0;
        values.push_back(lower + (range - lower) * (sign * (i * i)));
    }
    return values;
}

Eigen::Vector3d line_plane_intersection(Eigen::Vector3d origin, Eigen::Vector3d direction)
{
    const Eigen::Vector3d normal(0.0, 1.0, 0.0);
    const Eigen::Vector3d point = Eigen::Vector3d(100.0, 0.0, 100.0).normalized();
    const Eigen::Vector3d d = direction.normalized();
    const Eigen::Vector3d step = (d * (normal.dot(point) - normal.dot(origin))) / normal.dot(d);
    return origin + step;
}

namespace {

// Stands in for a point at infinity: the float nearest 1e12.
constexpr double far_away = 999999995904.0;

bool outside(double x, double y, double radius) { return x * x + y * y > radius * radius; }

// The test ray: from the sensor centre through a quarter of the stop's radius, started at the
// shift s. Fills the sensor ray (after the shift) and the outer-pupil ray; returns the
// transmittance.
double trace_test_ray(const Camera& c, const LensPolynomialSystem* system, double s, double sensor[5], double out[5])
{
    sensor[0] = sensor[1] = sensor[2] = sensor[3] = 0.0;
    sensor[4] = c.wavelength;
    out[0] = out[1] = out[2] = out[3] = out[4] = 0.0;
    solve_sensor_direction(system, sensor[0], sensor[1], sensor[2], sensor[3], sensor[4], 0.0,
                           0.25 * c.aperture_radius_limit, s, nullptr, &c.aperture_slope);
    sensor[0] = sensor[0] + sensor[2] * s;
    sensor[1] = sensor[1] + sensor[3] * s;
    return evaluate_lens(system, sensor, out);
}

double test_ray_crossing(const Camera& c, const double out[5])
{
    Eigen::Vector3d pos, dir;
    pupil_to_lens(c.outer_pupil(), Eigen::Vector2d(out[0], out[1]), Eigen::Vector2d(out[2], out[3]), pos, dir);
    return line_plane_intersection(pos, dir)(2);
}

} // namespace

double Camera::camera_get_y0_intersection_distance(double shift) const
{
    double sensor[5], out[5];
    trace_test_ray(*this, lens_system(lens_model), shift, sensor, out);
    return test_ray_crossing(*this, out);
}

bool focus_check_through(const Camera& c, const LensPolynomialSystem* system, double shift, double& distance)
{
    double sensor[5], out[5];
    const double t = trace_test_ray(c, system, shift, sensor, out);
    if (!(t > 0.0)) return false;
    if (outside(out[0], out[1], c.outer_pupil_radius)) return false;
    if (!c.inside_inner_pupil(sensor[0], sensor[1], sensor[2], sensor[3])) return false;
    // A crossing at infinity, or none at all, is no focus.
    const double z = test_ray_crossing(c, out);
    if (!std::isfinite(z)) return false;
    distance = z;
    return true;
}

bool Camera::trace_ray_focus_check(double shift, double& distance) const
{
    return focus_check_through(*this, lens_system(lens_model), shift, distance);
}

double Camera::logarithmic_focus_search(double target_distance) const
{
    return nearest_shift_below(logarithmic_values(), target_distance,
                               [this](double s) { return camera_get_y0_intersection_distance(s); });
}

bool fnumber_at_height(const Camera& c, double y, double& fnumber)
{
    double sensor[5] = {0.0, 0.0, 0.0, 0.0, c.wavelength};
    double out[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    const double t = solve_scene_ray(lens_system(c.lens_model), c.outer_pupil(), Eigen::Vector3d(0.0, y, far_away),
                                     Eigen::Vector2d(0.01, y), sensor, out, c.wavelength);
    if (!(t > 0.0)) return false;
    if (!c.inside_inner_pupil(sensor[0], sensor[1], sensor[2], sensor[3])) return false;
    // The ray comes from infinity: its sensor direction gives the working f-number 1 / (2 sin theta).
    const double f = std::sqrt(sensor[2] * sensor[2] + sensor[3] * sensor[3]);
    fnumber = 1.0 / (f + f);
    return true;
}

void Camera::trace_backwards_for_fstop(double requested_fstop, double& fstop_found, double& radius_found) const
{
    scan_for_fstop(requested_fstop, outer_pupil_radius,
                   [&](double y, double& n) { return fnumber_at_height(*this, y, n); }, fstop_found, radius_found);
}

double sharpest_focus_vergence(const Camera& c, const LensPolynomialSystem* system, double shift,
                               double aperture_radius)
{
    // Rays through rings of equal area, eight to a ring. A ray meets the plane at distance z in
    // front of the vertex at a + b z (lateral); seen from the vertex it lies at a w + b with
    // w = 1 / z. The spread of those points about their mean is smallest at w = -<A.B> / <A.A>,
    // with A, B the deviations of a and b from their means.
    constexpr int rings = 6, spokes = 8;
    Eigen::Vector2d a[rings * spokes], b[rings * spokes];
    int n = 0;
    for (int ring = 0; ring < rings; ++ring) {
        const double r = aperture_radius * std::sqrt((ring + 0.5) / rings);
        for (int spoke = 0; spoke < spokes; ++spoke) {
            const double angle = (spoke + 0.5 * (ring % 2)) * (2.0 * M_PI / spokes);
            double sensor[5] = {0.0, 0.0, 0.0, 0.0, c.wavelength};
            double out[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
            solve_sensor_direction(system, 0.0, 0.0, sensor[2], sensor[3], c.wavelength, r * std::cos(angle),
                                   r * std::sin(angle), shift, nullptr, &c.aperture_slope);
            sensor[0] = sensor[0] + sensor[2] * shift;
            sensor[1] = sensor[1] + sensor[3] * shift;
            if (!(evaluate_lens(system, sensor, out) > 0.0) || outside(out[0], out[1], c.outer_pupil_radius) ||
                !c.inside_inner_pupil(sensor[0], sensor[1], sensor[2], sensor[3]))
                continue;
            Eigen::Vector3d p, d;
            pupil_to_lens(c.outer_pupil(), Eigen::Vector2d(out[0], out[1]), Eigen::Vector2d(out[2], out[3]), p, d);
            if (!(d.z() > 0.0) || !p.allFinite() || !d.allFinite()) continue;
            b[n] = d.head<2>() / d.z();
            a[n] = p.head<2>() - b[n] * p.z();
            ++n;
        }
    }
    if (n < 2) return std::nan("");
    Eigen::Vector2d mean_a(0.0, 0.0), mean_b(0.0, 0.0);
    for (int i = 0; i < n; ++i) {
        mean_a += a[i];
        mean_b += b[i];
    }
    mean_a /= n;
    mean_b /= n;
    double ab = 0.0, aa = 0.0;
    for (int i = 0; i < n; ++i) {
        ab += (a[i] - mean_a).dot(b[i] - mean_b);
        aa += (a[i] - mean_a).squaredNorm();
    }
    return aa > 0.0 ? -ab / aa : std::nan("");
}

double sharpest_focus_shift(const Camera& c, const LensPolynomialSystem* system, double target, double start,
                            double aperture_radius)
{
    const std::vector<double> range = logarithmic_values();
    const double lowest = range.front(), highest = range.back();
    auto miss = [&](double s) { return sharpest_focus_vergence(c, system, s, aperture_radius) - 1.0 / target; };

    // Secant steps on the shift; the best shift seen wins.
    double s0 = start, g0 = miss(s0);
    if (!std::isfinite(g0)) return start;
    double best = s0, best_miss = std::fabs(g0);
    double s1 = std::min(highest, std::max(lowest, s0 + 1e-3)), g1 = miss(s1);
    for (int step = 0; step < 40 && std::isfinite(g1) && g1 != g0; ++step) {
        if (std::fabs(g1) < best_miss) {
            best = s1;
            best_miss = std::fabs(g1);
        }
        const double s2 = std::min(highest, std::max(lowest, s1 - g1 * (s1 - s0) / (g1 - g0)));
        if (std::fabs(s2 - s1) < 1e-10) break;
        s0 = s1;
        g0 = g1;
        s1 = s2;
        g1 = miss(s1);
    }
    if (std::isfinite(g1) && std::fabs(g1) < best_miss) best = s1;
    return best;
}

double Camera::camera_set_focus_infinity() const
{
    const double h = 0.1 * aperture_radius_limit;
    double sensor[5] = {0.0, 0.0, 0.0, 0.0, wavelength};
    double out[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    const OuterPupil pupil = outer_pupil();
    solve_scene_ray(lens_system(lens_model), pupil, Eigen::Vector3d(0.0, h, far_away), Eigen::Vector2d(0.0, h),
                    sensor, out, wavelength);

    double sum = 0.0;
    int n = 0;
    for (int axis = 0; axis < 2; ++axis) {
        if (sensor[2 + axis] > 0.0) {
            sum += sensor[axis] / sensor[2 + axis];
            ++n;
        }
    }
    const double m = sum / static_cast<double>(n);
    return std::isnan(m) ? 0.0 : m;
}
