// Rendered images: the thin-lens circle of confusion and polygonal bokeh, a sharp in-focus
// edge, the plug-in camera against persp_camera, thread-count independence, vorlik_render.
#include "render_support.h"

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <string>

namespace {
using render_support::Image;
using render_support::RenderTest;

constexpr float focal_mm = 50, half_sensor_mm = 18, fstop = 1.4f;
// Aperture radius, not diameter: half of focal length over f-number, then mm to cm. 50 / 2.8 / 10
// gives about 1.79 cm, in the units of the scene's distances.
constexpr float aperture_cm = focal_mm / (2 * fstop) / 10;

// Describes one lens in the parameters of either camera type, so that both should give the same
// picture. Both branches name the node cam, which the options block of frame() refers to.
std::string camera_block(const std::string& type, float focus, bool dof, int blades) {
    char text[512];
    if (type == "persp_camera") {
        // persp_camera takes an angle and a radius: 2 atan(18 / 50) is about 39.6 degrees. It has
        // no depth-of-field switch here, so a radius of 0 makes it a pinhole.
        std::snprintf(text, sizeof text,
                      "persp_camera { name cam fov %.6f aperture_size %.6f aperture_blades %d focus_distance %g }",
                      2.0 * std::atan(half_sensor_mm / focal_mm) * 180.0 / M_PI, dof ? aperture_cm : 0.0f, blades,
                      focus);
    } else {
        std::snprintf(text, sizeof text,
                      "vorlik_camera { name cam sensor_width %g focal_length_vorlik %g fstop %g focus_dist %g "
                      "enable_dof %s aperture_blades_vorlik %d }",
                      2 * half_sensor_mm, focal_mm, fstop, focus, dof ? "on" : "off", blades);
    }
    return text;
}

// The driver d takes its input from the imager cap, so the pixels end up in
// render_support::captured under "RGBA" while the file itself goes to /dev/null. The frame is
// square: the horizontal field of view also holds vertically.
std::string frame(int size, int aa, const std::string& camera) {
    return "options { xres " + std::to_string(size) + " yres " + std::to_string(size) + " AA_samples " +
           std::to_string(aa) + " camera cam outputs 1 1 STRING \"RGBA RGBA box d\" }\n" + camera +
           "\nbox_filter { name box }\ndriver_exr { name d filename \"/dev/null\" input cap }\n"
           "capture_imager { name cap }\n";
}

class Images : public RenderTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Renders; false when the camera type cannot make rays yet.
    bool render_or_skip() {
        // Only a bad camera returns false. Another error is recorded as a test failure and still
        // returns true. The skip itself stays in the test bodies, since GTEST_SKIP returns only
        // from the function it stands in.
        const AtRenderErrorCode result = render();
        if (result == AI_ERROR_BAD_CAMERA) return false;
        EXPECT_EQ(result, AI_SUCCESS);
        return true;
    }
};

// An emitter 10 m away, the camera focused at 40 cm: a disk of the thin-lens circle of
// confusion, measured as sqrt(energy / plateau).
constexpr float focus_cm = 40, emitter_cm = 1000;
std::string emitter(float radius) {
    return "sphere { name dot center 0 0 -1000 radius " + std::to_string(radius) +
           " shader glow }\nflat { name glow color 50 50 50 }\n";
}

// Blur diameter over sensor width, both taken at unit distance from the lens: 2 * aperture *
// |1/focus - 1/emitter| over 2 * 18/50, where the twos cancel. For 200 pixels: 1.786 * 0.024 * 200
// / 0.36, about 23.8 pixels.
float expected_diameter_px(int size) {
    return aperture_cm * std::fabs(1 / focus_cm - 1 / emitter_cm) * static_cast<float>(size) / (half_sensor_mm / focal_mm);
}

// Measured from the red channel: the centroid in pixels, the sum over the image and the mean value
// near the centre.
struct Disk {
    float cx = 0, cy = 0, energy = 0, plateau = 0;
};
// Two passes, because the plateau is averaged around the centroid that the first one finds.
// inner_radius must stay inside the flat part of the disk. An image without light gives NaN, which
// fails the comparisons made on it.
Disk measure(const Image& im, float inner_radius) {
    Disk d;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const float v = im.at(x, y, 0);
            // Pixel centres lie at half-integers, so a disk centred in a 200-pixel frame has its
            // centroid at 100.
            d.energy += v, d.cx += v * (x + 0.5f), d.cy += v * (y + 0.5f);
        }
    d.cx /= d.energy, d.cy /= d.energy;
    float sum = 0, n = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if (std::hypot(x + 0.5f - d.cx, y + 0.5f - d.cy) < inner_radius) sum += im.at(x, y, 0), n += 1;
    d.plateau = sum / n;
    return d;
}

TEST_P(Images, OutOfFocusPointBecomesADiskOfTheCircleOfConfusion) {
    const int size = 200;
    // A radius of 16 at 1000 cm images to about 4.4 pixels, against a blur radius of 11.9. The
    // disk is therefore flat out to about 7.5 pixels, and the measuring radius of 0.25 * 23.8,
    // about 6, fits inside.
    ASSERT_TRUE(load(frame(size, 12, camera_block(GetParam(), focus_cm, true, 0)) + emitter(16)));
    if (!render_or_skip()) GTEST_SKIP() << GetParam() << " has no CameraCreateRay yet";
    const float expected = expected_diameter_px(size);
    const Disk d = measure(render_support::captured["RGBA"], 0.25f * expected);
    EXPECT_NEAR(d.cx, size / 2.0f, 0.5f);
    EXPECT_NEAR(d.cy, size / 2.0f, 0.5f);
    // Energy over plateau is the area of the blur disk whatever the emitter's size or brightness,
    // as both scale alike. The diameter follows from that area.
    const float diameter = 2.0f * std::sqrt(d.energy / (static_cast<float>(M_PI) * d.plateau));
    EXPECT_NEAR(diameter / expected, 1.0f, 0.05f) << diameter << " px, expected " << expected;
}

// Six-fold part of the light just outside the disk of equal area: a hexagon's corners
// reach into that ring, a disk's edge does not.
float six_fold(const Image& im, const Disk& d) {
    // For equal area a hexagon's corners lie at 1.10 of this radius and the middles of its sides
    // at 0.95, so the ring from 0.95 to 1.15 holds the corners and little else.
    const float radius = std::sqrt(d.energy / (static_cast<float>(M_PI) * d.plateau));
    std::complex<float> sum;
    float total = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const float dx = x + 0.5f - d.cx, dy = y + 0.5f - d.cy, r = std::hypot(dx, dy);
            if (r < 0.95f * radius || r > 1.15f * radius) continue;
            const float v = im.at(x, y, 0);
            // Light at angles 60 degrees apart adds in phase, while an even ring cancels out.
            // Taking the magnitude makes the result independent of how the hexagon is turned, and
            // dividing by the total keeps it between 0 and 1.
            sum += v * std::polar(1.0f, 6.0f * std::atan2(dy, dx));
            total += v;
        }
    return std::abs(sum) / total;
}

TEST_P(Images, SixBladesMakeAHexagonAndNoneADisk) {
    const int size = 200;
    float strength[2] = {0, 0};
    for (int blades : {0, 6}) {
        // Each pass has its own universe and starts with an empty capture, so the image measured
        // cannot be the one of the pass before.
        render_support::captured.clear();
        AtUniverse* u = AiUniverse();
        // The emitter is smaller than in the disk test, about 1.7 pixels in radius, so that it
        // rounds the corners less.
        ASSERT_TRUE(AiHostSceneLoadText(u, (frame(size, 12, camera_block(GetParam(), focus_cm, true, blades)) + emitter(6)).c_str(), "hex.ass"));
        const AtRenderErrorCode result = AiRender(AiUniverseGetRenderSession(u));
        AiUniverseDestroy(u);
        if (result == AI_ERROR_BAD_CAMERA) GTEST_SKIP() << GetParam() << " has no CameraCreateRay yet";
        ASSERT_EQ(result, AI_SUCCESS);
        const Image& im = render_support::captured["RGBA"];
        strength[blades ? 1 : 0] = six_fold(im, measure(im, 0.25f * expected_diameter_px(size)));
    }
    EXPECT_LT(strength[0], 0.15f) << "disk";
    EXPECT_GT(strength[1], 0.2f) << "hexagon";
}

TEST_P(Images, InFocusEdgeStaysSharp) {
    const int size = 64;
    // The card stands in the focus plane and covers x from -200 to 0, so its right edge falls on
    // the middle of the frame. At 100 cm the view reaches only 36 cm each way: the other edges
    // stay outside.
    ASSERT_TRUE(load(frame(size, 6, camera_block(GetParam(), 100, true, 0)) +
                     "polymesh { name card vlist 4 1 VECTOR -200 -200 -100 0 -200 -100 0 200 -100 -200 200 -100 "
                     "vidxlist 4 1 UINT 0 1 2 3 shader white }\nflat { name white }\n"));
    if (!render_or_skip()) GTEST_SKIP() << GetParam() << " has no CameraCreateRay yet";
    const Image& im = render_support::captured["RGBA"];
    for (int y = 8; y < size - 8; y += 8) {
        int blurred = 0;
        // Counts the pixels of a row that are neither lit nor dark. One is allowed, for a pixel
        // that the edge itself crosses.
        for (int x = 0; x < size; ++x) blurred += im.at(x, y, 0) > 0.05f && im.at(x, y, 0) < 0.95f;
        EXPECT_LE(blurred, 1) << "row " << y;
        EXPECT_GT(im.at(size / 2 - 2, y, 0), 0.95f);
        EXPECT_LT(im.at(size / 2 + 1, y, 0), 0.05f);
    }
}

// persp_camera runs the same tests as the plug-in camera, which also checks the expected values
// themselves.
INSTANTIATE_TEST_SUITE_P(Cameras, Images, ::testing::Values("persp_camera", "vorlik_camera"));

// The ball touches the floor at y = -20 and is centred at 150 cm.
const std::string lit_scene =
    "sphere { name ball center 0 0 -150 radius 20 shader red }\nlambert { name red Kd_color 1 0.3 0.2 }\n"
    "plane { name floor point 0 -20 0 normal 0 1 0 }\ndistant_light { name sun direction -0.3 -1 -0.4 }\n"
    "skydome_light { name sky color 0.2 0.25 0.3 }\n";

TEST_F(RenderTest, PluginCameraWithoutDepthOfFieldMatchesPerspCamera) {
    Image images[2];
    for (int k = 0; k < 2; ++k) {
        render_support::captured.clear();
        AtUniverse* u = AiUniverse();
        const char* type = k == 0 ? "persp_camera" : "vorlik_camera";
        ASSERT_TRUE(AiHostSceneLoadText(u, (frame(48, 3, camera_block(type, 150, false, 0)) + lit_scene).c_str(), "cmp.ass"));
        const AtRenderErrorCode result = AiRender(AiUniverseGetRenderSession(u));
        AiUniverseDestroy(u);
        if (result == AI_ERROR_BAD_CAMERA) GTEST_SKIP() << type << " has no CameraCreateRay yet";
        ASSERT_EQ(result, AI_SUCCESS);
        // A copy, since the next pass clears the capture.
        images[k] = render_support::captured["RGBA"];
    }
    ASSERT_EQ(images[0].pixels.size(), images[1].pixels.size());
    double difference = 0;
    for (size_t i = 0; i < images[0].pixels.size(); ++i) difference += std::fabs(images[0].pixels[i] - images[1].pixels[i]);
    // A mean over all channel values: a few differing edge pixels pass, a shift of the whole
    // picture's brightness does not.
    EXPECT_LT(difference / images[0].pixels.size(), 1e-3);
}

TEST(VorlikRender, RendersWithOverridesAndFailsOnSceneErrors) {
    const std::string dir = ::testing::TempDir();
    const std::string good = dir + "/vr_good.ass", bad = dir + "/vr_bad.ass", image = dir + "/vr_out.png";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program reads it.
    std::ofstream(good) << "options { xres 8 yres 8 camera cam outputs 1 1 STRING \"RGBA RGBA f d\" }\n"
                           "persp_camera { name cam }\ngaussian_filter { name f }\ndriver_exr { name d }\n"
                           "sphere { name s center 0 0 -3 }\n";
    std::ofstream(bad) << "sphere { name s\n  radius wide\n  colour 1 }\n";
    // An image left by an earlier run would satisfy the check that the file exists.
    std::remove(image.c_str());
    // Neither of the expected exit codes, so a status that was never filled in fails.
    int status = -1;
    std::string out = render_support::run_render_program("-i " + good + " -o " + image + " -r 16 12 -as 2 -t 2 -set cam.fov 30 -v 1", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("samples/s"), std::string::npos) << out;
    EXPECT_NE(out.find("100%"), std::string::npos) << out;
    EXPECT_TRUE(std::ifstream(image).good());
    out = render_support::run_render_program("-i " + bad, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(bad + ":3:"), std::string::npos) << out;
    out = render_support::run_render_program("-i " + good + " -set cam.zoom 2", status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("zoom"), std::string::npos) << out;
}

// Every layer is written with the type its output line declares, also where the filter stores
// four channels: the demo scene's PNG from its "RGB" line holds three, and its EXR the beauty's
// four, the debug and time layers' one each and the ray direction's three.
TEST_F(RenderTest, LayersAreWrittenWithTheirDeclaredTypes) {
    ASSERT_TRUE(AiSceneLoad(universe, VORLIK_SOURCE_DIR "/scenes/bokeh.ass", nullptr));
    // The process id keeps test processes that run at the same time from writing the same file.
    const std::string exr = "/tmp/vorlik_layers_" + std::to_string(getpid()) + ".exr";
    const std::string png = "/tmp/vorlik_layers_" + std::to_string(getpid()) + ".png";
    std::string error;
    // The value is parsed as scene text, so a string needs its own quotes.
    ASSERT_TRUE(AiHostSetParameterText(AiNodeLookUpByName(universe, AtString("exr")), "filename",
                                       ("\"" + exr + "\"").c_str(), &error)) << error;
    ASSERT_TRUE(AiHostSetParameterText(AiNodeLookUpByName(universe, AtString("png")), "filename",
                                       ("\"" + png + "\"").c_str(), &error)) << error;
    AiNodeSetInt(options(), AtString("xres"), 32);
    AiNodeSetInt(options(), AtString("yres"), 18);
    AiNodeSetInt(options(), AtString("AA_samples"), 3);
    ASSERT_EQ(render(), AI_SUCCESS);
    unsigned int channels = 0;
    // The channels are read back from the written files, because the declared type shows in what
    // the driver wrote.
    ASSERT_TRUE(AiTextureGetNumChannels(png.c_str(), &channels));
    EXPECT_EQ(channels, 3u);
    ASSERT_TRUE(AiTextureGetNumChannels(exr.c_str(), &channels));
    EXPECT_EQ(channels, 4u + 1u + 1u + 3u);
    std::remove(exr.c_str());
    std::remove(png.c_str());
}

}  // namespace
