#pragma once
// The real lens through its polynomials: the forward camera ray and the filter's backward
// projection, with the steps they share. Each reads the camera and writes only its arguments.
#include <ai.h>

#include <cstdint>

#include <Eigen/Core>

#include "camera/camera.h"
#include "camera/filter_sample.h"
#include "lens_models/aperture_solvers.h"
#include "lens_models/lens_polynomial.h"

// One polynomial-optics camera ray through the given system (Camera::trace_ray_fw_po passes
// the system of its lens id). A primary ray's sensor-side solve starts from the film grid's
// prediction. warm_start, when given: a primary ray writes there the start of its last try (the
// prediction, or without one where its solve ended), and an offset ray, a thousandth of a pixel
// away, starts from it. The solve promises only its tolerance, which a start near the answer
// keeps, in fewer passes.
void trace_po_ray(const Camera& camera, const LensPolynomialSystem* system, int& tries, double sx, double sy,
                  AtVector& origin, AtVector& dir, AtRGB& weight, double& r1, double& r2, bool differential,
                  SensorSolveStart* warm_start = nullptr);

// The three rays of one camera sample: the primary ray at (sx[0], sy[0]) and the offset rays at
// (sx[1], sy[1]) and (sx[2], sy[2]), each as trace_po_ray traces it, the offset rays with the
// draws (r1, r2) the primary ray ended with. Weights are left alone for rays that pass. The
// first tries of the three are evaluated side by side; a primary ray that retries, or a film
// point without a prediction, takes the one-ray path, with the same result.
void trace_po_sample(const Camera& camera, const LensPolynomialSystem* system, const double sx[3], const double sy[3],
                     double& r1, double& r2, AtVector origin[3], AtVector dir[3], AtRGB weight[3]);

// One forward try: the film ray of screen position (sx, sy), aimed at the aperture point
// (mm; the centre of the stop without depth of field), moved onto the sensor reference plane and traced to
// the outer pupil. Fills sensor (on the reference plane) and out; true when the sensor-side solve
// converged, the lens transmits the ray and both pupils pass it.
// from, when given, is where the solve starts instead of the direction (0, 0); kept, when
// given, receives the direction and last inverse Jacobian the solve ended with.
bool trace_po_forward_try(const Camera& camera, const LensPolynomialSystem* system, double sx, double sy,
                          const Eigen::Vector2d& aperture, double sensor[5], double out[5],
                          const SensorSolveStart* from = nullptr, SensorSolveStart* kept = nullptr);

// The aperture point (mm, lens frame) of the draws (r1, r2), forwards and backwards: the centre
// of the stop without depth of field; otherwise the bokeh image, else the polygon, else the
// disk, scaled by the aperture radius.
Eigen::Vector2d real_lens_aperture_point(const Camera& camera, double r1, double r2);

// The aperture point (mm, lens frame) of the backward try with the given seed: that of the
// seed's draws.
Eigen::Vector2d trace_po_backward_aperture(const Camera& camera, uint32_t seed);

// Whether the scene hides the aperture point from the world-space point P: a shadow probe
// from P to the point on the camera's lens plane.
bool lens_point_hidden(const Camera& camera, const Eigen::Vector2d& aperture, const AtMatrix& camera_to_world,
                       const AtVector& P, AtShaderGlobals* sg);

// The scene-side part of one backward try: joins the target (lens frame, mm) and the
// aperture point by a sensor ray (sensor, on the reference plane) and its outer-pupil ray
// (out) by the coupled solve, from start when given; false when the solve did not converge,
// without transmittance or outside the inner pupil.
bool trace_po_backward_solve(const Camera& camera, const LensPolynomialSystem* system, const Eigen::Vector3d& target,
                             const Eigen::Vector2d& aperture, double lambda, double sensor[5], double out[5],
                             SceneRayStart* start = nullptr);

// The film position (mm) of a sensor ray on the reference plane: moved back by the shift.
Eigen::Vector2d film_position(const Camera& camera, const double sensor[5]);

// The first tries of a sample's later attempts, made ahead: each scene-side solve of a
// backward try takes along, in the other lane (solve_scene_ray_pair), the first try of the next
// attempt that is sure to come. Held in order of attempt, from first on.
struct AheadTries {
    struct Try {
        bool passed = false;
        double sensor[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    };
    static constexpr int capacity = 8;
    int first = 0;         // the attempt of held[0]
    int count = 0;
    int last_certain = -1;  // the last attempt sure to come, set before each projection
    Try held[capacity];
};

// Camera::trace_ray_bw_po through the given system for the sample with the given key (see
// filter_sample_key), making at most max_tries tries (and never more than
// vignetting_retries + 1); tries receives the number made. ahead, when given, holds the
// sample's first tries made ahead, takes this attempt's from it and adds to it.
bool trace_po_backward(const Camera& camera, const LensPolynomialSystem* system, const Eigen::Vector3d& target,
                       Eigen::Vector2d& sensor_position, uint32_t sample_key, int n, const AtMatrix& camera_to_world,
                       const AtVector& P, AtShaderGlobals* sg, float lambda, bool sky, int max_tries, int& tries,
                       SceneRayStart* start = nullptr, AheadTries* ahead = nullptr);

// Whether a camera-space point (centimetres) lies nearer than the lens design is long.
bool nearer_than_lens(const Camera& camera, const AtVector& Pc);

// One wavelength pass of an attempt: its colour weight and wavelength (micrometres).
struct WavelengthPass {
    AtRGB weight;
    float lambda;
};
// The passes of every attempt, in order: three under chromatic aberration, else one.
int wavelength_passes(const Camera& camera, WavelengthPass passes[3]);

// The buffer pixel where a film position (mm) lands; false outside the render region or
// not a number.
bool polynomial_landing_pixel(const Camera& camera, const FilterPixelValues& pixel, const Eigen::Vector2d& film,
                              uint64_t& pixel_index);

// Projects a lens-frame target (mm) onto the film for attempt n at one wavelength, making
// at most max_tries tries; tries receives the number made. certain: attempts n + 1 to
// n + certain, at the same wavelength, come next whatever this one and they give.
struct BackwardProjector {
    bool (*project)(void* context, const Eigen::Vector3d& target, Eigen::Vector2d& film, int n, float lambda,
                    int max_tries, int& tries, int certain) = nullptr;
    void* context = nullptr;
};

// backproject_polynomial with a given projector.
bool backproject_polynomial_with(const Camera& camera, const FilterPixelValues& pixel, FilterSampleValues& sample,
                                 const SplatTarget& splat, const BackwardProjector& projector);
