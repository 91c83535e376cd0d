#pragma once
// Counts the heap allocations (malloc, calloc, realloc, aligned allocation and, through
// them, operator new) that the calling thread makes while a counting scope is open.
#include <cstdint>

namespace counting_allocator {

// False in sanitizer builds, whose own allocator replaces the counting one.
bool available();

class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // Allocations on this thread since the scope opened.
    int64_t count() const;

private:
    int64_t start_;
};

}  // namespace counting_allocator
