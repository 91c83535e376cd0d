#pragma once
// Adding samples into the accumulation buffers of the routed outputs. Every add into one
// buffer pixel runs under that pixel's guard, which the imager's reads take as well.
#include <ai.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "accumulation/aov_data.h"

// Holds the guard of one buffer pixel (a stripe of pixels shares one lock). Held for every
// entry of one splat, and for the imager's read of a pixel; never two at once.
class AccumulationPixelGuard {
public:
    explicit AccumulationPixelGuard(int pixel);
    ~AccumulationPixelGuard();
    AccumulationPixelGuard(const AccumulationPixelGuard&) = delete;
    AccumulationPixelGuard& operator=(const AccumulationPixelGuard&) = delete;

private:
    std::mutex& lock_;
};

// The buffers of the camera that the adds share across outputs.
struct SharedBuffers {
    std::vector<float>& filter_weight;
    std::vector<float>& zbuffer;
    std::vector<float>& zbuffer_debug;
    AtString rgba;
    AtString vorlik_debug;
    AtString gaussian_filter;
    AtString closest_filter;
};

// Extra luminance: 0 up to the minimum, a ramp across the transition, then the full energy.
float additional_luminance(float luminance, double minimum_luminance, float transition, float energy);

// One output's add at a pixel, unguarded (the caller holds the pixel's guard).
void add_regular_unguarded(SharedBuffers& shared, AOVData& entry, int pixel, const AtRGBA& value,
                           float added_luminance, float depth, float weight, const AtRGB& colour_weight);
void add_cryptomatte_unguarded(AOVData& entry, int pixel, const CoverageMap& ids, float weight);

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

// One splat: every entry of the list at one pixel, under one guard.
void splat_pixel(SharedBuffers& shared, std::vector<AOVData>& aovs, int pixel, const SplatSource& source,
                 float weight, const AtRGB& colour_weight);
