// Iterators over made-up samples and bucket data, for tests of filters and imagers.
#include "ai_host.h"
#include "render_internal.h"

namespace {
// Iterator that owns the block and table its base pointers aim at. A copy would still point into
// the object it was copied from, so it is handled by pointer alone.
struct MadeSampleIterator : AtAOVSampleIterator {
    host::SampleBlock made_block;
    host::AovTable made_aovs;
};

// Copies named values into one sample's slots, four floats each whatever the type. Names the table
// does not hold are skipped, and slots without a value keep what out already has.
void put_values(const host::AovTable& table, const std::vector<std::pair<std::string, AtRGBA>>& values, float* out) {
    for (const auto& v : values) {
        const int slot_index = table.find(AtString(v.first.c_str()));
        if (slot_index < 0) continue;
        float* o = out + slot_index * 4;
        o[0] = v.second.r, o[1] = v.second.g, o[2] = v.second.b, o[3] = v.second.a;
    }
}
}  // namespace

AtAOVSampleIterator* AiHostMadeSampleIterator(const AtHostMadePixel& pixel) {
    auto* it = new MadeSampleIterator();
    host::AovTable& t = it->made_aovs;
    // The output goes in ahead of the other AOVs because output_slot is set to 0 below.
    t.add(AtString(pixel.output.c_str()), pixel.output_type);
    for (const auto& aov : pixel.aovs) t.add(AtString(aov.first.c_str()), aov.second);
    host::SampleBlock& b = it->made_block;
    b.x0 = pixel.x, b.y0 = pixel.y, b.width = 1, b.height = 1;
    b.per_pixel = static_cast<int>(pixel.samples.size());
    // Taken after the last add, since the size of a sample's values follows from the slot count.
    b.slots = t.size();
    b.samples.resize(pixel.samples.size());
    b.values.assign(pixel.samples.size() * static_cast<size_t>(b.slots) * 4, 0.0f);
    const size_t stride = static_cast<size_t>(b.slots) * 4;
    for (size_t i = 0; i < pixel.samples.size(); ++i) {
        const AtHostMadeSample& in = pixel.samples[i];
        host::Sample& s = b.samples[i];
        // Inverse of AiAOVSampleIteratorGetOffset: pixel 10 with offset 0.25 is stored as 10.75
        // and reads back as 0.25.
        s.fx = static_cast<float>(pixel.x) + 0.5f + in.offset.x;
        s.fy = static_cast<float>(pixel.y) + 0.5f + in.offset.y;
        s.inv_density = in.inv_density;
        put_values(t, in.values, b.values.data() + i * stride);
        // Counted in depth samples, not floats: with two slots the stride is 8, so 24 floats
        // already stored give a begin of 3.
        s.depth_begin = static_cast<uint32_t>(b.depth_values.size() / stride);
        s.depth_count = static_cast<uint32_t>(in.depth.size());
        for (const auto& d : in.depth) {
            // Grow first and take the pointer afterwards, because resizing may move the buffer.
            // The new floats start at zero.
            b.depth_values.resize(b.depth_values.size() + stride, 0.0f);
            put_values(t, d, b.depth_values.data() + b.depth_values.size() - stride);
        }
        it->samples.push_back(static_cast<uint32_t>(i));
    }
    it->block = &b;
    it->aovs = &t;
    it->px = pixel.x, it->py = pixel.y;
    it->output_name = AtString(pixel.output.c_str());
    it->output_slot = 0;
    it->output_type = pixel.output_type;
    return it;
}

// Takes iterators from AiHostMadeSampleIterator. The cast gives delete the type that was created,
// so the block and table are freed with it.
void AiHostDestroySampleIterator(AtAOVSampleIterator* iterator) {
    delete static_cast<MadeSampleIterator*>(iterator);
}

AtOutputIterator* AiHostMadeOutputIterator(const std::vector<AtHostMadeOutput>& outputs) {
    auto* it = new AtOutputIterator();
    // Entries keep the caller's order and its data pointer, not a copy of the data, so that memory
    // must outlive the walk.
    for (const AtHostMadeOutput& o : outputs) it->entries.push_back({AtString(o.name.c_str()), o.type, o.data});
    return it;
}

void AiHostDestroyOutputIterator(AtOutputIterator* iterator) { delete iterator; }
