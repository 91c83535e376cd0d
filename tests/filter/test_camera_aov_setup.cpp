// The camera's set-up of the bidirectional filter: status checks, the list of handled
// outputs, the rewritten outputs, the render region, buffers and the cryptomatte wait.
#include <climits>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "filter/aov_list.h"
#include "filter/camera_aov_setup.h"
#include "test_support.h"

// The operator's method table is reached through this symbol, so the fixture can call init, cook
// and cleanup itself, in the order a test needs.
extern "C" const AtNodeMethods* VorlikOperatorMtd;

namespace {
using test_support::messages_containing;

TEST(FixRenderRegion, AsTheHostRendersIt)
{
    // INT_MIN and INT_MAX both mark a corner as not set. One unset corner is enough to give the
    // whole frame, as {10, 20, 30, o} shows, and that does not count as lying outside.
    const int u = INT_MIN, o = INT_MAX;
    const struct {
        int corners[4];
        RenderRegion want;
        bool outside;
    } cases[] = {
        {{u, u, u, u}, {0, 0, 639, 479}, false},
        {{10, 20, 30, o}, {0, 0, 639, 479}, false},
        {{100, 50, 199, 149}, {100, 50, 199, 149}, false},
        {{-20, -5, 700, 500}, {0, 0, 639, 479}, false},
        {{600, 400, 900, 900}, {600, 400, 639, 479}, false},
        {{200, 50, 100, 149}, {0, 0, 639, 479}, true},   // inverted
        {{700, 10, 800, 20}, {0, 0, 639, 479}, true},    // right of the frame
        {{10, -50, 20, -10}, {0, 0, 639, 479}, true},    // above the frame
        {{5, 5, 5, 5}, {5, 5, 5, 5}, false},
    };
    // Corners are inclusive, so a 640 by 480 frame ends at 639 and 479. A region partly outside is
    // clipped without raising the flag: {600, 400, 900, 900} becomes 600, 400 to 639, 479. An
    // inverted region, or one wholly outside, falls back to the full frame and sets the flag. A
    // region of one pixel, 5 to 5, is valid.
    for (const auto& c : cases) {
        bool outside = false;
        const RenderRegion r = fix_render_region(640, 480, c.corners[0], c.corners[1], c.corners[2], c.corners[3], outside);
        EXPECT_EQ(r.min_x, c.want.min_x);
        EXPECT_EQ(r.min_y, c.want.min_y);
        EXPECT_EQ(r.max_x, c.want.max_x);
        EXPECT_EQ(r.max_y, c.want.max_y);
        EXPECT_EQ(outside, c.outside);
    }
}

// The two callbacks below have no argument to carry state, so the threshold and the counters live
// at namespace scope. They keep their values between tests, and a test that reads them has to
// reset them first.
int ready_after = 0;
int tests_made = 0, sleeps_made = 0;
// The counter goes up before the comparison, so with ready_after at 3 the first three calls return
// false and the fourth returns true.
bool ready_after_some(const AtNode*) { return ++tests_made > ready_after; }
void count_sleep() { ++sleeps_made; }

TEST(CryptomatteWait, TestsBeforeEachSleepAndGivesUpAfter500)
{
    const struct {
        int ready_after, tests, sleeps;
        bool ready;
    } cases[] = {{0, 1, 0, true}, {3, 4, 3, true}, {499, 500, 499, true}, {500, 500, 500, false}, {1 << 20, 500, 500, false}};
    // With ready_after at 3 the wait makes 4 tests and 3 sleeps, since the successful test is not
    // followed by a sleep. At 499 the last allowed test succeeds. At 500 all 500 tests fail, each
    // followed by a sleep, and the wait returns false without testing once more.
    for (const auto& c : cases) {
        ready_after = c.ready_after;
        tests_made = sleeps_made = 0;
        EXPECT_EQ(wait_for_cryptomatte(nullptr, ready_after_some, count_sleep), c.ready);
        EXPECT_EQ(tests_made, c.tests);
        EXPECT_EQ(sleeps_made, c.sleeps);
    }
}

// Builds a small scene with a vorlik_camera as render camera, two filters and two drivers. A test
// writes output lines with set_outputs, runs the operator with cook, and then lets the record's
// setup_camera rewrite the lines and size the buffers. The cook has to come before the set-up
// wherever routing is expected.
class CameraAOVSetup : public test_support::UniverseTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first because the nodes below are created in its universe.
        UniverseTest::SetUp();
        camera_node = AiNode(universe, AtString("vorlik_camera"), AtString("cam"));
        AiNodeSetBool(camera_node, AtString("enable_dof"), true);
        AiNodeSetPtr(options(), AtString("camera"), camera_node);
        AiNodeSetInt(options(), AtString("xres"), 640);
        AiNodeSetInt(options(), AtString("yres"), 480);
        // Each text is a node type and a node name, split at the space: "gaussian_filter gauss"
        // makes a gaussian_filter called gauss. The output lines in the tests refer to these nodes
        // by the second word.
        for (const char* f : {"gaussian_filter gauss", "closest_filter nearest", "driver_exr exr", "driver_png png"}) {
            const std::string text = f;
            const size_t space = text.find(' ');
            AiNode(universe, AtString(text.substr(0, space).c_str()), AtString(text.substr(space + 1).c_str()));
        }
    }
    void TearDown() override
    {
        // A test that never cooks leaves op null, and then there is nothing to clean up. Otherwise
        // the operator is cleaned up before the base class tears down.
        if (op) methods().OperatorCleanup(op, nullptr);
        UniverseTest::TearDown();
    }
    static const AtOperatorNodeMethods& methods()
    {
        return *static_cast<const AtOperatorNodeMethods*>(VorlikOperatorMtd->dmethods);
    }
    void set_outputs(const std::vector<std::string>& lines)
    {
        // The array has one motion key and one element per line; an empty vector gives an array
        // with no elements.
        AtArray* a = AiArrayAllocate(static_cast<uint32_t>(lines.size()), 1, AI_TYPE_STRING);
        for (size_t i = 0; i < lines.size(); ++i) AiArraySetStr(a, static_cast<uint32_t>(i), AtString(lines[i].c_str()));
        AiNodeSetArray(options(), AtString("outputs"), a);
    }
    std::vector<std::string> outputs() const { return string_array_lines(AiNodeGetArray(options(), AtString("outputs"))); }
    void cook()
    {
        // The operator node is made and initialised on the first call only. Later calls cook the
        // same node again, which is how a test plays a second scene update.
        if (!op) {
            op = AiNode(universe, AtString("vorlik_operator"), AtString("op"));
            methods().OperatorInit(op, nullptr);
        }
        // Apart from the node itself every argument is null, so a cook that starts to use one of
        // the others needs a change here too.
        methods().OperatorCook(nullptr, op, nullptr, nullptr, nullptr, nullptr);
    }
    void set_region(int min_x, int min_y, int max_x, int max_y)
    {
        AiNodeSetInt(options(), AtString("region_min_x"), min_x);
        AiNodeSetInt(options(), AtString("region_min_y"), min_y);
        AiNodeSetInt(options(), AtString("region_max_x"), max_x);
        AiNodeSetInt(options(), AtString("region_max_y"), max_y);
    }
    AtNode* camera_node = nullptr;
    AtNode* op = nullptr;
    // The record is filled directly by the tests or by setup_camera, and it lives through the
    // whole test, so repeated set-ups also show whether old state is replaced.
    Camera record;
};

TEST_F(CameraAOVSetup, StatusChecksInOrder)
{
    AtRenderSession* session = AiUniverseGetRenderSession(universe);
    // Progressive rendering is on from the start, so several checks could refuse at once. Each
    // stage clears the reason reported last and expects the next one, which pins the order: depth
    // of field, then a sample count of 0, then progressive rendering.
    AiNodeSetBool(options(), AtString("enable_progressive_render"), true);
    record.enable_dof = false;
    record.bidir_sample_mult = 5;
    EXPECT_FALSE(record.get_bidirectional_status(universe));
    EXPECT_EQ(messages_containing("[VORLIK BIDIRECTIONAL] Depth of field is disabled, disabling bidirectional sampling.",
                                  AI_HOST_WARNING).size(), 1u);
    EXPECT_TRUE(messages_containing("Progressive").empty());
    // The first two refusals are mere warnings and let the render go on; the progressive one is an
    // error and aborts it.
    EXPECT_FALSE(AiRenderIsAborted(session));

    AiHostClearMessages();
    record.enable_dof = true;
    record.bidir_sample_mult = 0;
    EXPECT_FALSE(record.get_bidirectional_status(universe));
    EXPECT_EQ(messages_containing("[VORLIK BIDIRECTIONAL] Bidirectional samples are set to 0, filter will not execute.",
                                  AI_HOST_WARNING).size(), 1u);

    AiHostClearMessages();
    // A count of -1 gets past the check for 0, so the progressive check is reached, and with
    // progressive rendering off the same -1 is accepted.
    record.bidir_sample_mult = -1;
    EXPECT_FALSE(record.get_bidirectional_status(universe));
    EXPECT_EQ(messages_containing("[VORLIK BIDIRECTIONAL] Progressive rendering is not supported.", AI_HOST_ERROR).size(),
              1u);
    EXPECT_TRUE(AiRenderIsAborted(session));

    AiHostClearMessages();
    AiNodeSetBool(options(), AtString("enable_progressive_render"), false);
    EXPECT_TRUE(record.get_bidirectional_status(universe));
    EXPECT_TRUE(messages_containing("[VORLIK").empty());
}

TEST_F(CameraAOVSetup, SevenLineCryptomatteExample)
{
    // Three lines grow to seven. RGBA is routed in place, crypto_object keeps its gauss filter,
    // the three internal AOVs follow, then a second crypto_object line and the routed rank layer
    // close the list.
    set_outputs({"RGBA RGBA gauss exr", "crypto_object RGBA gauss exr", "crypto_object00 FLOAT gauss exr"});
    cook();
    record.setup_camera(universe, camera_node);
    const std::vector<std::string> want = {
        "RGBA RGBA vorlik_replaced_filter exr",          "crypto_object RGBA gauss exr",
        "vorlik_debug FLOAT vorlik_replaced_filter exr", "vorlik_time FLOAT vorlik_replaced_filter exr",
        "vorlik_raydir RGB vorlik_replaced_filter exr",  "crypto_object RGBA gauss exr",
        "crypto_object00 FLOAT vorlik_replaced_filter exr"};
    EXPECT_EQ(outputs(), want);
    EXPECT_EQ(record.aov_count, 7u);
    std::vector<int> indexes;
    for (const AOVData& e : record.aovs) indexes.push_back(e.index);
    // An index is the entry's place among the rewritten lines. 1 and 5 are absent because those
    // are the crypto_object lines that kept their own filter.
    EXPECT_EQ(indexes, (std::vector<int>{0, 2, 3, 4, 6}));
    EXPECT_TRUE(record.aovs.back().is_crypto);
    EXPECT_TRUE(record.bidir_enabled);

    // the next update reads the rewritten lines and writes them again
    cook();
    record.setup_camera(universe, camera_node);
    // Cooking lines that are already rewritten must give the same seven; the internal AOVs and the
    // extra crypto_object line may not be added a second time.
    EXPECT_EQ(outputs(), want);
    EXPECT_EQ(record.aov_count, 7u);
}

TEST_F(CameraAOVSetup, FiveOutputsAndCryptomatteLayers)
{
    set_outputs({"RGBA RGBA gauss exr", "RGB RGB gauss png", "Z FLOAT nearest exr", "N VECTOR nearest exr",
                 "P VECTOR nearest exr", "crypto_object RGBA gauss exr", "crypto_object00 FLOAT gauss png",
                 "crypto_object01 FLOAT gauss exr"});
    cook();
    record.setup_camera(universe, camera_node);
    const std::vector<std::string> want = {
        "RGBA RGBA vorlik_replaced_filter exr",           "RGB RGB vorlik_replaced_filter png",
        "Z FLOAT vorlik_replaced_filter exr",             "N VECTOR vorlik_replaced_filter exr",
        "P VECTOR vorlik_replaced_filter exr",            "crypto_object RGBA gauss exr",
        "vorlik_debug FLOAT vorlik_replaced_filter exr",  "vorlik_time FLOAT vorlik_replaced_filter exr",
        "vorlik_raydir RGB vorlik_replaced_filter exr",   "crypto_object RGBA gauss exr",
        "crypto_object00 FLOAT vorlik_replaced_filter png", "crypto_object01 FLOAT vorlik_replaced_filter exr"};
    EXPECT_EQ(outputs(), want);
    EXPECT_EQ(record.aov_count, want.size());
    // The indexes skip 5 and 9, where the two crypto_object lines stand. An ordinary entry's rule
    // is the node type of the filter its line named, so nearest gives closest_filter, while a rank
    // layer holds the filter's name, gauss. The internal AOVs have rules of their own: closest for
    // vorlik_debug, gaussian for the other two.
    const struct {
        const char* name;
        int index, type;
        const char* rule;
    } handled[] = {{"RGBA", 0, 6, "gaussian_filter"},     {"RGB", 1, 5, "gaussian_filter"},
                   {"Z", 2, 4, "closest_filter"},         {"N", 3, 7, "closest_filter"},
                   {"P", 4, 7, "closest_filter"},         {"vorlik_debug", 6, 4, "closest_filter"},
                   {"vorlik_time", 7, 4, "gaussian_filter"}, {"vorlik_raydir", 8, 5, "gaussian_filter"},
                   {"crypto_object00", 10, 4, "gauss"},   {"crypto_object01", 11, 4, "gauss"}};
    // This has to stop the test on a mismatch, since the loop below indexes record.aovs by the
    // table's length.
    ASSERT_EQ(record.aovs.size(), std::size(handled));
    // No region is set in this test, so buffers cover the full 640 by 480 frame.
    const size_t pixels = 640 * 480;
    for (size_t i = 0; i < std::size(handled); ++i) {
        const AOVData& e = record.aovs[i];
        SCOPED_TRACE(handled[i].name);
        EXPECT_EQ(e.name, handled[i].name);
        EXPECT_EQ(e.index, handled[i].index);
        EXPECT_EQ(e.type, handled[i].type);
        EXPECT_EQ(e.filter_type, handled[i].rule);
        // every rank layer gets cryptomatte buffers, on the png driver too
        EXPECT_EQ(e.buffer.size(), e.is_crypto ? 0 : pixels);
        // The two kinds of storage exclude each other: a rank layer has an empty plain buffer and
        // one element per pixel in both cryptomatte buffers, and an ordinary entry has it the
        // other way round.
        EXPECT_EQ(e.crypto_buffer.size(), e.is_crypto ? pixels : 0);
        EXPECT_EQ(e.crypto_weight.size(), e.is_crypto ? pixels : 0);
    }
    const std::pair<const char*, int> registered[] = {{"vorlik_debug", 4}, {"vorlik_time", 4}, {"vorlik_raydir", 5}};
    for (const auto& r : registered) {
        int type = -1;
        EXPECT_TRUE(AiAOVIsRegistered(r.first, &type));
        EXPECT_EQ(type, r.second);
    }
    EXPECT_EQ(messages_containing("[VORLIK BIDIRECTIONAL] Driver 'png' - Adding AOV crypto_object00 of type FLOAT",
                                  AI_HOST_INFO).size(), 1u);
    EXPECT_EQ(record.routed_output_type(AtString("Z")), 4);
    EXPECT_EQ(record.routed_output_type(AtString("N")), 7);
    // Both crypto_object lines keep the gauss filter, so the name is not among the routed ones and
    // its type comes back as 0.
    EXPECT_EQ(record.routed_output_type(AtString("crypto_object")), 0);
}

TEST_F(CameraAOVSetup, RegionSizesTheBuffers)
{
    set_outputs({"RGBA RGBA gauss exr"});
    cook();
    const struct {
        int corners[4];
        int min_x, min_y;
        uint32_t width, height;
        bool warned;
    } cases[] = {
        {{INT_MIN, INT_MIN, INT_MIN, INT_MIN}, 0, 0, 640, 480, false},
        {{100, 50, 199, INT_MAX}, 0, 0, 640, 480, false},
        {{100, 50, 199, 149}, 100, 50, 100, 100, false},
        {{199, 50, 100, 149}, 0, 0, 640, 480, true},
        {{-10, -10, 9, 9}, 0, 0, 10, 10, false},
        {{650, 10, 700, 20}, 0, 0, 640, 480, true},
    };
    // One record is set up again for each case, so the buffers have to shrink and grow with the
    // region. {100, 50, 199, 149} gives 199 - 100 + 1 = 100 pixels each way. {-10, -10, 9, 9} is
    // clipped to 0 through 9, hence 10 by 10 without a warning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corners[0]);
        AiHostClearMessages();
        set_region(c.corners[0], c.corners[1], c.corners[2], c.corners[3]);
        record.setup_camera(universe, camera_node);
        EXPECT_EQ(record.region_min_x, c.min_x);
        EXPECT_EQ(record.region_min_y, c.min_y);
        EXPECT_EQ(record.width, c.width);
        EXPECT_EQ(record.height, c.height);
        // The product is taken in size_t, as the buffers' sizes are, instead of in 32 bits.
        const size_t pixels = static_cast<size_t>(c.width) * c.height;
        EXPECT_EQ(record.zbuffer.size(), pixels);
        EXPECT_EQ(record.zbuffer_debug.size(), pixels);
        EXPECT_EQ(record.filter_weight_buffer.size(), pixels);
        for (const AOVData& e : record.aovs) EXPECT_EQ(e.buffer.size(), pixels);
        EXPECT_EQ(messages_containing("render region lies outside the frame", AI_HOST_WARNING).size(), c.warned ? 1u : 0u);
    }
}

TEST_F(CameraAOVSetup, FilterWidthAndImagerMessages)
{
    set_outputs({"RGBA RGBA gauss exr"});
    cook();
    // Set by hand to show that a new set-up clears it.
    record.imager_messages_done = true;
    record.setup_camera(universe, camera_node);
    EXPECT_EQ(record.filter_width, 1.5f);
    EXPECT_FALSE(record.imager_messages_done);
    // The denoiser is not linked to a driver; its presence in the universe is enough to narrow the
    // width from 1.5 to 1.
    AtNode* oidn = AiNode(universe, AtString("imager_denoiser_oidn"), AtString("denoise"));
    record.setup_camera(universe, camera_node);
    EXPECT_EQ(record.filter_width, 1.0f);
    AiNodeDestroy(oidn);
    // a set-up that refuses bidirectional sampling still sets the width
    AiNodeSetBool(camera_node, AtString("enable_dof"), false);
    // The width is zeroed first, so the 1.5 found below must have been written by the refused
    // set-up and not left by an earlier one.
    record.filter_width = 0.0f;
    record.setup_camera(universe, camera_node);
    EXPECT_FALSE(record.bidir_enabled);
    EXPECT_EQ(record.filter_width, 1.5f);
    // The entries of the earlier successful set-ups must not survive a refusal.
    EXPECT_TRUE(record.aovs.empty());
    EXPECT_EQ(Camera().filter_width, 1.5f);
}

// Without an imager or filter of its own, a scene needs no operator and hears nothing of it; one
// whose driver has an imager_vorlik cannot render without it.
TEST_F(CameraAOVSetup, MissingOperatorLeavesTheOutputs)
{
    const std::vector<std::string> lines = {"RGBA RGBA gauss exr", "crypto_object00 FLOAT gauss exr"};
    set_outputs(lines);
    // No cook has run, so the scene has no operator node. That is accepted quietly until an
    // imager_vorlik is hung on the exr driver below.
    record.setup_camera(universe, camera_node);
    EXPECT_TRUE(messages_containing("Missing operator").empty());
    EXPECT_FALSE(AiRenderIsAborted(AiUniverseGetRenderSession(universe)));
    AtNode* imager = AiNode(universe, AtString("imager_vorlik"), AtString("im"));
    AiNodeSetPtr(AiNodeLookUpByName(universe, AtString("exr")), AtString("input"), imager);
    AiHostClearMessages();
    record.setup_camera(universe, camera_node);
    EXPECT_EQ(messages_containing("[VORLIK] Missing operator: vorlik_operator.", AI_HOST_ERROR).size(), 1u);
    EXPECT_TRUE(AiRenderIsAborted(AiUniverseGetRenderSession(universe)));
    // The abort does not switch sampling off in the record: it stays enabled with its weight
    // buffer at full frame size, but no output is routed and the lines stay as they were.
    EXPECT_TRUE(record.bidir_enabled);
    EXPECT_TRUE(record.aovs.empty());
    EXPECT_EQ(record.aov_count, 0u);
    EXPECT_EQ(record.filter_weight_buffer.size(), 640u * 480u);
    EXPECT_EQ(outputs(), lines);
}

TEST_F(CameraAOVSetup, AnotherRenderCameraRoutesNothing)
{
    const std::vector<std::string> lines = {"RGBA RGBA gauss exr"};
    set_outputs(lines);
    // The operator has cooked here, so the untouched lines must result from the render camera
    // being another node. They also show that the cook alone does not rewrite the outputs.
    cook();
    AtNode* persp = AiNode(universe, AtString("persp_camera"), AtString("persp"));
    AiNodeSetPtr(options(), AtString("camera"), persp);
    record.setup_camera(universe, camera_node);
    EXPECT_FALSE(record.bidir_enabled);
    EXPECT_TRUE(record.aovs.empty());
    EXPECT_EQ(outputs(), lines);
}

TEST_F(CameraAOVSetup, CryptomatteThatNeverGetsReadyTimesOut)
{
    const std::vector<std::string> lines = {"RGBA RGBA gauss exr", "crypto_object RGBA gauss exr"};
    set_outputs(lines);
    cook();
    AtNode* crypto = AiNode(universe, AtString("cryptomatte"), AtString("crypto"));
    AiNodeSetFlt(crypto, AtString("ready_delay"), -1.0f);  // the host's shader that never gets ready
    AtArray* shaders = AiNodeGetArray(options(), AtString("aov_shaders"));
    // n is the old element count and so the index of the new last slot. The shader is appended
    // there, and shaders already in the list keep their places.
    const uint32_t n = AiArrayGetNumElements(shaders);
    AiArrayResize(shaders, n + 1, 1);
    AiArraySetPtr(shaders, n, crypto);
    EXPECT_EQ(last_cryptomatte_shader(options()), crypto);

    // the camera's steps after its status check, with a sleep that only counts
    record.options_node = options();
    // Calling the later steps directly skips the status check in setup_camera, so what they need
    // from it, the options node and the enabled flag, is set by hand.
    record.bidir_enabled = true;
    // The counter still holds what earlier tests left in it.
    sleeps_made = 0;
    record.setup_bidirectional_outputs(universe, count_sleep);
    EXPECT_EQ(sleeps_made, cryptomatte_max_sleeps);
    EXPECT_EQ(messages_containing("[VORLIK] Timed out waiting for cryptomatte setup.", AI_HOST_INFO).size(), 1u);
    EXPECT_TRUE(record.cryptomatte_timed_out);
    // Found and timed out are separate facts: the shader was there but never became ready, so both
    // flags are true.
    EXPECT_TRUE(record.cryptomatte_found);
    // nothing to add into: sampling is off, and says so
    EXPECT_FALSE(record.bidir_enabled);
    EXPECT_EQ(messages_containing("disabling bidirectional sampling", AI_HOST_WARNING).size(), 1u);
    EXPECT_TRUE(record.filter_weight_buffer.empty());
    EXPECT_TRUE(record.aovs.empty());
    EXPECT_EQ(outputs(), lines);
}

// The set-up sees when a distant sample would take hundreds of splats, and says which parameter
// sets them.
TEST_F(CameraAOVSetup, WarnsWhenTheSplatWorkWillExplode)
{
    set_outputs({"RGBA RGBA gauss exr"});
    cook();
    // Both parameters count. At f/1.4 a mult of 5 stays quiet and 100 warns, while 20 is already
    // too much at f/0.5, because a smaller f-number opens the aperture and spreads a distant
    // sample over more pixels.
    const struct {
        int mult;
        float fstop;
        bool warned;
    } cases[] = {{5, 2.8f, false}, {5, 1.4f, false}, {100, 1.4f, true}, {20, 0.5f, true}};
    for (const auto& k : cases) {
        // The values go on the camera node and not into the record, since setup_camera is the call
        // that has to pick them up.
        AiNodeSetInt(camera_node, AtString("bidir_sample_mult"), k.mult);
        AiNodeSetFlt(camera_node, AtString("fstop"), k.fstop);
        AiNodeSetInt(options(), AtString("AA_samples"), 3);
        AiHostClearMessages();
        record.setup_camera(universe, camera_node);
        EXPECT_EQ(messages_containing("Lower bidir_sample_mult", AI_HOST_WARNING).size(), k.warned ? 1u : 0u)
            << k.mult << " at f/" << k.fstop;
    }
}

}  // namespace
