#include "camera/filter_random.h"

#include "camera/image_data.h"

uint32_t filter_sample_key(int x, int y, int sample_index)
{
    const uint32_t pixel = tea<8u>(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return tea<8u>(pixel, static_cast<uint32_t>(sample_index));
}

uint32_t filter_seed(uint32_t sample_key, uint32_t attempt, uint32_t try_index)
{
    return tea<8u>(sample_key + try_index * 0x9E3779B9u, attempt);
}

Eigen::Vector2d filter_bokeh_image_point(const imageData& image, uint32_t& state)
{
    rng(state);
    rng(state);
    const float r3 = rng(state);
    const float r4 = rng(state);
    Eigen::Vector2d point(0.0, 0.0);
    image.bokehSample(r4, r3, point);
    return point;
}
