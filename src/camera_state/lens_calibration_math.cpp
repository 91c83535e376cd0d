/*
 * Supplies the list of trial values and the ray-plane intersection used for lens calibration.
 */
#include "camera_state/lens_calibration.h"

std::vector<double> logarithmic_values()
{
    const double lower = 0.0, range = 45.0;
    std::vector<double> values;
    values.reserve(20001);
    // i is accumulated, not recomputed, so it ends just below 1.
    for (double i = -1.0; i <= 1.0; i += 0.0001) {
        // The sign restores what squaring loses: i = -0.5 gives -11.25, and values crowd around 0.
        const double sign = i < 0.0 ? -1.0 : 1.0;
        values.push_back(lower + (range - lower) * (sign * (i * i)));
    }
    return values;
}

Eigen::Vector3d line_plane_intersection(Eigen::Vector3d origin, Eigen::Vector3d direction)
{
    const Eigen::Vector3d normal(0.0, 1.0, 0.0);
    const Eigen::Vector3d point = Eigen::Vector3d(100.0, 0.0, 100.0).normalized();
    const Eigen::Vector3d d = direction.normalized();
    // The plane is y = 0 because point has no y; direction needs a non-zero y.
    const Eigen::Vector3d step = (d * (normal.dot(point) - normal.dot(origin))) / normal.dot(d);
    return origin + step;
}
