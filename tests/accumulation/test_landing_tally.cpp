/*
 * Feeds pixel landings to a LandingTally and checks what comes out through the put callback. The
 * tally merges landings on one pixel into a count and a summed colour, and a flush hands on what
 * it still holds. Because add takes the callback too, a full tally can hand on entries early. The
 * tests therefore sum whatever arrives per pixel in a Record and compare the sums with what went
 * in.
 */
#include "accumulation/landing_tally.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {
struct Merged {
    uint32_t count = 0;
    AtRGB colour{0.0f, 0.0f, 0.0f};
    // Tells one merged hand-over from several partial ones, which count and colour alone cannot.
    int puts = 0;
};

// Every put the tally hands on, by pixel, and the pixels warmed.
struct Record {
    std::map<uint64_t, Merged> merged;
    std::vector<uint64_t> order;
    std::vector<uint64_t> warmed;
    void put(uint64_t pixel, uint32_t count, const AtRGB& colour)
    {
        Merged& m = merged[pixel];
        m.count += count;
        m.colour += colour;
        ++m.puts;
        order.push_back(pixel);
    }
};

TEST(LandingTally, MergesRepeatedPixelsInTheOrderOfTheirFirstLanding) {
    LandingTally tally;
    Record r;
    // Captures r by reference, so the same callback keeps filling r after it is reset further
    // down.
    auto put = [&r](uint64_t p, uint32_t n, const AtRGB& c) { r.put(p, n, c); };
    // 4096 + 7 shares its low twelve bits with 7, yet it is another pixel and must not be merged
    // with it.
    const uint64_t landings[] = {7, 3, 7, 7, 4096 + 7, 3, 0};
    const AtRGB red(3.0f, 0.0f, 0.0f), green(0.0f, 3.0f, 0.0f);
    for (size_t i = 0; i < sizeof(landings) / sizeof(landings[0]); ++i)
        tally.add(landings[i], i % 2 == 0 ? red : green, put);
    EXPECT_TRUE(r.order.empty());  // nothing is put before the flush
    tally.flush(put, [&r](uint64_t p) { r.warmed.push_back(p); });

    EXPECT_EQ(r.order, (std::vector<uint64_t>{7, 3, 4096 + 7, 0}));
    EXPECT_EQ(r.warmed, r.order);
    EXPECT_EQ(r.merged[7].count, 3u);
    EXPECT_EQ(r.merged[7].colour.r, 6.0f);  // landings 0 and 2 red, 3 green
    EXPECT_EQ(r.merged[7].colour.g, 3.0f);
    EXPECT_EQ(r.merged[3].count, 2u);
    EXPECT_EQ(r.merged[4096 + 7].count, 1u);
    EXPECT_EQ(r.merged[0].count, 1u);
    for (const auto& [pixel, m] : r.merged) EXPECT_EQ(m.puts, 1) << pixel;

    // Emptied: the next sample starts from nothing.
    r = Record();
    tally.add(3, red, put);
    tally.flush(put, [](uint64_t) {});
    ASSERT_EQ(r.merged.size(), 1u);
    EXPECT_EQ(r.merged[3].count, 1u);
}

TEST(LandingTally, MoreDistinctPixelsThanItHoldsAreAllHandedOn) {
    LandingTally tally;
    Record r;
    auto put = [&r](uint64_t p, uint32_t n, const AtRGB& c) { r.put(p, n, c); };
    // Exceeds the capacity threefold, so pixels may be put in several parts; the checks below look
    // at sums and not at the number of puts.
    const uint64_t distinct = 3 * LandingTally::capacity() + 5;
    for (int pass = 0; pass < 2; ++pass)
        for (uint64_t p = 0; p < distinct; ++p) tally.add(p * 977, AtRGB(1.0f, 1.0f, 1.0f), put);
    tally.flush(put, [](uint64_t) {});
    ASSERT_EQ(r.merged.size(), distinct);
    uint64_t landed = 0;
    for (const auto& [pixel, m] : r.merged) {
        landed += m.count;
        // Adding 1.0 this few times is exact in float, so plain equality holds.
        EXPECT_EQ(m.colour.r, static_cast<float>(m.count)) << pixel;
    }
    EXPECT_EQ(landed, 2 * distinct);
}
}  // namespace
