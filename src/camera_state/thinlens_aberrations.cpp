/*
 * Computes barrel distortion, coma and optical vignetting for the thin-lens ray, without shared
 * state. The ray tracer distorts the screen position first, then turns the lens ray by the coma
 * amount, and last tests the turned ray against the opening.
 */
#include "camera_state/thinlens_aberrations.h"

#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/LU>

AtVector2 barrelDistortion(AtVector2 p, float k)
{
    const float q = AiV2Dot(p, p);
    // The factor grows with the squared radius: p = (0.6, 0.8) with k = 0.2 is scaled by 1.2,
    // while the centre stays put.
    return p * (1.0f + q * k);
}

float lerp_squircle_mapping(float a)
{
    const double ad = static_cast<double>(a);
    return static_cast<float>(1.0 + std::log(1.0 + ad) * std::exp(3.0 * ad));
}

bool empericalOpticalVignettingSquare(AtVector o, AtVector d, float R, float f, float D, float s)
{
    const float t = std::fabs(D / d.z);
    // The lens point is subtracted from the direction scaled to depth D, and only x and y of the
    // result are tested.
    const AtVector p = d * t - o;
    const float e = 1.0f + s;
    const float r = R * f;
    const float sum = std::pow(std::fabs(p.x), e) + std::pow(std::fabs(p.y), e);
    return !(sum > std::pow(r, e));
}

float abb_coma_multipliers(float w, float fl, AtVector d, Eigen::Vector2d a)
{
    const AtVector axis(0.0f, 0.0f, -1.0f);
    const float h = static_cast<float>(0.5 * static_cast<double>(w));
    const AtVector corner = AiV3Normalize(AtVector(h, h, -fl));
    const float c_max = AiV3Dot(corner, axis);
    const float c = AiV3Dot(d, axis);
    // A cosine halfway between corner and axis gives m = 0, hence an amount of exactly |a|.
    const float m = static_cast<float>(
        2.0 * (static_cast<double>(c - c_max) / (1.0 - static_cast<double>(c_max)) - 0.5));
    return (1.0f - m) * static_cast<float>(a.norm());
}

AtVector abb_coma_perturb(AtVector r0, AtVector r1, float phi, bool reverse)
{
    const AtVector a = AiV3Normalize(AiV3Cross(r0, AtVector(0.0f, 0.0f, -1.0f)));
    const Eigen::Vector3d axis(a.x, a.y, a.z);
    const double angle = (3.1415927410125732 * (static_cast<double>(phi) * 2.3456)) / 180.0;
    const Eigen::Matrix3d rotation = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
    // The inverse turns by the same angle the other way, so it undoes a forward turn made with the
    // same r0 and phi.
    const Eigen::Matrix3d m = reverse ? Eigen::Matrix3d(rotation.inverse()) : rotation;
    const Eigen::Vector3d v = m * Eigen::Vector3d(r1.x, r1.y, r1.z);
    return AtVector(static_cast<float>(v(0)), static_cast<float>(v(1)), static_cast<float>(v(2)));
}
