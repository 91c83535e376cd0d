/*
 * Converts between the lens models' own units and the scene unit, with scene_unit_factor as the
 * one place that picks a factor; the centimetre conversions are built on its reciprocal.
 */
#include "camera/scene_units.h"

#include <cmath>

int resolve_units(int units, float meters_per_unit)
{
    if (units != units_automatic) return units;
    // A length without a name, such as 0.0254, stays automatic, and scene_unit_factor then scales
    // by the length itself.
    if (meters_per_unit == 1.0f) return units_m;
    if (meters_per_unit == 0.1f) return units_dm;
    if (meters_per_unit == 0.01f) return units_cm;
    if (meters_per_unit == 0.001f) return units_mm;
    return units_automatic;
}

bool scene_unit_length_valid(double meters_per_unit)
{
    return meters_per_unit > 0.0 && std::isfinite(meters_per_unit);
}

float scene_unit_factor(const LensUnitFactors& factors, int units, double meters_per_unit)
{
    // The range test guards the table index.
    if (units >= units_mm && units <= units_m) return factors.named[units];
    if (units == units_automatic && scene_unit_length_valid(meters_per_unit))
        return static_cast<float>(factors.lens_unit_meters / meters_per_unit);
    return 1.0f;
}

float centimetres_per_scene_unit(int units, double meters_per_unit)
{
    return 1.0f / scene_unit_factor(thin_lens_unit_factors, units, meters_per_unit);
}

AtVector centimetres_to_scene_units(AtVector point, int units, double meters_per_unit)
{
    const float divisor = centimetres_per_scene_unit(units, meters_per_unit);
    // For millimetres the divisor is 0.1, so 5 cm become 50.
    return AtVector(point.x / divisor, point.y / divisor, point.z / divisor);
}
