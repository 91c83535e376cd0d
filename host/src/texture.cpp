// Image queries and loads through OpenImageIO. Every call opens the file anew and
// reads subimage 0; the resolution and channel count are those of mip level 0.
#include "host_internal.h"

#include "ai_texture.h"

#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>

namespace {
std::unique_ptr<OIIO::ImageInput> open_image(const char* filename)
{
    if (filename == nullptr || *filename == '\0') return nullptr;
    auto input = OIIO::ImageInput::open(filename);
    if (!input) {
        OIIO::geterror();  // clear the pending error text
        return input;
    }
    input->threads(1);  // decode on the calling thread
    return input;
}
}  // namespace

bool AiTextureGetResolution(const char* filename, unsigned int* width, unsigned int* height)
{
    auto input = open_image(filename);
    if (!input) return false;
    const OIIO::ImageSpec& spec = input->spec();
    if (spec.width < 0 || spec.height < 0) return false;
    if (width) *width = static_cast<unsigned>(spec.width);
    if (height) *height = static_cast<unsigned>(spec.height);
    return true;
}

bool AiTextureGetNumChannels(const char* filename, unsigned int* num_channels)
{
    auto input = open_image(filename);
    if (!input) return false;
    const int channels = input->spec().nchannels;
    if (channels < 0) return false;
    if (num_channels) *num_channels = static_cast<unsigned>(channels);
    return true;
}

bool AiTextureLoad(const AtString path, bool use_float, int miplevel, void* pixel_data)
{
    if (pixel_data == nullptr) return false;
    auto input = open_image(path.c_str());
    if (!input) return false;
    if (!input->seek_subimage(0, miplevel)) {
        input->geterror();
        return false;
    }
    const OIIO::ImageSpec& spec = input->spec();
    const OIIO::TypeDesc format = use_float ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8;
    bool ok = true;
    if (spec.tile_width == 0) {
        // Scanline files are read a row at a time, which keeps the work on this thread.
        const size_t row_bytes = static_cast<size_t>(spec.width) * spec.nchannels * format.size();
        char* row = static_cast<char*>(pixel_data);
        for (int y = spec.y; ok && y < spec.y + spec.height; ++y, row += row_bytes)
            ok = input->read_scanline(y, spec.z, format, row);
    } else {
        ok = input->read_image(0, miplevel, 0, spec.nchannels, format, pixel_data);
    }
    if (!ok) input->geterror();
    input->close();
    return ok;
}
