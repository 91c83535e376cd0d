#pragma once
#include <string>
// Bokeh image sampler: aperture positions drawn in proportion to an image's luminance.
#include <ai.h>

#include <cstdint>

#include <Eigen/Core>

// Orders indices by descending value of the array they index.
struct arrayCompare {
    const float* array;
    explicit arrayCompare(const float* values) : array(values) {}
    bool operator()(int i, int j) const { return array[i] > array[j]; }
};

// Loads mip level 0 of the image as 32-bit floats, all channels, into buffer.
bool LoadTexture(const AtString path, void* buffer);

struct imageData {
    int image_width = 0;
    int image_height = 0;
    int channels = 0;
    float* pixels = nullptr;      // interleaved channels, row by row
    float* row_cdf = nullptr;     // image_height entries, in the order of row_order
    float* column_cdf = nullptr;  // one slice of image_width entries per row
    int* row_order = nullptr;     // rows by descending weight
    int* column_order = nullptr;  // flat pixel indices, per row by descending weight

    imageData() = default;
    ~imageData();
    imageData(const imageData&) = delete;
    imageData& operator=(const imageData&) = delete;

    // A loaded image with at least three channels.
    bool isValid() const;
    // Frees every array, withdraws its memory and empties the record.
    void invalidate();
    // Loads the image at path and builds the sampling tables. False, with the record
    // empty, when the image cannot be used.
    bool read(const char* path);
    // Why the last read failed, for the caller's message; empty after a successful read.
    std::string read_failure;
    // Builds the four tables from pixels. False when an array cannot be had or the
    // image holds no light to sample.
    bool bokehProbability();
    // One aperture position in [-1, 1]^2: u picks the row, v the pixel within it.
    void bokehSample(float u, float v, Eigen::Vector2d& out) const;
};
