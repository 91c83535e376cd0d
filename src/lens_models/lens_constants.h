#pragma once

#include "lens_models/lens_names.h"

// Fixed constants of one lens design. Lengths in millimetres.
struct LensConstants {
    const char* lens_name;
    double outer_pupil_radius;
    double inner_pupil_radius;
    double overall_length;
    double inner_pupil_distance;
    double aperture_radius_limit;
    double inner_pupil_curvature;
    double outer_pupil_curvature;
    double field_of_view;
    double wide_open_fstop;
    double wide_open_aperture_radius;
    const char* inner_pupil_shape;
    const char* outer_pupil_shape;
};

// One row per lens id, in the order of LensModelNames.
extern const LensConstants lens_constant_table[lens_model_count];

// The constants of a lens id, or null for an id outside 0..43.
inline const LensConstants* lens_constants(int lens_id)
{
    return lens_id_valid(lens_id) ? &lens_constant_table[lens_id] : nullptr;
}
