#pragma once

#include <Eigen/Core>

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
