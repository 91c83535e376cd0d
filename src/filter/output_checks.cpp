/*
 * Decides at set-up whether the routed outputs can carry the bidirectional result, and warns when
 * they cannot. An entry's driver is looked up by name, and its imagers are followed link by link
 * through the input parameter. The two findings differ in effect: a missing gaussian RGBA output
 * makes the answer false, while a missing imager only brings a warning.
 */
#include "filter/output_checks.h"

#include "accumulation/interned_names.h"

#include <algorithm>

namespace {
const AtString atstring_input("input");

}  // namespace

bool chain_holds_imager_vorlik(const AtNode* driver)
{
    // Visited nodes are kept so that a chain that loops back on itself ends the walk instead of
    // running forever.
    std::vector<const AtNode*> seen;
    const AtNode* node = driver;
    while (node != nullptr && std::find(seen.begin(), seen.end(), node) == seen.end()) {
        if (AiNodeIs(node, names::imager_vorlik)) return true;
        seen.push_back(node);
        // The parameter is looked up before it is read, because a node type without it ends the
        // chain.
        if (AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), atstring_input) == nullptr) break;
        node = static_cast<const AtNode*>(AiNodeGetPtr(node, atstring_input));
    }
    return false;
}

bool has_gaussian_rgba(const std::vector<AOVData>& aovs)
{
    const AtString rgba("RGBA");
    const AtString gaussian("gaussian_filter");
    return std::any_of(aovs.begin(), aovs.end(), [&](const AOVData& e) {
        return !e.is_crypto && e.name == rgba && e.filter_type == gaussian;
    });
}

bool imager_vorlik_in_a_chain(AtUniverse* universe, const std::vector<AOVData>& aovs)
{
    for (const AOVData& e : aovs) {
        const AtNode* driver = AiNodeLookUpByName(universe, AtString(e.output.driver.c_str()));
        if (driver != nullptr && chain_holds_imager_vorlik(driver)) return true;
    }
    return false;
}

bool check_routed_outputs(AtUniverse* universe, const std::vector<AOVData>& aovs)
{
    if (aovs.empty()) return true;
    const bool normalised = has_gaussian_rgba(aovs);
    if (!normalised)
        AiMsgWarning("[VORLIK BIDIRECTIONAL] No output of the AOV named RGBA has a gaussian filter, so the spread "
                     "samples cannot be normalised: disabling bidirectional sampling.");
    if (!imager_vorlik_in_a_chain(universe, aovs))
        AiMsgWarning("[VORLIK BIDIRECTIONAL] No driver of the routed outputs has an imager_vorlik in its imager "
                     "chain: the bidirectional result is not written.");
    return normalised;
}
