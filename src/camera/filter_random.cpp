/*
 * Chains two hashes, so both pixel coordinates and the sample index shape the key.
 */
#include "camera/filter_random.h"

uint32_t filter_sample_key(int x, int y, int sample_index)
{
    const uint32_t pixel = tea<8u>(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return tea<8u>(pixel, static_cast<uint32_t>(sample_index));
}
