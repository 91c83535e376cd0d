// The thin lens forwards (camera rays, retries, aberrations on made-up cameras), its geometry,
// and backwards (the back-projection on made-up cameras, with a target that collects landings).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "camera/camera.h"
#include "camera/camera_fixtures.h"
#include "camera/film.h"
#include "camera/filter_random.h"
#include "camera/image_fixtures.h"
#include "camera/samplers.h"
#include "camera/thin_lens.h"
#include "camera/thin_lens_aberrations.h"
#include "cameras.h"
#include "render_support.h"

namespace {
using camera_test::CameraTest;

// What one trace leaves behind. tries starts at -1, so a test that reads 0 knows the tracer wrote
// it. r1 and r2 go in as the lens numbers and come back as the ones last used, which differ from
// the input after a retry.
struct Ray {
    AtVector origin{0, 0, 0};
    AtVector dir{0, 0, 0};
    AtRGB weight{1, 1, 1};
    int tries = -1;
    double r1 = 0, r2 = 0;
};

// Calls the tracer directly with chosen lens numbers. With differential set the vignetting test is
// skipped, so the ray keeps exactly the lens point of r1 and r2; the geometry tests use this to
// aim at a given point of the aperture.
Ray trace(const Camera& c, double sx, double sy, double r1, double r2, bool differential = false) {
    Ray ray;
    ray.r1 = r1;
    ray.r2 = r2;
    c.trace_ray_fw_thinlens(ray.tries, sx, sy, ray.origin, ray.dir, ray.weight, ray.r1, ray.r2, differential);
    return ray;
}

bool same_state(const Xor128State& a, const Xor128State& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Point of a ray at the plane z = depth, in double precision.
Eigen::Vector2d at_depth(const Ray& ray, double depth) {
    // Rays run towards negative z, so depths in front of the lens are passed as negative numbers.
    // dir.z must not be 0, which rules out the zeroed direction of a ray that ran out of retries.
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
    const Xor128State before = xor128_state();
    set("abb_coma", 0.0f);
    // A second camera reads the node with coma at 0, while c was set up with 0.7, so both can
    // trace the same screen point side by side.
    Camera no_coma;
    no_coma.setup_camera(universe, node);
    for (double sx : {-1.0, 0.4, 1.0}) {
        const Ray ray = trace(c, sx, -0.5, 0.1, 0.2);
        EXPECT_EQ(ray.origin, AtVector(0, 0, 0));
        // No coma without an aperture point; the ray is the pinhole ray.
        EXPECT_EQ(ray.dir, trace(no_coma, sx, -0.5, 0.1, 0.2).dir);
        // The half sensor width of 18 mm scales the screen position and the focal length of 35 mm
        // is the depth: sx = 0.4, sy = -0.5 gives (7.2, -9, -35) before normalizing.
        const AtVector pinhole = AiV3Normalize(AtVector(static_cast<float>(18.0 * sx), -9.0f, -35.0f));
        EXPECT_NEAR(AiV3Dot(ray.dir, pinhole), 1.0f, 1e-6f);
    }
    // The lens numbers come from the caller and nothing was blocked, so tracing must not have
    // drawn from the thread's generator.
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
        // Without depth of field each attempt starts at the lens centre, so fresh numbers cannot
        // unblock the corner. The count ends one above the retry limit: 16 attempts are the first
        // one and 15 retries. The ray then comes back black with origin and direction zeroed.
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
    // Makes sure the first lens point really is blocked. Otherwise the traced ray below would pass
    // at once and the test would show nothing about retries.
    ASSERT_FALSE(empericalOpticalVignettingSquare(blocked.origin, blocked.dir, static_cast<float>(c.aperture_radius),
                                                  1.0f, 1.0f, lerp_squircle_mapping(c.bokeh_circle_to_square)));
    // Copied before the trace, because the retries advance the thread's state; the copy lets the
    // same draws be repeated afterwards.
    Xor128State expected = xor128_state();
    const Ray primary = trace(c, sx, sy, 0.0, 0.5);
    ASSERT_GT(primary.tries, 0);
    EXPECT_EQ(primary.weight, AtRGB(1, 1, 1));
    // The numbers left behind are the last two draws.
    Xor128State replay = expected;
    double r1 = 0, r2 = 0;
    // A retry takes two draws, r1 before r2. With tries = 2 that makes four draws, and the third
    // and fourth are compared. The swaps put the replayed state in for the two calls and then give
    // the thread its own state back.
    for (int i = 0; i < primary.tries; ++i) {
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
        // tries counts blocked attempts including the first, so a limit of 0 ends at 1 and a limit
        // of 3 ends at 4.
        EXPECT_EQ(corner.tries, retries + 1);
        // A limit of 0 still leaves the first attempt, so an unblocked ray passes.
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
        // The polygon is sampled at radius 1 and scaled afterwards. Exact equality needs the
        // product formed in double precision and rounded to float once.
        EXPECT_EQ(ray.origin.x, static_cast<float>(c.aperture_radius * x));
        EXPECT_EQ(ray.origin.y, static_cast<float>(c.aperture_radius * y));
    }
    // One blade makes no polygon, so 0 and 1 both fall back to the disk.
    for (int blades : {0, 1}) {
        set("aperture_blades_vorlik", blades);
        set("bokeh_anamorphic", 0.5f);
        const Camera& c = setup();
        Eigen::Vector2d d;
        concentricDiskSample(0.37f, 0.61f, d, c.abb_spherical, c.bokeh_circle_to_square);
        const Ray ray = trace(c, 0.2, 0.1, 0.37, 0.61);
        // The anamorphic setting narrows x and leaves y at full radius.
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
    // The image was read during set-up, so the file can go before the ray is traced.
    std::remove(path.c_str());
    ASSERT_TRUE(c.bokeh_image.isValid());
    const Ray ray = trace(c, 0.2, 0.1, 0.37, 0.61);
    // The last of the four pixels, bottom right, is the one that is lit, so any pair of numbers
    // picks it. Its place in the unit square is (1, -1), which the radius scales; unlike the disk,
    // an image can reach the square's corners.
    EXPECT_EQ(ray.origin, AtVector(static_cast<float>(c.aperture_radius), static_cast<float>(-c.aperture_radius), 0));
}

TEST_F(ThinLensTest, DistortionBendsOnlyWhenPositive) {
    set("enable_dof", false);
    const Ray plain = trace(setup(), 0.5, 0.5, 0.5, 0.5);
    set("abb_distortion", -0.3f);
    // Exact equality, not a tolerance: a negative amount has to leave the direction untouched.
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
    // The factor is the number of scene units in a centimetre. For units 4 it is 0.01 /
    // meters_per_unit: 0.01 / 0.5 = 0.02 and 0.01 / 0.01 = 1. The other rows have fixed factors,
    // whatever meters_per_unit says.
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
        // The reference is the ray through the lens centre, since (0.5, 0.5) maps to the middle of
        // the disk. Misses are measured from where it crosses the focus plane.
        const Eigen::Vector2d focus_point = at_depth(trace(c, screen(0), screen(1), 0.5, 0.5, true), -focus);
        double miss = 0.0;
        for (int k = 0; k < 32; ++k) {
            // Points of the concentric map's outer square ring scaled toward the centre.
            const double u = k / 32.0;
            // The first half of the steps runs along the top side from left to right, the second
            // down the right side. With ring = 0.5, k = 0 gives (0.25, 0.75) and k = 16 gives
            // (0.75, 0.75).
            const double r1 = 0.5 + 0.5 * ring * (u < 0.5 ? 4.0 * u - 1.0 : 1.0);
            const double r2 = 0.5 + 0.5 * ring * (u < 0.5 ? 1.0 : 3.0 - 4.0 * u);
            miss = std::max(miss, (at_depth(trace(c, screen(0), screen(1), r1, r2, true), -focus) - focus_point).norm());
        }
        return miss;
    };
    // On the axis the coma must vanish. The small allowance covers single-precision origins and
    // directions carried out to the focus distance.
    EXPECT_LT(ring_miss(Eigen::Vector2d(0, 0), 1.0), 1e-4 * focus);
    const Eigen::Vector2d off_axis(0.45, -0.3);
    const double half = ring_miss(off_axis, 0.5), rim = ring_miss(off_axis, 1.0);
    EXPECT_GT(half, 0.05 * c.aperture_radius);
    // Doubling the lens radius has to enlarge the miss by clearly more than rounding could; the
    // factor 1.5 leaves room for growth that is not exactly linear.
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
        // The grid includes 0 and 1 in both numbers, so rim points are among the 1681 rays and
        // lens_extent comes close to 1.
        for (int i = 0; i <= 40; ++i)
            for (int j = 0; j <= 40; ++j) rays.push_back(trace(c, screen(0), screen(1), i / 40.0, j / 40.0, true));
        const Ray chief = trace(c, screen(0), screen(1), 0.5, 0.5, true);
        const Eigen::Vector2d focus_point = at_depth(chief, -focus);
        double max_miss = 0, spread_far = 0, spread_near = 0, lens_extent = 0;
        for (const Ray& r : rays) {
            max_miss = std::max(max_miss, (at_depth(r, -focus) - focus_point).norm());
            // At twice the focus distance the rays have crossed and spread again by radius * |1 -
            // 2|, the full lens radius. At half the distance below, the spread is radius * |1 -
            // 0.5|, half of it.
            spread_far = std::max(spread_far, (at_depth(r, -2 * focus) - at_depth(chief, -2 * focus)).norm());
            spread_near = std::max(spread_near, (at_depth(r, -0.5 * focus) - at_depth(chief, -0.5 * focus)).norm());
            lens_extent = std::max(lens_extent, std::hypot(r.origin.x, r.origin.y) / radius);
        }
        EXPECT_LT(max_miss, 1e-4 * focus);
        // Circle of confusion in the scene: radius * |1 - depth / focus| * the sampled rim.
        EXPECT_NEAR(spread_far, radius * 1.0 * lens_extent, 0.01 * radius * lens_extent);
        EXPECT_NEAR(spread_near, radius * 0.5 * lens_extent, 0.01 * radius * 0.5 * lens_extent);
        EXPECT_NEAR(lens_extent, 1.0, 0.01);
    }
}

}  // namespace

namespace {

// Sets just the fields the geometry functions need and hands the same camera back, without reading
// a node or a scene.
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
    // 50 * 100 / (50 + 100) = 33.33, negative for the image side. The focal length and the focus
    // distance enter as the bare numbers 50 and 100.
    EXPECT_EQ(c.get_image_dist_focusdist_thinlens(), static_cast<float>(-100.0 / 3.0));
    EXPECT_FLOAT_EQ(c.get_image_dist_focusdist_thinlens(), -33.333332f);
    // The argument is added to the focus distance: 50 * 110 / (50 + 110) = 34.375. An argument of
    // 0, of either sign, has to give exactly the plain result.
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
    Camera poly;
    // The same lens as above, stated in millimetres for the other camera type. Both cameras must
    // return the same measure, which guards the unit conversion chosen by camera_type.
    poly.camera_type = 1;
    poly.focal_length = 50.0f;
    poly.focus_dist = 1000.0;      // millimetres
    poly.aperture_radius = 2.5;    // millimetres
    struct Case {
        float z;
        float coc;
        float tolerance;
    };
    // At z = -200 the closed form used below gives 2.5 * 50 * 100 / (200 * 150) = 0.41667. For
    // very distant points it tends to 2.5 * 50 / 150 = 0.83333, and at the focus distance it is 0.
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
            // A tolerance of 0 in the table asks for equality within a few float steps instead of
            // an absolute distance.
            if (k.tolerance == 0.0f) {
                EXPECT_FLOAT_EQ(coc, k.coc);
            } else {
                EXPECT_NEAR(coc, k.coc, k.tolerance);
            }
            // The measure depends on depth alone, so moving the point sideways must not change a
            // single bit.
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
    // A point in the lens plane has no finite circle, and the sign of the zero must not matter.
    EXPECT_EQ(c.get_coc_thinlens(AtVector(0, 0, 0.0f)), std::numeric_limits<float>::infinity());
    EXPECT_EQ(c.get_coc_thinlens(AtVector(0, 0, -0.0f)), std::numeric_limits<float>::infinity());
    // z equal to the focal length makes the denominator z - f zero, and the result is NaN. Callers
    // cannot count on a number there, though 49 and 51 on either side are finite.
    EXPECT_TRUE(std::isnan(c.get_coc_thinlens(AtVector(0, 0, 50.0f))));
    for (float z : {1.0f, 20.0f, 49.0f, 51.0f, 500.0f}) {
        const float coc = c.get_coc_thinlens(AtVector(0, 0, z));
        EXPECT_TRUE(std::isfinite(coc)) << z;
        EXPECT_GE(coc, 0.0f);
    }
    // Another camera type takes both values as read.
    Camera other;
    thin_lens(other);
    // Type 0 takes a radius of 0.25 and type 1 a focus distance of 1000 to reach the same answer.
    // A type that is neither gets no conversion, so it is given 2.5 and 100 directly.
    other.camera_type = 7;
    other.aperture_radius = 2.5;
    EXPECT_FLOAT_EQ(other.get_coc_thinlens(AtVector(0, 0, -200.0f)), 0.41666675f);
}

TEST(ThinlensGeometry, InverseBarrelDistortion)
{
    // The forward distortion multiplies by 1 + k * r^2: a point at 1 with k = 0.5 goes to 1.5, and
    // the inverse brings it back to 1.
    const AtVector2 a = inverseBarrelDistortion(AtVector2(1.5f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(a.x, 1.0f);
    EXPECT_EQ(a.y, 0.0f);
    const AtVector2 b = inverseBarrelDistortion(AtVector2(1.1f, 0.0f), 0.1f);
    EXPECT_NEAR(b.x, 1.0f, 2e-7f);
    EXPECT_EQ(b.y, 0.0f);
    // The centre has no direction to scale along, so it is checked for exact zeros, which NaN
    // would fail.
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
            // The allowance grows with the size of the distorted point, because rounding does too.
            const float scale = 1e-6f * (1.0f + std::fabs(d.x) + std::fabs(d.y));
            EXPECT_NEAR(back.x, u.x, 4.0f * scale) << k << " " << i;
            EXPECT_NEAR(back.y, u.y, 4.0f * scale) << k << " " << i;
            const AtVector2 neg = inverseBarrelDistortion(AtVector2(-d.x, -d.y), k);
            EXPECT_EQ(neg.x, -back.x);
            EXPECT_EQ(neg.y, -back.y);
            // The ratio test shows the point is scaled along its own ray. It divides by both
            // coordinates, so a point on an axis is left out.
            if (d.x != 0.0f && d.y != 0.0f) {
                EXPECT_FLOAT_EQ(back.x / d.x, back.y / d.y);
            }
        }
    }
}

}  // namespace

namespace {

// Records splats in the order they arrive, so index[k] and weight[k] belong to the same landing,
// and two runs with the same seeds can be compared entry by entry.
struct Landings {
    std::vector<uint64_t> index;
    std::vector<AtRGB> weight;
    SplatTarget target() {
        SplatTarget t;
        // The target holds a plain pointer to this object, which must stay where it is while the
        // projection runs. The callback captures nothing and finds its lists through the context.
        t.context = this;
        t.add = [](void* context, uint64_t i, const AtRGB& w) {
            auto* self = static_cast<Landings*>(context);
            self->index.push_back(i);
            self->weight.push_back(w);
        };
        return t;
    }
};

// 50 mm at f/1.4 on a 36 mm sensor, 1920 x 1080, scene in centimetres, focused at 40 cm.
std::unique_ptr<Camera> make_camera()
{
    auto c = std::make_unique<Camera>();
    test_support::configure_thin_lens_camera(*c, 40.0, 1920, 1080);
    return c;
}

FilterPixelValues pixel_of(const Camera& c, int px, int py)
{
    FilterPixelValues p;
    p.px = px;
    p.py = py;
    p.buffer_width = c.width;
    p.buffer_height = c.height;
    p.aspect_ratio = static_cast<double>(c.xres) / static_cast<double>(c.yres);
    return p;
}

FilterSampleValues sample_at(AtVector Pc, int splats)
{
    FilterSampleValues s;
    s.Pc = Pc;
    s.P = Pc;  // camera and world space agree
    s.splat_count = splats;
    s.inv_splat_count = 1.0f / static_cast<float>(splats);
    // Five attempts are allowed for a splat, so 33 splats stop at 165 attempts at the latest.
    // splats must not be 0 because of the division above.
    s.attempt_limit = 5 * splats;
    return s;
}

// Runs the whole back-projection for one sample and collects its landings. The aperture points
// follow from the key of px, py and sample 0, so calls with the same pixel draw the same points;
// the tests that compare index lists depend on that.
Landings project(const Camera& c, AtVector Pc, int splats, int px = 3, int py = 5, bool sky = false,
                 uint32_t* attempts = nullptr)
{
    Landings l;
    FilterSampleValues s = sample_at(Pc, splats);
    s.sky = sky;
    s.seed_key = filter_sample_key(px, py, 0);
    EXPECT_TRUE(backproject_thinlens(c, pixel_of(c, px, py), s, l.target()));
    // The projection counts its attempts in the sample itself, rejected ones included, so the
    // number is read after the call.
    if (attempts) *attempts = s.attempt_index;
    return l;
}

// Centre, variances and largest distances from the centre of a set of landings, in pixels along x
// and y.
struct Moments {
    double cx = 0, cy = 0, xx = 0, yy = 0;
    double max_x = 0, max_y = 0;
};
Moments moments(const Camera& c, const Landings& l)
{
    Moments m;
    const double n = static_cast<double>(l.index.size());
    for (uint64_t i : l.index) {
        // An index is row * width + column, so the remainder is the column and the quotient the
        // row; 0.5 moves to the pixel's centre. With no landings neither loop runs and the moments
        // stay 0.
        m.cx += (static_cast<double>(i % c.width) + 0.5) / n;
        m.cy += (static_cast<double>(i / c.width) + 0.5) / n;
    }
    for (uint64_t i : l.index) {
        const double dx = static_cast<double>(i % c.width) + 0.5 - m.cx;
        const double dy = static_cast<double>(i / c.width) + 0.5 - m.cy;
        m.xx += dx * dx / n;
        m.yy += dy * dy / n;
        m.max_x = std::max(m.max_x, std::fabs(dx));
        m.max_y = std::max(m.max_y, std::fabs(dy));
    }
    return m;
}

// Radius in pixels of the thin-lens circle of confusion of a depth: the lens radius times
// |1/z_focus - 1/z| as an angle, through the screen scale f / (half sensor) and xres / 2;
// the same from the camera's circle-of-confusion measure.
double coc_radius_pixels(const Camera& c, float z)
{
    // For the camera above and z = -3000: 1.786 * (1/40 - 1/3000) = 0.0440, times 50 / 18 is
    // 0.1224, times 960 is about 117 pixels.
    const double angle = c.aperture_radius * std::fabs(1.0 / c.focus_dist - 1.0 / std::fabs(z));
    return angle * c.focal_length / (0.5 * c.sensor_width) * 0.5 * c.xres;
}
double coc_measure_pixels(const Camera& c, float z)
{
    const double measure = c.get_coc_thinlens(AtVector(0, 0, z));
    const double focus_image = std::fabs(c.get_image_dist_focusdist_thinlens());
    // The measure is a * f * |z + c| / (|z| * (f + c)) and the focus image lies at f * c / (f +
    // c). Their quotient is a * |1/c - 1/|z||, the angle of the function above; the division by 10
    // brings the radius from millimetres back to centimetres.
    return measure / 10.0 / focus_image * c.focal_length / (0.5 * c.sensor_width) * 0.5 * c.xres;
}

TEST(ThinlensBackprojection, FarPointSpreadsIntoTheCircleOfConfusion)
{
    auto c = make_camera();
    const float z = -3000.0f;
    for (const AtVector Pc : {AtVector(0, 0, z), AtVector(400.0f, -250.0f, z)}) {
        const Landings l = project(*c, Pc, 40000);
        ASSERT_EQ(l.index.size(), 40000u);
        const Moments m = moments(*c, l);
        // Points spread evenly over a disk have a mean squared distance of R^2 / 2 from its
        // centre, so the radius follows from the variances without depending on the outermost
        // landing.
        const double radius = std::sqrt(2.0 * (m.xx + m.yy));
        const double predicted = coc_radius_pixels(*c, z);
        EXPECT_GT(predicted, 100.0);
        EXPECT_NEAR(radius / predicted, 1.0, 0.02);
        EXPECT_NEAR(coc_measure_pixels(*c, z) / predicted, 1.0, 1e-4);
        EXPECT_NEAR(m.xx / m.yy, 1.0, 0.03);
        // Centred on the pinhole image of the point.
        const double sx = (Pc.x / Pc.z) / (0.5 * c->sensor_width / -c->focal_length);
        const double sy = (Pc.y / Pc.z) / (0.5 * c->sensor_width / -c->focal_length);
        // For x = 400, sx is 0.370 and the column is 1920 * 1.370 / 2 = 1315.6. Rows count
        // downwards, so y enters with a minus sign and the aspect ratio: y = -250 lands near row
        // 762, below the middle row 540.
        EXPECT_NEAR(m.cx, c->xres * (1.0 + sx) / 2.0, 1.0);
        EXPECT_NEAR(m.cy, c->yres * (1.0 - sy * 1920.0 / 1080.0) / 2.0, 1.0);
        for (const AtRGB& w : l.weight) ASSERT_EQ(w, AtRGB(1.0f, 1.0f, 1.0f));
    }
}

TEST(ThinlensBackprojection, SixBladesGiveAHexagonAndHalfSqueezeHalfTheWidth)
{
    auto c = make_camera();
    const float z = -3000.0f;
    const double R = coc_radius_pixels(*c, z);
    // Measured before the blades and the squeeze are set on the same camera, as the reference for
    // both.
    const Moments disk = moments(*c, project(*c, AtVector(0, 0, z), 40000));

    c->aperture_blades = 6;
    const Moments hexagon = moments(*c, project(*c, AtVector(0, 0, z), 40000));
    // Corners on the x axis: half-width R along x, R cos 30 along y; mean r^2 = 5/12 R^2.
    EXPECT_NEAR(hexagon.max_x / R, 1.0, 0.02);
    EXPECT_NEAR(hexagon.max_y / R, std::sqrt(3.0) / 2.0, 0.02);
    // A regular polygon has a mean squared distance of R^2 * (2 + cos(360 / n)) / 6, which for six
    // corners is 2.5 / 6 = 5 / 12, against 1 / 2 for the disk.
    EXPECT_NEAR((hexagon.xx + hexagon.yy) / (R * R), 5.0 / 12.0, 0.02 * 5.0 / 12.0);
    EXPECT_NEAR(disk.max_x / R, 1.0, 0.02);
    EXPECT_NEAR(disk.max_y / R, 1.0, 0.02);

    // The blades go back to 0 so that the squeeze acts on the round aperture and compares with
    // disk.
    c->aperture_blades = 0;
    c->anamorphic_squeeze = 0.5f;
    const Moments squeezed = moments(*c, project(*c, AtVector(0, 0, z), 40000));
    // xx is a variance, so its root is what halves with the width.
    EXPECT_NEAR(std::sqrt(squeezed.xx / disk.xx), 0.5, 0.01);
    EXPECT_NEAR(squeezed.yy / disk.yy, 1.0, 0.02);
    EXPECT_NEAR(squeezed.max_x / R, 0.5, 0.02);
}

// A camera ray from a screen position through an aperture point, followed back from points
// on it through the same aperture point, lands where it started.
TEST(ThinlensBackprojection, ForwardThenBackwardLandsOnTheStartingPixel)
{
    struct Setting {
        int blades;
        float squeeze, distortion;
    };
    const Setting settings[] = {{0, 1.0f, 0.0f}, {0, 0.7f, 0.15f}, {5, 1.0f, 0.05f}, {6, 0.5f, 0.0f}};
    for (const Setting& setting : settings) {
        auto c = make_camera();
        c->aperture_blades = setting.blades;
        c->anamorphic_squeeze = setting.squeeze;
        c->abb_distortion = setting.distortion;
        const double aspect = 1920.0 / 1080.0;
        for (int k = 0; k < 12; ++k) {
            const int px = 37 + 151 * k, py = 11 + 89 * k;
            // The offsets run from 0.25 to 0.69 in x and from 0.7 down to 0.15 in y. That stays
            // farther from a pixel border than the 0.01 allowed below, so rounding cannot change
            // the expected pixel.
            const double fx = px + 0.25 + 0.04 * k, fy = py + 0.7 - 0.05 * k;
            const double sx = 2.0 * fx / c->xres - 1.0;
            // y is flipped because rows count downwards, and divided by the aspect ratio because
            // the screen's x range of -1 to 1 sets the scale for both axes.
            const double sy = (1.0 - 2.0 * fy / c->yres) / aspect;
            // The forward tracer takes the two draws in the order the sampler reads them.
            uint32_t seed = filter_seed(filter_sample_key(px, py, 0), 0u, 0u);
            const float d1 = rng(seed);
            const float d2 = rng(seed);
            // The second draw is the tracer's r1 and the first its r2. Swapping them would give
            // another aperture point, and the way back would miss.
            double r1 = d2, r2 = d1;
            int tries = 0;
            AtVector origin, dir;
            AtRGB weight(1.0f, 1.0f, 1.0f);
            c->trace_ray_fw_thinlens(tries, sx, sy, origin, dir, weight, r1, r2, false);
            // A retry would have replaced r1 and r2, and the aperture point would no longer match
            // the seed.
            ASSERT_EQ(tries, 0);
            for (float depth : {25.0f, 40.0f, 300.0f, 5000.0f}) {
                SCOPED_TRACE(testing::Message() << "blades " << setting.blades << " pixel " << px << "," << py
                                                << " depth " << depth);
                // The point on the ray at z = -depth. The depths lie before, at and beyond the
                // focus distance of 40.
                const AtVector X = origin + dir * ((-depth - origin.z) / dir.z);
                const ThinlensSample sample = thinlens_sample(*c, X);
                const ThinlensRay ray = thinlens_ray(*c, sample, thinlens_aperture_point(*c, filter_seed(filter_sample_key(px, py, 0), 0u, 0u)));
                EXPECT_NEAR(ray.lens_point.x, origin.x, 1e-6);
                EXPECT_NEAR(ray.lens_point.y, origin.y, 1e-6);
                const AtVector2 p =
                    thinlens_pixel_position(*c, ray, thinlens_sensor_distance(*c, sample, ray, false, 0), aspect);
                EXPECT_NEAR(p.x, fx, 0.01);
                EXPECT_NEAR(p.y, fy, 0.01);
                // One splat with the same pixel key repeats attempt 0, so the full projection uses
                // the aperture point already checked step by step above.
                Landings l = project(*c, X, 1, px, py);
                ASSERT_EQ(l.index.size(), 1u);
                EXPECT_EQ(l.index[0], static_cast<uint64_t>(px + py * 1920));
            }
        }
    }
}

TEST(ThinlensBackprojection, FocusedSampleLandsOnOnePixel)
{
    auto c = make_camera();
    // At the focus distance the aperture point makes no difference. The image is near (1308.7,
    // 420.7), clear of the pixel borders, so rounding cannot split the landings between
    // neighbours.
    const Landings l = project(*c, AtVector(5.23f, 1.79f, -40.0f), 500);
    ASSERT_EQ(l.index.size(), 500u);
    for (uint64_t i : l.index) EXPECT_EQ(i, l.index[0]);
}

TEST(ThinlensBackprojection, AttemptsDrawsAndWeights)
{
    auto c = make_camera();
    // A sample that is not spread makes no attempt.
    {
        Landings l;
        FilterSampleValues s = sample_at(AtVector(0, 0, -3000), 10);
        s.spread = false;
        // The return value tells the caller that this sample was not handled here; the target and
        // the attempt count stay untouched.
        EXPECT_FALSE(backproject_thinlens(*c, pixel_of(*c, 0, 0), s, l.target()));
        EXPECT_EQ(s.attempt_index, 0u);
        EXPECT_TRUE(l.index.empty());
    }
    // Every projection lands: exactly N attempts, white weights, no chromatic draw.
    const Xor128State before = xor128_state();
    uint32_t attempts = 0;
    const Landings plain = project(*c, AtVector(0, 0, -3000), 33, 3, 5, false, &attempts);
    EXPECT_EQ(attempts, 33u);
    EXPECT_EQ(plain.index.size(), 33u);
    EXPECT_EQ(xor128_state().w, before.w);
    // A sensor of width 0 puts every landing out of bounds: 5 N attempts and no splat.
    c->sensor_width = 0.0;
    const Landings none = project(*c, AtVector(0, 0, -3000), 33, 3, 5, false, &attempts);
    // Landings out of bounds count as attempts but not as splats, so the loop ends at the limit: 5
    // * 33 = 165.
    EXPECT_EQ(attempts, 165u);
    EXPECT_TRUE(none.index.empty());
}

// The same sample draws the same aperture points; other samples of the pixel, and the samples
// of other pixels, draw others.
TEST(ThinlensBackprojection, EverySampleDrawsApertureSequenceOfItsOwn)
{
    auto c = make_camera();
    const AtVector P(120.0f, 30.0f, -2000.0f);
    const Landings a = project(*c, P, 64, 2, 0);
    EXPECT_EQ(a.index, project(*c, P, 64, 2, 0).index);
    // The point and the splat count are unchanged, so the different landings come from the pixel.
    EXPECT_NE(a.index, project(*c, P, 64, 1, 1).index);
    EXPECT_NE(a.index, project(*c, P, 64, 0, 7).index);
    std::vector<Eigen::Vector2d> first_points;
    for (int i = 0; i < 16; ++i) {
        // Compares the first aperture point of 16 samples in one pixel, so that sample numbers,
        // not just pixels, are shown to change the seed.
        const Eigen::Vector2d u = thinlens_aperture_point(*c, filter_seed(filter_sample_key(2, 0, i), 0u, 0u));
        for (const Eigen::Vector2d& v : first_points) EXPECT_NE(u, v) << "sample " << i;
        first_points.push_back(u);
    }
}

TEST(ThinlensBackprojection, NegativeSettingsActAsZero)
{
    auto base = make_camera();
    const AtVector P(-200.0f, 90.0f, -1500.0f);
    const Landings reference = project(*base, P, 200);
    auto c = make_camera();
    c->abb_chromatic = -0.5f;
    c->optical_vignetting = -2.0f;
    c->abb_distortion = -0.3f;
    const Landings negative = project(*c, P, 200);
    // Equal index lists also mean that no attempt was rejected: a rejection would shift the later
    // entries against the reference.
    EXPECT_EQ(negative.index, reference.index);
    for (const AtRGB& w : negative.weight) EXPECT_EQ(w, AtRGB(1.0f, 1.0f, 1.0f));
    // NaN has to act as zero too. The negative distortion is still set here.
    c->optical_vignetting = std::numeric_limits<float>::quiet_NaN();
    c->abb_chromatic = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(project(*c, P, 200).index, reference.index);
}

TEST(ThinlensBackprojection, BladeCountsAndBokehImage)
{
    const AtVector P(0, 0, -3000);
    auto disk = make_camera();
    const Landings reference = project(*disk, P, 300);
    // Neither one blade nor a negative count makes a polygon, so both must draw the round
    // aperture, landing for landing.
    for (int blades : {1, -4}) {
        auto c = make_camera();
        c->aperture_blades = blades;
        EXPECT_EQ(project(*c, P, 300).index, reference.index) << blades;
    }
    // Two blades: a slit along x, one row.
    auto slit = make_camera();
    slit->aperture_blades = 2;
    const Landings s = project(*slit, P, 300);
    ASSERT_EQ(s.index.size(), 300u);
    // Two corners span a line through the lens centre, so the landings share one row while
    // spreading widely in x.
    for (uint64_t i : s.index) EXPECT_EQ(i / 1920, s.index[0] / 1920);
    EXPECT_GT(moments(*slit, s).max_x, 50.0);

    // With the bokeh image on, the image is sampled whatever the blade count, from the
    // fourth and third draws.
    test_support::register_vorlik_nodes();
    std::vector<float> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Bright diagonals over a dim ground, ten to one, give the image a pattern that a
            // uniform disk or hexagon would not reproduce.
            const float v = (x + y) % 3 == 0 ? 1.0f : 0.1f;
            pixels.insert(pixels.end(), {v, v, v});
        }
    const std::string path = image_fixtures::write_tiff("thinlens_bokeh", 8, 8, 3, pixels);
    auto image = make_camera();
    ASSERT_TRUE(image->bokeh_image.read(path.c_str()));
    image->bokeh_enable_image = true;
    const Landings with_image = project(*image, P, 300);
    image->aperture_blades = 6;
    EXPECT_EQ(project(*image, P, 300).index, with_image.index);
    for (uint32_t attempt = 0; attempt < 20; ++attempt) {
        uint32_t seed = filter_seed(filter_sample_key(3, 5, 0), attempt, 0u);
        // rng advances the seed it is given. The two results dropped here are the draws the disk
        // and the blades use; the image takes the next two, the fourth before the third.
        rng(seed);
        rng(seed);
        const float r3 = rng(seed);
        const float r4 = rng(seed);
        Eigen::Vector2d expected;
        image->bokeh_image.bokehSample(r4, r3, expected);
        const Eigen::Vector2d u = thinlens_aperture_point(*image, filter_seed(filter_sample_key(3, 5, 0), attempt, 0u));
        EXPECT_EQ(u(0), expected(0));
        EXPECT_EQ(u(1), expected(1));
    }
    std::remove(path.c_str());
}

TEST(ThinlensBackprojection, ComaAndOpticalVignettingActOffTheAxis)
{
    const AtVector axis(0, 0, -3000), corner(800.0f, 350.0f, -3000.0f);
    auto c = make_camera();
    const Landings axis_plain = project(*c, axis, 300), corner_plain = project(*c, corner, 300);
    c->abb_coma = 0.8f;
    // Coma vanishes on the axis, so the landings must be identical and not merely close.
    EXPECT_EQ(project(*c, axis, 300).index, axis_plain.index);
    const Landings corner_coma = project(*c, corner, 300);
    ASSERT_EQ(corner_coma.index.size(), 300u);
    EXPECT_NE(corner_coma.index, corner_plain.index);

    auto v = make_camera();
    v->optical_vignetting = 3.0f;
    uint32_t axis_attempts = 0, corner_attempts = 0;
    project(*v, axis, 300, 3, 5, false, &axis_attempts);
    // A blocked aperture point costs an attempt and is replaced by the next one. All 300 splats
    // still land, and the corner pays for it with more attempts than the axis.
    const Landings cut = project(*v, corner, 300, 3, 5, false, &corner_attempts);
    EXPECT_EQ(cut.index.size(), 300u);
    EXPECT_GT(corner_attempts, axis_attempts + 30);
}

TEST(ThinlensBackprojection, ChromaticChannels)
{
    EXPECT_EQ(thinlens_chromatic_channel(0u), -1);
    // The 32-bit range is cut into thirds: 2^32 / 3 = 1431655765.33, so 1431655765 is the last
    // value of the first third and the next one starts the middle.
    EXPECT_EQ(thinlens_chromatic_channel(1431655765u), -1);
    EXPECT_EQ(thinlens_chromatic_channel(1431655766u), 0);
    EXPECT_EQ(thinlens_chromatic_channel(0xFFFFFFFFu), 1);
    // A splat carries one channel at three times its weight, so the three channels in equal shares
    // average to white.
    EXPECT_EQ(thinlens_chromatic_weight(-1), AtRGB(3.0f, 0.0f, 0.0f));
    EXPECT_EQ(thinlens_chromatic_weight(0), AtRGB(0.0f, 3.0f, 0.0f));
    EXPECT_EQ(thinlens_chromatic_weight(1), AtRGB(0.0f, 0.0f, 3.0f));

    auto c = make_camera();
    const AtVector P(300.0f, 200.0f, -3000.0f);
    const Landings plain = project(*c, P, 400);
    c->abb_chromatic = 0.4f;
    const Landings chroma = project(*c, P, 400);
    ASSERT_EQ(chroma.index.size(), 400u);
    int green = 0, moved = 0;
    for (size_t k = 0; k < chroma.index.size(); ++k) {
        const AtRGB& w = chroma.weight[k];
        const bool one_channel = w == AtRGB(3, 0, 0) || w == AtRGB(0, 3, 0) || w == AtRGB(0, 0, 3);
        EXPECT_TRUE(one_channel);
        if (w.g == 3.0f) {
            ++green;
            // Green is the channel that does not shift. Entry k can be compared across the two
            // runs because both draw the same aperture points and land on all 400 attempts.
            EXPECT_EQ(chroma.index[k], plain.index[k]);
        } else if (chroma.index[k] != plain.index[k]) {
            ++moved;
        }
    }
    // About a third of 400, or 133, should be green and the rest red or blue; the bounds leave
    // room for chance and for small shifts that stay within one pixel.
    EXPECT_GT(green, 80);
    EXPECT_GT(moved, 100);

    // Red and blue through one aperture point: alike for green/magenta, apart for red/cyan.
    const ThinlensSample sample = thinlens_sample(*c, P);
    const ThinlensRay ray = thinlens_ray(*c, sample, Eigen::Vector2d(0.6, -0.3));
    const double aspect = 1920.0 / 1080.0;
    // Reads the camera through the captured pointer at call time, so a change of
    // abb_chromatic_type below takes effect without rebuilding the ray.
    auto at = [&](int channel) {
        return thinlens_pixel_position(*c, ray, thinlens_sensor_distance(*c, sample, ray, true, channel), aspect);
    };
    c->abb_chromatic_type = 0;
    EXPECT_EQ(at(-1).x, at(1).x);
    EXPECT_EQ(at(-1).y, at(1).y);
    EXPECT_EQ(thinlens_sensor_distance(*c, sample, ray, true, 0), thinlens_sensor_distance(*c, sample, ray, false, 0));
    c->abb_chromatic_type = 1;
    EXPECT_GT(std::fabs(at(-1).x - at(1).x), 0.5f);
    const AtVector2 g = at(0);
    EXPECT_LT((at(-1).x - g.x) * (at(1).x - g.x), 0.0f);  // opposite sides of green
}

TEST(ThinlensBackprojection, LandingPixelBounds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float below_width = std::nextafter(64.0f, 0.0f);
    struct Case {
        float x, y;
        bool inside;
        uint64_t index;
    };
    // The lower bounds belong to the region and the upper ones do not: (63.999, 31.5) is pixel 63
    // + 31 * 64 = 2047, while 64 is outside. -1e-7 would become column 0 if it were cast to an
    // integer before the comparison. NaN and infinities must be turned away as well.
    const Case cases[] = {
        {0.0f, 0.0f, true, 0},
        {63.999f, 31.5f, true, 63 + 31 * 64},
        {below_width, 0.0f, true, 63},
        {64.0f, 0.0f, false, 0},
        {0.0f, 32.0f, false, 0},
        {-1e-7f, 0.0f, false, 0},
        {0.0f, -0.5f, false, 0},
        {nan, 3.0f, false, 0},
        {3.0f, nan, false, 0},
        {inf, 3.0f, false, 0},
        {-inf, 3.0f, false, 0},
    };
    for (const Case& k : cases) {
        uint64_t index = 12345;
        EXPECT_EQ(region_landing_pixel(k.x, k.y, 64.0, 32.0, 64, index), k.inside) << k.x << " " << k.y;
        if (k.inside) {
            EXPECT_EQ(index, k.index);
        }
    }
    // A position just below the width in double precision rounds to the width in single.
    auto c = make_camera();
    c->xres = 64;
    c->width = 64;
    ThinlensRay ray;
    ray.lens_point = AtVector(0, 0, 0);
    const double k = 0.5 * c->sensor_width / -c->focal_length;
    const double s = 1.0 - 1e-9;  // screen x whose pixel position is 64 - 3.2e-8
    ray.dir = AiV3Normalize(AtVector(static_cast<float>(s * k * -1.0), 0.0f, -1.0f));
    const AtVector2 p = thinlens_pixel_position(*c, ray, 1.0f, 1.0);
    uint64_t index = 0;
    // Floats just below 64 are about 3.8e-6 apart, so a position 3.2e-8 short of it becomes 64
    // itself. The bounds must be tested on the rounded value, or the landing would get column 64
    // of a row that ends at 63.
    EXPECT_EQ(p.x, 64.0f);
    EXPECT_FALSE(region_landing_pixel(p.x, p.y, 64.0, 1080.0, 64, index));
}

// Probes against a scene: an occluder between the sample and half of the lens.
class ThinlensProbes : public render_support::RenderTest {};

TEST_F(ThinlensProbes, OccluderCutsTheLandingsAndSkySamplesIgnoreIt)
{
    auto c = make_camera();
    const AtVector P(0, 0, -3000);
    // Both open runs come before the card is loaded, so they serve as the unobstructed reference.
    const Landings open = project(*c, P, 4000);
    const Landings open_sky = project(*c, P, 400, 3, 5, true);
    // A card covering x > 0 at z = -10 (centimetres, camera at the origin).
    ASSERT_TRUE(load("polymesh { name card vlist 4 1 VECTOR 0 -500 -10 500 -500 -10 500 500 -10 0 500 -10 "
                     "nsides 1 1 UINT 4 vidxlist 4 1 UINT 0 1 2 3 }"));
    AiHostPrepareScene(universe);
    uint32_t attempts = 0;
    const Landings cut = project(*c, P, 4000, 3, 5, false, &attempts);
    ASSERT_EQ(cut.index.size(), 4000u);
    // The card hides half of the lens, so about 8000 attempts are needed for 4000 splats, well
    // below the limit of 20000.
    EXPECT_GT(attempts, 7000u);
    EXPECT_LT(attempts, 9000u);
    const double centre = c->xres / 2.0;
    int left = 0;
    for (uint64_t i : cut.index) {
        const double x = static_cast<double>(i % c->width) + 0.5;
        // The point lies beyond the focus distance, so lens points with x < 0 land left of the
        // centre. The allowance of one pixel covers landings at the centre itself.
        EXPECT_LT(x, centre + 1.0);
        left += x < centre ? 1 : 0;
    }
    EXPECT_GT(left, 3900);
    int open_right = 0;
    // Without the card nearly half of the landings are on the right, which shows that the card,
    // not the camera, emptied that side.
    for (uint64_t i : open.index) open_right += static_cast<double>(i % c->width) + 0.5 > centre + 1.0 ? 1 : 0;
    EXPECT_GT(open_right, 1800);

    // A sky sample traces its probes but is never rejected by them.
    const Landings sky = project(*c, P, 400, 3, 5, true, &attempts);
    EXPECT_EQ(attempts, 400u);
    EXPECT_EQ(sky.index, open_sky.index);
}

TEST_F(ThinlensProbes, EveryProbeBlockedMakesTheAttemptLimitAndNoSplat)
{
    // An endless wall between the sample and the lens blocks any aperture point, so the projection
    // must end by its limit, 5 * 50 = 250 attempts, instead of looping on.
    ASSERT_TRUE(load("plane { name wall point 0 0 -10 normal 0 0 1 }"));
    AiHostPrepareScene(universe);
    auto c = make_camera();
    uint32_t attempts = 0;
    const Landings l = project(*c, AtVector(0, 0, -3000), 50, 3, 5, false, &attempts);
    EXPECT_TRUE(l.index.empty());
    EXPECT_EQ(attempts, 250u);
}

}  // namespace
