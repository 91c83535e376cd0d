/*
 * Estimates how many rays the retries cost a camera sample and warns when the render would be
 * slow. The estimate lays a fixed grid of 8 by 8 screen positions and 4 by 4 lens draws over the
 * camera, runs one forward try for each pair and turns the share that passes into an expected
 * number of tries. It draws no random numbers, so the same camera gives the same figure.
 */
#include "camera/retry_cost.h"

#include <algorithm>

#include "camera/camera.h"
#include "camera/real_lens.h"
#include "camera/thin_lens.h"

namespace {
// Whether the first try of the camera ray of (x, y) with draws (r1, r2) passes.
bool first_try_passes(const Camera& camera, double x, double y, double r1, double r2)
{
    if (camera.camera_type == 0) {
        const Eigen::Vector2d lens =
            camera.enable_dof ? thin_lens_unit_aperture(camera, r1, r2) : Eigen::Vector2d(0.0, 0.0);
        AtVector origin(0.0f, 0.0f, 0.0f), dir(0.0f, 0.0f, 0.0f);
        return thin_lens_forward_try(camera, x, y, lens, false, origin, dir);
    }
    const Eigen::Vector2d aperture = real_lens_aperture_point(camera, r1, r2);
    double sensor[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    double out[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    return trace_po_forward_try(camera, lens_system(camera.lens_model), x, y, aperture, sensor, out);
}
}  // namespace

double estimate_traces_per_sample(const Camera& camera)
{
    constexpr int screen_steps = 8, lens_steps = 4;
    const int retries = camera.vignetting_retries;
    if (retries <= 0) return 1.0;
    double total = 0.0;
    for (int sy = 0; sy < screen_steps; ++sy) {
        for (int sx = 0; sx < screen_steps; ++sx) {
            const double x = -1.0 + 2.0 * (sx + 0.5) / screen_steps;
            // Height over width scales y, as screen x spans -1 to 1 across the width; the floor of
            // 1 keeps a zero width from dividing by zero.
            const double y = (-1.0 + 2.0 * (sy + 0.5) / screen_steps) * static_cast<double>(camera.height) /
                             static_cast<double>(std::max(1u, camera.width));
            int passed = 0;
            for (int l = 0; l < lens_steps * lens_steps; ++l) {
                const double r1 = (l % lens_steps + 0.5) / lens_steps, r2 = (l / lens_steps + 0.5) / lens_steps;
                passed += first_try_passes(camera, x, y, r1, r2);
            }
            const double share = static_cast<double>(passed) / (lens_steps * lens_steps);
            // With a share p passing, the mean number of tries is 1 / p, cut off at retries + 1.
            // With 15 retries, 4 passes of 16 count 4 traces, and none counts 16.
            total += share > 0.0 ? std::min(1.0 / share, retries + 1.0) : retries + 1.0;
        }
    }
    return total / (screen_steps * screen_steps);
}

void warn_about_slow_retries(const Camera& camera)
{
    // first_try_passes takes any type but 0 for the real lens, so other types must leave here.
    if (camera.camera_type != 0 && camera.camera_type != 1) return;
    if (camera.bokeh_enable_image && !camera.bokeh_image.isValid()) return;
    const double traces = estimate_traces_per_sample(camera);
    if (traces < 1000.0) return;
    AiMsgWarning("[VORLIK CAMERA] The lens blocks nearly every camera ray: with vignetting_retries %d a camera sample "
                 "traces about %.0f rays, a slow render. Lower vignetting_retries or the vignetting.",
                 camera.vignetting_retries, traces);
}
