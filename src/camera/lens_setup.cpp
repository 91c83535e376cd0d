// Polynomial-optics branch of the camera set-up: lens constants, calibration and its log.
#include <cmath>

#include "camera/camera.h"
#include "camera/lens_calibration.h"
#include "camera/scene_units.h"
#include "lens_models/aperture_solvers.h"

#include "lens_models/lens_constants.h"
#include "lens_models/lens_polynomial.h"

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
    outer_pupil_surface = pupil_shape_from_text(outer_pupil_shape.c_str());
}

void Camera::polynomial_lens_setup()
{
    focus_dist = focus_dist * millimetres_per_centimetre;
    load_lens_constants(lens_model);

    const char* separator = "[VORLIK CAMERA] --------------------------------------";
    AiMsgInfo("[VORLIK CAMERA] ----------  LENS CONSTANTS  -----------");
    AiMsgInfo("[VORLIK CAMERA] Lens name: %s", lens_name);
    AiMsgInfo("[VORLIK CAMERA] Lens f-stop: %f", wide_open_fstop);
    AiMsgInfo("%s", separator);
    AiMsgInfo("[VORLIK CAMERA] Wavelength: %f nm", wavelength * 1000.0);

    double fstop_found = 0.0, radius_found = 0.0;
    trace_backwards_for_fstop(fstop, fstop_found, radius_found);
    aperture_radius = radius_found < wide_open_aperture_radius ? radius_found : wide_open_aperture_radius;
    // A request faster than the lens renders wide open: log the f-number of that aperture.
    double fstop_used = fstop_found;
    if (radius_found >= wide_open_aperture_radius && !fnumber_at_height(*this, aperture_radius, fstop_used))
        fstop_used = wide_open_fstop;
    AiMsgInfo("[VORLIK CAMERA] Calculated f-stop: %f", fstop_used);
    AiMsgInfo("[VORLIK CAMERA] Calculated aperture radius: %f mm", radius_found);
    // The parameter's default of 0 (read as the smallest f-stop) asks for wide open, and so does
    // a request within a per cent of the wide-open f-number (the design's rating rounds it): no warning.
    if (radius_found >= wide_open_aperture_radius && fstop > static_cast<double>(0.01f) && fstop < 0.99 * fstop_used)
        AiMsgWarning("[VORLIK CAMERA] f-stop %f is faster than %s opens: rendering wide open at f/%f.", fstop,
                     lens_name, fstop_used);

    AiMsgInfo("[VORLIK CAMERA] Lens wide open f-stop: %f", wide_open_fstop);
    AiMsgInfo("[VORLIK CAMERA] Lens wide open aperture radius: %f mm", wide_open_aperture_radius);
    AiMsgInfo("[VORLIK CAMERA] F-stop-calculated aperture radius: %f mm", aperture_radius);
    AiMsgInfo("%s", separator);

    // The test ray of the search finds the shift whose near-axis rays meet at the focus
    // distance; the shift is then moved to where the aperture in use images an on-axis point
    // there most sharply.
    const LensPolynomialSystem* system = lens_system(lens_model);
    aperture_slope = system != nullptr ? aperture_position_slope(*system, wavelength) : Eigen::Matrix2d::Zero();
    AiMsgInfo("[VORLIK CAMERA] User-supplied focus distance: %f mm", focus_dist);
    double shift = logarithmic_focus_search(focus_dist);
    if (aperture_radius > 0.0) shift = sharpest_focus_shift(*this, system, focus_dist, shift, aperture_radius);
    AiMsgInfo("[VORLIK CAMERA] Sensor shift using logarithmic search: %f mm", shift);
    sensor_shift = static_cast<double>(extra_sensor_shift) + shift;

    AiMsgInfo("[VORLIK CAMERA] Sensor shift (logarithmic forward tracing) to focus at infinity: %f mm",
              logarithmic_focus_search(999999999.0));
    AiMsgInfo("[VORLIK CAMERA] Sensor shift (parallel backwards light tracing) to focus at infinity: %f mm",
              camera_set_focus_infinity());

    // The check: the test ray passes the lens, and the lens focuses within 5 % of the focus
    // distance (unless extra_sensor_shift moves the sensor on purpose).
    double distance = 0.0;
    const bool passed = trace_ray_focus_check(sensor_shift, distance);
    if (passed && aperture_radius > 0.0) {
        const double vergence = sharpest_focus_vergence(*this, system, sensor_shift, aperture_radius);
        if (std::isfinite(vergence)) distance = 1.0 / vergence;
    }
    const bool focused = passed && distance > 0.0 &&
              (extra_sensor_shift != 0.0f || std::fabs(distance / focus_dist - 1.0) <= 0.05);
    AiMsgInfo("[VORLIK CAMERA] Focus test ray: %f mm", distance);
    if (!focused) {
        const double probe_radius = aperture_radius > 0.0 ? aperture_radius : 0.25 * aperture_radius_limit;
        const double nearest =
            1.0 / sharpest_focus_vergence(*this, system, logarithmic_values().back(), probe_radius);
        if (nearest > 0.0 && focus_dist < nearest)
            AiMsgWarning("[VORLIK CAMERA] Focus check failed. Either the lens system is not correct or the sensor is "
                         "placed at the wrong distance. The lens focuses at %f mm instead of %f mm: the nearest "
                         "distance it can focus is %f mm, so set focus_dist to %f cm or more.",
                         distance, focus_dist, nearest, std::ceil(nearest / 10.0));
        else
            AiMsgWarning("[VORLIK CAMERA] Focus check failed. Either the lens system is not correct or the sensor is "
                         "placed at the wrong distance. The lens focuses at %f mm instead of %f mm.",
                         distance, focus_dist);
    }

    tan_half_fov = std::tan(field_of_view / 2.0);
    // Film points lie within half the sensor width of the axis in both directions.
    sensor_starts =
        sensor_start_grid(system, 0.5 * sensor_width, wavelength, sensor_shift, aperture_slope, aperture_radius);
    AiMsgInfo("%s", separator);
}
