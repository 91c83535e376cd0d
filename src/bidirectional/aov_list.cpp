// AOV records, their buffers and the lists of them.
#include "bidirectional/aov_list.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

const char* const replaced_filter_name = "vorlik_replaced_filter";

namespace {
// Buffers larger than this many pixels are not allocated.
constexpr int64_t max_buffer_pixels = INT32_MAX;

// The pixel count of a width and height that can be allocated, or 0.
size_t buffer_pixels(int width, int height)
{
    if (width <= 0 || height <= 0) return 0;
    // The product is taken in 64 bits: 65536 * 65536 would overflow an int.
    const int64_t pixels = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    // A refused size yields 0 pixels and so empty buffers, which callers must check for by size.
    return pixels < max_buffer_pixels ? static_cast<size_t>(pixels) : 0;
}
}  // namespace

int string_to_arnold_type(std::string type)
{
    // Spellings are matched exactly, so mixed case such as "Float" gives 0.
    if (type == "float" || type == "FLOAT" || type == "flt" || type == "FLT") return AI_TYPE_FLOAT;
    if (type == "rgba" || type == "RGBA") return AI_TYPE_RGBA;
    if (type == "rgb" || type == "RGB") return AI_TYPE_RGB;
    if (type == "vector" || type == "vec" || type == "VECTOR" || type == "VEC") return AI_TYPE_VECTOR;
    return 0;
}

AOVData::AOVData(AtUniverse* universe, std::string line)
{
    output = TokenizedOutputVorlik(universe, AtString(line.c_str()));
    name = AtString(output.aov_name.c_str());
    type = string_to_arnold_type(output.aov_type);
    // This is the line's filter token, which names a filter node, not a node type. The duplicate
    // flag, the index and the cryptomatte flag keep their defaults until the caller sets them.
    filter_type = AtString(output.filter.c_str());
}

void AOVData::destroy_buffers()
{
    // Swapping with empty vectors releases the memory; a second call does no harm.
    std::vector<AtRGBA>().swap(buffer);
    std::vector<std::map<float, float>>().swap(crypto_buffer);
    std::vector<float>().swap(crypto_weight);
}

void AOVData::allocate_regular_buffers(int width, int height)
{
    // The old memory is released first, so the old and new buffers do not exist side by side.
    std::vector<AtRGBA>().swap(buffer);
    buffer.assign(buffer_pixels(width, height), AtRGBA(0.0f, 0.0f, 0.0f, 0.0f));
}

void AOVData::allocate_cryptomatte_buffers(int width, int height)
{
    // The old maps must go before the resize below, which would otherwise keep the ids already
    // stored in them.
    std::vector<std::map<float, float>>().swap(crypto_buffer);
    std::vector<float>().swap(crypto_weight);
    const size_t pixels = buffer_pixels(width, height);
    crypto_buffer.resize(pixels);
    crypto_weight.assign(pixels, 0.0f);
}

void sanitize_aov_list(std::vector<AOVData>& aovs)
{
    for (auto it = aovs.begin(); it != aovs.end();) {
        // erase returns the entry after the removed one, so the iterator advances only when an
        // entry stays. The kept entries hold their old index until
        // rebuild_arnold_outputs_from_list renumbers them.
        if (it->is_duplicate || it->output.filter != replaced_filter_name)
            it = aovs.erase(it);
        else
            ++it;
    }
}

bool is_internal_aov_name(const std::string& name)
{
    return name == "vorlik_time" || name == "vorlik_debug" || name == "vorlik_raydir";
}

bool is_cryptomatte_preview_name(const std::string& name)
{
    return name == "crypto_material" || name == "crypto_asset" || name == "crypto_object";
}

// The text may stand anywhere in the name, not just at its start: "my_crypto_asset" matches too.
bool contains_cryptomatte_prefix(const std::string& name) { return name.find("crypto_") != std::string::npos; }

void rebuild_arnold_outputs_from_list(AtUniverse* universe, std::vector<AOVData>& aovs)
{
    AtArray* outputs = AiArrayAllocate(static_cast<uint32_t>(aovs.size()), 1, AI_TYPE_STRING);
    int k = 0;
    for (AOVData& entry : aovs) {
        // The index must equal the line's position in the new array, because sample values are
        // looked up by it. Any change to the list's order or length needs another rebuild.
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
    const uint32_t count = array ? AiArrayGetNumElements(array) : 0;
    for (uint32_t i = 0; i < count; ++i) lines.emplace_back(AiArrayGetStr(array, i).c_str());
    return lines;
}

namespace {
// Remembers, for one options node, the lines a rewrite started from and the lines it wrote, so
// that a later cook does not take its own result as input.
struct OutputsMemo {
    std::vector<std::string> source;
    std::vector<std::string> written;
    std::set<std::string> added;  // lines of an internal AOV that a rewrite added to the source
};
// Guards the whole map and the memos in it; take it before calling outputs_memo().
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
    // If the array still holds what was last written, the earlier source is returned. After {A}
    // was rewritten to {B, T}, a cook that finds {B, T} gets {A} back, while one that finds {C}
    // starts afresh from {C}. The added lines are carried over, so they are still recognised
    // within a changed list.
    if (memo.written != current) memo = OutputsMemo{current, current, memo.added};
    return memo.source;
}

bool written_by_rewrite(const AtNode* options, const std::string& line)
{
    std::lock_guard<std::mutex> lock(outputs_memo_mutex);
    // find is used, not operator[], so that a query creates no memo.
    const auto it = outputs_memo().find(options);
    return it != outputs_memo().end() && it->second.added.count(line) != 0;
}

void remember_rewritten_outputs(const AtNode* options, const std::vector<std::string>& written)
{
    std::lock_guard<std::mutex> lock(outputs_memo_mutex);
    auto it = outputs_memo().find(options);
    // A memo exists only after outputs_to_cook has run for this node; without one nothing is
    // recorded.
    if (it == outputs_memo().end()) return;
    OutputsMemo& memo = it->second;
    memo.written = written;
    for (const std::string& line : written) {
        const bool in_source = std::find(memo.source.begin(), memo.source.end(), line) != memo.source.end();
        // A line already in the source was there before the rewrite and is not counted as added,
        // even if it names an internal AOV.
        if (!in_source && is_internal_aov_name(TokenizedOutputVorlik(AiNodeGetUniverse(options), AtString(line.c_str())).aov_name)) memo.added.insert(line);
    }
}
