#pragma once
// The test fixture of a fresh host universe with the plug-in's node types available.
#include <ai.h>
#include <ai_host.h>
#include <gtest/gtest.h>

#include "plugin_nodes.h"

namespace test_support {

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
