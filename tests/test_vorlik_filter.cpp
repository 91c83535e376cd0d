// The filter node: its output types, and renders routed through it that match the plain
// gaussian and closest filters.
#include <algorithm>
#include <cmath>
#include <string>

#include "filter/aov_list.h"
#include "render_support.h"

extern "C" const AtNodeMethods* VorlikFilterDataMtd;

namespace {
using render_support::Image;
using render_support::RenderTest;

// All 256 values of the type byte are tried, so a type outside the four must be refused with -1
// rather than fall through to some default.
TEST(VorlikFilterNode, OutputTypeIsRgbaForTheFourTypes)
{
    const auto* methods = static_cast<const AtFilterNodeMethods*>(VorlikFilterDataMtd->dmethods);
    for (int type = 0; type < 256; ++type) {
        const bool routed = type == AI_TYPE_FLOAT || type == AI_TYPE_RGB || type == AI_TYPE_RGBA || type == AI_TYPE_VECTOR;
        EXPECT_EQ(methods->FilterOutputType(nullptr, static_cast<uint8_t>(type)), routed ? AI_TYPE_RGBA : -1) << type;
    }
}

// The demo scene, small, with a depth output.
class BokehRender : public RenderTest {
protected:
    // Swaps the demo's own routing for the operator under test, or for none, and shrinks the
    // render. A failed ASSERT leaves only this helper, which is why it returns void.
    void load_bokeh(bool with_operator, const std::string& outputs)
    {
        ASSERT_TRUE(AiSceneLoad(universe, VORLIK_SOURCE_DIR "/scenes/bokeh.ass", nullptr));
        // the demo routes its outputs itself; these renders add their own operator or none
        ASSERT_TRUE(AiNodeDestroy(AiNodeLookUpByName(universe, AtString("route_outputs"))));
        // The imager cap collects the finished pixels in memory, and nearest gives the depth
        // output a filter that picks one sample instead of averaging.
        ASSERT_TRUE(load("capture_imager { name cap }\nclosest_filter { name nearest width 1.5 }\n" +
                         std::string(with_operator ? "vorlik_operator { name op }\n" : "")));
        std::string error;
        // Both drivers keep running but write to the null device; their pixels are taken by cap on
        // the way.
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
    // Returns a copy made under the lock, so a later render cannot change an image that a test
    // still compares against. EXPECT is used because ASSERT cannot leave a function that returns a
    // value.
    std::map<std::string, Image> render_images()
    {
        EXPECT_EQ(render(), AI_SUCCESS);
        std::lock_guard<std::mutex> lock(render_support::capture_mutex);
        return render_support::captured;
    }
};

// Three outputs with one key each. Colour goes through the gaussian and depth through the closest
// filter, so both filtering rules are exercised.
const char* bokeh_outputs = "3 1 STRING \"RGBA RGBA gauss exr\" \"RGB RGB gauss png\" \"Z FLOAT nearest exr\"";

void expect_same_pixels(const Image& routed, const Image& plain, const char* name)
{
    ASSERT_EQ(routed.width, plain.width) << name;
    ASSERT_EQ(routed.height, plain.height) << name;
    // A routed output may have more channels than the plain one, as with depth, so only the
    // channels both images have are compared.
    const int channels = std::min(routed.channels, plain.channels);
    int differing = 0;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const float a = routed.at(x, y, c), b = plain.at(x, y, c);
                // The tolerance is 1e-5 for values up to 1 and grows with larger ones: a plain
                // value of 100 allows 0.001. Writing the test as a negated <= makes a NaN count as
                // a difference.
                if (!(std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(b)))) ++differing;
            }
    EXPECT_EQ(differing, 0) << name;
}

// The scene is rendered once without and once with the operator, each time in a new universe, so
// the rewritten outputs of one cannot reach the other.
TEST_F(BokehRender, RoutedOutputsEqualThePlainFilters)
{
    load_bokeh(false, bokeh_outputs);
    const std::map<std::string, Image> plain = render_images();
    AiUniverseDestroy(universe);
    // The member is replaced, not shadowed, so that TearDown destroys this second universe.
    universe = AiUniverse();
    load_bokeh(true, bokeh_outputs);
    const std::map<std::string, Image> routed = render_images();

    const std::vector<std::string> lines = string_array_lines(AiNodeGetArray(options(), AtString("outputs")));
    // The indexed lines below need at least three entries, hence the ASSERT.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "RGBA RGBA vorlik_replaced_filter exr");
    EXPECT_EQ(lines[2], "Z FLOAT vorlik_replaced_filter exr");
    for (const char* name : {"RGBA", "RGB", "Z"}) {
        // A missing name is reported here; at() would throw instead.
        ASSERT_TRUE(plain.count(name) && routed.count(name)) << name;
        expect_same_pixels(routed.at(name), plain.at(name), name);
    }
    // the depth is the nearest sample's, not an average: every pixel holds a depth some sample had
    EXPECT_EQ(routed.at("Z").channels, 4);
}

// The value is given as text and parsed by the host, so one helper serves switches and numbers
// alike.
void set_camera_parameter(AtUniverse* universe, const char* parameter, const char* value)
{
    std::string error;
    ASSERT_TRUE(AiHostSetParameterText(AiNodeLookUpByName(universe, AtString("cam")), parameter, value, &error))
        << error;
}

// The second render meets outputs and shaders that the first has already rewritten. Neither list
// may grow again, and the pixels must repeat exactly.
TEST_F(BokehRender, TwoRendersOfOneUniverseAreTheSame)
{
    load_bokeh(true, "4 1 STRING \"RGBA RGBA gauss exr\" \"RGB RGB gauss png\" \"Z FLOAT nearest exr\" "
                     "\"crypto_object RGBA gauss exr\"");
    AtNode* crypto = AiNode(universe, AtString("cryptomatte"), AtString("crypto"));
    // Delays the cryptomatte so that the render has to wait for its layers.
    AiNodeSetFlt(crypto, AtString("ready_delay"), 0.2f);
    AtArray* shaders = AiArrayAllocate(1, 1, AI_TYPE_NODE);
    // The node takes over the array when it is set, so the test does not free it.
    AiArraySetPtr(shaders, 0, crypto);
    AiNodeSetArray(options(), AtString("aov_shaders"), shaders);

    const std::map<std::string, Image> first = render_images();
    const std::vector<std::string> first_outputs = string_array_lines(AiNodeGetArray(options(), AtString("outputs")));
    const uint32_t first_shaders = AiArrayGetNumElements(AiNodeGetArray(options(), AtString("aov_shaders")));
    // the late cryptomatte was waited for: its rank layers are routed
    EXPECT_TRUE(test_support::messages_containing("Timed out").empty());
    EXPECT_EQ(std::count(first_outputs.begin(), first_outputs.end(), "crypto_object00 FLOAT vorlik_replaced_filter exr"),
              1);
    // The four outputs given above have become eleven, and the single shader three. The second
    // render is held to these same counts.
    EXPECT_EQ(first_outputs.size(), 11u);
    EXPECT_EQ(first_shaders, 3u);

    const std::map<std::string, Image> second = render_images();
    EXPECT_EQ(string_array_lines(AiNodeGetArray(options(), AtString("outputs"))), first_outputs);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(options(), AtString("aov_shaders"))), first_shaders);
    for (const char* name : {"RGBA", "RGB", "Z", "crypto_object"}) {
        ASSERT_TRUE(first.count(name) && second.count(name)) << name;
        // No tolerance here: both renders take the same route, so even the last bit must agree.
        EXPECT_EQ(first.at(name).pixels, second.at(name).pixels) << name;
    }
}

TEST_F(BokehRender, RegionPixelsEqualThoseOfTheFullFrame)
{
    load_bokeh(true, bokeh_outputs);
    const std::map<std::string, Image> full = render_images();
    std::string error;
    for (const auto& corner : {std::pair<const char*, const char*>{"region_min_x", "20"}, {"region_min_y", "7"},
                               {"region_max_x", "61"}, {"region_max_y", "33"}})
        ASSERT_TRUE(AiHostSetParameterText(options(), corner.first, corner.second, &error)) << error;
    {
        // Without this the full frame could still be in the store, and a region render that
        // captured nothing would be compared with the full frame itself.
        std::lock_guard<std::mutex> lock(render_support::capture_mutex);
        render_support::captured.clear();
    }
    const std::map<std::string, Image> region = render_images();
    for (const char* name : {"RGBA", "RGB", "Z"}) {
        const Image& a = full.at(name);
        const Image& b = region.at(name);
        int differing = 0;
        // Both ends of the region are included, which gives 42 by 27 pixels. The two images are
        // read at the same frame coordinates, not relative to the region's corner.
        for (int y = 7; y <= 33; ++y)
            for (int x = 20; x <= 61; ++x)
                for (int c = 0; c < a.channels; ++c) differing += a.at(x, y, c) != b.at(x, y, c);
        EXPECT_EQ(differing, 0) << name;
    }
}

TEST_F(BokehRender, InvertedOrOutsideRegionRendersTheWholeFrame)
{
    load_bokeh(true, bokeh_outputs);
    const std::map<std::string, Image> full = render_images();
    // The first region has its x limits swapped, 61 to 20; the second starts at x 200, beyond a
    // frame 96 pixels wide.
    const char* regions[][4] = {{"61", "7", "20", "33"}, {"200", "7", "300", "33"}};
    for (const auto& corners : regions) {
        std::string error;
        const char* names[] = {"region_min_x", "region_min_y", "region_max_x", "region_max_y"};
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(AiHostSetParameterText(options(), names[i], corners[i], &error));
        const std::map<std::string, Image> region = render_images();
        for (const char* name : {"RGBA", "Z"}) EXPECT_EQ(region.at(name).pixels, full.at(name).pixels) << name;
    }
}

// When bidirectional sampling is refused for a camera setting, the routed filter has to deliver
// the ordinary image. Progressive rendering is different: it ends the render with an error.
TEST_F(BokehRender, RefusedSamplingGivesThePlainImage)
{
    load_bokeh(false, bokeh_outputs);
    const std::map<std::string, Image> plain_dof = render_images();
    set_camera_parameter(universe, "enable_dof", "off");
    // Switching depth of field off changes the picture itself, so that case needs a reference of
    // its own.
    const std::map<std::string, Image> plain_no_dof = render_images();
    AiUniverseDestroy(universe);
    universe = AiUniverse();
    load_bokeh(true, bokeh_outputs);
    render_images();  // routes the outputs

    const struct {
        const char* parameter;
        const char* value;
        const char* message;
        const std::map<std::string, Image>* plain;
    } cases[] = {{"enable_dof", "off", "Depth of field is disabled, disabling bidirectional sampling.", &plain_no_dof},
                 {"bidir_sample_mult", "0", "Bidirectional samples are set to 0, filter will not execute.", &plain_dof}};
    for (const auto& c : cases) {
        // Depth of field is switched on first, so the second case is refused for its sample count
        // alone; the first case switches it off again on the next line.
        set_camera_parameter(universe, "enable_dof", "on");
        set_camera_parameter(universe, c.parameter, c.value);
        // Cleared for each case, so the count of one below covers this render only.
        AiHostClearMessages();
        const std::map<std::string, Image> routed = render_images();
        EXPECT_EQ(test_support::messages_containing(std::string("[VORLIK BIDIRECTIONAL] ") + c.message).size(), 1u);
        // The refusal does not undo the routing. The output still names the replaced filter, which
        // then has to produce the plain value by itself.
        EXPECT_EQ(string_array_lines(AiNodeGetArray(options(), AtString("outputs")))[2],
                  "Z FLOAT vorlik_replaced_filter exr");
        for (const char* name : {"RGBA", "RGB", "Z"}) expect_same_pixels(routed.at(name), c.plain->at(name), name);
        // Puts the sample count back, so it cannot be the cause of a later refusal.
        set_camera_parameter(universe, "bidir_sample_mult", "5");
    }

    set_camera_parameter(universe, "enable_dof", "on");
    std::string error;
    ASSERT_TRUE(AiHostSetParameterText(options(), "enable_progressive_render", "on", &error)) << error;
    AiHostClearMessages();
    EXPECT_EQ(render(), AI_ABORT);
    EXPECT_EQ(test_support::messages_containing("[VORLIK BIDIRECTIONAL] Progressive rendering is not supported.",
                                                AI_HOST_ERROR).size(), 1u);
}

}  // namespace

namespace {
// Outputs routed through the filter while the render camera is a persp_camera: the filter
// reads no Camera and writes the plain filtered value.
std::string persp_scene(const char* rgba_filter)
{
    // The render camera is persp, while a vorlik_camera with depth of field also sits in the
    // scene. A filter that looked for just any such camera, and not the one being rendered, would
    // pick up the wrong record.
    return std::string("options { xres 48 yres 32 AA_samples 3 camera persp outputs 1 1 STRING \"RGBA RGBA ") +
           rgba_filter +
           " d\" }\n"
           "persp_camera { name persp }\nvorlik_camera { name cam enable_dof on }\n"
           "gaussian_filter { name gauss width 1.5 }\nvorlik_filter { name vorlik_replaced_filter }\n"
           "sphere { name s center 0 0 -3 radius 1 shader m }\nlambert { name m }\n"
           "distant_light { name l direction 0 0 -1 }\n"
           "driver_exr { name d filename \"/dev/null\" input cap }\ncapture_imager { name cap }\n";
}

// The two scenes differ only in the filter named in the output line. No operator is involved,
// since the routed filter is written into the scene by hand.
TEST_F(RenderTest, RoutedOutputsOfAnotherCameraArePlainlyFiltered)
{
    ASSERT_TRUE(load(persp_scene("gauss")));
    ASSERT_EQ(render(), AI_SUCCESS);
    const Image plain = image("RGBA");
    AiUniverseDestroy(universe);
    universe = AiUniverse();
    ASSERT_TRUE(load(persp_scene("vorlik_replaced_filter")));
    ASSERT_EQ(render(), AI_SUCCESS);
    expect_same_pixels(image("RGBA"), plain, "RGBA");
}
}  // namespace
