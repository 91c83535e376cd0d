/*
 * Checks the random numbers and the shape sampling that camera rays rest on. The generator tests
 * run on threads started for the purpose, because the state belongs to the thread and the main
 * thread's may already have advanced. The mapping tests feed in fixed numbers and need no
 * generator: pairs in [0, 1] are carried to a disk, towards a square or into a polygon. Where the
 * fast trigonometry is used, the expected values include its approximation error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "camera/camera.h"
#include "camera/samplers.h"

namespace {

const uint32_t published[5] = {3701687786u, 458299110u, 2500872618u, 3633119408u, 516391518u};

// Runs f on a thread of its own, which starts from a fresh generator state.
template <typename F>
void on_fresh_thread(F f) {
    // Joining before the return lets callers pass lambdas that capture their locals by reference.
    std::thread t(f);
    t.join();
}

TEST(Xor128, FreshThreadReproducesThePublishedSequence) {
    on_fresh_thread([] {
        for (uint32_t expected : published) EXPECT_EQ(xor128(), expected);
    });
    // The divisor is 2^32, so the largest draw, 4294967295, still gives a value below 1.
    on_fresh_thread([] { EXPECT_EQ(xor128_uniform(), 3701687786.0 / 4294967296.0); });
}

TEST(Xor128, EveryThreadDrawsFromAStateOfItsOwn) {
    constexpr int threads = 8;
    constexpr int draws = 20000;
    std::vector<uint32_t> reference(draws);
    on_fresh_thread([&] {
        for (uint32_t& v : reference) v = xor128();
    });
    std::vector<const Xor128State*> states(threads);
    // A thread writes to its own slot, so no lock is needed; the assertions wait until all threads
    // are joined.
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            states[t] = &xor128_state();
            for (int i = 0; i < draws; ++i)
                if (xor128() != reference[i]) ++mismatches[t];
        });
    }
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        for (int u = t + 1; u < threads; ++u) EXPECT_NE(states[t], states[u]);
    }
}

TEST(FastTrig, ExactAtTheSpecialAngles) {
    EXPECT_EQ(fast_sin(0.0f), 0.0f);
    EXPECT_EQ(fast_sin(static_cast<float>(M_PI / 2)), 1.0f);
    EXPECT_EQ(fast_cos(0.0f), 1.0f);
    EXPECT_EQ(fast_cos(static_cast<float>(M_PI)), -1.0f);
    // The true sine is 0.70711. The approximation is 0.0007 too high here, within the 1.2e-3
    // allowed over the whole range below.
    EXPECT_NEAR(fast_sin(static_cast<float>(M_PI / 4)), 0.70781f, 1e-5f);
    for (float x = -3.14f; x <= 3.14f; x += 0.01f) EXPECT_NEAR(fast_sin(x), std::sin(x), 1.2e-3f) << x;
}

TEST(DiskMappings, CentreAxesAndCorners) {
    struct Case {
        double u, v, x, y;
    };
    // The corner lies at 45 degrees on the unit circle, so it inherits the fast sine's 0.70781
    // instead of sqrt(0.5).
    const double c = 0.70781;
    const Case fast_cases[] = {{0.5, 0.5, 0, 0},  {1, 0.5, 1, 0},   {0.5, 1, 0, 1},  {0, 0.5, -1, 0},
                               {0.5, 0, 0, -1},   {0, 0, -c, -c},   {1, 1, c, c},    {1, 0, c, -c}};
    for (const Case& k : fast_cases) {
        Eigen::Vector2d d, s;
        concentric_disk_sample(k.u, k.v, d, true);
        concentricDiskSample(static_cast<float>(k.u), static_cast<float>(k.v), s, 0.5f, 0.0f);
        for (const Eigen::Vector2d& p : {d, s}) {
            EXPECT_NEAR(p(0), k.x, 1e-5) << k.u << "," << k.v;
            EXPECT_NEAR(p(1), k.y, 1e-5) << k.u << "," << k.v;
        }
    }
    Eigen::Vector2d p;
    concentric_disk_sample(0.5, 0.5, p, false);
    EXPECT_EQ(p, Eigen::Vector2d(0, 0));
    concentric_disk_sample(0.5, 1.0, p, false);
    // The double nearest to pi / 2 is not exact, so its cosine is about 6.1e-17 and not 0.
    EXPECT_NEAR(p(0), 6.1e-17, 1e-18);
    EXPECT_EQ(p(1), 1.0);
    concentric_disk_sample(1.0, 1.0, p, false);
    EXPECT_NEAR(p(0), std::sqrt(0.5), 1e-10);
    concentricDiskSample(0.5f, 0.5f, p, 0.2f, 0.7f);
    EXPECT_EQ(p, Eigen::Vector2d(0, 0));
}

TEST(DiskMappings, BiasMovesTheRadiusAndBlendMovesTowardsTheSquare) {
    Eigen::Vector2d p;
    for (float q : {0.2f, 0.3f, 0.8f}) {
        // The input (0.75, 0.5) lies at radius 0.5, which the bias q moves to radius q. A bias of
        // 0.5 therefore changes nothing.
        concentricDiskSample(0.75f, 0.5f, p, q, 0.0f);
        EXPECT_FLOAT_EQ(static_cast<float>(p(0)), q);
        EXPECT_EQ(p(1), 0.0);
    }
    concentricDiskSample(1.0f, 1.0f, p, 0.5f, 0.5f);
    // Halfway between the disk's corner and the square's: (0.70781 + 1) / 2 = 0.85391.
    EXPECT_NEAR(p(0), 0.85391, 1e-5);
    EXPECT_NEAR(p(1), 0.85391, 1e-5);
    // On an axis the disk and the square agree, so even a blend of 0.9 moves nothing.
    for (float u : {1.0f, 0.75f}) {
        Eigen::Vector2d plain, blended;
        concentricDiskSample(u, 0.5f, plain, 0.5f, 0.0f);
        concentricDiskSample(u, 0.5f, blended, 0.5f, 0.9f);
        EXPECT_NEAR(blended(0), plain(0), 1e-7);
        EXPECT_NEAR(blended(1), plain(1), 1e-7);
    }
}

TEST(PolygonSampler, CornersEdgesAndDegenerateCases) {
    const Camera camera;
    double x = 9, y = 9;
    camera.lens_sample_triangular_aperture(x, y, 0.1, 1.0, 2.0, 6);
    // 0.1 * 6 = 0.6 picks sector 0 with remainder 0.6, whose square root spreads points evenly by
    // area: sqrt(0.6) * 2 = 1.549.
    EXPECT_NEAR(x, std::sqrt(0.6) * 2.0, 1e-12);
    EXPECT_NEAR(y, 0.0, 1e-12);
    // 0.5 * 6 and 1.0 * 6 are whole numbers; the remainder 0 gives the centre.
    for (double r1 : {0.5, 1.0}) {
        camera.lens_sample_triangular_aperture(x, y, r1, 0.3, 2.0, 6);
        EXPECT_EQ(x, 0.0);
        EXPECT_EQ(y, 0.0);
    }
    // Six blades: every point lies inside the hexagon of circumradius 2.
    const double inradius = 2.0 * std::cos(M_PI / 6);
    for (double r1 = 0.0; r1 < 1.0; r1 += 0.013) {
        for (double r2 = 0.0; r2 <= 1.0; r2 += 0.1) {
            camera.lens_sample_triangular_aperture(x, y, r1, r2, 2.0, 6);
            for (int j = 0; j < 6; ++j) {
                const double a = M_PI / 6 + j * M_PI / 3;  // edge normals
                EXPECT_LE(x * std::cos(a) + y * std::sin(a), inradius + 1e-9);
            }
        }
    }
    // Two blades: the points fall on the x axis.
    for (double r1 = 0.0; r1 < 1.0; r1 += 0.07) {
        camera.lens_sample_triangular_aperture(x, y, r1, 0.4, 3.0, 2);
        EXPECT_LE(std::fabs(y), 2e-7 * 3.0);
        EXPECT_LE(std::fabs(x), 3.0);
    }
}

TEST(FloatUtilities, ClampTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(clamp(0.5f, 0.01f, 0.99f), 0.5f);
    EXPECT_EQ(clamp(-1.0f, 0.01f, 0.99f), 0.01f);
    EXPECT_EQ(clamp(2.0f, 0.01f, 0.99f), 0.99f);
    // With the bounds reversed the upper one wins.
    for (float v : {-5.0f, 0.5f, 5.0f}) EXPECT_EQ(clamp(v, 1.0f, 0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(clamp(nan, 0.0f, 1.0f)));
    EXPECT_EQ(clamp_min(-3.0f, 0.01f), 0.01f);
    EXPECT_EQ(clamp_min(3.0f, 0.01f), 3.0f);
    EXPECT_TRUE(std::isnan(clamp_min(nan, 0.01f)));
    EXPECT_EQ(linear_interpolate(0.0f, 0.3f, 7.0f), 0.3f);
    EXPECT_FLOAT_EQ(linear_interpolate(1.0f, 0.3f, 7.0f), 7.0f);
    // The position comes first, then the two ends: 1 + 0.25 * (3 - 1) = 1.5.
    EXPECT_FLOAT_EQ(linear_interpolate(0.25f, 1.0f, 3.0f), 1.5f);
}

}  // namespace
