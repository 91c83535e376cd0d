#include "fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <Eigen/Dense>

#include "lens_models/lens_constants.h"
#include "lens_models/pupil_frame.h"

namespace lensfit {

namespace {

const double sensor_half_diagonal = 21.633307652783937; // 36 x 24 mm
const double lambda_min = 0.38, lambda_max = 0.75, lambda_ref = 0.5875618;

// xoshiro256** with a splitmix64 seeding: fixed seeds, same numbers everywhere.
struct Rng {
    uint64_t s[4];
    explicit Rng(uint64_t seed)
    {
        for (int i = 0; i < 4; ++i) {
            seed += 0x9e3779b97f4a7c15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            s[i] = z ^ (z >> 31);
        }
    }
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t next()
    {
        const uint64_t result = rotl(s[1] * 5, 7) * 9;
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    void disc(double r, double& x, double& y)
    {
        const double rr = r * std::sqrt(uniform());
        const double a = 2.0 * M_PI * uniform();
        x = rr * std::cos(a);
        y = rr * std::sin(a);
    }
};

struct Ray {
    double in[5];
    double out[4];
    double ap[4];
    double t;
    bool passed;
};

bool trace_ray(const Lens& lens, double R1, double x, double y, double ax, double ay, double lambda, Ray& ray)
{
    TraceResult r;
    double d[2];
    if (!trace_aimed(lens, x, y, ax, ay, lambda, r, nullptr, d) || !r.reached_stop) return false;
    ray.in[0] = x;
    ray.in[1] = y;
    ray.in[2] = d[0];
    ray.in[3] = d[1];
    ray.in[4] = lambda;
    ray.passed = r.passed;
    ray.t = r.passed ? r.transmittance : 0.0;
    ray.ap[0] = r.stop_pos.x();
    ray.ap[1] = r.stop_pos.y();
    ray.ap[2] = r.stop_dir.x();
    ray.ap[3] = r.stop_dir.y();
    if (r.reached_front) {
        Eigen::Vector2d op, od;
        csToSphere(r.exit_pos, r.exit_dir, op, od, -R1, R1);
        ray.out[0] = op.x();
        ray.out[1] = op.y();
        ray.out[2] = od.x();
        ray.out[3] = od.y();
    } else {
        ray.passed = false;
        ray.t = 0.0;
    }
    return true;
}

// Rays over a sensor region and an aperture disc; rect_w > 0 selects the 36 x 24 rectangle.
std::vector<Ray> sample_rays(const Lens& lens, double R1, uint64_t seed, int attempts, bool rectangle,
                             double aperture_radius)
{
    Rng rng(seed);
    std::vector<Ray> rays;
    rays.reserve(attempts);
    for (int i = 0; i < attempts; ++i) {
        double x, y, ax, ay;
        if (rectangle) {
            x = 36.0 * (rng.uniform() - 0.5);
            y = 24.0 * (rng.uniform() - 0.5);
        } else {
            rng.disc(sensor_half_diagonal, x, y);
        }
        rng.disc(aperture_radius, ax, ay);
        const double lambda = lambda_min + (lambda_max - lambda_min) * rng.uniform();
        Ray ray;
        if (trace_ray(lens, R1, x, y, ax, ay, lambda, ray)) rays.push_back(ray);
    }
    return rays;
}

using Exps = std::array<int, 5>;

bool degree_lex_less(const int* a, const int* b)
{
    int da = 0, db = 0;
    for (int k = 0; k < 5; ++k) {
        da += a[k];
        db += b[k];
    }
    if (da != db) return da < db;
    for (int k = 0; k < 5; ++k)
        if (a[k] != b[k]) return a[k] < b[k];
    return false;
}

// Parity class: 0 odd in x / even in y, 1 even in x / odd in y, 2 even in both.
std::vector<Exps> candidates(int parity, bool allow_constant, int max_degree)
{
    std::vector<Exps> out;
    for (int a = 0; a <= 10; ++a)
        for (int b = 0; b <= 10; ++b)
            for (int c = 0; c <= 9; ++c)
                for (int d = 0; d <= 9; ++d)
                    for (int e = 0; e <= 9; ++e) {
                        const int deg = a + b + c + d + e;
                        if (deg > max_degree) continue;
                        const bool xo = (a + c) % 2 == 1, yo = (b + d) % 2 == 1;
                        if (parity == 0 && !(xo && !yo)) continue;
                        if (parity == 1 && !(!xo && yo)) continue;
                        if (parity == 2 && (xo || yo)) continue;
                        if (deg == 0 && !allow_constant) continue;
                        out.push_back({a, b, c, d, e});
                    }
    std::sort(out.begin(), out.end(), [](const Exps& p, const Exps& q) { return degree_lex_less(p.data(), q.data()); });
    return out;
}

double monomial(const int* e, const double* v)
{
    double r = 1.0;
    for (int k = 0; k < 5; ++k)
        if (e[k] > 0) r *= std::pow(v[k], e[k]);
    return r;
}

// Greedy orthogonal least squares on scaled monomials, then a least-squares refit and a rounding
// pass that refits the terms not yet rounded after each rounding.
std::vector<Term> fit_poly(const std::vector<const double*>& inputs, const std::vector<double>& target,
                           const std::vector<Term>& fixed, const std::vector<Exps>& pool, int n_terms,
                           const double scale[5])
{
    const int n = static_cast<int>(inputs.size());
    Eigen::VectorXd rhs(n);
    for (int i = 0; i < n; ++i) {
        double f = 0.0;
        for (const Term& t : fixed) f += t.c * monomial(t.e, inputs[i]);
        rhs(i) = target[i] - f;
    }
    std::vector<Exps> cand;
    for (const Exps& e : pool) {
        bool taken = false;
        for (const Term& t : fixed) taken = taken || std::equal(e.begin(), e.end(), t.e);
        if (!taken) cand.push_back(e);
    }
    const int m = static_cast<int>(cand.size());
    const int k = n_terms - static_cast<int>(fixed.size());
    std::vector<Term> result = fixed;
    if (k <= 0) return result;

    Eigen::MatrixXd A(n, m);
    for (int i = 0; i < n; ++i) {
        double sv[5];
        for (int q = 0; q < 5; ++q) sv[q] = inputs[i][q] / scale[q];
        for (int j = 0; j < m; ++j) A(i, j) = monomial(cand[j].data(), sv);
    }
    Eigen::VectorXd norms = A.colwise().norm().transpose();
    std::vector<int> chosen;
    std::vector<char> used(m, 0);
    Eigen::VectorXd r = rhs, coef;
    // a constant term that the pool offers is always taken, and lambda in the transmittance
    const bool even_pool = std::any_of(cand.begin(), cand.end(), [](const Exps& e) {
        return (e[0] + e[2]) % 2 == 0 && (e[1] + e[3]) % 2 == 0;
    });
    bool has_lambda = false;
    for (const Term& t : fixed) has_lambda = has_lambda || t.e[4] > 0;
    for (int j = 0; j < m; ++j)
        if (cand[j][0] + cand[j][1] + cand[j][2] + cand[j][3] + cand[j][4] == 0 ||
            (even_pool && !has_lambda && cand[j] == Exps{0, 0, 0, 0, 1})) {
            used[j] = 1;
            chosen.push_back(j);
        }
    auto solve = [&](const std::vector<int>& cols, Eigen::VectorXd& c, Eigen::VectorXd& res) {
        Eigen::MatrixXd S(n, cols.size());
        for (size_t j = 0; j < cols.size(); ++j) S.col(j) = A.col(cols[j]) / norms(cols[j]);
        c = S.colPivHouseholderQr().solve(rhs);
        res = rhs - S * c;
        for (size_t j = 0; j < cols.size(); ++j) c(j) /= norms(cols[j]);
    };
    // Greedy selection by orthogonal least squares: each step takes the column that lowers the
    // residual most once the chosen ones are projected out; columns nearly inside the chosen span
    // are skipped, so no pair of almost collinear terms is taken.
    const double min_rem = 1e-4;
    Eigen::MatrixXd Q(n, std::max(k, 1) + static_cast<int>(chosen.size()));
    int q_cols = 0;
    Eigen::VectorXd proj2 = Eigen::VectorXd::Zero(m);
    r = rhs;
    auto add_column = [&](int j) {
        Eigen::VectorXd v = A.col(j) / norms(j);
        for (int pass = 0; pass < 2; ++pass)
            if (q_cols > 0) v -= Q.leftCols(q_cols) * (Q.leftCols(q_cols).transpose() * v);
        const double len = v.norm();
        if (len == 0.0) return;
        v /= len;
        Q.col(q_cols++) = v;
        const Eigen::VectorXd g = (A.transpose() * v).cwiseQuotient(norms);
        proj2 += g.cwiseAbs2();
        r -= v * v.dot(r);
    };
    for (int j : chosen) add_column(j);
    auto best_column = [&](const Eigen::VectorXd& corr, const Eigen::VectorXd& rem, int allow, double& score) {
        int best = -1;
        score = -1.0;
        for (int j = 0; j < m; ++j) {
            if ((used[j] && j != allow) || norms(j) == 0.0 || rem(j) < min_rem) continue;
            const double v = corr(j) * corr(j) / rem(j);
            if (v > score) {
                score = v;
                best = j;
            }
        }
        return best;
    };
    for (int step = static_cast<int>(chosen.size()); step < k; ++step) {
        const Eigen::VectorXd corr = (A.transpose() * r).cwiseQuotient(norms);
        const Eigen::VectorXd rem = (1.0 - proj2.array()).matrix();
        double score;
        const int best = best_column(corr, rem, -1, score);
        if (best < 0) break;
        used[best] = 1;
        chosen.push_back(best);
        add_column(best);
    }
    solve(chosen, coef, r);
    // exchange passes: drop a term and take the column that then lowers the residual most
    const int kc = static_cast<int>(chosen.size());
    Eigen::MatrixXd S(n, kc), Qs, Rs, P;
    Eigen::VectorXd pn, qrhs, corr0;
    bool stale = true;
    for (int pass = 0; pass < 8; ++pass) {
        bool improved = false;
        for (size_t q = 0; q < chosen.size(); ++q) {
            const Exps& ce = cand[chosen[q]];
            if (ce[0] + ce[1] + ce[2] + ce[3] == 0 && ce[4] <= 1) continue;
            if (stale) {
                for (int j = 0; j < kc; ++j) S.col(j) = A.col(chosen[j]) / norms(chosen[j]);
                Eigen::HouseholderQR<Eigen::MatrixXd> qr(S);
                Qs = qr.householderQ() * Eigen::MatrixXd::Identity(n, kc);
                Rs = qr.matrixQR().topRows(kc).triangularView<Eigen::Upper>();
                P = (Qs.transpose() * A) * norms.cwiseInverse().asDiagonal();
                pn = P.colwise().squaredNorm().transpose();
                qrhs = Qs.transpose() * rhs;
                corr0 = (A.transpose() * r).cwiseQuotient(norms);
                stale = false;
            }
            if (std::fabs(Rs(q, q)) < 1e-12) continue;
            Eigen::VectorXd w = Eigen::VectorXd::Zero(kc);
            w(q) = 1.0;
            Rs.transpose().triangularView<Eigen::Lower>().solveInPlace(w);
            w /= w.norm();
            const Eigen::VectorXd ub = P.transpose() * w;
            const double urhs = w.dot(qrhs);
            const Eigen::VectorXd rem = (1.0 - pn.array()).matrix() + ub.cwiseAbs2();
            const Eigen::VectorXd corr = corr0 + ub * urhs;
            double score;
            const int best = best_column(corr, rem, chosen[q], score);
            if (best < 0 || best == chosen[q]) continue;
            std::vector<int> trial = chosen;
            trial[q] = best;
            Eigen::VectorXd c3, r3;
            solve(trial, c3, r3);
            if (r3.squaredNorm() < r.squaredNorm() * (1.0 - 1e-9)) {
                used[chosen[q]] = 0;
                used[best] = 1;
                chosen = trial;
                coef = c3;
                r = r3;
                improved = true;
                stale = true;
            }
        }
        if (!improved) break;
    }
    // raw coefficient of a scaled column
    auto unscale = [&](int j) {
        double s = 1.0;
        for (int q = 0; q < 5; ++q) s *= std::pow(scale[q], cand[j][q]);
        return s;
    };
    // round in order of decreasing contribution, refitting the rest each time
    const int kk = static_cast<int>(chosen.size());
    std::vector<double> raw(kk);
    std::vector<char> fixed_now(kk, 0);
    for (int round = 0; round < kk; ++round) {
        int pick = -1;
        double pv = -1.0;
        for (int j = 0; j < kk; ++j) {
            if (fixed_now[j]) continue;
            const double v = std::fabs(coef(j)) * norms(chosen[j]);
            if (v > pv) {
                pv = v;
                pick = j;
            }
        }
        raw[pick] = round6(coef(pick) / unscale(chosen[pick]));
        fixed_now[pick] = 1;
        // refit the free ones against what the rounded ones leave
        std::vector<int> free_cols;
        for (int j = 0; j < kk; ++j)
            if (!fixed_now[j]) free_cols.push_back(j);
        if (free_cols.empty()) break;
        Eigen::VectorXd rr = rhs;
        for (int j = 0; j < kk; ++j)
            if (fixed_now[j]) rr -= A.col(chosen[j]) * (raw[j] * unscale(chosen[j]));
        Eigen::MatrixXd S(n, free_cols.size());
        for (size_t j = 0; j < free_cols.size(); ++j) S.col(j) = A.col(chosen[free_cols[j]]) / norms(chosen[free_cols[j]]);
        const Eigen::VectorXd c = S.colPivHouseholderQr().solve(rr);
        for (size_t j = 0; j < free_cols.size(); ++j) coef(free_cols[j]) = c(j) / norms(chosen[free_cols[j]]);
    }
    std::vector<Term> fitted;
    for (int j = 0; j < kk; ++j) {
        if (raw[j] == 0.0) continue;
        Term t;
        t.c = raw[j];
        for (int q = 0; q < 5; ++q) t.e[q] = cand[chosen[j]][q];
        fitted.push_back(t);
    }
    std::sort(fitted.begin(), fitted.end(), [](const Term& a, const Term& b) { return degree_lex_less(a.e, b.e); });
    result.insert(result.end(), fitted.begin(), fitted.end());
    return result;
}

Poly derive(const Poly& src, int var, const std::vector<Term>& overrides)
{
    Poly out;
    for (const Term& t : src.terms) {
        if (t.e[var] == 0) continue;
        Term d = t;
        d.c = round6(t.e[var] * t.c);
        d.e[var] -= 1;
        for (const Term& o : overrides)
            if (std::equal(o.e, o.e + 5, d.e)) d.c = o.c;
        out.terms.push_back(d);
    }
    return out;
}

} // namespace

double round6(double v)
{
    if (v == 0.0 || !std::isfinite(v)) return v;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.5e", v);
    return std::strtod(buf, nullptr);
}

double poly_value(const Poly& p, const double v[5])
{
    auto ipow = [](double x, int n) {
        // same grouping as the plug-in
        struct F {
            static double f(double x, int n)
            {
                if (n == 0) return 1.0;
                if (n == 1) return x;
                if (n == 2) return x * x;
                const double q = f(x, n / 2);
                return (n % 2) ? (x * q) * q : q * q;
            }
        };
        return F::f(x, n);
    };
    double sum = 0.0;
    for (size_t i = 0; i < p.terms.size(); ++i) {
        const Term& t = p.terms[i];
        double r = t.c;
        for (int k = 0; k < 5; ++k) {
            if (t.e[k] == 1) r = r * v[k];
            else if (t.e[k] >= 2) r = r * ipow(v[k], t.e[k]);
        }
        sum = (i == 0) ? r : sum + r;
    }
    return sum;
}

Lens design_lens(const Family& fam, const std::vector<Surface>& surfaces, int lens_id)
{
    const LensConstants& c = lens_constant_table[lens_id];
    double f = 0.0;
    for (const auto& d : fam.designs)
        if (d.first == lens_id) f = d.second;
    const double scale = f / 100.0 * (fam.patent ? fam.k : 1.0);
    Lens L = make_lens(surfaces, fam.stop_gap, fam.stop_fraction, scale, c.inner_pupil_distance);
    L.surfaces.front().radius = c.outer_pupil_curvature;
    L.surfaces.back().radius = c.inner_pupil_curvature;
    // Size the inner surfaces: the wide-open marginal rays, and the chief ray from the sensor
    // corner, or where the front or rear clear radius blocks that one, from the farthest field
    // point whose chief ray both pass (an inner surface sees no light the lens would not pass).
    L.surfaces.front().semi_diameter = c.outer_pupil_radius;
    L.surfaces.back().semi_diameter = c.inner_pupil_radius;
    const int n = static_cast<int>(L.surfaces.size());
    std::vector<double> need(n, 0.0);
    const double lambdas[3] = {lambda_min, lambda_ref, lambda_max};
    const double rw = c.wide_open_aperture_radius;
    const int field_steps = 200;
    for (double lambda : lambdas) {
        for (double marginal : {rw, -rw}) {
            TraceResult r;
            std::vector<double> h;
            if (!trace_aimed(L, 0, 0, 0, marginal, lambda, r, &h) || !r.reached_front) continue;
            for (int i = 0; i < n; ++i) need[i] = std::max(need[i], h[i]);
        }
        for (int step = field_steps; step >= 0; --step) {
            TraceResult r;
            std::vector<double> h;
            if (!trace_aimed(L, 0, sensor_half_diagonal * step / field_steps, 0, 0, lambda, r, &h) ||
                !r.reached_front) {
                if (step == field_steps) break;  // a corner that cannot be aimed sizes nothing
                continue;
            }
            if (!r.passed && step > 0) continue;
            for (int i = 0; i < n; ++i) need[i] = std::max(need[i], h[i]);
            break;
        }
    }
    for (int i = 1; i + 1 < n; ++i) L.surfaces[i].semi_diameter = need[i] * 1.0001;
    L.stop_radius = c.aperture_radius_limit;
    return L;
}

namespace {

ErrorStats errors(const DesignData& d, const std::vector<Ray>& rays)
{
    ErrorStats s;
    double sp = 0, sd = 0, sa = 0, sad = 0, st = 0, sx = 0;
    int nt = 0;
    for (const Ray& r : rays) {
        const double tv = poly_value(d.poly[4], r.in);
        const double te = std::max(tv, 0.0) - r.t;
        st += te * te;
        s.max_t = std::max(s.max_t, std::fabs(te));
        ++nt;
        if (!r.passed) continue;
        double o[4], a[4];
        for (int k = 0; k < 4; ++k) {
            o[k] = poly_value(d.poly[k], r.in) - r.out[k];
            a[k] = poly_value(d.poly[5 + k], r.in) - r.ap[k];
        }
        const double ep = std::hypot(o[0], o[1]) * 1000.0, ed = std::hypot(o[2], o[3]);
        const double ea = std::hypot(a[0], a[1]) * 1000.0, ead = std::hypot(a[2], a[3]);
        sp += ep * ep;
        sd += ed * ed;
        sa += ea * ea;
        sad += ead * ead;
        sx += o[0] * o[0] * 1e6;
        s.max_pos_um = std::max(s.max_pos_um, ep);
        s.max_dir = std::max(s.max_dir, ed);
        s.max_ap_um = std::max(s.max_ap_um, ea);
        ++s.rays;
    }
    if (s.rays > 0) {
        s.rms_pos_um = std::sqrt(sp / s.rays);
        s.rms_dir = std::sqrt(sd / s.rays);
        s.rms_ap_um = std::sqrt(sa / s.rays);
        s.rms_ap_dir = std::sqrt(sad / s.rays);
        s.rms_outx_um = std::sqrt(sx / s.rays);
    }
    if (nt > 0) s.rms_t = std::sqrt(st / nt);
    return s;
}

} // namespace

void fit_design(const Family& fam, const std::vector<Surface>& surfaces, int lens_id, double focal_length,
                DesignData& data, DesignReport& rep)
{
    const LensConstants& c = lens_constant_table[lens_id];
    const Lens L = design_lens(fam, surfaces, lens_id);
    const double R1 = c.outer_pupil_curvature;
    const uint64_t seed = 0x5eed0000ull + static_cast<uint64_t>(lens_id) * 7919ull;

    std::vector<Ray> all = sample_rays(L, R1, seed, 40000, false, c.aperture_radius_limit);
    std::vector<const double*> in_pass, in_all;
    std::vector<double> tgt[9];
    for (const Ray& r : all) {
        in_all.push_back(r.in);
        tgt[4].push_back(r.t);
        if (!r.passed) continue;
        in_pass.push_back(r.in);
        for (int k = 0; k < 4; ++k) {
            tgt[k].push_back(r.out[k]);
            tgt[5 + k].push_back(r.ap[k]);
        }
    }
    double dmax = 0.0;
    for (const double* v : in_all) dmax = std::max({dmax, std::fabs(v[2]), std::fabs(v[3])});
    const double scale[5] = {sensor_half_diagonal, sensor_half_diagonal, dmax, dmax, lambda_max};

    int n_terms = 28;
    // term counts per lens id
    static const int counts[44] = {16, 24, 24, 28, 28, 28, 24, 24, 24, 22, 24, 28, 28, 28, 24, 22, 28, 28, 28, 28, 28, 28,
                                   28, 28, 28, 22, 24, 28, 28, 22, 22, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
    n_terms = counts[lens_id];
    const bool constant_t = !((lens_id >= 4 && lens_id <= 13) || (lens_id >= 30 && lens_id <= 35));

    const FixedRows fixed = fixed_rows(lens_id);
    const int max_degree = 11;
    const std::vector<Exps> pool_x = candidates(0, false, max_degree);
    const std::vector<Exps> pool_y = candidates(1, false, max_degree);
    const std::vector<Exps> pool_t = candidates(2, constant_t, max_degree);
    for (int k = 0; k < 9; ++k) {
        if (fixed.complete[k]) {
            data.poly[k].terms = fixed.poly[k];
            continue;
        }
        const bool xcls = (k == 0 || k == 2 || k == 5 || k == 7);
        std::vector<Exps> pool = k == 4 ? pool_t : (xcls ? pool_x : pool_y);
        pool.erase(std::remove_if(pool.begin(), pool.end(),
                                  [&](const Exps& e) {
                                      if (fixed.exclude_lambda_only[k] && e[0] + e[1] + e[2] + e[3] == 0) return true;
                                      for (const auto& x : fixed.excluded[k])
                                          if (std::equal(x.begin(), x.end(), e.begin())) return true;
                                      return false;
                                  }),
                   pool.end());
        data.poly[k].terms =
            fit_poly(k == 4 ? in_all : in_pass, tgt[k], fixed.poly[k], pool, n_terms, scale);
    }
    data.lens_id = lens_id;
    static const std::vector<Term> none;
    for (int r = 0; r < 2; ++r)
        for (int col = 0; col < 2; ++col) {
            const int j = 2 * r + col;
            data.ap_jacobian[j] = fixed.ap_jacobian[j].empty() ? derive(data.poly[5 + r], 2 + col, none)
                                                                : Poly{fixed.ap_jacobian[j]};
            data.od_jacobian[j] = derive(data.poly[2 + r], col, fixed.odj_override[j]);
        }

    // report
    rep.lens_id = lens_id;
    rep.name = c.lens_name;
    rep.focal_length_name = focal_length;
    rep.traced_efl = paraxial(L.surfaces, lambda_ref).efl;
    rep.wide_open_fstop = c.wide_open_fstop;
    {
        double dx = 0, dy = 0;
        const Eigen::Matrix2d m = paraxial_sensor_to_stop(L, lambda_ref);
        dy = c.wide_open_aperture_radius / m(0, 1);
        dy /= std::sqrt(1 + dy * dy);
        if (aim_at_stop(L, 0, 0, 0, c.wide_open_aperture_radius, lambda_ref, dx, dy))
            rep.traced_fnum = 1.0 / (2.0 * std::fabs(dy));
    }
    rep.fit_rays = static_cast<int>(in_pass.size());
    rep.terms = n_terms;
    for (int k = 0; k < 4; ++k) rep.given_rows += static_cast<int>(fixed.poly[k].size());
    rep.transmittance_rays = static_cast<int>(in_all.size());
    const std::vector<Ray> full = sample_rays(L, R1, seed + 1, 20000, true, c.wide_open_aperture_radius);
    const std::vector<Ray> half = sample_rays(L, R1, seed + 2, 20000, true, 0.5 * c.wide_open_aperture_radius);
    rep.full = errors(data, full);
    rep.half = errors(data, half);
    if (lens_id == 0) {
        const std::vector<Ray> quarter = sample_rays(L, R1, seed + 3, 20000, true, 0.25 * c.wide_open_aperture_radius);
        rep.given_outx_rms_um[0] = rep.full.rms_outx_um;
        rep.given_outx_rms_um[1] = rep.half.rms_outx_um;
        rep.given_outx_rms_um[2] = errors(data, quarter).rms_outx_um;
    }
}

namespace {
void emit_terms(std::string& out, const char* name, const Poly& p)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "const PolyTerm %s[] = {\n", name);
    out += buf;
    for (const Term& t : p.terms) {
        std::snprintf(buf, sizeof buf, "    {%.6g, {%d, %d, %d, %d, %d}},\n", t.c, t.e[0], t.e[1], t.e[2], t.e[3], t.e[4]);
        out += buf;
    }
    out += "};\n";
}
} // namespace

std::string emit_design_source(const DesignData& d, const std::string& command)
{
    const int id = d.lens_id;
    const int max_iterations = (id == 0 || id == 3 || id == 4) ? 300 : 100;
    const bool divergence = !(id == 0 || id == 3 || id == 4);
    const int grace = id == 4 ? 0 : 10;
    std::string out;
    char buf[256];
    out += "// Generated by lensfit; do not edit. Regenerate with:\n//   " + command + "\n";
    std::snprintf(buf, sizeof buf, "// Lens %d: %s\n\n", id, LensModelNames[id]);
    out += buf;
    out += "#include \"lens_models/lens_system_table.h\"\n\nnamespace {\n\n";
    static const char* pn[9] = {"out_x", "out_y", "out_dx", "out_dy", "out_t", "ap_x", "ap_y", "ap_dx", "ap_dy"};
    static const char* jn[4] = {"00", "01", "10", "11"};
    for (int k = 0; k < 9; ++k) emit_terms(out, pn[k], d.poly[k]);
    for (int j = 0; j < 4; ++j) {
        emit_terms(out, (std::string("apj_") + jn[j]).c_str(), d.ap_jacobian[j]);
        emit_terms(out, (std::string("odj_") + jn[j]).c_str(), d.od_jacobian[j]);
    }
    out += "\n} // namespace\n\n";
    std::snprintf(buf, sizeof buf, "const LensPolynomialSystem lens_system_%02d = {\n", id);
    out += buf;
    auto ref = [&](const std::string& n, size_t count) {
        return "{{" + n + ", " + std::to_string(count) + "}}";
    };
    out += "    {";
    for (int k = 0; k < 5; ++k) out += (k ? ", " : "") + ref(pn[k], d.poly[k].terms.size());
    out += "},\n    {";
    for (int k = 5; k < 9; ++k) out += (k > 5 ? ", " : "") + ref(pn[k], d.poly[k].terms.size());
    out += "},\n    {{" + ref("apj_00", d.ap_jacobian[0].terms.size()) + ", " + ref("apj_01", d.ap_jacobian[1].terms.size()) +
           "}, {" + ref("apj_10", d.ap_jacobian[2].terms.size()) + ", " + ref("apj_11", d.ap_jacobian[3].terms.size()) +
           "}},\n";
    out += "    {{" + ref("odj_00", d.od_jacobian[0].terms.size()) + ", " + ref("odj_01", d.od_jacobian[1].terms.size()) +
           "}, {" + ref("odj_10", d.od_jacobian[2].terms.size()) + ", " + ref("odj_11", d.od_jacobian[3].terms.size()) +
           "}},\n";
    std::snprintf(buf, sizeof buf, "    %d,\n    %s,\n    %d,\n};\n", max_iterations, divergence ? "true" : "false",
                  grace);
    out += buf;
    return out;
}

} // namespace lensfit
