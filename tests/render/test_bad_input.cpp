// Bad input, tried as a careless or hostile user would: every case makes vorlik_render
// stop with its reason (the file and line, or the flag) and leaves the image files alone.
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "render_support.h"

namespace {
using render_support::RenderTest;

// The set includes "." and "..", and is empty when the directory cannot be opened. It holds names
// only, so a file whose contents changed looks the same.
std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A missing file reads as an empty string, so comparing with known contents also notices a deleted
// file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string& work_dir() {
    // Built on the first call, which comes while the parameter list below is being made, before
    // any case runs. The process id keeps test processes running at the same time out of each
    // other's files.
    static const std::string dir = [] {
        const std::string d = ::testing::TempDir() + "/vorlik_bad_input_" + std::to_string(getpid());
        mkdir(d.c_str(), 0755);
        return d;
    }();
    return dir;
}

// A good scene whose image goes to out.exr; the options block gets the extra text.
std::string scene(const std::string& options_extra, const std::string& more = "") {
    return "options { xres 8 yres 6 camera cam outputs 1 1 STRING \"RGBA RGBA f d\"\n" + options_extra +
           "\n}\npersp_camera { name cam }\ngaussian_filter { name f }\ndriver_exr { name d filename \"" + work_dir() +
           "/out.exr\" }\nsphere { name s center 0 0 -3 shader m }\nflat { name m color 1 0.5 0.2 }\n" + more;
}

struct BadRun {
    // Also names the test and the scene file (label plus ".ass"), so it must be unique and made of
    // letters, digits and underscores.
    const char* label;
    std::string scene_text;  // written to bad.ass and given with -i, unless empty
    std::string arguments;   // further arguments
    // Only the first "@" is replaced.
    std::string message;     // expected in the output; "@" stands for the scene file's path
};

class BadInput : public ::testing::TestWithParam<BadRun> {
protected:
    // Runs once, after the suite's last case, and deletes everything below work_dir(). That
    // function makes the directory on its first call only.
    static void TearDownTestSuite() { std::filesystem::remove_all(work_dir()); }
};

TEST_P(BadInput, ExitsWithTheReasonAndWritesNoImage) {
    const BadRun& bad = GetParam();
    const std::string dir = work_dir();
    const std::string path = dir + "/" + bad.label + ".ass";
    const std::string old_image = "an older image";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // program starts. Each case writes the old image afresh and does not depend on the one before.
    std::ofstream(dir + "/out.exr", std::ios::binary) << old_image;
    // An ordinary file that the not_a_directory case uses as if it were a directory.
    std::ofstream(dir + "/a_file", std::ios::binary) << "x";
    std::string args = bad.arguments;
    // Cases without scene text, such as directory and endless_input, bring their own -i.
    if (!bad.scene_text.empty()) {
        std::ofstream(path, std::ios::binary) << bad.scene_text;
        args = "-i " + path + " " + args;
    }
    // Taken after the test has written its own files; otherwise the scene file would count as a
    // new one.
    const std::set<std::string> before = files_in(dir);
    int status = -1;
    const std::string out = render_support::run_render_program(args, status);
    // Exactly 1 is required, so other failure codes do not pass for an orderly refusal.
    EXPECT_EQ(status, 1) << out;
    std::string expected = bad.message;
    const size_t at = expected.find('@');
    // For the case nan, "@:3: wrong value" becomes the path of nan.ass followed by ":3: wrong
    // value".
    if (at != std::string::npos) expected.replace(at, 1, path);
    EXPECT_NE(out.find(expected), std::string::npos) << "expected \"" << expected << "\" in:\n" << out;
    // The comparison of names below cannot see an overwritten out.exr, so its contents are checked
    // here.
    EXPECT_EQ(read_file(dir + "/out.exr"), old_image) << "the old image was replaced";
    EXPECT_EQ(files_in(dir), before) << "a file was written";
}

std::string nul_scene() {
    std::string text = scene("");
    text.insert(text.find("persp_camera"), std::string("\n\0\n", 3));
    return text;
}

// Announces 5000000 vectors, which is 15000000 floats, but only six numbers follow.
const std::string bigger_than_the_file = "vlist 5000000 1 VECTOR 0 0 0 1 1 1";

INSTANTIATE_TEST_SUITE_P(
    EveryKind, BadInput,
    ::testing::Values(
        BadRun{"nan", scene(" AA_samples 2\n meters_per_unit nan"), "", "@:3: wrong value \"nan\""},
        BadRun{"inf", scene("", "persp_camera { name c2\n fov inf }"), "", "@:10: wrong value \"inf\""},
        BadRun{"overflowing_float", scene("", "persp_camera { name c2\n fov 1e39 }"), "", "@:10: wrong value \"1e39\""},
        BadRun{"overflowing_int", scene(" xres 99999999999"), "", "@:2: wrong value \"99999999999\""},
        BadRun{"comma", scene("", "persp_camera { name c2\n fov 1,5 }"), "", "@:10: wrong value \"1,5\""},
        BadRun{"nul_byte", nul_scene(), "", "@:5: a NUL byte"},
        BadRun{"zero_xres", scene(" xres 0"), "", "@:2: xres 0 is outside"},
        BadRun{"negative_aa", scene(" AA_samples -3"), "", "@:2: AA_samples -3 is outside"},
        BadRun{"huge_resolution", scene(" xres 1000000"), "", "@:2: xres 1000000 is outside"},
        BadRun{"zero_bucket", scene(" bucket_size 0"), "", "@:2: bucket_size 0 is outside"},
        BadRun{"many_threads", scene(" threads 100000"), "", "@:2: threads 100000 is outside"},
        BadRun{"array_count", scene("", "polymesh { name p\n " + bigger_than_the_file + " }"), "",
               "@:10: array count 5000000 x 1 for parameter vlist is larger than the values that follow"},
        BadRun{"link_where_none_fits", scene(" xres cam"), "",
               "@:2: wrong value \"cam\" for parameter xres (expects INT; it takes no link)"},
        BadRun{"link_to_a_camera", scene("", "flat { name g\n color cam }"), "",
               "@:10: cannot link parameter color to node \"cam\""},
        BadRun{"shader_is_a_filter", scene("", "sphere { name t\n shader f }"), "",
               "@:10: parameter shader to node \"f\": it takes a shader"},
        BadRun{"no_usable_output", scene("").replace(scene("").find("RGBA RGBA f d"), 13, "RGBA RGBA nof d"), "",
               "output \"RGBA RGBA nof d\": no filter node named nof"},
        BadRun{"directory", "", "-i " + ::testing::TempDir(), "is a directory"},
        BadRun{"endless_input", "", "-i /dev/zero", "/dev/zero:1: a NUL byte"},
        BadRun{"zero_size_flag", scene(""), "-r 0 6", "-r needs a whole number from 1 to 32768, not \"0\""},
        BadRun{"huge_aa_flag", scene(""), "-as 100000", "-as needs a whole number from 1 to 64"},
        BadRun{"negative_threads_flag", scene(""), "-t -4", "-t needs a whole number from 0 to 1024"},
        BadRun{"set_nan", scene(""), "-set cam.fov nan", "-set cam.fov: wrong value \"nan\""},
        BadRun{"set_zero_xres", scene(""), "-set options.xres 0", "-set options.xres: xres 0 is outside"},
        BadRun{"missing_directory", scene(""), "-o " + work_dir() + "/no/such/dir/x.exr",
               "cannot write " + work_dir() + "/no/such/dir/x.exr: "},
        BadRun{"not_a_directory", scene(""), "-o " + work_dir() + "/a_file/x.exr",
               "cannot write " + work_dir() + "/a_file/x.exr: "},
        BadRun{"unknown_extension", scene(""), "-o " + work_dir() + "/x.jpg", "unknown file extension \".jpg\""},
        BadRun{"unusable_output_line", scene("").replace(scene("").find("1 1 STRING"), 10, "2 1 STRING \"RGBA WIBBLE f d\""), "",
               "output \"RGBA WIBBLE f d\" is not of the form"},
        BadRun{"output_names_a_directory", scene(""), "-o " + work_dir(), "is a directory: give a file name"},
        BadRun{"output_name_empty", scene(""), "-o \"\"", "-o \"\": give a file name"},
        BadRun{"set_word_for_a_float", scene(""), "-set cam.fov abc",
               "no node named \"abc\", nor is it a FLOAT value for parameter fov"},
        BadRun{"imager_loop", scene("", "driver_exr { name d2 filename \"" + work_dir() + "/two.exr\" input d3 }\n"
                                        "driver_exr { name d3 filename \"" + work_dir() + "/three.exr\" input d2 }\n"),
               "", "form a loop: d2 -> d3 -> d2"},
        BadRun{"empty_file_name", scene("").replace(scene("").find(work_dir() + "/out.exr"), work_dir().size() + 8, ""),
               "", "the driver has no file name"}),
    [](const ::testing::TestParamInfo<BadRun>& info) { return std::string(info.param.label); });

TEST(VorlikRenderOutputs, SeveralDriversEachWriteTheirOwnFileNamedFromTheFlag) {
    const std::string dir = work_dir() + "/multi";
    // A directory of its own lets the test below compare the complete list of files.
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/two.ass";
    std::ofstream(path) << "options { xres 8 yres 6 camera cam outputs 3 1 STRING \"RGBA RGBA f a\" \"RGBA RGBA f b\" "
                           "\"cam RGBA RGBA f p\" }\npersp_camera { name cam }\ngaussian_filter { name f }\n"
                           "driver_exr { name a }\ndriver_exr { name b }\ndriver_png { name p }\n"
                           "sphere { name s center 0 0 -3 }\n";
    int status = -1;
    const std::string out = render_support::run_render_program("-i " + path + " -o " + dir + "/shot.exr", status);
    EXPECT_EQ(status, 0) << out;
    // The two EXR drivers would collide on shot.exr, so each gets its node name added; the only
    // PNG driver just gets its own extension. The exact set also fails on any leftover file.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{".", "..", "two.ass", "shot_a.exr", "shot_b.exr", "shot.png"}))
        << out;
    // With one driver the flag names the file as it stands, and a second run replaces it.
    std::ofstream(path) << "options { xres 8 yres 6 camera cam outputs 1 1 STRING \"RGBA RGBA f p\" }\n"
                           "persp_camera { name cam }\ngaussian_filter { name f }\ndriver_png { name p }\n";
    for (int k = 0; k < 2; ++k) {
        // The comma runs the program for its effect on status and then compares status; the
        // printed output is dropped.
        EXPECT_EQ((render_support::run_render_program("-i " + path + " -o " + dir + "/one.png", status), status), 0);
        // A PNG signature alone is 8 bytes, so the file must hold more than that.
        EXPECT_GT(read_file(dir + "/one.png").size(), 8u);
    }
}

class SceneText : public RenderTest {};

TEST_F(SceneText, ByteOrderMarkIsSkippedAndCameraFormOutputsAreRead) {
    // The escape \xBF ends at the "o" because that is no hex digit; scene text starting with a
    // letter from a to f would be drawn into it.
    ASSERT_TRUE(load("\xEF\xBB\xBFoptions { xres 4 yres 4 camera cam outputs 1 1 STRING \"cam RGBA RGBA f d\" }\n"
                     "persp_camera { name cam }\ngaussian_filter { name f }\n"
                     "driver_exr { name d filename \"/dev/null\" input cap }\ncapture_imager { name cap }\n"));
    ASSERT_EQ(render(), AI_SUCCESS);
    // The key shows that the leading "cam" was not taken for the output's name. Had nothing been
    // captured, the lookup would create an empty image with 0 channels and the check would fail.
    EXPECT_EQ(render_support::captured["RGBA"].channels, 4);
}

}  // namespace
