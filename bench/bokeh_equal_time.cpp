// Equal-time bokeh: scenes/bokeh.ass (thin lens) and scenes/bokeh_real_lens.ass (the default
// real lens design) rendered with the bidirectional filter (operator, filter
// and imager as in the scene) and without it (no operator, no imager, a one-pixel box filter,
// the reconstruction of a splat), at several AA settings, side by side in one run. Each image
// is compared with two references rendered without the filter at a high AA with sample seeds of
// their own, over the pixels of the bokeh highlights: the references' mean luminance (mean of
// r, g and b) above a threshold. The error is the true RMSE, sqrt(mean((x - r1)(x - r2))): the
// references' own noise, independent of each other and of x, drops out of the mean.
// The renders run twice, interleaved (filter and plain by turns), the second time in reverse.
//
// Counters per render: rmse (the true RMSE over the highlight pixels, RGB), mean and
// reference_mean (mean luminance over them), pixels (their number), aa, mult (the camera's
// "bidir_sample_mult"; 0 for plain renders).
// Environment: BOKEH_REFERENCE_AA (default 64; the references are rendered with AA_seed 1 and
// 2, the others with 0), BOKEH_THREADS (default 6), BOKEH_THRESHOLD (default 0.35),
// BOKEH_XRES and BOKEH_YRES (the frame, default the scene's 640 x 360), BOKEH_IMAGE_DIR (when set, every render's RGBA is also
// written there as bokeh_<plain|filter>_aa<N>.png, the reference as bokeh_reference.png, and
// the renders' float pixels beside them as .raw files in the cache's layout),
// BOKEH_REFERENCE_CACHE (a file: the references' pixels are read from it, with ".seed1" and
// ".seed2" appended, when it holds an image of the frame's size, else rendered and written to
// it; the real lens's references add ".real_lens"), BOKEH_REAL_REFERENCE_AA (default 32: the
// real lens's references, whose camera rays cost several times the thin lens's).
#include <benchmark/benchmark.h>

#include <ai.h>
#include <ai_host.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_nodes.h"

namespace {

int env_int(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}
float env_float(const char* name, float fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? static_cast<float>(std::atof(v)) : fallback;
}

// The plug-in's node types and the capture imager that keeps the final pixels of the frame.
void register_nodes()
{
    test_support::register_vorlik_nodes(AI_HOST_ERROR);
    render_support::register_test_nodes();
}

struct Image {
    int width = 0, height = 0;
    std::vector<float> rgba;
    double seconds = 0.0;
    float luminance(size_t i) const { return (rgba[4 * i] + rgba[4 * i + 1] + rgba[4 * i + 2]) / 3.0f; }
};

// The demo scenes: 0 the thin lens, 1 the default real lens design.
const char* const scene_files[2] = {"bokeh.ass", "bokeh_real_lens.ass"};
const char* const scene_names[2] = {"bokeh", "bokeh_real_lens"};

// One render of a demo scene; an empty image when it fails.
Image render(int scene_index, bool bidirectional, int aa, const std::string& png, int seed = 0, int mult = 0)
{
    register_nodes();
    AtUniverse* universe = AiUniverse();
    const std::string scene = std::string(VORLIK_SOURCE_DIR) + "/scenes/" + scene_files[scene_index];
    Image image;
    if (!AiSceneLoad(universe, scene.c_str(), nullptr)) {
        AiUniverseDestroy(universe);
        return image;
    }
    AtNode* options = AiUniverseGetOptions(universe);
    AiNodeSetInt(options, AtString("AA_samples"), aa);
    AiNodeSetInt(options, AtString("AA_seed"), seed);
    AiNodeSetInt(options, AtString("threads"), env_int("BOKEH_THREADS", 6));
    AiNodeSetInt(options, AtString("xres"), env_int("BOKEH_XRES", AiNodeGetInt(options, AtString("xres"))));
    AiNodeSetInt(options, AtString("yres"), env_int("BOKEH_YRES", AiNodeGetInt(options, AtString("yres"))));
    image.width = AiNodeGetInt(options, AtString("xres"));
    image.height = AiNodeGetInt(options, AtString("yres"));

    if (mult > 0) AiNodeSetInt(AiNodeLookUpByName(universe, AtString("cam")), AtString("bidir_sample_mult"), mult);
    AtNode* capture = AiNode(universe, AtString("capture_imager"), AtString("bench_capture"));
    std::vector<AtNode*> drop;
    AtNodeIterator* it = AiUniverseGetNodeIterator(universe, AI_NODE_ALL);
    while (!AiNodeIteratorFinished(it)) {
        AtNode* node = AiNodeIteratorGetNext(it);
        const std::string type = AiNodeEntryGetName(AiNodeGetNodeEntry(node));
        if (type == "driver_exr" || type == "driver_png") {
            const std::string ext = type.substr(type.rfind('_') + 1);
            const std::string file = !png.empty() && ext == "png" ? png : "/tmp/vorlik_bench_bokeh." + ext;
            AiNodeSetStr(node, AtString("filename"), AtString(file.c_str()));
            AtNode* imager = static_cast<AtNode*>(AiNodeGetPtr(node, AtString("input")));
            if (ext == "exr") {
                AiNodeSetPtr(node, AtString("input"), capture);
                AiNodeSetPtr(capture, AtString("input"), bidirectional ? imager : nullptr);
            } else if (!bidirectional) {
                AiNodeSetPtr(node, AtString("input"), nullptr);
            }
        }
        if (!bidirectional && type == "vorlik_operator") drop.push_back(node);
    }
    AiNodeIteratorDestroy(it);
    if (!bidirectional) {
        for (AtNode* node : drop) AiNodeDestroy(node);
        AtNode* box = AiNode(universe, AtString("box_filter"), AtString("bench_box"));
        AiNodeSetFlt(box, AtString("width"), 1.0f);
        AiHostSetParameterText(options, "outputs", "2 1 STRING \"RGBA RGBA bench_box exr\" \"RGB RGB bench_box png\"",
                               nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(render_support::capture_mutex);
        render_support::captured.clear();
    }
    const AtRenderErrorCode result = AiRender(AiUniverseGetRenderSession(universe));
    image.seconds = AiHostLastRenderStats().seconds;
    AiUniverseDestroy(universe);
    if (result != AI_SUCCESS) return Image();
    std::lock_guard<std::mutex> lock(render_support::capture_mutex);
    const render_support::Image& rgba = render_support::captured["RGBA"];
    if (rgba.channels != 4) return Image();
    image.rgba = rgba.pixels;
    return image;
}

std::string image_path(const char* name)
{
    const char* dir = std::getenv("BOKEH_IMAGE_DIR");
    return dir && *dir ? std::string(dir) + "/" + name : std::string();
}

// Raw cache of a reference image: width, height, then the RGBA floats.
Image read_cache(const char* path)
{
    Image image;
    FILE* f = std::fopen(path, "rb");
    if (!f) return image;
    int size[2] = {0, 0};
    if (std::fread(size, sizeof size, 1, f) == 1 && size[0] > 0 && size[1] > 0 && size[0] < 100000 &&
        size[1] < 100000) {
        std::vector<float> rgba(static_cast<size_t>(size[0]) * size[1] * 4);
        if (std::fread(rgba.data(), sizeof(float), rgba.size(), f) == rgba.size()) {
            image.width = size[0];
            image.height = size[1];
            image.rgba = std::move(rgba);
        }
    }
    std::fclose(f);
    return image;
}
void write_cache(const char* path, const Image& image)
{
    if (image.rgba.empty()) return;
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    const int size[2] = {image.width, image.height};
    std::fwrite(size, sizeof size, 1, f);
    std::fwrite(image.rgba.data(), sizeof(float), image.rgba.size(), f);
    std::fclose(f);
}

struct Reference {
    Image image[2];
    std::vector<size_t> highlight;
    double mean = 0.0;
};
int reference_aa(int scene_index)
{
    return scene_index == 0 ? env_int("BOKEH_REFERENCE_AA", 64) : env_int("BOKEH_REAL_REFERENCE_AA", 32);
}
Reference make_reference(int scene_index)
{
    Reference r;
    for (int k = 0; k < 2; ++k) {
        const char* cache_env = std::getenv("BOKEH_REFERENCE_CACHE");
        std::string cache = cache_env && *cache_env ? cache_env : "";
        if (!cache.empty()) cache += (scene_index == 1 ? ".real_lens" : "") + std::string(k == 0 ? ".seed1" : ".seed2");
        Image& image = r.image[k];
        if (!cache.empty()) image = read_cache(cache.c_str());
        const int xres = env_int("BOKEH_XRES", 640), yres = env_int("BOKEH_YRES", 360);
        if (image.width != xres || image.height != yres) image = Image();
        if (image.rgba.empty()) {
            // Seeds of their own, so that their noise is correlated neither with the renders' nor
            // with each other's.
            const std::string png = std::string(scene_names[scene_index]) + "_reference" + std::to_string(k + 1) + ".png";
            image = render(scene_index, false, reference_aa(scene_index), image_path(png.c_str()), k + 1);
            if (!cache.empty()) write_cache(cache.c_str(), image);
        }
    }
    if (r.image[0].rgba.size() != r.image[1].rgba.size()) return r;
    const float threshold = env_float("BOKEH_THRESHOLD", 0.35f);
    for (size_t i = 0; i < r.image[0].rgba.size() / 4; ++i)
        if (0.5f * (r.image[0].luminance(i) + r.image[1].luminance(i)) > threshold) r.highlight.push_back(i);
    for (size_t i : r.highlight) r.mean += 0.5 * (r.image[0].luminance(i) + r.image[1].luminance(i));
    if (!r.highlight.empty()) r.mean /= static_cast<double>(r.highlight.size());
    return r;
}
const Reference& reference(int scene_index)
{
    if (scene_index == 0) {
        static const Reference thin_lens = make_reference(0);
        return thin_lens;
    }
    static const Reference real_lens = make_reference(1);
    return real_lens;
}

void BM_Bokeh(benchmark::State& state)
{
    const bool bidirectional = state.range(0) != 0;
    const int aa = static_cast<int>(state.range(1));
    const int scene_index = state.range(2) != 0 ? 1 : 0;
    const int mult = bidirectional ? static_cast<int>(state.range(3)) : 0;
    state.SetLabel(scene_names[scene_index]);
    const Reference& ref = reference(scene_index);
    if (ref.highlight.empty()) {
        state.SkipWithError("reference render failed or has no highlight pixels");
        return;
    }
    double rmse = 0.0, mean = 0.0;
    for (auto _ : state) {
        const std::string name = std::string(scene_names[scene_index]) + "_" + (bidirectional ? "filter" : "plain") +
                                 "_aa" + std::to_string(aa) + (mult ? "_mult" + std::to_string(mult) : "") + ".png";
        const std::string png = image_path(name.c_str());
        const Image image = render(scene_index, bidirectional, aa, png, 0, mult);
        if (image.rgba.size() != ref.image[0].rgba.size()) {
            state.SkipWithError("render failed");
            return;
        }
        if (!png.empty()) write_cache((png.substr(0, png.size() - 4) + ".raw").c_str(), image);
        state.SetIterationTime(image.seconds);
        double product = 0.0;
        mean = 0.0;
        for (size_t i : ref.highlight) {
            for (int c = 0; c < 3; ++c) {
                const double x = image.rgba[4 * i + c];
                product += (x - ref.image[0].rgba[4 * i + c]) * (x - ref.image[1].rgba[4 * i + c]);
            }
            mean += image.luminance(i);
        }
        const double n = static_cast<double>(ref.highlight.size());
        rmse = std::sqrt(std::max(0.0, product / (3.0 * n)));
        mean /= n;
    }
    state.counters["rmse"] = rmse;
    state.counters["mean"] = mean;
    state.counters["reference_mean"] = ref.mean;
    state.counters["pixels"] = static_cast<double>(ref.highlight.size());
    state.counters["aa"] = aa;
    state.counters["mult"] = mult;
    state.counters["threshold"] = env_float("BOKEH_THRESHOLD", 0.35f);
    state.counters["reference_aa"] = reference_aa(scene_index);
    state.counters["threads"] = env_int("BOKEH_THREADS", 6);
    state.counters["xres"] = ref.image[0].width;
    state.counters["yres"] = ref.image[0].height;
}

// Per scene: the filter at its default "bidir_sample_mult" (5) and at 1, plain sampling up to a
// higher AA; filter and plain renders by turns, then the whole list again in reverse.
void arguments(benchmark::internal::Benchmark* b)
{
    std::vector<std::vector<int64_t>> once;
    for (int scene : {0, 1}) {
        const std::vector<std::vector<int64_t>> filter = {{1, 3, scene, 5}, {1, 4, scene, 5}, {1, 6, scene, 5},
                                                          {1, 8, scene, 5}, {1, 4, scene, 1}, {1, 8, scene, 1}};
        std::vector<std::vector<int64_t>> plain;
        for (int aa : {3, 4, 6, 8, 12, 16, 24, 32}) plain.push_back({0, aa, scene, 0});
        for (size_t k = 0; k < std::max(filter.size(), plain.size()); ++k) {
            if (k < filter.size()) once.push_back(filter[k]);
            if (k < plain.size()) once.push_back(plain[k]);
        }
    }
    for (int repetition : {0, 1}) {
        std::vector<std::vector<int64_t>> list = once;
        if (repetition == 1) std::reverse(list.begin(), list.end());
        for (std::vector<int64_t> args : list) {
            args.push_back(repetition);
            b->Args(args);
        }
    }
}

BENCHMARK(BM_Bokeh)->ArgNames({"filter", "aa", "real_lens", "mult", "rep"})->Apply(arguments)->Iterations(1)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
