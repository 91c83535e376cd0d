#include "camera/film.h"

#include <cmath>

#include "camera/camera.h"

Eigen::Vector2d screen_to_region_pixel(const Camera& camera, double sx, double sy, double aspect_ratio)
{
    return Eigen::Vector2d(
        static_cast<double>(camera.xres) * ((1.0 + sx) / 2.0) - static_cast<double>(camera.region_min_x),
        static_cast<double>(camera.yres) * ((1.0 - sy * aspect_ratio) / 2.0) -
            static_cast<double>(camera.region_min_y));
}

bool region_landing_pixel(double x, double y, double width, double height, uint32_t buffer_width,
                          uint64_t& pixel_index)
{
    if (!(x < width) || !(y < height) || !(x >= 0.0) || !(y >= 0.0)) return false;
    const uint64_t column = static_cast<uint64_t>(static_cast<int>(std::floor(x)));
    const uint64_t row = static_cast<uint64_t>(static_cast<int>(std::floor(y)));
    pixel_index = column + row * static_cast<uint64_t>(buffer_width);
    return true;
}
