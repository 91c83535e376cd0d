// The polynomial-optics set-up with its log block, and the lens operations as Camera members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/camera_fixtures.h"
#include "camera/lens_calibration.h"
#include "camera/real_lens_camera.h"
#include "lens_models/aperture_solvers.h"
#include "test_support.h"

namespace {

// Runs the camera's set-up and reads the outcome twice, from the Camera fields and from the
// recorded log text, so that the two must agree. The fixture tests set parameters, call setup()
// and pick log lines by position or by a phrase; messages pile up between set-ups, so a test that
// looks at a later one clears them first. The remaining tests build a Camera directly and call its
// lens operations and calibration searches without that log.
const char* const separator = "[VORLIK CAMERA] --------------------------------------";

// Keeps the recorded order and every level, so an index into the result is a line of the set-up's
// block, and a camera warning changes the count as well. Calling rfind with position 0 tests for
// the prefix only.
std::vector<AtHostMessage> camera_messages()
{
    std::vector<AtHostMessage> out;
    for (const AtHostMessage& m : AiHostMessages())
        if (m.text.rfind("[VORLIK CAMERA]", 0) == 0) out.push_back(m);
    return out;
}

// The pattern needs exactly one floating-point conversion. Comparing through it checks a value at
// the log's own rounding, six decimals for %f.
std::string format(const char* f, double v)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, f, v);
    return buffer;
}

class PolynomialSetup : public camera_test::CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        // Quietens the console only: the tests still find info messages in AiHostMessages
        // afterwards.
        AiHostSetConsoleLevel(AI_HOST_ERROR);  // 17 lines per set-up
        set("camera_type", 1);
    }
    void TearDown() override
    {
        // Sets the info level outright, not the level found before SetUp, so later tests start
        // from info.
        AiHostSetConsoleLevel(AI_HOST_INFO);
        CameraTest::TearDown();
    }
};

TEST_F(PolynomialSetup, DefaultsGiveTheLogBlock)
{
    const Camera& c = setup();
    const std::vector<AtHostMessage> m = camera_messages();
    // Must stop the test on failure, since indexes up to 16 follow.
    ASSERT_EQ(m.size(), 17u);  // the focus check passes: no warning
    const std::vector<std::string> head = {
        "[VORLIK CAMERA] ----------  LENS CONSTANTS  -----------",
        "[VORLIK CAMERA] Lens name: cooke-speed-panchro-1920-40mm",
        "[VORLIK CAMERA] Lens f-stop: 1.996688",
        separator,
        "[VORLIK CAMERA] Wavelength: 550.000000 nm",
    };
    for (size_t k = 0; k < head.size(); ++k) EXPECT_EQ(m[k].text, head[k]) << k;
    // Entries 5 and 6 wait until the scan has been repeated below, because their expected values
    // come from it.
    EXPECT_EQ(m[7].text, "[VORLIK CAMERA] Lens wide open f-stop: 1.996688");
    EXPECT_EQ(m[8].text, "[VORLIK CAMERA] Lens wide open aperture radius: 7.149964 mm");
    EXPECT_EQ(m[9].text, format("[VORLIK CAMERA] F-stop-calculated aperture radius: %f mm", c.aperture_radius));
    EXPECT_EQ(m[10].text, separator);
    EXPECT_EQ(m[11].text, "[VORLIK CAMERA] User-supplied focus distance: 1500.000000 mm");
    EXPECT_EQ(m[12].text, format("[VORLIK CAMERA] Sensor shift using logarithmic search: %f mm", c.sensor_shift));
    EXPECT_EQ(m[15].text.rfind("[VORLIK CAMERA] Focus test ray: ", 0), 0u);
    EXPECT_EQ(m[16].text, separator);
    for (const AtHostMessage& msg : m) EXPECT_EQ(msg.level, AI_HOST_INFO) << msg.text;

    // "fstop" 0 becomes f/0.01: the scan keeps the last passing ray, at most the wide-open radius;
    // the log gives the f-number of the aperture in use.
    double n = 0.0, r = 0.0;
    // Repeats the scan of the set-up with the stored f-number; n receives the f-number it reached
    // and r the radius.
    c.trace_backwards_for_fstop(c.fstop, n, r);
    double used = n;
    if (r >= 7.149964) {
        ASSERT_TRUE(fnumber_at_height(c, 7.149964, used));
    }
    EXPECT_EQ(m[5].text, format("[VORLIK CAMERA] Calculated f-stop: %f", used));
    // The log prints the radius as scanned, before the cap, while the camera keeps the smaller
    // one. A scan ending at 8 mm would log 8.000000 and leave aperture_radius at 7.149964.
    EXPECT_EQ(m[6].text, format("[VORLIK CAMERA] Calculated aperture radius: %f mm", r));
    EXPECT_EQ(c.aperture_radius, std::min(r, 7.149964));
    EXPECT_EQ(c.focus_dist, 1500.0);
    EXPECT_EQ(c.tan_half_fov, std::tan(0.877287 / 2.0));
}

TEST_F(PolynomialSetup, ExtraShiftIsAddedAfterTheSearch)
{
    set("fstop", 2.8f);
    const double plain_shift = setup().sensor_shift;
    set("extra_sensor_shift", 0.5f);
    // Without this, entry 12 would come from the first set-up, whose line holds the same number,
    // and the check below would say nothing about the second.
    AiHostClearMessages();
    const Camera& shifted = setup();
    // Exact equality is fair here: 0.5 has an exact float and double form, and the sum is the same
    // single addition.
    EXPECT_EQ(shifted.sensor_shift, plain_shift + 0.5);
    EXPECT_EQ(camera_messages().at(12).text,
              format("[VORLIK CAMERA] Sensor shift using logarithmic search: %f mm", plain_shift));
    EXPECT_LT(shifted.aperture_radius, shifted.wide_open_aperture_radius);  // f/2.8 is not capped
}

TEST_F(PolynomialSetup, RepeatedUpdatesAgree)
{
    set("lens_model", 0);
    set("fstop", 2.0f);
    set("focus_dist", 300.0f);
    Camera& c = setup();
    // Copied as plain numbers because the second set-up writes into the same Camera that c refers
    // to.
    const double radius = c.aperture_radius, shift = c.sensor_shift;
    const std::vector<AtHostMessage> first = camera_messages();
    AiHostClearMessages();
    c.setup_camera(universe, node);
    EXPECT_EQ(c.aperture_radius, radius);
    EXPECT_EQ(c.sensor_shift, shift);
    // 300 cm becomes 3000 mm. A set-up that scaled its own earlier result would give 30000 the
    // second time.
    EXPECT_EQ(c.focus_dist, 3000.0);
    const std::vector<AtHostMessage> second = camera_messages();
    ASSERT_EQ(second.size(), first.size());
    for (size_t k = 0; k < first.size(); ++k) EXPECT_EQ(second[k].text, first[k].text);
}

TEST_F(PolynomialSetup, InvalidLensOnTheFirstSetupLogsTheDefaultLens)
{
    set("lens_model", 99);
    setup();
    const std::vector<std::string> names = test_support::messages_containing("Lens name:");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "[VORLIK CAMERA] Lens name: cooke-speed-panchro-1920-40mm");
}

TEST_F(PolynomialSetup, FocusNearerThanTheLensReachesSaysWhatToChange)
{
    // The 150 mm Petzval needs more extension for 50 cm than the search range gives.
    set("lens_model", 20);
    set("fstop", 4.0f);
    set("focus_dist", 50.0f);
    setup();
    const std::vector<std::string> failed = test_support::messages_containing("Focus check failed", AI_HOST_WARNING);
    ASSERT_EQ(failed.size(), 1u);
    const std::string marker = "the nearest distance it can focus is ";
    const size_t at = failed[0].find(marker);
    // Needed before the substr: npos plus the marker's length wraps round to a small index, and
    // the parse would start at the wrong place.
    ASSERT_NE(at, std::string::npos) << failed[0];
    const double nearest = std::stod(failed[0].substr(at + marker.size()));
    // The bounds are in millimetres, so 500 is the 50 cm just refused.
    EXPECT_GT(nearest, 500.0);
    EXPECT_LT(nearest, 1000.0);

    // At the distance it names, the lens focuses.
    AiHostClearMessages();
    set("focus_dist", static_cast<float>(std::ceil(nearest / 10.0)));
    // The distance was rounded up to whole centimetres, for example 612.3 mm to 62 cm, so the
    // request is not nearer than the named limit.
    setup();
    EXPECT_TRUE(test_support::messages_containing("Focus check failed").empty());
}

TEST_F(PolynomialSetup, FocusCheckComparesWithTheFocusDistance)
{
    // A sensor moved on purpose is not reported; the search's own focus is checked.
    set("fstop", 4.0f);
    for (const float extra : {0.0f, 0.5f}) {
        AiHostClearMessages();
        set("extra_sensor_shift", extra);
        setup();
        EXPECT_TRUE(test_support::messages_containing("Focus check failed").empty()) << extra;
        const std::vector<std::string> ray = test_support::messages_containing("Focus test ray: ");
        ASSERT_EQ(ray.size(), 1u);
        const double distance = std::stod(ray[0].substr(ray[0].find(": ") + 2));
        if (extra == 0.0f) {
            // Five per cent of 1500 mm allows 1425 to 1575; the shifted sensor below must come in
            // under 1125.
            EXPECT_NEAR(distance, 1500.0, 0.05 * 1500.0);
        } else {
            EXPECT_LT(distance, 0.75 * 1500.0);  // half a millimetre more extension focuses much nearer
        }
    }
}

TEST_F(PolynomialSetup, FasterThanWideOpenLogsTheFstopUsedAndWarnsOnce)
{
    set("lens_model", 36);  // wide open at f/3.40
    set("fstop", 1.0f);
    const Camera& c = setup();
    EXPECT_EQ(c.aperture_radius, c.wide_open_aperture_radius);
    const std::vector<std::string> used = test_support::messages_containing("Calculated f-stop: ");
    ASSERT_EQ(used.size(), 1u);
    // The tolerance is 0.17, so a log that repeated the requested f/1.0 would fail.
    EXPECT_NEAR(std::stod(used[0].substr(used[0].find(": ") + 2)), 3.40, 0.05 * 3.40);
    EXPECT_EQ(test_support::messages_containing("is faster than", AI_HOST_WARNING).size(), 1u);

    // A reachable f-stop, and the default of 0 (wide open), do not warn.
    for (const float fstop : {4.0f, 0.0f}) {
        AiHostClearMessages();
        set("fstop", fstop);
        setup();
        EXPECT_TRUE(test_support::messages_containing("is faster than").empty()) << fstop;
    }
}

TEST(RealLensOperations, InvalidLensLeavesTheSensorSideAlone)
{
    test_support::register_vorlik_nodes();
    for (const int id : {44, 1000, -1}) {
        Camera c;
        c.lens_model = id;
        Eigen::VectorXd sensor(5), aperture(5);
        // The five entries are the point x and y, the direction in x and y, and the wavelength in
        // micrometres.
        sensor << 1, 2, 0.1, 0.2, 0.55;
        aperture << 3, 4, 5, 6, 7;
        const Eigen::VectorXd s0 = sensor, a0 = aperture;
        c.lens_pt_sample_aperture(sensor, aperture, 1.5);
        EXPECT_EQ(sensor, s0) << id;
        EXPECT_EQ(aperture, a0) << id;
    }
}

TEST(RealLensOperations, InvalidLensSceneSideReturnsZero)
{
    test_support::register_vorlik_nodes();
    for (const int id : {44, -1}) {
        Camera c;
        c.lens_model = id;
        Eigen::VectorXd sensor = Eigen::VectorXd::Constant(5, 9.0), out(5);
        out << 1, 2, 3, 4, 0.75;  // a transmittance left over in the caller's vector
        const Eigen::VectorXd out0 = out;
        // Failure is told by the returned 0, not through out: its last entry still holds the
        // caller's 0.75. The sensor vector, by contrast, is cleared and given the wavelength 0.6.
        EXPECT_EQ(c.lens_lt_sample_aperture(Eigen::Vector3d(0, 0, 1000), Eigen::Vector2d(1, 1), sensor, out, 0.6), 0.0);
        Eigen::VectorXd expected(5);
        expected << 0, 0, 0, 0, 0.6;
        EXPECT_EQ(sensor, expected) << id;
        EXPECT_EQ(out, out0) << id;
    }
}

TEST(RealLensOperations, SensorSideMovesOnlyTheDirection)
{
    test_support::register_vorlik_nodes();
    Camera c;
    c.lens_model = 16;
    Eigen::VectorXd sensor(5), aperture(5);
    sensor << 1.0, -2.0, 0.0, 0.0, 0.55;
    aperture << 1.5, 2.0, 8.0, 9.0, 10.0;
    const Eigen::VectorXd a0 = aperture;
    c.lens_pt_sample_aperture(sensor, aperture, 1.2);
    EXPECT_EQ(sensor(0), 1.0);
    EXPECT_EQ(sensor(1), -2.0);
    EXPECT_EQ(sensor(4), 0.55);
    // The direction started at zero, so this shows that the solve ran and did not merely leave
    // everything alone.
    EXPECT_NE(sensor(3), 0.0);
    EXPECT_EQ(aperture, a0);
}

// The two estimates of the sensor shift for focus at infinity, one from rays traced from infinity
// and one from the forward focus search, agree, and neither is the unshifted sensor.
TEST(RealLensCalibration, InfinityEstimatesAgree)
{
    test_support::register_vorlik_nodes();
    for (const int id : {2, 16, 22, 41}) {
        Camera c;
        real_lens_test::configure_polynomial_camera(c, id, 4.0, 150.0);
        const double traced = c.camera_set_focus_infinity();
        // A very large finite distance stands for infinity in the search.
        const double searched = c.logarithmic_focus_search(999999999.0);
        EXPECT_NEAR(traced, searched, 0.05) << "lens " << id;
        // Two estimates of zero would also agree, so the shift itself must be clearly non-zero,
        // whatever its sign.
        EXPECT_GT(std::fabs(traced), 0.02) << "lens " << id;
    }
}

// Designs 0, 3, 4, 13 and 34 take the direction step of their shared stiffer block; with it the
// f-stop scan at the rated f-number finds the rated radius (design 0 keeps its given outer-pupil
// polynomials, which open about 9 % short).
TEST(RealLensCalibration, HeldDirectionStepOpensTheRatedAperture)
{
    test_support::register_vorlik_nodes();
    EXPECT_EQ(scene_direction_step(lens_system(16)), 0.72);
    // A null system gets the same step as design 16, so the function accepts null.
    EXPECT_EQ(scene_direction_step(nullptr), 0.72);
    for (const int id : {0, 3, 4, 13, 34}) {
        const double step = scene_direction_step(lens_system(id));
        EXPECT_GT(step, 0.05) << "lens " << id;
        // 0.36 is half the ordinary 0.72, so these designs must take a clearly shorter step.
        EXPECT_LT(step, 0.36) << "lens " << id;
        Camera c;
        real_lens_test::configure_polynomial_camera(c, id, 0.0, 150.0);
        double n = 0.0, radius = 0.0;
        // The rated f-number is passed in directly, so the f-stop of 0 configured above does not
        // steer this scan.
        c.trace_backwards_for_fstop(c.wide_open_fstop, n, radius);
        EXPECT_NEAR(radius, c.wide_open_aperture_radius, (id == 0 ? 0.09 : 0.05) * c.wide_open_aperture_radius)
            << "lens " << id;
    }
}

}  // namespace
