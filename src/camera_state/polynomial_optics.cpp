// Placeholders for the polynomial-optics camera until its set-up and tracer land:
// the set-up leaves the lens state as it is and every ray fails with weight zero.
#include "camera_state/camera.h"

void Camera::polynomial_lens_setup() {}

void Camera::trace_ray_fw_po(int& tries, double, double, AtVector&, AtVector&, AtRGB& weight, double&, double&,
                             bool) const
{
    tries = 0;
    weight = AtRGB(0.0f, 0.0f, 0.0f);
}
