#include "host_internal.h"
#include <unordered_set>

namespace {
struct StringPool {
    std::mutex mutex;
    std::unordered_set<std::string> texts;
};
StringPool& pool() {
    static StringPool* p = new StringPool();  // outlives every static AtString
    return *p;
}
}  // namespace

AtString::AtString(const char* text) {
    if (!text || !*text) return;  // every empty text is the null string
    StringPool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    data_ = p.texts.insert(text).first->c_str();
}
