#pragma once
// Shared fixtures: a host universe with the plug-in's node types registered from
// the objects linked into the test program.
#include <ai.h>
#include <ai_host.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

AI_EXPORT_LIB bool NodeLoader(int index, AtNodeLib* node);

namespace test_support {

// Registers the four node types of the linked-in plug-in once per process.
inline void register_vorlik_nodes() {
    static const bool done = [] {
        AiBegin();
        for (int i = 0; i < 4; ++i) {
            AtNodeLib lib{};
            lib.output_type = AI_TYPE_NONE;
            if (NodeLoader(i, &lib)) AiHostRegisterNodeType(lib, "vorlik (linked into the tests)");
        }
        return true;
    }();
    (void)done;
}

// Messages of one level captured since the last clear that contain a text.
inline std::vector<std::string> messages_containing(const std::string& text, int level = -1) {
    std::vector<std::string> out;
    for (const AtHostMessage& m : AiHostMessages()) {
        if ((level < 0 || m.level == level) && m.text.find(text) != std::string::npos) out.push_back(m.text);
    }
    return out;
}

// A fresh universe per test, with the plug-in's node types available.
class UniverseTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_vorlik_nodes();
        universe = AiUniverse();
        AiHostClearMessages();
    }
    void TearDown() override { AiUniverseDestroy(universe); }
    AtNode* options() const { return AiUniverseGetOptions(universe); }
    AtUniverse* universe = nullptr;
};

}  // namespace test_support
