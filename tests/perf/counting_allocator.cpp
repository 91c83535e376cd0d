// The test program's malloc family: glibc's allocator, with a per-thread count.
#include "perf/counting_allocator.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORLIK_COUNTING_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORLIK_COUNTING_ALLOCATOR 0
#endif
#endif
#if !defined(VORLIK_COUNTING_ALLOCATOR) && defined(__GLIBC__)
#define VORLIK_COUNTING_ALLOCATOR 1
#endif
#ifndef VORLIK_COUNTING_ALLOCATOR
#define VORLIK_COUNTING_ALLOCATOR 0
#endif

namespace {
// Each thread has its own running total. It is never reset: a scope remembers the total at its
// start and count() returns the difference.
thread_local int64_t allocations = 0;
// A depth rather than a flag, so that closing an inner scope leaves the outer one counting.
thread_local int open_scopes = 0;
inline void note() {
    if (open_scopes > 0) ++allocations;
}
}  // namespace

#if VORLIK_COUNTING_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

// These definitions take the place of the C library's in the linked program. They forward to the
// __libc_ names because a call to malloc here would come back to itself.
void* malloc(size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    note();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
// This call reports failure through its return value, and on failure *out keeps what it held.
int posix_memalign(void** out, size_t alignment, size_t size) {
    note();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
// Releases are not counted, so a block that is taken and freed inside a scope still counts as one.
void free(void* p) { __libc_free(p); }
}
#endif

namespace counting_allocator {
bool available() { return VORLIK_COUNTING_ALLOCATOR != 0; }
Scope::Scope() : start_(allocations) { ++open_scopes; }
Scope::~Scope() { --open_scopes; }
int64_t Scope::count() const { return allocations - start_; }
}  // namespace counting_allocator
