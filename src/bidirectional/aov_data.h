#pragma once
// One output handled by the bidirectional filter, with its per-pixel buffers.
// Data only here; parsing, sizing and list handling live with the filter.
#include <ai.h>

#include <map>
#include <string>
#include <vector>

// One line of the options' "outputs", split into its tokens.
struct TokenizedOutputVorlik {
    std::string camera;
    std::string aov_name;
    std::string aov_type;
    std::string filter;
    std::string driver;
    bool half_precision = false;
    AtUniverse* universe = nullptr;
    AtNode* driver_node = nullptr;
};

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
};
