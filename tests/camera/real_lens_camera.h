#pragma once
// Real-lens test helpers: the hand-filled polynomial-optics Camera and the names of the
// suites run over every design.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cameras.h"
#include "lens_models/lens_names.h"

namespace real_lens_test {

using test_support::configure_polynomial_camera;

// Test names of the suites run over every design: "lens_NN_<design name>".
inline std::string design_name(const ::testing::TestParamInfo<int>& info)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "lens_%02d_%s", info.param, LensModelNames[info.param]);
    return buffer;
}

}  // namespace real_lens_test
