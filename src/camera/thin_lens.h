#pragma once
// The thin lens: its camera ray (a Camera member) and the filter's back-projection of a
// defocused sample through it, with the geometry both share. Camera space is in centimetres
// with the lens in the plane z = 0 and the scene towards -z; focal lengths are millimetre
// numbers, depths and focus distances centimetre numbers, taken as they are; image positions
// are negative in front of the lens.
#include <ai.h>

#include <cstdint>

#include <Eigen/Core>

#include "camera/filter_sample.h"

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

// What stays the same over the attempts of one sample.
struct ThinlensSample {
    AtVector Pc;                   // camera space, centimetres
    AtVector direction;            // normalise(Pc)
    float distance = 0.0f;         // |Pc|
    float image_distance = 0.0f;   // of the sample's depth, negative in front of the lens
    float focus_image_distance = 0.0f;
    // Where a lens point without coma sends the sample: its own position and its image point.
    AtVector coma_free_point;
    AtVector coma_free_image_point;
};
ThinlensSample thinlens_sample(const Camera& camera, AtVector Pc);

// The unit aperture point of the draws (r1, r2), forwards and backwards: the bokeh image, else
// the polygon, else the disk with its spherical aberration and circle-to-square blend; not
// squeezed.
Eigen::Vector2d thin_lens_unit_aperture(const Camera& camera, double r1, double r2);

// One forward try of the camera ray of screen position (sx, sy) through the unit lens point
// (squeezed here), written in the scene unit; false, with nothing written, when the optical
// vignetting blocks it (never for an offset ray).
bool thin_lens_forward_try(const Camera& camera, double sx, double sy, Eigen::Vector2d lens, bool differential,
                           AtVector& origin, AtVector& dir);

// The aperture point of one attempt in the unit aperture, from the seed's draws, its x squeezed.
Eigen::Vector2d thinlens_aperture_point(const Camera& camera, uint32_t seed);

// The ray of one aperture point: from the lens point through the sample's image point.
struct ThinlensRay {
    AtVector lens_point;      // centimetres, on z = 0
    AtVector coma_point;      // the sample moved onto the reverse-coma direction
    AtVector dir;             // unit, from the lens point towards the image point
    // Lateral offset over depth where the ray meets the focus image; only chromatic
    // aberration reads it, so it is 0 without.
    float landing_radius = 0.0f;
};
ThinlensRay thinlens_ray(const Camera& camera, const ThinlensSample& sample, const Eigen::Vector2d& aperture);

// Whether the optical-vignetting opening passes the ray (always when the test is off).
bool thinlens_vignetting_passes(const Camera& camera, const ThinlensRay& ray);

// The colour channel -1, 0 or 1 of a uniform 32-bit draw, and its weight (3 on one channel).
int thinlens_chromatic_channel(uint32_t draw);
AtRGB thinlens_chromatic_weight(int channel);

// Length along the ray from the lens point to the focus image, for the channel's shifted
// focus when chromatic aberration is on (channel is ignored otherwise).
float thinlens_sensor_distance(const Camera& camera, const ThinlensSample& sample, const ThinlensRay& ray,
                               bool chromatic, int channel);

// Pixel position, relative to the render region's corner, where the ray reaches the sensor
// at the given length; the aspect ratio is xres / yres.
AtVector2 thinlens_pixel_position(const Camera& camera, const ThinlensRay& ray, float sensor_distance,
                                  double aspect_ratio);
