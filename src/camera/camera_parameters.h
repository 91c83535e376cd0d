#pragma once
// Defaults of the camera's parameters and the ranges its arithmetic survives. The node
// declares its defaults from here, and the set-up replaces a value outside its range
// (or not finite) by the default, with a warning.
#include <cstring>

struct CameraFloatParameter {
    const char* name;
    float default_value;
    float low, high;  // usable values, bounds included
};

inline constexpr float camera_any_finite = 3.4028234663852886e38f;

inline constexpr CameraFloatParameter camera_float_parameters[] = {
    {"sensor_width", 36.0f, 0.001f, 10000.0f},
    {"fstop", 0.0f, -camera_any_finite, camera_any_finite},
    {"focus_dist", 150.0f, 1.0e-6f, camera_any_finite},  // 1e20 and above: focus at infinity
    {"exp", 1.0f, -1.0e6f, 1.0e6f},
    {"wavelength", 550.0f, 100.0f, 3000.0f},
    {"extra_sensor_shift", 0.0f, -1000.0f, 1000.0f},
    {"focal_length_vorlik", 35.0f, -camera_any_finite, 100000.0f},
    {"optical_vignetting", 0.0f, -1.0e6f, 1.0e6f},
    {"abb_spherical", 0.5f, -camera_any_finite, camera_any_finite},
    {"abb_distortion", 0.0f, -100.0f, 100.0f},
    {"abb_coma", 0.0f, -1000.0f, 1000.0f},
    {"abb_chromatic", 0.0f, -1000.0f, 1000.0f},
    {"bokeh_circle_to_square", 0.0f, -camera_any_finite, camera_any_finite},
    {"bokeh_anamorphic", 0.0f, -camera_any_finite, camera_any_finite},
    {"bidir_add_energy", 0.0f, -1.0e6f, 1.0e6f},
    {"bidir_add_energy_minimum_luminance", 2.0f, -1.0e6f, 1.0e6f},
    {"bidir_add_energy_transition", 1.0f, -1.0e6f, 1.0e6f},
};

// Focus distances (centimetres) at or above this mean infinity.
inline constexpr float camera_focus_infinity = 1.0e20f;
// The focus distance that stands for infinity: far enough that no lens point moves a
// single-precision direction, near enough for the lens calibration (1e9 mm).
inline constexpr double camera_focus_infinity_cm = 1.0e8;

inline const CameraFloatParameter& camera_float_parameter(const char* name) {
    for (const CameraFloatParameter& p : camera_float_parameters)
        if (std::strcmp(p.name, name) == 0) return p;
    return camera_float_parameters[0];
}

inline float camera_float_default(const char* name) { return camera_float_parameter(name).default_value; }
