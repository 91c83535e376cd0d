/*
 * Counts the memory plug-ins use in two separate ways. AiMalloc and AiFree keep atomic totals of
 * current and peak bytes, while AiAddMemUsage sums what callers report per category under a mutex.
 * Neither count feeds the other.
 */
#include "host_internal.h"
#include <cstdlib>

namespace {
struct MemoryTotals {
    std::mutex mutex;
    std::map<std::string, int64_t> categories;
};
// Allocated once and not deleted, so it can still be used while static objects are being
// destroyed.
MemoryTotals& totals() {
    static MemoryTotals* t = new MemoryTotals();
    return *t;
}
std::atomic<int64_t> malloc_current{0};
std::atomic<int64_t> malloc_peak{0};

// Each block carries its size in a header so the peak can be tracked.
constexpr size_t header_size = 16;
}  // namespace

void* AiMalloc(size_t size) {
    // Keeps the sum below from wrapping round to a tiny block.
    if (size > SIZE_MAX - header_size) return nullptr;
    void* block = std::malloc(size + header_size);
    if (!block) return nullptr;
    *static_cast<size_t*>(block) = size;
    // fetch_add returns the old total, so size is added again: 100 in use plus 50 gives 150.
    const int64_t now = malloc_current.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = malloc_peak.load();
    // A failed exchange reloads peak, so the loop ends once this thread has stored its total or
    // another has stored one at least as high.
    while (now > peak && !malloc_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + header_size;
}

void AiFree(void* pointer) {
    if (!pointer) return;
    // Steps back to the header for the size, so the pointer must be one that AiMalloc returned.
    void* block = static_cast<char*>(pointer) - header_size;
    malloc_current.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(block)));
    std::free(block);
}

void AiAddMemUsage(int64_t size, const AtString category) {
    MemoryTotals& t = totals();
    std::lock_guard<std::mutex> lock(t.mutex);
    // A new category starts at zero; a negative size lowers the total.
    t.categories[category.c_str()] += size;
}

int64_t AiHostMemUsage(const char* category) {
    MemoryTotals& t = totals();
    std::lock_guard<std::mutex> lock(t.mutex);
    // A null category is looked up as the empty name. Looking up with find adds no entry for an
    // unknown one.
    auto it = t.categories.find(category ? category : "");
    return it == t.categories.end() ? 0 : it->second;
}

int64_t AiHostPeakMalloc() { return malloc_peak.load(); }

void AtProfiledLockable::lock() {
    if (mutex_.try_lock()) return;
    // "thread blocked": the host profiler has no timeline here, so the wait is not recorded
    mutex_.lock();
}
