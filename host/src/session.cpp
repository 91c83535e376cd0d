/*
 * Holds small pieces of state that nodes and a render share: marks on a node for the camera,
 * filter and driver calls it has received, an abort flag and integer hints on the session, and one
 * process-wide table of AOV types by name. The setters store a value and return without starting
 * any work. Hints are guarded by a mutex in their session and the AOV table by a single mutex,
 * while the abort flag is atomic and needs neither.
 */
#include "render_internal.h"

void AiCameraInitialize(AtNode* node) {
    if (node) node->hooks.camera_initialized = true;
}
void AiCameraUpdate(AtNode* node, bool) {
    if (node) node->hooks.camera_updated = true;
}
void AiFilterInitialize(AtNode* node, bool requires_depth, const char** required_aovs) {
    if (!node) return;
    node->hooks.filter_initialized = true;
    node->hooks.filter_requires_depth = requires_depth;
    // Clearing first keeps a second initialization from adding to the names of the first. The list
    // ends at a null pointer, and a null list counts as empty.
    node->hooks.filter_required_aovs.clear();
    for (const char** aov = required_aovs; aov && *aov; ++aov) node->hooks.filter_required_aovs.push_back(*aov);
}
void AiFilterUpdate(AtNode* node, float width) {
    if (node) node->hooks.filter_width = width;
}
void AiDriverInitialize(AtNode* node, bool supports_multiple_outputs) {
    if (!node) return;
    node->hooks.driver_initialized = true;
    node->hooks.driver_multiple_outputs = supports_multiple_outputs;
}

AtRenderSession* AiRenderSession(AtUniverse* universe) { return AiUniverseGetRenderSession(universe); }
void AiRenderSessionDestroy(AtRenderSession*) {}
AtUniverse* AiRenderSessionGetUniverse(const AtRenderSession* session) { return session ? session->universe : nullptr; }

// The blocking argument is ignored: the flag is set and the call returns without waiting for
// rendering to stop.
void AiRenderAbort(AtRenderSession* session, AtBlockingCall) {
    if (session) session->aborted = true;
}
bool AiRenderIsAborted(const AtRenderSession* session) { return session && session->aborted.load(); }

bool AiRenderSetHintInt(AtRenderSession* session, const AtString hint, int value) {
    if (!session) return false;
    std::lock_guard<std::mutex> lock(session->hints_mutex);
    session->int_hints[hint.c_str()] = value;
    return true;
}
bool AiRenderGetHintInt(const AtRenderSession* session, const AtString hint, int& value) {
    if (!session) return false;
    auto* s = const_cast<AtRenderSession*>(session);
    std::lock_guard<std::mutex> lock(s->hints_mutex);
    auto it = s->int_hints.find(hint.c_str());
    // A missing hint leaves value untouched, so a caller can put a default there beforehand.
    if (it == s->int_hints.end()) return false;
    value = it->second;
    return true;
}

namespace {
std::mutex aov_mutex;
// Callers must hold aov_mutex. The map is never freed, so it stays usable while other statics are
// destroyed at exit.
std::map<std::string, int>& registered_aovs() {
    static auto* aovs = new std::map<std::string, int>();
    return *aovs;
}
}  // namespace

bool AiAOVRegister(const char* name, int type, int) {
    if (!name || !*name) return false;
    std::lock_guard<std::mutex> lock(aov_mutex);
    registered_aovs().emplace(name, type);  // a repeated registration keeps the first
    return true;
}
bool AiAOVIsRegistered(const char* name, int* type) {
    if (!name) return false;
    std::lock_guard<std::mutex> lock(aov_mutex);
    auto it = registered_aovs().find(name);
    if (it == registered_aovs().end()) return false;
    if (type) *type = it->second;
    return true;
}

namespace host {
// Copied under the lock, so the caller can walk the result without holding it; the order is by
// name, as in the map.
std::vector<std::pair<std::string, int>> registered_aov_list() {
    std::lock_guard<std::mutex> lock(aov_mutex);
    return {registered_aovs().begin(), registered_aovs().end()};
}

// The kind tells which type the untyped pointer has, so only cryptomatte state is deleted.
// Clearing the pointer makes a repeated call harmless.
void release_host_data(AtNode* node) {
    if (builtin_kind(node) == Builtin::Cryptomatte) delete static_cast<CryptoState*>(node->host_data);
    node->host_data = nullptr;
}
}  // namespace host

// The host's cryptomatte shader is ready once its setup has run; other shaders once
// they hold local data.
bool AiHostShaderIsReady(const AtNode* node) {
    if (!node) return false;
    if (host::builtin_kind(node) == host::Builtin::Cryptomatte) {
        const auto* state = static_cast<const host::CryptoState*>(node->host_data);
        return state && state->ready.load(std::memory_order_acquire);
    }
    return AiNodeGetLocalData(node) != nullptr;
}
