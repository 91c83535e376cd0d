// The polynomial-optics camera ray.
#include <cmath>

#include "camera_state/trace_po.h"

#include "camera_state/pupil_frame.h"
#include "camera_state/samplers.h"
#include "camera_state/scene_units.h"
#include "lens_models/aperture_solvers.h"

// Each attempt picks an aperture point, solves for the sensor direction that reaches it, and
// evaluates the lens from there to the outer pupil. The conversion to camera space runs once,
// after the loop, on the last attempt's result.
void trace_po_ray(const Camera& c, const LensPolynomialSystem* system, int& tries, double sx, double sy,
                  AtVector& origin, AtVector& dir, AtRGB& weight, double& r1, double& r2, bool differential)
{
    tries = 0;
    bool accepted = false;
    // Holds x, y, the slopes dx and dy, and the wavelength; the first four entries of out are the
    // position and direction on the outer pupil.
    double sensor[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    double out[5] = {0.0, 0.0, 0.0, 0.0, 0.0};

    while (!accepted && tries <= c.vignetting_retries) {
        // The loop later shifts these entries in place, so every attempt must start again from the
        // screen position.
        sensor[0] = (0.5 * c.sensor_width) * sx;
        sensor[1] = (0.5 * c.sensor_width) * sy;
        sensor[2] = 0.0;
        sensor[3] = 0.0;
        sensor[4] = c.wavelength;
        for (double& v : out) v = 0.0;
        Eigen::Vector2d lens(0.0, 0.0);

        if (c.enable_dof) {
            // Retries of the primary ray draw a fresh aperture point; the offset rays never do.
            if (!differential && tries > 0) {
                r1 = xor128_uniform();
                r2 = xor128_uniform();
            }
            if (c.bokeh_enable_image)
                c.bokeh_image.bokehSample(static_cast<float>(r1), static_cast<float>(r2), lens);
            else if (c.aperture_blades > 1)
                c.lens_sample_triangular_aperture(lens(0), lens(1), r1, r2, 1.0, c.aperture_blades);
            else
                concentric_disk_sample(r1, r2, lens, true);
        }
        // The aperture point is drawn in the unit aperture and scaled here to the lens's length
        // unit.
        const double target_x = lens(0) * c.aperture_radius;
        const double target_y = lens(1) * c.aperture_radius;
        // The solver starts from zero slopes and changes them in place. Without depth of field it
        // is skipped and the slopes stay zero.
        if (c.enable_dof)
            solve_sensor_direction(system, sensor[0], sensor[1], sensor[2], sensor[3], sensor[4], target_x, target_y,
                                   c.sensor_shift);

        // Moves the position along the ray by the sensor shift: x = 2 with slope 0.1 and shift 5
        // becomes 2.5. This has to follow the solve, which receives the unshifted position and the
        // shift separately.
        sensor[0] = sensor[0] + sensor[2] * c.sensor_shift;
        sensor[1] = sensor[1] + sensor[3] * c.sensor_shift;
        const double transmittance = evaluate_lens(system, sensor, out);

        // The negated comparison also rejects a transmittance that is not a number. The outer
        // pupil test compares squares: radius 10 blocks (8, 7), since 113 exceeds 100. The inner
        // pupil test needs the shifted position.
        if (!(transmittance > 0.0) ||
            out[0] * out[0] + out[1] * out[1] > c.outer_pupil_radius * c.outer_pupil_radius ||
            !c.inside_inner_pupil(sensor[0], sensor[1], sensor[2], sensor[3])) {
            ++tries;
            continue;
        }
        accepted = true;
    }
    // A blocked ray still goes through the conversion below, so origin and dir are written either
    // way and only the weight marks the failure.
    if (!accepted) weight = AtRGB(0.0f, 0.0f, 0.0f);

    // Outer pupil to the lens frame (mm, scene toward +z), then to the scene unit.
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
    // Removes the factor's size but keeps its sign: (0, 0, 1) times -0.1 ends as (0, 0, -1).
    dir = AiV3Normalize(dir);

    // Checked last, so that a value that is not a number is caught whether it arose in the lens,
    // the pupil conversion or the normalisation.
    if (std::isnan(origin.x) || std::isnan(origin.y) || std::isnan(origin.z) || std::isnan(dir.x) ||
        std::isnan(dir.y) || std::isnan(dir.z))
        weight = AtRGB(0.0f, 0.0f, 0.0f);
}

void Camera::trace_ray_fw_po(int& tries, double sx, double sy, AtVector& origin, AtVector& dir, AtRGB& weight,
                             double& r1, double& r2, bool differential) const
{
    // The system is looked up from lens_model, which must be the lens whose constants the camera
    // holds, as the pupil tests read those.
    trace_po_ray(*this, lens_system(lens_model), tries, sx, sy, origin, dir, weight, r1, r2, differential);
}
