// The lens-data tool's check that neighbouring surfaces of a prescription stay apart.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "families.h"
#include "fit.h"
#include "optics.h"

namespace {

using lensfit::Lens;
using lensfit::Surface;

Surface surface(double radius, double thickness, double nd, double vd, double semi_diameter)
{
    Surface s;
    s.radius = radius;
    s.thickness = thickness;
    s.glass.nd = nd;
    s.glass.vd = vd;
    s.semi_diameter = semi_diameter;
    return s;
}

// Two meniscus elements whose facing surfaces bend toward each other at the edge: R 30 and
// R 60, the air gap, then R -60 and R -30. Each R 60 face sags 0.839 mm at 10 mm.
Lens two_menisci(double gap, double edge_radius)
{
    const std::vector<Surface> s = {surface(30.0, 6.0, 1.6, 50.0, edge_radius),
                                    surface(60.0, gap, 1.0, 0.0, edge_radius),
                                    surface(-60.0, 6.0, 1.6, 50.0, edge_radius),
                                    surface(-30.0, 40.0, 1.0, 0.0, edge_radius)};
    return lensfit::make_lens(s, 1, 0.5, 1.0, 40.0);
}

TEST(LensGeometry, SurfacesThatCrossOrComeTooCloseAreFaults)
{
    struct Case {
        const char* name;
        double gap, edge_radius;
        bool ok;
        const char* message;  // the start of the fault's text
    };
    const Case cases[] = {
        {"apart", 2.0, 10.0, true, ""},
        {"air gap crossed", 1.0, 10.0, false, "surfaces 2 and 3 leave an air gap of -0.678 mm at height 10.000 mm"},
        {"air gap just under the minimum", 1.6871, 10.0, false, "surfaces 2 and 3 leave an air gap of 0.009 mm"},
        {"glass too thin at the edge", 12.0, 25.0, false,
         "surfaces 1 and 2 leave a glass thickness of -1.960 mm at height 25.000 mm"},
        {"beyond the sphere", 12.0, 31.0, false, "surface 1 cannot reach its clear radius 31.000 mm"},
    };
    for (const Case& c : cases) {
        lensfit::GeometryFault fault;
        EXPECT_EQ(lensfit::check_geometry(two_menisci(c.gap, c.edge_radius), fault), c.ok) << c.name;
        if (c.ok) continue;
        const std::string text = lensfit::design_fault_text("made_up__menisci__2026", 31, fault);
        const std::string expected = std::string("made_up__menisci__2026 design 31: ") + c.message;
        EXPECT_EQ(text.rfind(expected, 0), 0u) << c.name << ": " << text;
    }
}

// Past its own clear radius a surface is edged flat at its sag there, and the two faces of one
// glass element may keep their spheres to the element's edge where that leaves more glass. At
// the 12 mm of the larger clear radius, the face sized to 8 mm is taken as:
TEST(LensGeometry, ASurfacePastItsClearRadius)
{
    struct Case {
        const char* name;
        double front_radius, rear_radius, nd;
        bool front_is_small;    // which face is sized to 8 mm
        bool sphere_as_ground;  // whether that face keeps its sphere in the check's form
    };
    const Case cases[] = {
        // the rear face of an air gap, though its sphere would leave more air: flat
        {"air gap", 60.0, 30.0, 1.0, false, false},
        // a meniscus's rear R 60 face, whose sphere falls back toward the sensor: the sphere
        // leaves more glass
        {"glass, the face bends away", 30.0, 60.0, 1.6, false, true},
        // a biconvex element's front R 30 face, whose sphere comes back toward the rear face:
        // the flat leaves more glass
        {"glass, the face bends in", 30.0, -30.0, 1.6, true, false},
    };
    for (const Case& c : cases) {
        const double thickness = 10.0;
        const std::vector<Surface> s = {
            surface(c.front_radius, thickness, c.nd, c.nd > 1.0 ? 50.0 : 0.0, c.front_is_small ? 8.0 : 12.0),
            surface(c.rear_radius, 40.0, 1.0, 0.0, c.front_is_small ? 12.0 : 8.0)};
        const Lens L = lensfit::make_lens(s, 0, 0.5, 1.0, 40.0);
        const double small_radius = c.front_is_small ? c.front_radius : c.rear_radius;
        const double large_radius = c.front_is_small ? c.rear_radius : c.front_radius;
        double flat = 0.0, sphere = 0.0, other = 0.0;
        ASSERT_TRUE(lensfit::surface_sag(small_radius, 8.0, flat));
        ASSERT_TRUE(lensfit::surface_sag(small_radius, 12.0, sphere));
        ASSERT_TRUE(lensfit::surface_sag(large_radius, 12.0, other));
        auto gap_with = [&](double small_z) {
            return c.front_is_small ? thickness + other - small_z : thickness + small_z - other;
        };
        for (const lensfit::EdgeForm form : {lensfit::EdgeForm::flat, lensfit::EdgeForm::as_ground}) {
            double clearance = 0.0, height = 0.0;
            ASSERT_TRUE(lensfit::smallest_clearance(L, 0, clearance, height, form)) << c.name;
            const bool keeps_sphere = form == lensfit::EdgeForm::as_ground && c.sphere_as_ground;
            EXPECT_NEAR(clearance, gap_with(keeps_sphere ? sphere : flat), 1e-12) << c.name;
            EXPECT_DOUBLE_EQ(height, 12.0) << c.name;
        }
    }
}

// Every design of the 13 families could be built.
TEST(LensGeometry, EveryDesignPassesTheCheck)
{
    std::map<int, Lens> lenses;
    std::string error;
    ASSERT_TRUE(lensfit::read_design_lenses(lensfit::prescriptions_dir(VORLIK_SOURCE_DIR), lenses, error)) << error;
    EXPECT_EQ(lenses.size(), 44u);
    for (const auto& [id, lens] : lenses) {
        lensfit::GeometryFault fault;
        EXPECT_TRUE(lensfit::check_geometry(lens, fault)) << "design " << id << ": " << lensfit::describe_fault(fault);
    }
}

// The chief ray from the sensor corner (y = 21.63 mm) at 0.5876 um, and what it passes.
lensfit::TraceResult corner_chief_ray(const Lens& lens, double field, std::vector<double>& heights)
{
    lensfit::TraceResult r;
    EXPECT_TRUE(lensfit::trace_aimed(lens, 0.0, 21.633307652783937 * field, 0.0, 0.0, 0.587562, r, &heights));
    return r;
}

// An inner surface is sized for light the lens passes. Design 0's rear clear radius (its
// constants' inner pupil) blocks the chief ray from the corner, so that ray does not size the
// surfaces in front of it: the last element's front, sized for it, would leave glass of
// -0.23 mm at its edge. The chief ray from 0.9 of the corner passes and fits every surface.
TEST(LensGeometry, InnerSurfacesAreSizedForLightTheLensPasses)
{
    std::map<int, Lens> lenses;
    std::string error;
    ASSERT_TRUE(lensfit::read_design_lenses(lensfit::prescriptions_dir(VORLIK_SOURCE_DIR), lenses, error)) << error;
    const Lens& lens = lenses.at(0);
    const int n = static_cast<int>(lens.surfaces.size());
    std::vector<double> heights;
    ASSERT_TRUE(corner_chief_ray(lens, 1.0, heights).reached_front);
    EXPECT_GT(heights[n - 1], lens.surfaces[n - 1].semi_diameter);
    EXPECT_GT(heights[n - 2], lens.surfaces[n - 2].semi_diameter);
    EXPECT_TRUE(corner_chief_ray(lens, 0.9, heights).passed);
    lensfit::GeometryFault fault;
    EXPECT_TRUE(lensfit::check_geometry(lens, fault)) << lensfit::describe_fault(fault);
}

}  // namespace
