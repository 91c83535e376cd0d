/*
 * Solves for rays through a lens whose aperture and outer-pupil mappings are polynomials in sensor
 * position, direction and wavelength. From the sensor side, a two-unknown Newton solve finds the
 * direction that meets an aperture point, and a grid of solves made beforehand predicts a start
 * direction and an inverse Jacobian for it. From the scene side, the sensor ray is sought that
 * passes an aperture point and leaves toward a scene point, either by two damped 2x2 steps per
 * iteration or by one coupled four-unknown solve. The coupled solve runs as a state machine, so
 * two of them can share polynomial evaluations, and a converged one leaves its ray and inverse
 * Jacobian as a warm start for the next.
 */
#include "lens_models/aperture_solvers.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "lens_models/pupil_frame.h"

Eigen::Matrix2d aperture_position_slope(const LensPolynomialSystem& system, double lambda)
{
    Eigen::Matrix2d m = Eigen::Matrix2d::Zero();
    for (int row = 0; row < 2; ++row)
        for (const PolyTerm& t : system.aperture_system[row].terms) {
            const int32_t* e = t.exponents;
            // On the axis a term that holds a power of the direction vanishes, and one of position
            // order 0 or above 1 has no slope, so just the terms linear in x or y count.
            if (e[2] != 0 || e[3] != 0 || e[0] + e[1] != 1) continue;
            m(row, e[0] == 1 ? 0 : 1) += t.coefficient * lens_ipow(lambda, e[4]);
        }
    return m;
}

// Newton's method in dx and dy with x and y given. The caller's dx and dy are the starting guess
// and are overwritten. Returns the passes made, 1 to 5, or 0 without a system.
int solve_sensor_direction(const LensPolynomialSystem* system, double x, double y, double& dx, double& dy,
                           double lambda, double tx, double ty, double dist, bool* converged,
                           const Eigen::Matrix2d* position_slope, SensorSolveStart* step)
{
    if (converged != nullptr) *converged = false;
    if (system == nullptr) return 0;
    const LensPolynomialSystem& s = *system;

    // The solve promises a squared miss within the tolerance and no more.
    const double tolerance = sensor_solve_tolerance;
    // The ray starts at (x, y) + dist (dx, dy), so a change of direction also moves its start.
    Eigen::Matrix2d moved = Eigen::Matrix2d::Zero();
    // By the chain rule the aperture point changes with dx by its direction derivative plus dist
    // times its position derivative. The position part is held at its value on the axis, which can
    // slow convergence but not falsify it, as the miss is measured from the moved start.
    if (dist != 0.0) moved = dist * (position_slope != nullptr ? *position_slope : aperture_position_slope(s, lambda));

    // An inverse handed in through step is used only when the first pass is already within the
    // tolerance; otherwise that pass computes its own.
    double k00 = 0.0, k01 = 0.0, k10 = 0.0, k11 = 0.0;
    bool have_inverse = step != nullptr && step->has_inverse;
    if (have_inverse) {
        k00 = step->inverse(0, 0);
        k01 = step->inverse(0, 1);
        k10 = step->inverse(1, 0);
        k11 = step->inverse(1, 1);
    }
    for (int pass = 1;; ++pass) {
        const double xs = x + dist * dx;
        const double ys = y + dist * dy;
        const double rx = tx - lens_polynomial_value(s.aperture_system[0], xs, ys, dx, dy, lambda);
        const double ry = ty - lens_polynomial_value(s.aperture_system[1], xs, ys, dx, dy, lambda);
        const double miss = rx * rx + ry * ry;
        // A NaN miss compares false here, so a lost ray cannot be reported as converged.
        const bool within = miss <= tolerance;
        const bool lost = std::isnan(miss);  // ends the loop, unconverged
        if (!(within && have_inverse)) {
            // Within the tolerance the last pass's inverse is good enough for the final step.
            const double j00 = lens_polynomial_value(s.aperture_jacobian[0][0], xs, ys, dx, dy, lambda) + moved(0, 0);
            const double j01 = lens_polynomial_value(s.aperture_jacobian[0][1], xs, ys, dx, dy, lambda) + moved(0, 1);
            const double j10 = lens_polynomial_value(s.aperture_jacobian[1][0], xs, ys, dx, dy, lambda) + moved(1, 0);
            const double j11 = lens_polynomial_value(s.aperture_jacobian[1][1], xs, ys, dx, dy, lambda) + moved(1, 1);
            const double inv = 1.0 / (j00 * j11 - j10 * j01);
            k00 = j11 * inv;
            k01 = -j01 * inv;
            k10 = -j10 * inv;
            k11 = j00 * inv;
            have_inverse = true;
        }
        // The step comes before the exit test, so a converged solve still gets one correction. The
        // converged flag therefore speaks of the direction before this step, and a caller that
        // needs finite values has to test dx and dy itself.
        sensor_direction_step(dx, dy, k00, k01, k10, k11, rx, ry);
        if (within || lost || pass == 5) {
            if (converged != nullptr) *converged = within;
            // The inverse is handed back after an unconverged solve too, so it is to be used only
            // together with the converged flag.
            if (step != nullptr) {
                step->has_inverse = true;
                step->inverse << k00, k01, k10, k11;
            }
            return pass;
        }
    }
}

namespace {

// The cubic's terms in the aperture point and their derivatives by u and by v.
void aperture_terms(double u, double v, double value[10], double by_u[10], double by_v[10])
{
    const double uu = u * u, uv = u * v, vv = v * v;
    // The order matters: the constant, u and v come first, and both the fit, which leaves out term
    // 0, and the short path of predict, which reads terms 0 to 2, count on it.
    const double terms[10] = {1.0, u, v, uu, uv, vv, uu * u, uu * v, u * vv, vv * v};
    const double du[10] = {0.0, 1.0, 0.0, 2.0 * u, v, 0.0, 3.0 * uu, 2.0 * uv, vv, 0.0};
    const double dv[10] = {0.0, 0.0, 1.0, 0.0, u, 2.0 * v, 0.0, uu, 2.0 * uv, 3.0 * vv};
    for (int k = 0; k < 10; ++k) {
        value[k] = terms[k];
        // The fit needs values only and passes null for both derivative arrays.
        if (by_u != nullptr) by_u[k] = du[k];
        if (by_v != nullptr) by_v[k] = dv[k];
    }
}

// A prediction's start: its direction, and the inverse Jacobian from the derivatives along u
// and v over the aperture scale. False, leaving start alone, for a direction that is not finite.
bool write_predicted_start(SensorSolveStart& start, const double direction[2], const double along_u[2],
                           const double along_v[2], double per_radius)
{
    if (!std::isfinite(direction[0]) || !std::isfinite(direction[1])) return false;
    start.direction[0] = direction[0];
    start.direction[1] = direction[1];
    start.has_inverse = true;
    // The columns are the changes of direction along u and v. As u is the aperture point over the
    // aperture scale, each derivative is divided by that scale: at scale 5 a slope of 0.1 per unit
    // u becomes 0.02 per unit of aperture position. This is the inverse of the aperture Jacobian
    // that the solve would compute.
    start.inverse << along_u[0] * per_radius, along_v[0] * per_radius, along_u[1] * per_radius,
        along_v[1] * per_radius;
    return true;
}

// Eighteen equations per direction component for nine unknown coefficients.
constexpr int ring_points = 18;

// The fitted aperture points (u, v): six at radius 0.5, twelve at radius 1.
Eigen::Vector2d ring_point(int i)
{
    const double pi = 3.14159265358979323846;
    // Point 1 is (0.25, 0.433) and point 9 is (0, 1). Two radii are needed: on a single circle u *
    // (uu + vv) is a constant multiple of u, so linear and cubic terms could not be told apart and
    // the normal matrix would be singular.
    if (i < 6) return 0.5 * Eigen::Vector2d(std::cos(i * pi / 3.0), std::sin(i * pi / 3.0));
    return Eigen::Vector2d(std::cos((i - 6) * pi / 6.0), std::sin((i - 6) * pi / 6.0));
}

// Least squares of the nine non-constant terms over the ring points: coefficients = fit * values.
Eigen::Matrix<double, 9, ring_points> ring_fit()
{
    Eigen::Matrix<double, ring_points, 9> a;
    for (int i = 0; i < ring_points; ++i) {
        const Eigen::Vector2d p = ring_point(i);
        double value[10];
        aperture_terms(p(0), p(1), value, nullptr, nullptr);
        // The constant is left out because the fitted values are differences from the direction at
        // the aperture centre, which are zero at u = v = 0. The fitted cubic thus passes exactly
        // through the centre solve.
        for (int k = 0; k < 9; ++k) a(i, k) = value[k + 1];
    }
    const Eigen::Matrix<double, 9, 9> normal = a.transpose() * a;
    return normal.inverse() * a.transpose();
}

} // namespace

// Solves every node for the aperture centre and the ring points and stores a cubic in the aperture
// point per direction component. An unusable extent or a null system returns before grid.system is
// set.
SensorStartGrid sensor_start_grid(const LensPolynomialSystem* system, double half_extent, double lambda, double dist,
                                  const Eigen::Matrix2d& position_slope, double aperture_scale)
{
    SensorStartGrid grid;
    if (system == nullptr || !(half_extent > 0.0) || !std::isfinite(half_extent)) return grid;
    // A scale that is zero, negative or not finite becomes 1, so the later divisions by it are
    // defined.
    const double scale = aperture_scale > 0.0 && std::isfinite(aperture_scale) ? aperture_scale : 1.0;
    grid.system = system;
    grid.lambda = lambda;
    grid.dist = dist;
    grid.half_extent = half_extent;
    grid.aperture_scale = scale;
    const int n = SensorStartGrid::nodes_per_side;
    grid.node.resize(static_cast<size_t>(n) * n);
    const Eigen::Matrix<double, 9, ring_points> fit = ring_fit();
    // The nodes include both edges: with 5 nodes and a half extent of 18 the spacing is 36 / 4 =
    // 9, giving -18, -9, 0, 9 and 18.
    const double spacing = 2.0 * half_extent / (n - 1);
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            const double x = -half_extent + column * spacing, y = -half_extent + row * spacing;
            SensorStartGrid::Node& node = grid.node[static_cast<size_t>(row) * n + column];
            double dx = 0.0, dy = 0.0;
            bool converged = false;
            SensorSolveStart centre;
            // Besides the constant of the cubic, the centre solve yields the inverse Jacobian that
            // gives the ring points a first-order start.
            solve_sensor_direction(system, x, y, dx, dy, lambda, 0.0, 0.0, dist, &converged, &position_slope, &centre);
            // The flag was set before the solve's last step, so the values after that step are
            // tested for being finite as well.
            bool solved = converged && std::isfinite(dx) && std::isfinite(dy) && centre.inverse.allFinite();
            Eigen::Matrix<double, ring_points, 2> ring;
            for (int i = 0; i < ring_points && solved; ++i) {
                const Eigen::Vector2d t = scale * ring_point(i);
                const Eigen::Vector2d from = Eigen::Vector2d(dx, dy) + centre.inverse * t;
                double rdx = from(0), rdy = from(1);
                bool met = false;
                // Each call goes on from the direction the last one left, so a ring point gets up
                // to 3 * 5 = 15 passes. One ring point that fails ends the loop and marks the node
                // unsolved.
                for (int attempt = 0; attempt < 3 && !met; ++attempt)
                    solve_sensor_direction(system, x, y, rdx, rdy, lambda, t(0), t(1), dist, &met, &position_slope);
                solved = met && std::isfinite(rdx) && std::isfinite(rdy);
                ring(i, 0) = rdx - dx;
                ring(i, 1) = rdy - dy;
            }
            node.solved = solved;
            if (!solved) continue;
            const Eigen::Matrix<double, 9, 2> coefficients = fit * ring;
            for (int c = 0; c < 2; ++c) {
                // The terms of dx come first and those of dy start at index terms. Term 0 is the
                // centre direction itself, not a fitted value.
                node.direction[c * SensorStartGrid::terms] = c == 0 ? dx : dy;
                for (int k = 0; k < 9; ++k) node.direction[c * SensorStartGrid::terms + k + 1] = coefficients(k, c);
            }
        }
    }
    return grid;
}

// Blends the cubics of the four surrounding nodes and evaluates the result at the aperture point.
// Wavelength and distance are compared exactly, since the nodes hold for one pair only. On false,
// start is unchanged and the caller has to begin without a prediction.
bool SensorStartGrid::predict(const LensPolynomialSystem* through, double at_lambda, double at_dist, double x, double y,
                              double tx, double ty, SensorSolveStart& start) const
{
    if (system == nullptr || through != system || at_lambda != lambda || at_dist != dist) return false;
    const int n = nodes_per_side;
    // Grid coordinates, held inside the grid: a point beyond it takes the edge's cell.
    const auto cell = [&](double v, int& index, double& fraction) {
        // With 5 nodes and a half extent of 10, v = 5 gives 15 / 20 * 4 = 3. With the arguments in
        // this order a NaN passes through max and min and is rejected below, while an infinite v
        // is clamped to the edge.
        const double g = std::min(std::max((v + half_extent) / (2.0 * half_extent) * (n - 1), 0.0),
                                  static_cast<double>(n - 1));
        if (!std::isfinite(g)) return false;
        // The last node has no cell of its own. With 5 nodes g = 4 takes index 3 and fraction 1,
        // so index + 1 stays inside the grid.
        index = std::min(static_cast<int>(g), n - 2);
        fraction = g - index;
        return true;
    };
    int column = 0, row = 0;
    double fx = 0.0, fy = 0.0;
    if (!cell(x, column, fx) || !cell(y, row, fy)) return false;
    const size_t corners[4] = {static_cast<size_t>(row * n + column), static_cast<size_t>(row * n + column + 1),
                               static_cast<size_t>((row + 1) * n + column),
                               static_cast<size_t>((row + 1) * n + column + 1)};
    // Bilinear weights, summing to 1: fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and 0.125,
    // in the order of corners.
    const double weights[4] = {(1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy};
    double blended[2 * terms] = {};
    if (tx == 0.0 && ty == 0.0) {
        // Toward the stop's centre (as without depth of field) only the constant and linear terms count.
        for (int c = 0; c < 4; ++c) {
            const Node& corner = node[corners[c]];
            // A corner refuses the prediction even at weight 0, here as in the full path below, so
            // both paths accept the same cells.
            if (!corner.solved) return false;
            for (int k : {0, 1, 2, terms, terms + 1, terms + 2})
                blended[k] += weights[c] * corner.direction[k];
        }
        const double direction[2] = {blended[0], blended[terms]};
        // At u = v = 0 the coefficients of u and v are themselves the derivatives, so no terms
        // need evaluating.
        const double along_u[2] = {blended[1], blended[terms + 1]}, along_v[2] = {blended[2], blended[terms + 2]};
        return write_predicted_start(start, direction, along_u, along_v, 1.0 / aperture_scale);
    }
    for (int c = 0; c < 4; ++c) {
        const Node& corner = node[corners[c]];
        if (!corner.solved) return false;
        for (int k = 0; k < 2 * terms; ++k) blended[k] += weights[c] * corner.direction[k];
    }
    const double per_radius = 1.0 / aperture_scale;
    double value[terms], by_u[terms], by_v[terms];
    // The cubic was fitted on the unit disc, so the aperture point is scaled into it first: 2.5 at
    // scale 5 becomes u = 0.5.
    aperture_terms(tx * per_radius, ty * per_radius, value, by_u, by_v);
    double direction[2] = {0.0, 0.0}, along_u[2] = {0.0, 0.0}, along_v[2] = {0.0, 0.0};
    for (int d = 0; d < 2; ++d) {
        for (int k = 0; k < terms; ++k) {
            direction[d] += blended[d * terms + k] * value[k];
            along_u[d] += blended[d * terms + k] * by_u[k];
            along_v[d] += blended[d * terms + k] * by_v[k];
        }
    }
    return write_predicted_start(start, direction, along_u, along_v, per_radius);
}

namespace {

// Fraction of the Newton position step that solve_scene_ray takes for a system without an entry of
// its own below.
constexpr double plain_direction_step = 0.72;

struct HeldStep {
    const LensPolynomialSystem* system;
    double step;
};

// The designs that share the stiffer block, each with the step that block gives near the axis.
std::array<HeldStep, 5> held_direction_steps()
{
    const double lambda = 0.55;
    const double block_xx = -0.0841526 - 0.00176443 * std::pow(lambda, 8);
    const double block_yy = -0.0841902 - 0.000968929 * std::pow(lambda, 7);
    std::array<HeldStep, 5> held{};
    const int ids[5] = {0, 3, 4, 13, 34};
    for (int k = 0; k < 5; ++k) {
        // Each id has to name a known system, as the result is dereferenced on the next line.
        const LensPolynomialSystem* s = lens_system(ids[k]);
        const Eigen::Matrix2d own = lens_outer_direction_jacobian(*s, 0.0, 0.0, 0.0, 0.0, lambda);
        // The position step is this factor times the inverse of the design's own Jacobian. Scaling
        // the factor by own / block, averaged over both axes, cancels the own Jacobian near the
        // axis and leaves 0.72 of the block's step. A design with twice the block's slope gets
        // 1.44.
        held[k] = {s, plain_direction_step * 0.5 * (own(0, 0) / block_xx + own(1, 1) / block_yy)};
    }
    return held;
}

// Failure bits of the scene-side solve.
constexpr int direction_grew = 1;
constexpr int aperture_grew = 2;
constexpr int outer_x_nan = 4;
constexpr int outer_y_nan = 8;
constexpr int outside_outer_pupil = 16;

} // namespace

double scene_direction_step(const LensPolynomialSystem* system)
{
    // Built once, at the first call; C++ makes this initialisation thread-safe. Entries are
    // matched by address, so a copy of a listed system would get the plain step.
    static const std::array<HeldStep, 5> held = held_direction_steps();
    for (const HeldStep& h : held)
        if (h.system == system) return h.step;
    return plain_direction_step;
}

// Alternative to the coupled solve that splits the four unknowns: the aperture miss corrects dx
// and dy, the direction miss corrects x and y, and neither step accounts for its effect on the
// other miss. Returns the fifth outer-pupil polynomial, or 0 when it is not positive or the solve
// was flagged.
double solve_scene_ray(const LensPolynomialSystem* system, const OuterPupil& pupil, const Eigen::Vector3d& scene,
                       const Eigen::Vector2d& ap, double sensor[5], double out[5], double lambda, int* iterations,
                       bool* converged)
{
    double x = 0.0, y = 0.0, dx = 0.0, dy = 0.0;
    int k = 0;
    if (system == nullptr) {
        sensor[0] = sensor[1] = sensor[2] = sensor[3] = 0.0;
        sensor[4] = lambda;
        if (iterations != nullptr) *iterations = 0;
        if (converged != nullptr) *converged = false;
        return 0.0;
    }
    const LensPolynomialSystem& s = *system;

    // Compared with squared errors, so it stands for a miss of 1e-4.
    const double tolerance = 1e-8;
    const double damping = scene_direction_step(system);
    // Large enough that the loop is entered and that the first iteration does not count as growth.
    double aperture_error = 1e30, direction_error = 1e30;
    int flags = 0;

    while (k < s.max_iterations && (aperture_error > tolerance || direction_error > tolerance) && flags == 0) {
        const double previous_aperture_error = aperture_error;
        const double previous_direction_error = direction_error;

        // Both steps evaluate at the state at the start of the iteration.
        const double x0 = x, y0 = y, dx0 = dx, dy0 = dy;

        // Aperture step: aim (dx, dy) at the aperture point.
        const Eigen::Vector2d reached = lens_aperture_position(s, x0, y0, dx0, dy0, lambda);
        const double rx = ap(0) - reached(0);
        const double ry = ap(1) - reached(1);
        aperture_error = rx * rx + ry * ry;
        {
            const Eigen::Matrix2d j = lens_aperture_jacobian(s, x0, y0, dx0, dy0, lambda);
            const double inv = 1.0 / (j(0, 0) * j(1, 1) - j(1, 0) * j(0, 1));
            // The 2x2 inverse written out and applied to the miss, at full length; only the
            // position step below is damped.
            dx += (j(1, 1) * inv) * rx + (-j(0, 1) * inv) * ry;
            dy += (-j(1, 0) * inv) * rx + (j(0, 0) * inv) * ry;
        }

        // Direction step: turn the outer-pupil direction toward the scene point.
        lens_outer_pupil_ray(s, x0, y0, dx0, dy0, lambda, out);
        Eigen::Vector3d position, unused_direction;
        pupil_to_lens(pupil, Eigen::Vector2d(out[0], out[1]), Eigen::Vector2d(out[2], out[3]), position,
                      unused_direction);
        // The direction wanted depends on where the ray leaves the outer pupil, which changes with
        // the ray, so it is worked out anew in every iteration.
        Eigen::Vector3d toward = scene - position;
        raytrace_normalise(toward);
        Eigen::Vector2d unused_position, wanted;
        lens_to_pupil(pupil, position, toward, unused_position, wanted);
        const double qx = wanted(0) - out[2];
        const double qy = wanted(1) - out[3];
        direction_error = qx * qx + qy * qy;
        {
            const Eigen::Matrix2d j = lens_outer_direction_jacobian(s, x0, y0, dx0, dy0, lambda);
            const double inv = 1.0 / (j(0, 0) * j(1, 1) - j(1, 0) * j(0, 1));
            x += damping * ((j(1, 1) * inv) * qx + (-j(0, 1) * inv) * qy);
            y += damping * ((-j(1, 0) * inv) * qx + (j(0, 0) * inv) * qy);
        }

        // Only systems that ask for it stop when an error grows; the NaN tests below hold for the
        // others too.
        if (s.divergence_check) {
            if (direction_error > previous_direction_error) flags |= direction_grew;
            if (aperture_error > previous_aperture_error) flags |= aperture_grew;
        }
        if (out[0] != out[0]) flags |= outer_x_nan;
        if (out[1] != out[1]) flags |= outer_y_nan;
        // Early trouble is forgiven, NaN flags included: with grace_iterations = 2 the iterations
        // k = 0 and k = 1 cannot stop the loop.
        if (k < s.grace_iterations) flags = 0;
        ++k;
    }

    // A ray outside the outer pupil may still be reported as converged. It shows only in out[4]
    // and the return value, which are then 0, so callers need both.
    if (out[0] * out[0] + out[1] * out[1] > pupil.radius * pupil.radius) flags |= outside_outer_pupil;
    out[4] = flags != 0 ? 0.0 : lens_polynomial_value(s.outer_pupil_system[4], x, y, dx, dy, lambda);

    // The ray includes the steps of the last iteration, while out[0..3] and the two errors were
    // measured just before them.
    sensor[0] = x;
    sensor[1] = y;
    sensor[2] = dx;
    sensor[3] = dy;
    sensor[4] = lambda;
    if (iterations != nullptr) *iterations = k;
    // An error that is NaN compares false and so counts as unconverged.
    if (converged != nullptr) *converged = aperture_error <= tolerance && direction_error <= tolerance;
    return out[4] > 0.0 ? out[4] : 0.0;
}

namespace {

// Residual of the scene-side solve at the sensor ray v: the aperture point reached minus the
// one asked for, and the outer-pupil direction minus the one toward the scene point. Fills
// out[0..3] with the outer-pupil ray of v.
void scene_residual(const LensPolynomialSystem& s, const OuterPupil& pupil, const Eigen::Vector3d& scene,
                    const Eigen::Vector2d& ap, const Eigen::Vector4d& v, double lambda, Eigen::Vector4d& residual,
                    double out[4])
{
    const double x = v(0), y = v(1), dx = v(2), dy = v(3);
    residual(0) = lens_polynomial_value(s.aperture_system[0], x, y, dx, dy, lambda) - ap(0);
    residual(1) = lens_polynomial_value(s.aperture_system[1], x, y, dx, dy, lambda) - ap(1);
    lens_outer_pupil_ray(s, x, y, dx, dy, lambda, out);
    // The direction wanted is taken from this ray's own exit point, so a finite difference of the
    // residual also captures how the target turns as that point moves.
    const Eigen::Vector2d wanted = pupil_direction_toward(pupil, Eigen::Vector2d(out[0], out[1]), scene);
    residual(2) = out[2] - wanted(0);
    residual(3) = out[3] - wanted(1);
}

// scene_residual of two sensor rays at once, the polynomials in lanes (each lane has the bits
// of the one-ray evaluation).
void scene_residual_pair(const LensPolynomialSystem& s, const OuterPupil& pupil, const Eigen::Vector3d& scene,
                         const Eigen::Vector2d* const ap[2], const Eigen::Vector4d* const v[2], double lambda,
                         Eigen::Vector4d* const residual[2], double* const out[2])
{
    static_assert(lens_lane_count == 2, "one solve per lane");
    LensLanes in[4];
    // Rearranged by component: in[c] holds component c of both rays, one per lane.
    for (int c = 0; c < 4; ++c)
        for (int lane = 0; lane < 2; ++lane) in[c][lane] = (*v[lane])(c);
    const LensLanes at_x = lens_polynomial_lanes(s.aperture_system[0], in, lambda);
    const LensLanes at_y = lens_polynomial_lanes(s.aperture_system[1], in, lambda);
    LensLanes outer[4];
    for (int k = 0; k < 4; ++k) outer[k] = lens_polynomial_lanes(s.outer_pupil_system[k], in, lambda);
    Eigen::Array2d wanted_x, wanted_y;
    pupil_directions_toward(pupil, Eigen::Array2d(outer[0][0], outer[0][1]), Eigen::Array2d(outer[1][0], outer[1][1]),
                            scene, wanted_x, wanted_y);
    for (int lane = 0; lane < 2; ++lane) {
        Eigen::Vector4d& r = *residual[lane];
        // Sign and order have to match scene_residual, because a solve begun in a pair may finish
        // on single evaluations.
        r(0) = at_x[lane] - (*ap[lane])(0);
        r(1) = at_y[lane] - (*ap[lane])(1);
        for (int k = 0; k < 4; ++k) out[lane][k] = outer[k][lane];
        r(2) = out[lane][2] - wanted_x(lane);
        r(3) = out[lane][3] - wanted_y(lane);
    }
}

bool finite4(const Eigen::Vector4d& v)
{
    return std::isfinite(v(0)) && std::isfinite(v(1)) && std::isfinite(v(2)) && std::isfinite(v(3));
}

// One coupled scene-side solve, written as steps that each stop where the solve needs the
// residual at a new point (at, with its outer-pupil ray into the buffer of outer_of), so that
// two solves can share the evaluation of their residuals. The residual is handed back by take.
class SceneSolve {
public:
    // Reads start but does not keep it. A cold solve begins at the zero ray with no usable
    // inverse, so its Jacobian is differenced before the first step.
    SceneSolve(int max_iterations, const Eigen::Vector2d& ap, const SceneRayStart* start)
        : max_iterations_(max_iterations), ap_(ap)
    {
        warm_ = start != nullptr && start->warm;
        if (warm_) {
            // The step the last solve's inverse Jacobian gives for the move of the aperture point.
            const Eigen::Vector2d moved(ap(0) - start->aperture[0], ap(1) - start->aperture[1]);
            // The first two columns of the inverse Jacobian tell how the ray answers a change in
            // aperture position. A move of (0.1, 0) adds 0.1 times the first column to the old
            // ray.
            v_ = Eigen::Vector4d(start->ray[0], start->ray[1], start->ray[2], start->ray[3]) +
                 start->inverse_jacobian.leftCols<2>() * moved;
            h_ = start->inverse_jacobian;
        }
        // Tells whether h_ was differenced at the present point. A warm inverse was not, so the
        // first step that fails with it triggers a new differencing instead of a shorter step.
        fresh_ = !warm_;
        at_ = v_;
    }

    // While this is true the caller evaluates the residual at at(), has the outer-pupil ray
    // written to outer_of(), then calls take(). The buffer has to be fetched before take(), which
    // may change the phase and with it the buffer.
    bool wants() const { return phase_ != Phase::done; }
    const Eigen::Vector4d& at() const { return at_; }
    const Eigen::Vector2d& aperture() const { return ap_; }
    // Where the outer-pupil ray of the point asked for goes.
    double* outer_of() { return phase_ == Phase::start ? out_ : phase_ == Phase::difference ? scratch_ : trial_; }

    // The residual at at(), its outer-pupil ray written to outer_of().
    void take(const Eigen::Vector4d& residual)
    {
        switch (phase_) {
            case Phase::start:
                f_ = residual;
                if (warm_) {
                    iterate();
                } else {
                    after_difference_ = Phase::start;
                    begin_difference();
                }
                break;
            case Phase::difference:
                // Forward difference, one column per residual received, so a full Jacobian costs
                // four evaluations.
                j_.col(column_) = (residual - f_) / difference_step;
                if (++column_ < 4) {
                    ask_moved();
                    break;
                }
                h_ = Eigen::Matrix4d(j_.inverse());
                // A cold start enters its first iteration here. After a failed trial the same
                // iteration is retried from the same point with the new inverse, without counting
                // again.
                if (after_difference_ == Phase::start) {
                    iterate();
                } else {
                    fresh_ = true;
                    delta_ = -(h_ * f_);
                    shortened_ = 0;
                    try_step();
                }
                break;
            case Phase::trial:
                // A step that does not lower the residual is taken again from a Jacobian
                // differenced where the solve stands, then shortened.
                if (finite4(residual) && residual.squaredNorm() < f_.squaredNorm()) {
                    // The update has to come before accept, which overwrites the residual f_ of
                    // the old point.
                    update(delta_, residual - f_);
                    accept(residual);
                    // The updated inverse is only an approximation at the new point.
                    fresh_ = false;
                    iterate();
                } else if (!fresh_) {
                    after_difference_ = Phase::trial;
                    begin_difference();
                } else {
                    // With a fresh Jacobian the full, half, quarter and eighth steps are tried;
                    // then try_step ends the solve unconverged.
                    delta_ *= 0.5;
                    ++shortened_;
                    try_step();
                }
                break;
            case Phase::refinement:
                if (finite4(residual) && residual.squaredNorm() < f_.squaredNorm()) {
                    update(delta_, residual - f_);
                    accept(residual);
                }
                // The solve has converged whether or not the refinement was kept, since the point
                // it started from was already within the tolerance.
                met_ = true;
                phase_ = Phase::done;
                break;
            case Phase::done: break;
        }
    }

    // Writes the answer as solve_scene_ray_coupled does.
    double finish(const LensPolynomialSystem& s, const OuterPupil& pupil, double sensor[5], double out[5],
                  double lambda, SceneRayStart* start, int* iterations, bool* converged) const
    {
        for (int c = 0; c < 4; ++c) sensor[c] = v_(c);
        sensor[4] = lambda;
        for (int c = 0; c < 4; ++c) out[c] = out_[c];
        if (iterations != nullptr) *iterations = k_;
        if (converged != nullptr) *converged = met_;
        // Only a converged solve replaces the start, so a failed one leaves the last good start in
        // place for later calls.
        if (met_ && start != nullptr) {
            start->warm = true;
            for (int c = 0; c < 4; ++c) start->ray[c] = v_(c);
            start->aperture[0] = ap_(0);
            start->aperture[1] = ap_(1);
            start->inverse_jacobian = h_;
        }
        const bool inside = !(out[0] * out[0] + out[1] * out[1] > pupil.radius * pupil.radius);
        // An unconverged solve still reports the ray it reached, but with out[4] and the return
        // value at 0.
        out[4] = met_ && inside ? lens_polynomial_value(s.outer_pupil_system[4], v_(0), v_(1), v_(2), v_(3), lambda)
                                : 0.0;
        return out[4] > 0.0 ? out[4] : 0.0;
    }

private:
    enum class Phase { start, difference, trial, refinement, done };
    // Bounds squared misses, those of the aperture and of the direction separately.
    static constexpr double tolerance = 1e-8;
    static constexpr double difference_step = 1e-6;  // in mm and in direction units

    void ask(const Eigen::Vector4d& point) { at_ = point; }

    // The inverse of the residual's Jacobian, from finite differences where the solve stands.
    void begin_difference()
    {
        // f_ has to hold the residual at v_ by now, as the columns are differences from it.
        phase_ = Phase::difference;
        column_ = 0;
        ask_moved();
    }

    // Where the solve stands, moved by the difference step along the column's component.
    void ask_moved()
    {
        at_ = v_;
        at_(column_) += difference_step;
    }

    bool within(const Eigen::Vector4d& r) const
    {
        // Tested as two sums because the aperture miss is a length and the direction miss is not.
        // A NaN fails the test.
        return r(0) * r(0) + r(1) * r(1) <= tolerance && r(2) * r(2) + r(3) * r(3) <= tolerance;
    }

    void iterate()
    {
        // Leaves met_ false, so running out of iterations or a residual that is not finite counts
        // as failure.
        if (!(finite4(f_) && k_ < max_iterations_)) {
            phase_ = Phase::done;
            return;
        }
        // Counts the points iterated from, not residual evaluations; differencing and shortened
        // steps do not add to it.
        ++k_;
        delta_ = -(h_ * f_);
        if (within(f_)) {
            // Within the tolerance: one further step, as the block iteration takes one, refines
            // the ray when it lowers the residual. A second one cost a fifth of the solve; the
            // landings come within 0.005 px of their camera rays without it.
            if (finite4(delta_)) {
                phase_ = Phase::refinement;
                ask(v_ + delta_);
            } else {
                met_ = true;
                phase_ = Phase::done;
            }
            return;
        }
        shortened_ = 0;
        try_step();
    }

    void try_step()
    {
        // The four-step limit and the finite test both end the solve here without convergence.
        if (!(shortened_ < 4 && finite4(delta_))) {
            phase_ = Phase::done;
            return;
        }
        phase_ = Phase::trial;
        ask(v_ + delta_);
    }

    // Broyden's update of the inverse: the one that maps the change this step made back onto it.
    void update(const Eigen::Vector4d& delta, const Eigen::Vector4d& change)
    {
        // Afterwards h_ * change equals delta. In one dimension, h = 0.5, delta = 1 and change = 4
        // give h_change = 2 and a new h of 0.5 + (1 - 2) * 0.5 / 2 = 0.25, which is delta /
        // change.
        const Eigen::Vector4d h_change = h_ * change;
        const double denominator = delta.dot(h_change);
        // With a denominator near zero the update would blow up, so the old inverse is kept.
        if (std::fabs(denominator) > 1e-300) h_ += (delta - h_change) * (delta.transpose() * h_) / denominator;
    }

    // Takes the residual measured at v_ + delta_. Trial and refinement both write their
    // outer-pupil ray to trial_, so it belongs to the same point.
    void accept(const Eigen::Vector4d& f_delta)
    {
        v_ += delta_;
        f_ = f_delta;
        for (int c = 0; c < 4; ++c) out_[c] = trial_[c];
    }

    int max_iterations_;
    Eigen::Vector2d ap_;
    bool warm_ = false, fresh_ = true, met_ = false;
    // after_difference_ holds the phase that asked for a Jacobian and so decides where the solve
    // resumes.
    Phase phase_ = Phase::start, after_difference_ = Phase::start;
    int k_ = 0, shortened_ = 0, column_ = 0;
    // v_ and f_ are the accepted point and its residual. Once the first residual is in, they
    // change together in accept, with out_, so the three describe one ray.
    Eigen::Vector4d v_ = Eigen::Vector4d::Zero(), f_ = Eigen::Vector4d::Zero(), delta_ = Eigen::Vector4d::Zero();
    Eigen::Vector4d at_ = Eigen::Vector4d::Zero();
    Eigen::Matrix4d h_ = Eigen::Matrix4d::Zero(), j_ = Eigen::Matrix4d::Zero();
    // out_ holds the outer-pupil ray of v_, trial_ that of the point being tried.
    double out_[4] = {}, trial_[4] = {}, scratch_[4] = {};
};

void start_sensor(double sensor[5], double lambda)
{
    sensor[0] = sensor[1] = sensor[2] = sensor[3] = 0.0;
    sensor[4] = lambda;
}

} // namespace

// Newton's method on all four unknowns at once, with Broyden updates between Jacobians. start may
// be null; otherwise it is read for the first guess and rewritten on convergence. Without a system
// the sensor ray is zeroed, out is left alone and 0 is returned.
double solve_scene_ray_coupled(const LensPolynomialSystem* system, const OuterPupil& pupil,
                               const Eigen::Vector3d& scene, const Eigen::Vector2d& ap, double sensor[5], double out[5],
                               double lambda, SceneRayStart* start, int* iterations, bool* converged)
{
    if (iterations != nullptr) *iterations = 0;
    if (converged != nullptr) *converged = false;
    start_sensor(sensor, lambda);
    if (system == nullptr) return 0.0;
    const LensPolynomialSystem& s = *system;
    SceneSolve solve(s.max_iterations, ap, start);
    Eigen::Vector4d residual;
    while (solve.wants()) {
        scene_residual(s, pupil, scene, ap, solve.at(), lambda, residual, solve.outer_of());
        solve.take(residual);
    }
    return solve.finish(s, pupil, sensor, out, lambda, start, iterations, converged);
}

// Solves two aperture points toward one scene point. Both begin from start as it stood before the
// call, so the second does not profit from the first as it would in two single calls.
void solve_scene_ray_pair(const LensPolynomialSystem* system, const OuterPupil& pupil, const Eigen::Vector3d& scene,
                          const Eigen::Vector2d ap[2], double sensor[2][5], double out[2][5], double lambda,
                          SceneRayStart* start, bool converged[2])
{
    for (int lane = 0; lane < 2; ++lane) {
        converged[lane] = false;
        start_sensor(sensor[lane], lambda);
    }
    if (system == nullptr) return;
    const LensPolynomialSystem& s = *system;
    SceneSolve solve[2] = {SceneSolve(s.max_iterations, ap[0], start), SceneSolve(s.max_iterations, ap[1], start)};
    Eigen::Vector4d residual[2];
    while (solve[0].wants() || solve[1].wants()) {
        // The two solves need not be in the same phase, as each only asks for a residual at some
        // point; one may be differencing while the other tries a step.
        if (solve[0].wants() && solve[1].wants()) {
            const Eigen::Vector2d* const aps[2] = {&solve[0].aperture(), &solve[1].aperture()};
            const Eigen::Vector4d* const at[2] = {&solve[0].at(), &solve[1].at()};
            Eigen::Vector4d* const r[2] = {&residual[0], &residual[1]};
            double* const outer[2] = {solve[0].outer_of(), solve[1].outer_of()};
            scene_residual_pair(s, pupil, scene, aps, at, lambda, r, outer);
            solve[0].take(residual[0]);
            solve[1].take(residual[1]);
            continue;
        }
        // Once one solve ends, the other goes on with single evaluations. These give the same bits
        // as a lane, so the result does not depend on how long its partner ran.
        SceneSolve& alone = solve[0].wants() ? solve[0] : solve[1];
        scene_residual(s, pupil, scene, alone.aperture(), alone.at(), lambda, residual[0], alone.outer_of());
        alone.take(residual[0]);
    }
    // In lane order, so that the second solve, where it converged, warms the next.
    for (int lane = 0; lane < 2; ++lane)
        solve[lane].finish(s, pupil, sensor[lane], out[lane], lambda, start, nullptr, &converged[lane]);
}

// Traces a known sensor ray forward without solving. The ray goes to out and the fifth polynomial
// is returned, with a negative or NaN value becoming 0. Without a system out is untouched.
double evaluate_lens(const LensPolynomialSystem* system, const double sensor[5], double out[5])
{
    if (system == nullptr) return 0.0;
    const double x = sensor[0], y = sensor[1], dx = sensor[2], dy = sensor[3], lambda = sensor[4];
    lens_outer_pupil_ray(*system, x, y, dx, dy, lambda, out);
    const double t = lens_polynomial_value(system->outer_pupil_system[4], x, y, dx, dy, lambda);
    return t > 0.0 ? t : 0.0;
}
