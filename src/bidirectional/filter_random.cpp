#include "bidirectional/filter_random.h"

uint32_t filter_seed(int px, int py, uint32_t attempt)
{
    const uint32_t x = static_cast<uint32_t>(px);
    const uint32_t y = static_cast<uint32_t>(py);
    return tea<8u>(x * y + x, attempt);
}
