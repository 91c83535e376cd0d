// One routed output's record: type codes, construction from a line, and its buffers.
#include "accumulation/aov_data.h"

#include "test_support.h"

namespace {

// A token must match whole and be all lower or all upper case: "Float" and "RGBA " with its
// trailing space both give 0, the code an empty token gets too.
TEST(StringToArnoldType, ExactTokensOnly)
{
    const std::pair<const char*, int> cases[] = {
        {"float", 4}, {"FLOAT", 4}, {"flt", 4}, {"FLT", 4}, {"rgb", 5},     {"RGB", 5},     {"rgba", 6},
        {"RGBA", 6},  {"vector", 7}, {"vec", 7}, {"VECTOR", 7}, {"VEC", 7}, {"", 0},        {"Float", 0},
        {"Rgba", 0},  {" RGBA", 0}, {"RGBA ", 0}, {"INT", 0},   {"VECTOR2", 0}, {"UINT", 0}, {"BOOL", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(string_to_arnold_type(c.first), c.second) << '"' << c.first << '"';
}

class AOVDataTest : public test_support::UniverseTest {};

TEST_F(AOVDataTest, ConstructorTakesTheTokens)
{
    // The node exists under the filter token's name, so the expectation on filter_type shows that
    // the constructor stores the token itself even when a look-up could succeed.
    AiNode(universe, AtString("closest_filter"), AtString("nearest"));
    const AOVData z(universe, "Z FLOAT nearest exr");
    EXPECT_EQ(z.name, "Z");
    EXPECT_EQ(z.type, 4);
    EXPECT_EQ(z.filter_type, "nearest");  // the node's name, not yet its type
    EXPECT_FALSE(z.is_duplicate);
    EXPECT_FALSE(z.is_crypto);
    EXPECT_EQ(z.index, 0);

    // Three tokens are one short of a usable line, so nothing is taken from them and the type
    // falls to 0.
    const AOVData short_line(universe, "Z FLOAT nearest");
    EXPECT_TRUE(short_line.name.empty());
    EXPECT_TRUE(short_line.filter_type.empty());
    EXPECT_EQ(short_line.type, 0);
    EXPECT_FALSE(short_line.is_duplicate || short_line.is_crypto);
    EXPECT_EQ(short_line.index, 0);
    EXPECT_TRUE(short_line.buffer.empty() && short_line.crypto_buffer.empty() && short_line.crypto_weight.empty());
}

TEST_F(AOVDataTest, BuffersAreSizedFreshAndCopiedDeeply)
{
    AOVData e(universe, "RGBA RGBA f d");
    e.buffer.assign(4, AtRGBA(1, 2, 3, 4));
    e.crypto_weight.assign(2, 5.0f);
    // 3 x 2 gives six zeroed pixels in place of the four old ones. The second call below has the
    // same size and must still clear what was written in between.
    e.allocate_regular_buffers(3, 2);
    ASSERT_EQ(e.buffer.size(), 6u);
    for (const AtRGBA& v : e.buffer) EXPECT_TRUE(v.r == 0 && v.g == 0 && v.b == 0 && v.a == 0);
    EXPECT_EQ(e.crypto_weight.size(), 2u);  // untouched
    e.buffer[2] = AtRGBA(1, 1, 1, 1);
    e.allocate_regular_buffers(3, 2);
    EXPECT_EQ(e.buffer[2].r, 0.0f);

    // Both cryptomatte buffers are replaced together, old contents dropped, while the regular
    // buffer keeps its six pixels.
    e.crypto_buffer.assign(1, {{1.0f, 2.0f}});
    e.allocate_cryptomatte_buffers(3, 2);
    ASSERT_EQ(e.crypto_buffer.size(), 6u);
    ASSERT_EQ(e.crypto_weight.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(e.crypto_buffer[i].empty() && e.crypto_weight[i] == 0.0f);
    EXPECT_EQ(e.buffer.size(), 6u);

    // Indexing the copy's map with 3 inserts a key there, which would show up in the source if the
    // maps were shared.
    AOVData copy = e;
    copy.buffer[0].r += 1.0f;
    copy.crypto_buffer[0][3.0f] += 1.0f;
    EXPECT_EQ(e.buffer[0].r, 0.0f);
    EXPECT_TRUE(e.crypto_buffer[0].empty());

    // Destroying the buffers leaves the identity of the entry, so index and name still hold
    // afterwards.
    e.index = 3;
    e.destroy_buffers();
    EXPECT_TRUE(e.buffer.empty() && e.crypto_buffer.empty() && e.crypto_weight.empty());
    EXPECT_EQ(e.index, 3);
    EXPECT_EQ(e.name, "RGBA");
}

TEST_F(AOVDataTest, UnusableSizesAllocateNothing)
{
    AOVData e(universe, "RGBA RGBA f d");
    // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits. Two negative sides give that same
    // positive product, so the sign of the product alone cannot reject them.
    const std::pair<int, int> sizes[] = {{0, 5}, {5, 0}, {-3, 2}, {2, -3}, {-65536, -65536}, {65536, 65536}};
    for (const auto& s : sizes) {
        e.allocate_regular_buffers(s.first, s.second);
        e.allocate_cryptomatte_buffers(s.first, s.second);
        EXPECT_TRUE(e.buffer.empty() && e.crypto_buffer.empty() && e.crypto_weight.empty())
            << s.first << " x " << s.second;
    }
}

}  // namespace
