// The thin-lens camera ray: pinhole direction, aperture sample, focus plane,
// coma and optical vignetting, with retries of blocked rays.
#include <cmath>

#include "camera_state/camera.h"
#include "camera_state/samplers.h"
#include "camera_state/scene_units.h"
#include "camera_state/thinlens_aberrations.h"

// Each pass builds a complete ray and the first one that passes the vignetting test is written
// out. On success weight is left alone, so the caller must have set it.
void Camera::trace_ray_fw_thinlens(int& tries, double sx, double sy, AtVector& origin, AtVector& dir,
                                   AtRGB& weight, double& r1, double& r2, bool differential,
                                   Eigen::Vector2d* lens_sample) const
{
    tries = 0;
    bool accepted = false;
    // tries counts blocked attempts, so vignetting_retries = 2 allows three passes.
    while (!accepted && tries <= vignetting_retries) {
        AtVector2 s(static_cast<float>(sx), static_cast<float>(sy));
        if (abb_distortion > 0.0f) s = barrelDistortion(s, abb_distortion);

        const double half_sensor = 0.5 * sensor_width;
        // Both axes are scaled by half the sensor width, so sy must already carry the aspect
        // ratio.
        const AtVector pinhole = AiV3Normalize(AtVector(static_cast<float>(half_sensor * s.x),
                                                        static_cast<float>(half_sensor * s.y), -focal_length));

        Eigen::Vector2d lens(0.0, 0.0);
        // An offset ray reuses the lens point stored by the primary ray, which keeps the two
        // comparable.
        if (enable_dof && differential && lens_sample != nullptr) {
            lens = *lens_sample;
        } else if (enable_dof) {
            // The first attempt uses the caller's r1 and r2. Retries overwrite them, so the caller
            // ends up with the draws of the last attempt.
            if (!differential && tries > 0) {
                r1 = xor128_uniform();
                r2 = xor128_uniform();
            }
            if (bokeh_enable_image) {
                bokeh_image.bokehSample(static_cast<float>(r1), static_cast<float>(r2), lens);
            } else if (aperture_blades > 1) {
                lens_sample_triangular_aperture(lens(0), lens(1), r1, r2, 1.0, aperture_blades);
            } else {
                concentricDiskSample(static_cast<float>(r1), static_cast<float>(r2), lens, abb_spherical,
                                     bokeh_circle_to_square);
            }
            // Stored before the squeeze, because a reused point runs through the squeeze below
            // itself; storing it later would squeeze it twice.
            if (lens_sample != nullptr) *lens_sample = lens;
        }
        lens(0) = static_cast<double>(anamorphic_squeeze) * lens(0);

        const AtVector lens_point(static_cast<float>(aperture_radius * lens(0)),
                                  static_cast<float>(aperture_radius * lens(1)), 0.0f);

        // Every lens point of this screen position aims at the pinhole ray's point
        // on the focus plane z = -focus_dist.
        const float z = linear_interpolate(0.0f, pinhole.z, 1.0f);
        // Stretches the unit direction until its depth equals the focus distance: z = -0.8 and
        // focus_dist = 100 give 125, which puts the point at z = -100.
        const float focus_t = static_cast<float>(std::fabs(focus_dist / static_cast<double>(z)));
        const AtVector focus_point = pinhole * focus_t;
        AtVector d = AiV3Normalize(focus_point - lens_point);

        // Without coma the direction stays as it is, unless the coma amount is not a number.
        if (abb_coma != 0.0f || !coma_amount_finite) {
            // The amount comes from the pinhole direction, shared by all lens points of this
            // screen position, while the turn below is applied to the lens ray itself.
            const float phi = abb_coma_multipliers(static_cast<float>(sensor_width), focal_length, pinhole, lens) *
                              abb_coma;
            d = abb_coma_perturb(d, d, phi, false);
        }

        // Offset rays skip the test, so they are accepted on their first pass.
        if (optical_vignetting > 0.0f && !differential &&
            !empericalOpticalVignettingSquare(lens_point, d, static_cast<float>(aperture_radius),
                                              optical_vignetting_radius, optical_vignetting,
                                              lerp_squircle_mapping(bokeh_circle_to_square))) {
            ++tries;
            // Without depth of field every further attempt is this one again.
            if (!enable_dof) {
                // Reports the count that running all attempts would have reached: with 15 retries,
                // tries goes from 1 straight to 16.
                if (tries <= vignetting_retries) tries = vignetting_retries + 1;
                break;
            }
            continue;
        }

        const float factor = scene_unit_factor(thin_lens_unit_factors, units, scene_unit_meters);
        origin = lens_point * factor;
        dir = d * factor;
        accepted = true;
    }
    // The unit factor's size drops out of dir here and only its sign remains. After a fully
    // blocked ray, origin still holds the caller's value and the zero weight cancels the sample.
    dir = AiV3Normalize(dir);
    if (!accepted) weight = AtRGB(0.0f, 0.0f, 0.0f);
}
