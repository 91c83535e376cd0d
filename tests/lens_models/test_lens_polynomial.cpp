/*
 * Checks the polynomial lens systems by evaluating known rays, by comparing each Jacobian entry
 * with the polynomial it is the derivative of, and by testing structural rules over every design.
 * A ray travels as a five-element vector built by ray and unpacked by value, in the same order as
 * the exponents of a term. The structure test takes its per-design expectations from rules_of and
 * passes the polynomials on to check_polynomial and check_derivative. Many results are compared
 * with exact equality, so regrouping the evaluators' arithmetic can fail these tests even when the
 * algebra is unchanged.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <array>

#include <gtest/gtest.h>

#include "lens_models/lens_constants.h"
#include "lens_models/lens_polynomial.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

Eigen::VectorXd ray(double x, double y, double dx, double dy, double lambda)
{
    Eigen::VectorXd v(5);
    v << x, y, dx, dy, lambda;
    return v;
}

double value(const LensPolynomial& p, const Eigen::VectorXd& v)
{
    return lens_polynomial_value(p, v(0), v(1), v(2), v(3), v(4));
}

// A power of zero must give 1 even for 0 and NaN, so a variable with exponent 0 drops out of its
// term. The tenth power is fixed down to its grouping, because floating-point multiplication is
// not associative and another order may round to other bits.
TEST(LensIpow, FixedGrouping)
{
    EXPECT_EQ(lens_ipow(0.0, 0), 1.0);
    EXPECT_EQ(lens_ipow(nan, 0), 1.0);
    EXPECT_EQ(lens_ipow(2.0, 10), 1024.0);
    EXPECT_EQ(lens_ipow(-1.5, 3), -3.375);
    const double x = 1.1;
    const double x5 = (x * (x * x)) * (x * x);
    const double expected = x5 * x5;
    const double got = lens_ipow(x, 10);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
}

// Valid ids run from 0 to 43; the values just outside both ends give null instead of a
// neighbouring entry.
TEST(LensSystem, InvalidIdsSelectNothing)
{
    EXPECT_EQ(lens_system(-1), nullptr);
    EXPECT_EQ(lens_system(44), nullptr);
    EXPECT_NE(lens_system(0), nullptr);
    EXPECT_NE(lens_system(43), nullptr);
    EXPECT_EQ(lens_constants(-1), nullptr);
    EXPECT_EQ(lens_constants(44), nullptr);
}

TEST(LensSystem, AxialRayOfEveryDesign)
{
    for (int id = 0; id < lens_model_count; ++id) {
        const LensPolynomialSystem& s = *lens_system(id);
        const Eigen::VectorXd axial = ray(0, 0, 0, 0, 0.55);
        // These eight outputs are odd in x or in y, so each of their terms contains at least one
        // zero factor on the axis and the sum is exactly 0.
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(value(s.outer_pupil_system[k], axial), 0.0) << id;
            EXPECT_EQ(value(s.aperture_system[k], axial), 0.0) << id;
        }
        // On the axis just the terms free of x, y, dx and dy survive, so the transmittance reduces
        // to a polynomial in lambda. The tolerance allows for a different order of summation.
        double lambda_only = 0.0;
        for (const PolyTerm& t : s.outer_pupil_system[4].terms)
            if (t.exponents[0] + t.exponents[1] + t.exponents[2] + t.exponents[3] == 0)
                lambda_only += t.coefficient * lens_ipow(0.55, t.exponents[4]);
        EXPECT_NEAR(value(s.outer_pupil_system[4], axial), lambda_only, 1e-15) << id;
    }
    // The references carry eight decimals, hence a tolerance of half a unit in the last one.
    EXPECT_NEAR(value(lens_system(0)->outer_pupil_system[4], ray(0, 0, 0, 0, 0.55)), 0.44816042, 5e-9);
    EXPECT_NEAR(value(lens_system(16)->outer_pupil_system[4], ray(0, 0, 0, 0, 0.55)), 0.64058217, 5e-9);
}

TEST(LensSystem, OuterDirectionJacobianOfLens16OnAxis)
{
    const LensPolynomialSystem& s = *lens_system(16);
    // On the axis an entry keeps its pure lambda terms and its constant. Getting the same number
    // at three wavelengths shows that the diagonal has no pure lambda term; the off-diagonal
    // entries are odd in both axes and vanish.
    for (double lambda : {0.4, 0.55, 0.7}) {
        const Eigen::Matrix2d j = lens_outer_direction_jacobian(s, 0, 0, 0, 0, lambda);
        EXPECT_EQ(j(0, 0), -0.0488751);
        EXPECT_EQ(j(1, 1), -0.0489169);
        EXPECT_EQ(j(0, 1), 0.0);
        EXPECT_EQ(j(1, 0), 0.0);
    }
    // A lambda of 0 also removes the pure lambda terms, which leaves the bare constants of the
    // diagonal.
    const Eigen::Matrix2d a = lens_aperture_jacobian(s, 0, 0, 0, 0, 0.0);
    EXPECT_EQ(a(0, 0), 28.7526);
    EXPECT_EQ(a(1, 1), 28.0678);
}

TEST(LensSystem, Lens0AperturePolynomialsAsGiven)
{
    const LensPolynomialSystem& s = *lens_system(0);
    const int counts[4] = {8, 4, 4, 8};
    // j walks the 2 by 2 matrix row by row: j = 1 is entry [0][1] and j = 2 is entry [1][0].
    for (int j = 0; j < 4; ++j) EXPECT_EQ(s.aperture_jacobian[j / 2][j % 2].terms.size(), counts[j]);
    EXPECT_EQ(s.aperture_system[0].terms.size(), 16);
    EXPECT_EQ(s.aperture_system[1].terms.size(), 16);
    const Eigen::Matrix2d a = lens_aperture_jacobian(s, 0, 0, 0, 0, 0.5);
    EXPECT_DOUBLE_EQ(a(0, 0), 27.5808 + 1.76587 * 0.5);
    EXPECT_DOUBLE_EQ(a(1, 1), 27.7726 + 1.41182 * 0.5);
    // -0.192698 x dx^2 gives -0.385395 x dx, one unit in the sixth digit off twice the coefficient
    bool found = false;
    for (const PolyTerm& t : s.aperture_jacobian[0][0].terms)
        if (t.exponents[0] == 1 && t.exponents[2] == 1) found = t.coefficient == -0.385395;
    EXPECT_TRUE(found);
}

// ---- evaluation ----

TEST(EvaluateOuterPupil, Lens0ReferenceRay)
{
    Eigen::VectorXd out = Eigen::VectorXd::Zero(5);
    const double t = evaluate_outer_pupil(0, ray(3, -2, 0.1, 0.05, 0.55), out);
    EXPECT_EQ(out(0), 3.6564454879148003);
    EXPECT_EQ(t, 0.4479067097639313);
    // The transmittance comes back as the return value; the fifth element of the output is not
    // written.
    EXPECT_EQ(out(4), 0.0);
}

TEST(EvaluateOuterPupil, Lens16AxialRay)
{
    // The fill value 7.0 tells an untouched element from one that was written as 0.
    Eigen::VectorXd out = Eigen::VectorXd::Constant(5, 7.0);
    const double t = evaluate_outer_pupil(16, ray(0, 0, 0, 0, 0.55), out);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out(k), 0.0);
    EXPECT_EQ(out(4), 7.0);
    EXPECT_NEAR(t, 0.64058217, 5e-9);
}

TEST(EvaluateOuterPupil, InvalidIdLeavesOutputAlone)
{
    for (int id : {-1, 44}) {
        Eigen::VectorXd out = ray(1, 2, 3, 4, 5);
        const double t = evaluate_outer_pupil(id, ray(3, -2, 0.1, 0.05, 0.55), out);
        EXPECT_EQ(t, 0.0);
        // Negative zero compares equal to 0.0, so the sign bit is checked separately.
        EXPECT_FALSE(std::signbit(t));
        EXPECT_EQ(out, ray(1, 2, 3, 4, 5));
    }
}

TEST(EvaluateOuterPupil, NegativeTransmittanceClampsButWritesRay)
{
    const Eigen::VectorXd in = ray(0.5, 0, 1.0, 1.0, 0.55);
    const LensPolynomialSystem& s = *lens_system(0);
    // Establishes the premise: with a transmittance that is not negative the clamp would never be
    // reached. The ray outputs must still be the plain polynomial values.
    ASSERT_LT(value(s.outer_pupil_system[4], in), 0.0);
    Eigen::VectorXd out = Eigen::VectorXd::Zero(5);
    const double t = evaluate_outer_pupil(0, in, out);
    EXPECT_EQ(t, 0.0);
    EXPECT_FALSE(std::signbit(t));
    EXPECT_EQ(out(0), value(s.outer_pupil_system[0], in));
    EXPECT_EQ(out(2), value(s.outer_pupil_system[2], in));
}

// The result must be 0 and not NaN. A clamp built on std::max depends on argument order here:
// std::max(0.0, t) gives 0 for a NaN t, while std::max(t, 0.0) gives NaN.
TEST(EvaluateOuterPupil, NanInAnyElementGivesZero)
{
    for (int id : {0, 16, 28})
        for (int k = 0; k < 5; ++k) {
            Eigen::VectorXd in = ray(3, -2, 0.1, 0.05, 0.55);
            in(k) = nan;
            Eigen::VectorXd out = Eigen::VectorXd::Zero(5);
            const double t = evaluate_outer_pupil(id, in, out);
            EXPECT_EQ(t, 0.0) << id << " " << k;
            EXPECT_FALSE(std::signbit(t));
        }
}

TEST(EvaluateOuterPupil, SameVectorInAndOut)
{
    for (int id : {0, 16, 43}) {
        const Eigen::VectorXd in = ray(2.5, 1.5, -0.08, 0.12, 0.61);
        Eigen::VectorXd separate = Eigen::VectorXd::Zero(5);
        const double t1 = evaluate_outer_pupil(id, in, separate);
        Eigen::VectorXd both = in;
        // Input and output are the same vector, so the inputs have to be read before the first
        // output is stored; otherwise the new x would feed the later polynomials. Element 4 keeps
        // the wavelength.
        const double t2 = evaluate_outer_pupil(id, both, both);
        EXPECT_EQ(t1, t2);
        EXPECT_EQ(both.head<4>(), separate.head<4>());
        EXPECT_EQ(both(4), 0.61);
    }
}

// ---- structure of all 44 systems ----

struct Rules {
    // Number of terms in each of the design's nine output polynomials.
    int n;
    // Whether the transmittance polynomial has a term with all exponents zero.
    bool constant;
    int max_iterations;
    bool divergence_check;
    int grace_iterations;
};

// The id indexes the table directly and must be 0 to 43. For example, id 4 gives 28 terms, no
// constant, 300 iterations, no divergence check and no grace iterations, while id 16 gives 28
// terms, a constant, 100, a check and 10.
Rules rules_of(int id)
{
    static const int n[44] = {16, 24, 24, 28, 28, 28, 24, 24, 24, 22, 24, 28, 28, 28, 24, 22, 28, 28, 28, 28, 28, 28,
                              28, 28, 28, 22, 24, 28, 28, 22, 22, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
    Rules r;
    r.n = n[id];
    r.constant = !((id >= 4 && id <= 13) || (id >= 30 && id <= 35));
    r.max_iterations = (id == 0 || id == 3 || id == 4) ? 300 : 100;
    r.divergence_check = !(id == 0 || id == 3 || id == 4);
    r.grace_iterations = id == 4 ? 0 : 10;
    return r;
}

// True when c is the double nearest to a decimal of six significant digits: the format prints one
// digit before the point and five after, and reading that text back must return c itself.
bool six_digits(double c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.5e", c);
    return std::strtod(buf, nullptr) == c;
}

// one unit in the sixth significant digit
double unit6(double v)
{
    // For 28.7526 the decimal exponent is 1, so the unit is 10^(1-5) = 1e-4; for -0.385395 it is
    // -1, so the unit is 1e-6. The value must not be zero, which has no decimal exponent.
    return std::pow(10.0, std::floor(std::log10(std::fabs(v))) - 5);
}

// The exponent limit max_xy applies to x and y, max_rest to dx, dy and lambda, and max_degree to
// the sum of all five. The parity argument uses the class numbers listed in the body.
void check_polynomial(const LensPolynomial& p, int max_xy, int max_rest, int max_degree, int parity,
                      const std::string& what)
{
    std::set<std::array<int, 5>> seen;
    for (const PolyTerm& t : p.terms) {
        EXPECT_NE(t.coefficient, 0.0) << what;
        EXPECT_TRUE(six_digits(t.coefficient)) << what << " " << t.coefficient;
        std::array<int, 5> e;
        int degree = 0;
        for (int k = 0; k < 5; ++k) {
            e[k] = t.exponents[k];
            EXPECT_GE(e[k], 0) << what;
            EXPECT_LE(e[k], k < 2 ? max_xy : max_rest) << what;
            degree += e[k];
        }
        EXPECT_LE(degree, max_degree) << what;
        EXPECT_TRUE(seen.insert(e).second) << what << ": repeated monomial";
        // Mirroring an axis flips position and direction together, so their exponents are added
        // before taking the parity. The term x dx^2 has 1 + 2 = 3 in x and 0 in y, which is class
        // 0.
        const int px = (e[0] + e[2]) % 2, py = (e[1] + e[3]) % 2;
        // 0: odd in x, even in y; 1: even in x, odd in y; 2: even in both; 3: odd in both
        const int cls = px == 1 ? (py == 1 ? 3 : 0) : (py == 1 ? 1 : 2);
        EXPECT_EQ(cls, parity) << what;
    }
}

// Every derived term is k times its source coefficient within the rounding bound, one for one.
void check_derivative(const LensPolynomial& src, int var, const LensPolynomial& jac, const std::string& what)
{
    int expected = 0;
    for (const PolyTerm& s : src.terms) {
        const int k = s.exponents[var];
        // A term without the variable differentiates to zero and must have no counterpart in the
        // Jacobian.
        if (k == 0) continue;
        ++expected;
        int matches = 0;
        for (const PolyTerm& j : jac.terms) {
            bool same = true;
            for (int q = 0; q < 5; ++q) same = same && j.exponents[q] == s.exponents[q] - (q == var ? 1 : 0);
            if (!same) continue;
            ++matches;
            // Both coefficients are rounded to six digits, so each may be off by half a unit, and
            // the source's error is multiplied by k. For -0.192698 x dx^2 and -0.385395 x dx, k is
            // 2 and the bound is 1e-6 + 0.5e-6 = 1.5e-6, which admits the difference of 1e-6.
            const double bound = k * unit6(s.coefficient) / 2 + unit6(j.coefficient) / 2;
            EXPECT_LE(std::fabs(j.coefficient - k * s.coefficient), bound * (1 + 1e-9)) << what;
        }
        EXPECT_EQ(matches, 1) << what;
    }
    // With one match for each source term, equal counts rule out extra terms in the Jacobian.
    EXPECT_EQ(jac.terms.size(), expected) << what;
}

TEST(LensSystem, StructureOfEveryDesign)
{
    for (int id = 0; id < lens_model_count; ++id) {
        const LensPolynomialSystem& s = *lens_system(id);
        const Rules r = rules_of(id);
        const std::string tag = "lens " + std::to_string(id);
        const int parity[9] = {0, 1, 0, 1, 2, 0, 1, 0, 1};
        for (int k = 0; k < 9; ++k) {
            // Indices 0 to 4 are the outer pupil outputs and 5 to 8 the aperture outputs, in the
            // order the parity array follows.
            const LensPolynomial& p = k < 5 ? s.outer_pupil_system[k] : s.aperture_system[k - 5];
            const std::string what = tag + " polynomial " + std::to_string(k);
            EXPECT_EQ(p.terms.size(), r.n) << what;
            check_polynomial(p, 10, 9, 11, parity[k], what);
            bool has_constant = false;
            for (const PolyTerm& t : p.terms)
                has_constant = has_constant || (t.exponents[0] + t.exponents[1] + t.exponents[2] + t.exponents[3] +
                                                t.exponents[4]) == 0;
            EXPECT_EQ(has_constant, k == 4 && r.constant) << what;
        }
        // the transmittance uses every variable
        for (int q = 0; q < 5; ++q) {
            // A NaN reaches the transmittance just through terms that contain its variable, so an
            // unused variable would let a NaN input go unnoticed.
            bool used = false;
            for (const PolyTerm& t : s.outer_pupil_system[4].terms) used = used || t.exponents[q] > 0;
            EXPECT_TRUE(used) << tag << " variable " << q;
        }
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col) {
                const std::string what = tag + " jacobian " + std::to_string(row) + std::to_string(col);
                // Differentiating by the output's own axis takes one factor off the odd exponent
                // sum and leaves it even in both; differentiating by the other axis makes it odd
                // in both. The degree limit drops from 11 to 10 for the same reason.
                const int jp = row == col ? 2 : 3;
                check_polynomial(s.aperture_jacobian[row][col], 10, 9, 10, jp, what + " aperture");
                check_polynomial(s.outer_direction_jacobian[row][col], 10, 9, 10, jp, what + " outer");
                // The aperture Jacobian differentiates the aperture position by dx and dy
                // (variables 2 and 3), while the outer one differentiates the outgoing direction
                // (outputs 2 and 3) by x and y.
                check_derivative(s.aperture_system[row], 2 + col, s.aperture_jacobian[row][col], what + " aperture");
                check_derivative(s.outer_pupil_system[2 + row], col, s.outer_direction_jacobian[row][col],
                                 what + " outer");
            }
        EXPECT_EQ(s.max_iterations, r.max_iterations) << tag;
        EXPECT_EQ(s.divergence_check, r.divergence_check) << tag;
        EXPECT_EQ(s.grace_iterations, r.grace_iterations) << tag;
    }
}

TEST(LensSystem, MirrorSymmetry)
{
    // negating x and dx negates the x outputs and leaves the y outputs alone
    for (int id = 0; id < lens_model_count; ++id) {
        const LensPolynomialSystem& s = *lens_system(id);
        const double a[5] = {4.0, -3.0, 0.07, 0.11, 0.5};
        for (int k = 0; k < 9; ++k) {
            const LensPolynomial& p = k < 5 ? s.outer_pupil_system[k] : s.aperture_system[k - 5];
            const double v = lens_polynomial_value(p, a[0], a[1], a[2], a[3], a[4]);
            const double m = lens_polynomial_value(p, -a[0], a[1], -a[2], a[3], a[4]);
            const bool x_output = k == 0 || k == 2 || k == 5 || k == 7;
            // Exact equality is justified because a sign change does not alter how products and
            // sums round to nearest.
            EXPECT_EQ(m, x_output ? -v : v) << id << " " << k;
        }
    }
}

TEST(LensConstants, RowsMatchNames)
{
    for (int id = 0; id < lens_model_count; ++id) {
        std::string name = LensModelNames[id], hyphen;
        for (size_t i = 0; i < name.size(); ++i) {
            if (name[i] == '_') {
                // A run of underscores becomes a single hyphen, so "a__b_c" turns into "a-b-c".
                if (hyphen.empty() || hyphen.back() != '-') hyphen += '-';
            } else {
                hyphen += name[i];
            }
        }
        EXPECT_EQ(hyphen, lens_constant_table[id].lens_name);
        EXPECT_STREQ(lens_constant_table[id].outer_pupil_shape, "spherical");
        EXPECT_STREQ(lens_constant_table[id].inner_pupil_shape, "spherical");
        EXPECT_GT(lens_constant_table[id].outer_pupil_curvature, 0.0);
        // Compares two truth values: the inner curvature is positive for ids 4 to 9 and for no
        // other id.
        EXPECT_EQ(lens_constant_table[id].inner_pupil_curvature > 0.0, id >= 4 && id <= 9);
    }
    EXPECT_EQ(lens_constant_table[16].wide_open_aperture_radius, 7.149964);
    EXPECT_EQ(lens_constant_table[28].field_of_view, 0.099429);
}

} // namespace
