// The AOV sample iterator handed to filters and the output iterator handed to imagers.
#include "render_internal.h"

namespace host {

// Widens a stored value to RGBA by its type: a FLOAT of 0.5 becomes (0.5, 0.5, 0.5, 1). The listed
// types have no alpha and get 1; any other type takes the default case, which reads four floats,
// so v must point at that many.
AtRGBA to_rgba(const float* v, uint8_t type) {
    switch (type) {
        case AI_TYPE_FLOAT: return AtRGBA(v[0], v[0], v[0], 1.0f);
        case AI_TYPE_RGB:
        case AI_TYPE_VECTOR: return AtRGBA(v[0], v[1], v[2], 1.0f);
        case AI_TYPE_VECTOR2: return AtRGBA(v[0], v[1], 0.0f, 1.0f);
        default: return AtRGBA(v[0], v[1], v[2], v[3]);
    }
}

// Unlisted types count as four channels, in step with the default case of to_rgba.
int type_channels(uint8_t type) {
    switch (type) {
        case AI_TYPE_FLOAT: return 1;
        case AI_TYPE_VECTOR2: return 2;
        case AI_TYPE_RGB:
        case AI_TYPE_VECTOR: return 3;
        default: return 4;
    }
}

// Writes no more floats than the type has channels, so out may be a tightly packed buffer: a
// VECTOR2 touches two floats and leaves the third alone.
void store_typed(void* out, uint8_t type, const AtRGBA& value) {
    auto* f = static_cast<float*>(out);
    for (int c = 0; c < type_channels(type); ++c) f[c] = value[c];
}

}  // namespace host

namespace {
const float zeros[4] = {0, 0, 0, 0};

// Null before the first GetNext (current is -1) and after the last sample (current equals the
// size). The iterator's samples are indices into the block, hence the double lookup.
const host::Sample* current_sample(const AtAOVSampleIterator* it) {
    if (!it || it->current < 0 || it->current >= static_cast<int>(it->samples.size())) return nullptr;
    return &it->block->samples[it->samples[static_cast<size_t>(it->current)]];
}

// An unknown slot counts as RGBA, so the zeros it reads keep alpha 0 instead of being widened to
// alpha 1.
uint8_t aov_type(const AtAOVSampleIterator* it, int slot_index) {
    return slot_index < 0 ? AI_TYPE_RGBA : it->aovs->types[static_cast<size_t>(slot_index)];
}

// With a known slot but no current sample, the zeros are still widened by type: an RGB slot gives
// (0, 0, 0, 1).
AtRGBA read(const AtAOVSampleIterator* it, int slot_index) {
    if (!it) return AtRGBA();
    return host::to_rgba(it->values(slot_index), aov_type(it, slot_index));
}
// "RGB" is the beauty without its alpha, held in the "RGBA" slot.
const AtString s_rgb("RGB");
// The table is asked first, so a slot really named "RGB" wins over the fallback. Other unknown
// names stay negative, which values() answers with zeros.
int slot_of(const AtAOVSampleIterator* it, const AtString& name) {
    if (!it) return -1;
    const int found = it->aovs->find(name);
    return found < 0 && name == s_rgb ? static_cast<int>(host::slot::RGBA) : found;
}
}  // namespace

// Points at the four floats of a slot in the current depth sample, or in the sample itself while
// depth is -1. Slots are four floats apart whatever their type, so slot 2 starts at float 8.
const float* AtAOVSampleIterator::values(int slot_index) const {
    const host::Sample* s = current_sample(this);
    if (!s || slot_index < 0) return zeros;
    const uint32_t k = static_cast<uint32_t>(current);
    const float* base = depth >= 0 ? block->depth(s->depth_begin + static_cast<uint32_t>(depth))
                                   : block->sample_values(samples[k]);
    return base + slot_index * 4;
}

AtString AiAOVSampleIteratorGetAOVName(const AtAOVSampleIterator* it) { return it ? it->output_name : AtString(); }

// With three samples, current runs from -1 through 0, 1 and 2 to 3, where it stays and the result
// is false. Clearing depth makes a new sample start with its own values.
bool AiAOVSampleIteratorGetNext(AtAOVSampleIterator* it) {
    if (!it) return false;
    it->depth = -1;
    if (it->current < static_cast<int>(it->samples.size())) ++it->current;
    return it->current < static_cast<int>(it->samples.size());
}

// Leaves the iterator before the first sample, so GetNext must be called before any value is read.
void AiAOVSampleIteratorReset(AtAOVSampleIterator* it) {
    if (!it) return;
    it->current = -1;
    it->depth = -1;
}

void AiAOVSampleIteratorGetPixel(const AtAOVSampleIterator* it, int& x, int& y) {
    x = it ? it->px : 0;
    y = it ? it->py : 0;
}

// Offset from the pixel centre: for px 10, an fx of 10.75 gives 0.25.
AtVector2 AiAOVSampleIteratorGetOffset(const AtAOVSampleIterator* it) {
    const host::Sample* s = current_sample(it);
    if (!s) return AtVector2();
    return AtVector2(s->fx - (static_cast<float>(it->px) + 0.5f), s->fy - (static_cast<float>(it->py) + 0.5f));
}

float AiAOVSampleIteratorGetInvDensity(const AtAOVSampleIterator* it) {
    const host::Sample* s = current_sample(it);
    return s ? s->inv_density : 0.0f;
}

// Steps front to back through the depth samples of the current sample; after the
// last one the reads are those of the sample again.
bool AiAOVSampleIteratorGetNextDepth(AtAOVSampleIterator* it) {
    // With two depth samples the calls give depth 0, then 1, then false with depth back at -1. A
    // further call would start over at 0.
    const host::Sample* s = current_sample(it);
    if (!s) return false;
    if (it->depth + 1 < static_cast<int>(s->depth_count)) {
        ++it->depth;
        return true;
    }
    it->depth = -1;
    return false;
}

// Takes the first channel as stored, whatever the type of the output.
float AiAOVSampleIteratorGetFlt(const AtAOVSampleIterator* it) { return it ? it->values(it->output_slot)[0] : 0.0f; }
AtRGB AiAOVSampleIteratorGetRGB(const AtAOVSampleIterator* it) { return it ? read(it, it->output_slot).rgb() : AtRGB(); }
AtRGBA AiAOVSampleIteratorGetRGBA(const AtAOVSampleIterator* it) { return it ? read(it, it->output_slot) : AtRGBA(); }
AtVector AiAOVSampleIteratorGetVec(const AtAOVSampleIterator* it) {
    const AtRGB c = AiAOVSampleIteratorGetRGB(it);
    return AtVector(c.r, c.g, c.b);
}

float AiAOVSampleIteratorGetAOVFlt(const AtAOVSampleIterator* it, const AtString name) {
    return it ? it->values(slot_of(it, name))[0] : 0.0f;
}
AtRGB AiAOVSampleIteratorGetAOVRGB(const AtAOVSampleIterator* it, const AtString name) {
    return read(it, slot_of(it, name)).rgb();
}
AtRGBA AiAOVSampleIteratorGetAOVRGBA(const AtAOVSampleIterator* it, const AtString name) {
    return read(it, slot_of(it, name));
}
AtVector AiAOVSampleIteratorGetAOVVec(const AtAOVSampleIterator* it, const AtString name) {
    const AtRGB c = AiAOVSampleIteratorGetAOVRGB(it, name);
    return AtVector(c.r, c.g, c.b);
}

// Rewinds to the first entry, so the same iterator can be walked again.
void AiOutputIteratorReset(AtOutputIterator* it) {
    if (it) it->next = 0;
}

// Each out pointer may be null, and the iterator advances all the same. At the end the outputs are
// left untouched.
bool AiOutputIteratorGetNext(AtOutputIterator* it, const char** output_name, int* pixel_type, const void** bucket_data) {
    if (!it || it->next >= it->entries.size()) return false;
    const AtOutputIterator::Entry& e = it->entries[it->next++];
    if (output_name) *output_name = e.name.c_str();
    if (pixel_type) *pixel_type = e.type;
    if (bucket_data) *bucket_data = e.data;
    return true;
}
