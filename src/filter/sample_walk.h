#pragma once
// The bidirectional work of one pixel of the "RGBA" output: every camera sample of the pixel
// is classified, then spread through the lens model's back-projection or added to its own
// pixel in the accumulation buffers of every routed output.
#include <ai.h>

#include <cstdint>

#include "camera/filter_sample.h"

// Walks the pixel's samples from before the first one; inv_density is the pixel's weight of a
// sample (each sample's own under adaptive sampling), aa_samples the options' AA_samples.
// A sample is spread only by the window of the pixel it lies in. Leaves the iterator at its end.
void filter_pixel_bidirectional(Camera& camera, AtAOVSampleIterator* iterator, float inv_density,
                                bool adaptive_sampling, int aa_samples);

// While rendering, the filter's work is taken as far beyond the camera's once its splats
// average heavy_work_splats_per_sample per walked camera sample, over at least
// heavy_work_min_samples samples; note_splat_work then warns once a render.
constexpr uint64_t heavy_work_splats_per_sample = 50;
constexpr uint64_t heavy_work_min_samples = 20000;
void note_splat_work(Camera& camera, uint64_t walked, uint64_t splats);

// Whether the pixel's sample count fits AA_samples: aa (the square root of the count over
// the filter width) rounds to AA_samples, and AA_samples is above 2. When it does not, the
// camera's bidirectional sampling is switched off with one warning per render.
bool check_sample_count(Camera& camera, float aa, int aa_samples);

// How one sample's splats are counted and sized.
struct SplatCount {
    float sample_multiplier = 0.0f;
    float c = 0.0f;            // splat count per unit inverse density
    int n = 4;                 // 4 to 2000
    float inv_n = 0.25f;
    int attempt_limit = 20;
};
// luminance: mean of r, g, b; height: the buffer height; coc: the circle of confusion.
// passes_per_attempt: the projections one attempt makes; N is rounded up to whole attempts.
SplatCount splat_count(float luminance, int bidir_sample_mult, uint32_t height, float coc, float inv_density,
                       int passes_per_attempt);

// The projections one back-projection attempt makes: three wavelengths through the polynomial
// lens with chromatic aberration, else one.
int backprojection_passes(const Camera& camera);

// The sample's back-projection through the camera's lens model (0 thin lens, 1 polynomial
// optics); false sends the sample to the unspread path.
bool backproject_sample(const Camera& camera, const FilterPixelValues& pixel, FilterSampleValues& sample,
                        const SplatTarget& splat);
