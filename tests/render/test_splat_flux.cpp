// The filter moves light, it never loses it: the splatted render of a defocused emitter holds
// the flux of a plain render of the same camera samples, through both lens models, at low
// and high AA, for a small and a large circle of confusion.
#include "render_support.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {
using render_support::Image;
using render_support::RenderTest;
using render_support::spot;

std::string driver_file() { return "/tmp/vorlik_splatflux_" + std::to_string(::getpid()) + ".exr"; }

struct FluxCase {
    const char* name;
    bool real_lens;
    int aa;
    float focus_cm;
    float emitter_cm;
    float emitter_radius_cm;
};

// 320 x 240 on a 36 mm sensor; 40 mm at f/2 (design 16 for the real lens). Focused at 1 m,
// an emitter 10 m away gives a disk of about 3 pixels; focused at 10 m, one 60 cm away a disk of
// about 25.
std::string scene_text(const FluxCase& c, bool bidirectional)
{
    std::string s = "options { xres 320 yres 240 AA_samples " + std::to_string(c.aa) +
                    " camera cam outputs 1 1 STRING \"RGBA RGBA " + (bidirectional ? "gauss" : "box") + " d\" }\n";
    s += "vorlik_camera { name cam units cm sensor_width 36 focal_length_vorlik 40 fstop 2 focus_dist " +
         std::to_string(c.focus_cm) + (c.real_lens ? " camera_type ZevavadoraRuvuzo lens_model 16" : "") + " }\n";
    s += render_support::splat_output_nodes(bidirectional, driver_file());
    s += "sphere { name dot center 3 -2 -" + std::to_string(c.emitter_cm) + " radius " +
         std::to_string(c.emitter_radius_cm) + " shader glow }\nflat { name glow color 0 20 0 }\n";
    return s;
}

class SplatFlux : public RenderTest, public ::testing::WithParamInterface<FluxCase> {};

TEST_P(SplatFlux, SplatsKeepTheFluxOfTheSameCameraSamples)
{
    const FluxCase& c = GetParam();
    const double plain = spot(render_rgba_once(scene_text(c, false), driver_file())).flux;
    const double splatted = spot(render_rgba_once(scene_text(c, true), driver_file())).flux;
    ASSERT_GT(plain, 0.0);
    EXPECT_NEAR(splatted / plain, 1.0, 0.02);
    std::printf("RATIO %s %.4f\n", c.name, splatted / plain);
}

INSTANTIATE_TEST_SUITE_P(
    LensModels, SplatFlux,
    ::testing::Values(FluxCase{"thin_small_aa3", false, 3, 100, 1000, 3}, FluxCase{"thin_small_aa4", false, 4, 100, 1000, 3},
                      FluxCase{"thin_small_aa8", false, 8, 100, 1000, 3}, FluxCase{"thin_large_aa3", false, 3, 1000, 60, 0.4f},
                      FluxCase{"thin_large_aa4", false, 4, 1000, 60, 0.4f}, FluxCase{"thin_large_aa8", false, 8, 1000, 60, 0.4f},
                      FluxCase{"real_small_aa3", true, 3, 100, 1000, 3}, FluxCase{"real_small_aa4", true, 4, 100, 1000, 3},
                      FluxCase{"real_small_aa8", true, 8, 100, 1000, 3}, FluxCase{"real_large_aa3", true, 3, 1000, 60, 0.4f},
                      FluxCase{"real_large_aa4", true, 4, 1000, 60, 0.4f}, FluxCase{"real_large_aa8", true, 8, 1000, 60, 0.4f}),
    [](const ::testing::TestParamInfo<FluxCase>& info) { return std::string(info.param.name); });

}  // namespace
