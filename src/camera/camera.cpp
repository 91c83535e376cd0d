/*
 * Turns node parameters and render options into the Camera record that the tracers and the filter
 * read, and forwards the filter's splats to the accumulation buffers. Both readers need
 * options_node set, and the parameter reader needs camera_node too. camera_model_specific_setup
 * and get_bidirectional_status work on the values that get_vorlik_camera_params stores, so they
 * come after it. The width taken from the options is the row length for pixel indices, so it must
 * be known before any splat is placed. An unusable number is replaced or clamped and the set-up
 * goes on, while progressive rendering can abort the render.
 */
#include "camera/camera.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "accumulation/splat_buffer.h"
#include "camera/camera_parameters.h"
#include "camera/samplers.h"
#include "camera/scene_units.h"
#include "camera/thin_lens_aberrations.h"
#include "lens_models/lens_names.h"

namespace {
AtProfiledLockable l_critsec;

// The most retries a blocked camera ray gets.
constexpr int max_vignetting_retries = 10000;
constexpr int default_vignetting_retries = 15;
// A float parameter inside the range the camera's arithmetic survives; anything else
// (not finite, absurd) is replaced by the default, with a warning naming the parameter.
float usable_float(const AtNode* node, const char* name)
{
    // The name must be in the parameter table: the lookup answers an unknown name with its first
    // entry, sensor_width, whose range and default would then apply.
    const CameraFloatParameter& p = camera_float_parameter(name);
    const float value = AiNodeGetFlt(node, AtString(name));
    // NaN fails both comparisons and infinities lie outside every finite bound, so neither needs a
    // test of its own.
    if (value >= p.low && value <= p.high) return value;
    AiMsgWarning("[VORLIK CAMERA] %s %g cannot be used, using its default %g.", name, static_cast<double>(value),
                 static_cast<double>(p.default_value));
    return p.default_value;
}

constexpr int max_bidir_sample_mult = 100;
// The widest f-stop of a lens: below it the thin lens's aperture outgrows any real lens.
constexpr double thin_lens_widest_fstop = 0.5;
// The shortest focal length the thin lens takes without a warning (mm).
constexpr float thin_lens_shortest_focal_length = 1.0f;

// An enum or count parameter within [low, high]; anything else becomes the fallback, with a warning.
int usable_int(const AtNode* node, const char* name, int low, int high, int fallback)
{
    const int value = AiNodeGetInt(node, AtString(name));
    if (value >= low && value <= high) return value;
    AiMsgWarning("[VORLIK CAMERA] %s %d is not one of the values %d to %d, using %d.", name, value, low, high,
                 fallback);
    return fallback;
}

}  // namespace

// The lock is held across calls rather than by a scope, so every path that enters, early returns
// included, must also leave.
void vorlik_crit_sec_enter() { l_critsec.lock(); }
void vorlik_crit_sec_leave() { l_critsec.unlock(); }

bool is_vorlik_camera(const AtNode* node) { return node != nullptr && AiNodeIs(node, names::vorlik_camera); }

Camera* render_camera_record(AtUniverse* universe)
{
    // The local data is cast only after the node type is confirmed, because another camera's local
    // data is not a Camera. Callers must handle the null result.
    AtNode* camera = AiUniverseGetCamera(universe);
    return is_vorlik_camera(camera) ? static_cast<Camera*>(AiNodeGetLocalData(camera)) : nullptr;
}

// Loading the default design gives the lens block usable constants before any parameter has been
// read.
Camera::Camera() { load_lens_constants(default_lens_model); }

Camera::~Camera()
{
    bokeh_image.invalidate();
    destroy_buffers();
}

void Camera::get_arnold_options()
{
    // These are the full frame's dimensions, not those of a render region. coords_to_linear_pixel
    // multiplies rows by this width, so changing it invalidates indices computed earlier.
    width = static_cast<uint32_t>(AiNodeGetInt(options_node, AtString("xres")));
    height = static_cast<uint32_t>(AiNodeGetInt(options_node, AtString("yres")));
}

void Camera::get_vorlik_camera_params()
{
    const AtNode* node = camera_node;
    // Read first, because the f-stop, focal length and focus checks below depend on the camera
    // type.
    camera_type = usable_int(node, "camera_type", 0, 1, 0);

    units = usable_int(node, "units", 0, units_automatic, units_cm);
    // Cleared on each read so that no earlier scale lingers; it ends up non-zero only when units
    // stays automatic with a valid length.
    scene_unit_meters = 0.0;
    if (units == units_automatic) {
        const float meters_per_unit = AiNodeGetFlt(options_node, AtString("meters_per_unit"));
        units = resolve_units(units, meters_per_unit);
        if (units == units_automatic) {
            scene_unit_meters = static_cast<double>(meters_per_unit);
            if (!scene_unit_length_valid(scene_unit_meters)) {
                AiMsgWarning("[VORLIK CAMERA] meters_per_unit %g is no length, using centimetres.",
                             static_cast<double>(meters_per_unit));
                units = units_cm;
                scene_unit_meters = 0.0;
            }
        }
    }

    sensor_width = static_cast<double>(usable_float(node, "sensor_width"));
    enable_dof = AiNodeGetBool(node, AtString("enable_dof"));
    // The render option can only switch depth of field off; it never turns on what the node
    // disabled.
    if (AiNodeGetBool(options_node, AtString("ignore_dof"))) enable_dof = false;
    const float requested_fstop = usable_float(node, "fstop");
    // For camera_type 1 this floor is final: an f-stop of 0 becomes 0.01. For camera_type 0 the
    // next check raises the same 0 to 0.5. Either way the later division by fstop cannot meet
    // zero.
    fstop = static_cast<double>(clamp_min(requested_fstop, 0.01f));
    // The thin lens at 0 (the default), negative and tiny f-stops: as wide as a lens opens.
    if (camera_type == 0 && !(fstop >= thin_lens_widest_fstop)) {
        AiMsgWarning("[VORLIK CAMERA] f-stop %g gives the thin lens no usable aperture: rendering at f/%g, the widest "
                     "a lens opens.",
                     static_cast<double>(requested_fstop), thin_lens_widest_fstop);
        fstop = thin_lens_widest_fstop;
    }
    // Read raw, because usable_float would replace an infinite value by the default of 150 instead
    // of focusing far away. Both 1e20 and infinity become 1e8 cm here, while NaN fails the
    // comparison and gets the default below.
    const float requested_focus = AiNodeGetFlt(node, AtString("focus_dist"));
    if (requested_focus >= camera_focus_infinity) {
        AiMsgWarning("[VORLIK CAMERA] focus_dist %g is beyond any usable distance, focusing at infinity.",
                     static_cast<double>(requested_focus));
        focus_dist = camera_focus_infinity_cm;
    } else {
        focus_dist = static_cast<double>(usable_float(node, "focus_dist"));
    }
    aperture_blades = AiNodeGetInt(node, AtString("aperture_blades_vorlik"));
    exposure = usable_float(node, "exp");
    // The parameter's range admits zero and negative values, so they need this second check.
    if (!(exposure > 0.0f)) {
        AiMsgWarning("[VORLIK CAMERA] exp %g gives a %s frame, using %g.", static_cast<double>(exposure),
                     exposure == 0.0f ? "black" : "negative", static_cast<double>(camera_float_default("exp")));
        exposure = camera_float_default("exp");
    }

    // The id must be valid before it selects a name or a set of lens constants, so a bad one is
    // replaced here. The constants themselves are not loaded by this function.
    lens_model = AiNodeGetInt(node, AtString("lens_model"));
    if (!lens_id_valid(lens_model)) {
        AiMsgWarning("[VORLIK CAMERA] Lens model %d is not one of the %d designs, using %s.", lens_model,
                     lens_model_count, LensModelNames[default_lens_model]);
        lens_model = default_lens_model;
    }

    // Scales to micrometres: the default 550 becomes 0.55.
    wavelength = 0.001 * static_cast<double>(usable_float(node, "wavelength"));
    extra_sensor_shift = usable_float(node, "extra_sensor_shift");
    // The parameter's range has almost no lower limit, so zero and negative lengths arrive here
    // and end at 0.01. The field of view divides by this value.
    focal_length = clamp_min(usable_float(node, "focal_length_vorlik"), 0.01f);
    if (camera_type == 0 && focal_length < thin_lens_shortest_focal_length)
        AiMsgWarning("[VORLIK CAMERA] focal_length_vorlik %g mm sees a field too wide for any image; the frame will "
                     "show no features.", static_cast<double>(focal_length));
    // Compares in millimetres: a focus of 3 cm is 30 mm, which lies within a 35 mm focal length.
    // The value is kept; only the warning is given.
    if (camera_type == 0 && focus_dist * millimetres_per_centimetre <= static_cast<double>(focal_length))
        AiMsgWarning("[VORLIK CAMERA] focus_dist %g cm lies within the focal length (%g mm): nothing can be in focus.",
                     focus_dist, static_cast<double>(focal_length));
    optical_vignetting = usable_float(node, "optical_vignetting");
    optical_vignetting_radius = 1.0f;
    abb_spherical = clamp(usable_float(node, "abb_spherical"), 0.001f, 0.999f);
    abb_distortion = usable_float(node, "abb_distortion");
    abb_coma = usable_float(node, "abb_coma");
    abb_chromatic = usable_float(node, "abb_chromatic");
    abb_chromatic_type = usable_int(node, "abb_chromatic_type", 0, 1, 0);
    // Clamped without a warning, so even the default of 0 is stored as 0.01.
    bokeh_circle_to_square = clamp(usable_float(node, "bokeh_circle_to_square"), 0.01f, 0.99f);
    // Stored inverted: a parameter of 0 gives 1 and 0.25 gives 0.75. Negative parameters also end
    // at 1, and those above 1 end at 0.
    anamorphic_squeeze = clamp(1.0f - usable_float(node, "bokeh_anamorphic"), 0.0f, 1.0f);
    bokeh_enable_image = AiNodeGetBool(node, AtString("bokeh_enable_image"));
    bokeh_image_path = AiNodeGetStr(node, AtString("bokeh_image_path"));
    // A negative multiplier gives every spread sample the fewest splats, 4; beyond the largest
    // multiplier a user could mean, every sample would take the most, 2000.
    bidir_sample_mult = AiNodeGetInt(node, AtString("bidir_sample_mult"));
    // Only the upper end is capped. Zero passes through and makes get_bidirectional_status turn
    // the filter's sampling off.
    if (bidir_sample_mult > max_bidir_sample_mult) {
        AiMsgWarning("[VORLIK CAMERA] bidir_sample_mult %d is above %d, using %d.", bidir_sample_mult,
                     max_bidir_sample_mult, max_bidir_sample_mult);
        bidir_sample_mult = max_bidir_sample_mult;
    }
    bidir_add_energy_minimum_luminance = static_cast<double>(usable_float(node, "bidir_add_energy_minimum_luminance"));
    bidir_add_energy = usable_float(node, "bidir_add_energy");
    bidir_add_energy_transition = usable_float(node, "bidir_add_energy_transition");
    // Bounded so that no retry counter can overflow; a negative value would trace no camera
    // ray at all, a black frame, and falls back to the default.
    vignetting_retries = std::min(AiNodeGetInt(node, AtString("vignetting_retries")), max_vignetting_retries);
    // Zero is kept: a ray is then traced once without retries.
    if (vignetting_retries < 0) {
        AiMsgWarning("[VORLIK CAMERA] vignetting_retries %d would trace no camera ray, using %d.", vignetting_retries,
                     default_vignetting_retries);
        vignetting_retries = default_vignetting_retries;
    }
    enable_bidir_transmission = AiNodeGetBool(node, AtString("enable_bidir_transmission"));
    enable_skydome = AiNodeGetBool(node, AtString("enable_skydome"));
}

void Camera::camera_model_specific_setup()
{
    // Uses the already clamped focal length and f-stop. A 36 mm sensor at 35 mm gives a field of
    // view of about 0.95 radians, and at f/0.5 an aperture radius of 35 mm, stored as 3.5 because
    // this radius is in centimetres.
    if (camera_type == 0) {
        fov = static_cast<float>(2.0 * std::atan(sensor_width / (2.0 * static_cast<double>(focal_length))));
        tan_half_fov = std::tan(static_cast<double>(fov) / 2.0);
        aperture_radius = (static_cast<double>(focal_length) / (2.0 * fstop)) / millimetres_per_centimetre;
        // A cosine of 1 means the sensor's corner cannot be told apart from the axis in single
        // precision.
        coma_amount_finite = coma_corner_cosine(static_cast<float>(sensor_width), focal_length) < 1.0f;
    } else if (camera_type == 1) {
        polynomial_lens_setup();
    }
}

bool Camera::get_bidirectional_status(AtUniverse* universe) const
{
    // enable_dof already includes the ignore_dof option, so that option disables bidirectional
    // sampling as well.
    if (!enable_dof) {
        AiMsgWarning("[VORLIK BIDIRECTIONAL] Depth of field is disabled, disabling bidirectional sampling.");
        return false;
    }
    if (bidir_sample_mult == 0) {
        AiMsgWarning("[VORLIK BIDIRECTIONAL] Bidirectional samples are set to 0, filter will not execute.");
        return false;
    }
    // Reached only when the filter would otherwise run, so a progressive render with depth of
    // field off or a multiplier of 0 is not aborted.
    if (AiNodeGetBool(AiUniverseGetOptions(universe), AtString("enable_progressive_render"))) {
        AiMsgError("[VORLIK BIDIRECTIONAL] Progressive rendering is not supported.");
        AiRenderAbort(AiUniverseGetRenderSession(universe), AI_BLOCKING);
        return false;
    }
    return true;
}

void Camera::destroy_buffers() { splats.clear(); }

int Camera::coords_to_linear_pixel(int x, int y) const
{
    // Row by row: with a width of 1920, pixel (5, 2) is 2 * 1920 + 5 = 3845. Nothing is
    // range-checked, so an x equal to the width would land on the next row's first pixel; callers
    // must pass coordinates inside the frame.
    return static_cast<int>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y) * width);
}

float Camera::additional_luminance_soft_trans(float luminance) const
{
    return additional_luminance(luminance, bidir_add_energy_minimum_luminance, bidir_add_energy_transition,
                                bidir_add_energy);
}

void Camera::add_to_buffer(AOVData& entry, int pixel, AtRGBA value, float added_luminance, float depth,
                           AtAOVSampleIterator*, float weight, AtRGB colour_weight)
{
    splats.put_regular(entry, pixel, value, added_luminance, depth, weight, colour_weight);
}

void Camera::add_to_buffer_cryptomatte(AOVData& entry, int pixel, const std::map<float, float>& ids, float weight)
{
    splats.put_cryptomatte(entry, pixel, ids, weight);
}

void Camera::filter_and_add_to_buffer_new(int px, int py, float depth, AtAOVSampleIterator*,
                                          const std::vector<std::map<float, float>>& cache,
                                          const std::vector<AtRGBA>& values, float inv_density)
{
    SplatSource source;
    // The source borrows the caller's vectors through plain pointers, so they must stay alive and
    // keep their size until put returns.
    source.values = values.data();
    source.value_count = values.size();
    source.crypto_cache = cache.data();
    source.crypto_count = cache.size();
    source.depth = depth;
    // The white colour weight gives the three channels equal shares, leaving inv_density as the
    // only scale.
    splats.put(coords_to_linear_pixel(px, py), source, 1.0f * inv_density, AtRGB(1.0f, 1.0f, 1.0f));
}
