// The filter node: its output types, and renders routed through it that match the plain
// gaussian and closest filters.
#include <cmath>
#include <string>

#include "bidirectional/aov_list.h"
#include "render/render_support.h"

// The node's method table, reached by its C symbol so that its callbacks can be called directly.
extern "C" const AtNodeMethods* VorlikFilterDataMtd;

namespace {
using render_support::Image;
using render_support::RenderTest;

TEST(VorlikFilterNode, OutputTypeIsRgbaForTheFourTypes)
{
    const auto* methods = static_cast<const AtFilterNodeMethods*>(VorlikFilterDataMtd->dmethods);
    // Covers each value a uint8_t can hold. The node pointer is null, so the answer has to come
    // from the type alone; types that are not routed must give -1.
    for (int type = 0; type < 256; ++type) {
        const bool routed = type == AI_TYPE_FLOAT || type == AI_TYPE_RGB || type == AI_TYPE_RGBA || type == AI_TYPE_VECTOR;
        EXPECT_EQ(methods->FilterOutputType(nullptr, static_cast<uint8_t>(type)), routed ? AI_TYPE_RGBA : -1) << type;
    }
}

// The demo scene, small, with a depth output.
class BokehRender : public RenderTest {
protected:
    // Loads the scene and redirects its outputs. With the flag set it also adds the operator, the
    // one difference between the two renders being compared. The ASSERT macros return from the
    // enclosing function without a value, so this helper has to be void.
    void load_bokeh(bool with_operator, const std::string& outputs)
    {
        ASSERT_TRUE(AiSceneLoad(universe, VORLIK_SOURCE_DIR "/scenes/bokeh.ass", nullptr));
        ASSERT_TRUE(load("capture_imager { name cap }\nclosest_filter { name nearest width 1.5 }\n" +
                         std::string(with_operator ? "vorlik_operator { name op }\n" : "")));
        std::string error;
        // The images under test are read from memory, so both drivers write to /dev/null and take
        // the imager as their input.
        for (const char* d : {"exr", "png"}) {
            AtNode* driver = AiNodeLookUpByName(universe, AtString(d));
            ASSERT_TRUE(AiHostSetParameterText(driver, "filename", "\"/dev/null\"", &error)) << error;
            ASSERT_TRUE(AiHostSetParameterText(driver, "input", "cap", &error)) << error;
        }
        ASSERT_TRUE(AiHostSetParameterText(AiNodeLookUpByName(universe, AtString("gauss")), "width", "1.5", &error));
        ASSERT_TRUE(AiHostSetParameterText(options(), "xres", "96", &error));
        ASSERT_TRUE(AiHostSetParameterText(options(), "yres", "54", &error));
        ASSERT_TRUE(AiHostSetParameterText(options(), "AA_samples", "3", &error));
        ASSERT_TRUE(AiHostSetParameterText(options(), "outputs", outputs.c_str(), &error)) << error;
    }
    std::map<std::string, Image> render_images()
    {
        EXPECT_EQ(render(), AI_SUCCESS);
        // The result is a copy made while the lock is held, so the plain images no longer depend
        // on what the second render captures.
        std::lock_guard<std::mutex> lock(render_support::capture_mutex);
        return render_support::captured;
    }
};

const char* bokeh_outputs = "3 1 STRING \"RGBA RGBA gauss exr\" \"RGB RGB gauss png\" \"Z FLOAT nearest exr\"";

void expect_same_pixels(const Image& routed, const Image& plain, const char* name)
{
    ASSERT_EQ(routed.width, plain.width) << name;
    ASSERT_EQ(routed.height, plain.height) << name;
    // A routed output has four channels even where the plain one has fewer, so only the channels
    // both share are compared.
    const int channels = std::min(routed.channels, plain.channels);
    int differing = 0;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const float a = routed.at(x, y, c), b = plain.at(x, y, c);
                // The tolerance is absolute up to a magnitude of 1 and relative above it: a depth
                // of 200 may be off by 0.002. Negating the <= makes a NaN on either side count as
                // a difference.
                if (!(std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(b)))) ++differing;
            }
    EXPECT_EQ(differing, 0) << name;
}

TEST_F(BokehRender, RoutedOutputsEqualThePlainFilters)
{
    load_bokeh(false, bokeh_outputs);
    const std::map<std::string, Image> plain = render_images();
    // The second render starts from a new universe, so nothing carries over from the first. The
    // fixture's member must be reassigned, because load_bokeh works on it.
    AiUniverseDestroy(universe);
    universe = AiUniverse();
    load_bokeh(true, bokeh_outputs);
    const std::map<std::string, Image> routed = render_images();

    // Read after the routed render, when the output lines name the replacement filter. Both gauss
    // and nearest become the same filter, while the output name, type and driver stay as they
    // were.
    const std::vector<std::string> lines = string_array_lines(AiNodeGetArray(options(), AtString("outputs")));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "RGBA RGBA vorlik_replaced_filter exr");
    EXPECT_EQ(lines[2], "Z FLOAT vorlik_replaced_filter exr");
    for (const char* name : {"RGBA", "RGB", "Z"}) {
        // Checked first because at() throws on a missing name.
        ASSERT_TRUE(plain.count(name) && routed.count(name)) << name;
        expect_same_pixels(routed.at(name), plain.at(name), name);
    }
    // the depth is the nearest sample's, not an average: every pixel holds a depth some sample had
    EXPECT_EQ(routed.at("Z").channels, 4);
}

}  // namespace
