#pragma once
// The values of one filtered pixel and of one of its camera samples, shared by the
// filter's sample walk and the back-projections of the two lens models.
#include <ai.h>

#include <cstdint>
#include <map>

#include "accumulation/aov_data.h"

struct Camera;
struct SceneRayStart;

// One pixel on the bidirectional path.
struct FilterPixelValues {
    int px = 0;  // column and row relative to the render region's minimum corner
    int py = 0;
    int frame_x = 0;  // column and row in the full frame
    int frame_y = 0;
    double buffer_width = 0.0;
    double buffer_height = 0.0;
    double aspect_ratio = 0.0;           // xres / yres
    AtShaderGlobals* sg = nullptr;       // for the back-projections' probes
    SceneRayStart* solve_start = nullptr;  // the pixel's last converged scene-side solve
    AtAOVSampleIterator* iterator = nullptr;
};

// One camera sample of that pixel.
struct FilterSampleValues {
    bool spread = true;                  // set at the start, afterwards only ever cleared
    AtVector P{0.0f, 0.0f, 0.0f};        // world space
    AtVector Pc{0.0f, 0.0f, 0.0f};       // camera space, centimetres
    bool sky = false;
    float depth = 0.0f;                  // the AOV "Z"
    AtMatrix camera_to_world{};          // at the sample's time
    float inv_density = 0.0f;
    float added_luminance = 0.0f;
    int splat_count = 4;                 // N
    float inv_splat_count = 0.25f;       // 1/N
    int attempt_limit = 20;              // 5 N
    uint32_t attempt_index = 0;
    uint32_t seed_key = 0;               // filter_sample_key of the sample
    AtRGBA* values = nullptr;            // per-output values, aov_count entries by AOVData::index
    const CoverageMap* crypto_cache = nullptr;  // aov_count entries by AOVData::index
};

// Where a back-projection hands each projection that lands inside the render region:
// the linear pixel index and the colour weight.
struct SplatTarget {
    void (*add)(void* context, uint64_t pixel_index, const AtRGB& weight) = nullptr;
    void* context = nullptr;
    void operator()(uint64_t pixel_index, const AtRGB& weight) const { add(context, pixel_index, weight); }
};

// The back-projections of a sample whose spread flag is set. Each returns false when it
// decides that the sample is not spread after all (the caller then takes the unspread
// path); otherwise it makes its attempts and hands every landing to the target.
bool backproject_thinlens(const Camera& camera, const FilterPixelValues& pixel, FilterSampleValues& sample,
                          const SplatTarget& splat);
bool backproject_polynomial(const Camera& camera, const FilterPixelValues& pixel, FilterSampleValues& sample,
                            const SplatTarget& splat);
