#pragma once
// Random numbers, aperture samplers and small float utilities.
#include <cstdint>

#include <Eigen/Core>

// State of Marsaglia's xorshift128 generator.
struct Xor128State {
    uint32_t x = 123456789u;
    uint32_t y = 362436069u;
    uint32_t z = 521288629u;
    uint32_t w = 88675123u;
};

// The calling thread's generator state. Every thread has its own, starting from
// the published seeds, so draws on different threads never interleave.
Xor128State& xor128_state();

// One generator step on the calling thread's state.
uint32_t xor128();

// Replaces the calling thread's generator state, for the life of the scope, with a
// state seeded from the given words, and gives the earlier state back afterwards.
// A camera sample seeds its retries so from its own inputs: its numbers then depend
// neither on the thread that traces it nor on the samples traced before it.
class Xor128SeededScope {
public:
    Xor128SeededScope(const uint32_t* words, int count);
    ~Xor128SeededScope();
    Xor128SeededScope(const Xor128SeededScope&) = delete;
    Xor128SeededScope& operator=(const Xor128SeededScope&) = delete;

private:
    Xor128State saved_;
};

// A draw as a uniform number in [0, 1): the result divided by 2^32.
inline double xor128_uniform() { return static_cast<double>(xor128()) / 4294967296.0; }

// Parabolic sine, for x >= -pi; cosine, for x >= -3pi/2.
float fast_sin(float x);
float fast_cos(float x);

// Concentric square-to-disk mapping in double precision.
void concentric_disk_sample(double u, double v, Eigen::Vector2d& out, bool fast);

// Concentric mapping in single precision with a radial bias (0.5 neutral) and a blend
// towards the square [-1, 1]^2.
void concentricDiskSample(float u, float v, Eigen::Vector2d& out, float bias, float square_blend);

// (b - a) * t + a.
float linear_interpolate(float t, float a, float b);
// Raises a value below low to low, then lowers a value above high to high.
float clamp(float value, float low, float high);
// Raises a value below low to low.
float clamp_min(float value, float low);
