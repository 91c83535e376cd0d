// The polynomial-optics camera ray on a hand-made lens: outer pupil = sensor ray, aperture
// point = sensor point + 10 * direction, transmittance 1.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "camera/lens_calibration.h"
#include "lens_models/pupil_frame.h"
#include "camera/samplers.h"
#include "camera/scene_units.h"
#include "camera/real_lens.h"
#include "lens_fixtures.h"
#include "real_lens_camera.h"
#include "test_support.h"

using real_lens_test::SystemBuilder;

namespace {

class TracePo : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::register_vorlik_nodes();
        LensPolynomialSystem& s = lens.system();
        s.outer_pupil_system[0] = lens.make({{1.0, {1, 0, 0, 0, 0}}});
        s.outer_pupil_system[1] = lens.make({{1.0, {0, 1, 0, 0, 0}}});
        s.outer_pupil_system[2] = lens.make({{1.0, {0, 0, 1, 0, 0}}});
        s.outer_pupil_system[3] = lens.make({{1.0, {0, 0, 0, 1, 0}}});
        s.outer_pupil_system[4] = lens.make({{1.0, {0, 0, 0, 0, 0}}});
        s.aperture_system[0] = lens.make({{1.0, {1, 0, 0, 0, 0}}, {10.0, {0, 0, 1, 0, 0}}});
        s.aperture_system[1] = lens.make({{1.0, {0, 1, 0, 0, 0}}, {10.0, {0, 0, 0, 1, 0}}});
        s.aperture_jacobian[0][0] = lens.make({{10.0, {0, 0, 0, 0, 0}}});
        s.aperture_jacobian[1][1] = lens.make({{10.0, {0, 0, 0, 0, 0}}});

        camera.units = units_mm;
        camera.sensor_width = 36.0;
        camera.wavelength = 0.55;
        camera.enable_dof = true;
        camera.vignetting_retries = 3;
        camera.aperture_blades = 0;
        camera.bokeh_enable_image = false;
        camera.aperture_radius = 5.0;
        camera.sensor_shift = 0.0;
        camera.outer_pupil_radius = 100.0;
        camera.inner_pupil_radius = 100.0;
        camera.inner_pupil_distance = 10.0;  // the aperture plane: the inner point is the aperture point
        camera.outer_pupil_curvature = 1000.0;
        camera.outer_pupil_shape = "spherical";
        xor128_state() = Xor128State{};
    }

    void trace(double sx, double sy, bool differential = false)
    {
        trace_po_ray(camera, &lens.system(), tries, sx, sy, origin, dir, weight, r1, r2, differential);
    }
    bool rng_untouched() const
    {
        const Xor128State fresh{};
        const Xor128State& now = xor128_state();
        return now.x == fresh.x && now.y == fresh.y && now.z == fresh.z && now.w == fresh.w;
    }

    SystemBuilder lens;
    Camera camera;
    int tries = -1;
    AtVector origin, dir;
    AtRGB weight{1.0f, 1.0f, 1.0f};
    double r1 = 0.3, r2 = 0.6;
};

bool is_zero(const AtRGB& w) { return w.r == 0.0f && w.g == 0.0f && w.b == 0.0f; }

TEST_F(TracePo, DepthOfFieldOffTracesTheRayThroughTheStopCentreWithoutDrawing)
{
    camera.enable_dof = false;
    trace(0.25, -0.5);
    EXPECT_EQ(tries, 0);
    EXPECT_FALSE(is_zero(weight));
    EXPECT_EQ(r1, 0.3);
    EXPECT_EQ(r2, 0.6);
    EXPECT_TRUE(rng_untouched());
    // The sensor point (4.5, -9) aims at the centre of the stop 10 mm ahead: direction (-0.45, 0.9),
    // mirrored into camera space.
    Eigen::Vector3d p, d;
    sphereToCs(Eigen::Vector2d(4.5, -9.0), Eigen::Vector2d(-0.45, 0.9), p, d, -1000.0, 1000.0);
    EXPECT_NEAR(origin.x, -p.x(), 1e-5f);
    EXPECT_NEAR(origin.y, -p.y(), 1e-5f);
    const Eigen::Vector3d n = d.normalized();
    EXPECT_NEAR(dir.x, -n.x(), 1e-6f);
    EXPECT_NEAR(dir.y, -n.y(), 1e-6f);
    EXPECT_NEAR(dir.z, -n.z(), 1e-6f);
}

// Lens evaluations of the transmittance, counted by a straight-line stand-in for it.
int transmittance_calls = 0;
double counted_transmittance(double, double, double, double, double)
{
    ++transmittance_calls;
    return 1.0;
}

// A blocked ray that draws no fresh aperture point is traced once, and gives what retrying it
// would give, bit for bit.
TEST_F(TracePo, RepeatedAttemptIsNotTracedAgain)
{
    lens.system().outer_pupil_system[4].straight_line = counted_transmittance;
    camera.outer_pupil_radius = 5.0;  // the sensor point x = 9 lies outside
    struct Case {
        bool enable_dof;
        bool differential;
        int traces;
    };
    for (const Case k : {Case{false, false, 1}, Case{true, true, 1}, Case{true, false, 8}}) {
        camera.enable_dof = k.enable_dof;
        AtVector first_origin, first_dir;
        for (const int retries : {0, 7}) {
            camera.vignetting_retries = retries;
            transmittance_calls = 0;
            r1 = 0.3;
            r2 = 0.6;
            weight = AtRGB(1.0f, 1.0f, 1.0f);
            trace(0.5, 0.0, k.differential);
            EXPECT_EQ(tries, retries + 1);
            EXPECT_TRUE(is_zero(weight));
            if (retries == 0) {
                first_origin = origin;
                first_dir = dir;
                continue;
            }
            EXPECT_EQ(transmittance_calls, k.traces) << k.enable_dof << k.differential;
            if (k.traces == 1) {
                EXPECT_EQ(origin, first_origin);
                EXPECT_EQ(dir, first_dir);
                EXPECT_EQ(r1, 0.3);
                EXPECT_EQ(r2, 0.6);
            }
        }
    }
}

struct BlockedCase {
    const char* name;
    bool enable_dof;
    bool differential;
    int retries;
    int tries;
    int fresh_pairs;
};

class TracePoBlocked : public TracePo, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(TracePoBlocked, RetriesAndDraws)
{
    const BlockedCase& c = GetParam();
    camera.enable_dof = c.enable_dof;
    camera.vignetting_retries = c.retries;
    camera.outer_pupil_radius = 5.0;  // the sensor point x = 9 lies outside whatever the aperture point
    trace(0.5, 0.0, c.differential);
    EXPECT_EQ(tries, c.tries);
    EXPECT_TRUE(is_zero(weight));
    EXPECT_EQ(rng_untouched(), c.fresh_pairs == 0);

    double e1 = 0.3, e2 = 0.6;
    xor128_state() = Xor128State{};
    for (int k = 0; k < c.fresh_pairs; ++k) {
        e1 = xor128_uniform();
        e2 = xor128_uniform();
    }
    EXPECT_EQ(r1, e1);
    EXPECT_EQ(r2, e2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TracePoBlocked,
    ::testing::Values(BlockedCase{"dof_off", false, false, 3, 4, 0},
                      BlockedCase{"primary_draws_per_retry", true, false, 3, 4, 3},
                      BlockedCase{"differential_never_draws", true, true, 3, 4, 0},
                      BlockedCase{"no_retries", true, false, 0, 1, 0},
                      BlockedCase{"negative_retries_no_attempt", true, false, -1, 0, 0}),
    [](const ::testing::TestParamInfo<BlockedCase>& info) { return std::string(info.param.name); });

TEST_F(TracePo, NoAttemptLeavesTheAxisRay)
{
    camera.vignetting_retries = -1;
    trace(0.5, 0.5);
    EXPECT_EQ(tries, 0);
    EXPECT_TRUE(is_zero(weight));
    EXPECT_EQ(origin.x, 0.0f);
    EXPECT_EQ(origin.y, 0.0f);
    EXPECT_EQ(origin.z, 0.0f);
    EXPECT_EQ(dir.x, 0.0f);
    EXPECT_EQ(dir.y, 0.0f);
    EXPECT_EQ(dir.z, -1.0f);
}

TEST_F(TracePo, RetryKeepsTheAcceptedSampleForTheOffsetRays)
{
    // Aperture points beyond 2.5 mm are blocked; the host's sample lies at 4.9 mm.
    camera.inner_pupil_radius = 2.5;
    camera.vignetting_retries = 50;
    r1 = 0.99;
    r2 = 0.5;
    trace(0.0, 0.0);
    ASSERT_FALSE(is_zero(weight));
    ASSERT_GT(tries, 0);

    // The accepted pair is the tries-th fresh pair, and it lies inside 2.5 mm.
    xor128_state() = Xor128State{};
    double e1 = 0.0, e2 = 0.0;
    for (int k = 0; k < tries; ++k) {
        e1 = xor128_uniform();
        e2 = xor128_uniform();
    }
    EXPECT_EQ(r1, e1);
    EXPECT_EQ(r2, e2);
    Eigen::Vector2d p;
    concentric_disk_sample(r1, r2, p, true);
    EXPECT_LE(5.0 * p.norm(), 2.5);

    // An offset ray with the same numbers reaches the same aperture point without drawing.
    const AtVector primary_dir = dir;
    const Xor128State before = xor128_state();
    trace(0.0, 0.0, true);
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(dir.x, primary_dir.x);
    EXPECT_EQ(dir.y, primary_dir.y);
    EXPECT_EQ(xor128_state().w, before.w);
}

struct UnitCase {
    int units;
    double scene_unit_meters;
    float factor;
};

class TracePoUnits : public TracePo, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(TracePoUnits, ScaleAndMirror)
{
    const UnitCase& c = GetParam();
    camera.units = c.units;
    camera.scene_unit_meters = c.scene_unit_meters;
    camera.enable_dof = false;
    trace(0.25, -0.5);
    EXPECT_EQ(origin.x, 4.5f * c.factor);
    EXPECT_EQ(origin.y, -9.0f * c.factor);
    EXPECT_EQ(dir.z < 0.0f, c.factor < 0.0f);
    // The ray through the centre of the stop, as in the test above.
    Eigen::Vector3d p, d;
    sphereToCs(Eigen::Vector2d(4.5, -9.0), Eigen::Vector2d(-0.45, 0.9), p, d, -1000.0, 1000.0);
    EXPECT_NEAR(std::fabs(dir.z), d.normalized().z(), 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Units, TracePoUnits,
                         ::testing::Values(UnitCase{units_mm, 0.0, -1.0f}, UnitCase{units_cm, 0.0, -0.1f},
                                           UnitCase{units_dm, 0.0, -0.01f}, UnitCase{units_m, 0.0, -0.001f},
                                           // "automatic" with a scene unit of half a metre
                                           UnitCase{units_automatic, 0.5, -0.002f},
                                           // no scene unit known: the lens frame as it is
                                           UnitCase{units_automatic, 0.0, 1.0f}));

TEST_F(TracePo, NanRayIsAcceptedOnceWithZeroWeight)
{
    lens.system().outer_pupil_system[0] =
        lens.make({{std::numeric_limits<double>::quiet_NaN(), {1, 0, 0, 0, 0}}});
    trace(0.1, 0.1);
    EXPECT_EQ(tries, 0);
    EXPECT_TRUE(is_zero(weight));
    EXPECT_TRUE(std::isnan(origin.x));
}

TEST_F(TracePo, ZeroTransmittanceIsBlocked)
{
    lens.system().outer_pupil_system[4] = lens.make({{0.0, {0, 0, 0, 0, 0}}});
    trace(0.0, 0.0);
    EXPECT_EQ(tries, 4);
    EXPECT_TRUE(is_zero(weight));
}

TEST_F(TracePo, UnconvergedSensorSolveIsBlocked)
{
    // A Jacobian of the wrong sign walks the direction away from the aperture point: after its
    // five passes the solve has not converged, and the ray is not delivered.
    lens.system().aperture_jacobian[0][0] = lens.make({{-10.0, {0, 0, 0, 0, 0}}});
    lens.system().aperture_jacobian[1][1] = lens.make({{-10.0, {0, 0, 0, 0, 0}}});
    trace(0.1, 0.0);
    EXPECT_EQ(tries, 4);
    EXPECT_TRUE(is_zero(weight));
}

TEST_F(TracePo, RayOnTheOuterRimPasses)
{
    camera.enable_dof = false;
    for (const double radius : {9.0, std::nextafter(9.0, 0.0)}) {
        camera.outer_pupil_radius = radius;
        weight = AtRGB(1.0f, 1.0f, 1.0f);
        trace(0.5, 0.0);  // x = 9 mm
        EXPECT_EQ(is_zero(weight), radius != 9.0) << radius;
    }
}

TEST_F(TracePo, ApertureShapeSelection)
{
    auto direction_with = [&](int blades, bool image) {
        camera.aperture_blades = blades;
        camera.bokeh_enable_image = image;
        r1 = 0.3;
        r2 = 0.6;
        trace(0.0, 0.0);
        return dir;
    };
    const AtVector disk0 = direction_with(0, false), disk1 = direction_with(1, false);
    const AtVector polygon = direction_with(5, false);
    const AtVector no_image = direction_with(5, true);  // no image loaded: the aperture centre
    EXPECT_EQ(disk0.x, disk1.x);
    EXPECT_EQ(disk0.y, disk1.y);
    EXPECT_NE(disk0.x, polygon.x);
    EXPECT_EQ(no_image.x, 0.0f);
    EXPECT_EQ(no_image.y, 0.0f);
}

TEST_F(TracePo, FocusCheckRejectsACrossingThatIsNotFinite)
{
    // The test ray leaves the outer pupil on the axis; with no direction it never meets y = 0
    // at a single point.
    camera.aperture_radius_limit = 4.0;
    double distance = -1.0;
    EXPECT_TRUE(focus_check_through(camera, &lens.system(), 0.0, distance));
    EXPECT_EQ(distance, 0.0);

    lens.system().outer_pupil_system[3] = lens.make({{0.0, {0, 0, 0, 1, 0}}});
    distance = -1.0;
    EXPECT_FALSE(focus_check_through(camera, &lens.system(), 0.0, distance));
    EXPECT_EQ(distance, -1.0);
}

// The offset rays of a camera sample start their sensor-side solve from the primary ray's
// direction: they stop within the same tolerance of their aperture point (0.01 mm) as the
// cold-started solve lets them, and leave the lens within a thousandth of its direction.
TEST(TracePoDifferentials, WarmStartedOffsetRaysKeepTheSolvesTolerance)
{
    for (int design : {16, 20, 0, 3}) {
        Camera c;
        real_lens_test::configure_polynomial_camera(c, design, 2.8, 150.0);
        c.polynomial_lens_setup();
        const LensPolynomialSystem* system = lens_system(design);
        const std::array<double, 2> screen_points[] = {{0.0, 0.0}, {0.5, -0.3}, {-0.8, 0.4}};
        for (const std::array<double, 2>& p : screen_points) {
            const double sx = p[0], sy = p[1];
            double r1 = 0.3, r2 = 0.7;
            SensorSolveStart start;
            int tries = 0;
            AtVector o, d;
            AtRGB w(1.0f, 1.0f, 1.0f);
            trace_po_ray(c, system, tries, sx, sy, o, d, w, r1, r2, false, &start);
            if (w.r == 0.0f) continue;
            AtVector ow, dw, oc, dc;
            AtRGB ww(1.0f, 1.0f, 1.0f), wc(1.0f, 1.0f, 1.0f);
            trace_po_ray(c, system, tries, sx + 0.001, sy, ow, dw, ww, r1, r2, true, &start);
            trace_po_ray(c, system, tries, sx + 0.001, sy, oc, dc, wc, r1, r2, true, nullptr);
            SCOPED_TRACE(testing::Message() << "design " << design << " at " << sx << ", " << sy);
            EXPECT_EQ(ww.r, wc.r);
            EXPECT_LT(AiV3Length(dw - dc), 1e-3f);
            EXPECT_LT(AiV3Length(ow - oc), 0.05f);  // mm on the outer pupil
        }
    }
}

}  // namespace
