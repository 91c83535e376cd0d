// Every camera parameter at not-a-number, infinity, 0, a negative value and 1e30, for
// both camera types: the render finishes with finite pixels, and every value that the
// camera replaces is named in a warning.
#include <cmath>
#include <limits>

#include "camera/camera_parameters.h"
#include "render_support.h"

namespace {
using render_support::RenderTest;

struct Extreme {
    int camera_type;
    float value;
    const char* label;
};

const char* scene_text(int camera_type) {
    return camera_type == 0
               ? "options { xres 8 yres 6 AA_samples 1 camera cam outputs 1 1 STRING \"RGBA RGBA f d\" }\n"
                 "vorlik_camera { name cam camera_type ThinLens fstop 2 focus_dist 150 }\n"
                 "gaussian_filter { name f }\ncapture_imager { name cap }\n"
                 "driver_exr { name d filename \"/dev/null\" input cap }\n"
                 "sphere { name s center 0 0 -150 radius 40 shader m }\nflat { name m color 1 0.5 0.25 }\n"
               : "options { xres 8 yres 6 AA_samples 1 camera cam outputs 1 1 STRING \"RGBA RGBA f d\" }\n"
                 "vorlik_camera { name cam camera_type ZevavadoraRuvuzo fstop 2 focus_dist 150 }\n"
                 "gaussian_filter { name f }\ncapture_imager { name cap }\n"
                 "driver_exr { name d filename \"/dev/null\" input cap }\n"
                 "sphere { name s center 0 0 -150 radius 40 shader m }\nflat { name m color 1 0.5 0.25 }\n";
}

class CameraExtremes : public RenderTest, public ::testing::WithParamInterface<Extreme> {
protected:
    // Renders with one parameter changed; true when every pixel is finite.
    bool render_with(const std::function<void(AtNode*)>& change, std::string& why) {
        AtNode* cam = AiNodeLookUpByName(universe, AtString("cam"));
        AiUniverseDestroy(universe);
        universe = AiUniverse();
        EXPECT_TRUE(load(scene_text(GetParam().camera_type)));
        cam = AiNodeLookUpByName(universe, AtString("cam"));
        change(cam);
        AiHostClearMessages();
        render_support::captured.clear();
        const AtRenderErrorCode result = render();
        if (result != AI_SUCCESS) return why = "render failed", false;
        const std::vector<float>& pixels = render_support::captured["RGBA"].pixels;
        if (pixels.empty()) return why = "no image", false;
        for (float p : pixels)
            if (!std::isfinite(p)) return why = "pixel " + std::to_string(p), false;
        return true;
    }
};

TEST_P(CameraExtremes, FloatParametersGiveFinitePixelsAndWarnWhenReplaced) {
    const Extreme& e = GetParam();
    for (const CameraFloatParameter& p : camera_float_parameters) {
        std::string why;
        const bool finite = render_with([&](AtNode* cam) { AiNodeSetFlt(cam, AtString(p.name), e.value); }, why);
        EXPECT_TRUE(finite) << p.name << " = " << e.label << ": " << why;
        const bool replaced = !(e.value >= p.low && e.value <= p.high);
        if (replaced) {
            EXPECT_FALSE(test_support::messages_containing(std::string("] ") + p.name + " ", AI_HOST_WARNING).empty())
                << p.name << " = " << e.label << " was replaced without a warning";
        }
    }
}

TEST_P(CameraExtremes, IntegerParametersGiveFinitePixels) {
    const Extreme& e = GetParam();
    const float v = std::isfinite(e.value) ? e.value : (std::isnan(e.value) ? 7.0f : 2.0e9f);
    const int value = v >= 2.0e9f ? std::numeric_limits<int>::max()
                      : v <= -2.0e9f ? std::numeric_limits<int>::min()
                                     : static_cast<int>(v);
    for (const char* name : {"camera_type", "units", "lens_model", "aperture_blades_vorlik", "abb_chromatic_type",
                             "vignetting_retries", "bidir_sample_mult"}) {
        std::string why;
        EXPECT_TRUE(render_with([&](AtNode* cam) { AiNodeSetInt(cam, AtString(name), value); }, why))
            << name << " = " << value << ": " << why;
    }
}

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    BothCameraTypes, CameraExtremes,
    ::testing::Values(Extreme{0, nan, "nan"}, Extreme{0, inf, "inf"}, Extreme{0, -inf, "-inf"}, Extreme{0, 0.0f, "0"},
                      Extreme{0, -1.0f, "-1"}, Extreme{0, 1.0e30f, "1e30"}, Extreme{1, nan, "nan"},
                      Extreme{1, inf, "inf"}, Extreme{1, -inf, "-inf"}, Extreme{1, 0.0f, "0"},
                      Extreme{1, -1.0f, "-1"}, Extreme{1, 1.0e30f, "1e30"}),
    [](const ::testing::TestParamInfo<Extreme>& info) {
        std::string label = info.param.label;
        for (char& c : label)
            if (c == '-') c = 'm';
        return std::string(info.param.camera_type == 0 ? "thin_lens_" : "real_lens_") + label;
    });

// A camera or an object beyond the coordinates the tracer takes: the render finishes, the rays
// it cannot trace are skipped and the shape is left out, each with a warning.
class FarFromTheOrigin : public RenderTest {};

TEST_F(FarFromTheOrigin, RendersWithAWarningInsteadOfAborting) {
    for (const char* camera : {"persp_camera { name cam matrix 1 1 MATRIX 1 0 0 0 0 1 0 0 0 0 1 0 1e20 0 0 1 }",
                               "vorlik_camera { name cam fstop 2 matrix 1 1 MATRIX 1 0 0 0 0 1 0 0 0 0 1 0 1e20 0 0 1 }",
                               "persp_camera { name cam }\nsphere { name far center 0 0 -1e20 radius 5 }"}) {
        AiUniverseDestroy(universe);
        universe = AiUniverse();
        AiHostClearMessages();
        ASSERT_TRUE(load(std::string("options { xres 8 yres 6 AA_samples 1 camera cam outputs 1 1 STRING "
                                     "\"RGBA RGBA f d\" }\ngaussian_filter { name f }\ncapture_imager { name cap }\n"
                                     "driver_exr { name d filename \"/dev/null\" input cap }\n"
                                     "sphere { name s center 0 0 -150 radius 40 }\n") +
                         camera + "\n"));
        EXPECT_EQ(render(), AI_SUCCESS) << camera;
        EXPECT_FALSE(test_support::messages_containing("beyond the coordinates the tracer takes", AI_HOST_WARNING).empty())
            << camera;
    }
}

// A thin lens whose sensor takes in the ground right in front of it: the near ground blurs over
// many pixels, so the filter's work runs far beyond the camera's, which only the render can see.
// It warns once and names the parameter; with the usual sensor it stays quiet. (The splats of a
// sample grow with the square of the image height and of bidir_sample_mult: a high multiplier
// stands in for a large image.)
class SplatWork : public RenderTest {};

TEST_F(SplatWork, WarnsOnceWhenTheFilterRunsFarBeyondTheCamera) {
    for (const int sensor_width : {4097, 36}) {
        AiUniverseDestroy(universe);
        universe = AiUniverse();
        AiHostClearMessages();
        ASSERT_TRUE(load("options { xres 24 yres 14 AA_samples 8 camera cam outputs 1 1 STRING \"RGBA RGBA f d\" }\n"
                         "vorlik_camera { name cam camera_type ThinLens units cm focal_length_vorlik 50 fstop 1.4 "
                         "focus_dist 150 bidir_sample_mult 20 sensor_width " + std::to_string(sensor_width) +
                         " matrix 1 1 MATRIX 1 0 0 0 0 1 0 0 0 0 1 0 0 10 0 1 }\n"
                         "gaussian_filter { name f width 2 }\nimager_vorlik { name splats }\n"
                         "vorlik_operator { name route }\ndriver_exr { name d filename \"/dev/null\" input splats }\n"
                         "sphere { name s center 0 0 -150 radius 12 }\nplane { name ground point 0 -12 0 normal 0 1 0 }\n"
                         "distant_light { name key direction -0.5 -0.6 -0.6 }\n"));
        ASSERT_EQ(render(), AI_SUCCESS);
        const size_t warnings =
            test_support::messages_containing("its work is far beyond the camera's. Lower bidir_sample_mult (20)",
                                              AI_HOST_WARNING)
                .size();
        EXPECT_EQ(warnings, sensor_width == 4097 ? 1u : 0u) << "sensor_width " << sensor_width;
    }
}

}  // namespace
