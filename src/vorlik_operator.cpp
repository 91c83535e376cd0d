// The operator node "vorlik_operator", which prepares the scene for the bidirectional filter:
// it routes the outputs through the filter node and adds the time and ray-direction AOVs.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "filter/aov_list.h"
#include "vorlik_nodes.h"

namespace {
// The filter rule of a line: the type of the filter node it names, when that is one the
// bidirectional filter follows.
AtString filter_rule(AtUniverse* universe, const std::string& line, const std::string& filter_token)
{
    const AtNode* filter = AiNodeLookUpByName(universe, AtString(filter_token.c_str()), nullptr);
    const AtString type = filter ? AiNodeEntryGetNameAtString(AiNodeGetNodeEntry(filter)) : AtString();
    if (type == names::gaussian_filter || type == names::closest_filter || type == names::variance_filter)
        return type;
    if (filter == nullptr)
        AiMsgWarning("[VORLIK] Output \"%s\": no filter node named \"%s\". Defaulting to gaussian_filter.",
                     line.c_str(), filter_token.c_str());
    else if (type == names::vorlik_filter)
        AiMsgWarning("[VORLIK] Output \"%s\" names the bidirectional filter %s itself; the operator routes the "
                     "outputs through it. Defaulting to gaussian_filter.",
                     line.c_str(), filter_token.c_str());
    else
        AiMsgWarning("[VORLIK] Specified AOV filter (%s) is incompatible with Vorlik. Defaulting to gaussian_filter.",
                     type.c_str());
    return names::gaussian_filter;
}

bool is_eligible_type(const std::string& type)
{
    return type == "RGBA" || type == "RGB" || type == "FLOAT" || type == "VECTOR";
}

// Reads one line into the list; rank layers and the internal lines a rewrite added are left out.
void add_output_line(AtUniverse* universe, const std::string& line, std::vector<AOVData>& aovs)
{
    AOVData entry(universe, line);
    const std::string aov_name = entry.output.aov_name;
    // The operator adds its own internal lines; the user's own stay.
    if (is_internal_aov_name(aov_name) && written_by_rewrite(AiUniverseGetOptions(universe), line)) return;
    entry.filter_type = filter_rule(universe, line, entry.output.filter);
    // A line the renderer cannot use is left as the user wrote it, so that its error shows their text.
    bool eligible = is_eligible_type(entry.output.aov_type) &&
                    AiNodeLookUpByName(universe, AtString(entry.output.driver.c_str()), nullptr) != nullptr;
    if (is_cryptomatte_preview_name(aov_name))
        eligible = false;
    else if (contains_cryptomatte_prefix(aov_name))
        return;
    if (eligible) entry.output.filter = names::replaced_filter_name;
    for (const AOVData& earlier : aovs)
        if (earlier.output.aov_name == aov_name) entry.is_duplicate = true;
    aovs.push_back(entry);
}

// "vorlik_debug", "vorlik_time" and "vorlik_raydir", modelled on the first entry.
void add_internal_entries(AtUniverse* universe, std::vector<AOVData>& aovs)
{
    const struct {
        const char* name;
        const char* type;
        bool closest;
    } internal[] = {{"vorlik_debug", "FLOAT", true}, {"vorlik_time", "FLOAT", false}, {"vorlik_raydir", "RGB", false}};
    for (const auto& added : internal) {
        AOVData entry = aovs.front();
        entry.output.aov_type = added.type;
        entry.output.aov_name = added.name;
        entry.output = TokenizedOutputVorlik(universe, AtString(entry.output.rebuild_output().c_str()));
        entry.name = AtString(added.name);
        entry.type = string_to_arnold_type(entry.output.aov_type);
        if (added.closest) entry.filter_type = names::closest_filter;
        for (const AOVData& earlier : aovs)
            if (earlier.output.aov_name == added.name) entry.is_duplicate = true;
        aovs.push_back(entry);
    }
}

// A node of the given type and name; one that an earlier cook made is reused.
AtNode* node_named(AtUniverse* universe, const char* type, const char* name)
{
    AtNode* node = AiNodeLookUpByName(universe, AtString(name), nullptr);
    if (node && AiNodeIs(node, AtString(type))) return node;
    return AiNode(universe, AtString(type), AtString(name), nullptr);
}

// An AOV writer fed by a state reader, placed once at the end of "aov_shaders".
void add_aov_shader(AtUniverse* universe, AtNode* options, const char* writer_type, const char* writer_name,
                    const char* reader_type, const char* reader_name, const char* variable, const char* aov_name)
{
    AtNode* writer = node_named(universe, writer_type, writer_name);
    AtNode* reader = node_named(universe, reader_type, reader_name);
    AiNodeSetStr(reader, AtString("variable"), AtString(variable));
    AiNodeSetStr(writer, AtString("aov_name"), AtString(aov_name));
    AiNodeLink(reader, "aov_input", writer);

    AtArray* shaders = AiNodeGetArray(options, AtString("aov_shaders"));
    const uint32_t count = shaders ? AiArrayGetNumElements(shaders) : 0;
    for (uint32_t i = 0; i < count; ++i)
        if (AiArrayGetPtr(shaders, i) == writer) return;
    if (!shaders) shaders = AiArrayAllocate(0, 1, AI_TYPE_NODE);
    AiArrayResize(shaders, count + 1, 1);
    AiArraySetPtr(shaders, count, writer);
    AiNodeSetArray(options, AtString("aov_shaders"), shaders);
}

void Parameters(AtList*, AtNodeEntry* entry) {
    AiMetaDataSetBool(entry, AtString(), AtString("force_update"), true);
}

bool OperatorInit(AtNode* op, void**)
{
    AiNodeSetLocalData(op, new OperatorData());
    return true;
}

bool OperatorCook(AtNode*, AtNode* op, void*, void*, const AtArray*, AtCookContext*)
{
    auto* data = static_cast<OperatorData*>(AiNodeGetLocalData(op));
    AtUniverse* universe = AiNodeGetUniverse(op);
    if (!data || !is_vorlik_camera(AiUniverseGetCamera(universe))) return false;
    AtNode* options = AiUniverseGetOptions(universe);

    if (!AiNodeLookUpByName(universe, names::vorlik_replaced_filter, nullptr))
        AiNode(universe, names::vorlik_filter, names::vorlik_replaced_filter, nullptr);

    // Every cook starts afresh from the outputs as the user gave them.
    data->aovs.clear();
    const std::vector<std::string> lines =
        outputs_to_cook(options, string_array_lines(AiNodeGetArray(options, AtString("outputs"))));
    // A line given twice is one output: the host writes it once, and so the filter works once.
    for (size_t i = 0; i < lines.size(); ++i)
        if (std::find(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i), lines[i]) == lines.begin() + static_cast<std::ptrdiff_t>(i))
            add_output_line(universe, lines[i], data->aovs);
    if (!data->aovs.empty()) add_internal_entries(universe, data->aovs);

    add_aov_shader(universe, options, "aov_write_float", "vorlik_time_write", "state_float", "vorlik_time_read",
                   "time", "vorlik_time");
    add_aov_shader(universe, options, "aov_write_rgb", "vorlik_raydir_write", "state_vector", "vorlik_raydir_read",
                   "Rd", "vorlik_raydir");
    return true;
}

bool OperatorPostCook(AtNode*, void*) { return true; }

bool OperatorCleanup(AtNode* op, void*)
{
    delete static_cast<OperatorData*>(AiNodeGetLocalData(op));
    AiNodeSetLocalData(op, nullptr);
    return true;
}

AtCommonMethods ai_common_mtds = {nullptr, nullptr, Parameters, nullptr, nullptr, nullptr};
AtOperatorNodeMethods ai_op_mtds = {OperatorInit, OperatorCleanup, OperatorCook, OperatorPostCook};
AtNodeMethods ai_node_mtds = {&ai_common_mtds, &ai_op_mtds};
}  // namespace

extern "C" {
AI_API const AtNodeMethods* VorlikOperatorMtd = &ai_node_mtds;
}

// Leaves the record's output type as the host handed it in.
void registerVorlikOperator(AtNodeLib* node) {
    node->node_type = AI_NODE_OPERATOR;
    node->name = names::vorlik_operator.c_str();
    node->methods = VorlikOperatorMtd;
    write_version(node);
}
