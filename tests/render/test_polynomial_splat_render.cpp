// Renders through the operator, the bidirectional filter and the imager with real lens
// designs, against renders without them: the splatted bokeh of a defocused emitter has the
// radius, the flux, the occluded cut and the coloured fringes of the plain render's.
#include "render_support.h"

#include "camera/camera.h"
#include "camera/real_lens_camera.h"

#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <string>

namespace {
using render_support::Image;
using render_support::RenderTest;
using render_support::Spot;
using render_support::spot;

// A 6 mm wide sensor of 120 x 120 pixels (0.05 mm a pixel); an emitter 30 m away, a little
// off the axis, whose own image is 6 pixels in radius.
constexpr int frame_px = 120;
constexpr double pixel_mm = 0.05, emitter_cm = 3000.0, emitter_image_px = 6.0;

std::string driver_file() { return "/tmp/vorlik_polysplat_" + std::to_string(::getpid()) + ".exr"; }

struct Scene {
    int design = 16;
    double focal_mm = 40.0;  // of the design, for the emitter's size
    float fstop = 2.0f;
    float focus_cm = 60.0f;
    bool bidirectional = true;
    int aa = 4;
    int threads = 0;
    float wavelength_nm = 550.0f;
    float extra_sensor_shift = 0.0f;
    float chromatic = 0.0f;
    int blades = 0;
    std::string extra;  // more nodes

    std::string text() const
    {
        std::string s = render_support::splat_options(frame_px, aa, threads, bidirectional);
        s += "vorlik_camera { name cam camera_type ZevavadoraRuvuzo lens_model " + std::to_string(design) +
             " units cm sensor_width 6 fstop " + std::to_string(fstop) + " focus_dist " + std::to_string(focus_cm) +
             " wavelength " + std::to_string(wavelength_nm) + " extra_sensor_shift " +
             std::to_string(extra_sensor_shift) +
             " abb_chromatic " + std::to_string(chromatic) + " aperture_blades_vorlik " + std::to_string(blades) +
             " }\n";
        s += render_support::splat_output_nodes(bidirectional, driver_file());
        const double emitter_radius = emitter_image_px * pixel_mm / focal_mm * emitter_cm;
        s += "sphere { name dot center 6 -4 -" + std::to_string(emitter_cm) + " radius " +
             std::to_string(emitter_radius) + " shader glow }\nflat { name glow color 4 4 4 }\n";
        return s + extra;
    }
};

double radius(const Spot& s) { return std::sqrt(2.0 * s.rr); }  // of a uniform disk

class PolynomialSplatRender : public RenderTest {
protected:
    Image render_scene(const Scene& scene) { return render_rgba_once(scene.text(), driver_file()); }
    Image plain(Scene scene)
    {
        scene.bidirectional = false;
        scene.aa = 16;
        return render_scene(scene);
    }
};

struct Design {
    int id;
    double focal_mm;
    float fstop, focus_cm;
};

class DesignDisk : public PolynomialSplatRender, public ::testing::WithParamInterface<Design> {};

TEST_P(DesignDisk, DefocusedPointGivesTheDiskOfThePlainRender)
{
    Scene scene;
    scene.design = GetParam().id;
    scene.focal_mm = GetParam().focal_mm;
    scene.fstop = GetParam().fstop;
    scene.focus_cm = GetParam().focus_cm;
    const Spot reference = spot(plain(scene));
    const Spot splatted = spot(render_scene(scene));
    ASSERT_GT(reference.flux, 0);
    ASSERT_GT(splatted.flux, 0);
    EXPECT_GT(radius(reference), 5.0);
    EXPECT_NEAR(radius(splatted) / radius(reference), 1.0, 0.02);
    EXPECT_NEAR(splatted.cx, reference.cx, 0.5);
    EXPECT_NEAR(splatted.cy, reference.cy, 0.5);
    // The bokeh stays inside the frame: the same flux.
    EXPECT_NEAR(splatted.flux / reference.flux, 1.0, 0.02);
}

// Disks of 10 to 30 pixels in radius, inside the frame.
INSTANTIATE_TEST_SUITE_P(Designs, DesignDisk,
                         ::testing::Values(Design{4, 45.0, 2.0f, 50.0f}, Design{16, 40.0, 2.0f, 40.0f},
                                           Design{20, 150.0, 2.8f, 300.0f}, Design{33, 65.0, 2.0f, 100.0f}),
                         [](const ::testing::TestParamInfo<Design>& info) {
                             return "design_" + std::to_string(info.param.id);
                         });

TEST_F(PolynomialSplatRender, HalfPlaneOccluderCutsTheDiskWhereThePlainRenderIsCut)
{
    // A black card covering camera-space x > 0 at 20 cm in front of the lens.
    Scene scene;
    scene.extra =
        "polymesh { name card vlist 4 1 VECTOR 0 -500 -20 500 -500 -20 500 500 -20 0 500 -20 "
        "nsides 1 1 UINT 4 vidxlist 4 1 UINT 0 1 2 3 shader black }\nflat { name black color 0 0 0 }\n";
    const Image cut_plain_image = plain(scene);
    // The filter keeps the flux of its own camera samples; at 4 x 4 of them a pixel the
    // samples alone miss the cut disk's flux by about 5 %, so the splat render takes 8 x 8.
    Scene splatted = scene;
    splatted.aa = 8;
    const Image cut_splat_image = render_scene(splatted);
    const Spot cut_plain = spot(cut_plain_image), cut_splat = spot(cut_splat_image);
    Scene open;
    const Spot whole = spot(plain(open));
    ASSERT_GT(cut_plain.flux, 0);
    ASSERT_GT(cut_splat.flux, 0);
    EXPECT_NEAR(cut_plain.flux / whole.flux, 0.5, 0.07);
    EXPECT_NEAR(cut_splat.flux / cut_plain.flux, 1.0, 0.04);
    EXPECT_NEAR(cut_splat.cx, cut_plain.cx, 0.5);
    EXPECT_NEAR(cut_splat.cy, cut_plain.cy, 0.5);
    EXPECT_GT(std::fabs(cut_splat.cx - whole.cx), 0.25 * radius(whole));
}

// The set-up of a design at a wavelength (nm): its sensor shift and aperture radius.
Camera* calibrated(const Scene& scene, float wavelength_nm, float fstop)
{
    static Camera c;
    real_lens_test::configure_polynomial_camera(c, scene.design, fstop, scene.focus_cm);
    c.wavelength = 0.001 * static_cast<double>(wavelength_nm);
    c.polynomial_lens_setup();
    return &c;
}

// A plain render at another wavelength that keeps the lens set up as at 550 nm: the camera
// calibrates its focus and aperture at its own wavelength, the filter's passes use the
// set-up of the camera's.
Scene plain_at_wavelength(Scene scene, float wavelength_nm)
{
    const Camera* at550 = calibrated(scene, scene.wavelength_nm, scene.fstop);
    const double shift = at550->sensor_shift, radius = at550->aperture_radius;
    float fstop = scene.fstop;
    for (int k = 0; k < 3; ++k) {
        const Camera* c = calibrated(scene, wavelength_nm, fstop);
        fstop = static_cast<float>(fstop * c->aperture_radius / radius);
    }
    const Camera* c = calibrated(scene, wavelength_nm, fstop);
    EXPECT_NEAR(c->aperture_radius / radius, 1.0, 0.003);
    scene.extra_sensor_shift = static_cast<float>(shift - c->sensor_shift);
    scene.fstop = fstop;
    scene.wavelength_nm = wavelength_nm;
    scene.chromatic = 0.0f;
    return scene;
}

// Chromatic aberration: the filter's three wavelength passes against three plain renders, one
// at each pass's wavelength; every colour has the plain render's disk, centre and flux.
TEST_F(PolynomialSplatRender, ChromaticFringesMatchPlainRendersAtThePassWavelengths)
{
    // Design 3 (55 mm, f/2.8) has a strong axial colour: its blue disk (450 nm) is about 4.5 %
    // wider than its red one (700 nm).
    Scene scene;
    scene.design = 3;
    scene.focal_mm = 55.0;
    scene.fstop = 2.8f;
    scene.chromatic = 0.5f;
    // The splats keep the flux of their camera samples, which at 4 x 4 a pixel miss the
    // emitter's by a few per cent: 8 x 8 of them.
    Scene splat_scene = scene;
    splat_scene.aa = 8;
    const Image splatted = render_scene(splat_scene);
    const float wavelengths[3] = {450.0f, 550.0f, 700.0f};
    Spot channel_spots[3];
    for (int c = 0; c < 3; ++c) {
        const Spot want = spot(plain(plain_at_wavelength(scene, wavelengths[c])), c);
        const Spot got = spot(splatted, c);
        channel_spots[c] = want;
        ASSERT_GT(want.flux, 0) << c;
        EXPECT_NEAR(radius(got) / radius(want), 1.0, 0.03) << "channel " << c;
        EXPECT_NEAR(got.cx, want.cx, 0.5) << "channel " << c;
        EXPECT_NEAR(got.cy, want.cy, 0.5) << "channel " << c;
        EXPECT_NEAR(got.flux / want.flux, 1.0, 0.03) << "channel " << c;
    }
    // The fringes: the colours' disks differ by more than the tolerance of each.
    EXPECT_GT(radius(channel_spots[0]) / radius(channel_spots[2]), 1.03);
}

// Eight render threads splat into shared buffers: the image is that of one thread up to the
// float rounding of the sums (the sanitizer builds run this render too).
TEST_F(PolynomialSplatRender, EightThreadsGiveTheImageOfOne)
{
    Scene one;
    one.threads = 1;
    one.chromatic = 0.5f;
    one.extra = "sphere { name near center 3 2 -40 radius 0.6 shader glow }\n";
    Scene eight = one;
    eight.threads = 8;
    const Image a = render_scene(one), b = render_scene(eight);
    render_support::expect_same_image(a, b);
}

// The demo scene renders through the filter: bidirectional sampling stays on, the splatted
// highlights carry the light of the plain render's.
TEST_F(PolynomialSplatRender, DemoSceneRendersWithTheFilter)
{
    auto render_demo = [&](bool bidirectional) {
        render_support::captured.clear();
        EXPECT_TRUE(AiSceneLoad(universe, VORLIK_SOURCE_DIR "/scenes/bokeh_real_lens.ass", nullptr));
        EXPECT_TRUE(load(bidirectional ? "capture_imager { name cap input splats }" : "capture_imager { name cap }"));
        std::string error;
        for (const char* driver : {"exr", "png"}) {
            AtNode* d = AiNodeLookUpByName(universe, AtString(driver));
            EXPECT_TRUE(AiHostSetParameterText(d, "filename", "\"/dev/null\"", &error)) << error;
            EXPECT_TRUE(AiHostSetParameterText(d, "input", "cap", &error)) << error;
        }
        if (!bidirectional) AiNodeDestroy(AiNodeLookUpByName(universe, AtString("route_outputs")));
        AiNodeSetInt(options(), AtString("xres"), 160);
        AiNodeSetInt(options(), AtString("yres"), 90);
        AiNodeSetInt(options(), AtString("AA_samples"), bidirectional ? 4 : 12);
        AiHostClearMessages();
        EXPECT_EQ(render(), AI_SUCCESS);
        if (bidirectional) {
            EXPECT_TRUE(test_support::messages_containing("disabling bidirectional").empty());
            EXPECT_TRUE(test_support::messages_containing("Skipping imager").empty());
        }
        Image image = this->image("RGBA");
        AiUniverseDestroy(universe);
        universe = AiUniverse();
        return image;
    };
    const Image splatted = render_demo(true), plain_image = render_demo(false);
    ASSERT_EQ(splatted.pixels.size(), plain_image.pixels.size());
    ASSERT_FALSE(splatted.pixels.empty());
    // The highlights: pixels of the plain render brighter than its mean by far.
    double mean = 0;
    for (int y = 0; y < plain_image.height; ++y)
        for (int x = 0; x < plain_image.width; ++x) mean += plain_image.at(x, y, 0) + plain_image.at(x, y, 1) + plain_image.at(x, y, 2);
    mean /= 3.0 * plain_image.width * plain_image.height;
    double plain_sum = 0, splat_sum = 0;
    int highlight = 0;
    for (int y = 0; y < plain_image.height; ++y)
        for (int x = 0; x < plain_image.width; ++x) {
            const double p = (plain_image.at(x, y, 0) + plain_image.at(x, y, 1) + plain_image.at(x, y, 2)) / 3.0;
            const double s = (splatted.at(x, y, 0) + splatted.at(x, y, 1) + splatted.at(x, y, 2)) / 3.0;
            EXPECT_TRUE(std::isfinite(s));
            if (p < 2.0 * mean) continue;
            ++highlight;
            plain_sum += p;
            splat_sum += s;
        }
    EXPECT_GT(highlight, 50);
    EXPECT_NEAR(splat_sum / plain_sum, 1.0, 0.05);
}

// The splats take the aperture shape of the camera's own rays: with 2 blades (the polygon of two
// corners) and with 3 the splatted bokeh has the plain render's spread along each axis, and the
// triangle its lopsidedness.
class BladedDisk : public PolynomialSplatRender, public ::testing::WithParamInterface<int> {};

TEST_P(BladedDisk, SplatsHaveThePlainRendersShape)
{
    Scene scene;
    scene.blades = GetParam();
    const Image plain_image = plain(scene), splat_image = render_scene(scene);
    const Spot reference = spot(plain_image), splatted = spot(splat_image);
    ASSERT_GT(reference.flux, 0);
    ASSERT_GT(splatted.flux, 0);
    EXPECT_NEAR(std::sqrt(splatted.xx / reference.xx), 1.0, 0.03);
    EXPECT_NEAR(std::sqrt(splatted.yy / reference.yy), 1.0, 0.03);
    if (GetParam() != 3) return;
    // The third moment along y: a triangle is lopsided, the same way in both renders.
    const auto skew = [](const Image& image, const Spot& s) {
        double m3 = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const double dy = y + 0.5 - s.cy;
                m3 += image.at(x, y, 1) * dy * dy * dy / s.flux;
            }
        return m3 / std::pow(s.yy, 1.5);
    };
    EXPECT_NEAR(skew(splat_image, splatted), skew(plain_image, reference), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Blades, BladedDisk, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_blades";
                         });

}  // namespace
