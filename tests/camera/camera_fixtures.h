#pragma once
// A universe with one "vorlik_camera" node as its render camera.
#include <ai.h>
#include <ai_host.h>

#include <memory>

#include "camera/camera.h"
#include "test_support.h"

extern "C" const AtNodeMethods* vorlikMethods;

namespace camera_test {

inline const AtCommonMethods* common_methods() { return vorlikMethods->cmethods; }
inline const AtCameraNodeMethods* camera_methods() {
    return static_cast<const AtCameraNodeMethods*>(vorlikMethods->dmethods);
}

// One camera ray of the node, as the host asks for it.
inline AtCameraOutput create_ray(const AtNode* node, const AtCameraInput& input) {
    AtCameraOutput out;
    camera_methods()->CameraCreateRay(node, input, out, 0);
    return out;
}

class CameraTest : public test_support::UniverseTest {
protected:
    void SetUp() override {
        UniverseTest::SetUp();
        node = AiNode(universe, AtString("vorlik_camera"), AtString("cam"));
        AiNodeSetPtr(options(), AtString("camera"), node);
    }
    void TearDown() override {
        if (AiNodeGetLocalData(node) != nullptr) common_methods()->Finish(node);
        camera.reset();
        UniverseTest::TearDown();
    }
    // A fresh record set up from the scene as it stands.
    Camera& setup() {
        camera = std::make_unique<Camera>();
        camera->setup_camera(universe, node);
        return *camera;
    }
    // The node's own record, made by Initialize and set up by Update.
    Camera& initialize_and_update() {
        common_methods()->Initialize(AiUniverseGetRenderSession(universe), node);
        common_methods()->Update(AiUniverseGetRenderSession(universe), node);
        return *static_cast<Camera*>(AiNodeGetLocalData(node));
    }
    void set(const char* name, float v) { AiNodeSetFlt(node, AtString(name), v); }
    void set(const char* name, int v) { AiNodeSetInt(node, AtString(name), v); }
    void set(const char* name, bool v) { AiNodeSetBool(node, AtString(name), v); }

    AtNode* node = nullptr;
    std::unique_ptr<Camera> camera;
};

}  // namespace camera_test
