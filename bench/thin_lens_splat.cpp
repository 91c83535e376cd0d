// Cost of the filter's thin-lens back-projection: one spread sample of a far, defocused point,
// without a scene (the probes hit nothing), per landed splat. Optics of scenes/bokeh.ass.
#include <benchmark/benchmark.h>

#include <ai.h>
#include <ai_host.h>

#include <cstdint>
#include <memory>

#include "camera/camera.h"
#include "camera/filter_random.h"
#include "camera/thin_lens.h"
#include "cameras.h"
#include "plugin_nodes.h"

namespace {

std::unique_ptr<Camera> bokeh_camera()
{
    test_support::register_vorlik_nodes(AI_HOST_ERROR);
    auto c = std::make_unique<Camera>();
    test_support::configure_thin_lens_camera(*c, 150.0, 640, 360);
    return c;
}

void count_landing(void* context, uint64_t, const AtRGB&) { ++*static_cast<int64_t*>(context); }

// N = 1000 splats of an emitter 20 m away, off the axis, as a highlight of the demo scene takes
// at AA 3, without and with chromatic aberration; the time is reported per landed splat.
void BM_ThinLensSpreadSamplePerSplat(benchmark::State& state)
{
    const std::unique_ptr<Camera> c = bokeh_camera();
    c->abb_chromatic = static_cast<float>(state.range(0)) * 0.5f;
    FilterPixelValues pixel;
    pixel.buffer_width = 640.0;
    pixel.buffer_height = 360.0;
    pixel.aspect_ratio = 640.0 / 360.0;
    int64_t landed = 0;
    const SplatTarget splat{count_landing, &landed};
    int k = 0;
    for (auto _ : state) {
        FilterSampleValues sample;
        sample.spread = true;
        sample.Pc = AtVector(-250.0f, 120.0f, -2000.0f);
        sample.P = sample.Pc;
        sample.camera_to_world = AiM4Identity();
        sample.splat_count = 1000;
        sample.inv_splat_count = 1.0f / 1000.0f;
        sample.attempt_limit = 5000;
        pixel.px = k % 640;
        pixel.py = (k / 640) % 360;
        sample.seed_key = filter_sample_key(pixel.px, pixel.py, k % 9);
        ++k;
        backproject_thinlens(*c, pixel, sample, splat);
    }
    state.counters["ns_per_splat"] = benchmark::Counter(static_cast<double>(landed) * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ThinLensSpreadSamplePerSplat)->ArgName("chromatic")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
