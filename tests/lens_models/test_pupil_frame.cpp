/*
 * Checks the conversion of a ray between a 2D position and direction on a curved pupil and a 3D
 * point and direction. Worked examples fix the forward formulas, round trips show that the inverse
 * functions undo them, and degenerate inputs pin down where NaN or clamping appears. The
 * OuterPupil wrappers are then held to the sphere and cylinder functions they choose between, and
 * ray_inside_pupil is tested at its boundary.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "lens_models/pupil_frame.h"

namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;

// A NaN component fails here, since its difference is never within the tolerance; expected NaNs
// are therefore tested with isnan.
void expect_near(const Vector3d& a, const Vector3d& b, double tol = 1e-12)
{
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a(k), b(k), tol) << k;
}

TEST(PupilFrame, VectorHelpers)
{
    EXPECT_EQ(raytrace_dot(Vector3d(1, 2, 3), Vector3d(4, -5, 6)), 12.0);
    Vector3d c;
    raytrace_cross(c, Vector3d(1, 0, 0), Vector3d(0, 1, 0));
    EXPECT_EQ(c, Vector3d(0, 0, 1));
    Vector3d v(3, 0, 4);
    raytrace_normalise(v);
    expect_near(v, Vector3d(0.6, 0, 0.8));
    // A vector without length has no direction, and the result is NaN in every component rather
    // than zero.
    Vector3d z(0, 0, 0);
    raytrace_normalise(z);
    EXPECT_TRUE(std::isnan(z(0)) && std::isnan(z(1)) && std::isnan(z(2)));
}

TEST(PupilFrame, SphereExamples)
{
    // c is the sphere's centre on the z axis and r its signed radius. For c = -10, r = 10 and x =
    // 6 the depth is -10 + sqrt(100 - 36) = -2, and the normal (P - centre) / r is (0.6, 0, 0.8),
    // which a zero direction follows. With both signs reversed the depth is 2 and the normal tilts
    // to -0.6 but still points along +z.
    struct Case {
        double c, r;
        Vector2d pos, dir;
        Vector3d P, D;
    };
    const double dx = 0.2, dy = -0.1;
    const Case cases[] = {
        {-25.0, 25.0, {0, 0}, {dx, dy}, {0, 0, 0}, {dx, dy, std::sqrt(1 - dx * dx - dy * dy)}},
        {-10.0, 10.0, {6, 0}, {0, 0}, {6, 0, -2}, {0.6, 0, 0.8}},
        {10.0, -10.0, {6, 0}, {0, 0}, {6, 0, 2}, {-0.6, 0, 0.8}},
    };
    for (const Case& k : cases) {
        Vector3d P, D;
        sphereToCs(k.pos, k.dir, P, D, k.c, k.r);
        expect_near(P, k.P);
        expect_near(D, k.D);
    }
}

TEST(PupilFrame, RoundTrips)
{
    struct Case {
        int shape; // 0 sphere, 1 cylinder curved in x, 2 cylinder curved in y
        double c, r;
        Vector2d pos, dir;
    };
    const Case cases[] = {
        {0, -10.0, 10.0, {6, 0}, {0.3, 0.1}},  {0, -80.0, 80.0, {-20, 13}, {-0.2, 0.35}},
        {0, 30.0, -30.0, {5, -9}, {0.1, -0.6}}, {1, -10.0, 10.0, {6, 3}, {0.3, 0.1}},
        {2, -10.0, 10.0, {0, 6}, {0.3, 0.1}},   {2, -10.0, 10.0, {4, -7}, {-0.25, 0.4}},
    };
    for (const Case& k : cases) {
        Vector3d P, D;
        Vector2d pos, dir;
        if (k.shape == 0) {
            sphereToCs(k.pos, k.dir, P, D, k.c, k.r);
            // The direction is passed at three times its length, so the inverse has to normalise
            // it to recover the original components.
            csToSphere(P, 3.0 * D, pos, dir, k.c, k.r);
        } else {
            // The last argument is true for the cylinder curved in x, the one that PupilShape
            // calls cylinder_y.
            cylinderToCs(k.pos, k.dir, P, D, k.c, k.r, k.shape == 1);
            csToCylinder(P, 3.0 * D, pos, dir, k.c, k.r, k.shape == 1);
        }
        EXPECT_NEAR(pos(0), k.pos(0), 1e-12);
        EXPECT_NEAR(pos(1), k.pos(1), 1e-12);
        EXPECT_NEAR(dir(0), k.dir(0), 1e-12);
        EXPECT_NEAR(dir(1), k.dir(1), 1e-12);
        EXPECT_NEAR(D.norm(), 1.0, 1e-12);
    }
}

TEST(PupilFrame, DegenerateInputs)
{
    Vector3d P, D;
    // on the rim axis beyond the sphere: the tangent axis has no length
    sphereToCs(Vector2d(0, 10), Vector2d(0.1, 0.1), P, D, -10.0, 10.0);
    EXPECT_TRUE(std::isnan(D(0)) && std::isnan(D(1)) && std::isnan(D(2)));
    // beyond the rim elsewhere: the normal component is clamped to 0
    sphereToCs(Vector2d(12, 0), Vector2d(0, 0), P, D, -10.0, 10.0);
    EXPECT_EQ(P(2), -10.0);
    // a direction longer than one keeps no normal component
    sphereToCs(Vector2d(0, 0), Vector2d(0.8, 0.9), P, D, -10.0, 10.0);
    // 0.8^2 + 0.9^2 = 1.45 exceeds 1, so D comes out about 1.204 long; a unit-length D depends on
    // a direction no longer than one.
    EXPECT_NEAR(D.norm(), std::hypot(0.8, 0.9), 1e-12);
    EXPECT_EQ(D(2), 0.0);
    Vector2d pos, dir;
    csToSphere(Vector3d(1, 2, 0), Vector3d(0, 0, 0), pos, dir, -10.0, 10.0);
    EXPECT_TRUE(std::isnan(dir(0)) && std::isnan(dir(1)));
    // The position is still delivered when the direction is NaN, and it is just the x and y of the
    // point.
    EXPECT_EQ(pos, Vector2d(1, 2));
}

TEST(PupilFrame, ShapeTextAndOuterPupilConversions)
{
    EXPECT_EQ(pupil_shape_from_text("cyl-y"), PupilShape::cylinder_y);
    EXPECT_EQ(pupil_shape_from_text("cyl-x"), PupilShape::cylinder_x);
    EXPECT_EQ(pupil_shape_from_text("spherical"), PupilShape::spherical);
    // Matching is case-sensitive, and both this spelling and null fall back to spherical.
    EXPECT_EQ(pupil_shape_from_text("CYL-Y"), PupilShape::spherical);
    EXPECT_EQ(pupil_shape_from_text(nullptr), PupilShape::spherical);

    // Each shape's conversion is the one its switch selects, centre -curvature.
    const Vector2d pos(1.5, -2.0), dir(0.1, 0.05);
    const double r = 40.0;
    struct Case {
        PupilShape shape;
        bool cylinder;
        bool cyl_y;
    } cases[] = {{PupilShape::spherical, false, false},
                 {PupilShape::cylinder_y, true, true},
                 {PupilShape::cylinder_x, true, false}};
    for (const Case& c : cases) {
        // The first field differs from r on purpose of the comparison: the reference calls use r
        // alone, so a conversion working with 10.0 would not match.
        const OuterPupil pupil{10.0, r, c.shape};
        Vector3d p, d, p_ref, d_ref;
        pupil_to_lens(pupil, pos, dir, p, d);
        if (c.cylinder)
            cylinderToCs(pos, dir, p_ref, d_ref, -r, r, c.cyl_y);
        else
            sphereToCs(pos, dir, p_ref, d_ref, -r, r);
        // Exact equality holds because the same function must run on the same arguments.
        EXPECT_EQ(p, p_ref);
        EXPECT_EQ(d, d_ref);
        Vector2d back_pos, back_dir;
        lens_to_pupil(pupil, p, d, back_pos, back_dir);
        EXPECT_NEAR(back_pos(0), pos(0), 1e-12);
        EXPECT_NEAR(back_dir(0), dir(0), 1e-12);
        EXPECT_NEAR(back_dir(1), dir(1), 1e-12);
    }
}

TEST(PupilFrame, InsidePupilCountsTheRimAndLetsNaNPass)
{
    // (3, 0) moved 10 along (0.1, 0.4) reaches (4, 4): radius sqrt(32).
    EXPECT_TRUE(ray_inside_pupil(3.0, 0.0, 0.1, 0.4, 10.0, std::sqrt(32.0) + 1e-12));
    EXPECT_FALSE(ray_inside_pupil(3.0, 0.0, 0.1, 0.4, 10.0, std::sqrt(32.0) - 1e-9));
    EXPECT_TRUE(ray_inside_pupil(4.0, 0.0, 0.0, 0.0, 0.0, 4.0));
    // NaN passes when the test rejects radii greater than the limit, as any ordered comparison
    // with NaN is false; asking for a radius within the limit instead would reject it.
    EXPECT_TRUE(ray_inside_pupil(std::nan(""), 0.0, 0.0, 0.0, 0.0, 1.0));
}

} // namespace
