#pragma once
// Host services beyond the renderer API: message capture, memory totals, readiness queries.
#include "ai.h"
#include <string>
#include <vector>

enum AtHostMsgLevel { AI_HOST_DEBUG = 0, AI_HOST_INFO = 1, AI_HOST_WARNING = 2, AI_HOST_ERROR = 3 };

struct AtHostMessage {
    int level;
    std::string text;
};

// Every message since the last clear, in order.
AI_API std::vector<AtHostMessage> AiHostMessages();
AI_API void AiHostClearMessages();
// Messages below this level are not printed (they are still captured).
AI_API void AiHostSetConsoleLevel(int level);
AI_API int AiHostGetConsoleLevel();

// Current total of a memory category, and the peak of all AiMalloc allocations.
AI_API int64_t AiHostMemUsage(const char* category);
AI_API int64_t AiHostPeakMalloc();

// Whether an AOV shader that prepares itself in the background (such as "cryptomatte") is ready.
// A node without local data is not ready.
AI_API bool AiHostShaderIsReady(const AtNode* node);

// Plug-in load reports: the file and the reason for each failure.
struct AtHostPluginFailure {
    std::string file;
    std::string reason;
};
AI_API std::vector<AtHostPluginFailure> AiHostPluginFailures();

// Registers a node type the host itself provides.
AI_API bool AiHostRegisterNodeType(const AtNodeLib& lib, const char* origin);
