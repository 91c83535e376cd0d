/*
 * Finds where a thin lens images a plane, how blurred a point appears, and the inverse of a cubic
 * radial distortion. Both focus functions go through one double-precision formula, which
 * thinlens_coc repeats in single precision. The Camera methods hand over fields of their record,
 * so the parameters must have been read first.
 */
#include "bidirectional/thinlens_geometry.h"

#include <cmath>

#include "camera_state/camera.h"

namespace {
float image_distance_of_focus(float focal_length, double focus)
{
    const double g = static_cast<double>(-focal_length);
    return static_cast<float>(((-focus) * g) / (g - focus));
}
}  // namespace

float thinlens_focus_image_distance(float focal_length, double focus_dist)
{
    return image_distance_of_focus(focal_length, focus_dist);
}

float thinlens_focus_image_distance_shifted(float focal_length, double focus_dist, float offset)
{
    return image_distance_of_focus(focal_length, static_cast<double>(offset) + focus_dist);
}

float thinlens_coc(AtVector p, int camera_type, float focal_length, double focus_dist, double aperture_radius)
{
    float c = static_cast<float>(focus_dist);
    float a = static_cast<float>(aperture_radius);
    if (camera_type == 0) {
        a = 10.0f * a;
    } else if (camera_type == 1) {
        c = c / 10.0f;
    }
    const float f = focal_length;
    const float z = p.z;
    // For points in front of the lens, i and j are negative, and they agree when -z equals c,
    // giving 0. With f = 50, c = 150 and z = -50, i is -25 and j is -37.5: half of a.
    const float i = (z * (-f)) / (z - f);
    const float j = (f * c) / ((-f) - c);
    return std::fabs(((i - j) * a) / i);
}

AtVector2 inverseBarrelDistortion(AtVector2 p, float k)
{
    const float rd = std::sqrt(p.x * p.x + p.y * p.y);
    // The centre maps to itself; going on would divide by rd = 0.
    if (rd == 0.0f) return AtVector2(0.0f, 0.0f);
    const double kd = static_cast<double>(k);
    const double r = static_cast<double>(rd);
    // Cardano's root of the cubic. With k = 1 and rd = 2, A is 18, B is 112 and t about 3.312, so
    // ru is 1, and 1 + 1 = 2.
    const double A = kd * 9.0 * kd * r;
    const double B = kd * 27.0 * kd * kd * kd * r * r + kd * 4.0 * kd * kd;
    const float t = static_cast<float>(std::pow(1.7320508075688772 * std::sqrt(B) + A, 0.3333333333333333));
    const double td = static_cast<double>(t);
    const float ru = static_cast<float>(td / (2.620741394208897 * kd) - 0.8735804647362989 / td);
    const float ratio = ru / rd;
    return AtVector2(p.x * ratio, p.y * ratio);
}

float Camera::get_image_dist_focusdist_thinlens() const
{
    return thinlens_focus_image_distance(focal_length, focus_dist);
}

float Camera::get_image_dist_focusdist_thinlens_abberated(float offset) const
{
    return thinlens_focus_image_distance_shifted(focal_length, focus_dist, offset);
}

float Camera::get_coc_thinlens(AtVector p) const
{
    return thinlens_coc(p, camera_type, focal_length, focus_dist, aperture_radius);
}
