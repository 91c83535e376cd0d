#pragma once
// Render test helpers: the light of a spot, images compared up to rounding, the output nodes
// of a splat render, the vorlik_render program, and a universe whose renders go to a capture
// imager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>

#include "plugin_nodes.h"
#include "test_support.h"

namespace render_support {

// One channel's light: its sum, centroid and second moments about the centroid (pixels).
struct Spot {
    double flux = 0, cx = 0, cy = 0, rr = 0, xx = 0, yy = 0;
};
inline Spot spot(const Image& image, int channel = 1) {
    Spot s;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const double v = image.at(x, y, channel);
            s.flux += v;
            s.cx += v * (x + 0.5);
            s.cy += v * (y + 0.5);
        }
    if (s.flux <= 0) return s;
    s.cx /= s.flux;
    s.cy /= s.flux;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const double v = image.at(x, y, channel);
            const double dx = x + 0.5 - s.cx, dy = y + 0.5 - s.cy;
            s.xx += v * dx * dx / s.flux;
            s.yy += v * dy * dy / s.flux;
        }
    s.rr = s.xx + s.yy;
    return s;
}

// Two renders of one scene agree up to the float rounding of sums taken in another order.
inline void expect_same_image(const Image& a, const Image& b) {
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    ASSERT_FALSE(a.pixels.empty());
    double worst = 0, largest = 0;
    for (float v : a.pixels) largest = std::max(largest, static_cast<double>(std::fabs(v)));
    for (size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(a.pixels[i] - b.pixels[i])));
    EXPECT_GT(largest, 0.0);
    EXPECT_LE(worst, 1e-5 * largest) << "largest " << largest;
}

// The options of a square splat-render scene of the camera "cam": its "RGBA" output through
// the filter "gauss" when bidirectional, else through "box", to the driver "d".
inline std::string splat_options(int frame_px, int aa, int threads, bool bidirectional) {
    return "options { xres " + std::to_string(frame_px) + " yres " + std::to_string(frame_px) + " AA_samples " +
           std::to_string(aa) + " threads " + std::to_string(threads) + " camera cam outputs 1 1 STRING \"RGBA RGBA " +
           (bidirectional ? "gauss" : "box") + " d\" }\n";
}

// The output nodes of a splat-render scene: the filters "gauss" and "box", the driver "d"
// writing driver_file, and the capture imager "cap", behind "imager_vorlik" and with the
// operator when bidirectional.
inline std::string splat_output_nodes(bool bidirectional, const std::string& driver_file) {
    std::string s = "gaussian_filter { name gauss width 1.5 }\nbox_filter { name box width 1 }\n";
    s += "driver_exr { name d filename \"" + driver_file + "\" input cap }\n";
    if (bidirectional)
        s += "capture_imager { name cap input vimager }\nimager_vorlik { name vimager }\nvorlik_operator { name op }\n";
    else
        s += "capture_imager { name cap }\n";
    return s;
}

// Runs vorlik_render with the arguments; its output (both streams) and exit status.
inline std::string run_render_program(const std::string& arguments, int& status) {
    const std::string command = std::string(VORLIK_RENDER_EXE) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    status = WEXITSTATUS(pclose(pipe));
    return out;
}

// A universe with the test nodes; renders go to a capture imager on a driver.
class RenderTest : public test_support::UniverseTest {
protected:
    void SetUp() override {
        register_test_nodes();
        test_support::UniverseTest::SetUp();
        std::lock_guard<std::mutex> lock(capture_mutex);
        captured.clear();
        pixel_log.clear();
        filter_pixel_calls = 0;
        imager_calls_before_all_filtered = 0;
    }
    bool load(const std::string& text) { return AiHostSceneLoadText(universe, text.c_str(), "test.ass"); }
    AtRenderErrorCode render() { return AiRender(AiUniverseGetRenderSession(universe)); }
    const Image& image(const std::string& output) { return captured[output]; }
    // Renders a scene text and returns its "RGBA" capture; removes the file its driver wrote
    // and leaves a new empty universe for the next render.
    Image render_rgba_once(const std::string& text, const std::string& driver_file) {
        {
            std::lock_guard<std::mutex> lock(capture_mutex);
            captured.clear();
        }
        EXPECT_TRUE(load(text));
        EXPECT_EQ(render(), AI_SUCCESS);
        Image rgba = image("RGBA");
        std::remove(driver_file.c_str());
        AiUniverseDestroy(universe);
        universe = AiUniverse();
        return rgba;
    }
};

}  // namespace render_support
