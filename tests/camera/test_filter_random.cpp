#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "camera/filter_random.h"

namespace {

TEST(FilterRandom, TeaVectors)
{
    struct Case {
        uint32_t w0, w1;
        uint32_t one, two, eight, nine;  // after 1, 2, 8 and 9 rounds
    };
    const Case cases[] = {
        {0u, 0u, 4118247025u, 697547820u, 4224205021u, 1300473329u},
        {1u, 0u, 4118247026u, 697549068u, 2558915972u, 3662797930u},
        {0u, 1u, 4118247010u, 697629954u, 353526449u, 2417009224u},
        {6u, 3u, 4118247050u, 697538423u, 1497212675u, 4127125000u},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 3984029254u, 302550546u, 99630884u, 3021655595u},
        {12345u, 678u, 4118235491u, 697791606u, 2300846764u, 2478366613u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w0 << ", " << c.w1);
        EXPECT_EQ(tea<1u>(c.w0, c.w1), c.one);
        EXPECT_EQ(tea<2u>(c.w0, c.w1), c.two);
        EXPECT_EQ(tea<8u>(c.w0, c.w1), c.eight);
        EXPECT_EQ(tea<9u>(c.w0, c.w1), c.nine);
    }
    EXPECT_EQ(tea<0u>(17u, 5u), 17u);
}

TEST(FilterRandom, RngSteps)
{
    struct Case {
        uint32_t state, next;
        float draw;
    };
    const Case cases[] = {
        {0u, 1013904223u, 7271263.0f / 16777216.0f},
        {634785765u, 0u, 0.0f},
        {3958748960u, 16777215u, 16777215.0f / 16777216.0f},
    };
    for (const Case& c : cases) {
        uint32_t s = c.state;
        EXPECT_EQ(rng(s), c.draw);
        EXPECT_EQ(s, c.next);
    }
    EXPECT_FLOAT_EQ(7271263.0f / 16777216.0f, 0.43340105f);
    EXPECT_LT(16777215.0f / 16777216.0f, 1.0f);
}

TEST(FilterRandom, DrawDependsOnLow24BitsOfTheNextState)
{
    // Adding 2^24 to a state adds a multiple of 2^24 to its successor, whose low 24 bits stay.
    uint32_t a = 5u;
    const uint32_t next_a = 1664525u * a + 1013904223u;
    uint32_t b = a + (1u << 24);
    const float da = rng(a);
    const float db = rng(b);
    EXPECT_EQ(da, db);
    EXPECT_EQ(a, next_a);
    EXPECT_NE(a, b);
}

TEST(FilterRandom, SeedsAreTeaOfTheSampleKeyAttemptAndTry)
{
    // The key hashes the pixel, then the sample's index; try 0 of attempt n is tea<8>(key, n).
    const uint32_t key = filter_sample_key(6, 0, 5);
    EXPECT_EQ(key, tea<8u>(tea<8u>(6u, 0u), 5u));
    EXPECT_EQ(filter_seed(key, 3u, 0u), tea<8u>(key, 3u));
    // The pixel's seed sequence draws as rng steps it.
    uint32_t s = filter_seed(key, 3u, 0u);
    uint32_t expected = s;
    for (int k = 0; k < 4; ++k) {
        expected = 1664525u * expected + 1013904223u;
        EXPECT_EQ(rng(s), static_cast<float>(expected & 0xFFFFFFu) / 16777216.0f);
    }
}

// Different samples, pixels, attempts and tries draw different seeds: no two of the pixels of
// a 64 x 64 corner, their first 16 samples, share the first try of attempt 0, and the tries of
// one attempt never repeat a neighbouring attempt's seed.
TEST(FilterRandom, EverySampleAttemptAndTryHasASeedOfItsOwn)
{
    std::set<uint32_t> seeds;
    int made = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            for (int i = 0; i < 16; ++i, ++made) seeds.insert(filter_seed(filter_sample_key(x, y, i), 0u, 0u));
    // A 32-bit hash of 65536 inputs: a collision or two is chance, a shared sequence is not.
    EXPECT_GE(static_cast<int>(seeds.size()), made - 4);

    const uint32_t key = filter_sample_key(0, 0, 0);
    std::set<uint32_t> tries;
    for (uint32_t n = 0; n < 64; ++n)
        for (uint32_t t = 0; t < 16; ++t) tries.insert(filter_seed(key, n, t));
    EXPECT_EQ(tries.size(), 64u * 16u);
    // The old sharing is gone: column 0 and equal x (y + 1) give different keys.
    EXPECT_NE(filter_sample_key(0, 0, 0), filter_sample_key(0, 57, 0));
    EXPECT_NE(filter_sample_key(2, 0, 0), filter_sample_key(1, 1, 0));
}

TEST(FilterRandom, SameSeedsOnEveryThread)
{
    std::vector<uint32_t> here(64), there(64);
    for (uint32_t i = 0; i < 64; ++i) here[i] = filter_seed(filter_sample_key(static_cast<int>(i), 3, 1), i, 0u);
    std::thread t([&] {
        for (uint32_t i = 0; i < 64; ++i) there[i] = filter_seed(filter_sample_key(static_cast<int>(i), 3, 1), i, 0u);
    });
    t.join();
    EXPECT_EQ(here, there);
}

}  // namespace
