#pragma once
// Cameras for the tests and benchmarks: a universe whose render camera is made ready through
// its own node methods, a polynomial-optics Camera filled by hand, and fixed camera inputs.
#include <ai.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera/camera.h"
#include "plugin_nodes.h"

namespace test_support {

// A universe whose render camera is one node of the given type, initialised and
// updated by its own node methods, as the renderer does before a render.
class CameraUniverse {
public:
    CameraUniverse(const char* type, int xres = 640, int yres = 360) {
        register_vorlik_nodes(AI_HOST_ERROR);
        universe = AiUniverse();
        AtNode* options = AiUniverseGetOptions(universe);
        AiNodeSetInt(options, AtString("xres"), xres);
        AiNodeSetInt(options, AtString("yres"), yres);
        node = AiNode(universe, AtString(type), AtString("cam"));
        AiNodeSetPtr(options, AtString("camera"), node);
        methods = type_methods<AtCameraNodeMethods>(node);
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

// A fixed, repeatable set of camera inputs: screen positions over a 16:9 frame of the given
// width in pixels, lens samples uniform in [0, 1)^2.
std::vector<AtCameraInput> camera_inputs(size_t count, int xres = 640, int yres = 360);

// A polynomial-optics Camera filled by hand, as the parameter read would leave it.
void configure_polynomial_camera(Camera& c, int lens_id, double fstop, double focus_cm);

// A thin-lens Camera filled by hand: 50 mm at f/1.4 on a 36 mm sensor, scene in centimetres,
// focused at the given distance, rendering the whole frame of the given size.
void configure_thin_lens_camera(Camera& c, double focus_cm, uint32_t xres, uint32_t yres);

}  // namespace test_support
