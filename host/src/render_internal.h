#pragma once
// Internal records of the renderer: built-in node kinds, the ray-traced scene,
// camera samples with their AOVs, and the iterators handed to plug-ins.
#include "host_internal.h"
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

enum class Builtin {
    None,
    PerspCamera,
    Sphere, Disk, Plane, Polymesh,
    Flat, Lambert, StandardSurface,
    PointLight, DistantLight, SkydomeLight,
    GaussianFilter, BoxFilter, ClosestFilter, VarianceFilter, CryptomatteFilter,
    DriverExr, DriverPng, DriverTiff,
    AovWriteFloat, AovWriteRgb, StateFloat, StateVector, Cryptomatte,
    ImagerDenoiserOidn,
};

Builtin builtin_kind(const AtNode* node);
void register_builtin_render_entries();
bool is_imager(const AtNode* node);
bool is_shape(Builtin kind);

// Readiness of a cryptomatte shader, kept as the node's host data.
struct CryptoState {
    std::atomic<bool> ready{false};
    std::thread worker;
    ~CryptoState() {
        if (worker.joinable()) worker.join();
    }
};
void release_host_data(AtNode* node);
std::vector<std::pair<std::string, int>> registered_aov_list();

// AOV slots: every per-sample value is four floats, addressed by name.
namespace slot {
enum : int { RGBA = 0, P, Z, N, Opacity, Transmission, Volume, VorlikIgnore, Count };
}

struct AovTable {
    std::vector<AtString> names;
    std::vector<uint8_t> types;
    std::unordered_map<const char*, int> index;  // by interned text

    int add(AtString name, uint8_t type);
    int find(AtString name) const {
        auto it = index.find(name.c_str());
        return it == index.end() ? -1 : it->second;
    }
    int size() const { return static_cast<int>(names.size()); }

    // Slots of the cryptomatte previews and rank layers of object, material and asset.
    int crypto_preview[3] = {-1, -1, -1};
    std::vector<int> crypto_ranks[3];
    void index_cryptomatte();
};
extern const char* const cryptomatte_layers[3];

// One camera sample: its film position, weight and AOV values, and its depth samples
// (one per surface the camera ray passed, front to back).
struct Sample {
    float fx = 0, fy = 0;  // film position in pixels of the full frame
    float inv_density = 1;
    uint32_t depth_begin = 0, depth_count = 0;
};

// The camera samples of a rectangle of pixels, every pixel with the same number.
struct SampleBlock {
    int x0 = 0, y0 = 0, width = 0, height = 0;  // pixel rectangle, full-frame coordinates
    int per_pixel = 0;
    int slots = 0;
    std::vector<Sample> samples;
    std::vector<float> values;        // samples.size() * slots * 4
    std::vector<float> depth_values;  // depth sample count * slots * 4

    const float* sample_values(uint32_t i) const { return values.data() + static_cast<size_t>(i) * slots * 4; }
    const float* depth(uint32_t d) const { return depth_values.data() + static_cast<size_t>(d) * slots * 4; }
};

// Value conversion between AOV types; every value is held as four floats.
AtRGBA to_rgba(const float* v, uint8_t type);
void store_typed(void* out, uint8_t type, const AtRGBA& value);
int type_channels(uint8_t type);

// Ray-traced scene (Embree) built from the shapes of a universe.
struct Hit {
    float t = 0;
    AtVector P, N, Ng;
    AtNode* shape = nullptr;
    AtNode* shader = nullptr;
};
class Scene;
std::shared_ptr<Scene> build_scene(AtUniverse* universe);
bool scene_intersect(const Scene& scene, const AtVector& origin, const AtVector& dir, float tnear, float tfar, Hit& hit);
bool scene_occluded(const Scene& scene, const AtVector& origin, const AtVector& dir, float tnear, float tfar);
// The scene that probes trace against: the one of the last render or preparation.
void set_probe_scene(std::shared_ptr<Scene> scene);
std::shared_ptr<Scene> probe_scene();

// Shading.
struct Light {
    Builtin kind = Builtin::None;
    AtVector position, direction;
    AtRGB radiance;
};
struct ShadingContext {
    const Scene* scene = nullptr;
    std::vector<Light> lights;
    AtRGB sky;
    AtRGB background;
};
ShadingContext make_shading_context(AtUniverse* universe, const Scene* scene);
// Colour and opacity of a surface hit.
void shade(const ShadingContext& ctx, AtShaderGlobals& sg, AtRGB& color, AtRGB& opacity);
// Runs an AOV shader on sg, writing into the values of one sample (or depth sample).
void run_aov_shader(AtNode* shader, AtShaderGlobals& sg, const AovTable& aovs, float* values);

// Cryptomatte ids as the open cryptomatte format defines them.
uint32_t murmur3_32(const void* data, size_t length, uint32_t seed);
float cryptomatte_id(const char* name);
std::string cryptomatte_object_name(const AtNode* shape);
std::string cryptomatte_material_name(const AtNode* shader);
std::string cryptomatte_asset_name(const AtNode* shape);

// File output of one driver.
struct DriverOutput {
    std::string aov;
    uint8_t type = AI_TYPE_RGBA;  // stored type
    const std::vector<float>* pixels = nullptr;  // region pixels, four floats each
};
struct CryptoManifest {
    std::string layer;                        // "crypto_object"
    std::map<std::string, std::string> ids;  // name -> 8 hex digits
};
// Whether the driver's file can be written: a name with a known extension, not a folder, in a
// folder that exists and can be written; an error names the driver when not.
bool driver_file_writable(AtNode* driver, const std::string& filename);
bool write_driver_file(AtNode* driver, const std::string& filename, int xres, int yres, const AtBBox2& region,
                       const std::vector<DriverOutput>& outputs, const std::vector<CryptoManifest>& manifests);

}  // namespace host

struct AtAOVSampleIterator {
    const host::SampleBlock* block = nullptr;
    const host::AovTable* aovs = nullptr;
    int px = 0, py = 0;
    AtString output_name;
    int output_slot = -1;
    uint8_t output_type = AI_TYPE_RGBA;
    std::vector<uint32_t> samples;  // indexes into block->samples
    int current = -1;
    int depth = -1;  // depth sample of the current sample, -1 before the first

    const float* values(int slot_index) const;
};

struct AtOutputIterator {
    struct Entry {
        AtString name;
        int type;
        void* data;
    };
    std::vector<Entry> entries;
    size_t next = 0;
};
