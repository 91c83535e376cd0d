/*
 * Checks how many lens projections a sample gets, and how the walk over one pixel's samples tells
 * spread from unspread ones and adds them to the output buffers. The count tests call splat_count
 * directly. The walk tests set up a camera with a small pixel region, hand made-up samples to
 * filter_pixel_bidirectional through an iterator, and read weights, colours and the debug output
 * back from the buffers. Those add up from walk to walk, so a test that walks in a loop resets
 * them first.
 */
#include "filter/sample_walk.h"

#include <gtest/gtest.h>

#include <ai_host.h>

#include <cmath>
#include <limits>

#include "accumulation/accumulation_fixtures.h"
#include "test_support.h"

namespace {
using accumulation_fixtures::make_entry;
using accumulation_fixtures::same;
using accumulation_fixtures::size_buffers;
using test_support::messages_containing;
using Values = std::vector<std::pair<std::string, AtRGBA>>;

TEST(SplatCount, GrowsWithDefocusBrightnessAndMultiplier) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SplatCount typical = splat_count(1.0f, 5, 1080, 1.0f, 2.25f / 20.0f, 1);
    EXPECT_EQ(typical.sample_multiplier, 5.0f);
    EXPECT_GT(typical.c * (2.25f / 20.0f), 32.0f);
    EXPECT_LT(typical.c * (2.25f / 20.0f), 33.0f);
    EXPECT_EQ(typical.n, 33);
    EXPECT_EQ(typical.attempt_limit, 165);
    EXPECT_EQ(typical.inv_n, 1.0f / 33.0f);
    // Luminance is held at 20 before its root is taken, so 30 gives sqrt(20) * 5, about 22.4.
    EXPECT_EQ(splat_count(30.0f, 5, 1080, 1.0f, 0.1f, 1).sample_multiplier,
              static_cast<float>(std::sqrt(20.0) * 5.0));
    // A negative luminance counts as zero instead of giving a NaN root; c is then 0 and the count
    // falls to its floor of 4.
    EXPECT_EQ(splat_count(-1.0f, 5, 1080, 1.0f, 0.1f, 1).sample_multiplier, 0.0f);
    EXPECT_EQ(splat_count(-1.0f, 5, 1080, 1.0f, 0.1f, 1).n, 4);
    EXPECT_EQ(splat_count(nan, 5, 1080, 1.0f, 0.1f, 1).n, 4);
    // c times the inverse density of 0, 2000.5, NaN and 1e12
    struct Case {
        float c_times_density;
        int n;
    };
    // Counts stay within 4 to 2000. NaN has to be caught before the conversion to int, which is
    // undefined for it, and ends at the floor.
    for (const Case& k : {Case{0.0f, 4}, Case{2000.5f, 2000}, Case{nan, 4}, Case{1e12f, 2000}}) {
        // luminance 1, multiplier 1, height 1000: c = 1e-5 * (1000 coc)^2 = 10 coc^2
        const float coc = std::sqrt(k.c_times_density / 10.0f);
        EXPECT_EQ(splat_count(1.0f, 1, 1000, coc, 1.0f, 1).n, k.n) << k.c_times_density;
    }
    EXPECT_EQ(splat_count(1.0f, 1, 1000, std::numeric_limits<float>::infinity(), 1.0f, 1).n, 2000);
}

// With three passes to an attempt the count must divide by three. It is rounded up after the floor
// is applied, so 0 becomes 4 and then 6, but the cap goes down to 1998 so as not to exceed 2000.
TEST(SplatCount, ThreePassAttemptsGiveWholeAttempts) {
    struct Case {
        float c_times_density;
        int n;
    };
    // 4 -> 6, 33 stays, 34 -> 36,, the cap 2000 -> 1998
    for (const Case& k : {Case{0.0f, 6}, Case{32.5f, 33}, Case{33.5f, 36}, Case{1e12f, 1998}}) {
        const float coc = std::sqrt(k.c_times_density / 10.0f);
        const SplatCount count = splat_count(1.0f, 1, 1000, coc, 1.0f, 3);
        EXPECT_EQ(count.n, k.n) << k.c_times_density;
        // The share follows the rounded count: 36 projections weigh 1/36 each, where 1/34 would
        // add up to more than one.
        EXPECT_EQ(count.inv_n, 1.0f / static_cast<float>(k.n));
        EXPECT_EQ(count.attempt_limit, 5 * k.n);
    }
}

class SampleCount : public test_support::UniverseTest {};

TEST_F(SampleCount, OffOnceWithOneWarningWhenTheCountDoesNotFit) {
    Camera camera;
    camera.bidir_enabled = true;
    // sqrt(20) / 1.5 is about 2.98 and still accepted; an accepted value leaves the switch as it
    // was.
    EXPECT_TRUE(check_sample_count(camera, static_cast<float>(std::sqrt(20.0) / 1.5), 3));
    EXPECT_TRUE(camera.bidir_enabled);
    EXPECT_FALSE(check_sample_count(camera, 2.0f, 2));  // AA_samples 2 is refused whatever the count
    EXPECT_FALSE(camera.bidir_enabled);
    EXPECT_FALSE(check_sample_count(camera, 3.6f, 3));
    EXPECT_FALSE(check_sample_count(camera, std::numeric_limits<float>::infinity(), 3));
    EXPECT_FALSE(check_sample_count(camera, 3.0f, 3) && camera.bidir_enabled);  // never switched back on
    // The refusals of 2.0, 3.6 and infinity share one warning, so repeating the check does not
    // fill the log.
    EXPECT_EQ(messages_containing("[VORLIK BIDIRECTIONAL]", AI_HOST_WARNING).size(), 1u);
}

// One pixel of made-up samples walked with a thin-lens camera focused at 100 cm: a sample's
// spread flag shows in the closest-rule "vorlik_debug" output (N when spread, nothing stored
// when not). The camera type has no back-projection, so every sample takes the unspread path;
// its circle of confusion is that of a thin lens of radius 0.625 cm.
class SampleWalk : public test_support::UniverseTest {
protected:
    void SetUp() override {
        test_support::UniverseTest::SetUp();
        camera.camera_node = AiNode(universe, AtString("vorlik_camera"), AtString("cam"));
        camera.camera_type = 2;
        camera.units = 1;
        camera.focal_length = 35.0f;
        camera.focus_dist = 100.0;
        camera.aperture_radius = 35.0 / (2.0 * 2.8);  // millimetres, as no conversion applies
        camera.bidir_sample_mult = 5;
        camera.xres = 8;
        camera.yres = 8;
        camera.region_min_x = 2;
        camera.region_min_y = 2;
        // The tests address these outputs by their place in the list, so a new one belongs at the
        // end.
        camera.aovs.push_back(make_entry("RGBA", AI_TYPE_RGBA, "gaussian_filter", 0));
        camera.aovs.push_back(make_entry("vorlik_debug", AI_TYPE_FLOAT, "closest_filter", 1));
        camera.aovs.push_back(make_entry("col", AI_TYPE_RGB, "closest_filter", 2));
        camera.aovs.push_back(make_entry("fl", AI_TYPE_FLOAT, "closest_filter", 3));
        camera.aovs.push_back(make_entry("vec", AI_TYPE_VECTOR, "closest_filter", 4));
        camera.aovs.push_back(make_entry("other", AI_TYPE_NONE, "closest_filter", 5));
        camera.aovs.push_back(make_entry("crypto_object00", AI_TYPE_RGBA, "gaussian_filter", 6, true));
        size_buffers(camera, 4, 4);
        camera.aov_count = 8;
    }
    // A sample at camera-space depth z with the given extra AOVs.
    static AtHostMadeSample at_depth(float z, Values extra = {}) {
        AtHostMadeSample s;
        // P looks along -z while Z is the positive distance. The alpha of 0.1 in col shows that it
        // is not copied: the output gets 1.
        s.values = {{"RGBA", AtRGBA(1, 1, 1, 1)}, {"P", AtRGBA(0, 0, z, 0)}, {"Z", AtRGBA(-z, 0, 0, 0)},
                    {"col", AtRGBA(0.25f, 0.5f, 0.75f, 0.1f)}, {"fl", AtRGBA(2, 0, 0, 0)},
                    {"vec", AtRGBA(1, -2, 3, 0)}, {"other", AtRGBA(9, 9, 9, 9)}};
        // Extras go last, and the cases that repeat P or Z rely on the later entry being the one
        // read.
        for (auto& e : extra) s.values.push_back(e);
        return s;
    }
    // Walks one pixel (4, 3) holding the samples; returns the debug value stored at its pixel.
    float walk(const std::vector<AtHostMadeSample>& samples, float inv_density = 0.1f, bool adaptive = false) {
        AtHostMadePixel p;
        p.x = 4;
        p.y = 3;
        p.aovs = {{"P", AI_TYPE_VECTOR},       {"Z", AI_TYPE_FLOAT},           {"vorlik_raydir", AI_TYPE_RGB},
                  {"volume", AI_TYPE_RGB},     {"transmission", AI_TYPE_RGBA}, {"vorlik_ignore", AI_TYPE_FLOAT},
                  {"vorlik_time", AI_TYPE_FLOAT}, {"opacity", AI_TYPE_RGB},    {"crypto_object00", AI_TYPE_FLOAT},
                  {"col", AI_TYPE_RGB},        {"fl", AI_TYPE_FLOAT},          {"vec", AI_TYPE_VECTOR},
                  {"other", AI_TYPE_INT}};
        p.samples = samples;
        AtAOVSampleIterator* it = AiHostMadeSampleIterator(p);
        filter_pixel_bidirectional(camera, it, inv_density, adaptive, 0);
        // The filter has to use up the iterator itself, even when the pixel adds nothing.
        EXPECT_FALSE(AiAOVSampleIteratorGetNext(it));
        AiHostDestroySampleIterator(it);
        return camera.aovs[1].buffer[own].r;
    }
    void reset() { size_buffers(camera, 4, 4), camera.aov_count = 8; }
    Camera camera;
    // Buffers are indexed row by row from the region's corner: pixel (4, 3) is column 2 of row 1,
    // with 4 pixels to a row, so entry 6.
    const size_t own = (4 - 2) + (3 - 2) * 4;
};

TEST_F(SampleWalk, ClassificationDecidesWhichSamplesAreSpread) {
    struct Case {
        const char* what;
        AtHostMadeSample sample;
        bool skydome, transmission, adaptive, spread;
    };
    // A depth of 1e30 marks the sky. Such a sample spreads when the skydome is enabled and it also
    // carries a ray direction; either one alone is not enough.
    AtHostMadeSample sky = at_depth(-1000.0f, {{"Z", AtRGBA(1e30f, 0, 0, 0)}, {"vorlik_raydir", AtRGBA(0, 0, -1, 0)}});
    AtHostMadeSample sky_without_direction = at_depth(-1000.0f, {{"Z", AtRGBA(1e30f, 0, 0, 0)}});
    // Position components below 1e-4 count as no position, while 1e-4 itself already counts as
    // one.
    AtHostMadeSample near_origin = at_depth(0.0f, {{"P", AtRGBA(5e-5f, -5e-5f, 0, 0)}});
    AtHostMadeSample at_tolerance = at_depth(0.0f, {{"P", AtRGBA(1e-4f, 0, 0, 0)}});
    AtHostMadeSample dense = at_depth(-1000.0f), sparse = at_depth(-1000.0f);
    // Under adaptive sampling these are used in place of the 0.1 that walk receives: 0.2 keeps the
    // sample unspread, 0.19 lets it spread.
    dense.inv_density = 0.2f;
    sparse.inv_density = 0.19f;
    const Case cases[] = {
        {"far", at_depth(-1000.0f), false, false, false, true},
        {"in focus", at_depth(-100.0f), false, false, false, false},
        {"sky, no skydome", sky, false, false, false, false},
        {"sky towards -z", sky, true, false, false, true},
        {"sky without direction", sky_without_direction, true, false, false, false},
        {"position within the tolerance", near_origin, false, false, false, false},
        {"position at the tolerance", at_tolerance, false, false, false, true},
        {"volume", at_depth(-1000.0f, {{"volume", AtRGBA(0, 0, 0.1f, 0)}}), false, false, false, false},
        {"transmission", at_depth(-1000.0f, {{"transmission", AtRGBA(0.2f, 0, 0, 0)}}), false, false, false, false},
        {"transmission allowed", at_depth(-1000.0f, {{"transmission", AtRGBA(0.2f, 0, 0, 0)}}), false, true, false,
         true},
        {"ignored", at_depth(-1000.0f, {{"vorlik_ignore", AtRGBA(0.5f, 0, 0, 0)}}), false, false, false, false},
        {"ignore 0", at_depth(-1000.0f, {{"vorlik_ignore", AtRGBA(0, 0, 0, 0)}}), false, false, false, true},
        {"ignore negative", at_depth(-1000.0f, {{"vorlik_ignore", AtRGBA(-1, 0, 0, 0)}}), false, false, false, true},
        {"adaptive, density 0.2", dense, false, false, true, false},
        {"adaptive, density 0.19", sparse, false, false, true, true},
    };
    for (const Case& c : cases) {
        reset();
        camera.enable_skydome = c.skydome;
        camera.enable_bidir_transmission = c.transmission;
        const float debug = walk({c.sample}, 0.1f, c.adaptive);
        if (c.spread) {
            EXPECT_GE(debug, 4.0f) << c.what;
        } else {
            EXPECT_EQ(debug, 0.0f) << c.what;
        }
        EXPECT_TRUE(same(camera.aovs[2].buffer[own], AtRGBA(0.25f, 0.5f, 0.75f, 1.0f))) << c.what;
    }
}

TEST_F(SampleWalk, PositionsAreMeasuredInCentimetres) {
    camera.focus_dist = 200.0;
    struct Case {
        int units;
        float z;
        bool spread;
    };
    // Depths are scaled to centimetres before they meet the 200 cm focus: 2 in unit 3 times 100,
    // 2000 in unit 0 divided by 10 and 20 in unit 2 times 10 are all in focus. The value 2 in
    // units 1 and 2 is just 2 and 20 cm, far out of focus.
    for (const Case& c : {Case{3, -2.0f, false}, Case{0, -2000.0f, false}, Case{1, -200.0f, false},
                          Case{1, -2.0f, true}, Case{2, -2.0f, true}, Case{2, -20.0f, false}}) {
        reset();
        camera.units = c.units;
        const float debug = walk({at_depth(c.z)});
        EXPECT_EQ(debug > 0.0f, c.spread) << c.units << " " << c.z;
    }
}

TEST_F(SampleWalk, UnspreadSamplesAddTheirValuesToTheirOwnPixel) {
    // One sample is out of focus and one in focus. Each adds 0.125, so the weight ends at 0.25 and
    // the white colour is stored multiplied by it.
    const float debug = walk({at_depth(-1000.0f), at_depth(-100.0f)}, 0.125f);
    EXPECT_GE(debug, 4.0f);
    EXPECT_FLOAT_EQ(camera.filter_weight_buffer[own], 0.25f);
    EXPECT_TRUE(same(camera.aovs[0].buffer[own], AtRGBA(0.25f, 0.25f, 0.25f, 0.25f)));
    EXPECT_TRUE(same(camera.aovs[2].buffer[own], AtRGBA(0.25f, 0.5f, 0.75f, 1.0f)));
    // A closest-rule output is stored unweighted with alpha 1, and a single float fills all three
    // colour channels.
    EXPECT_TRUE(same(camera.aovs[3].buffer[own], AtRGBA(2, 2, 2, 1)));
    EXPECT_TRUE(same(camera.aovs[4].buffer[own], AtRGBA(1, -2, 3, 1)));
    EXPECT_TRUE(same(camera.aovs[5].buffer[own], AtRGBA(0, 0, 0, 0)));
    for (size_t q = 0; q < 16; ++q) {
        if (q != own) {
            EXPECT_EQ(camera.filter_weight_buffer[q], 0.0f);
        }
    }
    // without the cryptomatte shader no coverage, only the weight
    EXPECT_FLOAT_EQ(camera.aovs[6].crypto_weight[own], 0.25f);
    EXPECT_TRUE(camera.aovs[6].crypto_buffer[own].empty());
}

TEST_F(SampleWalk, CryptomatteCoverageOfEachSampleReachesItsPixel) {
    camera.cryptomatte_found = true;
    AtHostMadeSample a = at_depth(-1000.0f), b = at_depth(-1000.0f);
    // Sample a covers id 7 fully. In b the half-opaque front layer gives id 8 one half and leaves
    // the other half to id 7 behind it. At 0.5 per sample, id 7 gets 0.5 + 0.25 = 0.75 and id 8
    // gets 0.25.
    a.depth = {{{"opacity", AtRGBA(1, 1, 1, 0)}, {"crypto_object00", AtRGBA(7, 0, 0, 0)}}};
    b.depth = {{{"opacity", AtRGBA(0.5f, 0.5f, 0.5f, 0)}, {"crypto_object00", AtRGBA(8, 0, 0, 0)}},
               {{"opacity", AtRGBA(1, 1, 1, 0)}, {"crypto_object00", AtRGBA(7, 0, 0, 0)}}};
    walk({a, b}, 0.5f);
    const CoverageMap& ids = camera.aovs[6].crypto_buffer[own];
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_FLOAT_EQ(ids.at(7.0f), 0.75f);
    EXPECT_FLOAT_EQ(ids.at(8.0f), 0.25f);
    EXPECT_FLOAT_EQ(camera.aovs[6].crypto_weight[own], 1.0f);
}

TEST_F(SampleWalk, PixelOutsideTheRegionAddsNothing) {
    camera.region_min_x = 5;  // the pixel (4, 3) now lies left of the region
    walk({at_depth(-100.0f)});
    for (float w : camera.filter_weight_buffer) EXPECT_EQ(w, 0.0f);
}

// A thin lens spreads a far sample over a disk of pixels: with nothing between the sample and
// the lens every one of its N projections lands, so the weights it adds sum to its share of all
// the windows that hold it (the window's area times its density), spread over many pixels, and
// the value keeps its colour. A sample that lies in a neighbouring pixel is spread by that
// pixel's window, not by this one.
TEST_F(SampleWalk, ThinLensSpreadKeepsTheSampleWeight) {
    camera.camera_type = 0;
    camera.aperture_radius = 35.0 / 2.0 / 10.0;  // f/1
    camera.sensor_width = 36.0;
    camera.bidir_sample_mult = 50;  // some 16 projections
    camera.abb_spherical = 0.5f;
    camera.bokeh_circle_to_square = 0.01f;
    camera.anamorphic_squeeze = 1.0f;
    camera.xres = 640;  // a disk some 20 pixels wide, inside a 64 x 64 region about the centre
    camera.yres = 640;
    // The region runs from 288 to 351 around pixel 320, so the disk stays inside. Weight falling
    // outside would be lost and the sum below would come out short.
    camera.region_min_x = 288;
    camera.region_min_y = 288;
    size_buffers(camera, 64, 64);
    camera.aov_count = 8;
    AtHostMadePixel p;
    p.x = 320;
    p.y = 320;
    p.aovs = {{"P", AI_TYPE_VECTOR}, {"Z", AI_TYPE_FLOAT}};
    AtHostMadeSample s;
    s.values = {{"RGBA", AtRGBA(0.5f, 1.0f, 0.25f, 1.0f)}, {"P", AtRGBA(0, 0, -1000.0f, 0)}, {"Z", AtRGBA(1000.0f, 0, 0, 0)}};
    AtHostMadeSample neighbour = s;
    neighbour.offset = AtVector2(0.6f, 0.0f);
    p.samples = {s, neighbour};
    AtAOVSampleIterator* it = AiHostMadeSampleIterator(p);
    filter_pixel_bidirectional(camera, it, 0.125f, false, 0);
    AiHostDestroySampleIterator(it);
    double weight = 0.0;
    int pixels = 0;
    AtRGBA sum(0, 0, 0, 0);
    for (size_t q = 0; q < camera.filter_weight_buffer.size(); ++q) {
        weight += camera.filter_weight_buffer[q];
        pixels += camera.filter_weight_buffer[q] > 0.0f;
        sum += camera.aovs[0].buffer[q];
    }
    // One sample's share is 2.25 * 0.125 = 0.28125; had the neighbour been spread as well, the sum
    // would be twice that.
    EXPECT_NEAR(weight, 1.5 * 1.5 * 0.125, 1e-6);
    // These are more pixels than projections, so a projection must reach a group of pixels.
    EXPECT_GT(pixels, 100);
    EXPECT_NEAR(sum.r / weight, 0.5, 1e-5);
    EXPECT_NEAR(sum.g / weight, 1.0, 1e-5);
    EXPECT_NEAR(sum.b / weight, 0.25, 1e-5);
    EXPECT_NEAR(sum.a / weight, 1.0, 1e-5);
}

}  // namespace
