/*
 * Checks how the camera turns the depth samples under one pixel sample into coverage shares per
 * id. A Pixel wraps an iterator over made-up samples, and CoverageTest supplies a camera with one
 * plain entry and two rank layers, plus a cache with one map per output index. The build helper
 * steps the iterator to a sample, has the cache filled and reads the red of RGBA, which holds the
 * sample's number, to see that the iterator is back where it stood.
 */
#include "filter/cryptomatte_coverage.h"

#include <gtest/gtest.h>

#include <ai_host.h>

#include "accumulation/accumulation_fixtures.h"

namespace {
using accumulation_fixtures::make_entry;

using Values = std::vector<std::pair<std::string, AtRGBA>>;

// A depth sample of the given grey opacity (or colour) and object id.
Values depth(AtRGB opacity, float id) {
    // The id sits in the red channel. The material id is the object id plus 100, so the two layers
    // cannot be mistaken for each other.
    return {{"opacity", AtRGBA(opacity, 0.0f)}, {"crypto_object00", AtRGBA(id, 0, 0, 0)},
            {"crypto_material00", AtRGBA(id + 100.0f, 0, 0, 0)}};
}

// Owns its iterator: the constructor makes it and the destructor frees it, so the Pixel must
// outlive the reads made through it.
struct Pixel {
    explicit Pixel(const std::vector<std::vector<Values>>& samples_depths) {
        AtHostMadePixel p;
        p.aovs = {{"opacity", AI_TYPE_RGB}, {"crypto_object00", AI_TYPE_FLOAT}, {"crypto_material00", AI_TYPE_FLOAT}};
        for (size_t i = 0; i < samples_depths.size(); ++i) {
            AtHostMadeSample s;
            s.values = {{"RGBA", AtRGBA(static_cast<float>(i), 0, 0, 1)}};
            s.depth = samples_depths[i];
            p.samples.push_back(s);
        }
        it = AiHostMadeSampleIterator(p);
    }
    ~Pixel() { AiHostDestroySampleIterator(it); }
    AtAOVSampleIterator* it = nullptr;
};

class CoverageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last number is the output index, which is also the slot in the cache. Slots 0 and 1
        // have no rank layer and must stay empty.
        camera.aovs.push_back(make_entry("RGBA", AI_TYPE_RGBA, "gaussian_filter", 0));
        camera.aovs.push_back(make_entry("crypto_object00", AI_TYPE_RGBA, "gaussian_filter", 2, true));
        camera.aovs.push_back(make_entry("crypto_material00", AI_TYPE_RGBA, "gaussian_filter", 3, true));
        cache.assign(4, {});
    }
    // Builds the cache for sample s and checks the iterator stands on s again.
    void build(Pixel& pixel, int s) {
        AiAOVSampleIteratorReset(pixel.it);
        // After a reset the iterator stands before the first sample, so reaching sample s takes s
        // + 1 steps.
        for (int i = 0; i <= s; ++i) ASSERT_TRUE(AiAOVSampleIteratorGetNext(pixel.it));
        camera.cryptomatte_construct_cache(cache, pixel.it, s);
        EXPECT_EQ(AiAOVSampleIteratorGetRGBA(pixel.it).r, static_cast<float>(s));
    }
    Camera camera;
    std::vector<CoverageMap> cache;
};

TEST_F(CoverageTest, FrontToBackSharesWithTheRestOnTheLastId) {
    const AtRGB half(0.5f, 0.5f, 0.5f), quarter(0.25f, 0.25f, 0.25f), full(1, 1, 1);
    struct Case {
        std::vector<Values> depths;
        CoverageMap expected;
    };
    // Each depth takes its opacity's share of what is still visible, and the remainder goes to the
    // last id. For two halves, 7 gets 0.5, 9 gets 0.5 * 0.5 = 0.25 plus the remaining 0.25. A
    // coloured opacity counts by its mean, so (1, 0, 0) is 1/3. Without depth samples id 0 gets
    // everything.
    const Case cases[] = {
        {{}, {{0.0f, 1.0f}}},
        {{depth(quarter, 7)}, {{7.0f, 1.0f}}},
        {{depth(half, 7), depth(half, 9)}, {{7.0f, 0.5f}, {9.0f, 0.5f}}},
        {{depth(full, 7), depth(half, 9)}, {{7.0f, 1.0f}, {9.0f, 0.0f}}},
        {{depth(half, 7), depth(half, 7)}, {{7.0f, 1.0f}}},
        {{depth(AtRGB(1, 0, 0), 7), depth(full, 9)}, {{7.0f, 1.0f / 3.0f}, {9.0f, 2.0f / 3.0f}}},
    };
    for (const Case& c : cases) {
        Pixel pixel({c.depths});
        // Fresh maps keep the ids of the previous case out of the size checks.
        cache.assign(4, {});
        build(pixel, 0);
        ASSERT_EQ(cache[2].size(), c.expected.size());
        for (const auto& id : c.expected) EXPECT_FLOAT_EQ(cache[2].at(id.first), id.second) << id.first;
        // the second layer walked all the depth samples again
        ASSERT_EQ(cache[3].size(), c.expected.size());
        // Without depth samples the material layer also falls back to id 0, so looking up the id
        // plus 100 would find nothing.
        if (!c.depths.empty()) {
            for (const auto& id : c.expected) EXPECT_FLOAT_EQ(cache[3].at(id.first + 100.0f), id.second);
        }
        EXPECT_TRUE(cache[0].empty());
        EXPECT_TRUE(cache[1].empty());
    }
}

TEST_F(CoverageTest, LeavesTheIteratorOnItsSampleSoTheNextStepMovesOn) {
    const AtRGB half(0.5f, 0.5f, 0.5f);
    Pixel pixel({{depth(half, 1)}, {depth(half, 2)}, {depth(half, 3)}});
    AiAOVSampleIteratorReset(pixel.it);
    // Alternates stepping and building with no reset between, as a filter loop would. If the build
    // left the iterator elsewhere, the next step would land on the wrong sample.
    for (int s = 0; s < 3; ++s) {
        ASSERT_TRUE(AiAOVSampleIteratorGetNext(pixel.it));
        cache.assign(4, {});
        camera.cryptomatte_construct_cache(cache, pixel.it, s);
        EXPECT_EQ(AiAOVSampleIteratorGetRGBA(pixel.it).r, static_cast<float>(s));
        EXPECT_FLOAT_EQ(cache[2].at(static_cast<float>(s + 1)), 1.0f);
    }
    EXPECT_FALSE(AiAOVSampleIteratorGetNext(pixel.it));
}

TEST_F(CoverageTest, NoRankLayerLeavesCacheAndIteratorAlone) {
    // Keeps just the RGBA entry, so there is no rank layer to walk the depth samples for.
    camera.aovs.resize(1);
    Pixel pixel({{depth(AtRGB(0.5f, 0.5f, 0.5f), 1)}, {}});
    build(pixel, 1);
    for (const CoverageMap& m : cache) EXPECT_TRUE(m.empty());
    // The build stood on sample 1, the last of two, so the next step must report the end.
    EXPECT_FALSE(AiAOVSampleIteratorGetNext(pixel.it));
}

TEST_F(CoverageTest, LayerOutsideTheCacheAndNanIdsAreHandled) {
    camera.aovs[1].index = 9;  // beyond the cache: skipped
    Pixel pixel({{depth(AtRGB(0.5f, 0.5f, 0.5f), std::nanf(""))}});
    build(pixel, 0);
    EXPECT_TRUE(cache[2].empty());
    ASSERT_EQ(cache[3].size(), 1u);  // the material id is NaN + 100, also NaN: counted as id 0
    EXPECT_FLOAT_EQ(cache[3].at(0.0f), 1.0f);
}

}  // namespace
