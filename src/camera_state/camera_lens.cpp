/*
 * Copies the constants of one lens into the camera and evaluates sensor rays through its
 * polynomials. Loading takes an id while evaluation reads lens_model, so both concern the same
 * lens only if the caller passes lens_model.
 */
#include "camera_state/camera.h"

#include "lens_models/lens_constants.h"
#include "lens_models/lens_polynomial.h"

void Camera::load_lens_constants(int lens_id)
{
    const LensConstants* c = lens_constants(lens_id);
    // An id without constants leaves the fields as they were.
    if (c == nullptr) return;
    lens_name = c->lens_name;
    outer_pupil_radius = c->outer_pupil_radius;
    inner_pupil_radius = c->inner_pupil_radius;
    overall_length = c->overall_length;
    inner_pupil_distance = c->inner_pupil_distance;
    aperture_radius_limit = c->aperture_radius_limit;
    inner_pupil_curvature = c->inner_pupil_curvature;
    outer_pupil_curvature = c->outer_pupil_curvature;
    field_of_view = c->field_of_view;
    wide_open_fstop = c->wide_open_fstop;
    wide_open_aperture_radius = c->wide_open_aperture_radius;
    inner_pupil_shape = c->inner_pupil_shape;
    outer_pupil_shape = c->outer_pupil_shape;
}

double Camera::lens_evaluate(Eigen::VectorXd sensor, Eigen::VectorXd& out) const
{
    return evaluate_outer_pupil(lens_model, sensor, out);
}
