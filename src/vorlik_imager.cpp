// The imager node "imager_vorlik", which writes the resolved buffers over its outputs.
#include "vorlik_imager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "accumulation/interned_names.h"
#include "accumulation/splat_buffer.h"
#include "camera/camera.h"
#include "vorlik_nodes.h"

namespace {
enum class Rule { none, gaussian, closest, cryptomatte };

// The last record of the output's name, when its buffers cover the render region.
const AOVData* find_record(const Camera& camera, AtString name)
{
    const AOVData* record = nullptr;
    for (const AOVData& entry : camera.aovs)
        if (entry.name == name) record = &entry;
    return record;
}

Rule rule_of(const Camera& camera, const AOVData& record, const char* name)
{
    const size_t pixels = static_cast<size_t>(camera.width) * camera.height;
    if (std::strstr(name, "crypto") != nullptr) {
        const bool sized = record.crypto_buffer.size() == pixels && record.crypto_weight.size() == pixels;
        return sized ? Rule::cryptomatte : Rule::none;
    }
    if (record.buffer.size() != pixels) return Rule::none;
    if (record.filter_type == camera.atstring_gaussian_filter)
        return camera.filter_weight_buffer.size() == pixels ? Rule::gaussian : Rule::none;
    if (record.filter_type == camera.atstring_closest_filter) return Rule::closest;
    return Rule::none;
}

AtRGBA resolve_gaussian(const Camera& camera, const AOVData& record, int p)
{
    AccumulationPixelGuard guard(p);
    AtRGBA v = record.buffer[static_cast<size_t>(p)];
    const float w = camera.filter_weight_buffer[static_cast<size_t>(p)];
    if (record.name != camera.atstring_vorlik_debug && w != 0.0f) {
        v.r /= w;
        v.g /= w;
        v.b /= w;
        v.a /= w;
    }
    return v;
}

AtRGBA resolve_closest(const AOVData& record, int p)
{
    AccumulationPixelGuard guard(p);
    const AtRGBA& v = record.buffer[static_cast<size_t>(p)];
    return AtRGBA(v.r, v.g, v.b, 1.0f);
}

// The layer's two ranks of the pixel's ids, largest coverage first. A rank without an id
// gives (0, 0): the filter's own value of an id layer is no coverage.
AtRGBA resolve_cryptomatte(const AOVData& record, int p, size_t rank, std::vector<std::pair<float, float>>& ranked)
{
    float weight = 0.0f;
    {
        AccumulationPixelGuard guard(p);
        const CoverageMap& ids = record.crypto_buffer[static_cast<size_t>(p)];
        ranked.assign(ids.begin(), ids.end());
        weight = record.crypto_weight[static_cast<size_t>(p)];
    }
    AtRGBA out(0.0f, 0.0f, 0.0f, 0.0f);
    // Splats of weight 0 alone leave no coverage to share out.
    if (ranked.size() <= rank || weight == 0.0f) return out;
    std::sort(ranked.begin(), ranked.end(), compareTail());
    out.r = ranked[rank].first;
    out.g = ranked[rank].second / weight;
    if (rank + 1 < ranked.size()) {
        out.b = ranked[rank + 1].first;
        out.a = ranked[rank + 1].second / weight;
    }
    return out;
}

void Parameters(AtList* params, AtNodeEntry* entry)
{
    AiMetaDataSetStr(entry, AtString(), AtString("subtype"), AtString("imager"));
    AiNodeParamBool(params, -1, "enable", true);
}

void Initialize(AtRenderSession*, AtNode* node) { AiDriverInitialize(node, false); }

void Update(AtRenderSession*, AtNode* node)
{
    AtRenderSession* session = AiUniverseGetRenderSession(AiNodeGetUniverse(node));
    AiRenderSetHintInt(session, AtString("imager_padding"), 0);
    AiRenderSetHintInt(session, AtString("imager_schedule"), 2);
}

void Finish(AtNode*) {}

bool DriverSupportsPixelType(const AtNode*, uint8_t pixel_type)
{
    return pixel_type == AI_TYPE_RGBA || pixel_type == AI_TYPE_RGB || pixel_type == AI_TYPE_FLOAT ||
           pixel_type == AI_TYPE_VECTOR;
}

const char* extensions[] = {nullptr};
const char** DriverExtension() { return extensions; }

void DriverOpen(AtNode*, AtOutputIterator*, AtBBox2, AtBBox2, int) {}
bool DriverNeedsBucket(AtNode*, int, int, int, int, uint16_t) { return true; }
void DriverPrepareBucket(AtNode*, int, int, int, int, uint16_t) {}

void DriverProcessBucket(AtNode* node, AtOutputIterator* iterator, AtAOVSampleIterator*, int x0, int y0, int bw,
                         int bh, uint16_t)
{
    AiOutputIteratorReset(iterator);
    if (!AiNodeGetBool(node, AtString("enable"))) return;  // a disabled imager leaves the outputs as they are
    Camera* camera = render_camera_record(AiNodeGetUniverse(node));
    if (camera == nullptr) return;
    resolve_bucket(*camera, iterator, x0, y0, bw, bh, AiNodeGetName(node));
}

void DriverWriteBucket(AtNode*, AtOutputIterator*, AtAOVSampleIterator*, int, int, int, int) {}
void DriverClose(AtNode*, AtOutputIterator*) {}

AtCommonMethods ai_common_mtds = {nullptr, nullptr, Parameters, Initialize, Update, Finish};
AtDriverNodeMethods ai_driver_mtds = {DriverSupportsPixelType, DriverExtension,     DriverOpen,
                                      DriverNeedsBucket,       DriverPrepareBucket, DriverProcessBucket,
                                      DriverWriteBucket,       DriverClose};
AtNodeMethods ai_node_mtds = {&ai_common_mtds, &ai_driver_mtds};
}  // namespace

int cryptomatte_rank_offset(const char* aov_name)
{
    for (const char* name : {"crypto_material01", "crypto_object01", "crypto_asset01"})
        if (std::strcmp(aov_name, name) == 0) return 2;
    for (const char* name : {"crypto_material02", "crypto_object02", "crypto_asset02"})
        if (std::strcmp(aov_name, name) == 0) return 4;
    return 0;
}

void resolve_bucket(Camera& camera, AtOutputIterator* iterator, int x0, int y0, int bw, int bh,
                    const char* imager_name)
{
    // One bucket of the render, the first to get here, prints the messages.
    const bool talk = !camera.imager_messages_done.exchange(true);
    if (!camera.bidir_enabled) {
        if (talk) AiMsgInfo("[VORLIK IMAGER] Skipping imager");
        return;
    }
    std::vector<std::pair<float, float>> ranked;
    const char* name = nullptr;
    int pixel_type = 0;
    const void* data = nullptr;
    while (AiOutputIteratorGetNext(iterator, &name, &pixel_type, &data)) {
        if (talk)
            AiMsgInfo("[VORLIK IMAGER] Imager found AOV %s of type %s", name,
                      AiParamGetTypeName(static_cast<uint8_t>(pixel_type & 0xFF)));
        const AtString aov(name);
        const AOVData* record = find_record(camera, aov);
        if (record == nullptr || aov == names::vorlik_ignore || aov == names::vorlik_time) continue;
        // Four floats a pixel: only RGBA bucket data can take them.
        if (pixel_type != AI_TYPE_RGBA || data == nullptr) continue;
        const Rule rule = rule_of(camera, *record, name);
        if (rule == Rule::none) continue;
        if (talk) AiMsgInfo("[VORLIK IMAGER] '%s' writing to: %s", imager_name, name);
        const size_t rank = static_cast<size_t>(cryptomatte_rank_offset(name));
        AtRGBA* pixels = static_cast<AtRGBA*>(const_cast<void*>(data));
        for (int j = 0; j < bh; ++j) {
            const int ry = y0 + j - camera.region_min_y;
            if (ry < 0 || static_cast<uint32_t>(ry) >= camera.height) continue;
            for (int i = 0; i < bw; ++i) {
                const int rx = x0 + i - camera.region_min_x;
                if (rx < 0 || static_cast<uint32_t>(rx) >= camera.width) continue;
                const int p = camera.coords_to_linear_pixel(rx, ry);
                AtRGBA& out = pixels[static_cast<size_t>(j) * static_cast<size_t>(bw) + static_cast<size_t>(i)];
                switch (rule) {
                    case Rule::gaussian: out = resolve_gaussian(camera, *record, p); break;
                    case Rule::closest: out = resolve_closest(*record, p); break;
                    case Rule::cryptomatte: out = resolve_cryptomatte(*record, p, rank, ranked); break;
                    case Rule::none: break;
                }
            }
        }
    }
}

extern "C" {
AI_API const AtNodeMethods* VorlikImagerMtd = &ai_node_mtds;
}

void registerVorlikImager(AtNodeLib* node)
{
    node->node_type = AI_NODE_DRIVER;
    node->output_type = AI_TYPE_NONE;
    node->name = names::imager_vorlik.c_str();
    node->methods = VorlikImagerMtd;
    write_version(node);
}
