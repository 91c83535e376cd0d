// Cost of the filter's polynomial back-projection: one spread sample per landed splat, one
// forward camera ray of the same design, and one rejected backward try.
#include <benchmark/benchmark.h>

#include <ai.h>
#include <ai_host.h>

#include <cstdint>
#include <string>

#include "camera/camera.h"
#include "camera/filter_random.h"
#include "camera/real_lens.h"
#include "cameras.h"
#include "plugin_nodes.h"
#include "lens_models/aperture_solvers.h"
#include "lens_models/lens_names.h"

namespace {

void polynomial_camera(Camera& c, int lens_id)
{
    test_support::register_vorlik_nodes(AI_HOST_ERROR);
    test_support::configure_polynomial_camera(c, lens_id, 2.8, 150.0);
    c.units = 1;
    c.polynomial_lens_setup();
    c.xres = 1920;
    c.yres = 1080;
    c.width = 1920;
    c.height = 1080;
}

void count_landing(void* context, uint64_t, const AtRGB&) { ++*static_cast<int64_t*>(context); }

// One spread sample of N = 2000 splats, a defocused point off the axis, without a scene (the
// probes hit nothing); the time is reported per landed splat.
void BM_SpreadSamplePerSplat(benchmark::State& state)
{
    Camera c;
    polynomial_camera(c, static_cast<int>(state.range(0)));
    c.abb_chromatic = static_cast<float>(state.range(1)) * 0.5f;
    state.SetLabel(LensModelNames[state.range(0)]);
    FilterPixelValues pixel;
    pixel.buffer_width = 1920.0;
    pixel.buffer_height = 1080.0;
    pixel.aspect_ratio = 1920.0 / 1080.0;
    int64_t landed = 0;
    const SplatTarget splat{count_landing, &landed};
    int k = 0;
    for (auto _ : state) {
        FilterSampleValues sample;
        sample.Pc = AtVector(40.0f, -25.0f, -2000.0f);
        sample.P = sample.Pc;
        sample.camera_to_world = AiM4Identity();
        sample.splat_count = 2000;
        sample.attempt_limit = 10000;
        pixel.px = k % 1920;
        pixel.py = (k / 1920) % 1080;
        ++k;
        backproject_polynomial(c, pixel, sample, splat);
    }
    state.counters["ns_per_splat"] = benchmark::Counter(static_cast<double>(landed) * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One forward camera ray (primary only) of the same design, over the frame.
void BM_ForwardCameraRay(benchmark::State& state)
{
    Camera c;
    polynomial_camera(c, static_cast<int>(state.range(0)));
    state.SetLabel(LensModelNames[state.range(0)]);
    uint32_t i = 0;
    for (auto _ : state) {
        const double sx = static_cast<double>((i * 7919u) % 1024u) / 512.0 - 1.0;
        const double sy = static_cast<double>((i * 104729u) % 1024u) / 768.0 - 0.666;
        double r1 = static_cast<double>((i * 2654435761u) >> 8) / 16777216.0;
        double r2 = static_cast<double>((i * 40503u + 12345u) % 65536u) / 65536.0;
        ++i;
        int tries = 0;
        AtVector origin, dir;
        AtRGB weight(1.0f, 1.0f, 1.0f);
        c.trace_ray_fw_po(tries, sx, sy, origin, dir, weight, r1, r2, false);
        benchmark::DoNotOptimize(dir);
    }
}

// One rejected backward try (probe without a scene, scene-side solve, inner pupil): the unit
// of the worst case of one sample, attempt limit x (vignetting_retries + 1) tries.
void BM_RejectedBackwardTry(benchmark::State& state)
{
    Camera c;
    polynomial_camera(c, static_cast<int>(state.range(0)));
    state.SetLabel(LensModelNames[state.range(0)]);
    c.inner_pupil_radius = 1e-9;
    c.vignetting_retries = 99;
    const Eigen::Vector3d target(-400.0, 250.0, 20000.0);
    const AtMatrix identity = AiM4Identity();
    int64_t total = 0;
    int n = 0;
    for (auto _ : state) {
        Eigen::Vector2d film(0.0, 0.0);
        int tries = 0;
        trace_po_backward(c, lens_system(c.lens_model), target, film, filter_sample_key(3, 5, 0), n++, identity,
                          AtVector(40.0f, -25.0f, -2000.0f), nullptr, 0.55f, false, 1 << 30, tries);
        total += tries;
    }
    state.counters["ns_per_try"] =
        benchmark::Counter(static_cast<double>(total) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One scene-side solve, as a backward try makes it (the target of the rejected try, aperture
// points of one pixel's attempts): its iterations, and the time per solve and per iteration.
// Method 0: the block iteration (the reference, still used by the lens calibration); 1: the
// coupled solve of the filter, warmed by the previous solve as the attempts of one pixel are;
// 2: the coupled solves two at a time, side by side, as the filter pairs a sample's attempts.
void BM_SceneSideSolve(benchmark::State& state)
{
    Camera c;
    polynomial_camera(c, static_cast<int>(state.range(0)));
    const int method = static_cast<int>(state.range(1));
    const char* const method_names[3] = {", block", ", coupled", ", coupled pairs"};
    state.SetLabel(std::string(LensModelNames[state.range(0)]) + method_names[method]);
    const LensPolynomialSystem* system = lens_system(c.lens_model);
    const OuterPupil pupil = c.outer_pupil();
    const Eigen::Vector3d target(-400.0, 250.0, 20000.0);
    int64_t iterations = 0, solves = 0, passed = 0;
    uint32_t n = 0;
    SceneRayStart start;
    const auto next_aperture = [&] {
        return trace_po_backward_aperture(c, filter_seed(filter_sample_key(3, 5, 0), n++, 0u));
    };
    for (auto _ : state) {
        if (method == 2) {
            const Eigen::Vector2d apertures[2] = {next_aperture(), next_aperture()};
            double sensor[2][5], out[2][5];
            bool converged[2] = {false, false};
            solve_scene_ray_pair(system, pupil, target, apertures, sensor, out, 0.55, &start, converged);
            benchmark::DoNotOptimize(out);
            solves += 2;
            for (int lane = 0; lane < 2; ++lane)
                if (converged[lane] && out[lane][4] > 0.0) ++passed;
            continue;
        }
        const Eigen::Vector2d aperture = next_aperture();
        double sensor[5] = {0.0, 0.0, 0.0, 0.0, 0.55};
        double out[5] = {0.0, 0.0, 0.0, 0.0, 0.55};
        int k = 0;
        bool converged = false;
        const double transmittance =
            method == 1
                ? solve_scene_ray_coupled(system, pupil, target, aperture, sensor, out, 0.55, &start, &k, &converged)
                : solve_scene_ray(system, pupil, target, aperture, sensor, out, 0.55, &k, &converged);
        benchmark::DoNotOptimize(transmittance);
        iterations += k;
        ++solves;
        if (converged && transmittance > 0.0) ++passed;
    }
    state.counters["passed"] = static_cast<double>(passed) / static_cast<double>(solves);
    state.counters["ns_per_solve"] = benchmark::Counter(static_cast<double>(solves) * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (method == 2) return;  // the pair reports no iterations
    state.counters["iterations"] = static_cast<double>(iterations) / static_cast<double>(solves);
    state.counters["max_iterations"] = system->max_iterations;
    state.counters["ns_per_iteration"] = benchmark::Counter(static_cast<double>(iterations) * 1e-9,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SpreadSamplePerSplat)->ArgsProduct({{16, 4, 20, 33, 0, 3}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForwardCameraRay)->Arg(16)->Arg(4)->Arg(20)->Arg(33)->Arg(0)->Arg(3);
BENCHMARK(BM_RejectedBackwardTry)->Arg(16)->Arg(4)->Arg(20)->Arg(33)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneSideSolve)->ArgsProduct({{16, 4, 20, 33, 0, 3}, {0, 1, 2}});

}  // namespace

BENCHMARK_MAIN();
