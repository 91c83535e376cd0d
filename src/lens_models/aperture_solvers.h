#pragma once

#include <Eigen/Core>

#include "camera_state/pupil_frame.h"
#include "lens_models/lens_polynomial.h"

// Sensor-side solve. Finds the sensor direction (dx, dy), starting from the values passed in,
// whose ray, started at (x + dist dx, y + dist dy), meets the aperture stop at (tx, ty).
// At most five undamped Newton passes; returns the number of passes run. The sensor point is
// not moved. A null system changes nothing and returns 0.
int solve_sensor_direction(const LensPolynomialSystem* system, double x, double y, double& dx, double& dy,
                           double lambda, double tx, double ty, double dist);

// Factor of the scene-side direction step of a system: 0.72, except for designs 0, 3, 4, 13 and 34,
// whose outer-direction block is their own derivative but whose step is held to the one that a
// block as stiff as the one they share would give: 0.72 times the ratio of their axial slope to
// that block's (about -0.084).
double scene_direction_step(const LensPolynomialSystem* system);

// Scene-side solve. Joins the scene point (lens frame, mm) and the aperture point (mm) by a
// sensor ray. Writes sensor = (x, y, dx, dy, lambda); out[0..3] the outer-pupil ray of the last
// iteration and out[4] its transmittance, 0 on failure. Returns max(0, out[4]).
// A null system writes sensor = (0, 0, 0, 0, lambda), leaves out alone and returns 0.
// iterations, when given, receives the number of iterations run. The direction step is damped
// by scene_direction_step(system).
double solve_scene_ray(const LensPolynomialSystem* system, const OuterPupil& pupil, const Eigen::Vector3d& scene,
                       const Eigen::Vector2d& ap, double sensor[5], double out[5], double lambda,
                       int* iterations = nullptr);

// Outer-pupil ray and clamped transmittance of a sensor ray, without heap work; out[4] is not
// written. A null system writes nothing and returns 0.
double evaluate_lens(const LensPolynomialSystem* system, const double sensor[5], double out[5]);
