#pragma once
// Cryptomatte coverage of one camera sample: for every rank layer, the share of the sample
// that each id covers, front to back over its depth samples.
#include <ai.h>

#include <vector>

#include "accumulation/aov_data.h"
#include "camera/filter_sample.h"

// Adds each rank layer's coverage of the iterator's current sample (number sample_index)
// into cache at the layer's index, then puts the iterator back on that sample.
void build_coverage_cache(const std::vector<AOVData>& aovs, AtString opacity, std::vector<CoverageMap>& cache,
                          AtAOVSampleIterator* iterator, int sample_index);

// Resets the iterator and steps it onto the sample of the given number (or to the end).
void step_iterator_to_sample(AtAOVSampleIterator* iterator, int sample_index);
