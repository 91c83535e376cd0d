// vorlik_render: loads plug-ins, lists node types and renders scenes.
#include "host_internal.h"
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// Embree builds its trees on TBB's worker threads, whose own synchronisation the
// uninstrumented library hides from the race detector.
extern "C" const char* __tsan_default_suppressions() { return "race:libtbb.so\n"; }
#endif

namespace {
// Printed by -h, after an unknown option or a missing value, and when the command line asks for
// nothing. The parser in main does not read this text, so a new option has to be added in both
// places.
const char* usage_text =
    "usage: vorlik_render [options]\n"
    "  -i SCENE        render a scene file\n"
    "  -o FILE         write the image to FILE (the format follows its extension). With several\n"
    "                  drivers each writes its own file: FILE's name with the driver's own\n"
    "                  extension, and \"_DRIVER\" added where two drivers share an extension\n"
    "  -r W H          image size\n"
    "  -as N           camera samples per pixel: N x N\n"
    "  -t N            render threads (0: all cores)\n"
    "  -set NODE.PARAM VALUE   set a parameter after the scene is read (repeatable)\n"
    "  -v LEVEL        messages shown: 0 errors, 1 warnings, 2 info, 3 debug\n"
    "  -l DIR          add a plug-in directory or file (repeatable; ARNOLD_PLUGIN_PATH is read too)\n"
    "  -nodes          list every node type with its kind\n"
    "  -info TYPE      list the parameters and metadata of a node type\n"
    "  --version       print the host API version\n"
    "  -h, --help      this text\n";

// Array labels are built in a per-thread buffer that the next array parameter overwrites, so a
// caller must print or copy the result before calling again.
const char* param_type_label(const AtParamEntry* p) {
    static thread_local char label[64];
    if (AiParamGetType(p) == AI_TYPE_ARRAY) {
        std::snprintf(label, sizeof label, "ARRAY %s", AiParamGetTypeName(AiParamGetSubType(p)));
        return label;
    }
    return AiParamGetTypeName(AiParamGetType(p));
}

void list_nodes() {
    AtNodeEntryIterator* it = AiUniverseGetNodeEntryIterator(AI_NODE_ALL);
    std::printf("%-36s %-10s %s\n", "node type", "kind", "origin");
    while (!AiNodeEntryIteratorFinished(it)) {
        const AtNodeEntry* e = AiNodeEntryIteratorGetNext(it);
        std::printf("%-36s %-10s %s\n", AiNodeEntryGetName(e), AiNodeEntryGetTypeName(e), AiNodeEntryGetFilename(e));
    }
    AiNodeEntryIteratorDestroy(it);
}

// Metadata is keyed by a pair of parameter name and item name. An empty param selects the items of
// the node type itself, which is how info prints its first block.
void print_metadata(const AtNodeEntry* e, const std::string& param) {
    for (const auto& item : e->metadata) {
        if (item.first.first != param) continue;
        const AtMetaDataValue& m = item.second;
        char value[256];
        switch (m.type) {
            case AI_TYPE_BOOLEAN: std::snprintf(value, sizeof value, "%s", m.value.b ? "true" : "false"); break;
            case AI_TYPE_INT: std::snprintf(value, sizeof value, "%d", m.value.i); break;
            case AI_TYPE_FLOAT: std::snprintf(value, sizeof value, "%g", static_cast<double>(m.value.f)); break;
            // Types other than the three above are printed from the string member, in quotes, and
            // cut at the buffer's size.
            default: std::snprintf(value, sizeof value, "\"%s\"", m.value.s.c_str()); break;
        }
        std::printf("    metadata %s = %s\n", item.first.second.c_str(), value);
    }
}

int info(const char* type) {
    const AtNodeEntry* e = AiNodeEntryLookUp(AtString(type));
    if (!e) {
        std::fprintf(stderr, "vorlik_render: unknown node type \"%s\"\n", type);
        return 1;
    }
    std::printf("node:         %s\n", AiNodeEntryGetName(e));
    std::printf("kind:         %s\n", AiNodeEntryGetTypeName(e));
    std::printf("output:       %s\n", AiParamGetTypeName(static_cast<uint8_t>(AiNodeEntryGetOutputType(e))));
    std::printf("origin:       %s\n", AiNodeEntryGetFilename(e));
    std::printf("metadata:\n");
    print_metadata(e, "");
    std::printf("\n%-4s %-40s %-14s %s\n", "#", "parameter", "type", "default");
    int number = 0;
    // Set once the heading has been printed, so it appears a single time, ahead of the first
    // parameter marked host_common; the numbering carries on across it.
    bool host_common_heading = false;
    for (int i = 0; i < AiNodeEntryGetNumParams(e); ++i) {
        const AtParamEntry* p = AiNodeEntryGetParameter(e, i);
        if (p->host_common && !host_common_heading) {
            std::printf("host parameters of every %s:\n", AiNodeEntryGetTypeName(e));
            host_common_heading = true;
        }
        char def[512];
        std::printf("%-4d %-40s %-14s %s\n", ++number, AiParamGetName(p).c_str(), param_type_label(p),
                    AiParamGetDefaultText(p, def, sizeof def));
        if (const char** values = AiParamGetEnum(p)) {
            std::printf("     values:");
            // The list ends with a null pointer, and a value's position in it is the number
            // printed beside it, starting at 0.
            for (int v = 0; values[v]; ++v) std::printf(" %d=%s", v, values[v]);
            std::printf("\n");
        }
        print_metadata(e, AiParamGetName(p).c_str());
    }
    return 0;
}

// Called by the host while AiRender runs; the carriage return makes each call rewrite one stderr
// line. The remaining time assumes an even pace: 25 of 100 buckets after 10 s gives 10 * 0.75 /
// 0.25 = 30 s.
void progress(int done, int total, double seconds) {
    // A total of zero counts as finished, which avoids the division and prints 100%.
    const double fraction = total > 0 ? static_cast<double>(done) / total : 1.0;
    std::fprintf(stderr, "\rrendering %3d%% of %d buckets, %.1f s elapsed", static_cast<int>(fraction * 100.0 + 0.5),
                 total, seconds);
    // The time left is known once a bucket is done.
    if (fraction > 0 && done < total)
        std::fprintf(stderr, ", %.1f s remaining", seconds * (1.0 - fraction) / fraction);
    // Blanks cover the end of the previous text when this one is slightly shorter, as when the
    // remaining time drops from 10.0 to 9.9.
    std::fprintf(stderr, "          ");
    if (done >= total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

// Divides until the number is below 1024 or the units run out: 1536 becomes "1.5 KB", while 2048
// GB stays "2048.0 GB".
std::string human_bytes(double bytes) {
    const char* units[] = {"B", "KB", "MB", "GB"};
    int u = 0;
    while (bytes >= 1024.0 && u < 3) bytes /= 1024.0, ++u;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", bytes, units[u]);
    return text;
}

std::string extension_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot inside a directory name does not count, as in "v1.2/img", nor does one that begins the
    // file name, as in "out/.exr". Without a slash, slash + 1 wraps from npos to 0, so the last
    // test also catches a bare ".exr".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return "";
    return path.substr(dot + 1);
}

// -o: one driver writes FILE; several each write FILE's name with their own extension,
// with the driver's name added where two would otherwise share a file. False, with the
// reason, when several drivers would derive their names from a device.
bool apply_output_name(AtUniverse* universe, const std::string& output) {
    std::vector<AtNode*> drivers;
    AtNodeIterator* it = AiUniverseGetNodeIterator(universe, AI_NODE_DRIVER);
    while (!AiNodeIteratorFinished(it)) {
        AtNode* driver = AiNodeIteratorGetNext(it);
        // Imagers such as imager_denoiser_oidn are registered as drivers too but declare no
        // filename, so this test keeps them out of the count and the renaming.
        if (AiNodeLookUpParameter(driver, AtString("filename"))) drivers.push_back(driver);
    }
    AiNodeIteratorDestroy(it);
    // A single driver takes the name exactly as given, whatever its extension, and may therefore
    // also write to a device.
    if (drivers.size() == 1) {
        AiNodeSetStr(drivers[0], AtString("filename"), AtString(output.c_str()));
        return true;
    }
    struct stat info {};
    // A path that does not exist yet passes, since stat fails. An existing one must be a regular
    // file, because a name derived from /dev/null would be a new file next to the device.
    if (stat(output.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "vorlik_render: -o %s is no file name: the scene's %zu drivers each write a file named "
                             "after it\n", output.c_str(), drivers.size());
        return false;
    }
    const std::string ext = extension_of(output);
    const std::string stem = ext.empty() ? output : output.substr(0, output.size() - ext.size() - 1);
    std::vector<std::string> exts;
    for (AtNode* driver : drivers) {
        // The driver's present filename decides its extension, so one chosen by the scene or by
        // -set is kept; only a name without an extension falls back on the node type.
        std::string own = extension_of(AiNodeGetStr(driver, AtString("filename")).c_str());
        if (own.empty()) {
            const std::string type = AiNodeEntryGetName(AiNodeGetNodeEntry(driver));
            own = type == "driver_png" ? "png" : type == "driver_tiff" ? "tif" : "exr";
        }
        exts.push_back(own);
    }
    for (size_t i = 0; i < drivers.size(); ++i) {
        // The count includes the driver itself, so more than one means a clash, and it needs the
        // extensions of later drivers too, hence the separate loop above. With -o img.png, EXR
        // drivers a and b and one PNG driver get img_a.exr, img_b.exr and img.png.
        const bool shared = std::count(exts.begin(), exts.end(), exts[i]) > 1;
        const std::string name = stem + (shared ? std::string("_") + AiNodeGetName(drivers[i]) : "") + "." + exts[i];
        AiNodeSetStr(drivers[i], AtString("filename"), AtString(name.c_str()));
        AiMsgInfo("-o: driver %s writes %s", AiNodeGetName(drivers[i]), name.c_str());
    }
    return true;
}

// One -set option as typed; target is split into node and parameter only after the scene is
// loaded.
struct Override {
    std::string target, value;
};

// Returns the exit status. An xres or aa of 0 and a negative threads mean the option was not given
// and leave the scene's values alone; threads of 0 is a real request, for all cores.
int render_scene(const char* scene, const char* output, int xres, int yres, int aa, int threads,
                 const std::vector<Override>& overrides) {
    AtUniverse* universe = AiUniverseGetOptions(nullptr)->universe;
    if (!AiSceneLoad(universe, scene, nullptr)) {
        std::fprintf(stderr, "vorlik_render: %s has errors; nothing rendered\n", scene);
        return 1;
    }
    AtNode* options = AiUniverseGetOptions(universe);
    if (xres > 0) {
        AiNodeSetInt(options, AtString("xres"), xres);
        AiNodeSetInt(options, AtString("yres"), yres);
    }
    if (aa > 0) AiNodeSetInt(options, AtString("AA_samples"), aa);
    if (threads >= 0) AiNodeSetInt(options, AtString("threads"), threads);
    // Overrides follow -r, -as and -t and run in command-line order, so the last setting of a
    // parameter stands. -o is applied later still and replaces a filename set here.
    for (const Override& o : overrides) {
        // Splitting at the last dot lets node names contain dots: "rig.key.intensity" is the
        // parameter intensity of the node rig.key.
        const size_t dot = o.target.rfind('.');
        AtNode* node = dot == std::string::npos ? nullptr
                                                : AiNodeLookUpByName(universe, AtString(o.target.substr(0, dot).c_str()));
        // Prepared for a failed lookup; when the node exists, AiHostSetParameterText gets the
        // string to describe its own failure. Without a dot the whole target is quoted as the
        // name.
        std::string error = "no node named \"" + o.target.substr(0, dot) + "\"";
        if (!node || !AiHostSetParameterText(node, o.target.substr(dot + 1).c_str(), o.value.c_str(), &error)) {
            std::fprintf(stderr, "vorlik_render: -set %s: %s\n", o.target.c_str(), error.c_str());
            return 1;
        }
    }
    if (output) {
        struct stat info {};
        if (*output == '\0' || (stat(output, &info) == 0 && S_ISDIR(info.st_mode))) {
            // One format serves both cases: an empty name prints -o "": give a file name, and a
            // directory out prints -o "out" is a directory: give a file name inside it.
            std::fprintf(stderr, "vorlik_render: -o %s%s%s: give a file name%s\n", *output ? "\"" : "\"\"", output,
                         *output ? "\" is a directory" : "", *output ? " inside it" : "");
            return 1;
        }
        if (!apply_output_name(universe, output)) return 1;
    }
    AiHostSetProgressCallback(progress);
    const AtRenderErrorCode result = AiRender(AiUniverseGetRenderSession(universe));
    AiHostSetProgressCallback(nullptr);
    const AtHostRenderStats stats = AiHostLastRenderStats();
    if (result != AI_SUCCESS) {
        std::fprintf(stderr, "vorlik_render: render failed: %s\n",
                     stats.abort_reason.empty() ? "see the errors above" : stats.abort_reason.c_str());
        return 1;
    }
    // Linux gives ru_maxrss in kilobytes, hence the factor of 1024 below. It is the peak of the
    // whole process, scene loading included.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "render time %.2f s on %d threads, %lld camera samples (%.2f M samples/s), peak memory %s",
                 stats.seconds, stats.threads, static_cast<long long>(stats.camera_samples),
                 stats.seconds > 0 ? static_cast<double>(stats.camera_samples) / stats.seconds / 1.0e6 : 0.0,
                 human_bytes(static_cast<double>(usage.ru_maxrss) * 1024.0).c_str());
    // The plug-in reports only what it holds at the end of the render.
    if (stats.vorlik_memory != 0)
        std::fprintf(stderr, ", \"vorlik\" memory %s", human_bytes(static_cast<double>(stats.vorlik_memory)).c_str());
    std::fprintf(stderr, "\n");
    return 0;
}
}  // namespace

// The whole command line is parsed before AiBegin, so a usage error can exit with nothing to shut
// down. After that -nodes, -info and -i may be combined and run in that order.
int main(int argc, char** argv) {
    std::vector<std::string> plugin_dirs;
    bool want_nodes = false;
    const char* info_type = nullptr;
    const char* scene = nullptr;
    const char* output = nullptr;
    // For threads and verbosity 0 is a valid choice, so -1 means not given; the other three accept
    // nothing below 1, so 0 serves.
    int xres = 0, yres = 0, aa = 0, threads = -1, verbosity = -1;
    std::vector<Override> overrides;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference and advances it, so the value is not parsed as an option. The
        // value may begin with a dash, which lets -set pass negative numbers.
        auto need_value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vorlik_render: %s needs a value\n%s", option, usage_text);
                std::exit(1);
            }
            return argv[++i];
        };
        auto need_int = [&](const char* option, int low, int high) {
            const char* text = need_value(option);
            char* end = nullptr;
            // strtol reports overflow through errno and leaves it untouched on success, so an old
            // value has to be cleared first.
            errno = 0;
            const long value = std::strtol(text, &end, 10);
            const bool out_of_range = errno == ERANGE;
            // Empty text and trailing characters, as in "12x", are refused along with values
            // outside low to high, so the cast to int below loses nothing.
            if (*text == '\0' || *end != '\0' || out_of_range || value < low || value > high) {
                std::fprintf(stderr, "vorlik_render: %s needs a whole number from %d to %d, not \"%s\"\n", option, low,
                             high, text);
                std::exit(1);
            }
            return static_cast<int>(value);
        };
        if (arg == "-h" || arg == "--help") {
            std::printf("%s", usage_text);
            return 0;
        } else if (arg == "--version") {
            std::printf("vorlik_render, host API %s\n", AI_VERSION);
            return 0;
        } else if (arg == "-l") {
            plugin_dirs.push_back(need_value("-l"));
        } else if (arg == "-nodes") {
            want_nodes = true;
        } else if (arg == "-info") {
            info_type = need_value("-info");
        } else if (arg == "-i") {
            scene = need_value("-i");
        } else if (arg == "-o") {
            output = need_value("-o");
        } else if (arg == "-r") {
            xres = need_int("-r", 1, 32768);
            yres = need_int("-r", 1, 32768);
        } else if (arg == "-as") {
            aa = need_int("-as", 1, 64);
        } else if (arg == "-t") {
            threads = need_int("-t", 0, 1024);
        } else if (arg == "-v") {
            verbosity = need_int("-v", 0, 3);
        } else if (arg == "-set") {
            const char* target = need_value("-set");
            overrides.push_back({target, need_value("-set")});
        } else {
            std::fprintf(stderr, "vorlik_render: unknown option %s\n%s", arg.c_str(), usage_text);
            return 1;
        }
    }

    if (verbosity >= 0) {
        const int levels[] = {AI_HOST_ERROR, AI_HOST_WARNING, AI_HOST_INFO, AI_HOST_DEBUG};
        AiHostSetConsoleLevel(levels[verbosity > 3 ? 3 : verbosity]);
    }
    AiBegin();
    // Plug-ins load before the listing, the lookup and the scene, since each of these may name
    // node types that come from them.
    for (const std::string& dir : plugin_dirs) AiLoadPlugins(dir.c_str());
    int status = 0;
    if (want_nodes) list_nodes();
    if (info_type) status = info(info_type);
    // An unknown -info type skips the render and keeps its exit status of 1.
    if (scene && status == 0) status = render_scene(scene, output, xres, yres, aa, threads, overrides);
    if (!want_nodes && !info_type && !scene) std::printf("%s", usage_text);
    AiEnd();
    return status;
}
