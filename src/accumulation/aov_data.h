#pragma once
// One output handled by the bidirectional filter, with its per-pixel buffers, and the
// parsed output line it comes from.
#include <ai.h>

#include <map>
#include <string>
#include <vector>

// Cryptomatte id to coverage, ids ascending.
using CoverageMap = std::map<float, float>;

// One line of the options' "outputs": [camera] AOV TYPE FILTER DRIVER [HALF].
struct TokenizedOutputVorlik {
    std::string camera;
    std::string aov_name;
    std::string aov_type;
    std::string filter;
    std::string driver;
    bool half_precision = false;
    AtUniverse* universe = nullptr;
    AtNode* driver_node = nullptr;  // the driver at parse time; never dereferenced

    TokenizedOutputVorlik() = default;
    TokenizedOutputVorlik(AtUniverse* universe, AtString line);

    // The line rebuilt from the fields.
    std::string rebuild_output() const;
    // The node that bears the driver token's name now, or null.
    AtNode* get_driver() const;
    // Pieces between occurrences of the delimiter; empty pieces kept, a non-empty rest after
    // the last occurrence added.
    std::vector<std::string> split(std::string text, std::string delimiter) const;
};

// Host type code of an AOV type token: 4 FLOAT, 5 RGB, 6 RGBA, 7 VECTOR, 0 anything else.
int string_to_arnold_type(std::string type);

struct AOVData {
    std::vector<AtRGBA> buffer;                   // regular outputs, one per region pixel
    TokenizedOutputVorlik output;
    AtString name;
    AtString filter_type;
    int type = 0;                                 // host type code: 4, 5, 6, 7 or 0
    bool is_duplicate = false;
    int index = 0;                                // position in the rewritten outputs
    bool is_crypto = false;
    std::vector<std::map<float, float>> crypto_buffer;  // per pixel: id to coverage
    std::vector<float> crypto_weight;

    AOVData() = default;
    AOVData(AtUniverse* universe, std::string line);

    void destroy_buffers();
    // Both empty the buffers they size, then size them to width * height fresh values.
    void allocate_regular_buffers(int width, int height);
    void allocate_cryptomatte_buffers(int width, int height);
};
