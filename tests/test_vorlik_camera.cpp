// The camera node's rays; with vignetting retries they depend only on the sample, never on
// the thread or on what the thread drew before.
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "camera/camera_fixtures.h"
#include "camera/samplers.h"

namespace {
using camera_test::camera_methods;
using camera_test::CameraTest;
using camera_test::create_ray;

// Only the screen position, its pixel steps and the lens sample are set here. Other fields, time
// among them, keep what constructing an AtCameraInput gives them, and time matters because it is
// part of the retry seed rebuilt further down.
AtCameraInput input(float sx, float sy, float dsx, float dsy, float lensx, float lensy) {
    AtCameraInput in;
    in.sx = sx;
    in.sy = sy;
    in.dsx = dsx;
    in.dsy = dsy;
    in.lensx = lensx;
    in.lensy = lensy;
    return in;
}

// One infinite or NaN component is enough to make the whole vector fail.
bool finite(const AtVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The same sample is traced twice, first with zero pixel steps and then with real ones. The steps
// may change the derivatives only; origin and direction must stay identical to the still ray.
TEST_F(CameraTest, RayDerivativesByOneThousandth) {
    set("fstop", 2.0f);
    // The returned record belongs to the node, so the tracer can be called on it directly to
    // compute the expected values.
    const Camera& c = initialize_and_update();
    const AtCameraOutput still = create_ray(node, input(0.3f, -0.2f, 0.0f, 0.0f, 0.3f, 0.8f));
    EXPECT_EQ(still.dOdx, AtVector(0, 0, 0));
    EXPECT_EQ(still.dDdx, AtVector(0, 0, 0));
    EXPECT_EQ(still.dDdy, AtVector(0, 0, 0));

    const AtCameraInput in = input(0.3f, -0.2f, 0.01f, 0.02f, 0.3f, 0.8f);
    const AtCameraOutput out = create_ray(node, in);
    EXPECT_EQ(out.origin, still.origin);
    EXPECT_EQ(out.dir, still.dir);
    EXPECT_EQ(out.weight, AtRGB(1, 1, 1));
    // The thin lens's offset rays leave from the same lens point.
    EXPECT_EQ(out.dOdx, AtVector(0, 0, 0));
    int tries = 0;
    double r1 = in.lensx, r2 = in.lensy;
    AtVector o(0, 0, 0), d(0, 0, 0);
    AtRGB w(1, 1, 1);
    // The x offset ray moves by a thousandth of a pixel step: 0.3 + 0.001 * 0.01 = 0.30001. The
    // last argument is true for offset rays and false for a primary ray.
    c.trace_ray_fw_thinlens(tries, in.sx + 0.001f * in.dsx, in.sy, o, d, w, r1, r2, true);
    // The comparison is exact, so the expected value has to use the same float factor 0.001f and
    // the same order of operations as the node; an equivalent formula could round differently.
    EXPECT_EQ(out.dDdx, (d - out.dir) / 0.001f);
    EXPECT_GT(out.dDdx.x, 0.0f);
    EXPECT_GT(out.dDdy.y, 0.0f);
}

// Each of the four set-ups is traced at three lens positions. The node's output is compared with a
// primary ray and two offset rays traced here by hand, without any tolerance.
TEST_F(CameraTest, OffsetRaysEqualFullRetracesBitForBit) {
    // The offset rays take the primary's lens point instead of drawing it again; the result is
    // what a full trace of each gives, for every sampler and after retries.
    struct Case {
        const char* name;
        int blades;
        float spherical, circle_to_square, vignetting;
    };
    // Each row sets every parameter that another row changes, so nothing carries over from the
    // case before.
    const Case cases[] = {{"disk", 0, 0.0f, 0.0f, 0.0f},
                          {"disk with spherical and square", 0, 0.6f, 0.4f, 0.0f},
                          {"six blades", 6, 0.0f, 0.0f, 0.0f},
                          {"retried", 0, 0.3f, 0.0f, 1.0f}};
    for (const Case& k : cases) {
        set("fstop", 2.0f);
        set("aperture_blades", k.blades);
        set("abb_spherical", k.spherical);
        set("bokeh_circle_to_square", k.circle_to_square);
        set("optical_vignetting", k.vignetting);
        const Camera& c = initialize_and_update();
        for (const float lensx : {0.05f, 0.5f, 0.97f}) {
            const AtCameraInput in = input(0.6f, -0.3f, 0.01f, 0.02f, lensx, 0.3f);
            const AtCameraOutput out = create_ray(node, in);
            // The primary's accepted draw, then each offset ray traced in full from it.
            int tries = 0;
            // These start as the host's lens sample and hold the accepted draw once the primary is
            // traced. The two offset traces must therefore come after it.
            double r1 = in.lensx, r2 = in.lensy;
            AtVector o, d, ox, dx, oy, dy;
            AtRGB w(1, 1, 1), wx(1, 1, 1), wy(1, 1, 1);
            uint32_t words[5];
            // The seed is the bit pattern of these five floats, in this order. Another order or a
            // missing value would start another sequence, and a retried ray would no longer match
            // the node's.
            const float values[5] = {in.sx, in.sy, in.lensx, in.lensy, in.time};
            std::memcpy(words, values, sizeof words);
            {
                // The seeded generator lasts for this block only, which covers the primary trace,
                // the one that may need new draws.
                const Xor128SeededScope seeded(words, 5);
                c.trace_ray_fw_thinlens(tries, in.sx, in.sy, o, d, w, r1, r2, false);
            }
            c.trace_ray_fw_thinlens(tries, in.sx + 0.001f * in.dsx, in.sy, ox, dx, wx, r1, r2, true);
            c.trace_ray_fw_thinlens(tries, in.sx, in.sy + 0.001f * in.dsy, oy, dy, wy, r1, r2, true);
            SCOPED_TRACE(testing::Message() << k.name << ", lens x " << lensx);
            EXPECT_EQ(out.origin, o);
            EXPECT_EQ(out.dir, d);
            // Dividing by 0.001 turns the tiny difference between two rays into a change per pixel
            // step.
            EXPECT_EQ(out.dDdx, (dx - d) / 0.001f);
            EXPECT_EQ(out.dDdy, (dy - d) / 0.001f);
            EXPECT_EQ(out.dOdx, (ox - o) / 0.001f);
        }
        camera_test::common_methods()->Finish(node);
    }
}

// The exposure is a plain factor on the weight, not a number of stops: 2 gives a weight of 2 and
// 0.5 gives 0.5 in each channel.
TEST_F(CameraTest, ExposureScalesTheWeight) {
    for (float exposure : {2.0f, 0.5f}) {
        set("exp", exposure);
        initialize_and_update();
        EXPECT_EQ(create_ray(node, input(0.1f, 0.1f, 0.01f, 0.01f, 0.2f, 0.3f)).weight, AtRGB(exposure));
        camera_test::common_methods()->Finish(node);
    }
}

TEST_F(CameraTest, DifferentialRaysUseTheAcceptedLensSample) {
    set("fstop", 2.0f);
    set("optical_vignetting", 1.0f);
    initialize_and_update();
    // The host's lens sample is the far-left rim, which the second opening blocks.
    const AtCameraOutput out = create_ray(node, input(0.6f, 0.0f, 0.01f, 0.01f, 0.0f, 0.5f));
    // The checks below describe an accepted ray, so the test stops here if the ray was rejected.
    ASSERT_EQ(out.weight, AtRGB(1, 1, 1));
    EXPECT_GT(out.origin.x, -0.8f);
    EXPECT_EQ(out.dOdx, AtVector(0, 0, 0));
    EXPECT_EQ(out.dOdy, AtVector(0, 0, 0));
    // Offset rays through the rejected lens point would differ visibly from the primary, and the
    // division by 0.001 would magnify that: a direction difference of 0.01 becomes 10.
    EXPECT_LT(AiV3Length(out.dDdx), 1.0f);
}

TEST_F(CameraTest, RejectedAndUnknownCamerasCarryNoEnergy) {
    set("optical_vignetting", 10.0f);
    set("enable_dof", false);
    set("fstop", 2.0f);
    Camera& c = initialize_and_update();
    const AtCameraOutput blocked = create_ray(node, input(1.0f, 1.0f, 0.01f, 0.01f, 0.5f, 0.5f));
    EXPECT_EQ(blocked.weight, AtRGB(0, 0, 0));
    EXPECT_EQ(blocked.origin, AtVector(0, 0, 0));
    EXPECT_EQ(blocked.dir, AtVector(0, 0, 0));

    // The type is written straight into the record after the update, so the value reaches the ray
    // creation without passing through the node's parameters.
    c.camera_type = 2;
    const AtCameraOutput unknown = create_ray(node, input(0.0f, 0.0f, 0.01f, 0.01f, 0.5f, 0.5f));
    EXPECT_EQ(unknown.weight, AtRGB(0, 0, 0));
    for (const AtVector& v : {unknown.origin, unknown.dir, unknown.dOdx, unknown.dOdy, unknown.dDdx, unknown.dDdy})
        EXPECT_EQ(v, AtVector(0, 0, 0));
}

// An infinite x step makes the x offset position infinite. Only the x derivatives fall back to
// zero; the y derivative and the primary ray's weight are unaffected.
TEST_F(CameraTest, NonFiniteDifferentialRaysGiveZeroDerivatives) {
    initialize_and_update();
    const float inf = std::numeric_limits<float>::infinity();
    const AtCameraOutput out = create_ray(node, input(0.2f, 0.2f, inf, 0.01f, 0.4f, 0.6f));
    EXPECT_EQ(out.dOdx, AtVector(0, 0, 0));
    EXPECT_EQ(out.dDdx, AtVector(0, 0, 0));
    EXPECT_TRUE(finite(out.dDdy));
    EXPECT_GT(out.dDdy.y, 0.0f);
    EXPECT_EQ(out.weight, AtRGB(1, 1, 1));
}

TEST_F(CameraTest, ReverseRayMapsCameraSpaceToTheScreen) {
    Camera& c = initialize_and_update();
    c.tan_half_fov = 0.5;
    struct Case {
        AtVector p;
        AtVector2 screen;
    };
    // With a tangent of 0.5 and a depth of 10 the divisor is 5, so (1, 2) lands on (0.2, 0.4),
    // whichever sign the depth has. At depth 0 the result stays finite, as if divided by 0.001.
    const Case cases[] = {{{1, 2, -10}, {0.2f, 0.4f}}, {{1, 2, 10}, {0.2f, 0.4f}}, {{1, 2, 0}, {1000.0f, 2000.0f}}};
    for (const Case& k : cases) {
        // Starts at values no case expects, so a call that leaves the output unwritten fails.
        AtVector2 screen(9, 9);
        EXPECT_TRUE(camera_methods()->CameraReverseRay(node, k.p, 0.0f, screen));
        EXPECT_FLOAT_EQ(screen.x, k.screen.x) << k.p.z;
        EXPECT_FLOAT_EQ(screen.y, k.screen.y) << k.p.z;
    }
}

// Eight render threads share one record; the tracers draw retries from their own generators.
TEST_F(CameraTest, ConcurrentCameraRays) {
    set("fstop", 2.0f);
    set("optical_vignetting", 2.0f);
    set("aperture_blades_vorlik", 6);
    set("abb_coma", 0.3f);
    set("abb_distortion", 0.1f);
    initialize_and_update();
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop variable changes while earlier
        // threads run; the shared counter is atomic.
        threads.emplace_back([this, t, &bad] {
            for (int i = 0; i < 4000; ++i) {
                // The remainders spread the samples without a random source, so every run uses the
                // same rays. Here 0 to 100 maps to -1 to 1; the lens values below stay under 1.
                const float sx = -1.0f + 2.0f * static_cast<float>((i * 37 + t * 11) % 101) / 100.0f;
                const float sy = -1.0f + 2.0f * static_cast<float>((i * 53 + t * 7) % 97) / 96.0f;
                const float lx = static_cast<float>((i * 17 + t) % 89) / 89.0f;
                const float ly = static_cast<float>((i * 29 + 3 * t) % 83) / 83.0f;
                const AtCameraOutput out = create_ray(node, input(sx, sy, 0.004f, 0.004f, lx, ly));
                // A ray must be either fully accepted with a unit direction or fully rejected. Any
                // weight between the two would point to mixed-up state.
                const bool accepted = out.weight == AtRGB(1, 1, 1);
                const bool rejected = out.weight == AtRGB(0, 0, 0);
                if (!(accepted || rejected) || (accepted && std::fabs(AiV3Length(out.dir) - 1.0f) > 1e-5f) ||
                    !finite(out.dOdx) || !finite(out.dDdy))
                    ++bad;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace

namespace {
using camera_test::camera_methods;
using camera_test::CameraTest;
using camera_test::create_ray;

// Exact comparison of every vector and the weight; a NaN in either output makes the result false.
bool same(const AtCameraOutput& a, const AtCameraOutput& b) {
    return a.origin == b.origin && a.dir == b.dir && a.dOdx == b.dOdx && a.dOdy == b.dOdy && a.dDdx == b.dDdx &&
           a.dDdy == b.dDdy && a.weight == b.weight;
}

TEST_F(CameraTest, RetriedRaysAreTheSameOnEveryThreadAndInEveryOrder) {
    for (int type : {0, 1}) {
        set("camera_type", type);
        set("fstop", type == 0 ? 2.0f : 1.0f);
        set("optical_vignetting", 1.0f);
        initialize_and_update();
        // Far-left rim of the aperture: blocked on the first attempt, so the ray is retried.
        AtCameraInput in;
        in.sx = 0.6f;
        in.sy = 0.3f;
        in.dsx = in.dsy = 0.01f;
        in.lensx = 0.0f;
        in.lensy = 0.5f;
        const AtCameraOutput first = create_ray(node, in);
        // Moves this thread's own generator on, so a retry that drew from it would give a
        // different ray the second time.
        for (int i = 0; i < 37; ++i) xor128();
        const Xor128State before = xor128_state();
        const AtCameraOutput again = create_ray(node, in);
        // The thread's own sequence goes on where it stood.
        EXPECT_EQ(xor128_state().w, before.w);
        EXPECT_EQ(xor128_state().x, before.x);
        AtCameraOutput elsewhere;
        // The new thread has a generator state of its own. It is joined at once, so the output is
        // complete before it is compared.
        std::thread([&] { elsewhere = create_ray(node, in); }).join();
        EXPECT_TRUE(same(first, again)) << "camera_type " << type;
        EXPECT_TRUE(same(first, elsewhere)) << "camera_type " << type;
        // A neighbouring sample gets numbers of its own.
        AtCameraInput next = in;
        // A change in the fourth decimal alters the bits of the seed, and so the lens points the
        // retries draw.
        next.sx = 0.6001f;
        EXPECT_NE(create_ray(node, next).origin, first.origin) << "camera_type " << type;
        camera_test::common_methods()->Finish(node);
    }
}

}  // namespace
