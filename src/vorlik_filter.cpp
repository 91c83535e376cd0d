// The bidirectional filter node "vorlik_filter": every routed output is filtered here.
#include <cmath>

#include "accumulation/interned_names.h"
#include "camera/camera.h"
#include "filter/camera_aov_setup.h"
#include "filter/pixel_filters.h"
#include "filter/sample_walk.h"
#include "vorlik_nodes.h"

namespace {
// Each entry is a type and an output name, and the null pointer ends the list. AiFilterInitialize
// passes it on, so that the samples carry these values besides the output being filtered.
const char* required_aovs[] = {
    "RGBA RGBA",          "VECTOR P",          "FLOAT Z",         "FLOAT vorlik_time",         "FLOAT vorlik_debug",
    "RGB vorlik_raydir",  "RGB opacity",       "RGBA transmission", "FLOAT vorlik_bidir_ignore", nullptr,
};
// The samples of the pixel, counted by stepping the iterator to its end; rewound after.
int count_samples(AtAOVSampleIterator* iterator)
{
    int count = 0;
    while (AiAOVSampleIteratorGetNext(iterator)) ++count;
    AiAOVSampleIteratorReset(iterator);
    return count;
}

// Without adaptive sampling: square root of the sample count over the filter width.
float samples_per_axis(int count, float filter_width)
{
    return static_cast<float>(std::sqrt(static_cast<double>(count)) / static_cast<double>(filter_width));
}

void Parameters(AtList*, AtNodeEntry* entry) {
    // The filter has no parameters of its own that could change, yet its width comes from outside
    // the node, so Update has to run regardless.
    AiMetaDataSetBool(entry, AtString(), AtString("force_update"), true);
}

void Initialize(AtRenderSession*, AtNode* node) { AiFilterInitialize(node, false, required_aovs); }

void Update(AtRenderSession*, AtNode* node) { AiFilterUpdate(node, bidirectional_filter_width()); }

void Finish(AtNode*) {}

int FilterOutputType(const AtNode*, uint8_t input_type)
{
    // Every accepted type is stored as RGBA, so the output's own type is lost here and FilterPixel
    // has to look it up again.
    switch (input_type) {
        case AI_TYPE_FLOAT:
        case AI_TYPE_RGB:
        case AI_TYPE_RGBA:
        case AI_TYPE_VECTOR: return AI_TYPE_RGBA;
        default: return -1;
    }
}

// Does two jobs: it passes the pixel's samples to the bidirectional step once, then resolves the
// ordinary filtered value for the output at hand. Without a camera record the first job is skipped
// and the second still runs.
void FilterPixel(AtNode* node, AtAOVSampleIterator* iterator, void* data_out, uint8_t data_type)
{
    AtUniverse* universe = AiNodeGetUniverse(node);
    Camera* camera = render_camera_record(universe);
    const AtNode* options = AiUniverseGetOptions(universe);
    const int aa_samples = AiNodeGetInt(options, names::aa_samples);
    const bool adaptive = AiNodeGetBool(options, names::enable_adaptive_sampling);
    const AtString output_name = AiAOVSampleIteratorGetAOVName(iterator);
    const bool rgba_call = output_name == names::rgba;
    const float filter_width = camera ? camera->filter_width : bidirectional_filter_width();

    float inv_density = 0.0f;
    if (!adaptive) {
        // The iterator covers the whole filter width, so the count is divided by that width on
        // each axis. For example 36 samples at width 2 give 6 / 2 = 3 per axis and an inverse
        // density of 1/9. Adaptive renders leave it at 0 and pass the flag along.
        const float aa = samples_per_axis(count_samples(iterator), filter_width);
        inv_density = 1.0f / (aa * aa);
        if (camera && rgba_call) check_sample_count(*camera, aa, aa_samples);
    }
    // Arnold calls the filter for each output of the same pixel. Tying this to the RGBA call
    // projects the samples once instead of once per output.
    if (camera && rgba_call && camera->bidir_enabled) filter_pixel_bidirectional(*camera, iterator, inv_density, adaptive, aa_samples);

    // The host stores every routed output as RGBA: the output's own type picks the filter.
    const int routed_type = camera ? camera->routed_output_type(output_name) : 0;
    // A type of 0 means that none was recorded, and the host's type is used. The routed type
    // governs only how the samples are combined; storing still follows data_type, which describes
    // the memory behind data_out.
    const uint8_t resolve_type = routed_type != 0 ? static_cast<uint8_t>(routed_type) : data_type;
    // The bidirectional step was given the same iterator, so it is rewound before the samples are
    // read again.
    AiAOVSampleIteratorReset(iterator);
    AtRGBA value;
    if (resolve_pixel(iterator, names::z, resolve_type, inv_density, adaptive, filter_width, value))
        store_resolved(data_out, data_type, value);
}

AtCommonMethods ai_common_mtds = {nullptr, nullptr, Parameters, Initialize, Update, Finish};
AtFilterNodeMethods ai_filter_mtds = {FilterOutputType, FilterPixel};
AtNodeMethods ai_node_mtds = {&ai_common_mtds, &ai_filter_mtds};
}  // namespace

extern "C" {
AI_API const AtNodeMethods* VorlikFilterDataMtd = &ai_node_mtds;
}

// Pairs the filter node type with the filter method table; both have to change together.
void registerVorlikFilter(AtNodeLib* node) {
    node->node_type = AI_NODE_FILTER;
    node->output_type = AI_TYPE_NONE;
    node->name = names::vorlik_filter.c_str();
    node->methods = VorlikFilterDataMtd;
    write_version(node);
}
