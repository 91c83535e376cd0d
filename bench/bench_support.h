#pragma once
// Shared pieces of the benchmark programs: node registration, camera nodes made ready
// through their own node methods, and fixed sets of camera inputs.
#include <ai.h>
#include <ai_host.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "../host/src/host_internal.h"

AI_EXPORT_LIB bool NodeLoader(int index, AtNodeLib* node);

namespace bench_support {

// Registers the plug-in's node types, linked into the program, once per process.
inline void register_vorlik_nodes() {
    static const bool done = [] {
        AiBegin();
        AiHostSetConsoleLevel(AI_HOST_ERROR);
        for (int i = 0; i < 4; ++i) {
            AtNodeLib lib{};
            lib.output_type = AI_TYPE_NONE;
            if (NodeLoader(i, &lib)) AiHostRegisterNodeType(lib, "vorlik (linked into the benchmarks)");
        }
        return true;
    }();
    (void)done;
}

inline const AtCommonMethods* common_methods(const AtNode* node) {
    const AtNodeEntry* entry = AiNodeGetNodeEntry(node);
    return entry->methods ? entry->methods->cmethods : nullptr;
}
inline const AtCameraNodeMethods* camera_methods(const AtNode* node) {
    const AtNodeEntry* entry = AiNodeGetNodeEntry(node);
    return entry->methods ? static_cast<const AtCameraNodeMethods*>(entry->methods->dmethods) : nullptr;
}

// A universe whose render camera is one node of the given type, initialised and
// updated by its own node methods, as the renderer does before a render.
class CameraUniverse {
public:
    CameraUniverse(const char* type, int xres = 640, int yres = 360) {
        register_vorlik_nodes();
        universe = AiUniverse();
        AtNode* options = AiUniverseGetOptions(universe);
        AiNodeSetInt(options, AtString("xres"), xres);
        AiNodeSetInt(options, AtString("yres"), yres);
        node = AiNode(universe, AtString(type), AtString("cam"));
        AiNodeSetPtr(options, AtString("camera"), node);
        methods = camera_methods(node);
    }
    ~CameraUniverse() {
        const AtCommonMethods* c = common_methods(node);
        if (initialized && c && c->Finish) c->Finish(node);
        AiUniverseDestroy(universe);
    }
    CameraUniverse(const CameraUniverse&) = delete;
    CameraUniverse& operator=(const CameraUniverse&) = delete;

    void set(const char* name, float v) { AiNodeSetFlt(node, AtString(name), v); }
    void set(const char* name, int v) { AiNodeSetInt(node, AtString(name), v); }
    void set(const char* name, bool v) { AiNodeSetBool(node, AtString(name), v); }

    // Initialize once, then Update.
    void update() {
        const AtCommonMethods* c = common_methods(node);
        AtRenderSession* session = AiUniverseGetRenderSession(universe);
        if (!initialized && c && c->Initialize) c->Initialize(session, node);
        initialized = true;
        if (c && c->Update) c->Update(session, node);
    }

    void create_ray(const AtCameraInput& in, AtCameraOutput& out) const {
        methods->CameraCreateRay(node, in, out, 0);
    }

    AtUniverse* universe = nullptr;
    AtNode* node = nullptr;
    const AtCameraNodeMethods* methods = nullptr;
    bool initialized = false;
};

// A fixed, repeatable set of camera inputs: screen positions over a 16:9 frame of
// the given width in pixels, lens samples uniform in [0, 1)^2.
inline std::vector<AtCameraInput> camera_inputs(size_t count, int xres = 640, int yres = 360) {
    std::vector<AtCameraInput> inputs(count);
    uint64_t state = 0x243F6A8885A308D3ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<float>(state >> 40) * (1.0f / 16777216.0f);
    };
    const float aspect = static_cast<float>(yres) / static_cast<float>(xres);
    for (AtCameraInput& in : inputs) {
        in.sx = -1.0f + 2.0f * next();
        in.sy = (1.0f - 2.0f * next()) * aspect;
        in.dsx = 2.0f / static_cast<float>(xres);
        in.dsy = 2.0f / static_cast<float>(xres);
        in.lensx = next();
        in.lensy = next();
    }
    return inputs;
}

}  // namespace bench_support
