/*
 * Maps a screen position in [-1, 1] to full-frame pixels, flipping y, then subtracts the region's
 * corner, so results can be negative.
 */
#include "camera/film.h"

#include "camera/camera.h"

Eigen::Vector2d screen_to_region_pixel(const Camera& camera, double sx, double sy, double aspect_ratio)
{
    return Eigen::Vector2d(
        static_cast<double>(camera.xres) * ((1.0 + sx) / 2.0) - static_cast<double>(camera.region_min_x),
        static_cast<double>(camera.yres) * ((1.0 - sy * aspect_ratio) / 2.0) -
            static_cast<double>(camera.region_min_y));
}
