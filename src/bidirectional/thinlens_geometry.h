#pragma once
// Thin-lens image distances, circle of confusion and inverse barrel distortion for the
// filter. Focal lengths are millimetre numbers, depths and focus distances centimetre
// numbers, taken as they are; image positions are negative in front of the lens.
#include <ai.h>

// Image distance of the focus plane z = -focus_dist: (f d) / (-f - d), in double precision.
float thinlens_focus_image_distance(float focal_length, double focus_dist);

// The same with the focus distance moved by offset.
float thinlens_focus_image_distance_shifted(float focal_length, double focus_dist, float offset);

// Circle-of-confusion measure of a camera-space point (centimetres), from its depth only.
// camera_type 0 takes the aperture radius in centimetres, 1 the focus distance in millimetres.
float thinlens_coc(AtVector p, int camera_type, float focal_length, double focus_dist, double aperture_radius);

// Undoes barrelDistortion(p, k) for k > 0: the point on the ray through p whose radius r
// solves k r^3 + r = |p|.
AtVector2 inverseBarrelDistortion(AtVector2 p, float k);
