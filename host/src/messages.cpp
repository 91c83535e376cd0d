/*
 * Formats printf-style messages, prints those at or above the console level to stderr and stores
 * them in a process-wide log. The AiMsg functions go through message() to message_text(), where
 * one mutex covers both printing and storing. The console level has no effect on what is stored.
 */
#include "host_internal.h"
#include <cstdarg>
#include <cstdio>

namespace {
struct MessageLog {
    std::mutex mutex;
    std::vector<AtHostMessage> messages;
    int console_level = AI_HOST_INFO;
};
// Not deleted, so messages can still be sent during static destruction.
MessageLog& log() {
    static MessageLog* l = new MessageLog();
    return *l;
}
const char* level_name(int level) {
    switch (level) {
        case AI_HOST_DEBUG: return "DEBUG";
        case AI_HOST_INFO: return "INFO";
        case AI_HOST_WARNING: return "WARNING";
        default: return "ERROR";
    }
}
}  // namespace

namespace host {
void message_text(int level, const std::string& text) {
    MessageLog& l = log();
    // Held for both steps, so the console shows messages in the order the log keeps them.
    std::lock_guard<std::mutex> lock(l.mutex);
    if (level >= l.console_level) {
        std::fprintf(stderr, "%-7s | %s\n", level_name(level), text.c_str());
    }
    l.messages.push_back({level, text});
}

void message(int level, const char* format, va_list args) {
    char stack_buffer[1024];
    va_list copy;
    // vsnprintf uses up the list it is given, and a long message needs args again for a second
    // pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(stack_buffer, sizeof stack_buffer, format ? format : "", copy);
    va_end(copy);
    // A negative length is a formatting failure, and the message is dropped.
    if (length < 0) return;
    // The length leaves out the terminator, so 1023 characters still fit. A null format has length
    // 0 and ends here, before the pass that uses format directly.
    if (static_cast<size_t>(length) < sizeof stack_buffer) {
        message_text(level, stack_buffer);
        return;
    }
    // One extra character makes room for the terminator, which the resize below cuts off again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    message_text(level, text);
}
}  // namespace host

// Expects the last named parameter to be called format, and declares args, so it can be used once
// per scope.
#define HOST_MESSAGE(level)          \
    va_list args;                    \
    va_start(args, format);          \
    host::message(level, format, args); \
    va_end(args)

void AiMsgDebug(const char* format, ...) { HOST_MESSAGE(AI_HOST_DEBUG); }
void AiMsgInfo(const char* format, ...) { HOST_MESSAGE(AI_HOST_INFO); }
void AiMsgWarning(const char* format, ...) { HOST_MESSAGE(AI_HOST_WARNING); }
void AiMsgError(const char* format, ...) { HOST_MESSAGE(AI_HOST_ERROR); }

std::vector<AtHostMessage> AiHostMessages() {
    MessageLog& l = log();
    std::lock_guard<std::mutex> lock(l.mutex);
    // A copy made under the lock, so the caller can walk it while other threads add messages.
    return l.messages;
}
void AiHostClearMessages() {
    MessageLog& l = log();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.messages.clear();
}
void AiHostSetConsoleLevel(int level) {
    MessageLog& l = log();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.console_level = level;
}
int AiHostGetConsoleLevel() {
    MessageLog& l = log();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.console_level;
}
