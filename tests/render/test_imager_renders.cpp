// Renders through the operator, the filter and the imager "imager_vorlik".
#include <algorithm>
#include <cmath>
#include <string>

#include "render_support.h"

namespace {
using render_support::Image;
using render_support::RenderTest;

// The demo scene, small: a subject in focus, a ground plane and far emitters. The capture
// imager reads what the vorlik imager wrote: the chain runs im, then cap.
class ImagerRender : public RenderTest {
protected:
    void load_scene(bool with_operator, bool with_imager, const std::string& outputs, const char* colour_filter = "gauss")
    {
        ASSERT_TRUE(AiSceneLoad(universe, VORLIK_SOURCE_DIR "/scenes/bokeh.ass", nullptr));
        // the demo routes its outputs itself; these renders add their own operator or none
        ASSERT_TRUE(AiNodeDestroy(AiNodeLookUpByName(universe, AtString("route_outputs"))));
        ASSERT_TRUE(load(std::string("capture_imager { name cap }\nimager_vorlik { name im }\n"
                                     "closest_filter { name nearest width 1.5 }\nbox_filter { name box width 1.5 }\n") +
                         (with_operator ? "vorlik_operator { name op }\n" : "")));
        std::string error;
        for (const char* d : {"exr", "png"}) {
            AtNode* driver = AiNodeLookUpByName(universe, AtString(d));
            ASSERT_TRUE(AiHostSetParameterText(driver, "filename", "\"/dev/null\"", &error)) << error;
            ASSERT_TRUE(AiHostSetParameterText(driver, "input", "cap", &error)) << error;
        }
        if (with_imager) {
            ASSERT_TRUE(AiHostSetParameterText(node("cap"), "input", "im", &error)) << error;
        }
        ASSERT_TRUE(AiHostSetParameterText(node("gauss"), "width", "1.5", &error));
        set(options(), "xres", "96");
        set(options(), "yres", "54");
        set(options(), "AA_samples", "3");
        std::string text = outputs;
        for (size_t at = text.find("COLOUR"); at != std::string::npos; at = text.find("COLOUR"))
            text.replace(at, 6, colour_filter);
        set(options(), "outputs", text.c_str());
    }
    AtNode* node(const char* name) { return AiNodeLookUpByName(universe, AtString(name)); }
    void set(AtNode* n, const char* parameter, const char* value)
    {
        std::string error;
        ASSERT_TRUE(AiHostSetParameterText(n, parameter, value, &error)) << parameter << ": " << error;
    }
    std::map<std::string, Image> render_images()
    {
        {
            std::lock_guard<std::mutex> lock(render_support::capture_mutex);
            render_support::captured.clear();
        }
        EXPECT_EQ(render(), AI_SUCCESS);
        std::lock_guard<std::mutex> lock(render_support::capture_mutex);
        return render_support::captured;
    }
    void fresh_universe()
    {
        AiUniverseDestroy(universe);
        universe = AiUniverse();
        AiHostClearMessages();
    }
};

const char* colour_and_depth = "3 1 STRING \"RGBA RGBA COLOUR exr\" \"RGB RGB COLOUR png\" \"Z FLOAT nearest exr\"";

int differing_pixels(const Image& a, const Image& b, float tolerance)
{
    if (a.width != b.width || a.height != b.height) return -1;
    const int channels = std::min(a.channels, b.channels);
    int differing = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const float u = a.at(x, y, c), v = b.at(x, y, c);
                if (!(std::fabs(u - v) <= tolerance * std::max(1.0f, std::fabs(v)))) ++differing;
            }
    return differing;
}

// Stopped down to f/64 every circle of confusion of the scene stays far below 0.4, so no
// sample is spread: each enters the pixels whose windows hold it, at one weight. The imager
// then gives the plain render with the box filter of the same width, and the nearest depth.
TEST_F(ImagerRender, InFocusRenderEqualsThePlainRender)
{
    load_scene(false, false, colour_and_depth, "box");
    set(node("cam"), "fstop", "64");
    const std::map<std::string, Image> plain = render_images();
    fresh_universe();
    load_scene(true, true, colour_and_depth);
    set(node("cam"), "fstop", "64");
    const std::map<std::string, Image> routed = render_images();
    EXPECT_TRUE(test_support::messages_containing("Skipping imager").empty());
    // one bucket of the render prints the messages, however many run at once
    EXPECT_EQ(test_support::messages_containing("[VORLIK IMAGER] 'im' writing to: RGBA").size(), 1u);
    for (const char* name : {"RGBA", "RGB", "Z"}) {
        ASSERT_TRUE(plain.count(name) && routed.count(name)) << name;
        EXPECT_EQ(differing_pixels(routed.at(name), plain.at(name), 1e-5f), 0) << name;
    }
}

// Cryptomatte ranks 0 to 5 over three layers: their coverages sum to 1 on every pixel, also
// where out-of-focus samples spread. In focus, the rank-0 id is the host's own wherever the
// host sees a clear winner (a lead of more than half the pixel).
TEST_F(ImagerRender, CryptomatteRanksCoverEveryPixelOnceAndMatchTheHost)
{
    const std::string outputs = "2 1 STRING \"RGBA RGBA gauss exr\" \"crypto_object RGBA gauss exr\"";
    auto render_with_cryptomatte = [this, &outputs](bool routed, const char* fstop) {
        fresh_universe();
        load_scene(routed, routed, outputs);
        set(node("cam"), "fstop", fstop);
        AtNode* crypto = AiNode(universe, AtString("cryptomatte"), AtString("crypto"));
        AtArray* shaders = AiArrayAllocate(1, 1, AI_TYPE_NODE);
        AiArraySetPtr(shaders, 0, crypto);
        AiNodeSetArray(options(), AtString("aov_shaders"), shaders);
        AtNode* filter = AiNode(universe, AtString("cryptomatte_filter"), AtString("cryptomatte_filter_crypto"));
        AiNodeSetFlt(filter, AtString("width"), 1.5f);
        return render_images();
    };
    const char* layers[] = {"crypto_object00", "crypto_object01", "crypto_object02"};
    for (const char* fstop : {"1.4", "64"}) {
        const std::map<std::string, Image> routed = render_with_cryptomatte(true, fstop);
        for (const char* layer : layers) ASSERT_TRUE(routed.count(layer)) << layer;
        ASSERT_EQ(routed.at(layers[0]).channels, 4);
        const Image& r0 = routed.at(layers[0]);
        int off = 0;
        for (int y = 0; y < r0.height; ++y)
            for (int x = 0; x < r0.width; ++x) {
                float sum = 0.0f;
                for (const char* layer : layers) sum += routed.at(layer).at(x, y, 1) + routed.at(layer).at(x, y, 3);
                off += !(std::fabs(sum - 1.0f) <= 1e-3f);
            }
        EXPECT_EQ(off, 0) << "f/" << fstop;
    }
    const std::map<std::string, Image> host = render_with_cryptomatte(false, "64");
    const std::map<std::string, Image> routed = render_with_cryptomatte(true, "64");
    const Image& h0 = host.at(layers[0]);
    const Image& r0 = routed.at(layers[0]);
    int compared = 0, matching = 0;
    for (int y = 0; y < h0.height; ++y)
        for (int x = 0; x < h0.width; ++x) {
            // the host weighs its window by a gaussian, the splats by a box: near a
            // balance of two ids the ranks may differ
            if (!(h0.at(x, y, 1) - h0.at(x, y, 3) > 0.5f)) continue;
            ++compared;
            matching += r0.at(x, y, 0) == h0.at(x, y, 0);
        }
    EXPECT_GT(compared, h0.width * h0.height / 2);
    EXPECT_EQ(matching, compared);
}

// A 1.5-wide window holds the same number of samples in every pixel, so the sample-count
// test keeps bidirectional sampling on at any AA_samples above 2.
TEST_F(ImagerRender, BidirectionalSamplingStaysOnAtEveryAaAboveTwo)
{
    for (const char* aa : {"3", "4", "5", "8"}) {
        fresh_universe();
        load_scene(true, true, colour_and_depth);
        set(options(), "xres", "48");
        set(options(), "yres", "27");
        set(options(), "AA_samples", aa);
        render_images();
        EXPECT_TRUE(test_support::messages_containing("does not fit AA_samples").empty()) << aa;
        EXPECT_TRUE(test_support::messages_containing("Skipping imager").empty()) << aa;
    }
}

// With bidirectional sampling off the imager says so once and leaves every output alone.
TEST_F(ImagerRender, SkippedImagerLeavesTheOutputsByteIdentical)
{
    load_scene(true, false, colour_and_depth);
    set(options(), "AA_samples", "2");
    const std::map<std::string, Image> without = render_images();
    fresh_universe();
    load_scene(true, true, colour_and_depth);
    set(options(), "AA_samples", "2");
    const std::map<std::string, Image> with = render_images();
    EXPECT_EQ(test_support::messages_containing("[VORLIK IMAGER] Skipping imager").size(), 1u);
    for (const char* name : {"RGBA", "RGB", "Z"}) {
        ASSERT_TRUE(without.count(name) && with.count(name)) << name;
        EXPECT_EQ(without.at(name).pixels, with.at(name).pixels) << name;
    }
}

// Eight threads spread out-of-focus samples into buckets of other threads while the imager
// runs after them; the sanitizer builds check the guards. Alpha stays a mean of the samples'
// alphas although the added energy brightens the spread samples.
TEST_F(ImagerRender, EightThreadRenderThroughTheImager)
{
    load_scene(true, true, colour_and_depth);
    set(options(), "threads", "8");
    set(options(), "bucket_size", "16");
    set(node("cam"), "bidir_add_energy", "2");  // brightens the colour of bright samples, never alpha
    const std::map<std::string, Image> spread = render_images();
    EXPECT_TRUE(test_support::messages_containing("Skipping imager").empty());
    const Image& rgba = spread.at("RGBA");
    for (float v : rgba.pixels) ASSERT_TRUE(std::isfinite(v));
    int alpha_outside = 0;
    for (int y = 0; y < rgba.height; ++y)
        for (int x = 0; x < rgba.width; ++x) alpha_outside += !(rgba.at(x, y, 3) >= 0.0f && rgba.at(x, y, 3) <= 1.0f + 1e-5f);
    EXPECT_EQ(alpha_outside, 0);
}

// Set-up warnings: no gaussian "RGBA" output leaves nothing to normalise by, and no
// imager_vorlik in a driver's chain leaves the splat work unseen.
TEST_F(ImagerRender, SetUpWarnsAboutOutputsTheResultCannotUse)
{
    load_scene(true, true, "2 1 STRING \"RGB RGB gauss png\" \"Z FLOAT nearest exr\"");
    render_images();
    EXPECT_EQ(test_support::messages_containing("No output of the AOV named RGBA has a gaussian filter", AI_HOST_WARNING).size(), 1u);
    EXPECT_EQ(test_support::messages_containing("[VORLIK IMAGER] Skipping imager").size(), 1u);
    fresh_universe();
    load_scene(true, false, colour_and_depth);
    render_images();
    EXPECT_EQ(test_support::messages_containing("has an imager_vorlik in its imager chain", AI_HOST_WARNING).size(), 1u);
    EXPECT_TRUE(test_support::messages_containing("No RGBA output uses the gaussian filter").empty());
}

// A disabled imager leaves the outputs as the filter gave them: the render without the imager
// in the chain, bit for bit, and not the enabled imager's splats.
TEST_F(ImagerRender, DisabledImagerLeavesTheOutputsAlone)
{
    load_scene(true, true, colour_and_depth);
    const std::map<std::string, Image> enabled = render_images();
    fresh_universe();
    load_scene(true, true, colour_and_depth);
    set(node("im"), "enable", "false");
    const std::map<std::string, Image> disabled = render_images();
    fresh_universe();
    load_scene(true, false, colour_and_depth);
    const std::map<std::string, Image> without = render_images();
    ASSERT_TRUE(enabled.count("RGBA") && disabled.count("RGBA") && without.count("RGBA"));
    EXPECT_EQ(differing_pixels(disabled.at("RGBA"), without.at("RGBA"), 0.0f), 0);
    EXPECT_GT(differing_pixels(disabled.at("RGBA"), enabled.at("RGBA"), 1e-3f), 0);
}

}  // namespace
