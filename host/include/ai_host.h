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
// The method tables of a node type, or null.
AI_API const AtNodeMethods* AiHostNodeEntryMethods(const AtNodeEntry* entry);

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

// Made-up iterators for testing filters and imagers outside a render.
// One camera sample: its offset from the pixel centre, inverse density, AOV values (four
// floats each, by AOV name) and depth samples front to back.
struct AtHostMadeSample {
    AtVector2 offset;
    float inv_density = 1.0f;
    std::vector<std::pair<std::string, AtRGBA>> values;
    std::vector<std::vector<std::pair<std::string, AtRGBA>>> depth;
};
// The samples of one pixel as the filter of one output sees them. Every AOV a sample
// names is declared with its type in aovs; an AOV not named reads as zero.
struct AtHostMadePixel {
    int x = 0, y = 0;
    std::string output = "RGBA";
    uint8_t output_type = AI_TYPE_RGBA;
    std::vector<std::pair<std::string, uint8_t>> aovs;
    std::vector<AtHostMadeSample> samples;
};
AI_API AtAOVSampleIterator* AiHostMadeSampleIterator(const AtHostMadePixel& pixel);
AI_API void AiHostDestroySampleIterator(AtAOVSampleIterator* iterator);

// An output iterator over bucket data the caller owns: name, pixel type, data.
struct AtHostMadeOutput {
    std::string name;
    int type = AI_TYPE_RGBA;
    void* data = nullptr;
};
AI_API AtOutputIterator* AiHostMadeOutputIterator(const std::vector<AtHostMadeOutput>& outputs);
AI_API void AiHostDestroyOutputIterator(AtOutputIterator* iterator);
