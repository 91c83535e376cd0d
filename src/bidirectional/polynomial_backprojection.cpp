// The filter's back-projection of a spread sample through the polynomial lens.
#include "bidirectional/polynomial_backprojection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "camera_state/camera.h"
#include "camera_state/samplers.h"
#include "camera_state/trace_po.h"

bool nearer_than_lens(const Camera& camera, const AtVector& Pc)
{
    // With an overall length of 100, a point whose depth is below 10 on either side counts as too
    // near.
    return 0.1 * camera.overall_length > static_cast<double>(std::fabs(Pc.z));
}

// Fills the first entries of passes and returns how many; callers must read no further than that
// count.
int wavelength_passes(const Camera& camera, WavelengthPass passes[3])
{
    if (camera.abb_chromatic > 0.0f) {
        // The three colour weights average to (1, 1, 1), so a sample whose passes land on the same
        // pixel keeps its colour.
        passes[0] = {AtRGB(3.0f, 0.0f, 0.0f), linear_interpolate(1.0f - camera.abb_chromatic, 0.35f, 0.55f)};
        passes[1] = {AtRGB(0.0f, 3.0f, 0.0f), 0.55f};
        passes[2] = {AtRGB(0.0f, 0.0f, 3.0f), linear_interpolate(camera.abb_chromatic, 0.55f, 0.85f)};
        return 3;
    }
    passes[0] = {AtRGB(1.0f, 1.0f, 1.0f), 0.55f};
    return 1;
}

bool polynomial_landing_pixel(const Camera& camera, const FilterPixelValues& pixel, const Eigen::Vector2d& film,
                              uint64_t& pixel_index)
{
    // Both axes are divided by half the sensor width, and y is then corrected by the aspect ratio.
    // With a width of 36 and 1000 columns, film x = 9 gives sx = 0.5 and column 750, before the
    // region's offset is subtracted. The sign of y is flipped because rows count downwards.
    const double half_width = 0.5 * camera.sensor_width;
    const double sx = film(0) / half_width;
    const double sy = (film(1) / half_width) * pixel.aspect_ratio;
    const double x = static_cast<double>(camera.xres) * ((1.0 + sx) / 2.0) - static_cast<double>(camera.region_min_x);
    const double y = static_cast<double>(camera.yres) * ((1.0 - sy) / 2.0) - static_cast<double>(camera.region_min_y);
    if (x >= pixel.buffer_width || x < 0.0 || y >= pixel.buffer_height || y < 0.0) return false;
    // NaN passes the range test above, since each of its comparisons is false, and converting it
    // to int would be undefined.
    if (std::isnan(x) || std::isnan(y)) return false;
    const uint64_t column = static_cast<uint64_t>(static_cast<int>(std::floor(x)));
    const uint64_t row = static_cast<uint64_t>(static_cast<int>(std::floor(y)));
    // Pixels are numbered row by row: column 3 of row 2 in a region 100 wide is 203.
    pixel_index = column + row * static_cast<uint64_t>(camera.width);
    return true;
}

namespace {

// The sample is not spread: its "vorlik_debug" value is that of every unspread sample.
void clear_debug_value(const Camera& camera, FilterSampleValues& sample)
{
    // Set before the table is checked, so that the sample counts as unspread even when it has no
    // values to clear.
    sample.spread = false;
    if (sample.values == nullptr) return;
    for (const AOVData& entry : camera.aovs) {
        if (entry.is_crypto || !(entry.name == camera.atstring_vorlik_debug)) continue;
        if (entry.index < 0 || static_cast<uint64_t>(entry.index) >= camera.aov_count) continue;
        sample.values[entry.index] = AtRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    }
}

// What project_through_lens needs besides its arguments. The pointers are borrowed and must stay
// valid until the back-projection returns.
struct LensProjection {
    const Camera* camera;
    const LensPolynomialSystem* system;
    const FilterPixelValues* pixel;
    const FilterSampleValues* sample;
    SceneRayStart* start;  // the last converged solve of the pixel, or of the sample
};

// Fits trace_po_backward to the callback form of BackwardProjector; context must point to a
// LensProjection.
bool project_through_lens(void* context, const Eigen::Vector3d& target, Eigen::Vector2d& film, int n, float lambda,
                          int max_tries, int& tries)
{
    auto* p = static_cast<LensProjection*>(context);
    return trace_po_backward(*p->camera, p->system, target, film, p->sample->seed_key, n,
                             p->sample->camera_to_world, p->sample->P, p->pixel->sg, lambda, p->sample->sky, max_tries,
                             tries, p->start);
}

} // namespace

// Returns false only for a sample that is not spread; true does not mean that a pass landed.
// Attempts continue from sample.attempt_index, which is not reset here and is left advanced for
// the caller.
bool backproject_polynomial_with(const Camera& camera, const FilterPixelValues& pixel, FilterSampleValues& sample,
                                 const SplatTarget& splat, const BackwardProjector& projector)
{
    if (nearer_than_lens(camera, sample.Pc)) clear_debug_value(camera, sample);
    if (!sample.spread) return false;

    WavelengthPass passes[3];
    const int pass_count = wavelength_passes(camera, passes);
    // The point is negated and scaled by 10: (1, 2, -5) becomes (-10, -20, 50).
    const Eigen::Vector3d target(-10.0 * static_cast<double>(sample.Pc.x), -10.0 * static_cast<double>(sample.Pc.y),
                                 -10.0 * static_cast<double>(sample.Pc.z));

    // Every landed pass adds the splat weight inverse density / N, so no more than N may land:
    // an attempt starts only while all its passes could still land. The tries of all calls
    // share one budget of attempt limit x (retries + 1).
    const int64_t tries_per_call = std::max<int64_t>(0, static_cast<int64_t>(camera.vignetting_retries) + 1);
    // Computed in 64 bits so that large limits do not overflow. A limit of 100 with 15 retries
    // gives 1600 tries; a negative limit gives none.
    int64_t budget = static_cast<int64_t>(std::max(sample.attempt_limit, 0)) * tries_per_call;
    int accepted = 0;
    // With N = 5 and three passes, one fully landed attempt leaves 3 + 3 > 5, so the loop stops at
    // 3 splats and does not risk a sixth.
    while (accepted + pass_count <= sample.splat_count &&
           sample.attempt_index < static_cast<uint32_t>(std::max(sample.attempt_limit, 0)) && budget > 0) {
        Eigen::Vector2d film(0.0, 0.0);
        for (int k = 0; k < pass_count && budget > 0; ++k) {
            // The budget may exceed what an int holds, so it is clamped for the call.
            const int max_tries = static_cast<int>(std::min<int64_t>(budget, std::numeric_limits<int>::max()));
            int tries = 0;
            const bool projected = projector.project(projector.context, target, film,
                                                     static_cast<int>(sample.attempt_index), passes[k].lambda,
                                                     max_tries, tries);
            // Charged before the landing test, so failed solves and misses use up the budget too.
            budget -= tries;
            uint64_t pixel_index = 0;
            // A pass that fails or lands outside the region adds no splat and no count; the
            // attempt's other passes still run.
            if (!projected || !polynomial_landing_pixel(camera, pixel, film, pixel_index)) continue;
            splat(pixel_index, passes[k].weight);
            ++accepted;
        }
        // Advances even when nothing landed, so each attempt passes a new number to the projector
        // and the loop reaches its limit.
        ++sample.attempt_index;
    }
    return true;
}

bool backproject_polynomial(const Camera& camera, const FilterPixelValues& pixel, FilterSampleValues& sample,
                            const SplatTarget& splat)
{
    // Samples of one pixel lie close together: each solve starts from the pixel's last one.
    SceneRayStart own_start;
    // Without a start shared by the pixel, the local one still carries over between the attempts
    // of this sample.
    LensProjection lens{&camera, lens_system(camera.lens_model), &pixel, &sample,
                        pixel.solve_start != nullptr ? pixel.solve_start : &own_start};
    return backproject_polynomial_with(camera, pixel, sample, splat, BackwardProjector{project_through_lens, &lens});
}
