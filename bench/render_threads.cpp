// Renders of scenes/bokeh.ass at 1, 2, 4 and 8 threads with the thin-lens vorlik_camera,
// the default real-lens design (scenes/bokeh_real_lens.ass) and the host's persp_camera
// with the same field of view, aperture and focus as the thin lens.
//
// Overrides, the same for every camera: 320 x 180 pixels, AA_samples 4 and buckets of
// 16 pixels (so that 8 threads share 240 buckets). The time is the rendering only, as
// the renderer reports it when the last bucket is done, before the drivers write.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "cameras.h"

namespace {

std::atomic<double> last_progress_seconds{0.0};
void on_progress(int, int, double seconds) { last_progress_seconds = seconds; }

enum CameraKind { thin_lens = 0, real_lens = 1, persp = 2 };

// Renders once; returns the rendering seconds, or a negative value on failure.
double render_once(CameraKind kind, int threads, int64_t& samples) {
    test_support::register_vorlik_nodes(AI_HOST_ERROR);
    AtUniverse* universe = AiUniverse();
    const std::string scene = std::string(VORLIK_SOURCE_DIR) +
                              (kind == real_lens ? "/scenes/bokeh_real_lens.ass" : "/scenes/bokeh.ass");
    if (!AiSceneLoad(universe, scene.c_str(), nullptr)) {
        AiUniverseDestroy(universe);
        return -1.0;
    }
    AtNode* options = AiUniverseGetOptions(universe);
    AiNodeSetInt(options, AtString("xres"), 320);
    AiNodeSetInt(options, AtString("yres"), 180);
    AiNodeSetInt(options, AtString("AA_samples"), 4);
    AiNodeSetInt(options, AtString("bucket_size"), 16);
    AiNodeSetInt(options, AtString("threads"), threads);
    AtNodeIterator* it = AiUniverseGetNodeIterator(universe, AI_NODE_DRIVER);
    while (!AiNodeIteratorFinished(it)) {
        AtNode* driver = AiNodeIteratorGetNext(it);
        if (AiNodeLookUpParameter(driver, AtString("filename")) != nullptr) {
            const std::string type = AiNodeEntryGetName(AiNodeGetNodeEntry(driver));
            const std::string name = "/tmp/vorlik_bench_render." + type.substr(type.rfind('_') + 1);
            AiNodeSetStr(driver, AtString("filename"), AtString(name.c_str()));
        }
    }
    AiNodeIteratorDestroy(it);
    if (kind == persp) {
        AtNode* vorlik = AiNodeLookUpByName(universe, AtString("cam"));
        AtNode* cam = AiNode(universe, AtString("persp_camera"), AtString("persp"));
        AiNodeSetMatrix(cam, AtString("matrix"), AiNodeGetMatrix(vorlik, AtString("matrix")));
        AiNodeSetFlt(cam, AtString("fov"), 2.0f * std::atan(18.0f / 50.0f) * 180.0f / static_cast<float>(M_PI));
        AiNodeSetFlt(cam, AtString("aperture_size"), 5.0f / (2.0f * 1.4f));
        AiNodeSetFlt(cam, AtString("focus_distance"), 150.0f);
        AiNodeSetPtr(options, AtString("camera"), cam);
    }
    last_progress_seconds = -1.0;
    AiHostSetProgressCallback(on_progress);
    const AtRenderErrorCode result = AiRender(AiUniverseGetRenderSession(universe));
    AiHostSetProgressCallback(nullptr);
    const AtHostRenderStats stats = AiHostLastRenderStats();
    AiUniverseDestroy(universe);
    samples = stats.camera_samples;
    if (result != AI_SUCCESS) return -1.0;
    return last_progress_seconds.load();
}

void BM_Render(benchmark::State& state) {
    const CameraKind kind = static_cast<CameraKind>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    int64_t samples = 0;
    for (auto _ : state) {
        const double seconds = render_once(kind, threads, samples);
        if (seconds < 0.0) {
            state.SkipWithError("render failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["camera_samples"] = static_cast<double>(samples);
    state.counters["samples_per_second"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Render)
    ->ArgNames({"camera", "threads"})
    ->ArgsProduct({{thin_lens, real_lens, persp}, {1, 2, 4, 8}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
