// The candidate shifts, the crossing with y = 0, and the selection rules of the focus search
// and the f-stop scan.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "camera/lens_calibration.h"

namespace {

TEST(LogarithmicValues, CountEndsMiddleAndSteps)
{
    const std::vector<double> v = logarithmic_values();
    ASSERT_EQ(v.size(), 20001u);
    // Equality on doubles is exact here, so a change that alters only rounding fails: the last
    // value stops just short of 45 and the middle one is a tiny negative number, not 0.
    EXPECT_EQ(v.front(), -45.0);
    EXPECT_EQ(v.back(), 44.99999999998311);
    EXPECT_EQ(v[10000], -3.960780467266051e-25);
    EXPECT_EQ(v[1] - v[0], 0.008999549999998635);
    // Steps near zero are about 20000 times finer than at the ends.
    EXPECT_EQ(v[10001] - v[10000], 4.4999999915564207e-07);
    for (size_t k = 1; k < v.size(); ++k) ASSERT_LT(v[k - 1], v[k]) << k;
}

TEST(LinePlaneIntersection, DirectionLengthDoesNotMatter)
{
    // From height 5 the line meets y = 0 at t = 5 with the first direction and t = 2.5 with the
    // second, at z = 5 both times.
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
    // Both 1490 crossings lie 10 below the target; 1600 lies beyond it and is out. A shift outside
    // the list would make at() throw.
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
    // NaN fails every comparison, 2000 is beyond the target, and -1e10 does not qualify although
    // it is below it.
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
    // Starting from -1 shows that the scan itself writes the zeros when nothing qualifies.
    double n_found = -1.0, r_found = -1.0;
    scan_for_fstop(
        c.target, 10.0,
        [&](double y, double& n) {
            // The height must equal the scan's own first height bit for bit, or the NaN is never
            // injected.
            n = (c.nan_first && y == 10.0 * (1.0 / 1000.0)) ? std::numeric_limits<double>::quiet_NaN() : 10.0 / y;
            return y <= c.blocked_above;
        },
        n_found, r_found);
    EXPECT_DOUBLE_EQ(n_found, c.fstop);
    EXPECT_DOUBLE_EQ(r_found, c.radius);
}

// Target 2 is met up to height 5. Target 1000 is met only by the first ray, 10 / 0.01, so making
// that one NaN leaves nothing.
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
