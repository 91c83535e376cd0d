/*
 * Loads a square image and turns its luminance into a two-stage sampling distribution: a
 * cumulative table over rows sorted by descending weight, and one over the pixels within each row.
 * Reading fills the pixels first and builds the tables from them; sampling then runs two binary
 * searches and maps the chosen pixel to an aperture position. The arrays are reported to the
 * host's memory statistics by element count, so the stored dimensions must keep matching the
 * arrays until these are freed.
 */
#include "camera/image_data.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <sys/stat.h>

namespace {
const AtString& memory_category()
{
    static const AtString category("vorlik");
    return category;
}

// An array of count 32-bit values from the host allocator, reported before it is
// taken. A failed allocation withdraws its report and answers null.
template <typename T>
T* tracked_alloc(int64_t count)
{
    // The byte counts here and in tracked_free use a literal 4, so another element size would
    // allocate and report wrong amounts.
    static_assert(sizeof(T) == 4, "tables hold 32-bit values");
    const int64_t bytes = count * 4;
    AiAddMemUsage(bytes, memory_category());
    T* array = static_cast<T*>(AiMalloc(static_cast<size_t>(bytes)));
    if (array == nullptr) {
        AiAddMemUsage(-bytes, memory_category());
        AiMsgError("[VORLIK] Could not allocate %lld bytes for the bokeh image.", static_cast<long long>(bytes));
    }
    return array;
}

// The count must be the one the array was allocated with, or the memory statistics drift. Nulling
// the caller's pointer keeps a second call from withdrawing the bytes twice.
template <typename T>
void tracked_free(T*& array, int64_t count)
{
    if (array == nullptr) return;
    AiAddMemUsage(-count * 4, memory_category());
    AiFree(array);
    array = nullptr;
}
}  // namespace

bool LoadTexture(const AtString path, void* buffer) { return AiTextureLoad(path, true, 0, buffer); }

imageData::~imageData() { invalidate(); }

// Looks at the dimensions only, because bokehProbability calls it before any table exists. The
// first factor is widened so the product is formed in 64 bits.
bool imageData::isValid() const
{
    return static_cast<int64_t>(image_width) * image_height * channels > 0 && channels > 2;
}

void imageData::invalidate()
{
    // The counts come from the dimensions, so these may be zeroed only after the arrays are freed.
    // Null arrays are skipped, which lets this clean up after a partly finished read.
    const int64_t n = static_cast<int64_t>(image_width) * image_height;
    tracked_free(pixels, n * channels);
    tracked_free(row_cdf, image_height);
    tracked_free(column_cdf, n);
    tracked_free(row_order, image_height);
    tracked_free(column_order, n);
    channels = 0;
    image_height = 0;
    image_width = 0;
}

namespace {
// Why the texture system could not tell the size of the file at a path.
std::string unreadable_reason(const char* path)
{
    if (path == nullptr || *path == '\0') return "no path is given";
    struct stat info {};
    if (stat(path, &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return "it is a directory";
    return "it is not an image file that can be read";
}
}  // namespace

bool imageData::read(const char* path)
{
    // Dropping the old image first avoids leaking its arrays and leaves the record empty on the
    // early failures below.
    invalidate();
    read_failure.clear();
    AiMsgInfo("[VORLIK] Reading image using Arnold API: %s", path ? path : "");
    const AtString image_path(path);
    unsigned width = 0, height = 0, num_channels = 0;
    if (!AiTextureGetResolution(image_path.c_str(), &width, &height) ||
        !AiTextureGetNumChannels(image_path.c_str(), &num_channels)) {
        read_failure = unreadable_reason(path);
        return false;
    }
    // bokehSample divides both offsets by the width, which is right only for a square image.
    if (width != height) {
        AiMsgError("[VORLIK] Bokeh image is not square");
        read_failure = "it is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, not square";
        return false;
    }
    // A 0 x 0 image passes the square test, so it has to be caught separately.
    if (width == 0) {
        AiMsgError("[VORLIK] Bokeh image is empty");
        read_failure = "it holds no pixel";
        return false;
    }
    if (num_channels < 3) {
        AiMsgError("[VORLIK] Bokeh image has %u channels, at least 3 are needed", num_channels);
        read_failure = "it has " + std::to_string(num_channels) + " channels, at least 3 are needed";
        return false;
    }
    // Pixel indices are kept in 32-bit tables; value counts and byte sizes in 64 bits.
    const uint64_t pixel_count = static_cast<uint64_t>(width) * height;
    // This product could wrap for extreme sizes, but the test below checks pixel_count and
    // num_channels first; with both at most INT_MAX it stays below 2^62. A side of 46340 gives
    // 2147395600 pixels and passes that limit, while 46341 gives 2147488281 and does not.
    const uint64_t value_count = pixel_count * num_channels;
    if (pixel_count > static_cast<uint64_t>(INT_MAX) || num_channels > static_cast<unsigned>(INT_MAX) ||
        value_count > static_cast<uint64_t>(PTRDIFF_MAX) / 4) {
        AiMsgError("[VORLIK] Bokeh image is too large: %u x %u pixels, %u channels", width, height, num_channels);
        read_failure = "it is too large";
        return false;
    }
    // Set before the allocation, since invalidate derives the sizes it withdraws from these
    // fields.
    image_width = static_cast<int>(width);
    image_height = static_cast<int>(height);
    channels = static_cast<int>(num_channels);

    pixels = tracked_alloc<float>(static_cast<int64_t>(value_count));
    if (pixels == nullptr || !LoadTexture(image_path, pixels)) {
        // The reason must be chosen before invalidate, which nulls pixels and would make both
        // cases look alike.
        read_failure = pixels == nullptr ? "its pixels do not fit in memory" : "its pixels could not be read";
        invalidate();
        return false;
    }
    AiMsgInfo("[VORLIK] Bokeh Image Width: %d", image_width);
    AiMsgInfo("[VORLIK] Bokeh Image Height: %d", image_height);
    AiMsgInfo("[VORLIK] Bokeh Image Channels: %d", channels);
    AiMsgInfo("[VORLIK] Total amount of bokeh pixels to process: %d", image_width * image_height);
    if (!bokehProbability()) {
        read_failure = "it holds no light to sample, or its tables do not fit in memory";
        invalidate();
        return false;
    }
    return true;
}

// Scratch arrays are released on every exit after their allocation starts, but on failure the
// member tables already built stay in place for read to free through invalidate.
bool imageData::bokehProbability()
{
    if (!isValid()) return false;
    const int w = image_width;
    const int h = image_height;
    const int64_t n = static_cast<int64_t>(w) * h;

    float* luminance = nullptr;
    float* probability = nullptr;
    float* row_weight = nullptr;
    float* conditional = nullptr;
    int64_t temporary_bytes = 0;
    auto take = [&temporary_bytes](float*& array, int64_t count) {
        array = tracked_alloc<float>(count);
        if (array != nullptr) temporary_bytes += count * 4;
        return array != nullptr;
    };
    // Usable at any stage: arrays not yet taken are null, and temporary_bytes counts only
    // successful allocations.
    auto release = [&] {
        if (temporary_bytes != 0) AiAddMemUsage(-temporary_bytes, memory_category());
        for (float* array : {luminance, probability, row_weight, conditional})
            if (array != nullptr) AiFree(array);
    };

    if (!take(luminance, n) || !take(probability, n)) {
        release();
        return false;
    }
    // A luminance that is negative, infinite or not a number counts as 0, so every
    // weight below is finite and the sorts see a strict weak order.
    float total = 0.0f;
    for (int64_t k = 0; k < n; ++k) {
        const float* p = pixels + k * channels;
        float l = 0.11f * p[2] + (0.3f * p[0] + 0.59f * p[1]);
        if (!(l > 0.0f) || std::isinf(l)) l = 0.0f;
        luminance[k] = l;
        total += l;
    }
    // A tiny total can be positive and still have an infinite inverse: 1e-39 would give 1e39,
    // beyond the float range, and black pixels would then become 0 times infinity, not a number.
    const float inverse_total = 1.0f / total;
    if (!(total > 0.0f) || !std::isfinite(total) || !std::isfinite(inverse_total)) {
        AiMsgError("[VORLIK] Bokeh image has no light to sample");
        release();
        return false;
    }
    for (int64_t k = 0; k < n; ++k) probability[k] = luminance[k] * inverse_total;

    if (!take(row_weight, h)) {
        release();
        return false;
    }
    for (int r = 0; r < h; ++r) {
        float sum = 0.0f;
        for (int c = 0; c < w; ++c) sum += probability[static_cast<int64_t>(r) * w + c];
        row_weight[r] = sum;
    }

    row_order = tracked_alloc<int>(h);
    if (row_order == nullptr) {
        release();
        return false;
    }
    for (int r = 0; r < h; ++r) row_order[r] = r;
    std::sort(row_order, row_order + h, arrayCompare(row_weight));

    row_cdf = tracked_alloc<float>(h);
    if (row_cdf == nullptr) {
        release();
        return false;
    }
    // Row weights 0.2, 0.7 and 0.1 give the order 1, 0, 2 and the running sums 0.7, 0.9, 1.0.
    row_cdf[0] = row_weight[row_order[0]];
    for (int i = 1; i < h; ++i) row_cdf[i] = row_cdf[i - 1] + row_weight[row_order[i]];

    if (!take(conditional, n)) {
        release();
        return false;
    }
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const int64_t k = static_cast<int64_t>(r) * w + c;
            // The zero tests avoid 0 / 0 in a black row, whose conditional values all become 0.
            conditional[k] =
                (probability[k] == 0.0f || row_weight[r] == 0.0f) ? 0.0f : probability[k] / row_weight[r];
        }
    }

    column_order = tracked_alloc<int>(n);
    if (column_order == nullptr) {
        release();
        return false;
    }
    // Flat indices, not columns, because the comparator looks them up directly in conditional.
    // Sorting slice by slice keeps each index within its own row.
    for (int64_t k = 0; k < n; ++k) column_order[k] = static_cast<int>(k);
    for (int r = 0; r < h; ++r) {
        int* slice = column_order + static_cast<int64_t>(r) * w;
        std::sort(slice, slice + w, arrayCompare(conditional));
    }

    column_cdf = tracked_alloc<float>(n);
    if (column_cdf == nullptr) {
        release();
        return false;
    }
    for (int r = 0; r < h; ++r) {
        const int64_t start = static_cast<int64_t>(r) * w;
        column_cdf[start] = conditional[column_order[start]];
        for (int j = 1; j < w; ++j)
            column_cdf[start + j] = column_cdf[start + j - 1] + conditional[column_order[start + j]];
    }

    release();
    return true;
}

void imageData::bokehSample(float u, float v, Eigen::Vector2d& out) const
{
    if (!isValid()) {
        AiMsgWarning("Invalid bokeh image data.");
        out = Eigen::Vector2d(0.0, 0.0);
        return;
    }
    const int w = image_width;
    const int h = image_height;
    // Finds the first entry strictly greater than u. With sums 0.7, 0.9, 1.0, u = 0.8 gives k = 1,
    // the second heaviest row. A row of zero weight repeats the preceding sum and is passed over.
    int k = static_cast<int>(std::upper_bound(row_cdf, row_cdf + h, u) - row_cdf);
    // Rounding can leave the last sum slightly below 1, so a u at or above it would index past the
    // end.
    if (k == h) k = h - 1;
    const int row = row_order[k];

    const float* slice = column_cdf + row * w;
    int j = static_cast<int>(std::upper_bound(slice, slice + w, v) - slice);
    if (j == w) j = w - 1;
    // Subtracting the row's start turns the flat index back into a column.
    const int col = column_order[row * w + j] - row * w;

    // Offsets are taken from the middle pixel, with y flipped so that row 0 is at the top. For w =
    // 5, m is 2 and columns 0 to 4 map to -0.8 to 0.8 in steps of 0.4.
    const int m = (w - 1) / 2;
    const float side = static_cast<float>(w);
    const float dx = static_cast<float>(col - m);
    const float dy = -static_cast<float>(row - m);
    out(0) = 2.0 * static_cast<double>(dx / side);
    out(1) = 2.0 * static_cast<double>(dy / side);
}
