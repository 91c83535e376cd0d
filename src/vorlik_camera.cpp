// The camera node "vorlik_camera": parameters, life cycle and camera rays.
#include "vorlik_nodes.h"
#include "lens_models/lens_names.h"

const char* CameraTypes[] = {"ThinLens", "ZevavadoraRuvuzo", nullptr};
const char* Units[] = {"mm", "cm", "dm", "m", "automatic", nullptr};
const char* ChromaticTypes[] = {"green_magenta", "red_cyan", nullptr};

namespace {
bool PluginInitialize(void**) { return true; }
void PluginCleanup(void*) {}

void Parameters(AtList* params, AtNodeEntry* entry) {
    AiNodeParamEnum(params, -1, "camera_type", 0, CameraTypes);
    AiNodeParamInt(params, -1, "bidir_sample_mult", 5);
    AiNodeParamEnum(params, -1, "units", 1, Units);
    AiNodeParamFlt(params, -1, "sensor_width", 36.0f);
    AiNodeParamBool(params, -1, "enable_dof", true);
    AiNodeParamFlt(params, -1, "fstop", 0.0f);
    AiNodeParamFlt(params, -1, "focus_dist", 150.0f);
    AiNodeParamInt(params, -1, "aperture_blades_vorlik", 0);
    AiNodeParamFlt(params, -1, "exp", 1.0f);
    AiNodeParamEnum(params, -1, "lens_model", default_lens_model, LensModelNames);
    AiNodeParamFlt(params, -1, "wavelength", 550.0f);
    AiNodeParamFlt(params, -1, "extra_sensor_shift", 0.0f);
    AiNodeParamFlt(params, -1, "focal_length_vorlik", 35.0f);
    AiNodeParamFlt(params, -1, "optical_vignetting", 0.0f);
    AiNodeParamFlt(params, -1, "abb_spherical", 0.5f);
    AiNodeParamFlt(params, -1, "abb_distortion", 0.0f);
    AiNodeParamFlt(params, -1, "abb_coma", 0.0f);
    AiNodeParamFlt(params, -1, "abb_chromatic", 0.0f);
    AiNodeParamEnum(params, -1, "abb_chromatic_type", 0, ChromaticTypes);
    AiNodeParamFlt(params, -1, "bokeh_circle_to_square", 0.0f);
    AiNodeParamFlt(params, -1, "bokeh_anamorphic", 0.0f);
    AiNodeParamBool(params, -1, "bokeh_enable_image", false);
    AiNodeParamStr(params, -1, "bokeh_image_path", "");
    AiNodeParamInt(params, -1, "vignetting_retries", 15);
    AiNodeParamFlt(params, -1, "bidir_add_energy", 0.0f);
    AiNodeParamFlt(params, -1, "bidir_add_energy_minimum_luminance", 2.0f);
    AiNodeParamFlt(params, -1, "bidir_add_energy_transition", 1.0f);
    AiNodeParamBool(params, -1, "enable_bidir_transmission", false);
    AiNodeParamBool(params, -1, "enable_skydome", false);
    AiMetaDataSetBool(entry, AtString(), AtString("force_update"), true);
}

AtCommonMethods ai_common_mtds = {nullptr, nullptr, Parameters, nullptr, nullptr, nullptr};
AtCameraNodeMethods ai_cam_mtds = {nullptr, nullptr};
AtNodeMethods ai_node_mtds = {&ai_common_mtds, &ai_cam_mtds};

ai_install_PluginInitialize(ai_common_mtds, PluginInitialize);
ai_install_PluginCleanup(ai_common_mtds, PluginCleanup);
}  // namespace

extern "C" {
AI_API const AtNodeMethods* vorlikMethods = &ai_node_mtds;
}

void registerVorlikCamera(AtNodeLib* node) {
    node->node_type = AI_NODE_CAMERA;
    node->output_type = AI_TYPE_NONE;
    node->name = "vorlik_camera";
    node->methods = vorlikMethods;
    write_version(node);
}
