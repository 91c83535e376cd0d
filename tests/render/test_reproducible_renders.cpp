// The demo scenes give byte-identical images at any thread count and in every run, with
// camera rays that are retried when the lens blocks them.
#include "render_support.h"

namespace {
using render_support::RenderTest;

// A scene file below the source directory's scenes folder, and the vignetting strength to set on
// its camera.
struct Demo {
    const char* file;
    float optical_vignetting;
};

class ReproducibleRenders : public RenderTest, public ::testing::WithParamInterface<Demo> {};

// Six renders per scene: the first, on one thread, is the reference that every run is compared
// with.
TEST_P(ReproducibleRenders, SameImageAtOneFourAndFifteenThreadsTwice) {
    const Demo& demo = GetParam();
    ASSERT_TRUE(AiSceneLoad(universe, (std::string(VORLIK_SOURCE_DIR "/scenes/") + demo.file).c_str(), nullptr));
    // A second load adds to the universe the demo scene is already in.
    ASSERT_TRUE(load("capture_imager { name cap }"));
    std::string error;
    for (const char* driver : {"exr", "png"}) {
        AtNode* d = AiNodeLookUpByName(universe, AtString(driver));
        // The value is parsed as scene text, so the file name carries its own quotes.
        ASSERT_TRUE(AiHostSetParameterText(d, "filename", "\"/dev/null\"", &error)) << error;
        ASSERT_TRUE(AiHostSetParameterText(d, "input", "cap", &error)) << error;
    }
    AtNode* cam = AiNodeLookUpByName(universe, AtString("cam"));
    AiNodeSetFlt(cam, AtString("optical_vignetting"), demo.optical_vignetting);
    AiNodeSetInt(cam, AtString("vignetting_retries"), 15);
    AiNodeSetInt(options(), AtString("xres"), 96);
    AiNodeSetInt(options(), AtString("yres"), 54);
    AiNodeSetInt(options(), AtString("AA_samples"), 3);
    // At 96 x 54 this makes 6 x 4 = 24 buckets, enough to give each of 15 threads one.
    AiNodeSetInt(options(), AtString("bucket_size"), 16);
    std::vector<float> reference;
    for (int threads : {1, 4, 15}) {
        for (int run = 0; run < 2; ++run) {
            AiNodeSetInt(options(), AtString("threads"), threads);
            ASSERT_EQ(render(), AI_SUCCESS);
            const std::vector<float>& pixels = render_support::captured["RGBA"].pixels;
            ASSERT_FALSE(pixels.empty());
            // The pixels are copied, since the capture is looked up anew after each render.
            if (reference.empty()) reference = pixels;
            // Equality allows no tolerance, and a NaN pixel fails even the first run, as NaN never
            // equals itself.
            EXPECT_TRUE(pixels == reference) << demo.file << " at " << threads << " threads, run " << run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DemoScenes, ReproducibleRenders,
                         ::testing::Values(Demo{"bokeh.ass", 3.0f}, Demo{"bokeh_real_lens.ass", 0.0f}),
                         [](const ::testing::TestParamInfo<Demo>& info) {
                             // The file name up to its first dot becomes the test name, as a dot
                             // is not allowed there: "bokeh.ass" gives "bokeh".
                             const std::string file = info.param.file;
                             return file.substr(0, file.find('.'));
                         });

}  // namespace
