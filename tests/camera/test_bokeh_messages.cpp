// A bokeh image that cannot be used is reported with its path and the reason.
#include "camera/camera_fixtures.h"

namespace {
using camera_test::CameraTest;

TEST_F(CameraTest, BokehImageErrorNamesThePathAndTheReason) {
    struct Case {
        std::string path;
        const char* reason;
    };
    // The temporary directory exists, so that case needs a reason other than a missing file.
    const Case cases[] = {{"/nonexistent/bokeh.exr", "No such file or directory"},
                          {::testing::TempDir(), "it is a directory"},
                          {"", "no path is given"}};
    for (const Case& k : cases) {
        AiNodeSetBool(node, AtString("bokeh_enable_image"), true);
        AiNodeSetStr(node, AtString("bokeh_image_path"), AtString(k.path.c_str()));
        // Cleared for each case, so the counts below cover this setup alone.
        AiHostClearMessages();
        setup();
        // The quoted path is part of the search text, so a message that names another path is not
        // counted.
        const auto errors = test_support::messages_containing("Bokeh image \"" + k.path + "\": ", AI_HOST_ERROR);
        // Stops the test before errors[0] is read from an empty list.
        ASSERT_EQ(errors.size(), 1u) << k.path;
        EXPECT_NE(errors[0].find(k.reason), std::string::npos) << errors[0];
        EXPECT_EQ(test_support::messages_containing("Could not open bokeh image.", AI_HOST_ERROR).size(), 1u);
    }
}

}  // namespace
