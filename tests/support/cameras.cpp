/*
 * Makes camera inputs and fills Camera structs by hand for the tests and benchmarks. The input
 * generator is reseeded on each call, so equal arguments give equal inputs. The configure
 * functions assign a fixed list of fields and leave the others as the caller had them.
 */
#include "cameras.h"

#include <cstdint>

#include "camera/scene_units.h"

namespace test_support {

std::vector<AtCameraInput> camera_inputs(size_t count, int xres, int yres)
{
    std::vector<AtCameraInput> inputs(count);
    uint64_t state = 0x243F6A8885A308D3ull;
    auto next = [&state] {
        // A zero state would stay zero for ever; the nonzero seed keeps the xorshift steps away
        // from it.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The top 24 bits fit a float exactly, so the largest value is 1 - 2^-24 and none rounds
        // up to 1.
        return static_cast<float>(state >> 40) * (1.0f / 16777216.0f);
    };
    const float aspect = static_cast<float>(yres) / static_cast<float>(xres);
    for (AtCameraInput& in : inputs) {
        in.sx = -1.0f + 2.0f * next();
        in.sy = (1.0f - 2.0f * next()) * aspect;
        in.dsx = 2.0f / static_cast<float>(xres);
        // Divided by xres too, since sy already carries the aspect: at 640 x 360, 2 * 0.5625 / 360
        // = 2 / 640.
        in.dsy = 2.0f / static_cast<float>(xres);
        in.lensx = next();
        in.lensy = next();
    }
    return inputs;
}

void configure_polynomial_camera(Camera& c, int lens_id, double fstop, double focus_cm)
{
    c.camera_type = 1;
    c.lens_model = lens_id;
    c.units = units_mm;
    c.scene_unit_meters = 0.0;
    c.sensor_width = 36.0;
    c.enable_dof = true;
    c.fstop = fstop;
    c.focus_dist = focus_cm;
    c.wavelength = 0.55;
    c.extra_sensor_shift = 0.0f;
    c.vignetting_retries = 15;
    c.aperture_blades = 0;
    c.bokeh_enable_image = false;
    c.exposure = 1.0f;
    c.load_lens_constants(lens_id);
}

void configure_thin_lens_camera(Camera& c, double focus_cm, uint32_t xres, uint32_t yres)
{
    c.camera_type = 0;
    c.units = 1;
    c.focal_length = 50.0f;
    c.sensor_width = 36.0;
    c.focus_dist = focus_cm;
    // Focal length over twice the f-number, then mm to cm: 50 / 2.8 / 10 is about 1.79.
    c.aperture_radius = 50.0 / (2.0 * 1.4) / 10.0;
    c.enable_dof = true;
    c.vignetting_retries = 15;
    c.aperture_blades = 0;
    c.anamorphic_squeeze = 1.0f;
    c.abb_spherical = 0.5f;
    c.optical_vignetting_radius = 1.0f;
    c.xres = xres;
    c.yres = yres;
    c.width = xres;
    c.height = yres;
}

}  // namespace test_support
