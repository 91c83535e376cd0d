// The bidirectional filter node "vorlik_filter".
#include "vorlik_nodes.h"

namespace {
void Parameters(AtList*, AtNodeEntry* entry) {
    AiMetaDataSetBool(entry, AtString(), AtString("force_update"), true);
}

AtCommonMethods ai_common_mtds = {nullptr, nullptr, Parameters, nullptr, nullptr, nullptr};
AtFilterNodeMethods ai_filter_mtds = {nullptr, nullptr};
AtNodeMethods ai_node_mtds = {&ai_common_mtds, &ai_filter_mtds};
}  // namespace

extern "C" {
AI_API const AtNodeMethods* VorlikFilterDataMtd = &ai_node_mtds;
}

void registerVorlikFilter(AtNodeLib* node) {
    node->node_type = AI_NODE_FILTER;
    node->output_type = AI_TYPE_NONE;
    node->name = "vorlik_filter";
    node->methods = VorlikFilterDataMtd;
    write_version(node);
}
