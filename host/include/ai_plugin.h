#pragma once
// Node libraries: the record a plug-in fills and the method tables of each node kind.
#include "ai_nodes.h"

struct AtCameraInput;
struct AtCameraOutput;
struct AtAOVSampleIterator;
struct AtOutputIterator;
struct AtCookContext;

typedef bool (*AtPluginInitializeFn)(void** plugin_data);
typedef void (*AtPluginCleanupFn)(void* plugin_data);
typedef void (*AtParametersFn)(AtList* params, AtNodeEntry* entry);
typedef void (*AtInitializeFn)(AtRenderSession* session, AtNode* node);
typedef void (*AtUpdateFn)(AtRenderSession* session, AtNode* node);
typedef void (*AtFinishFn)(AtNode* node);

struct AtCommonMethods {
    AtPluginInitializeFn PluginInitialize;
    AtPluginCleanupFn PluginCleanup;
    AtParametersFn Parameters;
    AtInitializeFn Initialize;
    AtUpdateFn Update;
    AtFinishFn Finish;
};

struct AtCameraNodeMethods {
    void (*CameraCreateRay)(const AtNode* node, const AtCameraInput& input, AtCameraOutput& output, uint16_t tid);
    bool (*CameraReverseRay)(const AtNode* node, const AtVector& point, float time, AtVector2& screen);
};

struct AtFilterNodeMethods {
    int (*FilterOutputType)(const AtNode* node, uint8_t input_type);
    void (*FilterPixel)(AtNode* node, AtAOVSampleIterator* iterator, void* data_out, uint8_t data_type);
};

struct AtDriverNodeMethods {
    bool (*DriverSupportsPixelType)(const AtNode* node, uint8_t pixel_type);
    const char** (*DriverExtension)();
    void (*DriverOpen)(AtNode* node, AtOutputIterator* iterator, AtBBox2 display_window, AtBBox2 data_window, int bucket_size);
    bool (*DriverNeedsBucket)(AtNode* node, int bucket_xo, int bucket_yo, int bucket_size_x, int bucket_size_y, uint16_t tid);
    void (*DriverPrepareBucket)(AtNode* node, int bucket_xo, int bucket_yo, int bucket_size_x, int bucket_size_y, uint16_t tid);
    void (*DriverProcessBucket)(AtNode* node, AtOutputIterator* iterator, AtAOVSampleIterator* sample_iterator,
                                int bucket_xo, int bucket_yo, int bucket_size_x, int bucket_size_y, uint16_t tid);
    void (*DriverWriteBucket)(AtNode* node, AtOutputIterator* iterator, AtAOVSampleIterator* sample_iterator,
                              int bucket_xo, int bucket_yo, int bucket_size_x, int bucket_size_y);
    void (*DriverClose)(AtNode* node, AtOutputIterator* iterator);
};

struct AtOperatorNodeMethods {
    bool (*OperatorInit)(AtNode* op, void** user_data);
    bool (*OperatorCleanup)(AtNode* op, void* user_data);
    bool (*OperatorCook)(AtNode* node, AtNode* op, void* child_data, void* user_data,
                         const AtArray* matching_params, AtCookContext* cook_context);
    bool (*OperatorPostCook)(AtNode* op, void* user_data);
};

// A pair of tables: the common methods and the methods of the node's kind.
struct AtNodeMethods {
    const AtCommonMethods* cmethods;
    const void* dmethods;
};

// The record a plug-in's NodeLoader fills for one node type.
struct AtNodeLib {
    int node_type;
    uint8_t output_type;
    const char* name;
    const AtNodeMethods* methods;
    char version[AI_MAXSIZE_VERSION];
};

typedef bool (*AtNodeLoaderFn)(int index, AtNodeLib* node);

// Installs a plug-in hook into a common-method table at library load and records that it ran.
#define ai_install_PluginInitialize(table, fn) \
    static const bool ai_PluginInitialize_installed = ((table).PluginInitialize = (fn), true)
#define ai_install_PluginCleanup(table, fn) \
    static const bool ai_PluginCleanup_installed = ((table).PluginCleanup = (fn), true)

// Loads every plug-in of a colon-separated list of directories or files.
AI_API void AiLoadPlugins(const char* path);
