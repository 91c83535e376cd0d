#pragma once
// Internal records of the host library, shared by its sources.
#include "ai_host.h"
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// One stored value of any parameter type.
struct AtParamValue {
    bool b = false;
    int i = 0;
    unsigned u = 0;
    float f = 0.0f;
    AtRGBA rgba;  // RGB, RGBA, VECTOR and VECTOR2 share it
    AtString s;
    void* p = nullptr;  // POINTER and NODE
    AtMatrix m;
    AtArray* a = nullptr;  // owned
};

struct AtParamEntry {
    AtString name;
    uint8_t type = AI_TYPE_NONE;
    uint8_t subtype = AI_TYPE_NONE;  // element type of arrays
    AtParamValue def;
    const char** enum_texts = nullptr;
    bool host_common = false;  // added by the host to every node of its kind (camera "matrix", ...)
};

struct AtMetaDataValue {
    uint8_t type = AI_TYPE_NONE;
    AtParamValue value;
};

struct AtNodeEntry {
    AtString name;
    int type = AI_NODE_UNDEFINED;
    uint8_t output_type = AI_TYPE_NONE;
    const AtNodeMethods* methods = nullptr;
    std::string origin;  // plug-in file, or "<built-in>"
    std::vector<AtParamEntry> params;
    // metadata by (parameter name, metadata name); the entry itself has an empty parameter name
    std::map<std::pair<std::string, std::string>, AtMetaDataValue> metadata;
    std::atomic<int> count{0};
    // Host-side behaviour of built-in nodes, opaque to the core.
    const void* builtin = nullptr;

    const AtCommonMethods* common() const { return methods ? methods->cmethods : nullptr; }
    int param_index(AtString pname) const;
};

struct AtList {
    AtNodeEntry* entry;
};

struct AtArray {
    uint8_t type = AI_TYPE_NONE;
    uint32_t nelements = 0;
    uint8_t nkeys = 1;
    std::vector<AtParamValue> values;  // nelements * nkeys, key after key
};

// What a node's camera, filter and driver hooks told the host.
struct AtNodeHooks {
    bool camera_initialized = false;
    bool camera_updated = false;
    bool filter_initialized = false;
    bool filter_requires_depth = false;
    float filter_width = 2.0f;
    std::vector<std::string> filter_required_aovs;
    bool driver_initialized = false;
    bool driver_multiple_outputs = false;
};

struct AtNode {
    const AtNodeEntry* entry = nullptr;
    AtString name;
    AtUniverse* universe = nullptr;
    const AtNode* parent = nullptr;
    std::vector<AtParamValue> values;   // one per declared parameter
    std::vector<AtNode*> links;         // input links, one per declared parameter
    void* local_data = nullptr;
    void* plugin_data = nullptr;
    // Host-side state of built-in nodes and of the camera/filter/driver hooks.
    void* host_data = nullptr;
    AtNodeHooks hooks;
    bool initialized = false;
    uint64_t serial = 0;
};

struct AtRenderSession {
    AtUniverse* universe = nullptr;
    std::atomic<bool> aborted{false};
    std::mutex hints_mutex;
    std::map<std::string, int> int_hints;
};

struct AtUniverse {
    std::vector<std::unique_ptr<AtNode>> nodes;  // creation order
    std::unordered_map<std::string, AtNode*> by_name;
    AtNode* options = nullptr;
    std::unique_ptr<AtRenderSession> session;
    uint64_t next_serial = 0;
    // Run first when the universe is destroyed, so that what the renderer keeps of it (the
    // scene the probes trace against) is let go; set by the renderer.
    void (*on_destroy)(const AtUniverse*) = nullptr;
};

namespace host {

// Registry of node entries, process-wide.
AtNodeEntry* find_entry(AtString name);
std::vector<AtNodeEntry*> all_entries();
void register_builtin_core_entries();

AtUniverse* resolve(const AtUniverse* universe);
AtUniverse* default_universe();

void free_value(uint8_t type, AtParamValue& value);
AtParamValue copy_value(uint8_t type, const AtParamValue& value);
void destroy_node_storage(AtNode* node);

void message(int level, const char* format, va_list args);
void message_text(int level, const std::string& text);

}  // namespace host
