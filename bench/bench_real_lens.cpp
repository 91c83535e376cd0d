// Camera-ray throughput of every lens design and of the thin lens, and the time of one
// polynomial-optics set-up with its calibration.
#include <benchmark/benchmark.h>

#include <ai.h>
#include <ai_host.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/camera.h"
#include "camera/samplers.h"
#include "cameras.h"
#include "lens_models/aperture_solvers.h"
#include "lens_models/lens_constants.h"

namespace {

// The camera node type's ray method, through the plug-in's own method table.
struct CameraNode {
    AtUniverse* universe = nullptr;
    AtNode* node = nullptr;
    const AtCameraNodeMethods* methods = nullptr;

    CameraNode()
    {
        test_support::register_vorlik_nodes(AI_HOST_ERROR);
        universe = AiUniverse();
        node = AiNode(universe, AtString("vorlik_camera"), AtString("bench_camera"));
        methods = test_support::type_methods<AtCameraNodeMethods>(node);
    }
    ~CameraNode()
    {
        AiNodeSetLocalData(node, nullptr);
        AiUniverseDestroy(universe);
    }
};

void polynomial_camera(Camera& c, int lens_id)
{
    test_support::configure_polynomial_camera(c, lens_id, 2.8, 150.0);
    c.units = 1;  // centimetres, the default
    c.polynomial_lens_setup();
}

// The camera input of sample i of the sweep over the sensor and the lens sample.
AtCameraInput sweep_input(uint32_t i)
{
    AtCameraInput input;
    input.sx = static_cast<float>((i * 7919u) % 1024u) / 512.0f - 1.0f;
    input.sy = static_cast<float>((i * 104729u) % 1024u) / 768.0f - 0.666f;
    input.dsx = input.dsy = 2.0f / 1920.0f;
    input.lensx = static_cast<float>((i * 2654435761u) >> 8) / 16777216.0f;
    input.lensy = static_cast<float>((i * 40503u + 12345u) % 65536u) / 65536.0f;
    return input;
}

// Polynomial traces (lens evaluations) of one camera sample: the attempts of the primary ray
// and of its two offset rays, as CameraCreateRay makes them, averaged over the sweep.
double traces_per_sample(const Camera& camera)
{
    const uint32_t samples = 4096;
    long traces = 0;
    for (uint32_t i = 0; i < samples; ++i) {
        const AtCameraInput in = sweep_input(i);
        uint32_t words[5];
        const float values[5] = {in.sx, in.sy, in.lensx, in.lensy, in.time};
        std::memcpy(words, values, sizeof words);
        const Xor128SeededScope seeded(words, 5);
        double r1 = in.lensx, r2 = in.lensy;
        const float x1 = in.sx + 0.001f * in.dsx, y1 = in.sy + 0.001f * in.dsy;
        const float xs[3] = {in.sx, x1, in.sx}, ys[3] = {in.sy, in.sy, y1};
        for (int k = 0; k < 3; ++k) {
            int tries = 0;
            AtVector o, d;
            AtRGB w(1.0f, 1.0f, 1.0f);
            camera.trace_ray_fw_po(tries, xs[k], ys[k], o, d, w, r1, r2, k > 0);
            // A blocked ray that draws no new aperture point is traced once, whatever tries says.
            const bool repeats = !camera.enable_dof || k > 0;
            traces += w.r > 0.0f ? tries + 1 : (repeats ? std::min(tries, 1) : tries);
        }
    }
    return static_cast<double>(traces) / samples;
}

// Passes of the sensor-side solve of one primary ray over the sweep, from the film grid's
// predicted start (cold where it has none), as the camera ray starts it.
double sensor_passes_per_ray(const Camera& camera)
{
    const uint32_t samples = 4096;
    const LensPolynomialSystem* system = lens_system(camera.lens_model);
    long passes = 0;
    for (uint32_t i = 0; i < samples; ++i) {
        const AtCameraInput in = sweep_input(i);
        Eigen::Vector2d lens(0.0, 0.0);
        if (camera.enable_dof) concentric_disk_sample(in.lensx, in.lensy, lens, true);
        const double x = 0.5 * camera.sensor_width * in.sx, y = 0.5 * camera.sensor_width * in.sy;
        const double tx = lens(0) * camera.aperture_radius, ty = lens(1) * camera.aperture_radius;
        SensorSolveStart start;
        camera.sensor_starts.predict(system, camera.wavelength, camera.sensor_shift, x, y, tx, ty, start);
        double dx = start.direction[0], dy = start.direction[1];
        passes += solve_sensor_direction(system, x, y, dx, dy, camera.wavelength, tx, ty, camera.sensor_shift, nullptr,
                                         &camera.aperture_slope, &start);
    }
    return static_cast<double>(passes) / samples;
}

// One camera sample per iteration: the primary ray and its two offset rays.
void run_rays(benchmark::State& state, const Camera& camera)
{
    CameraNode cam;
    AiNodeSetLocalData(cam.node, const_cast<Camera*>(&camera));
    AtCameraOutput output;
    uint32_t k = 0;
    for (auto _ : state) {
        const AtCameraInput input = sweep_input(k++);
        cam.methods->CameraCreateRay(cam.node, input, output, 0);
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations());
    if (camera.camera_type == 1) {
        state.counters["traces"] = traces_per_sample(camera);
        state.counters["sensor_passes"] = sensor_passes_per_ray(camera);
    }
}

// Depth of field on (range 1) or off (range 0).
void BM_CameraRay_Polynomial(benchmark::State& state)
{
    Camera camera;
    polynomial_camera(camera, static_cast<int>(state.range(0)));
    camera.enable_dof = state.range(1) != 0;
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
BENCHMARK(BM_CameraRay_Polynomial)->ArgsProduct({benchmark::CreateDenseRange(0, lens_model_count - 1, 1), {1, 0}});
BENCHMARK(BM_CameraUpdate_Polynomial)->DenseRange(0, lens_model_count - 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
