/*
 * Registers the plug-in's nodes and the render tests' helper nodes with the host, and keeps what
 * those helpers observe in globals. During a render the recording filter counts and logs pixels,
 * and the capture imager copies finished buckets into images keyed by output name. Nothing here
 * empties these globals, so a test that needs a fresh start clears them before it renders.
 */
#include "plugin_nodes.h"

#include <cstring>
#include <utility>

namespace test_support {

void register_vorlik_nodes(int console_level)
{
    // A function-local static is initialised once even when threads race to it, so the host is
    // begun a single time. The console level below stands outside both statics: a later call can
    // still change it, and on the first call it is set before any node type is registered.
    static const bool begun = [] {
        AiBegin();
        return true;
    }();
    (void)begun;
    if (console_level >= 0) AiHostSetConsoleLevel(console_level);
    static const bool registered = [] {
        for (int i = 0; i < 4; ++i) {
            // Zeroed anew for each index, so no field set for one node type carries over to the
            // next.
            AtNodeLib lib{};
            lib.output_type = AI_TYPE_NONE;
            if (NodeLoader(i, &lib)) AiHostRegisterNodeType(lib, "vorlik (linked into the program)");
        }
        return true;
    }();
    (void)registered;
}

std::vector<std::string> messages_containing(const std::string& text, int level)
{
    std::vector<std::string> out;
    for (const AtHostMessage& m : AiHostMessages()) {
        // A negative level accepts messages of every level.
        if ((level < 0 || m.level == level) && m.text.find(text) != std::string::npos) out.push_back(m.text);
    }
    return out;
}

const AtCommonMethods* common_methods(const AtNode* node)
{
    const AtNodeMethods* methods = AiHostNodeEntryMethods(AiNodeGetNodeEntry(node));
    return methods ? methods->cmethods : nullptr;
}

}  // namespace test_support

namespace render_support {

// Held by capture_bucket through its whole walk, because a bucket may insert a map entry or resize
// a pixel vector that another bucket is writing to.
std::mutex capture_mutex;
std::map<std::string, Image> captured;
// Atomic because filter calls raise it without taking a lock, while capture_bucket reads it.
std::atomic<int> filter_pixel_calls{0};
std::atomic<int> imager_calls_before_all_filtered{0};
std::mutex log_mutex;
std::vector<PixelLog> pixel_log;

int channels_of(int type) {
    return type == AI_TYPE_FLOAT ? 1 : (type == AI_TYPE_RGB || type == AI_TYPE_VECTOR) ? 3 : 4;
}

namespace {
void capture_parameters(AtList* params, AtNodeEntry* entry) {
    // The type is registered as a driver; this metadata marks it as an imager, and the "input"
    // parameter lets imagers be chained.
    AiMetaDataSetStr(entry, AtString(), AtString("subtype"), AtString("imager"));
    AiNodeParamNode(params, -1, "input", nullptr);
    AiNodeParamInt(params, -1, "expected_pixels", 0);  // filter calls expected before any bucket
}
// Nothing to prepare: capture_bucket creates and sizes the images itself.
void capture_open(AtNode*, AtOutputIterator*, AtBBox2, AtBBox2, int) {}
void capture_bucket(AtNode* node, AtOutputIterator* it, AtAOVSampleIterator*, int x0, int y0, int w, int h,
                           uint16_t) {
    // With the default of 0 this is never true. With 100 expected, a bucket that arrives after 99
    // filter calls is counted as early.
    if (filter_pixel_calls.load() < AiNodeGetInt(node, AtString("expected_pixels"))) ++imager_calls_before_all_filtered;
    const char* name = nullptr;
    int type = 0;
    const void* data = nullptr;
    // Starts from the first output, wherever an earlier walk left the iterator.
    AiOutputIteratorReset(it);
    std::lock_guard<std::mutex> lock(capture_mutex);
    while (AiOutputIteratorGetNext(it, &name, &type, &data)) {
        Image& image = captured[name];
        const AtNode* options = AiUniverseGetOptions(AiNodeGetUniverse(node));
        image.width = AiNodeGetInt(options, AtString("xres"));
        image.height = AiNodeGetInt(options, AtString("yres"));
        image.channels = channels_of(type);
        // Every bucket does this, but only the first for an output allocates; later ones ask for
        // the same size, which keeps the pixels already copied.
        image.pixels.resize(static_cast<size_t>(image.width) * image.height * image.channels);
        const auto* src = static_cast<const float*>(data);
        // Moves bucket coordinates to frame coordinates; the bucket must lie within xres by yres.
        // With 4 channels and a width of 320, pixel (1, 0) of a bucket at (64, 32) goes from index
        // 4 to (32 * 320 + 65) * 4 = 41220.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < image.channels; ++c)
                    image.pixels[(static_cast<size_t>(y0 + y) * image.width + x0 + x) * image.channels + c] =
                        src[(static_cast<size_t>(y) * w + x) * image.channels + c];
    }
}

// "scale_imager" multiplies every channel of every output by "factor".
void scale_parameters(AtList* params, AtNodeEntry* entry) {
    AiMetaDataSetStr(entry, AtString(), AtString("subtype"), AtString("imager"));
    AiNodeParamNode(params, -1, "input", nullptr);
    AiNodeParamFlt(params, -1, "factor", 2.0f);
}
void scale_bucket(AtNode* node, AtOutputIterator* it, AtAOVSampleIterator*, int, int, int w, int h, uint16_t) {
    const float factor = AiNodeGetFlt(node, AtString("factor"));
    const char* name = nullptr;
    int type = 0;
    const void* data = nullptr;
    while (AiOutputIteratorGetNext(it, &name, &type, &data)) {
        // The scaling is done in place in the host's buffer, which is how the next reader of the
        // bucket gets the scaled values.
        auto* p = static_cast<float*>(const_cast<void*>(data));
        for (int i = 0; i < w * h * channels_of(type); ++i) p[i] *= factor;
    }
}

// Walks the samples twice: first to log and sum them, then after a reset to log the offsets again,
// so that a test can compare both walks.
void recording_pixel(AtNode*, AtAOVSampleIterator* it, void* out, uint8_t type) {
    ++filter_pixel_calls;
    PixelLog log;
    AiAOVSampleIteratorGetPixel(it, log.x, log.y);
    AtRGBA sum;
    while (AiAOVSampleIteratorGetNext(it)) {
        log.offsets.push_back(AiAOVSampleIteratorGetOffset(it));
        log.inv_density.push_back(AiAOVSampleIteratorGetInvDensity(it));
        std::vector<float> z;
        while (AiAOVSampleIteratorGetNextDepth(it)) z.push_back(AiAOVSampleIteratorGetAOVFlt(it, AtString("Z")));
        // Pushed even when the sample has no depths, so that depth_z, offsets and inv_density
        // share one index.
        log.depth_z.push_back(z);
        sum += AiAOVSampleIteratorGetRGBA(it);
    }
    AiAOVSampleIteratorReset(it);
    while (AiAOVSampleIteratorGetNext(it)) log.offsets_after_reset.push_back(AiAOVSampleIteratorGetOffset(it));
    // A pixel without samples divides by 1 instead of 0.
    const float n = log.offsets.empty() ? 1.0f : static_cast<float>(log.offsets.size());
    auto* f = static_cast<float*>(out);
    for (int c = 0; c < channels_of(type); ++c) f[c] = sum[c] / n;
    // The log is built locally and the lock taken only to append it. Entries land in the order in
    // which threads finish, so find a pixel by its x and y, not by its position.
    std::lock_guard<std::mutex> lock(log_mutex);
    pixel_log.push_back(std::move(log));
}
void recording_parameters(AtList* params, AtNodeEntry*) { AiNodeParamFlt(params, -1, "width", 2.0f); }
void recording_initialize(AtRenderSession*, AtNode* node) { AiFilterInitialize(node, false, nullptr); }
void recording_update(AtRenderSession*, AtNode* node) {
    // The width decides which samples the host hands over; recording_pixel weights them all
    // equally.
    AiFilterUpdate(node, AiNodeGetFlt(node, AtString("width")));
}
}  // namespace

void register_test_nodes() {
    test_support::register_vorlik_nodes();
    static const bool done = [] {
        // These tables are static because the registered types point to them after this lambda has
        // returned.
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
            // The version is a character array inside the struct, so the text is copied, unlike
            // the name and methods, which are stored as pointers.
            std::strcpy(lib.version, AI_VERSION);
            AiHostRegisterNodeType(lib, "render tests");
        }
        return true;
    }();
    (void)done;
}

}  // namespace render_support
