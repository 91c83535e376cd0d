// The imager node "imager_vorlik", which writes the resolved buffers over its outputs.
#include "vorlik_imager.h"

#include <cstring>
#include <vector>

#include "accumulation/interned_names.h"
#include "accumulation/splat_buffer.h"
#include "camera/camera.h"
#include "vorlik_nodes.h"

namespace {
// The last record of the output's name, when its buffers cover the render region.
const AOVData* find_record(const Camera& camera, AtString name)
{
    // The scan goes on after a match, so a later record of the same name wins. The result points
    // into camera.aovs and holds only while that list is unchanged; it is null when the name has
    // no record.
    const AOVData* record = nullptr;
    for (const AOVData& entry : camera.aovs)
        if (entry.name == name) record = &entry;
    return record;
}

void Parameters(AtList* params, AtNodeEntry* entry)
{
    // To Arnold an imager is a driver node with this subtype; without the metadata the node would
    // count as an ordinary output driver.
    AiMetaDataSetStr(entry, AtString(), AtString("subtype"), AtString("imager"));
    AiNodeParamBool(params, -1, "enable", true);
}

void Initialize(AtRenderSession*, AtNode* node) { AiDriverInitialize(node, false); }

void Update(AtRenderSession*, AtNode* node)
{
    AtRenderSession* session = AiUniverseGetRenderSession(AiNodeGetUniverse(node));
    // No padding is needed because resolve_bucket fills each pixel from the camera's buffers and
    // does not look at neighbouring bucket pixels.
    AiRenderSetHintInt(session, AtString("imager_padding"), 0);
    AiRenderSetHintInt(session, AtString("imager_schedule"), 2);
}

void Finish(AtNode*) {}

bool DriverSupportsPixelType(const AtNode*, uint8_t pixel_type)
{
    // More types are accepted than are written: resolve_bucket passes over anything that is not
    // RGBA and leaves it as it was.
    return pixel_type == AI_TYPE_RGBA || pixel_type == AI_TYPE_RGB || pixel_type == AI_TYPE_FLOAT ||
           pixel_type == AI_TYPE_VECTOR;
}

const char* extensions[] = {nullptr};
const char** DriverExtension() { return extensions; }

// The driver interface asks for these callbacks, but the node writes no file; its work happens in
// DriverProcessBucket.
void DriverOpen(AtNode*, AtOutputIterator*, AtBBox2, AtBBox2, int) {}
bool DriverNeedsBucket(AtNode*, int, int, int, int, uint16_t) { return true; }
void DriverPrepareBucket(AtNode*, int, int, int, int, uint16_t) {}

void DriverProcessBucket(AtNode* node, AtOutputIterator* iterator, AtAOVSampleIterator*, int x0, int y0, int bw,
                         int bh, uint16_t)
{
    AiOutputIteratorReset(iterator);
    if (!AiNodeGetBool(node, AtString("enable"))) return;  // a disabled imager leaves the outputs as they are
    Camera* camera = render_camera_record(AiNodeGetUniverse(node));
    // With no camera record there is nothing to resolve from, so the outputs keep their filtered
    // values.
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

// Tells which rank a Cryptomatte layer starts at. One RGBA pixel holds two pairs of id and
// coverage, so layer 01 starts at rank 2 and layer 02 at rank 4. Any other name, layer 00
// included, starts at 0.
int cryptomatte_rank_offset(const char* aov_name)
{
    for (const char* name : {"crypto_material01", "crypto_object01", "crypto_asset01"})
        if (std::strcmp(aov_name, name) == 0) return 2;
    for (const char* name : {"crypto_material02", "crypto_object02", "crypto_asset02"})
        if (std::strcmp(aov_name, name) == 0) return 4;
    return 0;
}

// Goes through the outputs of one bucket and overwrites, in place, those that have a record and a
// resolve rule. Outputs and pixels that fail a test are skipped and keep what the filter stored.
void resolve_bucket(Camera& camera, AtOutputIterator* iterator, int x0, int y0, int bw, int bh,
                    const char* imager_name)
{
    // One bucket of the render, the first to get here, prints the messages.
    const bool talk = !camera.imager_messages_done.exchange(true);
    if (!camera.bidir_enabled) {
        if (talk) AiMsgInfo("[VORLIK IMAGER] Skipping imager");
        return;
    }
    // Scratch space handed to each resolve call; keeping it outside the loops avoids a new
    // allocation for every pixel.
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
        // Widening before the multiplication keeps the product from wrapping in 32 bits: 100000 by
        // 50000 pixels is 5 billion, more than 32 bits can hold.
        const size_t region_pixels = static_cast<size_t>(camera.width) * camera.height;
        const ResolveRule rule = camera.splats.resolve_rule(*record, name, region_pixels);
        if (rule == ResolveRule::none) continue;
        if (talk) AiMsgInfo("[VORLIK IMAGER] '%s' writing to: %s", imager_name, name);
        const size_t rank = static_cast<size_t>(cryptomatte_rank_offset(name));
        // The iterator hands out const data, but an imager changes the render's pixels where they
        // lie, hence the cast.
        AtRGBA* pixels = static_cast<AtRGBA*>(const_cast<void*>(data));
        for (int j = 0; j < bh; ++j) {
            // Bucket coordinates count from the image origin and the camera's buffers from the
            // corner of the render region. With region_min_y = -10, y0 = 0 and j = 5 the buffer
            // row is 15.
            const int ry = y0 + j - camera.region_min_y;
            // Rows outside the region have no entry in the buffers, so they are skipped before an
            // index is formed; the columns below are treated likewise.
            if (ry < 0 || static_cast<uint32_t>(ry) >= camera.height) continue;
            for (int i = 0; i < bw; ++i) {
                const int rx = x0 + i - camera.region_min_x;
                if (rx < 0 || static_cast<uint32_t>(rx) >= camera.width) continue;
                const int p = camera.coords_to_linear_pixel(rx, ry);
                // Two indexings meet here: the target is counted within the bucket, so row 2 and
                // column 3 of a bucket 64 wide is 131, while p addresses the region's buffers.
                pixels[static_cast<size_t>(j) * static_cast<size_t>(bw) + static_cast<size_t>(i)] =
                    camera.splats.resolve(*record, rule, p, rank, ranked);
            }
        }
    }
}

extern "C" {
AI_API const AtNodeMethods* VorlikImagerMtd = &ai_node_mtds;
}

// Registered as a driver, the node type whose method table ai_driver_mtds fills; the subtype set
// in Parameters makes it an imager.
void registerVorlikImager(AtNodeLib* node)
{
    node->node_type = AI_NODE_DRIVER;
    node->output_type = AI_TYPE_NONE;
    node->name = names::imager_vorlik.c_str();
    node->methods = VorlikImagerMtd;
    write_version(node);
}
