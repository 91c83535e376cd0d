// The operator node: the filter node it makes, the list of outputs it reads, its internal
// entries, the AOV shaders, and cooks repeated over one universe.
#include <string>
#include <vector>

#include "camera/camera.h"
#include "filter/aov_list.h"
#include "test_support.h"

// The node's method table, with C linkage. The tests call the operator's callbacks through it
// directly and so decide themselves when it is initialised, cooked and cleaned up.
extern "C" const AtNodeMethods* VorlikOperatorMtd;

namespace {
using test_support::messages_containing;

// dmethods is untyped; the cast holds because this table belongs to an operator node, whose
// type-specific methods are an AtOperatorNodeMethods.
const AtOperatorNodeMethods& operator_methods()
{
    return *static_cast<const AtOperatorNodeMethods*>(VorlikOperatorMtd->dmethods);
}

// Builds a small scene with the Vorlik camera, three stock filters, an EXR driver and the
// operator. A test writes output lines with set_outputs, calls cook, and reads the result from
// list, the scene's nodes and the message log.
class OperatorCook : public test_support::UniverseTest {
protected:
    void SetUp() override
    {
        UniverseTest::SetUp();
        camera = AiNode(universe, AtString("vorlik_camera"), AtString("cam"));
        // The operator acts only when the render camera is a Vorlik camera, so without this link
        // cook would return false in the tests below.
        AiNodeSetPtr(options(), AtString("camera"), camera);
        AiNode(universe, AtString("gaussian_filter"), AtString("gauss"));
        AiNode(universe, AtString("closest_filter"), AtString("nearest"));
        AiNode(universe, AtString("box_filter"), AtString("box"));
        AiNode(universe, AtString("driver_exr"), AtString("exr"));
        op = AiNode(universe, AtString("vorlik_operator"), AtString("op"));
        // Must precede the first cook or list call, since list dereferences the operator's local
        // data.
        ASSERT_TRUE(operator_methods().OperatorInit(op, nullptr));
    }
    void TearDown() override
    {
        // Cleans up before the base class tear-down, while op and its universe are still in use by
        // the fixture.
        operator_methods().OperatorCleanup(op, nullptr);
        UniverseTest::TearDown();
    }
    void set_outputs(const std::vector<std::string>& lines)
    {
        // An array with one motion key. The options node takes ownership of it on AiNodeSetArray,
        // so it is not freed here.
        AtArray* a = AiArrayAllocate(static_cast<uint32_t>(lines.size()), 1, AI_TYPE_STRING);
        for (size_t i = 0; i < lines.size(); ++i) AiArraySetStr(a, static_cast<uint32_t>(i), AtString(lines[i].c_str()));
        AiNodeSetArray(options(), AtString("outputs"), a);
    }
    // Passes the operator node alone and null for the rest, so the cook has to find its universe
    // and options through op.
    bool cook() { return operator_methods().OperatorCook(nullptr, op, nullptr, nullptr, nullptr, nullptr); }
    // Refers to the operator's live vector, which a later cook changes; a test that compares two
    // cooks has to copy it first. Not usable between OperatorCleanup and the next OperatorInit,
    // when the local data is null.
    const std::vector<AOVData>& list() const { return static_cast<OperatorData*>(AiNodeGetLocalData(op))->aovs; }
    uint32_t aov_shader_count() const
    {
        const AtArray* a = AiNodeGetArray(options(), AtString("aov_shaders"));
        // An options node without the array counts as having no shaders.
        return a ? AiArrayGetNumElements(a) : 0;
    }
    int nodes_of_type(const char* type) const
    {
        int n = 0;
        // The iterator belongs to the caller and is destroyed below once the count is complete.
        AtNodeIterator* it = AiUniverseGetNodeIterator(universe, AI_NODE_ALL);
        while (!AiNodeIteratorFinished(it))
            if (AiNodeIs(AiNodeIteratorGetNext(it), AtString(type))) ++n;
        AiNodeIteratorDestroy(it);
        return n;
    }
    AtNode* camera = nullptr;
    AtNode* op = nullptr;
};

TEST_F(OperatorCook, DoesNothingForAnotherRenderCamera)
{
    set_outputs({"RGBA RGBA box exr"});
    AtNode* persp = AiNode(universe, AtString("persp_camera"), AtString("persp"));
    // Covers a camera of another type and no camera at all. The cast gives both list elements the
    // same type.
    for (AtNode* render_camera : {persp, static_cast<AtNode*>(nullptr)}) {
        AiNodeSetPtr(options(), AtString("camera"), render_camera);
        EXPECT_FALSE(cook());
        // A refused cook must leave no trace: no filter node, no list entries, no shaders and no
        // message.
        EXPECT_EQ(AiNodeLookUpByName(universe, AtString("vorlik_replaced_filter")), nullptr);
        EXPECT_TRUE(list().empty());
        EXPECT_EQ(aov_shader_count(), 0u);
        EXPECT_TRUE(messages_containing("[VORLIK]").empty());
    }
}

TEST_F(OperatorCook, OneRgbaLineGivesFourRoutedEntries)
{
    set_outputs({"RGBA RGBA gauss exr"});
    ASSERT_TRUE(cook());
    EXPECT_TRUE(AiNodeIs(AiNodeLookUpByName(universe, AtString("vorlik_replaced_filter")), AtString("vorlik_filter")));
    EXPECT_TRUE(messages_containing("incompatible").empty());
    const struct {
        const char* name;
        int type;
        // The type of the filter the line asked for, kept apart from output.filter, which by then
        // names the replacement. vorlik_debug is closest_filter whatever the line says, while
        // vorlik_time and vorlik_raydir take over the rule of the first line, here gauss.
        const char* rule;
    } want[] = {{"RGBA", 6, "gaussian_filter"},
                {"vorlik_debug", 4, "closest_filter"},
                {"vorlik_time", 4, "gaussian_filter"},
                {"vorlik_raydir", 5, "gaussian_filter"}};
    // One line from the user plus three internal entries. Asserted, because the loop indexes the
    // list up to 3.
    ASSERT_EQ(list().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const AOVData& e = list()[i];
        EXPECT_EQ(e.name, want[i].name);
        EXPECT_EQ(e.output.aov_name, want[i].name);
        EXPECT_EQ(e.type, want[i].type);
        EXPECT_EQ(e.filter_type, want[i].rule);
        EXPECT_EQ(e.output.filter, "vorlik_replaced_filter");
        EXPECT_EQ(e.output.driver, "exr");
        EXPECT_FALSE(e.is_duplicate);
    }
    EXPECT_EQ(list()[2].output.aov_type, "FLOAT");
    EXPECT_EQ(list()[3].output.aov_type, "RGB");

    // the two writers, each fed by its reader
    ASSERT_EQ(aov_shader_count(), 2u);
    // The order in the array is checked as well: the time writer comes first, the ray direction
    // writer second.
    const AtArray* shaders = AiNodeGetArray(options(), AtString("aov_shaders"));
    const struct {
        const char* writer;
        const char* writer_type;
        const char* reader;
        const char* variable;
        const char* aov;
    } shader_want[] = {{"vorlik_time_write", "aov_write_float", "vorlik_time_read", "time", "vorlik_time"},
                       {"vorlik_raydir_write", "aov_write_rgb", "vorlik_raydir_read", "Rd", "vorlik_raydir"}};
    for (uint32_t i = 0; i < 2; ++i) {
        auto* writer = static_cast<AtNode*>(AiArrayGetPtr(shaders, i));
        EXPECT_STREQ(AiNodeGetName(writer), shader_want[i].writer);
        EXPECT_TRUE(AiNodeIs(writer, AtString(shader_want[i].writer_type)));
        EXPECT_EQ(AiNodeGetStr(writer, AtString("aov_name")), shader_want[i].aov);
        // The reader is not in aov_shaders itself; it is reached through the link on the writer's
        // aov_input.
        AtNode* reader = AiNodeGetLink(writer, "aov_input");
        ASSERT_NE(reader, nullptr);
        EXPECT_STREQ(AiNodeGetName(reader), shader_want[i].reader);
        EXPECT_EQ(AiNodeGetStr(reader, AtString("variable")), shader_want[i].variable);
    }
}

TEST_F(OperatorCook, FilterRulesRoutingAndCryptomatteNames)
{
    // A filter of that name exists before the cook. The operator has to take it over and not
    // create another, which the count of one after the cook confirms.
    AiNode(universe, AtString("vorlik_filter"), AtString("vorlik_replaced_filter"));
    set_outputs({
        "Z FLOAT nearest exr",                      // 0 routed, closest
        "N VECTOR box exr",                         // 1 warning names box_filter, routed
        "P VECTOR missing exr",                     // 2 warning with an empty name
        "RGB RGB vorlik_replaced_filter exr",       // 3 warning names vorlik_filter, routed
        "crypto_asset RGBA gauss exr",              // 4 kept, not routed
        "crypto_asset00 FLOAT box exr",             // skipped, warning still
        "my_crypto_layer RGBA gauss exr",           // skipped
        "A rgba gauss exr",                         // 5 kept, not routed, type 6
        "B INT gauss exr",                          // 6 kept, not routed, type 0
        "C RGB gauss nodriver",                     // 7 kept as written: the host names its error
        "Z FLOAT gauss exr",                        // 8 duplicate, routed
    });
    ASSERT_TRUE(cook());
    EXPECT_EQ(nodes_of_type("vorlik_filter"), 1);
    // Two warnings come from the N line and from crypto_asset00, which is reported although it
    // gets no entry in the list.
    EXPECT_EQ(messages_containing("[VORLIK] Specified AOV filter (box_filter) is incompatible").size(), 2u);
    // A missing filter node and the bidirectional filter itself are named as the user wrote them.
    EXPECT_EQ(messages_containing("no filter node named").size(), 1u);
    EXPECT_EQ(messages_containing("names the bidirectional filter").size(), 1u);
    EXPECT_TRUE(messages_containing("Specified AOV filter ()").empty());
    const struct {
        const char* name;
        // Shows whether a line was routed: either the replacement filter or the name the user
        // gave.
        const char* filter;
        const char* rule;
        // The number parsed from the type word: FLOAT gives 4, RGB 5, RGBA 6 and VECTOR 7.
        // Lower-case rgba also gives 6 but is not routed, and INT gives 0.
        int type;
        // Set on the second Z although its filter differs from the first, so the repeated name is
        // what counts.
        bool duplicate;
    } want[] = {
        {"Z", "vorlik_replaced_filter", "closest_filter", 4, false},
        {"N", "vorlik_replaced_filter", "gaussian_filter", 7, false},
        {"P", "vorlik_replaced_filter", "gaussian_filter", 7, false},
        {"RGB", "vorlik_replaced_filter", "gaussian_filter", 5, false},
        {"crypto_asset", "gauss", "gaussian_filter", 6, false},
        {"A", "gauss", "gaussian_filter", 6, false},
        {"B", "gauss", "gaussian_filter", 0, false},
        {"C", "gauss", "gaussian_filter", 5, false},
        {"Z", "vorlik_replaced_filter", "gaussian_filter", 4, true},
        {"vorlik_debug", "vorlik_replaced_filter", "closest_filter", 4, false},
        {"vorlik_time", "vorlik_replaced_filter", "closest_filter", 4, false},
        {"vorlik_raydir", "vorlik_replaced_filter", "closest_filter", 5, false},
    };
    // Eleven lines less the two skipped ones, plus three internal entries, make twelve.
    ASSERT_EQ(list().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list()[i].output.aov_name, want[i].name);
        EXPECT_EQ(list()[i].output.filter, want[i].filter);
        EXPECT_EQ(list()[i].filter_type, want[i].rule);
        EXPECT_EQ(list()[i].type, want[i].type);
        EXPECT_EQ(list()[i].is_duplicate, want[i].duplicate);
    }
}

TEST_F(OperatorCook, InternalEntriesFollowTheFirstLine)
{
    set_outputs({"cam crypto_object RGBA nearest exr HALF", "RGBA RGBA gauss exr"});
    ASSERT_TRUE(cook());
    ASSERT_EQ(list().size(), 5u);
    // Entries 0 and 1 are the user's lines; 2 to 4 are the internal ones, which copy camera,
    // driver, filter and half precision from the first line.
    for (size_t i = 2; i < 5; ++i) {
        const AOVData& e = list()[i];
        EXPECT_EQ(e.output.camera, "cam");
        EXPECT_EQ(e.output.driver, "exr");
        EXPECT_TRUE(e.output.half_precision);
        EXPECT_EQ(e.output.filter, "nearest");  // the first line is not routed
    }
    EXPECT_EQ(list()[2].filter_type, "closest_filter");
    EXPECT_EQ(list()[3].filter_type, "closest_filter");
    EXPECT_EQ(list()[4].filter_type, "closest_filter");
    // Rebuilding puts the optional camera first and HALF last, so the text can serve as an output
    // line again.
    EXPECT_EQ(list()[4].output.rebuild_output(), "cam vorlik_raydir RGB nearest exr HALF");
}

TEST_F(OperatorCook, NoLinesGiveNoInternalEntries)
{
    for (const std::vector<std::string>& lines :
         {std::vector<std::string>{}, std::vector<std::string>{"crypto_object00 FLOAT gauss exr"}}) {
        // Both cases leave nothing to copy a driver from: no lines at all, and a single line that
        // is skipped. The cook still succeeds and the two writer shaders are still there.
        set_outputs(lines);
        ASSERT_TRUE(cook());
        EXPECT_TRUE(list().empty());
        EXPECT_EQ(aov_shader_count(), 2u);
    }
}

TEST_F(OperatorCook, CleanupClearsTheLocalData)
{
    set_outputs({"RGBA RGBA gauss exr"});
    ASSERT_TRUE(cook());
    EXPECT_TRUE(operator_methods().OperatorCleanup(op, nullptr));
    EXPECT_EQ(AiNodeGetLocalData(op), nullptr);
    EXPECT_TRUE(operator_methods().OperatorCleanup(op, nullptr));  // twice is harmless
    // a camera set-up after the clean-up finds no list
    Camera record;
    // The camera treats an operator without local data as having no AOVs and reports success.
    EXPECT_TRUE(record.setup_vorlik_aovs(universe));
    EXPECT_TRUE(record.aovs.empty());
    // Puts the operator back into the state in which TearDown finds it after the other tests.
    ASSERT_TRUE(operator_methods().OperatorInit(op, nullptr));
}

TEST_F(OperatorCook, CookingAgainAfterTheRewriteGivesTheSameList)
{
    // Set explicitly so that the test does not depend on the parameter's default.
    AiNodeSetBool(camera, AtString("enable_dof"), true);
    const std::vector<std::string> lines = {"RGBA RGBA gauss exr", "Z FLOAT nearest exr", "crypto_object RGBA gauss exr",
                                            "crypto_object00 FLOAT gauss exr"};
    set_outputs(lines);
    ASSERT_TRUE(cook());
    // A copy, because the cooks below overwrite the vector that list refers to.
    const std::vector<AOVData> first = list();
    Camera record;
    // Camera set-up is the step that writes the routed lines back into outputs, so the next cook
    // reads the rewritten lines and not the user's.
    record.setup_camera(universe, camera);
    const std::vector<std::string> rewritten = string_array_lines(AiNodeGetArray(options(), AtString("outputs")));
    // Without a real change the loop below would merely cook the same input again and prove
    // nothing.
    ASSERT_NE(rewritten, lines);

    for (int again = 0; again < 2; ++again) {
        AiHostClearMessages();
        ASSERT_TRUE(cook());
        // The rewritten lines name the replacement filter, which must not be taken for a choice of
        // the user and warned about.
        EXPECT_TRUE(messages_containing("incompatible").empty());
        ASSERT_EQ(list().size(), first.size());
        for (size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(list()[i].output.rebuild_output(), first[i].output.rebuild_output());
            // The rewritten line no longer says which filter was asked for. The operator has to
            // remember it, or a closest_filter entry such as Z would turn into another rule on the
            // second cook.
            EXPECT_EQ(list()[i].filter_type, first[i].filter_type) << list()[i].output.aov_name;
            EXPECT_EQ(list()[i].is_duplicate, first[i].is_duplicate);
        }
        record.setup_camera(universe, camera);
        // Rewriting is stable: a second set-up gives the same lines and does not append the
        // internal ones again.
        EXPECT_EQ(string_array_lines(AiNodeGetArray(options(), AtString("outputs"))), rewritten);
    }
    // Writers and readers are reused between cooks; otherwise these counts would grow with each
    // pass.
    EXPECT_EQ(aov_shader_count(), 2u);
    EXPECT_EQ(nodes_of_type("aov_write_float"), 1);
    EXPECT_EQ(nodes_of_type("state_vector"), 1);

    // outputs the user changes are read afresh
    set_outputs({"RGB RGB gauss exr"});
    ASSERT_TRUE(cook());
    // One new line and three internal entries: nothing remembered from the earlier four lines may
    // come back.
    ASSERT_EQ(list().size(), 4u);
    EXPECT_EQ(list()[0].output.aov_name, "RGB");
}

// A user's own line of an internal AOV stays in the outputs, through the first cook and every
// cook after the rewrite; only the internal lines the operator wrote are its own to replace.
TEST_F(OperatorCook, UsersOwnInternalAovLinesStay)
{
    AiNodeSetBool(camera, AtString("enable_dof"), true);
    // A driver of its own marks the user's line, since the operator's vorlik_debug line takes exr
    // from the first output.
    AiNode(universe, AtString("driver_exr"), AtString("mine"));
    const std::string own = "vorlik_debug FLOAT nearest mine";
    set_outputs({"RGBA RGBA gauss exr", own});
    Camera record;
    // The first pass cooks the lines as written, the later two cook what the camera set-up before
    // them wrote back.
    for (int cook_number = 0; cook_number < 3; ++cook_number) {
        ASSERT_TRUE(cook());
        record.setup_camera(universe, camera);
        int routed_to_mine = 0, debug_lines = 0;
        for (const std::string& line : string_array_lines(AiNodeGetArray(options(), AtString("outputs")))) {
            if (line.find("vorlik_debug") != std::string::npos) ++debug_lines;
            // Looks for the line in its routed form: nearest has been replaced, but the user's
            // driver must remain.
            if (line.find("vorlik_debug FLOAT vorlik_replaced_filter mine") != std::string::npos) ++routed_to_mine;
        }
        EXPECT_EQ(routed_to_mine, 1) << "cook " << cook_number;
        // A count of 1 would mean that one line had swallowed the other, a count above 2 that the
        // operator's line piled up from cook to cook.
        EXPECT_EQ(debug_lines, 2) << "cook " << cook_number;  // the user's and the operator's own
    }
}

// One line given many times is one output: routed once, so the filter works once.
TEST_F(OperatorCook, IdenticalLinesAreRoutedOnce)
{
    set_outputs(std::vector<std::string>(100, "RGBA RGBA gauss exr"));
    ASSERT_TRUE(cook());
    ASSERT_EQ(list().size(), 4u);  // the line and the three internal entries
    EXPECT_EQ(list()[0].output.aov_name, "RGBA");
    // Identical lines are dropped before they reach the list, unlike lines that share just a name,
    // which stay and are marked as duplicates.
    EXPECT_FALSE(list()[0].is_duplicate);
}

}  // namespace
