#pragma once
// A polynomial-optics Camera filled by hand, as the parameter read would leave it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "camera/camera.h"
#include "camera/scene_units.h"
#include "lens_models/lens_names.h"

namespace real_lens_test {

inline void configure_polynomial_camera(Camera& c, int lens_id, double fstop, double focus_cm)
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

// Test names of the suites run over every design: "lens_NN_<design name>".
inline std::string design_name(const ::testing::TestParamInfo<int>& info)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "lens_%02d_%s", info.param, LensModelNames[info.param]);
    return buffer;
}

}  // namespace real_lens_test
