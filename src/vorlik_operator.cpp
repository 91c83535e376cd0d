// The operator node "vorlik_operator", which prepares the scene for the bidirectional filter.
#include "vorlik_nodes.h"

namespace {
void Parameters(AtList*, AtNodeEntry* entry) {
    AiMetaDataSetBool(entry, AtString(), AtString("force_update"), true);
}

AtCommonMethods ai_common_mtds = {nullptr, nullptr, Parameters, nullptr, nullptr, nullptr};
AtOperatorNodeMethods ai_op_mtds = {nullptr, nullptr, nullptr, nullptr};
AtNodeMethods ai_node_mtds = {&ai_common_mtds, &ai_op_mtds};
}  // namespace

extern "C" {
AI_API const AtNodeMethods* VorlikOperatorMtd = &ai_node_mtds;
}

// Leaves the record's output type as the host handed it in.
void registerVorlikOperator(AtNodeLib* node) {
    node->node_type = AI_NODE_OPERATOR;
    node->name = "vorlik_operator";
    node->methods = VorlikOperatorMtd;
    write_version(node);
}
