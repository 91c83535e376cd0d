// Renders through the operator, the bidirectional filter and the imager with the thin lens,
// against renders without them: the splatted bokeh of a defocused emitter has the radius,
// the flux and the occluded cut of the plain render's.
#include "render_support.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {
using render_support::Image;
using render_support::RenderTest;
using render_support::Spot;
using render_support::spot;

// 50 mm at f/1.0 on a 36 mm sensor, focused at 40 cm; an emitter 30 m away.
constexpr int frame_px = 240;
constexpr float focal_mm = 50, half_sensor_mm = 18, fstop = 1.0f, focus_cm = 40, emitter_cm = 3000;
constexpr float aperture_cm = focal_mm / (2 * fstop) / 10;
constexpr float emitter_radius_px = 2.0f;

float pixels_per_unit_slope() { return 0.5f * frame_px / (half_sensor_mm / focal_mm); }
float coc_radius_px() { return aperture_cm * std::fabs(1 / focus_cm - 1 / emitter_cm) * pixels_per_unit_slope(); }

std::string driver_file() { return "/tmp/vorlik_thinsplat_" + std::to_string(::getpid()) + ".exr"; }

struct Scene {
    bool bidirectional = true;
    int aa = 4;
    int threads = 0;
    int blades = 0;
    float anamorphic = 0.0f;
    float chromatic = 0.0f;
    std::string extra;  // more nodes

    std::string text() const {
        const float emitter_radius = emitter_radius_px / pixels_per_unit_slope() * emitter_cm;
        std::string s = render_support::splat_options(frame_px, aa, threads, bidirectional);
        s += "vorlik_camera { name cam units cm sensor_width 36 focal_length_vorlik 50 fstop " + std::to_string(fstop) +
             " focus_dist " + std::to_string(focus_cm) + " aperture_blades_vorlik " + std::to_string(blades) +
             " bokeh_anamorphic " + std::to_string(anamorphic) + " abb_chromatic " + std::to_string(chromatic) +
             " }\n";
        s += render_support::splat_output_nodes(bidirectional, driver_file());
        s += "sphere { name dot center 0 0 -" + std::to_string(emitter_cm) + " radius " +
             std::to_string(emitter_radius) + " shader glow }\nflat { name glow color 0 40 0 }\n";
        return s + extra;
    }
};


class ThinlensSplatRender : public RenderTest {
protected:
    Image render_scene(const Scene& scene) { return render_rgba_once(scene.text(), driver_file()); }
};

TEST_F(ThinlensSplatRender, DefocusedPointGivesTheDiskOfThePlainRender)
{
    Scene plain;
    plain.bidirectional = false;
    plain.aa = 24;
    const Spot reference = spot(render_scene(plain));
    const Spot splatted = spot(render_scene(Scene{}));
    ASSERT_GT(reference.flux, 0);
    ASSERT_GT(splatted.flux, 0);

    // A uniform disk of radius R has a mean squared radius of R^2 / 2; the emitter's own
    // image (radius r) adds r^2 / 2.
    const double R = coc_radius_px();
    const double predicted = std::sqrt(R * R + emitter_radius_px * emitter_radius_px);
    const double r_plain = std::sqrt(2 * reference.rr), r_splat = std::sqrt(2 * splatted.rr);
    EXPECT_GT(R, 15.0);
    EXPECT_NEAR(r_splat / r_plain, 1.0, 0.02);
    EXPECT_NEAR(r_splat / predicted, 1.0, 0.02);
    EXPECT_NEAR(r_plain / predicted, 1.0, 0.02);
    EXPECT_NEAR(splatted.cx, frame_px / 2.0, 0.5);
    EXPECT_NEAR(splatted.cy, frame_px / 2.0, 0.5);
}

// The splats move the light of the camera samples that hit the emitter and keep it: the flux
// equals that of a render without the filter from the same camera samples (the same AA).
// Between AA settings the flux varies with the number of samples that hit the emitter.
TEST_F(ThinlensSplatRender, FluxOfTheSameCameraSamplesIsKept)
{
    for (int aa : {4, 8}) {
        Scene plain;
        plain.bidirectional = false;
        plain.aa = aa;
        Scene splat;
        splat.aa = aa;
        const Spot a = spot(render_scene(plain)), b = spot(render_scene(splat));
        ASSERT_GT(a.flux, 0);
        EXPECT_NEAR(b.flux / a.flux, 1.0, 0.02) << aa;
        // and the splatted disk is the full disk, not the emitter's own image
        EXPECT_GT(std::sqrt(2 * b.rr), 0.9 * coc_radius_px()) << aa;
    }
}

TEST_F(ThinlensSplatRender, SixBladesAndAnamorphicSqueeze)
{
    const Spot disk = spot(render_scene(Scene{}));
    Scene hexagon;
    hexagon.blades = 6;
    const Spot hex = spot(render_scene(hexagon));
    // A regular hexagon of circumradius R has a mean squared radius of 5/12 R^2.
    EXPECT_NEAR(hex.rr / disk.rr, (5.0 / 12.0) / 0.5, 0.03);
    Scene squeezed;
    squeezed.anamorphic = 0.5f;
    const Spot half = spot(render_scene(squeezed));
    EXPECT_NEAR(std::sqrt(half.xx / disk.xx), 0.5, 0.03);
    EXPECT_NEAR(half.yy / disk.yy, 1.0, 0.03);
}

TEST_F(ThinlensSplatRender, HalfPlaneOccluderCutsTheDiskWhereThePlainRenderIsCut)
{
    // A black card covering x > 0 at 10 cm in front of the lens hides that half of the lens
    // from the emitter.
    const std::string card =
        "polymesh { name card vlist 4 1 VECTOR 0 -500 -10 500 -500 -10 500 500 -10 0 500 -10 "
        "nsides 1 1 UINT 4 vidxlist 4 1 UINT 0 1 2 3 shader black }\nflat { name black color 0 0 0 }\n";
    Scene open_plain;
    open_plain.bidirectional = false;
    open_plain.aa = 24;
    Scene cut_plain = open_plain;
    cut_plain.extra = card;
    Scene same_samples = cut_plain;
    same_samples.aa = 8;
    Scene cut_splat;
    cut_splat.aa = 8;
    cut_splat.extra = card;
    const Image plain_image = render_scene(cut_plain), splat_image = render_scene(cut_splat);
    const Spot whole = spot(render_scene(open_plain)), plain = spot(plain_image), splat = spot(splat_image);
    const Spot plain_same_samples = spot(render_scene(same_samples));
    ASSERT_GT(plain.flux, 0);
    ASSERT_GT(splat.flux, 0);
    // Half of the light is gone, from the right half of the disk, in both.
    EXPECT_NEAR(plain.flux / whole.flux, 0.5, 0.05);
    EXPECT_NEAR(splat.flux / plain_same_samples.flux, 1.0, 0.03);
    EXPECT_NEAR(splat.cx, plain.cx, 0.5);
    EXPECT_NEAR(splat.cy, plain.cy, 0.5);
    EXPECT_LT(splat.cx, frame_px / 2.0 - 0.3 * coc_radius_px());
    double right_plain = 0, right_splat = 0;
    for (int y = 0; y < frame_px; ++y)
        for (int x = frame_px / 2 + 2; x < frame_px; ++x) {
            right_plain += plain_image.at(x, y, 1);
            right_splat += splat_image.at(x, y, 1);
        }
    EXPECT_LT(right_plain / plain.flux, 0.05);
    EXPECT_LT(right_splat / splat.flux, 0.05);
}

TEST_F(ThinlensSplatRender, SameImageAtOneAndAllThreads)
{
    // The emitter and a dim sphere nearer than the focus, both spread, with the chromatic
    // channel drawn per splat.
    Scene one;
    one.threads = 1;
    one.chromatic = 0.5f;
    one.extra = "sphere { name near center 6 -3 -25 radius 2 shader dim }\nflat { name dim color 0.3 0.2 0.1 }\n";
    Scene all = one;
    all.threads = 0;
    const Image a = render_scene(one), b = render_scene(all);
    render_support::expect_same_image(a, b);
}

}  // namespace
