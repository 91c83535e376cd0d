#pragma once
// Small image files for the bokeh sampler: uncompressed 32-bit float TIFFs written by
// hand, one strip, channels interleaved, first row first.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace image_fixtures {

inline void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A file path in the temporary directory that is unique to this process.
inline std::string temp_path(const std::string& name) {
    return "/tmp/vorlik_test_" + std::to_string(::getpid()) + "_" + name;
}

// Writes width x height pixels of `channels` floats each (values row by row).
inline std::string write_tiff(const std::string& name, int width, int height, int channels,
                              const std::vector<float>& values) {
    const uint16_t photometric = channels >= 3 ? 2 : 1;
    const uint16_t extra = static_cast<uint16_t>(channels - (photometric == 2 ? 3 : 1));
    const uint32_t data_bytes = static_cast<uint32_t>(values.size() * 4);

    struct Entry { uint16_t tag, type; uint32_t count; std::vector<uint16_t> shorts; uint32_t value; };
    std::vector<Entry> entries = {
        {256, 4, 1, {}, static_cast<uint32_t>(width)},
        {257, 4, 1, {}, static_cast<uint32_t>(height)},
        {258, 3, static_cast<uint32_t>(channels), std::vector<uint16_t>(channels, 32), 0},
        {259, 3, 1, {1}, 0},
        {262, 3, 1, {photometric}, 0},
        {273, 4, 1, {}, 0},  // strip offset, filled below
        {277, 3, 1, {static_cast<uint16_t>(channels)}, 0},
        {278, 4, 1, {}, static_cast<uint32_t>(height)},
        {279, 4, 1, {}, data_bytes},
        {284, 3, 1, {1}, 0},
    };
    if (extra > 0) entries.push_back({338, 3, extra, std::vector<uint16_t>(extra, 0), 0});
    entries.push_back({339, 3, static_cast<uint32_t>(channels), std::vector<uint16_t>(channels, 3), 0});

    const uint32_t ifd_bytes = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    uint32_t next = 8 + ifd_bytes;  // out-of-line short arrays follow the directory
    std::vector<uint32_t> array_offsets(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].shorts.size() > 2) {
            array_offsets[i] = next;
            next += static_cast<uint32_t>(entries[i].shorts.size() * 2);
        }
    }
    const uint32_t data_offset = next;
    entries[5].value = data_offset;

    std::vector<uint8_t> b = {'I', 'I', 42, 0};
    put32(b, 8);
    put16(b, static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        put16(b, e.tag);
        put16(b, e.type);
        put32(b, e.count);
        if (e.type == 4) {
            put32(b, e.value);
        } else if (e.shorts.size() > 2) {
            put32(b, array_offsets[i]);
        } else {
            put16(b, e.shorts[0]);
            put16(b, e.shorts.size() > 1 ? e.shorts[1] : 0);
        }
    }
    put32(b, 0);
    for (const Entry& e : entries)
        if (e.shorts.size() > 2)
            for (uint16_t v : e.shorts) put16(b, v);
    for (float f : values) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put32(b, bits);
    }
    const std::string path = temp_path(name + ".tif");
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), file);
    std::fclose(file);
    return path;
}

// Writes only the header of a binary PPM of the given size: the resolution and channel
// queries succeed, the pixels are missing.
inline std::string write_ppm_header(const std::string& name, unsigned width, unsigned height) {
    const std::string path = temp_path(name + ".ppm");
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fprintf(file, "P6\n%u %u\n255\n", width, height);
    std::fclose(file);
    return path;
}

}  // namespace image_fixtures
