#pragma once
// Stateless random numbers for the filter's aperture points: a seed hashed from words the
// caller holds, then a short linear congruential sequence from it.
#include <cstdint>

#include <Eigen/Core>

// Key of the eight-round TEA hash used for seeding random numbers on graphics processors.
constexpr uint32_t tea_key[4] = {0xA341316Cu, 0xC8013EA4u, 0xAD90777Du, 0x7E95761Eu};

// The first word after the given number of TEA encipher rounds of (w0, w1).
template <unsigned rounds>
inline uint32_t tea(uint32_t w0, uint32_t w1)
{
    uint32_t sum = 0;
    for (unsigned n = 0; n < rounds; ++n) {
        sum += 0x9E3779B9u;
        w0 += ((w1 << 4) + tea_key[0]) ^ (w1 + sum) ^ ((w1 >> 5) + tea_key[1]);
        w1 += ((w0 << 4) + tea_key[2]) ^ (w0 + sum) ^ ((w0 >> 5) + tea_key[3]);
    }
    return w0;
}

// Advances the state by one step (multiplier 1664525, increment 1013904223, modulo 2^32) and
// returns its low 24 bits over 2^24: a float in [0, 1).
inline float rng(uint32_t& state)
{
    state = 1664525u * state + 1013904223u;
    return static_cast<float>(state & 0xFFFFFFu) / 16777216.0f;
}

// The key of one camera sample: its pixel in the full frame and its index among the samples
// that pixel's filter call walks. Different samples draw different aperture points, and the
// draws do not depend on the thread or the order in which pixels are filtered.
uint32_t filter_sample_key(int x, int y, int sample_index);

// The seed of one aperture point: try t of attempt n of the sample with the given key. Every
// (attempt, try) pair has a seed of its own.
inline uint32_t filter_seed(uint32_t sample_key, uint32_t attempt, uint32_t try_index)
{
    return tea<8u>(sample_key + try_index * 0x9E3779B9u, attempt);
}

// The draws of one backward aperture point from its seed, in the order the aperture samplers
// take them: with a bokeh image four, of which the first two only advance the state, handed
// over as (fourth, third); otherwise two, handed over as (second, first).
inline Eigen::Vector2d filter_aperture_draws(uint32_t seed, bool bokeh_image)
{
    uint32_t state = seed;
    if (bokeh_image) {
        rng(state);
        rng(state);
    }
    const float first = rng(state);
    const float second = rng(state);
    return Eigen::Vector2d(static_cast<double>(second), static_cast<double>(first));
}
