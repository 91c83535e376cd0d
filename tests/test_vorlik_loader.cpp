/*
 * Checks the plug-in from the host's side: what NodeLoader hands out, what the registered nodes
 * declare, how failed or repeated library loads are reported, and what the render program prints.
 * The NodeLoader tests call the function directly on a local AtNodeLib, while tests that look up
 * node entries first call register_vorlik_nodes. The node registry and the message log belong to
 * the host and are shared within the process, so tests that read messages clear the log just
 * before the load they examine. The render program tests start a separate process and search its
 * text output.
 */
#include "lens_models/lens_names.h"
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <memory>

namespace {

TEST(NodeLoader, HandsOutFourNodeTypesInRegistryOrder) {
    struct Expected {
        const char* name;
        int node_type;
    };
    const Expected expected[] = {{"vorlik_camera", AI_NODE_CAMERA},
                                 {"vorlik_filter", AI_NODE_FILTER},
                                 {"imager_vorlik", AI_NODE_DRIVER},
                                 {"vorlik_operator", AI_NODE_OPERATOR}};
    for (int i = 0; i < 4; ++i) {
        // A fresh zeroed record per index, so a field the loader leaves unset cannot pass with the
        // previous node's value.
        AtNodeLib lib{};
        // The seed differs from AI_TYPE_NONE, which tells an untouched field from a written one:
        // index 3 must come back as 0x42, indices 0 to 2 as AI_TYPE_NONE.
        lib.output_type = 0x42;  // what the host handed in
        ASSERT_TRUE(NodeLoader(i, &lib)) << i;
        EXPECT_STREQ(lib.name, expected[i].name);
        EXPECT_EQ(lib.node_type, expected[i].node_type);
        EXPECT_STREQ(lib.version, "7.2.3.1");
        // The pointers are asserted from the outside in, because each check dereferences the one
        // before it; an EXPECT here would go on to crash on null.
        ASSERT_NE(lib.methods, nullptr);
        ASSERT_NE(lib.methods->cmethods, nullptr);
        ASSERT_NE(lib.methods->cmethods->Parameters, nullptr);
        // The operator keeps the output type it was given; the others set none.
        EXPECT_EQ(lib.output_type, i == 3 ? 0x42 : AI_TYPE_NONE) << expected[i].name;
    }
}

TEST(NodeLoader, RefusesIndicesOutsideTheTableAndWritesNothing) {
    // Index 4 is the first past the four entries. A host asks for 0, 1, 2 and so on until the
    // answer is false, so this refusal is what ends its walk.
    for (int index : {4, -1, 1000}) {
        AtNodeLib lib;
        // A non-zero fill makes a stray write of zero or null visible too, which a zeroed record
        // would hide from the memcmp below.
        std::memset(&lib, 0x5a, sizeof lib);
        AtNodeLib before = lib;
        EXPECT_FALSE(NodeLoader(index, &lib)) << index;
        EXPECT_EQ(std::memcmp(&lib, &before, sizeof lib), 0) << index;
    }
}

TEST(NodeLoader, CameraPluginHooksAreInstalledAtLoad) {
    AtNodeLib lib{};
    ASSERT_TRUE(NodeLoader(0, &lib));
    const AtCommonMethods* common = lib.methods->cmethods;
    ASSERT_NE(common->PluginInitialize, nullptr);
    ASSERT_NE(common->PluginCleanup, nullptr);
    // The same pointer slot links the two hooks: whatever PluginInitialize stores there is what
    // PluginCleanup receives.
    void* data = nullptr;
    EXPECT_TRUE(common->PluginInitialize(&data));
    common->PluginCleanup(data);
    // The other node types install no hooks.
    for (int i = 1; i < 4; ++i) {
        AtNodeLib other{};
        ASSERT_TRUE(NodeLoader(i, &other));
        EXPECT_EQ(other.methods->cmethods->PluginInitialize, nullptr);
        EXPECT_EQ(other.methods->cmethods->PluginCleanup, nullptr);
    }
}

// One expected parameter. Defaults are compared as the text the host prints, so an enum appears by
// its label and not its index, and the float 36 has no decimals.
struct ParamRow {
    const char* name;
    uint8_t type;
    const char* default_text;
};

// Rows are matched by position, so a parameter that is added, removed or moved needs the same
// change in this table, and a new total also changes the two 29s below.
TEST(CameraParameters, TwentyNineInDeclarationOrderWithDefaults) {
    test_support::register_vorlik_nodes();
    const ParamRow rows[] = {
        {"camera_type", AI_TYPE_ENUM, "ThinLens"},
        {"bidir_sample_mult", AI_TYPE_INT, "5"},
        {"units", AI_TYPE_ENUM, "cm"},
        {"sensor_width", AI_TYPE_FLOAT, "36"},
        {"enable_dof", AI_TYPE_BOOLEAN, "true"},
        {"fstop", AI_TYPE_FLOAT, "0"},
        {"focus_dist", AI_TYPE_FLOAT, "150"},
        {"aperture_blades_vorlik", AI_TYPE_INT, "0"},
        {"exp", AI_TYPE_FLOAT, "1"},
        {"lens_model", AI_TYPE_ENUM, "cooke__speed_panchro__1920__40mm"},
        {"wavelength", AI_TYPE_FLOAT, "550"},
        {"extra_sensor_shift", AI_TYPE_FLOAT, "0"},
        {"focal_length_vorlik", AI_TYPE_FLOAT, "35"},
        {"optical_vignetting", AI_TYPE_FLOAT, "0"},
        {"abb_spherical", AI_TYPE_FLOAT, "0.5"},
        {"abb_distortion", AI_TYPE_FLOAT, "0"},
        {"abb_coma", AI_TYPE_FLOAT, "0"},
        {"abb_chromatic", AI_TYPE_FLOAT, "0"},
        {"abb_chromatic_type", AI_TYPE_ENUM, "green_magenta"},
        {"bokeh_circle_to_square", AI_TYPE_FLOAT, "0"},
        {"bokeh_anamorphic", AI_TYPE_FLOAT, "0"},
        {"bokeh_enable_image", AI_TYPE_BOOLEAN, "false"},
        {"bokeh_image_path", AI_TYPE_STRING, "\"\""},
        {"vignetting_retries", AI_TYPE_INT, "15"},
        {"bidir_add_energy", AI_TYPE_FLOAT, "0"},
        {"bidir_add_energy_minimum_luminance", AI_TYPE_FLOAT, "2"},
        {"bidir_add_energy_transition", AI_TYPE_FLOAT, "1"},
        {"enable_bidir_transmission", AI_TYPE_BOOLEAN, "false"},
        {"enable_skydome", AI_TYPE_BOOLEAN, "false"},
    };
    const AtNodeEntry* entry = AiNodeEntryLookUp(AtString("vorlik_camera"));
    ASSERT_NE(entry, nullptr);
    int own = 0;
    for (int i = 0; i < AiNodeEntryGetNumParams(entry); ++i) {
        const AtParamEntry* p = AiNodeEntryGetParameter(entry, i);
        // Relies on matrix being the first parameter that is not the node's own; own then holds
        // the number of rows compared.
        if (AiParamGetName(p) == "matrix") break;  // the host's own camera parameters follow
        // Stops a 30th parameter from reading past the end of rows; the check after the loop
        // catches the opposite case, too few parameters.
        ASSERT_LT(own, 29);
        char text[256];
        EXPECT_EQ(AiParamGetName(p), rows[own].name);
        EXPECT_EQ(AiParamGetType(p), rows[own].type) << rows[own].name;
        EXPECT_STREQ(AiParamGetDefaultText(p, text, sizeof text), rows[own].default_text) << rows[own].name;
        ++own;
    }
    EXPECT_EQ(own, 29);

    // The enum labels form an array ended by a null pointer, so the length is found by walking it.
    const char** models = AiParamGetEnum(AiNodeEntryLookUpParameter(entry, AtString("lens_model")));
    int count = 0;
    while (models[count]) ++count;
    EXPECT_EQ(count, 44);
    // An enum value is an index into this list. Pinning the first, the last and the default
    // position shows a shift: a name inserted before position 16 would move the default design to
    // 17.
    EXPECT_STREQ(models[16], "cooke__speed_panchro__1920__40mm");
    EXPECT_STREQ(models[0], "angenieux__double_gauss__1953__49mm");
    EXPECT_STREQ(models[43], "zeiss__biotar__1927__45mm");
}

TEST(NodeMetadata, ForceUpdateOnThreeEntriesAndSubtypeOnTheImager) {
    test_support::register_vorlik_nodes();
    const AtString force_update("force_update");
    for (const char* name : {"vorlik_camera", "vorlik_filter", "vorlik_operator"}) {
        // Starts false, so a true value can only have been written by the lookup. The empty
        // AtString in the call asks for metadata of the node itself, not of a parameter.
        bool value = false;
        EXPECT_TRUE(AiMetaDataGetBool(AiNodeEntryLookUp(AtString(name)), AtString(), force_update, &value)) << name;
        EXPECT_TRUE(value) << name;
    }
    const AtNodeEntry* imager = AiNodeEntryLookUp(AtString("imager_vorlik"));
    bool unused = false;
    // The entry has to be absent on the imager; a stored value of false would make the lookup
    // succeed and fail this check.
    EXPECT_FALSE(AiMetaDataGetBool(imager, AtString(), force_update, &unused));
    AtString subtype;
    EXPECT_TRUE(AiMetaDataGetStr(imager, AtString(), AtString("subtype"), &subtype));
    EXPECT_EQ(subtype, "imager");
    ASSERT_EQ(AiNodeEntryGetNumParams(imager), 1);
    EXPECT_EQ(AiParamGetName(AiNodeEntryGetParameter(imager, 0)), "enable");
    EXPECT_EQ(AiNodeEntryGetNumParams(AiNodeEntryLookUp(AtString("vorlik_filter"))), 0);
    EXPECT_EQ(AiNodeEntryGetNumParams(AiNodeEntryLookUp(AtString("vorlik_operator"))), 0);
}

TEST(PluginLoading, SecondCopyOfTheLibraryIsReportedAsDuplicatesAndTheHostGoesOn) {
    test_support::register_vorlik_nodes();
    AiHostClearMessages();
    const std::string library = std::string(VORLIK_PLUGIN_DIR) + "/vorlik.so";
    // The path is a colon-separated list. Its first part holds nodes that are already registered,
    // the second does not exist, so one call exercises both kinds of report.
    AiLoadPlugins((library + ":/nonexistent/vorlik-plugins").c_str());
    const auto duplicates = test_support::messages_containing("is already installed", AI_HOST_WARNING);
    // One warning per node type in the library, hence four.
    EXPECT_EQ(duplicates.size(), 4u);
    for (const std::string& text : duplicates) EXPECT_NE(text.find(library), std::string::npos) << text;
    bool missing_reported = false;
    for (const AtHostPluginFailure& f : AiHostPluginFailures()) {
        // The failure is recorded under the path as it was given, with a reason that must not be
        // blank.
        if (f.file == "/nonexistent/vorlik-plugins") missing_reported = !f.reason.empty();
    }
    EXPECT_TRUE(missing_reported);
    EXPECT_NE(AiNodeEntryLookUp(AtString("vorlik_camera")), nullptr);
}

// Runs a shell command and returns what it printed. Error output is included only if the command
// redirects it with 2>&1. If popen fails the result is empty, and unique_ptr does not call pclose
// on null. Lines longer than the buffer arrive in pieces and are joined again.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

TEST(RenderProgram, ListsThePluginNodesWithTheirKinds) {
    const std::string out = run(std::string(VORLIK_RENDER_EXE) + " -l " + VORLIK_PLUGIN_DIR + " -nodes 2>&1");
    for (const char* line : {"vorlik_camera", "vorlik_filter", "imager_vorlik", "vorlik_operator"}) {
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
    EXPECT_NE(out.find("operator"), std::string::npos);
    const std::string info = run(std::string(VORLIK_RENDER_EXE) + " -l " + VORLIK_PLUGIN_DIR + " -info vorlik_camera 2>&1");
    // These are the first and last of the node's own parameters, so comparing their positions
    // checks that the listing follows declaration order.
    EXPECT_LT(info.find("camera_type"), info.find("enable_skydome"));
    EXPECT_NE(info.find("cooke__speed_panchro__1920__40mm"), std::string::npos);
    EXPECT_NE(run(std::string(VORLIK_RENDER_EXE) + " --version").find("7.2.3.1"), std::string::npos);
}

}  // namespace

namespace {

// Broken libraries in a plug-in directory are reported with their path and skipped;
// the good one beside them still loads.
TEST(PluginLoading, TruncatedAndCorruptLibrariesAreSkippedWithTheirPath) {
    test_support::register_vorlik_nodes();
    // The process id keeps test runs that share a temporary directory apart.
    const std::string dir = ::testing::TempDir() + "/vorlik_broken_plugins_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    std::ifstream in(std::string(VORLIK_PLUGIN_DIR) + "/vorlik.so", std::ios::binary);
    const std::string library((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Also guards the code below: a library that could not be read gives an empty string, and the
    // overwrite up to byte 4096 would then run out of bounds.
    ASSERT_GT(library.size(), 100000u);
    struct Broken {
        const char* name;
        std::string bytes;
    };
    std::string corrupt = library;
    // Bytes 0 to 63 stay intact, the size of a 64-bit ELF header, so the file still looks like a
    // library and fails at a later stage than text.so does.
    for (size_t i = 64; i < 4096; ++i) corrupt[i] = static_cast<char>(0xA5);  // program headers overwritten
    const Broken broken[] = {{"empty.so", ""},
                             {"text.so", "not a library at all\n"},
                             {"header_only.so", library.substr(0, 64)},
                             {"half.so", library.substr(0, library.size() / 2)},
                             {"corrupt.so", corrupt}};
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the host opens it.
    for (const Broken& b : broken) std::ofstream(dir + "/" + b.name, std::ios::binary) << b.bytes;
    AiHostClearMessages();
    AiLoadPlugins(dir.c_str());
    for (const Broken& b : broken) {
        const std::string path = dir + "/" + b.name;
        bool reported = false;
        // The recorded path must equal directory, one slash and file name exactly. Other failures
        // in the list are passed over.
        for (const AtHostPluginFailure& f : AiHostPluginFailures()) reported = reported || (f.file == path && !f.reason.empty());
        EXPECT_TRUE(reported) << path;
        EXPECT_FALSE(test_support::messages_containing(path, AI_HOST_WARNING).empty()) << path;
    }
    EXPECT_NE(AiNodeEntryLookUp(AtString("vorlik_camera")), nullptr);
    std::filesystem::remove_all(dir);
}

TEST(PluginLoading, AnEmptyDirectorySaysThatNoPlugInWasFound) {
    const std::string dir = ::testing::TempDir() + "/vorlik_no_plugins_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    // A host session is enough here, as the test looks at messages and needs no registered node.
    // The log is cleared afterwards so that start-up messages do not count.
    AiBegin();
    AiHostClearMessages();
    AiLoadPlugins(dir.c_str());
    EXPECT_EQ(test_support::messages_containing("no plug-in found in " + dir, AI_HOST_WARNING).size(), 1u);
    std::filesystem::remove_all(dir);
}

}  // namespace
