#pragma once
// The per-render state of one "vorlik_camera" node, shared by the camera, the lens
// code and the bidirectional filter.
#include <ai.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "accumulation/aov_data.h"
#include "accumulation/interned_names.h"
#include "accumulation/splat_buffer.h"
#include "camera/image_data.h"
#include "lens_models/aperture_solvers.h"
#include "lens_models/pupil_frame.h"

struct Camera {
    // Selection.
    int lens_model = 0;
    int units = 0;
    double scene_unit_meters = 0.0;  // one scene unit in metres, used while units stays "automatic"
    int camera_type = 0;
    int abb_chromatic_type = 0;

    // Owned sub-objects.
    imageData bokeh_image;
    // The accumulation buffers; the four fields after it are views of its arrays.
    SplatBuffer splats;
    std::vector<float>& zbuffer = splats.zbuffer;
    std::vector<float>& zbuffer_debug = splats.zbuffer_debug;
    std::vector<AOVData>& aovs = splats.aovs;
    std::vector<float>& filter_weight_buffer = splats.filter_weight;

    // Per-lens constants (polynomial optics, millimetres).
    const char* lens_name = "";
    double outer_pupil_radius = 0.0;
    double inner_pupil_radius = 0.0;
    double overall_length = 0.0;
    double inner_pupil_distance = 0.0;
    double aperture_radius_limit = 0.0;
    double inner_pupil_curvature = 0.0;
    double outer_pupil_curvature = 0.0;
    double field_of_view = 0.0;
    double wide_open_fstop = 0.0;
    double wide_open_aperture_radius = 0.0;
    std::string inner_pupil_shape;
    std::string outer_pupil_shape;
    PupilShape outer_pupil_surface = PupilShape::spherical;  // outer_pupil_shape, parsed with the constants

    // Parameters.
    double focus_dist = 0.0;
    double sensor_width = 0.0;
    double fstop = 0.0;
    bool enable_dof = false;
    int vignetting_retries = 0;
    int aperture_blades = 0;
    bool bokeh_enable_image = false;
    AtString bokeh_image_path;
    int bidir_sample_mult = 0;
    double bidir_add_energy_minimum_luminance = 0.0;
    float bidir_add_energy = 0.0f;
    float bidir_add_energy_transition = 0.0f;
    bool enable_bidir_transmission = false;
    bool enable_skydome = false;
    float exposure = 0.0f;
    double wavelength = 0.0;
    float extra_sensor_shift = 0.0f;
    float focal_length = 0.0f;
    float optical_vignetting = 0.0f;
    float optical_vignetting_radius = 0.0f;
    float abb_spherical = 0.0f;
    float abb_coma = 0.0f;
    float abb_distortion = 0.0f;
    float abb_chromatic = 0.0f;
    float bokeh_circle_to_square = 0.0f;
    float anamorphic_squeeze = 0.0f;

    // Derived lens values.
    float fov = 0.0f;
    double tan_half_fov = 0.0;
    double aperture_radius = 0.0;
    double sensor_shift = 0.0;
    // Real lens: d(aperture point) / d(sensor point) on the axis at the camera's wavelength,
    // which the sensor-side solve adds, times the shift, to its Jacobian.
    Eigen::Matrix2d aperture_slope = Eigen::Matrix2d::Zero();
    // Real lens: where the primary rays' sensor-side solves start, over the film.
    SensorStartGrid sensor_starts;
    // Thin lens: the coma amount is finite for every ray (the sensor's corner lies off the axis),
    // so a coma of 0 leaves every ray as it is.
    bool coma_amount_finite = true;

    // Host links and image size.
    AtNode* camera_node = nullptr;
    AtNode* options_node = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    int xres = 0;
    int yres = 0;
    int region_min_x = 0;
    int region_min_y = 0;
    int region_max_x = 0;
    int region_max_y = 0;

    // Bidirectional state. The filter may switch sampling off while rendering.
    std::atomic<bool> bidir_enabled{false};
    float filter_width = 1.5f;
    uint64_t aov_count = 0;
    const AtString atstring_rgba = names::rgba;
    const AtString atstring_p = names::p;
    const AtString atstring_z = names::z;
    const AtString atstring_transmission = names::transmission;
    const AtString atstring_opacity = names::opacity;
    const AtString atstring_vorlik_ignore = names::vorlik_ignore;
    const AtString atstring_vorlik_time = names::vorlik_time;
    const AtString atstring_vorlik_debug = names::vorlik_debug;
    const AtString atstring_gaussian_filter = names::gaussian_filter;
    const AtString atstring_closest_filter = names::closest_filter;
    const AtString atstring_variance_filter = names::variance_filter;
    bool cryptomatte_found = false;
    std::atomic<bool> imager_messages_done{false};
    // The filter's work while rendering: camera samples walked and splats they took; the
    // warning that it runs far beyond the camera's own is given once a render. Every render
    // thread adds to the counts at every pixel, so they keep a cache line of their own, apart
    // from the settings beside them that the threads read at every sample.
    alignas(64) std::atomic<uint64_t> walked_samples{0};
    std::atomic<uint64_t> spread_splats{0};
    alignas(64) std::atomic<bool> splat_work_warned{false};
    bool cryptomatte_timed_out = false;
    // AOV name and type code of every output routed through the filter.
    std::vector<std::pair<AtString, int>> routed_output_types;

    // camera.cpp: life cycle and the reading of options and parameters. setup_camera
    // (vorlik_camera.cpp) runs the whole set-up of a render; own_node is the node that owns
    // this record, whose parameters are read when the render camera is no "vorlik_camera".
    Camera();
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;
    void setup_camera(AtUniverse* universe, AtNode* own_node = nullptr);
    void get_arnold_options();
    void get_vorlik_camera_params();
    void camera_model_specific_setup();
    bool get_bidirectional_status(AtUniverse* universe) const;
    void destroy_buffers();

    // filter/camera_aov_setup.cpp: the routed outputs and the accumulation buffers.
    // The cryptomatte wait, then the three set-ups below; a null sleep waits 50 ms.
    void setup_bidirectional_outputs(AtUniverse* universe, void (*sleep)() = nullptr);
    // False, with an error, when the universe has no operator node.
    bool setup_vorlik_aovs(AtUniverse* universe);
    void setup_crypto_aovs(AtUniverse* universe);
    void setup_filter(AtUniverse* universe);
    // A warning that names bidir_sample_mult when a distant sample would take hundreds of splats.
    void warn_of_splat_work() const;
    // The type code of each output routed through the filter, by AOV name, from the
    // options' "outputs" as the set-up leaves them.
    void record_routed_output_types(AtUniverse* universe);
    // The type code of a routed output, or 0 when none has that name.
    int routed_output_type(AtString aov_name) const;

    // lens_setup.cpp: the polynomial-optics branch of camera_model_specific_setup, and the
    // copy of a valid lens id's constants into the lens block.
    void polynomial_lens_setup();
    void load_lens_constants(int lens_id);

    // thin_lens.cpp, real_lens.cpp: forward tracers, one camera ray with up to
    // vignetting_retries retries. Thin lens: lens_sample, when given, receives the unit lens
    // point a primary ray ended with, and an offset ray of the same r1, r2 takes it from there
    // instead of drawing it again (the samplers are functions of r1, r2 alone).
    void trace_ray_fw_thinlens(int& tries, double sx, double sy, AtVector& origin, AtVector& dir, AtRGB& weight,
                               double& r1, double& r2, bool differential,
                               Eigen::Vector2d* lens_sample = nullptr) const;
    void trace_ray_fw_po(int& tries, double sx, double sy, AtVector& origin, AtVector& dir, AtRGB& weight,
                         double& r1, double& r2, bool differential) const;
    // real_lens.cpp: the filter's backward projection of a lens-frame point (mm) onto the film
    // through an aperture point of try t of attempt n of the first sample of the pixel (px, py)
    // of the render region;
    // sensor_position (film, mm) is written only when a try passes.
    bool trace_ray_bw_po(Eigen::Vector3d target, Eigen::Vector2d& sensor_position, int px, int py, int n,
                         AtMatrix camera_to_world, AtVector P, AtShaderGlobals* sg, float lambda, bool sky) const;

    // samplers.cpp: point of a regular polygon with corners on the circle of the given radius.
    void lens_sample_triangular_aperture(double& x, double& y, double r1, double r2, double radius,
                                         int blades) const;

    // lens_calibration.cpp: the aperture radius of the f-stop and the sensor shift of the focus.
    bool trace_ray_focus_check(double sensor_shift, double& distance) const;
    double camera_get_y0_intersection_distance(double sensor_shift) const;
    void trace_backwards_for_fstop(double requested_fstop, double& fstop_found, double& radius_found) const;
    double logarithmic_focus_search(double target_distance) const;
    double camera_set_focus_infinity() const;

    // lens_operations.cpp: lens operations on the lens ray state (x, y, dx, dy, wavelength),
    // and the design's pupils.
    double lens_evaluate(Eigen::VectorXd sensor, Eigen::VectorXd& out) const;
    void lens_pt_sample_aperture(Eigen::VectorXd& sensor, Eigen::VectorXd& aperture, double distance) const;
    double lens_lt_sample_aperture(Eigen::Vector3d scene, Eigen::Vector2d aperture, Eigen::VectorXd& sensor,
                                   Eigen::VectorXd& out, double wavelength) const;
    OuterPupil outer_pupil() const;
    // Whether a sensor ray on the lens's sensor reference plane passes the inner pupil.
    bool inside_inner_pupil(double x, double y, double dx, double dy) const;

    // thin_lens.cpp: thin-lens geometry of the filter: image distance
    // of the focus plane, plain and with the focus distance moved by offset, and the
    // circle-of-confusion measure of a camera-space point in centimetres.
    float get_image_dist_focusdist_thinlens() const;
    float get_image_dist_focusdist_thinlens_abberated(float offset) const;
    float get_coc_thinlens(AtVector p) const;

    // camera.cpp: adds into the buffers of the routed outputs through splats, each pixel's adds
    // under one guard.
    int coords_to_linear_pixel(int x, int y) const;
    float additional_luminance_soft_trans(float luminance) const;
    void add_to_buffer(AOVData& entry, int pixel, AtRGBA value, float added_luminance, float depth,
                       AtAOVSampleIterator* iterator, float weight, AtRGB colour_weight);
    void add_to_buffer_cryptomatte(AOVData& entry, int pixel, const std::map<float, float>& ids, float weight);
    void filter_and_add_to_buffer_new(int px, int py, float depth, AtAOVSampleIterator* iterator,
                                      const std::vector<std::map<float, float>>& cache,
                                      const std::vector<AtRGBA>& values, float inv_density);

    // filter/cryptomatte_coverage.cpp: the cryptomatte coverage of the iterator's
    // current sample for every rank layer, and the step back onto that sample.
    void cryptomatte_construct_cache(std::vector<std::map<float, float>>& cache, AtAOVSampleIterator* iterator,
                                     int sample_index) const;
    void reset_iterator_to_id(AtAOVSampleIterator* iterator, int sample_index) const;
};

// The process-wide set-up lock.
void vorlik_crit_sec_enter();
void vorlik_crit_sec_leave();

// Whether the node is a "vorlik_camera".
bool is_vorlik_camera(const AtNode* node);
// The Camera of the universe's render camera, or null when that camera is no "vorlik_camera".
Camera* render_camera_record(AtUniverse* universe);
