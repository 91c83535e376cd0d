/*
 * Converts rays between two descriptions: a flat one on the curved outer pupil (two position and
 * two direction components) and a 3D one in the lens frame. Both ways take the surface's unit
 * normal n at the point and build the same tangent axes ex and ey around it. Going to the lens
 * frame rebuilds the direction from its components along those axes, and coming back projects the
 * direction onto them with dot products. The two ways have to build the axes identically, or a
 * round trip would turn the direction. The functions share no state, so they can be called in any
 * order.
 */
#include "lens_models/pupil_frame.h"

#include <cmath>
#include <cstring>

PupilShape pupil_shape_from_text(const char* text)
{
    if (text != nullptr) {
        if (std::strcmp(text, "cyl-y") == 0) return PupilShape::cylinder_y;
        if (std::strcmp(text, "cyl-x") == 0) return PupilShape::cylinder_x;
    }
    return PupilShape::spherical;
}

double raytrace_dot(Eigen::Vector3d a, Eigen::Vector3d b)
{
    return a(0) * b(0) + a(1) * b(1) + a(2) * b(2);
}

void raytrace_cross(Eigen::Vector3d& out, Eigen::Vector3d a, Eigen::Vector3d b)
{
    // The inputs are copies, so out may be the same object as the caller's a or b.
    out(0) = a(1) * b(2) - a(2) * b(1);
    out(1) = a(2) * b(0) - a(0) * b(2);
    out(2) = a(0) * b(1) - a(1) * b(0);
}

void raytrace_normalise(Eigen::Vector3d& v)
{
    // v needs a length above zero: for a zero vector s is infinite and each component becomes 0 *
    // infinity, a NaN.
    const double s = 1.0 / std::sqrt(raytrace_dot(v, v));
    v(0) *= s;
    v(1) *= s;
    v(2) *= s;
}

namespace {

// sqrt of a radicand clamped at 0; a NaN radicand gives 0.
double clamped_sqrt(double radicand)
{
    return std::sqrt(radicand > 0.0 ? radicand : 0.0);
}

// Direction from tangent-frame components and the frame (ex, ey, n).
Eigen::Vector3d frame_direction(const Eigen::Vector2d& indir, const Eigen::Vector3d& ex, const Eigen::Vector3d& ey,
                                const Eigen::Vector3d& n)
{
    const double tx = indir(0), ty = indir(1);
    // The third component is what is left of unit length, so it is never negative and the
    // direction leaves on the side n points to. For example (0.6, 0) gives sqrt(1 - 0.36) = 0.8.
    // Components already longer than 1 give 0, and the result is then not of unit length.
    const double tz = clamped_sqrt((1.0 - tx * tx) - ty * ty);
    Eigen::Vector3d d;
    for (int k = 0; k < 3; ++k)
        d(k) = (tx * ex(k) + ty * ey(k)) + tz * n(k);
    return d;
}

void to_cs(const Eigen::Vector2d& inpos, const Eigen::Vector2d& indir, Eigen::Vector3d& outpos,
           Eigen::Vector3d& outdir, double center, double r, const Eigen::Vector3d& n, bool normalise_ey)
{
    // This axis is perpendicular to n and has no y part. On the optical axis n = (0, 0, 1) gives
    // ex = (1, 0, 0) and ey = (0, 1, 0), so the tangent frame there equals the lens axes. It has
    // no length when n(0) and n(2) are both 0.
    Eigen::Vector3d ex(n(2), 0.0, -n(0));
    raytrace_normalise(ex);
    Eigen::Vector3d ey;
    raytrace_cross(ey, n, ex);
    if (normalise_ey) raytrace_normalise(ey);
    outdir = frame_direction(indir, ex, ey, n);
    // With center = -r the surface crosses the axis at z = 0. For r = 50 and x = 30, n(2) is 0.8
    // and z is 40 - 50 = -10; for r = -50 the same point lands at z = +10.
    outpos = Eigen::Vector3d(inpos(0), inpos(1), n(2) * r + center);
}

void from_cs(const Eigen::Vector3d& inpos, const Eigen::Vector3d& indir, Eigen::Vector2d& outpos,
             Eigen::Vector2d& outdir, const Eigen::Vector3d& n, bool normalise_ey)
{
    // Normalising a copy lets callers pass a direction of any length above zero.
    Eigen::Vector3d t = indir;
    raytrace_normalise(t);
    Eigen::Vector3d ex(n(2), 0.0, -n(0));
    raytrace_normalise(ex);
    Eigen::Vector3d ey;
    raytrace_cross(ey, n, ex);
    if (normalise_ey) raytrace_normalise(ey);
    // The part along n is dropped. frame_direction restores it from the unit length as a value
    // that is not negative, so its sign does not survive a round trip.
    outdir = Eigen::Vector2d(raytrace_dot(t, ex), raytrace_dot(t, ey));
    outpos = Eigen::Vector2d(inpos(0), inpos(1));
}

// The unit normals of the sphere and of the cylinders, of signed radius r, at a pupil point.
Eigen::Vector3d sphere_normal(double x, double y, double r)
{
    // The sign of r reaches x and y only: r = -50 and x = 30 give (-0.6, 0, 0.8). Beyond the rim
    // the radicand is clamped, so z is 0 and the vector is longer than 1.
    return Eigen::Vector3d(x / r, y / r, clamped_sqrt((r * r - x * x) - y * y) / std::fabs(r));
}

Eigen::Vector3d cylinder_normal(const Eigen::Vector2d& inpos, double r, bool cyl_y)
{
    Eigen::Vector3d n(0.0, 0.0, 0.0);
    // A cylinder bends along one axis only, x when cyl_y is set and y otherwise; the normal's
    // other lateral component stays 0.
    if (cyl_y) {
        n(0) = inpos(0) / r;
        n(2) = clamped_sqrt(r * r - inpos(0) * inpos(0)) / std::fabs(r);
    } else {
        n(1) = inpos(1) / r;
        n(2) = clamped_sqrt(r * r - inpos(1) * inpos(1)) / std::fabs(r);
    }
    return n;
}

} // namespace

void sphereToCs(Eigen::Vector2d inpos, Eigen::Vector2d indir, Eigen::Vector3d& outpos, Eigen::Vector3d& outdir,
                double sphere_center, double sphere_rad)
{
    const Eigen::Vector3d n = sphere_normal(inpos(0), inpos(1), sphere_rad);
    to_cs(inpos, indir, outpos, outdir, sphere_center, sphere_rad, n, false);
}

void cylinderToCs(Eigen::Vector2d inpos, Eigen::Vector2d indir, Eigen::Vector3d& outpos, Eigen::Vector3d& outdir,
                  double center, double r, bool cyl_y)
{
    to_cs(inpos, indir, outpos, outdir, center, r, cylinder_normal(inpos, r, cyl_y), true);
}

void csToSphere(Eigen::Vector3d inpos, Eigen::Vector3d indir, Eigen::Vector2d& outpos, Eigen::Vector2d& outdir,
                double sphere_center, double sphere_rad)
{
    const double r = sphere_rad;
    // Here z comes from the point itself, which is taken to lie on the surface. With centre -50
    // and r = 50, z = -10 gives 40 / 50 = 0.8, the value sphere_normal computes from x = 30.
    const Eigen::Vector3d n(inpos(0) / r, inpos(1) / r, std::fabs((inpos(2) - sphere_center) / r));
    from_cs(inpos, indir, outpos, outdir, n, false);
}

void csToCylinder(Eigen::Vector3d inpos, Eigen::Vector3d indir, Eigen::Vector2d& outpos, Eigen::Vector2d& outdir,
                  double center, double r, bool cyl_y)
{
    Eigen::Vector3d n(0.0, 0.0, std::fabs((inpos(2) - center) / r));
    if (cyl_y)
        n(0) = inpos(0) / r;
    else
        n(1) = inpos(1) / r;
    from_cs(inpos, indir, outpos, outdir, n, true);
}

void pupil_to_lens(const OuterPupil& p, const Eigen::Vector2d& pos, const Eigen::Vector2d& dir,
                   Eigen::Vector3d& out_pos, Eigen::Vector3d& out_dir)
{
    switch (p.shape) {
    case PupilShape::cylinder_y: cylinderToCs(pos, dir, out_pos, out_dir, -p.curvature, p.curvature, true); break;
    case PupilShape::cylinder_x: cylinderToCs(pos, dir, out_pos, out_dir, -p.curvature, p.curvature, false); break;
    default: sphereToCs(pos, dir, out_pos, out_dir, -p.curvature, p.curvature); break;
    }
}

void lens_to_pupil(const OuterPupil& p, const Eigen::Vector3d& pos, const Eigen::Vector3d& dir,
                   Eigen::Vector2d& out_pos, Eigen::Vector2d& out_dir)
{
    switch (p.shape) {
    case PupilShape::cylinder_y: csToCylinder(pos, dir, out_pos, out_dir, -p.curvature, p.curvature, true); break;
    case PupilShape::cylinder_x: csToCylinder(pos, dir, out_pos, out_dir, -p.curvature, p.curvature, false); break;
    default: csToSphere(pos, dir, out_pos, out_dir, -p.curvature, p.curvature); break;
    }
}

Eigen::Vector2d pupil_direction_toward(const OuterPupil& p, const Eigen::Vector2d& pos, const Eigen::Vector3d& target)
{
    // Tested as "neither cylinder" so that it picks the sphere in the same cases as the default
    // branch of pupil_to_lens.
    const bool sphere = p.shape != PupilShape::cylinder_x && p.shape != PupilShape::cylinder_y;
    const Eigen::Vector3d n = sphere ? sphere_normal(pos(0), pos(1), p.curvature)
                                     : cylinder_normal(pos, p.curvature, p.shape == PupilShape::cylinder_y);
    // The point pupil_to_lens places pos at, and the direction from it toward the target.
    const Eigen::Vector3d point(pos(0), pos(1), n(2) * p.curvature + -p.curvature);
    Eigen::Vector2d unused_position, direction;
    // The difference needs no normalising here because from_cs does it, but target must not
    // coincide with point.
    from_cs(point, target - point, unused_position, direction, n, !sphere);
    return direction;
}

void pupil_directions_toward(const OuterPupil& p, const Eigen::Array2d& x, const Eigen::Array2d& y,
                             const Eigen::Vector3d& target, Eigen::Array2d& dx, Eigen::Array2d& dy)
{
    // Only the sphere has packed arithmetic; the cylinders go through the one-point function
    // twice.
    if (p.shape != PupilShape::spherical) {
        for (int k = 0; k < 2; ++k) {
            const Eigen::Vector2d d = pupil_direction_toward(p, Eigen::Vector2d(x(k), y(k)), target);
            dx(k) = d(0);
            dy(k) = d(1);
        }
        return;
    }
    // sphere_normal, the point on the sphere and from_cs, operation for operation.
    using A = Eigen::Array2d;
    const double r = p.curvature;
    const A n0 = x / r, n1 = y / r;
    const A radicand = (r * r - x * x) - y * y;
    const A n2 = (radicand > 0.0).select(radicand, 0.0).sqrt() / std::fabs(r);
    const A pz = n2 * r + -r;
    A t0 = target(0) - x, t1 = target(1) - y, t2 = target(2) - pz;
    const A ts = 1.0 / ((t0 * t0 + t1 * t1) + t2 * t2).sqrt();
    t0 *= ts;
    t1 *= ts;
    t2 *= ts;
    // The zero terms repeat what raytrace_normalise and raytrace_cross do with the y part of ex.
    // Dropping or regrouping them could change the last bits and break the match with the
    // one-point result.
    const A zero = A::Zero();
    const A es = 1.0 / ((n2 * n2 + zero * zero) + (-n0) * (-n0)).sqrt();
    const A ex0 = n2 * es, ex1 = zero * es, ex2 = -n0 * es;
    const A ey0 = n1 * ex2 - n2 * ex1, ey1 = n2 * ex0 - n0 * ex2, ey2 = n0 * ex1 - n1 * ex0;
    dx = (t0 * ex0 + t1 * ex1) + t2 * ex2;
    dy = (t0 * ey0 + t1 * ey1) + t2 * ey2;
}
