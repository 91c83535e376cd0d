// image_compare: tells whether two images hold the same pixels, bit for bit.
//   image_compare A B
// Exit 0 when every channel of every pixel has the same bits, 1 when any differs (with the
// count and the largest difference), 2 when an image cannot be read or the sizes differ.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<float> values;
};

bool read_pixels(const char* path, Pixels& out)
{
    auto input = OIIO::ImageInput::open(path);
    if (!input) {
        std::fprintf(stderr, "image_compare: cannot read %s: %s\n", path, OIIO::geterror().c_str());
        return false;
    }
    const OIIO::ImageSpec& spec = input->spec();
    out.width = spec.width;
    out.height = spec.height;
    out.channels = spec.nchannels;
    out.values.resize(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    const bool read = input->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, out.values.data());
    if (!read) std::fprintf(stderr, "image_compare: cannot read the pixels of %s: %s\n", path,
                            input->geterror().c_str());
    input->close();
    return read;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: image_compare A B\n");
        return 2;
    }
    Pixels a, b;
    if (!read_pixels(argv[1], a) || !read_pixels(argv[2], b)) return 2;
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
        std::fprintf(stderr, "image_compare: %s is %dx%dx%d, %s is %dx%dx%d\n", argv[1], a.width, a.height,
                     a.channels, argv[2], b.width, b.height, b.channels);
        return 2;
    }
    size_t differing = 0;
    double largest = 0.0;
    for (size_t i = 0; i < a.values.size(); ++i) {
        if (std::memcmp(&a.values[i], &b.values[i], sizeof(float)) == 0) continue;
        ++differing;
        const double d = std::fabs(static_cast<double>(a.values[i]) - static_cast<double>(b.values[i]));
        largest = std::isnan(d) ? INFINITY : std::max(largest, d);
    }
    if (differing == 0) return 0;
    std::printf("%s and %s: %zu of %zu values differ, by up to %g\n", argv[1], argv[2], differing,
                a.values.size(), largest);
    return 1;
}
