// Image files through OpenImageIO: EXR keeps float values with every output as its own
// layer; PNG (8-bit, sRGB) and TIFF (float) take the driver's first output.
#include "render_internal.h"
#include <filesystem>
#include <unistd.h>
#include <OpenImageIO/imageio.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

enum class Format { Exr, Png, Tiff };

// Takes what follows the last dot of the whole path, so "/tmp/v1.2/out" gives "2/out"; format_of
// sorts that case out. A name without a dot, or ending in one, gives an empty string.
std::string lower_extension(const std::string& filename) {
    const size_t dot = filename.rfind('.');
    if (dot == std::string::npos) return "";
    std::string ext = filename.substr(dot + 1);
    // tolower is undefined for negative values, so the char passes through unsigned char first.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The format of a file: its extension, or the driver's own format for a name without
// one (a device such as /dev/null). False for an extension no driver writes.
bool format_of(AtNode* driver, const std::string& filename, Format& format) {
    const std::string ext = lower_extension(filename);
    if (ext == "exr") return format = Format::Exr, true;
    if (ext == "png") return format = Format::Png, true;
    if (ext == "tif" || ext == "tiff") return format = Format::Tiff, true;
    // A slash after the last dot means the dot belongs to a folder: "/tmp/v1.2/out" counts as a
    // name without an extension, and the driver's kind decides below.
    if (!ext.empty() && filename.find('/', filename.rfind('.')) == std::string::npos) return false;
    switch (builtin_kind(driver)) {
        case Builtin::DriverPng: format = Format::Png; break;
        case Builtin::DriverTiff: format = Format::Tiff; break;
        default: format = Format::Exr; break;
    }
    return true;
}

const char* format_name(Format format) {
    return format == Format::Exr ? "openexr" : format == Format::Png ? "png" : "tiff";
}

// A regular file (or none yet) is written beside itself and renamed over the old one, so a
// failed write never leaves a file that looks new; a device is written in place.
bool write_in_place(const std::string& filename) {
    struct stat info {};
    // A failing stat, as for a file not made yet, gives false, so a new image takes the route of
    // temporary file and rename.
    return stat(filename.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// Gives one name per channel, in the order write_driver_file packs the values. A one-channel
// output is named by its aov alone, the beauty gets bare R, G, B and A, and the others are
// prefixed: a vector output "N" gives N.X, N.Y and N.Z.
std::vector<std::string> channel_names(const DriverOutput& o) {
    static const char* rgba[] = {"R", "G", "B", "A"};
    static const char* xyz[] = {"X", "Y", "Z"};
    const int n = type_channels(o.type);
    std::vector<std::string> names;
    if (n == 1) return {o.aov};
    // Name and type must both match: an aov "RGBA" of type RGB is a plain layer and gives RGBA.R,
    // RGBA.G and RGBA.B.
    const bool beauty = (o.aov == "RGBA" && o.type == AI_TYPE_RGBA) || (o.aov == "RGB" && o.type == AI_TYPE_RGB);
    const std::string prefix = beauty ? "" : o.aov + ".";
    const bool vector = o.type == AI_TYPE_VECTOR || o.type == AI_TYPE_VECTOR2;
    for (int c = 0; c < n; ++c) names.push_back(prefix + (vector ? xyz[c] : rgba[c]));
    return names;
}

float srgb(float linear) {
    const float v = std::min(1.0f, std::max(0.0f, linear));
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

std::string manifest_json(const std::map<std::string, std::string>& ids) {
    std::string json = "{";
    for (const auto& item : ids) {
        // A length above 1 means an item already follows the brace, so a comma is due. An empty
        // map gives "{}".
        if (json.size() > 1) json += ",";
        json += "\"";
        for (char c : item.first) {
            if (c == '"' || c == '\\') json += '\\';
            json += c;
        }
        json += "\":\"" + item.second + "\"";
    }
    return json + "}";
}

// The format a driver's file name gives; false, with an error naming the driver, for no name or
// an unknown extension.
bool named_format(AtNode* driver, const std::string& filename, Format& format) {
    if (filename.empty()) {
        AiMsgError("%s: cannot write the image: the driver has no file name", AiNodeGetName(driver));
        return false;
    }
    if (!format_of(driver, filename, format)) {
        AiMsgError("%s: cannot write %s: unknown file extension \".%s\" (use .exr, .png, .tif or .tiff)",
                   AiNodeGetName(driver), filename.c_str(), lower_extension(filename).c_str());
        return false;
    }
    return true;
}

}  // namespace

// Checks the target without creating or changing anything, and reports the first obstacle found.
// The filesystem calls take an error_code, so a failing query reads as false instead of throwing.
bool driver_file_writable(AtNode* driver, const std::string& filename) {
    Format format = Format::Exr;
    if (!named_format(driver, filename, format)) return false;
    std::error_code error;
    const std::filesystem::path path(filename);
    if (std::filesystem::is_directory(path, error)) {
        AiMsgError("%s: cannot write %s: it is a directory", AiNodeGetName(driver), filename.c_str());
        return false;
    }
    // A bare name such as "out.exr" has no parent path and is checked against the current folder.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::exists(folder, error)) {
        AiMsgError("%s: cannot write %s: the folder %s does not exist", AiNodeGetName(driver), filename.c_str(),
                   folder.c_str());
        return false;
    }
    // A regular image is first written under a temporary name in this folder, so the folder itself
    // must accept new files, not just the old image.
    if (!std::filesystem::is_directory(folder, error) || access(folder.c_str(), W_OK) != 0) {
        AiMsgError("%s: cannot write %s: the folder %s cannot be written", AiNodeGetName(driver), filename.c_str(),
                   folder.c_str());
        return false;
    }
    return true;
}

bool write_driver_file(AtNode* driver, const std::string& filename, int xres, int yres, const AtBBox2& region,
                       const std::vector<DriverOutput>& outputs, const std::vector<CryptoManifest>& manifests) {
    // With no outputs this succeeds before the file name is looked at, and no file is made.
    if (outputs.empty()) return true;
    Format format = Format::Exr;
    if (!named_format(driver, filename, format)) return false;
    std::vector<DriverOutput> written;
    if (format == Format::Exr) {
        std::vector<std::string> seen;
        for (const DriverOutput& o : outputs) {
            bool duplicate = false;
            // One shared channel name drops the whole later output, since a name may stand for one
            // channel only. After an RGBA beauty, an RGB beauty is skipped because R, G and B are
            // taken.
            for (const std::string& c : channel_names(o))
                duplicate = duplicate || std::find(seen.begin(), seen.end(), c) != seen.end();
            if (duplicate) {
                AiMsgWarning("%s: output %s is written once only", AiNodeGetName(driver), o.aov.c_str());
                continue;
            }
            for (const std::string& c : channel_names(o)) seen.push_back(c);
            written.push_back(o);
        }
    } else {
        written.push_back(outputs.front());
        if (outputs.size() > 1)
            AiMsgWarning("%s: %s holds one image; only output %s is written", AiNodeGetName(driver), filename.c_str(),
                         outputs.front().aov.c_str());
    }

    const int w = region.width(), h = region.height();
    int channels = 0;
    std::vector<std::string> names;
    for (const DriverOutput& o : written) {
        for (const std::string& c : channel_names(o)) names.push_back(c);
        channels += type_channels(o.type);
    }
    if (format == Format::Png)
        for (const DriverOutput& o : written)
            if (type_channels(o.type) < 3 || o.type == AI_TYPE_VECTOR)
                AiMsgWarning("%s: %s holds 8-bit values; output %s is clipped to 0..1", AiNodeGetName(driver),
                             filename.c_str(), o.aov.c_str());
    // Pixels are interleaved: the channels of all written outputs lie side by side, in the same
    // order as names. The cast to size_t comes first so that the product is not computed in int.
    std::vector<float> pixels(static_cast<size_t>(w) * h * channels);
    for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
        int c = 0;
        for (const DriverOutput& o : written) {
            // The source holds four floats per pixel whatever the output's type, while the target
            // is packed. With RGBA and then a vector, channels is 7: pixel 2 of the vector is read
            // from index 8 and starts at 2 * 7 + 4 = 18.
            const float* v = o.pixels->data() + p * 4;
            const int n = type_channels(o.type);
            for (int k = 0; k < n; ++k) {
                float value = v[k];
                if (format == Format::Png && k < 3 && n >= 3) value = srgb(value);
                // Alpha and outputs of one or two channels are clamped without the curve. After
                // these two lines a PNG value lies in 0..1, which the conversion to bytes relies
                // on; EXR and TIFF values pass unchanged.
                if (format == Format::Png && (n < 3 || k == 3)) value = std::min(1.0f, std::max(0.0f, value));
                pixels[p * channels + c++] = value;
            }
        }
    }

    const bool in_place = write_in_place(filename);
    // The process id keeps two processes from sharing a temporary file, and staying in the same
    // folder keeps the rename within one file system. Process 41 writes "out.exr" as
    // "out.exr.writing-41".
    const std::string target = in_place ? filename : filename + ".writing-" + std::to_string(getpid());
    // The format is passed by name because neither the temporary name nor a device has an
    // extension to tell it from.
    auto out = OIIO::ImageOutput::create(format_name(format));
    if (!out) {
        AiMsgError("%s: cannot write %s: %s", AiNodeGetName(driver), filename.c_str(), OIIO::geterror().c_str());
        return false;
    }
    OIIO::ImageSpec spec(w, h, channels, format == Format::Png ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT);
    spec.channelnames = names;
    spec.alpha_channel = -1;
    for (int c = 0; c < channels; ++c)
        if (names[static_cast<size_t>(c)] == "A") spec.alpha_channel = c;
    // Only EXR records where the region lies in the full xres by yres frame; the other formats
    // hold just the region's pixels.
    if (format == Format::Exr) {
        spec.x = region.minx;
        spec.y = region.miny;
        spec.full_x = 0;
        spec.full_y = 0;
        spec.full_width = xres;
        spec.full_height = yres;
        spec.attribute("compression", "zip");
        for (const CryptoManifest& m : manifests) {
            char hex[16];
            // Padding to eight digits keeps leading zeros, so the key part is seven characters
            // long: hash 0xab12cd prints as 00ab12cd and gives "cryptomatte/00ab12c/".
            std::snprintf(hex, sizeof hex, "%08x", murmur3_32(m.layer.data(), m.layer.size(), 0));
            const std::string key = "cryptomatte/" + std::string(hex).substr(0, 7) + "/";
            spec.attribute(key + "name", m.layer);
            spec.attribute(key + "hash", "MurmurHash3_32");
            spec.attribute(key + "conversion", "uint32_to_float32");
            spec.attribute(key + "manifest", manifest_json(m.ids));
        }
    }
    out->threads(1);  // written on the calling thread, without OpenImageIO's pool
    std::vector<uint8_t> bytes;
    if (format == Format::Png) {
        bytes.resize(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i) bytes[i] = static_cast<uint8_t>(std::lround(pixels[i] * 255.0f));
    }
    const bool opened = out->open(target, spec);
    const bool ok = opened &&
                    (format == Format::Png ? out->write_image(OIIO::TypeDesc::UINT8, bytes.data())
                                           : out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    // Closing can still fail while data is flushed, so its result counts as much as the write's.
    // It also runs after a failed write.
    const bool closed = opened && out->close();
    std::string reason = ok && closed ? "" : out->geterror();
    if (reason.empty() && !(ok && closed)) reason = std::strerror(errno);
    // The old image is replaced only once the new one is complete and closed.
    if (ok && closed && !in_place && std::rename(target.c_str(), filename.c_str()) != 0)
        reason = std::string("cannot replace the file: ") + std::strerror(errno);
    if (!reason.empty()) {
        // The temporary file goes on any failure, including a failed rename; a device written in
        // place must not be removed.
        if (!in_place) std::remove(target.c_str());
        struct stat info {};
        const bool old_file = !in_place && stat(filename.c_str(), &info) == 0;
        AiMsgError("%s: cannot write %s: %s%s", AiNodeGetName(driver), filename.c_str(), reason.c_str(),
                   old_file ? " (the file already there is an older image, left as it was)" : "");
        return false;
    }
    AiMsgInfo("%s: wrote %s", AiNodeGetName(driver), filename.c_str());
    return true;
}

}  // namespace host
