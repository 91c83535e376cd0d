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

// Reads scene text; label names it in error messages. Same rules as AiSceneLoad.
AI_API bool AiHostSceneLoadText(AtUniverse* universe, const char* text, const char* label);
// Sets one parameter from text written as in a scene file; false (and the reason) on error.
AI_API bool AiHostSetParameterText(AtNode* node, const char* param, const char* text, std::string* error);

// Builds the ray-traced scene of a universe for probes outside a render (AiRender builds its own).
AI_API void AiHostPrepareScene(AtUniverse* universe);

// Called on the rendering thread as buckets finish: buckets done, buckets in all, seconds so far.
typedef void (*AtHostProgressFn)(int done, int total, double seconds);
AI_API void AiHostSetProgressCallback(AtHostProgressFn callback);

// Totals of the last render.
struct AtHostRenderStats {
    double seconds = 0;
    int64_t camera_samples = 0;
    int threads = 0;
    int buckets = 0;
    int64_t vorlik_memory = 0;  // the "vorlik" memory category before the nodes finished
    std::string abort_reason;
};
AI_API AtHostRenderStats AiHostLastRenderStats();
