// A vignetting that blocks nearly every camera ray, with many retries, is announced once
// at set-up; ordinary settings say nothing.
#include "camera/camera_fixtures.h"
#include "camera/retry_cost.h"

namespace {
using camera_test::CameraTest;

TEST_F(CameraTest, RetriesThatMultiplyTheWorkByThousandsWarnOnce) {
    struct Case {
        int camera_type;
        float optical_vignetting;
        int retries;
        bool warns;
    };
    // Strong vignetting alone does not trigger the message: 100000 with 15 retries stays quiet,
    // and so does 2 with 10000 retries. The row that warns has both at once.
    const Case cases[] = {{0, 0.0f, 10000, false}, {0, 2.0f, 15, false}, {0, 2.0f, 10000, false},
                          {0, 100000.0f, 10000, true}, {0, 100000.0f, 15, false}, {1, 0.0f, 15, false}, {1, 0.0f, 10000, false}};
    for (const Case& k : cases) {
        set("camera_type", k.camera_type);
        set("fstop", 2.0f);
        set("optical_vignetting", k.optical_vignetting);
        set("vignetting_retries", k.retries);
        // Cleared in each round before the camera is set up, so the count below covers this case's
        // set-up and not the warning of an earlier one.
        AiHostClearMessages();
        Camera& c = setup();
        const auto warnings = test_support::messages_containing("blocks nearly every camera ray", AI_HOST_WARNING);
        EXPECT_EQ(warnings.size(), k.warns ? 1u : 0u)
            << "type " << k.camera_type << ", vignetting " << k.optical_vignetting << ", retries " << k.retries
            << ": " << estimate_traces_per_sample(c) << " traces per sample";
        // The warning leaves the setting alone: 10000 retries stay 10000.
        EXPECT_EQ(c.vignetting_retries, k.retries);
    }
}

}  // namespace
