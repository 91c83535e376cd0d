// The thin lens forwards (the camera ray: pinhole direction, aperture sample, focus plane,
// coma and optical vignetting, with retries of blocked rays) and backwards (a defocused
// sample followed from fresh aperture points through its image point onto the sensor).
#include "camera/thin_lens.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "camera/camera.h"
#include "camera/film.h"
#include "camera/filter_random.h"
#include "camera/retries.h"
#include "camera/samplers.h"
#include "camera/scene_units.h"
#include "camera/thin_lens_aberrations.h"

namespace {
// The camera ray's single try, inlined into its retry loop: a call per ray costs a sample a
// sixth more.
[[gnu::always_inline]] inline bool forward_try(const Camera& c, double sx, double sy, Eigen::Vector2d lens,
                                               bool differential, AtVector& origin, AtVector& dir)
{
    AtVector2 s(static_cast<float>(sx), static_cast<float>(sy));
    if (c.abb_distortion > 0.0f) s = barrelDistortion(s, c.abb_distortion);

    const double half_sensor = 0.5 * c.sensor_width;
    // Screen x of -1 to 1 spans the sensor's width at z = -focal_length. With a sensor 3.6 wide
    // and a focal length of 5, s.x = 1 gives (1.8, y, -5) before normalising.
    const AtVector pinhole = AiV3Normalize(AtVector(static_cast<float>(half_sensor * s.x),
                                                    static_cast<float>(half_sensor * s.y), -c.focal_length));

    // lens is a copy, so the squeeze stays here. The sample that trace_ray_fw_thinlens stores is
    // unsqueezed, and the offset rays that reuse it are squeezed once, not twice.
    lens(0) = static_cast<double>(c.anamorphic_squeeze) * lens(0);
    const AtVector lens_point(static_cast<float>(c.aperture_radius * lens(0)),
                              static_cast<float>(c.aperture_radius * lens(1)), 0.0f);

    // Every lens point of this screen position aims at the pinhole ray's point
    // on the focus plane z = -focus_dist.
    const float z = linear_interpolate(0.0f, pinhole.z, 1.0f);
    // The distance along the ray to the focus plane, not the depth: with z = -0.8 and a focus
    // distance of 100 it is 125, which puts the point at z = -100.
    const float focus_t = static_cast<float>(std::fabs(c.focus_dist / static_cast<double>(z)));
    const AtVector focus_point = pinhole * focus_t;
    AtVector d = AiV3Normalize(focus_point - lens_point);

    // Without coma the direction stays as it is, unless the coma amount is not a number.
    if (c.abb_coma != 0.0f || !c.coma_amount_finite) {
        const float phi =
            abb_coma_multipliers(static_cast<float>(c.sensor_width), c.focal_length, pinhole, lens) * c.abb_coma;
        d = abb_coma_perturb(d, d, phi, false);
    }

    // Differential rays skip the test, so they cannot be blocked at the rim of the vignette. A
    // blocked ray leaves before origin and dir are written, so these keep their earlier values.
    if (c.optical_vignetting > 0.0f && !differential &&
        !empericalOpticalVignettingSquare(lens_point, d, static_cast<float>(c.aperture_radius),
                                          c.optical_vignetting_radius, c.optical_vignetting,
                                          lerp_squircle_mapping(c.bokeh_circle_to_square)))
        return false;

    const float factor = scene_unit_factor(thin_lens_unit_factors, c.units, c.scene_unit_meters);
    origin = lens_point * factor;
    // The positive factor changes the length of dir and not its direction; trace_ray_fw_thinlens
    // normalises it again.
    dir = d * factor;
    return true;
}
}  // namespace

// The same single try for callers elsewhere, such as the retry estimate, which needs one try
// without the loop.
bool thin_lens_forward_try(const Camera& c, double sx, double sy, Eigen::Vector2d lens, bool differential,
                           AtVector& origin, AtVector& dir)
{
    return forward_try(c, sx, sy, lens, differential, origin, dir);
}

// Retries until a lens point gets past the vignetting. On return r1 and r2 hold the draws of the
// last try, and lens_sample, when given, its lens point, so that offset rays can go through the
// same point. The weight is written only when no try passed.
void Camera::trace_ray_fw_thinlens(int& tries, double sx, double sy, AtVector& origin, AtVector& dir,
                                   AtRGB& weight, double& r1, double& r2, bool differential,
                                   Eigen::Vector2d* lens_sample) const
{
    // Without depth of field every further try is the first again.
    const bool accepted = run_tries(vignetting_retries, tries, [&](int t) {
        Eigen::Vector2d lens(0.0, 0.0);
        // An offset ray reuses the primary ray's lens point; a fresh one would make the difference
        // between the rays measure the lens instead of the pixel.
        if (enable_dof && differential && lens_sample != nullptr) {
            lens = *lens_sample;
        } else if (enable_dof) {
            // The first try keeps the caller's draws, and only a retry takes numbers from the
            // thread's generator. A sample that passes at once thus leaves the generator where it
            // was.
            if (!differential && t > 0) {
                r1 = xor128_uniform();
                r2 = xor128_uniform();
            }
            lens = thin_lens_unit_aperture(*this, r1, r2);
            if (lens_sample != nullptr) *lens_sample = lens;
        }
        return forward_try(*this, sx, sy, lens, differential, origin, dir);
    }, !enable_dof);
    dir = AiV3Normalize(dir);
    if (!accepted) weight = AtRGB(0.0f, 0.0f, 0.0f);
}

namespace {
// The thin lens equation for a plane at distance focus in front of the lens. The result is
// negative: focal length 5 and focus 100 give 500 / -105 = -4.76. thinlens_sample gets the same
// value for a point at z = -100, so a point in focus meets the sensor plane without spread. Those
// who use it as a length along a ray take the absolute value.
float image_distance_of_focus(float focal_length, double focus)
{
    const double g = static_cast<double>(-focal_length);
    return static_cast<float>(((-focus) * g) / (g - focus));
}
}  // namespace

float thinlens_focus_image_distance(float focal_length, double focus_dist)
{
    return image_distance_of_focus(focal_length, focus_dist);
}

// The offset moves the focus distance, not the image distance; chromatic aberration uses it to
// focus the colours at different depths.
float thinlens_focus_image_distance_shifted(float focal_length, double focus_dist, float offset)
{
    return image_distance_of_focus(focal_length, static_cast<double>(offset) + focus_dist);
}

// Compares the image distance i of the point with j of the focus plane and scales the aperture
// radius by their relative gap, as similar triangles give. The result is zero in focus.
float thinlens_coc(AtVector p, int camera_type, float focal_length, double focus_dist, double aperture_radius)
{
    float c = static_cast<float>(focus_dist);
    float a = static_cast<float>(aperture_radius);
    // Brings both cameras to a radius in millimetres and a focus distance in centimetres: the thin
    // lens holds both in centimetres, the polynomial lens both in millimetres.
    if (camera_type == 0) {
        a = 10.0f * a;
    } else if (camera_type == 1) {
        c = c / 10.0f;
    }
    const float f = focal_length;
    const float z = p.z;
    // With focal length 5, focus 100 and z = -50, i is -4.545 and j is -4.762, a gap of 0.048 of
    // the radius.
    const float i = (z * (-f)) / (z - f);
    const float j = (f * c) / ((-f) - c);
    return std::fabs(((i - j) * a) / i);
}

// Solves ru + k * ru^3 = rd for the radius ru by the closed form of the cubic, then scales the
// point to it. For k = 1 and rd = 2 the root is 1, so the point moves halfway to the centre. k
// must be positive, as it is a divisor and stands under the square root; the caller tests this.
AtVector2 inverseBarrelDistortion(AtVector2 p, float k)
{
    const float rd = std::sqrt(p.x * p.x + p.y * p.y);
    // The centre stays where it is, and the ratio below would divide by zero.
    if (rd == 0.0f) return AtVector2(0.0f, 0.0f);
    const double kd = static_cast<double>(k);
    const double r = static_cast<double>(rd);
    const double A = kd * 9.0 * kd * r;
    const double B = kd * 27.0 * kd * kd * kd * r * r + kd * 4.0 * kd * kd;
    const float t = static_cast<float>(std::pow(1.7320508075688772 * std::sqrt(B) + A, 0.3333333333333333));
    const double td = static_cast<double>(t);
    const float ru = static_cast<float>(td / (2.620741394208897 * kd) - 0.8735804647362989 / td);
    const float ratio = ru / rd;
    return AtVector2(p.x * ratio, p.y * ratio);
}

float Camera::get_image_dist_focusdist_thinlens() const
{
    return thinlens_focus_image_distance(focal_length, focus_dist);
}

float Camera::get_image_dist_focusdist_thinlens_abberated(float offset) const
{
    return thinlens_focus_image_distance_shifted(focal_length, focus_dist, offset);
}

float Camera::get_coc_thinlens(AtVector p) const
{
    return thinlens_coc(p, camera_type, focal_length, focus_dist, aperture_radius);
}

namespace {
// The point at the given distance from the lens plane on the ray from the lens centre through q.
AtVector image_point_on(const AtVector& q, float image_distance)
{
    const AtVector nq = AiV3Normalize(q);
    // The absolute value keeps the image on q's side of the lens, at negative z for a point in
    // front of the camera, instead of mirrored behind it. thinlens_pixel_position counts on this
    // layout.
    return nq * std::fabs(image_distance / nq.z);
}
}  // namespace

// Gathers what depends on the sample alone, so that it is worked out once and shared by the
// attempts, which differ in their lens point.
ThinlensSample thinlens_sample(const Camera& camera, AtVector Pc)
{
    ThinlensSample s;
    s.Pc = Pc;
    s.direction = AiV3Normalize(Pc);
    s.distance = AiV3Length(Pc);
    const float f = camera.focal_length;
    s.image_distance = (Pc.z * (-f)) / (Pc.z - f);
    s.focus_image_distance = camera.get_image_dist_focusdist_thinlens();
    // Built as direction times distance, the form coma_point takes in thinlens_ray, where coma
    // turns the direction and leaves the distance.
    s.coma_free_point = s.direction * s.distance;
    s.coma_free_image_point = image_point_on(s.coma_free_point, s.image_distance);
    return s;
}

// A point on the unit aperture, shared by the camera ray and the backward attempts so that both
// see the same lens shape. The bokeh image goes before the polygon and the polygon before the
// disk; the spherical bias and the blend to the square act on the disk alone.
Eigen::Vector2d thin_lens_unit_aperture(const Camera& camera, double r1, double r2)
{
    Eigen::Vector2d u(0.0, 0.0);
    if (camera.bokeh_enable_image) {
        camera.bokeh_image.bokehSample(static_cast<float>(r1), static_cast<float>(r2), u);
    } else if (camera.aperture_blades > 1) {
        camera.lens_sample_triangular_aperture(u(0), u(1), r1, r2, 1.0, camera.aperture_blades);
    } else {
        concentricDiskSample(static_cast<float>(r1), static_cast<float>(r2), u, camera.abb_spherical,
                             camera.bokeh_circle_to_square);
    }
    return u;
}

Eigen::Vector2d thinlens_aperture_point(const Camera& camera, uint32_t seed)
{
    const Eigen::Vector2d draws = filter_aperture_draws(seed, camera.bokeh_enable_image);
    const Eigen::Vector2d u = thin_lens_unit_aperture(camera, draws(0), draws(1));
    // The squeeze is applied here because thinlens_ray takes the aperture point as it is, whereas
    // the forward try squeezes its own.
    return Eigen::Vector2d(static_cast<double>(camera.anamorphic_squeeze) * u(0), u(1));
}

// Follows one lens point to the image side: the ray leaves the lens towards the sample's image
// point, and its crossing with the sensor is found later by thinlens_sensor_distance. The aperture
// point must already carry the squeeze.
ThinlensRay thinlens_ray(const Camera& camera, const ThinlensSample& sample, const Eigen::Vector2d& aperture)
{
    ThinlensRay ray;
    ray.lens_point = AtVector(static_cast<float>(camera.aperture_radius * aperture(0)),
                              static_cast<float>(camera.aperture_radius * aperture(1)), 0.0f);

    // Reverse coma: the sample's direction turned back by the coma of this lens point.
    // Without coma the sample's direction stays as it is, unless the coma amount is not a number.
    const float phi = camera.abb_coma == 0.0f && camera.coma_amount_finite ? 0.0f
                                              : abb_coma_multipliers(static_cast<float>(camera.sensor_width),
                                                                     camera.focal_length, sample.direction, aperture) *
                                                    camera.abb_coma;
    AtVector image_point = sample.coma_free_image_point;
    ray.coma_point = sample.coma_free_point;
    // A phi that is not a number also passes this test and carries through to the image point.
    if (phi != 0.0f) {
        const AtVector towards_sample = AiV3Normalize(sample.Pc - ray.lens_point);
        // The amount of coma comes from this lens point, so the point and its image are made anew
        // for each attempt.
        ray.coma_point = abb_coma_perturb(towards_sample, sample.direction, phi, true) * sample.distance;
        image_point = image_point_on(ray.coma_point, sample.image_distance);
    }
    ray.dir = AiV3Normalize(image_point - ray.lens_point);

    if (camera.abb_chromatic > 0.0f) {
        const AtVector focus = ray.lens_point + ray.dir * std::fabs(sample.focus_image_distance / ray.dir.z);
        // How far off the axis the ray meets the focused image plane, as a slope (x / z, y / z).
        // It scales the colour shift, so a ray landing on the axis gets none.
        ray.landing_radius = AiV2Length(AtVector2(focus.x / focus.z, focus.y / focus.z));
    }
    return ray;
}

bool thinlens_vignetting_passes(const Camera& camera, const ThinlensRay& ray)
{
    if (!(camera.optical_vignetting > 0.0f)) return true;
    // The direction on the scene side, from the lens to the sample turned by coma. The bent
    // ray.dir on the image side would not match the direction the camera ray is tested with.
    const AtVector v = AiV3Normalize(ray.coma_point - ray.lens_point);
    return empericalOpticalVignettingSquare(ray.lens_point, v, static_cast<float>(camera.aperture_radius),
                                            camera.optical_vignetting_radius, camera.optical_vignetting,
                                            lerp_squircle_mapping(camera.bokeh_circle_to_square));
}

// Maps a 32-bit draw to -1, 0 or 1 in equal shares: 0 gives -1, 2147483648 gives floor(1.5 - 1) =
// 0, and the largest draw stays below 2 before the floor, so gives 1.
int thinlens_chromatic_channel(uint32_t draw)
{
    return static_cast<int>(std::floor((static_cast<double>(draw) / 4294967296.0) * 3.0) - 1.0);
}

// A channel is picked about one time in three, so a weight of 3 keeps the average colour
// unchanged.
AtRGB thinlens_chromatic_weight(int channel)
{
    if (channel < 0) return AtRGB(3.0f, 0.0f, 0.0f);
    if (channel == 0) return AtRGB(0.0f, 3.0f, 0.0f);
    return AtRGB(0.0f, 0.0f, 3.0f);
}

float thinlens_sensor_distance(const Camera& camera, const ThinlensSample& sample, const ThinlensRay& ray,
                               bool chromatic, int channel)
{
    if (!chromatic) return std::fabs(sample.focus_image_distance / ray.dir.z);
    const float c = static_cast<float>(channel);
    // Type 0 drops the sign, so channels -1 and 1 shift alike against channel 0; other types shift
    // them in opposite directions.
    const float a = camera.abb_chromatic_type == 0 ? std::fabs(c) : c;
    // With an amount of 0.1, a signed channel of -1 and a landing radius of 0.2, the focus
    // distance moves by -0.1. Channel 0 does not move.
    const float delta = ((camera.abb_chromatic * a) * 5.0f) * ray.landing_radius;
    return std::fabs(camera.get_image_dist_focusdist_thinlens_abberated(delta) / ray.dir.z);
}

AtVector2 thinlens_pixel_position(const Camera& camera, const ThinlensRay& ray, float sensor_distance,
                                  double aspect_ratio)
{
    const AtVector S = ray.lens_point + ray.dir * sensor_distance;
    const float scale = static_cast<float>((0.5 * camera.sensor_width) / static_cast<double>(-camera.focal_length));
    // Undoes the pinhole mapping of the camera ray. Both S.z and scale are negative, so the signs
    // cancel: with scale -0.36, S = (0.9, 0, -2.5) lands at screen x = 1.
    AtVector2 s((S.x / S.z) / scale, (S.y / S.z) / scale);
    // Distortion comes last here because the camera ray applies it first.
    if (camera.abb_distortion > 0.0f) s = inverseBarrelDistortion(s, camera.abb_distortion);
    const Eigen::Vector2d pixel =
        screen_to_region_pixel(camera, static_cast<double>(s.x), static_cast<double>(s.y), aspect_ratio);
    return AtVector2(static_cast<float>(pixel(0)), static_cast<float>(pixel(1)));
}

namespace {
// What one attempt finds before its probe is traced; no attempt's part depends on another's.
struct ThinlensAttempt {
    ThinlensRay ray;
    AtVector probe_dir;
    float probe_distance = 0.0f;
    // Without chromatic aberration the landing does not depend on the earlier attempts either.
    bool lands = false;
    // Set together with lands and meaningful only when that is true. Under chromatic aberration
    // both keep their defaults, and backproject_thinlens finds the landing itself.
    uint64_t index = 0;
};

// Attempts are prepared a few at a time.
constexpr uint32_t attempts_per_batch = 8;

// Carries a ray through to its buffer pixel: distance to the sensor, pixel position, then the
// region test. When this is false, index must not be used.
bool thinlens_landing(const Camera& camera, const FilterPixelValues& pixel, const ThinlensSample& geometry,
                      const ThinlensRay& ray, bool chromatic, int channel, uint64_t& index)
{
    const float t = thinlens_sensor_distance(camera, geometry, ray, chromatic, channel);
    const AtVector2 position = thinlens_pixel_position(camera, ray, t, pixel.aspect_ratio);
    return region_landing_pixel(static_cast<double>(position.x), static_cast<double>(position.y), pixel.buffer_width,
                                pixel.buffer_height, camera.width, index);
}

// The attempts of one batch, each step for all of them before the next: the attempts' chains
// of dependent arithmetic then run side by side.
void prepare_attempts(const Camera& camera, const FilterPixelValues& pixel, const FilterSampleValues& sample,
                      const ThinlensSample& geometry, uint32_t first, uint32_t count, bool chromatic,
                      ThinlensAttempt* batch)
{
    uint32_t seeds[attempts_per_batch];
    // Seeds follow from the attempt's number, not its place in the batch, so the batch size does
    // not change which lens points a sample gets. count must not exceed attempts_per_batch, the
    // size of these arrays.
    for (uint32_t k = 0; k < count; ++k) seeds[k] = filter_seed(sample.seed_key, first + k, 0u);
    Eigen::Vector2d apertures[attempts_per_batch];
    for (uint32_t k = 0; k < count; ++k) apertures[k] = thinlens_aperture_point(camera, seeds[k]);
    for (uint32_t k = 0; k < count; ++k) {
        // The batch array is used again for later attempts, so lands and index must go back to
        // their defaults.
        batch[k] = ThinlensAttempt();
        // Made in place: a copy from the callee's stores would stall on them.
        ::new (static_cast<void*>(&batch[k].ray)) ThinlensRay(thinlens_ray(camera, geometry, apertures[k]));
    }
    // The sample must see this point of the lens.
    for (uint32_t k = 0; k < count; ++k) {
        ThinlensAttempt& a = batch[k];
        // The lens point is in centimetres and camera_to_world works in scene units, so the
        // conversion has to come before the matrix.
        const AtVector lens_world = AiM4PointByMatrixMult(
            sample.camera_to_world,
            centimetres_to_scene_units(a.ray.lens_point, camera.units, camera.scene_unit_meters));
        a.probe_dir = AiV3Normalize(lens_world - sample.P);
        // Ends the probe at the lens, so that geometry beyond it does not count as blocking.
        a.probe_distance = AiV3Dist(sample.P, lens_world);
    }
    // The colour channel decides the landing, and it is drawn only for attempts that get past the
    // probe and the vignetting, so there is nothing to prepare yet.
    if (chromatic) return;
    for (uint32_t k = 0; k < count; ++k)
        batch[k].lands = thinlens_landing(camera, pixel, geometry, batch[k].ray, false, 0, batch[k].index);
}
}  // namespace

// Spreads one defocused sample over the film: attempts are made until splat_count of them have
// landed or the attempt limit is reached. False means the sample is not to be spread and nothing
// was done; true says nothing about how many splats landed. The count of attempts stays in the
// sample.
bool backproject_thinlens(const Camera& camera, const FilterPixelValues& pixel, FilterSampleValues& sample,
                          const SplatTarget& splat)
{
    if (!sample.spread) return false;
    const ThinlensSample geometry = thinlens_sample(camera, sample.Pc);
    const bool chromatic = camera.abb_chromatic > 0.0f;
    const uint32_t attempt_limit = static_cast<uint32_t>(sample.attempt_limit);
    int accepted = 0;
    ThinlensAttempt batch[attempts_per_batch];
    while (accepted < sample.splat_count && sample.attempt_index < attempt_limit) {
        // No more than the splats still wanted: each attempt lands one at most.
        const uint32_t wanted = static_cast<uint32_t>(sample.splat_count - accepted);
        // With 20 splats wanted and plenty of attempts left this prepares 8, with 3 wanted only 3.
        // The inner loop can therefore finish its batch without overshooting splat_count.
        const uint32_t prepared = std::min({attempts_per_batch, attempt_limit - sample.attempt_index, wanted});
        prepare_attempts(camera, pixel, sample, geometry, sample.attempt_index, prepared, chromatic, batch);
        // In order, as one at a time.
        for (uint32_t k = 0; k < prepared; ++k) {
            // Counted before any rejection, so blocked attempts use up the limit too and the loop
            // ends even when nothing can land.
            ++sample.attempt_index;
            const ThinlensAttempt& a = batch[k];
            // A landing outside the region needs no probe.
            if (!chromatic && !a.lands) continue;
            const AtRay probe = AiMakeRay(AI_RAY_UNDEFINED, sample.P, &a.probe_dir, a.probe_distance, pixel.sg);
            // A hit rejects the attempt unless the sample is sky, which is splatted whatever the
            // probe meets.
            if (AiTraceProbe(probe, pixel.sg) && !sample.sky) continue;
            if (!thinlens_vignetting_passes(camera, a.ray)) continue;

            AtRGB weight(1.0f, 1.0f, 1.0f);
            uint64_t index = a.index;
            if (chromatic) {
                // Each draw advances the thread's generator, so drawing earlier, or in another
                // order of attempts, would hand later attempts different colours.
                const int channel = thinlens_chromatic_channel(xor128());
                weight = thinlens_chromatic_weight(channel);
                if (!thinlens_landing(camera, pixel, geometry, a.ray, true, channel, index)) continue;
            }
            splat(index, weight);
            ++accepted;
        }
    }
    return true;
}
