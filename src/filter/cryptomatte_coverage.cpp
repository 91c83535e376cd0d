/*
 * Turns the depth samples of one camera sample into a share per id for each cryptomatte layer, and
 * lets the camera run this on its own layers. A layer's shares sum to 1 when the opacities lie
 * between 0 and 1. Since the depth walk moves the iterator, the sample's number must be passed
 * along so that the iterator can be put back.
 */
#include "filter/cryptomatte_coverage.h"

#include <cmath>

#include "camera/camera.h"

void step_iterator_to_sample(AtAOVSampleIterator* iterator, int sample_index)
{
    AiAOVSampleIteratorReset(iterator);
    for (int i = 0; AiAOVSampleIteratorGetNext(iterator); ++i)
        if (i == sample_index) return;
}

void build_coverage_cache(const std::vector<AOVData>& aovs, AtString opacity, std::vector<CoverageMap>& cache,
                          AtAOVSampleIterator* iterator, int sample_index)
{
    for (const AOVData& layer : aovs) {
        if (!layer.is_crypto || layer.index < 0 || static_cast<size_t>(layer.index) >= cache.size()) continue;
        CoverageMap& coverage = cache[static_cast<size_t>(layer.index)];
        float remaining = 1.0f;
        float rest = 1.0f;
        float id = 0.0f;
        while (AiAOVSampleIteratorGetNextDepth(iterator)) {
            const float o = AiColorToGrey(AiAOVSampleIteratorGetAOVRGB(iterator, opacity));
            id = AiAOVSampleIteratorGetAOVFlt(iterator, layer.name);
            if (std::isnan(id)) id = 0.0f;  // a NaN has no place among ordered ids: counted as no id
            // Opacities of 0.5 and 0.5 give shares of 0.5 and 0.25, and the 0.25 left over goes to
            // the last id read.
            const float share = o * remaining;
            remaining = (1.0f - o) * remaining;
            rest = rest - share;
            coverage[id] += share;
        }
        // Without any depth sample the whole share of 1 falls to id 0.
        if (rest > 0.0f) coverage[id] += rest;
        step_iterator_to_sample(iterator, sample_index);
    }
}

void Camera::cryptomatte_construct_cache(std::vector<std::map<float, float>>& cache, AtAOVSampleIterator* iterator,
                                         int sample_index) const
{
    build_coverage_cache(aovs, atstring_opacity, cache, iterator, sample_index);
}

void Camera::reset_iterator_to_id(AtAOVSampleIterator* iterator, int sample_index) const
{
    step_iterator_to_sample(iterator, sample_index);
}
