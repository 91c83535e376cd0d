// AiRender: operator cooks, node set-up, bucketed multi-threaded sampling and filtering,
// imagers over the finished frame, driver files, then finish and clean-up.
#include "render_internal.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <map>
#include <functional>
#include <limits>

namespace host {
namespace {

// Parameter names used in several places, built once as AtString.
const AtString s_outputs("outputs"), s_aov_shaders("aov_shaders"), s_camera("camera"), s_input("input"),
    s_filename("filename"), s_aov_name("aov_name"), s_shutter_start("shutter_start"), s_shutter_end("shutter_end"),
    s_near_clip("near_clip"), s_far_clip("far_clip"), s_screen_window_min("screen_window_min"),
    s_screen_window_max("screen_window_max");

// Guards last_stats, which is replaced as a whole when a render ends.
std::mutex stats_mutex;
AtHostRenderStats last_stats;
// Atomic because the reporter thread of a running render loads it while another thread may set it.
std::atomic<AtHostProgressFn> progress_callback{nullptr};

// ---- output lines: [camera] AOV TYPE FILTER DRIVER [HALF] ----
uint8_t type_code(const std::string& s) {
    if (s == "FLOAT") return AI_TYPE_FLOAT;
    if (s == "RGB") return AI_TYPE_RGB;
    if (s == "RGBA") return AI_TYPE_RGBA;
    if (s == "VECTOR") return AI_TYPE_VECTOR;
    if (s == "VECTOR2") return AI_TYPE_VECTOR2;
    if (s == "INT") return AI_TYPE_INT;
    if (s == "UINT") return AI_TYPE_UINT;
    if (s == "BOOL") return AI_TYPE_BOOLEAN;
    // AI_TYPE_NONE doubles as the answer for a word that names no type. The match is exact, so
    // "rgb" is not a type.
    return AI_TYPE_NONE;
}
std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}
struct LineTokens {
    std::string aov, type, filter, driver;
    bool ok = false;
};
// In "cam Z FLOAT f d" the third word is a type, so reading starts at the second word. "Z FLOAT f
// d HALF" also has five words, but its third is the filter, so reading starts at the first. Words
// after the driver are ignored. With too few words the fields stay empty and ok stays false.
LineTokens parse_line(const std::string& line) {
    const std::vector<std::string> t = split(line);
    LineTokens out;
    size_t first = 0;
    // "camera AOV TYPE FILTER DRIVER": the type stands third, also when the AOV is named like a type.
    if (t.size() >= 5 && type_code(t[2]) != AI_TYPE_NONE) first = 1;
    if (t.size() < first + 4) return out;
    out.aov = t[first];
    out.type = t[first + 1];
    out.filter = t[first + 2];
    out.driver = t[first + 3];
    out.ok = type_code(out.type) != AI_TYPE_NONE;
    return out;
}

// One usable output line. Three types are kept apart: aov_type is what the filter reads from the
// AOV table, stored_type is what it writes into pixels, and declared_type is what the line asked
// for and write_drivers uses where it fits.
struct Output {
    std::string line;
    AtString aov;
    uint8_t aov_type = AI_TYPE_RGBA;
    uint8_t declared_type = AI_TYPE_RGBA;  // the type the output line names
    uint8_t stored_type = AI_TYPE_RGBA;
    AtNode* filter = nullptr;
    AtNode* driver = nullptr;
    const AtFilterNodeMethods* methods = nullptr;
    int slot = -1;
    float half_width = 0.5f;
    std::vector<float> pixels;  // region, four floats a pixel
};

// ---- deterministic per-pixel random numbers ----
struct Rng {
    uint64_t state;
    Rng(int x, int y, int seed)
        : state((static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32 | static_cast<uint32_t>(y)) ^
                (static_cast<uint64_t>(static_cast<uint32_t>(seed)) * 0xD1B54A32D192ED03ull)) {}
    // The state moves on by a fixed odd step and a scrambled copy of it gives the number, as in
    // SplitMix64. The sequence depends on pixel and seed alone, not on the thread, which is what
    // allows render_strip to reuse margin samples.
    float next() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The shift keeps 24 bits, as many as a float holds exactly, so the largest result is
        // 16777215 / 16777216 and 1 is not reached.
        return static_cast<float>(z >> 40) * (1.0f / 16777216.0f);  // [0, 1)
    }
};

// The state of one render. It is filled before the sampling threads start; while they run they
// change just the atomic sample counter and the output pixels of the buckets they claimed.
struct Render {
    AtUniverse* u = nullptr;
    AtNode* options = nullptr;
    AtNode* camera = nullptr;
    const AtCameraNodeMethods* cam = nullptr;
    AtRenderSession* session = nullptr;
    int xres = 320, yres = 240;
    AtBBox2 region;
    int aa = 1, seed = 0;
    float shutter_start = 0, shutter_end = 0, near_clip = 0, far_clip = 1e30f;
    AtVector2 swmin{-1, -1}, swmax{1, 1};
    // The shading context is made from a raw pointer to this scene, so the scene has to live as
    // long as the context. Members are destroyed in reverse order, which puts shading first.
    std::shared_ptr<Scene> scene;
    ShadingContext shading;
    AovTable aovs;
    std::vector<Output> outputs;
    std::vector<AtNode*> aov_shaders;
    int margin = 0, bucket_size = 64, threads = 1;
    std::vector<AtBBox2> buckets;
    std::atomic<int64_t> samples{0};
};

// The offset grows with the coordinates because float spacing does: at the origin it is 0.0001, at
// z = 500 it is 0.05. A fixed small offset would vanish in rounding far from the origin, and the
// ray would hit the same surface again.
float start_offset(const AtVector& p) {
    return 1.0e-4f * std::max({1.0f, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
}

// A slot is four floats whatever its type. The overloads below fill the unused ones with 0, so
// nothing of an earlier value remains.
void put(float* values, int slot_index, const AtRGBA& v) {
    float* o = values + slot_index * 4;
    o[0] = v.r, o[1] = v.g, o[2] = v.b, o[3] = v.a;
}
void put(float* values, int slot_index, const AtVector& v) { put(values, slot_index, AtRGBA(v.x, v.y, v.z, 0)); }
void put(float* values, int slot_index, float f) { put(values, slot_index, AtRGBA(f, 0, 0, 0)); }

// One camera sample of pixel (x, y): the camera ray, the surfaces it passes front to back
// and the AOVs of the sample and of each depth sample.
void trace_sample(const Render& r, int x, int y, int k, Rng& rng, SampleBlock& b, uint32_t index, uint16_t tid) {
    Sample& s = b.samples[index];
    // Sample k belongs to one cell of an aa by aa grid in the pixel: with aa 3, k = 5 gives column
    // 2, row 1. gather_windows splits k the same way, so the two must stay in step.
    const int i = k % r.aa, j = k / r.aa;
    s.fx = static_cast<float>(x) + (static_cast<float>(i) + rng.next()) / static_cast<float>(r.aa);
    s.fy = static_cast<float>(y) + (static_cast<float>(j) + rng.next()) / static_cast<float>(r.aa);
    s.inv_density = 1.0f / static_cast<float>(r.aa * r.aa);

    AtCameraInput in;
    // The vertical window is scaled by the aspect to keep pixels square. At 320 x 240 with a
    // window of -1 to 1, sx runs from -1 to 1 and sy from 0.75 at the top row down to -0.75.
    const float aspect = static_cast<float>(r.yres) / static_cast<float>(r.xres);
    in.sx = r.swmin.x + (r.swmax.x - r.swmin.x) * s.fx / static_cast<float>(r.xres);
    in.sy = (r.swmax.y - (r.swmax.y - r.swmin.y) * s.fy / static_cast<float>(r.yres)) * aspect;
    in.dsx = (r.swmax.x - r.swmin.x) / static_cast<float>(r.xres);
    // Divided by xres, not yres: the aspect factor in sy, yres / xres, cancels the yres.
    in.dsy = (r.swmax.y - r.swmin.y) / static_cast<float>(r.xres);
    in.lensx = rng.next();
    in.lensy = rng.next();
    // Drawn even when the shutter is closed, so a sample takes five numbers in either case and the
    // jitter of later samples does not change with the shutter.
    const float shutter = rng.next();
    in.time = r.shutter_end > r.shutter_start ? r.shutter_start + (r.shutter_end - r.shutter_start) * shutter
                                              : r.shutter_start;
    AtCameraOutput out;
    r.cam->CameraCreateRay(r.camera, in, out, tid);
    AtMatrix m;
    // Asked for at the sample's own time, so a moving camera is blurred over the shutter interval.
    AiCameraToWorldMatrix(r.camera, in.time, m);
    const AtVector origin = AiM4PointByMatrixMult(m, out.origin);
    const AtVector dir = AiV3Normalize(AiM4VectorByMatrixMult(m, out.dir));
    // A zero matrix or a camera that gives no direction leaves nothing to trace; such a sample
    // skips the surface loop and takes the path for a miss.
    const bool has_dir = AiV3Length(dir) > 0.0f;

    const int slots = b.slots;
    // This pointer stays valid for the whole sample because values has its full size before
    // tracing starts. depth_values, in contrast, grows in the loop below.
    float* v = b.values.data() + static_cast<size_t>(index) * slots * 4;
    // The distance of a sample that hits nothing; the first hit replaces it.
    put(v, slot::Z, 1.0e30f);

    AtShaderGlobals sg;
    sg.x = x, sg.y = y;
    sg.px = s.fx - static_cast<float>(x), sg.py = s.fy - static_cast<float>(y);
    sg.tid = tid;
    sg.time = in.time;
    sg.Ro = origin;
    sg.Rd = dir;

    // Counted in depth samples, not floats. Depth samples are appended in the order the camera
    // samples are traced, and keep_bottom_rows depends on that order.
    s.depth_begin = static_cast<uint32_t>(b.depth_values.size() / (static_cast<size_t>(slots) * 4));
    s.depth_count = 0;
    // The part of the light from behind that still reaches the camera, by channel. It starts at 1
    // and shrinks with each surface passed.
    AtRGB through(1.0f), accum, first_contribution, first_opacity(1.0f);
    AtVector from = origin;
    float travelled = 0, tnear = r.near_clip;
    // At most 16 surfaces are followed. If the last of them still lets light through, what lies
    // behind it is taken to be background.
    for (int depth = 0; depth < 16 && has_dir; ++depth) {
        Hit hit;
        // The far limit is counted from the camera while the ray restarts at the last hit, so the
        // distance already covered is taken off: with far_clip 100 and a hit at 30, the next
        // search ends at 70.
        if (!scene_intersect(*r.scene, from, dir, tnear, r.far_clip - travelled, hit)) break;
        travelled += hit.t;
        sg.P = hit.P, sg.N = hit.N, sg.Ng = hit.Ng;
        sg.Rl = travelled;
        sg.Op = hit.shape;
        sg.shader = hit.shader;
        AtRGB color, opacity;
        shade(r.shading, sg, color, opacity);
        b.depth_values.resize(b.depth_values.size() + static_cast<size_t>(slots) * 4, 0.0f);
        // Taken after the resize, which may have moved the storage. A pointer kept from the pass
        // before could dangle.
        float* dv = b.depth_values.data() + b.depth_values.size() - static_cast<size_t>(slots) * 4;
        // The depth sample keeps the surface's own colour and opacity, not dimmed by the surfaces
        // in front, while the sample's beauty is accumulated separately.
        put(dv, slot::RGBA, AtRGBA(color, AiColorToGrey(opacity)));
        put(dv, slot::P, hit.P);
        put(dv, slot::Z, travelled);
        put(dv, slot::N, hit.N);
        put(dv, slot::Opacity, AtRGBA(opacity, 0));
        for (AtNode* shader : r.aov_shaders) run_aov_shader(shader, sg, r.aovs, dv);
        // White with opacity 0.5 in front adds 0.5 and leaves 0.5 of the light; an opaque 0.4 grey
        // behind it adds 0.5 * 0.4 = 0.2, for a total of 0.7.
        const AtRGB contribution = through * opacity * color;
        if (depth == 0) {
            put(v, slot::P, hit.P);
            put(v, slot::Z, travelled);
            put(v, slot::N, hit.N);
            // The slots after the fixed ones hold the other AOVs. The sample takes them from the
            // frontmost surface, so the shaders need not run again.
            std::copy(dv + slot::Count * 4, dv + slots * 4, v + slot::Count * 4);
            first_contribution = contribution;
            first_opacity = opacity;
        }
        accum += contribution;
        through *= AtRGB(1.0f - opacity.r, 1.0f - opacity.g, 1.0f - opacity.b);
        ++s.depth_count;
        // Nothing behind an opaque surface can be seen. The largest channel decides, so a surface
        // that blocks just red does not end the ray.
        if (AiColorMaxRGB(through) <= 0.0f) break;
        // The ray goes on from the surface just hit, and the offset keeps it from finding that
        // surface again.
        from = hit.P;
        tnear = start_offset(hit.P);
    }
    // AOV shaders run for a miss too, with a zero position, and write straight into the sample
    // because there is no depth sample to copy from.
    if (s.depth_count == 0) {
        sg.P = AtVector();
        for (AtNode* shader : r.aov_shaders) run_aov_shader(shader, sg, r.aovs, v);
        // Written after the shaders, so the background stands whatever they left in this slot.
        // Alpha is 0.
        put(v, slot::RGBA, AtRGBA(r.shading.background * out.weight, 0.0f));
        return;
    }
    // The background fills what the surfaces let through but does not count as coverage: alpha
    // comes from the remaining transparency alone.
    accum += through * r.shading.background;
    put(v, slot::RGBA, AtRGBA(accum * out.weight, 1.0f - AiColorToGrey(through)));
    put(v, slot::Opacity, AtRGBA(AtRGB(1.0f) - through, 0));
    // The largest channel misses a surface that is opaque in one channel only: for opacity (1, 0,
    // 0) the maximum is 1, but the grey value is below 1 and the slot is still written.
    if (AiColorMaxRGB(first_opacity) < 1.0f || AiColorToGrey(first_opacity) < 1.0f)
        put(v, slot::Transmission, AtRGBA((accum - first_contribution) * out.weight, 0));
}

// Whether the centre of stratum cell `cell` (of aa per pixel) of the pixel `pixel_offset`
// pixels away lies within half a filter width of the pixel centre, along one axis. The
// offset is counted in units of 1 / (2 aa) pixels, so the test is exact.
bool stratum_in_window(int pixel_offset, int cell, int aa, float half) {
    // With aa 2 the pixel's own cells lie at -1 and 1. For half 0.5 the limit is 2, so both count
    // and the next pixel's first cell, at 3, does not. For half 1 the limit is 4: the cells at -3
    // and 3 join, which makes four along the axis.
    const int offset = 2 * aa * pixel_offset + 2 * cell + 1 - aa;
    const double limit = static_cast<double>(half) * 2.0 * aa;
    // The interval is open at its upper end, so a cell exactly on the border counts on one side.
    // With aa 1 and half 1, offset -2 is in and 2 is out, which gives two cells, not three.
    return offset >= -limit && offset < limit;
}

// The working memory of one thread, reused from strip to strip and from bucket to bucket. The
// block still holds the previous strip when render_strip starts, and that is where the shared rows
// come from.
struct Scratch {
    SampleBlock block;
    AtAOVSampleIterator iterator;
    // The samples of each pixel's filter window in the strip, pixel by pixel in scan order:
    // pixel i's are window_samples[window_begin[i] .. window_begin[i + 1]).
    std::vector<uint32_t> window_samples;
    std::vector<size_t> window_begin;
};

// Fills the scratch's windows for the rows [y0, y1) of the bucket and a filter of the given
// half width. Samples are chosen by the cell they were drawn in, not by their jittered
// position, so every pixel's window holds the same number of samples.
void gather_windows(const Render& r, const AtBBox2& bucket, int y0, int y1, float half, Scratch& scratch) {
    const SampleBlock& b = scratch.block;
    scratch.window_samples.clear();
    scratch.window_begin.clear();
    for (int y = y0; y < y1; ++y) {
        for (int x = bucket.minx; x <= bucket.maxx; ++x) {
            scratch.window_begin.push_back(scratch.window_samples.size());
            const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
            // These bounds are a generous pixel range clipped to the block; the stratum test below
            // makes the exact choice. For x = 10 and half 1 they give pixels 9 to 11.
            const int nx0 = std::max(b.x0, static_cast<int>(std::floor(cx - half)));
            const int nx1 = std::min(b.x0 + b.width - 1, static_cast<int>(std::floor(cx + half)));
            const int ny0 = std::max(b.y0, static_cast<int>(std::floor(cy - half)));
            const int ny1 = std::min(b.y0 + b.height - 1, static_cast<int>(std::floor(cy + half)));
            for (int ny = ny0; ny <= ny1; ++ny) {
                for (int nx = nx0; nx <= nx1; ++nx) {
                    const uint32_t first = static_cast<uint32_t>(
                        (static_cast<size_t>(ny - b.y0) * b.width + (nx - b.x0)) * b.per_pixel);
                    for (int k = 0; k < b.per_pixel; ++k) {
                        if (stratum_in_window(nx - x, k % r.aa, r.aa, half) &&
                            stratum_in_window(ny - y, k / r.aa, r.aa, half))
                            scratch.window_samples.push_back(first + static_cast<uint32_t>(k));
                    }
                }
            }
        }
    }
    // One closing entry more than there are pixels, so the last pixel's end can be read like any
    // other.
    scratch.window_begin.push_back(scratch.window_samples.size());
}

// Moves the block's rows from first_row on to its top, depth samples included; returns how
// many rows moved (0, leaving the block as it was, when there are none). The samples of a pixel
// depend on the pixel alone, so rows that the next block shares with this one need not be
// traced again.
int keep_bottom_rows(SampleBlock& b, int first_row) {
    const int kept = b.height - first_row;
    // The first test also rules out an upward move, for which the forward copies below would
    // overwrite their own source.
    if (first_row <= 0 || kept <= 0) return 0;
    const size_t row_samples = static_cast<size_t>(b.width) * b.per_pixel;
    const size_t from = static_cast<size_t>(first_row) * row_samples, count = static_cast<size_t>(kept) * row_samples;
    const size_t stride = static_cast<size_t>(b.slots) * 4;
    // Depth samples lie in sample order, so those before the first kept sample belong to dropped
    // rows and form one run at the front.
    const uint32_t depth_from = b.samples[from].depth_begin;
    std::copy(b.samples.begin() + static_cast<std::ptrdiff_t>(from),
              b.samples.begin() + static_cast<std::ptrdiff_t>(from + count), b.samples.begin());
    // The depth samples in front are erased below, so the kept start indices move down by the same
    // count.
    for (size_t i = 0; i < count; ++i) b.samples[i].depth_begin -= depth_from;
    std::copy(b.values.begin() + static_cast<std::ptrdiff_t>(from * stride),
              b.values.begin() + static_cast<std::ptrdiff_t>((from + count) * stride), b.values.begin());
    b.depth_values.erase(b.depth_values.begin(),
                         b.depth_values.begin() + static_cast<std::ptrdiff_t>(depth_from * stride));
    return kept;
}

// Samples of the rows [y0, y1) of a bucket, with a margin on every side, then every
// output filtered over them. Strips of one bucket come in order on one scratch: the margin
// rows a strip shares with the one before it are taken from that one's samples.
void render_strip(Render& r, const AtBBox2& bucket, int y0, int y1, uint16_t tid, Scratch& scratch) {
    SampleBlock& b = scratch.block;
    const int m = r.margin;
    // True when the block ends, without its margin, just where this strip starts and has the same
    // columns and layout. That also holds when a thread takes the bucket directly below the one it
    // has just finished.
    const bool follows = !b.samples.empty() && b.x0 == bucket.minx - m && b.width == bucket.width() + 2 * m &&
                         b.per_pixel == r.aa * r.aa && b.slots == r.aovs.size() && b.y0 + b.height - m == y0;
    // The last 2 * m rows of the old block are the first rows of the new one. With a margin of 2
    // and strips of 8 rows the old block has 12 rows; rows 8 to 11 move up and 8 new rows are
    // traced. This must come before the fields below are overwritten, since it reads the old
    // height.
    const int kept = follows ? keep_bottom_rows(b, b.height - 2 * m) : 0;
    // keep_bottom_rows leaves the block alone when it moves nothing, so the old depth samples are
    // dropped here; new ones would otherwise be appended after them.
    if (kept == 0) b.depth_values.clear();
    b.x0 = bucket.minx - m;
    b.y0 = y0 - m;
    b.width = bucket.width() + 2 * m;
    b.height = (y1 - y0) + 2 * m;
    b.per_pixel = r.aa * r.aa;
    b.slots = r.aovs.size();
    const size_t n = static_cast<size_t>(b.width) * b.height * b.per_pixel;
    const size_t first_traced = static_cast<size_t>(kept) * b.width * b.per_pixel;
    b.samples.resize(n);
    b.values.resize(n * b.slots * 4);
    // resize keeps old contents, so samples and values after the kept rows are reset. trace_sample
    // does not write every slot and relies on the rest being zero.
    std::fill(b.samples.begin() + static_cast<std::ptrdiff_t>(first_traced), b.samples.end(), Sample());
    std::fill(b.values.begin() + static_cast<std::ptrdiff_t>(first_traced * b.slots * 4), b.values.end(), 0.0f);
    for (int py = kept; py < b.height; ++py) {
        for (int px = 0; px < b.width; ++px) {
            const int x = b.x0 + px, y = b.y0 + py;
            // One generator for a pixel, advanced through its samples in order. Restarting it at
            // the pixel makes a margin pixel the same in whichever bucket traces it.
            Rng rng(x, y, r.seed);
            const uint32_t first = static_cast<uint32_t>((static_cast<size_t>(py) * b.width + px) * b.per_pixel);
            for (int k = 0; k < b.per_pixel; ++k) trace_sample(r, x, y, k, rng, b, first + static_cast<uint32_t>(k), tid);
        }
    }
    // Counts margin samples but not reused ones. A 64 x 64 bucket with aa 2 and margin 1 adds 66 *
    // 66 * 4 = 17424, not 16384.
    r.samples += static_cast<int64_t>(n - first_traced);

    AtAOVSampleIterator& it = scratch.iterator;
    it.block = &b;
    it.aovs = &r.aovs;
    const int rw = r.region.width();
    // Outputs whose filters share a width share the windows.
    float gathered_half = std::numeric_limits<float>::quiet_NaN();
    for (Output& o : r.outputs) {
        it.output_name = o.aov;
        it.output_slot = o.slot;
        it.output_type = o.aov_type;
        // gathered_half starts as NaN, which equals nothing, so the first output gathers. Later
        // outputs gather again only when their width differs from that of the output before.
        if (!(o.half_width == gathered_half)) {
            gather_windows(r, bucket, y0, y1, o.half_width, scratch);
            gathered_half = o.half_width;
        }
        size_t pixel = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = bucket.minx; x <= bucket.maxx; ++x, ++pixel) {
                const auto begin = scratch.window_samples.begin();
                it.samples.assign(begin + static_cast<std::ptrdiff_t>(scratch.window_begin[pixel]),
                                  begin + static_cast<std::ptrdiff_t>(scratch.window_begin[pixel + 1]));
                it.px = x, it.py = y;
                // Puts the iterator back before the first sample, since the same object serves all
                // pixels and outputs of the strip.
                it.current = -1, it.depth = -1;
                float value[4] = {0, 0, 0, 0};
                // The filter writes into four zeroed floats, so channels it leaves alone are
                // stored as 0.
                o.methods->FilterPixel(o.filter, &it, value, o.stored_type);
                // pixels covers the region, not the frame, hence the subtraction of its corner.
                // Threads work on disjoint buckets, so these writes need no lock.
                float* dst = o.pixels.data() +
                             (static_cast<size_t>(y - r.region.miny) * rw + (x - r.region.minx)) * 4;
                std::copy(value, value + 4, dst);
            }
        }
    }
}

// Runs fn(index, thread) for every index on a pool of threads.
template <typename Fn>
void parallel_for(int count, int threads, const std::atomic<bool>* stop, Fn fn, std::atomic<int>* done = nullptr) {
    // Threads claim indices from this shared counter, so a slow job does not hold up the others.
    // fn is one shared object that several threads may call at once.
    std::atomic<int> next{0};
    auto worker = [&](uint16_t tid) {
        // The stop flag is looked at between jobs: a job that has begun runs to its end, and done
        // counts finished jobs alone.
        while (!(stop && stop->load())) {
            const int i = next.fetch_add(1);
            if (i >= count) break;
            fn(i, tid);
            if (done) done->fetch_add(1);
        }
    };
    std::vector<std::thread> pool;
    // No more threads than jobs, and no more than asked for, so a tid can index an array of
    // threads entries. With no jobs, the calling thread finds nothing to claim and returns.
    const int n = std::max(1, std::min(threads, count));
    for (int t = 1; t < n; ++t) pool.emplace_back(worker, static_cast<uint16_t>(t));
    // The calling thread works too, as thread 0, and then waits for the others.
    worker(0);
    for (std::thread& t : pool) t.join();
}

// ---- setup ----

std::vector<AtNode*> nodes_of(AtUniverse* u, unsigned mask) {
    // The result is a snapshot of pointers in the universe's order, so callers can add nodes while
    // they walk it.
    std::vector<AtNode*> out;
    for (auto& n : u->nodes)
        if (static_cast<unsigned>(n->entry->type) & mask) out.push_back(n.get());
    return out;
}

// Pairs an operator with the data its init returned, which finish_nodes hands back for clean-up.
struct CookedOperator {
    AtNode* node;
    void* user_data;
};

// An operator whose init fails is neither cooked nor listed, so it gets no clean-up. An operator
// without an init function is cooked with null user data.
std::vector<CookedOperator> cook_operators(AtUniverse* u) {
    std::vector<CookedOperator> cooked;
    for (AtNode* op : nodes_of(u, AI_NODE_OPERATOR)) {
        const auto* m = static_cast<const AtOperatorNodeMethods*>(op->entry->methods ? op->entry->methods->dmethods : nullptr);
        if (!m) continue;
        void* user_data = nullptr;
        if (m->OperatorInit && !m->OperatorInit(op, &user_data)) {
            AiMsgWarning("operator %s did not initialise", AiNodeGetName(op));
            continue;
        }
        cooked.push_back({op, user_data});
        // An operator is cooked once for the scene as a whole, not once for each node it might
        // match; the places it has no value for are null.
        if (m->OperatorCook) m->OperatorCook(nullptr, op, nullptr, user_data, nullptr, nullptr);
        if (m->OperatorPostCook) m->OperatorPostCook(op, user_data);
    }
    return cooked;
}

// Null entries are left out, so callers need not test for them.
std::vector<AtNode*> array_nodes(const AtArray* a) {
    std::vector<AtNode*> out;
    for (uint32_t i = 0; i < AiArrayGetNumElements(a); ++i)
        if (auto* n = static_cast<AtNode*>(AiArrayGetPtr(a, i))) out.push_back(n);
    return out;
}

// The cryptomatte shader adds its rank layers to "outputs", then reports itself ready.
void add_rank_layers(AtNode* options, int layers, const std::string& filter) {
    AtArray* outputs = AiArrayCopy(AiNodeGetArray(options, s_outputs));
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < AiArrayGetNumElements(outputs); ++i) lines.push_back(AiArrayGetStr(outputs, i).c_str());
    std::vector<std::string> added;
    // Looks in the existing lines and in those just added. On a later render the rank layers are
    // already in "outputs" and are not added again.
    auto present = [&](const std::string& aov) {
        for (const std::string& l : lines)
            if (parse_line(l).aov == aov) return true;
        for (const std::string& l : added)
            if (parse_line(l).aov == aov) return true;
        return false;
    };
    for (const std::string& l : lines) {
        const LineTokens t = parse_line(l);
        if (t.aov != "crypto_object" && t.aov != "crypto_material" && t.aov != "crypto_asset") continue;
        // With three layers, a "crypto_object" line adds crypto_object00 to crypto_object02 as
        // FLOAT outputs, to the same driver but through the cryptomatte filter.
        for (int rank = 0; rank < layers; ++rank) {
            char name[64];
            std::snprintf(name, sizeof name, "%s%02d", t.aov.c_str(), rank);
            if (!present(name)) added.push_back(std::string(name) + " FLOAT " + filter + " " + t.driver);
        }
    }
    AiArrayResize(outputs, static_cast<uint32_t>(lines.size() + added.size()), 1);
    for (size_t i = 0; i < added.size(); ++i)
        AiArraySetStr(outputs, static_cast<uint32_t>(lines.size() + i), AtString(added[i].c_str()));
    AiNodeSetArray(options, s_outputs, outputs);
}

// Must run before setup_nodes, because the filter nodes it creates have to be initialised with the
// others, and must be followed by join_cryptomatte before "outputs" is read.
void start_cryptomatte(AtUniverse* u, AtNode* options) {
    for (AtNode* shader : array_nodes(AiNodeGetArray(options, s_aov_shaders))) {
        if (builtin_kind(shader) != Builtin::Cryptomatte) continue;
        auto* state = static_cast<CryptoState*>(shader->host_data);
        // The state hangs on the shader node and is used again by later renders.
        if (!state) shader->host_data = state = new CryptoState();
        // A thread object that is still joinable must be joined before a new thread is assigned to
        // it; otherwise std::terminate is called.
        if (state->worker.joinable()) state->worker.join();
        state->ready = false;
        const std::string filter = std::string("cryptomatte_filter_") + AiNodeGetName(shader);
        if (!AiNodeLookUpByName(u, AtString(filter.c_str())))
            AiNode(u, AtString("cryptomatte_filter"), AtString(filter.c_str()));
        // Two levels fit in a layer, rounded up: level 5 or 6 gives 3 layers, and level 0 still
        // gives 1.
        const int layers = std::max(1, (AiNodeGetInt(shader, AtString("level")) + 1) / 2);
        const float delay = AiNodeGetFlt(shader, AtString("ready_delay"));
        if (delay < 0.0f) continue;  // never ready
        // Captures by value, since the thread goes on after this loop pass has ended and its
        // locals are gone.
        auto setup = [options, layers, filter, state, delay] {
            if (delay > 0.0f) std::this_thread::sleep_for(std::chrono::duration<float>(delay));
            add_rank_layers(options, layers, filter);
            // The release store comes after the lines are added: a thread that sees true through
            // an acquire load also sees the new "outputs".
            state->ready.store(true, std::memory_order_release);
        };
        if (delay == 0.0f) setup();
        else state->worker = std::thread(setup);
    }
}

// Waits for the workers to finish with "outputs", which read_outputs goes through next. A shader
// with a negative delay has started no worker and is passed over.
void join_cryptomatte(AtUniverse* u) {
    for (auto& n : u->nodes) {
        if (builtin_kind(n.get()) != Builtin::Cryptomatte) continue;
        auto* state = static_cast<CryptoState*>(n->host_data);
        if (state && state->worker.joinable()) state->worker.join();
    }
}

// The render camera comes first, then other cameras, ordinary nodes, filters, and at last drivers
// and imagers.
int setup_rank(const AtNode* node, const AtNode* camera) {
    if (node == camera) return 0;
    switch (node->entry->type) {
        case AI_NODE_CAMERA: return 1;
        case AI_NODE_FILTER: return 3;
        case AI_NODE_DRIVER:
        case AI_NODE_IMAGER: return 4;
        default: return 2;
    }
}

// Initialise (once) and update every node: cameras first, then the rest, filters, drivers and imagers.
void setup_nodes(AtUniverse* u, AtNode* camera) {
    // Sorting a copy leaves the universe's own order alone, and the stable sort keeps that order
    // within a rank. Nodes created by an Initialize or Update call are not visited here.
    std::vector<AtNode*> order;
    for (auto& n : u->nodes) order.push_back(n.get());
    std::stable_sort(order.begin(), order.end(),
                     [camera](const AtNode* a, const AtNode* b) { return setup_rank(a, camera) < setup_rank(b, camera); });
    for (AtNode* node : order) {
        // Operators have had their own init in cook_operators and are cleaned up through the
        // cooked list.
        if (node->entry->type == AI_NODE_OPERATOR) continue;
        const AtCommonMethods* c = node->entry->common();
        // finish_nodes clears this flag when a render ends, so the next render initialises the
        // node again, while Update runs in either case.
        if (!node->initialized) {
            if (c && c->Initialize) c->Initialize(u->session.get(), node);
            node->initialized = true;
        }
        if (c && c->Update) c->Update(u->session.get(), node);
    }
}

// Undoes setup_nodes and cook_operators, so render() has to call it on every way out after those
// two. Nodes are finished from last to first in the universe's order.
void finish_nodes(AtUniverse* u, const std::vector<CookedOperator>& cooked) {
    for (auto it = u->nodes.rbegin(); it != u->nodes.rend(); ++it) {
        AtNode* node = it->get();
        if (!node->initialized) continue;
        const AtCommonMethods* c = node->entry->common();
        if (c && c->Finish) c->Finish(node);
        node->initialized = false;
    }
    for (const CookedOperator& op : cooked) {
        // Safe to follow without a null test: cook_operators lists just the operators that have
        // methods.
        const auto* m = static_cast<const AtOperatorNodeMethods*>(op.node->entry->methods->dmethods);
        if (m->OperatorCleanup) m->OperatorCleanup(op.node, op.user_data);
    }
}

// Bounds are inclusive. In a 320 x 240 frame, a region from (-10, -10) to (99, 49) becomes (0, 0)
// to (99, 49).
AtBBox2 read_region(AtNode* options, int xres, int yres) {
    const int v[4] = {AiNodeGetInt(options, AtString("region_min_x")), AiNodeGetInt(options, AtString("region_min_y")),
                      AiNodeGetInt(options, AtString("region_max_x")), AiNodeGetInt(options, AtString("region_max_y"))};
    const AtBBox2 full(0, 0, xres - 1, yres - 1);
    // INT_MIN and INT_MAX mark a bound that was not set; one such bound is enough to select the
    // whole frame.
    for (int x : v)
        if (x == INT_MIN || x == INT_MAX) return full;
    if (v[0] > v[2] || v[1] > v[3]) {
        AiMsgWarning("the render region's minimum (%d, %d) lies beyond its maximum (%d, %d); the whole frame is "
                     "rendered", v[0], v[1], v[2], v[3]);
        return full;
    }
    AtBBox2 r(std::max(0, v[0]), std::max(0, v[1]), std::min(xres - 1, v[2]), std::min(yres - 1, v[3]));
    // A region wholly beyond an edge turns inside out when clipped: a min x of 400 in a frame 320
    // wide meets a max x of 319.
    if (r.minx > r.maxx || r.miny > r.maxy) {
        AiMsgWarning("the render region lies outside the frame; the whole frame is rendered");
        return full;
    }
    return r;
}

// A built-in filter with a "width" parameter is asked for it; for other filters the width in the
// node's hooks counts. That hook is read after setup_nodes, so a filter can set it in its
// Initialize or Update.
float filter_width_of(AtNode* filter) {
    const int i = filter->entry->param_index(AtString("width"));
    if (builtin_kind(filter) != Builtin::None && i >= 0) return AiNodeGetFlt(filter, AtString("width"));
    return filter->hooks.filter_width;
}

void build_aov_table(Render& r) {
    AovTable& t = r.aovs;
    // trace_sample writes these by slot constant, so their order must agree with slot::. They go
    // in first, ahead of names from plug-ins, shaders and outputs.
    const std::pair<const char*, uint8_t> fixed[] = {
        {"RGBA", AI_TYPE_RGBA},     {"P", AI_TYPE_VECTOR},           {"Z", AI_TYPE_FLOAT},
        {"N", AI_TYPE_VECTOR},      {"opacity", AI_TYPE_RGB},        {"transmission", AI_TYPE_RGBA},
        {"volume", AI_TYPE_RGB},    {"vorlik_ignore", AI_TYPE_FLOAT},
    };
    for (const auto& f : fixed) t.add(AtString(f.first), f.second);
    for (const auto& reg : registered_aov_list()) t.add(AtString(reg.first.c_str()), static_cast<uint8_t>(reg.second));
    for (AtNode* shader : r.aov_shaders) {
        const Builtin kind = builtin_kind(shader);
        if (kind == Builtin::AovWriteFloat) t.add(AiNodeGetStr(shader, s_aov_name), AI_TYPE_FLOAT);
        if (kind == Builtin::AovWriteRgb) t.add(AiNodeGetStr(shader, s_aov_name), AI_TYPE_RGB);
        if (kind == Builtin::Cryptomatte)
            for (const char* layer : cryptomatte_layers) t.add(AtString(layer), AI_TYPE_RGB);
    }
    for (const Output& o : r.outputs) {
        for (const std::string& required : o.filter->hooks.filter_required_aovs) {
            // An entry has the form "TYPE NAME", such as "FLOAT Z"; an entry of another form adds
            // nothing.
            const std::vector<std::string> words = split(required);
            if (words.size() == 2 && type_code(words[0]) != AI_TYPE_NONE)
                t.add(AtString(words[1].c_str()), type_code(words[0]));
        }
    }
    // "RGB" is the beauty without its alpha.
    for (Output& o : r.outputs) o.slot = o.aov == "RGB" ? static_cast<int>(slot::RGBA) : t.add(o.aov, o.aov_type);
    // The table may hold a name under another type than the line gave, so the table's type is what
    // filters are told. An "RGB" output gets the type of the RGBA slot it reads.
    for (Output& o : r.outputs) o.aov_type = t.types[static_cast<size_t>(o.slot)];
    t.index_cryptomatte();
}

// Reads every line of the options' "outputs"; false, with an error naming each, when a line
// cannot be used.
bool read_outputs(Render& r) {
    bool usable = true;
    const AtArray* lines = AiNodeGetArray(r.options, s_outputs);
    // A bad line does not end the loop, so one run reports the faults of all lines. Usable lines
    // are still collected, but the caller gives up when the result is false.
    for (uint32_t i = 0; i < AiArrayGetNumElements(lines); ++i) {
        const std::string line = AiArrayGetStr(lines, i).c_str();
        const LineTokens t = parse_line(line);
        if (!t.ok) {
            AiMsgError("output \"%s\" is not of the form [camera] AOV TYPE FILTER DRIVER", line.c_str());
            usable = false;
            continue;
        }
        Output o;
        o.line = line;
        o.aov = AtString(t.aov.c_str());
        o.aov_type = type_code(t.type);
        o.declared_type = o.aov_type;
        o.filter = AiNodeLookUpByName(r.u, AtString(t.filter.c_str()));
        o.driver = AiNodeLookUpByName(r.u, AtString(t.driver.c_str()));
        if (!o.filter || o.filter->entry->type != AI_NODE_FILTER) {
            AiMsgError("output \"%s\": no filter node named %s", line.c_str(), t.filter.c_str());
            usable = false;
            continue;
        }
        // The is_imager test turns away an imager that carries the driver node type: it changes
        // pixels but is no target for an output.
        if (!o.driver || o.driver->entry->type != AI_NODE_DRIVER || is_imager(o.driver)) {
            AiMsgError("output \"%s\": no driver node named %s", line.c_str(), t.driver.c_str());
            usable = false;
            continue;
        }
        o.methods = static_cast<const AtFilterNodeMethods*>(o.filter->entry->methods->dmethods);
        if (!o.methods || !o.methods->FilterPixel) {
            AiMsgError("output \"%s\": filter %s cannot filter pixels", line.c_str(), t.filter.c_str());
            usable = false;
            continue;
        }
        o.stored_type = o.aov_type;
        if (o.methods->FilterOutputType) {
            // A filter may store another type than it reads. An answer outside the known range is
            // ignored and the AOV's type stays.
            const int stored = o.methods->FilterOutputType(o.filter, o.aov_type);
            if (stored >= 0 && stored <= AI_TYPE_VECTOR2) o.stored_type = static_cast<uint8_t>(stored);
        }
        // Never narrower than one pixel, so a window always covers the pixel's own cells: width 0
        // gives 0.5, width 2 gives 1.
        o.half_width = std::max(0.5f, 0.5f * filter_width_of(o.filter));
        r.outputs.push_back(std::move(o));
    }
    return usable;
}

// ---- imagers and drivers ----

std::vector<AtNode*> imager_chain(AtNode* driver) {
    std::vector<AtNode*> chain;
    AtNode* n = static_cast<AtNode*>(AiNodeGetPtr(driver, s_input));
    // Ends at an empty input, at a node that is no imager, or at one already in the chain, so the
    // walk cannot go round for ever.
    while (n && is_imager(n) && std::find(chain.begin(), chain.end(), n) == chain.end()) {
        chain.push_back(n);
        // An imager without an "input" parameter ends the chain; the parameter is looked up before
        // it is read.
        n = n->entry->param_index(s_input) >= 0 ? static_cast<AtNode*>(AiNodeGetPtr(n, s_input)) : nullptr;
    }
    std::reverse(chain.begin(), chain.end());  // the imager farthest from the driver runs first
    return chain;
}

// Lets one imager change the finished pixels of one driver's outputs in place. The next imager in
// the chain, and then the file, see the result.
void run_imager(Render& r, AtNode* imager, const std::vector<Output*>& outs) {
    const auto* m = static_cast<const AtDriverNodeMethods*>(imager->entry->methods ? imager->entry->methods->dmethods : nullptr);
    if (!m || !m->DriverProcessBucket) return;  // the built-in denoiser leaves the image as it is
    const int rw = r.region.width();
    AtOutputIterator whole;
    // The iterator for open and close describes names and types alone; pixel data comes bucket by
    // bucket.
    for (Output* o : outs) whole.entries.push_back({o->aov, o->stored_type, nullptr});
    if (m->DriverOpen) m->DriverOpen(imager, &whole, AtBBox2(0, 0, r.xres - 1, r.yres - 1), r.region, r.bucket_size);
    parallel_for(static_cast<int>(r.buckets.size()), r.threads, nullptr, [&](int index, uint16_t tid) {
        const AtBBox2& bk = r.buckets[static_cast<size_t>(index)];
        const int bw = bk.width(), bh = bk.height();
        if (m->DriverNeedsBucket && !m->DriverNeedsBucket(imager, bk.minx, bk.miny, bw, bh, tid)) return;
        if (m->DriverPrepareBucket) m->DriverPrepareBucket(imager, bk.minx, bk.miny, bw, bh, tid);
        // pixels has four floats a pixel, but the imager gets tightly packed channels, so each
        // output is copied out, processed and copied back. An RGB bucket of 64 x 64 is 12288
        // floats here.
        std::vector<std::vector<float>> data(outs.size());
        AtOutputIterator it;
        for (size_t k = 0; k < outs.size(); ++k) {
            const int ch = type_channels(outs[k]->stored_type);
            data[k].resize(static_cast<size_t>(bw) * bh * ch);
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x) {
                    const float* src = outs[k]->pixels.data() +
                                       (static_cast<size_t>(bk.miny + y - r.region.miny) * rw + (bk.minx + x - r.region.minx)) * 4;
                    std::copy(src, src + ch, data[k].data() + (static_cast<size_t>(y) * bw + x) * ch);
                }
            it.entries.push_back({outs[k]->aov, outs[k]->stored_type, data[k].data()});
        }
        m->DriverProcessBucket(imager, &it, nullptr, bk.minx, bk.miny, bw, bh, tid);
        // Just the stored type's channels are copied back; the remaining floats of a pixel keep
        // their values. Buckets do not overlap, so threads need no lock.
        for (size_t k = 0; k < outs.size(); ++k) {
            const int ch = type_channels(outs[k]->stored_type);
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x) {
                    float* dst = outs[k]->pixels.data() +
                                 (static_cast<size_t>(bk.miny + y - r.region.miny) * rw + (bk.minx + x - r.region.minx)) * 4;
                    const float* src = data[k].data() + (static_cast<size_t>(y) * bw + x) * ch;
                    std::copy(src, src + ch, dst);
                }
        }
    });
    if (m->DriverClose) m->DriverClose(imager, &whole);
}

// Builds a table from names to ids for each cryptomatte layer the driver writes. The index k also
// selects the naming function, so it depends on the order of cryptomatte_layers.
std::vector<CryptoManifest> manifests_for(const Render& r, const std::vector<Output*>& outs) {
    std::vector<CryptoManifest> out;
    for (int k = 0; k < 3; ++k) {
        const std::string layer = cryptomatte_layers[k];
        bool used = false;
        for (const Output* o : outs) {
            const std::string name = o->aov.c_str();
            // A rank layer is the layer name and two more characters, as in "crypto_object00"; the
            // plain "crypto_object" does not count.
            used = used || (name.size() == layer.size() + 2 && name.compare(0, layer.size(), layer) == 0);
        }
        if (!used) continue;
        CryptoManifest m;
        m.layer = layer;
        for (const auto& n : r.u->nodes) {
            if (!is_shape(builtin_kind(n.get()))) continue;
            const auto* shader = static_cast<const AtNode*>(AiNodeGetPtr(n.get(), AtString("shader")));
            const std::string name = k == 0 ? cryptomatte_object_name(n.get())
                                   : k == 1 ? cryptomatte_material_name(shader)
                                            : cryptomatte_asset_name(n.get());
            if (name.empty()) continue;
            const float id = cryptomatte_id(name.c_str());
            uint32_t bits = 0;
            // The id is written as the bit pattern of the float, not its value. For example, 1.0
            // would give "3f800000".
            std::memcpy(&bits, &id, 4);
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", bits);
            // Shapes that share a name fall together in one entry, and they have the same id
            // because it is computed from the name.
            m.ids[name] = hex;
        }
        out.push_back(m);
    }
    return out;
}

// False when a driver could not write its file.
bool write_drivers(Render& r) {
    bool written = true;
    // The distinct drivers in the order of their first output, so a file with several layers is
    // written once.
    std::vector<AtNode*> drivers;
    for (const Output& o : r.outputs)
        if (std::find(drivers.begin(), drivers.end(), o.driver) == drivers.end()) drivers.push_back(o.driver);
    for (AtNode* driver : drivers) {
        std::vector<Output*> outs;
        for (Output& o : r.outputs)
            if (o.driver == driver) outs.push_back(&o);
        // Runs for plug-in drivers as well, before they are passed over below. An output belongs
        // to one driver, so these changes do not show in other files.
        for (AtNode* imager : imager_chain(driver)) run_imager(r, imager, outs);
        if (builtin_kind(driver) == Builtin::None) continue;  // a plug-in driver writes no file here
        std::vector<DriverOutput> files;
        // Each layer is written with the type its line declares, where the filter's pixels hold it.
        for (Output* o : outs) {
            // A line that declares RGB over a filter storing RGBA is written as RGB. One that
            // declares RGBA over a filter storing FLOAT is written as FLOAT, since the other
            // channels hold no data.
            const bool fits = type_channels(o->declared_type) <= type_channels(o->stored_type);
            files.push_back({o->aov.c_str(), fits ? o->declared_type : o->stored_type, &o->pixels});
        }
        // The call stands left of &&, so after one failed file the remaining files are still
        // written.
        written = write_driver_file(driver, AiNodeGetStr(driver, s_filename).c_str(), r.xres, r.yres, r.region,
                                    files, manifests_for(r, outs)) &&
                  written;
    }
    return written;
}

// Corners are inclusive and the last bucket of a row or column is cut to fit: a region 100 pixels
// wide with size 64 gives 0 to 63 and 64 to 99.
void make_buckets(Render& r) {
    const int size = std::max(1, r.bucket_size);
    for (int y = r.region.miny; y <= r.region.maxy; y += size)
        for (int x = r.region.minx; x <= r.region.maxx; x += size)
            r.buckets.emplace_back(x, y, std::min(x + size - 1, r.region.maxx), std::min(y + size - 1, r.region.maxy));
}

// The most pixels a render allocates its outputs for (8192 x 8192).
constexpr long long max_image_pixels = 8192LL * 8192LL;

// The nodes a node takes input from: its shader links and its "input" node (imagers, drivers).
std::vector<AtNode*> inputs_of(AtNode* node) {
    std::vector<AtNode*> inputs;
    for (AtNode* link : node->links)
        if (link) inputs.push_back(link);
    if (node->entry->param_index(s_input) >= 0)
        if (AtNode* input = static_cast<AtNode*>(AiNodeGetPtr(node, s_input))) inputs.push_back(input);
    return inputs;
}

// A loop of inputs, its nodes in order with the first again at the end; empty when none.
std::vector<AtNode*> input_cycle(AtUniverse* u) {
    // A depth-first walk. Meeting a node that is still on the path means a loop, while a finished
    // node is merely shared by several others and need not be walked again.
    std::map<AtNode*, int> state;  // 1 on the path being walked, 2 done
    std::vector<AtNode*> path;
    std::vector<AtNode*> cycle;
    std::function<bool(AtNode*)> walk = [&](AtNode* node) {
        state[node] = 1;
        path.push_back(node);
        for (AtNode* next : inputs_of(node)) {
            const int seen = state[next];
            if (seen == 1) {
                // The path may lead into the loop from outside, so that part is cut off: for A, B,
                // C with C pointing back to B, the result is B, C, B.
                cycle.assign(std::find(path.begin(), path.end(), next), path.end());
                cycle.push_back(next);
                return true;
            }
            if (seen == 0 && walk(next)) return true;
        }
        path.pop_back();
        state[node] = 2;
        return false;
    };
    for (auto& owned : u->nodes)
        if (state[owned.get()] == 0 && walk(owned.get())) return cycle;
    return {};
}

// Runs a render from start to end. Failures are returned as a code, with a short reason in stats
// for the caller. Once operators have cooked, each way out also passes through finish_nodes.
AtRenderErrorCode render(AtRenderSession* session, AtHostRenderStats& stats) {
    Render r;
    r.session = session;
    r.u = session->universe;
    r.options = r.u->options;
    r.camera = static_cast<AtNode*>(AiNodeGetPtr(r.options, s_camera));
    if (!r.camera) {
        std::vector<AtNode*> cameras = nodes_of(r.u, AI_NODE_CAMERA);
        if (!cameras.empty()) {
            r.camera = cameras.front();
            // The choice is stored in the options, so code that asks them for the camera gets the
            // same one.
            AiNodeSetPtr(r.options, s_camera, r.camera);
        }
    }
    if (!r.camera) {
        AiMsgError("the scene has no camera");
        stats.abort_reason = "the scene has no camera";
        return AI_ERROR_NO_CAMERA;
    }

    // Tested before operators cook and nodes are set up, so this exit has nothing to undo.
    const std::vector<AtNode*> cycle = input_cycle(r.u);
    if (!cycle.empty()) {
        std::string names;
        for (AtNode* node : cycle) names += (names.empty() ? "" : " -> ") + std::string(AiNodeGetName(node));
        AiMsgError("the inputs of %s form a loop: %s", AiNodeGetName(cycle.front()), names.c_str());
        stats.abort_reason = "the inputs of the scene's nodes form a loop";
        return AI_ERROR;
    }

    // The order matters: operators may change the scene and so go first, cryptomatte adds its
    // filter nodes before the nodes are set up, and its threads are joined before "outputs" is
    // read.
    const std::vector<CookedOperator> cooked = cook_operators(r.u);
    start_cryptomatte(r.u, r.options);
    setup_nodes(r.u, r.camera);
    join_cryptomatte(r.u);

    AtRenderErrorCode result = AI_SUCCESS;
    r.cam = static_cast<const AtCameraNodeMethods*>(r.camera->entry->methods ? r.camera->entry->methods->dmethods : nullptr);
    // AiRender cleared the flag before the call, so it can only have been set since, while the
    // scene was prepared.
    if (session->aborted) {
        stats.abort_reason = "the render was aborted while the scene was set up";
        result = AI_ABORT;
    } else if (!r.cam || !r.cam->CameraCreateRay) {
        AiMsgError("camera %s (%s) cannot make rays", AiNodeGetName(r.camera), r.camera->entry->name.c_str());
        stats.abort_reason = "the camera cannot make rays";
        result = AI_ERROR_BAD_CAMERA;
    }
    if (result == AI_SUCCESS) {
        r.xres = std::max(1, AiNodeGetInt(r.options, AtString("xres")));
        r.yres = std::max(1, AiNodeGetInt(r.options, AtString("yres")));
        // Multiplied as long long, since a large xres times yres would overflow an int. The limit
        // of 67108864 pixels is held against the frame, even when the region is smaller.
        if (static_cast<long long>(r.xres) * r.yres > max_image_pixels) {
            AiMsgError("an image of %d x %d pixels is larger than the %lld pixels a render can hold", r.xres, r.yres,
                       max_image_pixels);
            stats.abort_reason = "the image is too large";
            // Read before finish_nodes, whose Finish calls may free the memory being reported.
            stats.vorlik_memory = AiHostMemUsage("vorlik");
            finish_nodes(r.u, cooked);
            return AI_ERROR;
        }
        r.region = read_region(r.options, r.xres, r.yres);
        r.aa = std::max(1, AiNodeGetInt(r.options, AtString("AA_samples")));
        r.seed = AiNodeGetInt(r.options, AtString("AA_seed"));
        r.bucket_size = std::max(1, AiNodeGetInt(r.options, AtString("bucket_size")));
        const int threads = AiNodeGetInt(r.options, AtString("threads"));
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        // Zero or less counts back from the number of cores: on 8 cores, 0 gives 8 threads, -2
        // gives 6 and -10 gives 1.
        r.threads = threads > 0 ? threads : std::max(1, cores + threads);
        r.shutter_start = AiNodeGetFlt(r.camera, s_shutter_start);
        r.shutter_end = AiNodeGetFlt(r.camera, s_shutter_end);
        r.near_clip = std::max(0.0f, AiNodeGetFlt(r.camera, s_near_clip));
        r.far_clip = AiNodeGetFlt(r.camera, s_far_clip);
        // Written as a negation so that a NaN in either value also brings the warning. The render
        // still goes on.
        if (!(r.near_clip < r.far_clip))
            AiMsgWarning("camera %s: near_clip %g is not before far_clip %g; the camera sees nothing",
                         AiNodeGetName(r.camera), static_cast<double>(r.near_clip), static_cast<double>(r.far_clip));
        const AtMatrix m = AiNodeGetMatrix(r.camera, AtString("matrix"));
        bool all_zero = true;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) all_zero = all_zero && m[i][j] == 0.0f;
        if (all_zero)
            AiMsgWarning("camera %s: its matrix is all zero, so every ray starts at the origin and goes nowhere",
                         AiNodeGetName(r.camera));
        r.swmin = AiNodeGetVec2(r.camera, s_screen_window_min);
        r.swmax = AiNodeGetVec2(r.camera, s_screen_window_max);

        r.aov_shaders = array_nodes(AiNodeGetArray(r.options, s_aov_shaders));
        const bool outputs_usable = read_outputs(r);
        // Unusable lines have already been reported one by one, so the general message is left for
        // an empty list.
        if (!outputs_usable || r.outputs.empty()) {
            if (outputs_usable)
                AiMsgError("the scene names no usable output in the options' \"outputs\"; nothing to render");
            stats.abort_reason = outputs_usable ? "the scene names no usable output" : "an output cannot be used";
            stats.vorlik_memory = AiHostMemUsage("vorlik");
            finish_nodes(r.u, cooked);
            return AI_ERROR;
        }
        // Every file is checked before the render, so that a bad name does not waste it.
        bool writable = true;
        std::vector<AtNode*> checked;
        for (const Output& o : r.outputs) {
            if (std::find(checked.begin(), checked.end(), o.driver) != checked.end()) continue;
            checked.push_back(o.driver);
            // The check stands left of &&, so every bad file is reported, not just the first.
            // Plug-in drivers are passed over because write_drivers writes no file for them.
            if (builtin_kind(o.driver) != Builtin::None)
                writable = driver_file_writable(o.driver, AiNodeGetStr(o.driver, s_filename).c_str()) && writable;
        }
        if (!writable) {
            stats.abort_reason = "an output file cannot be written";
            stats.vorlik_memory = AiHostMemUsage("vorlik");
            finish_nodes(r.u, cooked);
            return AI_ERROR;
        }
        // Needs the AOV shaders and the outputs collected above, and gives the outputs the slots
        // that sampling reads.
        build_aov_table(r);
        for (Output& o : r.outputs) {
            o.pixels.assign(static_cast<size_t>(r.region.width()) * r.region.height() * 4, 0.0f);
            // The outputs share one block of samples, so the widest filter sets the margin: half
            // widths of 0.5, 1 and 2 need 0, 1 and 2 extra pixels on a side.
            r.margin = std::max(r.margin, static_cast<int>(std::ceil(o.half_width - 0.5f)));
        }
        // Built after setup_nodes, so the scene sees what the nodes set in their Update.
        r.scene = build_scene(r.u);
        set_probe_scene(r.scene);
        r.shading = make_shading_context(r.u, r.scene.get());
        make_buckets(r);

        const auto start = std::chrono::steady_clock::now();
        auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        std::atomic<int> done{0};
        std::atomic<bool> finished{false};
        std::mutex wait_mutex;
        std::condition_variable wake;
        // Reports once at the start and then about every 250 ms. The callback runs on this thread
        // with wait_mutex held, so a slow one delays the end of the render.
        std::thread reporter([&] {
            std::unique_lock<std::mutex> lock(wait_mutex);
            while (!finished) {
                if (AtHostProgressFn fn = progress_callback.load())
                    fn(done.load(), static_cast<int>(r.buckets.size()), seconds());
                wake.wait_for(lock, std::chrono::milliseconds(250));
            }
        });
        const int strip = 8;  // rows sampled at once: bounds the memory of a thread
        // One scratch for each possible tid, so threads share no working memory.
        std::vector<Scratch> scratch(static_cast<size_t>(r.threads));
        parallel_for(
            static_cast<int>(r.buckets.size()), r.threads, &session->aborted,
            [&](int index, uint16_t tid) {
                const AtBBox2& bk = r.buckets[static_cast<size_t>(index)];
                // bk.maxy is inclusive and the end of a strip is not, hence the + 1: a bucket with
                // rows 0 to 19 gives strips of 8, 8 and 4 rows. They must run top to bottom for
                // the reuse of margin rows.
                for (int y = bk.miny; y <= bk.maxy; y += strip)
                    render_strip(r, bk, y, std::min(y + strip, bk.maxy + 1), tid, scratch[tid]);
            },
            &done);
        {
            // Set under the mutex so that the change cannot slip in between the reporter's test
            // and its wait; it would then sleep on for up to 250 ms.
            std::lock_guard<std::mutex> lock(wait_mutex);
            finished = true;
        }
        wake.notify_all();
        reporter.join();
        // The final count, sent from the calling thread after the reporter has ended, so the two
        // do not call at once. After an abort it can be below the total.
        if (AtHostProgressFn fn = progress_callback.load()) fn(done.load(), static_cast<int>(r.buckets.size()), seconds());
        // An aborted render writes no files, since some buckets may not have been sampled.
        if (session->aborted) {
            stats.abort_reason = "the render was aborted while rendering";
            result = AI_ABORT;
        } else if (!write_drivers(r)) {
            stats.abort_reason = "an image could not be written";
            result = AI_ERROR;
        }
        // Taken after the drivers, so imagers and file writing are included while scene set-up is
        // not.
        stats.seconds = seconds();
        stats.camera_samples = r.samples.load();
        stats.threads = r.threads;
        stats.buckets = static_cast<int>(r.buckets.size());
    }
    stats.vorlik_memory = AiHostMemUsage("vorlik");
    finish_nodes(r.u, cooked);
    return result;
}

}  // namespace
}  // namespace host

// A call without a session or universe leaves the earlier statistics in place; other calls replace
// them, failed or not.
AtRenderErrorCode AiRender(AtRenderSession* session) {
    if (!session || !session->universe) {
        AiMsgError("AiRender: no render session");
        return AI_ERROR;
    }
    session->aborted = false;
    AtHostRenderStats stats;
    const AtRenderErrorCode result = host::render(session, stats);
    // Locked just for the copy, not for the render, so AiHostLastRenderStats can be called
    // meanwhile and returns the figures of the render before.
    std::lock_guard<std::mutex> lock(host::stats_mutex);
    host::last_stats = stats;
    return result;
}

// Takes effect during a running render as well, because the pointer is loaded afresh for each
// report; null turns reports off.
void AiHostSetProgressCallback(AtHostProgressFn callback) { host::progress_callback = callback; }

// Returns a copy made under the lock, so a render that ends later does not change what the caller
// holds.
AtHostRenderStats AiHostLastRenderStats() {
    std::lock_guard<std::mutex> lock(host::stats_mutex);
    return host::last_stats;
}
