#pragma once

#include "camera_state/camera.h"
#include "lens_models/lens_polynomial.h"

// One polynomial-optics camera ray through the given system (Camera::trace_ray_fw_po passes
// the system of its lens id). Reads the camera and writes only its arguments.
void trace_po_ray(const Camera& camera, const LensPolynomialSystem* system, int& tries, double sx, double sy,
                  AtVector& origin, AtVector& dir, AtRGB& weight, double& r1, double& r2, bool differential);
