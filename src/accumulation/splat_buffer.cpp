/*
 * Adds weighted samples to per-pixel buffers and turns one pixel of an output into its final
 * value. A put takes the pixel's guard once and walks the list of outputs, and each entry's filter
 * decides whether the sample is summed, kept by depth or merged into an id map. Reading takes two
 * steps: resolve_rule compares buffer sizes with the region and picks a rule, then resolve reads
 * the pixel under the same guard. Outputs share the weight sum and the depth arrays, so what one
 * entry writes there affects the others at that pixel.
 */
#include "accumulation/splat_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "accumulation/interned_names.h"

namespace {
template <typename T>
bool holds(const std::vector<T>& buffer, int pixel) {
    // An unsized buffer holds no pixel, so this one test also covers outputs whose arrays were not
    // allocated.
    return pixel >= 0 && static_cast<size_t>(pixel) < buffer.size();
}

bool colour_type(int type) { return type == AI_TYPE_RGB || type == AI_TYPE_RGBA; }

// The nearest splat wins: an empty stored depth (0) or one not nearer than this splat.
void replace_if_nearer(AtRGBA& stored, float& stored_depth, const AtRGBA& value, float depth) {
    const float d = std::fabs(depth);
    // Equality must replace too, because the outputs of one splat share a depth array. With 5
    // stored and a splat at 3, the first output writes 3; the next one then compares 3 with 3 and
    // must still take its value.
    if (stored_depth == 0.0f || stored_depth >= d) {
        stored = value;
        stored_depth = d;
    }
}

void put_cryptomatte_unguarded(AOVData& entry, int pixel, const CoverageMap& ids, float weight)
{
    // Both arrays are tested before either is written, so the weight and the coverages of a pixel
    // stay in step.
    if (!holds(entry.crypto_weight, pixel) || !holds(entry.crypto_buffer, pixel)) return;
    // The weight grows even when ids is empty. One splat with coverage 1 and one without, both of
    // weight 1, give a share of 1 / 2.
    entry.crypto_weight[static_cast<size_t>(pixel)] += weight;
    CoverageMap& stored = entry.crypto_buffer[static_cast<size_t>(pixel)];
    for (const auto& id : ids) stored[id.first] += id.second * weight;
}
}  // namespace

float additional_luminance(float luminance, double minimum_luminance, float transition, float energy)
{
    const double l = static_cast<double>(luminance);
    const double m = minimum_luminance;
    const double t = static_cast<double>(transition);
    // With minimum 1, transition 2 and energy 10, a luminance of 2 gives (2 - 1) / 2 * 10 = 5. A
    // transition of 0 makes this range empty, so the division by 0 is not reached.
    if (m < l && l <= m + t) return static_cast<float>((l - m) / t) * energy;
    if (l > m + t) return energy;
    return 0.0f;
}

void SplatBuffer::clear()
{
    // Swapping with a temporary gives the memory back, which vector::clear would not. No guard is
    // taken here, so no put or resolve may run at the same time.
    std::vector<float>().swap(zbuffer);
    std::vector<float>().swap(zbuffer_debug);
    std::vector<AOVData>().swap(aovs);
    std::vector<float>().swap(filter_weight);
}

// The unsigned cast gives even a negative pixel a valid lock: -1 maps to 4095. Pixels 5 and 4101
// share a lock.
SplatBuffer::PixelGuard& SplatBuffer::guard_of(int pixel) const { return locks_[static_cast<uint32_t>(pixel) % lock_count]; }

void SplatBuffer::prefetch(int pixel) const
{
    // A negative pixel becomes a huge index here and fails the size tests below.
    const size_t p = static_cast<size_t>(pixel);
    __builtin_prefetch(&locks_[static_cast<uint32_t>(pixel) % lock_count], 1);
    if (p < filter_weight.size()) __builtin_prefetch(&filter_weight[p], 1);
    for (const AOVData& entry : aovs)
        if (p < entry.buffer.size()) __builtin_prefetch(&entry.buffer[p], 1);
}

// The caller must hold the pixel's guard. The guard is not recursive, so put, which already holds
// it, has to call this and not put_regular, which would spin forever.
void SplatBuffer::put_regular_unguarded(AOVData& entry, int pixel, const AtRGBA& value, float added_luminance,
                                        float depth, float weight, const AtRGB& colour_weight)
{
    if (!holds(entry.buffer, pixel)) return;
    AtRGBA& stored = entry.buffer[static_cast<size_t>(pixel)];
    if (entry.filter_type == names::gaussian_filter) {
        // The shared weight is added by the "RGBA" entry alone. If three gaussian outputs each
        // added it, the divisor in resolve would be three times too large.
        if (entry.name == names::rgba && holds(filter_weight, pixel)) filter_weight[static_cast<size_t>(pixel)] += weight;
        // The extra energy brightens colours only: alpha, positions and normals stay as sampled.
        const float added = colour_type(entry.type) ? added_luminance : 0.0f;
        // The colour weight scales the colour but not alpha or filter_weight. Three splats of
        // weight w with colour weights (3,0,0), (0,3,0) and (0,0,3) sum to 3w times the value in
        // each channel, and dividing by 3w restores it.
        stored.r += ((value.r + added) * weight) * colour_weight.r;
        stored.g += ((value.g + added) * weight) * colour_weight.g;
        stored.b += ((value.b + added) * weight) * colour_weight.b;
        stored.a += value.a * weight;
    } else if (entry.filter_type == names::closest_filter) {
        if (entry.name == names::vorlik_debug) {
            // A debug value with red 0 is skipped before the depth test, so a nearer sample
            // without a debug value cannot hide one that has it.
            if (value.r != 0.0f && holds(zbuffer_debug, pixel))
                replace_if_nearer(stored, zbuffer_debug[static_cast<size_t>(pixel)], value, depth);
        } else if (holds(zbuffer, pixel)) {
            replace_if_nearer(stored, zbuffer[static_cast<size_t>(pixel)], value, depth);
        }
    }
}

void SplatBuffer::put_regular(AOVData& entry, int pixel, const AtRGBA& value, float added_luminance, float depth,
                              float weight, const AtRGB& colour_weight)
{
    std::lock_guard<PixelGuard> guard(guard_of(pixel));
    put_regular_unguarded(entry, pixel, value, added_luminance, depth, weight, colour_weight);
}

void SplatBuffer::put_cryptomatte(AOVData& entry, int pixel, const CoverageMap& ids, float weight)
{
    std::lock_guard<PixelGuard> guard(guard_of(pixel));
    put_cryptomatte_unguarded(entry, pixel, ids, weight);
}

void SplatBuffer::put(int pixel, const SplatSource& source, float weight, const AtRGB& colour_weight)
{
    static const CoverageMap no_coverage;
    static const AtRGBA no_value(0.0f, 0.0f, 0.0f, 0.0f);
    std::lock_guard<PixelGuard> guard(guard_of(pixel));
    for (AOVData& entry : aovs) {
        const size_t slot = static_cast<size_t>(entry.index);
        if (entry.is_crypto) {
            const bool listed = entry.index >= 0 && slot < source.crypto_count;
            const CoverageMap& ids = listed ? source.crypto_cache[slot] : no_coverage;
            put_cryptomatte_unguarded(entry, pixel, ids, weight);
        } else {
            const bool listed = entry.index >= 0 && slot < source.value_count;
            const AtRGBA& value = listed ? source.values[slot] : no_value;
            put_regular_unguarded(entry, pixel, value, source.added_luminance, source.depth, weight, colour_weight);
        }
    }
}

ResolveRule SplatBuffer::resolve_rule(const AOVData& record, const char* name, size_t pixels) const
{
    // The given name, which must not be null, selects this branch, not the record's is_crypto
    // flag.
    if (std::strstr(name, "crypto") != nullptr) {
        // Exact sizes are required because resolve indexes these arrays without a bounds check;
        // its pixel must lie inside the region.
        const bool sized = record.crypto_buffer.size() == pixels && record.crypto_weight.size() == pixels;
        return sized ? ResolveRule::cryptomatte : ResolveRule::none;
    }
    if (record.buffer.size() != pixels) return ResolveRule::none;
    if (record.filter_type == names::gaussian_filter)
        return filter_weight.size() == pixels ? ResolveRule::gaussian : ResolveRule::none;
    if (record.filter_type == names::closest_filter) return ResolveRule::closest;
    return ResolveRule::none;
}

AtRGBA SplatBuffer::resolve(const AOVData& record, ResolveRule rule, int pixel, size_t rank,
                            std::vector<std::pair<float, float>>& scratch) const
{
    const size_t p = static_cast<size_t>(pixel);
    switch (rule) {
        case ResolveRule::gaussian: {
            std::lock_guard<PixelGuard> guard(guard_of(pixel));
            AtRGBA v = record.buffer[p];
            const float w = filter_weight[p];
            // The test for 0 keeps a pixel without splats at its stored value instead of dividing
            // 0 by 0.
            if (record.name != names::vorlik_debug && w != 0.0f) {
                v.r /= w;
                v.g /= w;
                v.b /= w;
                v.a /= w;
            }
            return v;
        }
        case ResolveRule::closest: {
            std::lock_guard<PixelGuard> guard(guard_of(pixel));
            const AtRGBA& v = record.buffer[p];
            return AtRGBA(v.r, v.g, v.b, 1.0f);
        }
        case ResolveRule::cryptomatte: {
            // The layer's two ranks of the pixel's ids, largest coverage first. A rank without an
            // id gives (0, 0): the filter's own value of an id layer is no coverage.
            float weight = 0.0f;
            {
                // The ids are copied under the guard and sorted after it is released, so splatting
                // threads do not spin during the sort.
                std::lock_guard<PixelGuard> guard(guard_of(pixel));
                const CoverageMap& ids = record.crypto_buffer[p];
                scratch.assign(ids.begin(), ids.end());
                weight = record.crypto_weight[p];
            }
            AtRGBA out(0.0f, 0.0f, 0.0f, 0.0f);
            // Splats of weight 0 alone leave no coverage to share out.
            if (scratch.size() <= rank || weight == 0.0f) return out;
            std::sort(scratch.begin(), scratch.end(), compareTail());
            // With a weight of 4 and coverages 3 and 1, rank 0 gives shares 0.75 and 0.25. With
            // three ids, rank 2 fills r and g, and b and a stay 0.
            out.r = scratch[rank].first;
            out.g = scratch[rank].second / weight;
            if (rank + 1 < scratch.size()) {
                out.b = scratch[rank + 1].first;
                out.a = scratch[rank + 1].second / weight;
            }
            return out;
        }
        case ResolveRule::none: break;
    }
    return AtRGBA(0.0f, 0.0f, 0.0f, 0.0f);
}
