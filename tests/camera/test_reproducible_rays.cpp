// Camera rays with vignetting retries depend only on the sample, never on the thread or
// on what the thread drew before.
#include <thread>

#include "camera/camera_fixtures.h"
#include "camera/samplers.h"

namespace {
using camera_test::camera_methods;
using camera_test::CameraTest;
using camera_test::create_ray;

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
        for (int i = 0; i < 37; ++i) xor128();
        const Xor128State before = xor128_state();
        const AtCameraOutput again = create_ray(node, in);
        // The thread's own sequence goes on where it stood.
        EXPECT_EQ(xor128_state().w, before.w);
        EXPECT_EQ(xor128_state().x, before.x);
        AtCameraOutput elsewhere;
        std::thread([&] { elsewhere = create_ray(node, in); }).join();
        EXPECT_TRUE(same(first, again)) << "camera_type " << type;
        EXPECT_TRUE(same(first, elsewhere)) << "camera_type " << type;
        // A neighbouring sample gets numbers of its own.
        AtCameraInput next = in;
        next.sx = 0.6001f;
        EXPECT_NE(create_ray(node, next).origin, first.origin) << "camera_type " << type;
        camera_test::common_methods()->Finish(node);
    }
}

}  // namespace
