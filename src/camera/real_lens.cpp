// The real lens through its polynomials: the forward camera ray, the backward projection of
// one target, and the filter's back-projection of a spread sample.
#include "camera/real_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "camera/camera.h"
#include "camera/film.h"
#include "camera/filter_random.h"
#include "camera/samplers.h"
#include "camera/retries.h"
#include "camera/scene_units.h"
#include "camera/thin_lens.h"
#include "lens_models/aperture_solvers.h"
#include "lens_models/pupil_frame.h"

namespace {

// A lens ray (x, y, dx, dy) moved by distance along the axis, in place.
void move_along_axis(double ray[5], double distance)
{
    ray[0] = ray[0] + ray[2] * distance;
    ray[1] = ray[1] + ray[3] * distance;
}

// Whether a traced sensor ray passes: a converged solve, transmittance above 0 (not a NaN), and
// both pupils.
bool forward_try_passes(const Camera& c, bool converged, double transmittance, const double sensor[5],
                        const double out[5])
{
    return converged && transmittance > 0.0 &&
           !(out[0] * out[0] + out[1] * out[1] > c.outer_pupil_radius * c.outer_pupil_radius) &&
           c.inside_inner_pupil(sensor[0], sensor[1], sensor[2], sensor[3]);
}

} // namespace

bool trace_po_forward_try(const Camera& c, const LensPolynomialSystem* system, double sx, double sy,
                          const Eigen::Vector2d& aperture, double sensor[5], double out[5],
                          const SensorSolveStart* from, SensorSolveStart* kept)
{
    SensorSolveStart step = from != nullptr ? *from : SensorSolveStart{};
    sensor[0] = (0.5 * c.sensor_width) * sx;
    sensor[1] = (0.5 * c.sensor_width) * sy;
    sensor[2] = step.direction[0];
    sensor[3] = step.direction[1];
    sensor[4] = c.wavelength;
    for (int k = 0; k < 5; ++k) out[k] = 0.0;
    bool converged = false;
    solve_sensor_direction(system, sensor[0], sensor[1], sensor[2], sensor[3], sensor[4], aperture(0), aperture(1),
                           c.sensor_shift, &converged, &c.aperture_slope, &step);
    if (kept != nullptr) {
        step.direction[0] = sensor[2];
        step.direction[1] = sensor[3];
        *kept = step;
    }

    move_along_axis(sensor, c.sensor_shift);
    const double transmittance = evaluate_lens(system, sensor, out);
    return forward_try_passes(c, converged, transmittance, sensor, out);
}

namespace {

// The camera ray of an outer-pupil ray: to the lens frame (mm, scene toward +z), then to the
// scene unit; a ray that is not a number gets no weight.
void outer_pupil_camera_ray(const Camera& c, const double out[5], AtVector& origin, AtVector& dir, AtRGB& weight)
{
    Eigen::Vector3d position, direction;
    pupil_to_lens(c.outer_pupil(), Eigen::Vector2d(out[0], out[1]), Eigen::Vector2d(out[2], out[3]), position,
                  direction);
    origin = AtVector(static_cast<float>(position(0)), static_cast<float>(position(1)),
                      static_cast<float>(position(2)));
    dir = AtVector(static_cast<float>(direction(0)), static_cast<float>(direction(1)),
                   static_cast<float>(direction(2)));

    // Negative factors mirror the ray so that it leaves toward -z.
    const float factor = scene_unit_factor(polynomial_unit_factors, c.units, c.scene_unit_meters);
    origin = AtVector(origin.x * factor, origin.y * factor, origin.z * factor);
    dir = AtVector(dir.x * factor, dir.y * factor, dir.z * factor);
    dir = AiV3Normalize(dir);

    if (std::isnan(origin.x) || std::isnan(origin.y) || std::isnan(origin.z) || std::isnan(dir.x) ||
        std::isnan(dir.y) || std::isnan(dir.z))
        weight = AtRGB(0.0f, 0.0f, 0.0f);
}

enum class LanesOutcome { traced, no_start, primary_retries };

// The three rays of a camera sample as trace_po_ray traces them, evaluated side by side in the
// lanes of the polynomials: the same first try at the aperture point of (r1, r2), from the film
// grid's starts. Nothing is written where a start is missing, or where the primary ray is
// blocked and would retry; a lane whose first pass misses the tolerance goes on alone.
LanesOutcome trace_po_sample_in_lanes(const Camera& c, const LensPolynomialSystem* system, const double sx[3],
                                      const double sy[3], double r1, double r2, AtVector origin[3], AtVector dir[3],
                                      AtRGB weight[3])
{
    if (system == nullptr || c.vignetting_retries < 0) return LanesOutcome::no_start;
    const Eigen::Vector2d aperture = real_lens_aperture_point(c, r1, r2);
    const double shift = c.sensor_shift, lambda = c.wavelength;
    // The offset rays lie a thousandth of a pixel away: all three start where the primary's does.
    SensorSolveStart start;
    const double half = 0.5 * c.sensor_width;
    const double x[3] = {half * sx[0], half * sx[1], half * sx[2]}, y[3] = {half * sy[0], half * sy[1], half * sy[2]};
    if (!c.sensor_starts.predict(system, lambda, shift, x[0], y[0], aperture(0), aperture(1), start))
        return LanesOutcome::no_start;
    const double dx0 = start.direction[0], dy0 = start.direction[1];
    // Two packs of lanes: the primary and the x offset ray, the y offset ray and the primary
    // again; ray k sits in pack k / 2, lane k % 2.
    const int ray_of[2][lens_lane_count] = {{0, 1}, {2, 0}};
    LensLanes in[2][4];
    for (int pack = 0; pack < 2; ++pack) {
        for (int lane = 0; lane < lens_lane_count; ++lane) {
            const int k = ray_of[pack][lane];
            in[pack][0][lane] = x[k] + shift * dx0;
            in[pack][1][lane] = y[k] + shift * dy0;
            in[pack][2][lane] = dx0;
            in[pack][3][lane] = dy0;
        }
    }
    LensLanes at_x[2], at_y[2];
    for (int pack = 0; pack < 2; ++pack) {
        at_x[pack] = lens_polynomial_lanes(system->aperture_system[0], in[pack], lambda);
        at_y[pack] = lens_polynomial_lanes(system->aperture_system[1], in[pack], lambda);
    }
    bool converged[3];
    double sensor[3][5];
    for (int k = 0; k < 3; ++k) {
        const int pack = k / 2, lane = k % 2;
        const double rx = aperture(0) - at_x[pack][lane], ry = aperture(1) - at_y[pack][lane];
        double dx = dx0, dy = dy0;
        if (rx * rx + ry * ry <= sensor_solve_tolerance) {
            const Eigen::Matrix2d& inverse = start.inverse;
            sensor_direction_step(dx, dy, inverse(0, 0), inverse(0, 1), inverse(1, 0), inverse(1, 1), rx, ry);
            converged[k] = true;
        } else {
            SensorSolveStart from = start;
            solve_sensor_direction(system, x[k], y[k], dx, dy, lambda, aperture(0), aperture(1), shift, &converged[k],
                                   &c.aperture_slope, &from);
        }
        sensor[k][0] = x[k];
        sensor[k][1] = y[k];
        sensor[k][2] = dx;
        sensor[k][3] = dy;
        sensor[k][4] = lambda;
        move_along_axis(sensor[k], shift);
    }
    LensLanes outer[2][5];
    for (int pack = 0; pack < 2; ++pack) {
        for (int lane = 0; lane < lens_lane_count; ++lane)
            for (int v = 0; v < 4; ++v) in[pack][v][lane] = sensor[ray_of[pack][lane]][v];
        for (int v = 0; v < 5; ++v)
            outer[pack][v] = lens_polynomial_lanes(system->outer_pupil_system[v], in[pack], lambda);
    }
    double out[3][5];
    bool passed[3];
    for (int k = 0; k < 3; ++k) {
        const int pack = k / 2, lane = k % 2;
        for (int v = 0; v < 4; ++v) out[k][v] = outer[pack][v][lane];
        out[k][4] = 0.0;
        passed[k] = forward_try_passes(c, converged[k], outer[pack][4][lane], sensor[k], out[k]);
    }
    if (!passed[0] && c.enable_dof && c.vignetting_retries > 0) return LanesOutcome::primary_retries;
    for (int k = 0; k < 3; ++k) {
        if (!passed[k]) weight[k] = AtRGB(0.0f, 0.0f, 0.0f);
        outer_pupil_camera_ray(c, out[k], origin[k], dir[k], weight[k]);
    }
    return LanesOutcome::traced;
}

// trace_po_ray, whose tries before first_try are known to fail (and draw nothing).
void trace_po_ray_from(const Camera& c, const LensPolynomialSystem* system, int& tries, double sx, double sy,
                       AtVector& origin, AtVector& dir, AtRGB& weight, double& r1, double& r2, bool differential,
                       SensorSolveStart* warm_start, int first_try)
{
    double sensor[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    double out[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    SensorSolveStart solved, prediction;
    bool predicted = false;

    const bool accepted = run_tries(c.vignetting_retries, tries, [&](int t) {
        if (t < first_try) return false;
        // Retries of the primary ray draw a fresh aperture point; the offset rays never do.
        if (c.enable_dof && !differential && t > 0) {
            r1 = xor128_uniform();
            r2 = xor128_uniform();
        }
        const Eigen::Vector2d aperture = real_lens_aperture_point(c, r1, r2);
        // The primary ray starts from the film's grid, the offset rays where the primary did.
        const SensorSolveStart* from = differential ? warm_start : nullptr;
        predicted = !differential && c.sensor_starts.predict(system, c.wavelength, c.sensor_shift,
                                                             (0.5 * c.sensor_width) * sx, (0.5 * c.sensor_width) * sy,
                                                             aperture(0), aperture(1), prediction);
        if (predicted) from = &prediction;
        return trace_po_forward_try(c, system, sx, sy, aperture, sensor, out, from, differential ? nullptr : &solved);
    }, !c.enable_dof || differential);
    if (!accepted) weight = AtRGB(0.0f, 0.0f, 0.0f);
    // Without a prediction the offset rays start where the primary's solve ended.
    if (!differential && warm_start != nullptr) {
        if (predicted)
            *warm_start = prediction;
        else if (std::isfinite(sensor[2]) && std::isfinite(sensor[3]) && solved.inverse.allFinite())
            *warm_start = solved;
    }
    outer_pupil_camera_ray(c, out, origin, dir, weight);
}

} // namespace

void trace_po_ray(const Camera& c, const LensPolynomialSystem* system, int& tries, double sx, double sy,
                  AtVector& origin, AtVector& dir, AtRGB& weight, double& r1, double& r2, bool differential,
                  SensorSolveStart* warm_start)
{
    trace_po_ray_from(c, system, tries, sx, sy, origin, dir, weight, r1, r2, differential, warm_start, 0);
}

void trace_po_sample(const Camera& c, const LensPolynomialSystem* system, const double sx[3], const double sy[3],
                     double& r1, double& r2, AtVector origin[3], AtVector dir[3], AtRGB weight[3])
{
    const LanesOutcome lanes = trace_po_sample_in_lanes(c, system, sx, sy, r1, r2, origin, dir, weight);
    if (lanes == LanesOutcome::traced) return;
    // The lanes' first try of a retrying primary ray failed; its retries go on from there.
    const int first_try = lanes == LanesOutcome::primary_retries ? 1 : 0;
    SensorSolveStart primary;
    for (int k = 0; k < 3; ++k) {
        int tries = 0;
        trace_po_ray_from(c, system, tries, sx[k], sy[k], origin[k], dir[k], weight[k], r1, r2, k > 0, &primary,
                          k == 0 ? first_try : 0);
    }
}

void Camera::trace_ray_fw_po(int& tries, double sx, double sy, AtVector& origin, AtVector& dir, AtRGB& weight,
                             double& r1, double& r2, bool differential) const
{
    trace_po_ray(*this, lens_system(lens_model), tries, sx, sy, origin, dir, weight, r1, r2, differential);
}

Eigen::Vector2d real_lens_aperture_point(const Camera& c, double r1, double r2)
{
    // Without depth of field the target is the centre of the stop: the ray of a pinhole there.
    if (!c.enable_dof) return Eigen::Vector2d(0.0, 0.0);
    Eigen::Vector2d u(0.0, 0.0);
    if (c.bokeh_enable_image)
        c.bokeh_image.bokehSample(static_cast<float>(r1), static_cast<float>(r2), u);
    else if (c.aperture_blades > 1)
        c.lens_sample_triangular_aperture(u(0), u(1), r1, r2, 1.0, c.aperture_blades);
    else
        concentric_disk_sample(r1, r2, u, true);
    return u * c.aperture_radius;
}

Eigen::Vector2d trace_po_backward_aperture(const Camera& c, uint32_t seed)
{
    const Eigen::Vector2d draws = filter_aperture_draws(seed, c.bokeh_enable_image);
    return real_lens_aperture_point(c, draws(0), draws(1));
}

bool lens_point_hidden(const Camera& c, const Eigen::Vector2d& aperture, const AtMatrix& camera_to_world,
                       const AtVector& P, AtShaderGlobals* sg)
{
    // The aperture point on the plane z = 0 of camera space, in centimetres (mirrored: the lens
    // frame looks toward +z), then scene units.
    const AtVector lens(static_cast<float>(-centimetres_per_millimetre * aperture(0)),
                        static_cast<float>(-centimetres_per_millimetre * aperture(1)), 0.0f);
    const AtVector lens_world =
        AiM4PointByMatrixMult(camera_to_world, centimetres_to_scene_units(lens, c.units, c.scene_unit_meters));
    const AtVector toward = AiV3Normalize(lens_world - P);
    const AtRay probe = AiMakeRay(AI_RAY_SHADOW, P, &toward, AiV3Dist(lens_world, P), sg);
    return AiTraceProbe(probe, sg);
}

namespace {

// Whether a scene-side solve's answer is a passing try: converged, transmitting and inside the
// inner pupil.
bool backward_solve_passes(const Camera& c, bool converged, double transmittance, const double sensor[5])
{
    if (!converged || !(static_cast<float>(transmittance) > 0.0f)) return false;
    return c.inside_inner_pupil(sensor[0], sensor[1], sensor[2], sensor[3]);
}

Eigen::Vector2d backward_try_aperture(const Camera& c, uint32_t sample_key, int n, int t)
{
    return trace_po_backward_aperture(c, filter_seed(sample_key, static_cast<uint32_t>(n), static_cast<uint32_t>(t)));
}

// Whether the scene hides the try's aperture point from the sample. A background sample traces
// the probe all the same and ignores its answer.
bool backward_try_hidden(const Camera& c, const Eigen::Vector2d& aperture, const AtMatrix& camera_to_world,
                         const AtVector& P, AtShaderGlobals* sg, bool sky)
{
    return lens_point_hidden(c, aperture, camera_to_world, P, sg) && !sky;
}

} // namespace

bool trace_po_backward_solve(const Camera& c, const LensPolynomialSystem* system, const Eigen::Vector3d& target,
                             const Eigen::Vector2d& aperture, double lambda, double sensor[5], double out[5],
                             SceneRayStart* start)
{
    bool converged = false;
    const double transmittance = solve_scene_ray_coupled(system, c.outer_pupil(), target, aperture, sensor, out,
                                                         lambda, start, nullptr, &converged);
    return backward_solve_passes(c, converged, transmittance, sensor);
}

Eigen::Vector2d film_position(const Camera& c, const double sensor[5])
{
    double film[5] = {sensor[0], sensor[1], sensor[2], sensor[3], sensor[4]};
    move_along_axis(film, -c.sensor_shift);
    return Eigen::Vector2d(film[0], film[1]);
}

namespace {

// The scene-side solve of try (n, t) at the aperture point, as trace_po_backward_solve makes
// it, taking along the first try of the next attempt sure to come where ahead has room.
bool backward_solve_with_ahead(const Camera& c, const LensPolynomialSystem* system, const Eigen::Vector3d& target,
                               const Eigen::Vector2d& aperture, double wavelength, double sensor[5], double out[5],
                               SceneRayStart* start, AheadTries* ahead, uint32_t sample_key,
                               const AtMatrix& camera_to_world, const AtVector& P, AtShaderGlobals* sg, bool sky)
{
    while (ahead != nullptr && ahead->count < AheadTries::capacity &&
           ahead->first + ahead->count <= ahead->last_certain) {
        AheadTries::Try& later = ahead->held[ahead->count];
        const Eigen::Vector2d later_aperture = backward_try_aperture(c, sample_key, ahead->first + ahead->count, 0);
        ++ahead->count;
        later.passed = false;
        if (backward_try_hidden(c, later_aperture, camera_to_world, P, sg, sky)) continue;
        const Eigen::Vector2d apertures[2] = {aperture, later_aperture};
        double sensors[2][5], outs[2][5];
        bool converged[2];
        solve_scene_ray_pair(system, c.outer_pupil(), target, apertures, sensors, outs, wavelength, start, converged);
        for (int k = 0; k < 5; ++k) {
            sensor[k] = sensors[0][k];
            out[k] = outs[0][k];
            later.sensor[k] = sensors[1][k];
        }
        later.passed = backward_solve_passes(c, converged[1], outs[1][4], later.sensor);
        return backward_solve_passes(c, converged[0], outs[0][4], sensor);
    }
    return trace_po_backward_solve(c, system, target, aperture, wavelength, sensor, out, start);
}

// Attempt n's first try from ahead, if it was made there; ahead then starts at n + 1.
bool take_ahead(AheadTries* ahead, int n, AheadTries::Try& taken)
{
    if (ahead == nullptr) return false;
    const bool held = ahead->count > 0 && ahead->first == n;
    if (held) {
        taken = ahead->held[0];
        for (int k = 1; k < ahead->count; ++k) ahead->held[k - 1] = ahead->held[k];
        --ahead->count;
    } else {
        ahead->count = 0;
    }
    ahead->first = n + 1;
    return held;
}

} // namespace

bool trace_po_backward(const Camera& c, const LensPolynomialSystem* system, const Eigen::Vector3d& target,
                       Eigen::Vector2d& sensor_position, uint32_t sample_key, int n, const AtMatrix& camera_to_world,
                       const AtVector& P, AtShaderGlobals* sg, float lambda, bool sky, int max_tries, int& tries,
                       SceneRayStart* start, AheadTries* ahead)
{
    const double wavelength = static_cast<double>(lambda);
    double sensor[5] = {0.0, 0.0, 0.0, 0.0, wavelength};
    double out[5] = {0.0, 0.0, 0.0, 0.0, wavelength};
    AheadTries::Try first;
    const bool first_made = take_ahead(ahead, n, first);
    const int last = std::min(c.vignetting_retries, max_tries - 1);
    const bool passed = run_tries(last, tries, [&](int t) {
        if (t == 0 && first_made) {
            for (int k = 0; k < 5; ++k) sensor[k] = first.sensor[k];
            return first.passed;
        }
        const Eigen::Vector2d aperture = backward_try_aperture(c, sample_key, n, t);
        if (backward_try_hidden(c, aperture, camera_to_world, P, sg, sky)) return false;
        return backward_solve_with_ahead(c, system, target, aperture, wavelength, sensor, out, start, ahead,
                                         sample_key, camera_to_world, P, sg, sky);
    });
    if (passed) {
        sensor_position = film_position(c, sensor);
        ++tries;  // the passing try counts as made
    }
    return passed;
}

bool Camera::trace_ray_bw_po(Eigen::Vector3d target, Eigen::Vector2d& sensor_position, int px, int py, int n,
                             AtMatrix camera_to_world, AtVector P, AtShaderGlobals* sg, float lambda, bool sky) const
{
    int tries = 0;
    const uint32_t key = filter_sample_key(px + region_min_x, py + region_min_y, 0);
    return trace_po_backward(*this, lens_system(lens_model), target, sensor_position, key, n, camera_to_world, P,
                             sg, lambda, sky, std::numeric_limits<int>::max(), tries);
}

bool nearer_than_lens(const Camera& camera, const AtVector& Pc)
{
    return centimetres_per_millimetre * camera.overall_length > static_cast<double>(std::fabs(Pc.z));
}

int wavelength_passes(const Camera& camera, WavelengthPass passes[3])
{
    if (camera.abb_chromatic > 0.0f) {
        passes[0] = {AtRGB(3.0f, 0.0f, 0.0f), linear_interpolate(1.0f - camera.abb_chromatic, 0.35f, 0.55f)};
        passes[1] = {AtRGB(0.0f, 3.0f, 0.0f), 0.55f};
        passes[2] = {AtRGB(0.0f, 0.0f, 3.0f), linear_interpolate(camera.abb_chromatic, 0.55f, 0.85f)};
        return 3;
    }
    passes[0] = {AtRGB(1.0f, 1.0f, 1.0f), 0.55f};
    return 1;
}

bool polynomial_landing_pixel(const Camera& camera, const FilterPixelValues& pixel, const Eigen::Vector2d& film,
                              uint64_t& pixel_index)
{
    const double half_width = 0.5 * camera.sensor_width;
    const Eigen::Vector2d position =
        screen_to_region_pixel(camera, film(0) / half_width, film(1) / half_width, pixel.aspect_ratio);
    return region_landing_pixel(position(0), position(1), pixel.buffer_width, pixel.buffer_height, camera.width,
                                pixel_index);
}

namespace {

// The sample is not spread: its "vorlik_debug" value is that of every unspread sample.
void clear_debug_value(const Camera& camera, FilterSampleValues& sample)
{
    sample.spread = false;
    if (sample.values == nullptr) return;
    for (const AOVData& entry : camera.aovs) {
        if (entry.is_crypto || !(entry.name == camera.atstring_vorlik_debug)) continue;
        if (entry.index < 0 || static_cast<uint64_t>(entry.index) >= camera.aov_count) continue;
        sample.values[entry.index] = AtRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    }
}

struct LensProjection {
    const Camera* camera;
    const LensPolynomialSystem* system;
    const FilterPixelValues* pixel;
    const FilterSampleValues* sample;
    SceneRayStart* start;  // the last converged solve of the pixel, or of the sample
    AheadTries ahead;
};

bool project_through_lens(void* context, const Eigen::Vector3d& target, Eigen::Vector2d& film, int n, float lambda,
                          int max_tries, int& tries, int certain)
{
    auto* p = static_cast<LensProjection*>(context);
    const FilterSampleValues& s = *p->sample;
    p->ahead.last_certain = n + certain;
    return trace_po_backward(*p->camera, p->system, target, film, s.seed_key, n, s.camera_to_world, s.P,
                             p->pixel->sg, lambda, s.sky, max_tries, tries, p->start, &p->ahead);
}

} // namespace

bool backproject_polynomial_with(const Camera& camera, const FilterPixelValues& pixel, FilterSampleValues& sample,
                                 const SplatTarget& splat, const BackwardProjector& projector)
{
    if (nearer_than_lens(camera, sample.Pc)) clear_debug_value(camera, sample);
    if (!sample.spread) return false;

    WavelengthPass passes[3];
    const int pass_count = wavelength_passes(camera, passes);
    const Eigen::Vector3d target(-millimetres_per_centimetre * static_cast<double>(sample.Pc.x),
                                 -millimetres_per_centimetre * static_cast<double>(sample.Pc.y),
                                 -millimetres_per_centimetre * static_cast<double>(sample.Pc.z));

    // Every landed pass adds the splat weight inverse density / N, so no more than N may land:
    // an attempt starts only while all its passes could still land. The tries of all calls
    // share one budget of attempt limit x (retries + 1).
    const int64_t tries_per_call = std::max<int64_t>(0, static_cast<int64_t>(camera.vignetting_retries) + 1);
    int64_t budget = static_cast<int64_t>(std::max(sample.attempt_limit, 0)) * tries_per_call;
    int accepted = 0;
    while (accepted + pass_count <= sample.splat_count &&
           sample.attempt_index < static_cast<uint32_t>(std::max(sample.attempt_limit, 0)) && budget > 0) {
        Eigen::Vector2d film(0.0, 0.0);
        for (int k = 0; k < pass_count && budget > 0; ++k) {
            const int max_tries = static_cast<int>(std::min<int64_t>(budget, std::numeric_limits<int>::max()));
            int tries = 0;
            // Were this attempt and the next all to land, the loop would still start them.
            const int64_t landings_left = static_cast<int64_t>(sample.splat_count) - accepted - 1;
            const int64_t attempts_left = static_cast<int64_t>(sample.attempt_limit) - sample.attempt_index - 1;
            const int64_t certain = pass_count > 1 ? 0 : std::min(landings_left, attempts_left);
            const bool projected = projector.project(projector.context, target, film,
                                                     static_cast<int>(sample.attempt_index), passes[k].lambda,
                                                     max_tries, tries, static_cast<int>(std::max<int64_t>(certain, 0)));
            budget -= tries;
            uint64_t pixel_index = 0;
            if (!projected || !polynomial_landing_pixel(camera, pixel, film, pixel_index)) continue;
            splat(pixel_index, passes[k].weight);
            ++accepted;
        }
        ++sample.attempt_index;
    }
    return true;
}

bool backproject_polynomial(const Camera& camera, const FilterPixelValues& pixel, FilterSampleValues& sample,
                            const SplatTarget& splat)
{
    // Samples of one pixel lie close together: each solve starts from the pixel's last one.
    SceneRayStart own_start;
    LensProjection lens{&camera, lens_system(camera.lens_model), &pixel, &sample,
                        pixel.solve_start != nullptr ? pixel.solve_start : &own_start, {}};
    return backproject_polynomial_with(camera, pixel, sample, splat, BackwardProjector{project_through_lens, &lens});
}
