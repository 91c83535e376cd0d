// Surface shading with direct light and shadow rays, AOV shaders and cryptomatte ids.
#include "render_internal.h"
#include <cmath>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

const AtString s_color("color"), s_intensity("intensity"), s_exposure("exposure"), s_position("position"),
    s_direction("direction"), s_matrix("matrix"), s_Kd("Kd"), s_Kd_color("Kd_color"), s_opacity("opacity"),
    s_base("base"), s_base_color("base_color"), s_emission("emission"), s_emission_color("emission_color"),
    s_aov_input("aov_input"), s_aov_name("aov_name"), s_variable("variable");

// The node linked into a parameter, or null when the parameter is unlinked or the node's entry
// does not have it. The node itself must not be null.
AtNode* link_of(const AtNode* node, const AtString& param) {
    const int i = node->entry->param_index(param);
    return i < 0 ? nullptr : node->links[static_cast<size_t>(i)];
}

// Reads one shading global picked by the node's variable parameter; a name not listed here gives
// 0. The vector version below works the same way and gives a default vector.
float state_float(const AtNode* node, const AtShaderGlobals& sg) {
    const AtString v = AiNodeGetStr(node, s_variable);
    if (v == "time") return sg.time;
    if (v == "px") return sg.px;
    if (v == "py") return sg.py;
    if (v == "x") return static_cast<float>(sg.x);
    if (v == "y") return static_cast<float>(sg.y);
    if (v == "Rl") return static_cast<float>(sg.Rl);
    return 0.0f;
}
AtVector state_vector(const AtNode* node, const AtShaderGlobals& sg) {
    const AtString v = AiNodeGetStr(node, s_variable);
    if (v == "Rd") return sg.Rd;
    if (v == "Ro") return sg.Ro;
    if (v == "P") return sg.P;
    if (v == "N") return sg.N;
    if (v == "Ng") return sg.Ng;
    return AtVector();
}

AtRGBA evaluate(const AtNode* node, AtShaderGlobals& sg, int depth);

// A link takes precedence over the value stored on the node. Each link followed adds one to depth,
// which is what lets evaluate stop on a loop of linked nodes.
AtRGB input_rgb(const AtNode* node, const AtString& param, AtShaderGlobals& sg, int depth) {
    if (AtNode* src = link_of(node, param)) return evaluate(src, sg, depth + 1).rgb();
    return AiNodeGetRGB(node, param);
}
// Only the red channel of a linked node is used, so a linked color of (0.2, 0.5, 0.9) reads as
// 0.2.
float input_flt(const AtNode* node, const AtString& param, AtShaderGlobals& sg, int depth) {
    if (AtNode* src = link_of(node, param)) return evaluate(src, sg, depth + 1).r;
    return AiNodeGetFlt(node, param);
}

// The output value of a shader node; links deeper than a few levels read as 0.
AtRGBA evaluate(const AtNode* node, AtShaderGlobals& sg, int depth) {
    // Shading starts its inputs at depth 0, so the first linked node is evaluated at 1 and the
    // sixteenth at 16; a seventeenth gives zero.
    if (!node || depth > 16) return AtRGBA();
    switch (builtin_kind(node)) {
        case Builtin::StateFloat: {
            const float f = state_float(node, sg);
            return AtRGBA(f, f, f, 1.0f);
        }
        case Builtin::StateVector: {
            const AtVector v = state_vector(node, sg);
            return AtRGBA(v.x, v.y, v.z, 1.0f);
        }
        case Builtin::Flat: return AtRGBA(input_rgb(node, s_color, sg, depth), 1.0f);
        // Linked surfaces contribute their unlit color here: lights, emission and opacity are
        // handled in shade alone.
        case Builtin::Lambert: return AtRGBA(input_rgb(node, s_Kd_color, sg, depth) * input_flt(node, s_Kd, sg, depth), 1.0f);
        case Builtin::StandardSurface:
            return AtRGBA(input_rgb(node, s_base_color, sg, depth) * input_flt(node, s_base, sg, depth), 1.0f);
        case Builtin::AovWriteFloat: {
            const float f = input_flt(node, s_aov_input, sg, depth);
            return AtRGBA(f, f, f, 1.0f);
        }
        case Builtin::AovWriteRgb: return AtRGBA(input_rgb(node, s_aov_input, sg, depth), 1.0f);
        default: return AtRGBA();
    }
}

// Each unit of exposure doubles the result: color 1, intensity 2 and exposure 3 give 1 * 2 * 8 =
// 16.
AtRGB light_radiance(const AtNode* light) {
    return AiNodeGetRGB(light, s_color) * AiNodeGetFlt(light, s_intensity) *
           std::exp2(AiNodeGetFlt(light, s_exposure));
}

// Each slot takes four floats, so slot 2 fills values[8] to values[11]. A negative index means the
// AOV is not in the table and is skipped, which lets callers pass lookup results unchecked.
void write_slot(float* values, int slot_index, const AtRGBA& v) {
    if (slot_index < 0) return;
    float* out = values + slot_index * 4;
    out[0] = v.r, out[1] = v.g, out[2] = v.b, out[3] = v.a;
}

// Float spacing grows with the size of a coordinate, so the shadow ray's start distance grows too.
// It is at least 0.0001; a point at (0, 50, -200) gets 0.02. A fixed offset would let distant
// surfaces shadow themselves.
float start_offset(const AtVector& p) {
    return 1.0e-4f * std::max({1.0f, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
}

// Makes a displayable color from the low 24 bits of the id, leaving out the sign and the upper
// seven exponent bits. Bits 0x3F804020 give (128, 64, 32) / 255.
AtRGB preview_color(float id) {
    uint32_t bits = 0;
    std::memcpy(&bits, &id, 4);
    return AtRGB(static_cast<float>((bits >> 16) & 0xFF) / 255.0f, static_cast<float>((bits >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(bits & 0xFF) / 255.0f);
}

}  // namespace

// Gathers the lights once so that shade need not search the universe for every sample. The context
// keeps a plain pointer to the scene, which must outlive it; a null scene turns shadows off.
ShadingContext make_shading_context(AtUniverse* universe, const Scene* scene) {
    ShadingContext ctx;
    ctx.scene = scene;
    for (auto& owned : resolve(universe)->nodes) {
        const AtNode* node = owned.get();
        const Builtin kind = builtin_kind(node);
        Light light;
        light.kind = kind;
        light.radiance = light_radiance(node);
        const AtMatrix m = AiNodeGetMatrix(node, s_matrix);
        if (kind == Builtin::PointLight) {
            light.position = AiM4PointByMatrixMult(m, AiNodeGetVec(node, s_position));
            ctx.lights.push_back(light);
        } else if (kind == Builtin::DistantLight) {
            // Transformed as a vector, so translation in the matrix has no effect. Unit length is
            // needed because shade uses the dot product with it as a cosine.
            light.direction = AiV3Normalize(AiM4VectorByMatrixMult(m, AiNodeGetVec(node, s_direction)));
            ctx.lights.push_back(light);
        } else if (kind == Builtin::SkydomeLight) {
            // Sky lights are summed into one constant instead of joining the list, so they cast no
            // shadows and their matrix has no influence.
            ctx.sky += light.radiance;
        }
    }
    ctx.background = ctx.sky;
    return ctx;
}

void shade(const ShadingContext& ctx, AtShaderGlobals& sg, AtRGB& color, AtRGB& opacity) {
    const AtNode* shader = sg.shader;
    const Builtin kind = builtin_kind(shader);
    opacity = AtRGB(1.0f);
    AtRGB albedo(0.8f), emission;
    switch (kind) {
        case Builtin::Flat:
            // Flat returns its color unlit and fully opaque, before any light is visited.
            color = input_rgb(shader, s_color, sg, 0);
            return;
        case Builtin::Lambert:
            albedo = input_rgb(shader, s_Kd_color, sg, 0) * input_flt(shader, s_Kd, sg, 0);
            opacity = input_rgb(shader, s_opacity, sg, 0);
            break;
        case Builtin::StandardSurface:
            albedo = input_rgb(shader, s_base_color, sg, 0) * input_flt(shader, s_base, sg, 0);
            emission = input_rgb(shader, s_emission_color, sg, 0) * input_flt(shader, s_emission, sg, 0);
            opacity = input_rgb(shader, s_opacity, sg, 0);
            break;
        // Any other kind of shader is lit as an opaque surface with the 0.8 grey albedo set above.
        default: break;
    }
    // Both sides of a surface are lit alike.
    AtVector n = sg.N;
    // Rd runs along the viewing ray, so a positive dot product means the normal faces away from
    // the viewer and has to be flipped.
    if (AiV3Dot(n, sg.Rd) > 0.0f) n = -n;
    AtRGB light_sum = ctx.sky;  // unshadowed ambient from the sky
    const float offset = start_offset(sg.P);
    for (const Light& light : ctx.lights) {
        AtVector wi;
        // Kept for distant lights, so a blocker at practically any range casts a shadow; point
        // lights replace it with their real distance.
        float distance = 1.0e30f;
        AtRGB e = light.radiance;
        if (light.kind == Builtin::PointLight) {
            const AtVector to = light.position - sg.P;
            distance = AiV3Length(to);
            // A light exactly at the shaded point has no direction, and going on would divide by
            // zero.
            if (distance <= 0.0f) continue;
            wi = to / distance;
            // Inverse square falloff: at distance 2 a quarter of the radiance arrives.
            e = e * (1.0f / (distance * distance));
        } else {
            wi = -light.direction;
        }
        const float cosine = AiV3Dot(n, wi);
        // Lights behind the surface add nothing, and leaving here saves the cost of a shadow ray.
        if (cosine <= 0.0f) continue;
        // The ray stops just short of the light, so geometry at or beyond the light's position
        // does not block it.
        if (ctx.scene && scene_occluded(*ctx.scene, sg.P, wi, offset, distance * (1.0f - 1.0e-5f))) continue;
        // Dividing by pi is the Lambert normalization: a radiance of pi arriving head-on adds 1
        // before the albedo is applied.
        light_sum += e * (cosine / AI_PI);
    }
    color = emission + albedo * light_sum;
}

// Writes into the sample's values, which need room for four floats per entry in aovs. The
// cryptomatte case relies on index_cryptomatte having run; the write shaders look up their slot by
// name each time.
void run_aov_shader(AtNode* shader, AtShaderGlobals& sg, const AovTable& aovs, float* values) {
    switch (builtin_kind(shader)) {
        case Builtin::AovWriteFloat: {
            const int i = aovs.find(AiNodeGetStr(shader, s_aov_name));
            if (i >= 0) write_slot(values, i, AtRGBA(input_flt(shader, s_aov_input, sg, 0), 0, 0, 0));
            break;
        }
        case Builtin::AovWriteRgb: {
            const int i = aovs.find(AiNodeGetStr(shader, s_aov_name));
            if (i >= 0) write_slot(values, i, AtRGBA(input_rgb(shader, s_aov_input, sg, 0), 0));
            break;
        }
        case Builtin::Cryptomatte: {
            if (!sg.Op) break;
            const std::string names[3] = {cryptomatte_object_name(sg.Op), cryptomatte_material_name(sg.shader),
                                          cryptomatte_asset_name(sg.Op)};
            for (int k = 0; k < 3; ++k) {
                // 0 stands for no name. It cannot clash with a real id, because cryptomatte_id
                // never returns an exponent of 0.
                const float id = names[k].empty() ? 0.0f : cryptomatte_id(names[k].c_str());
                write_slot(values, aovs.crypto_preview[k], AtRGBA(preview_color(id), 1.0f));
                // All rank layers of a kind receive the same id for this sample, in the red
                // channel.
                for (int i : aovs.crypto_ranks[k]) write_slot(values, i, AtRGBA(id, 0, 0, 0));
            }
            break;
        }
        default: break;
    }
}

const char* const cryptomatte_layers[3] = {"crypto_object", "crypto_material", "crypto_asset"};

// Caches slot numbers so that shading a sample needs no name lookups. Run it after the last add,
// since layers added later are not picked up.
void AovTable::index_cryptomatte() {
    for (int k = 0; k < 3; ++k) {
        crypto_preview[k] = find(AtString(cryptomatte_layers[k]));
        crypto_ranks[k].clear();
        for (int rank = 0; rank < 100; ++rank) {
            char layer[64];
            std::snprintf(layer, sizeof layer, "%s%02d", cryptomatte_layers[k], rank);
            const int i = find(AtString(layer));
            // Ranks must be consecutive from 00: with crypto_object00, 01 and 03 present, only the
            // first two are stored.
            if (i < 0) break;
            crypto_ranks[k].push_back(i);
        }
    }
}

// Returns the slot for a name. Adding a name again gives back its first slot and keeps its first
// type, so slot numbers stay stable.
int AovTable::add(AtString name, uint8_t type) {
    const int existing = find(name);
    if (existing >= 0) return existing;
    names.push_back(name);
    types.push_back(type);
    index[name.c_str()] = size() - 1;
    return size() - 1;
}

// MurmurHash3 in its 32-bit x86 form. The constants, rotations and order of steps must stay as
// they are, or ids stop matching those computed elsewhere from the same names.
uint32_t murmur3_32(const void* data, size_t length, uint32_t seed) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
    auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
    uint32_t h = seed;
    const size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; ++i) {
        // Building the word byte by byte gives the same hash on any byte order and needs no
        // aligned input.
        uint32_t k = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                     static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
        h = rotl(h, 13);
        h = h * 5 + 0xe6546b64u;
    }
    const uint8_t* tail = bytes + blocks * 4;
    uint32_t k = 0;
    // Mixes in the one to three bytes left after the whole blocks: a length of 7 has one block and
    // three tail bytes, which enter at case 3 and fall through.
    switch (length & 3) {
        case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
        case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
        case 1:
            k ^= tail[0];
            k *= c1;
            k = rotl(k, 15);
            k *= c2;
            h ^= k;
    }
    h ^= static_cast<uint32_t>(length);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// The hash as a float, its exponent moved off 0 and 255 so the id is never a
// denormal, infinity or NaN.
float cryptomatte_id(const char* name) {
    uint32_t h = murmur3_32(name, std::strlen(name), 0);
    const uint32_t exponent = (h >> 23) & 0xFFu;
    // Flipping the lowest exponent bit turns 0 into 1 and 255 into 254: 0x7F800000, which is
    // infinity, becomes 0x7F000000.
    if (exponent == 0 || exponent == 255) h ^= 1u << 23;
    float id = 0;
    std::memcpy(&id, &h, 4);
    return id;
}

std::string cryptomatte_object_name(const AtNode* shape) { return shape ? AiNodeGetName(shape) : ""; }
std::string cryptomatte_material_name(const AtNode* shader) { return shader ? AiNodeGetName(shader) : ""; }
// The asset is everything before the last slash, so /set/chair/leg gives /set/chair. A name with
// no slash, or with its only slash in front as in /leg, is its own asset, which avoids an empty
// name.
std::string cryptomatte_asset_name(const AtNode* shape) {
    const std::string name = cryptomatte_object_name(shape);
    const size_t slash = name.rfind('/');
    return slash == std::string::npos || slash == 0 ? name : name.substr(0, slash);
}

}  // namespace host
