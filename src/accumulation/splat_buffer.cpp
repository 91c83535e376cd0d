#include "accumulation/splat_buffer.h"

#include <array>
#include <cmath>


namespace {
// Neighbouring pixels fall into different stripes, so one sample's splats spread over many locks.
constexpr size_t pixel_lock_count = 4096;
std::array<std::mutex, pixel_lock_count> pixel_locks;

template <typename T>
bool holds(const std::vector<T>& buffer, int pixel) {
    return pixel >= 0 && static_cast<size_t>(pixel) < buffer.size();
}

bool colour_type(int type) { return type == AI_TYPE_RGB || type == AI_TYPE_RGBA; }

// The nearest splat wins: an empty stored depth (0) or one not nearer than this splat.
void replace_if_nearer(AtRGBA& stored, float& stored_depth, const AtRGBA& value, float depth) {
    const float d = std::fabs(depth);
    if (stored_depth == 0.0f || stored_depth >= d) {
        stored = value;
        stored_depth = d;
    }
}
}  // namespace

AccumulationPixelGuard::AccumulationPixelGuard(int pixel)
    : lock_(pixel_locks[static_cast<uint32_t>(pixel) % pixel_lock_count])
{
    lock_.lock();
}

AccumulationPixelGuard::~AccumulationPixelGuard() { lock_.unlock(); }

float additional_luminance(float luminance, double minimum_luminance, float transition, float energy)
{
    const double l = static_cast<double>(luminance);
    const double m = minimum_luminance;
    const double t = static_cast<double>(transition);
    if (m < l && l <= m + t) return static_cast<float>((l - m) / t) * energy;
    if (l > m + t) return energy;
    return 0.0f;
}

void add_regular_unguarded(SharedBuffers& shared, AOVData& entry, int pixel, const AtRGBA& value,
                           float added_luminance, float depth, float weight, const AtRGB& colour_weight)
{
    if (!holds(entry.buffer, pixel)) return;
    AtRGBA& stored = entry.buffer[static_cast<size_t>(pixel)];
    if (entry.filter_type == shared.gaussian_filter) {
        if (entry.name == shared.rgba && holds(shared.filter_weight, pixel))
            shared.filter_weight[static_cast<size_t>(pixel)] += weight;
        // The extra energy brightens colours only: alpha, positions and normals stay as sampled.
        const float added = colour_type(entry.type) ? added_luminance : 0.0f;
        stored.r += ((value.r + added) * weight) * colour_weight.r;
        stored.g += ((value.g + added) * weight) * colour_weight.g;
        stored.b += ((value.b + added) * weight) * colour_weight.b;
        stored.a += value.a * weight;
    } else if (entry.filter_type == shared.closest_filter) {
        if (entry.name == shared.vorlik_debug) {
            if (value.r != 0.0f && holds(shared.zbuffer_debug, pixel))
                replace_if_nearer(stored, shared.zbuffer_debug[static_cast<size_t>(pixel)], value, depth);
        } else if (holds(shared.zbuffer, pixel)) {
            replace_if_nearer(stored, shared.zbuffer[static_cast<size_t>(pixel)], value, depth);
        }
    }
}

void add_cryptomatte_unguarded(AOVData& entry, int pixel, const CoverageMap& ids, float weight)
{
    if (!holds(entry.crypto_weight, pixel) || !holds(entry.crypto_buffer, pixel)) return;
    entry.crypto_weight[static_cast<size_t>(pixel)] += weight;
    CoverageMap& stored = entry.crypto_buffer[static_cast<size_t>(pixel)];
    for (const auto& id : ids) stored[id.first] += id.second * weight;
}

void splat_pixel(SharedBuffers& shared, std::vector<AOVData>& aovs, int pixel, const SplatSource& source,
                 float weight, const AtRGB& colour_weight)
{
    static const CoverageMap no_coverage;
    static const AtRGBA no_value(0.0f, 0.0f, 0.0f, 0.0f);
    AccumulationPixelGuard guard(pixel);
    for (AOVData& entry : aovs) {
        const size_t slot = static_cast<size_t>(entry.index);
        if (entry.is_crypto) {
            const bool listed = entry.index >= 0 && slot < source.crypto_count;
            const CoverageMap& ids = listed ? source.crypto_cache[slot] : no_coverage;
            add_cryptomatte_unguarded(entry, pixel, ids, weight);
        } else {
            const bool listed = entry.index >= 0 && slot < source.value_count;
            const AtRGBA& value = listed ? source.values[slot] : no_value;
            add_regular_unguarded(shared, entry, pixel, value, source.added_luminance, source.depth, weight,
                                  colour_weight);
        }
    }
}
