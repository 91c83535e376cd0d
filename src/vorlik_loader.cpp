// Plug-in entry: hands the host the four node types by index.
#include "vorlik_nodes.h"

#include <cstring>

namespace {
constexpr int num_nodes = 4;
void (*const registry[num_nodes])(AtNodeLib*) = {
    registerVorlikCamera,
    registerVorlikFilter,
    registerVorlikImager,
    registerVorlikOperator,
};
}  // namespace

void write_version(AtNodeLib* node) { std::memcpy(node->version, AI_VERSION, sizeof(AI_VERSION)); }

AI_EXPORT_LIB bool NodeLoader(int index, AtNodeLib* node) {
    if (index < 0 || index >= num_nodes || !node) return false;
    write_version(node);
    registry[index](node);
    return true;
}
