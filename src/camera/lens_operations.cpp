// The lens operations and the design's pupils as members of Camera.
#include "camera/camera.h"
#include "lens_models/aperture_solvers.h"

// Forwards the camera's lens model, pupil geometry and aperture slope to the shared lens solvers,
// so callers holding a Camera need not pass these themselves.
double Camera::lens_evaluate(Eigen::VectorXd sensor, Eigen::VectorXd& out) const
{
    return evaluate_outer_pupil(lens_model, sensor, out);
}

OuterPupil Camera::outer_pupil() const
{
    return OuterPupil{outer_pupil_radius, outer_pupil_curvature, outer_pupil_surface};
}

bool Camera::inside_inner_pupil(double x, double y, double dx, double dy) const
{
    return ray_inside_pupil(x, y, dx, dy, inner_pupil_distance, inner_pupil_radius);
}

void Camera::lens_pt_sample_aperture(Eigen::VectorXd& sensor, Eigen::VectorXd& aperture, double distance) const
{
    // The solver works on copies, so when it returns 0 the sensor's direction keeps its previous
    // value.
    double dx = sensor(2), dy = sensor(3);
    if (solve_sensor_direction(lens_system(lens_model), sensor(0), sensor(1), dx, dy, sensor(4), aperture(0),
                               aperture(1), distance, nullptr, &aperture_slope) == 0)
        return;
    sensor(2) = dx;
    sensor(3) = dy;
}

double Camera::lens_lt_sample_aperture(Eigen::Vector3d scene, Eigen::Vector2d aperture, Eigen::VectorXd& sensor,
                                       Eigen::VectorXd& out, double lambda) const
{
    // Hands over raw storage, so both vectors must already be sized by the caller; nothing here
    // resizes them.
    return solve_scene_ray(lens_system(lens_model), outer_pupil(), scene, aperture, sensor.data(), out.data(), lambda);
}
