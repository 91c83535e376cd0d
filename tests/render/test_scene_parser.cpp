// Scene files: values of every kind, links and references, and errors that name the line.
#include "render_support.h"
#include <cctype>
#include <string>

namespace {
using render_support::RenderTest;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class SceneParser : public RenderTest {};

// The options block names cam and writer before either node is defined, so references have to be
// resolved after the nodes they point to are read. The quad likewise gives nsides before vidxlist,
// as parameters may come in any order.
TEST_F(SceneParser, ReadsValuesArraysLinksAndReferences) {
    ASSERT_TRUE(load(R"(# a comment
options { xres 64 yres 32 camera cam
  outputs 2 1 STRING "RGBA RGBA f d" "Z FLOAT f d"   # two lines
  aov_shaders 1 1 NODE writer }
persp_camera { name cam fov 30 matrix 1 2 MATRIX
  1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1
  1 0 0 0 0 1 0 0 0 0 1 0 0 0 5 1 }
gaussian_filter { name f width 1.5 }
driver_exr { name d filename "with space.exr" }
state_float { name reader variable "time" }
aov_write_float { name writer aov_name "t" aov_input reader }
standard_surface { name mat base_color 0.1 0.2 0.3 }
sphere { name ball shader mat matrix 1 0 0 0 0 1 0 0 0 0 1 0 0 0 -3 1 }
polymesh { name quad vlist 4 1 VECTOR 0 0 0 1 0 0 1 1 0 0 1 0 nsides 1 1 UINT 4 vidxlist 4 1 UINT 0 1 2 3 }
)"));
    AtNode* o = options();
    EXPECT_EQ(AiNodeGetInt(o, AtString("xres")), 64);
    EXPECT_EQ(AiNodeGetPtr(o, AtString("camera")), AiNodeLookUpByName(universe, AtString("cam")));
    const AtArray* outputs = AiNodeGetArray(o, AtString("outputs"));
    ASSERT_EQ(AiArrayGetNumElements(outputs), 2u);
    EXPECT_EQ(AiArrayGetStr(outputs, 1), "Z FLOAT f d");
    AtNode* writer = AiNodeLookUpByName(universe, AtString("writer"));
    EXPECT_EQ(AiArrayGetPtr(AiNodeGetArray(o, AtString("aov_shaders")), 0), writer);
    // aov_input takes a value, so a node name given there becomes a link, whereas camera and
    // aov_shaders hold node pointers.
    EXPECT_EQ(AiNodeGetLink(writer, "aov_input"), AiNodeLookUpByName(universe, AtString("reader")));
    const AtArray* keys = AiNodeGetArray(AiNodeLookUpByName(universe, AtString("cam")), AtString("matrix"));
    ASSERT_EQ(AiArrayGetNumKeys(keys), 2);
    // The second key's last row is 0 0 5 1, so a reader that mixed up keys or rows would not find
    // 5 here.
    EXPECT_EQ(AiArrayGetMtx(keys, 1)[3][2], 5.0f);
    EXPECT_EQ(AiNodeGetStr(AiNodeLookUpByName(universe, AtString("d")), AtString("filename")), "with space.exr");
    AtNode* ball = AiNodeLookUpByName(universe, AtString("ball"));
    EXPECT_EQ(AiNodeGetMatrix(ball, AtString("matrix"))[3][2], -3.0f);
    EXPECT_EQ(AiNodeGetRGB(AiNodeLookUpByName(universe, AtString("mat")), AtString("base_color")), AtRGB(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(AiNodeLookUpByName(universe, AtString("quad")), AtString("vlist"))), 4u);
}

// The same kind of parameter is given once by its choice's name, which must be stored as index 1,
// and once by the index itself.
TEST_F(SceneParser, EnumsByNameOrIndexAndPlugInTypes) {
    ASSERT_TRUE(load("vorlik_camera { name c camera_type ZevavadoraRuvuzo units 3 enable_dof off }"));
    AtNode* c = AiNodeLookUpByName(universe, AtString("c"));
    EXPECT_EQ(AiNodeGetInt(c, AtString("camera_type")), 1);
    EXPECT_EQ(AiNodeGetInt(c, AtString("units")), 3);
    EXPECT_FALSE(AiNodeGetBool(c, AtString("enable_dof")));
}

// A scene text with one mistake, the line it is on counted from 1 within that text, and a part of
// the message expected for it.
struct BadScene {
    const char* text;
    int line;
    const char* reason;
};

class SceneErrors : public RenderTest, public ::testing::WithParamInterface<BadScene> {};

TEST_P(SceneErrors, NameFileAndLineAndCreateNothing) {
    const BadScene& bad = GetParam();
    const std::string text = std::string("sphere { name first }\n") + bad.text;
    EXPECT_FALSE(load(text));
    const auto errors = test_support::messages_containing("test.ass:" + std::to_string(bad.line + 1) + ":", AI_HOST_ERROR);
    // Exactly one message may name that line, so a single mistake must not set off further errors
    // there.
    ASSERT_EQ(errors.size(), 1u) << bad.text;
    EXPECT_NE(errors[0].find(bad.reason), std::string::npos) << errors[0];
    EXPECT_EQ(AiNodeLookUpByName(universe, AtString("first")), nullptr);
}

// An unclosed block is reported at the line that opens it, not at the end of the text, and the
// blank line in the xres case counts. The "exists already" case clashes with the sphere that the
// test puts in front.
INSTANTIATE_TEST_SUITE_P(
    EveryErrorPath, SceneErrors,
    ::testing::Values(BadScene{"teapot { name t }", 1, "unknown node type \"teapot\""},
                      BadScene{"sphere name s }", 1, "expected '{'"},
                      BadScene{"sphere {\n radius 1\n", 1, "not closed"},
                      BadScene{"sphere {\n colour 1 }", 2, "no parameter \"colour\""},
                      BadScene{"sphere {\n radius \"big\" }", 2, "wrong value \"big\""},
                      BadScene{"sphere {\n center 1 2 }", 2, "missing value"},
                      BadScene{"options {\n\n xres 1.5 }", 3, "wrong value \"1.5\""},
                      BadScene{"options { ignore_dof maybe }", 1, "wrong value \"maybe\""},
                      BadScene{"vorlik_camera {\n units parsecs }", 2, "not one of its choices"},
                      BadScene{"sphere {\n shader nowhere }", 2, "no node named \"nowhere\""},
                      BadScene{"aov_write_float {\n aov_input missing_reader }", 2, "no node named \"missing_reader\""},
                      BadScene{"options {\n outputs 1 1 FLOAT 2 }", 2, "array of STRING, not FLOAT"},
                      BadScene{"sphere {\n name first }", 1, "exists already"},
                      BadScene{"flat { name f\n color 1 1 \"1 }", 2, "unterminated string"},
                      BadScene{"{ }", 1, "expected a node type"}),
    // Named after the reason each case expects.
    [](const ::testing::TestParamInfo<BadScene>& info) {
        // Test names may hold only letters, digits and underscores and must differ from each
        // other. Every run of other characters becomes one underscore, with none at either end:
        // wrong value "1.5" turns into wrong_value_1_5.
        std::string name;
        for (const char* c = info.param.reason; *c; ++c) {
            // isalnum is undefined for negative values, which a plain char can have.
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
            else if (!name.empty() && name.back() != '_')
                name += '_';
        }
        while (!name.empty() && name.back() == '_') name.pop_back();
        return name;
    });

// Carriage returns alone end lines too: comments stop at them and errors count them.
TEST_F(SceneParser, CarriageReturnLineEndings) {
    // If a comment ran on past the carriage return, it would swallow the options block and xres
    // would not be 16.
    ASSERT_TRUE(load("# first\roptions { xres 16 camera cam }\r# more\rpersp_camera { name cam }\r"));
    EXPECT_EQ(AiNodeGetInt(options(), AtString("xres")), 16);
    EXPECT_NE(AiNodeLookUpByName(universe, AtString("cam")), nullptr);
    EXPECT_FALSE(load("sphere { name a }\r\rteapot { }\r"));
    EXPECT_EQ(test_support::messages_containing("test.ass:3: unknown node type", AI_HOST_ERROR).size(), 1u);
}

// What loads but cannot be meant is named: a second options block, a camera that sees nothing.
TEST_F(SceneParser, WarnsOfWhatCannotBeMeant) {
    // Each case is loaded behind a small scene that can be rendered. These files are valid, so
    // loading must succeed and the problem appear only as a warning.
    const struct {
        const char* text;
        const char* warning;
    } cases[] = {
        {"options { xres 8 }\noptions { yres 6 }", "test.ass:5: a second options block"},
        {"persp_camera { name cam near_clip 10 far_clip 1 }", "near_clip 10 is not before far_clip 1"},
        {"persp_camera { name cam matrix 1 1 MATRIX 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 }", "its matrix is all zero"},
        {"options { region_min_x 6 region_max_x 2 region_min_y 0 region_max_y 5 }",
         "the render region's minimum (6, 0) lies beyond its maximum (2, 5)"},
    };
    // A new universe and an empty message list for each case keep nodes and warnings of the
    // previous one from being counted.
    for (const auto& c : cases) {
        AiUniverseDestroy(universe);
        universe = AiUniverse();
        AiHostClearMessages();
        ASSERT_TRUE(load(std::string("options { xres 8 yres 6 AA_samples 1 camera cam outputs 1 1 STRING "
                                     "\"RGBA RGBA f d\" }\ngaussian_filter { name f }\n"
                                     "driver_exr { name d filename \"/dev/null\" }\n") +
                         (std::string(c.text).find("persp_camera") == std::string::npos ? "persp_camera { name cam }\n" : "") +
                         c.text + "\n"));
        // The messages are searched only after rendering, so warnings given by either the load or
        // the render are found. The render's result is not checked.
        render();
        EXPECT_EQ(test_support::messages_containing(c.warning, AI_HOST_WARNING).size(), 1u) << c.text;
    }
}

// A value that does not parse and an unknown parameter both return false. For the bad value the
// error text must also quote what was given.
TEST_F(SceneParser, SetsOneParameterFromText) {
    ASSERT_TRUE(load("persp_camera { name cam }"));
    AtNode* cam = AiNodeLookUpByName(universe, AtString("cam"));
    std::string error;
    EXPECT_TRUE(AiHostSetParameterText(cam, "fov", "12.5", &error));
    EXPECT_EQ(AiNodeGetFlt(cam, AtString("fov")), 12.5f);
    EXPECT_FALSE(AiHostSetParameterText(cam, "fov", "wide", &error));
    EXPECT_NE(error.find("wide"), std::string::npos);
    EXPECT_FALSE(AiHostSetParameterText(cam, "zoom", "1", &error));
}

}  // namespace
