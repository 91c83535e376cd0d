/*
 * Keeps the process-wide registry of node types and answers queries about their parameters and
 * metadata. AiHostRegisterNodeType builds an entry, lets the node type's Parameters method fill it
 * through the AiNodeParam functions, and publishes it last, so a lookup never finds a
 * half-declared type. Those functions reach the entry through the AtList and share declare, which
 * refuses repeated names. Published entries are not removed, so the raw pointers handed out by
 * lookups and iterators stay valid. The mutex covers the registry's two containers, not the
 * contents of an entry.
 */
#include "host_internal.h"
#include <cstdio>

namespace {
// The vector owns the entries and by_name points to the same objects, so both must change together
// under the mutex. Holding them by unique_ptr keeps their addresses fixed when the vector grows.
struct EntryRegistry {
    std::mutex mutex;
    std::vector<std::unique_ptr<AtNodeEntry>> entries;  // registration order
    std::unordered_map<std::string, AtNodeEntry*> by_name;
};
// Created on first use, which the language makes thread-safe, and never deleted, so entries can
// still be reached while other static objects are destroyed at exit.
EntryRegistry& registry() {
    static EntryRegistry* r = new EntryRegistry();
    return *r;
}

// Appends a parameter and returns its slot for the caller to fill in the default. The pointer
// holds only until the next declaration, which may move the vector's storage. A missing list,
// entry or name, or a repeated name, gives null, and the first declaration stands.
AtParamEntry* declare(AtList* params, const char* name, uint8_t type) {
    if (!params || !params->entry || !name) return nullptr;
    AtNodeEntry* entry = params->entry;
    const AtString pname(name);
    if (entry->param_index(pname) >= 0) {
        AiMsgWarning("node type %s declares parameter %s twice; the second is ignored", entry->name.c_str(), name);
        return nullptr;
    }
    entry->params.push_back(AtParamEntry{});
    AtParamEntry& p = entry->params.back();
    p.name = pname;
    p.type = type;
    return &p;
}

// Every camera gets the host's own placement, shutter, clipping and screen window.
void add_common_camera_parameters(AtNodeEntry* entry) {
    // Marks where the node type's own parameters end, so the loop below flags just the ones added
    // here. With 3 declared before and no clash, indices 3 to 9 become host_common.
    const size_t first = entry->params.size();
    AtList list{entry};
    AtArray* matrix_keys = AiArrayAllocate(1, 1, AI_TYPE_MATRIX);
    AiArraySetMtx(matrix_keys, 0, AtMatrix());
    // The array now belongs to the parameter, or is destroyed there if the camera has already
    // declared "matrix". In that case the camera's own parameter stays and is not flagged.
    AiNodeParamArray(&list, -1, "matrix", matrix_keys);
    AiNodeParamFlt(&list, -1, "shutter_start", 0.0f);
    AiNodeParamFlt(&list, -1, "shutter_end", 0.0f);
    AiNodeParamFlt(&list, -1, "near_clip", 0.0001f);
    AiNodeParamFlt(&list, -1, "far_clip", 1.0e30f);
    AiNodeParamVec2(&list, -1, "screen_window_min", -1.0f, -1.0f);
    AiNodeParamVec2(&list, -1, "screen_window_max", 1.0f, 1.0f);
    for (size_t i = first; i < entry->params.size(); ++i) entry->params[i].host_common = true;
}

// A pair keeps the two parts distinct: "ab" with "c" is another key than "a" with "bc", which
// joined text would not tell apart.
std::pair<std::string, std::string> meta_key(const AtString& param, const AtString& name) {
    return {param.c_str(), name.c_str()};
}

// Finds a value and passes it to get only if the stored type matches exactly; an int is not
// converted for a float query. On a miss get does not run, so the caller's variable keeps its
// value.
template <typename Getter>
bool meta_get(const AtNodeEntry* entry, const AtString& param, const AtString& name, uint8_t type, Getter get) {
    if (!entry) return false;
    auto it = entry->metadata.find(meta_key(param, name));
    if (it == entry->metadata.end() || it->second.type != type) return false;
    get(it->second.value);
    return true;
}
}  // namespace

// Searches in declaration order and returns the position, or -1. Positions stay stable because
// declare only appends.
int AtNodeEntry::param_index(AtString pname) const {
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i].name == pname) return static_cast<int>(i);
    }
    return -1;
}

namespace host {
// The lock is needed for the search alone; the entry stays alive after it is released.
AtNodeEntry* find_entry(AtString name) {
    EntryRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.by_name.find(name.c_str());
    return it == r.by_name.end() ? nullptr : it->second;
}

// Copies the pointers under the lock, so callers can walk them without holding it. The order is
// that of registration, and types registered later are not in the copy.
std::vector<AtNodeEntry*> all_entries() {
    EntryRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<AtNodeEntry*> out;
    for (auto& e : r.entries) out.push_back(e.get());
    return out;
}
}  // namespace host

const AtNodeMethods* AiHostNodeEntryMethods(const AtNodeEntry* entry) { return entry ? entry->methods : nullptr; }

// Returns true only if the new type was published. Until the final move the entry is owned
// locally, so each early return frees it along with its declared parameters.
bool AiHostRegisterNodeType(const AtNodeLib& lib, const char* origin) {
    const std::string source = origin ? origin : "<built-in>";
    if (!lib.name || !*lib.name) {
        host::message_text(AI_HOST_WARNING, "node type without a name in " + source + " is ignored");
        return false;
    }
    EntryRegistry& r = registry();
    auto entry = std::make_unique<AtNodeEntry>();
    entry->name = AtString(lib.name);
    entry->type = lib.node_type;
    entry->output_type = lib.output_type;
    entry->methods = lib.methods;
    entry->origin = source;
    {
        // This early check avoids running Parameters for a type already installed and can say
        // where the first came from. The block ends the lock before the declarations start.
        std::lock_guard<std::mutex> lock(r.mutex);
        auto existing = r.by_name.find(lib.name);
        if (existing != r.by_name.end()) {
            char text[1024];
            std::snprintf(text, sizeof text, "%s: node type \"%s\" is already installed from %s; skipped",
                          source.c_str(), lib.name, existing->second->origin.c_str());
            host::message_text(AI_HOST_WARNING, text);
            return false;
        }
    }
    // Parameters are declared outside the registry lock: a declaration may look up entries.
    const AtCommonMethods* common = entry->common();
    // Both the common methods and their Parameters function are optional; without them the type
    // starts with no parameters of its own.
    if (common && common->Parameters) {
        AtList list{entry.get()};
        common->Parameters(&list, entry.get());
    }
    // Added after the node type's own parameters, so on a name clash the camera's declaration
    // wins.
    if (entry->type == AI_NODE_CAMERA) add_common_camera_parameters(entry.get());
    std::lock_guard<std::mutex> lock(r.mutex);
    // The name is checked again because the lock was released during the declarations and another
    // thread may have registered it meanwhile.
    if (r.by_name.count(lib.name)) return false;
    // The pointer must be taken before the move below, which leaves entry null.
    r.by_name[lib.name] = entry.get();
    r.entries.push_back(std::move(entry));
    return true;
}

// As in the other AiNodeParam functions, the int argument is ignored and a refused declaration is
// dropped here. A byte is kept in the unsigned member, where AiParamGetDefaultText reads it.
void AiNodeParamByte(AtList* params, int, const char* name, uint8_t def) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_BYTE)) p->def.u = def;
}
void AiNodeParamInt(AtList* params, int, const char* name, int def) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_INT)) p->def.i = def;
}
void AiNodeParamUInt(AtList* params, int, const char* name, unsigned def) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_UINT)) p->def.u = def;
}
void AiNodeParamBool(AtList* params, int, const char* name, bool def) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_BOOLEAN)) p->def.b = def;
}
void AiNodeParamFlt(AtList* params, int, const char* name, float def) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_FLOAT)) p->def.f = def;
}
void AiNodeParamRGB(AtList* params, int, const char* name, float r, float g, float b) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_RGB)) p->def.rgba = AtRGBA(r, g, b, 0.0f);
}
void AiNodeParamRGBA(AtList* params, int, const char* name, float r, float g, float b, float a) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_RGBA)) p->def.rgba = AtRGBA(r, g, b, a);
}
// Vectors share the rgba member with colours: x, y and z go into r, g and b, and unused parts are
// set to 0.
void AiNodeParamVec(AtList* params, int, const char* name, float x, float y, float z) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_VECTOR)) p->def.rgba = AtRGBA(x, y, z, 0.0f);
}
void AiNodeParamVec2(AtList* params, int, const char* name, float x, float y) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_VECTOR2)) p->def.rgba = AtRGBA(x, y, 0.0f, 0.0f);
}
void AiNodeParamStr(AtList* params, int, const char* name, const char* def) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_STRING)) p->def.s = AtString(def);
}
void AiNodeParamPtr(AtList* params, int, const char* name, void* def) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_POINTER)) p->def.p = def;
}
void AiNodeParamNode(AtList* params, int, const char* name, AtNode* def) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_NODE)) p->def.p = def;
}
void AiNodeParamMtx(AtList* params, int, const char* name, const AtMatrix& def) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_MATRIX)) p->def.m = def;
}
// Only the pointer to the texts is kept, so the array must live as long as the entry. It must end
// with a null pointer, since AiParamGetDefaultText walks it up to there.
void AiNodeParamEnum(AtList* params, int, const char* name, int def, const char** enum_texts) {
    if (AtParamEntry* p = declare(params, name, AI_TYPE_ENUM)) {
        p->def.i = def;
        p->enum_texts = enum_texts;
    }
}
// Takes over def in either case: it becomes the default, or is destroyed when the declaration is
// refused. The caller must not free it or use it afterwards.
void AiNodeParamArray(AtList* params, int, const char* name, AtArray* def) {
    AtParamEntry* p = declare(params, name, AI_TYPE_ARRAY);
    if (!p) {
        AiArrayDestroy(def);
        return;
    }
    p->def.a = def;
    // The element type comes from the default array, so a null default leaves the subtype at
    // AI_TYPE_NONE.
    p->subtype = def ? def->type : AI_TYPE_NONE;
}

// Creates the item or overwrites it along with its type. Setting the same key later with
// AiMetaDataSetInt makes AiMetaDataGetBool miss it. A null entry is ignored, as in the other
// setters.
void AiMetaDataSetBool(AtNodeEntry* entry, const AtString param, const AtString name, bool value) {
    if (!entry) return;
    AtMetaDataValue& m = entry->metadata[meta_key(param, name)];
    m.type = AI_TYPE_BOOLEAN;
    m.value.b = value;
}
void AiMetaDataSetInt(AtNodeEntry* entry, const AtString param, const AtString name, int value) {
    if (!entry) return;
    AtMetaDataValue& m = entry->metadata[meta_key(param, name)];
    m.type = AI_TYPE_INT;
    m.value.i = value;
}
void AiMetaDataSetFlt(AtNodeEntry* entry, const AtString param, const AtString name, float value) {
    if (!entry) return;
    AtMetaDataValue& m = entry->metadata[meta_key(param, name)];
    m.type = AI_TYPE_FLOAT;
    m.value.f = value;
}
void AiMetaDataSetStr(AtNodeEntry* entry, const AtString param, const AtString name, const AtString value) {
    if (!entry) return;
    AtMetaDataValue& m = entry->metadata[meta_key(param, name)];
    m.type = AI_TYPE_STRING;
    m.value.s = value;
}
bool AiMetaDataGetBool(const AtNodeEntry* entry, const AtString param, const AtString name, bool* value) {
    // A null value pointer is allowed and turns the call into a test for an item of this type.
    return meta_get(entry, param, name, AI_TYPE_BOOLEAN, [&](const AtParamValue& v) { if (value) *value = v.b; });
}
bool AiMetaDataGetInt(const AtNodeEntry* entry, const AtString param, const AtString name, int* value) {
    return meta_get(entry, param, name, AI_TYPE_INT, [&](const AtParamValue& v) { if (value) *value = v.i; });
}
bool AiMetaDataGetFlt(const AtNodeEntry* entry, const AtString param, const AtString name, float* value) {
    return meta_get(entry, param, name, AI_TYPE_FLOAT, [&](const AtParamValue& v) { if (value) *value = v.f; });
}
bool AiMetaDataGetStr(const AtNodeEntry* entry, const AtString param, const AtString name, AtString* value) {
    return meta_get(entry, param, name, AI_TYPE_STRING, [&](const AtParamValue& v) { if (value) *value = v.s; });
}

const AtNodeEntry* AiNodeEntryLookUp(const AtString name) { return host::find_entry(name); }
AtString AiNodeEntryGetNameAtString(const AtNodeEntry* entry) { return entry ? entry->name : AtString(); }
const char* AiNodeEntryGetName(const AtNodeEntry* entry) { return entry ? entry->name.c_str() : ""; }
int AiNodeEntryGetType(const AtNodeEntry* entry) { return entry ? entry->type : AI_NODE_UNDEFINED; }
const char* AiNodeEntryGetTypeName(const AtNodeEntry* entry) {
    // Going through AiNodeEntryGetType also covers a null entry, which counts as
    // AI_NODE_UNDEFINED.
    switch (AiNodeEntryGetType(entry)) {
        case AI_NODE_OPTIONS: return "options";
        case AI_NODE_CAMERA: return "camera";
        case AI_NODE_LIGHT: return "light";
        case AI_NODE_SHAPE: return "shape";
        case AI_NODE_SHADER: return "shader";
        case AI_NODE_OVERRIDE: return "override";
        case AI_NODE_DRIVER: return "driver";
        case AI_NODE_FILTER: return "filter";
        case AI_NODE_COLOR_MANAGER: return "color_manager";
        case AI_NODE_OPERATOR: return "operator";
        case AI_NODE_IMAGER: return "imager";
        default: return "undefined";
    }
}
int AiNodeEntryGetOutputType(const AtNodeEntry* entry) { return entry ? entry->output_type : AI_TYPE_NONE; }
const char* AiNodeEntryGetFilename(const AtNodeEntry* entry) { return entry ? entry->origin.c_str() : ""; }
int AiNodeEntryGetCount(const AtNodeEntry* entry) { return entry ? entry->count.load() : 0; }
int AiNodeEntryGetNumParams(const AtNodeEntry* entry) { return entry ? static_cast<int>(entry->params.size()) : 0; }
// The pointer leads into the entry's parameter vector, so it must not be kept across a further
// declaration for that entry. An index out of range gives null.
const AtParamEntry* AiNodeEntryGetParameter(const AtNodeEntry* entry, int index) {
    if (!entry || index < 0 || index >= static_cast<int>(entry->params.size())) return nullptr;
    return &entry->params[static_cast<size_t>(index)];
}
const AtParamEntry* AiNodeEntryLookUpParameter(const AtNodeEntry* entry, const AtString name) {
    if (!entry) return nullptr;
    const int index = entry->param_index(name);
    return index < 0 ? nullptr : &entry->params[static_cast<size_t>(index)];
}

// A private list taken at creation plus a cursor, so types registered during the walk neither
// disturb it nor appear in it.
struct AtNodeEntryIterator {
    std::vector<AtNodeEntry*> entries;
    size_t next = 0;
};
// Keeps the entries whose type shares a bit with mask; a mask of 0 gives an iterator that is
// finished at once. The caller must release it with AiNodeEntryIteratorDestroy.
AtNodeEntryIterator* AiUniverseGetNodeEntryIterator(unsigned mask) {
    auto* it = new AtNodeEntryIterator();
    for (AtNodeEntry* e : host::all_entries()) {
        if (static_cast<unsigned>(e->type) & mask) it->entries.push_back(e);
    }
    return it;
}
bool AiNodeEntryIteratorFinished(const AtNodeEntryIterator* it) { return !it || it->next >= it->entries.size(); }
const AtNodeEntry* AiNodeEntryIteratorGetNext(AtNodeEntryIterator* it) {
    // Covers a null iterator as well as the end of the list, so calling again after the last entry
    // keeps giving null.
    if (AiNodeEntryIteratorFinished(it)) return nullptr;
    return it->entries[it->next++];
}
// Frees the iterator and its list of pointers; the entries belong to the registry and stay.
void AiNodeEntryIteratorDestroy(AtNodeEntryIterator* it) { delete it; }

AtString AiParamGetName(const AtParamEntry* param) { return param ? param->name : AtString(); }
uint8_t AiParamGetType(const AtParamEntry* param) { return param ? param->type : AI_TYPE_NONE; }
uint8_t AiParamGetSubType(const AtParamEntry* param) { return param ? param->subtype : AI_TYPE_NONE; }
const char** AiParamGetEnum(const AtParamEntry* param) { return param ? param->enum_texts : nullptr; }

const char* AiParamGetTypeName(uint8_t type) {
    switch (type) {
        case AI_TYPE_BYTE: return "BYTE";
        case AI_TYPE_INT: return "INT";
        case AI_TYPE_UINT: return "UINT";
        case AI_TYPE_BOOLEAN: return "BOOL";
        case AI_TYPE_FLOAT: return "FLOAT";
        case AI_TYPE_RGB: return "RGB";
        case AI_TYPE_RGBA: return "RGBA";
        case AI_TYPE_VECTOR: return "VECTOR";
        case AI_TYPE_VECTOR2: return "VECTOR2";
        case AI_TYPE_STRING: return "STRING";
        case AI_TYPE_POINTER: return "POINTER";
        case AI_TYPE_NODE: return "NODE";
        case AI_TYPE_ARRAY: return "ARRAY";
        case AI_TYPE_MATRIX: return "MATRIX";
        case AI_TYPE_ENUM: return "ENUM";
        case AI_TYPE_CLOSURE: return "CLOSURE";
        default: return "NONE";
    }
}

// Writes the default as text into the caller's buffer and returns that buffer. The text is cut to
// fit size and stays terminated. With a null buffer or size 0 nothing is written, and a constant
// empty string is returned.
const char* AiParamGetDefaultText(const AtParamEntry* param, char* buffer, size_t size) {
    if (!buffer || size == 0) return "";
    buffer[0] = '\0';
    if (!param) return buffer;
    const AtParamValue& d = param->def;
    switch (param->type) {
        case AI_TYPE_BYTE:
        case AI_TYPE_UINT: std::snprintf(buffer, size, "%u", d.u); break;
        case AI_TYPE_INT: std::snprintf(buffer, size, "%d", d.i); break;
        case AI_TYPE_BOOLEAN: std::snprintf(buffer, size, "%s", d.b ? "true" : "false"); break;
        // %g prints up to six significant digits, so the camera defaults 0.0001f and 1.0e30f read
        // "0.0001" and "1e+30".
        case AI_TYPE_FLOAT: std::snprintf(buffer, size, "%g", static_cast<double>(d.f)); break;
        case AI_TYPE_RGB:
        case AI_TYPE_VECTOR:
            std::snprintf(buffer, size, "%g %g %g", static_cast<double>(d.rgba.r), static_cast<double>(d.rgba.g),
                          static_cast<double>(d.rgba.b));
            break;
        case AI_TYPE_RGBA:
            std::snprintf(buffer, size, "%g %g %g %g", static_cast<double>(d.rgba.r), static_cast<double>(d.rgba.g),
                          static_cast<double>(d.rgba.b), static_cast<double>(d.rgba.a));
            break;
        case AI_TYPE_VECTOR2:
            std::snprintf(buffer, size, "%g %g", static_cast<double>(d.rgba.r), static_cast<double>(d.rgba.g));
            break;
        case AI_TYPE_STRING: std::snprintf(buffer, size, "\"%s\"", d.s.c_str()); break;
        case AI_TYPE_ENUM: {
            const char* text = "";
            if (param->enum_texts && d.i >= 0) {
                // Walks to the index instead of jumping to it, because the length is known only
                // from the closing null. With texts "a" and "b", 1 gives "b" and 5 gives an empty
                // text.
                for (int i = 0; param->enum_texts[i]; ++i) {
                    if (i == d.i) { text = param->enum_texts[i]; break; }
                }
            }
            std::snprintf(buffer, size, "%s", text);
            break;
        }
        case AI_TYPE_MATRIX: std::snprintf(buffer, size, "%s", d.m == AtMatrix() ? "identity" : "(matrix)"); break;
        case AI_TYPE_NODE:
        case AI_TYPE_POINTER: std::snprintf(buffer, size, "%s", d.p ? "(set)" : "NULL"); break;
        case AI_TYPE_ARRAY:
            // The camera's "matrix" default reads "(1 elements of MATRIX)"; a null array counts as
            // 0 elements.
            std::snprintf(buffer, size, "(%u elements of %s)", d.a ? d.a->nelements : 0u, AiParamGetTypeName(param->subtype));
            break;
        // Types without a case, such as closures, leave the empty string set at the start.
        default: break;
    }
    return buffer;
}
