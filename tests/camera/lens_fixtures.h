/*
 * Assembles lens polynomial systems at run time. The builder keeps each term list in its own
 * storage and hands out polynomials that merely point into it, so a system may be used only while
 * its builder lives. fill_design0_aperture works through the builder and replaces the aperture
 * entries, leaving the other polynomials as they were.
 */
#pragma once
// Lens systems built in the tests: the aperture polynomials of design 0 as given, and small
// hand-made systems that steer the solvers into chosen paths.
#include <initializer_list>
#include <vector>

#include "lens_models/lens_polynomial.h"

namespace real_lens_test {

// Owns the terms of a LensPolynomialSystem that is assembled at run time.
class SystemBuilder {
public:
    SystemBuilder()
    {
        // Growing the outer vector would still keep the handed-out pointers good, since moving an
        // inner vector keeps its heap buffer.
        store_.reserve(32);
        // These slots start as a one-term zero, so a system filled in part still evaluates to 0 in
        // the entries a test leaves alone.
        for (auto& p : system_.outer_pupil_system) p = zero();
        for (auto& p : system_.aperture_system) p = zero();
        for (auto& row : system_.aperture_jacobian)
            for (auto& p : row) p = zero();
        for (auto& row : system_.outer_direction_jacobian)
            for (auto& p : row) p = zero();
        system_.max_iterations = 100;
        system_.divergence_check = true;
        system_.grace_iterations = 10;
    }
    // A copied system would keep pointing into the term lists of the builder it came from and
    // dangle once that builder is gone.
    SystemBuilder(const SystemBuilder&) = delete;
    SystemBuilder& operator=(const SystemBuilder&) = delete;

    LensPolynomial make(std::initializer_list<PolyTerm> terms)
    {
        // The terms are copied first because the array behind an initializer_list ends with the
        // caller's expression; the pointer below is taken from the stored copy.
        store_.emplace_back(terms);
        const std::vector<PolyTerm>& v = store_.back();
        return LensPolynomial{PolyTermList{v.data(), static_cast<int>(v.size())}};
    }
    LensPolynomialSystem& system() { return system_; }

private:
    LensPolynomial zero() { return make({{0.0, {0, 0, 0, 0, 0}}}); }
    // Lists are only added: replacing a polynomial leaves its old terms here until the builder is
    // destroyed.
    std::vector<std::vector<PolyTerm>> store_;
    LensPolynomialSystem system_{};
};

// Aperture polynomials and aperture Jacobian of design 0, term by term.
inline void fill_design0_aperture(SystemBuilder& b)
{
    LensPolynomialSystem& s = b.system();
    // A term is a coefficient and five exponents: {-15.2207, {0, 0, 1, 2, 0}} is -15.2207 times
    // the third variable times the fourth squared.
    s.aperture_system[0] = b.make({
        {27.5808, {0, 0, 1, 0, 0}}, {1.76587, {0, 0, 1, 0, 1}}, {-15.2207, {0, 0, 1, 2, 0}},
        {-15.1519, {0, 0, 3, 0, 0}}, {-0.0879496, {0, 1, 1, 1, 0}}, {0.192185, {1, 0, 0, 0, 0}},
        {0.084184, {1, 0, 0, 0, 1}}, {-0.111422, {1, 0, 0, 2, 0}}, {-0.192698, {1, 0, 2, 0, 0}},
        {-0.000294599, {1, 2, 0, 0, 0}}, {-8.35927e-07, {1, 4, 0, 0, 0}}, {-0.000304391, {3, 0, 0, 0, 0}},
        {0.00027559, {3, 1, 2, 1, 0}}, {-1.72004e-06, {3, 2, 0, 0, 0}}, {9.98088e-06, {4, 0, 1, 0, 0}},
        {-7.28996e-07, {5, 0, 0, 0, 0}},
    });
    s.aperture_system[1] = b.make({
        {27.7726, {0, 0, 0, 1, 0}}, {1.41182, {0, 0, 0, 1, 1}}, {-15.1198, {0, 0, 0, 3, 0}},
        {-15.2185, {0, 0, 2, 1, 0}}, {0.18399, {0, 1, 0, 0, 0}}, {0.102705, {0, 1, 0, 0, 1}},
        {-0.337615, {0, 1, 0, 2, 1}}, {-0.2008, {0, 1, 2, 0, 1}}, {-0.000388737, {0, 3, 0, 0, 0}},
        {1.10863e-05, {0, 4, 0, 1, 0}}, {-1.64839e-09, {0, 7, 0, 0, 0}}, {-0.160158, {1, 0, 1, 1, 1}},
        {0.000257524, {1, 3, 1, 2, 0}}, {-0.000298172, {2, 1, 0, 0, 0}}, {-1.73492e-06, {2, 3, 0, 0, 0}},
        {-8.06362e-07, {4, 1, 0, 0, 0}},
    });
    // The first index picks the polynomial, the second the variable: 0 derives by the third, 1 by
    // the fourth. Here {-15.1519, {0, 0, 3, 0, 0}} becomes 3 * -15.1519 = -45.4557 with exponent
    // 2, and terms without the third variable drop out. A changed aperture term needs its
    // derivatives changed too.
    s.aperture_jacobian[0][0] = b.make({
        {27.5808, {0, 0, 0, 0, 0}}, {1.76587, {0, 0, 0, 0, 1}}, {-15.2207, {0, 0, 0, 2, 0}},
        {-45.4557, {0, 0, 2, 0, 0}}, {-0.0879496, {0, 1, 0, 1, 0}}, {-0.385395, {1, 0, 1, 0, 0}},
        {0.000551179, {3, 1, 1, 1, 0}}, {9.98088e-06, {4, 0, 0, 0, 0}},
    });
    s.aperture_jacobian[0][1] = b.make({
        {-30.4413, {0, 0, 1, 1, 0}}, {-0.0879496, {0, 1, 1, 0, 0}}, {-0.222844, {1, 0, 0, 1, 0}},
        {0.00027559, {3, 1, 2, 0, 0}},
    });
    s.aperture_jacobian[1][0] = b.make({
        {-30.437, {0, 0, 1, 1, 0}}, {-0.401601, {0, 1, 1, 0, 1}}, {-0.160158, {1, 0, 0, 1, 1}},
        {0.000257524, {1, 3, 0, 2, 0}},
    });
    s.aperture_jacobian[1][1] = b.make({
        {27.7726, {0, 0, 0, 0, 0}}, {1.41182, {0, 0, 0, 0, 1}}, {-45.3593, {0, 0, 0, 2, 0}},
        {-15.2185, {0, 0, 2, 0, 0}}, {-0.67523, {0, 1, 0, 1, 1}}, {1.10863e-05, {0, 4, 0, 0, 0}},
        {-0.160158, {1, 0, 1, 0, 1}}, {0.000515048, {1, 3, 1, 1, 0}},
    });
}

}  // namespace real_lens_test
