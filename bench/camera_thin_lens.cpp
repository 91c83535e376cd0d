// CameraCreateRay per camera sample (three traces): the thin-lens vorlik_camera and the
// host's persp_camera, depth of field on and off, with the optics of scenes/bokeh.ass
// (50 mm, f/1.4, focus at 150 cm, 36 mm sensor).
#include <benchmark/benchmark.h>

#include <cmath>

#include "cameras.h"

namespace {

using test_support::CameraUniverse;

const std::vector<AtCameraInput>& inputs() {
    static const std::vector<AtCameraInput> in = test_support::camera_inputs(4096);
    return in;
}

void run(benchmark::State& state, const CameraUniverse& cam) {
    const std::vector<AtCameraInput>& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        AtCameraOutput out;
        cam.create_ray(in[i], out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (in.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ThinLens_CameraCreateRay(benchmark::State& state) {
    const bool dof = state.range(0) != 0;
    CameraUniverse cam("vorlik_camera");
    cam.set("camera_type", 0);
    cam.set("units", 1);
    cam.set("sensor_width", 36.0f);
    cam.set("focal_length_vorlik", 50.0f);
    cam.set("fstop", 1.4f);
    cam.set("focus_dist", 150.0f);
    cam.set("enable_dof", dof);
    cam.update();
    run(state, cam);
}
BENCHMARK(BM_ThinLens_CameraCreateRay)->ArgName("dof")->Arg(0)->Arg(1);

void BM_PerspCamera_CameraCreateRay(benchmark::State& state) {
    const bool dof = state.range(0) != 0;
    CameraUniverse cam("persp_camera");
    // Same field of view and aperture as the thin lens above, in centimetres.
    const float fov = 2.0f * std::atan(18.0f / 50.0f) * 180.0f / static_cast<float>(M_PI);
    cam.set("fov", fov);
    cam.set("aperture_size", dof ? 5.0f / (2.0f * 1.4f) : 0.0f);
    cam.set("focus_distance", 150.0f);
    cam.update();
    run(state, cam);
}
BENCHMARK(BM_PerspCamera_CameraCreateRay)->ArgName("dof")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
