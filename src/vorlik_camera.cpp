// The camera node "vorlik_camera": parameters, life cycle, the set-up of a render (the camera,
// then the filter) and camera rays.
#include "vorlik_nodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "camera/camera.h"
#include "camera/camera_parameters.h"
#include "camera/real_lens.h"
#include "camera/retry_cost.h"
#include "camera/samplers.h"
#include "filter/camera_aov_setup.h"
#include "lens_models/lens_names.h"

// An enum parameter is stored as its index in this table, and CameraCreateRay compares camera_type
// with 0 and 1, so the order is part of the node's behaviour. The null pointer ends the list.
const char* CameraTypes[] = {"ThinLens", "ZevavadoraRuvuzo", nullptr};
const char* Units[] = {"mm", "cm", "dm", "m", "automatic", nullptr};
const char* ChromaticTypes[] = {"green_magenta", "red_cyan", nullptr};

// The camera set-up under the process-wide lock, then the filter's outside it.
void Camera::setup_camera(AtUniverse* universe, AtNode* own_node)
{
    // The lock is released by hand further down, so an early return added in between has to
    // release it too, or the next set-up would wait for ever.
    vorlik_crit_sec_enter();
    destroy_buffers();
    options_node = AiUniverseGetOptions(universe);
    camera_node = AiUniverseGetCamera(universe);
    // The render camera can be a node of another type, which lacks these parameters. The node
    // being updated then stands in for it; without an own_node the render camera is kept as found.
    if (!is_vorlik_camera(camera_node) && own_node != nullptr && camera_node != own_node) {
        AiMsgWarning("[VORLIK CAMERA] The render camera is not a vorlik_camera, reading the parameters of '%s'.",
                     AiNodeGetName(own_node));
        camera_node = own_node;
    }
    // These calls take no arguments and work on the members, so options_node and camera_node have
    // to be settled before them.
    get_arnold_options();
    get_vorlik_camera_params();
    camera_model_specific_setup();
    // The record outlives a single set-up, so the image of an earlier one is dropped first, even
    // when the image is now switched off or its path has changed.
    bokeh_image.invalidate();
    if (bokeh_enable_image && !bokeh_image.read(bokeh_image_path.c_str())) {
        AiMsgError("[VORLIK CAMERA] Bokeh image \"%s\": %s.", bokeh_image_path.c_str(),
                   bokeh_image.read_failure.c_str());
        AiMsgError("[VORLIK CAMERA] Could not open bokeh image.");
        // The abort request does not leave this function: the remaining steps still run and the
        // lock is still released.
        AiRenderAbort(AiUniverseGetRenderSession(universe), AI_BLOCKING);
    }
    warn_about_slow_retries(*this);
    AiMsgInfo("[VORLIK] Version: %s", "2.5.0");
    vorlik_crit_sec_leave();

    // FilterPixel reads this stored width for its density and for resolving, while the filter
    // node's own Update asks the same function. Both have to see one value.
    filter_width = bidirectional_filter_width();
    bidir_enabled = get_bidirectional_status(universe);
    if (bidir_enabled) setup_bidirectional_outputs(universe);
    // Runs even with the bidirectional part off, because FilterPixel asks for the type of a routed
    // output in either case.
    record_routed_output_types(universe);
}

namespace {
bool PluginInitialize(void**) { return true; }
void PluginCleanup(void*) {}

void Parameters(AtList* params, AtNodeEntry* entry) {
    AiNodeParamEnum(params, -1, "camera_type", 0, CameraTypes);
    AiNodeParamInt(params, -1, "bidir_sample_mult", 5);
    // The defaults of enum parameters are indices: 1 in Units is "cm".
    AiNodeParamEnum(params, -1, "units", 1, Units);
    // The float defaults are looked up by parameter name, so the name stands twice on such a line
    // and both have to change together.
    AiNodeParamFlt(params, -1, "sensor_width", camera_float_default("sensor_width"));
    AiNodeParamBool(params, -1, "enable_dof", true);
    AiNodeParamFlt(params, -1, "fstop", camera_float_default("fstop"));
    AiNodeParamFlt(params, -1, "focus_dist", camera_float_default("focus_dist"));
    AiNodeParamInt(params, -1, "aperture_blades_vorlik", 0);
    AiNodeParamFlt(params, -1, "exp", camera_float_default("exp"));
    AiNodeParamEnum(params, -1, "lens_model", default_lens_model, LensModelNames);
    AiNodeParamFlt(params, -1, "wavelength", camera_float_default("wavelength"));
    AiNodeParamFlt(params, -1, "extra_sensor_shift", camera_float_default("extra_sensor_shift"));
    AiNodeParamFlt(params, -1, "focal_length_vorlik", camera_float_default("focal_length_vorlik"));
    AiNodeParamFlt(params, -1, "optical_vignetting", camera_float_default("optical_vignetting"));
    AiNodeParamFlt(params, -1, "abb_spherical", camera_float_default("abb_spherical"));
    AiNodeParamFlt(params, -1, "abb_distortion", camera_float_default("abb_distortion"));
    AiNodeParamFlt(params, -1, "abb_coma", camera_float_default("abb_coma"));
    AiNodeParamFlt(params, -1, "abb_chromatic", camera_float_default("abb_chromatic"));
    AiNodeParamEnum(params, -1, "abb_chromatic_type", 0, ChromaticTypes);
    AiNodeParamFlt(params, -1, "bokeh_circle_to_square", camera_float_default("bokeh_circle_to_square"));
    AiNodeParamFlt(params, -1, "bokeh_anamorphic", camera_float_default("bokeh_anamorphic"));
    AiNodeParamBool(params, -1, "bokeh_enable_image", false);
    AiNodeParamStr(params, -1, "bokeh_image_path", "");
    AiNodeParamInt(params, -1, "vignetting_retries", 15);
    AiNodeParamFlt(params, -1, "bidir_add_energy", camera_float_default("bidir_add_energy"));
    AiNodeParamFlt(params, -1, "bidir_add_energy_minimum_luminance", camera_float_default("bidir_add_energy_minimum_luminance"));
    AiNodeParamFlt(params, -1, "bidir_add_energy_transition", camera_float_default("bidir_add_energy_transition"));
    AiNodeParamBool(params, -1, "enable_bidir_transmission", false);
    AiNodeParamBool(params, -1, "enable_skydome", false);
    // Asks Arnold to run Update even when no parameter of this node was edited. setup_camera also
    // reads the options and the universe's render camera, which can change on their own.
    AiMetaDataSetBool(entry, AtString(), AtString("force_update"), true);

    // A line for each parameter, and the range the set-up takes, for the user's tools.
    const struct {
        const char* name;
        const char* desc;
    } notes[] = {
        {"camera_type", "ThinLens: a thin lens with artistic aberrations; ZevavadoraRuvuzo: a real lens design"},
        {"bidir_sample_mult", "how many times the filter projects a defocused sample back (0 switches it off)"},
        {"units", "the scene unit; automatic reads the options' meters_per_unit"},
        {"sensor_width", "sensor width in mm"},
        {"enable_dof", "depth of field; off renders a pinhole and switches the filter off"},
        {"fstop", "f-number; 0 (or below f/0.5) opens the thin lens at f/0.5 and a real lens wide open"},
        {"focus_dist", "focus distance in cm; 1e20 and above focus at infinity"},
        {"aperture_blades_vorlik", "blades of the polygonal aperture; 0 and 1 give a round one"},
        {"exp", "factor on every camera ray's weight; above 0"},
        {"lens_model", "the real lens design of ZevavadoraRuvuzo"},
        {"wavelength", "wavelength of the real lens's rays, nm"},
        {"extra_sensor_shift", "sensor moved along the axis after focusing, mm"},
        {"focal_length_vorlik", "thin-lens focal length in mm (1 and above)"},
        {"optical_vignetting", "thin lens: distance of the cat's-eye opening that clips the aperture; 0 is off"},
        {"abb_spherical", "thin lens: spherical aberration, 0.5 is none"},
        {"abb_distortion", "thin lens: barrel distortion"},
        {"abb_coma", "thin lens: coma"},
        {"abb_chromatic", "thin lens: longitudinal chromatic aberration; 0 is none"},
        {"abb_chromatic_type", "thin lens: the colours of the chromatic fringes"},
        {"bokeh_circle_to_square", "thin lens: the round aperture drawn toward a square"},
        {"bokeh_anamorphic", "squeeze of the aperture along x: 0 round, toward 1 narrow"},
        {"bokeh_enable_image", "an image gives the aperture's shape"},
        {"bokeh_image_path", "square image of at least three channels for the aperture's shape"},
        {"vignetting_retries", "new aperture points tried for a vignetted camera ray"},
        {"bidir_add_energy", "luminance added to bright defocused samples"},
        {"bidir_add_energy_minimum_luminance", "luminance from which energy is added"},
        {"bidir_add_energy_transition", "luminance over which the added energy ramps in"},
        {"enable_bidir_transmission", "the filter also spreads samples seen through transmission"},
        {"enable_skydome", "the filter also spreads background samples"},
    };
    // The notes are tied to their parameters by name alone, so a renamed parameter needs its entry
    // here renamed as well.
    for (const auto& note : notes) AiMetaDataSetStr(entry, AtString(note.name), AtString("desc"), AtString(note.desc));
    AiMetaDataSetInt(entry, AtString("bidir_sample_mult"), AtString("max"), 100);
    AiMetaDataSetInt(entry, AtString("vignetting_retries"), AtString("min"), 0);
    AiMetaDataSetInt(entry, AtString("vignetting_retries"), AtString("max"), 10000);
    const struct {
        const char* name;
        float min, max;
    } float_ranges[] = {{"sensor_width", 0.001f, 10000.0f}, {"wavelength", 100.0f, 3000.0f},
                        {"extra_sensor_shift", -1000.0f, 1000.0f}, {"focal_length_vorlik", 1.0f, 100000.0f}};
    // These limits are written as float metadata to suit float parameters; the integer parameters
    // above get theirs through the integer call.
    for (const auto& r : float_ranges) {
        AiMetaDataSetFlt(entry, AtString(r.name), AtString("min"), r.min);
        AiMetaDataSetFlt(entry, AtString(r.name), AtString("max"), r.max);
    }
}

void Initialize(AtRenderSession*, AtNode* node) {
    AiCameraInitialize(node);
    // The node's local data owns this record: Finish deletes it, and the other callbacks only
    // borrow the pointer.
    AiNodeSetLocalData(node, new Camera());
}

void Update(AtRenderSession*, AtNode* node) {
    Camera* camera = static_cast<Camera*>(AiNodeGetLocalData(node));
    if (camera != nullptr) camera->setup_camera(AiNodeGetUniverse(node), node);
    AiCameraUpdate(node, false);
}

void Finish(AtNode* node) {
    Camera* camera = static_cast<Camera*>(AiNodeGetLocalData(node));
    if (camera == nullptr) return;
    delete camera;
    // Clearing the pointer lets the null checks in the other callbacks work; otherwise they would
    // find the address of a deleted record.
    AiNodeSetLocalData(node, nullptr);
}

bool finite(const AtVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Derivatives of a ray by one screen axis; a pair that is not finite becomes zero.
void ray_derivatives(const AtVector& origin, const AtVector& dir, const AtVector& offset_origin,
                     const AtVector& offset_dir, AtVector& d_origin, AtVector& d_dir) {
    // The divisor has to equal the step factor in CameraCreateRay, which moves the offset rays by
    // 0.001 of input.dsx or input.dsy. A direction that changes by 0.000002 over that step gives a
    // derivative of 0.002 for the full one.
    d_origin = (offset_origin - origin) / 0.001f;
    d_dir = (offset_dir - dir) / 0.001f;
    // Origin and direction derivatives are dropped together, so a ray that could not be traced
    // does not leave half a pair or pass a NaN on to the renderer.
    if (!finite(d_origin) || !finite(d_dir)) {
        d_origin = AtVector(0.0f, 0.0f, 0.0f);
        d_dir = AtVector(0.0f, 0.0f, 0.0f);
    }
}

// Traces a primary ray and two slightly shifted ones for each camera sample, and turns the
// differences into derivatives. The camera record is read through a const pointer and the working
// values are locals, since Arnold calls this from many threads at once.
void CameraCreateRay(const AtNode* node, const AtCameraInput& input, AtCameraOutput& output, uint16_t) {
    const Camera* camera = static_cast<const Camera*>(AiNodeGetLocalData(node));
    const AtVector zero(0.0f, 0.0f, 0.0f);
    // Everything is zeroed first so that the early return below hands back a complete ray, with
    // zero weight, when there is no record or the camera type is unknown.
    output.origin = output.dir = zero;
    output.dOdx = output.dOdy = output.dDdx = output.dDdy = zero;
    if (camera == nullptr || (camera->camera_type != 0 && camera->camera_type != 1)) {
        output.weight = AtRGB(0.0f, 0.0f, 0.0f);
        return;
    }
    const bool thin_lens = camera->camera_type == 0;

    // Retries draw from a state seeded from this sample's inputs, so every sample gets the
    // same numbers at any thread count and in every run. The thin lens retries only rays that
    // its optical vignetting blocks.
    const bool retries_possible = camera->enable_dof && camera->vignetting_retries > 0 &&
                                  (!thin_lens || camera->optical_vignetting > 0.0f);
    // The optional keeps the seeded scope alive until the function returns. Declared inside the
    // if, the scope would end before the first ray is traced.
    std::optional<Xor128SeededScope> seeded;
    if (retries_possible) {
        uint32_t seed_words[5];
        const float seed_values[5] = {input.sx, input.sy, input.lensx, input.lensy, input.time};
        // Copies the bit patterns of the five floats instead of converting their values, so inputs
        // that differ only in a small fraction still give different seed words. Both arrays hold
        // 20 bytes.
        std::memcpy(seed_words, seed_values, sizeof seed_words);
        seeded.emplace(seed_words, 5);
    }

    double r1 = static_cast<double>(input.lensx);
    double r2 = static_cast<double>(input.lensy);

    // The primary ray, then the offset rays, which reuse the lens sample it ended with.
    const float x1 = input.sx + 0.001f * input.dsx;
    const float y1 = input.sy + 0.001f * input.dsy;
    // Index 0 is the primary ray, 1 the ray shifted in x and 2 the ray shifted in y. The arrays of
    // origins, directions and weights use the same order.
    const double xs[3] = {input.sx, x1, input.sx}, ys[3] = {input.sy, input.sy, y1};
    AtVector origins[3] = {zero, zero, zero}, dirs[3] = {zero, zero, zero};
    AtRGB weights[3] = {AtRGB(1.0f, 1.0f, 1.0f), AtRGB(1.0f, 1.0f, 1.0f), AtRGB(1.0f, 1.0f, 1.0f)};
    if (thin_lens) {
        // The thin lens's offset rays take the primary's lens point.
        Eigen::Vector2d lens_sample(0.0, 0.0);
        // The primary has to go first because lens_sample carries its lens point to the other two.
        // If each ray picked its own point, the differences would measure the jump across the lens
        // instead of the step on the screen. The flag k > 0 tells the tracer that it has a shifted
        // ray, and the try count starts again for each ray.
        for (int k = 0; k < 3; ++k) {
            int tries = 0;
            camera->trace_ray_fw_thinlens(tries, xs[k], ys[k], origins[k], dirs[k], weights[k], r1, r2, k > 0,
                                          &lens_sample);
        }
    } else {
        trace_po_sample(*camera, lens_system(camera->lens_model), xs, ys, r1, r2, origins, dirs, weights);
    }
    const AtVector &origin = origins[0], &dir = dirs[0], &origin_x = origins[1], &dir_x = dirs[1],
                   &origin_y = origins[2], &dir_y = dirs[2];
    const AtRGB& weight = weights[0];

    output.origin = origin;
    output.dir = dir;
    ray_derivatives(origin, dir, origin_x, dir_x, output.dOdx, output.dDdx);
    ray_derivatives(origin, dir, origin_y, dir_y, output.dOdy, output.dDdy);
    // Only the primary's weight is used; the shifted rays serve the derivatives alone.
    output.weight = weight * camera->exposure;
}

// Maps a point to the screen as a pinhole would, by dividing by the half width of the view at the
// point's depth. With tan_half_fov = 0.5, z = -10 and x = 2.5 the half width is 5 and screen.x is
// 0.5. Lens effects such as distortion are not part of it.
bool CameraReverseRay(const AtNode* node, const AtVector& point, float, AtVector2& screen) {
    const Camera* camera = static_cast<const Camera*>(AiNodeGetLocalData(node));
    if (camera == nullptr) return false;
    const double a = std::fabs(camera->tan_half_fov * static_cast<double>(point.z));
    // The lower bound keeps the division finite for points in the camera plane, where z is 0.
    const double s = 1.0 / std::max(a, 0.001);
    screen.x = static_cast<float>(static_cast<double>(point.x) * s);
    screen.y = static_cast<float>(static_cast<double>(point.y) * s);
    return true;
}

// The entries are matched by position, so their order has to follow Arnold's struct. The unnamed
// namespace matters too: the filter and the imager define tables and callbacks with the same
// names, which would otherwise clash when linked.
AtCommonMethods ai_common_mtds = {nullptr, nullptr, Parameters, Initialize, Update, Finish};
AtCameraNodeMethods ai_cam_mtds = {CameraCreateRay, CameraReverseRay};
AtNodeMethods ai_node_mtds = {&ai_common_mtds, &ai_cam_mtds};

ai_install_PluginInitialize(ai_common_mtds, PluginInitialize);
ai_install_PluginCleanup(ai_common_mtds, PluginCleanup);
}  // namespace

extern "C" {
// The one name for the tables that is visible outside; it points to objects that live as long as
// the library is loaded.
AI_API const AtNodeMethods* vorlikMethods = &ai_node_mtds;
}

// Fills in the entry Arnold reads when it loads the node. The node type has to agree with the
// method table, because it decides how Arnold interprets the second pointer in ai_node_mtds.
void registerVorlikCamera(AtNodeLib* node) {
    node->node_type = AI_NODE_CAMERA;
    node->output_type = AI_TYPE_NONE;
    node->name = names::vorlik_camera.c_str();
    node->methods = vorlikMethods;
    write_version(node);
}
