// The straight-line lens systems against the term tables they are generated from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "lens_models/lens_system_table.h"

namespace {

// Stricter than ==: it tells 0.0 from -0.0, and it accepts two NaNs only if their bits agree.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The polynomials of a system in one list: outer pupil, aperture, both Jacobians.
void polynomials(const LensPolynomialSystem& s, const LensPolynomial* out[17])
{
    // The list holds 5 + 4 + 4 + 4 = 17 pointers, so k is 0 to 4 for the outer pupil, 5 to 8 for
    // the aperture, 9 to 12 and 13 to 16 for the Jacobians. The pointers refer into s, which must
    // outlive them.
    int n = 0;
    for (const LensPolynomial& p : s.outer_pupil_system) out[n++] = &p;
    for (const LensPolynomial& p : s.aperture_system) out[n++] = &p;
    for (const auto& row : s.aperture_jacobian)
        for (const LensPolynomial& p : row) out[n++] = &p;
    for (const auto& row : s.outer_direction_jacobian)
        for (const LensPolynomial& p : row) out[n++] = &p;
}

TEST(StraightLineLens, SameTermsAndSameBitsAsTheTermTablesForEveryDesign)
{
    // The fixed seed repeats the same rays on every run, so a reported ray number can be found
    // again.
    std::mt19937_64 random(20261226);
    std::uniform_real_distribution<double> position(-25.0, 25.0), direction(-0.6, 0.6), wavelength(0.38, 0.75);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int id = 0; id < lens_model_count; ++id) {
        const LensPolynomialSystem& fast = *lens_system(id);
        const LensPolynomialSystem& table = *lens_term_system(id);
        EXPECT_EQ(fast.max_iterations, table.max_iterations);
        EXPECT_EQ(fast.divergence_check, table.divergence_check);
        EXPECT_EQ(fast.grace_iterations, table.grace_iterations);
        const LensPolynomial* f[17];
        const LensPolynomial* t[17];
        polynomials(fast, f);
        polynomials(table, t);
        for (int k = 0; k < 17; ++k) {
            // These two assertions keep the comparison meaningful: one side must have
            // straight-line code and the other must not, or both could be evaluated the same way.
            ASSERT_NE(f[k]->straight_line, nullptr) << id << " " << k;
            ASSERT_EQ(t[k]->straight_line, nullptr);
            ASSERT_EQ(f[k]->terms.size(), t[k]->terms.size()) << id << " " << k;
            for (int i = 0; i < t[k]->terms.size(); ++i) {
                // Terms are compared by index, so their order has to agree as well as their
                // contents.
                EXPECT_TRUE(same_bits(f[k]->terms[i].coefficient, t[k]->terms[i].coefficient));
                EXPECT_EQ(std::memcmp(f[k]->terms[i].exponents, t[k]->terms[i].exponents, sizeof(int32_t) * 5), 0);
            }
            for (int r = 0; r < 200; ++r) {
                double v[5] = {position(random), position(random), direction(random), direction(random),
                               wavelength(random)};
                // The first three rays are special: the axis, a negative zero in dx, and a NaN in
                // dy.
                if (r == 0) v[0] = v[1] = v[2] = v[3] = 0.0;
                if (r == 1) v[2] = -0.0;
                if (r == 2) v[3] = nan;
                const double a = lens_polynomial_value(*f[k], v[0], v[1], v[2], v[3], v[4]);
                const double b = lens_polynomial_value(*t[k], v[0], v[1], v[2], v[3], v[4]);
                // Two NaNs count as equal whatever their bits, because the payload and sign of a
                // computed NaN are not fixed by the arithmetic.
                ASSERT_TRUE(same_bits(a, b) || (std::isnan(a) && std::isnan(b)))
                    << "lens " << id << " polynomial " << k << " ray " << r << ": " << a << " against " << b;
            }
        }
    }
}

// Rays in the lanes of one call: each lane has the bits of that ray's scalar value, through
// the generated lanes and through the term tables' lane-by-lane fallback alike.
TEST(StraightLineLens, LanesHaveTheScalarBitsForEveryDesign)
{
    std::mt19937_64 random(20270103);
    std::uniform_real_distribution<double> position(-25.0, 25.0), direction(-0.6, 0.6), wavelength(0.38, 0.75);
    for (int id = 0; id < lens_model_count; ++id) {
        const LensPolynomial* f[17];
        const LensPolynomial* t[17];
        polynomials(*lens_system(id), f);
        polynomials(*lens_term_system(id), t);
        for (int k = 0; k < 17; ++k) {
            // Without generated lanes, f would not exercise the path this test is about.
            ASSERT_NE(f[k]->lanes, nullptr) << id << " " << k;
            for (int r = 0; r < 50; ++r) {
                LensLanes in[4];
                for (int lane = 0; lane < lens_lane_count; ++lane) {
                    in[0][lane] = position(random);
                    in[1][lane] = position(random);
                    in[2][lane] = direction(random);
                    in[3][lane] = direction(random);
                }
                // The special values sit in one lane while the others keep ordinary rays, so an
                // effect that leaks between lanes shows up. Lane 1 is written here, so there must
                // be at least two lanes.
                if (r == 0) in[2][0] = -0.0;
                if (r == 1) in[0][1] = in[1][1] = in[2][1] = in[3][1] = 0.0;
                // One wavelength is shared by all lanes of a call; position and direction vary per
                // lane.
                const double lambda = wavelength(random);
                for (const LensPolynomial* p : {f[k], t[k]}) {
                    const LensLanes lanes = lens_polynomial_lanes(*p, in, lambda);
                    for (int lane = 0; lane < lens_lane_count; ++lane) {
                        // The reference is the straight-line scalar value for both systems. It
                        // also serves the term tables because the preceding test requires the two
                        // scalar results to have the same bits.
                        const double scalar =
                            lens_polynomial_value(*f[k], in[0][lane], in[1][lane], in[2][lane], in[3][lane], lambda);
                        ASSERT_TRUE(same_bits(lanes[lane], scalar))
                            << "lens " << id << " polynomial " << k << " lane " << lane << ": " << lanes[lane]
                            << " against " << scalar;
                    }
                }
            }
        }
    }
}

}  // namespace
