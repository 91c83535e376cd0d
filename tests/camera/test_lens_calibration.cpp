// The candidate shifts, the crossing with y = 0, the selection rules of the focus search and
// the f-stop scan; and the camera that focuses where it is asked (at f/4 the on-axis blur of a
// point source is smallest at the focus distance).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "camera/lens_calibration.h"
#include "camera/real_lens.h"
#include "camera/real_lens_camera.h"
#include "lens_models/lens_names.h"
#include "test_support.h"

namespace {

TEST(LogarithmicValues, CountEndsMiddleAndSteps)
{
    const std::vector<double> v = logarithmic_values();
    ASSERT_EQ(v.size(), 20001u);
    EXPECT_EQ(v.front(), -45.0);
    EXPECT_EQ(v.back(), 44.99999999998311);
    EXPECT_EQ(v[10000], -3.960780467266051e-25);
    EXPECT_EQ(v[1] - v[0], 0.008999549999998635);
    EXPECT_EQ(v[10001] - v[10000], 4.4999999915564207e-07);
    for (size_t k = 1; k < v.size(); ++k) ASSERT_LT(v[k - 1], v[k]) << k;
}

TEST(LinePlaneIntersection, DirectionLengthDoesNotMatter)
{
    for (const Eigen::Vector3d& d : {Eigen::Vector3d(0, -1, 1), Eigen::Vector3d(0, -2, 2)}) {
        const Eigen::Vector3d p = line_plane_intersection(Eigen::Vector3d(0, 5, 0), d);
        EXPECT_DOUBLE_EQ(p.x(), 0.0);
        EXPECT_DOUBLE_EQ(p.y(), 0.0);
        EXPECT_DOUBLE_EQ(p.z(), 5.0);
    }
}

TEST(FocusSearchRule, TieGoesToTheSmallerShift)
{
    const std::vector<double> shifts = {-1.0, 0.5, 2.0, 3.0};
    const std::map<double, double> z = {{-1.0, 100.0}, {0.5, 1490.0}, {2.0, 1490.0}, {3.0, 1600.0}};
    EXPECT_EQ(nearest_shift_below(shifts, 1500.0, [&](double s) { return z.at(s); }), 0.5);
}

TEST(FocusSearchRule, TargetNearerThanEveryCrossingInFront)
{
    // Only crossings behind the vertex lie below the target; the one nearest the vertex wins.
    const std::vector<double> shifts = {1.0, 2.0, 3.0, 4.0};
    const std::map<double, double> z = {{1.0, -50.0}, {2.0, -5.0}, {3.0, 800.0}, {4.0, 900.0}};
    EXPECT_EQ(nearest_shift_below(shifts, 10.0, [&](double s) { return z.at(s); }), 2.0);
}

TEST(FocusSearchRule, NoQualifyingCrossingGivesZero)
{
    const double nan_value = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> shifts = {1.0, 2.0, 3.0};
    const std::map<double, double> z = {{1.0, nan_value}, {2.0, 2000.0}, {3.0, -1e10}};
    EXPECT_EQ(nearest_shift_below(shifts, 1500.0, [&](double s) { return z.at(s); }), 0.0);
}

// A lens whose f-number falls as 10 / height over the radius 10 (heights 0.01 .. 9.99).
struct FstopCase {
    const char* name;
    double target;
    double blocked_above;  // rays above this height do not pass
    bool nan_first;        // the lowest ray's f-number is NaN
    double fstop;
    double radius;
};

class FstopScanRule : public ::testing::TestWithParam<FstopCase> {};

TEST_P(FstopScanRule, FindsTheLastRayAtOrAboveTheTarget)
{
    const FstopCase& c = GetParam();
    double n_found = -1.0, r_found = -1.0;
    scan_for_fstop(
        c.target, 10.0,
        [&](double y, double& n) {
            n = (c.nan_first && y == 10.0 * (1.0 / 1000.0)) ? std::numeric_limits<double>::quiet_NaN() : 10.0 / y;
            return y <= c.blocked_above;
        },
        n_found, r_found);
    EXPECT_DOUBLE_EQ(n_found, c.fstop);
    EXPECT_DOUBLE_EQ(r_found, c.radius);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FstopScanRule,
    ::testing::Values(
        FstopCase{"stops_before_the_first_ray_below", 2.0, 100.0, false, 2.0, 5.0},
        FstopCase{"below_every_fnumber_runs_to_the_last_passing_ray", 0.5, 8.0, false, 10.0 / 8.0, 8.0},
        FstopCase{"above_the_first_fnumber_gives_zero", 2000.0, 100.0, false, 0.0, 0.0},
        FstopCase{"nan_fnumber_is_skipped", 1000.0, 100.0, true, 0.0, 0.0},
        FstopCase{"no_passing_ray_gives_zero", 1.0, -1.0, false, 0.0, 0.0}),
    [](const ::testing::TestParamInfo<FstopCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct Ray {
    Eigen::Vector3d origin, direction;
};

// Camera rays from the sensor centre through a grid of aperture points (camera space, mm).
std::vector<Ray> centre_bundle(const Camera& c)
{
    std::vector<Ray> rays;
    const int n = 24;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double r1 = (i + 0.5) / n, r2 = (j + 0.5) / n;
            int tries = 0;
            AtVector o, d;
            AtRGB w(1.0f, 1.0f, 1.0f);
            trace_po_ray(c, lens_system(c.lens_model), tries, 0.0, 0.0, o, d, w, r1, r2, true);
            if (w.r > 0.0f) rays.push_back({Eigen::Vector3d(o.x, o.y, o.z), Eigen::Vector3d(d.x, d.y, d.z)});
        }
    return rays;
}

// RMS spread of the bundle on the plane at the given distance in front of the camera, as an
// angle seen from the camera: the blur of a point source there, up to the lens's scale.
double angular_blur(const std::vector<Ray>& rays, double distance)
{
    std::vector<Eigen::Vector2d> hits;
    Eigen::Vector2d mean(0.0, 0.0);
    for (const Ray& r : rays) {
        const double t = (-distance - r.origin.z()) / r.direction.z();
        hits.push_back((r.origin + t * r.direction).head<2>());
        mean += hits.back();
    }
    mean /= static_cast<double>(hits.size());
    double sum = 0.0;
    for (const Eigen::Vector2d& h : hits) sum += (h - mean).squaredNorm();
    return std::sqrt(sum / static_cast<double>(hits.size())) / distance;
}

class FocusLands : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        test_support::register_vorlik_nodes();
        AiHostSetConsoleLevel(AI_HOST_ERROR);
    }
    void TearDown() override { AiHostSetConsoleLevel(AI_HOST_INFO); }
};

TEST_P(FocusLands, SharpestOnAxisAtTheFocusDistance)
{
    for (const double focus_cm : {100.0, 300.0}) {
        Camera c;
        real_lens_test::configure_polynomial_camera(c, GetParam(), 4.0, focus_cm);
        c.vignetting_retries = 0;
        AiHostClearMessages();
        c.polynomial_lens_setup();
        EXPECT_TRUE(test_support::messages_containing("Focus check failed").empty()) << "lens " << GetParam();
        const std::vector<Ray> rays = centre_bundle(c);
        ASSERT_GT(rays.size(), 100u);
        double best = 0.0, smallest = 1e30;
        for (double d = 0.5 * c.focus_dist; d < 2.0 * c.focus_dist; d *= 1.002) {
            const double blur = angular_blur(rays, d);
            if (blur < smallest) {
                smallest = blur;
                best = d;
            }
        }
        std::printf("[ focus ] lens %2d  asked %6.0f mm  sharpest at %7.1f mm (%+.1f %%)\n", GetParam(), c.focus_dist,
                    best, 100.0 * (best / c.focus_dist - 1.0));
        EXPECT_NEAR(best, c.focus_dist, 0.05 * c.focus_dist) << "lens " << GetParam();
    }
}

INSTANTIATE_TEST_SUITE_P(Lenses, FocusLands, ::testing::Range(0, lens_model_count), real_lens_test::design_name);

}  // namespace
