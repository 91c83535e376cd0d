// The camera's set-up of the bidirectional filter: the cryptomatte wait, the list of
// handled outputs, the rewritten "outputs" and the accumulation buffers.
#include "filter/camera_aov_setup.h"

#include <ai_host.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "accumulation/interned_names.h"
#include "camera/camera.h"
#include "camera/camera_parameters.h"
#include "filter/aov_list.h"
#include "filter/output_checks.h"
#include "filter/sample_walk.h"

namespace {
// Per-pixel buffers of this many pixels or more are not allocated.
constexpr uint64_t max_buffer_pixels = INT32_MAX;

bool is_unset(int corner) { return corner == INT_MIN || corner == INT_MAX; }
}  // namespace

RenderRegion fix_render_region(int xres, int yres, int min_x, int min_y, int max_x, int max_y, bool& outside)
{
    outside = false;
    const RenderRegion full{0, 0, xres - 1, yres - 1};
    if (is_unset(min_x) || is_unset(min_y) || is_unset(max_x) || is_unset(max_y)) return full;
    const RenderRegion r{std::max(0, min_x), std::max(0, min_y), std::min(xres - 1, max_x), std::min(yres - 1, max_y)};
    if (r.min_x > r.max_x || r.min_y > r.max_y) {
        outside = true;
        return full;
    }
    return r;
}

float bidirectional_filter_width()
{
    const AtNodeEntry* oidn = AiNodeEntryLookUp(AtString("imager_denoiser_oidn"));
    return oidn && AiNodeEntryGetCount(oidn) != 0 ? 1.0f : 1.5f;
}

AtNode* last_cryptomatte_shader(const AtNode* options)
{
    const AtArray* shaders = AiNodeGetArray(options, AtString("aov_shaders"));
    const uint32_t count = shaders ? AiArrayGetNumElements(shaders) : 0;
    AtNode* found = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        auto* shader = static_cast<AtNode*>(AiArrayGetPtr(shaders, i));
        if (shader && AiNodeEntryGetNameAtString(AiNodeGetNodeEntry(shader)) == AtString("cryptomatte"))
            found = shader;
    }
    return found;
}

bool wait_for_cryptomatte(const AtNode* shader, ShaderReadyFn ready, SleepFn sleep)
{
    for (int sleeps = 0; sleeps < cryptomatte_max_sleeps; ++sleeps) {
        if (ready(shader)) return true;
        sleep();
    }
    return false;
}

void cryptomatte_sleep() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

void Camera::setup_bidirectional_outputs(AtUniverse* universe, void (*sleep)())
{
    // Only the render camera's set-up routes the outputs: the operator has routed
    // nothing for any other camera.
    if (!is_vorlik_camera(AiUniverseGetCamera(universe))) {
        bidir_enabled = false;
        return;
    }

    cryptomatte_timed_out = false;
    if (const AtNode* shader = last_cryptomatte_shader(options_node)) {
        if (!wait_for_cryptomatte(shader, AiHostShaderIsReady, sleep ? sleep : cryptomatte_sleep)) {
            cryptomatte_timed_out = true;
            AiMsgInfo("[VORLIK] Timed out waiting for cryptomatte setup.");
        }
        cryptomatte_found = true;
    }
    // Without its rank layers the outputs are left as they are, and with no buffer to add
    // into the filter's sampling is switched off.
    if (cryptomatte_timed_out) {
        bidir_enabled = false;
        AiMsgWarning("[VORLIK BIDIRECTIONAL] No cryptomatte layers to route, disabling bidirectional sampling.");
        return;
    }
    // Without the operator's outputs the rewrite would drop every other line.
    if (setup_vorlik_aovs(universe)) setup_crypto_aovs(universe);
    setup_filter(universe);
}

namespace {

// Splats of one distant sample of luminance 1 from which the set-up warns of the filter's work.
constexpr int heavy_splat_count = 500;

// Whether the scene asks for the bidirectional filter's work: a "vorlik_filter" node, or an
// "imager_vorlik" in the input chain of a driver.
bool bidirectional_nodes_in_use(AtUniverse* universe)
{
    bool in_use = false;
    AtNodeIterator* it = AiUniverseGetNodeIterator(universe, AI_NODE_ALL);
    while (!in_use && !AiNodeIteratorFinished(it)) {
        const AtNode* node = AiNodeIteratorGetNext(it);
        if (node == nullptr) continue;
        const AtNodeEntry* entry = AiNodeGetNodeEntry(node);
        if (AiNodeEntryGetNameAtString(entry) == names::vorlik_filter) in_use = true;
        if (AiNodeEntryGetType(entry) == AI_NODE_DRIVER && !AiNodeIs(node, names::imager_vorlik) &&
            chain_holds_imager_vorlik(node))
            in_use = true;
    }
    AiNodeIteratorDestroy(it);
    return in_use;
}

}  // namespace

bool Camera::setup_vorlik_aovs(AtUniverse* universe)
{
    AtNode* op = nullptr;
    AtNodeIterator* it = AiUniverseGetNodeIterator(universe, AI_NODE_ALL);
    while (!AiNodeIteratorFinished(it)) {
        AtNode* node = AiNodeIteratorGetNext(it);
        if (node && AiNodeEntryGetNameAtString(AiNodeGetNodeEntry(node)) == names::vorlik_operator) {
            op = node;
            break;
        }
    }
    AiNodeIteratorDestroy(it);
    if (!op) {
        // A plain render through the camera needs no operator; one that asks for the filter's
        // work cannot be made without it.
        if (bidirectional_nodes_in_use(universe)) {
            AiMsgError("[VORLIK] Missing operator: vorlik_operator.");
            AiRenderAbort(AiUniverseGetRenderSession(universe), AI_BLOCKING);
        }
        return false;
    }
    if (const auto* data = static_cast<const OperatorData*>(AiNodeGetLocalData(op)))
        aovs.insert(aovs.end(), data->aovs.begin(), data->aovs.end());
    return true;
}

void Camera::setup_crypto_aovs(AtUniverse* universe)
{
    AtNode* options = AiUniverseGetOptions(universe);
    // Lines already rewritten by an earlier set-up are taken once, so that the rewrite
    // gives the same lines again.
    std::vector<std::string> taken;
    for (const std::string& line : string_array_lines(AiNodeGetArray(options, AtString("outputs")))) {
        AOVData entry(universe, line);
        const std::string& aov_name = entry.output.aov_name;
        if (!is_cryptomatte_preview_name(aov_name)) {
            if (!contains_cryptomatte_prefix(aov_name)) continue;
            entry.is_crypto = true;
            entry.output.filter = names::replaced_filter_name;
        }
        const std::string rebuilt = entry.output.rebuild_output();
        if (std::find(taken.begin(), taken.end(), rebuilt) != taken.end()) continue;
        taken.push_back(rebuilt);
        aovs.push_back(entry);
    }
    rebuild_arnold_outputs_from_list(universe, aovs);
    remember_rewritten_outputs(options, string_array_lines(AiNodeGetArray(options, AtString("outputs"))));
}

void Camera::warn_of_splat_work() const
{
    // A distant sample of luminance 1: the splats it takes at the render's AA, against the one
    // camera ray it cost.
    const int aa = std::max(1, AiNodeGetInt(options_node, AtString("AA_samples")));
    const float coc = get_coc_thinlens(AtVector(0.0f, 0.0f, -static_cast<float>(camera_focus_infinity_cm)));
    const float density = filter_width * filter_width / static_cast<float>(aa * aa);
    const SplatCount count = splat_count(1.0f, bidir_sample_mult, height, coc, density, 1);
    if (count.n >= heavy_splat_count)
        AiMsgWarning("[VORLIK BIDIRECTIONAL] Every out-of-focus sample will be projected back %d times or more "
                     "(distant points blur over %.0f pixels): the filter's work is far beyond the camera's. Lower "
                     "bidir_sample_mult (%d), the f-number's aperture or the resolution.",
                     count.n, static_cast<double>(coc) * static_cast<double>(height), bidir_sample_mult);
}

void Camera::setup_filter(AtUniverse* universe)
{
    aov_count = aovs.size();
    sanitize_aov_list(aovs);

    xres = AiNodeGetInt(options_node, AtString("xres"));
    yres = AiNodeGetInt(options_node, AtString("yres"));
    const int frame_x = std::max(1, xres), frame_y = std::max(1, yres);
    bool outside = false;
    const RenderRegion region = fix_render_region(
        frame_x, frame_y, AiNodeGetInt(options_node, AtString("region_min_x")),
        AiNodeGetInt(options_node, AtString("region_min_y")), AiNodeGetInt(options_node, AtString("region_max_x")),
        AiNodeGetInt(options_node, AtString("region_max_y")), outside);
    if (outside)
        AiMsgWarning("[VORLIK BIDIRECTIONAL] The render region lies outside the frame, using the whole frame.");
    region_min_x = region.min_x;
    region_min_y = region.min_y;
    region_max_x = region.max_x;
    region_max_y = region.max_y;
    width = static_cast<uint32_t>(region_max_x - region_min_x + 1);
    height = static_cast<uint32_t>(region_max_y - region_min_y + 1);

    filter_width = bidirectional_filter_width();
    imager_messages_done = false;
    walked_samples = 0;
    spread_splats = 0;
    splat_work_warned = false;

    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels >= max_buffer_pixels) {
        AiMsgWarning("[VORLIK BIDIRECTIONAL] The render region of %u x %u pixels is too large, disabling "
                     "bidirectional sampling.", width, height);
        aovs.clear();
        bidir_enabled = false;
        return;
    }
    zbuffer.assign(pixels, 0.0f);
    zbuffer_debug.assign(pixels, 0.0f);
    filter_weight_buffer.assign(pixels, 0.0f);
    warn_of_splat_work();

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    for (AOVData& entry : aovs) {
        // Every rank layer gets the buffers the filter and the imager add to and read,
        // whatever its driver.
        if (entry.is_crypto) {
            entry.allocate_cryptomatte_buffers(w, h);
        } else {
            entry.allocate_regular_buffers(w, h);
            // A routed output named like a rank layer: sized for either reading.
            if (entry.output.aov_name.find("crypto") != std::string::npos) entry.allocate_cryptomatte_buffers(w, h);
        }
        AiMsgInfo("[VORLIK BIDIRECTIONAL] Driver '%s' - Adding AOV %s of type %s", entry.output.driver.c_str(),
                  entry.output.aov_name.c_str(), entry.output.aov_type.c_str());
    }
    if (!check_routed_outputs(universe, aovs)) bidir_enabled = false;
}

void Camera::record_routed_output_types(AtUniverse* universe)
{
    routed_output_types.clear();
    const AtNode* options = AiUniverseGetOptions(universe);
    for (const std::string& line : string_array_lines(AiNodeGetArray(options, AtString("outputs")))) {
        const TokenizedOutputVorlik output(universe, AtString(line.c_str()));
        if (output.filter != names::replaced_filter_name) continue;
        routed_output_types.emplace_back(AtString(output.aov_name.c_str()), string_to_arnold_type(output.aov_type));
    }
}

int Camera::routed_output_type(AtString aov_name) const
{
    for (const auto& routed : routed_output_types)
        if (routed.first == aov_name) return routed.second;
    return 0;
}
