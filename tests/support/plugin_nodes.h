#pragma once
// The plug-in's node types registered from the objects linked into a test or benchmark
// program, the host's captured messages, and the helper node types of the renders: a capture
// imager that keeps the final pixels of every output it sees, a scaling imager, and a
// recording filter that logs what the sample iterator hands it.
#include <ai.h>
#include <ai_host.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

AI_EXPORT_LIB bool NodeLoader(int index, AtNodeLib* node);

namespace test_support {

// Starts the host and registers the plug-in's four node types, once per process; a
// console_level of 0 or more is set on the host's console first.
void register_vorlik_nodes(int console_level = -1);

// Messages of one level captured since the last clear that contain a text.
std::vector<std::string> messages_containing(const std::string& text, int level = -1);

// The method tables of a node's type.
const AtCommonMethods* common_methods(const AtNode* node);
template <class Methods>
const Methods* type_methods(const AtNode* node)
{
    const AtNodeMethods* methods = AiHostNodeEntryMethods(AiNodeGetNodeEntry(node));
    return methods ? static_cast<const Methods*>(methods->dmethods) : nullptr;
}

}  // namespace test_support

namespace render_support {

struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<float> pixels;
    float at(int x, int y, int c = 0) const {
        return pixels[(static_cast<size_t>(y) * width + x) * channels + c];
    }
};

// Images by output name, filled by "capture_imager" nodes.
extern std::mutex capture_mutex;
extern std::map<std::string, Image> captured;
extern std::atomic<int> filter_pixel_calls;
extern std::atomic<int> imager_calls_before_all_filtered;

// "recording_filter": box average, and a log of every pixel's iterator walk.
struct PixelLog {
    int x = 0, y = 0;
    std::vector<AtVector2> offsets;
    std::vector<AtVector2> offsets_after_reset;
    std::vector<float> inv_density;
    std::vector<std::vector<float>> depth_z;  // per sample, its depth samples' Z front to back
};
extern std::mutex log_mutex;
extern std::vector<PixelLog> pixel_log;

// Channels of a pixel type: 1 FLOAT, 3 RGB and VECTOR, else 4.
int channels_of(int type);

// The plug-in's node types and "capture_imager", "scale_imager" and "recording_filter".
void register_test_nodes();

}  // namespace render_support
