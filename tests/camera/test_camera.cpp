/*
 * Checks how node parameters and render options become the fields of a Camera, and which warnings,
 * errors and aborts come with them. Many tests set parameters on the fixture's node, run setup()
 * and compare fields; others build a Camera directly to test one step alone. Host messages
 * accumulate, so the table tests that count them clear the log before each case. Fields are mostly
 * compared exactly, which makes the float or double type of an expected value matter.
 */
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "camera/camera_fixtures.h"
#include "lens_models/lens_constants.h"
#include "lens_models/lens_names.h"

namespace {
using camera_test::CameraTest;
using test_support::messages_containing;

TEST_F(CameraTest, DefaultsGiveTheThinLensValues) {
    const Camera& c = setup();
    EXPECT_EQ(c.camera_type, 0);
    EXPECT_EQ(c.units, 1);
    EXPECT_EQ(c.lens_model, 16);
    EXPECT_EQ(c.sensor_width, 36.0);
    EXPECT_EQ(c.focus_dist, 150.0);
    // The default f-stop 0 opens the thin lens as wide as a lens opens, with a word.
    EXPECT_EQ(c.fstop, 0.5);
    EXPECT_EQ(c.focal_length, 35.0f);
    EXPECT_EQ(c.vignetting_retries, 15);
    EXPECT_EQ(c.exposure, 1.0f);
    EXPECT_EQ(c.optical_vignetting_radius, 1.0f);
    EXPECT_EQ(c.abb_spherical, 0.5f);
    EXPECT_EQ(c.anamorphic_squeeze, 1.0f);
    EXPECT_TRUE(c.enable_dof);
    // Half the sensor width over the focal length is 18 / 35, the same as 36 / 70; the field of
    // view is twice the arctangent of that, rounded to float.
    const float fov = static_cast<float>(2.0 * std::atan(36.0 / 70.0));
    EXPECT_EQ(c.fov, fov);
    // The tangent is taken from the rounded float angle, so the exact comparison has to go through
    // the same float; the direct ratio agrees only to about 1e-7.
    EXPECT_EQ(c.tan_half_fov, std::tan(static_cast<double>(fov) / 2.0));
    EXPECT_NEAR(c.tan_half_fov, 36.0 / 70.0, 1e-7);
    // Focal length over twice the f-stop is 35 mm, and the division by 10 turns it into 3.5 cm.
    EXPECT_EQ(c.aperture_radius, 35.0 / (2.0 * 0.5) / 10.0);
    EXPECT_EQ(c.width, 320u);
    EXPECT_EQ(c.height, 240u);
    EXPECT_TRUE(c.bidir_enabled);
    EXPECT_EQ(messages_containing("[VORLIK] Version: 2.5.0", AI_HOST_INFO).size(), 1u);
    EXPECT_EQ(messages_containing("", AI_HOST_WARNING).size(), 1u);
    EXPECT_EQ(messages_containing("f-stop 0 gives the thin lens no usable aperture: rendering at f/0.5", AI_HOST_WARNING)
                  .size(),
              1u);
}

TEST_F(CameraTest, ParameterClampsAndConversions) {
    struct Case {
        const char* name;
        float value;
        // Widens float and double fields alike to double, so one exact comparison serves all rows.
        // Limits of float fields are therefore written as static_cast<double>(0.01f), which is not
        // the same number as 0.01.
        std::function<double(const Camera&)> field;
        double expected;
    };
    // Out-of-range values are treated in different ways. An f-stop below 0.5 is raised to 0.5 and
    // has no upper limit here, while an exposure of 0 or less goes back to 1. The squeeze is 1
    // minus the parameter, held between 0 and 1: 0.25 gives 0.75, -0.5 gives 1 and 2 gives 0.
    const Case cases[] = {
        {"fstop", 0.0f, [](const Camera& c) { return c.fstop; }, 0.5},
        {"fstop", -1.4f, [](const Camera& c) { return c.fstop; }, 0.5},
        {"fstop", 1e-6f, [](const Camera& c) { return c.fstop; }, 0.5},
        {"fstop", 0.5f, [](const Camera& c) { return c.fstop; }, 0.5},
        {"fstop", 2.8f, [](const Camera& c) { return c.fstop; }, static_cast<double>(2.8f)},
        {"fstop", 1e30f, [](const Camera& c) { return c.fstop; }, static_cast<double>(1e30f)},
        {"exp", 0.0f, [](const Camera& c) { return c.exposure; }, 1.0},
        {"exp", -1.0f, [](const Camera& c) { return c.exposure; }, 1.0},
        {"focal_length_vorlik", -5.0f, [](const Camera& c) { return c.focal_length; }, static_cast<double>(0.01f)},
        {"abb_spherical", 0.0f, [](const Camera& c) { return c.abb_spherical; }, static_cast<double>(0.001f)},
        {"abb_spherical", 1.0f, [](const Camera& c) { return c.abb_spherical; }, static_cast<double>(0.999f)},
        {"bokeh_circle_to_square", 0.0f, [](const Camera& c) { return c.bokeh_circle_to_square; },
         static_cast<double>(0.01f)},
        {"bokeh_circle_to_square", 1.0f, [](const Camera& c) { return c.bokeh_circle_to_square; },
         static_cast<double>(0.99f)},
        {"bokeh_anamorphic", 0.25f, [](const Camera& c) { return c.anamorphic_squeeze; }, 0.75},
        {"bokeh_anamorphic", -0.5f, [](const Camera& c) { return c.anamorphic_squeeze; }, 1.0},
        {"bokeh_anamorphic", 2.0f, [](const Camera& c) { return c.anamorphic_squeeze; }, 0.0},
        {"wavelength", 550.0f, [](const Camera& c) { return c.wavelength; }, 0.001 * 550.0},
        {"focus_dist", 123.5f, [](const Camera& c) { return c.focus_dist; }, 123.5},
    };
    for (const Case& k : cases) {
        // A new node per row keeps the other parameters at their defaults, so no earlier row can
        // influence this one.
        AtNode* fresh = AiNode(universe, AtString("vorlik_camera"), AtString());
        // The setup prefers the render camera named in the options over the node it is handed, so
        // both have to be the fresh node.
        AiNodeSetPtr(options(), AtString("camera"), fresh);
        AiNodeSetFlt(fresh, AtString(k.name), k.value);
        Camera c;
        c.setup_camera(universe, fresh);
        EXPECT_EQ(k.field(c), k.expected) << k.name << " " << k.value;
    }
}

TEST_F(CameraTest, VignettingRetriesAreBounded) {
    // A negative count would trace no camera ray: the default, with a warning.
    const int cases[][2] = {{15, 15}, {0, 0}, {-3, 15}, {-1, 15}, {10000, 10000}, {10001, 10000}, {INT_MAX, 10000}};
    // Zero is a valid count and stays. 10000 is the largest one kept, so 10001 and INT_MAX both
    // come back as 10000.
    for (const auto& k : cases) {
        set("vignetting_retries", k[0]);
        EXPECT_EQ(setup().vignetting_retries, k[1]) << k[0];
    }
}

// A negative multiplier is taken as it is, silently (every spread sample gets the fewest
// splats); one beyond 100 is held at 100, with a warning that names the parameter.
TEST_F(CameraTest, SampleMultiplierRange) {
    const struct {
        int given, kept;
        bool warned;
    } cases[] = {{5, 5, false}, {-1, -1, false}, {100, 100, false}, {101, 100, true}, {1000000000, 100, true}};
    for (const auto& k : cases) {
        // Without this the warning raised for 101 would be counted again for 1000000000.
        AiHostClearMessages();
        set("bidir_sample_mult", k.given);
        EXPECT_EQ(setup().bidir_sample_mult, k.kept) << k.given;
        EXPECT_EQ(messages_containing("is above 100, using 100", AI_HOST_WARNING).size(), k.warned ? 1u : 0u) << k.given;
    }
}

TEST_F(CameraTest, AutomaticUnitsFromMetersPerUnit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float meters_per_unit;
        int units;
        // Stays 0 unless the scale matches none of the named units.
        double scene_unit_meters;
        bool warns;
    };
    // The scales 1, 0.1, 0.01 and 0.001 select units 3, 2, 1 and 0. 0.5 matches none of them, so
    // the unit stays 4 and the scale itself is kept. Zero, negative, NaN and infinite scales fall
    // back to centimetres, unit 1, with a warning.
    const Case cases[] = {{1.0f, 3, 0.0, false},   {0.1f, 2, 0.0, false},   {0.01f, 1, 0.0, false},
                          {0.001f, 0, 0.0, false}, {0.5f, 4, 0.5, false},   {0.0f, 1, 0.0, true},
                          {-2.0f, 1, 0.0, true},   {nan, 1, 0.0, true},     {inf, 1, 0.0, true}};
    set("units", 4);
    for (const Case& k : cases) {
        AiHostClearMessages();
        AiNodeSetFlt(options(), AtString("meters_per_unit"), k.meters_per_unit);
        const Camera& c = setup();
        EXPECT_EQ(c.units, k.units) << k.meters_per_unit;
        EXPECT_EQ(c.scene_unit_meters, k.scene_unit_meters) << k.meters_per_unit;
        EXPECT_EQ(messages_containing("centimetres", AI_HOST_WARNING).size(), k.warns ? 1u : 0u);
    }
    // A named unit ignores meters_per_unit.
    set("units", 0);
    // The option still holds infinity from the last case, which would have given unit 1 had it
    // been consulted.
    EXPECT_EQ(setup().units, 0);
}

TEST_F(CameraTest, IgnoreDofSwitchesDepthOfFieldAndBidirectionalSamplingOff) {
    // This is set on the render options, not on the camera node, and overrides the camera's own
    // depth-of-field switch.
    AiNodeSetBool(options(), AtString("ignore_dof"), true);
    const Camera& c = setup();
    EXPECT_FALSE(c.enable_dof);
    EXPECT_FALSE(c.bidir_enabled);
    EXPECT_EQ(messages_containing("Depth of field is disabled", AI_HOST_WARNING).size(), 1u);
}

TEST_F(CameraTest, BidirectionalStatus) {
    struct Case {
        bool dof;
        int mult;
        bool progressive;
        bool result;
        const char* message;
        int level;
        bool aborts;
    };
    // The rows also fix the order of the checks. Progressive rendering is on in the first three,
    // yet only the third aborts: depth of field being off, or a count of 0, ends the decision
    // earlier with a mere warning.
    const Case cases[] = {
        {false, 5, true, false, "Depth of field is disabled, disabling bidirectional sampling.", AI_HOST_WARNING,
         false},
        {true, 0, true, false, "Bidirectional samples are set to 0, filter will not execute.", AI_HOST_WARNING,
         false},
        {true, 5, true, false, "Progressive rendering is not supported.", AI_HOST_ERROR, true},
        {true, 5, false, true, nullptr, 0, false},
    };
    for (const Case& k : cases) {
        // The abort flag belongs to a universe's render session, so each case gets its own
        // universe and the abort of the third cannot show up in the fourth.
        AtUniverse* u = AiUniverse();
        AiHostClearMessages();
        AiNodeSetBool(AiUniverseGetOptions(u), AtString("enable_progressive_render"), k.progressive);
        Camera c;
        // Only these two fields are set by hand; no camera setup runs, which keeps its messages
        // out of the log.
        c.enable_dof = k.dof;
        c.bidir_sample_mult = k.mult;
        EXPECT_EQ(c.get_bidirectional_status(u), k.result);
        if (k.message) {
            EXPECT_EQ(messages_containing(k.message, k.level).size(), 1u) << k.message;
        }
        EXPECT_EQ(AiRenderIsAborted(AiUniverseGetRenderSession(u)), k.aborts);
        AiUniverseDestroy(u);
    }
}

TEST_F(CameraTest, MissingBokehImageAbortsAndTheSetupGoesOn) {
    set("bokeh_enable_image", true);
    const Camera& c = setup();
    EXPECT_TRUE(AiRenderIsAborted(AiUniverseGetRenderSession(universe)));
    EXPECT_FALSE(c.bokeh_image.isValid());
    // The switch keeps what the user asked for, so it does not tell whether an image was loaded;
    // isValid() does.
    EXPECT_TRUE(c.bokeh_enable_image);
    const auto messages = AiHostMessages();
    // The list's size stands for "not found". The two ASSERT_LT checks below rule it out before
    // messages[error] is read.
    size_t error = messages.size(), version = messages.size();
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].text == "[VORLIK CAMERA] Could not open bokeh image.") error = i;
        if (messages[i].text == "[VORLIK] Version: 2.5.0") version = i;
    }
    ASSERT_LT(error, messages.size());
    ASSERT_LT(version, messages.size());
    // The version line is logged after the error, which shows that the setup ran on past the
    // failed image.
    EXPECT_LT(error, version);
    EXPECT_EQ(messages[error].level, AI_HOST_ERROR);
}

TEST_F(CameraTest, FollowsTheRenderCameraWhenItIsAVorlikCamera) {
    AtNode* render = AiNode(universe, AtString("vorlik_camera"), AtString("render"));
    // Set on the render camera alone: an f-stop of 4 can only come from that node, not from the
    // fixture's.
    AiNodeSetFlt(render, AtString("fstop"), 4.0f);
    AiNodeSetPtr(options(), AtString("camera"), render);
    const Camera& c = setup();
    EXPECT_EQ(c.fstop, 4.0);
    EXPECT_EQ(c.camera_node, render);
    EXPECT_TRUE(messages_containing("", AI_HOST_WARNING).empty());
}

TEST_F(CameraTest, ReadsItsOwnNodeWhenTheRenderCameraIsNoVorlikCamera) {
    set("fstop", 5.6f);
    AtNode* other = AiNode(universe, AtString("vorlik_filter"), AtString("not_a_camera"));
    // Covers no render camera at all and one of another node type. The cast gives both list
    // elements the type AtNode*, since a bare nullptr would keep the list's type from being
    // deduced.
    for (AtNode* render : {static_cast<AtNode*>(nullptr), other}) {
        AiHostClearMessages();
        AiNodeSetPtr(options(), AtString("camera"), render);
        const Camera& c = setup();
        EXPECT_EQ(c.fstop, static_cast<double>(5.6f));
        EXPECT_EQ(c.focus_dist, 150.0);
        EXPECT_EQ(c.camera_node, node);
        EXPECT_EQ(messages_containing("is not a vorlik_camera", AI_HOST_WARNING).size(), 1u);
    }
}

TEST_F(CameraTest, InvalidLensIdsFallBackToTheDefault) {
    // Valid ids run from 0 to 43, so 44 is the first one past the end.
    for (int id : {44, -1, INT_MIN}) {
        AiHostClearMessages();
        set("lens_model", id);
        EXPECT_EQ(setup().lens_model, default_lens_model) << id;
        EXPECT_EQ(messages_containing("cooke__speed_panchro__1920__40mm", AI_HOST_WARNING).size(), 1u) << id;
    }
    // Both ends of the valid range are kept as given.
    for (int id : {0, 43}) {
        set("lens_model", id);
        EXPECT_EQ(setup().lens_model, id);
    }
}

TEST(CameraRecord, AFreshRecordHoldsTheDefaultDesignsLensBlock) {
    // No setup has run: the lens block must already be filled by construction, with exactly the
    // values of the table row.
    const Camera camera;
    const LensConstants& row = lens_constant_table[default_lens_model];
    EXPECT_STREQ(camera.lens_name, row.lens_name);
    EXPECT_EQ(camera.outer_pupil_radius, row.outer_pupil_radius);
    EXPECT_EQ(camera.inner_pupil_distance, row.inner_pupil_distance);
    EXPECT_EQ(camera.wide_open_aperture_radius, row.wide_open_aperture_radius);
    EXPECT_EQ(camera.outer_pupil_shape, row.outer_pupil_shape);
}

TEST_F(CameraTest, NodeMethodsCreateSetUpAndDestroyTheRecord) {
    Camera& c = initialize_and_update();
    EXPECT_EQ(c.focus_dist, 150.0);
    EXPECT_EQ(messages_containing("[VORLIK] Version: 2.5.0", AI_HOST_INFO).size(), 1u);
    // The record is destroyed here, so c must not be used from this point on.
    camera_test::common_methods()->Finish(node);
    // The cleared pointer is what lets the second Finish see that there is nothing left to free.
    EXPECT_EQ(AiNodeGetLocalData(node), nullptr);
    camera_test::common_methods()->Finish(node);  // no record: nothing to do
}

}  // namespace
