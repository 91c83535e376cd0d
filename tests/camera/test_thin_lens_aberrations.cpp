#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/thin_lens_aberrations.h"

namespace {

float angle_to_axis(const AtVector& d) { return std::acos(-d.z / AiV3Length(d)); }

TEST(BarrelDistortion, PushesOutwardByTheSquaredRadius) {
    const AtVector2 p = barrelDistortion(AtVector2(1.0f, 0.0f), 0.1f);
    EXPECT_FLOAT_EQ(p.x, 1.1f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(barrelDistortion(AtVector2(0.0f, 0.0f), 3.0f), AtVector2(0.0f, 0.0f));
    EXPECT_EQ(barrelDistortion(AtVector2(0.3f, -0.7f), 0.0f), AtVector2(0.3f, -0.7f));
}

TEST(SquircleMapping, KnownValues) {
    EXPECT_EQ(lerp_squircle_mapping(0.0f), 1.0f);
    const float cases[][2] = {{0.01f, 1.010f}, {0.25f, 1.472f}, {0.5f, 2.817f}, {0.75f, 6.309f}, {0.99f, 14.41f}};
    for (const auto& c : cases) EXPECT_NEAR(lerp_squircle_mapping(c[0]), c[1], 0.005f) << c[0];
}

TEST(OpticalVignetting, SuperellipseTest) {
    const AtVector axis(0.0f, 0.0f, -1.0f);
    EXPECT_TRUE(empericalOpticalVignettingSquare(AtVector(0, 0, 0), axis, 0.0f, 1.0f, 5.0f, 1.0f));
    // Circle of radius 1 (exponent 2): the rim passes, just outside is blocked.
    EXPECT_TRUE(empericalOpticalVignettingSquare(AtVector(-1.0f, 0, 0), axis, 1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_FALSE(empericalOpticalVignettingSquare(AtVector(-1.001f, 0, 0), axis, 1.0f, 1.0f, 1.0f, 1.0f));
    // Near the square: a point inside the square's corner passes with a large exponent only.
    const AtVector corner(-0.8f, -0.8f, 0.0f);
    EXPECT_FALSE(empericalOpticalVignettingSquare(corner, axis, 1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(empericalOpticalVignettingSquare(corner, axis, 1.0f, 1.0f, 1.0f, 14.0f));
    // NaN passes; a ray parallel to the lens makes the point infinite and is blocked
    // (a zero component times the infinite distance is NaN, which passes).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(empericalOpticalVignettingSquare(AtVector(0, 0, 0), axis, nan, 1.0f, 1.0f, 1.0f));
    EXPECT_FALSE(empericalOpticalVignettingSquare(AtVector(0, 0, 0), AtVector(0.6f, 0.8f, 0), 1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(empericalOpticalVignettingSquare(AtVector(0, 0, 0), AtVector(1, 0, 0), 1.0f, 1.0f, 1.0f, 1.0f));
}

TEST(ComaMultipliers, ZeroOnTheAxisAndTwiceTheApertureAtTheCorner) {
    const Eigen::Vector2d a(0.3, 0.4);
    EXPECT_EQ(abb_coma_multipliers(36.0f, 35.0f, AtVector(0.2f, 0.1f, -0.97f), Eigen::Vector2d(0, 0)), 0.0f);
    EXPECT_EQ(abb_coma_multipliers(36.0f, 35.0f, AtVector(0, 0, -1), a), 0.0f);
    const AtVector corner = AiV3Normalize(AtVector(18.0f, 18.0f, -35.0f));
    EXPECT_NEAR(abb_coma_multipliers(36.0f, 35.0f, corner, a), 2.0f * 0.5f, 1e-5f);
}

TEST(ComaPerturb, TurnsTowardsTheAxisAndBack) {
    const AtVector d = AiV3Normalize(AtVector(0.3f, -0.2f, -0.9f));
    EXPECT_EQ(abb_coma_perturb(d, d, 0.0f, false), d);

    const float phi = 2.0f;  // 4.6912 degrees
    const AtVector turned = abb_coma_perturb(d, d, phi, false);
    const float turn = static_cast<float>(phi * 2.3456 * M_PI / 180.0);
    EXPECT_NEAR(angle_to_axis(turned), angle_to_axis(d) - turn, 1e-5f);
    EXPECT_NEAR(std::atan2(turned.y, turned.x), std::atan2(d.y, d.x), 1e-5f);
    const AtVector back = abb_coma_perturb(d, turned, phi, true);
    EXPECT_NEAR(back.x, d.x, 1e-6f);
    EXPECT_NEAR(back.y, d.y, 1e-6f);
    EXPECT_NEAR(back.z, d.z, 1e-6f);

    const AtVector right = abb_coma_perturb(d, d, static_cast<float>(90.0 / 2.3456), false);
    EXPECT_NEAR(AiV3Dot(right, d), 0.0f, 1e-6f);

    // On the axis there is no turning axis: the vector is scaled by cos(angle).
    const AtVector on_axis(0.0f, 0.0f, -1.0f);
    const AtVector scaled = abb_coma_perturb(on_axis, on_axis, phi, false);
    EXPECT_NEAR(scaled.z, -std::cos(turn), 1e-7f);
    EXPECT_EQ(scaled.x, 0.0f);
}

}  // namespace
