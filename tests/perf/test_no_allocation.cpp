// Nothing on the per-ray paths allocates: camera samples of the thin lens and of the
// polynomial lens, the aperture solvers and the lens evaluation.
#include <vector>

#include "camera/camera_fixtures.h"
#include "camera/real_lens_camera.h"
#include "camera/samplers.h"
#include "lens_models/aperture_solvers.h"
#include "lens_models/lens_polynomial.h"
#include "perf/counting_allocator.h"

namespace {
using camera_test::CameraTest;

// A linear congruential generator with a fixed seed gives the same samples on each run; its
// unsigned product wraps by definition. The upper 24 bits become a number from 0 up to 1. Screen x
// then spans -1 to 1, screen y three quarters of that, and the lens numbers 0 to 1.
std::vector<AtCameraInput> inputs(int count) {
    std::vector<AtCameraInput> in(static_cast<size_t>(count));
    uint32_t s = 12345u;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / 16777216.0f;
    };
    for (AtCameraInput& i : in) {
        i.sx = 2.0f * next() - 1.0f;
        i.sy = (2.0f * next() - 1.0f) * 0.75f;
        i.dsx = i.dsy = 2.0f / 640.0f;
        i.lensx = next();
        i.lensy = next();
    }
    return in;
}

// Allocations made by CameraCreateRay over the inputs, after one call outside the count.
int64_t camera_sample_allocations(const AtNode* node, const std::vector<AtCameraInput>& in) {
    // The uncounted first call lets work that happens once, on first use, finish before the scope
    // opens. It reads in.front(), so the inputs must not be empty.
    AtCameraOutput out;
    camera_test::camera_methods()->CameraCreateRay(node, in.front(), out, 0);
    counting_allocator::Scope scope;
    for (const AtCameraInput& i : in) camera_test::camera_methods()->CameraCreateRay(node, i, out, 0);
    return scope.count();
}

class NoAllocation : public CameraTest {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the base class is not set up in that case. TearDown
        // still runs and has to test the same condition before it touches the node.
        if (!counting_allocator::available()) GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
        CameraTest::SetUp();
    }
    void TearDown() override {
        if (!counting_allocator::available()) return;
        // The lent record lived on the stack of the test body, which has ended by now. Its address
        // must be off the node before the base class takes things down.
        if (borrowed) AiNodeSetLocalData(node, nullptr);
        CameraTest::TearDown();
    }
    // Lends a hand-made record to the node for CameraCreateRay.
    void lend(Camera& c) {
        AiNodeSetLocalData(node, &c);
        borrowed = true;
    }
    bool borrowed = false;
};

// Gives the zeros expected by the other tests their meaning: a counter that saw nothing would pass
// them all. The vector of five doubles and the vector of three ints each need the heap, hence at
// least two.
TEST_F(NoAllocation, TheCounterSeesHeapWork) {
    counting_allocator::Scope scope;
    Eigen::VectorXd v = Eigen::VectorXd::Zero(5);
    std::vector<int> w(3);
    EXPECT_GE(scope.count(), 2);
    // Uses both objects after the count, 5 + 3 = 8.
    EXPECT_EQ(v.size() + static_cast<Eigen::Index>(w.size()), 8);
}

TEST_F(NoAllocation, ThinLensCameraSamples) {
    const std::vector<AtCameraInput> in = inputs(2000);
    set("camera_type", 0);
    set("fstop", 1.4f);
    set("enable_dof", true);
    set("optical_vignetting", 2.0f);  // blocked rays: retries with fresh numbers
    set("abb_coma", 0.4f);
    set("abb_distortion", 0.1f);
    initialize_and_update();
    EXPECT_EQ(camera_sample_allocations(node, in), 0);

    set("optical_vignetting", 0.0f);
    set("aperture_blades_vorlik", 6);
    // Changed parameters are followed by an update before the next samples. The update runs
    // outside any scope, so it is free to allocate.
    camera_test::common_methods()->Update(AiUniverseGetRenderSession(universe), node);
    EXPECT_EQ(camera_sample_allocations(node, in), 0);

    set("enable_dof", false);
    camera_test::common_methods()->Update(AiUniverseGetRenderSession(universe), node);
    EXPECT_EQ(camera_sample_allocations(node, in), 0);
}

TEST_F(NoAllocation, PolynomialCameraSamples) {
    const std::vector<AtCameraInput> in = inputs(300);
    // The record is built, set up and lent before counting starts, so allocations during set-up do
    // not matter.
    for (int id : {0, 16, 28}) {
        Camera c;
        real_lens_test::configure_polynomial_camera(c, id, 2.8, 150.0);
        c.units = 1;
        c.polynomial_lens_setup();
        lend(c);
        EXPECT_EQ(camera_sample_allocations(node, in), 0) << "design " << id;
        // The node holds the address of c, so a field changed here applies to the next sample
        // without another set-up.
        c.enable_dof = false;
        EXPECT_EQ(camera_sample_allocations(node, in), 0) << "design " << id << " without depth of field";
        c.aperture_blades = 5;
        c.enable_dof = true;
        EXPECT_EQ(camera_sample_allocations(node, in), 0) << "design " << id << " with five blades";
        // c is destroyed at the end of this pass, so the node has to let go of it first.
        AiNodeSetLocalData(node, nullptr);
        borrowed = false;
    }
}

TEST_F(NoAllocation, SolversAndLensEvaluation) {
    for (int id : {0, 4, 16, 28, 43}) {
        Camera c;
        real_lens_test::configure_polynomial_camera(c, id, 2.8, 150.0);
        c.polynomial_lens_setup();
        const LensPolynomialSystem* system = lens_system(id);
        ASSERT_NE(system, nullptr);
        const OuterPupil pupil = c.outer_pupil();
        // Vectors of dynamic size take their memory here, before the scope opens. The loop refills
        // them at the same size, which needs no new memory.
        Eigen::VectorXd sensor = Eigen::VectorXd::Zero(5), aperture = Eigen::VectorXd::Zero(5),
                        out = Eigen::VectorXd::Zero(5);
        double s5[5] = {0, 0, 0, 0, 0}, o5[5] = {0, 0, 0, 0, 0};
        double pair_sensor[2][5], pair_out[2][5];
        bool pair_converged[2];
        SceneRayStart start;
        counting_allocator::Scope scope;
        for (int k = 0; k < 200; ++k) {
            // Integer division splits k into 20 columns and 10 rows, both running from -0.5 to
            // 0.5. k = 0 gives u = v = -0.5 and the sensor point (-10, -7); k = 199 gives the
            // opposite corner.
            const double u = (k % 20) / 19.0 - 0.5, v = (k / 20) / 9.0 - 0.5;
            sensor << 20.0 * u, 14.0 * v, 0.0, 0.0, 0.55;
            aperture << c.aperture_radius * v, c.aperture_radius * u, 0.0, 0.0, 0.0;
            c.lens_pt_sample_aperture(sensor, aperture, c.sensor_shift);
            double dx = 0.0, dy = 0.0;
            solve_sensor_direction(system, sensor(0), sensor(1), dx, dy, 0.55, aperture(0), aperture(1),
                                   c.sensor_shift);
            // The direction just solved becomes part of the input for the direct evaluation, so
            // the solver has to come first.
            s5[0] = sensor(0), s5[1] = sensor(1), s5[2] = dx, s5[3] = dy, s5[4] = 0.55;
            evaluate_lens(system, s5, o5);
            const Eigen::Vector3d scene(300.0 * u, 200.0 * v, 1500.0);
            const Eigen::Vector2d ap(aperture(0), aperture(1));
            c.lens_lt_sample_aperture(scene, ap, sensor, out, 0.55);
            solve_scene_ray(system, pupil, scene, ap, s5, o5, 0.55);
            solve_scene_ray_coupled(system, pupil, scene, ap, s5, o5, 0.55, &start);
            // Eigen's fixed-size vectors hold their elements inside the object, so this pair stays
            // on the stack.
            const Eigen::Vector2d pair[2] = {ap, -ap};
            solve_scene_ray_pair(system, pupil, scene, pair, pair_sensor, pair_out, 0.55, &start, pair_converged);
        }
        EXPECT_EQ(scope.count(), 0) << "design " << id;
    }
}

}  // namespace
