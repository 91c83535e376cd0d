#pragma once

#include <Eigen/Core>
#include <Eigen/LU>
#include <vector>

#include "lens_models/lens_polynomial.h"
#include "lens_models/pupil_frame.h"

// Where a sensor-side solve starts: the direction, and the inverse Jacobian of a nearby
// solve's last step, if any, for a first pass that finds itself within the tolerance.
struct SensorSolveStart {
    double direction[2] = {0.0, 0.0};
    bool has_inverse = false;
    Eigen::Matrix2d inverse = Eigen::Matrix2d::Zero();
};

// Sensor-side solve. Finds the sensor direction (dx, dy), starting from the values passed in,
// whose ray, started at (x + dist dx, y + dist dy), meets the aperture stop at (tx, ty).
// At most five Newton passes; each measures the miss, steps, and ends the loop once the miss
// it measured was within the tolerance. The step's Jacobian is the aperture Jacobian plus dist
// times aperture_position_slope (position_slope when given, from the system's terms at lambda
// otherwise), since moving the direction moves the ray's start too; the final step reuses the
// previous pass's inverse (or step's, when it holds one). The only promise is a squared miss
// within the tolerance (1e-4 mm^2, as a float) when converged is set. Returns the number of
// passes run; step, when given, receives the inverse of the last step. The sensor point is not
// moved. A null system changes nothing and returns 0.
int solve_sensor_direction(const LensPolynomialSystem* system, double x, double y, double& dx, double& dy,
                           double lambda, double tx, double ty, double dist, bool* converged = nullptr,
                           const Eigen::Matrix2d* position_slope = nullptr, SensorSolveStart* step = nullptr);

// The sensor-side solve's tolerance on the squared miss at the stop (mm^2): the float nearest 1e-4.
constexpr double sensor_solve_tolerance = 9.999999747378752e-05;

// One step of the sensor-side solve: the direction moved by the inverse Jacobian k times the
// miss (rx, ry), in the solve's own order of operations.
inline void sensor_direction_step(double& dx, double& dy, double k00, double k01, double k10, double k11, double rx,
                                  double ry)
{
    dx += k00 * rx;
    dy += k10 * rx;
    dx += k01 * ry;
    dy += k11 * ry;
}

// Predicted starts of the sensor-side solve over the film. At every node of a grid over the
// square [-half_extent, half_extent]^2 of sensor points (mm) it holds the solved direction as a
// cubic in the aperture point (u, v) = (tx, ty) / aperture_scale: its constant term is the solve
// toward the stop's centre, the other nine a least-squares fit to the solves toward 18 points
// on two rings (half and all of aperture_scale). A prediction blends the four nodes around the
// sensor point bilinearly and gives the cubic's value and its derivative, the inverse Jacobian
// of the solve there, so that a solve from it usually meets the tolerance at its first pass.
// Built for one system, wavelength and dist; a node with a failed solve leaves its cells
// without a prediction.
struct SensorStartGrid {
    static constexpr int nodes_per_side = 33;
    static constexpr int terms = 10;  // 1, u, v, u^2, uv, v^2, u^3, u^2 v, u v^2, v^3
    struct Node {
        bool solved = false;
        double direction[2 * terms] = {};  // the terms of dx, then those of dy
    };
    const LensPolynomialSystem* system = nullptr;  // null: no prediction
    double lambda = 0.0;
    double dist = 0.0;
    double half_extent = 0.0;
    double aperture_scale = 1.0;
    std::vector<Node> node;  // row by row, nodes_per_side^2 when built

    // The start for the sensor point (x, y) toward the aperture point (tx, ty) through the given
    // system, wavelength and dist; false, leaving start alone, when the grid was built for others
    // or holds none there.
    bool predict(const LensPolynomialSystem* through, double at_lambda, double at_dist, double x, double y, double tx,
                 double ty, SensorSolveStart& start) const;
};
// aperture_scale: the radius of the aperture points to fit (mm); 1 where it is not above 0.
SensorStartGrid sensor_start_grid(const LensPolynomialSystem* system, double half_extent, double lambda, double dist,
                                  const Eigen::Matrix2d& position_slope, double aperture_scale);

// d(ap x, ap y) / d(x, y) on the axis (x = y = dx = dy = 0): the linear position terms of the
// aperture polynomials.
Eigen::Matrix2d aperture_position_slope(const LensPolynomialSystem& system, double lambda);

// Factor of the scene-side direction step of a system: 0.72, except for designs 0, 3, 4, 13 and 34,
// whose outer-direction block is their own derivative but whose step is held to the one that a
// block as stiff as the one they share would give: 0.72 times the ratio of their axial slope to
// that block's (about -0.084).
double scene_direction_step(const LensPolynomialSystem* system);

// Scene-side solve. Joins the scene point (lens frame, mm) and the aperture point (mm) by a
// sensor ray. Writes sensor = (x, y, dx, dy, lambda); out[0..3] the outer-pupil ray of the last
// iteration and out[4] its transmittance, 0 on failure. Returns max(0, out[4]).
// A null system writes sensor = (0, 0, 0, 0, lambda), leaves out alone and returns 0.
// iterations, when given, receives the number of iterations run, and converged whether both
// errors fell within the tolerance before the iteration limit. The direction step is damped
// by scene_direction_step(system).
double solve_scene_ray(const LensPolynomialSystem* system, const OuterPupil& pupil, const Eigen::Vector3d& scene,
                       const Eigen::Vector2d& ap, double sensor[5], double out[5], double lambda,
                       int* iterations = nullptr, bool* converged = nullptr);

// Where a coupled scene-side solve starts: the last converged sensor ray of a nearby scene
// point and the inverse of the residual's Jacobian there. Cold until a solve converges.
struct SceneRayStart {
    bool warm = false;
    double ray[4] = {0.0, 0.0, 0.0, 0.0};  // x, y, dx, dy
    double aperture[2] = {0.0, 0.0};       // the aperture point it joined
    Eigen::Matrix4d inverse_jacobian = Eigen::Matrix4d::Zero();
};

// The scene-side solve of solve_scene_ray by a coupled step: the aperture and the direction
// residuals are solved together by quasi-Newton steps with a Broyden-updated inverse of the
// 4 x 4 Jacobian (from finite differences at a cold start), from start when it is warm. It ends when both squared
// errors are within the same tolerance (1e-8) or fails: after max_iterations steps, on a NaN,
// outside the outer pupil or without transmittance. sensor and out hold the ray where the
// errors were met; a converged solve warms start, whatever its transmittance.
double solve_scene_ray_coupled(const LensPolynomialSystem* system, const OuterPupil& pupil,
                               const Eigen::Vector3d& scene, const Eigen::Vector2d& ap, double sensor[5], double out[5],
                               double lambda, SceneRayStart* start = nullptr, int* iterations = nullptr,
                               bool* converged = nullptr);

// Two solves of solve_scene_ray_coupled toward one scene point at one wavelength, side by side:
// each from start as it stands, their polynomials evaluated in lanes, each lane with the bits
// of its one-solve answer. A converged solve warms start, the second after the first.
void solve_scene_ray_pair(const LensPolynomialSystem* system, const OuterPupil& pupil, const Eigen::Vector3d& scene,
                          const Eigen::Vector2d ap[2], double sensor[2][5], double out[2][5], double lambda,
                          SceneRayStart* start, bool converged[2]);

// Outer-pupil ray and clamped transmittance of a sensor ray, without heap work; out[4] is not
// written. A null system writes nothing and returns 0.
double evaluate_lens(const LensPolynomialSystem* system, const double sensor[5], double out[5]);
