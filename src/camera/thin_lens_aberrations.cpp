/*
 * Computes the artistic effects of the thin lens as plain functions that keep no state. The coma
 * pair works in sequence: abb_coma_multipliers measures how far a direction leans from the axis,
 * and that amount, scaled by the caller, is the phi that abb_coma_perturb turns a direction by.
 * lerp_squircle_mapping likewise supplies the s of the vignetting test.
 */
#include "camera/thin_lens_aberrations.h"

#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/LU>

AtVector2 barrelDistortion(AtVector2 p, float k)
{
    const float q = AiV2Dot(p, p);
    return p * (1.0f + q * k);
}

float lerp_squircle_mapping(float a)
{
    const double ad = static_cast<double>(a);
    // a = 0 gives 1, so the opening's exponent 1 + s is 2, a circle; a = 1 gives about 14.92 and
    // an exponent near 15.9, almost a square.
    return static_cast<float>(1.0 + std::log(1.0 + ad) * std::exp(3.0 * ad));
}

bool empericalOpticalVignettingSquare(AtVector o, AtVector d, float R, float f, float D, float s)
{
    // The absolute value makes the sign of d.z irrelevant: d * t always lies |D| away along z.
    const float t = std::fabs(D / d.z);
    const AtVector p = d * t - o;
    const float e = 1.0f + s;
    const float r = R * f;
    const float sum = std::pow(std::fabs(p.x), e) + std::pow(std::fabs(p.y), e);
    // The negated comparison lets a ray pass when its sum is not a number.
    return !(sum > std::pow(r, e));
}

float coma_corner_cosine(float w, float fl)
{
    const AtVector axis(0.0f, 0.0f, -1.0f);
    const float h = static_cast<float>(0.5 * static_cast<double>(w));
    // For w = 36 and fl = 50 the corner is (18, 18, -50) and the cosine about 0.891.
    const AtVector corner = AiV3Normalize(AtVector(h, h, -fl));
    return AiV3Dot(corner, axis);
}

float abb_coma_multipliers(float w, float fl, AtVector d, Eigen::Vector2d a)
{
    const AtVector axis(0.0f, 0.0f, -1.0f);
    const float c_max = coma_corner_cosine(w, fl);
    const float c = AiV3Dot(d, axis);
    // Maps the cosine range from c_max to 1 onto -1 to 1, so the factor 1 - m below runs from 2 at
    // the corner to 0 on the axis.
    const float m = static_cast<float>(
        2.0 * (static_cast<double>(c - c_max) / (1.0 - static_cast<double>(c_max)) - 0.5));
    return (1.0f - m) * static_cast<float>(a.norm());
}

AtVector abb_coma_perturb(AtVector r0, AtVector r1, float phi, bool reverse)
{
    // A zero angle turns finite, non-zero components into themselves exactly: the matrix
    // below is then 1 on the diagonal and signed zeros elsewhere.
    if (phi == 0.0f && !reverse && std::isfinite(r0.x) && std::isfinite(r0.y) && std::isfinite(r0.z) &&
        std::isfinite(r1.x) && std::isfinite(r1.y) && std::isfinite(r1.z) && r1.x != 0.0f && r1.y != 0.0f &&
        r1.z != 0.0f)
        return r1;
    // The axis is perpendicular to both r0 and the lens axis, so the turn tilts within the plane
    // that holds them.
    const AtVector a = AiV3Normalize(AiV3Cross(r0, AtVector(0.0f, 0.0f, -1.0f)));
    const double angle = (3.1415927410125732 * (static_cast<double>(phi) * 2.3456)) / 180.0;
    if (reverse) {
        const Eigen::Vector3d axis(a.x, a.y, a.z);
        const Eigen::Matrix3d rotation = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
        const Eigen::Vector3d v = Eigen::Matrix3d(rotation.inverse()) * Eigen::Vector3d(r1.x, r1.y, r1.z);
        return AtVector(static_cast<float>(v(0)), static_cast<float>(v(1)), static_cast<float>(v(2)));
    }
    // Eigen's angle-axis rotation matrix and matrix-vector product, term for term (its
    // product sums rows 0 and 1 as packets, left to right, and row 2 by halves);
    // sin(+-0) is +-0 and cos(+-0) is 1, so a zero angle needs no library call.
    const double ax = a.x, ay = a.y, az = a.z;
    const double s = angle == 0.0 ? angle : std::sin(angle);
    const double c = angle == 0.0 ? 1.0 : std::cos(angle);
    const double sx = s * ax, sy = s * ay, sz = s * az;
    // Each off-diagonal pair shares the product t and differs only in the sign of its sine term.
    const double k = 1.0 - c;
    const double cx = k * ax, cy = k * ay, cz = k * az;
    double t = cx * ay;
    const double m01 = t - sz, m10 = t + sz;
    t = cx * az;
    const double m02 = t + sy, m20 = t - sy;
    t = cy * az;
    const double m12 = t - sx, m21 = t + sx;
    const double m00 = cx * ax + c, m11 = cy * ay + c, m22 = cz * az + c;
    const double x = r1.x, y = r1.y, z = r1.z;
    // Keep the brackets: regrouping floating-point sums can change the last bits.
    return AtVector(static_cast<float>((m00 * x + m01 * y) + m02 * z),
                    static_cast<float>((m10 * x + m11 * y) + m12 * z),
                    static_cast<float>(m20 * x + (m21 * y + m22 * z)));
}
