/*
 * Supplies the random numbers and the aperture shapes the lens models draw from. The generator
 * state belongs to the calling thread: xor128 advances it, and a seeded scope swaps it out and
 * puts it back. The disk mappings and the polygon sampler turn two uniform numbers into a lens
 * point; the single-precision disk goes through fast_sin and fast_cos, which reduce their argument
 * with fmod_two_pi.
 */
#include "camera/samplers.h"

#include <ai.h>

#include <cmath>

#include "camera/camera.h"

Xor128State& xor128_state()
{
    static thread_local Xor128State state;
    return state;
}

uint32_t xor128()
{
    Xor128State& s = xor128_state();
    const uint32_t t = s.x ^ (s.x << 11);
    s.x = s.y;
    s.y = s.z;
    s.z = s.w;
    s.w = s.w ^ (s.w >> 19) ^ t ^ (t >> 8);
    return s.w;
}

namespace {
uint64_t splitmix64(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
}  // namespace

Xor128SeededScope::Xor128SeededScope(const uint32_t* words, int count) : saved_(xor128_state())
{
    uint64_t h = 0x243F6A8885A308D3ull;
    for (int i = 0; i < count; ++i) {
        // The word is mixed in before the hash moves on, so the order of the words counts as well
        // as their values.
        h ^= words[i];
        h = splitmix64(h);
    }
    // splitmix64 advances h by reference, so the two calls give different halves of the state.
    const uint64_t a = splitmix64(h), b = splitmix64(h);
    Xor128State seeded;
    seeded.x = static_cast<uint32_t>(a);
    seeded.y = static_cast<uint32_t>(a >> 32);
    seeded.z = static_cast<uint32_t>(b);
    seeded.w = static_cast<uint32_t>(b >> 32);
    // xorshift128 stays at zero from an all-zero state.
    if ((seeded.x | seeded.y | seeded.z | seeded.w) != 0u) xor128_state() = seeded;
    else xor128_state() = Xor128State();
}

// Must run on the thread that built the scope, since xor128_state() answers for the calling
// thread. Nested scopes unwind in reverse order, each restoring what it found.
Xor128SeededScope::~Xor128SeededScope() { xor128_state() = saved_; }

namespace {
// std::fmod(x, 6.2831854820251465), exactly: x itself below one period, x minus one
// period (exact by Sterbenz) strictly between one and two, the library beyond.
inline double fmod_two_pi(double x)
{
    const double period = 6.2831854820251465;
    const double ax = std::fabs(x);
    // The negated test also sends a NaN to the library. Exactly one period goes there too: for
    // -period the library keeps the sign and gives -0, where the subtraction would give +0.
    if (!(ax < 2.0 * period) || ax == period) return std::fmod(x, period);
    // The two common cases picked from a table: a cosine's argument falls past one period about
    // a quarter of the time, at random.
    const double reduced[2] = {x, x - std::copysign(period, x)};
    return reduced[ax < period ? 0 : 1];
}
}  // namespace

float fast_sin(float x)
{
    const float s = x + 3.1415927f;
    // The shift by pi before the reduction and back after it puts r in about [-pi, pi). Below x =
    // -pi the remainder turns negative and r leaves the range the parabola fits.
    const float r = static_cast<float>(fmod_two_pi(static_cast<double>(s)) - 3.1415927410125732);
    // A parabola through 0, pi/2 and pi, corrected on the next line. At r = pi/6, p is 0.5556 and
    // the correction brings it to 0.5; at pi/2 both give 1.
    const float p = (std::fabs(r) * (r * -0.4052847f)) + (r * 1.2732395f);
    return 0.225f * (p * std::fabs(p) - p) + p;
}

float fast_cos(float x)
{
    return fast_sin(static_cast<float>(static_cast<double>(x) + 1.5707963705062866));
}

void concentric_disk_sample(double u, double v, Eigen::Vector2d& out, bool fast)
{
    const double a = u + u - 1.0;
    const double b = v + v - 1.0;
    // The centre would divide zero by zero below.
    if (a == 0.0 && b == 0.0) {
        out = Eigen::Vector2d(0.0, 0.0);
        return;
    }
    double r, phi;
    // Dividing the smaller coordinate by the larger keeps the ratio within -1 to 1. The radius
    // keeps its sign, which reaches the opposite side: (u, v) = (0.25, 0.5) gives a = -0.5, b = 0,
    // so r = -0.5, phi = 0 and the point (-0.5, 0).
    if (a * a > b * b) {
        r = a;
        phi = 0.78539816339 * (b / a);
    } else {
        r = b;
        phi = 1.5707963267948966 - (a / b) * 0.78539816339;
    }
    if (fast) {
        const float phif = static_cast<float>(phi);
        out(0) = static_cast<double>(fast_cos(phif)) * r;
        out(1) = static_cast<double>(fast_sin(phif)) * r;
    } else {
        out(0) = std::cos(phi) * r;
        out(1) = std::sin(phi) * r;
    }
}

void concentricDiskSample(float u, float v, Eigen::Vector2d& out, float bias, float square_blend)
{
    const float a = static_cast<float>(2.0 * static_cast<double>(u) - 1.0);
    const float b = static_cast<float>(2.0 * static_cast<double>(v) - 1.0);
    if (a == 0.0f && b == 0.0f) {
        out = Eigen::Vector2d(0.0, 0.0);
        return;
    }
    // Picked from tables, not branched to: which half a point falls in is a coin toss.
    const int wide = a * a > b * b ? 1 : 0;
    const float radii[2] = {b, a};
    const float others[2] = {a, b};
    float r = radii[wide];
    const double ratio = static_cast<double>(others[wide] / r);
    const float angles[2] = {static_cast<float>(1.5707963705062866 - ratio * 0.78539816339),
                             static_cast<float>(0.78539816339 * ratio)};
    const float phi = angles[wide];
    if (bias != 0.5f) {
        // The bias works on the magnitude; the sign is put back because a negative radius means
        // the opposite side of the disk.
        const float sign = r < 0.0f ? -1.0f : 1.0f;
        r = sign * AiBias(std::fabs(r), bias);
    }
    out(0) = static_cast<double>(r * fast_cos(phi));
    out(1) = static_cast<double>(r * fast_sin(phi));
    // A blend of 1 gives the square's own point (a, b), and 0 leaves the disk untouched.
    if (square_blend > 0.0f) {
        out(0) = static_cast<double>(linear_interpolate(square_blend, static_cast<float>(out(0)), a));
        out(1) = static_cast<double>(linear_interpolate(square_blend, static_cast<float>(out(1)), b));
    }
}

namespace {
void common_sincosf(double angle, double* sine, double* cosine)
{
    *sine = std::sin(angle);
    *cosine = std::cos(angle);
}
}  // namespace

void Camera::lens_sample_triangular_aperture(double& x, double& y, double r1, double r2, double radius,
                                             int blades) const
{
    const double n = static_cast<double>(blades);
    // One draw serves twice: its whole part picks the triangle and its fraction places the point
    // within it. With 5 blades, r1 = 0.5 gives 2.5, so triangle 2 and f = 0.5.
    const int k = static_cast<int>(n * r1);
    const double f = n * r1 - k;
    // The square root spreads points evenly over the triangle's area; without it they would crowd
    // at the centre. alpha + beta = s is the weight of the two rim corners, and the centre takes
    // the rest.
    const double s = std::sqrt(f);
    const double alpha = (1.0 - r2) * s;
    const double beta = r2 * s;
    const float step = 6.2831855f / static_cast<float>(blades);
    const double theta1 = static_cast<double>(static_cast<float>(k + 1) * step);
    const double theta0 = static_cast<double>(static_cast<float>(k) * step);
    double sin1, cos1, sin0, cos0;
    common_sincosf(theta1, &sin1, &cos1);
    common_sincosf(theta0, &sin0, &cos0);
    x = (cos0 * beta + cos1 * alpha) * radius;
    y = (sin0 * beta + sin1 * alpha) * radius;
}

float linear_interpolate(float t, float a, float b) { return (b - a) * t + a; }

// With low above high the result is high, as that test comes last. A NaN fails both tests and
// comes back unchanged.
float clamp(float value, float low, float high)
{
    if (low > value) value = low;
    if (value > high) value = high;
    return value;
}

float clamp_min(float value, float low) { return low > value ? low : value; }
