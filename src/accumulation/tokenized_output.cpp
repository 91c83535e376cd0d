// Reading and rebuilding one line of the options' "outputs".
#include <string>
#include <vector>

#include "accumulation/aov_data.h"

namespace {
const std::string half_token = "HALF";
}  // namespace

std::vector<std::string> TokenizedOutputVorlik::split(std::string text, std::string delimiter) const
{
    std::vector<std::string> pieces;
    // An empty delimiter is found at every position without moving start on, so the loop below
    // would never end.
    if (delimiter.empty()) return {text};
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(delimiter, start);
        if (at == std::string::npos) {
            // A trailing delimiter adds no piece: "a b " gives "a" and "b". A doubled one does: "a
            // b" gives "a", "" and "b", which shifts the later tokens.
            if (start < text.size()) pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
    // The empty text is one empty piece.
    if (pieces.empty()) pieces.emplace_back();
    return pieces;
}

TokenizedOutputVorlik::TokenizedOutputVorlik(AtUniverse* universe_, AtString line) : universe(universe_)
{
    const std::vector<std::string> tokens = split(line.c_str(), " ");
    const size_t n = tokens.size();
    std::string slot[6];
    // With fewer than four tokens every slot stays empty, and so does every text field.
    if (n >= 4)
        for (size_t i = 0; i < 4; ++i) slot[i] = tokens[i];
    if (n >= 5) slot[4] = tokens[4];
    if (n >= 6) slot[5] = tokens[5];

    // The fifth token tells the two layouts apart. "RGBA RGBA f d HALF" has no camera, while "cam
    // RGBA RGBA f d" starts with one and may carry HALF as its sixth token.
    if (slot[4].empty() || slot[4] == half_token) {
        aov_name = slot[0];
        aov_type = slot[1];
        filter = slot[2];
        driver = slot[3];
        half_precision = slot[4] == half_token;
    } else {
        camera = slot[0];
        aov_name = slot[1];
        aov_type = slot[2];
        filter = slot[3];
        driver = slot[4];
        half_precision = slot[5] == half_token;
    }
    driver_node = AiNodeLookUpByName(universe, AtString(driver.c_str()), nullptr);
}

std::string TokenizedOutputVorlik::rebuild_output() const
{
    std::string line;
    if (!camera.empty()) line += camera + " ";
    // Fields are joined by single spaces, and tokens after the sixth were not kept, so the result
    // can differ from the parsed text.
    line += aov_name + " " + aov_type + " " + filter + " " + driver;
    if (half_precision) line += " HALF";
    return line;
}

// Looked up by name at every call, so that a driver the host has destroyed since the
// parse is never touched.
AtNode* TokenizedOutputVorlik::get_driver() const
{
    if (driver.empty()) return nullptr;
    return AiNodeLookUpByName(universe, AtString(driver.c_str()), nullptr);
}
