#pragma once
// Artistic aberrations of the thin lens: barrel distortion, coma and optical vignetting.
#include <ai.h>

#include <Eigen/Core>

// p * (1 + |p|^2 k).
AtVector2 barrelDistortion(AtVector2 p, float k);

// Exponent offset of the vignetting opening for a circle-to-square blend: 1 + ln(1 + a) e^(3a).
float lerp_squircle_mapping(float a);

// Whether the ray (origin o, direction d) passes the superelliptic opening
// |x|^(1+s) + |y|^(1+s) <= (R f)^(1+s) at the distance D behind the lens.
bool empericalOpticalVignettingSquare(AtVector o, AtVector d, float R, float f, float D, float s);

// Coma amount of a direction d for the aperture point a, relative to the corner of a square
// sensor of width w at the focal length fl: 0 on the axis, 2 |a| towards the corner.
float abb_coma_multipliers(float w, float fl, AtVector d, Eigen::Vector2d a);
// The cosine of that corner's direction with the axis; below 1, every finite direction and
// aperture point give a finite coma amount.
float coma_corner_cosine(float w, float fl);

// r1 turned by phi * 2.3456 degrees about normalise(cross(r0, -z)); reverse turns it back.
AtVector abb_coma_perturb(AtVector r0, AtVector r1, float phi, bool reverse);
