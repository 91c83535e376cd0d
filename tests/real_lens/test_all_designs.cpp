// Every lens design against its own constants: the f-stop scan, the focus search and check,
// and the sharpness of the calibrated camera in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "camera_state/pupil_frame.h"
#include "lens_models/aperture_solvers.h"
#include "lens_models/lens_constants.h"
#include "real_lens_camera.h"
#include "test_support.h"

using real_lens_test::configure_polynomial_camera;

namespace {

// The value 1e12 takes when rounded to float. A scene point this far off sends practically
// parallel rays into the lens.
constexpr double far_away = 999999995904.0;

class AllDesigns : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        test_support::register_vorlik_nodes();
        AiHostSetConsoleLevel(AI_HOST_ERROR);  // the set-up logs 18 lines per design
    }
    // Puts the console back to the info level, so the quiet setting does not carry over into other
    // tests.
    void TearDown() override { AiHostSetConsoleLevel(AI_HOST_INFO); }
};

// Designs whose lens data misses a check. A listed design is still measured: when it meets the
// check the test fails, so that the list follows the data; otherwise it is reported as skipped
// with the reason and the measurement.
struct KnownMisses {
    std::vector<int> lenses;
    const char* reason;
};

const KnownMisses fstop_misses = {
    {0, 5, 6, 8, 26, 27, 29, 30, 31, 32},
    "the traced prescription of the design has another f-number at the wide-open radius (designs 5, 6, 8: "
    "about 1.33 against 1.25; 29, 30: 2.52 against 2.67; 31, 32: 2.62 against 2.74; see "
    "tools/lensfit/report.md), which the fitted polynomials follow; design 0 keeps its given outer-pupil x "
    "polynomial (about 540 micrometres RMS from the trace); designs 26 and 27: the reconstructed prescription does not pass the wide-open aperture"};
const KnownMisses focus_search_misses = {
    {20}, "at 0.5 m the 150 mm design needs about 64 mm of extension, beyond the search range of 45 mm"};
const KnownMisses focus_ray_misses = {
    {0,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 23,
     24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43},
    "rays through the outer half of the stop cross 5 % or more away from 1.5 m: at these apertures the "
    "traced prescriptions have longitudinal aberration (for a 50 mm design 0.1 mm at the sensor is about "
    "5 % at 1.5 m), and "
    "a fit direction error above 2e-4 adds to it (tools/lensfit/report.md)"};
// With an empty list every design has to meet the check. The reason is printed only once a design
// is listed.
const KnownMisses spot_misses = {
    {},
    "the fitted polynomials of the design put the projections of one axis point 30 micrometres RMS or "
    "more apart (fit direction error, tools/lensfit/report.md)"};

// Four outcomes: a listed design that misses is skipped, a listed one that meets the check fails,
// and an unlisted one passes or fails by the measurement. GTEST_SKIP returns from this function
// only and not from the calling test, so the call belongs at the end of a test.
void judge(bool met, const KnownMisses& misses, int lens, const std::string& measured)
{
    const bool listed = std::find(misses.lenses.begin(), misses.lenses.end(), lens) != misses.lenses.end();
    if (listed && met) {
        ADD_FAILURE() << "lens " << lens << " now meets this check (" << measured
                      << "); take it off the list of misses";
    } else if (listed) {
        GTEST_SKIP() << "lens " << lens << " misses this check: " << misses.reason << "; measured " << measured;
    } else {
        EXPECT_TRUE(met) << "lens " << lens << ": " << measured;
    }
}

// f-number of the scan's ray at height y by the inner-pupil angle (the formula the scan no
// longer uses), for the comparison table.
double inner_pupil_angle_fnumber(const Camera& c, double y)
{
    double sensor[5] = {0, 0, 0, 0, c.wavelength}, out[5] = {0, 0, 0, 0, 0};
    const OuterPupil pupil{c.outer_pupil_radius, c.outer_pupil_curvature, PupilShape::spherical};
    // Traces from the far point at height y through the aperture at the same height. The position
    // and direction left in out are then turned into a point and a direction in space.
    solve_scene_ray(lens_system(c.lens_model), pupil, Eigen::Vector3d(0, y, far_away), Eigen::Vector2d(0.01, y),
                    sensor, out, c.wavelength);
    Eigen::Vector3d p, d;
    sphereToCs(Eigen::Vector2d(out[0], out[1]), Eigen::Vector2d(out[2], out[3]), p, d,
               c.inner_pupil_distance - c.inner_pupil_curvature, c.inner_pupil_curvature);
    // Takes the angle of the point against the axis and returns 1 / (2 sin(angle)). With y / z =
    // 0.25 the sine is about 0.2425 and the f-number about 2.06. A height of zero would divide by
    // zero, so the caller asks only when the radius is positive.
    const double f = std::sin(std::atan(p.y() / p.z()));
    return 1.0 / (f + f);
}

TEST_P(AllDesigns, FstopScanFindsTheWideOpenRadius)
{
    Camera c;
    configure_polynomial_camera(c, GetParam(), 0.0, 150.0);
    double n = 0.0, r = 0.0;
    c.trace_backwards_for_fstop(c.wide_open_fstop, n, r);
    // The table line is printed before the verdict, so it appears for designs that pass, fail or
    // are skipped alike.
    std::printf("[ f-stop ] lens %2d  radius %9.5f  wide open %9.5f  (%+6.2f %%)  N %8.5f  by inner-pupil angle %8.5f\n",
                GetParam(), r, c.wide_open_aperture_radius, 100.0 * (r / c.wide_open_aperture_radius - 1.0), n,
                r > 0.0 ? inner_pupil_angle_fnumber(c, r) : 0.0);
    char measured[128];
    std::snprintf(measured, sizeof measured, "radius %.5f against %.5f", r, c.wide_open_aperture_radius);
    // The tolerance is relative: a wide-open radius of 20 accepts 19 to 21.
    judge(std::fabs(r - c.wide_open_aperture_radius) <= 0.05 * c.wide_open_aperture_radius, fstop_misses, GetParam(),
          measured);
}

TEST_P(AllDesigns, FocusSearchAndCheckSucceed)
{
    Camera c;
    configure_polynomial_camera(c, GetParam(), 0.0, 150.0);
    bool met = true;
    std::string measured;
    // All three distances are measured even after a miss, so that the message shows the whole
    // picture. The search result is handed to the check, which reports where its ray crosses.
    for (const double target : {500.0, 1500.0, 10000.0}) {
        const double shift = c.logarithmic_focus_search(target);
        double z = 0.0;
        const bool checked = c.trace_ray_focus_check(shift, z);
        // The crossing has to lie short of the target by less than a tenth: for 1500 that is
        // between 1350 and 1500, both excluded.
        met = met && checked && z < target && z > 0.9 * target;
        char text[128];
        std::snprintf(text, sizeof text, "%starget %.0f: shift %.4f, check %s, crossing %.1f", measured.empty() ? "" : "; ",
                      target, shift, checked ? "passed" : "failed", z);
        measured += text;
    }
    judge(met, focus_search_misses, GetParam(), measured);
}

// Closest approach of two lines: the point on the first.
double crossing_distance(const AtVector& o1, const AtVector& d1, const AtVector& o2, const AtVector& d2)
{
    const Eigen::Vector3d p(o1.x, o1.y, o1.z), u(d1.x, d1.y, d1.z), q(o2.x, o2.y, o2.z), v(d2.x, d2.y, d2.z);
    const Eigen::Vector3d w = p - q;
    const double a = u.dot(u), b = u.dot(v), cc = v.dot(v), d = u.dot(w), e = v.dot(w);
    const double t = (b * e - cc * d) / (a * cc - b * b);
    return -(p + t * u).z();  // camera space looks along -z
}

class CalibratedDesign : public AllDesigns {
protected:
    void SetUp() override
    {
        AllDesigns::SetUp();
        const LensConstants* k = lens_constants(GetParam());
        // Stops the design down to 4, or leaves it at its own wide-open f-number if that is
        // larger: 1.4 becomes 4, while 5.6 stays 5.6.
        configure_polynomial_camera(camera, GetParam(), std::max(4.0, k->wide_open_fstop), 150.0);
        // Cleared just before the set-up, so that the search for a focus warning does not find
        // messages from earlier work.
        AiHostClearMessages();
        camera.polynomial_lens_setup();
    }
    Camera camera;
};

TEST_P(CalibratedDesign, SetupFocusesWithoutWarning)
{
    EXPECT_TRUE(test_support::messages_containing("Focus check failed").empty());
    EXPECT_GT(camera.aperture_radius, 0.0);
}

TEST_P(CalibratedDesign, CameraRaysMeetAtTheFocusDistance)
{
    bool met = true;
    std::string measured;
    // One point on the axis and one halfway to the edge; both have to meet the limit.
    for (const double sx : {0.0, 0.5}) {
        // The chief ray runs through the aperture centre.
        int tries = 0;
        AtVector o0, d0;
        AtRGB w0(1, 1, 1);
        double c1 = 0.5, c2 = 0.5;
        camera.trace_ray_fw_po(tries, sx, 0.0, o0, d0, w0, c1, c2, true);
        ASSERT_GT(w0.r, 0.0f) << "chief ray blocked at sx " << sx;
        // On the axis the reference is the optical axis itself, so an error in the fitted chief
        // ray does not enter the measurement. Off the axis the traced chief ray is the reference.
        if (sx == 0.0) {
            o0 = AtVector(0, 0, 0);
            d0 = AtVector(0, 0, -1);
        }
        int used = 0;
        double worst = 0.0;
        for (int i = 0; i < 12; ++i) {
            for (int j = 0; j < 12; ++j) {
                // Centres of a 12 by 12 grid over the unit square. The test below drops indices 3
                // to 8 in both directions, which are 36 cells, and leaves 108 rays at most.
                double r1 = (i + 0.5) / 12.0, r2 = (j + 0.5) / 12.0;
                // Skip the inner half of the stop, where the crossing is ill-conditioned.
                if (std::max(std::fabs(2 * r1 - 1), std::fabs(2 * r2 - 1)) < 0.5) continue;
                AtVector o, d;
                AtRGB w(1, 1, 1);
                camera.trace_ray_fw_po(tries, sx, 0.0, o, d, w, r1, r2, true);
                // A weight of zero marks a blocked ray, whose origin and direction are not used.
                if (w.r == 0.0f) continue;
                const double z = crossing_distance(o, d, o0, d0);
                worst = std::max(worst, std::fabs(z / 1500.0 - 1.0));
                ++used;
            }
        }
        std::printf("[ focus  ] lens %2d  sx %.1f  rays %3d  worst crossing off by %6.2f %%\n", GetParam(), sx, used,
                    100.0 * worst);
        // If every ray were blocked, worst would stay 0 and look perfect. More than 20 rays are
        // therefore required as well. The limit of 0.05 means a crossing strictly between 1425 and
        // 1575.
        met = met && used > 20 && worst < 0.05;
        char text[96];
        std::snprintf(text, sizeof text, "%ssx %.1f: %d rays, worst %.2f %%", measured.empty() ? "" : "; ", sx, used,
                      100.0 * worst);
        measured += text;
    }
    judge(met, focus_ray_misses, GetParam(), measured);
}

TEST_P(CalibratedDesign, AxisPointProjectsToASmallSpot)
{
    std::vector<Eigen::Vector2d> spots;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 12; ++j) {
            // Grid centres from -11/12 to 11/12. The unit disk keeps 112 of the 144, which are
            // then scaled to the calibrated aperture radius.
            const double u = 2.0 * (i + 0.5) / 12.0 - 1.0, v = 2.0 * (j + 0.5) / 12.0 - 1.0;
            if (u * u + v * v > 1.0) continue;
            Eigen::VectorXd sensor = Eigen::VectorXd::Zero(5), out = Eigen::VectorXd::Zero(5);
            const double t = camera.lens_lt_sample_aperture(
                Eigen::Vector3d(0, 0, 1500.0), Eigen::Vector2d(u, v) * camera.aperture_radius, sensor, out, 0.55);
            // Written as a negation so that a NaN result is dropped together with zero and
            // negative ones.
            if (!(t > 0.0)) continue;
            // Back from the shifted start to the sensor plane.
            spots.emplace_back(sensor(0) - camera.sensor_shift * sensor(2), sensor(1) - camera.sensor_shift * sensor(3));
        }
    }
    Eigen::Vector2d mean(0, 0);
    for (const auto& s : spots) mean += s;
    if (!spots.empty()) mean /= static_cast<double>(spots.size());
    double sum = 0.0;
    for (const auto& s : spots) sum += (s - mean).squaredNorm();
    // The spread is taken around the mean, so a shift common to all projections does not count.
    // Spots at 0 and 0.04 mm have their mean at 0.02 and an RMS of 0.02 mm. Without any spots the
    // value is 0, and the count in the final check makes that a miss.
    const double rms = spots.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(spots.size()));
    std::printf("[ spot   ] lens %2d  projections %3zu  rms %8.5f mm\n", GetParam(), spots.size(), rms);
    char measured[96];
    std::snprintf(measured, sizeof measured, "%zu projections, RMS spread %.2f micrometres", spots.size(), rms * 1000.0);
    judge(spots.size() > 20 && rms < 0.030, spot_misses, GetParam(), measured);
}

TEST_P(AllDesigns, SceneSideKeepsTheMeridionalPlaneExact)
{
    const LensConstants* k = lens_constants(GetParam());
    Camera c;
    configure_polynomial_camera(c, GetParam(), 0.0, 150.0);
    for (const double y : {0.1, 0.5}) {
        Eigen::VectorXd sensor = Eigen::VectorXd::Zero(5), out = Eigen::VectorXd::Zero(5);
        // Scene point and aperture point both have x = 0, so by symmetry the ray stays in the y-z
        // plane. The sensor x position and x direction must be exactly zero, with no tolerance, so
        // even a rounding-sized leak between the axes fails.
        c.lens_lt_sample_aperture(Eigen::Vector3d(0, y * k->outer_pupil_radius, 2000.0),
                                  Eigen::Vector2d(0, y * k->aperture_radius_limit), sensor, out, 0.55);
        EXPECT_EQ(sensor(0), 0.0);
        EXPECT_EQ(sensor(2), 0.0);
    }
}

// The range excludes its upper end, so the designs run from 0 to lens_model_count - 1. The derived
// fixture needs its own line below, because an instantiation covers only the tests declared with
// that very fixture.
INSTANTIATE_TEST_SUITE_P(Lenses, AllDesigns, ::testing::Range(0, lens_model_count), real_lens_test::design_name);
INSTANTIATE_TEST_SUITE_P(Lenses, CalibratedDesign, ::testing::Range(0, lens_model_count), real_lens_test::design_name);

}  // namespace
