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

TEST(LensGeometry, ASurfacePastItsClearRadiusIsEdgedFlat)
{
    // The second element's front face has a clear radius of 8 mm; past it, it is flat at its
    // sag there, so at the first element's 12 mm it does not bend on into the gap.
    Lens L = two_menisci(2.0, 12.0);
    L.surfaces[2].semi_diameter = 8.0;
    double clearance = 0.0, height = 0.0;
    ASSERT_TRUE(lensfit::smallest_clearance(L, 1, clearance, height));
    double rear = 0.0, front_edge = 0.0;
    ASSERT_TRUE(lensfit::surface_sag(60.0, 12.0, rear));
    ASSERT_TRUE(lensfit::surface_sag(-60.0, 8.0, front_edge));
    EXPECT_NEAR(clearance, 2.0 + front_edge - rear, 1e-12);
    EXPECT_DOUBLE_EQ(height, 12.0);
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
