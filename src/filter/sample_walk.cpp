/*
 * Spreads the camera samples of one pixel over the render region as many weighted splats, and
 * hands the samples that cannot be spread to the ordinary filter accumulation. For each sample the
 * walk gathers position, depth and output values, picks a splat count from brightness and blur,
 * and lets the lens model project it back. Landings come in through a callback and are merged per
 * pixel before they reach the camera's splat buffer. Render threads share the camera, so its work
 * counters and on/off switch are changed atomically, while the tally belongs to one thread.
 */
#include "filter/sample_walk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "accumulation/interned_names.h"
#include "accumulation/landing_tally.h"
#include "accumulation/splat_buffer.h"
#include "camera/camera.h"
#include "camera/filter_random.h"
#include "camera/real_lens.h"
#include "camera/samplers.h"
#include "camera/scene_units.h"
#include "lens_models/aperture_solvers.h"

namespace {
// What a back-projection's landings add: the sample at its splat weight at each landing, merged
// by pixel in the render thread's tally.
struct SplatContext {
    Camera* camera;
    SplatSource source;
    float weight;
    uint64_t pixel_count;
    LandingTally* tally;

    // The tally delivers a summed colour weight, and the buffer gets the mean colour at the
    // combined weight. Three landings at weight 0.01 become one put of weight 0.03 with a third of
    // the sum, and the product is still 0.01 times the sum.
    void put(uint64_t pixel_index, uint32_t count, const AtRGB& colour_sum) const
    {
        const float k = static_cast<float>(count);
        camera->splats.put(static_cast<int>(pixel_index), source, weight * k, colour_sum / k);
    }
    void flush()
    {
        tally->flush([this](uint64_t p, uint32_t n, const AtRGB& c) { put(p, n, c); },
                     [this](uint64_t p) { camera->splats.prefetch(static_cast<int>(p)); });
    }
};

void add_landing(void* context, uint64_t pixel_index, const AtRGB& colour_weight)
{
    auto* c = static_cast<SplatContext*>(context);
    // Landings outside the buffer are dropped here, before put narrows the index to int.
    if (pixel_index >= c->pixel_count) return;
    c->tally->add(pixel_index, colour_weight, [c](uint64_t p, uint32_t n, const AtRGB& w) { c->put(p, n, w); });
}

AtRGBA output_value(AtAOVSampleIterator* iterator, const AOVData& entry)
{
    switch (entry.type) {
        case AI_TYPE_RGBA: return AiAOVSampleIteratorGetAOVRGBA(iterator, entry.name);
        case AI_TYPE_RGB: return AtRGBA(AiAOVSampleIteratorGetAOVRGB(iterator, entry.name), 1.0f);
        case AI_TYPE_FLOAT: {
            const float f = AiAOVSampleIteratorGetAOVFlt(iterator, entry.name);
            return AtRGBA(f, f, f, 1.0f);
        }
        case AI_TYPE_VECTOR: {
            const AtVector v = AiAOVSampleIteratorGetAOVVec(iterator, entry.name);
            return AtRGBA(v.x, v.y, v.z, 1.0f);
        }
        default: return AtRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    }
}
// Whether the sample at the offset from the pixel's centre is spread by this pixel's window:
// the pixel it lies in, held inside the render region, is this one.
bool spread_here(const Camera& camera, const FilterPixelValues& pixel, AtVector2 offset)
{
    // In column 10, an offset of 0.7 gives 10 + 0.5 + 0.7 = 11.2, so the sample lies in column 11
    // and is left to that pixel. If 10 is the region's last column, the result is held at 10 and
    // this pixel spreads the sample, as column 11 is not in the region.
    const auto owner = [](int own, float off, int first, uint32_t size) {
        const double position = static_cast<double>(own) + 0.5 + static_cast<double>(off);
        const double last = static_cast<double>(first) + static_cast<double>(size) - 1.0;
        const double lying_in = std::floor(position);
        return std::max(static_cast<double>(first), std::min(last, lying_in));
    };
    return owner(pixel.frame_x, offset.x, camera.region_min_x, camera.width) == pixel.frame_x &&
           owner(pixel.frame_y, offset.y, camera.region_min_y, camera.height) == pixel.frame_y;
}
}  // namespace

bool check_sample_count(Camera& camera, float aa, int aa_samples)
{
    if (std::isfinite(aa) && std::lround(aa) == aa_samples && aa_samples > 2) return true;
    bool was_on = true;
    // Only the thread that flips the switch from on to off goes on to warn, so many threads
    // failing together give one message.
    if (!camera.bidir_enabled.compare_exchange_strong(was_on, false)) return false;
    if (aa_samples <= 2)
        AiMsgWarning("[VORLIK BIDIRECTIONAL] The bidirectional filter needs AA_samples 3 or more (AA_samples %d), "
                     "disabling bidirectional sampling.",
                     aa_samples);
    else
        AiMsgWarning("[VORLIK BIDIRECTIONAL] The pixel's sample count (aa %g) does not fit AA_samples %d, "
                     "disabling bidirectional sampling.",
                     static_cast<double>(aa), aa_samples);
    return false;
}

SplatCount splat_count(float luminance, int bidir_sample_mult, uint32_t height, float coc, float inv_density,
                       int passes_per_attempt)
{
    SplatCount s;
    const float capped = std::min(luminance, 20.0f);  // a NaN stays a NaN
    const double product = std::sqrt(static_cast<double>(capped)) * static_cast<double>(bidir_sample_mult);
    // A negative or NaN luminance makes the product NaN, and std::max with 0.0 as its first
    // argument then returns 0.0, so the order of the arguments matters.
    s.sample_multiplier = static_cast<float>(std::max(0.0, product));
    const float height_coc = static_cast<float>(height) * coc;
    const double spread = static_cast<double>(height_coc) * static_cast<double>(height_coc);
    const double multiplier = static_cast<double>(s.sample_multiplier) * static_cast<double>(s.sample_multiplier);
    // With luminance 1, a bidir_sample_mult of 10, height 1080 and coc 0.5, this is 540 squared
    // times 100 times 1e-5 = 291.6. At an inverse density of 0.25 that makes 72.9, rounded up to
    // 73 splats.
    s.c = static_cast<float>(1e-5 * (spread * multiplier));
    const float wanted = std::ceil(s.c * inv_density);
    if (std::isnan(wanted)) {
        s.n = 4;
    } else {
        s.n = static_cast<int>(std::min(std::max(wanted, 4.0f), 2000.0f));
    }
    // Whole attempts only, so that every pass's colour gets the sample's whole weight.
    if (passes_per_attempt > 1) {
        // Three passes turn 73 into 75. At the cap of 2000, rounding up gives 2001, so one whole
        // attempt is taken off again, leaving 1998.
        s.n = (s.n + passes_per_attempt - 1) / passes_per_attempt * passes_per_attempt;
        if (s.n > 2000) s.n -= passes_per_attempt;
    }
    // Both figures follow from the final count, so they must come after the rounding: 75 splats
    // weigh 1/75 each and allow 375 attempts.
    s.inv_n = 1.0f / static_cast<float>(s.n);
    s.attempt_limit = 5 * s.n;
    return s;
}

int backprojection_passes(const Camera& camera)
{
    WavelengthPass passes[3];
    return camera.camera_type == 1 ? wavelength_passes(camera, passes) : 1;
}

// A false result sends the sample to the ordinary pixel filter, which is also what happens for a
// camera type other than 0 and 1.
bool backproject_sample(const Camera& camera, const FilterPixelValues& pixel, FilterSampleValues& sample,
                        const SplatTarget& splat)
{
    switch (camera.camera_type) {
        case 0: return backproject_thinlens(camera, pixel, sample, splat);
        case 1: return backproject_polynomial(camera, pixel, sample, splat);
        default: return false;
    }
}

void note_splat_work(Camera& camera, uint64_t walked, uint64_t splats)
{
    const uint64_t samples = camera.walked_samples.fetch_add(walked, std::memory_order_relaxed) + walked;
    const uint64_t taken = camera.spread_splats.fetch_add(splats, std::memory_order_relaxed) + splats;
    // Judged over enough samples that a few heavy ones do not speak for the frame.
    if (samples < heavy_work_min_samples || taken < heavy_work_splats_per_sample * samples) return;
    if (camera.splat_work_warned.exchange(true)) return;
    AiMsgWarning("[VORLIK BIDIRECTIONAL] The filter projects each camera sample back %.0f times on average (points "
                 "near the camera or far from the focus blur over many pixels): its work is far beyond the "
                 "camera's. Lower bidir_sample_mult (%d), the f-number's aperture or the resolution.",
                 static_cast<double>(taken) / static_cast<double>(samples), camera.bidir_sample_mult);
}

void filter_pixel_bidirectional(Camera& camera, AtAOVSampleIterator* iterator, float inv_density,
                                bool adaptive_sampling, int aa_samples)
{
    FilterPixelValues pixel;
    pixel.buffer_width = static_cast<double>(camera.width);
    pixel.buffer_height = static_cast<double>(camera.height);
    pixel.aspect_ratio = static_cast<double>(camera.xres) / static_cast<double>(camera.yres);
    int column = 0;
    int row = 0;
    AiAOVSampleIteratorGetPixel(iterator, column, row);
    pixel.px = column - camera.region_min_x;
    pixel.py = row - camera.region_min_y;
    pixel.frame_x = column;
    pixel.frame_y = row;
    pixel.iterator = iterator;
    // A pixel outside the region adds nothing: this flag bars its unspread samples, and
    // spread_here, whose owner always lies inside the region, turns the others away.
    const bool own_pixel_in_region = pixel.px >= 0 && static_cast<uint32_t>(pixel.px) < camera.width &&
                                     pixel.py >= 0 && static_cast<uint32_t>(pixel.py) < camera.height;
    pixel.sg = AiShaderGlobals();
    SceneRayStart solve_start;
    pixel.solve_start = &solve_start;
    const int passes_per_attempt = backprojection_passes(camera);
    const float centimetres_per_unit = centimetres_per_scene_unit(camera.units, camera.scene_unit_meters);
    const float window_area = camera.filter_width * camera.filter_width;
    const bool thin_lens_chromatic = camera.camera_type == 0 && camera.abb_chromatic > 0.0f;
    // An AA_samples of 4 means 16 samples per pixel and an inverse density of 1/16 = 0.0625;
    // without a positive value the figure passed in is used.
    const float pixel_density =
        aa_samples > 0 ? 1.0f / static_cast<float>(aa_samples) / static_cast<float>(aa_samples) : inv_density;

    // aov_count was taken before the list was trimmed, so surviving entries with their old indexes
    // still fit the tables.
    const size_t table_size = static_cast<size_t>(camera.aov_count);
    std::vector<AtRGBA> values(table_size);
    std::vector<CoverageMap> cache(table_size);
    // One per render thread, made once: the sample walk allocates nothing per sample.
    static thread_local LandingTally tally;
    SplatContext context{&camera, {}, 0.0f, static_cast<uint64_t>(camera.width) * camera.height, &tally};
    const SplatTarget splat{add_landing, &context};
    // The camera's matrices at the time of the last sample that asked for them.
    float matrices_time = std::numeric_limits<float>::quiet_NaN();
    AtMatrix camera_to_world, world_to_camera;

    uint64_t walked = 0, splats = 0;
    // The index advances for skipped samples too, because it is the number the iterator is stepped
    // back to and a part of the seed.
    for (int sample_index = 0; AiAOVSampleIteratorGetNext(iterator); ++sample_index) {
        FilterSampleValues sample;
        sample.spread = true;
        sample.inv_density = inv_density;
        if (adaptive_sampling) {
            sample.inv_density = AiAOVSampleIteratorGetInvDensity(iterator);
            if (static_cast<double>(sample.inv_density) > 0.2) sample.spread = false;
        }
        sample.P = AiAOVSampleIteratorGetAOVVec(iterator, camera.atstring_p);
        sample.depth = AiAOVSampleIteratorGetAOVFlt(iterator, camera.atstring_z);
        sample.sky = false;
        // A background sample has no surface point to project back, so one is placed far along the
        // recorded ray. Without the skydome option or a recorded ray it is left to the ordinary
        // filter.
        if (sample.depth == 1e30f || AiV3IsSmall(sample.P, 1e-4f)) {
            sample.sky = true;
            const AtVector ray_direction = AiAOVSampleIteratorGetAOVVec(iterator, names::vorlik_raydir);
            if (!camera.enable_skydome || ray_direction == AtVector(0.0f, 0.0f, 0.0f))
                sample.spread = false;
            else
                sample.P = ray_direction * 1e8f;
        }
        if (AiColorMaxRGB(AiAOVSampleIteratorGetAOVRGB(iterator, names::volume)) > 0.0f) sample.spread = false;
        const float time = AiAOVSampleIteratorGetAOVFlt(iterator, camera.atstring_vorlik_time);
        // matrices_time starts as NaN, which equals nothing, so the first sample always fetches;
        // later samples at the same time reuse both matrices.
        if (!(matrices_time == time)) {
            AiCameraToWorldMatrix(camera.camera_node, time, camera_to_world);
            AiWorldToCameraMatrix(camera.camera_node, time, world_to_camera);
            matrices_time = time;
        }
        sample.camera_to_world = camera_to_world;
        sample.Pc = AiM4PointByMatrixMult(world_to_camera, sample.P) * centimetres_per_unit;
        if (!camera.enable_bidir_transmission &&
            AiColorMaxRGB(AiAOVSampleIteratorGetAOVRGBA(iterator, camera.atstring_transmission).rgb()) > 0.0f)
            sample.spread = false;
        if (AiAOVSampleIteratorGetAOVFlt(iterator, camera.atstring_vorlik_ignore) > 0.0f) sample.spread = false;

        const float coc = camera.get_coc_thinlens(sample.Pc);
        if (coc < 0.4f) sample.spread = false;
        // This is the last test that can clear spread, and all of them have to precede the
        // ownership check: a sample that is not to be spread must be accumulated in each window
        // that holds it, not just in the one it lies in.
        if (camera.camera_type == 1 && nearer_than_lens(camera, sample.Pc)) sample.spread = false;
        // Every window that holds a sample walks it; only the window of the pixel the sample
        // lies in spreads it, so that its splats carry its weight once wherever it lies.
        if (sample.spread && !spread_here(camera, pixel, AiAOVSampleIteratorGetOffset(iterator))) continue;
        // A spread sample weighs what it adds to all windows on average: the window's area
        // times its own density.
        const float spread_density =
            window_area * (adaptive_sampling ? sample.inv_density : pixel_density);

        for (CoverageMap& m : cache) m.clear();
        // Building the cache walks the depths and then puts the iterator back on this sample,
        // which the colour and output reads below rely on.
        if (camera.cryptomatte_found) camera.cryptomatte_construct_cache(cache, iterator, sample_index);
        // The added energy and the splat count serve the splats alone.
        sample.added_luminance = 0.0f;
        if (sample.spread) {
            const AtRGBA colour = AiAOVSampleIteratorGetRGBA(iterator);
            const float luminance = ((colour.r + colour.g) + colour.b) / 3.0f;
            if (camera.bidir_add_energy > 0.0f)
                sample.added_luminance = camera.additional_luminance_soft_trans(luminance);
            const SplatCount count = splat_count(luminance, camera.bidir_sample_mult, camera.height, coc,
                                                 spread_density, passes_per_attempt);
            sample.splat_count = count.n;
            sample.inv_splat_count = count.inv_n;
            sample.attempt_limit = count.attempt_limit;
            splats += static_cast<uint64_t>(sample.splat_count);
        }
        sample.attempt_index = 0;
        ++walked;

        std::fill(values.begin(), values.end(), AtRGBA(0.0f, 0.0f, 0.0f, 0.0f));
        for (const AOVData& entry : camera.aovs) {
            if (entry.is_crypto || entry.index < 0 || static_cast<size_t>(entry.index) >= table_size) continue;
            if (entry.name == camera.atstring_vorlik_debug) {
                const float s = sample.spread ? static_cast<float>(sample.splat_count) : 0.0f;
                values[static_cast<size_t>(entry.index)] = AtRGBA(s, s, s, s);
            } else {
                values[static_cast<size_t>(entry.index)] = output_value(iterator, entry);
            }
        }
        sample.values = values.data();
        sample.crypto_cache = cache.data();

        // The source points into values and cache, which the next sample overwrites, so the tally
        // has to be flushed before this pass ends.
        context.source = {values.data(), table_size, cache.data(), table_size, sample.added_luminance, sample.depth};
        // With a filter width of 1.5 and an AA of 4, the density is 2.25 * 0.0625 = 0.140625, and
        // shared over 75 splats it gives 0.001875 each.
        context.weight = spread_density * sample.inv_splat_count;
        bool spread = false;
        if (sample.spread) {
            // The key uses frame coordinates, not those of the region, so a cropped render gives a
            // sample the same key as the full frame.
            sample.seed_key = filter_sample_key(pixel.frame_x, pixel.frame_y, sample_index);
            // The thin lens's chromatic splats draw from xor128: a state seeded from the sample
            // itself keeps the render independent of the thread that filters the pixel.
            std::optional<Xor128SeededScope> seeded;
            if (thin_lens_chromatic) seeded.emplace(&sample.seed_key, 1);
            spread = backproject_sample(camera, pixel, sample, splat);
            context.flush();
        }
        // A sample whose back-projection did not succeed also ends here, with its plain inverse
        // density rather than the one scaled by the window's area.
        if (!spread && own_pixel_in_region)
            camera.filter_and_add_to_buffer_new(pixel.px, pixel.py, sample.depth, iterator, cache, values,
                                                sample.inv_density);
    }
    AiShaderGlobalsDestroy(pixel.sg);
    note_splat_work(camera, walked, splats);
}
