// The output line parser: token split, both line forms, rebuilding, driver look-up.
#include "accumulation/aov_data.h"
#include "test_support.h"

namespace {

using Tokens = std::vector<std::string>;

class TokenizedOutputTest : public test_support::UniverseTest {
protected:
    TokenizedOutputVorlik parse(const std::string& line) { return TokenizedOutputVorlik(universe, AtString(line.c_str())); }
};

// Only one empty token at the end is dropped: "a b  " keeps one of its two, and three spaces give
// three tokens, not four. Text with no separator, even empty text, gives a single token.
TEST(TokenizedOutputSplit, KeepsEmptyTokensAndDropsOneTrailingSpace)
{
    const TokenizedOutputVorlik t;
    const struct {
        std::string text;
        Tokens tokens;
    } cases[] = {
        {"", {""}},
        {" ", {""}},
        {"a", {"a"}},
        {"a b", {"a", "b"}},
        {"a b ", {"a", "b"}},
        {"a b  ", {"a", "b", ""}},
        {" a", {"", "a"}},
        {"a  b", {"a", "", "b"}},
        {"a\tb c", {"a\tb", "c"}},
        {"   ", {"", "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(t.split(c.text, " "), c.tokens) << '"' << c.text << '"';
}

struct LineCase {
    std::string line;
    std::string camera, aov, type, filter, driver;
    bool half;
    // What rebuild_output gives back, which differs from the line wherever surplus tokens or a
    // leading space were dropped.
    std::string rebuilt;
};

// A fifth token that is missing, empty or exactly "HALF" means the line has no camera; any other
// makes the first token the camera. So lower-case "half" shifts the fields by one and becomes the
// driver.
TEST_F(TokenizedOutputTest, ReadsBothFormsByTheFifthToken)
{
    // Lines of fewer than four tokens leave all fields empty, and rebuilding those gives just the
    // three separators.
    const LineCase cases[] = {
        {"", "", "", "", "", "", false, "   "},
        {"   ", "", "", "", "", "", false, "   "},
        {"RGBA RGBA gauss", "", "", "", "", "", false, "   "},
        {"RGBA RGBA gauss exr", "", "RGBA", "RGBA", "gauss", "exr", false, "RGBA RGBA gauss exr"},
        {"RGBA RGBA gauss exr HALF", "", "RGBA", "RGBA", "gauss", "exr", true, "RGBA RGBA gauss exr HALF"},
        {"cam RGBA RGBA gauss exr", "cam", "RGBA", "RGBA", "gauss", "exr", false, "cam RGBA RGBA gauss exr"},
        {"cam RGBA RGBA gauss exr HALF", "cam", "RGBA", "RGBA", "gauss", "exr", true, "cam RGBA RGBA gauss exr HALF"},
        {"RGBA RGBA gauss exr half", "RGBA", "RGBA", "gauss", "exr", "half", false, "RGBA RGBA gauss exr half"},
        {"RGBA RGBA gauss exr HALF extra", "", "RGBA", "RGBA", "gauss", "exr", true, "RGBA RGBA gauss exr HALF"},
        {"cam Z FLOAT f d HALF x y", "cam", "Z", "FLOAT", "f", "d", true, "cam Z FLOAT f d HALF"},
        {"cam Z FLOAT f d e", "cam", "Z", "FLOAT", "f", "d", false, "cam Z FLOAT f d"},
        // a camera-form line whose driver is named "HALF" reads camera-less
        {"cam Z FLOAT f HALF", "", "cam", "Z", "FLOAT", "f", true, "cam Z FLOAT f HALF"},
        // a double space makes an empty AOV name in the camera form
        {"a  b c d", "a", "", "b", "c", "d", false, "a  b c d"},
        // a leading space makes an empty camera; rebuilding drops it
        {" a b c d", "", "a", "b", "c", "d", false, "a b c d"},
        {"a b c d ", "", "a", "b", "c", "d", false, "a b c d"},
        {"a b c d  ", "", "a", "b", "c", "d", false, "a b c d"},
        {"a\tb c d e", "", "a\tb", "c", "d", "e", false, "a\tb c d e"},
    };
    for (const LineCase& c : cases) {
        const TokenizedOutputVorlik t = parse(c.line);
        SCOPED_TRACE('"' + c.line + '"');
        EXPECT_EQ(t.camera, c.camera);
        EXPECT_EQ(t.aov_name, c.aov);
        EXPECT_EQ(t.aov_type, c.type);
        EXPECT_EQ(t.filter, c.filter);
        EXPECT_EQ(t.driver, c.driver);
        EXPECT_EQ(t.half_precision, c.half);
        EXPECT_EQ(t.rebuild_output(), c.rebuilt);
        EXPECT_EQ(t.universe, universe);
    }
}

TEST_F(TokenizedOutputTest, EmptyDriverRebuildsToALineThatParsesBack)
{
    TokenizedOutputVorlik t = parse("RGBA RGBA gauss exr");
    t.driver.clear();
    // The line ends in a space, which the split drops, so only three tokens come back and the
    // parse yields nothing.
    EXPECT_EQ(t.rebuild_output(), "RGBA RGBA gauss ");
    const TokenizedOutputVorlik back = parse(t.rebuild_output());
    EXPECT_TRUE(back.aov_name.empty() && back.filter.empty() && !back.half_precision);

    // With "HALF" at the end the empty driver lies between two spaces and survives as the fourth
    // token, so the fields are read again.
    t.half_precision = true;
    const TokenizedOutputVorlik half = parse(t.rebuild_output());
    EXPECT_EQ(half.aov_name, "RGBA");
    EXPECT_EQ(half.filter, "gauss");
    EXPECT_EQ(half.driver, "");
    EXPECT_TRUE(half.half_precision);
}

TEST_F(TokenizedOutputTest, DriverIsLookedUpByNameWhenAsked)
{
    AtNode* exr = AiNode(universe, AtString("driver_exr"), AtString("exr"));
    const TokenizedOutputVorlik t = parse("RGBA RGBA gauss exr");
    // driver_node is resolved when the line is parsed, while get_driver searches by name at the
    // time of the call. The two agree until nodes are renamed or replaced.
    EXPECT_EQ(t.driver_node, exr);
    EXPECT_EQ(t.get_driver(), exr);

    // The parsed line still asks for "exr", so the renamed node no longer answers to it, and a new
    // node that takes the name does, even one of another type.
    AiNodeSetName(exr, AtString("renamed"));
    EXPECT_EQ(t.get_driver(), nullptr);
    AtNode* other = AiNode(universe, AtString("driver_png"), AtString("exr"));
    EXPECT_EQ(t.get_driver(), other);

    // a destroyed driver is never touched
    AiNodeDestroy(other);
    AiNodeDestroy(exr);
    EXPECT_EQ(t.get_driver(), nullptr);

    // Too few tokens leave the driver name empty, and neither way of asking finds a node for it.
    const TokenizedOutputVorlik none = parse("RGBA RGBA gauss");
    EXPECT_EQ(none.driver_node, nullptr);
    EXPECT_EQ(none.get_driver(), nullptr);
}

TEST_F(TokenizedOutputTest, NullHostStringIsTheEmptyLine)
{
    // A default AtString carries no text, and it must read like "" with the same three separators
    // on rebuilding.
    const TokenizedOutputVorlik t(universe, AtString());
    EXPECT_TRUE(t.aov_name.empty() && t.driver.empty() && !t.half_precision);
    EXPECT_EQ(t.rebuild_output(), "   ");
}

}  // namespace
