#pragma once
// A Camera with a made-up list of routed outputs and buffers sized to a small region.
#include <ai.h>

#include <algorithm>
#include <string>

#include "camera/camera.h"

namespace accumulation_fixtures {

inline AOVData make_entry(const char* name, int type, const char* filter, int index, bool crypto = false) {
    AOVData e;
    e.name = AtString(name);
    e.type = type;
    e.filter_type = AtString(filter);
    e.index = index;
    e.is_crypto = crypto;
    return e;
}

// Sizes every buffer of the camera and of its entries to width x height, zero-filled.
inline void size_buffers(Camera& camera, uint32_t width, uint32_t height) {
    camera.width = width;
    camera.height = height;
    const size_t n = static_cast<size_t>(width) * height;
    camera.zbuffer.assign(n, 0.0f);
    camera.zbuffer_debug.assign(n, 0.0f);
    camera.filter_weight_buffer.assign(n, 0.0f);
    camera.aov_count = 0;
    for (AOVData& e : camera.aovs) {
        if (e.is_crypto) {
            e.crypto_buffer.assign(n, {});
            e.crypto_weight.assign(n, 0.0f);
        } else {
            e.buffer.assign(n, AtRGBA(0.0f, 0.0f, 0.0f, 0.0f));
        }
        camera.aov_count = std::max<uint64_t>(camera.aov_count, static_cast<uint64_t>(e.index) + 1);
    }
}

inline bool same(const AtRGBA& a, const AtRGBA& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

}  // namespace accumulation_fixtures
