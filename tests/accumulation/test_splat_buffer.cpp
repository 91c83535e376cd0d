/*
 * Drives the camera's accumulation and checks the buffers it leaves behind. A splat goes to a
 * pixel of an output's buffer under that output's filter rule: gaussian adds weighted values,
 * closest keeps the value of smallest absolute depth, and variance stores nothing. Cryptomatte
 * outputs gather weighted coverage per id instead. The outputs share the camera's depth and weight
 * buffers, so many checks look at what one output's splat does to state that others use. The last
 * test does the same from several threads at once.
 */
#include "accumulation/splat_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "accumulation/accumulation_fixtures.h"

namespace {
using accumulation_fixtures::make_entry;
using accumulation_fixtures::same;
using accumulation_fixtures::size_buffers;

const AtRGB white(1.0f, 1.0f, 1.0f);

// The index is x + y * width: (3, 2) gives 3 + 2 * 100 = 203, and the last pixel (99, 6) gives
// 699.
TEST(SplatAccumulation, PixelIndexStridesByTheRegionWidth) {
    Camera camera;
    camera.width = 100;
    camera.height = 7;
    EXPECT_EQ(camera.coords_to_linear_pixel(0, 0), 0);
    EXPECT_EQ(camera.coords_to_linear_pixel(99, 6), 100 * 7 - 1);
    EXPECT_EQ(camera.coords_to_linear_pixel(3, 2), 203);
}

TEST(SplatAccumulation, ExtraLuminanceRampsAcrossTheTransition) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        double minimum;
        float transition, energy, luminance, expected;
    };
    // With minimum 2, transition 1 and energy 4, a luminance of 2.5 is halfway up the ramp and
    // adds 2, and from 3 on the full 4 is added. A transition of 0 turns the ramp into a step just
    // above the minimum, with no division by zero showing in the result. NaN adds nothing.
    const Case cases[] = {
        {2, 1, 4, 1, 0},   {2, 1, 4, 2, 0},   {2, 1, 4, 2.5f, 2}, {2, 1, 4, 3, 4}, {2, 1, 4, 10, 4},
        {2, 1, 4, nan, 0}, {2, 0, 4, 2, 0},   {2, 0, 4, 2.01f, 4}, {2, 1, 0, 2.5f, 0}, {2, 1, 0, 10, 0},
    };
    for (const Case& c : cases) {
        Camera camera;
        camera.bidir_add_energy_minimum_luminance = c.minimum;
        camera.bidir_add_energy_transition = c.transition;
        camera.bidir_add_energy = c.energy;
        EXPECT_EQ(camera.additional_luminance_soft_trans(c.luminance), c.expected)
            << c.minimum << " " << c.transition << " " << c.energy << " " << c.luminance;
    }
}

// A 4 x 3 region with one output for each rule that the tests exercise.
class SplatRules : public ::testing::Test {
protected:
    void SetUp() override {
        // An entry's index equals its place in the list. The per-sample value and coverage vectors
        // are addressed by that index, so slot 6 belongs to the cryptomatte output.
        camera.aovs.push_back(make_entry("RGBA", AI_TYPE_RGBA, "gaussian_filter", 0));
        camera.aovs.push_back(make_entry("N", AI_TYPE_VECTOR, "gaussian_filter", 1));
        camera.aovs.push_back(make_entry("Z", AI_TYPE_FLOAT, "closest_filter", 2));
        camera.aovs.push_back(make_entry("P", AI_TYPE_VECTOR, "closest_filter", 3));
        camera.aovs.push_back(make_entry("vorlik_debug", AI_TYPE_FLOAT, "closest_filter", 4));
        camera.aovs.push_back(make_entry("var", AI_TYPE_RGBA, "variance_filter", 5));
        camera.aovs.push_back(make_entry("crypto_object00", AI_TYPE_RGBA, "gaussian_filter", 6, true));
        // Must follow the pushes: it sizes the buffers of the entries already listed and derives
        // aov_count, here 7, from their indices.
        size_buffers(camera, 4, 3);
    }
    AOVData& entry(size_t i) { return camera.aovs[i]; }
    Camera camera;
};

TEST_F(SplatRules, GaussianAddsWeightedValueAndRgbaWeight) {
    // After the value come the added luminance, the depth, a null pointer, the filter weight and
    // the colour weight. The colour weight scales red, green and blue but leaves alpha at 1.
    camera.add_to_buffer(entry(0), 5, AtRGBA(1, 1, 1, 1), 0.0f, 3.0f, nullptr, 1.0f, AtRGB(0, 3, 0));
    EXPECT_TRUE(same(entry(0).buffer[5], AtRGBA(0, 3, 0, 1)));
    EXPECT_EQ(camera.filter_weight_buffer[5], 1.0f);  // the colour weight does not reach it
    // another gaussian output never touches the weight
    camera.add_to_buffer(entry(1), 5, AtRGBA(1, 2, 3, 1), 0.0f, 3.0f, nullptr, 0.5f, white);
    EXPECT_TRUE(same(entry(1).buffer[5], AtRGBA(0.5f, 1.0f, 1.5f, 0.5f)));
    EXPECT_EQ(camera.filter_weight_buffer[5], 1.0f);
}

TEST_F(SplatRules, ExtraLuminanceBrightensOnlyTheColourChannelsOfColourOutputs) {
    // The extra luminance is weighted like the value: (0 + 1) * 0.5 = 0.5 in each colour channel,
    // with alpha left at 0. The vector output below gets no such addition.
    camera.add_to_buffer(entry(0), 0, AtRGBA(0, 0, 0, 0), 1.0f, 3.0f, nullptr, 0.5f, white);
    EXPECT_TRUE(same(entry(0).buffer[0], AtRGBA(0.5f, 0.5f, 0.5f, 0.0f)));
    camera.add_to_buffer(entry(1), 0, AtRGBA(0, 0, 1, 1), 1.0f, 3.0f, nullptr, 0.5f, white);
    EXPECT_TRUE(same(entry(1).buffer[0], AtRGBA(0.0f, 0.0f, 0.5f, 0.5f)));
}

TEST_F(SplatRules, ClosestKeepsTheNearestSplatAndLaterOfEqualDepth) {
    AOVData& z = entry(2);
    // The weight of 0.1 has no effect under the closest rule; the value is stored as it came.
    camera.add_to_buffer(z, 1, AtRGBA(5, 5, 5, 1), 0.0f, 5.0f, nullptr, 0.1f, white);  // empty pixel takes it
    EXPECT_TRUE(same(z.buffer[1], AtRGBA(5, 5, 5, 1)));
    camera.add_to_buffer(z, 1, AtRGBA(6, 6, 6, 1), 0.0f, 6.0f, nullptr, 0.1f, white);  // farther: nothing
    EXPECT_TRUE(same(z.buffer[1], AtRGBA(5, 5, 5, 1)));
    camera.add_to_buffer(z, 1, AtRGBA(-5, 0, 0, 1), 0.0f, -5.0f, nullptr, 0.1f, white);  // equal |depth|: later wins
    EXPECT_TRUE(same(z.buffer[1], AtRGBA(-5, 0, 0, 1)));
    // The depth is kept as an absolute value, which is why -5 ties with the earlier 5.
    EXPECT_EQ(camera.zbuffer[1], 5.0f);
    // depth 0 is taken and leaves the pixel empty: the next splat is taken whatever its depth
    camera.add_to_buffer(z, 2, AtRGBA(0, 0, 0, 1), 0.0f, 0.0f, nullptr, 0.1f, white);
    camera.add_to_buffer(z, 2, AtRGBA(9, 9, 9, 1), 0.0f, 9.0f, nullptr, 0.1f, white);
    EXPECT_TRUE(same(z.buffer[2], AtRGBA(9, 9, 9, 1)));
    // the RGBA entry under the closest rule leaves the weight alone
    AOVData rgba_closest = make_entry("RGBA", AI_TYPE_RGBA, "closest_filter", 0);
    // This entry is not in the camera's list, so size_buffers never saw it and its twelve pixels
    // are made by hand.
    rgba_closest.buffer.assign(12, AtRGBA());
    camera.add_to_buffer(rgba_closest, 3, AtRGBA(1, 1, 1, 1), 0.0f, 1.0f, nullptr, 1.0f, white);
    EXPECT_EQ(camera.filter_weight_buffer[3], 0.0f);
}

TEST_F(SplatRules, DebugHasItsOwnDepthAndIgnoresZeroValues) {
    AOVData& debug = entry(4);
    // A red channel of 0 is enough to skip the splat, even with 7 in the other channels, and the
    // debug depth is then not claimed either.
    camera.add_to_buffer(debug, 0, AtRGBA(0, 7, 7, 7), 0.0f, 2.0f, nullptr, 1.0f, white);
    EXPECT_TRUE(same(debug.buffer[0], AtRGBA(0, 0, 0, 0)));
    EXPECT_EQ(camera.zbuffer_debug[0], 0.0f);
    // a nearer splat of another closest output does not block the debug output, nor the reverse
    camera.add_to_buffer(entry(2), 0, AtRGBA(1, 1, 1, 1), 0.0f, 1.0f, nullptr, 1.0f, white);
    camera.add_to_buffer(debug, 0, AtRGBA(33, 33, 33, 33), 0.0f, 4.0f, nullptr, 1.0f, white);
    EXPECT_TRUE(same(debug.buffer[0], AtRGBA(33, 33, 33, 33)));
    EXPECT_EQ(camera.zbuffer_debug[0], 4.0f);
    EXPECT_EQ(camera.zbuffer[0], 1.0f);
}

TEST_F(SplatRules, VarianceAccumulatesNothing) {
    camera.add_to_buffer(entry(5), 0, AtRGBA(1, 1, 1, 1), 1.0f, 1.0f, nullptr, 1.0f, white);
    EXPECT_TRUE(same(entry(5).buffer[0], AtRGBA(0, 0, 0, 0)));
}

TEST_F(SplatRules, CryptomatteAddsWeightedCoverageAndWeight) {
    AOVData& crypto = entry(6);
    // A sample that hit no id still adds its weight, though it leaves no coverage.
    camera.add_to_buffer_cryptomatte(crypto, 4, {}, 0.25f);
    EXPECT_EQ(crypto.crypto_weight[4], 0.25f);
    EXPECT_TRUE(crypto.crypto_buffer[4].empty());
    // Id 0.25 gathers 0.1 * 0.5 + 0.1 * 1.0 = 0.15 and id 0.75 gathers 0.1 * 0.5 = 0.05, while the
    // weight reaches 0.25 + 0.1 + 0.1 = 0.45.
    camera.add_to_buffer_cryptomatte(crypto, 4, {{0.25f, 0.5f}, {0.75f, 0.5f}}, 0.1f);
    camera.add_to_buffer_cryptomatte(crypto, 4, {{0.25f, 1.0f}}, 0.1f);
    EXPECT_FLOAT_EQ(crypto.crypto_weight[4], 0.45f);
    ASSERT_EQ(crypto.crypto_buffer[4].size(), 2u);
    EXPECT_FLOAT_EQ(crypto.crypto_buffer[4].at(0.25f), 0.15f);
    EXPECT_FLOAT_EQ(crypto.crypto_buffer[4].at(0.75f), 0.05f);
}

TEST_F(SplatRules, UnsizedBuffersAreNeverWritten) {
    AOVData crypto_without_buffers = make_entry("crypto_object00", AI_TYPE_RGBA, "gaussian_filter", 6, true);
    camera.add_to_buffer_cryptomatte(crypto_without_buffers, 0, {{1.0f, 1.0f}}, 1.0f);
    EXPECT_TRUE(crypto_without_buffers.crypto_buffer.empty());
    AOVData regular_without_buffer = make_entry("RGBA", AI_TYPE_RGBA, "gaussian_filter", 0);
    camera.add_to_buffer(regular_without_buffer, 0, AtRGBA(1, 1, 1, 1), 0.0f, 1.0f, nullptr, 1.0f, white);
    EXPECT_TRUE(regular_without_buffer.buffer.empty());
    // Without a buffer for the colour, the shared weight must not grow either.
    EXPECT_EQ(camera.filter_weight_buffer[0], 0.0f);
    // Valid pixels run from 0 to 11, so 12 and -1 lie just outside at either end.
    camera.add_to_buffer(entry(0), 12, AtRGBA(1, 1, 1, 1), 0.0f, 1.0f, nullptr, 1.0f, white);  // past the region
    camera.add_to_buffer(entry(0), -1, AtRGBA(1, 1, 1, 1), 0.0f, 1.0f, nullptr, 1.0f, white);
}

TEST_F(SplatRules, UnspreadSampleGivesEveryOutputOneSplatAtItsOwnPixel) {
    std::vector<AtRGBA> values(camera.aov_count, AtRGBA(0, 0, 0, 0));
    values[0] = AtRGBA(0.5f, 0.25f, 1.0f, 1.0f);
    values[1] = AtRGBA(0.0f, 0.0f, 1.0f, 1.0f);
    values[2] = AtRGBA(2.0f, 2.0f, 2.0f, 1.0f);
    values[3] = AtRGBA(1.0f, 2.0f, -2.0f, 1.0f);
    // A zero debug value is skipped, so the debug depth stays 0 below although the other closest
    // outputs record depth 2.
    values[4] = AtRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    std::vector<CoverageMap> cache(camera.aov_count);
    cache[6] = {{3.0f, 1.0f}};
    // Weight 0.125 scales the gaussian outputs, for example 0.5 * 0.125 = 0.0625, and the closest
    // ones keep their values whole.
    camera.filter_and_add_to_buffer_new(2, 1, -2.0f, nullptr, cache, values, 0.125f);
    const size_t p = 2 + 1 * 4;
    EXPECT_TRUE(same(entry(0).buffer[p], AtRGBA(0.0625f, 0.03125f, 0.125f, 0.125f)));
    EXPECT_TRUE(same(entry(1).buffer[p], AtRGBA(0.0f, 0.0f, 0.125f, 0.125f)));
    EXPECT_TRUE(same(entry(2).buffer[p], values[2]));
    EXPECT_TRUE(same(entry(3).buffer[p], values[3]));
    EXPECT_EQ(camera.zbuffer[p], 2.0f);
    EXPECT_EQ(camera.zbuffer_debug[p], 0.0f);
    EXPECT_EQ(camera.filter_weight_buffer[p], 0.125f);
    EXPECT_EQ(entry(6).crypto_weight[p], 0.125f);
    EXPECT_EQ(entry(6).crypto_buffer[p].at(3.0f), 0.125f);
    for (size_t q = 0; q < 12; ++q) {
        if (q != p) {
            EXPECT_EQ(camera.filter_weight_buffer[q], 0.0f);
        }
    }
}

TEST(SplatAccumulation, NoRoutedOutputsChangeNothing) {
    Camera camera;
    size_buffers(camera, 2, 2);
    // The value and coverage vectors are empty as well, so nothing may be read from them before
    // the list of outputs is consulted.
    camera.filter_and_add_to_buffer_new(1, 1, 1.0f, nullptr, {}, {}, 1.0f);
    for (size_t q = 0; q < 4; ++q) {
        EXPECT_EQ(camera.filter_weight_buffer[q], 0.0f);
        EXPECT_EQ(camera.zbuffer[q], 0.0f);
    }
}

// Eight threads splat into the same few pixels at once: no addition is lost, the stored
// closest value always belongs to its stored depth, and the coverage maps stay whole.
TEST_F(SplatRules, ConcurrentSplatsLoseNothingAndKeepValueWithDepth) {
    constexpr int threads = 8, splats = 3000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it while threads run.
        // Values and coverage are local to a thread; the camera is what they share.
        pool.emplace_back([this, t] {
            std::vector<AtRGBA> values(camera.aov_count);
            std::vector<CoverageMap> cache(camera.aov_count);
            for (int i = 0; i < splats; ++i) {
                // Depths run from 1 to 97. One thread splats a pixel 1000 times with i rising by
                // 3, and since 97 is prime this passes through all remainders, so depth 1 is sure
                // to occur on each pixel.
                const float depth = 1.0f + static_cast<float>((i * 7 + t * 13) % 97);
                // Value and depth are equal, so a value stored beside another splat's depth shows
                // up as a mismatch.
                for (AtRGBA& v : values) v = AtRGBA(depth, depth, depth, 1.0f);
                // Five ids are common to the threads and one belongs to the thread alone, giving 5
                // + 8 = 13 per pixel. The two coverages sum to 1, so total coverage must equal
                // total weight.
                cache[6] = {{static_cast<float>(i % 5), 0.5f}, {100.0f + static_cast<float>(t), 0.5f}};
                SplatSource source{values.data(), values.size(), cache.data(), cache.size(), 0.0f, depth};
                camera.splats.put(i % 3, source, 0.5f, white);
            }
        });
    }
    // The buffers are read without locking below, which needs the writers to have ended.
    for (std::thread& th : pool) th.join();
    // A pixel receives 8 * 3000 / 3 = 8000 splats of weight 0.5, so 4000 in total.
    const float total = 0.5f * threads * splats / 3.0f;
    for (int p = 0; p < 3; ++p) {
        EXPECT_NEAR(camera.filter_weight_buffer[static_cast<size_t>(p)], total, total * 1e-4f);
        EXPECT_NEAR(entry(0).buffer[static_cast<size_t>(p)].a, total, total * 1e-4f);
        EXPECT_EQ(camera.zbuffer[static_cast<size_t>(p)], 1.0f);
        EXPECT_EQ(entry(2).buffer[static_cast<size_t>(p)].r, camera.zbuffer[static_cast<size_t>(p)]);
        EXPECT_EQ(entry(3).buffer[static_cast<size_t>(p)].r, camera.zbuffer[static_cast<size_t>(p)]);
        EXPECT_EQ(entry(4).buffer[static_cast<size_t>(p)].r, camera.zbuffer_debug[static_cast<size_t>(p)]);
        float coverage = 0.0f;
        for (const auto& id : entry(6).crypto_buffer[static_cast<size_t>(p)]) coverage += id.second;
        EXPECT_NEAR(coverage, total, total * 1e-4f);
        EXPECT_EQ(entry(6).crypto_buffer[static_cast<size_t>(p)].size(), 5u + threads);
    }
}

}  // namespace
