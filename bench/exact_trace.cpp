// The polynomial camera's job done surface by surface, per design: for each camera sample,
// three rays (the primary ray and the two offset rays, as CameraCreateRay traces them) from
// a sensor point through one aperture point, each aimed by Newton's method on traced rays
// and then traced through every surface of the lensfit prescription. A blocked primary ray
// is tried again at a fresh aperture point, as the polynomial camera does.
//
// The aim traces only the surfaces behind the stop (and the one in front of it); its
// Jacobian is taken by forward differences, two more partial traces per pass; it stops as
// the polynomial solver does, at a squared miss of 1e-4 mm^2 or after five passes, and
// starts from the paraxial direction.
//
// The second benchmark samples the rear element instead of aiming (one full trace per ray)
// and counts the rays that the lens blocks.
//
// The lens is the one lensfit fits each design against; the camera settings are those of
// bench_real_lens (f/2.8, focus at 150 cm, 36 mm sensor, 550 nm).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "families.h"
#include "fit.h"
#include "given_terms.h"
#include "optics.h"

#include "cameras.h"
#include "camera/camera.h"
#include "camera/samplers.h"
#include "lens_models/lens_constants.h"
#include "lens_models/lens_names.h"

namespace {

using lensfit::Lens;
using lensfit::TraceResult;

// Every design's lensfit lens, by lens id.
const std::map<int, Lens>& design_lenses() {
    static const std::map<int, Lens> lenses = [] {
        std::map<int, Lens> out;
        std::string error;
        if (!lensfit::read_design_lenses(lensfit::prescriptions_dir(VORLIK_SOURCE_DIR), out, error))
            std::fprintf(stderr, "exact_trace: %s\n", error.c_str());
        return out;
    }();
    return lenses;
}

// The surfaces from the one in front of the stop to the last: a trace of it ends at the stop.
Lens rear_group(const Lens& L) {
    Lens r;
    r.surfaces.assign(L.surfaces.begin() + L.stop_gap, L.surfaces.end());
    r.vertex_z.assign(L.vertex_z.begin() + L.stop_gap, L.vertex_z.end());
    r.stop_z = L.stop_z;
    r.stop_radius = 1e30;
    r.stop_gap = 0;
    r.sensor_z = L.sensor_z;
    return r;
}

struct ExactCamera {
    Lens lens, rear;
    Eigen::Matrix2d paraxial;  // sensor plane to stop plane
    double sensor_z = 0, half_width = 18.0, aperture_radius = 0, lambda = 0.55;
    int retries = 15;
    mutable int64_t aim_passes = 0, aimed_rays = 0;

    // Stop position of the ray from (x, y) with direction (dx, dy); false when it misses.
    bool stop_at(double x, double y, double dx, double dy, Eigen::Vector2d& s) const {
        const double zz = 1.0 - dx * dx - dy * dy;
        if (!(zz > 0.0)) return false;
        TraceResult r;
        lensfit::trace_from_sensor(rear, Eigen::Vector3d(x, y, sensor_z), Eigen::Vector3d(dx, dy, std::sqrt(zz)),
                                   lambda, r);
        if (!r.reached_stop) return false;
        s = r.stop_pos.head<2>();
        return true;
    }

    // Newton aim at (ax, ay) on the stop, then the full trace; true when the lens passes it.
    bool aimed_ray(double x, double y, double ax, double ay, TraceResult& r) const {
        double dx = (ax - paraxial(0, 0) * x) / paraxial(0, 1), dy = (ay - paraxial(0, 0) * y) / paraxial(0, 1);
        const double len = std::sqrt(1.0 + dx * dx + dy * dy);
        dx /= len;
        dy /= len;
        double err = 3.4028234663852886e38;
        ++aimed_rays;
        for (int k = 0; k <= 4 && err > 0.00009999999747378752; ++k) {
            ++aim_passes;
            const double h = 1e-7;
            Eigen::Vector2d s0, s1, s2;
            if (!stop_at(x, y, dx, dy, s0) || !stop_at(x, y, dx + h, dy, s1) || !stop_at(x, y, dx, dy + h, s2))
                return false;
            const double j00 = (s1.x() - s0.x()) / h, j10 = (s1.y() - s0.y()) / h;
            const double j01 = (s2.x() - s0.x()) / h, j11 = (s2.y() - s0.y()) / h;
            const double inv = 1.0 / (j00 * j11 - j10 * j01);
            const double rx = ax - s0.x(), ry = ay - s0.y();
            dx += (j11 * rx - j01 * ry) * inv;
            dy += (j00 * ry - j10 * rx) * inv;
            err = rx * rx + ry * ry;
        }
        const double zz = 1.0 - dx * dx - dy * dy;
        if (!(zz > 0.0)) return false;
        lensfit::trace_from_sensor(lens, Eigen::Vector3d(x, y, sensor_z), Eigen::Vector3d(dx, dy, std::sqrt(zz)),
                                   lambda, r);
        return r.passed;
    }

    // One ray at the screen position, through the aperture point of (r1, r2); a primary ray
    // draws fresh numbers after a blocked attempt.
    bool trace(double sx, double sy, double& r1, double& r2, bool differential, TraceResult& r) const {
        for (int tries = 0; tries <= retries; ++tries) {
            if (!differential && tries > 0) {
                r1 = xor128_uniform();
                r2 = xor128_uniform();
            }
            Eigen::Vector2d lens_point;
            concentric_disk_sample(r1, r2, lens_point, true);
            if (aimed_ray(half_width * sx, half_width * sy, lens_point(0) * aperture_radius,
                          lens_point(1) * aperture_radius, r))
                return true;
        }
        return false;
    }

    // One full trace toward a uniform point of the rear element; true when the lens passes it.
    bool rear_sampled_ray(double sx, double sy, double u, double v, TraceResult& r) const {
        const Eigen::Vector3d p(half_width * sx, half_width * sy, sensor_z);
        const double rr = lens.surfaces.back().semi_diameter * std::sqrt(u), a = 6.283185307179586 * v;
        const Eigen::Vector3d target(rr * std::cos(a), rr * std::sin(a), lens.vertex_z.back());
        lensfit::trace_from_sensor(lens, p, (target - p).normalized(), lambda, r);
        return r.passed;
    }
};

// The camera settings of the polynomial benchmark, for one design.
std::unique_ptr<ExactCamera> exact_camera(int lens_id) {
    const auto& lenses = design_lenses();
    const auto found = lenses.find(lens_id);
    if (found == lenses.end()) return nullptr;
    test_support::register_vorlik_nodes(AI_HOST_ERROR);
    Camera c;
    test_support::configure_polynomial_camera(c, lens_id, 2.8, 150.0);
    c.units = 1;
    c.polynomial_lens_setup();
    AiHostClearMessages();
    auto e = std::make_unique<ExactCamera>();
    e->lens = found->second;
    e->rear = rear_group(e->lens);
    e->lambda = c.wavelength;
    e->half_width = 0.5 * c.sensor_width;
    e->aperture_radius = c.aperture_radius;
    // The polynomial camera moves the sensor point by the sensor shift along the ray.
    e->sensor_z = e->lens.sensor_z - c.sensor_shift;
    e->retries = c.vignetting_retries;
    e->paraxial = lensfit::paraxial_sensor_to_stop(e->lens, e->lambda);
    return e;
}

const std::vector<AtCameraInput>& inputs() {
    static const std::vector<AtCameraInput> in = test_support::camera_inputs(1024, 1920, 1280);
    return in;
}

void BM_Exact_CameraSample(benchmark::State& state) {
    const int id = static_cast<int>(state.range(0));
    const std::unique_ptr<ExactCamera> cam = exact_camera(id);
    if (!cam) {
        state.SkipWithError("no lensfit lens for this design");
        return;
    }
    state.SetLabel(LensModelNames[id]);
    const std::vector<AtCameraInput>& in = inputs();
    size_t i = 0;
    int64_t blocked = 0;
    for (auto _ : state) {
        const AtCameraInput& s = in[i];
        double r1 = s.lensx, r2 = s.lensy;
        TraceResult r0, rx, ry;
        blocked += !cam->trace(s.sx, s.sy, r1, r2, false, r0);
        const float x1 = s.sx + 0.001f * s.dsx, y1 = s.sy + 0.001f * s.dsy;
        cam->trace(x1, s.sy, r1, r2, true, rx);
        cam->trace(s.sx, y1, r1, r2, true, ry);
        benchmark::DoNotOptimize(r0);
        benchmark::DoNotOptimize(rx);
        benchmark::DoNotOptimize(ry);
        i = (i + 1) & (in.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["primary_blocked"] =
        benchmark::Counter(static_cast<double>(blocked) / static_cast<double>(state.iterations()));
    state.counters["aim_passes_per_ray"] = benchmark::Counter(
        cam->aimed_rays > 0 ? static_cast<double>(cam->aim_passes) / static_cast<double>(cam->aimed_rays) : 0.0);
    state.counters["aimed_rays_per_sample"] =
        benchmark::Counter(static_cast<double>(cam->aimed_rays) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Exact_CameraSample)->DenseRange(0, 43);

void BM_Exact_RearElementSampling(benchmark::State& state) {
    const int id = static_cast<int>(state.range(0));
    const std::unique_ptr<ExactCamera> cam = exact_camera(id);
    if (!cam) {
        state.SkipWithError("no lensfit lens for this design");
        return;
    }
    state.SetLabel(LensModelNames[id]);
    const std::vector<AtCameraInput>& in = inputs();
    size_t i = 0;
    int64_t lost = 0;
    for (auto _ : state) {
        const AtCameraInput& s = in[i];
        TraceResult r;
        lost += !cam->rear_sampled_ray(s.sx, s.sy, s.lensx, s.lensy, r);
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (in.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["lost"] = benchmark::Counter(static_cast<double>(lost) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Exact_RearElementSampling)->DenseRange(0, 43);

}  // namespace

BENCHMARK_MAIN();
