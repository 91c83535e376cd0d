// One routed output: its type code, its record built from an output line, and its buffers.
#include "accumulation/aov_data.h"

#include <cstdint>

namespace {
// Buffers larger than this many pixels are not allocated.
constexpr int64_t max_buffer_pixels = INT32_MAX;

// The pixel count of a width and height that can be allocated, or 0.
size_t buffer_pixels(int width, int height)
{
    if (width <= 0 || height <= 0) return 0;
    const int64_t pixels = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    return pixels < max_buffer_pixels ? static_cast<size_t>(pixels) : 0;
}
}  // namespace

int string_to_arnold_type(std::string type)
{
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
    filter_type = AtString(output.filter.c_str());
}

void AOVData::destroy_buffers()
{
    std::vector<AtRGBA>().swap(buffer);
    std::vector<std::map<float, float>>().swap(crypto_buffer);
    std::vector<float>().swap(crypto_weight);
}

void AOVData::allocate_regular_buffers(int width, int height)
{
    std::vector<AtRGBA>().swap(buffer);
    buffer.assign(buffer_pixels(width, height), AtRGBA(0.0f, 0.0f, 0.0f, 0.0f));
}

void AOVData::allocate_cryptomatte_buffers(int width, int height)
{
    std::vector<std::map<float, float>>().swap(crypto_buffer);
    std::vector<float>().swap(crypto_weight);
    const size_t pixels = buffer_pixels(width, height);
    crypto_buffer.resize(pixels);
    crypto_weight.assign(pixels, 0.0f);
}
