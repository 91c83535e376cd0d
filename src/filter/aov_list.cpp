// Lists of routed outputs: trimming, writing back into the options, and the lines a re-cook reads.
#include "filter/aov_list.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

// Erasing hands back the iterator to the next entry, so the loop steps forward only over entries
// it keeps. Survivors keep their old index, which can leave gaps: with 1 removed from indexes 0, 1
// and 2, there remain 0 and 2. A table addressed by index therefore needs the size from before the
// trimming.
void sanitize_aov_list(std::vector<AOVData>& aovs)
{
    for (auto it = aovs.begin(); it != aovs.end();) {
        if (it->is_duplicate || it->output.filter != names::replaced_filter_name)
            it = aovs.erase(it);
        else
            ++it;
    }
}

bool is_internal_aov_name(const std::string& name)
{
    return name == names::vorlik_time.c_str() || name == names::vorlik_debug.c_str() ||
           name == names::vorlik_raydir.c_str();
}

bool is_cryptomatte_preview_name(const std::string& name)
{
    return name == "crypto_material" || name == "crypto_asset" || name == "crypto_object";
}

bool contains_cryptomatte_prefix(const std::string& name) { return name.find("crypto_") != std::string::npos; }

void rebuild_arnold_outputs_from_list(AtUniverse* universe, std::vector<AOVData>& aovs)
{
    AtArray* outputs = AiArrayAllocate(static_cast<uint32_t>(aovs.size()), 1, AI_TYPE_STRING);
    int k = 0;
    for (AOVData& entry : aovs) {
        // The index is the line's position in the written array and replaces any earlier one, so
        // data keyed by index must be set up after this.
        entry.index = k;
        AiArraySetStr(outputs, static_cast<uint32_t>(k), AtString(entry.output.rebuild_output().c_str()));
        if (is_internal_aov_name(entry.output.aov_name))
            AiAOVRegister(entry.output.aov_name.c_str(),
                          static_cast<uint8_t>(string_to_arnold_type(entry.output.aov_type)), AI_AOV_BLEND_NONE);
        ++k;
    }
    AiNodeSetArray(AiUniverseGetOptions(universe), AtString("outputs"), outputs);
}

std::vector<std::string> string_array_lines(const AtArray* array)
{
    std::vector<std::string> lines;
    // A null array counts as empty.
    const uint32_t count = array ? AiArrayGetNumElements(array) : 0;
    for (uint32_t i = 0; i < count; ++i) lines.emplace_back(AiArrayGetStr(array, i).c_str());
    return lines;
}

namespace {
struct OutputsMemo {
    std::vector<std::string> source;
    std::vector<std::string> written;
    std::set<std::string> added;  // lines of an internal AOV that a rewrite added to the source
};
std::mutex outputs_memo_mutex;
std::map<const AtNode*, OutputsMemo>& outputs_memo()
{
    static std::map<const AtNode*, OutputsMemo> memo;
    return memo;
}
}  // namespace

std::vector<std::string> outputs_to_cook(const AtNode* options, const std::vector<std::string>& current)
{
    std::lock_guard<std::mutex> lock(outputs_memo_mutex);
    OutputsMemo& memo = outputs_memo()[options];
    // If a cook reads A and B and the set-up then writes A, B and C, the next cook finds A, B and
    // C equal to written and gets A and B again. Any other lines become the new source, while
    // added is carried over so that lines of earlier rewrites are still recognised.
    if (memo.written != current) memo = OutputsMemo{current, current, memo.added};
    return memo.source;
}

bool written_by_rewrite(const AtNode* options, const std::string& line)
{
    std::lock_guard<std::mutex> lock(outputs_memo_mutex);
    const auto it = outputs_memo().find(options);
    return it != outputs_memo().end() && it->second.added.count(line) != 0;
}

void remember_rewritten_outputs(const AtNode* options, const std::vector<std::string>& written)
{
    std::lock_guard<std::mutex> lock(outputs_memo_mutex);
    auto it = outputs_memo().find(options);
    // With no cook remembered for this node there is no source to compare with, so nothing is
    // recorded.
    if (it == outputs_memo().end()) return;
    OutputsMemo& memo = it->second;
    memo.written = written;
    for (const std::string& line : written) {
        // A line that the source already holds is not put among the added ones, even though the
        // rewrite repeats it.
        const bool in_source = std::find(memo.source.begin(), memo.source.end(), line) != memo.source.end();
        if (!in_source && is_internal_aov_name(TokenizedOutputVorlik(AiNodeGetUniverse(options), AtString(line.c_str())).aov_name)) memo.added.insert(line);
    }
}
