#pragma once
// Steps of the filter's back-projection through the polynomial lens, for the filter and its
// tests.
#include <ai.h>

#include <cstdint>

#include <Eigen/Core>

#include "bidirectional/filter_sample.h"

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
// at most max_tries tries; tries receives the number made.
struct BackwardProjector {
    bool (*project)(void* context, const Eigen::Vector3d& target, Eigen::Vector2d& film, int n, float lambda,
                    int max_tries, int& tries) = nullptr;
    void* context = nullptr;
};

// backproject_polynomial with a given projector.
bool backproject_polynomial_with(const Camera& camera, const FilterPixelValues& pixel, FilterSampleValues& sample,
                                 const SplatTarget& splat, const BackwardProjector& projector);
