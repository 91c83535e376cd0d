#pragma once

#include <cstdint>

#include <Eigen/Core>

#include "lens_models/lens_names.h"

// Integer power by repeated squaring; the grouping of the products is fixed.
inline double lens_ipow(double x, int n)
{
    if (n == 0) return 1.0;
    if (n == 1) return x;
    if (n == 2) return x * x;
    const double p = lens_ipow(x, n / 2);
    return (n % 2 != 0) ? (x * p) * p : p * p;
}

// Values side by side, one ray per lane; arithmetic on them is that of each lane alone. Two
// lanes fill one SSE2 register, so the generated polynomials keep their powers in registers.
constexpr int lens_lane_count = 2;
typedef double LensLanes __attribute__((vector_size(lens_lane_count * sizeof(double))));

// A value in every lane (an expression without a lane variable is one scalar).
inline LensLanes lens_lanes_of(LensLanes v) { return v; }
inline LensLanes lens_lanes_of(double v)
{
    LensLanes lanes;
    for (int k = 0; k < lens_lane_count; ++k) lanes[k] = v;
    return lanes;
}

// lens_ipow in every lane, with the same grouping of the products.
inline LensLanes lens_ipow(LensLanes x, int n)
{
    if (n == 0) return lens_lanes_of(1.0);
    if (n == 1) return x;
    if (n == 2) return x * x;
    const LensLanes p = lens_ipow(x, n / 2);
    return (n % 2 != 0) ? (x * p) * p : p * p;
}

// coefficient * x^e0 * y^e1 * dx^e2 * dy^e3 * lambda^e4
struct PolyTerm {
    double coefficient;
    int32_t exponents[5];
};

// A read-only run of terms in constant data.
struct PolyTermList {
    const PolyTerm* data;
    int count;

    const PolyTerm* begin() const { return data; }
    const PolyTerm* end() const { return data + count; }
    int size() const { return count; }
    const PolyTerm& operator[](int i) const { return data[i]; }
};

struct LensPolynomial {
    PolyTermList terms;
    // The same terms as straight-line code, when generated: same order, same arithmetic.
    double (*straight_line)(double x, double y, double dx, double dy, double lambda) = nullptr;
    // The same in lanes: in holds x, y, dx and dy, one ray per lane.
    void (*lanes)(const LensLanes in[4], double lambda, LensLanes* result) = nullptr;
};

struct LensPolynomialSystem {
    LensPolynomial outer_pupil_system[5];          // x, y, dx, dy, transmittance
    LensPolynomial aperture_system[4];             // x, y, dx, dy at the stop
    LensPolynomial aperture_jacobian[2][2];        // d(ap x, ap y) / d(dx, dy)
    LensPolynomial outer_direction_jacobian[2][2]; // d(out dx, out dy) / d(x, y)
    int max_iterations;
    bool divergence_check;
    int grace_iterations;
};

// Value of one term: the coefficient times its factors in the order x, y, dx, dy, lambda.
inline double lens_term_value(const PolyTerm& t, const double v[5])
{
    double r = t.coefficient;
    for (int k = 0; k < 5; ++k) {
        const int e = t.exponents[k];
        if (e == 1)
            r = r * v[k];
        else if (e >= 2)
            r = r * lens_ipow(v[k], e);
    }
    return r;
}

// Terms summed in stored order, left to right.
inline double lens_polynomial_value(const LensPolynomial& p, double x, double y, double dx, double dy,
                                    double lambda)
{
    if (p.straight_line != nullptr) return p.straight_line(x, y, dx, dy, lambda);
    const double v[5] = {x, y, dx, dy, lambda};
    double sum = lens_term_value(p.terms.data[0], v);
    for (int i = 1; i < p.terms.count; ++i)
        sum = sum + lens_term_value(p.terms.data[i], v);
    return sum;
}

// The values of lens_lane_count rays, one per lane (x, y, dx and dy in in[0..3]); each lane is
// what lens_polynomial_value gives that ray.
inline LensLanes lens_polynomial_lanes(const LensPolynomial& p, const LensLanes in[4], double lambda)
{
    LensLanes result;
    if (p.lanes != nullptr) {
        p.lanes(in, lambda, &result);
        return result;
    }
    for (int k = 0; k < lens_lane_count; ++k)
        result[k] = lens_polynomial_value(p, in[0][k], in[1][k], in[2][k], in[3][k], lambda);
    return result;
}

// The constant system of a lens id, or null for an id outside 0..43.
const LensPolynomialSystem* lens_system(int lens_id);

// Aperture x and y of a sensor ray.
inline Eigen::Vector2d lens_aperture_position(const LensPolynomialSystem& s, double x, double y, double dx,
                                              double dy, double lambda)
{
    return Eigen::Vector2d(lens_polynomial_value(s.aperture_system[0], x, y, dx, dy, lambda),
                           lens_polynomial_value(s.aperture_system[1], x, y, dx, dy, lambda));
}

// Value of a 2x2 block of polynomials.
inline Eigen::Matrix2d lens_jacobian_value(const LensPolynomial (&j)[2][2], double x, double y, double dx,
                                           double dy, double lambda)
{
    Eigen::Matrix2d m;
    m(0, 0) = lens_polynomial_value(j[0][0], x, y, dx, dy, lambda);
    m(0, 1) = lens_polynomial_value(j[0][1], x, y, dx, dy, lambda);
    m(1, 0) = lens_polynomial_value(j[1][0], x, y, dx, dy, lambda);
    m(1, 1) = lens_polynomial_value(j[1][1], x, y, dx, dy, lambda);
    return m;
}

inline Eigen::Matrix2d lens_aperture_jacobian(const LensPolynomialSystem& s, double x, double y, double dx,
                                              double dy, double lambda)
{
    return lens_jacobian_value(s.aperture_jacobian, x, y, dx, dy, lambda);
}

inline Eigen::Matrix2d lens_outer_direction_jacobian(const LensPolynomialSystem& s, double x, double y,
                                                     double dx, double dy, double lambda)
{
    return lens_jacobian_value(s.outer_direction_jacobian, x, y, dx, dy, lambda);
}

// Outer-pupil x, y, dx, dy of a sensor ray (the transmittance is not evaluated).
inline void lens_outer_pupil_ray(const LensPolynomialSystem& s, double x, double y, double dx, double dy,
                                 double lambda, double out[4])
{
    for (int k = 0; k < 4; ++k)
        out[k] = lens_polynomial_value(s.outer_pupil_system[k], x, y, dx, dy, lambda);
}

// Maps a sensor ray (x, y, dx, dy, lambda) to the outer pupil. Writes elements 0..3 of out and
// leaves element 4 alone; returns the transmittance clamped below at +0. An invalid id writes
// nothing and returns 0. sensor and out may be the same vector.
double evaluate_outer_pupil(int lens_id, const Eigen::VectorXd& sensor, Eigen::VectorXd& out);
