// Lists of routed outputs: trimming and rewriting the options' outputs.
#include "filter/aov_list.h"
#include "test_support.h"

namespace {

class AOVListTest : public test_support::UniverseTest {};

TEST_F(AOVListTest, SanitizeKeepsRoutedEntriesThatAreNotDuplicates)
{
    // Entries 0 and 3 should survive. Entry 1 has another filter, entry 2 gets flagged as a
    // duplicate, and entry 4 differs from the routed filter name only in the case of its first
    // letter, so the name must match exactly.
    std::vector<AOVData> list = {
        AOVData(universe, "RGBA RGBA vorlik_replaced_filter d"),
        AOVData(universe, "Z FLOAT gauss d"),
        AOVData(universe, "RGBA RGBA vorlik_replaced_filter d2"),
        AOVData(universe, "N VECTOR vorlik_replaced_filter d"),
        AOVData(universe, "P VECTOR Vorlik_replaced_filter d"),
    };
    list[2].is_duplicate = true;
    // Neither the crypto flag nor a type of 0 may take a routed entry off the list.
    list[3].is_crypto = true;
    list[3].type = 0;
    // Positions are numbered before trimming, so the later check for 3 on N shows that survivors
    // keep their old index and are not renumbered.
    for (size_t i = 0; i < list.size(); ++i) list[i].index = static_cast<int>(i);
    sanitize_aov_list(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "RGBA");
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(list[1].name, "N");
    EXPECT_EQ(list[1].index, 3);

    std::vector<AOVData> empty;
    sanitize_aov_list(empty);
    EXPECT_TRUE(empty.empty());
    std::vector<AOVData> none = {AOVData(universe, "Z FLOAT gauss d")};
    sanitize_aov_list(none);
    EXPECT_TRUE(none.empty());
}

TEST_F(AOVListTest, RebuildWritesNumberedLinesAndRegistersTheInternalAOVs)
{
    std::vector<AOVData> list = {
        AOVData(universe, "cam RGBA RGBA vorlik_replaced_filter exr HALF"),
        AOVData(universe, "Z FLOAT gauss exr"),
        AOVData(universe, "vorlik_debug flt vorlik_replaced_filter exr"),
        AOVData(universe, "vorlik_time FLOAT vorlik_replaced_filter exr"),
        AOVData(universe, "vorlik_raydir RGB vorlik_replaced_filter exr"),
    };
    // All entries start with the same wrong index, so the ascending ones checked below must come
    // from the rebuild.
    for (AOVData& e : list) e.index = 9;
    rebuild_arnold_outputs_from_list(universe, list);
    const std::vector<std::string> lines = string_array_lines(AiNodeGetArray(options(), AtString("outputs")));
    ASSERT_EQ(lines.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].index, static_cast<int>(i));
        EXPECT_EQ(lines[i], list[i].output.rebuild_output());
    }
    EXPECT_EQ(lines[0], "cam RGBA RGBA vorlik_replaced_filter exr HALF");
    // The debug line spells its type flt, yet it must be registered with 4 like the FLOAT time
    // line; the RGB line gets 5.
    const std::pair<const char*, int> registered[] = {{"vorlik_debug", 4}, {"vorlik_time", 4}, {"vorlik_raydir", 5}};
    for (const auto& r : registered) {
        int type = -1;
        EXPECT_TRUE(AiAOVIsRegistered(r.first, &type)) << r.first;
        EXPECT_EQ(type, r.second) << r.first;
    }

    // An empty list must still replace the array, or the five lines written above would stay in
    // the options.
    std::vector<AOVData> empty;
    rebuild_arnold_outputs_from_list(universe, empty);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(options(), AtString("outputs"))), 0u);
}

}  // namespace
