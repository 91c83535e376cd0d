#pragma once
// Scene units of the camera rays. The lens models work in a unit of their own
// (the thin lens in centimetres, the polynomial lens in millimetres); rays are
// handed to the host in the scene unit named by "units".
#include <ai.h>

// The lens models' own units: the thin lens and the filter's camera space work in
// centimetres, the polynomial lens in millimetres.
constexpr double millimetres_per_centimetre = 10.0;
constexpr double centimetres_per_millimetre = 0.1;

enum SceneUnit : int { units_mm = 0, units_cm = 1, units_dm = 2, units_m = 3, units_automatic = 4 };

// "automatic" resolved against the options' "meters_per_unit", compared in single
// precision: 1 gives m, 0.1 dm, 0.01 cm, 0.001 mm. Any other value of either stays.
int resolve_units(int units, float meters_per_unit);

// A usable length of one scene unit in metres: positive and finite.
bool scene_unit_length_valid(double meters_per_unit);

// Factors from one lens model's unit to the scene unit.
struct LensUnitFactors {
    float named[4];           // for "mm", "cm", "dm", "m" (signed: the polynomial lens mirrors)
    double lens_unit_meters;  // the lens unit in metres, signed like the factors
};

constexpr LensUnitFactors thin_lens_unit_factors{{10.0f, 1.0f, 0.1f, 0.01f}, 0.01};
constexpr LensUnitFactors polynomial_unit_factors{{-1.0f, -0.1f, -0.01f, -0.001f}, -0.001};

// The factor for a unit. "automatic" with a valid scene unit length scales by
// lens_unit_meters / meters_per_unit; any other value applies none (1).
float scene_unit_factor(const LensUnitFactors& factors, int units, double meters_per_unit);

// Centimetres in one scene unit: 0.1 for "mm" to 100 for "m"; "automatic" from a valid
// meters_per_unit; otherwise 1. The filter's camera space is in centimetres.
float centimetres_per_scene_unit(int units, double meters_per_unit);

// A point in centimetres carried into the scene unit.
AtVector centimetres_to_scene_units(AtVector point, int units, double meters_per_unit);
