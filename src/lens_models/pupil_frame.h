#pragma once
// The lens's outer pupil and the conversions between pupil rays and the lens frame
// (millimetres, camera space with all axes reversed, the scene toward +z).
#include <Eigen/Core>

// Shape of a pupil surface, as selected by its shape text.
enum class PupilShape { spherical, cylinder_y, cylinder_x };

// "cyl-y" and "cyl-x" select the cylinders; any other text (or none) the sphere.
PupilShape pupil_shape_from_text(const char* text);

// The outer pupil of a lens design (millimetres): clipping radius, signed radius of its
// surface, whose centre lies at -curvature on the axis, and its shape.
struct OuterPupil {
    double radius;
    double curvature;
    PupilShape shape;
};

double raytrace_dot(Eigen::Vector3d a, Eigen::Vector3d b);
void raytrace_cross(Eigen::Vector3d& out, Eigen::Vector3d a, Eigen::Vector3d b);
void raytrace_normalise(Eigen::Vector3d& v);

// Pupil ray (position, tangent-frame direction) on a surface with centre c on the axis and
// signed radius r, to a lens-space position and direction, and back.
void sphereToCs(Eigen::Vector2d inpos, Eigen::Vector2d indir, Eigen::Vector3d& outpos, Eigen::Vector3d& outdir,
                double sphere_center, double sphere_rad);
void cylinderToCs(Eigen::Vector2d inpos, Eigen::Vector2d indir, Eigen::Vector3d& outpos, Eigen::Vector3d& outdir,
                  double center, double r, bool cyl_y);
void csToSphere(Eigen::Vector3d inpos, Eigen::Vector3d indir, Eigen::Vector2d& outpos, Eigen::Vector2d& outdir,
                double sphere_center, double sphere_rad);
void csToCylinder(Eigen::Vector3d inpos, Eigen::Vector3d indir, Eigen::Vector2d& outpos, Eigen::Vector2d& outdir,
                  double center, double r, bool cyl_y);

// Outer-pupil ray (position, tangent-frame direction) to the lens frame, and back.
void pupil_to_lens(const OuterPupil& pupil, const Eigen::Vector2d& pos, const Eigen::Vector2d& dir,
                   Eigen::Vector3d& out_pos, Eigen::Vector3d& out_dir);
void lens_to_pupil(const OuterPupil& pupil, const Eigen::Vector3d& pos, const Eigen::Vector3d& dir,
                   Eigen::Vector2d& out_pos, Eigen::Vector2d& out_dir);

// The tangent-frame direction, at the outer-pupil point pos, of the unit ray from that point
// toward target (lens frame): lens_to_pupil of the direction toward target from the point
// pupil_to_lens places pos at, with the surface frame built once.
Eigen::Vector2d pupil_direction_toward(const OuterPupil& pupil, const Eigen::Vector2d& pos,
                                       const Eigen::Vector3d& target);

// pupil_direction_toward of two pupil points toward one target, the sphere's arithmetic in
// packed pairs (each lane has the bits of the one-point answer).
void pupil_directions_toward(const OuterPupil& pupil, const Eigen::Array2d& x, const Eigen::Array2d& y,
                             const Eigen::Vector3d& target, Eigen::Array2d& dx, Eigen::Array2d& dy);

// Whether the sensor-side ray (x, y, dx, dy), moved by distance along the axis, meets the
// pupil plane within radius (on the rim counts as inside; a NaN is not rejected).
inline bool ray_inside_pupil(double x, double y, double dx, double dy, double distance, double radius)
{
    const double qx = x + distance * dx;
    const double qy = y + distance * dy;
    return !(qx * qx + qy * qy > radius * radius);
}
