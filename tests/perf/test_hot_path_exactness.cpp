// The faster forms of hot-path arithmetic give the same bits as the forms they replace:
// the parabolic sine and cosine without the library remainder, the concentric disk mapping
// without its branches, and the coma rotation without Eigen's angle-axis matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "camera/samplers.h"
#include "camera/thin_lens_aberrations.h"

namespace {

// Comparing bit patterns tells -0.0f from 0.0f, which == would not. memcpy reads the pattern
// without breaking the aliasing rules.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
float from_bits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The forms as they were, with the library remainder and Eigen's rotation.
float reference_fast_sin(float x) {
    // Shifts by pi, takes the remainder over one period in double and shifts back, so for x from
    // -pi upwards r lies between about -pi and pi. The polynomial below then needs no further case
    // distinction. For x = 1.5707964 the sum is about 4.712389 and r is about 1.5708.
    const float s = x + 3.1415927f;
    const float r = static_cast<float>(std::fmod(static_cast<double>(s), 6.2831854820251465) - 3.1415927410125732);
    // A parabola through zero at -pi, 0 and pi. At r = 1.5708 it gives about -1 + 2 = 1. The next
    // line bends it towards the sine and leaves the values 0, 1 and -1 where they are, since p *
    // |p| - p is zero there.
    const float p = (std::fabs(r) * (r * -0.4052847f)) + (r * 1.2732395f);
    return 0.225f * (p * std::fabs(p) - p) + p;
}
float reference_fast_cos(float x) {
    // The quarter period is added in double and the sum rounded to float once. A float addition
    // could round differently and change the last bit of the result.
    return reference_fast_sin(static_cast<float>(static_cast<double>(x) + 1.5707963705062866));
}
// The concentric mapping as it was, branching on the half a point falls in.
void reference_concentric_disk(float u, float v, Eigen::Vector2d& out, float bias, float square_blend) {
    const float a = static_cast<float>(2.0 * static_cast<double>(u) - 1.0);
    const float b = static_cast<float>(2.0 * static_cast<double>(v) - 1.0);
    // The centre has to leave early: with a and b both zero the else branch would compute 0 / 0.
    if (a == 0.0f && b == 0.0f) {
        out = Eigen::Vector2d(0.0, 0.0);
        return;
    }
    float r, phi;
    // The coordinate of larger magnitude becomes the radius and also the divisor, so the ratio
    // stays within -1 to 1 and the divisor is not zero. The radius may be negative: u = 0, v = 0.5
    // gives a = -1, b = 0, hence r = -1 at angle 0, the point (-1, 0). On the diagonals the else
    // branch applies: a = b = 1 gives r = 1 at about pi / 4.
    if (a * a > b * b) {
        r = a;
        phi = static_cast<float>(0.78539816339 * static_cast<double>(b / a));
    } else {
        r = b;
        phi = static_cast<float>(1.5707963705062866 - static_cast<double>(a / b) * 0.78539816339);
    }
    // The bias works on the magnitude, and the sign is put back afterwards because r is negative
    // on half of the square. At 0.5 the step is left out altogether, so no rounding from it enters
    // the result.
    if (bias != 0.5f) {
        const float sign = r < 0.0f ? -1.0f : 1.0f;
        r = sign * AiBias(std::fabs(r), bias);
    }
    out(0) = static_cast<double>(r * reference_fast_cos(phi));
    out(1) = static_cast<double>(r * reference_fast_sin(phi));
    // Blends the disk point with (a, b), its place in the square before the mapping. The disk
    // value is narrowed to float first, and that rounding is part of the expected bits.
    if (square_blend > 0.0f) {
        out(0) = static_cast<double>(linear_interpolate(square_blend, static_cast<float>(out(0)), a));
        out(1) = static_cast<double>(linear_interpolate(square_blend, static_cast<float>(out(1)), b));
    }
}
AtVector reference_coma_perturb(AtVector r0, AtVector r1, float phi) {
    // The axis is perpendicular to both r0 and the -z direction; the cross product is (-r0.y,
    // r0.x, 0) before normalisation, so it has no z part.
    const AtVector a = AiV3Normalize(AiV3Cross(r0, AtVector(0.0f, 0.0f, -1.0f)));
    const Eigen::Vector3d axis(a.x, a.y, a.z);
    // phi counts in steps of 2.3456 degrees, here turned into radians: phi = 1 is about 0.0409.
    // Angle, matrix and product stay in double, and each component is rounded to float once at the
    // end.
    const double angle = (3.1415927410125732 * (static_cast<double>(phi) * 2.3456)) / 180.0;
    const Eigen::Matrix3d rotation = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
    const Eigen::Vector3d v = rotation * Eigen::Vector3d(r1.x, r1.y, r1.z);
    return AtVector(static_cast<float>(v(0)), static_cast<float>(v(1)), static_cast<float>(v(2)));
}

// A NaN matches any other NaN, whatever its payload or sign; every other value must agree in all
// 32 bits.
void expect_same(float expected, float actual, float input, const char* what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " of " << input;
    } else {
        EXPECT_EQ(bits(expected), bits(actual)) << what << " of " << input << ": " << expected << " vs " << actual;
    }
}

// The counter over the bit patterns is 64 bits wide, because a 32-bit one would wrap past
// 0xFFFFFFFF and the loop would not end. It yields 1,047,809 values, to which the neighbourhoods
// add 480,000 more.
std::vector<float> sine_inputs() {
    std::vector<float> v;
    // Every 4099th bit pattern: all signs, magnitudes, infinities and NaNs in steps.
    for (uint64_t u = 0; u <= 0xFFFFFFFFull; u += 4099) v.push_back(from_bits(static_cast<uint32_t>(u)));
    // Dense around the inputs whose shifted value meets one or two periods, or zero.
    const float centres[] = {-3.1415927f, 3.1415927f, 9.424778f, -9.424778f, 15.707964f, 0.0f, 1.5707964f,
                             -1.5707964f, 4.712389f, 2.3561945f, -0.7853982f, 0.7853982f};
    for (float c : centres) {
        float lo = c, hi = c;
        // Walks outwards one representable float at a time, 20000 steps to each side. The centre
        // itself goes in twice, which does no harm. Around 0.0f the walk covers subnormal numbers
        // of both signs.
        for (int k = 0; k < 20000; ++k) {
            v.push_back(lo);
            v.push_back(hi);
            lo = std::nextafter(lo, -std::numeric_limits<float>::infinity());
            hi = std::nextafter(hi, std::numeric_limits<float>::infinity());
        }
    }
    // Uniform over the range the disk samplers use.
    for (int k = 0; k <= 400000; ++k) v.push_back(-4.0f + 8.0f * static_cast<float>(k) / 400000.0f);
    v.push_back(-0.0f);
    v.push_back(std::numeric_limits<float>::infinity());
    v.push_back(-std::numeric_limits<float>::infinity());
    v.push_back(std::numeric_limits<float>::quiet_NaN());
    return v;
}

TEST(HotPathExactness, ParabolicSineAndCosine) {
    int mismatches = 0;
    for (float x : sine_inputs()) {
        const float s = fast_sin(x), rs = reference_fast_sin(x);
        const float c = fast_cos(x), rc = reference_fast_cos(x);
        // The comparison is done by hand over all inputs, and only the first five mismatching
        // inputs are printed through expect_same. The total is checked after the loop, so a broad
        // failure stays readable and is still reported in full number.
        const bool same_s = std::isnan(rs) ? std::isnan(s) : bits(s) == bits(rs);
        const bool same_c = std::isnan(rc) ? std::isnan(c) : bits(c) == bits(rc);
        if (!same_s || !same_c) {
            if (++mismatches <= 5) {
                expect_same(rs, s, x, "fast_sin");
                expect_same(rc, c, x, "fast_cos");
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(HotPathExactness, ConcentricDiskMapping) {
    // A grid over the unit square with its edges, centre lines and diagonals, with and without
    // the radial bias and the blend towards the square.
    std::vector<float> steps;
    // Multiples of 1/512 are exact in float, so k = 256 gives a coordinate of exactly zero and the
    // diagonals are hit exactly.
    for (int k = 0; k <= 512; ++k) steps.push_back(static_cast<float>(k) / 512.0f);
    for (float near : {0.5f, 0.0f, 1.0f, 0.25f, 0.75f}) {
        // The neighbours on either side of the edges and quarter points test the places where the
        // branch flips. The neighbour of 1.0f towards 2 lies just outside the unit square, and
        // 0.0f towards 0 stays where it is.
        steps.push_back(std::nextafter(near, 0.0f));
        steps.push_back(std::nextafter(near, 2.0f));
    }
    int mismatches = 0;
    for (float u : steps)
        for (float v : steps)
            for (float bias : {0.5f, 0.8f})
                for (float blend : {0.0f, 0.4f}) {
                    Eigen::Vector2d expected, actual;
                    reference_concentric_disk(u, v, expected, bias, blend);
                    concentricDiskSample(u, v, actual, bias, blend);
                    for (int k = 0; k < 2; ++k) {
                        // 0.0 == -0.0 holds, so the sign bit is compared as well. Unlike in the
                        // other tests, a NaN on either side counts as a mismatch here.
                        const bool same = expected(k) == actual(k) && std::signbit(expected(k)) == std::signbit(actual(k));
                        if (!same && ++mismatches <= 5)
                            ADD_FAILURE() << "(" << u << ", " << v << ") at bias " << bias << ", blend " << blend
                                          << ", component " << k << ": " << expected(k) << " vs " << actual(k);
                    }
                }
    EXPECT_EQ(mismatches, 0);
}

TEST(HotPathExactness, ComaRotation) {
    // A xorshift generator with a fixed seed, so a failure comes back on the next run. The state
    // must not be zero, which would stay zero for good.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Keeps the top 24 bits and divides by 2^24. Each such value is exact in a float, and the
        // result is at least 0 and below 1.
        return static_cast<float>(state >> 40) * (1.0f / 16777216.0f);
    };
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, -1e-30f, 1e30f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 0.5f};
    // An index from 0 up takes one of the ten special values; a negative index draws uniformly
    // from -1 up to 1.
    auto pick = [&](int k) { return k >= 0 ? specials[k % 10] : 2.0f * next() - 1.0f; };
    int mismatches = 0;
    for (int n = 0; n < 300000; ++n) {
        // Mostly ordinary unit directions; one in eight draws takes special components.
        const bool special = (n % 8) == 0;
        auto component = [&] { return special && next() < 0.5f ? pick(static_cast<int>(next() * 10.0f)) : pick(-1); };
        AtVector r0(component(), component(), component());
        AtVector r1(component(), component(), component());
        // Special draws are not normalised, so that their zeros, infinities and huge components
        // reach the rotation as they are.
        if (!special) {
            r0 = AiV3Normalize(r0);
            r1 = AiV3Normalize(r1);
        }
        const float phis[] = {0.0f, -0.0f, 4.0f * next() - 2.0f, 0.001f * next(), 90.0f * next(),
                              special ? pick(static_cast<int>(next() * 10.0f)) : 1.0f};
        for (float phi : phis) {
            const AtVector expected = reference_coma_perturb(r0, r1, phi);
            const AtVector actual = abb_coma_perturb(r0, r1, phi, false);
            const float e[3] = {expected.x, expected.y, expected.z}, a[3] = {actual.x, actual.y, actual.z};
            for (int k = 0; k < 3; ++k) {
                const bool same = std::isnan(e[k]) ? std::isnan(a[k]) : bits(e[k]) == bits(a[k]);
                if (!same && ++mismatches <= 5)
                    ADD_FAILURE() << "component " << k << " at phi " << phi << ", r0 (" << r0.x << ", " << r0.y << ", "
                                  << r0.z << "), r1 (" << r1.x << ", " << r1.y << ", " << r1.z << "): " << e[k]
                                  << " vs " << a[k];
            }
        }
    }
    // Large components of both signs, where the order of the sums decides the result.
    const float big[] = {1e30f, -1e30f, 1.0f, -1.0f, 1e-30f, 3e20f, -7e25f};
    const AtVector axes[] = {AtVector(1.0f, -1.0f, -0.27f), AtVector(0.3f, 0.9f, -0.1f), AtVector(-0.6f, 0.2f, 0.77f)};
    for (const AtVector& r0 : axes)
        for (float x : big)
            for (float y : big)
                for (float z : big)
                    for (float phi : {-1.47f, 0.0001f, 1.0f, 74.8f, 0.0f}) {
                        const AtVector r1(x, y, z);
                        const AtVector expected = reference_coma_perturb(r0, r1, phi);
                        const AtVector actual = abb_coma_perturb(r0, r1, phi, false);
                        const float e[3] = {expected.x, expected.y, expected.z}, a[3] = {actual.x, actual.y, actual.z};
                        for (int k = 0; k < 3; ++k) {
                            const bool same = std::isnan(e[k]) ? std::isnan(a[k]) : bits(e[k]) == bits(a[k]);
                            // The count carries on from the random loop, so nothing is printed
                            // here once that loop has found ten mismatches.
                            if (!same && ++mismatches <= 10)
                                ADD_FAILURE() << "component " << k << " of (" << x << ", " << y << ", " << z
                                              << ") at phi " << phi << ": " << e[k] << " vs " << a[k];
                        }
                    }
    EXPECT_EQ(mismatches, 0);
}

// Both calls get the same r0 and phi, so axis and angle agree and only the direction of turning
// differs. The results pass through float twice, hence a tolerance instead of equal bits.
TEST(HotPathExactness, ReverseComaRotationIsTheInverse) {
    const AtVector r0 = AiV3Normalize(AtVector(0.3f, -0.2f, -0.9f));
    const AtVector r1 = AiV3Normalize(AtVector(0.1f, 0.25f, -0.95f));
    const AtVector turned = abb_coma_perturb(r0, r1, 1.5f, false);
    const AtVector back = abb_coma_perturb(r0, turned, 1.5f, true);
    EXPECT_NEAR(back.x, r1.x, 1e-6f);
    EXPECT_NEAR(back.y, r1.y, 1e-6f);
    EXPECT_NEAR(back.z, r1.z, 1e-6f);
}

}  // namespace
