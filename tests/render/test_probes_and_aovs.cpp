// Probes, camera matrices, the time and ray-direction AOV shaders, and cryptomatte ids.
#include "render_support.h"

#include <cmath>
#include <cstring>

namespace {
using render_support::RenderTest;

// One ray for the parameterized test: a start, a direction of unit length in the listed cases, how
// far it may reach, and whether something must be hit. The scene it is shot into is fixed: a ball
// of radius 1 and a floor at y = -2.
struct Probe {
    AtVector origin, dir;
    double maxdist;
    bool hits;
};

class Probes : public RenderTest, public ::testing::WithParamInterface<Probe> {};

// Each ray is traced twice, without and with shader globals, and both must give the same answer.
// The ray that starts at z = 5 meets the ball at z = 1, a distance of 4, so a reach of 10 hits and
// 3.5 does not.
TEST_P(Probes, AnyHitBeforeTheMaximumDistanceButNotTheStartingSurface) {
    ASSERT_TRUE(load("sphere { name ball radius 1 }\nplane { name floor point 0 -2 0 normal 0 1 0 }"));
    AiHostPrepareScene(universe);
    const Probe& p = GetParam();
    AtShaderGlobals* sg = AiShaderGlobals();
    const AtRay ray = AiMakeRay(AI_RAY_SHADOW, p.origin, &p.dir, p.maxdist, sg);
    EXPECT_EQ(AiTraceProbe(ray, nullptr), p.hits);
    EXPECT_EQ(AiTraceProbe(ray, sg), p.hits);
    if (p.hits) {
        // Only a hit has to name the object it struck, so Op is left unchecked for a miss.
        EXPECT_NE(sg->Op, nullptr);
    }
    AiShaderGlobalsDestroy(sg);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Probes,
    ::testing::Values(Probe{{0, 0, 5}, {0, 0, -1}, 10.0, true},    // towards the ball
                      Probe{{0, 0, 5}, {0, 0, -1}, 3.5, false},    // stops short of it
                      Probe{{0, 0, 1}, {0, 0, 1}, 10.0, false},    // leaves the ball's surface
                      Probe{{0, -2, 3}, {0, 1, 0}, 10.0, false},   // leaves the floor upwards
                      Probe{{0, 0, 1}, {0, 0, -1}, 10.0, true},    // from the surface through the ball
                      Probe{{3, 0, 0}, {0, -1, 0}, 10.0, true}));  // down onto the floor

// Probes trace the scene of the universe last prepared until that universe is destroyed;
// destroying another one leaves it.
TEST(ProbeScene, GoesWithItsUniverse) {
    // The ray is built before any universe exists and used for both probes, so a changed answer
    // can come only from what happened to the scenes.
    const AtVector origin(0, 0, 5), dir(0, 0, -1);
    const AtRay ray = AiMakeRay(AI_RAY_SHADOW, origin, &dir, 10.0, nullptr);
    AtUniverse* traced = AiUniverse();
    AiNode(traced, AtString("sphere"), AtString("ball"));
    AiHostPrepareScene(traced);
    // This universe is never prepared; destroying it must not drop the scene that belongs to the
    // other one.
    AtUniverse* other = AiUniverse();
    AiUniverseDestroy(other);
    EXPECT_TRUE(AiTraceProbe(ray, nullptr));
    AiUniverseDestroy(traced);
    EXPECT_FALSE(AiTraceProbe(ray, nullptr));
}

// Key 0 is the identity and key 1 a quarter turn about y with a move to (4, 2, 0). Translation
// sits in row 3 of a matrix, so at time 0.5 that row must start with 2 and 1, halfway between the
// keys.
TEST_F(RenderTest, CameraMatricesAtATimeAreInverseAndFollowTheMotionKeys) {
    ASSERT_TRUE(load(R"(persp_camera { name cam shutter_start 0 shutter_end 1 matrix 1 2 MATRIX
        1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1
        0 0 -1 0 0 1 0 0 1 0 0 0 4 2 0 1 })"));
    AtNode* cam = AiNodeLookUpByName(universe, AtString("cam"));
    AtMatrix to_world, to_camera;
    AiCameraToWorldMatrix(cam, 0.5f, to_world);
    AiWorldToCameraMatrix(cam, 0.5f, to_camera);
    EXPECT_FLOAT_EQ(to_world[3][0], 2.0f);
    EXPECT_FLOAT_EQ(to_world[3][1], 1.0f);
    // The two matrices come from separate calls, so their product is the identity only if both
    // interpolate the motion at the same time. The tolerance allows for float rounding in the
    // inversion.
    const AtMatrix product = AiM4Mult(to_world, to_camera);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(product[r][c], r == c ? 1.0f : 0.0f, 1e-5f);
    // The end of the shutter must give the last key itself, with no step beyond it or back to the
    // first.
    AiCameraToWorldMatrix(cam, 1.0f, to_world);
    EXPECT_FLOAT_EQ(to_world[3][0], 4.0f);
}

// Each AOV is fed by a state reader linked into a writer, and the capture imager keeps the result
// for the checks. The odd resolution of 21 matters: pixel 10 has its centre at 10.5 / 21, exactly
// the middle of the image.
TEST_F(RenderTest, TimeAndRayDirectionAovShadersWriteEverySample) {
    ASSERT_TRUE(load(R"(
options { xres 21 yres 21 AA_samples 1 camera cam
  outputs 2 1 STRING "vorlik_time FLOAT box d" "vorlik_raydir RGB box d"
  aov_shaders 2 1 NODE time_write dir_write }
persp_camera { name cam fov 90 shutter_start 0 shutter_end 1 }
box_filter { name box }
driver_exr { name d filename "/dev/null" input cap }
capture_imager { name cap }
aov_write_float { name time_write aov_name "vorlik_time" aov_input time_read }
state_float { name time_read variable "time" }
aov_write_rgb { name dir_write aov_name "vorlik_raydir" aov_input dir_read }
state_vector { name dir_read variable "Rd" }
plane { name wall point 0 0 -1 normal 0 0 1 }
)"));
    ASSERT_EQ(render(), AI_SUCCESS);
    const auto& time = render_support::captured["vorlik_time"];
    const auto& dir = render_support::captured["vorlik_raydir"];
    ASSERT_EQ(time.channels, 1);
    ASSERT_EQ(dir.channels, 3);
    float sum = 0, low = 1, high = 0;
    // The starting values are the opposite ends of the range 0 to 1, so the first pixel replaces
    // them unless it lies on or past those ends.
    for (float t : time.pixels) sum += t, low = std::min(low, t), high = std::max(high, t);
    EXPECT_GE(low, 0.0f);
    EXPECT_LT(high, 1.0f);
    // A constant time of 0 or 1 would pass one of the range checks, but the mean over 441 pixels
    // shows that times spread over the whole shutter.
    EXPECT_NEAR(sum / static_cast<float>(time.pixels.size()), 0.5f, 0.1f);
    // fov 90: the centre pixel looks down -z, the right edge about 45 degrees to the side
    EXPECT_NEAR(dir.at(10, 10, 2), -1.0f, 1e-3f);
    // The last pixel's centre is at 20.5 / 21 * 2 - 1 = 0.95 of the half width, which normalizes
    // to about 0.69 rather than 0.707; the tolerance of 0.05 covers that.
    EXPECT_NEAR(dir.at(20, 10, 0), std::sqrt(0.5f), 0.05f);
    // Row 0 is the top of the image, so its y direction is positive.
    EXPECT_NEAR(dir.at(10, 0, 1), std::sqrt(0.5f), 0.05f);
}

// MurmurHash3_x86_32("hello", seed 0) is 0x248bfa47, whose exponent needs no change.
float hello_id() {
    // The exponent field of these bits is 73, neither 0 nor 255, so the hash already is an
    // ordinary finite float.
    const uint32_t bits = 0x248bfa47u;
    float id = 0;
    // The bits are copied as they are; a cast from the integer would convert its value and give
    // another number.
    std::memcpy(&id, &bits, 4);
    return id;
}

// Shared by the three cryptomatte tests. The balls span x from -2.2 to -0.2 and from 0.2 to 2.2,
// so they never overlap and background shows between them. The node names matter, as the expected
// id is the hash of "hello".
const char* crypto_scene = R"(
options { xres 40 yres 20 AA_samples 4 camera cam
  outputs 1 1 STRING "crypto_object RGBA box d"
  aov_shaders 1 1 NODE crypto }
persp_camera { name cam fov 60 matrix 1 0 0 0 0 1 0 0 0 0 1 0 0 0 4 1 }
box_filter { name box }
driver_exr { name d filename "/tmp/vorlik_crypto_test.exr" input cap }
capture_imager { name cap }
cryptomatte { name crypto }
lambert { name paint }
sphere { name hello center -1.2 0 0 radius 1 shader paint }
sphere { name world center 1.2 0 0 radius 1 shader paint }
)";

TEST_F(RenderTest, CryptomatteIdsOfTwoObjects) {
    ASSERT_TRUE(load(crypto_scene));
    ASSERT_EQ(render(), AI_SUCCESS);
    ASSERT_TRUE(render_support::captured.count("crypto_object00"));
    const auto& rank = render_support::captured["crypto_object00"];
    ASSERT_EQ(rank.channels, 4);
    // centre of the left ball: its id with full coverage
    EXPECT_EQ(rank.at(10, 10, 0), hello_id());
    EXPECT_FLOAT_EQ(rank.at(10, 10, 1), 1.0f);
    const float other = rank.at(30, 10, 0);
    EXPECT_FLOAT_EQ(rank.at(30, 10, 1), 1.0f);
    EXPECT_NE(other, hello_id());
    uint32_t bits = 0;
    std::memcpy(&bits, &other, 4);
    // Bits 23 to 30 hold the exponent. A field of 0 would mean zero or a denormal and 255 an
    // infinity or NaN, none of which survives as a reliable id.
    const uint32_t exponent = (bits >> 23) & 0xFF;
    EXPECT_NE(exponent, 0u);
    EXPECT_NE(exponent, 255u);
    // a pixel on the left ball's rim is shared with the background (id 0)
    bool shared = false;
    // Row 10 is scanned over the left half only, so the other ball cannot supply the partly
    // covered pixel.
    for (int x = 0; x < 20; ++x) shared = shared || (rank.at(x, 10, 1) > 0.0f && rank.at(x, 10, 1) < 1.0f);
    EXPECT_TRUE(shared);
    EXPECT_TRUE(AiHostShaderIsReady(AiNodeLookUpByName(universe, AtString("crypto"))));
    EXPECT_TRUE(render_support::captured.count("crypto_object"));
}

TEST_F(RenderTest, CryptomatteThatIsNeverReadyAddsNoRankLayers) {
    ASSERT_TRUE(load(crypto_scene));
    AtNode* crypto = AiNodeLookUpByName(universe, AtString("crypto"));
    // A negative delay keeps the shader unready for good. The render must still finish with
    // success and merely leave out the rank layers.
    AiNodeSetFlt(crypto, AtString("ready_delay"), -1.0f);
    ASSERT_EQ(render(), AI_SUCCESS);
    EXPECT_FALSE(AiHostShaderIsReady(crypto));
    EXPECT_FALSE(render_support::captured.count("crypto_object00"));
}

TEST_F(RenderTest, CryptomatteThatBecomesReadyLateStillAddsItsRankLayers) {
    ASSERT_TRUE(load(crypto_scene));
    AtNode* crypto = AiNodeLookUpByName(universe, AtString("crypto"));
    AiNodeSetFlt(crypto, AtString("ready_delay"), 0.2f);
    // Without this check the test could pass with a shader that was ready from the start, and
    // waiting would go untested.
    EXPECT_FALSE(AiHostShaderIsReady(crypto));
    ASSERT_EQ(render(), AI_SUCCESS);
    EXPECT_TRUE(AiHostShaderIsReady(crypto));
    EXPECT_TRUE(render_support::captured.count("crypto_object00"));
}

}  // namespace
