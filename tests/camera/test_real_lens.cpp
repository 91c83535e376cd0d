// The real lens through its polynomials. Forwards: the camera ray on a hand-made lens (outer
// pupil = sensor ray, aperture point = sensor point + 10 * direction, transmittance 1), and the
// pinhole ray through the centre of the stop. Backwards: forward rays followed back onto their
// pixels, the filter's aperture points, the occlusion probe and the rules of the tries; and the
// filter's back-projection (near-lens test, wavelength passes, landing pixels, the attempt loop).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "camera/camera.h"
#include "camera/filter_random.h"
#include "camera/lens_calibration.h"
#include "camera/lens_fixtures.h"
#include "camera/real_lens.h"
#include "camera/real_lens_camera.h"
#include "camera/real_lens_camera.h"
#include "camera/samplers.h"
#include "camera/scene_units.h"
#include "lens_models/aperture_solvers.h"
#include "lens_models/lens_names.h"
#include "lens_models/pupil_frame.h"
#include "render_support.h"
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

// The primary ray of a camera sample starts its sensor-side solve from the film's grid of
// solved directions, and the offset rays from the primary ray's direction: they stop within the
// same tolerance of their aperture point (0.01 mm) as the cold-started solve lets them, and
// leave the lens within a thousandth of its direction.
TEST(TracePoDifferentials, WarmStartedRaysKeepTheSolvesTolerance)
{
    for (int design : {16, 20, 0, 3}) {
        Camera c;
        real_lens_test::configure_polynomial_camera(c, design, 2.8, 150.0);
        c.polynomial_lens_setup();
        ASSERT_NE(c.sensor_starts.system, nullptr);
        // One try each, so that both rays aim at the same aperture point.
        c.vignetting_retries = 0;
        Camera cold;
        real_lens_test::configure_polynomial_camera(cold, design, 2.8, 150.0);
        cold.polynomial_lens_setup();
        cold.vignetting_retries = 0;
        cold.sensor_starts = SensorStartGrid();
        const LensPolynomialSystem* system = lens_system(design);
        const std::array<double, 2> screen_points[] = {{0.0, 0.0}, {0.5, -0.3}, {-0.8, 0.4}, {0.97, 0.55}};
        for (const std::array<double, 2>& p : screen_points) {
            SCOPED_TRACE(testing::Message() << "design " << design << " at " << p[0] << ", " << p[1]);
            for (const std::array<double, 2>& r : {std::array<double, 2>{0.3, 0.7}, {0.95, 0.5}, {0.5, 0.05}}) {
                const double sx = p[0], sy = p[1];
                double r1 = r[0], r2 = r[1], r1_cold = r[0], r2_cold = r[1];
                SensorSolveStart start;
                int tries = 0;
                AtVector o, d, o_cold, d_cold;
                AtRGB w(1.0f, 1.0f, 1.0f), w_cold(1.0f, 1.0f, 1.0f);
                trace_po_ray(c, system, tries, sx, sy, o, d, w, r1, r2, false, &start);
                trace_po_ray(cold, system, tries, sx, sy, o_cold, d_cold, w_cold, r1_cold, r2_cold, false, nullptr);
                // A cold solve may run out of passes where the predicted one converges.
                if (w_cold.r != 0.0f) {
                    EXPECT_NE(w.r, 0.0f);
                }
                if (w.r == 0.0f || w_cold.r == 0.0f) continue;
                EXPECT_LT(AiV3Length(d - d_cold), 1e-3f);
                EXPECT_LT(AiV3Length(o - o_cold), 0.05f);  // mm on the outer pupil
                AtVector ow, dw, oc, dc;
                AtRGB ww(1.0f, 1.0f, 1.0f), wc(1.0f, 1.0f, 1.0f);
                trace_po_ray(c, system, tries, sx + 0.001, sy, ow, dw, ww, r1, r2, true, &start);
                trace_po_ray(cold, system, tries, sx + 0.001, sy, oc, dc, wc, r1, r2, true, nullptr);
                EXPECT_EQ(ww.r, wc.r);
                EXPECT_LT(AiV3Length(dw - dc), 1e-3f);
                EXPECT_LT(AiV3Length(ow - oc), 0.05f);
            }
        }
    }
}

// A camera sample's three rays side by side are the rays traced one at a time, bit for bit:
// over the film and the aperture, with depth of field on and off, through designs whose
// primary rays retry (0, 28, 31) and whose first passes miss the tolerance (0, 28).
TEST(TracePoSample, SideBySideIsOneRayAtATime)
{
    for (int design : {16, 20, 0, 28, 31}) {
        for (bool dof : {true, false}) {
            Camera c;
            real_lens_test::configure_polynomial_camera(c, design, 2.8, 150.0);
            c.polynomial_lens_setup();
            c.enable_dof = dof;
            const LensPolynomialSystem* system = lens_system(design);
            int blocked = 0;
            for (int i = 0; i < 400; ++i) {
                SCOPED_TRACE(testing::Message() << "design " << design << " dof " << dof << " sample " << i);
                const double sx = (i % 20) / 9.5 - 1.0, sy = 0.6 * ((i / 20) / 9.5 - 1.0);
                const double xs[3] = {sx, sx + 1e-6, sx}, ys[3] = {sy, sy, sy + 1e-6};
                const double draw1 = ((i * 37) % 101) / 101.0, draw2 = ((i * 59) % 97) / 97.0;
                const Xor128State seed{123456789u + static_cast<uint32_t>(i), 362436069u, 521288629u, 88675123u};

                xor128_state() = seed;
                double r1 = draw1, r2 = draw2;
                AtVector o[3], d[3];
                AtRGB w[3] = {AtRGB(1.0f, 1.0f, 1.0f), AtRGB(1.0f, 1.0f, 1.0f), AtRGB(1.0f, 1.0f, 1.0f)};
                trace_po_sample(c, system, xs, ys, r1, r2, o, d, w);

                xor128_state() = seed;
                double q1 = draw1, q2 = draw2;
                SensorSolveStart start;
                for (int k = 0; k < 3; ++k) {
                    int tries = 0;
                    AtVector one_o, one_d;
                    AtRGB one_w(1.0f, 1.0f, 1.0f);
                    trace_po_ray(c, system, tries, xs[k], ys[k], one_o, one_d, one_w, q1, q2, k > 0, &start);
                    if (k == 0 && tries > 0) ++blocked;
                    EXPECT_EQ(o[k], one_o) << "ray " << k;
                    EXPECT_EQ(d[k], one_d) << "ray " << k;
                    EXPECT_EQ(w[k], one_w) << "ray " << k;
                }
                EXPECT_EQ(r1, q1);
                EXPECT_EQ(r2, q2);
            }
            if (dof && design != 16 && design != 20) {
                EXPECT_GT(blocked, 0) << "design " << design;
            }
        }
    }
}

}  // namespace

namespace {

struct Line {
    Eigen::Vector3d origin, direction;
    bool passed;
};

Line camera_ray(const Camera& c, double sx, double sy, double r1, double r2)
{
    int tries = 0;
    AtVector o, d;
    AtRGB w(1.0f, 1.0f, 1.0f);
    trace_po_ray(c, lens_system(c.lens_model), tries, sx, sy, o, d, w, r1, r2, true);
    return {Eigen::Vector3d(o.x, o.y, o.z), Eigen::Vector3d(d.x, d.y, d.z), w.r > 0.0f};
}

// Where a ray meets the plane z = -depth (camera space, millimetres).
Eigen::Vector2d at_depth(const Line& l, double depth)
{
    const double t = (-depth - l.origin.z()) / l.direction.z();
    return (l.origin + t * l.direction).head<2>();
}

class PinholeFraming : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        test_support::register_vorlik_nodes();
        AiHostSetConsoleLevel(AI_HOST_ERROR);
    }
    void TearDown() override { AiHostSetConsoleLevel(AI_HOST_INFO); }
};

TEST_P(PinholeFraming, InFocusPointLandsOnTheSamePixel)
{
    Camera c;
    // At f/5.6: wide open, the coma of the Petzval designs (36 to 39) alone moves the middle of
    // their bundles 0.8 to 1.2 pixels from the chief ray at (0.6, 0.4).
    real_lens_test::configure_polynomial_camera(c, GetParam(), 5.6, 150.0);
    c.vignetting_retries = 0;
    c.polynomial_lens_setup();
    const double focus = c.focus_dist;
    Camera pinhole;
    real_lens_test::configure_polynomial_camera(pinhole, GetParam(), 5.6, 150.0);
    pinhole.vignetting_retries = 0;
    pinhole.polynomial_lens_setup();
    pinhole.enable_dof = false;

    // One pixel of the demo scenes' 640-pixel-wide frame, as an angle.
    const Line left = camera_ray(pinhole, -1.0, 0.0, 0.5, 0.5), right = camera_ray(pinhole, 1.0, 0.0, 0.5, 0.5);
    const double width = std::acos(left.direction.normalized().dot(right.direction.normalized()));
    const double pixel = width / 640.0;

    double worst = 0.0;
    for (const Eigen::Vector2d& screen : {Eigen::Vector2d(0.0, 0.0), Eigen::Vector2d(0.5, 0.0),
                                         Eigen::Vector2d(0.0, -0.5), Eigen::Vector2d(0.6, 0.4)}) {
        const Line chief = camera_ray(pinhole, screen.x(), screen.y(), 0.5, 0.5);
        ASSERT_TRUE(chief.passed) << "screen " << screen.transpose();
        // The point lands where most of its rays do: the median of their hits, axis by axis.
        std::vector<double> xs, ys;
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j) {
                const Line l = camera_ray(c, screen.x(), screen.y(), (i + 0.5) / 16.0, (j + 0.5) / 16.0);
                if (!l.passed) continue;
                const Eigen::Vector2d hit = at_depth(l, focus);
                xs.push_back(hit.x());
                ys.push_back(hit.y());
            }
        ASSERT_GT(xs.size(), 16u) << "screen " << screen.transpose();
        std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
        std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
        const Eigen::Vector2d miss = Eigen::Vector2d(xs[xs.size() / 2], ys[ys.size() / 2]) - at_depth(chief, focus);
        worst = std::max(worst, miss.norm() / focus);
    }
    std::printf("[ pinhole ] lens %2d  largest miss %.3f pixels\n", GetParam(), worst / pixel);
    EXPECT_LT(worst, pixel) << "lens " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Lenses, PinholeFraming, ::testing::Range(0, lens_model_count), real_lens_test::design_name);

}  // namespace

namespace {

// A design set up at f/4 focused at 1.5 m, as the camera's set-up leaves it.
void set_up_design(Camera& c, int id)
{
    real_lens_test::configure_polynomial_camera(c, id, 4.0, 150.0);
    c.polynomial_lens_setup();
}

// The line in the lens frame (mm) of an outer-pupil ray.
void lens_ray(const Camera& c, const double out[5], Eigen::Vector3d& position, Eigen::Vector3d& direction)
{
    pupil_to_lens(c.outer_pupil(), Eigen::Vector2d(out[0], out[1]), Eigen::Vector2d(out[2], out[3]), position,
                  direction);
}

struct FollowedDesign {
    int id;
    double field;  // largest screen coordinate tested
};

class ForwardThenBackward : public ::testing::TestWithParam<FollowedDesign> {};

// A camera ray from pixel p through aperture point a, followed back from points on it
// through the aperture point it passes, lands on p within a hundredth of a pixel.
TEST_P(ForwardThenBackward, LandsOnThePixelItCameFrom)
{
    Camera c;
    set_up_design(c, GetParam().id);
    const LensPolynomialSystem* system = lens_system(c.lens_model);
    ASSERT_NE(system, nullptr);
    const double pixel = c.sensor_width / 1920.0;
    const double f = GetParam().field;
    // The scene-side solve refines its ray once it is within its tolerance. The outer direction
    // of design 3 turns little with the film point, so its direction tolerance leaves up to
    // 0.2 pixels; design 0 leaves 0.15 pixels at one of its points near the axis (a cold solve
    // that meets the tolerance in three steps), and design 16 up to 0.013 pixels at the corners
    // of the frame with the aperture's rim.
    const int id = GetParam().id;
    const double allowed = id == 3 || id == 0 ? 0.2 : id == 16 ? 0.02 : 0.005;
    int followed = 0;
    for (double sx : {-f, -0.3 * f, 0.0, 0.5 * f, f}) {
        for (double sy : {-0.5 * f, 0.0, 0.4 * f}) {
            for (double u : {-0.7, 0.0, 0.5}) {
                for (double v : {-0.5, 0.2, 0.8}) {
                    const Eigen::Vector2d aperture(u * c.aperture_radius, v * c.aperture_radius);
                    double sensor[5], out[5];
                    if (!trace_po_forward_try(c, system, sx, sy, aperture, sensor, out)) continue;
                    // The aperture point the camera ray passes (the sensor-side solve stops
                    // within its own tolerance of the one aimed at).
                    const Eigen::Vector2d passed =
                        lens_aperture_position(*system, sensor[0], sensor[1], sensor[2], sensor[3], sensor[4]);
                    Eigen::Vector3d position, direction;
                    lens_ray(c, out, position, direction);
                    for (double distance : {1000.0, 3000.0, 10000.0}) {
                        const Eigen::Vector3d target = position + distance * direction;
                        double back[5], back_out[5];
                        ASSERT_TRUE(trace_po_backward_solve(c, system, target, passed, c.wavelength, back, back_out))
                            << "screen " << sx << " " << sy << ", aperture " << u << " " << v << ", " << distance;
                        const Eigen::Vector2d film = film_position(c, back);
                        const Eigen::Vector2d start(0.5 * c.sensor_width * sx, 0.5 * c.sensor_width * sy);
                        EXPECT_LT((film - start).norm() / pixel, allowed)
                            << "screen " << sx << " " << sy << ", aperture " << u << " " << v << ", " << distance;
                        ++followed;
                    }
                }
            }
        }
    }
    EXPECT_GT(followed, 300);
}

INSTANTIATE_TEST_SUITE_P(Designs, ForwardThenBackward,
                         ::testing::Values(FollowedDesign{0, 0.95}, FollowedDesign{3, 0.9}, FollowedDesign{16, 0.9},
                                           FollowedDesign{20, 0.9}, FollowedDesign{28, 0.9}, FollowedDesign{33, 0.9}),
                         [](const ::testing::TestParamInfo<FollowedDesign>& info) {
                             return "design_" + std::to_string(info.param.id);
                         });

// The aperture points of the backward tries come from the filter's random numbers, through
// the sampler the forward ray uses.
TEST(BackwardAperture, SamplersDrawsAndSeeds)
{
    Camera c;
    set_up_design(c, 16);
    const double R = c.aperture_radius;
    ASSERT_GT(R, 0.0);
    const uint32_t seed = filter_seed(filter_sample_key(7, 3, 2), 11u, 0u);

    // Disk: two draws, handed over in reverse, with the fast trigonometry.
    {
        uint32_t state = seed;
        const double r1 = rng(state), r2 = rng(state);
        Eigen::Vector2d disk;
        concentric_disk_sample(r2, r1, disk, true);
        for (int blades : {0, 1}) {
            c.aperture_blades = blades;
            EXPECT_EQ(trace_po_backward_aperture(c, seed), disk * R) << blades << " blades";
        }
    }
    // Polygon from 2 blades on, as the forward ray.
    for (int blades : {2, 3, 6}) {
        uint32_t state = seed;
        const double r1 = rng(state), r2 = rng(state);
        double x = 0.0, y = 0.0;
        c.lens_sample_triangular_aperture(x, y, r2, r1, R, blades);
        c.aperture_blades = blades;
        EXPECT_EQ(trace_po_backward_aperture(c, seed), Eigen::Vector2d(x, y)) << blades << " blades";
    }
    // The bokeh image comes before the blades; without a valid image it gives the centre.
    c.aperture_blades = 6;
    c.bokeh_enable_image = true;
    EXPECT_EQ(trace_po_backward_aperture(c, seed), Eigen::Vector2d(0.0, 0.0));
    c.bokeh_enable_image = false;
    c.aperture_blades = 0;
    for (uint32_t k = 0; k < 200; ++k)
        EXPECT_LE(trace_po_backward_aperture(c, filter_seed(7u, k, 0u)).norm(), R * (1.0 + 1e-12));

    // Without depth of field every try uses the centre.
    c.enable_dof = false;
    EXPECT_EQ(trace_po_backward_aperture(c, seed), Eigen::Vector2d(0.0, 0.0));
}

TEST(BackwardProjection, FilmPositionUndoesTheSensorShift)
{
    Camera c;
    const double ray[5] = {1.5, -2.0, 0.1, 0.25, 0.55};
    c.sensor_shift = 0.0;
    EXPECT_EQ(film_position(c, ray), Eigen::Vector2d(1.5, -2.0));
    c.sensor_shift = 4.0;
    EXPECT_EQ(film_position(c, ray), Eigen::Vector2d(1.5 - 0.1 * 4.0, -2.0 - 0.25 * 4.0));
}

// No scene: the probes see nothing. The target 3 m in front of design 16, a little off axis.
class BackwardTries : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_up_design(c, 16);
        system = lens_system(16);
    }
    bool project(int max_tries = 1 << 30, bool sky = false)
    {
        return trace_po_backward(c, system, target, position, filter_sample_key(4, 2, 0), 0, identity, AtVector(-2.0f, 1.0f, -300.0f),
                                 nullptr, 0.55f, sky, max_tries, tries);
    }
    Camera c;
    const LensPolynomialSystem* system = nullptr;
    const Eigen::Vector3d target{20.0, -10.0, 3000.0};
    const AtMatrix identity = AiM4Identity();
    Eigen::Vector2d position{123.0, 456.0};
    int tries = -1;
};

TEST_F(BackwardTries, FirstPassingTryGivesTheFilmPoint)
{
    ASSERT_TRUE(project());
    EXPECT_EQ(tries, 1);
    // A point near the axis lands near the centre of the film.
    EXPECT_LT(position.norm(), 2.0);
    // The member gives the same.
    Eigen::Vector2d member(0.0, 0.0);
    ASSERT_TRUE(c.trace_ray_bw_po(target, member, 4, 2, 0, identity, AtVector(-2.0f, 1.0f, -300.0f), nullptr, 0.55f,
                                  false));
    EXPECT_EQ(member, position);
}

TEST_F(BackwardTries, RejectedTriesAreBoundedAndLeaveThePositionAlone)
{
    c.inner_pupil_radius = 1e-9;  // every try misses the inner pupil
    struct Case {
        int retries;
        int max_tries;
        int expected_tries;
    } cases[] = {{0, 1 << 30, 1}, {15, 1 << 30, 16}, {15, 5, 5}, {-1, 1 << 30, 0}, {3, 0, 0}};
    for (const Case& k : cases) {
        c.vignetting_retries = k.retries;
        position = Eigen::Vector2d(123.0, 456.0);
        EXPECT_FALSE(project(k.max_tries)) << k.retries << " " << k.max_tries;
        EXPECT_EQ(tries, k.expected_tries) << k.retries << " " << k.max_tries;
        EXPECT_EQ(position, Eigen::Vector2d(123.0, 456.0));
    }
}

TEST_F(BackwardTries, ZeroTransmittanceRejects)
{
    real_lens_test::SystemBuilder zero;
    LensPolynomialSystem dark = *system;
    dark.outer_pupil_system[4] = zero.make({{0.0, {0, 0, 0, 0, 0}}});
    system = &dark;
    c.vignetting_retries = 2;
    EXPECT_FALSE(project());
    EXPECT_EQ(tries, 3);
}

TEST_F(BackwardTries, WithoutDepthOfFieldTheTriesAreAlike)
{
    c.enable_dof = false;
    ASSERT_TRUE(project());
    EXPECT_EQ(tries, 1);
    c.inner_pupil_radius = 1e-9;
    EXPECT_FALSE(project());
    EXPECT_EQ(tries, c.vignetting_retries + 1);
}

// Probes against a scene: a wall between the sample and the lens, or a small ball.
class BackwardProbe : public render_support::RenderTest {
protected:
    void SetUp() override
    {
        render_support::RenderTest::SetUp();
        set_up_design(c, 16);
        sg = AiShaderGlobals();
    }
    void TearDown() override
    {
        AiShaderGlobalsDestroy(sg);
        render_support::RenderTest::TearDown();
    }
    Camera c;
    AtShaderGlobals* sg = nullptr;
    const AtMatrix identity = AiM4Identity();
};

TEST_F(BackwardProbe, BlockedTriesFailUnlessTheSampleIsBackground)
{
    ASSERT_TRUE(load("plane { name wall point 0 0 -100 normal 0 0 1 }"));
    AiHostPrepareScene(universe);
    c.units = units_cm;
    const AtVector P(0.0f, 0.0f, -300.0f);
    const Eigen::Vector3d target(0.0, 0.0, 3000.0);
    Eigen::Vector2d position(0.0, 0.0);
    int tries = 0;
    EXPECT_FALSE(trace_po_backward(c, lens_system(16), target, position, filter_sample_key(0, 0, 0), 0, identity, P, sg, 0.55f, false,
                                   1 << 30, tries));
    EXPECT_EQ(tries, c.vignetting_retries + 1);
    EXPECT_TRUE(trace_po_backward(c, lens_system(16), target, position, filter_sample_key(0, 0, 0), 0, identity, P, sg, 0.55f, true,
                                  1 << 30, tries));
    EXPECT_EQ(tries, 1);
}

TEST_F(BackwardProbe, LensPointFollowsTheSceneUnit)
{
    // A ball on the line from P to the lens point (5, 0, 0) cm of the aperture point (-50, 0) mm.
    ASSERT_TRUE(load("sphere { name ball center 5 0 -10 radius 1 }"));
    AiHostPrepareScene(universe);
    const AtVector P(5.0f, 0.0f, -20.0f);
    const Eigen::Vector2d aperture(-50.0, 0.0);
    struct Case {
        int units;
        bool hidden;
    } cases[] = {{units_cm, true}, {units_automatic, true}, {units_m, false}, {units_mm, false}};
    for (const Case& k : cases) {
        c.units = k.units;
        EXPECT_EQ(lens_point_hidden(c, aperture, identity, P, sg), k.hidden) << "units " << k.units;
    }
    // The probe runs in world space: a camera moved 5 along x no longer looks past the ball.
    c.units = units_cm;
    AtMatrix moved = AiM4Identity();
    moved[3][0] = -5.0f;
    EXPECT_FALSE(lens_point_hidden(c, aperture, moved, P, sg));
}

} // namespace

namespace {

// The coupled scene-side solve against the block iteration it replaces, ray by ray: targets at
// several depths on rays across the field of a design, aperture points over the stop, each
// solved cold by the block iteration and by the coupled solve, and by the coupled solve warmed
// by the previous aperture point of the same target (as the filter's attempts of one sample
// are). Every ray the coupled solve accepts is a camera ray: traced forward from where it
// landed through its aperture point, it meets its target.
struct SolveComparison {
    int both = 0, reference_only = 0, coupled_only = 0, checked = 0;
    double worst_film_mm = 0.0;   // between the two solves where both pass
    double worst_miss_angle = 0.0;  // of the forward ray from the coupled solve's landing
};

SolveComparison compare_solves(int id, double field)
{
    Camera c;
    set_up_design(c, id);
    const LensPolynomialSystem* system = lens_system(id);
    const OuterPupil pupil = c.outer_pupil();
    SolveComparison r;
    for (double fx : {-field, -0.4 * field, 0.0, 0.6 * field, field}) {
        for (double fy : {-0.5 * field, 0.0, 0.3 * field}) {
            double chief[5], chief_out[5];
            if (!trace_po_forward_try(c, system, fx, fy, Eigen::Vector2d(0.0, 0.0), chief, chief_out)) continue;
            Eigen::Vector3d position, direction;
            lens_ray(c, chief_out, position, direction);
            for (double distance : {300.0, 3000.0, 30000.0}) {
                const Eigen::Vector3d target = position + distance * direction;
                SceneRayStart start;
                for (double u : {-0.8, -0.3, 0.1, 0.6}) {
                    for (double v : {-0.6, 0.0, 0.7}) {
                        const Eigen::Vector2d ap(u * c.aperture_radius, v * c.aperture_radius);
                        double s_ref[5], o_ref[5], s_new[5], o_new[5], s_warm[5], o_warm[5];
                        bool conv_ref = false, conv_new = false, conv_warm = false;
                        const double t_ref =
                            solve_scene_ray(system, pupil, target, ap, s_ref, o_ref, 0.55, nullptr, &conv_ref);
                        const double t_new = solve_scene_ray_coupled(system, pupil, target, ap, s_new, o_new, 0.55,
                                                                     nullptr, nullptr, &conv_new);
                        const double t_warm = solve_scene_ray_coupled(system, pupil, target, ap, s_warm, o_warm,
                                                                      0.55, &start, nullptr, &conv_warm);
                        const bool ok_ref = conv_ref && t_ref > 0.0, ok_new = conv_new && t_new > 0.0;
                        EXPECT_EQ(ok_new, conv_warm && t_warm > 0.0);
                        if (ok_ref && !ok_new) ++r.reference_only;
                        if (!ok_ref && ok_new) ++r.coupled_only;
                        if (!ok_new) continue;
                        const Eigen::Vector2d film = film_position(c, s_new);
                        if (ok_ref) {
                            ++r.both;
                            r.worst_film_mm = std::max(r.worst_film_mm, (film_position(c, s_ref) - film).norm());
                            r.worst_film_mm = std::max(r.worst_film_mm, (film_position(c, s_warm) - film).norm());
                        }
                        double sensor[5], out[5];
                        const double half = 0.5 * c.sensor_width;
                        if (!trace_po_forward_try(c, system, film(0) / half, film(1) / half, ap, sensor, out))
                            continue;
                        Eigen::Vector3d p, d;
                        lens_ray(c, out, p, d);
                        const Eigen::Vector3d toward = (target - p).normalized();
                        r.worst_miss_angle = std::max(r.worst_miss_angle, std::acos(std::min(1.0, toward.dot(d))));
                        ++r.checked;
                    }
                }
            }
        }
    }
    return r;
}

struct ComparedDesign {
    int id;
    double field;
};

class CoupledSolve : public ::testing::TestWithParam<ComparedDesign> {};

TEST_P(CoupledSolve, PassesWhereTheBlockIterationPassesAndLandsOnCameraRays)
{
    const SolveComparison r = compare_solves(GetParam().id, GetParam().field);
    EXPECT_GT(r.both, 100);
    EXPECT_EQ(r.reference_only, 0);
    // The block iteration stops at its tolerance with its own short step: 0.003 mm apart at most,
    // 0.006 mm for design 33; the coupled solve's own rays are checked against camera rays below.
    EXPECT_LT(r.worst_film_mm, GetParam().id == 33 ? 8e-3 : 3e-3);
    EXPECT_GT(r.checked, r.both / 2);
    EXPECT_LT(r.worst_miss_angle, 1e-3);
}

// Beyond about half the field the block iteration of design 0 settles on another root of its
// given polynomials, some 10 mm from the camera ray's film point; the coupled solve lands there.
INSTANTIATE_TEST_SUITE_P(Designs, CoupledSolve,
                         ::testing::Values(ComparedDesign{0, 0.5}, ComparedDesign{3, 0.8}, ComparedDesign{4, 0.8},
                                           ComparedDesign{13, 0.8}, ComparedDesign{16, 0.8}, ComparedDesign{20, 0.8},
                                           ComparedDesign{28, 0.8}, ComparedDesign{33, 0.8}, ComparedDesign{34, 0.8},
                                           ComparedDesign{40, 0.8}),
                         [](const ::testing::TestParamInfo<ComparedDesign>& info) {
                             return "design_" + std::to_string(info.param.id);
                         });

TEST(CoupledSolve, DesignZeroLandsOnItsCameraRaysAcrossTheField)
{
    const SolveComparison r = compare_solves(0, 0.8);
    EXPECT_GT(r.checked, 300);
    EXPECT_LT(r.worst_miss_angle, 1e-3);
}

bool same_bits(const double* a, const double* b, int n) { return std::memcmp(a, b, sizeof(double) * n) == 0; }

bool same_start(const SceneRayStart& a, const SceneRayStart& b)
{
    return a.warm == b.warm && same_bits(a.ray, b.ray, 4) && same_bits(a.aperture, b.aperture, 2) &&
           same_bits(a.inverse_jacobian.data(), b.inverse_jacobian.data(), 16);
}

// Two solves side by side: each lane has the bits of its one-solve answer from the same start,
// and the start ends as the second solve left it, or the first where the second failed. The
// aperture points run past the stop's rim, so that some lanes fail beside others that pass.
TEST(CoupledSolve, APairIsTwoSolvesFromOneStart)
{
    const double u[] = {-0.8, 0.7, 0.1, -0.4, 2.4, 0.3, 0.95, -2.2, 0.0, 0.5};
    const double v[] = {0.2, -0.6, 0.9, -0.1, 0.4, 0.0, -0.3, 1.5, -0.8, 0.6};
    int mixed = 0;  // pairs with one lane passing and one failing
    for (int id : {16, 0, 20, 28, 4}) {
        Camera c;
        set_up_design(c, id);
        const LensPolynomialSystem* system = lens_system(id);
        const OuterPupil pupil = c.outer_pupil();
        int lanes = 0, passed = 0;
        for (double fx : {0.0, 0.5}) {
            double chief[5], chief_out[5];
            ASSERT_TRUE(trace_po_forward_try(c, system, fx, -0.3 * fx, Eigen::Vector2d(0.0, 0.0), chief, chief_out));
            Eigen::Vector3d position, direction;
            lens_ray(c, chief_out, position, direction);
            for (double distance : {400.0, 20000.0}) {
                const Eigen::Vector3d target = position + distance * direction;
                SceneRayStart chained;  // carried from pair to pair, as a pixel's attempts carry it
                for (int k = 0; k + 1 < 10; k += 2) {
                    const Eigen::Vector2d ap[2] = {c.aperture_radius * Eigen::Vector2d(u[k], v[k]),
                                                   c.aperture_radius * Eigen::Vector2d(u[k + 1], v[k + 1])};
                    SceneRayStart one[2] = {chained, chained};
                    double s_one[2][5], o_one[2][5];
                    bool conv_one[2];
                    for (int lane = 0; lane < 2; ++lane)
                        solve_scene_ray_coupled(system, pupil, target, ap[lane], s_one[lane], o_one[lane], 0.55,
                                                &one[lane], nullptr, &conv_one[lane]);
                    double s_pair[2][5], o_pair[2][5];
                    bool conv_pair[2];
                    solve_scene_ray_pair(system, pupil, target, ap, s_pair, o_pair, 0.55, &chained, conv_pair);
                    for (int lane = 0; lane < 2; ++lane) {
                        EXPECT_EQ(conv_pair[lane], conv_one[lane]) << id << " " << k << " " << lane;
                        EXPECT_TRUE(same_bits(s_pair[lane], s_one[lane], 5)) << id << " " << k << " " << lane;
                        EXPECT_TRUE(same_bits(o_pair[lane], o_one[lane], 5)) << id << " " << k << " " << lane;
                        ++lanes;
                        if (conv_one[lane] && o_one[lane][4] > 0.0) ++passed;
                    }
                    if ((conv_one[0] && o_one[0][4] > 0.0) != (conv_one[1] && o_one[1][4] > 0.0)) ++mixed;
                    const SceneRayStart& expected = conv_one[1] ? one[1] : one[0];
                    EXPECT_TRUE(same_start(chained, expected)) << id << " " << k;
                }
            }
        }
        EXPECT_GT(passed, lanes / 3) << id;
    }
    EXPECT_GT(mixed, 2);
}

// A sample's attempts with their first tries made ahead, beside the solves before them, pass and
// fail as one at a time does, and land within the solve's tolerance of it. Retries are on, and
// the target lies beyond the field's edge for some designs, so that tries fail and retry.
TEST(CoupledSolve, FirstTriesMadeAheadLandAsOneAtATime)
{
    const AtMatrix identity = AiM4Identity();
    int compared = 0, failed = 0;
    double worst_mm = 0.0;
    for (int id : {16, 0, 20, 28}) {
        Camera c;
        set_up_design(c, id);
        c.vignetting_retries = 3;
        const LensPolynomialSystem* system = lens_system(id);
        const Eigen::Vector3d targets[3] = {Eigen::Vector3d(30.0, -20.0, 3000.0),
                                            Eigen::Vector3d(-400.0, 300.0, 900.0), Eigen::Vector3d(900.0, 50.0, 2000.0)};
        for (const Eigen::Vector3d& target : targets) {
            const int attempts = 30;
            SceneRayStart alone_start, ahead_start;
            AheadTries ahead;
            for (int n = 0; n < attempts; ++n) {
                Eigen::Vector2d alone(0.0, 0.0), paired(0.0, 0.0);
                int alone_tries = 0, paired_tries = 0;
                const uint32_t key = filter_sample_key(7, 3, 0);
                const AtVector P(0.0f, 0.0f, 0.0f);
                const bool a = trace_po_backward(c, system, target, alone, key, n, identity, P, nullptr, 0.55f, false,
                                                 1 << 30, alone_tries, &alone_start);
                ahead.last_certain = attempts - 1;
                const bool b = trace_po_backward(c, system, target, paired, key, n, identity, P, nullptr, 0.55f, false,
                                                 1 << 30, paired_tries, &ahead_start, &ahead);
                EXPECT_EQ(a, b) << id << " " << n;
                EXPECT_EQ(alone_tries, paired_tries) << id << " " << n;
                ++compared;
                if (alone_tries > 1 || !a) ++failed;
                if (a && b) worst_mm = std::max(worst_mm, (alone - paired).norm());
            }
        }
    }
    EXPECT_GT(failed, 5);
    EXPECT_LT(failed, compared / 2);
    EXPECT_LT(worst_mm, 1e-3);  // a fiftieth of a pixel at 640 pixels across 36 mm
}

}  // namespace

namespace {

struct Landing {
    uint64_t pixel;
    AtRGB weight;
};

struct Collector {
    std::vector<Landing> landings;
    static void add(void* context, uint64_t pixel, const AtRGB& weight)
    {
        static_cast<Collector*>(context)->landings.push_back({pixel, weight});
    }
    SplatTarget target() { return SplatTarget{add, this}; }
};

// 800 x 400 frame on a 36 mm sensor, the whole frame as the region.
void frame(Camera& c, FilterPixelValues& pixel)
{
    c.xres = 800;
    c.yres = 400;
    c.width = 800;
    c.height = 400;
    c.region_min_x = 0;
    c.region_min_y = 0;
    c.sensor_width = 36.0;
    pixel.buffer_width = 800.0;
    pixel.buffer_height = 400.0;
    pixel.aspect_ratio = 2.0;
}

TEST(PolynomialLanding, FilmPositionsToPixels)
{
    Camera c;
    FilterPixelValues pixel;
    frame(c, pixel);
    struct Case {
        double x, y;
        bool lands;
        uint64_t column, row;
    } cases[] = {
        {9.0, 4.5, true, 600, 100},   {-18.0, 0.0, true, 0, 200}, {18.0, 0.0, false, 0, 0},
        {0.0, 9.0, true, 400, 0},     {0.0, -9.0, false, 0, 0},   {0.0, 0.0, true, 400, 200},
        {17.99, -8.99, true, 799, 399}, {std::nan(""), 0.0, false, 0, 0}, {0.0, INFINITY, false, 0, 0},
    };
    for (const Case& k : cases) {
        uint64_t index = 12345;
        EXPECT_EQ(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(k.x, k.y), index), k.lands) << k.x << " " << k.y;
        if (k.lands) {
            EXPECT_EQ(index, k.column + k.row * 800) << k.x << " " << k.y;
        }
    }

    // A render region from (100, 50), 600 x 300: full-frame columns left of it and rows above
    // it are outside.
    c.region_min_x = 100;
    c.region_min_y = 50;
    c.width = 600;
    c.height = 300;
    pixel.buffer_width = 600.0;
    pixel.buffer_height = 300.0;
    uint64_t index = 0;
    EXPECT_FALSE(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(-18.0, 0.0), index));
    EXPECT_FALSE(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(0.0, 9.0), index));
    ASSERT_TRUE(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(0.0, 0.0), index));
    EXPECT_EQ(index, 300u + 150u * 600u);

    // No sensor width: nothing lands.
    c.sensor_width = 0.0;
    EXPECT_FALSE(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(1.0, 1.0), index));
    EXPECT_FALSE(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(0.0, 0.0), index));
}

TEST(PolynomialPasses, WavelengthsAndWeights)
{
    Camera c;
    WavelengthPass p[3];
    for (float off : {0.0f, -0.5f}) {
        c.abb_chromatic = off;
        ASSERT_EQ(wavelength_passes(c, p), 1);
        EXPECT_EQ(p[0].lambda, 0.55f);
        EXPECT_EQ(p[0].weight, AtRGB(1.0f, 1.0f, 1.0f));
    }
    struct Case {
        float chromatic, first, third;
    } cases[] = {{0.5f, 0.45f, 0.70f}, {1.0f, 0.35f, 0.85f}};
    for (const Case& k : cases) {
        c.abb_chromatic = k.chromatic;
        ASSERT_EQ(wavelength_passes(c, p), 3);
        EXPECT_FLOAT_EQ(p[0].lambda, k.first);
        EXPECT_EQ(p[1].lambda, 0.55f);
        EXPECT_FLOAT_EQ(p[2].lambda, k.third);
        EXPECT_EQ(p[0].weight, AtRGB(3.0f, 0.0f, 0.0f));
        EXPECT_EQ(p[1].weight, AtRGB(0.0f, 3.0f, 0.0f));
        EXPECT_EQ(p[2].weight, AtRGB(0.0f, 0.0f, 3.0f));
    }
}

// A projector that lands every pass at the film centre, except passes it is told to reject.
struct MadeUpProjector {
    int passes = 1;
    int rejected_passes = 0;  // of each attempt, from its first pass on
    int tries_per_call = 1;   // tries a call reports (all of its allowance when failing is forced)
    bool use_all_tries = false;
    int calls = 0;
    int64_t tries = 0;
    std::vector<int> attempt_of_call;
    std::vector<float> lambda_of_call;
    std::vector<int> certain_of_call;

    static bool project(void* context, const Eigen::Vector3d&, Eigen::Vector2d& film, int n, float lambda,
                        int max_tries, int& tries, int certain)
    {
        auto* p = static_cast<MadeUpProjector*>(context);
        const int pass = p->calls % p->passes;
        ++p->calls;
        p->attempt_of_call.push_back(n);
        p->lambda_of_call.push_back(lambda);
        p->certain_of_call.push_back(certain);
        tries = p->use_all_tries ? max_tries : std::min(p->tries_per_call, max_tries);
        p->tries += tries;
        if (pass < p->rejected_passes) {
            film = Eigen::Vector2d(100.0, 0.0);  // off the frame
            return p->use_all_tries ? false : true;
        }
        film = Eigen::Vector2d(0.0, 0.0);
        return true;
    }
    BackwardProjector projector() { return BackwardProjector{project, this}; }
};

class PolynomialLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame(c, pixel);
        c.overall_length = 100.0;
        c.vignetting_retries = 15;
        sample.Pc = AtVector(0.0f, 0.0f, -500.0f);
        set_count(33);
    }
    void set_count(int n)
    {
        sample.splat_count = n;
        sample.inv_splat_count = 1.0f / static_cast<float>(n);
        sample.attempt_limit = 5 * n;
        sample.attempt_index = 0;
        sample.spread = true;
    }
    bool run()
    {
        collector.landings.clear();
        return backproject_polynomial_with(c, pixel, sample, collector.target(), made_up.projector());
    }
    Camera c;
    FilterPixelValues pixel;
    FilterSampleValues sample;
    Collector collector;
    MadeUpProjector made_up;
};

TEST_F(PolynomialLoop, OnePassEveryAttemptLands)
{
    ASSERT_TRUE(run());
    EXPECT_EQ(made_up.calls, 33);
    EXPECT_EQ(sample.attempt_index, 33u);
    ASSERT_EQ(collector.landings.size(), 33u);
    for (const Landing& l : collector.landings) {
        EXPECT_EQ(l.pixel, 400u + 200u * 800u);
        EXPECT_EQ(l.weight, AtRGB(1.0f, 1.0f, 1.0f));
    }
    for (size_t k = 0; k < made_up.attempt_of_call.size(); ++k) {
        EXPECT_EQ(made_up.attempt_of_call[k], static_cast<int>(k));
        EXPECT_EQ(made_up.lambda_of_call[k], 0.55f);
    }
}

// The projector makes first tries of later attempts ahead where it is told they are sure to
// come: each must then come, at the same wavelength, whatever the attempts before it give.
TEST_F(PolynomialLoop, AttemptsSaidToComeCome)
{
    struct Case {
        int n, passes, rejected_passes;
        int certain_at_first;  // what the first call is told
    };
    for (const Case& k : {Case{4, 1, 0, 3}, Case{33, 1, 0, 32}, Case{4, 1, 1, 3}, Case{4, 3, 0, 0},
                          Case{4, 3, 2, 0}}) {
        c.abb_chromatic = k.passes == 3 ? 0.5f : 0.0f;
        set_count(k.n);
        made_up = MadeUpProjector{};
        made_up.passes = k.passes;
        made_up.rejected_passes = k.rejected_passes;
        run();
        ASSERT_GT(made_up.calls, 0);
        EXPECT_EQ(made_up.certain_of_call[0], k.certain_at_first) << k.n << " " << k.passes;
        for (int call = 0; call < made_up.calls; ++call) {
            const int certain = made_up.certain_of_call[call];
            ASSERT_LE(call + certain, made_up.calls - 1) << k.n << " " << k.passes << " " << call;
            for (int later = 1; later <= certain; ++later) {
                EXPECT_EQ(made_up.attempt_of_call[call + later], made_up.attempt_of_call[call] + later);
                EXPECT_EQ(made_up.lambda_of_call[call + later], made_up.lambda_of_call[call]);
            }
        }
    }
}

TEST_F(PolynomialLoop, NothingLandsUntilTheAttemptLimit)
{
    made_up.rejected_passes = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(sample.attempt_index, 165u);
    EXPECT_TRUE(collector.landings.empty());
}

// Three passes share an attempt index; no sample lands more than N passes, so none adds more
// than its inverse density, whichever passes the frame edge cuts.
TEST_F(PolynomialLoop, ChromaticPassesNeverLandMoreThanN)
{
    c.abb_chromatic = 0.5f;
    made_up.passes = 3;
    for (int n : {4, 33, 300}) {
        for (int rejected : {0, 1, 2, 3}) {
            set_count(n);
            made_up = MadeUpProjector{};
            made_up.passes = 3;
            made_up.rejected_passes = rejected;
            ASSERT_TRUE(run());
            const int landed = static_cast<int>(collector.landings.size());
            EXPECT_LE(landed, n) << n << " " << rejected;
            EXPECT_LE(sample.attempt_index, static_cast<uint32_t>(5 * n));
            if (rejected < 3) {
                EXPECT_GT(landed, n - 3) << n << " " << rejected;
            }
            // Every attempt hands all three passes the same attempt index.
            ASSERT_EQ(made_up.calls % 3, 0);
            for (int k = 0; k < made_up.calls; ++k)
                EXPECT_EQ(made_up.attempt_of_call[k], k / 3) << n << " " << rejected;
            // Whole attempts land alike in each colour.
            int red = 0, green = 0, blue = 0;
            for (const Landing& l : collector.landings) {
                red += l.weight.r > 0.0f;
                green += l.weight.g > 0.0f;
                blue += l.weight.b > 0.0f;
            }
            if (rejected == 0) {
                EXPECT_TRUE(red == green && green == blue) << n;
            }
        }
    }
    EXPECT_FLOAT_EQ(made_up.lambda_of_call[0], 0.45f);
    EXPECT_EQ(made_up.lambda_of_call[1], 0.55f);
    EXPECT_FLOAT_EQ(made_up.lambda_of_call[2], 0.70f);
}

// The work of one sample is bounded: at most attempt limit x (retries + 1) tries in all.
TEST_F(PolynomialLoop, TriesOfASampleAreBounded)
{
    made_up.use_all_tries = true;
    made_up.rejected_passes = 3;
    for (float chromatic : {0.0f, 1.0f}) {
        for (int retries : {0, 15, 10000}) {
            c.abb_chromatic = chromatic;
            c.vignetting_retries = retries;
            set_count(50);
            made_up = MadeUpProjector{};
            made_up.passes = chromatic > 0.0f ? 3 : 1;
            made_up.rejected_passes = 3;
            made_up.use_all_tries = true;
            run();
            EXPECT_LE(made_up.tries, static_cast<int64_t>(250) * (retries + 1)) << chromatic << " " << retries;
            EXPECT_TRUE(collector.landings.empty());
        }
    }
    c.vignetting_retries = -1;
    set_count(10);
    made_up = MadeUpProjector{};
    run();
    EXPECT_EQ(made_up.calls, 0);
}

TEST_F(PolynomialLoop, NearTheLensTheSampleIsNotSpread)
{
    // An output "vorlik_debug" at index 1 of 2.
    c.aovs.resize(2);
    c.aovs[0].name = AtString("RGBA");
    c.aovs[0].index = 0;
    c.aovs[1].name = AtString("vorlik_debug");
    c.aovs[1].index = 1;
    c.aov_count = 2;
    AtRGBA values[2] = {AtRGBA(1.0f, 2.0f, 3.0f, 1.0f), AtRGBA(33.0f, 33.0f, 33.0f, 33.0f)};
    sample.values = values;

    sample.Pc = AtVector(0.0f, 0.0f, -10.0f);  // exactly the lens's length: spread
    EXPECT_TRUE(run());
    EXPECT_EQ(values[1].r, 33.0f);

    set_count(33);
    sample.Pc = AtVector(0.0f, 0.0f, -9.99f);
    made_up = MadeUpProjector{};
    EXPECT_FALSE(run());
    EXPECT_FALSE(sample.spread);
    EXPECT_EQ(made_up.calls, 0);
    EXPECT_EQ(values[1], AtRGBA(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(values[0], AtRGBA(1.0f, 2.0f, 3.0f, 1.0f));

    // A sample that was not spread before is handed back untouched.
    set_count(33);
    sample.spread = false;
    sample.Pc = AtVector(0.0f, 0.0f, -500.0f);
    EXPECT_FALSE(run());
    EXPECT_EQ(made_up.calls, 0);
}

// Through design 20 (well corrected) without a scene: a point on the axis spreads into a disk centred on the
// frame centre, whose radius grows with |1/s - 1/focus| as the thin-lens blur does, and a
// point at the focus distance stays on one pixel.
TEST(PolynomialBackprojection, RealLensSpreadsDisksOfTheBlurRadius)
{
    Camera c;
    real_lens_test::configure_polynomial_camera(c, 20, 2.0, 150.0);
    c.polynomial_lens_setup();
    FilterPixelValues pixel;
    frame(c, pixel);
    auto disk = [&](float depth_cm, double& cx, double& cy) {
        FilterSampleValues sample;
        sample.Pc = AtVector(0.0f, 0.0f, -depth_cm);
        sample.splat_count = 2000;
        sample.attempt_limit = 10000;
        sample.camera_to_world = AiM4Identity();
        sample.P = sample.Pc;
        Collector collector;
        EXPECT_TRUE(backproject_polynomial(c, pixel, sample, collector.target()));
        EXPECT_EQ(collector.landings.size(), 2000u);
        const double n = static_cast<double>(collector.landings.size());
        double mx = 0.0, my = 0.0, r2 = 0.0;
        for (const Landing& l : collector.landings) {
            mx += static_cast<double>(l.pixel % 800) + 0.5;
            my += static_cast<double>(l.pixel / 800) + 0.5;
        }
        mx /= n;
        my /= n;
        for (const Landing& l : collector.landings) {
            const double dx = static_cast<double>(l.pixel % 800) + 0.5 - mx;
            const double dy = static_cast<double>(l.pixel / 800) + 0.5 - my;
            r2 += dx * dx + dy * dy;
        }
        cx = mx;
        cy = my;
        return std::sqrt(2.0 * r2 / n);  // a uniform disk of radius R has mean r^2 = R^2 / 2
    };
    double cx = 0.0, cy = 0.0;
    const double far = disk(3000.0f, cx, cy);
    EXPECT_NEAR(cx, 400.0, 0.05 * far);
    EXPECT_NEAR(cy, 200.0, 0.05 * far);
    const double middle = disk(600.0f, cx, cy);
    const double near = disk(75.0f, cx, cy);
    const double focused = disk(150.0f, cx, cy);
    EXPECT_GT(far, 20.0);
    // The thin-lens blur, with depths from the entrance pupil, which lies about 8.4 cm behind the
    // front vertex of this design (paraxial trace of its prescription).
    const double pupil = 8.4;
    auto blur = [&](double depth) { return std::fabs(1.0 / (depth + pupil) - 1.0 / (150.0 + pupil)); };
    EXPECT_NEAR(middle / far, blur(600.0) / blur(3000.0), 0.05);
    EXPECT_NEAR(near / far, blur(75.0) / blur(3000.0), 0.1);
    EXPECT_LT(focused, 1.5);  // the four pixels around the frame centre
}

} // namespace
