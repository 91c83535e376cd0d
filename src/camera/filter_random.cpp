#include "camera/filter_random.h"

uint32_t filter_sample_key(int x, int y, int sample_index)
{
    const uint32_t pixel = tea<8u>(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return tea<8u>(pixel, static_cast<uint32_t>(sample_index));
}

uint32_t filter_seed(uint32_t sample_key, uint32_t attempt, uint32_t try_index)
{
    return tea<8u>(sample_key + try_index * 0x9E3779B9u, attempt);
}

Eigen::Vector2d filter_aperture_draws(uint32_t seed, bool bokeh_image)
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
