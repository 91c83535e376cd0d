/*
 * Pins the filter's integer hash, random step and pixel seed to fixed numbers, so a change in the
 * sample sequence shows up as a failed comparison. filter_seed puts a pixel and an attempt index
 * through eight rounds of tea; rng then advances that seed in place and turns the new state into a
 * draw. Nearly all comparisons are exact, floats included.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "bidirectional/filter_random.h"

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
    // With no rounds there is no mixing: the first word, 17, comes back and the second has no
    // effect.
    EXPECT_EQ(tea<0u>(17u, 5u), 17u);
}

TEST(FilterRandom, RngSteps)
{
    struct Case {
        uint32_t state, next;
        float draw;
    };
    // States step modulo 2^32. From 0 the step leaves just the additive constant, whose low 24
    // bits are 7271263; 634785765 wraps round to 0, the smallest draw; 3958748960 reaches
    // 16777215, the largest draw, which is still below 1.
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
    // The multiplier is 13 modulo 256, so the successor of b is that of a plus 13 * 2^24: only its
    // top eight bits can differ.
    uint32_t b = a + (1u << 24);
    const float da = rng(a);
    const float db = rng(b);
    EXPECT_EQ(da, db);
    EXPECT_EQ(a, next_a);
    EXPECT_NE(a, b);
}

TEST(FilterRandom, SeedSequenceOfAPixel)
{
    // The seed of pixel (6, 0) at attempt 3 is tea<8>(6, 3); its four draws pin the sequence.
    uint32_t s = filter_seed(6, 0, 3u);
    EXPECT_EQ(s, 1497212675u);
    const uint32_t states[] = {2758189190u, 649100845u, 3624946088u, 3825443047u};
    for (uint32_t expected : states) {
        const float d = rng(s);
        EXPECT_EQ(s, expected);
        EXPECT_EQ(d, static_cast<float>(expected & 0xFFFFFFu) / 16777216.0f);
    }
    // Pixels with equal px * (py + 1) share their seeds: (2, 0) and (1, 1); (0, y) all alike.
    for (uint32_t attempt = 0; attempt < 16; ++attempt) {
        EXPECT_EQ(filter_seed(2, 0, attempt), filter_seed(1, 1, attempt));
        EXPECT_EQ(filter_seed(0, 0, attempt), filter_seed(0, 57, attempt));
        EXPECT_NE(filter_seed(2, 0, attempt), filter_seed(2, 1, attempt));
    }
    // Wrapping arithmetic for large pixel products.
    EXPECT_EQ(filter_seed(70000, 70000, 1u), tea<8u>(70000u * 70000u + 70000u, 1u));
}

TEST(FilterRandom, SameSeedsOnEveryThread)
{
    std::vector<uint32_t> here(64), there(64);
    for (uint32_t i = 0; i < 64; ++i) here[i] = filter_seed(static_cast<int>(i), 3, i);
    // Each thread fills its own vector, and the join must come before the comparison reads the
    // worker's results. Equal vectors mean the seed depends on its arguments alone, not on
    // per-thread state.
    std::thread t([&] {
        for (uint32_t i = 0; i < 64; ++i) there[i] = filter_seed(static_cast<int>(i), 3, i);
    });
    t.join();
    EXPECT_EQ(here, there);
}

}  // namespace
