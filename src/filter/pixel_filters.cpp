// The pixel filters on the host's sample iterator.
#include "filter/pixel_filters.h"

// The resolve consumes the iterator, so a caller that needs the samples again must rewind it. For
// an unhandled type value is left untouched.
bool resolve_pixel(AtAOVSampleIterator* iterator, AtString depth_aov, uint8_t type, float inv_density, bool adaptive,
                   float filter_width, AtRGBA& value)
{
    IteratorSamples samples{iterator, depth_aov};
    switch (type) {
        case AI_TYPE_RGBA:
        case AI_TYPE_RGB: value = gaussian_resolve(samples, type, inv_density, adaptive, filter_width); return true;
        case AI_TYPE_FLOAT:
        case AI_TYPE_VECTOR: value = closest_resolve(samples, type); return true;
        default: return false;
    }
}

bool store_resolved(void* data_out, uint8_t data_type, const AtRGBA& value)
{
    auto* out = static_cast<float*>(data_out);
    switch (data_type) {
        // Alpha is written first, then the case falls through to the three floats it shares with
        // RGB and VECTOR, whose outputs have no fourth slot to write.
        case AI_TYPE_RGBA: out[3] = value.a; [[fallthrough]];
        case AI_TYPE_RGB:
        case AI_TYPE_VECTOR:
            out[0] = value.r;
            out[1] = value.g;
            out[2] = value.b;
            return true;
        case AI_TYPE_FLOAT: out[0] = value.r; return true;
        default: return false;
    }
}
