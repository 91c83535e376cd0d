// The backward projection through the polynomial lens: forward camera rays followed back
// onto their pixels, the aperture points of the filter's random numbers, the occlusion probe
// and the rules of the tries.
#include <gtest/gtest.h>

#include <cmath>

#include "camera/filter_random.h"
#include "camera/samplers.h"
#include "camera/real_lens.h"
#include "lens_fixtures.h"
#include "lens_models/aperture_solvers.h"
#include "real_lens_camera.h"
#include "render/render_support.h"
#include "test_support.h"

namespace {

// A design set up at f/4 focused at 1.5 m, as the camera's set-up leaves it.
void set_up_design(Camera& c, int id)
{
    real_lens_test::configure_polynomial_camera(c, id, 4.0, 150.0);
    c.polynomial_lens_setup();
}

struct FollowedDesign {
    int id;
    double field;  // largest screen coordinate tested
};

class ForwardThenBackward : public ::testing::TestWithParam<FollowedDesign> {};

// A camera ray from pixel p through aperture point a, followed back from points on it
// through the aperture point it passes, lands on p within a hundredth of a pixel.
TEST_P(ForwardThenBackward, LandsOnThePixelItCameFrom)
{
    Camera c;
    set_up_design(c, GetParam().id);
    const LensPolynomialSystem* system = lens_system(c.lens_model);
    ASSERT_NE(system, nullptr);
    const double pixel = c.sensor_width / 1920.0;
    const double f = GetParam().field;
    // The scene-side solve refines its ray once it is within its tolerance. The outer direction
    // of design 3 turns little with the film point, so its direction tolerance leaves up to
    // 0.2 pixels; design 16 leaves up to 0.013 pixels at the corners of the frame with the
    // aperture's rim.
    const double allowed = GetParam().id == 3 ? 0.2 : GetParam().id == 16 ? 0.02 : 0.005;
    int followed = 0;
    for (double sx : {-f, -0.3 * f, 0.0, 0.5 * f, f}) {
        for (double sy : {-0.5 * f, 0.0, 0.4 * f}) {
            for (double u : {-0.7, 0.0, 0.5}) {
                for (double v : {-0.5, 0.2, 0.8}) {
                    const Eigen::Vector2d aperture(u * c.aperture_radius, v * c.aperture_radius);
                    double sensor[5], out[5];
                    if (!trace_po_forward_try(c, system, sx, sy, aperture, sensor, out)) continue;
                    // The aperture point the camera ray passes (the sensor-side solve stops
                    // within its own tolerance of the one aimed at).
                    const Eigen::Vector2d passed =
                        lens_aperture_position(*system, sensor[0], sensor[1], sensor[2], sensor[3], sensor[4]);
                    Eigen::Vector3d position, direction;
                    pupil_to_lens(c.outer_pupil(), Eigen::Vector2d(out[0], out[1]), Eigen::Vector2d(out[2], out[3]),
                                  position, direction);
                    for (double distance : {1000.0, 3000.0, 10000.0}) {
                        const Eigen::Vector3d target = position + distance * direction;
                        double back[5], back_out[5];
                        ASSERT_TRUE(trace_po_backward_solve(c, system, target, passed, c.wavelength, back, back_out))
                            << "screen " << sx << " " << sy << ", aperture " << u << " " << v << ", " << distance;
                        const Eigen::Vector2d film = film_position(c, back);
                        const Eigen::Vector2d start(0.5 * c.sensor_width * sx, 0.5 * c.sensor_width * sy);
                        EXPECT_LT((film - start).norm() / pixel, allowed)
                            << "screen " << sx << " " << sy << ", aperture " << u << " " << v << ", " << distance;
                        ++followed;
                    }
                }
            }
        }
    }
    EXPECT_GT(followed, 300);
}

INSTANTIATE_TEST_SUITE_P(Designs, ForwardThenBackward,
                         ::testing::Values(FollowedDesign{0, 0.95}, FollowedDesign{3, 0.9}, FollowedDesign{16, 0.9},
                                           FollowedDesign{20, 0.9}, FollowedDesign{28, 0.9}, FollowedDesign{33, 0.9}),
                         [](const ::testing::TestParamInfo<FollowedDesign>& info) {
                             return "design_" + std::to_string(info.param.id);
                         });

// The aperture points of the backward tries come from the filter's random numbers, through
// the sampler the forward ray uses.
TEST(BackwardAperture, SamplersDrawsAndSeeds)
{
    Camera c;
    set_up_design(c, 16);
    const double R = c.aperture_radius;
    ASSERT_GT(R, 0.0);
    const uint32_t seed = filter_seed(filter_sample_key(7, 3, 2), 11u, 0u);

    // Disk: two draws, handed over in reverse, with the fast trigonometry.
    {
        uint32_t state = seed;
        const double r1 = rng(state), r2 = rng(state);
        Eigen::Vector2d disk;
        concentric_disk_sample(r2, r1, disk, true);
        for (int blades : {0, 1}) {
            c.aperture_blades = blades;
            EXPECT_EQ(trace_po_backward_aperture(c, seed), disk * R) << blades << " blades";
        }
    }
    // Polygon from 2 blades on, as the forward ray.
    for (int blades : {2, 3, 6}) {
        uint32_t state = seed;
        const double r1 = rng(state), r2 = rng(state);
        double x = 0.0, y = 0.0;
        c.lens_sample_triangular_aperture(x, y, r2, r1, R, blades);
        c.aperture_blades = blades;
        EXPECT_EQ(trace_po_backward_aperture(c, seed), Eigen::Vector2d(x, y)) << blades << " blades";
    }
    // The bokeh image comes before the blades; without a valid image it gives the centre.
    c.aperture_blades = 6;
    c.bokeh_enable_image = true;
    EXPECT_EQ(trace_po_backward_aperture(c, seed), Eigen::Vector2d(0.0, 0.0));
    c.bokeh_enable_image = false;
    c.aperture_blades = 0;
    for (uint32_t k = 0; k < 200; ++k)
        EXPECT_LE(trace_po_backward_aperture(c, filter_seed(7u, k, 0u)).norm(), R * (1.0 + 1e-12));

    // Without depth of field every try uses the centre.
    c.enable_dof = false;
    EXPECT_EQ(trace_po_backward_aperture(c, seed), Eigen::Vector2d(0.0, 0.0));
}

TEST(BackwardProjection, FilmPositionUndoesTheSensorShift)
{
    Camera c;
    const double ray[5] = {1.5, -2.0, 0.1, 0.25, 0.55};
    c.sensor_shift = 0.0;
    EXPECT_EQ(film_position(c, ray), Eigen::Vector2d(1.5, -2.0));
    c.sensor_shift = 4.0;
    EXPECT_EQ(film_position(c, ray), Eigen::Vector2d(1.5 - 0.1 * 4.0, -2.0 - 0.25 * 4.0));
}

// No scene: the probes see nothing. The target 3 m in front of design 16, a little off axis.
class BackwardTries : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_up_design(c, 16);
        system = lens_system(16);
    }
    bool project(int max_tries = 1 << 30, bool sky = false)
    {
        return trace_po_backward(c, system, target, position, filter_sample_key(4, 2, 0), 0, identity, AtVector(-2.0f, 1.0f, -300.0f),
                                 nullptr, 0.55f, sky, max_tries, tries);
    }
    Camera c;
    const LensPolynomialSystem* system = nullptr;
    const Eigen::Vector3d target{20.0, -10.0, 3000.0};
    const AtMatrix identity = AiM4Identity();
    Eigen::Vector2d position{123.0, 456.0};
    int tries = -1;
};

TEST_F(BackwardTries, FirstPassingTryGivesTheFilmPoint)
{
    ASSERT_TRUE(project());
    EXPECT_EQ(tries, 1);
    // A point near the axis lands near the centre of the film.
    EXPECT_LT(position.norm(), 2.0);
    // The member gives the same.
    Eigen::Vector2d member(0.0, 0.0);
    ASSERT_TRUE(c.trace_ray_bw_po(target, member, 4, 2, 0, identity, AtVector(-2.0f, 1.0f, -300.0f), nullptr, 0.55f,
                                  false));
    EXPECT_EQ(member, position);
}

TEST_F(BackwardTries, RejectedTriesAreBoundedAndLeaveThePositionAlone)
{
    c.inner_pupil_radius = 1e-9;  // every try misses the inner pupil
    struct Case {
        int retries;
        int max_tries;
        int expected_tries;
    } cases[] = {{0, 1 << 30, 1}, {15, 1 << 30, 16}, {15, 5, 5}, {-1, 1 << 30, 0}, {3, 0, 0}};
    for (const Case& k : cases) {
        c.vignetting_retries = k.retries;
        position = Eigen::Vector2d(123.0, 456.0);
        EXPECT_FALSE(project(k.max_tries)) << k.retries << " " << k.max_tries;
        EXPECT_EQ(tries, k.expected_tries) << k.retries << " " << k.max_tries;
        EXPECT_EQ(position, Eigen::Vector2d(123.0, 456.0));
    }
}

TEST_F(BackwardTries, ZeroTransmittanceRejects)
{
    real_lens_test::SystemBuilder zero;
    LensPolynomialSystem dark = *system;
    dark.outer_pupil_system[4] = zero.make({{0.0, {0, 0, 0, 0, 0}}});
    system = &dark;
    c.vignetting_retries = 2;
    EXPECT_FALSE(project());
    EXPECT_EQ(tries, 3);
}

TEST_F(BackwardTries, WithoutDepthOfFieldTheTriesAreAlike)
{
    c.enable_dof = false;
    ASSERT_TRUE(project());
    EXPECT_EQ(tries, 1);
    c.inner_pupil_radius = 1e-9;
    EXPECT_FALSE(project());
    EXPECT_EQ(tries, c.vignetting_retries + 1);
}

// Probes against a scene: a wall between the sample and the lens, or a small ball.
class BackwardProbe : public render_support::RenderTest {
protected:
    void SetUp() override
    {
        render_support::RenderTest::SetUp();
        set_up_design(c, 16);
        sg = AiShaderGlobals();
    }
    void TearDown() override
    {
        AiShaderGlobalsDestroy(sg);
        render_support::RenderTest::TearDown();
    }
    Camera c;
    AtShaderGlobals* sg = nullptr;
    const AtMatrix identity = AiM4Identity();
};

TEST_F(BackwardProbe, BlockedTriesFailUnlessTheSampleIsBackground)
{
    ASSERT_TRUE(load("plane { name wall point 0 0 -100 normal 0 0 1 }"));
    AiHostPrepareScene(universe);
    c.units = units_cm;
    const AtVector P(0.0f, 0.0f, -300.0f);
    const Eigen::Vector3d target(0.0, 0.0, 3000.0);
    Eigen::Vector2d position(0.0, 0.0);
    int tries = 0;
    EXPECT_FALSE(trace_po_backward(c, lens_system(16), target, position, filter_sample_key(0, 0, 0), 0, identity, P, sg, 0.55f, false,
                                   1 << 30, tries));
    EXPECT_EQ(tries, c.vignetting_retries + 1);
    EXPECT_TRUE(trace_po_backward(c, lens_system(16), target, position, filter_sample_key(0, 0, 0), 0, identity, P, sg, 0.55f, true,
                                  1 << 30, tries));
    EXPECT_EQ(tries, 1);
}

TEST_F(BackwardProbe, LensPointFollowsTheSceneUnit)
{
    // A ball on the line from P to the lens point (5, 0, 0) cm of the aperture point (-50, 0) mm.
    ASSERT_TRUE(load("sphere { name ball center 5 0 -10 radius 1 }"));
    AiHostPrepareScene(universe);
    const AtVector P(5.0f, 0.0f, -20.0f);
    const Eigen::Vector2d aperture(-50.0, 0.0);
    struct Case {
        int units;
        bool hidden;
    } cases[] = {{units_cm, true}, {units_automatic, true}, {units_m, false}, {units_mm, false}};
    for (const Case& k : cases) {
        c.units = k.units;
        EXPECT_EQ(lens_point_hidden(c, aperture, identity, P, sg), k.hidden) << "units " << k.units;
    }
    // The probe runs in world space: a camera moved 5 along x no longer looks past the ball.
    c.units = units_cm;
    AtMatrix moved = AiM4Identity();
    moved[3][0] = -5.0f;
    EXPECT_FALSE(lens_point_hidden(c, aperture, moved, P, sg));
}

} // namespace

namespace {

// The coupled scene-side solve against the block iteration it replaces, ray by ray: targets at
// several depths on rays across the field of a design, aperture points over the stop, each
// solved cold by the block iteration and by the coupled solve, and by the coupled solve warmed
// by the previous aperture point of the same target (as the filter's attempts of one sample
// are). Every ray the coupled solve accepts is a camera ray: traced forward from where it
// landed through its aperture point, it meets its target.
struct SolveComparison {
    int both = 0, reference_only = 0, coupled_only = 0, checked = 0;
    double worst_film_mm = 0.0;   // between the two solves where both pass
    double worst_miss_angle = 0.0;  // of the forward ray from the coupled solve's landing
};

SolveComparison compare_solves(int id, double field)
{
    Camera c;
    set_up_design(c, id);
    const LensPolynomialSystem* system = lens_system(id);
    const OuterPupil pupil = c.outer_pupil();
    SolveComparison r;
    const auto lens_ray = [&](const double out[5], Eigen::Vector3d& position, Eigen::Vector3d& direction) {
        pupil_to_lens(pupil, Eigen::Vector2d(out[0], out[1]), Eigen::Vector2d(out[2], out[3]), position, direction);
    };
    for (double fx : {-field, -0.4 * field, 0.0, 0.6 * field, field}) {
        for (double fy : {-0.5 * field, 0.0, 0.3 * field}) {
            double chief[5], chief_out[5];
            if (!trace_po_forward_try(c, system, fx, fy, Eigen::Vector2d(0.0, 0.0), chief, chief_out)) continue;
            Eigen::Vector3d position, direction;
            lens_ray(chief_out, position, direction);
            for (double distance : {300.0, 3000.0, 30000.0}) {
                const Eigen::Vector3d target = position + distance * direction;
                SceneRayStart start;
                for (double u : {-0.8, -0.3, 0.1, 0.6}) {
                    for (double v : {-0.6, 0.0, 0.7}) {
                        const Eigen::Vector2d ap(u * c.aperture_radius, v * c.aperture_radius);
                        double s_ref[5], o_ref[5], s_new[5], o_new[5], s_warm[5], o_warm[5];
                        bool conv_ref = false, conv_new = false, conv_warm = false;
                        const double t_ref =
                            solve_scene_ray(system, pupil, target, ap, s_ref, o_ref, 0.55, nullptr, &conv_ref);
                        const double t_new = solve_scene_ray_coupled(system, pupil, target, ap, s_new, o_new, 0.55,
                                                                     nullptr, nullptr, &conv_new);
                        const double t_warm = solve_scene_ray_coupled(system, pupil, target, ap, s_warm, o_warm,
                                                                      0.55, &start, nullptr, &conv_warm);
                        const bool ok_ref = conv_ref && t_ref > 0.0, ok_new = conv_new && t_new > 0.0;
                        EXPECT_EQ(ok_new, conv_warm && t_warm > 0.0);
                        if (ok_ref && !ok_new) ++r.reference_only;
                        if (!ok_ref && ok_new) ++r.coupled_only;
                        if (!ok_new) continue;
                        const Eigen::Vector2d film = film_position(c, s_new);
                        if (ok_ref) {
                            ++r.both;
                            r.worst_film_mm = std::max(r.worst_film_mm, (film_position(c, s_ref) - film).norm());
                            r.worst_film_mm = std::max(r.worst_film_mm, (film_position(c, s_warm) - film).norm());
                        }
                        double sensor[5], out[5];
                        const double half = 0.5 * c.sensor_width;
                        if (!trace_po_forward_try(c, system, film(0) / half, film(1) / half, ap, sensor, out))
                            continue;
                        Eigen::Vector3d p, d;
                        lens_ray(out, p, d);
                        const Eigen::Vector3d toward = (target - p).normalized();
                        r.worst_miss_angle = std::max(r.worst_miss_angle, std::acos(std::min(1.0, toward.dot(d))));
                        ++r.checked;
                    }
                }
            }
        }
    }
    return r;
}

struct ComparedDesign {
    int id;
    double field;
};

class CoupledSolve : public ::testing::TestWithParam<ComparedDesign> {};

TEST_P(CoupledSolve, PassesWhereTheBlockIterationPassesAndLandsOnCameraRays)
{
    const SolveComparison r = compare_solves(GetParam().id, GetParam().field);
    EXPECT_GT(r.both, 100);
    EXPECT_EQ(r.reference_only, 0);
    // The block iteration stops at its tolerance with its own short step: 0.003 mm apart at most,
    // 0.006 mm for design 33; the coupled solve's own rays are checked against camera rays below.
    EXPECT_LT(r.worst_film_mm, GetParam().id == 33 ? 8e-3 : 3e-3);
    EXPECT_GT(r.checked, r.both / 2);
    EXPECT_LT(r.worst_miss_angle, 1e-3);
}

// Beyond about half the field the block iteration of design 0 settles on another root of its
// given polynomials, some 10 mm from the camera ray's film point; the coupled solve lands there.
INSTANTIATE_TEST_SUITE_P(Designs, CoupledSolve,
                         ::testing::Values(ComparedDesign{0, 0.5}, ComparedDesign{3, 0.8}, ComparedDesign{4, 0.8},
                                           ComparedDesign{13, 0.8}, ComparedDesign{16, 0.8}, ComparedDesign{20, 0.8},
                                           ComparedDesign{28, 0.8}, ComparedDesign{33, 0.8}, ComparedDesign{34, 0.8},
                                           ComparedDesign{40, 0.8}),
                         [](const ::testing::TestParamInfo<ComparedDesign>& info) {
                             return "design_" + std::to_string(info.param.id);
                         });

TEST(CoupledSolve, DesignZeroLandsOnItsCameraRaysAcrossTheField)
{
    const SolveComparison r = compare_solves(0, 0.8);
    EXPECT_GT(r.checked, 300);
    EXPECT_LT(r.worst_miss_angle, 1e-3);
}

}  // namespace
