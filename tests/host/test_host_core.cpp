/*
 * Pins down the host interface that the other tests lean on: shared strings, vector and matrix
 * helpers, nodes and their parameters, arrays, captured messages, memory totals and render
 * sessions. The UniverseTest cases work on the fixture's universe, with options() as its first
 * node. Captured messages and memory totals are kept outside the test that causes them, so tests
 * that count them clear the list or compare with a value taken at the start.
 */
#include "test_support.h"

#include <thread>

namespace {
using test_support::UniverseTest;

TEST(AtStringTest, EqualTextsShareOnePointerAndNullReadsEmpty) {
    // Put together at run time, so its bytes lie apart from the literal's; equal pointers then
    // come from the interning and not from two literals sharing storage.
    const std::string built = std::string("vorlik_") + "camera";
    AtString a("vorlik_camera");
    AtString b(built.c_str());
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, AtString("vorlik_filter"));
    AtString null_string(nullptr);
    EXPECT_STREQ(null_string.c_str(), "");
    EXPECT_TRUE(null_string.empty());
    EXPECT_EQ(null_string, AtString());
    EXPECT_EQ(AtString(""), AtString());
}

TEST(AtStringTest, InterningIsSafeAcrossThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start, with one slot for each, so the writes need no lock; the
    // joins come before the read. The threads intern the same 2000 texts to provoke clashes in the
    // string table.
    std::vector<const char*> seen(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < 2000; ++i) AtString(("s" + std::to_string(i)).c_str());
            seen[static_cast<size_t>(t)] = AtString("shared text").c_str();
        });
    }
    for (auto& th : threads) th.join();
    for (const char* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(VectorHelpers, NormalizeLeavesZeroAloneAndHelpersAreSinglePrecision) {
    // A zero length must not lead to a division, which would give NaN.
    EXPECT_EQ(AiV3Normalize(AtVector(0, 0, 0)), AtVector(0, 0, 0));
    const AtVector n = AiV3Normalize(AtVector(3, 0, 4));
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    EXPECT_EQ(AiV3Cross(AtVector(1, 0, 0), AtVector(0, 1, 0)), AtVector(0, 0, 1));
    EXPECT_FLOAT_EQ(AiV3Dist(AtVector(1, 2, 3), AtVector(1, 2, 5)), 2.0f);
    EXPECT_FLOAT_EQ(AiV2Dist(AtVector2(0, 0), AtVector2(3, 4)), 5.0f);
    EXPECT_TRUE(AiV3IsSmall(AtVector(1e-5f, -1e-5f, 0)));
    EXPECT_FALSE(AiV3IsSmall(AtVector(0, 0, 1e-3f)));
    EXPECT_FLOAT_EQ(AiColorMaxRGB(AtRGB(0.1f, 0.7f, 0.3f)), 0.7f);
    EXPECT_FLOAT_EQ(AiColorToGrey(AtRGB(1, 1, 1)), 1.0f);
    // A bias of 0.5 gives the input back exactly, and an input of 0.5 gives the bias itself, here
    // 0.25. Zero and negative inputs give 0.
    EXPECT_EQ(AiBias(0.3f, 0.5f), 0.3f);
    EXPECT_EQ(AiBias(0.0f, 0.2f), 0.0f);
    EXPECT_EQ(AiBias(-1.0f, 0.2f), 0.0f);
    EXPECT_NEAR(AiBias(0.5f, 0.25f), 0.25f, 1e-6f);
    AtMatrix translate;
    // The default matrix is the identity and the offset sits in row 3, as points are multiplied as
    // row vectors: (1, 1, 1) moves to (2, 3, 4).
    translate[3][0] = 1;
    translate[3][1] = 2;
    translate[3][2] = 3;
    EXPECT_EQ(AiM4PointByMatrixMult(translate, AtVector(1, 1, 1)), AtVector(2, 3, 4));
    const AtMatrix back = AiM4Mult(translate, AiM4Invert(translate));
    EXPECT_EQ(back, AtMatrix());
}

TEST_F(UniverseTest, OptionsCarryTheHostDefaults) {
    AtNode* o = options();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(AiNodeGetInt(o, AtString("xres")), 320);
    EXPECT_EQ(AiNodeGetInt(o, AtString("yres")), 240);
    EXPECT_EQ(AiNodeGetInt(o, AtString("AA_samples")), 3);
    for (const char* region : {"region_min_x", "region_min_y", "region_max_x", "region_max_y"}) {
        // INT_MIN cannot be mistaken for a region edge, as 0 could.
        EXPECT_EQ(AiNodeGetInt(o, AtString(region)), INT_MIN) << region;
    }
    EXPECT_EQ(AiNodeGetFlt(o, AtString("meters_per_unit")), 1.0f);
    for (const char* flag : {"ignore_dof", "enable_progressive_render", "enable_adaptive_sampling"}) {
        EXPECT_FALSE(AiNodeGetBool(o, AtString(flag))) << flag;
    }
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(o, AtString("outputs"))), 0u);
    EXPECT_EQ(AiUniverseGetCamera(universe), nullptr);
}

TEST_F(UniverseTest, UndeclaredAndMistypedReadsAnswerZeroSilently) {
    AtNode* camera = AiNode(universe, AtString("vorlik_camera"), AtString("cam"));
    ASSERT_NE(camera, nullptr);
    // Cleared after the node is made, so that the last check sees just what the reads themselves
    // logged.
    AiHostClearMessages();
    const AtString missing("no_such_parameter");
    EXPECT_EQ(AiNodeGetInt(camera, missing), 0);
    EXPECT_EQ(AiNodeGetFlt(camera, missing), 0.0f);
    EXPECT_FALSE(AiNodeGetBool(camera, missing));
    EXPECT_TRUE(AiNodeGetStr(camera, missing).empty());
    EXPECT_EQ(AiNodeGetArray(camera, missing), nullptr);
    EXPECT_EQ(AiNodeGetPtr(camera, missing), nullptr);
    EXPECT_EQ(AiNodeGetRGB(camera, missing), AtRGB());
    EXPECT_EQ(AiNodeGetVec(camera, missing), AtVector());
    // For a matrix the answer is the identity, which is what a default AtMatrix holds, not sixteen
    // zeros.
    EXPECT_EQ(AiNodeGetMatrix(camera, missing), AtMatrix());
    EXPECT_EQ(AiNodeGetFlt(camera, AtString("camera_type")), 0.0f);  // an enum is no float
    EXPECT_EQ(AiNodeGetInt(nullptr, AtString("xres")), 0);
    EXPECT_TRUE(AiHostMessages().empty());
}

TEST_F(UniverseTest, NodesKeepValuesLinksLocalDataAndCreationOrder) {
    AtNode* camera = AiNode(universe, AtString("vorlik_camera"), AtString("cam"));
    AtNode* filter = AiNode(universe, AtString("vorlik_filter"), AtString("vorlik_replaced_filter"));
    AtNode* op = AiNode(universe, AtString("vorlik_operator"), AtString("op"));
    ASSERT_TRUE(camera && filter && op);
    // An unknown type gives null and adds no node, as the count of 4 further down confirms.
    EXPECT_EQ(AiNode(universe, AtString("no_such_type"), AtString("x")), nullptr);

    // An enum reads as its index or as its text, and setting the text moves the index: "automatic"
    // is entry 4.
    EXPECT_EQ(AiNodeGetInt(camera, AtString("lens_model")), 16);
    EXPECT_EQ(AiNodeGetStr(camera, AtString("lens_model")), "cooke__speed_panchro__1920__40mm");
    AiNodeSetStr(camera, AtString("units"), AtString("automatic"));
    EXPECT_EQ(AiNodeGetInt(camera, AtString("units")), 4);
    AiNodeSetFlt(camera, AtString("fstop"), 2.8f);
    EXPECT_EQ(AiNodeGetFlt(camera, AtString("fstop")), 2.8f);
    // The universe's camera is the node this options pointer names; creating a camera node does
    // not set it.
    AiNodeSetPtr(options(), AtString("camera"), camera);
    EXPECT_EQ(AiUniverseGetCamera(universe), camera);

    EXPECT_EQ(AiNodeLookUpByName(universe, AtString("vorlik_replaced_filter")), filter);
    EXPECT_EQ(AiNodeLookUpByName(universe, AtString("missing")), nullptr);
    EXPECT_TRUE(AiNodeIs(filter, AtString("vorlik_filter")));
    EXPECT_FALSE(AiNodeIs(filter, AtString("vorlik_camera")));
    EXPECT_STREQ(AiNodeGetName(op), "op");
    EXPECT_EQ(AiNodeGetUniverse(op), universe);
    EXPECT_EQ(AiNodeEntryGetNameAtString(AiNodeGetNodeEntry(op)), "vorlik_operator");
    EXPECT_GE(AiNodeEntryGetCount(AiNodeEntryLookUp(AtString("vorlik_filter"))), 1);

    int local = 7;
    EXPECT_EQ(AiNodeGetLocalData(camera), nullptr);
    AiNodeSetLocalData(camera, &local);
    EXPECT_EQ(AiNodeGetLocalData(camera), &local);
    // Taken off again before local goes out of scope, or the node would be left with a dangling
    // pointer.
    AiNodeSetLocalData(camera, nullptr);

    std::vector<AtNode*> order;
    AtNodeIterator* it = AiUniverseGetNodeIterator(universe, AI_NODE_ALL);
    while (!AiNodeIteratorFinished(it)) order.push_back(AiNodeIteratorGetNext(it));
    AiNodeIteratorDestroy(it);
    // The options node is there before the test makes its three, so it comes first.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], options());
    EXPECT_EQ(order[1], camera);
    EXPECT_EQ(order[3], op);

    it = AiUniverseGetNodeIterator(universe, AI_NODE_FILTER);
    EXPECT_EQ(AiNodeIteratorGetNext(it), filter);
    EXPECT_TRUE(AiNodeIteratorFinished(it));
    AiNodeIteratorDestroy(it);
}

TEST_F(UniverseTest, ArraysResizeKeepingElementsAndNodesOwnThem) {
    AtArray* outputs = AiArrayAllocate(2, 1, AI_TYPE_STRING);
    AiArraySetStr(outputs, 0, AtString("RGBA RGBA gauss drv"));
    AiArraySetStr(outputs, 1, AtString("Z FLOAT closest drv"));
    EXPECT_FALSE(AiArraySetStr(outputs, 2, AtString("out of range")));
    EXPECT_FALSE(AiArraySetPtr(outputs, 0, nullptr));  // wrong element type
    // The node takes over the array itself and not a copy, so the pointer read back is the same
    // and the test does not destroy it.
    AiNodeSetArray(options(), AtString("outputs"), outputs);

    AtArray* stored = AiNodeGetArray(options(), AtString("outputs"));
    ASSERT_EQ(stored, outputs);
    // Resizing works in place: the node's pointer stays valid, the two old strings are kept and
    // the new slot is filled afterwards.
    ASSERT_TRUE(AiArrayResize(stored, 3, 1));
    AiArraySetStr(stored, 2, AtString("N VECTOR gauss drv"));
    AiNodeSetArray(options(), AtString("outputs"), stored);  // setting the same array back keeps it
    stored = AiNodeGetArray(options(), AtString("outputs"));
    ASSERT_EQ(AiArrayGetNumElements(stored), 3u);
    EXPECT_EQ(AiArrayGetStr(stored, 0), "RGBA RGBA gauss drv");
    EXPECT_EQ(AiArrayGetStr(stored, 1), "Z FLOAT closest drv");
    EXPECT_EQ(AiArrayGetStr(stored, 2), "N VECTOR gauss drv");
    EXPECT_TRUE(AiArrayGetStr(stored, 9).empty());

    AtArray* shaders = AiNodeGetArray(options(), AtString("aov_shaders"));
    AtNode* shader = AiNode(universe, AtString("vorlik_filter"), AtString("f"));
    ASSERT_TRUE(AiArrayResize(shaders, 1, 1));
    EXPECT_TRUE(AiArraySetPtr(shaders, 0, shader));
    EXPECT_EQ(AiArrayGetPtr(shaders, 0), shader);
}

TEST(Messages, AreFormattedCapturedInOrderWithTheirLevel) {
    AiHostClearMessages();
    // The level outlasts this test, so it is put back for later ones. One above error silences the
    // console, but messages are still captured.
    const int level = AiHostGetConsoleLevel();
    AiHostSetConsoleLevel(AI_HOST_ERROR + 1);  // keep the test output quiet
    AiMsgInfo("[VORLIK] Version: %s", "2.5.0");
    AiMsgWarning("value %d of %.2f", 3, 1.5);
    // All 3000 characters must arrive uncut, which a short fixed formatting buffer would not
    // allow.
    AiMsgError("%s", std::string(3000, 'x').c_str());
    AiHostSetConsoleLevel(level);
    const std::vector<AtHostMessage> all = AiHostMessages();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].level, AI_HOST_INFO);
    EXPECT_EQ(all[0].text, "[VORLIK] Version: 2.5.0");
    EXPECT_EQ(all[1].level, AI_HOST_WARNING);
    EXPECT_EQ(all[1].text, "value 3 of 1.50");
    EXPECT_EQ(all[2].level, AI_HOST_ERROR);
    EXPECT_EQ(all[2].text.size(), 3000u);
}

TEST(Memory, CategoryTotalsFollowAddedAndWithdrawnSizes) {
    const AtString category("test_category");
    // The test measures from a baseline: 1000 + 24 raises the total by 1024 and the negative size
    // brings it back. AiMalloc adds nothing to this category by itself, or the rise would be
    // larger.
    const int64_t before = AiHostMemUsage("test_category");
    void* block = AiMalloc(1000);
    ASSERT_NE(block, nullptr);
    AiAddMemUsage(1000, category);
    AiAddMemUsage(24, category);
    EXPECT_EQ(AiHostMemUsage("test_category"), before + 1024);
    AiAddMemUsage(-1024, category);
    AiFree(block);
    AiFree(nullptr);
    EXPECT_EQ(AiHostMemUsage("test_category"), before);
    EXPECT_EQ(AiHostMemUsage("never_used"), 0);
    // A peak does not drop when memory is freed, so the block released above still counts.
    EXPECT_GE(AiHostPeakMalloc(), 1000);
}

TEST_F(UniverseTest, RenderSessionRecordsAbortAndHints) {
    AtRenderSession* session = AiUniverseGetRenderSession(universe);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(AiRenderIsAborted(session));
    AiRenderAbort(session, AI_BLOCKING);
    EXPECT_TRUE(AiRenderIsAborted(session));
    EXPECT_TRUE(AiRenderSetHintInt(session, AtString("imager_schedule"), 2));
    int value = 0;
    EXPECT_TRUE(AiRenderGetHintInt(session, AtString("imager_schedule"), value));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(AiAOVRegister("vorlik_time", AI_TYPE_FLOAT));
    // Registering the same name and type again succeeds, so a caller need not ask first.
    EXPECT_TRUE(AiAOVRegister("vorlik_time", AI_TYPE_FLOAT));
    int type = 0;
    EXPECT_TRUE(AiAOVIsRegistered("vorlik_time", &type));
    EXPECT_EQ(type, AI_TYPE_FLOAT);
}

}  // namespace
