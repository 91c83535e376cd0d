/*
 * Renders scenes inside the test process and hands their pixels back as plain float images.
 * RenderTest registers the test node types and empties the shared records, then a test loads scene
 * text, renders it and looks up a capture by output name. During the render, capture_bucket copies
 * finished tiles into a global map and recording_pixel appends to a global log, each under its own
 * mutex. The measuring and comparing helpers work on the copied images and need no renderer.
 * run_render_program instead starts the command-line renderer as a child process and returns what
 * it printed.
 */
#pragma once
// Render test helpers: a capture imager that keeps the final pixels of every output it
// sees, and a recording filter that logs what the sample iterator hands it.
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <sys/wait.h>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace render_support {

struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<float> pixels;
    // Rows follow one another with the channels interleaved: in an image 8 wide with 4 channels,
    // at(2, 1, 3) reads index (1 * 8 + 2) * 4 + 3 = 43. The range is not checked, so an empty
    // image must not be read.
    float at(int x, int y, int c = 0) const {
        return pixels[(static_cast<size_t>(y) * width + x) * channels + c];
    }
};

// One channel's light: its sum, centroid and second moments about the centroid (pixels).
struct Spot {
    double flux = 0, cx = 0, cy = 0, rr = 0, xx = 0, yy = 0;
};
// Takes two passes, because the second moments need the finished centroid. Two pixels of value 1
// at x = 0 and x = 2 in a single row give flux 2, cx = (0.5 + 2.5) / 2 = 1.5, xx = 1 and yy = 0.
// The default channel 1 is the second one, so a one-channel image needs channel 0.
inline Spot spot(const Image& image, int channel = 1) {
    Spot s;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const double v = image.at(x, y, channel);
            s.flux += v;
            s.cx += v * (x + 0.5);
            s.cy += v * (y + 0.5);
        }
    // Without light the divisions below would be by zero; the moments stay 0.
    if (s.flux <= 0) return s;
    s.cx /= s.flux;
    s.cy /= s.flux;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const double v = image.at(x, y, channel);
            const double dx = x + 0.5 - s.cx, dy = y + 0.5 - s.cy;
            s.xx += v * dx * dx / s.flux;
            s.yy += v * dy * dy / s.flux;
        }
    s.rr = s.xx + s.yy;
    return s;
}

// Two renders of one scene agree up to the float rounding of sums taken in another order.
inline void expect_same_image(const Image& a, const Image& b) {
    // A failed ASSERT leaves only this function, not the calling test. The sizes must match
    // because the loop below indexes b by a's length.
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    ASSERT_FALSE(a.pixels.empty());
    double worst = 0, largest = 0;
    for (float v : a.pixels) largest = std::max(largest, static_cast<double>(std::fabs(v)));
    for (size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(a.pixels[i] - b.pixels[i])));
    // Two black images would pass the relative test below as 0 <= 0, so some light is required.
    EXPECT_GT(largest, 0.0);
    EXPECT_LE(worst, 1e-5 * largest) << "largest " << largest;
}

// The output nodes of a splat-render scene: the filters "gauss" and "box", the driver "d"
// writing driver_file, and the capture imager "cap", behind "imager_vorlik" and with the
// operator when bidirectional.
inline std::string splat_output_nodes(bool bidirectional, const std::string& driver_file) {
    std::string s = "gaussian_filter { name gauss width 1.5 }\nbox_filter { name box width 1 }\n";
    s += "driver_exr { name d filename \"" + driver_file + "\" input cap }\n";
    if (bidirectional)
        s += "capture_imager { name cap input vimager }\nimager_vorlik { name vimager }\nvorlik_operator { name op }\n";
    else
        s += "capture_imager { name cap }\n";
    return s;
}

// Images by output name, filled by "capture_imager" nodes.
inline std::mutex capture_mutex;
inline std::map<std::string, Image> captured;
inline std::atomic<int> filter_pixel_calls{0};
inline std::atomic<int> imager_calls_before_all_filtered{0};

inline int channels_of(int type) {
    return type == AI_TYPE_FLOAT ? 1 : (type == AI_TYPE_RGB || type == AI_TYPE_VECTOR) ? 3 : 4;
}

inline void capture_parameters(AtList* params, AtNodeEntry* entry) {
    AiMetaDataSetStr(entry, AtString(), AtString("subtype"), AtString("imager"));
    AiNodeParamNode(params, -1, "input", nullptr);
    AiNodeParamInt(params, -1, "expected_pixels", 0);  // filter calls expected before any bucket
}
inline void capture_open(AtNode*, AtOutputIterator*, AtBBox2, AtBBox2, int) {}
inline void capture_bucket(AtNode* node, AtOutputIterator* it, AtAOVSampleIterator*, int x0, int y0, int w, int h,
                           uint16_t) {
    // The default of 0 never counts anything. With 48 expected for an 8 x 6 image, a bucket that
    // arrives after 40 filter calls adds one.
    if (filter_pixel_calls.load() < AiNodeGetInt(node, AtString("expected_pixels"))) ++imager_calls_before_all_filtered;
    const char* name = nullptr;
    int type = 0;
    const void* data = nullptr;
    AiOutputIteratorReset(it);
    // Held for the whole walk: inserting into the map and resizing the pixels must not overlap
    // with a bucket from another thread.
    std::lock_guard<std::mutex> lock(capture_mutex);
    while (AiOutputIteratorGetNext(it, &name, &type, &data)) {
        Image& image = captured[name];
        const AtNode* options = AiUniverseGetOptions(AiNodeGetUniverse(node));
        image.width = AiNodeGetInt(options, AtString("xres"));
        image.height = AiNodeGetInt(options, AtString("yres"));
        image.channels = channels_of(type);
        // Buckets of one render ask for the same size, so later calls keep the tiles already
        // copied. Pixels that no bucket covers stay 0.
        image.pixels.resize(static_cast<size_t>(image.width) * image.height * image.channels);
        const auto* src = static_cast<const float*>(data);
        // Moves from tile to image coordinates. For a 4-wide tile at x0 = 4, y0 = 2 in an 8-wide
        // RGBA image, tile pixel (1, 1) goes from float (1 * 4 + 1) * 4 = 20 to float (3 * 8 + 5)
        // * 4 = 116. The tile must lie inside xres by yres.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < image.channels; ++c)
                    image.pixels[(static_cast<size_t>(y0 + y) * image.width + x0 + x) * image.channels + c] =
                        src[(static_cast<size_t>(y) * w + x) * image.channels + c];
    }
}

// "scale_imager" multiplies every channel of every output by "factor".
inline void scale_parameters(AtList* params, AtNodeEntry* entry) {
    AiMetaDataSetStr(entry, AtString(), AtString("subtype"), AtString("imager"));
    AiNodeParamNode(params, -1, "input", nullptr);
    AiNodeParamFlt(params, -1, "factor", 2.0f);
}
inline void scale_bucket(AtNode* node, AtOutputIterator* it, AtAOVSampleIterator*, int, int, int w, int h, uint16_t) {
    const float factor = AiNodeGetFlt(node, AtString("factor"));
    const char* name = nullptr;
    int type = 0;
    const void* data = nullptr;
    while (AiOutputIteratorGetNext(it, &name, &type, &data)) {
        // The iterator hands out const data; casting that away lets the values be scaled in place,
        // with no second buffer.
        auto* p = static_cast<float*>(const_cast<void*>(data));
        for (int i = 0; i < w * h * channels_of(type); ++i) p[i] *= factor;
    }
}

// "recording_filter": box average, and a log of every pixel's iterator walk.
struct PixelLog {
    // Entry i of offsets, inv_density and depth_z belongs to the same sample. offsets_after_reset
    // comes from a second walk, so a test can check that a reset iterator repeats the first one.
    int x = 0, y = 0;
    std::vector<AtVector2> offsets;
    std::vector<AtVector2> offsets_after_reset;
    std::vector<float> inv_density;
    std::vector<std::vector<float>> depth_z;  // per sample, its depth samples' Z front to back
};
inline std::mutex log_mutex;
inline std::vector<PixelLog> pixel_log;

inline void recording_pixel(AtNode*, AtAOVSampleIterator* it, void* out, uint8_t type) {
    ++filter_pixel_calls;
    PixelLog log;
    AiAOVSampleIteratorGetPixel(it, log.x, log.y);
    AtRGBA sum;
    while (AiAOVSampleIteratorGetNext(it)) {
        log.offsets.push_back(AiAOVSampleIteratorGetOffset(it));
        log.inv_density.push_back(AiAOVSampleIteratorGetInvDensity(it));
        std::vector<float> z;
        while (AiAOVSampleIteratorGetNextDepth(it)) z.push_back(AiAOVSampleIteratorGetAOVFlt(it, AtString("Z")));
        log.depth_z.push_back(z);
        sum += AiAOVSampleIteratorGetRGBA(it);
    }
    AiAOVSampleIteratorReset(it);
    while (AiAOVSampleIteratorGetNext(it)) log.offsets_after_reset.push_back(AiAOVSampleIteratorGetOffset(it));
    // A pixel without samples divides by 1 instead of 0. The average is unweighted; inv_density is
    // logged but not used.
    const float n = log.offsets.empty() ? 1.0f : static_cast<float>(log.offsets.size());
    auto* f = static_cast<float*>(out);
    for (int c = 0; c < channels_of(type); ++c) f[c] = sum[c] / n;
    // Locked only for the append, so pixels can be filtered in parallel. The log is in order of
    // completion, so entries have to be found by their x and y.
    std::lock_guard<std::mutex> lock(log_mutex);
    pixel_log.push_back(std::move(log));
}
inline void recording_parameters(AtList* params, AtNodeEntry*) { AiNodeParamFlt(params, -1, "width", 2.0f); }
inline void recording_initialize(AtRenderSession*, AtNode* node) { AiFilterInitialize(node, false, nullptr); }
inline void recording_update(AtRenderSession*, AtNode* node) {
    AiFilterUpdate(node, AiNodeGetFlt(node, AtString("width")));
}

inline void register_test_nodes() {
    test_support::register_vorlik_nodes();
    // The static makes the lambda run once per process, although SetUp calls this function for
    // every test.
    static const bool done = [] {
        // The method tables are static because the registered types point to them after the lambda
        // has returned.
        static const AtCommonMethods capture_common = {nullptr, nullptr, capture_parameters, nullptr, nullptr, nullptr};
        static const AtDriverNodeMethods capture_driver = {nullptr, nullptr, capture_open, nullptr,
                                                           nullptr, capture_bucket, nullptr, nullptr};
        static const AtNodeMethods capture_methods = {&capture_common, &capture_driver};
        static const AtCommonMethods scale_common = {nullptr, nullptr, scale_parameters, nullptr, nullptr, nullptr};
        static const AtDriverNodeMethods scale_driver = {nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, scale_bucket, nullptr, nullptr};
        static const AtNodeMethods scale_methods = {&scale_common, &scale_driver};
        static const AtCommonMethods rec_common = {nullptr, nullptr, recording_parameters, recording_initialize,
                                                   recording_update, nullptr};
        static const AtFilterNodeMethods rec_filter = {nullptr, recording_pixel};
        static const AtNodeMethods rec_methods = {&rec_common, &rec_filter};
        const struct {
            const char* name;
            int type;
            const AtNodeMethods* methods;
        } types[] = {{"capture_imager", AI_NODE_DRIVER, &capture_methods},
                     {"scale_imager", AI_NODE_DRIVER, &scale_methods},
                     {"recording_filter", AI_NODE_FILTER, &rec_methods}};
        for (const auto& t : types) {
            AtNodeLib lib{};
            lib.node_type = t.type;
            lib.output_type = AI_TYPE_NONE;
            lib.name = t.name;
            lib.methods = t.methods;
            std::strcpy(lib.version, AI_VERSION);
            AiHostRegisterNodeType(lib, "render tests");
        }
        return true;
    }();
    (void)done;
}

// Runs vorlik_render with the arguments; its output (both streams) and exit status.
inline std::string run_render_program(const std::string& arguments, int& status) {
    // The string goes through a shell, so quotes in the arguments work: -o "" passes an empty
    // argument.
    const std::string command = std::string(VORLIK_RENDER_EXE) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose waits for the child and returns a wait status, from which the exit code must be
    // extracted. The loop above has read to the end first, so the child cannot block on a full
    // pipe.
    status = WEXITSTATUS(pclose(pipe));
    return out;
}

// A universe with the test nodes; renders go to a capture imager on a driver.
class RenderTest : public test_support::UniverseTest {
protected:
    void SetUp() override {
        register_test_nodes();
        test_support::UniverseTest::SetUp();
        std::lock_guard<std::mutex> lock(capture_mutex);
        // These records are global and would otherwise carry over from the previous test.
        captured.clear();
        pixel_log.clear();
        filter_pixel_calls = 0;
        imager_calls_before_all_filtered = 0;
    }
    bool load(const std::string& text) { return AiHostSceneLoadText(universe, text.c_str(), "test.ass"); }
    AtRenderErrorCode render() { return AiRender(AiUniverseGetRenderSession(universe)); }
    // An output that was never captured gives an empty image, not an error. Call it after render()
    // has returned, since it takes no lock; the reference ends with the next clear of the map.
    const Image& image(const std::string& output) { return captured[output]; }
    // Renders a scene text and returns its "RGBA" capture; removes the file its driver wrote
    // and leaves a new empty universe for the next render.
    Image render_rgba_once(const std::string& text, const std::string& driver_file) {
        {
            // The lock must be released before render(): capture_bucket takes the same mutex and
            // would wait forever.
            std::lock_guard<std::mutex> lock(capture_mutex);
            captured.clear();
        }
        EXPECT_TRUE(load(text));
        EXPECT_EQ(render(), AI_SUCCESS);
        Image rgba = image("RGBA");
        std::remove(driver_file.c_str());
        // Node pointers taken from the old universe are invalid from here on.
        AiUniverseDestroy(universe);
        universe = AiUniverse();
        return rgba;
    }
};

}  // namespace render_support
