// The sample iterator a filter walks, border samples, regions, and imagers through the
// output iterator after all filtering.
#include "render_support.h"

#include <algorithm>
#include <cmath>

namespace {
using render_support::RenderTest;

// A camera 10 units before a half-transparent square in front of an opaque floor.
std::string scene(const std::string& options_extra, const std::string& filter = "recording_filter { name f width 3 }") {
    return R"(
options { xres 12 yres 8 AA_samples 3 camera cam bucket_size 5 threads 4 )" + options_extra + R"( }
persp_camera { name cam fov 40 matrix 1 0 0 0 0 1 0 0 0 0 1 0 0 0 10 1 }
)" + filter + R"(
driver_exr { name d filename "/dev/null" input cap }
capture_imager { name cap }
standard_surface { name glass opacity 0.5 0.5 0.5 }
polymesh { name pane vlist 4 1 VECTOR -50 -50 0 50 -50 0 50 50 0 -50 50 0 vidxlist 4 1 UINT 0 1 2 3 nsides 1 1 UINT 4 shader glass }
plane { name wall point 0 0 -5 normal 0 0 1 }
)";
}

TEST_F(RenderTest, SampleIteratorWalksTheSameSamplesAfterResetWithinTheFilterWidth) {
    ASSERT_TRUE(load(scene(R"(outputs 1 1 STRING "RGBA RGBA f d")")));
    ASSERT_EQ(render(), AI_SUCCESS);
    const auto& log = render_support::pixel_log;
    ASSERT_EQ(log.size(), 12u * 8u);
    for (const auto& p : log) {
        // width 3 over 3 x 3 jittered samples a pixel: 3 x 3 pixels' worth, border pixels too
        EXPECT_EQ(p.offsets.size(), 81u) << p.x << "," << p.y;
        EXPECT_EQ(p.offsets, p.offsets_after_reset);
        for (size_t i = 0; i < p.offsets.size(); ++i) {
            EXPECT_GE(p.offsets[i].x, -1.5f);
            EXPECT_LT(p.offsets[i].x, 1.5f);
            EXPECT_GE(p.offsets[i].y, -1.5f);
            EXPECT_LT(p.offsets[i].y, 1.5f);
            EXPECT_FLOAT_EQ(p.inv_density[i], 1.0f / 9.0f);
            // the pane, then the wall behind it
            ASSERT_EQ(p.depth_z[i].size(), 2u);
            EXPECT_LT(p.depth_z[i][0], p.depth_z[i][1]);
        }
    }
    std::vector<std::pair<int, int>> pixels;
    for (const auto& p : log) pixels.emplace_back(p.x, p.y);
    std::sort(pixels.begin(), pixels.end());
    EXPECT_EQ(std::unique(pixels.begin(), pixels.end()), pixels.end());
    EXPECT_EQ(pixels.front(), std::make_pair(0, 0));
    EXPECT_EQ(pixels.back(), std::make_pair(11, 7));
}

// A 1.5-wide window holds the samples of the cells whose centres lie within 0.75 pixels:
// the same count for every pixel, so sqrt(count) / 1.5 rounds to AA_samples.
TEST_F(RenderTest, EveryPixelGetsTheSameSampleCountInItsFilterWindow) {
    for (int aa : {3, 4, 5, 8}) {
        render_support::pixel_log.clear();
        ASSERT_TRUE(load(scene(R"(outputs 1 1 STRING "RGBA RGBA f d")", "recording_filter { name f width 1.5 }")));
        AiNodeSetInt(options(), AtString("AA_samples"), aa);
        ASSERT_EQ(render(), AI_SUCCESS);
        const auto& log = render_support::pixel_log;
        ASSERT_EQ(log.size(), 12u * 8u);
        const size_t per_axis = static_cast<size_t>(aa) + 2 * static_cast<size_t>(std::floor(0.25 * aa + 0.5));
        for (const auto& p : log) {
            ASSERT_EQ(p.offsets.size(), per_axis * per_axis) << "AA " << aa << " pixel " << p.x << "," << p.y;
            EXPECT_EQ(std::lround(std::sqrt(static_cast<double>(p.offsets.size())) / 1.5), aa);
            for (const AtVector2& o : p.offsets) {  // jittered within their cells, so at most one cell beyond
                EXPECT_LT(std::fabs(o.x), 0.75f + 1.0f / static_cast<float>(aa));
                EXPECT_LT(std::fabs(o.y), 0.75f + 1.0f / static_cast<float>(aa));
            }
        }
        AiUniverseDestroy(universe);
        universe = AiUniverse();
    }
}

TEST_F(RenderTest, RegionLimitsTheFilteredPixelsButNotTheirSamples) {
    ASSERT_TRUE(load(scene(R"(outputs 1 1 STRING "RGBA RGBA f d"
        region_min_x 3 region_min_y 2 region_max_x 6 region_max_y 4)")));
    ASSERT_EQ(render(), AI_SUCCESS);
    const auto& log = render_support::pixel_log;
    ASSERT_EQ(log.size(), 4u * 3u);
    for (const auto& p : log) {
        EXPECT_GE(p.x, 3);
        EXPECT_LE(p.x, 6);
        EXPECT_GE(p.y, 2);
        EXPECT_LE(p.y, 4);
        EXPECT_EQ(p.offsets.size(), 81u);
    }
    const auto& image = render_support::captured["RGBA"];
    EXPECT_GT(image.at(4, 3, 3), 0.0f);
    EXPECT_EQ(image.at(0, 0, 3), 0.0f);  // outside the region, never handed to the imager
}

TEST_F(RenderTest, ImagersRunOnEveryBucketAfterAllFilteringInChainOrder) {
    ASSERT_TRUE(load(scene(R"(outputs 2 1 STRING "RGBA RGBA f d" "Z FLOAT box d")",
                           "recording_filter { name f width 1 }\nbox_filter { name box }") +
                     "scale_imager { name twice factor 2 }\n"
                     "imager_denoiser_oidn { name denoise input twice }\n"));
    AtNode* cap = AiNodeLookUpByName(universe, AtString("cap"));
    AiNodeSetInt(cap, AtString("expected_pixels"), 12 * 8);
    AiNodeSetPtr(cap, AtString("input"), AiNodeLookUpByName(universe, AtString("denoise")));
    ASSERT_EQ(render(), AI_SUCCESS);
    EXPECT_EQ(render_support::imager_calls_before_all_filtered.load(), 0);
    const auto& rgba = render_support::captured["RGBA"];
    const auto& z = render_support::captured["Z"];
    ASSERT_EQ(rgba.channels, 4);
    ASSERT_EQ(z.channels, 1);
    // the scale imager ran before the capture, on every pixel: alpha 1 and Z of 10 or a
    // little more came back doubled
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            EXPECT_FLOAT_EQ(rgba.at(x, y, 3), 2.0f) << x << "," << y;
            EXPECT_GE(z.at(x, y), 20.0f);
            EXPECT_LE(z.at(x, y), 22.0f);
        }
}

// A bucket taller than one strip of sampled rows takes the margin rows a strip shares with the
// one above it from that strip: every window holds the samples and depth samples it holds when
// each bucket is one strip, and fewer camera samples are traced.
TEST_F(RenderTest, StripsOfOneBucketShareTheirMarginRows) {
    std::vector<render_support::PixelLog> logs[2];
    std::vector<float> pixels[2];
    int64_t traced[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        render_support::pixel_log.clear();
        ASSERT_TRUE(load(scene(R"(outputs 1 1 STRING "RGBA RGBA f d" yres 30 threads 1)")));
        AiNodeSetInt(options(), AtString("bucket_size"), pass == 0 ? 4 : 30);
        ASSERT_EQ(render(), AI_SUCCESS);
        logs[pass] = render_support::pixel_log;
        std::sort(logs[pass].begin(), logs[pass].end(),
                  [](const auto& a, const auto& b) { return std::make_pair(a.y, a.x) < std::make_pair(b.y, b.x); });
        pixels[pass] = render_support::captured["RGBA"].pixels;
        traced[pass] = AiHostLastRenderStats().camera_samples;
        AiUniverseDestroy(universe);
        universe = AiUniverse();
    }
    ASSERT_EQ(logs[0].size(), 12u * 30u);
    ASSERT_EQ(logs[1].size(), logs[0].size());
    for (size_t i = 0; i < logs[0].size(); ++i) {
        const auto &a = logs[0][i], &b = logs[1][i];
        ASSERT_EQ(std::make_pair(a.x, a.y), std::make_pair(b.x, b.y));
        EXPECT_EQ(a.offsets, b.offsets) << a.x << "," << a.y;
        EXPECT_EQ(a.depth_z, b.depth_z) << a.x << "," << a.y;
    }
    EXPECT_EQ(pixels[0], pixels[1]);
    // Width 3: a margin of one pixel. Buckets of 4 x 4 trace 6 x 6 pixels each, and the last
    // row's buckets of 4 x 2 trace 6 x 4; one bucket 12 wide and 30 tall traces its 14 columns
    // over 32 rows once.
    EXPECT_EQ(traced[0], (3 * 7 * 36 + 3 * 24) * 9);
    EXPECT_EQ(traced[1], 14 * 32 * 9);
}

TEST_F(RenderTest, SameImageWithOneAndWithManyThreads) {
    const std::string text = scene(R"(outputs 1 1 STRING "RGBA RGBA g d")", "gaussian_filter { name g }");
    ASSERT_TRUE(load(text));
    std::vector<float> pixels[2];
    for (int pass = 0; pass < 2; ++pass) {
        AiNodeSetInt(options(), AtString("threads"), pass == 0 ? 1 : 0);
        ASSERT_EQ(render(), AI_SUCCESS);
        pixels[pass] = render_support::captured["RGBA"].pixels;
    }
    EXPECT_EQ(pixels[0], pixels[1]);
}

}  // namespace
