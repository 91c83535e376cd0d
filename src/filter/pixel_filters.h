#pragma once
// A pixel's own value from its samples alone: the gaussian average of RGB and RGBA
// outputs and the value of the nearest sample for FLOAT and VECTOR outputs.
//
// Samples is anything with next() (steps to the next sample, false at the end) and, for
// the current sample, offset(), inv_density(), depth(), rgba(), rgb(), flt() and vec().
#include <ai.h>

#include <cmath>
#include <cstdint>

template <class Samples>
AtRGBA closest_resolve(Samples& samples, uint8_t type)
{
    float kept_depth = 0.0f;
    AtRGBA kept(0.0f, 0.0f, 0.0f, 0.0f);
    while (samples.next()) {
        const float d = std::fabs(samples.depth());
        if (!(kept_depth >= d || kept_depth == 0.0f)) continue;
        kept_depth = d;
        if (type == AI_TYPE_FLOAT) {
            const float f = samples.flt();
            kept = AtRGBA(f, f, f, 1.0f);
        } else if (type == AI_TYPE_VECTOR) {
            const AtVector v = samples.vec();
            kept = AtRGBA(v.x, v.y, v.z, 1.0f);
        }
    }
    return kept;
}

template <class Samples>
AtRGBA gaussian_resolve(Samples& samples, uint8_t type, float inv_density, bool adaptive, float filter_width)
{
    float k = 2.0f / filter_width;
    k = k * k;
    AtRGBA sum(0.0f, 0.0f, 0.0f, 0.0f);
    float weight_sum = 0.0f;
    float p = inv_density;
    while (samples.next()) {
        if (adaptive) p = samples.inv_density();
        if (!(p > 0.0f)) continue;
        const AtVector2 o = samples.offset();
        const float r = (o.y * o.y + o.x * o.x) * k;
        if (r > 1.0f) continue;
        const float w = AiFastExp((-r) + (-r)) * p;
        AtRGBA v(0.0f, 0.0f, 0.0f, 0.0f);
        if (type == AI_TYPE_RGBA) {
            v = samples.rgba();
        } else if (type == AI_TYPE_RGB) {
            const AtRGB c = samples.rgb();
            v = AtRGBA(c.r, c.g, c.b, 1.0f);
        }
        sum.r += w * v.r;
        sum.g += w * v.g;
        sum.b += w * v.b;
        sum.a += w * v.a;
        weight_sum += w;
    }
    if (weight_sum != 0.0f) {
        sum.r /= weight_sum;
        sum.g /= weight_sum;
        sum.b /= weight_sum;
        sum.a /= weight_sum;
    }
    return sum;
}

// The host's sample iterator of one pixel, as a sample source.
struct IteratorSamples {
    AtAOVSampleIterator* iterator;
    AtString depth_aov;

    bool next() { return AiAOVSampleIteratorGetNext(iterator); }
    AtVector2 offset() const { return AiAOVSampleIteratorGetOffset(iterator); }
    float inv_density() const { return AiAOVSampleIteratorGetInvDensity(iterator); }
    float depth() const { return AiAOVSampleIteratorGetAOVFlt(iterator, depth_aov); }
    AtRGBA rgba() const { return AiAOVSampleIteratorGetRGBA(iterator); }
    AtRGB rgb() const { return AiAOVSampleIteratorGetRGB(iterator); }
    float flt() const { return AiAOVSampleIteratorGetFlt(iterator); }
    AtVector vec() const { return AiAOVSampleIteratorGetVec(iterator); }
};

// The resolve of a pixel of an output of the given type, on a rewound iterator: false,
// with nothing resolved, for a type of neither filter.
bool resolve_pixel(AtAOVSampleIterator* iterator, AtString depth_aov, uint8_t type, float inv_density, bool adaptive,
                   float filter_width, AtRGBA& value);

// Writes a resolved value as the host stores the output: four, three or one float; false
// for any other type, when nothing is written.
bool store_resolved(void* data_out, uint8_t data_type, const AtRGBA& value);
