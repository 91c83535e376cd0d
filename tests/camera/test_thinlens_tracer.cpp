/*
 * Traces single rays through the thin-lens camera and checks where they start, where they point,
 * what weight they carry and how many tries they took. A test sets node parameters, calls setup()
 * for a configured Camera and passes it to trace, which gathers the tracer's reference arguments
 * in a Ray. Expected values come from pinhole geometry, the lens samplers, a replay of the random
 * generator or other traced rays. Differential rays skip the vignetting test, so they show the
 * lens point that belongs to exactly the given numbers. The generator state is shared with the
 * tracer, so it must be copied before the trace whose draws are checked.
 */
#include <cmath>
#include <thread>
#include <vector>

#include "camera/camera_fixtures.h"
#include "camera/image_fixtures.h"
#include "camera/samplers.h"
#include "camera/thin_lens_aberrations.h"

namespace {
using camera_test::CameraTest;

struct Ray {
    AtVector origin{0, 0, 0};
    AtVector dir{0, 0, 0};
    AtRGB weight{1, 1, 1};
    // Starts at a value that none of the tests expects, so a trace that left the count unwritten
    // would fail the checks on it.
    int tries = -1;
    // Passed by reference: after a retry they hold the numbers last drawn, not the ones handed in.
    double r1 = 0, r2 = 0;
};

Ray trace(const Camera& c, double sx, double sy, double r1, double r2, bool differential = false) {
    Ray ray;
    ray.r1 = r1;
    ray.r2 = r2;
    c.trace_ray_fw_thinlens(ray.tries, sx, sy, ray.origin, ray.dir, ray.weight, ray.r1, ray.r2, differential);
    return ray;
}

// Equal state words mean equal future draws, so this detects whether any random number was
// consumed in between.
bool same_state(const Xor128State& a, const Xor128State& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Point of a ray at the plane z = depth, in double precision.
Eigen::Vector2d at_depth(const Ray& ray, double depth) {
    // The camera looks down -z, so callers pass negative depths to get a positive t. The direction
    // need not have unit length, but its z must not be zero.
    const double t = (depth - ray.origin.z) / ray.dir.z;
    return Eigen::Vector2d(ray.origin.x + t * ray.dir.x, ray.origin.y + t * ray.dir.y);
}

class ThinLensTest : public CameraTest {
protected:
    void SetUp() override {
        CameraTest::SetUp();
        set("fstop", 2.0f);  // aperture radius 35 / 4 / 10 = 0.875 cm
    }
};

TEST_F(ThinLensTest, WithoutDepthOfFieldEveryRayStartsAtTheLensCentre) {
    set("enable_dof", false);
    set("abb_coma", 0.7f);
    const Camera& c = setup();
    const Ray centre = trace(c, 0.0, 0.0, 0.3, 0.9);
    EXPECT_EQ(centre.origin, AtVector(0, 0, 0));
    EXPECT_EQ(centre.dir, AtVector(0, 0, -1));
    EXPECT_EQ(centre.weight, AtRGB(1, 1, 1));
    EXPECT_EQ(centre.tries, 0);
    // A copy of the state, compared after the loop to show that these traces drew no random
    // numbers.
    const Xor128State before = xor128_state();
    set("abb_coma", 0.0f);
    // A second camera built from the same node, so that c keeps its coma of 0.7 and both can be
    // traced side by side.
    Camera no_coma;
    no_coma.setup_camera(universe, node);
    for (double sx : {-1.0, 0.4, 1.0}) {
        const Ray ray = trace(c, sx, -0.5, 0.1, 0.2);
        EXPECT_EQ(ray.origin, AtVector(0, 0, 0));
        // No coma without an aperture point; the ray is the pinhole ray.
        EXPECT_EQ(ray.dir, trace(no_coma, sx, -0.5, 0.1, 0.2).dir);
        // Screen coordinates scale by 18 at a distance of 35: sx = 0.4 and sy = -0.5 give (7.2,
        // -9, -35) before normalizing.
        const AtVector pinhole = AiV3Normalize(AtVector(static_cast<float>(18.0 * sx), -9.0f, -35.0f));
        EXPECT_NEAR(AiV3Dot(ray.dir, pinhole), 1.0f, 1e-6f);
    }
    EXPECT_TRUE(same_state(before, xor128_state()));
}

TEST_F(ThinLensTest, OpticalVignettingBlocksCornersAndRetriesDrawFreshNumbers) {
    set("optical_vignetting", 10.0f);
    set("enable_dof", false);
    {
        const Camera& c = setup();
        EXPECT_EQ(trace(c, 0.0, 0.0, 0.5, 0.5).weight, AtRGB(1, 1, 1));
        const Ray corner = trace(c, 1.0, 1.0, 0.5, 0.5);
        EXPECT_EQ(corner.weight, AtRGB(0, 0, 0));
        // One more than the retry limit, as in RetryBounds. Fresh numbers cannot help here,
        // because without depth of field each attempt starts at the same lens centre.
        EXPECT_EQ(corner.tries, 16);
        EXPECT_EQ(corner.origin, AtVector(0, 0, 0));
        EXPECT_EQ(corner.dir, AtVector(0, 0, 0));
        // Differential rays skip the test.
        const Ray offset = trace(c, 1.0, 1.0, 0.5, 0.5, true);
        EXPECT_EQ(offset.weight, AtRGB(1, 1, 1));
        EXPECT_EQ(offset.tries, 0);
    }

    // With depth of field a blocked lens point is retried at fresh numbers from the generator.
    set("enable_dof", true);
    set("optical_vignetting", 1.0f);
    const Camera& c = setup();
    const double sx = 0.6, sy = 0.0;
    const Ray blocked = trace(c, sx, sy, 0.0, 0.5, true);  // the far-left rim point
    // Guards the premise: if this first lens point passed, no retry would happen and the rest
    // would test nothing.
    ASSERT_FALSE(empericalOpticalVignettingSquare(blocked.origin, blocked.dir, static_cast<float>(c.aperture_radius),
                                                  1.0f, 1.0f, lerp_squircle_mapping(c.bokeh_circle_to_square)));
    Xor128State expected = xor128_state();
    const Ray primary = trace(c, sx, sy, 0.0, 0.5);
    ASSERT_GT(primary.tries, 0);
    EXPECT_EQ(primary.weight, AtRGB(1, 1, 1));
    // The numbers left behind are the last two draws.
    Xor128State replay = expected;
    double r1 = 0, r2 = 0;
    for (int i = 0; i < primary.tries; ++i) {
        // Swaps the saved state in for two draws and then back out, so replay advances while the
        // real generator stays untouched. The order counts: each retry draws r1 first, then r2.
        std::swap(xor128_state(), replay);
        r1 = xor128_uniform();
        r2 = xor128_uniform();
        std::swap(xor128_state(), replay);
    }
    EXPECT_EQ(primary.r1, r1);
    EXPECT_EQ(primary.r2, r2);
    // The accepted lens point is the one a ray with those numbers takes.
    EXPECT_EQ(trace(c, sx, sy, primary.r1, primary.r2, true).origin, primary.origin);
}

TEST_F(ThinLensTest, RetryBounds) {
    set("optical_vignetting", 10.0f);
    set("enable_dof", false);
    for (int retries : {0, 3}) {
        set("vignetting_retries", retries);
        const Camera& c = setup();
        const Ray corner = trace(c, 1.0, 1.0, 0.5, 0.5);
        EXPECT_EQ(corner.weight, AtRGB(0, 0, 0));
        // The first attempt is counted too: 0 retries end at 1 and 3 retries end at 4.
        EXPECT_EQ(corner.tries, retries + 1);
        const Ray centre = trace(c, 0.0, 0.0, 0.5, 0.5);
        EXPECT_EQ(centre.weight, AtRGB(1, 1, 1));
        EXPECT_EQ(centre.dir, AtVector(0, 0, -1));
    }
}

TEST_F(ThinLensTest, ApertureShapes) {
    {
        set("aperture_blades_vorlik", 6);
        const Camera& c = setup();
        double x = 0, y = 0;
        c.lens_sample_triangular_aperture(x, y, 0.37, 0.61, 1.0, 6);
        const Ray ray = trace(c, 0.2, 0.1, 0.37, 0.61);
        // The product is formed in double and narrowed once, which is what allows an exact
        // comparison.
        EXPECT_EQ(ray.origin.x, static_cast<float>(c.aperture_radius * x));
        EXPECT_EQ(ray.origin.y, static_cast<float>(c.aperture_radius * y));
    }
    // Neither 0 nor 1 blades makes a polygon, so both must fall back to the disk sampler.
    for (int blades : {0, 1}) {
        set("aperture_blades_vorlik", blades);
        set("bokeh_anamorphic", 0.5f);
        const Camera& c = setup();
        Eigen::Vector2d d;
        concentricDiskSample(0.37f, 0.61f, d, c.abb_spherical, c.bokeh_circle_to_square);
        const Ray ray = trace(c, 0.2, 0.1, 0.37, 0.61);
        // The anamorphic value of 0.5 halves x and leaves y alone.
        EXPECT_EQ(ray.origin.x, static_cast<float>(c.aperture_radius * (0.5 * d(0))));
        EXPECT_EQ(ray.origin.y, static_cast<float>(c.aperture_radius * d(1)));
    }
    set("bokeh_anamorphic", 0.0f);
    // An image aperture takes precedence over blades.
    const std::string path = image_fixtures::write_tiff("aperture", 2, 2, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1});
    set("aperture_blades_vorlik", 6);
    set("bokeh_enable_image", true);
    AiNodeSetStr(node, AtString("bokeh_image_path"), AtString(path.c_str()));
    const Camera& c = setup();
    // Deleted before any ray is traced, so the image has to be fully loaded during setup.
    std::remove(path.c_str());
    ASSERT_TRUE(c.bokeh_image.isValid());
    const Ray ray = trace(c, 0.2, 0.1, 0.37, 0.61);
    // Only the last of the four pixels is not black, so sampling must land there. The resulting
    // corner lies at 1.41 times the aperture radius, which neither the disk nor the blades could
    // reach.
    EXPECT_EQ(ray.origin, AtVector(static_cast<float>(c.aperture_radius), static_cast<float>(-c.aperture_radius), 0));
}

TEST_F(ThinLensTest, DistortionBendsOnlyWhenPositive) {
    set("enable_dof", false);
    const Ray plain = trace(setup(), 0.5, 0.5, 0.5, 0.5);
    set("abb_distortion", -0.3f);
    EXPECT_EQ(trace(setup(), 0.5, 0.5, 0.5, 0.5).dir, plain.dir);
    set("abb_distortion", 0.3f);
    const Ray bent = trace(setup(), 0.5, 0.5, 0.5, 0.5);
    EXPECT_GT(std::fabs(bent.dir.x), std::fabs(plain.dir.x));
}

TEST_F(ThinLensTest, UnitsScaleTheOriginAndKeepUnitDirections) {
    const Ray cm = trace(setup(), 0.3, -0.4, 0.2, 0.7);
    struct Case {
        int units;
        float meters_per_unit;
        float factor;
    };
    // The factor is scene units per centimetre. Only units 4 depends on meters_per_unit: 0.5 m is
    // 50 cm, so the factor is 1 / 50 = 0.02.
    const Case cases[] = {{0, 1, 10.0f}, {2, 1, 0.1f}, {3, 1, 0.01f}, {4, 0.5f, 0.02f}, {4, 0.01f, 1.0f}};
    for (const Case& k : cases) {
        set("units", k.units);
        AiNodeSetFlt(options(), AtString("meters_per_unit"), k.meters_per_unit);
        const Ray ray = trace(setup(), 0.3, -0.4, 0.2, 0.7);
        EXPECT_EQ(ray.origin, cm.origin * k.factor) << k.units << " " << k.meters_per_unit;
        EXPECT_NEAR(AiV3Length(ray.dir), 1.0f, 1e-6f);
        EXPECT_NEAR(AiV3Dot(ray.dir, cm.dir), 1.0f, 1e-6f);
    }
}

// Coma: the rays of an off-axis screen point miss its focus point by more the farther out on the
// lens they start, while the rays of the screen centre still meet.
TEST_F(ThinLensTest, ComaBlursOffAxisPointsByTheLensRadius) {
    set("abb_coma", 0.5f);
    const Camera& c = setup();
    const double focus = c.focus_dist;
    // Largest miss on the focus plane of the rays from one ring of lens points.
    auto ring_miss = [&](Eigen::Vector2d screen, double ring) {
        // Numbers of 0.5 and 0.5 pick the lens centre, whose ray serves as the reference for the
        // ring.
        const Eigen::Vector2d focus_point = at_depth(trace(c, screen(0), screen(1), 0.5, 0.5, true), -focus);
        double miss = 0.0;
        for (int k = 0; k < 32; ++k) {
            // Points of the concentric map's outer square ring scaled toward the centre.
            const double u = k / 32.0;
            // Walks two adjacent edges of the square, first r2 at its maximum, then r1. With ring
            // = 1, u = 0 gives (0, 1), u = 0.5 gives (1, 1) and u = 0.75 gives (1, 0.5); ring =
            // 0.5 moves the first to (0.25, 0.75).
            const double r1 = 0.5 + 0.5 * ring * (u < 0.5 ? 4.0 * u - 1.0 : 1.0);
            const double r2 = 0.5 + 0.5 * ring * (u < 0.5 ? 1.0 : 3.0 - 4.0 * u);
            miss = std::max(miss, (at_depth(trace(c, screen(0), screen(1), r1, r2, true), -focus) - focus_point).norm());
        }
        return miss;
    };
    EXPECT_LT(ring_miss(Eigen::Vector2d(0, 0), 1.0), 1e-4 * focus);
    const Eigen::Vector2d off_axis(0.45, -0.3);
    const double half = ring_miss(off_axis, 0.5), rim = ring_miss(off_axis, 1.0);
    EXPECT_GT(half, 0.05 * c.aperture_radius);
    // A miss proportional to the lens radius would double from half ring to rim; 1.5 leaves some
    // margin.
    EXPECT_GT(rim, 1.5 * half);
    // Farther out in the field the blur grows.
    EXPECT_GT(ring_miss(Eigen::Vector2d(0.9, -0.6), 1.0), 1.5 * rim);
}

// Rays of one screen point through many lens points meet on the focus plane, and at another
// depth they spread over the thin lens's circle of confusion.
TEST_F(ThinLensTest, RaysConvergeAtTheFocusDistance) {
    const Camera& c = setup();
    const double focus = c.focus_dist;
    const double radius = c.aperture_radius;
    for (const auto& screen : {Eigen::Vector2d(0, 0), Eigen::Vector2d(0.45, -0.3)}) {
        std::vector<Ray> rays;
        // The grid includes 0 and 1, so it reaches the lens rim, and i = j = 20 repeats the centre
        // ray.
        for (int i = 0; i <= 40; ++i)
            for (int j = 0; j <= 40; ++j) rays.push_back(trace(c, screen(0), screen(1), i / 40.0, j / 40.0, true));
        const Ray chief = trace(c, screen(0), screen(1), 0.5, 0.5, true);
        const Eigen::Vector2d focus_point = at_depth(chief, -focus);
        double max_miss = 0, spread_far = 0, spread_near = 0, lens_extent = 0;
        for (const Ray& r : rays) {
            max_miss = std::max(max_miss, (at_depth(r, -focus) - focus_point).norm());
            spread_far = std::max(spread_far, (at_depth(r, -2 * focus) - at_depth(chief, -2 * focus)).norm());
            spread_near = std::max(spread_near, (at_depth(r, -0.5 * focus) - at_depth(chief, -0.5 * focus)).norm());
            lens_extent = std::max(lens_extent, std::hypot(r.origin.x, r.origin.y) / radius);
        }
        EXPECT_LT(max_miss, 1e-4 * focus);
        // Circle of confusion in the scene: radius * |1 - depth / focus| * the sampled rim.
        EXPECT_NEAR(spread_far, radius * 1.0 * lens_extent, 0.01 * radius * lens_extent);
        // At half the focus distance |1 - 0.5| leaves half the aperture radius, while at twice the
        // distance |1 - 2| gives the full radius.
        EXPECT_NEAR(spread_near, radius * 0.5 * lens_extent, 0.01 * radius * 0.5 * lens_extent);
        // Without this the spread checks could pass on rays bunched at the lens centre, since
        // their expected values and tolerances shrink with lens_extent.
        EXPECT_NEAR(lens_extent, 1.0, 0.01);
    }
}

}  // namespace
