/*
 * Defines the options node type, which holds the settings of a whole render, and registers it with
 * the host together with the renderer's other built-in types. The parameters function runs through
 * the method table and declares each setting with its default.
 */
#include "render_internal.h"

namespace {
void options_parameters(AtList* params, AtNodeEntry*) {
    AiNodeParamInt(params, -1, "xres", 320);
    AiNodeParamInt(params, -1, "yres", 240);
    AiNodeParamInt(params, -1, "AA_samples", 3);
    AiNodeParamInt(params, -1, "AA_seed", 0);
    AiNodeParamInt(params, -1, "region_min_x", INT_MIN);
    AiNodeParamInt(params, -1, "region_min_y", INT_MIN);
    AiNodeParamInt(params, -1, "region_max_x", INT_MIN);
    AiNodeParamInt(params, -1, "region_max_y", INT_MIN);
    AiNodeParamFlt(params, -1, "meters_per_unit", 1.0f);
    AiNodeParamBool(params, -1, "ignore_dof", false);
    AiNodeParamBool(params, -1, "enable_progressive_render", false);
    AiNodeParamBool(params, -1, "enable_adaptive_sampling", false);
    // Empty by default, but the element type is fixed here, and the typed array accessors refuse
    // any other type.
    AiNodeParamArray(params, -1, "outputs", AiArrayAllocate(0, 1, AI_TYPE_STRING));
    AiNodeParamArray(params, -1, "aov_shaders", AiArrayAllocate(0, 1, AI_TYPE_NODE));
    AiNodeParamNode(params, -1, "camera", nullptr);
    AiNodeParamInt(params, -1, "threads", 0);
    AiNodeParamInt(params, -1, "bucket_size", 64);
}

// The last three slots are initialize, update and finish, which this type does not supply.
const AtCommonMethods options_common = {nullptr, nullptr, options_parameters, nullptr, nullptr, nullptr};
const AtNodeMethods options_methods = {&options_common, nullptr};
}  // namespace

namespace host {
void register_builtin_core_entries() {
    // A static initialiser runs once, even with several threads calling, so repeated calls
    // register nothing twice.
    static const bool registered = [] {
        AtNodeLib lib{};
        lib.node_type = AI_NODE_OPTIONS;
        lib.output_type = AI_TYPE_NONE;
        lib.name = "options";
        lib.methods = &options_methods;
        AiHostRegisterNodeType(lib, "<built-in>");
        register_builtin_render_entries();
        return true;
    }();
    (void)registered;
}
}  // namespace host
