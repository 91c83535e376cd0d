/*
 * Checks how accumulated samples become finished bucket pixels, mostly on a hand-built Camera and
 * at the end through the node's own method table. The fixture describes a region 4 pixels wide and
 * 3 high with its corner at (10, 20). A test fills buffers by pixel index, and resolve_one wraps
 * local memory in an output iterator, runs resolve_bucket on it and returns the pixels. Captured
 * messages are shared by the whole process, so they are cleared before each test, while a flag in
 * the Camera keeps later buckets quiet.
 */
#include "vorlik_imager.h"

#include <gtest/gtest.h>

#include <ai_host.h>

#include <cmath>
#include <thread>

#include "accumulation/accumulation_fixtures.h"
#include "test_support.h"

extern "C" const AtNodeMethods* VorlikImagerMtd;

namespace {
using accumulation_fixtures::make_entry;
using accumulation_fixtures::same;
using accumulation_fixtures::size_buffers;
using test_support::messages_containing;

// No buffer in these tests holds a negative value, so a pixel that still equals this was not
// written.
const AtRGBA handed(-1.0f, -2.0f, -3.0f, -4.0f);  // what the bucket held before the imager

class ImagerBucket : public ::testing::Test {
protected:
    void SetUp() override {
        AiHostClearMessages();
        camera.aovs.push_back(make_entry("RGBA", AI_TYPE_RGBA, "gaussian_filter", 0));
        camera.aovs.push_back(make_entry("Z", AI_TYPE_FLOAT, "closest_filter", 1));
        camera.aovs.push_back(make_entry("vorlik_debug", AI_TYPE_FLOAT, "gaussian_filter", 2));
        camera.aovs.push_back(make_entry("var", AI_TYPE_RGBA, "variance_filter", 3));
        // The entries made with true are cryptomatte rank layers. They keep a map from id to
        // coverage and a weight for each pixel.
        camera.aovs.push_back(make_entry("crypto_object00", AI_TYPE_RGBA, "gaussian_filter", 4, true));
        camera.aovs.push_back(make_entry("crypto_object01", AI_TYPE_RGBA, "gaussian_filter", 5, true));
        camera.aovs.push_back(make_entry("crypto_object02", AI_TYPE_RGBA, "gaussian_filter", 6, true));
        camera.aovs.push_back(make_entry("crypto_asset00", AI_TYPE_RGBA, "gaussian_filter", 7, true));
        camera.aovs.push_back(make_entry("vorlik_time", AI_TYPE_FLOAT, "gaussian_filter", 8));
        // Sizing comes after the last entry is added, so that all of them get their 12 pixels.
        size_buffers(camera, 4, 3);
        camera.region_min_x = 10;
        camera.region_min_y = 20;
        // With this off, resolve_bucket reports that it skips and writes nothing.
        camera.bidir_enabled = true;
    }
    // The name must be one that is in the list. If several entries share it, the last one is
    // returned.
    AOVData& record(const char* name) {
        AOVData* found = nullptr;
        for (AOVData& e : camera.aovs)
            if (e.name == AtString(name)) found = &e;
        return *found;
    }
    // One pixel bucket at region pixel (x, y) for each named output; returns what was written.
    std::vector<AtRGBA> resolve_one(const std::vector<std::string>& names, int x, int y, int type = AI_TYPE_RGBA) {
        // Given its full size before any address is taken, so the pointers handed to the iterator
        // stay valid.
        std::vector<AtRGBA> data(names.size(), handed);
        std::vector<AtHostMadeOutput> outputs;
        for (size_t k = 0; k < names.size(); ++k) outputs.push_back({names[k], type, &data[k]});
        AtOutputIterator* it = AiHostMadeOutputIterator(outputs);
        // Tests count pixels from the region's corner, the bucket from the frame's: (1, 1) becomes
        // (11, 21).
        resolve_bucket(camera, it, camera.region_min_x + x, camera.region_min_y + y, 1, 1, "vorlik_imager1");
        AiHostDestroyOutputIterator(it);
        return data;
    }
    Camera camera;
};

// Four rules at one pixel: gaussian values are divided by the weight, closest values are copied
// with alpha 1, the debug output is copied undivided, and a variance output is not written.
TEST_F(ImagerBucket, GaussianClosestDebugAndVarianceRules) {
    // Index 5 is pixel (1, 1) in rows of 4. With a weight of 2, (2, 4, 6, 2) resolves to (1, 2, 3,
    // 1).
    record("RGBA").buffer[5] = AtRGBA(2, 4, 6, 2);
    camera.filter_weight_buffer[5] = 2.0f;
    record("Z").buffer[5] = AtRGBA(0.5f, 0.25f, 0.75f, 0.5f);
    record("vorlik_debug").buffer[5] = AtRGBA(3, 3, 3, 3);
    record("var").buffer[5] = AtRGBA(9, 9, 9, 9);
    record("RGBA").buffer[6] = AtRGBA(0.5f, 0.5f, 0.5f, 0.5f);  // weight 0: undivided
    const auto at5 = resolve_one({"RGBA", "Z", "vorlik_debug", "var"}, 1, 1);
    EXPECT_TRUE(same(at5[0], AtRGBA(1, 2, 3, 1)));
    EXPECT_TRUE(same(at5[1], AtRGBA(0.5f, 0.25f, 0.75f, 1)));
    EXPECT_TRUE(same(at5[2], AtRGBA(3, 3, 3, 3)));
    EXPECT_TRUE(same(at5[3], handed));
    const auto at6 = resolve_one({"RGBA", "Z"}, 2, 1);
    EXPECT_TRUE(same(at6[0], AtRGBA(0.5f, 0.5f, 0.5f, 0.5f)));
    EXPECT_TRUE(same(at6[1], AtRGBA(0, 0, 0, 1)));  // no closest splat reached it
}

// Each layer carries two ranks as id, coverage, id, coverage. Sorted by coverage the ids are 2, 1,
// 3, and dividing by the weight of 2 gives 0.3, 0.15 and 0.05.
TEST_F(ImagerBucket, CryptomatteRanksByCoverage) {
    for (const char* layer : {"crypto_object00", "crypto_object01", "crypto_object02", "crypto_asset00"}) {
        record(layer).crypto_buffer[0] = {{1.0f, 0.3f}, {2.0f, 0.6f}, {3.0f, 0.1f}};
        record(layer).crypto_weight[0] = 2.0f;
    }
    const auto out = resolve_one({"crypto_object00", "crypto_object01", "crypto_object02", "crypto_asset00"}, 0, 0);
    EXPECT_TRUE(same(out[0], AtRGBA(2, 0.3f, 1, 0.15f)));
    // Layer 01 starts at the third rank, so it gets id 3 and then an empty pair.
    EXPECT_TRUE(same(out[1], AtRGBA(3, 0.05f, 0, 0)));
    EXPECT_TRUE(same(out[2], AtRGBA(0, 0, 0, 0)));  // no id of ranks 4 and 5: no coverage
    EXPECT_TRUE(same(out[3], AtRGBA(2, 0.3f, 1, 0.15f)));
    // an empty map, and a weight of 0, write no coverage
    record("crypto_object00").crypto_buffer[1] = {{4.0f, 0.0f}};
    const auto empty_and_unweighted = resolve_one({"crypto_object00", "crypto_object01"}, 1, 0);
    // Id 4 does not appear either: without coverage the id is written as 0 too.
    EXPECT_TRUE(same(empty_and_unweighted[0], AtRGBA(0, 0, 0, 0)));
    EXPECT_TRUE(same(empty_and_unweighted[1], AtRGBA(0, 0, 0, 0)));
    // The offset is twice the layer number, so 01 gives 2 and 02 gives 4. Layer 03 and a name with
    // a different beginning both give 0.
    EXPECT_EQ(cryptomatte_rank_offset("crypto_material01"), 2);
    EXPECT_EQ(cryptomatte_rank_offset("crypto_asset02"), 4);
    EXPECT_EQ(cryptomatte_rank_offset("crypto_asset03"), 0);
    EXPECT_EQ(cryptomatte_rank_offset("mycrypto01"), 0);
}

// Higher coverage sorts first and the id plays no part. Equal coverage gives false, as a strict
// ordering needs, and so does a NaN on either side.
TEST_F(ImagerBucket, CompareTailOrdersByCoverageAlone) {
    compareTail less;
    EXPECT_TRUE(less({1.0f, 0.6f}, {0.0f, 0.3f}));
    EXPECT_FALSE(less({1.0f, 0.3f}, {0.0f, 0.3f}));
    EXPECT_FALSE(less({1.0f, std::nanf("")}, {0.0f, 0.3f}));
    EXPECT_FALSE(less({1.0f, 0.3f}, {0.0f, std::nanf("")}));
}

TEST_F(ImagerBucket, DuplicateRecordsUseTheLastAndUnmatchedOutputsStayAsHanded) {
    camera.aovs.push_back(make_entry("RGBA", AI_TYPE_RGBA, "closest_filter", 9));
    // The new entry has no pixels yet, so the buffers are sized again before any values are
    // written.
    size_buffers(camera, 4, 3);
    camera.aovs.back().buffer[0] = AtRGBA(0.25f, 0.5f, 0.75f, 0.0f);
    camera.aovs.front().buffer[0] = AtRGBA(8, 8, 8, 8);
    camera.filter_weight_buffer[0] = 2.0f;
    const auto out = resolve_one({"RGBA", "unknown", "vorlik_time"}, 0, 0);
    // The first record would have given 8 / 2 = 4 in each channel. The result comes from the
    // second, closest one, whose alpha of 0 is replaced by 1.
    EXPECT_TRUE(same(out[0], AtRGBA(0.25f, 0.5f, 0.75f, 1.0f)));
    EXPECT_TRUE(same(out[1], handed));
    // This output does have a record, unlike the one before it, and is still left alone.
    EXPECT_TRUE(same(out[2], handed));
    // One message for each output of the bucket, with or without a matching record.
    EXPECT_EQ(messages_containing("Imager found AOV").size(), 3u);
    EXPECT_EQ(messages_containing("Imager found AOV unknown of type").size(), 1u);
    ASSERT_EQ(messages_containing("writing to:").size(), 1u);
    EXPECT_EQ(messages_containing("writing to:")[0], "[VORLIK IMAGER] 'vorlik_imager1' writing to: RGBA");
    EXPECT_TRUE(camera.imager_messages_done);
    resolve_one({"RGBA"}, 0, 0);  // later buckets are quiet
    EXPECT_EQ(messages_containing("Imager found AOV").size(), 3u);
}

TEST_F(ImagerBucket, EmptyListWritesNothingAndAnEmptyBucketStillEndsTheMessages) {
    camera.aovs.clear();
    const auto out = resolve_one({"RGBA", "Z"}, 0, 0);
    EXPECT_TRUE(same(out[0], handed));
    EXPECT_EQ(messages_containing("Imager found AOV").size(), 2u);
    // Reset by hand, so that the next call can be seen to set it even with no outputs to go
    // through.
    camera.imager_messages_done = false;
    AtOutputIterator* it = AiHostMadeOutputIterator({});
    resolve_bucket(camera, it, 10, 20, 4, 3, "vorlik_imager1");
    AiHostDestroyOutputIterator(it);
    EXPECT_TRUE(camera.imager_messages_done);
}

TEST_F(ImagerBucket, PixelsOutsideTheRegionAndDataThatIsNotRgbaAreNotTouched) {
    // a 6 x 5 bucket from one pixel above and left of the region's corner
    record("RGBA").buffer.assign(12, AtRGBA(1, 1, 1, 1));
    camera.filter_weight_buffer.assign(12, 1.0f);
    // 6 * 5 = 30 pixels, of which only the 12 inside the region may change.
    std::vector<AtRGBA> data(30, handed);
    std::vector<float> single(30, -1.0f);
    // The depth output is bound as single floats. It has a record, but data that is not RGBA must
    // stay at -1.
    AtOutputIterator* it = AiHostMadeOutputIterator({{"RGBA", AI_TYPE_RGBA, data.data()}, {"Z", AI_TYPE_FLOAT, single.data()}});
    resolve_bucket(camera, it, 9, 19, 6, 5, "vorlik_imager1");
    AiHostDestroyOutputIterator(it);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 6; ++i) {
            // The bucket starts at (9, 19), so its columns 1 to 4 and rows 1 to 3 fall on the
            // region.
            const bool inside = i >= 1 && i <= 4 && j >= 1 && j <= 3;
            EXPECT_TRUE(same(data[static_cast<size_t>(j * 6 + i)], inside ? AtRGBA(1, 1, 1, 1) : handed)) << i << "," << j;
        }
    for (float f : single) EXPECT_EQ(f, -1.0f);
    // the bucket origin at the region's corner reads pixel index 0
    record("RGBA").buffer[0] = AtRGBA(7, 7, 7, 7);
    EXPECT_TRUE(same(resolve_one({"RGBA"}, 0, 0)[0], AtRGBA(7, 7, 7, 7)));
}

// A record whose buffers do not fit its kind is passed over: a rank layer is not read from its
// regular buffer, and an empty colour buffer is not indexed.
TEST_F(ImagerBucket, WrongKindOfBufferIsNotRead) {
    AOVData& crypto = record("crypto_object00");
    crypto.crypto_buffer.clear();  // a rank layer given a regular buffer only
    crypto.crypto_weight.clear();
    crypto.buffer.assign(12, AtRGBA(1, 1, 1, 1));
    AOVData& rgba = record("RGBA");
    rgba.buffer.clear();
    const auto out = resolve_one({"crypto_object00", "RGBA"}, 0, 0);
    EXPECT_TRUE(same(out[0], handed));
    EXPECT_TRUE(same(out[1], handed));
}

TEST_F(ImagerBucket, SkippingIsReportedOnceAndTouchesNothing) {
    camera.bidir_enabled = false;
    record("RGBA").buffer[0] = AtRGBA(5, 5, 5, 5);
    camera.filter_weight_buffer[0] = 1.0f;
    std::vector<std::thread> pool;
    // All eight slots exist before the threads start, and each thread writes only its own, so the
    // outer vector needs no lock.
    std::vector<std::vector<AtRGBA>> outs(8);
    for (int t = 0; t < 8; ++t)
        pool.emplace_back([&, t] {
            outs[static_cast<size_t>(t)].assign(1, handed);
            AtOutputIterator* it = AiHostMadeOutputIterator({{"RGBA", AI_TYPE_RGBA, outs[static_cast<size_t>(t)].data()}});
            resolve_bucket(camera, it, 10, 20, 1, 1, "vorlik_imager1");
            AiHostDestroyOutputIterator(it);
        });
    for (std::thread& th : pool) th.join();
    // Eight buckets meet the same Camera at once, yet the message appears once. The check and the
    // set of its flag must therefore act as one step.
    EXPECT_EQ(messages_containing("[VORLIK IMAGER] Skipping imager").size(), 1u);
    for (const auto& o : outs) EXPECT_TRUE(same(o[0], handed));
}

TEST(ImagerNode, DriverMethodsAndRenderHints) {
    const auto* driver = static_cast<const AtDriverNodeMethods*>(VorlikImagerMtd->dmethods);
    for (int t : {4, 5, 6, 7}) EXPECT_TRUE(driver->DriverSupportsPixelType(nullptr, static_cast<uint8_t>(t)));
    // Includes 3 and 8, the values just outside the accepted range, and the largest byte.
    for (int t : {0, 1, 2, 3, 8, 255}) EXPECT_FALSE(driver->DriverSupportsPixelType(nullptr, static_cast<uint8_t>(t)));
    // The extension list is empty, so its first element is already the terminating null.
    EXPECT_EQ(driver->DriverExtension()[0], nullptr);
    EXPECT_TRUE(driver->DriverNeedsBucket(nullptr, 0, 0, 0, 0, 0));
    EXPECT_TRUE(driver->DriverNeedsBucket(nullptr, -5, 7, 64, 0, 3));

    // This test does not use a fixture, so it registers the node types itself before creating a
    // node.
    test_support::register_vorlik_nodes();
    AtUniverse* universe = AiUniverse();
    AtNode* imager = AiNode(universe, AtString("imager_vorlik"), AtString("im"));
    ASSERT_NE(imager, nullptr);
    EXPECT_TRUE(AiNodeGetBool(imager, AtString("enable")));
    AtRenderSession* session = AiUniverseGetRenderSession(universe);
    // The hints are spoiled with 9 before each pass, so Update has to write them every time and
    // not only on the first call.
    for (int pass = 0; pass < 2; ++pass) {
        AiRenderSetHintInt(session, AtString("imager_padding"), 9);
        AiRenderSetHintInt(session, AtString("imager_schedule"), 9);
        VorlikImagerMtd->cmethods->Update(session, imager);
        int padding = -1, schedule = -1;
        EXPECT_TRUE(AiRenderGetHintInt(session, AtString("imager_padding"), padding));
        EXPECT_TRUE(AiRenderGetHintInt(session, AtString("imager_schedule"), schedule));
        EXPECT_EQ(padding, 0);
        EXPECT_EQ(schedule, 2);
    }
    // a render camera that is no vorlik_camera: the imager reads no Camera and writes nothing
    AtNode* persp = AiNode(universe, AtString("persp_camera"), AtString("cam"));
    // The camera has to be set in the options, because the imager finds its record through the
    // render camera of its universe.
    AiNodeSetPtr(AiUniverseGetOptions(universe), AtString("camera"), persp);
    EXPECT_EQ(render_camera_record(AiNodeGetUniverse(imager)), nullptr);
    AtRGBA pixel = handed;
    AtOutputIterator* it = AiHostMadeOutputIterator({{"RGBA", AI_TYPE_RGBA, &pixel}});
    // Called through the method table, with no Camera record behind it. The driver must return
    // without touching the pixel.
    driver->DriverProcessBucket(imager, it, nullptr, 0, 0, 1, 1, 0);
    AiHostDestroyOutputIterator(it);
    EXPECT_TRUE(same(pixel, handed));
    AiUniverseDestroy(universe);
}

}  // namespace
