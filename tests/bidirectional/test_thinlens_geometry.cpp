/*
 * Checks the thin-lens formulas of Camera and the lens distortion pair against hand-computed
 * values, closed forms and round trips. The camera tests fill in the few fields the formulas need
 * and call the methods directly, without a scene or a render. Depths in front of the camera are
 * negative z, and the image distance of the focus plane is negative too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/thin_lens.h"
#include "camera/camera.h"
#include "camera/thin_lens_aberrations.h"

namespace {

// Sets up camera type 0, whose focus distance and aperture radius are given in centimetres; the
// other fields keep their constructed values. The caller owns the camera, and the returned
// reference is that same object.
Camera& thin_lens(Camera& c, double focus_cm = 100.0, double radius_cm = 0.25)
{
    c.camera_type = 0;
    c.focal_length = 50.0f;
    c.focus_dist = focus_cm;
    c.aperture_radius = radius_cm;
    return c;
}

TEST(ThinlensGeometry, FocusImageDistance)
{
    Camera c;
    thin_lens(c);
    EXPECT_EQ(c.get_image_dist_focusdist_thinlens(), static_cast<float>(-100.0 / 3.0));
    EXPECT_FLOAT_EQ(c.get_image_dist_focusdist_thinlens(), -33.333332f);
    // The argument adds to the focus distance: 100 + 10 gives -(50 * 110) / (110 + 50) = -34.375.
    // A zero of either sign must therefore reproduce the plain result exactly.
    EXPECT_EQ(c.get_image_dist_focusdist_thinlens_abberated(10.0f), -34.375f);
    EXPECT_EQ(c.get_image_dist_focusdist_thinlens_abberated(0.0f), c.get_image_dist_focusdist_thinlens());
    EXPECT_EQ(c.get_image_dist_focusdist_thinlens_abberated(-0.0f), c.get_image_dist_focusdist_thinlens());
    // A point at the focus distance images onto the focus plane's image: -f z / (z - f).
    const float z = -100.0f;
    EXPECT_FLOAT_EQ(-c.focal_length * z / (z - c.focal_length), c.get_image_dist_focusdist_thinlens());
}

TEST(ThinlensGeometry, CircleOfConfusionTable)
{
    Camera thin;
    thin_lens(thin);
    // The same lens as thin, described in millimetres: a focus distance of 1000 here equals 100
    // there, and a radius of 2.5 equals 0.25. Both cameras must give the same table.
    Camera poly;
    poly.camera_type = 1;
    poly.focal_length = 50.0f;
    poly.focus_dist = 1000.0;      // millimetres
    poly.aperture_radius = 2.5;    // millimetres
    struct Case {
        float z;
        float coc;
        float tolerance;
    };
    // At z = -200 the circle is 2.5 * 50 * 100 / (200 * 150) = 0.41667. It falls to zero at the
    // focus distance and tends to 125 / 150 = 0.83333 far away. A tolerance of 0 selects the
    // comparison within four float steps.
    const Case cases[] = {
        {-200.0f, 0.41666675f, 0.0f},
        {-50.0f, 0.8333333f, 1e-6f},
        {-1e9f, 0.8333333f, 1e-5f},
        {-100.0f, 0.0f, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.z);
        for (const Camera* c : {&thin, &poly}) {
            const float coc = c->get_coc_thinlens(AtVector(0.0f, 0.0f, k.z));
            if (k.tolerance == 0.0f) {
                EXPECT_FLOAT_EQ(coc, k.coc);
            } else {
                EXPECT_NEAR(coc, k.coc, k.tolerance);
            }
            // Only the depth counts, so moving the point sideways must not change a single bit of
            // the value.
            EXPECT_EQ(coc, c->get_coc_thinlens(AtVector(37.0f, -12.0f, k.z)));
        }
    }
    EXPECT_EQ(thin.get_coc_thinlens(AtVector(0, 0, -100.0f)), 0.0f);
    // The closed form a f |z + c| / (|z| (f + c)).
    for (float z : {-75.0f, -130.0f, -400.0f, -3000.0f}) {
        const double closed = 2.5 * 50.0 * std::fabs(z + 100.0) / (std::fabs(z) * 150.0);
        EXPECT_NEAR(thin.get_coc_thinlens(AtVector(0, 0, z)), closed, 1e-5 * closed + 1e-6);
    }
}

TEST(ThinlensGeometry, CircleOfConfusionSingularPoints)
{
    Camera c;
    thin_lens(c);
    EXPECT_EQ(c.get_coc_thinlens(AtVector(0, 0, 0.0f)), std::numeric_limits<float>::infinity());
    EXPECT_EQ(c.get_coc_thinlens(AtVector(0, 0, -0.0f)), std::numeric_limits<float>::infinity());
    // At z equal to the focal length the image distance divides by z - f = 0, and the result is
    // NaN instead of infinity. The loop below covers depths on both sides of that point, which
    // must stay finite.
    EXPECT_TRUE(std::isnan(c.get_coc_thinlens(AtVector(0, 0, 50.0f))));
    for (float z : {1.0f, 20.0f, 49.0f, 51.0f, 500.0f}) {
        const float coc = c.get_coc_thinlens(AtVector(0, 0, z));
        EXPECT_TRUE(std::isfinite(coc)) << z;
        EXPECT_GE(coc, 0.0f);
    }
    // Another camera type takes both values as read.
    Camera other;
    thin_lens(other);
    other.camera_type = 7;
    other.aperture_radius = 2.5;
    EXPECT_FLOAT_EQ(other.get_coc_thinlens(AtVector(0, 0, -200.0f)), 0.41666675f);
}

TEST(ThinlensGeometry, InverseBarrelDistortion)
{
    // A radius of 1 with k = 0.5 is distorted to 1 * (1 + 0.5 * 1) = 1.5, so the inverse of 1.5
    // must be 1.
    const AtVector2 a = inverseBarrelDistortion(AtVector2(1.5f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(a.x, 1.0f);
    EXPECT_EQ(a.y, 0.0f);
    const AtVector2 b = inverseBarrelDistortion(AtVector2(1.1f, 0.0f), 0.1f);
    EXPECT_NEAR(b.x, 1.0f, 2e-7f);
    EXPECT_EQ(b.y, 0.0f);
    for (float k : {0.01f, 0.3f, 2.0f}) {
        const AtVector2 centre = inverseBarrelDistortion(AtVector2(0.0f, 0.0f), k);
        EXPECT_EQ(centre.x, 0.0f);
        EXPECT_EQ(centre.y, 0.0f);
    }
    // Undoes the forward distortion; stays on the ray through p; odd in p.
    for (float k : {0.05f, 0.25f, 1.0f}) {
        for (int i = 0; i < 25; ++i) {
            const AtVector2 u(-1.0f + 0.083f * static_cast<float>(i), 0.7f - 0.05f * static_cast<float>(i));
            const AtVector2 d = barrelDistortion(u, k);
            const AtVector2 back = inverseBarrelDistortion(d, k);
            const float scale = 1e-6f * (1.0f + std::fabs(d.x) + std::fabs(d.y));
            EXPECT_NEAR(back.x, u.x, 4.0f * scale) << k << " " << i;
            EXPECT_NEAR(back.y, u.y, 4.0f * scale) << k << " " << i;
            const AtVector2 neg = inverseBarrelDistortion(AtVector2(-d.x, -d.y), k);
            EXPECT_EQ(neg.x, -back.x);
            EXPECT_EQ(neg.y, -back.y);
            // Both components must shrink by the same factor; the ratio exists only where neither
            // component is zero.
            if (d.x != 0.0f && d.y != 0.0f) {
                EXPECT_FLOAT_EQ(back.x / d.x, back.y / d.y);
            }
        }
    }
}

}  // namespace
