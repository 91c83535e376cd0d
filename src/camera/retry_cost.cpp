#include "camera/retry_cost.h"

#include <algorithm>

#include "camera/camera.h"

double estimate_traces_per_sample(Camera& camera)
{
    constexpr int screen_steps = 8, lens_steps = 4;
    const int retries = camera.vignetting_retries;
    if (retries <= 0) return 1.0;
    camera.vignetting_retries = 0;  // one attempt per probe: does the first ray pass?
    double total = 0.0;
    for (int sy = 0; sy < screen_steps; ++sy) {
        for (int sx = 0; sx < screen_steps; ++sx) {
            const double x = -1.0 + 2.0 * (sx + 0.5) / screen_steps;
            const double y = (-1.0 + 2.0 * (sy + 0.5) / screen_steps) * static_cast<double>(camera.height) /
                             static_cast<double>(std::max(1u, camera.width));
            int passed = 0;
            for (int l = 0; l < lens_steps * lens_steps; ++l) {
                int tries = 0;
                double r1 = (l % lens_steps + 0.5) / lens_steps, r2 = (l / lens_steps + 0.5) / lens_steps;
                AtVector origin(0.0f, 0.0f, 0.0f), dir(0.0f, 0.0f, 0.0f);
                AtRGB weight(1.0f, 1.0f, 1.0f);
                if (camera.camera_type == 0)
                    camera.trace_ray_fw_thinlens(tries, x, y, origin, dir, weight, r1, r2, false);
                else
                    camera.trace_ray_fw_po(tries, x, y, origin, dir, weight, r1, r2, false);
                passed += tries == 0;
            }
            const double share = static_cast<double>(passed) / (lens_steps * lens_steps);
            total += share > 0.0 ? std::min(1.0 / share, retries + 1.0) : retries + 1.0;
        }
    }
    camera.vignetting_retries = retries;
    return total / (screen_steps * screen_steps);
}

void warn_about_slow_retries(Camera& camera)
{
    if (camera.camera_type != 0 && camera.camera_type != 1) return;
    if (camera.bokeh_enable_image && !camera.bokeh_image.isValid()) return;
    const double traces = estimate_traces_per_sample(camera);
    if (traces < 1000.0) return;
    AiMsgWarning("[VORLIK CAMERA] The lens blocks nearly every camera ray: with vignetting_retries %d a camera sample "
                 "traces about %.0f rays, a slow render. Lower vignetting_retries or the vignetting.",
                 camera.vignetting_retries, traces);
}
