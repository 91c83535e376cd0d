/*
 * Derives a repeatable seed from a pixel and an attempt, and picks a bokeh image point from the
 * last two of four successive random draws.
 */
#include "bidirectional/filter_random.h"

#include "camera_state/image_data.h"

uint32_t filter_seed(int px, int py, uint32_t attempt)
{
    const uint32_t x = static_cast<uint32_t>(px);
    const uint32_t y = static_cast<uint32_t>(py);
    return tea<8u>(x * y + x, attempt);
}

Eigen::Vector2d filter_bokeh_image_point(const imageData& image, uint32_t& state)
{
    // Leaving out either unused draw would shift r3 and r4 and change the point for a given state.
    rng(state);
    rng(state);
    const float r3 = rng(state);
    const float r4 = rng(state);
    Eigen::Vector2d point(0.0, 0.0);
    image.bokehSample(r4, r3, point);
    return point;
}
