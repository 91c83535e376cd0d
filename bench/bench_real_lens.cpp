// Camera-ray throughput of every lens design and of the thin lens, and the time of one
// polynomial-optics set-up with its calibration.
#include <benchmark/benchmark.h>

#include <ai.h>
#include <ai_host.h>

#include <cstdio>

#include "camera_state/camera.h"
#include "lens_models/lens_constants.h"
#include "real_lens/real_lens_camera.h"

AI_EXPORT_LIB bool NodeLoader(int index, AtNodeLib* node);

namespace {

// The camera node type's ray method, through the plug-in's own method table.
struct CameraNode {
    AtUniverse* universe = nullptr;
    AtNode* node = nullptr;
    const AtCameraNodeMethods* methods = nullptr;

    CameraNode()
    {
        static const bool registered = [] {
            AiBegin();
            AiHostSetConsoleLevel(AI_HOST_ERROR);
            AtNodeLib lib{};
            lib.output_type = AI_TYPE_NONE;
            NodeLoader(0, &lib);
            AiHostRegisterNodeType(lib, "vorlik (linked into the benchmark)");
            return true;
        }();
        (void)registered;
        AtNodeLib lib{};
        NodeLoader(0, &lib);
        methods = static_cast<const AtCameraNodeMethods*>(lib.methods->dmethods);
        universe = AiUniverse();
        node = AiNode(universe, AtString("vorlik_camera"), AtString("bench_camera"));
    }
    ~CameraNode()
    {
        AiNodeSetLocalData(node, nullptr);
        AiUniverseDestroy(universe);
    }
};

void polynomial_camera(Camera& c, int lens_id)
{
    real_lens_test::configure_polynomial_camera(c, lens_id, 2.8, 150.0);
    c.units = 1;  // centimetres, the default
    c.polynomial_lens_setup();
}

// One camera sample per iteration: the primary ray and its two offset rays.
void run_rays(benchmark::State& state, const Camera& camera)
{
    CameraNode cam;
    AiNodeSetLocalData(cam.node, const_cast<Camera*>(&camera));
    AtCameraInput input;
    AtCameraOutput output;
    uint32_t k = 0;
    for (auto _ : state) {
        // A sweep over the sensor and the lens sample.
        const uint32_t i = k++;
        input.sx = static_cast<float>((i * 7919u) % 1024u) / 512.0f - 1.0f;
        input.sy = static_cast<float>((i * 104729u) % 1024u) / 768.0f - 0.666f;
        input.dsx = input.dsy = 2.0f / 1920.0f;
        input.lensx = static_cast<float>((i * 2654435761u) >> 8) / 16777216.0f;
        input.lensy = static_cast<float>((i * 40503u + 12345u) % 65536u) / 65536.0f;
        cam.methods->CameraCreateRay(cam.node, input, output, 0);
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CameraRay_Polynomial(benchmark::State& state)
{
    Camera camera;
    polynomial_camera(camera, static_cast<int>(state.range(0)));
    state.SetLabel(LensModelNames[state.range(0)]);
    run_rays(state, camera);
}

void BM_CameraRay_ThinLens(benchmark::State& state)
{
    Camera camera;
    camera.camera_type = 0;
    camera.units = 1;
    camera.sensor_width = 36.0;
    camera.focal_length = 35.0f;
    camera.fstop = 2.8;
    camera.focus_dist = 150.0;
    camera.enable_dof = true;
    camera.vignetting_retries = 15;
    camera.exposure = 1.0f;
    camera.abb_spherical = 0.5f;
    camera.bokeh_circle_to_square = 0.01f;
    camera.anamorphic_squeeze = 1.0f;
    camera.optical_vignetting_radius = 1.0f;
    camera.camera_model_specific_setup();
    run_rays(state, camera);
}

void BM_CameraUpdate_Polynomial(benchmark::State& state)
{
    Camera camera;
    state.SetLabel(LensModelNames[state.range(0)]);
    for (auto _ : state) {
        polynomial_camera(camera, static_cast<int>(state.range(0)));
        AiHostClearMessages();
        benchmark::DoNotOptimize(camera.sensor_shift);
    }
}

BENCHMARK(BM_CameraRay_ThinLens);
BENCHMARK(BM_CameraRay_Polynomial)->DenseRange(0, lens_model_count - 1);
BENCHMARK(BM_CameraUpdate_Polynomial)->DenseRange(0, lens_model_count - 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
