// Per design: Camera::lens_evaluate, Camera::lens_pt_sample_aperture and
// Camera::lens_lt_sample_aperture on rays the camera actually traces (bench_real_lens measures
// CameraCreateRay with depth of field on and off).
// Camera settings as in bench_real_lens: f/2.8, focus at 150 cm, 36 mm sensor, 550 nm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "cameras.h"
#include "camera/camera.h"
#include "camera/samplers.h"
#include "lens_models/lens_constants.h"
#include "lens_models/lens_names.h"
#include "lens_models/pupil_frame.h"

// Times three lens calls of the camera over a fixed set of rays, for designs 0 to 43. Each
// benchmark sets up its own camera and builds its rays before the timed loop, so solving them is
// not counted. make_rays chains the calls: the aperture solve turns a start ray into a solved one,
// evaluating that gives an outer-pupil ray, and a point along it becomes the scene target of the
// light-tracing call. The camera must therefore be set up before make_rays reads it.
extern "C" const AtNodeMethods* vorlikMethods;

namespace {

void polynomial_camera(Camera& c, int lens_id) {
    test_support::register_vorlik_nodes(AI_HOST_ERROR);
    test_support::configure_polynomial_camera(c, lens_id, 2.8, 150.0);
    c.units = 1;
    c.polynomial_lens_setup();
    AiHostClearMessages();
}

// Rays of one design: sensor rays with their solved directions, aperture targets, and
// scene points 1500 mm out along the outer-pupil rays.
struct RaySet {
    std::vector<Eigen::VectorXd> sensor_start, sensor_solved, aperture;
    std::vector<Eigen::Vector3d> scene;
    std::vector<Eigen::Vector2d> aperture2;
};

RaySet make_rays(const Camera& c, size_t count) {
    RaySet s;
    const std::vector<AtCameraInput> in = test_support::camera_inputs(count, 1920, 1280);
    for (const AtCameraInput& i : in) {
        Eigen::VectorXd sensor = Eigen::VectorXd::Zero(5), aperture = Eigen::VectorXd::Zero(5);
        sensor(0) = 0.5 * c.sensor_width * i.sx;
        // y is scaled by half the sensor width too, so sy counts in half widths: on a 36 mm
        // sensor, 0.5 gives 9 mm on either axis.
        sensor(1) = 0.5 * c.sensor_width * i.sy;
        sensor(4) = c.wavelength;
        Eigen::Vector2d lens;
        concentric_disk_sample(i.lensx, i.lensy, lens, true);
        aperture(0) = lens(0) * c.aperture_radius;
        aperture(1) = lens(1) * c.aperture_radius;
        // Saved before the solve, which updates sensor in place; the solve benchmark needs the
        // unsolved ray.
        s.sensor_start.push_back(sensor);
        s.aperture.push_back(aperture);
        s.aperture2.emplace_back(aperture(0), aperture(1));
        c.lens_pt_sample_aperture(sensor, aperture, c.sensor_shift);
        // Slides the position along the solved slopes by the sensor shift: x = 10, dx = 0.1 and a
        // shift of 0.5 give 10.05.
        sensor(0) += sensor(2) * c.sensor_shift;
        sensor(1) += sensor(3) * c.sensor_shift;
        s.sensor_solved.push_back(sensor);
        Eigen::VectorXd out = Eigen::VectorXd::Zero(5);
        c.lens_evaluate(sensor, out);
        Eigen::Vector3d p, d;
        sphereToCs(Eigen::Vector2d(out(0), out(1)), Eigen::Vector2d(out(2), out(3)), p, d, -c.outer_pupil_curvature,
                   c.outer_pupil_curvature);
        // Makes the step cover 1500 in z: d(2) = 0.5 gives t = 3000. At 1e-6 or below the division
        // would blow up or step backward, so t is a plain 1500 along d.
        const double t = d(2) > 1e-6 ? 1500.0 / d(2) : 1500.0;
        s.scene.push_back(p + t * d);
    }
    return s;
}

// Must stay a power of two, because the loops wrap with a mask: (1023 + 1) & 1023 = 0.
constexpr size_t ray_count = 1024;

void BM_LensEvaluate(benchmark::State& state) {
    Camera c;
    polynomial_camera(c, static_cast<int>(state.range(0)));
    state.SetLabel(LensModelNames[state.range(0)]);
    const RaySet rays = make_rays(c, ray_count);
    Eigen::VectorXd out = Eigen::VectorXd::Zero(5);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.lens_evaluate(rays.sensor_solved[i], out));
        benchmark::DoNotOptimize(out.data());
        i = (i + 1) & (ray_count - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LensEvaluate)->DenseRange(0, 43);

void BM_LensPtSampleAperture(benchmark::State& state) {
    Camera c;
    polynomial_camera(c, static_cast<int>(state.range(0)));
    state.SetLabel(LensModelNames[state.range(0)]);
    RaySet rays = make_rays(c, ray_count);
    Eigen::VectorXd sensor = Eigen::VectorXd::Zero(5);
    size_t i = 0;
    for (auto _ : state) {
        // Reloaded on every pass, or the next solve would start from the previous solution; the
        // copy is part of the measured time.
        sensor = rays.sensor_start[i];  // same size: no allocation
        c.lens_pt_sample_aperture(sensor, rays.aperture[i], c.sensor_shift);
        benchmark::DoNotOptimize(sensor.data());
        i = (i + 1) & (ray_count - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LensPtSampleAperture)->DenseRange(0, 43);

void BM_LensLtSampleAperture(benchmark::State& state) {
    Camera c;
    polynomial_camera(c, static_cast<int>(state.range(0)));
    state.SetLabel(LensModelNames[state.range(0)]);
    const RaySet rays = make_rays(c, ray_count);
    // Not cleared between passes, so each call receives what the last one left in them.
    Eigen::VectorXd sensor = Eigen::VectorXd::Zero(5), out = Eigen::VectorXd::Zero(5);
    size_t i = 0;
    for (auto _ : state) {
        // Target and aperture point share an index because both come from the same traced ray.
        benchmark::DoNotOptimize(c.lens_lt_sample_aperture(rays.scene[i], rays.aperture2[i], sensor, out, c.wavelength));
        benchmark::DoNotOptimize(sensor.data());
        i = (i + 1) & (ray_count - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LensLtSampleAperture)->DenseRange(0, 43);

// CameraCreateRay through the node methods with depth of field off.
}  // namespace

BENCHMARK_MAIN();
