/*
 * Creates and destroys universes and their nodes, and gives typed access to node parameters by
 * name. AiBegin sets up the default universe, which host::resolve puts in place of a null one.
 * AiNode copies the defaults of a node entry into the new node, and getters and setters then find
 * the value through param_of. A node's values and links use the same index as its entry's params,
 * so the three must stay the same length. Failed reads quietly give a default value, while failed
 * writes on a node log a warning. universe_mutex guards the default universe pointer, not the
 * contents of a universe.
 */
#include "render_internal.h"
#include <algorithm>
#include <cstdlib>

namespace {
std::mutex universe_mutex;
AtUniverse* the_default_universe = nullptr;

// Turns a name into the index shared by params, values and links. index is written on success
// alone, so callers test the result before using it.
const AtParamEntry* param_of(const AtNode* node, const AtString& name, int* index) {
    if (!node || !node->entry) return nullptr;
    const int i = node->entry->param_index(name);
    if (i < 0) return nullptr;
    *index = i;
    return &node->entry->params[static_cast<size_t>(i)];
}

// The stored value of a declared parameter of one of the given types, or null.
const AtParamValue* read(const AtNode* node, const AtString& name, std::initializer_list<uint8_t> types,
                         uint8_t* found_type = nullptr) {
    int index = 0;
    const AtParamEntry* p = param_of(node, name, &index);
    if (!p) return nullptr;
    // The list names the types whose AtParamValue member the caller knows how to read; any other
    // type counts as not found.
    if (std::find(types.begin(), types.end(), p->type) == types.end()) return nullptr;
    if (found_type) *found_type = p->type;
    return &node->values[static_cast<size_t>(index)];
}

// Counterpart of read() for setters: it hands out the value for changing and logs why when it
// cannot. A null node gives null without a warning.
AtParamValue* write(AtNode* node, const AtString& name, std::initializer_list<uint8_t> types, uint8_t* found_type = nullptr) {
    int index = 0;
    const AtParamEntry* p = param_of(node, name, &index);
    if (!p) {
        if (node) AiMsgWarning("%s: no parameter named \"%s\" on node type %s", AiNodeGetName(node), name.c_str(),
                               node->entry ? node->entry->name.c_str() : "?");
        return nullptr;
    }
    if (std::find(types.begin(), types.end(), p->type) == types.end()) {
        AiMsgWarning("%s: parameter \"%s\" is of type %s", AiNodeGetName(node), name.c_str(), AiParamGetTypeName(p->type));
        return nullptr;
    }
    if (found_type) *found_type = p->type;
    return &node->values[static_cast<size_t>(index)];
}

}  // namespace

namespace host {
AtUniverse* default_universe() {
    std::lock_guard<std::mutex> lock(universe_mutex);
    return the_default_universe;
}

// Drops const so that queries on a const universe can hand out nodes that may be changed. Still
// null when no universe is given and no default exists.
AtUniverse* resolve(const AtUniverse* universe) {
    return universe ? const_cast<AtUniverse*>(universe) : default_universe();
}

// Arrays are the one kind of value that owns memory. Clearing the pointer makes a second call do
// nothing.
void free_value(uint8_t type, AtParamValue& value) {
    if (type == AI_TYPE_ARRAY && value.a) {
        AiArrayDestroy(value.a);
        value.a = nullptr;
    }
}

// The plain copy shares the array pointer, and two owners would destroy the same array twice, so
// an array gets its own copy.
AtParamValue copy_value(uint8_t type, const AtParamValue& value) {
    AtParamValue out = value;
    if (type == AI_TYPE_ARRAY) out.a = value.a ? AiArrayCopy(value.a) : nullptr;
    return out;
}

// Releases what the node holds but not the node itself, which the caller removes afterwards. The
// entry must still exist, as its params tell which values are arrays.
void destroy_node_storage(AtNode* node) {
    release_host_data(node);
    for (size_t i = 0; i < node->values.size(); ++i) free_value(node->entry->params[i].type, node->values[i]);
    node->values.clear();
}
}  // namespace host

void AiBegin() {
    host::register_builtin_core_entries();
    {
        std::lock_guard<std::mutex> lock(universe_mutex);
        // A repeated AiBegin keeps the existing default universe and does not load the plug-in
        // path again.
        if (the_default_universe) return;
    }
    AtUniverse* universe = AiUniverse();
    {
        std::lock_guard<std::mutex> lock(universe_mutex);
        the_default_universe = universe;
    }
    const char* path = std::getenv("ARNOLD_PLUGIN_PATH");
    // The default universe is already set here, so code that runs during loading can resolve a
    // null universe.
    if (path && *path) AiLoadPlugins(path);
}

void AiEnd() {
    AtUniverse* universe = nullptr;
    {
        // The pointer is taken out under the lock but destroyed after it is released, because
        // AiUniverseDestroy locks the same mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(universe_mutex);
        universe = the_default_universe;
        the_default_universe = nullptr;
    }
    if (universe) AiUniverseDestroy(universe);
}

// Makes a universe apart from the default one, with its session and options node. The options node
// is created like any other, so it sits in the node list and can be looked up as "options".
AtUniverse* AiUniverse() {
    host::register_builtin_core_entries();
    auto* universe = new AtUniverse();
    universe->session = std::make_unique<AtRenderSession>();
    universe->session->universe = universe;
    universe->options = AiNode(universe, AtString("options"), AtString("options"));
    return universe;
}

// The on_destroy hook runs while the nodes are still intact. Each node is then finished and
// emptied, and the final delete frees the node objects.
void AiUniverseDestroy(AtUniverse* universe) {
    if (!universe) return;
    if (universe->on_destroy) universe->on_destroy(universe);
    // Newest first, so nodes made from others go before them.
    for (auto it = universe->nodes.rbegin(); it != universe->nodes.rend(); ++it) {
        AtNode* node = it->get();
        const AtCommonMethods* common = node->entry->common();
        // Finish runs for initialized nodes alone, and before the storage goes, so that it can
        // still read the node's parameters. It must not add or remove nodes, as that would change
        // the vector being walked.
        if (node->initialized && common && common->Finish) common->Finish(node);
        host::destroy_node_storage(node);
        const_cast<AtNodeEntry*>(node->entry)->count--;
    }
    {
        std::lock_guard<std::mutex> lock(universe_mutex);
        // Covers a default universe destroyed directly and not through AiEnd, so that a later null
        // universe does not resolve to freed memory.
        if (the_default_universe == universe) the_default_universe = nullptr;
    }
    delete universe;
}

AtNode* AiUniverseGetOptions(const AtUniverse* universe) {
    AtUniverse* u = host::resolve(universe);
    return u ? u->options : nullptr;
}

AtNode* AiUniverseGetCamera(const AtUniverse* universe) {
    // Filters ask for the camera per pixel: the name is interned once, not under the pool's lock each time.
    static const AtString camera_param("camera");
    AtNode* options = AiUniverseGetOptions(universe);
    // Null when there is no options node or when its camera parameter is not set.
    return options ? static_cast<AtNode*>(AiNodeGetPtr(options, camera_param)) : nullptr;
}

AtRenderSession* AiUniverseGetRenderSession(const AtUniverse* universe) {
    AtUniverse* u = host::resolve(universe);
    return u ? u->session.get() : nullptr;
}

// A list of matching nodes taken when the iterator is made. Nodes created later are not in it, and
// a listed node must not be destroyed before the walk has passed it.
struct AtNodeIterator {
    std::vector<AtNode*> nodes;
    size_t next = 0;
};

// An entry matches when its type shares a bit with the mask, so several kinds can be asked for at
// once. Without a universe the result is an empty iterator, not null, and it still has to be
// destroyed.
AtNodeIterator* AiUniverseGetNodeIterator(const AtUniverse* universe, unsigned mask) {
    auto* it = new AtNodeIterator();
    if (AtUniverse* u = host::resolve(universe)) {
        for (auto& n : u->nodes) {
            if (static_cast<unsigned>(n->entry->type) & mask) it->nodes.push_back(n.get());
        }
    }
    return it;
}
// Null counts as finished, which also covers AiNodeIteratorGetNext.
bool AiNodeIteratorFinished(const AtNodeIterator* it) { return !it || it->next >= it->nodes.size(); }
AtNode* AiNodeIteratorGetNext(AtNodeIterator* it) {
    if (AiNodeIteratorFinished(it)) return nullptr;
    return it->nodes[it->next++];
}
void AiNodeIteratorDestroy(AtNodeIterator* it) { delete it; }

// Creates a node with default values and no links. The universe owns the node, and the returned
// pointer is good until AiNodeDestroy or the end of the universe. Initialize is not called here.
AtNode* AiNode(AtUniverse* universe, const AtString type, const AtString name, const AtNode* parent) {
    AtUniverse* u = host::resolve(universe);
    if (!u) {
        AiMsgError("AiNode: no universe; call AiBegin first");
        return nullptr;
    }
    AtNodeEntry* entry = host::find_entry(type);
    if (!entry) {
        AiMsgWarning("unknown node type \"%s\"", type.c_str());
        return nullptr;
    }
    auto node = std::make_unique<AtNode>();
    node->entry = entry;
    node->name = name;
    node->universe = u;
    node->parent = parent;
    // Grows with each node and is not lowered when one is destroyed, so it tells nodes apart even
    // after removals.
    node->serial = u->next_serial++;
    node->values.reserve(entry->params.size());
    // Arrays are copied deeply, so a change in one node reaches neither the entry's default nor
    // other nodes. Pushing in the order of params keeps the shared index right.
    for (const AtParamEntry& p : entry->params) node->values.push_back(host::copy_value(p.type, p.def));
    node->links.assign(entry->params.size(), nullptr);
    entry->count++;
    // Taken now because node is empty once it has been moved into the list.
    AtNode* raw = node.get();
    if (!name.empty()) {
        // The first holder keeps the name. With two nodes named "lamp" both exist, but a lookup
        // returns the first.
        if (u->by_name.count(name.c_str())) {
            AiMsgWarning("a node named \"%s\" exists already; the new %s node is not found by that name", name.c_str(),
                         type.c_str());
        } else {
            u->by_name[name.c_str()] = raw;
        }
    }
    u->nodes.push_back(std::move(node));
    return raw;
}

// Removes a single node and every input link that comes from it. The result is false for a null
// node and for one its universe does not list.
bool AiNodeDestroy(AtNode* node) {
    if (!node || !node->universe) return false;
    AtUniverse* u = node->universe;
    auto it = std::find_if(u->nodes.begin(), u->nodes.end(), [&](const std::unique_ptr<AtNode>& n) { return n.get() == node; });
    if (it == u->nodes.end()) return false;
    const AtCommonMethods* common = node->entry->common();
    if (node->initialized && common && common->Finish) common->Finish(node);
    if (u->options == node) u->options = nullptr;
    auto named = u->by_name.find(node->name.c_str());
    // Another node may hold the same name in the map, so the record is erased just when it points
    // at this node.
    if (named != u->by_name.end() && named->second == node) u->by_name.erase(named);
    for (auto& other : u->nodes) {
        for (AtNode*& link : other->links) {
            // Other nodes may take input from this one; without this their links would point at
            // freed memory.
            if (link == node) link = nullptr;
        }
    }
    host::destroy_node_storage(node);
    const_cast<AtNodeEntry*>(node->entry)->count--;
    // Comes last, since it frees the node that the lines above still read.
    u->nodes.erase(it);
    return true;
}

// Finds the node that holds the name in the map. A node whose name was already taken is not found,
// and the unnamed third argument has no effect.
AtNode* AiNodeLookUpByName(const AtUniverse* universe, const AtString name, const AtNode*) {
    AtUniverse* u = host::resolve(universe);
    if (!u) return nullptr;
    auto it = u->by_name.find(name.c_str());
    return it == u->by_name.end() ? nullptr : it->second;
}

const AtNodeEntry* AiNodeGetNodeEntry(const AtNode* node) { return node ? node->entry : nullptr; }
const char* AiNodeGetName(const AtNode* node) { return node ? node->name.c_str() : ""; }
// Gives up the old name in the map if this node holds it, then claims the new one if it is free.
// If another node holds the new name, this node still carries it but lookups keep finding the
// other. Setting the same name again erases the record and puts it back.
bool AiNodeSetName(AtNode* node, const AtString name) {
    if (!node) return false;
    AtUniverse* u = node->universe;
    auto old = u->by_name.find(node->name.c_str());
    if (old != u->by_name.end() && old->second == node) u->by_name.erase(old);
    node->name = name;
    if (!name.empty() && !u->by_name.count(name.c_str())) u->by_name[name.c_str()] = node;
    return true;
}
AtUniverse* AiNodeGetUniverse(const AtNode* node) { return node ? node->universe : nullptr; }
bool AiNodeIs(const AtNode* node, const AtString type) { return node && node->entry && node->entry->name == type; }
void* AiNodeGetLocalData(const AtNode* node) { return node ? node->local_data : nullptr; }
void AiNodeSetLocalData(AtNode* node, void* data) {
    if (node) node->local_data = data;
}
void* AiNodeGetPluginData(const AtNode* node) { return node ? node->plugin_data : nullptr; }
// The result belongs to the node entry and is shared by all nodes of that type; it describes the
// parameter and holds its default, not this node's value.
const AtParamEntry* AiNodeLookUpParameter(const AtNode* node, const AtString name) {
    int index = 0;
    return param_of(node, name, &index);
}

// The link is stored on the target, at the index of the input it feeds. An input has one source,
// so a second link replaces the first. The parameter's own value is left as it was and is still
// there after unlinking.
bool AiNodeLink(AtNode* src, const char* input, AtNode* target) {
    if (!src || !target || !input) return false;
    int index = 0;
    if (!param_of(target, AtString(input), &index)) {
        AiMsgWarning("%s: cannot link into undeclared parameter \"%s\"", AiNodeGetName(target), input);
        return false;
    }
    target->links[static_cast<size_t>(index)] = src;
    return true;
}
// True when the parameter exists, even if nothing was linked to it.
bool AiNodeUnlink(AtNode* node, const char* input) {
    int index = 0;
    if (!input || !param_of(node, AtString(input), &index)) return false;
    node->links[static_cast<size_t>(index)] = nullptr;
    return true;
}
AtNode* AiNodeGetLink(const AtNode* node, const char* input) {
    int index = 0;
    if (!input || !param_of(node, AtString(input), &index)) return nullptr;
    return node->links[static_cast<size_t>(index)];
}
bool AiNodeIsLinked(const AtNode* node, const char* input) { return AiNodeGetLink(node, input) != nullptr; }

// Bytes are kept in the unsigned member and narrowed on the way out.
uint8_t AiNodeGetByte(const AtNode* node, const AtString name) {
    const AtParamValue* v = read(node, name, {AI_TYPE_BYTE});
    return v ? static_cast<uint8_t>(v->u) : 0;
}
// BYTE and UINT live in u, INT and ENUM in i, so the found type picks the member. An enum reads as
// its index.
int AiNodeGetInt(const AtNode* node, const AtString name) {
    uint8_t type = 0;
    const AtParamValue* v = read(node, name, {AI_TYPE_INT, AI_TYPE_ENUM, AI_TYPE_BYTE, AI_TYPE_UINT}, &type);
    if (!v) return 0;
    return (type == AI_TYPE_BYTE || type == AI_TYPE_UINT) ? static_cast<int>(v->u) : v->i;
}
// A negative INT wraps: -1 reads as the largest unsigned value. Enums are not accepted here,
// unlike in AiNodeGetInt.
unsigned AiNodeGetUInt(const AtNode* node, const AtString name) {
    uint8_t type = 0;
    const AtParamValue* v = read(node, name, {AI_TYPE_UINT, AI_TYPE_BYTE, AI_TYPE_INT}, &type);
    if (!v) return 0;
    return type == AI_TYPE_INT ? static_cast<unsigned>(v->i) : v->u;
}
bool AiNodeGetBool(const AtNode* node, const AtString name) {
    const AtParamValue* v = read(node, name, {AI_TYPE_BOOLEAN});
    return v ? v->b : false;
}
float AiNodeGetFlt(const AtNode* node, const AtString name) {
    const AtParamValue* v = read(node, name, {AI_TYPE_FLOAT});
    return v ? v->f : 0.0f;
}
// Also reads an RGBA parameter, without its alpha.
AtRGB AiNodeGetRGB(const AtNode* node, const AtString name) {
    const AtParamValue* v = read(node, name, {AI_TYPE_RGB, AI_TYPE_RGBA});
    return v ? v->rgba.rgb() : AtRGB();
}
AtRGBA AiNodeGetRGBA(const AtNode* node, const AtString name) {
    const AtParamValue* v = read(node, name, {AI_TYPE_RGBA, AI_TYPE_RGB});
    return v ? v->rgba : AtRGBA();
}
// Vectors share the colour member, with x, y and z in r, g and b.
AtVector AiNodeGetVec(const AtNode* node, const AtString name) {
    const AtParamValue* v = read(node, name, {AI_TYPE_VECTOR});
    return v ? AtVector(v->rgba.r, v->rgba.g, v->rgba.b) : AtVector();
}
AtVector2 AiNodeGetVec2(const AtNode* node, const AtString name) {
    const AtParamValue* v = read(node, name, {AI_TYPE_VECTOR2});
    return v ? AtVector2(v->rgba.r, v->rgba.g) : AtVector2();
}
AtString AiNodeGetStr(const AtNode* node, const AtString name) {
    int index = 0;
    const AtParamEntry* p = param_of(node, name, &index);
    if (!p) return AtString();
    const AtParamValue& v = node->values[static_cast<size_t>(index)];
    if (p->type == AI_TYPE_STRING) return v.s;
    // Walking the null-terminated list up to the index means an index past its end gives an empty
    // string: with two texts, an index of 5 finds nothing.
    if (p->type == AI_TYPE_ENUM && p->enum_texts && v.i >= 0) {
        for (int i = 0; p->enum_texts[i]; ++i) {
            if (i == v.i) return AtString(p->enum_texts[i]);
        }
    }
    return AtString();
}
// The pointer is handed out as stored, with no check of what it points to.
void* AiNodeGetPtr(const AtNode* node, const AtString name) {
    const AtParamValue* v = read(node, name, {AI_TYPE_POINTER, AI_TYPE_NODE});
    return v ? v->p : nullptr;
}
AtMatrix AiNodeGetMatrix(const AtNode* node, const AtString name) {
    uint8_t type = 0;
    int index = 0;
    const AtParamEntry* p = param_of(node, name, &index);
    if (!p) return AtMatrix();
    type = p->type;
    const AtParamValue& v = node->values[static_cast<size_t>(index)];
    if (type == AI_TYPE_MATRIX) return v.m;
    // A matrix array with motion keys reads as its first key.
    if (type == AI_TYPE_ARRAY && v.a && v.a->type == AI_TYPE_MATRIX && !v.a->values.empty()) return v.a->values[0].m;
    return AtMatrix();
}
// The array still belongs to the node. Setting a different array or a matrix on the parameter
// destroys it, so the pointer should not be kept across such calls.
AtArray* AiNodeGetArray(const AtNode* node, const AtString name) {
    const AtParamValue* v = read(node, name, {AI_TYPE_ARRAY});
    return v ? v->a : nullptr;
}

void AiNodeSetByte(AtNode* node, const AtString name, uint8_t value) {
    if (AtParamValue* v = write(node, name, {AI_TYPE_BYTE})) v->u = value;
}
// Writes the member that AiNodeGetInt reads for the type. An enum is set by its index, which is
// not compared with the list of texts.
void AiNodeSetInt(AtNode* node, const AtString name, int value) {
    uint8_t type = 0;
    if (AtParamValue* v = write(node, name, {AI_TYPE_INT, AI_TYPE_ENUM, AI_TYPE_UINT, AI_TYPE_BYTE}, &type)) {
        if (type == AI_TYPE_UINT || type == AI_TYPE_BYTE) v->u = static_cast<unsigned>(value);
        else v->i = value;
    }
}
void AiNodeSetUInt(AtNode* node, const AtString name, unsigned value) {
    uint8_t type = 0;
    if (AtParamValue* v = write(node, name, {AI_TYPE_UINT, AI_TYPE_BYTE, AI_TYPE_INT}, &type)) {
        if (type == AI_TYPE_INT) v->i = static_cast<int>(value);
        else v->u = value;
    }
}
void AiNodeSetBool(AtNode* node, const AtString name, bool value) {
    if (AtParamValue* v = write(node, name, {AI_TYPE_BOOLEAN})) v->b = value;
}
void AiNodeSetFlt(AtNode* node, const AtString name, float value) {
    if (AtParamValue* v = write(node, name, {AI_TYPE_FLOAT})) v->f = value;
}
// Keeps the stored alpha: setting (1, 0, 0) over (0, 0, 0, 0.5) gives (1, 0, 0, 0.5).
void AiNodeSetRGB(AtNode* node, const AtString name, float r, float g, float b) {
    if (AtParamValue* v = write(node, name, {AI_TYPE_RGB, AI_TYPE_RGBA})) v->rgba = AtRGBA(r, g, b, v->rgba.a);
}
// Stricter than the getter: an RGB parameter is refused with a warning and keeps its value.
void AiNodeSetRGBA(AtNode* node, const AtString name, float r, float g, float b, float a) {
    if (AtParamValue* v = write(node, name, {AI_TYPE_RGBA})) v->rgba = AtRGBA(r, g, b, a);
}
void AiNodeSetVec(AtNode* node, const AtString name, float x, float y, float z) {
    if (AtParamValue* v = write(node, name, {AI_TYPE_VECTOR})) v->rgba = AtRGBA(x, y, z, 0.0f);
}
void AiNodeSetVec2(AtNode* node, const AtString name, float x, float y) {
    if (AtParamValue* v = write(node, name, {AI_TYPE_VECTOR2})) v->rgba = AtRGBA(x, y, 0.0f, 0.0f);
}
void AiNodeSetStr(AtNode* node, const AtString name, const AtString value) {
    int index = 0;
    const AtParamEntry* p = param_of(node, name, &index);
    // An enum is stored as the index of its text, so with the texts "a" and "b", setting "b"
    // stores 1. An enum without texts falls through to write(), which warns about the type.
    if (p && p->type == AI_TYPE_ENUM && p->enum_texts) {
        for (int i = 0; p->enum_texts[i]; ++i) {
            if (value == p->enum_texts[i]) {
                node->values[static_cast<size_t>(index)].i = i;
                return;
            }
        }
        // An unknown text leaves the previous choice in place.
        AiMsgWarning("%s: \"%s\" is not a value of enum parameter \"%s\"", AiNodeGetName(node), value.c_str(), name.c_str());
        return;
    }
    if (AtParamValue* v = write(node, name, {AI_TYPE_STRING})) v->s = value;
}
void AiNodeSetPtr(AtNode* node, const AtString name, void* value) {
    if (AtParamValue* v = write(node, name, {AI_TYPE_POINTER, AI_TYPE_NODE})) v->p = value;
}
void AiNodeSetMatrix(AtNode* node, const AtString name, const AtMatrix& value) {
    uint8_t type = 0;
    AtParamValue* v = write(node, name, {AI_TYPE_MATRIX, AI_TYPE_ARRAY}, &type);
    if (!v) return;
    if (type == AI_TYPE_MATRIX) {
        v->m = value;
    } else {
        // An array parameter gets a new array of one element and one key, in place of whatever
        // keys it had. The matrix is copied before the old array is freed because value may refer
        // to a matrix inside that array.
        AtArray* keys = AiArrayAllocate(1, 1, AI_TYPE_MATRIX);
        AiArraySetMtx(keys, 0, value);
        host::free_value(AI_TYPE_ARRAY, *v);
        v->a = keys;
    }
}
// Takes ownership of the array whether or not it can be stored: on failure it is destroyed here,
// so the caller must not use or free it afterwards.
void AiNodeSetArray(AtNode* node, const AtString name, AtArray* array) {
    AtParamValue* v = write(node, name, {AI_TYPE_ARRAY});
    if (!v) {
        AiArrayDestroy(array);
        return;
    }
    // Setting the array the parameter already holds must not free it. A null array leaves the
    // parameter empty.
    if (v->a != array) host::free_value(AI_TYPE_ARRAY, *v);
    v->a = array;
}
