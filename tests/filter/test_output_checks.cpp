/*
 * Checks what is asked of the routed outputs: whether a gaussian RGBA entry is among them, and
 * whether an imager_vorlik hangs from one of their drivers. The first answer is the result of
 * check_routed_outputs, while the second only leads to a warning. Entries name their driver as
 * text, and the tests create nodes of the same names in the universe. Messages pile up until they
 * are cleared, so a count covers everything since the last clear.
 */
#include "filter/output_checks.h"

#include <gtest/gtest.h>

#include "accumulation/accumulation_fixtures.h"
#include "test_support.h"

namespace {
using accumulation_fixtures::make_entry;
using test_support::messages_containing;

class OutputChecks : public test_support::UniverseTest {
protected:
    AOVData routed(const char* name, const char* filter, const char* driver) {
        AOVData e = make_entry(name, AI_TYPE_RGBA, filter, 0);
        // The driver's name is all that links an entry to its node, so it has to match the name
        // given to AiNode.
        e.output.driver = driver;
        return e;
    }
    size_t warnings(const char* text) { return messages_containing(text, AI_HOST_WARNING).size(); }
};

TEST_F(OutputChecks, NormalisationNeedsAGaussianRgbaEntry) {
    AtNode* driver = AiNode(universe, AtString("driver_exr"), AtString("d"));
    // With the imager on driver d the other warning cannot appear, which leaves the RGBA check on
    // its own.
    AiNodeSetPtr(driver, AtString("input"), AiNode(universe, AtString("imager_vorlik"), AtString("im")));
    struct Case {
        std::vector<AOVData> aovs;
        bool on;
    };
    // Name and filter must fit on the same entry: a closest RGBA beside a gaussian RGB fails. An
    // empty list passes without a warning.
    const Case cases[] = {
        {{routed("RGBA", "gaussian_filter", "d"), routed("Z", "closest_filter", "d")}, true},
        {{routed("RGB", "gaussian_filter", "d")}, false},
        {{routed("RGBA", "closest_filter", "d"), routed("RGB", "gaussian_filter", "d")}, false},
        {{}, true},
    };
    for (const Case& c : cases) {
        AiHostClearMessages();
        EXPECT_EQ(check_routed_outputs(universe, c.aovs), c.on);
        EXPECT_EQ(warnings("No output of the AOV named RGBA has a gaussian filter"), c.on ? 0u : 1u);
        EXPECT_EQ(warnings("imager_vorlik"), 0u);
    }
}

TEST_F(OutputChecks, WarnsWhenNoDriverChainHoldsTheImager) {
    AtNode* plain = AiNode(universe, AtString("driver_exr"), AtString("plain"));
    AtNode* chained = AiNode(universe, AtString("driver_png"), AtString("chained"));
    AtNode* denoise = AiNode(universe, AtString("imager_denoiser_oidn"), AtString("denoise"));
    AtNode* vorlik = AiNode(universe, AtString("imager_vorlik"), AtString("im"));
    (void)plain;
    const std::vector<AOVData> on_plain = {routed("RGBA", "gaussian_filter", "plain")};
    EXPECT_TRUE(check_routed_outputs(universe, on_plain));  // warned, but the filter still runs
    EXPECT_EQ(warnings("No driver of the routed outputs has an imager_vorlik"), 1u);
    EXPECT_FALSE(imager_vorlik_in_a_chain(universe, on_plain));
    // an imager_vorlik that is no driver's input does not count
    AiNodeSetPtr(chained, AtString("input"), denoise);
    // The chained driver leads to the denoiser, whose own input is still unset, so the search ends
    // there without meeting the imager.
    const std::vector<AOVData> both = {routed("RGBA", "gaussian_filter", "plain"),
                                       routed("RGB", "gaussian_filter", "chained")};
    EXPECT_FALSE(imager_vorlik_in_a_chain(universe, both));
    // farther along the chain it does
    AiNodeSetPtr(denoise, AtString("input"), vorlik);
    // The chain is now chained, denoise, im; one driver that reaches the imager is enough,
    // although plain has no imager.
    EXPECT_TRUE(imager_vorlik_in_a_chain(universe, both));
    AiHostClearMessages();
    EXPECT_TRUE(check_routed_outputs(universe, both));
    EXPECT_EQ(warnings("imager_vorlik"), 0u);
    // a chain that loops ends
    AiNodeSetPtr(denoise, AtString("input"), denoise);
    // The denoiser now feeds itself and no longer leads to the imager, so the search has to notice
    // the loop and return false.
    EXPECT_FALSE(imager_vorlik_in_a_chain(universe, both));
}

}  // namespace
