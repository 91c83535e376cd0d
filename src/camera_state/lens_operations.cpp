// The two aperture solvers as members of Camera.
#include "camera_state/camera.h"
#include "lens_models/aperture_solvers.h"

void Camera::lens_pt_sample_aperture(Eigen::VectorXd& sensor, Eigen::VectorXd& aperture, double distance) const
{
    // The solver works on copies, so a return of 0 leaves the direction in sensor unchanged;
    // sensor needs at least five entries.
    double dx = sensor(2), dy = sensor(3);
    if (solve_sensor_direction(lens_system(lens_model), sensor(0), sensor(1), dx, dy, sensor(4), aperture(0),
                               aperture(1), distance) == 0)
        return;
    sensor(2) = dx;
    sensor(3) = dy;
}

double Camera::lens_lt_sample_aperture(Eigen::Vector3d scene, Eigen::Vector2d aperture, Eigen::VectorXd& sensor,
                                       Eigen::VectorXd& out, double lambda) const
{
    const OuterPupil pupil{outer_pupil_radius, outer_pupil_curvature, pupil_shape_from_text(outer_pupil_shape.c_str())};
    // The solver gets raw pointers and cannot resize the vectors, so the caller must size sensor
    // and out before the call.
    return solve_scene_ray(lens_system(lens_model), pupil, scene, aperture, sensor.data(), out.data(), lambda);
}
