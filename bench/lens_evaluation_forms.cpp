// Three forms of the same lens evaluation: the loop over the term tables (powers by
// recursive lens_ipow per factor), one that takes every power of the evaluation point once
// and multiplies the stored terms in their stored order from that table, and the straight-line
// code generated from the tables at build time, which the plug-in uses; and that code's lane form,
// which evaluates two rays side by side. All give the same bits (checked here, "mismatches").
// The five outer-pupil polynomials at sensor rays of the benchmark camera.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "cameras.h"
#include "camera/camera.h"
#include "camera/samplers.h"
#include "lens_models/lens_names.h"
#include "lens_models/lens_polynomial.h"
#include "lens_models/lens_system_table.h"

namespace {

constexpr int max_power = 16;

struct Powers {
    double p[5][max_power + 1];
};

int highest_exponent(const LensPolynomialSystem& s) {
    int e = 1;
    for (const LensPolynomial& poly : s.outer_pupil_system)
        for (const PolyTerm& t : poly.terms)
            for (int k = 0; k < 5; ++k) e = std::max(e, static_cast<int>(t.exponents[k]));
    return e;
}

inline void fill_powers(const double v[5], int highest, Powers& w) {
    for (int k = 0; k < 5; ++k) {
        w.p[k][0] = 1.0;
        w.p[k][1] = v[k];
        for (int e = 2; e <= highest; ++e) w.p[k][e] = lens_ipow(v[k], e);
    }
}

// The stored terms in stored order, each factor taken from the table.
inline double table_value(const LensPolynomial& poly, const Powers& w) {
    auto term = [&w](const PolyTerm& t) {
        double r = t.coefficient;
        for (int k = 0; k < 5; ++k)
            if (t.exponents[k] >= 1) r = r * w.p[k][t.exponents[k]];
        return r;
    };
    double sum = term(poly.terms.data[0]);
    for (int i = 1; i < poly.terms.count; ++i) sum = sum + term(poly.terms.data[i]);
    return sum;
}

// Whether value differs in any bit from the term loop's value of the polynomial at the ray.
bool differs_from_term_loop(const LensPolynomial& terms, const std::array<double, 5>& v, double value) {
    const double reference = lens_polynomial_value(terms, v[0], v[1], v[2], v[3], v[4]);
    return std::memcmp(&reference, &value, sizeof value) != 0;
}

std::vector<std::array<double, 5>> sensor_rays(int id) {
    test_support::register_vorlik_nodes(AI_HOST_ERROR);
    Camera c;
    test_support::configure_polynomial_camera(c, id, 2.8, 150.0);
    c.polynomial_lens_setup();
    AiHostClearMessages();
    std::vector<std::array<double, 5>> rays;
    for (const AtCameraInput& i : test_support::camera_inputs(1024, 1920, 1280)) {
        Eigen::VectorXd sensor = Eigen::VectorXd::Zero(5), aperture = Eigen::VectorXd::Zero(5);
        sensor << 18.0 * i.sx, 18.0 * i.sy, 0.0, 0.0, c.wavelength;
        Eigen::Vector2d lens;
        concentric_disk_sample(i.lensx, i.lensy, lens, true);
        aperture(0) = lens(0) * c.aperture_radius;
        aperture(1) = lens(1) * c.aperture_radius;
        c.lens_pt_sample_aperture(sensor, aperture, c.sensor_shift);
        rays.push_back({sensor(0) + sensor(2) * c.sensor_shift, sensor(1) + sensor(3) * c.sensor_shift, sensor(2),
                        sensor(3), sensor(4)});
    }
    return rays;
}

// Times the five outer-pupil polynomials of a system over the rays, one ray per iteration.
template <typename Rays>
void time_outer_pupil(benchmark::State& state, const LensPolynomialSystem& s, const Rays& rays) {
    size_t i = 0;
    for (auto _ : state) {
        const auto& v = rays[i];
        for (const LensPolynomial& poly : s.outer_pupil_system)
            benchmark::DoNotOptimize(lens_polynomial_value(poly, v[0], v[1], v[2], v[3], v[4]));
        i = (i + 1) & 1023;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OuterPupil_TermLoop(benchmark::State& state) {
    const int id = static_cast<int>(state.range(0));
    const LensPolynomialSystem& s = *lens_term_system(id);
    const auto rays = sensor_rays(id);
    state.SetLabel(LensModelNames[id]);
    time_outer_pupil(state, s, rays);
}

void BM_OuterPupil_PowerTable(benchmark::State& state) {
    const int id = static_cast<int>(state.range(0));
    const LensPolynomialSystem& s = *lens_term_system(id);
    const auto rays = sensor_rays(id);
    const int highest = std::min(highest_exponent(s), max_power);
    state.SetLabel(LensModelNames[id]);
    int64_t mismatches = 0;
    for (const auto& v : rays) {
        Powers w;
        fill_powers(v.data(), highest, w);
        for (const LensPolynomial& poly : s.outer_pupil_system)
            mismatches += differs_from_term_loop(poly, v, table_value(poly, w));
    }
    size_t i = 0;
    for (auto _ : state) {
        Powers w;
        fill_powers(rays[i].data(), highest, w);
        for (const LensPolynomial& poly : s.outer_pupil_system) benchmark::DoNotOptimize(table_value(poly, w));
        i = (i + 1) & 1023;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["mismatches"] = static_cast<double>(mismatches);
}

void BM_OuterPupil_StraightLine(benchmark::State& state) {
    const int id = static_cast<int>(state.range(0));
    const LensPolynomialSystem& table = *lens_term_system(id);
    const LensPolynomialSystem& s = *lens_system(id);
    const auto rays = sensor_rays(id);
    state.SetLabel(LensModelNames[id]);
    int64_t mismatches = 0;
    for (const auto& v : rays) {
        for (int k = 0; k < 5; ++k)
            mismatches += differs_from_term_loop(
                table.outer_pupil_system[k], v,
                lens_polynomial_value(s.outer_pupil_system[k], v[0], v[1], v[2], v[3], v[4]));
    }
    time_outer_pupil(state, s, rays);
    state.counters["mismatches"] = static_cast<double>(mismatches);
}

// Two rays an iteration, in the two lanes of the generated lane form.
void BM_OuterPupil_TwoLanes(benchmark::State& state) {
    const int id = static_cast<int>(state.range(0));
    const LensPolynomialSystem& table = *lens_term_system(id);
    const LensPolynomialSystem& s = *lens_system(id);
    const auto rays = sensor_rays(id);
    state.SetLabel(LensModelNames[id]);
    // The pair of rays i and i + 1 in lanes 0 and 1; lambda is the same for every ray.
    std::vector<std::array<LensLanes, 4>> pairs;
    for (size_t i = 0; i < rays.size(); ++i) {
        const auto& a = rays[i];
        const auto& b = rays[(i + 1) % rays.size()];
        pairs.push_back({LensLanes{a[0], b[0]}, LensLanes{a[1], b[1]}, LensLanes{a[2], b[2]}, LensLanes{a[3], b[3]}});
    }
    const double lambda = rays[0][4];
    int64_t mismatches = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
        for (int k = 0; k < 5; ++k) {
            const LensLanes lanes = lens_polynomial_lanes(s.outer_pupil_system[k], pairs[i].data(), lambda);
            for (int lane = 0; lane < 2; ++lane)
                mismatches += differs_from_term_loop(table.outer_pupil_system[k], rays[(i + lane) % rays.size()],
                                                     lanes[lane]);
        }
    }
    size_t i = 0;
    for (auto _ : state) {
        for (const LensPolynomial& poly : s.outer_pupil_system)
            benchmark::DoNotOptimize(lens_polynomial_lanes(poly, pairs[i].data(), lambda));
        i = (i + 1) & 1023;
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["mismatches"] = static_cast<double>(mismatches);
}

BENCHMARK(BM_OuterPupil_TwoLanes)->Arg(0)->Arg(16)->Arg(28)->Arg(40);
BENCHMARK(BM_OuterPupil_StraightLine)->Arg(0)->Arg(16)->Arg(28)->Arg(40);
BENCHMARK(BM_OuterPupil_TermLoop)->Arg(0)->Arg(16)->Arg(28)->Arg(40);
BENCHMARK(BM_OuterPupil_PowerTable)->Arg(0)->Arg(16)->Arg(28)->Arg(40);

}  // namespace

BENCHMARK_MAIN();
