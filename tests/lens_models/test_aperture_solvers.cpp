// The two aperture solvers on the given design-0 data and on hand-made systems.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/lens_fixtures.h"
#include "lens_models/aperture_solvers.h"
#include "lens_models/pupil_frame.h"

using real_lens_test::SystemBuilder;

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

double residual_squared(const LensPolynomialSystem& s, double x, double y, double dx, double dy, double lambda,
                        double tx, double ty)
{
    const Eigen::Vector2d p = lens_aperture_position(s, x, y, dx, dy, lambda);
    return (tx - p(0)) * (tx - p(0)) + (ty - p(1)) * (ty - p(1));
}

class SensorSideSolve : public ::testing::Test {
protected:
    void SetUp() override { real_lens_test::fill_design0_aperture(design0); }
    SystemBuilder design0;
};

TEST_F(SensorSideSolve, TargetAlreadyReachedTakesOnePass)
{
    double dx = 0.0, dy = 0.0;
    EXPECT_EQ(solve_sensor_direction(&design0.system(), 0.0, 0.0, dx, dy, 0.55, 0.0, 0.0, 0.0), 1);
    EXPECT_EQ(dx, 0.0);
    EXPECT_EQ(dy, 0.0);
}

TEST_F(SensorSideSolve, UnreachableTargetStopsAfterFivePasses)
{
    double dx = 0.0, dy = 0.0;
    EXPECT_EQ(solve_sensor_direction(&design0.system(), 1.0, 2.0, dx, dy, 0.55, 100.0, 100.0, 0.3), 5);
    EXPECT_NE(dx, 0.0);
    EXPECT_NE(dy, 0.0);
}

TEST_F(SensorSideSolve, ReachesTargetOnAxisInThreePasses)
{
    double dx = 0.0, dy = 0.0;
    EXPECT_EQ(solve_sensor_direction(&design0.system(), 0.0, 0.0, dx, dy, 0.55, 0.0, 3.0, 0.0), 3);
    EXPECT_EQ(dx, 0.0);
    EXPECT_NEAR(dy, 3.0 / 28.5, 0.01);
    EXPECT_LE(residual_squared(design0.system(), 0.0, 0.0, dx, dy, 0.55, 0.0, 3.0), 1e-4);
}

TEST_F(SensorSideSolve, ShiftMovesOnlyTheEvaluationPoint)
{
    // With a shift the solved ray reaches the target once its start is moved along it.
    const double x = 2.0, y = -1.5, dist = 4.0, tx = 1.0, ty = 2.0;
    double dx = 0.0, dy = 0.0;
    solve_sensor_direction(&design0.system(), x, y, dx, dy, 0.55, tx, ty, dist);
    EXPECT_LT(residual_squared(design0.system(), x + dist * dx, y + dist * dy, dx, dy, 0.55, tx, ty), 1e-4);

    double dx0 = 0.0, dy0 = 0.0;
    solve_sensor_direction(&design0.system(), x, y, dx0, dy0, 0.55, tx, ty, 0.0);
    EXPECT_NE(dx, dx0);
}

TEST_F(SensorSideSolve, StartingDirectionIsTheFirstGuess)
{
    // Starting at the answer takes one pass; starting at zero takes more.
    double dx = 0.0, dy = 0.0;
    solve_sensor_direction(&design0.system(), 0.5, 0.5, dx, dy, 0.55, 2.0, -1.0, 0.0);
    double sx = dx, sy = dy;
    EXPECT_EQ(solve_sensor_direction(&design0.system(), 0.5, 0.5, sx, sy, 0.55, 2.0, -1.0, 0.0), 1);
}

TEST_F(SensorSideSolve, NanTargetGivesNanDirectionAfterOnePass)
{
    double dx = 0.0, dy = 0.0;
    EXPECT_EQ(solve_sensor_direction(&design0.system(), 0.0, 0.0, dx, dy, 0.55, nan_value, 1.0, 0.0), 1);
    EXPECT_TRUE(std::isnan(dx));
    EXPECT_TRUE(std::isnan(dy));
}

// A system whose aperture point is the direction itself, with the exact Jacobian: one pass lands
// on the target, so the pass count shows whether the first residual ended the loop.
void fill_identity_aperture(SystemBuilder& b)
{
    LensPolynomialSystem& s = b.system();
    s.aperture_system[0] = b.make({{1.0, {0, 0, 1, 0, 0}}});
    s.aperture_system[1] = b.make({{1.0, {0, 0, 0, 1, 0}}});
    s.aperture_jacobian[0][0] = b.make({{1.0, {0, 0, 0, 0, 0}}});
    s.aperture_jacobian[1][1] = b.make({{1.0, {0, 0, 0, 0, 0}}});
}

TEST(SensorSideSolveTolerance, ResidualEqualToTheToleranceEndsTheLoop)
{
    // 0.009999999873689375^2 is exactly the float nearest 1e-4, the solver's tolerance.
    const double on_tolerance = 0.009999999873689375;
    ASSERT_EQ(on_tolerance * on_tolerance, 9.999999747378752e-05);
    SystemBuilder b;
    fill_identity_aperture(b);
    double dx = 0.0, dy = 0.0;
    EXPECT_EQ(solve_sensor_direction(&b.system(), 0.0, 0.0, dx, dy, 0.55, on_tolerance, 0.0, 0.0), 1);
    EXPECT_EQ(dx, on_tolerance);  // the step of the last pass is applied
    dx = dy = 0.0;
    EXPECT_EQ(solve_sensor_direction(&b.system(), 0.0, 0.0, dx, dy, 0.55, std::nextafter(on_tolerance, 1.0), 0.0,
                                     0.0),
              2);
}

TEST(SensorSideSolveMovedStart, TheMovedStartIsPartOfTheStep)
{
    // ap = x + dx: a ray started at x + dist dx meets the stop at x + (1 + dist) dx. A step that
    // left out the moved start would overshoot by 1 + dist and run away at dist 4; with it the
    // first step lands, and the second pass only confirms it.
    SystemBuilder b;
    LensPolynomialSystem& s = b.system();
    s.aperture_system[0] = b.make({{1.0, {1, 0, 0, 0, 0}}, {1.0, {0, 0, 1, 0, 0}}});
    s.aperture_system[1] = b.make({{1.0, {0, 1, 0, 0, 0}}, {1.0, {0, 0, 0, 1, 0}}});
    s.aperture_jacobian[0][0] = b.make({{1.0, {0, 0, 0, 0, 0}}});
    s.aperture_jacobian[1][1] = b.make({{1.0, {0, 0, 0, 0, 0}}});
    EXPECT_EQ(aperture_position_slope(s, 0.55), Eigen::Matrix2d::Identity());
    double dx = 0.0, dy = 0.0;
    bool converged = false;
    EXPECT_EQ(solve_sensor_direction(&s, 1.0, -2.0, dx, dy, 0.55, 6.0, 3.0, 4.0, &converged), 2);
    EXPECT_TRUE(converged);
    EXPECT_DOUBLE_EQ(dx, 1.0);
    EXPECT_DOUBLE_EQ(dy, 1.0);
}

TEST_F(SensorSideSolve, ConvergedSaysWhetherTheMissEndedWithinTheTolerance)
{
    struct Case {
        double tx, ty, dist;
        bool converged;
    };
    const Case cases[] = {{0.0, 3.0, 0.0, true}, {1.0, 2.0, 4.0, true}, {100.0, 100.0, 0.3, false},
                          {nan_value, 1.0, 0.0, false}};
    for (const Case& c : cases) {
        double dx = 0.0, dy = 0.0;
        bool converged = !c.converged;
        solve_sensor_direction(&design0.system(), 2.0, -1.5, dx, dy, 0.55, c.tx, c.ty, c.dist, &converged);
        EXPECT_EQ(converged, c.converged) << c.tx << " " << c.ty;
        if (converged) {
            EXPECT_LE(residual_squared(design0.system(), 2.0 + c.dist * dx, -1.5 + c.dist * dy, dx, dy, 0.55, c.tx, c.ty),
                      1e-4);
        }
    }
}

TEST(SensorSideSolveNoLens, NullSystemChangesNothing)
{
    double dx = 0.25, dy = -0.5;
    EXPECT_EQ(solve_sensor_direction(nullptr, 1.0, 2.0, dx, dy, 0.55, 3.0, 4.0, 1.0), 0);
    EXPECT_EQ(dx, 0.25);
    EXPECT_EQ(dy, -0.5);
}

// The film's grid of predicted starts: at a node toward the stop's centre it gives that node's
// own solve; elsewhere a start near enough that the solve nearly always meets the tolerance at
// its first pass; none through another system, at a NaN point, or where the nodes' solves failed.
TEST(SensorStartGrid, PredictsStartsNearTheSolvedDirections)
{
    const LensPolynomialSystem* system = lens_system(16);
    const Eigen::Matrix2d slope = aperture_position_slope(*system, 0.55);
    const double half = 18.0, dist = 0.1;
    const SensorStartGrid grid = sensor_start_grid(system, half, 0.55, dist, slope, 6.0);
    ASSERT_EQ(grid.system, system);

    SensorSolveStart start;
    ASSERT_TRUE(grid.predict(system, 0.55, dist, -half, -half, 0.0, 0.0, start));
    double dx = 0.0, dy = 0.0;
    solve_sensor_direction(system, -half, -half, dx, dy, 0.55, 0.0, 0.0, dist, nullptr, &slope);
    EXPECT_EQ(start.direction[0], dx);
    EXPECT_EQ(start.direction[1], dy);
    EXPECT_TRUE(start.has_inverse);

    int predicted_passes = 0, cold_passes = 0, first_pass = 0;
    for (double x : {-15.3, 0.4, 9.7}) {
        for (double y : {-11.0, 2.2, 16.1}) {
            for (double t : {-4.0, 1.5, 6.0}) {
                SCOPED_TRACE(testing::Message() << x << ", " << y << " toward " << t);
                ASSERT_TRUE(grid.predict(system, 0.55, dist, x, y, t, -0.5 * t, start));
                double pdx = start.direction[0], pdy = start.direction[1];
                bool converged = false;
                const int passes =
                    solve_sensor_direction(system, x, y, pdx, pdy, 0.55, t, -0.5 * t, dist, &converged, &slope, &start);
                predicted_passes += passes;
                if (passes == 1) ++first_pass;
                EXPECT_TRUE(converged);
                double cdx = 0.0, cdy = 0.0;
                cold_passes += solve_sensor_direction(system, x, y, cdx, cdy, 0.55, t, -0.5 * t, dist, nullptr, &slope);
                EXPECT_NEAR(pdx, cdx, 1e-3);
                EXPECT_NEAR(pdy, cdy, 1e-3);
            }
        }
    }
    EXPECT_LT(predicted_passes, cold_passes);
    EXPECT_GE(first_pass, 24);  // of 27

    // Beyond the grid the edge's cells serve; nothing for another system, wavelength or dist, or
    // for points that are not numbers.
    EXPECT_TRUE(grid.predict(system, 0.55, dist, 1.5 * half, -2.0 * half, 0.0, 0.0, start));
    EXPECT_FALSE(grid.predict(lens_system(20), 0.55, dist, 0.0, 0.0, 0.0, 0.0, start));
    EXPECT_FALSE(grid.predict(system, 0.55, dist, nan_value, 0.0, 0.0, 0.0, start));
    EXPECT_FALSE(grid.predict(system, 0.6, dist, 0.0, 0.0, 0.0, 0.0, start));
    EXPECT_FALSE(grid.predict(system, 0.55, 0.0, 0.0, 0.0, 0.0, 0.0, start));
    EXPECT_FALSE(SensorStartGrid().predict(system, 0.55, dist, 0.0, 0.0, 0.0, 0.0, start));
    // Ten metres off the axis no ray reaches the stop: those nodes' cells predict nothing.
    const SensorStartGrid wide = sensor_start_grid(system, 1e4, 0.55, dist, slope, 6.0);
    EXPECT_FALSE(wide.node[0].solved);
    EXPECT_FALSE(wide.predict(system, 0.55, dist, -1e4, -1e4, 0.0, 0.0, start));
}

// A scene-side system with ap = (dx, dy), the outer pupil at the sensor position with a
// direction of zero, and a constant transmittance of 1. The stored aperture Jacobian is
// diag(j, j), so each step multiplies the aperture residual by 1 - 1 / j.
void fill_scene_system(SystemBuilder& b, double j, double outer_x_constant = 0.0)
{
    LensPolynomialSystem& s = b.system();
    s.aperture_system[0] = b.make({{1.0, {0, 0, 1, 0, 0}}});
    s.aperture_system[1] = b.make({{1.0, {0, 0, 0, 1, 0}}});
    s.aperture_jacobian[0][0] = b.make({{j, {0, 0, 0, 0, 0}}});
    s.aperture_jacobian[1][1] = b.make({{j, {0, 0, 0, 0, 0}}});
    s.outer_pupil_system[0] = b.make({{1.0, {1, 0, 0, 0, 0}}, {outer_x_constant, {0, 0, 0, 0, 0}}});
    s.outer_pupil_system[1] = b.make({{1.0, {0, 1, 0, 0, 0}}});
    s.outer_pupil_system[4] = b.make({{1.0, {0, 0, 0, 0, 0}}});
    s.outer_direction_jacobian[0][0] = b.make({{1.0, {0, 0, 0, 0, 0}}});
    s.outer_direction_jacobian[1][1] = b.make({{1.0, {0, 0, 0, 0, 0}}});
}

const OuterPupil test_pupil{10.0, 25.0, PupilShape::spherical};
const Eigen::Vector3d on_axis_far(0.0, 0.0, 999999995904.0);

struct SettingsCase {
    const char* name;
    int max_iterations;
    bool divergence_check;
    int grace_iterations;
    double jacobian;  // 0.5 keeps the aperture error constant, 1 / 2.1 makes it grow by 1.21
    double outer_x;   // NaN makes every outer-pupil x NaN
    int iterations;
    double result;
};

class SceneSideSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SceneSideSettings, IterationCountAndResult)
{
    const SettingsCase& c = GetParam();
    SystemBuilder b;
    fill_scene_system(b, c.jacobian, c.outer_x);
    b.system().max_iterations = c.max_iterations;
    b.system().divergence_check = c.divergence_check;
    b.system().grace_iterations = c.grace_iterations;

    double sensor[5], out[5];
    int iterations = -1;
    const double t =
        solve_scene_ray(&b.system(), test_pupil, on_axis_far, Eigen::Vector2d(0.001, 0.0), sensor, out, 0.55, &iterations);
    EXPECT_EQ(iterations, c.iterations);
    EXPECT_EQ(t, c.result);
    EXPECT_EQ(out[4], c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SceneSideSettings,
    ::testing::Values(
        // A residual that never shrinks and never grows runs to the cap.
        SettingsCase{"cap_300_no_check_no_grace", 300, false, 0, 0.5, 0.0, 300, 1.0},
        SettingsCase{"cap_100_checked", 100, true, 10, 0.5, 0.0, 100, 1.0},
        // A growing error is ignored without the check ...
        SettingsCase{"growth_unchecked", 300, false, 10, 1.0 / 2.1, 0.0, 300, 1.0},
        // ... and ends the solve in iteration 10 with it (growths in 1 to 9 are forgiven).
        SettingsCase{"growth_checked", 100, true, 10, 1.0 / 2.1, 0.0, 11, 0.0},
        SettingsCase{"growth_checked_no_grace", 100, true, 0, 1.0 / 2.1, 0.0, 2, 0.0},
        // A NaN outer x is forgiven in the grace iterations only.
        SettingsCase{"nan_outer_with_grace", 100, true, 10, 0.5, nan_value, 11, 0.0},
        SettingsCase{"nan_outer_no_grace", 300, false, 0, 0.5, nan_value, 1, 0.0}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// The same paths under the settings that the lens data gives each design.
struct DesignSettingsCase {
    int lens_id;
    double jacobian;
    double outer_x;
    int iterations;
};

class SceneSideDesignSettings : public ::testing::TestWithParam<DesignSettingsCase> {};

TEST_P(SceneSideDesignSettings, IterationCount)
{
    const DesignSettingsCase& c = GetParam();
    const LensPolynomialSystem* design = lens_system(c.lens_id);
    ASSERT_NE(design, nullptr);
    SystemBuilder b;
    fill_scene_system(b, c.jacobian, c.outer_x);
    b.system().max_iterations = design->max_iterations;
    b.system().divergence_check = design->divergence_check;
    b.system().grace_iterations = design->grace_iterations;
    double sensor[5], out[5];
    int iterations = -1;
    solve_scene_ray(&b.system(), test_pupil, on_axis_far, Eigen::Vector2d(0.001, 0.0), sensor, out, 0.55, &iterations);
    EXPECT_EQ(iterations, c.iterations) << "lens " << c.lens_id;
}

INSTANTIATE_TEST_SUITE_P(
    Designs, SceneSideDesignSettings,
    ::testing::Values(DesignSettingsCase{4, 0.5, 0.0, 300},           // runs to its cap of 300
                      DesignSettingsCase{0, 1.0 / 2.1, 0.0, 300},     // growing errors ignored
                      DesignSettingsCase{3, 1.0 / 2.1, 0.0, 300},
                      DesignSettingsCase{16, 1.0 / 2.1, 0.0, 11},     // growth ends it after the grace
                      DesignSettingsCase{16, 0.5, 0.0, 100},
                      DesignSettingsCase{16, 0.5, nan_value, 11},     // NaN forgiven in the grace
                      DesignSettingsCase{4, 0.5, nan_value, 1}));     // no grace

TEST(SceneSideSolve, ConvergesAndIgnoresWhatTheVectorsHeld)
{
    SystemBuilder b;
    fill_scene_system(b, 1.0);
    const Eigen::Vector2d ap(0.25, -0.5);
    double clean_sensor[5] = {}, clean_out[5] = {};
    double dirty_sensor[5], dirty_out[5];
    for (int k = 0; k < 5; ++k) dirty_sensor[k] = dirty_out[k] = nan_value;
    int iterations = 0;
    const double t1 = solve_scene_ray(&b.system(), test_pupil, on_axis_far, ap, clean_sensor, clean_out, 0.6, &iterations);
    const double t2 = solve_scene_ray(&b.system(), test_pupil, on_axis_far, ap, dirty_sensor, dirty_out, 0.6);
    EXPECT_EQ(t1, 1.0);
    EXPECT_EQ(iterations, 2);  // the second iteration measures the converged state
    EXPECT_EQ(clean_sensor[2], 0.25);
    EXPECT_EQ(clean_sensor[3], -0.5);
    EXPECT_EQ(clean_sensor[4], 0.6);
    EXPECT_EQ(t2, t1);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(dirty_sensor[k], clean_sensor[k]) << k;
        EXPECT_EQ(dirty_out[k], clean_out[k]) << k;
    }
}

TEST(SceneSideSolve, ErrorsEqualToTheToleranceCountAsConverged)
{
    // 0.0001^2 is exactly 1e-8: first the aperture error, then the direction error sits on the
    // tolerance while the other is 0.
    ASSERT_EQ(0.0001 * 0.0001, 1e-8);
    struct Case {
        double aperture_x;
        double outer_dx;
        int iterations;
    };
    for (const Case c : {Case{0.0001, 0.0, 1}, Case{std::nextafter(0.0001, 1.0), 0.0, 2}, Case{0.0, 0.0001, 1}}) {
        SystemBuilder b;
        fill_scene_system(b, 1.0);
        b.system().outer_pupil_system[2] = b.make({{c.outer_dx, {0, 0, 0, 0, 0}}});
        double sensor[5], out[5];
        int iterations = -1;
        solve_scene_ray(&b.system(), test_pupil, on_axis_far, Eigen::Vector2d(c.aperture_x, 0.0), sensor, out, 0.55,
                        &iterations);
        EXPECT_EQ(iterations, c.iterations) << c.aperture_x << " " << c.outer_dx;
    }
    // A direction error just above the tolerance keeps the solve going.
    SystemBuilder b;
    fill_scene_system(b, 1.0);
    b.system().outer_pupil_system[2] = b.make({{std::nextafter(0.0001, 1.0), {0, 0, 0, 0, 0}}});
    double sensor[5], out[5];
    int iterations = -1;
    solve_scene_ray(&b.system(), test_pupil, on_axis_far, Eigen::Vector2d(0.0, 0.0), sensor, out, 0.55, &iterations);
    EXPECT_GT(iterations, 1);
}

// A lens whose outer-pupil direction turns with the sensor position (out d = a * position, the
// exact outer-direction Jacobian a), looking at a scene point off the axis.
void fill_turning_system(SystemBuilder& b, double a)
{
    fill_scene_system(b, 1.0);
    LensPolynomialSystem& s = b.system();
    s.outer_pupil_system[2] = b.make({{a, {1, 0, 0, 0, 0}}});
    s.outer_pupil_system[3] = b.make({{a, {0, 1, 0, 0, 0}}});
    s.outer_direction_jacobian[0][0] = b.make({{a, {0, 0, 0, 0, 0}}});
    s.outer_direction_jacobian[1][1] = b.make({{a, {0, 0, 0, 0, 0}}});
}

TEST(SceneSideSolve, DirectionStepIsDampedAndConverges)
{
    const double a = -0.05;
    const Eigen::Vector3d scene(20.0, -10.0, 500.0);
    SystemBuilder b;
    fill_turning_system(b, a);

    // One iteration from the axial ray: the outer pupil sits at its vertex, and the sensor point
    // moves 0.72 of the full Newton step toward the direction that reaches the scene point.
    Eigen::Vector3d vertex, unused;
    sphereToCs(Eigen::Vector2d(0.0, 0.0), Eigen::Vector2d(0.0, 0.0), vertex, unused, -test_pupil.curvature,
               test_pupil.curvature);
    Eigen::Vector3d toward = scene - vertex;
    raytrace_normalise(toward);
    Eigen::Vector2d unused_position, wanted;
    csToSphere(vertex, toward, unused_position, wanted, -test_pupil.curvature, test_pupil.curvature);
    ASSERT_GT(std::fabs(wanted(0)), 0.01);

    b.system().max_iterations = 1;
    double sensor[5], out[5];
    solve_scene_ray(&b.system(), test_pupil, scene, Eigen::Vector2d(0.0, 0.0), sensor, out, 0.55);
    EXPECT_NEAR(sensor[0], 0.72 * wanted(0) / a, 1e-12);
    EXPECT_NEAR(sensor[1], 0.72 * wanted(1) / a, 1e-12);

    // Left to run, the outer-pupil ray of the solved sensor point heads for the scene point.
    b.system().max_iterations = 100;
    int iterations = 0;
    const double t = solve_scene_ray(&b.system(), test_pupil, scene, Eigen::Vector2d(0.0, 0.0), sensor, out, 0.55,
                                     &iterations);
    EXPECT_EQ(t, 1.0);
    EXPECT_LT(iterations, 100);
    Eigen::Vector3d p, d;
    sphereToCs(Eigen::Vector2d(sensor[0], sensor[1]), Eigen::Vector2d(a * sensor[0], a * sensor[1]), p, d,
               -test_pupil.curvature, test_pupil.curvature);
    Eigen::Vector3d to_scene = scene - p;
    raytrace_normalise(to_scene);
    // The solve stops on a squared direction residual of 1e-8: within about 1e-4 radians.
    EXPECT_LT((d.normalized() - to_scene).norm(), 2e-4);
}

TEST(SceneSideSolve, OuterPupilClippingIsStrict)
{
    // The outer-pupil x is the constant 10 plus the sensor x (which stays 0 on the axis).
    for (const double radius : {10.0, std::nextafter(10.0, 0.0)}) {
        SystemBuilder b;
        fill_scene_system(b, 1.0, 10.0);
        const OuterPupil pupil{radius, 1000.0, PupilShape::spherical};
        // Aim the scene point straight along the pupil normal at (10, 0) so x is not moved.
        const double nz = std::sqrt(1000.0 * 1000.0 - 100.0);
        const Eigen::Vector3d scene = Eigen::Vector3d(10.0, 0.0, nz - 1000.0) + 1e6 * Eigen::Vector3d(0.01, 0.0, nz / 1000.0);
        double sensor[5], out[5];
        const double t = solve_scene_ray(&b.system(), pupil, scene, Eigen::Vector2d(0.0, 0.0), sensor, out, 0.55);
        EXPECT_EQ(out[0], 10.0);
        EXPECT_EQ(t, radius == 10.0 ? 1.0 : 0.0) << radius;
        EXPECT_EQ(out[4], t);
    }
}

TEST(SceneSideSolve, NoLensLeavesOutAndReturnsZero)
{
    double sensor[5] = {1, 2, 3, 4, 5};
    double out[5] = {6, 7, 8, 9, 0.75};
    EXPECT_EQ(solve_scene_ray(nullptr, test_pupil, on_axis_far, Eigen::Vector2d(1.0, 1.0), sensor, out, 0.55), 0.0);
    const double sensor_expected[5] = {0, 0, 0, 0, 0.55};
    const double out_expected[5] = {6, 7, 8, 9, 0.75};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(sensor[k], sensor_expected[k]);
        EXPECT_EQ(out[k], out_expected[k]);
    }
}

}  // namespace
