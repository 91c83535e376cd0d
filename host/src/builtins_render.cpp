// Built-in node types of the renderer: the perspective camera, shapes, shaders, lights,
// filters, drivers, AOV shaders, cryptomatte and the denoiser imager.
#include "render_internal.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

namespace {
using host::Builtin;

// Indexed by the numeric value of Builtin, so the order must match the enum's declaration; a new
// kind has to be added at the same position in both.
const Builtin kinds[] = {
    Builtin::None,           Builtin::PerspCamera,    Builtin::Sphere,          Builtin::Disk,
    Builtin::Plane,          Builtin::Polymesh,       Builtin::Flat,            Builtin::Lambert,
    Builtin::StandardSurface, Builtin::PointLight,    Builtin::DistantLight,    Builtin::SkydomeLight,
    Builtin::GaussianFilter, Builtin::BoxFilter,      Builtin::ClosestFilter,   Builtin::VarianceFilter,
    Builtin::CryptomatteFilter, Builtin::DriverExr,   Builtin::DriverPng,       Builtin::DriverTiff,
    Builtin::AovWriteFloat,  Builtin::AovWriteRgb,    Builtin::StateFloat,      Builtin::StateVector,
    Builtin::Cryptomatte,    Builtin::ImagerDenoiserOidn,
};
// Gives an address that stays valid for the whole run, which a registered entry can keep in its
// builtin pointer and builtin_kind can read back.
const Builtin* kind_ptr(Builtin kind) { return &kinds[static_cast<int>(kind)]; }

AtMatrix identity() { return AtMatrix(); }
// Built once, as the filters use these names for each pixel or even each sample.
const AtString s_width("width"), s_Z("Z"), s_opacity("opacity");

// ---- persp_camera ----
struct PerspData {
    // Half the width of the image plane at distance 1, so screen coordinates of -1 to 1 span the
    // field of view.
    float tan_half_fov = 0.5f;
    float aperture = 0;
    // Fewer than three blades means a round aperture.
    int blades = 0;
    // Distance to the plane of focus, measured along the viewing axis and not along the ray.
    float focus = 1;
};

void persp_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamFlt(params, -1, "fov", 54.43f);
    AiNodeParamFlt(params, -1, "aperture_size", 0.0f);
    AiNodeParamInt(params, -1, "aperture_blades", 0);
    AiNodeParamFlt(params, -1, "focus_distance", 1.0f);
}
// Only allocates the local data; persp_update fills it from the parameters, and persp_finish frees
// it.
void persp_initialize(AtRenderSession*, AtNode* node) {
    AiCameraInitialize(node);
    AiNodeSetLocalData(node, new PerspData());
}
void persp_update(AtRenderSession*, AtNode* node) {
    auto* d = static_cast<PerspData*>(AiNodeGetLocalData(node));
    // Degrees to radians. A fov of 90 gives tan(45 degrees) = 1, so a screen x of 1 leans one unit
    // sideways for each unit forward.
    const float fov = AiNodeGetFlt(node, AtString("fov")) * AI_PI / 180.0f;
    d->tan_half_fov = std::tan(fov * 0.5f);
    // A negative size becomes 0, which persp_ray_at treats as a pinhole.
    d->aperture = std::max(0.0f, AiNodeGetFlt(node, AtString("aperture_size")));
    d->blades = AiNodeGetInt(node, AtString("aperture_blades"));
    d->focus = AiNodeGetFlt(node, AtString("focus_distance"));
    AiCameraUpdate(node, false);
}
void persp_finish(AtNode* node) {
    delete static_cast<PerspData*>(AiNodeGetLocalData(node));
    // Cleared so that the node does not keep a pointer to freed memory.
    AiNodeSetLocalData(node, nullptr);
}

// Uniform point on the unit disk, or on a regular polygon inscribed in it.
AtVector2 aperture_point(float u, float v, int blades) {
    // The polygon is cut into equal triangles around the centre. The whole part of u * blades
    // picks one and the fraction is used again as a random number inside it: u = 0.3 with 5 blades
    // gives 1.5, so triangle 1 and t = 0.5.
    if (blades >= 3) {
        const float k = std::floor(u * blades);
        const float t = u * blades - k;
        const float a0 = 2.0f * AI_PI * k / blades, a1 = 2.0f * AI_PI * (k + 1) / blades;
        // The square root spreads points evenly over the triangle's area; using t itself would
        // crowd them at the centre.
        const float s = std::sqrt(t);
        const float w1 = s * (1.0f - v), w2 = s * v;
        // The third corner is the centre at (0, 0), so its weight of 1 - s adds nothing and is
        // left out.
        return {w1 * std::cos(a0) + w2 * std::cos(a1), w1 * std::sin(a0) + w2 * std::sin(a1)};
    }
    // Again the square root is for even area: u = 0.25 gives a radius of 0.5, and that inner disk
    // holds a quarter of the whole.
    const float r = std::sqrt(u), phi = 2.0f * AI_PI * v;
    return {r * std::cos(phi), r * std::sin(phi)};
}

// Works in camera space, looking down -z. Only the lens sample is taken from in; the screen
// position comes separately, so persp_create_ray can shift it for the derivatives.
void persp_ray_at(const PerspData& d, float sx, float sy, const AtCameraInput& in, AtVector& origin, AtVector& dir) {
    const AtVector pinhole(sx * d.tan_half_fov, sy * d.tan_half_fov, -1.0f);
    if (d.aperture <= 0.0f) {
        origin = AtVector();
        dir = AiV3Normalize(pinhole);
        return;
    }
    const AtVector2 lens = aperture_point(in.lensx, in.lensy, d.blades) * d.aperture;
    // pinhole has z = -1, so scaling by focus lands on the plane z = -focus. Rays from all lens
    // points for one screen position meet there, which is what makes that plane sharp.
    const AtVector focus_point = pinhole * d.focus;
    origin = AtVector(lens.x, lens.y, 0.0f);
    dir = AiV3Normalize(focus_point - origin);
}

// Derivatives are plain differences to rays one dsx or dsy away, not divided by the step. The
// neighbours reuse the same lens sample, so the origins agree and only the directions differ; a
// new sample would add lens noise to the derivatives.
void persp_create_ray(const AtNode* node, const AtCameraInput& in, AtCameraOutput& out, uint16_t) {
    const auto* d = static_cast<const PerspData*>(AiNodeGetLocalData(node));
    persp_ray_at(*d, in.sx, in.sy, in, out.origin, out.dir);
    AtVector ox, dx, oy, dy;
    persp_ray_at(*d, in.sx + in.dsx, in.sy, in, ox, dx);
    persp_ray_at(*d, in.sx, in.sy + in.dsy, in, oy, dy);
    out.dOdx = ox - out.origin;
    out.dDdx = dx - out.dir;
    out.dOdy = oy - out.origin;
    out.dDdy = dy - out.dir;
    out.weight = AtRGB(1.0f);
}

// Inverts the pinhole projection and ignores the lens. With tan_half_fov = 0.5, the point (1, 0,
// -2) gives a screen x of 1 / (2 * 0.5) = 1.
bool persp_reverse_ray(const AtNode* node, const AtVector& p, float, AtVector2& screen) {
    const auto* d = static_cast<const PerspData*>(AiNodeGetLocalData(node));
    // Points level with the camera or behind it have no projection; the test also keeps the
    // divisions below away from zero depth.
    if (p.z >= 0.0f) return false;
    screen = AtVector2(p.x / (-p.z * d->tan_half_fov), p.y / (-p.z * d->tan_half_fov));
    return true;
}

// ---- shapes ----
void sphere_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamVec(params, -1, "center", 0, 0, 0);
    AiNodeParamFlt(params, -1, "radius", 0.5f);
    AiNodeParamMtx(params, -1, "matrix", identity());
    AiNodeParamNode(params, -1, "shader", nullptr);
}
void disk_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamVec(params, -1, "center", 0, 0, 0);
    AiNodeParamVec(params, -1, "normal", 0, 0, 1);
    AiNodeParamFlt(params, -1, "radius", 0.5f);
    AiNodeParamMtx(params, -1, "matrix", identity());
    AiNodeParamNode(params, -1, "shader", nullptr);
}
void plane_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamVec(params, -1, "point", 0, 0, 0);
    AiNodeParamVec(params, -1, "normal", 0, 1, 0);
    AiNodeParamMtx(params, -1, "matrix", identity());
    AiNodeParamNode(params, -1, "shader", nullptr);
}
void polymesh_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamArray(params, -1, "vlist", AiArrayAllocate(0, 1, AI_TYPE_VECTOR));
    AiNodeParamArray(params, -1, "nsides", AiArrayAllocate(0, 1, AI_TYPE_UINT));
    AiNodeParamArray(params, -1, "vidxlist", AiArrayAllocate(0, 1, AI_TYPE_UINT));
    AiNodeParamMtx(params, -1, "matrix", identity());
    AiNodeParamNode(params, -1, "shader", nullptr);
}

// ---- shaders ----
void flat_parameters(AtList* params, AtNodeEntry*) { AiNodeParamRGB(params, -1, "color", 1, 1, 1); }
void lambert_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamFlt(params, -1, "Kd", 0.7f);
    AiNodeParamRGB(params, -1, "Kd_color", 1, 1, 1);
    AiNodeParamRGB(params, -1, "opacity", 1, 1, 1);
}
void standard_surface_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamFlt(params, -1, "base", 0.8f);
    AiNodeParamRGB(params, -1, "base_color", 1, 1, 1);
    AiNodeParamFlt(params, -1, "emission", 0.0f);
    AiNodeParamRGB(params, -1, "emission_color", 1, 1, 1);
    AiNodeParamRGB(params, -1, "opacity", 1, 1, 1);
}

// ---- lights ----
void point_light_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamVec(params, -1, "position", 0, 0, 0);
    AiNodeParamRGB(params, -1, "color", 1, 1, 1);
    AiNodeParamFlt(params, -1, "intensity", 1.0f);
    AiNodeParamFlt(params, -1, "exposure", 0.0f);
    AiNodeParamMtx(params, -1, "matrix", identity());
}
void distant_light_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamVec(params, -1, "direction", 0, 0, -1);
    AiNodeParamRGB(params, -1, "color", 1, 1, 1);
    AiNodeParamFlt(params, -1, "intensity", 1.0f);
    AiNodeParamFlt(params, -1, "exposure", 0.0f);
    AiNodeParamMtx(params, -1, "matrix", identity());
}
void skydome_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamRGB(params, -1, "color", 1, 1, 1);
    AiNodeParamFlt(params, -1, "intensity", 1.0f);
    AiNodeParamFlt(params, -1, "exposure", 0.0f);
}

// ---- filters, all through the sample iterator ----
void width_parameter(AtList* params, float width) { AiNodeParamFlt(params, -1, "width", width); }
// The defaults here and in the next four set each filter's footprint, which filter_update passes
// on to the host.
void gaussian_parameters(AtList* params, AtNodeEntry*) { width_parameter(params, 2.0f); }
void box_parameters(AtList* params, AtNodeEntry*) { width_parameter(params, 1.0f); }
void closest_parameters(AtList* params, AtNodeEntry*) { width_parameter(params, 1.0f); }
void variance_parameters(AtList* params, AtNodeEntry*) { width_parameter(params, 2.0f); }
void crypto_filter_parameters(AtList* params, AtNodeEntry*) { width_parameter(params, 2.0f); }

void filter_initialize(AtRenderSession*, AtNode* node) { AiFilterInitialize(node, false, nullptr); }
// Runs whenever the node is updated, so a changed width reaches the host. A negative width is
// passed on as 0.
void filter_update(AtRenderSession*, AtNode* node) {
    AiFilterUpdate(node, std::max(0.0f, AiNodeGetFlt(node, s_width)));
}

// Reads the iterator's current sample, so AiAOVSampleIteratorGetNext must have returned true
// before.
AtRGBA read_output(const AtAOVSampleIterator* it) { return AiAOVSampleIteratorGetRGBA(it); }

// The filters compute in RGBA whatever the output is; the conversion to the type of out happens
// here.
void write_out(void* out, uint8_t type, const AtRGBA& v) { host::store_typed(out, type, v); }

// Weighted mean of the samples; the weight of a sample is given by its offset.
template <typename Weight>
void weighted_mean(AtAOVSampleIterator* it, void* out, uint8_t type, Weight weight) {
    AtRGBA sum;
    float total = 0.0f;
    while (AiAOVSampleIteratorGetNext(it)) {
        // The inverse density weighs each sample by the area it stands for, so a densely sampled
        // part of the pixel does not dominate the mean.
        const float w = weight(AiAOVSampleIteratorGetOffset(it)) * AiAOVSampleIteratorGetInvDensity(it);
        if (w <= 0.0f) continue;
        sum += read_output(it) * w;
        total += w;
    }
    // With no sample of positive weight the pixel is zero instead of the result of 0 / 0.
    write_out(out, type, total > 0.0f ? sum / total : AtRGBA());
}

// The offset is measured relative to half the width. For width 2, a sample 0.5 from the centre has
// r2 = 0.25 and weight exp(-0.5), about 0.61; at the rim the weight is exp(-2), about 0.14, and
// beyond it 0.
void gaussian_pixel(AtNode* node, AtAOVSampleIterator* it, void* out, uint8_t type) {
    const float half = 0.5f * AiNodeGetFlt(node, s_width);
    weighted_mean(it, out, type, [half](AtVector2 o) {
        // A zero width would divide by zero below; equal weights turn the filter into a plain
        // mean.
        if (half <= 0.0f) return 1.0f;
        const float r2 = (o.x * o.x + o.y * o.y) / (half * half);
        return r2 > 1.0f ? 0.0f : std::exp(-2.0f * r2);
    });
}
// Does not test the offset itself: each sample the iterator delivers counts, weighted by inverse
// density alone.
void box_pixel(AtNode*, AtAOVSampleIterator* it, void* out, uint8_t type) {
    weighted_mean(it, out, type, [](AtVector2) { return 1.0f; });
}
// Copies one sample unblended, which suits data such as ids or depths, where a mean would be a
// value no surface has.
void closest_pixel(AtNode*, AtAOVSampleIterator* it, void* out, uint8_t type) {
    float best = 0;
    bool any = false;
    AtRGBA value;
    while (AiAOVSampleIteratorGetNext(it)) {
        const float d = std::fabs(AiAOVSampleIteratorGetAOVFlt(it, s_Z));
        // any makes the first sample win whatever its depth. The strict comparison keeps the
        // earlier of two equal depths, and a pixel without samples stays zero.
        if (!any || d < best) {
            best = d;
            value = read_output(it);
            any = true;
        }
    }
    write_out(out, type, value);
}
// Variance per channel as the mean of the squares minus the square of the mean, with equal sample
// weights. Values 1 and 3 give sum 4 and sum2 10, so 10 / 2 - 2 * 2 = 1.
void variance_pixel(AtNode*, AtAOVSampleIterator* it, void* out, uint8_t type) {
    AtRGBA sum, sum2;
    float n = 0;
    while (AiAOVSampleIteratorGetNext(it)) {
        const AtRGBA v = read_output(it);
        sum += v;
        sum2 += AtRGBA(v.r * v.r, v.g * v.g, v.b * v.b, v.a * v.a);
        n += 1;
    }
    AtRGBA var;
    // One sample has no spread and none would divide by zero, so both give 0.
    if (n > 1) {
        // Rounding can leave a tiny negative difference when the samples are nearly equal; it is
        // raised to 0.
        for (int c = 0; c < 4; ++c) var[c] = std::max(0.0f, sum2[c] / n - (sum[c] / n) * (sum[c] / n));
    }
    write_out(out, type, var);
}

// Rank layers "<name>NN" hold the ids of ranks 2NN and 2NN+1 with their coverage.
int rank_of_layer(const char* name) {
    // A name ending in "01" gives 2 * (0 * 10 + 1) = 2, so that layer holds ranks 2 and 3. A name
    // without two final digits counts as the first layer, rank 0.
    const size_t n = std::strlen(name);
    if (n < 2 || !std::isdigit(static_cast<unsigned char>(name[n - 1])) ||
        !std::isdigit(static_cast<unsigned char>(name[n - 2])))
        return 0;
    return 2 * ((name[n - 2] - '0') * 10 + (name[n - 1] - '0'));
}
// Adds up how much of the pixel each id covers, sorts the ids by coverage and writes the two that
// belong to this layer. Each layer repeats the whole count for itself, so all layers must see the
// same samples and order for their ranks to fit together.
void crypto_pixel(AtNode* node, AtAOVSampleIterator* it, void* out, uint8_t type) {
    const float half = 0.5f * AiNodeGetFlt(node, s_width);
    const AtString layer = AiAOVSampleIteratorGetAOVName(it);
    // Ordered by id, which together with the stable sort below makes ids of equal coverage come
    // out in the same order for each layer.
    std::map<float, float> coverage;
    float total = 0;
    while (AiAOVSampleIteratorGetNext(it)) {
        const AtVector2 o = AiAOVSampleIteratorGetOffset(it);
        const float r2 = half > 0 ? (o.x * o.x + o.y * o.y) / (half * half) : 0.0f;
        if (r2 > 1.0f) continue;
        const float w = std::exp(-2.0f * r2) * AiAOVSampleIteratorGetInvDensity(it);
        // Samples that hit nothing count too, so the coverage written is a share of the whole
        // pixel.
        total += w;
        // remaining is the light still passing after the surfaces met so far. A front surface of
        // opacity 0.4 before a solid one takes 0.4 of the sample's weight and leaves 0.6 for the
        // second.
        float remaining = 1.0f, id = 0.0f;
        while (AiAOVSampleIteratorGetNextDepth(it)) {
            const float o_grey = AiColorToGrey(AiAOVSampleIteratorGetAOVRGB(it, s_opacity));
            id = AiAOVSampleIteratorGetAOVFlt(it, layer);
            coverage[id] += o_grey * remaining * w;
            remaining *= 1.0f - o_grey;
        }
        // What passes the last surface is credited to that surface's id, or to id 0 when nothing
        // was hit, so the shares of a sample add up to w. A lone surface of opacity 0.4 gets 0.4 +
        // 0.6, the full weight.
        if (remaining > 0.0f) coverage[id] += remaining * w;
    }
    std::vector<std::pair<float, float>> ranked(coverage.begin(), coverage.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const size_t rank = static_cast<size_t>(rank_of_layer(layer.c_str()));
    AtRGBA v;
    // Ranks beyond the number of ids found stay zero in both id and coverage.
    if (total > 0) {
        if (rank < ranked.size()) v.r = ranked[rank].first, v.g = ranked[rank].second / total;
        if (rank + 1 < ranked.size()) v.b = ranked[rank + 1].first, v.a = ranked[rank + 1].second / total;
    }
    write_out(out, type, v);
}
// Whatever the input type, the output needs four channels for two pairs of id and coverage.
int crypto_output_type(const AtNode*, uint8_t) { return AI_TYPE_RGBA; }

// ---- drivers and imagers ----
void driver_parameters(AtList* params, const char* filename) {
    // vorlik_render's -o looks for this parameter by name to find the drivers that write files.
    AiNodeParamStr(params, -1, "filename", filename);
    AiNodeParamNode(params, -1, "input", nullptr);
}
void exr_parameters(AtList* params, AtNodeEntry*) { driver_parameters(params, "out.exr"); }
void png_parameters(AtList* params, AtNodeEntry*) { driver_parameters(params, "out.png"); }
void tiff_parameters(AtList* params, AtNodeEntry*) { driver_parameters(params, "out.tif"); }
void denoiser_parameters(AtList* params, AtNodeEntry* entry) {
    // The denoiser is registered as a driver; this entry, stored under the empty parameter name
    // for the node type itself, is what is_imager checks to tell it apart.
    AiMetaDataSetStr(entry, AtString(), AtString("subtype"), AtString("imager"));
    AiNodeParamNode(params, -1, "input", nullptr);
    AiNodeParamBool(params, -1, "enable", true);
}

// ---- AOV shaders ----
void aov_write_float_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamFlt(params, -1, "aov_input", 0.0f);
    AiNodeParamStr(params, -1, "aov_name", "");
}
void aov_write_rgb_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamRGB(params, -1, "aov_input", 0, 0, 0);
    AiNodeParamStr(params, -1, "aov_name", "");
}
void state_float_parameters(AtList* params, AtNodeEntry*) { AiNodeParamStr(params, -1, "variable", "time"); }
void state_vector_parameters(AtList* params, AtNodeEntry*) { AiNodeParamStr(params, -1, "variable", "Rd"); }
void cryptomatte_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamInt(params, -1, "level", 6);
    // Seconds until the shader has finished its setup; negative: never.
    AiNodeParamFlt(params, -1, "ready_delay", 0.0f);
}

// One row of the table of built-in types. The members with defaults come last, so a type without
// callbacks can end its row after the parameters function.
struct TypeDef {
    const char* name;
    int node_type;
    uint8_t output_type;
    Builtin kind;
    AtParametersFn parameters;
    AtInitializeFn initialize = nullptr;
    AtUpdateFn update = nullptr;
    AtFinishFn finish = nullptr;
    // Untyped because the table it points to depends on node_type: AtCameraNodeMethods for the
    // camera, AtFilterNodeMethods for filters.
    const void* kind_methods = nullptr;
};

const AtCameraNodeMethods persp_methods = {persp_create_ray, persp_reverse_ray};
// The first slot chooses the output type; only the cryptomatte filter supplies one.
const AtFilterNodeMethods gaussian_methods = {nullptr, gaussian_pixel};
const AtFilterNodeMethods box_methods = {nullptr, box_pixel};
const AtFilterNodeMethods closest_methods = {nullptr, closest_pixel};
const AtFilterNodeMethods variance_methods = {nullptr, variance_pixel};
const AtFilterNodeMethods crypto_filter_methods = {crypto_output_type, crypto_pixel};

// Adding a type takes a row here as well as its Builtin value in kinds. Shapes, shaders, lights
// and drivers carry no methods of their own; their entries are told apart by the kind stored at
// registration.
const TypeDef type_defs[] = {
    {"persp_camera", AI_NODE_CAMERA, AI_TYPE_NONE, Builtin::PerspCamera, persp_parameters, persp_initialize,
     persp_update, persp_finish, &persp_methods},
    {"sphere", AI_NODE_SHAPE, AI_TYPE_NONE, Builtin::Sphere, sphere_parameters},
    {"disk", AI_NODE_SHAPE, AI_TYPE_NONE, Builtin::Disk, disk_parameters},
    {"plane", AI_NODE_SHAPE, AI_TYPE_NONE, Builtin::Plane, plane_parameters},
    {"polymesh", AI_NODE_SHAPE, AI_TYPE_NONE, Builtin::Polymesh, polymesh_parameters},
    {"flat", AI_NODE_SHADER, AI_TYPE_RGB, Builtin::Flat, flat_parameters},
    {"lambert", AI_NODE_SHADER, AI_TYPE_RGB, Builtin::Lambert, lambert_parameters},
    {"standard_surface", AI_NODE_SHADER, AI_TYPE_RGB, Builtin::StandardSurface, standard_surface_parameters},
    {"point_light", AI_NODE_LIGHT, AI_TYPE_NONE, Builtin::PointLight, point_light_parameters},
    {"distant_light", AI_NODE_LIGHT, AI_TYPE_NONE, Builtin::DistantLight, distant_light_parameters},
    {"skydome_light", AI_NODE_LIGHT, AI_TYPE_NONE, Builtin::SkydomeLight, skydome_parameters},
    {"gaussian_filter", AI_NODE_FILTER, AI_TYPE_NONE, Builtin::GaussianFilter, gaussian_parameters,
     filter_initialize, filter_update, nullptr, &gaussian_methods},
    {"box_filter", AI_NODE_FILTER, AI_TYPE_NONE, Builtin::BoxFilter, box_parameters, filter_initialize,
     filter_update, nullptr, &box_methods},
    {"closest_filter", AI_NODE_FILTER, AI_TYPE_NONE, Builtin::ClosestFilter, closest_parameters,
     filter_initialize, filter_update, nullptr, &closest_methods},
    {"variance_filter", AI_NODE_FILTER, AI_TYPE_NONE, Builtin::VarianceFilter, variance_parameters,
     filter_initialize, filter_update, nullptr, &variance_methods},
    {"cryptomatte_filter", AI_NODE_FILTER, AI_TYPE_NONE, Builtin::CryptomatteFilter, crypto_filter_parameters,
     filter_initialize, filter_update, nullptr, &crypto_filter_methods},
    {"driver_exr", AI_NODE_DRIVER, AI_TYPE_NONE, Builtin::DriverExr, exr_parameters},
    {"driver_png", AI_NODE_DRIVER, AI_TYPE_NONE, Builtin::DriverPng, png_parameters},
    {"driver_tiff", AI_NODE_DRIVER, AI_TYPE_NONE, Builtin::DriverTiff, tiff_parameters},
    {"aov_write_float", AI_NODE_SHADER, AI_TYPE_NONE, Builtin::AovWriteFloat, aov_write_float_parameters},
    {"aov_write_rgb", AI_NODE_SHADER, AI_TYPE_NONE, Builtin::AovWriteRgb, aov_write_rgb_parameters},
    {"state_float", AI_NODE_SHADER, AI_TYPE_FLOAT, Builtin::StateFloat, state_float_parameters},
    {"state_vector", AI_NODE_SHADER, AI_TYPE_VECTOR, Builtin::StateVector, state_vector_parameters},
    {"cryptomatte", AI_NODE_SHADER, AI_TYPE_NONE, Builtin::Cryptomatte, cryptomatte_parameters},
    {"imager_denoiser_oidn", AI_NODE_DRIVER, AI_TYPE_NONE, Builtin::ImagerDenoiserOidn, denoiser_parameters},
};
}  // namespace

namespace host {

// None for a null node and for entries whose builtin pointer is not set, so callers can switch on
// the result without checking first.
Builtin builtin_kind(const AtNode* node) {
    if (!node || !node->entry || !node->entry->builtin) return Builtin::None;
    return *static_cast<const Builtin*>(node->entry->builtin);
}

// A new shape kind must be added to this list as well as to the type table.
bool is_shape(Builtin kind) {
    return kind == Builtin::Sphere || kind == Builtin::Disk || kind == Builtin::Plane || kind == Builtin::Polymesh;
}

// Accepts both forms of imager: a node type registered as one, and a driver whose own metadata has
// the subtype "imager".
bool is_imager(const AtNode* node) {
    if (!node || !node->entry) return false;
    if (node->entry->type == AI_NODE_IMAGER) return true;
    if (node->entry->type != AI_NODE_DRIVER) return false;
    AtString subtype;
    return AiMetaDataGetStr(node->entry, AtString(), AtString("subtype"), &subtype) && subtype == "imager";
}

// Builds the method tables for each row of type_defs and registers it. Meant to run once, through
// register_builtin_core_entries, as each call appends another set of tables.
void register_builtin_render_entries() {
    // Method tables live as long as the process.
    static std::vector<std::unique_ptr<AtCommonMethods>> commons;
    static std::vector<std::unique_ptr<AtNodeMethods>> methods;
    for (const TypeDef& def : type_defs) {
        // Each table has its own allocation, so its address holds when the vector grows; the node
        // methods keep a raw pointer to it.
        commons.push_back(std::make_unique<AtCommonMethods>(
            AtCommonMethods{nullptr, nullptr, def.parameters, def.initialize, def.update, def.finish}));
        methods.push_back(std::make_unique<AtNodeMethods>(AtNodeMethods{commons.back().get(), def.kind_methods}));
        AtNodeLib lib{};
        lib.node_type = def.node_type;
        lib.output_type = def.output_type;
        lib.name = def.name;
        lib.methods = methods.back().get();
        std::strcpy(lib.version, AI_VERSION);
        // The kind is attached to the entry only after it has been registered, since find_entry
        // has to find it by name; a refused registration is skipped.
        if (AiHostRegisterNodeType(lib, "<built-in>")) find_entry(AtString(def.name))->builtin = kind_ptr(def.kind);
    }
}

}  // namespace host
