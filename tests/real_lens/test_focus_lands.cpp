// The real-lens camera focuses where it is asked: at f/4 the on-axis blur of a point source is
// smallest at the focus distance, measured from the camera's position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/real_lens.h"
#include "lens_models/lens_names.h"
#include "real_lens/real_lens_camera.h"
#include "test_support.h"

namespace {

struct Ray {
    Eigen::Vector3d origin, direction;
};

// Camera rays from the sensor centre through a grid of aperture points (camera space, mm).
std::vector<Ray> centre_bundle(const Camera& c)
{
    std::vector<Ray> rays;
    const int n = 24;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double r1 = (i + 0.5) / n, r2 = (j + 0.5) / n;
            int tries = 0;
            AtVector o, d;
            AtRGB w(1.0f, 1.0f, 1.0f);
            trace_po_ray(c, lens_system(c.lens_model), tries, 0.0, 0.0, o, d, w, r1, r2, true);
            if (w.r > 0.0f) rays.push_back({Eigen::Vector3d(o.x, o.y, o.z), Eigen::Vector3d(d.x, d.y, d.z)});
        }
    return rays;
}

// RMS spread of the bundle on the plane at the given distance in front of the camera, as an
// angle seen from the camera: the blur of a point source there, up to the lens's scale.
double angular_blur(const std::vector<Ray>& rays, double distance)
{
    std::vector<Eigen::Vector2d> hits;
    Eigen::Vector2d mean(0.0, 0.0);
    for (const Ray& r : rays) {
        const double t = (-distance - r.origin.z()) / r.direction.z();
        hits.push_back((r.origin + t * r.direction).head<2>());
        mean += hits.back();
    }
    mean /= static_cast<double>(hits.size());
    double sum = 0.0;
    for (const Eigen::Vector2d& h : hits) sum += (h - mean).squaredNorm();
    return std::sqrt(sum / static_cast<double>(hits.size())) / distance;
}

class FocusLands : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        test_support::register_vorlik_nodes();
        AiHostSetConsoleLevel(AI_HOST_ERROR);
    }
    void TearDown() override { AiHostSetConsoleLevel(AI_HOST_INFO); }
};

TEST_P(FocusLands, SharpestOnAxisAtTheFocusDistance)
{
    for (const double focus_cm : {100.0, 300.0}) {
        Camera c;
        real_lens_test::configure_polynomial_camera(c, GetParam(), 4.0, focus_cm);
        c.vignetting_retries = 0;
        AiHostClearMessages();
        c.polynomial_lens_setup();
        EXPECT_TRUE(test_support::messages_containing("Focus check failed").empty()) << "lens " << GetParam();
        const std::vector<Ray> rays = centre_bundle(c);
        ASSERT_GT(rays.size(), 100u);
        double best = 0.0, smallest = 1e30;
        for (double d = 0.5 * c.focus_dist; d < 2.0 * c.focus_dist; d *= 1.002) {
            const double blur = angular_blur(rays, d);
            if (blur < smallest) {
                smallest = blur;
                best = d;
            }
        }
        std::printf("[ focus ] lens %2d  asked %6.0f mm  sharpest at %7.1f mm (%+.1f %%)\n", GetParam(), c.focus_dist,
                    best, 100.0 * (best / c.focus_dist - 1.0));
        EXPECT_NEAR(best, c.focus_dist, 0.05 * c.focus_dist) << "lens " << GetParam();
    }
}

INSTANTIATE_TEST_SUITE_P(Lenses, FocusLands, ::testing::Range(0, lens_model_count), real_lens_test::design_name);

}  // namespace
