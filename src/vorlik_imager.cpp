// The imager node "imager_vorlik", which writes the resolved buffers over its outputs.
#include "vorlik_nodes.h"

namespace {
void Parameters(AtList* params, AtNodeEntry* entry) {
    AiMetaDataSetStr(entry, AtString(), AtString("subtype"), AtString("imager"));
    AiNodeParamBool(params, -1, "enable", true);
}

AtCommonMethods ai_common_mtds = {nullptr, nullptr, Parameters, nullptr, nullptr, nullptr};
AtDriverNodeMethods ai_driver_mtds = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
AtNodeMethods ai_node_mtds = {&ai_common_mtds, &ai_driver_mtds};
}  // namespace

extern "C" {
AI_API const AtNodeMethods* VorlikImagerMtd = &ai_node_mtds;
}

void registerVorlikImager(AtNodeLib* node) {
    node->node_type = AI_NODE_DRIVER;
    node->output_type = AI_TYPE_NONE;
    node->name = "imager_vorlik";
    node->methods = VorlikImagerMtd;
    write_version(node);
}
