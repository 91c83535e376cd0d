// Polynomial-optics branch of the camera set-up: lens constants, calibration and its log.
#include <cmath>

#include "camera_state/camera.h"

#include "lens_models/lens_constants.h"

// An id without constants returns before the first write, so the camera keeps its previous values,
// outer_pupil_surface included.
void Camera::load_lens_constants(int lens_id)
{
    const LensConstants* c = lens_constants(lens_id);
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
    // Derived from the text just copied, so it has to follow that assignment and be renewed
    // whenever the shape changes.
    outer_pupil_surface = pupil_shape_from_text(outer_pupil_shape.c_str());
}

// Each stage feeds the next: the loaded constants cap the aperture radius, the focus search gives
// the sensor shift, and the focus check tests that shift.
void Camera::polynomial_lens_setup()
{
    // This overwrites the member, so a second run needs a fresh focus_dist: 150 becomes 1500, and
    // would become 15000.
    focus_dist = focus_dist * 10.0;  // centimetres to millimetres
    load_lens_constants(lens_model);

    const char* separator = "[VORLIK CAMERA] --------------------------------------";
    AiMsgInfo("[VORLIK CAMERA] ----------  LENS CONSTANTS  -----------");
    AiMsgInfo("[VORLIK CAMERA] Lens name: %s", lens_name);
    AiMsgInfo("[VORLIK CAMERA] Lens f-stop: %f", wide_open_fstop);
    AiMsgInfo("%s", separator);
    // The wavelength is held in micrometres: 0.55 prints as 550 nm.
    AiMsgInfo("[VORLIK CAMERA] Wavelength: %f nm", wavelength * 1000.0);

    double fstop_found = 0.0, radius_found = 0.0;
    trace_backwards_for_fstop(fstop, fstop_found, radius_found);
    AiMsgInfo("[VORLIK CAMERA] Calculated f-stop: %f", fstop_found);
    AiMsgInfo("[VORLIK CAMERA] Calculated aperture radius: %f mm", radius_found);

    // The lens cannot open beyond its wide-open radius: a found radius of 12 with a limit of 9
    // gives 9. A radius that is not a number also ends at the limit, as the comparison is then
    // false.
    aperture_radius = radius_found < wide_open_aperture_radius ? radius_found : wide_open_aperture_radius;
    AiMsgInfo("[VORLIK CAMERA] Lens wide open f-stop: %f", wide_open_fstop);
    AiMsgInfo("[VORLIK CAMERA] Lens wide open aperture radius: %f mm", wide_open_aperture_radius);
    AiMsgInfo("[VORLIK CAMERA] F-stop-calculated aperture radius: %f mm", aperture_radius);
    AiMsgInfo("%s", separator);

    AiMsgInfo("[VORLIK CAMERA] User-supplied focus distance: %f mm", focus_dist);
    const double shift = logarithmic_focus_search(focus_dist);
    AiMsgInfo("[VORLIK CAMERA] Sensor shift using logarithmic search: %f mm", shift);
    // The user's extra shift is added to the focusing one, so the check below tests the sensor
    // where it will really stand.
    sensor_shift = static_cast<double>(extra_sensor_shift) + shift;

    // The two infinity shifts are returned for the log alone; sensor_shift is already set.
    AiMsgInfo("[VORLIK CAMERA] Sensor shift (logarithmic forward tracing) to focus at infinity: %f mm",
              logarithmic_focus_search(999999999.0));
    AiMsgInfo("[VORLIK CAMERA] Sensor shift (parallel backwards light tracing) to focus at infinity: %f mm",
              camera_set_focus_infinity());

    double distance = 0.0;
    const bool focused = trace_ray_focus_check(sensor_shift, distance);
    AiMsgInfo("[VORLIK CAMERA] Focus test ray: %f mm", distance);
    // A failed check only warns, and the set-up carries on with the same shift.
    if (!focused)
        AiMsgWarning("[VORLIK CAMERA] Focus check failed. Either the lens system is not correct or the sensor is "
                     "placed at the wrong distance.");

    // std::tan takes radians, so field_of_view must be in radians.
    tan_half_fov = std::tan(field_of_view / 2.0);
    AiMsgInfo("%s", separator);
}
