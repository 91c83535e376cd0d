#pragma once
// Screen positions to pixels of the render region, for the back-projections of both lens
// models.
#include <cmath>
#include <cstdint>

#include <Eigen/Core>

struct Camera;

// The pixel position, relative to the render region's corner, of the screen position
// (sx, sy): both run over [-1, 1] across the frame's width, and sy is scaled by the aspect
// ratio xres / yres.
Eigen::Vector2d screen_to_region_pixel(const Camera& camera, double sx, double sy, double aspect_ratio);

// The linear index of the pixel holding position (x, y) inside width x height, rows of
// buffer_width pixels; false outside or not a number.
// Inline: every backward projection lands through it.
inline bool region_landing_pixel(double x, double y, double width, double height, uint32_t buffer_width,
                                 uint64_t& pixel_index)
{
    if (!(x < width) || !(y < height) || !(x >= 0.0) || !(y >= 0.0)) return false;
    const uint64_t column = static_cast<uint64_t>(static_cast<int>(std::floor(x)));
    const uint64_t row = static_cast<uint64_t>(static_cast<int>(std::floor(y)));
    pixel_index = column + row * static_cast<uint64_t>(buffer_width);
    return true;
}
