#pragma once
// Messages, memory accounting and the profiled lock.
#include "ai_types.h"
#include <mutex>

#define AI_PRINTF_ARGS(f, a) __attribute__((format(printf, f, a)))

AI_API void AiMsgDebug(const char* format, ...) AI_PRINTF_ARGS(1, 2);
AI_API void AiMsgInfo(const char* format, ...) AI_PRINTF_ARGS(1, 2);
AI_API void AiMsgWarning(const char* format, ...) AI_PRINTF_ARGS(1, 2);
AI_API void AiMsgError(const char* format, ...) AI_PRINTF_ARGS(1, 2);

AI_API void* AiMalloc(size_t size);
AI_API void AiFree(void* pointer);
// Adds (or with a negative size withdraws) bytes under a named category.
AI_API void AiAddMemUsage(int64_t size, const AtString category);

// A standard mutex whose waits are reported to the host profiler as "thread blocked".
class AI_API AtProfiledLockable {
public:
    void lock();
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }
private:
    std::mutex mutex_;
};
