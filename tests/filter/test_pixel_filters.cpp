// The pixel filters: closest by depth and the gaussian average, on made-up samples.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "filter/pixel_filters.h"

namespace {

// The tests fill this with brace lists, so the order of the fields matters: offset, inverse
// density, depth, value.
struct FakeSample {
    AtVector2 offset{0.0f, 0.0f};
    float inv_density = 1.0f;
    float depth = 1.0f;
    AtRGBA value{0.0f, 0.0f, 0.0f, 0.0f};
};

// Offers the reading calls that the resolve templates make on their samples. It starts before the
// first sample, so next must return true before a value is read. There is no way back to the
// start, which is why the tests build a new one for each resolve.
struct FakeSamples {
    std::vector<FakeSample> samples;
    int current = -1;
    bool next() { return ++current < static_cast<int>(samples.size()); }
    const FakeSample& s() const { return samples[static_cast<size_t>(current)]; }
    AtVector2 offset() const { return s().offset; }
    float inv_density() const { return s().inv_density; }
    float depth() const { return s().depth; }
    AtRGBA rgba() const { return s().value; }
    AtRGB rgb() const { return AtRGB(s().value.r, s().value.g, s().value.b); }
    // A float is the red channel alone; the other channels can hold anything.
    float flt() const { return s().value.r; }
    AtVector vec() const { return AtVector(s().value.r, s().value.g, s().value.b); }
};

// Alpha is 0 here, so the alpha of 1 expected from the closest filter must come from the filter
// and not from the sample.
FakeSample at_depth(float depth, float value) { return {AtVector2(0, 0), 1.0f, depth, AtRGBA(value, value, value, 0)}; }

// Compares with a tolerance of a few float steps, since the weighted averages are rounded.
void expect_rgba(const AtRGBA& got, const AtRGBA& want)
{
    EXPECT_FLOAT_EQ(got.r, want.r);
    EXPECT_FLOAT_EQ(got.g, want.g);
    EXPECT_FLOAT_EQ(got.b, want.b);
    EXPECT_FLOAT_EQ(got.a, want.a);
}

TEST(ClosestResolve, TakesTheNearestSampleTheLaterOfEqualDepths)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A negative depth is nearer than a positive one. A held depth of 0 gives way to whatever
    // comes next, so depths 5, 0, 7 end on the third sample. A NaN is kept if it comes first or
    // follows a 0, as nothing compares as nearer than it, but it does not replace an ordinary
    // depth such as 4.
    const struct {
        std::vector<FakeSample> samples;
        float want;
    } cases[] = {
        {{at_depth(3, 1), at_depth(3, 2)}, 2},
        {{at_depth(2, 1), at_depth(5, 2)}, 1},
        {{at_depth(-2, 1), at_depth(3, 2)}, 1},
        {{at_depth(5, 1), at_depth(0, 2), at_depth(7, 3)}, 3},
        {{at_depth(nan, 1), at_depth(3, 2)}, 1},
        {{at_depth(0, 1), at_depth(nan, 2), at_depth(3, 3)}, 2},
        {{at_depth(4, 1), at_depth(nan, 2), at_depth(3, 3)}, 3},
    };
    for (const auto& c : cases) {
        FakeSamples samples{c.samples};
        expect_rgba(closest_resolve(samples, AI_TYPE_FLOAT), AtRGBA(c.want, c.want, c.want, 1));
    }
}

TEST(ClosestResolve, FloatAndVectorValuesOtherTypesNothing)
{
    // The sevens must not show in the result: a float takes red and spreads it over the three
    // colours, with alpha 1.
    FakeSamples one{{{AtVector2(0, 0), 1, 2, AtRGBA(0.25f, 7, 7, 7)}}};
    expect_rgba(closest_resolve(one, AI_TYPE_FLOAT), AtRGBA(0.25f, 0.25f, 0.25f, 1));
    FakeSamples vec{{{AtVector2(0, 0), 1, 2, AtRGBA(1, -2, 3, 9)}}};
    expect_rgba(closest_resolve(vec, AI_TYPE_VECTOR), AtRGBA(1, -2, 3, 1));
    FakeSamples rgba{{{AtVector2(0, 0), 1, 2, AtRGBA(1, -2, 3, 9)}}};
    // An unsupported type gives 0 in alpha as well, the same as having no samples, and unlike the
    // alpha of 1 for float and vector.
    expect_rgba(closest_resolve(rgba, AI_TYPE_RGBA), AtRGBA(0, 0, 0, 0));
    FakeSamples none;
    expect_rgba(closest_resolve(none, AI_TYPE_FLOAT), AtRGBA(0, 0, 0, 0));
}

TEST(GaussianResolve, DiscOfHalfTheFilterWidth)
{
    // width 1: offset (0.5, 0) lies on the rim and counts; width 1.5: (0.75, 0) lies just outside
    FakeSamples rim{{{AtVector2(0.5f, 0), 1, 1, AtRGBA(2, 2, 2, 2)}, {AtVector2(0, 0), 1, 1, AtRGBA(0, 0, 0, 0)}}};
    const AtRGBA r = gaussian_resolve(rim, AI_TYPE_RGBA, 1.0f, false, 1.0f);
    // At width 1 the rim sample has a squared distance of 0.25 * 4 = 1 after scaling, so its
    // weight is exp(-2), about 0.135, against 1 at the centre. The average is about 0.238; had the
    // rim not counted, it would be 0.
    const float w = std::exp(-2.0f);
    EXPECT_FLOAT_EQ(r.r, 2 * w / (w + 1));
    FakeSamples outside{{{AtVector2(0.75f, 0), 1, 1, AtRGBA(2, 2, 2, 2)}, {AtVector2(0, 0), 1, 1, AtRGBA(1, 1, 1, 1)}}};
    // If the outer sample counted, the result would be about 1.12 instead of exactly 1.
    expect_rgba(gaussian_resolve(outside, AI_TYPE_RGBA, 1.0f, false, 1.5f), AtRGBA(1, 1, 1, 1));
}

TEST(GaussianResolve, WeightsAndDensities)
{
    const std::vector<FakeSample> pair = {{AtVector2(0.1f, 0.2f), 1, 1, AtRGBA(1, 2, 3, 4)},
                                          {AtVector2(-0.3f, 0.1f), 2, 1, AtRGBA(5, 6, 7, 8)}};
    // Offsets are scaled so that half the filter width becomes 1. At width 1.5, k is about 1.78,
    // and the offset (0.1, 0.2) gets exp(-2 * 0.05 * 1.78), about 0.84.
    auto weight = [](const AtVector2& o, float fw) {
        const float k = (2 / fw) * (2 / fw);
        return std::exp(-2 * (o.x * o.x + o.y * o.y) * k);
    };
    // one density for all: the result does not depend on its size
    for (float p : {0.01f, 1.0f, 30.0f}) {
        FakeSamples s{pair};
        const AtRGBA r = gaussian_resolve(s, AI_TYPE_RGBA, p, false, 1.5f);
        const float w0 = weight(pair[0].offset, 1.5f), w1 = weight(pair[1].offset, 1.5f);
        EXPECT_NEAR(r.r, (w0 * 1 + w1 * 5) / (w0 + w1), 1e-5f);
        EXPECT_NEAR(r.a, (w0 * 4 + w1 * 8) / (w0 + w1), 1e-5f);
    }
    // adaptive: each sample's own density weighs, the argument is ignored
    FakeSamples adaptive{pair};
    // A density argument of 0 would give nothing in the other mode, so a proper average proves
    // that it is not used. The second sample's density of 2 doubles its weight.
    const AtRGBA a = gaussian_resolve(adaptive, AI_TYPE_RGBA, 0.0f, true, 1.5f);
    const float w0 = weight(pair[0].offset, 1.5f), w1 = 2 * weight(pair[1].offset, 1.5f);
    EXPECT_NEAR(a.g, (w0 * 2 + w1 * 6) / (w0 + w1), 1e-5f);
    // no density above 0: nothing counts
    for (float p : {0.0f, -1.0f}) {
        FakeSamples s{pair};
        expect_rgba(gaussian_resolve(s, AI_TYPE_RGBA, p, false, 1.5f), AtRGBA(0, 0, 0, 0));
    }
    // A sample of density 0 is left out even at the centre, and the other one decides the result
    // alone.
    FakeSamples zero_density{{{AtVector2(0, 0), 0, 1, AtRGBA(9, 9, 9, 9)}, {AtVector2(0, 0), 1, 1, AtRGBA(1, 1, 1, 1)}}};
    expect_rgba(gaussian_resolve(zero_density, AI_TYPE_RGBA, 5.0f, true, 1.5f), AtRGBA(1, 1, 1, 1));
}

TEST(GaussianResolve, RgbHasAlphaOneOtherTypesAverageZeros)
{
    FakeSamples rgb{{{AtVector2(0.1f, 0), 1, 1, AtRGBA(1, 2, 3, 0)}, {AtVector2(0, 0.2f), 1, 1, AtRGBA(3, 2, 1, 0)}}};
    // The samples have alpha 0, so the 1 is set by the filter and is not an average.
    EXPECT_EQ(gaussian_resolve(rgb, AI_TYPE_RGB, 0.5f, false, 1.5f).a, 1.0f);
    FakeSamples single{{{AtVector2(0.3f, 0.1f), 1, 1, AtRGBA(0.7f, 0.2f, 0.1f, 0.5f)}}};
    // With a single sample the weight cancels, so its value comes back whatever its offset and
    // density, alpha included.
    expect_rgba(gaussian_resolve(single, AI_TYPE_RGBA, 0.25f, false, 1.5f), AtRGBA(0.7f, 0.2f, 0.1f, 0.5f));
    FakeSamples flt{{{AtVector2(0, 0), 1, 1, AtRGBA(1, 1, 1, 1)}}};
    expect_rgba(gaussian_resolve(flt, AI_TYPE_FLOAT, 1.0f, false, 1.5f), AtRGBA(0, 0, 0, 0));
    FakeSamples none;
    expect_rgba(gaussian_resolve(none, AI_TYPE_RGBA, 1.0f, false, 1.5f), AtRGBA(0, 0, 0, 0));
}

TEST(StoreResolved, WritesAsManyFloatsAsTheStoredType)
{
    const AtRGBA v(1, 2, 3, 4);
    const struct {
        uint8_t type;
        bool written;
        float want[4];
    } cases[] = {
        {AI_TYPE_RGBA, true, {1, 2, 3, 4}},  {AI_TYPE_RGB, true, {1, 2, 3, -1}}, {AI_TYPE_VECTOR, true, {1, 2, 3, -1}},
        {AI_TYPE_FLOAT, true, {1, -1, -1, -1}}, {AI_TYPE_VECTOR2, false, {-1, -1, -1, -1}}, {8, false, {-1, -1, -1, -1}},
        {AI_TYPE_INT, false, {-1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        // The -1 marks channels that were not written. RGB and VECTOR must leave the fourth float
        // alone and FLOAT the last three, as a shorter pixel type has no room for them. The
        // remaining types write nothing and return false.
        float out[4] = {-1, -1, -1, -1};
        // The cast makes the type print as a number; a uint8_t would be printed as a character.
        EXPECT_EQ(store_resolved(out, c.type, v), c.written) << int(c.type);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.want[i]) << int(c.type) << " channel " << i;
    }
}

}  // namespace
