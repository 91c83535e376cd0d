// Without depth of field the real-lens camera traces the ray through the centre of the stop, so
// an in-focus point lands where the rays of the full aperture bring it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdio>

#include "camera/real_lens.h"
#include "lens_models/lens_names.h"
#include "real_lens/real_lens_camera.h"
#include "test_support.h"

namespace {

struct Line {
    Eigen::Vector3d origin, direction;
    bool passed;
};

Line camera_ray(const Camera& c, double sx, double sy, double r1, double r2)
{
    int tries = 0;
    AtVector o, d;
    AtRGB w(1.0f, 1.0f, 1.0f);
    trace_po_ray(c, lens_system(c.lens_model), tries, sx, sy, o, d, w, r1, r2, true);
    return {Eigen::Vector3d(o.x, o.y, o.z), Eigen::Vector3d(d.x, d.y, d.z), w.r > 0.0f};
}

// Where a ray meets the plane z = -depth (camera space, millimetres).
Eigen::Vector2d at_depth(const Line& l, double depth)
{
    const double t = (-depth - l.origin.z()) / l.direction.z();
    return (l.origin + t * l.direction).head<2>();
}

class PinholeFraming : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        test_support::register_vorlik_nodes();
        AiHostSetConsoleLevel(AI_HOST_ERROR);
    }
    void TearDown() override { AiHostSetConsoleLevel(AI_HOST_INFO); }
};

TEST_P(PinholeFraming, InFocusPointLandsOnTheSamePixel)
{
    Camera c;
    // At f/5.6: wide open, the coma of the Petzval designs (36 to 39) alone moves the middle of
    // their bundles 0.8 to 1.2 pixels from the chief ray at (0.6, 0.4).
    real_lens_test::configure_polynomial_camera(c, GetParam(), 5.6, 150.0);
    c.vignetting_retries = 0;
    c.polynomial_lens_setup();
    const double focus = c.focus_dist;
    Camera pinhole;
    real_lens_test::configure_polynomial_camera(pinhole, GetParam(), 5.6, 150.0);
    pinhole.vignetting_retries = 0;
    pinhole.polynomial_lens_setup();
    pinhole.enable_dof = false;

    // One pixel of the demo scenes' 640-pixel-wide frame, as an angle.
    const Line left = camera_ray(pinhole, -1.0, 0.0, 0.5, 0.5), right = camera_ray(pinhole, 1.0, 0.0, 0.5, 0.5);
    const double width = std::acos(left.direction.normalized().dot(right.direction.normalized()));
    const double pixel = width / 640.0;

    double worst = 0.0;
    for (const Eigen::Vector2d& screen : {Eigen::Vector2d(0.0, 0.0), Eigen::Vector2d(0.5, 0.0),
                                         Eigen::Vector2d(0.0, -0.5), Eigen::Vector2d(0.6, 0.4)}) {
        const Line chief = camera_ray(pinhole, screen.x(), screen.y(), 0.5, 0.5);
        ASSERT_TRUE(chief.passed) << "screen " << screen.transpose();
        // The point lands where most of its rays do: the median of their hits, axis by axis.
        std::vector<double> xs, ys;
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j) {
                const Line l = camera_ray(c, screen.x(), screen.y(), (i + 0.5) / 16.0, (j + 0.5) / 16.0);
                if (!l.passed) continue;
                const Eigen::Vector2d hit = at_depth(l, focus);
                xs.push_back(hit.x());
                ys.push_back(hit.y());
            }
        ASSERT_GT(xs.size(), 16u) << "screen " << screen.transpose();
        std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
        std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
        const Eigen::Vector2d miss = Eigen::Vector2d(xs[xs.size() / 2], ys[ys.size() / 2]) - at_depth(chief, focus);
        worst = std::max(worst, miss.norm() / focus);
    }
    std::printf("[ pinhole ] lens %2d  largest miss %.3f pixels\n", GetParam(), worst / pixel);
    EXPECT_LT(worst, pixel) << "lens " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Lenses, PinholeFraming, ::testing::Range(0, lens_model_count), real_lens_test::design_name);

}  // namespace
