// Points carried from the lens models' centimetres into the scene unit.
#include "camera/scene_units.h"

#include <gtest/gtest.h>

namespace {
TEST(SceneUnits, CentimetresToSceneUnits)
{
    const AtVector L(1.5f, -0.25f, 0.0f);
    struct Case {
        int units;
        double meters_per_unit;
        float scale;
    };
    // "automatic" left unresolved scales by the options' meters_per_unit, as the camera rays do.
    for (const Case& k : {Case{0, 0.0, 10.0f}, Case{1, 0.0, 1.0f}, Case{2, 0.0, 0.1f}, Case{3, 0.0, 0.01f},
                          Case{4, 0.0, 1.0f}, Case{4, 0.0254, 1.0f / 2.54f}, Case{4, 2.0, 0.005f}}) {
        const AtVector s = centimetres_to_scene_units(L, k.units, k.meters_per_unit);
        EXPECT_FLOAT_EQ(s.x, L.x * k.scale) << k.units;
        EXPECT_FLOAT_EQ(s.y, L.y * k.scale) << k.units;
        EXPECT_EQ(s.z, 0.0f);
    }
}
}  // namespace
