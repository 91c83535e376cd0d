#pragma once
// The accumulation buffers of one render and the one way in and out of them: a splat is put
// into every routed output at one pixel, and the imager resolves a pixel of one output. Every
// put into a pixel and every read of it runs under that pixel's guard.
#include <ai.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "accumulation/aov_data.h"

// Orders (id, coverage) pairs by coverage, largest first.
struct compareTail {
    bool operator()(std::pair<float, float> a, std::pair<float, float> b) const { return a.second > b.second; }
};

// Extra luminance: 0 up to the minimum, a ramp across the transition, then the full energy.
float additional_luminance(float luminance, double minimum_luminance, float transition, float energy);

// What one sample adds: its value and coverage per output line (tables by AOVData::index),
// the added luminance and its depth.
struct SplatSource {
    const AtRGBA* values = nullptr;
    size_t value_count = 0;
    const CoverageMap* crypto_cache = nullptr;
    size_t crypto_count = 0;
    float added_luminance = 0.0f;
    float depth = 0.0f;
};

// How the imager resolves an output: against the summed weight, as the nearest splat, or as
// the ranks of a cryptomatte layer; none leaves the output as the host made it.
enum class ResolveRule { none, gaussian, closest, cryptomatte };

struct SplatBuffer {
    // The routed outputs with their own per-pixel arrays, and the arrays they share: the summed
    // weight of the gaussian rule (from the "RGBA" output) and the depths of the closest rule
    // (one for "vorlik_debug", one for every other output). Each holds one value per pixel of
    // the render region.
    std::vector<AOVData> aovs;
    std::vector<float> filter_weight;
    std::vector<float> zbuffer;
    std::vector<float> zbuffer_debug;

    SplatBuffer() = default;
    SplatBuffer(const SplatBuffer&) = delete;
    SplatBuffer& operator=(const SplatBuffer&) = delete;

    // Empties every buffer and the list of outputs.
    void clear();

    // One splat: every entry of the list at one pixel, under one guard. A pixel outside an
    // entry's buffers leaves that entry alone.
    void put(int pixel, const SplatSource& source, float weight, const AtRGB& colour_weight);
    // One entry's part of a splat, under the pixel's guard.
    void put_regular(AOVData& entry, int pixel, const AtRGBA& value, float added_luminance, float depth,
                     float weight, const AtRGB& colour_weight);
    void put_cryptomatte(AOVData& entry, int pixel, const CoverageMap& ids, float weight);

    // The rule of an output of the given name whose record this is, for a region of the given
    // pixel count: none unless the buffers the rule reads cover the region.
    ResolveRule resolve_rule(const AOVData& record, const char* name, size_t pixels) const;
    // The resolved value of a pixel: the gaussian sum over its weight ("vorlik_debug" and a
    // weight of 0 undivided), the nearest colour with alpha 1, or the cryptomatte ranks from
    // rank on (two ids with their shares; 0 where none). scratch holds the ranked ids.
    AtRGBA resolve(const AOVData& record, ResolveRule rule, int pixel, size_t rank,
                   std::vector<std::pair<float, float>>& scratch) const;

    // Starts loading the memory a put into the pixel touches, so that the put finds it in cache.
    void prefetch(int pixel) const;

    // The guard of one pixel (a stripe of pixels shares one lock). Held for every entry of one
    // splat and for a read of a pixel; never two at once. Each in a cache line of its own, so
    // that threads splatting into neighbouring stripes do not share one. Held for a few additions
    // only, so a waiter spins, and yields its core once the wait grows long.
    struct alignas(64) PixelGuard {
        std::atomic<bool> held{false};
        void lock()
        {
            while (held.exchange(true, std::memory_order_acquire))
                for (int spins = 0; held.load(std::memory_order_relaxed); ++spins) wait(spins);
        }
        void unlock() { held.store(false, std::memory_order_release); }

    private:
        static void wait(int spins)
        {
            if (spins >= 64) {
                std::this_thread::yield();
                return;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    };
    PixelGuard& guard_of(int pixel) const;

private:
    void put_regular_unguarded(AOVData& entry, int pixel, const AtRGBA& value, float added_luminance, float depth,
                               float weight, const AtRGB& colour_weight);
    // Neighbouring pixels fall into different stripes, so one sample's splats spread over many locks.
    static constexpr size_t lock_count = 4096;
    mutable std::array<PixelGuard, lock_count> locks_;
};
