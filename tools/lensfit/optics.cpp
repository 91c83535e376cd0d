/*
 * Reads and writes lens prescriptions, lays their surfaces out along an axis and traces light
 * backward through them, from the sensor toward the scene. read_family fills a Family, make_lens
 * turns surfaces into a Lens with absolute z positions, and the geometry checks and the tracer
 * work on that Lens. aim_at_stop runs trace_from_sensor repeatedly to find a direction, starting
 * in trace_aimed from a paraxial guess. make_lens sets neither stop_radius nor the semi-diameters,
 * so these must be filled in before clearances or the passed flag mean anything. Air is marked by
 * vd = 0 and a plane by radius 0.
 */
#include "optics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <Eigen/Dense>

namespace lensfit {

namespace {
// Micrometres, the unit Glass::index takes its wavelength in.
const double lambda_d = 0.5875618, lambda_F = 0.4861327, lambda_C = 0.6562725;

double parse_radius(const std::string& s)
{
    // A plane is held as radius 0 instead of infinity: scaling keeps it 0, and the code that needs
    // a curvature tests for 0 before it divides.
    if (s == "inf") return 0.0;
    return std::stod(s);
}
} // namespace

// Solves n = a + b / lambda^2 so that the index is nd at the d line and differs by (nd - 1) / vd
// between F and C. For nd = 1.6 and vd = 60 that difference is 0.01, which gives b = 0.00524 and a
// = 1.5848.
double Glass::index(double lambda_um) const
{
    if (vd <= 0.0) return 1.0;
    const double dn = (nd - 1.0) / vd;
    const double b = dn / (1.0 / (lambda_F * lambda_F) - 1.0 / (lambda_C * lambda_C));
    const double a = nd - b / (lambda_d * lambda_d);
    return a + b / (lambda_um * lambda_um);
}

bool read_family(const std::string& path, Family& fam, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // Starts from defaults, so nothing from an earlier read survives; a file that cannot be opened
    // leaves fam as it was.
    fam = Family();
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            // The comment line is kept whole for format_family, even when its key is also parsed
            // below.
            fam.header.push_back(line);
            std::string body = line.substr(1);
            while (!body.empty() && body[0] == ' ') body.erase(0, 1);
            auto starts = [&](const char* key) { return body.rfind(key, 0) == 0; };
            if (starts("family:")) {
                std::istringstream ss(body.substr(7));
                ss >> fam.name;
                const size_t open = body.find('(');
                std::string list = open == std::string::npos ? "" : body.substr(open + 1);
                // "designs 0: 49mm, 1: 85mm)"
                size_t pos = list.find("design");
                // Skips to the blank after the word, so that both "design" and "designs" lead to
                // the first id.
                if (pos != std::string::npos) list = list.substr(list.find(' ', pos));
                std::istringstream ls(list);
                std::string tok;
                while (std::getline(ls, tok, ',')) {
                    int id = 0;
                    double f = 0;
                    // A piece without both an id and a focal length is passed over. The closing
                    // bracket of the last one does no harm, since conversion has ended by then.
                    if (std::sscanf(tok.c_str(), " %d: %lfmm", &id, &f) == 2) fam.designs.push_back({id, f});
                }
            } else if (starts("status:")) {
                fam.patent = body.find("patent") != std::string::npos;
            } else if (starts("k:")) {
                fam.k = std::stod(body.substr(2));
            } else if (starts("target:")) {
                std::istringstream ss(body.substr(7));
                std::string key;
                double v;
                // Reads key and value pairs until one has no number; unknown keys are ignored, but
                // a word where a value belongs ends the list.
                while (ss >> key >> v) {
                    if (key == "vertex") fam.t_vertex = v;
                    else if (key == "bfd") fam.t_bfd = v;
                    else if (key == "R1") fam.t_r1 = v;
                    else if (key == "R_last") fam.t_rlast = v;
                    else if (key == "outer_sd") fam.t_outer_sd = v;
                    else if (key == "inner_sd") fam.t_inner_sd = v;
                    else if (key == "stop_sd") fam.t_stop_sd = v;
                    else if (key == "F") fam.t_fnum = v;
                }
            }
            continue;
        }
        std::istringstream ss(line);
        std::string a, b, c, d;
        ss >> a;
        if (a.empty()) continue;
        if (a == "stop") {
            ss >> b >> c;
            // The file counts surfaces from 1 and stop_gap from 0, so "stop 5 0.5" gives 4;
            // format_family adds the 1 back.
            fam.stop_gap = std::stoi(b) - 1;
            fam.stop_fraction = std::stod(c);
            continue;
        }
        ss >> b >> c;
        Surface s;
        s.radius = parse_radius(a);
        s.thickness = (b == "-") ? 0.0 : std::stod(b);
        // For air the glass keeps its default vd = 0, which index() turns into 1.0.
        if (c != "air") {
            ss >> d;
            s.glass.nd = std::stod(c);
            s.glass.vd = std::stod(d);
        }
        fam.surfaces.push_back(s);
    }
    if (fam.surfaces.empty()) {
        error = "no surfaces in " + path;
        return false;
    }
    return true;
}

// Writes text that read_family can read back. Lengths are rounded to four decimals, nd to five
// significant digits and Vd to four, so a round trip can change a value slightly.
std::string format_family(const Family& fam, const std::vector<std::string>& extra_comments)
{
    std::string out;
    // The column heading is dropped here because it is written again after the extra comments;
    // otherwise it would pile up with each rewrite.
    for (const auto& h : fam.header)
        if (h.find("radius thickness") == std::string::npos) out += h + "\n";
    for (const auto& h : extra_comments) out += "# " + h + "\n";
    out += "# radius thickness nd Vd\n";
    char buf[256];
    for (size_t i = 0; i < fam.surfaces.size(); ++i) {
        const Surface& s = fam.surfaces[i];
        // The radius is copied into its own string because buf is used again for the whole row.
        std::string r = s.radius == 0.0 ? std::string("inf") : [&] {
            std::snprintf(buf, sizeof buf, "%.4f", s.radius);
            return std::string(buf);
        }();
        if (s.glass.vd > 0.0)
            std::snprintf(buf, sizeof buf, "%-11s %9.4f  %.5g  %.4g\n", r.c_str(), s.thickness, s.glass.nd, s.glass.vd);
        else
            std::snprintf(buf, sizeof buf, "%-11s %9.4f  air\n", r.c_str(), s.thickness);
        out += buf;
    }
    std::snprintf(buf, sizeof buf, "stop %d %.4f\n", fam.stop_gap + 1, fam.stop_fraction);
    out += buf;
    return out;
}

// Needs at least one surface and a stop_gap that is a valid index. With a first thickness of 10,
// scale 0.5, stop fraction 0.5 and back distance 40, two surfaces lie at z = 0 and -5, the stop at
// -2.5 and the sensor at -45.
Lens make_lens(const std::vector<Surface>& surfaces, int stop_gap, double stop_fraction, double scale,
               double back_distance)
{
    Lens L;
    L.surfaces = surfaces;
    double z = 0.0;
    for (size_t i = 0; i < L.surfaces.size(); ++i) {
        Surface& s = L.surfaces[i];
        s.radius *= scale;
        s.thickness *= scale;
        L.vertex_z.push_back(z);
        if (i + 1 < L.surfaces.size()) z -= s.thickness;
    }
    // The back distance is taken as given, not scaled. It is stored before stop_z is computed, so
    // a stop behind the last surface uses it too.
    L.surfaces.back().thickness = back_distance;
    L.stop_gap = stop_gap;
    L.stop_z = L.vertex_z[stop_gap] - stop_fraction * L.surfaces[stop_gap].thickness;
    L.sensor_z = L.vertex_z.back() - back_distance;
    return L;
}

// For radius 50 and h = 30 the root is 40 and the sag 10; for radius -50 it is -10. On false, sag
// is left untouched, which smallest_clearance relies on.
bool surface_sag(double radius, double h, double& sag)
{
    if (radius == 0.0) {
        sag = 0.0;
        return true;
    }
    const double q = radius * radius - h * h;
    if (q < 0.0) return false;
    sag = radius > 0.0 ? radius - std::sqrt(q) : radius + std::sqrt(q);
    return true;
}

// Samples the gap at 257 evenly spaced heights from the axis to the larger clear radius, both ends
// included. On false neither clearance nor height is written.
bool smallest_clearance(const Lens& lens, int i, double& clearance, double& height, EdgeForm form)
{
    const Surface& a = lens.surfaces[i];
    const Surface& b = lens.surfaces[i + 1];
    double edge_a = 0.0, edge_b = 0.0;
    if (!surface_sag(a.radius, a.semi_diameter, edge_a) || !surface_sag(b.radius, b.semi_diameter, edge_b))
        return false;
    const bool ground_to_edge = form == EdgeForm::as_ground && a.glass.vd > 0.0;
    // More sag on the front face takes glass away and more on the rear face adds it, hence min for
    // the front and max for the rear. Where the sphere does not reach h, the flat edge stands.
    auto sag_at = [ground_to_edge](const Surface& s, double edge, double h, bool front) {
        double z = edge;
        if (h < s.semi_diameter) {
            surface_sag(s.radius, h, z);
        } else if (ground_to_edge) {
            double sphere = 0.0;
            if (surface_sag(s.radius, h, sphere)) z = front ? std::min(z, sphere) : std::max(z, sphere);
        }
        return z;
    };
    const double reach = std::max(a.semi_diameter, b.semi_diameter);
    const int steps = 256;
    clearance = 1e300;
    for (int k = 0; k <= steps; ++k) {
        const double h = reach * k / steps;
        // At h = 0 this is the axial thickness. A 12 mm element with a front sag of 10 and a rear
        // sag of -1 has 1 mm left; a negative value means that the surfaces cross.
        const double c = a.thickness + sag_at(b, edge_b, h, false) - sag_at(a, edge_a, h, true);
        if (c < clearance) {
            clearance = c;
            height = h;
        }
    }
    return true;
}

// The first loop must come first: once every surface reaches its clear radius, smallest_clearance
// cannot fail, so its result need not be tested below. fault is written only when the check fails.
bool check_geometry(const Lens& lens, GeometryFault& fault)
{
    const int n = static_cast<int>(lens.surfaces.size());
    for (int i = 0; i < n; ++i) {
        const Surface& s = lens.surfaces[i];
        double sag = 0.0;
        if (surface_sag(s.radius, s.semi_diameter, sag)) continue;
        fault = GeometryFault();
        fault.surface = i;
        fault.height = s.semi_diameter;
        fault.beyond_sphere = true;
        return false;
    }
    double worst = 0.0; // how far the fault kept falls short of its minimum
    bool ok = true;
    for (int i = 0; i + 1 < n; ++i) {
        GeometryFault here;
        here.surface = i;
        here.glass = lens.surfaces[i].glass.vd > 0.0;
        here.minimum = here.glass ? min_glass_thickness_mm : min_air_gap_mm;
        smallest_clearance(lens, i, here.clearance, here.height, EdgeForm::as_ground);
        // Faults are ranked by shortfall, not by clearance: an air gap of -0.2 mm is 0.21 short
        // and outranks glass of 0.4 mm, which is 0.1 short.
        if (here.clearance < here.minimum && here.minimum - here.clearance > worst) {
            worst = here.minimum - here.clearance;
            fault = here;
            ok = false;
        }
    }
    return ok;
}

// Surfaces are numbered from 1 here, as in the family file's stop row.
std::string describe_fault(const GeometryFault& f)
{
    char buf[256];
    if (f.beyond_sphere)
        std::snprintf(buf, sizeof buf, "surface %d cannot reach its clear radius %.3f mm", f.surface + 1, f.height);
    else
        std::snprintf(buf, sizeof buf, "surfaces %d and %d leave %s of %.3f mm at height %.3f mm (at least %.2f mm)",
                      f.surface + 1, f.surface + 2, f.glass ? "a glass thickness" : "an air gap", f.clearance, f.height,
                      f.minimum);
    return buf;
}

namespace {

// Intersection with the surface whose vertex is at z = vz; returns false on a miss.
bool intersect(const Eigen::Vector3d& p, const Eigen::Vector3d& d, double vz, double radius, Eigen::Vector3d& hit,
               Eigen::Vector3d& normal)
{
    if (radius == 0.0) {
        if (d.z() == 0.0) return false;
        const double t = (vz - p.z()) / d.z();
        hit = p + t * d;
        normal = Eigen::Vector3d(0, 0, 1);
        return true;
    }
    // sphere through the vertex with its centre at vz - radius
    const Eigen::Vector3d q(p.x(), p.y(), p.z() - vz);
    // Half the linear coefficient of the quadratic in t; the leading coefficient is taken as 1, so
    // d must have unit length.
    const double b = q.dot(d) + radius * d.z();
    const double c = q.squaredNorm() + 2.0 * radius * q.z();
    const double disc = b * b - c;
    if (disc < 0.0) return false;
    const double sq = std::sqrt(disc);
    // Picks the crossing on the vertex side of the sphere: the far one when the centre lies
    // behind, the near one when it lies ahead. From 10 behind the vertex on axis, radius 50 gives
    // -40 + 50 and radius -50 gives 60 - 50, both 10. t may be negative, as when a surface's edge
    // bends behind the stop plane the ray was just moved to.
    const double t = radius > 0 ? -b + sq : -b - sq;
    hit = p + t * d;
    const Eigen::Vector3d centre(0, 0, vz - radius);
    normal = (hit - centre) / radius; // points toward +z near the vertex
    return true;
}

// Refraction from n1 into n2; normal on the side the ray leaves toward. Returns false on TIR.
bool refract(Eigen::Vector3d& d, Eigen::Vector3d n, double n1, double n2, double& transmission)
{
    double cosi = d.dot(n);
    if (cosi < 0.0) {
        n = -n;
        cosi = -cosi;
    }
    const double eta = n1 / n2;
    // Squared cosine of the refracted angle by Snell's law; below zero there is no refracted ray,
    // and d and transmission stay as they were.
    const double k = 1.0 - eta * eta * (1.0 - cosi * cosi);
    if (k < 0.0) return false;
    const double cost = std::sqrt(k);
    d = eta * d + (cost - eta * cosi) * n;
    // Removes rounding drift, since intersect counts on a unit direction.
    d.normalize();
    const double rs = (n1 * cosi - n2 * cost) / (n1 * cosi + n2 * cost);
    const double rp = (n2 * cosi - n1 * cost) / (n2 * cosi + n1 * cost);
    // Mean of the two polarizations, for unpolarized light. Head-on from 1.0 into 1.5 both
    // amplitudes are 0.2 in size, so 0.96 passes.
    transmission = 1.0 - 0.5 * (rs * rs + rp * rp);
    return true;
}

} // namespace

void trace_from_sensor(const Lens& lens, const Eigen::Vector3d& p0, const Eigen::Vector3d& d0, double lambda,
                       TraceResult& r, std::vector<double>* heights)
{
    // Surfaces the ray does not reach keep height 0, as does the extra last entry.
    if (heights) heights->assign(lens.surfaces.size() + 1, 0.0);
    r = TraceResult();
    Eigen::Vector3d p = p0, d = d0;
    // A ray outside the stop or a clear radius is still traced on and only loses passed, so aiming
    // and the exit data also work for blocked rays.
    bool inside = true;
    double t = 1.0;
    const int n = static_cast<int>(lens.surfaces.size());
    for (int i = n - 1; i >= 0; --i) {
        const Surface& s = lens.surfaces[i];
        // The stop lies in the gap behind this surface, so a ray from the sensor meets it before
        // the surface itself.
        if (i == lens.stop_gap) {
            if (d.z() <= 0.0) return;
            const double u = (lens.stop_z - p.z()) / d.z();
            p = p + u * d;
            r.stop_pos = p;
            r.stop_dir = d;
            r.reached_stop = true;
            if (p.x() * p.x() + p.y() * p.y() > lens.stop_radius * lens.stop_radius) inside = false;
        }
        Eigen::Vector3d hit, normal;
        if (!intersect(p, d, lens.vertex_z[i], s.radius, hit, normal)) return;
        const double h2 = hit.x() * hit.x() + hit.y() * hit.y();
        if (heights) (*heights)[i] = std::sqrt(h2);
        if (h2 > s.semi_diameter * s.semi_diameter) inside = false;
        const double n_behind = s.glass.index(lambda);
        // Each surface stores the medium behind it, so the one in front belongs to the previous
        // surface, or is air ahead of the first.
        const double n_front = i > 0 ? lens.surfaces[i - 1].glass.index(lambda) : 1.0;
        double tr = 1.0;
        if (!refract(d, normal, n_behind, n_front, tr)) return;
        t *= tr;
        p = hit;
    }
    r.reached_front = true;
    r.passed = inside;
    r.exit_pos = p;
    r.exit_dir = d;
    r.transmittance = t;
}

// Newton's method on the direction components. dx and dy are the starting guess on entry and the
// answer on success; on failure they hold the last attempt.
bool aim_at_stop(const Lens& lens, double x, double y, double ax, double ay, double lambda, double& dx, double& dy)
{
    auto stop_at = [&](double ux, double uy, Eigen::Vector2d& s) {
        const double zz = 1.0 - ux * ux - uy * uy;
        if (zz <= 0.0) return false;
        TraceResult r;
        Eigen::Vector3d p(x, y, lens.sensor_z), d(ux, uy, std::sqrt(zz));
        trace_from_sensor(lens, p, d, lambda, r);
        if (!r.reached_stop) return false;
        s = r.stop_pos.head<2>();
        // Also stops the search when a singular Jacobian has turned the direction into NaN.
        return std::isfinite(s.x()) && std::isfinite(s.y());
    };
    const Eigen::Vector2d target(ax, ay);
    for (int it = 0; it < 30; ++it) {
        Eigen::Vector2d s0, s1, s2;
        if (!stop_at(dx, dy, s0)) return false;
        const Eigen::Vector2d miss = target - s0;
        if (miss.norm() < 1e-10) return true;
        const double h = 1e-7;
        if (!stop_at(dx + h, dy, s1) || !stop_at(dx, dy + h, s2)) return false;
        // Forward differences: one column for a small change of dx, one for dy, at the cost of two
        // more traces per round.
        Eigen::Matrix2d J;
        J.col(0) = (s1 - s0) / h;
        J.col(1) = (s2 - s0) / h;
        Eigen::Vector2d step = J.inverse() * miss;
        const double sn = step.norm();
        // Long steps are shortened with their direction kept, so a step of 0.5 becomes 0.2; this
        // helps to keep the direction within the unit circle.
        if (sn > 0.2) step *= 0.2 / sn;
        dx += step.x();
        dy += step.y();
    }
    return false;
}

// True means that the ray was aimed, not that it got out: it can still be lost ahead of the stop,
// so callers test reached_front as well. When aiming fails, r, heights and direction are not
// written.
bool trace_aimed(const Lens& lens, double x, double y, double ax, double ay, double lambda, TraceResult& r,
                 std::vector<double>* heights, double direction[2])
{
    const Eigen::Matrix2d m = paraxial_sensor_to_stop(lens, lambda);
    // Solves stop height = m00 * x + m01 * slope for the slope, separately in x and y.
    double dx = (ax - m(0, 0) * x) / m(0, 1), dy = (ay - m(0, 0) * y) / m(0, 1);
    // Turns slopes into components of a unit vector: a slope of 0.75 alone gives a length of 1.25
    // and a component of 0.6.
    const double len = std::sqrt(1.0 + dx * dx + dy * dy);
    dx /= len;
    dy /= len;
    if (!aim_at_stop(lens, x, y, ax, ay, lambda, dx, dy)) return false;
    trace_from_sensor(lens, Eigen::Vector3d(x, y, lens.sensor_z),
                      Eigen::Vector3d(dx, dy, std::sqrt(1.0 - dx * dx - dy * dy)), lambda, r, heights);
    if (direction != nullptr) {
        direction[0] = dx;
        direction[1] = dy;
    }
    return true;
}

namespace {
struct ParaxialElem {
    double curvature, n1, n2;
};
} // namespace

// Follows a ray that enters parallel to the axis at height 1. If it leaves the last surface at
// height 0.8 with slope -0.01, efl is 100 and bfd 80. The last thickness plays no part.
Paraxial paraxial(const std::vector<Surface>& s, double lambda)
{
    // scene to sensor: n' u' = n u - h (n' - n) c
    double h = 1.0, u = 0.0, n = 1.0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double c = s[i].radius == 0.0 ? 0.0 : 1.0 / s[i].radius;
        const double n2 = s[i].glass.index(lambda);
        u = (n * u - h * (n2 - n) * c) / n2;
        n = n2;
        if (i + 1 < s.size()) h += s[i].thickness * u;
    }
    Paraxial p;
    p.efl = -1.0 / u;
    p.bfd = -h / u;
    return p;
}

namespace {
// Matrix from the sensor plane to either the stop plane or the front vertex plane.
Eigen::Matrix2d paraxial_matrix(const Lens& lens, double lambda, bool to_stop)
{
    Eigen::Matrix2d m = Eigen::Matrix2d::Identity();
    auto transfer = [&](double t) {
        Eigen::Matrix2d tm;
        tm << 1, t, 0, 1;
        // Later steps multiply from the left, so the matrix applies them in the order the ray
        // meets them.
        m = tm * m;
    };
    const int n = static_cast<int>(lens.surfaces.size());
    double z = lens.sensor_z;
    for (int i = n - 1; i >= 0; --i) {
        // Splits the gap at the stop into two transfers; their sum is the whole gap, so the stop
        // position does not alter the matrix to the front.
        if (i == lens.stop_gap) {
            transfer(lens.stop_z - z);
            z = lens.stop_z;
            if (to_stop) return m;
        }
        transfer(lens.vertex_z[i] - z);
        z = lens.vertex_z[i];
        const double nb = lens.surfaces[i].glass.index(lambda);
        const double nf = i > 0 ? lens.surfaces[i - 1].glass.index(lambda) : 1.0;
        const double c = lens.surfaces[i].radius == 0.0 ? 0.0 : 1.0 / lens.surfaces[i].radius;
        // travelling +z, the centre of a positive radius lies behind: n' u' = n u + h (n' - n) c
        Eigen::Matrix2d rm;
        // The second row works on plain slopes, not slope times index. From glass of 1.5 into air
        // at radius 50, a parallel ray at height 1 leaves with slope -0.01, toward the axis.
        rm << 1, 0, (nf - nb) * c / nf, nb / nf;
        m = rm * m;
    }
    return m;
}
} // namespace

Eigen::Matrix2d paraxial_sensor_to_front(const Lens& lens, double lambda)
{
    return paraxial_matrix(lens, lambda, false);
}

// The walk ends in the stop's gap, so surfaces from stop_gap forward have no influence on this
// matrix.
Eigen::Matrix2d paraxial_sensor_to_stop(const Lens& lens, double lambda)
{
    return paraxial_matrix(lens, lambda, true);
}

} // namespace lensfit
