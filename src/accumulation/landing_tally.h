#pragma once
// The landings of one camera sample, merged by pixel before they are put into the splat
// buffer: a pixel the sample lands on k times takes the sample once, at k times the splat
// weight and with the sum of the k colour weights. The sample's value and depth are the same
// at every landing, so the merge changes only the order of the additions.
#include <ai.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class LandingTally {
public:
    LandingTally() : slots_(slot_count) { used_.reserve(slot_count / 2); }

    // Counts a landing; once half the slots are taken the tally is handed on first, so that
    // any number of landings fits.
    template <class Put>
    void add(uint64_t pixel, const AtRGB& colour_weight, Put&& put)
    {
        if (used_.size() >= slot_count / 2) flush(put, [](uint64_t) {});
        uint32_t s = static_cast<uint32_t>((pixel * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits));
        while (slots_[s].count != 0 && slots_[s].pixel != pixel) s = (s + 1) & (slot_count - 1);
        Slot& slot = slots_[s];
        if (slot.count == 0) {
            slot.pixel = pixel;
            slot.colour = colour_weight;
            used_.push_back(s);
        } else {
            slot.colour += colour_weight;
        }
        ++slot.count;
    }

    // Hands every merged landing to put(pixel, count, summed colour weight), in the order of
    // their first landing, and empties the tally; warm(pixel) is called a few puts ahead.
    template <class Put, class Warm>
    void flush(Put&& put, Warm&& warm)
    {
        constexpr size_t ahead = 8;
        const size_t n = used_.size();
        for (size_t i = 0; i < std::min(ahead, n); ++i) warm(slots_[used_[i]].pixel);
        for (size_t i = 0; i < n; ++i) {
            if (i + ahead < n) warm(slots_[used_[i + ahead]].pixel);
            Slot& slot = slots_[used_[i]];
            put(slot.pixel, slot.count, slot.colour);
            slot.count = 0;
        }
        used_.clear();
    }

    // Distinct pixels held before the tally hands them on by itself.
    static constexpr size_t capacity() { return slot_count / 2; }

private:
    // Twice the most landings one sample has (2000), so that probing stays short.
    static constexpr uint32_t slot_bits = 12;
    static constexpr uint32_t slot_count = 1u << slot_bits;
    struct Slot {
        uint64_t pixel = 0;
        uint32_t count = 0;
        AtRGB colour{0.0f, 0.0f, 0.0f};
    };
    std::vector<Slot> slots_;
    std::vector<uint32_t> used_;
};
