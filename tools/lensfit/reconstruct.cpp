#include "reconstruct.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <Eigen/Dense>

#include "fit.h"
#include "lens_models/lens_constants.h"

namespace lensfit {

namespace {

const double sensor_corner = 21.633307652783937; // half-diagonal of the 36 x 24 mm sensor
const double wavelength_scan = 0.55;              // the camera's calibration wavelength

const double lambda_d = 0.5875618;
const double spot_lambdas[3] = {0.4861327, 0.5875618, 0.6562725};

}

FamilyTargets family_targets(const Family& fam)
{
    FamilyTargets t;
    double fmin = 1e30;
    int n = 0;
    for (const auto& d : fam.designs) {
        const LensConstants& c = lens_constant_table[d.first];
        const double s = 100.0 / d.second;
        t.wide_open_radius += c.wide_open_aperture_radius * s;
        t.wide_open_fstop += c.wide_open_fstop;
        ++n;
        if (d.second < fmin) {
            fmin = d.second;
            t.corner = sensor_corner * s;
            t.inner_radius = c.inner_pupil_radius * s;
            t.inner_distance = c.inner_pupil_distance * s;
            t.outer_radius = c.outer_pupil_radius * s;
        }
    }
    if (n > 0) {
        t.wide_open_radius /= n;
        t.wide_open_fstop /= n;
    }
    return t;
}

namespace {

// Angular spread of the rays from one sensor point, times the focal length: a blur in mm.
double spot(const Lens& L, double h, double stop_radius, double lambda, double efl, bool& ok, double* failed = nullptr)
{
    int tried = 0, lost = 0;
    const int rings = 4, spokes = 8;
    std::vector<Eigen::Vector3d> dirs;
    for (int r = 0; r <= rings; ++r) {
        const int ns = r == 0 ? 1 : spokes;
        for (int s = 0; s < ns; ++s) {
            const double rho = stop_radius * (r == 0 ? 0.0 : std::sqrt((r - 0.25) / (rings - 0.25)));
            const double a = 2.0 * M_PI * (s + 0.5 * (r % 2)) / ns;
            const double ax = rho * std::cos(a), ay = rho * std::sin(a);
            ++tried;
            TraceResult tr;
            if (!trace_aimed(L, 0.0, h, ax, ay, lambda, tr) || !tr.reached_front) {
                ok = false;
                ++lost;
                continue;
            }
            dirs.push_back(tr.exit_dir);
        }
    }
    if (failed) *failed = tried > 0 ? static_cast<double>(lost) / tried : 1.0;
    if (dirs.size() < 3) {
        ok = false;
        return 1.0;
    }
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const auto& d : dirs) mean += d;
    mean.normalize();
    double s2 = 0.0;
    for (const auto& d : dirs) s2 += (d - mean * d.dot(mean)).squaredNorm();
    return std::sqrt(s2 / dirs.size()) * efl;
}

Lens lens_at(const Family& fam, const std::vector<Surface>& s, double back, double stop_radius, double stop_fraction)
{
    Lens L = make_lens(s, fam.stop_gap, stop_fraction, 1.0, back);
    L.stop_radius = stop_radius;
    return L;
}

// Working f-number of the ray from the sensor centre through the stop at height r: 1 / (2 sin u').
// 0 when no such ray gets through.
double fnumber_at(const Lens& L, double r, double lambda)
{
    TraceResult tr;
    double d[2];
    if (!trace_aimed(L, 0, 0, 0, r, lambda, tr, nullptr, d)) return 0.0;
    return tr.reached_front ? 1.0 / (2.0 * std::fabs(d[1])) : 0.0;
}

// The chief ray from the sensor corner of the widest design: its height at the rear vertex plane as
// the camera's inner-pupil test takes it (sensor height + distance x direction component), and its
// height on the front surface, both relative to the design's clear radii. False when it is lost.
bool corner_chief_ray(const Lens& L, const FamilyTargets& t, double lambda, double& rear, double& front)
{
    TraceResult tr;
    std::vector<double> h;
    double d[2];
    if (!trace_aimed(L, 0, t.corner, 0, 0, lambda, tr, &h, d) || !tr.reached_front) return false;
    rear = (t.corner + t.inner_distance * d[1]) / t.inner_radius;
    front = h[0] / t.outer_radius;
    return true;
}

} // namespace

LensMetrics measure(const Family& fam, const std::vector<Surface>& s, double back, double stop_radius)
{
    LensMetrics m;
    const Paraxial p = paraxial(s, lambda_d);
    m.efl = p.efl;
    m.bfd_paraxial = p.bfd;
    double v = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) v += s[i].thickness;
    m.vertex = v;
    m.r1 = s.front().radius;
    m.rlast = s.back().radius;
    double fmin = 1e9;
    for (const auto& d : fam.designs) fmin = std::min(fmin, d.second);
    m.field_height = std::min(21.633 * 100.0 / fmin, 60.0);
    Lens L = lens_at(fam, s, back, stop_radius, fam.stop_fraction);
    m.sensor_to_front = paraxial_sensor_to_front(L, lambda_d);
    for (int f = 0; f < 3; ++f) {
        double sum = 0.0;
        for (double lam : spot_lambdas) {
            bool ok = true;
            const double b = spot(L, m.field_height * 0.35 * f, stop_radius * (f == 0 ? 0.75 : 0.5), lam, m.efl, ok);
            sum += b * b;
        }
        m.spot_um[f] = std::sqrt(sum / 3.0) * 1000.0;
    }
    // best focus on axis at the d line: golden-section search of the back distance
    double lo = back - 8.0, hi = back + 8.0;
    auto f_at = [&](double b) {
        Lens Lb = lens_at(fam, s, b, stop_radius, fam.stop_fraction);
        bool ok = true;
        return spot(Lb, 0.0, 0.75 * stop_radius, lambda_d, m.efl, ok);
    };
    const double g = 0.6180339887498949;
    double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo), f1 = f_at(x1), f2 = f_at(x2);
    for (int it = 0; it < 60; ++it) {
        if (f1 < f2) {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - g * (hi - lo);
            f1 = f_at(x1);
        } else {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + g * (hi - lo);
            f2 = f_at(x2);
        }
    }
    m.bfd_best = 0.5 * (lo + hi);
    m.fnum = fnumber_at(L, stop_radius, lambda_d);
    const FamilyTargets t = family_targets(fam);
    m.fnum_wide_open = fnumber_at(L, t.wide_open_radius, wavelength_scan);
    {
        double sum = 0.0;
        for (double lam : spot_lambdas) {
            bool ok = true;
            const double b = spot(L, 0.0, t.wide_open_radius, lam, m.efl, ok);
            sum += b * b;
        }
        m.spot_wide_open_um = std::sqrt(sum / 3.0) * 1000.0;
    }
    m.corner_ok = corner_chief_ray(L, t, wavelength_scan, m.corner_rear, m.corner_front);
    return m;
}

namespace {

struct Params {
    std::vector<int> radius_index;    // surfaces whose curvature varies
    std::vector<int> thickness_index; // surfaces whose thickness varies
};

// Neighbouring surfaces of every design of the family kept apart, as the prescription check
// asks but with every surface flat past its clear radius (never more lenient than the check)
// and a margin of twice its minimum: one residual per pair of surfaces, the largest
// shortfall over the designs in mm at f = 100; a surface that cannot reach its clear radius
// counts as 5 mm short.
void add_clearance_residuals(const Family& fam, const std::vector<Surface>& s, double stop_fraction, double weight,
                             std::vector<double>& r)
{
    Family f = fam;
    f.surfaces = s;
    f.stop_fraction = stop_fraction;
    const int pairs = static_cast<int>(s.size()) - 1;
    std::vector<double> shortfall(pairs, 0.0);
    for (const auto& d : fam.designs) {
        const Lens L = design_lens(f, s, d.first);
        for (int i = 0; i < pairs; ++i) {
            const double minimum = 2.0 * (L.surfaces[i].glass.vd > 0.0 ? min_glass_thickness_mm : min_air_gap_mm);
            double clearance = 0.0, height = 0.0;
            const double shortfall_mm =
                smallest_clearance(L, i, clearance, height, EdgeForm::flat) ? minimum - clearance
                                                                             : 5.0 * d.second / 100.0;
            shortfall[i] = std::max(shortfall[i], shortfall_mm * 100.0 / d.second);
        }
    }
    for (double v : shortfall) r.push_back(std::max(0.0, v) * weight);
}

void apply(const Family& base, const Params& P, const Eigen::VectorXd& x, std::vector<Surface>& s, double& stop_fraction)
{
    s = base.surfaces;
    int k = 0;
    for (int i : P.radius_index) {
        const double c = x(k++) / 100.0;
        s[i].radius = c == 0.0 ? 0.0 : 1.0 / c;
    }
    for (int i : P.thickness_index) s[i].thickness = x(k++) * 10.0;
    stop_fraction = x(k++);
}

Eigen::VectorXd residuals(const Family& fam, const Family& base, const Params& P, const Eigen::VectorXd& x,
                          const Eigen::VectorXd& x0, double stop_radius, double field, const FamilyTargets& t,
                          double stage, double clearance_weight)
{
    std::vector<Surface> s;
    double frac;
    apply(base, P, x, s, frac);
    std::vector<double> r;
    const Paraxial p = paraxial(s, lambda_d);
    r.push_back((p.efl - 100.0) * 50.0);
    double v = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) v += s[i].thickness;
    r.push_back((v - fam.t_vertex) * 50.0);
    // paraxial focus at the sensor plane too, where the spots put the best focus: little
    // spherical aberration, so that a focus found by a near-axis ray is the sharpest
    r.push_back((p.bfd - fam.t_bfd) * 10.0);
    Lens L = lens_at(fam, s, fam.t_bfd, stop_radius, frac);
    const double wf[3] = {4.0, 2.0, 2.0};
    for (int f = 0; f < 3; ++f)
        for (double lam : spot_lambdas) {
            bool ok = true;
            // through part of the stop, off axis less, as the vignetting of the real lens would
            double lost = 0.0;
            const double b = spot(L, field * 0.35 * f, stop_radius * (f == 0 ? 0.75 : 0.5), lam, 100.0, ok, &lost);
            // rays that do not get through count in proportion, so the merit stays graded
            r.push_back(b * 20.0 * wf[f] + 20.0 * lost);
        }
    {
        // the whole wide-open aperture on axis, so that the design is sharp at its rated speed
        for (double lam : spot_lambdas) {
            bool ok = true;
            double lost = 0.0;
            const double b = spot(L, 0.0, stage * t.wide_open_radius, lam, 100.0, ok, &lost);
            r.push_back(b * 40.0 + 40.0 * lost);
        }
        // the rated f-number at the wide-open radius, by the real marginal ray (while the
        // aperture is opened in stages, the paraxial f-number of the stop)
        const double n = stage < 1.0 ? 0.0 : fnumber_at(L, t.wide_open_radius, wavelength_scan);
        if (n > 0.0) r.push_back((n - t.wide_open_fstop) * 1500.0);
        else {
            const Eigen::Matrix2d ms = paraxial_sensor_to_stop(L, lambda_d);
            r.push_back((std::fabs(ms(0, 1)) / (2.0 * t.wide_open_radius) - t.wide_open_fstop) * 400.0 +
                        (stage < 1.0 ? 0.0 : 40.0));
        }
        // the chief ray from the sensor corner of the widest design inside the rear and front
        // clear radii of the constants, with a margin for the pencil around it
        double rear = 0.0, front = 0.0;
        if (corner_chief_ray(L, t, wavelength_scan, rear, front)) {
            r.push_back(std::max(0.0, rear - 0.95) * 200.0);
            r.push_back(std::max(0.0, front - 0.95) * 200.0);
        } else {
            r.push_back(40.0);
            r.push_back(40.0);
        }
    }
    // chromatic focus and the chief ray through the stop centre are taken care of by the spots;
    // keep the type: stay near the base
    for (int i = 0; i < x.size(); ++i) r.push_back((x(i) - x0(i)) * 0.02);
    // thickness floors
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        const double floor = s[i].glass.vd > 0 ? 1.0 : 0.1;
        if (s[i].thickness < floor) r.push_back((floor - s[i].thickness) * 10.0);
        else r.push_back(0.0);
    }
    add_clearance_residuals(fam, s, frac, clearance_weight, r);
    if (fam.name == "cooke__speed_panchro__1920") {
        // first-order map from the sensor to the outer pupil of the 40 mm design, at f = 100
        const Eigen::Matrix2d m = paraxial_sensor_to_front(L, lambda_d);
        const double R1 = s.front().radius;
        const double a = m(0, 0), b = m(0, 1), c = m(1, 0) - a / R1, d = m(1, 1) - b / R1;
        r.push_back((a - 0.602998) * 300.0);
        r.push_back((b - 39.8032 / 0.4) * 3.0);
        r.push_back((c - (-0.0488751 * 0.4)) * 12000.0);
        r.push_back((d - (-1.56323)) * 300.0);
    }
    return Eigen::Map<Eigen::VectorXd>(r.data(), r.size());
}

} // namespace

void reconstruct(Family& fam, std::vector<std::string>& record)
{
    const Family base = [&] {
        Family b = fam;
        b.surfaces.front().radius = fam.t_r1;
        b.surfaces.back().radius = fam.t_rlast;
        b.surfaces.back().thickness = fam.t_bfd;
        return b;
    }();
    const int n = static_cast<int>(base.surfaces.size());
    Params P;
    for (int i = 1; i + 1 < n; ++i)
        if (base.surfaces[i].radius != 0.0) P.radius_index.push_back(i);
    for (int i = 0; i + 1 < n; ++i) P.thickness_index.push_back(i);
    Eigen::VectorXd x(P.radius_index.size() + P.thickness_index.size() + 1);
    int k = 0;
    for (int i : P.radius_index) x(k++) = 100.0 / base.surfaces[i].radius;
    for (int i : P.thickness_index) x(k++) = base.surfaces[i].thickness / 10.0;
    x(k++) = base.stop_fraction;
    // first scale the vertex length toward its target so that the start is not far off
    const Eigen::VectorXd x0 = x;
    const double stop_radius = fam.t_stop_sd;
    double fmin = 1e9;
    for (const auto& d : fam.designs) fmin = std::min(fmin, d.second);
    const double field = std::min(21.633 * 100.0 / fmin, 60.0);

    const FamilyTargets t = family_targets(fam);
    // A base that does not pass the wide-open marginal ray is opened in stages: each stage starts
    // from the last, so the merit stays graded.
    std::vector<double> stages = {1.0};
    {
        std::vector<Surface> s0;
        double f0;
        apply(base, P, x, s0, f0);
        if (fnumber_at(lens_at(fam, s0, fam.t_bfd, stop_radius, f0), t.wide_open_radius, wavelength_scan) == 0.0)
            stages = {0.6, 0.7, 0.8, 0.9, 1.0};
    }
    // The surfaces are then pushed apart where they come too close, more firmly each round, so
    // that the merit stays graded from a start that lets them cross.
    std::vector<std::pair<double, double>> rounds;  // (stage, clearance weight)
    for (double stage : stages) rounds.push_back({stage, 0.0});
    for (double weight : {10.0, 100.0, 300.0}) rounds.push_back({1.0, weight});
    for (const auto& [stage, clearance_weight] : rounds) {
        auto res = [&, stage = stage, clearance_weight = clearance_weight](const Eigen::VectorXd& v) {
            return residuals(fam, base, P, v, x0, stop_radius * stage, field, t, stage, clearance_weight);
        };
        Eigen::VectorXd r = res(x);
        double cost = r.squaredNorm();
        double mu = 1e-2;
        for (int it = 0; it < 60; ++it) {
            Eigen::MatrixXd J(r.size(), x.size());
            for (int j = 0; j < x.size(); ++j) {
                Eigen::VectorXd xp = x;
                const double h = 1e-6 * std::max(1.0, std::fabs(x(j)));
                xp(j) += h;
                J.col(j) = (res(xp) - r) / h;
            }
            const Eigen::MatrixXd JtJ = J.transpose() * J;
            const Eigen::VectorXd g = J.transpose() * r;
            bool accepted = false;
            for (int tries = 0; tries < 8 && !accepted; ++tries) {
                Eigen::MatrixXd A = JtJ;
                for (int j = 0; j < x.size(); ++j) A(j, j) += mu * (JtJ(j, j) + 1e-9);
                const Eigen::VectorXd step = A.ldlt().solve(-g);
                Eigen::VectorXd xn = x + step;
                xn(xn.size() - 1) = std::clamp(xn(xn.size() - 1), 0.05, 0.95);
                const Eigen::VectorXd rn = res(xn);
                const double cn = rn.squaredNorm();
                if (std::isfinite(cn) && cn < cost) {
                    x = xn;
                    r = rn;
                    const double rel = (cost - cn) / cost;
                    cost = cn;
                    mu = std::max(mu / 3.0, 1e-7);
                    accepted = true;
                    if (rel < 1e-7) it = 1000;
                } else {
                    mu *= 4.0;
                }
            }
            if (!accepted) break;
        }
    }
    std::vector<Surface> s;
    double frac;
    apply(base, P, x, s, frac);
    // the prescription is recorded to four decimals; measure what is recorded
    for (auto& q : s) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.4f", q.radius);
        q.radius = q.radius == 0.0 ? 0.0 : std::strtod(buf, nullptr);
        std::snprintf(buf, sizeof buf, "%.4f", q.thickness);
        q.thickness = std::strtod(buf, nullptr);
    }
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.4f", frac);
        frac = std::strtod(buf, nullptr);
    }
    fam.surfaces = s;
    fam.stop_fraction = frac;
    const LensMetrics m = measure(fam, s, fam.t_bfd, stop_radius);
    char buf[512];
    record.clear();
    record.push_back("reconstructed by lensfit from the base above, at f = 100");
    std::snprintf(buf, sizeof buf, "efl %.4f (target 100)  bfd to best focus %.4f, paraxial %.4f (target %.4f)",
                  m.efl, m.bfd_best, m.bfd_paraxial, fam.t_bfd);
    record.push_back(buf);
    std::snprintf(buf, sizeof buf, "vertex %.4f (target %.4f)  R1 %.4f (target %.4f)  R_last %.4f (target %.4f)",
                  m.vertex, fam.t_vertex, m.r1, fam.t_r1, m.rlast, fam.t_rlast);
    record.push_back(buf);
    std::snprintf(buf, sizeof buf, "traced f-number at stop_sd %.4f (target %.4f)  rms blur at 0, %.1f, %.1f mm (through 0.75 of the stop radius on axis, 0.5 off axis): %.1f %.1f %.1f um",
                  m.fnum, fam.t_fnum, m.field_height * 0.35, m.field_height * 0.7, m.spot_um[0], m.spot_um[1], m.spot_um[2]);
    record.push_back(buf);
    std::snprintf(buf, sizeof buf,
                  "wide open (radius %.4f): f-number %.4f (target %.4f), rms blur on axis %.1f um; chief ray from the "
                  "corner of the widest design at %.3f of the rear and %.3f of the front clear radius",
                  t.wide_open_radius, m.fnum_wide_open, t.wide_open_fstop, m.spot_wide_open_um, m.corner_rear,
                  m.corner_front);
    record.push_back(buf);
    if (fam.name == "cooke__speed_panchro__1920") {
        Lens L = lens_at(fam, s, fam.t_bfd, stop_radius, frac);
        const Eigen::Matrix2d q = paraxial_sensor_to_front(L, lambda_d);
        const double R1 = s.front().radius;
        std::snprintf(buf, sizeof buf,
                      "first order at 40 mm: out x = %.6f x + %.4f dx (target 0.602998, 39.8032); out dx = %.7f x %.5f dx "
                      "(target -0.0488751, -1.56323)",
                      q(0, 0), q(0, 1) * 0.4, (q(1, 0) - q(0, 0) / R1) / 0.4, q(1, 1) - q(0, 1) / R1);
        record.push_back(buf);
    }
}

} // namespace lensfit
