#pragma once
// Bucket resolution of the imager "imager_vorlik": the accumulation buffers of the routed
// outputs written over the outputs' pixels.
#include <ai.h>

// compareTail, which orders a cryptomatte layer's ids, sits with the resolve it serves.
#include "accumulation/splat_buffer.h"

struct Camera;

// The rank of the first id a cryptomatte layer holds: 2 for the "01" layers, 4 for "02", else 0.
int cryptomatte_rank_offset(const char* aov_name);

// Resolves one bucket of every output that the iterator lists.
void resolve_bucket(Camera& camera, AtOutputIterator* iterator, int x0, int y0, int bw, int bh,
                    const char* imager_name);
