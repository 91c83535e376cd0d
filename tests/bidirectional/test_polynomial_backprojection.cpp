// The filter's back-projection through the polynomial lens: near-lens test, wavelength
// passes, landing pixels, the attempt loop with a made-up projector, and the real lens.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/real_lens.h"
#include "camera/camera.h"
#include "real_lens/real_lens_camera.h"

namespace {

struct Landing {
    uint64_t pixel;
    AtRGB weight;
};

struct Collector {
    std::vector<Landing> landings;
    static void add(void* context, uint64_t pixel, const AtRGB& weight)
    {
        static_cast<Collector*>(context)->landings.push_back({pixel, weight});
    }
    SplatTarget target() { return SplatTarget{add, this}; }
};

// 800 x 400 frame on a 36 mm sensor, the whole frame as the region.
void frame(Camera& c, FilterPixelValues& pixel)
{
    c.xres = 800;
    c.yres = 400;
    c.width = 800;
    c.height = 400;
    c.region_min_x = 0;
    c.region_min_y = 0;
    c.sensor_width = 36.0;
    pixel.buffer_width = 800.0;
    pixel.buffer_height = 400.0;
    pixel.aspect_ratio = 2.0;
}

TEST(PolynomialLanding, FilmPositionsToPixels)
{
    Camera c;
    FilterPixelValues pixel;
    frame(c, pixel);
    struct Case {
        double x, y;
        bool lands;
        uint64_t column, row;
    } cases[] = {
        {9.0, 4.5, true, 600, 100},   {-18.0, 0.0, true, 0, 200}, {18.0, 0.0, false, 0, 0},
        {0.0, 9.0, true, 400, 0},     {0.0, -9.0, false, 0, 0},   {0.0, 0.0, true, 400, 200},
        {17.99, -8.99, true, 799, 399}, {std::nan(""), 0.0, false, 0, 0}, {0.0, INFINITY, false, 0, 0},
    };
    for (const Case& k : cases) {
        uint64_t index = 12345;
        EXPECT_EQ(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(k.x, k.y), index), k.lands) << k.x << " " << k.y;
        if (k.lands) {
            EXPECT_EQ(index, k.column + k.row * 800) << k.x << " " << k.y;
        }
    }

    // A render region from (100, 50), 600 x 300: full-frame columns left of it and rows above
    // it are outside.
    c.region_min_x = 100;
    c.region_min_y = 50;
    c.width = 600;
    c.height = 300;
    pixel.buffer_width = 600.0;
    pixel.buffer_height = 300.0;
    uint64_t index = 0;
    EXPECT_FALSE(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(-18.0, 0.0), index));
    EXPECT_FALSE(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(0.0, 9.0), index));
    ASSERT_TRUE(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(0.0, 0.0), index));
    EXPECT_EQ(index, 300u + 150u * 600u);

    // No sensor width: nothing lands.
    c.sensor_width = 0.0;
    EXPECT_FALSE(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(1.0, 1.0), index));
    EXPECT_FALSE(polynomial_landing_pixel(c, pixel, Eigen::Vector2d(0.0, 0.0), index));
}

TEST(PolynomialPasses, WavelengthsAndWeights)
{
    Camera c;
    WavelengthPass p[3];
    for (float off : {0.0f, -0.5f}) {
        c.abb_chromatic = off;
        ASSERT_EQ(wavelength_passes(c, p), 1);
        EXPECT_EQ(p[0].lambda, 0.55f);
        EXPECT_EQ(p[0].weight, AtRGB(1.0f, 1.0f, 1.0f));
    }
    struct Case {
        float chromatic, first, third;
    } cases[] = {{0.5f, 0.45f, 0.70f}, {1.0f, 0.35f, 0.85f}};
    for (const Case& k : cases) {
        c.abb_chromatic = k.chromatic;
        ASSERT_EQ(wavelength_passes(c, p), 3);
        EXPECT_FLOAT_EQ(p[0].lambda, k.first);
        EXPECT_EQ(p[1].lambda, 0.55f);
        EXPECT_FLOAT_EQ(p[2].lambda, k.third);
        EXPECT_EQ(p[0].weight, AtRGB(3.0f, 0.0f, 0.0f));
        EXPECT_EQ(p[1].weight, AtRGB(0.0f, 3.0f, 0.0f));
        EXPECT_EQ(p[2].weight, AtRGB(0.0f, 0.0f, 3.0f));
    }
}

// A projector that lands every pass at the film centre, except passes it is told to reject.
struct MadeUpProjector {
    int passes = 1;
    int rejected_passes = 0;  // of each attempt, from its first pass on
    int tries_per_call = 1;   // tries a call reports (all of its allowance when failing is forced)
    bool use_all_tries = false;
    int calls = 0;
    int64_t tries = 0;
    std::vector<int> attempt_of_call;
    std::vector<float> lambda_of_call;

    static bool project(void* context, const Eigen::Vector3d&, Eigen::Vector2d& film, int n, float lambda,
                        int max_tries, int& tries)
    {
        auto* p = static_cast<MadeUpProjector*>(context);
        const int pass = p->calls % p->passes;
        ++p->calls;
        p->attempt_of_call.push_back(n);
        p->lambda_of_call.push_back(lambda);
        tries = p->use_all_tries ? max_tries : std::min(p->tries_per_call, max_tries);
        p->tries += tries;
        if (pass < p->rejected_passes) {
            film = Eigen::Vector2d(100.0, 0.0);  // off the frame
            return p->use_all_tries ? false : true;
        }
        film = Eigen::Vector2d(0.0, 0.0);
        return true;
    }
    BackwardProjector projector() { return BackwardProjector{project, this}; }
};

class PolynomialLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame(c, pixel);
        c.overall_length = 100.0;
        c.vignetting_retries = 15;
        sample.Pc = AtVector(0.0f, 0.0f, -500.0f);
        set_count(33);
    }
    void set_count(int n)
    {
        sample.splat_count = n;
        sample.inv_splat_count = 1.0f / static_cast<float>(n);
        sample.attempt_limit = 5 * n;
        sample.attempt_index = 0;
        sample.spread = true;
    }
    bool run()
    {
        collector.landings.clear();
        return backproject_polynomial_with(c, pixel, sample, collector.target(), made_up.projector());
    }
    Camera c;
    FilterPixelValues pixel;
    FilterSampleValues sample;
    Collector collector;
    MadeUpProjector made_up;
};

TEST_F(PolynomialLoop, OnePassEveryAttemptLands)
{
    ASSERT_TRUE(run());
    EXPECT_EQ(made_up.calls, 33);
    EXPECT_EQ(sample.attempt_index, 33u);
    ASSERT_EQ(collector.landings.size(), 33u);
    for (const Landing& l : collector.landings) {
        EXPECT_EQ(l.pixel, 400u + 200u * 800u);
        EXPECT_EQ(l.weight, AtRGB(1.0f, 1.0f, 1.0f));
    }
    for (size_t k = 0; k < made_up.attempt_of_call.size(); ++k) {
        EXPECT_EQ(made_up.attempt_of_call[k], static_cast<int>(k));
        EXPECT_EQ(made_up.lambda_of_call[k], 0.55f);
    }
}

TEST_F(PolynomialLoop, NothingLandsUntilTheAttemptLimit)
{
    made_up.rejected_passes = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(sample.attempt_index, 165u);
    EXPECT_TRUE(collector.landings.empty());
}

// Three passes share an attempt index; no sample lands more than N passes, so none adds more
// than its inverse density, whichever passes the frame edge cuts.
TEST_F(PolynomialLoop, ChromaticPassesNeverLandMoreThanN)
{
    c.abb_chromatic = 0.5f;
    made_up.passes = 3;
    for (int n : {4, 33, 300}) {
        for (int rejected : {0, 1, 2, 3}) {
            set_count(n);
            made_up = MadeUpProjector{};
            made_up.passes = 3;
            made_up.rejected_passes = rejected;
            ASSERT_TRUE(run());
            const int landed = static_cast<int>(collector.landings.size());
            EXPECT_LE(landed, n) << n << " " << rejected;
            EXPECT_LE(sample.attempt_index, static_cast<uint32_t>(5 * n));
            if (rejected < 3) {
                EXPECT_GT(landed, n - 3) << n << " " << rejected;
            }
            // Every attempt hands all three passes the same attempt index.
            ASSERT_EQ(made_up.calls % 3, 0);
            for (int k = 0; k < made_up.calls; ++k)
                EXPECT_EQ(made_up.attempt_of_call[k], k / 3) << n << " " << rejected;
            // Whole attempts land alike in each colour.
            int red = 0, green = 0, blue = 0;
            for (const Landing& l : collector.landings) {
                red += l.weight.r > 0.0f;
                green += l.weight.g > 0.0f;
                blue += l.weight.b > 0.0f;
            }
            if (rejected == 0) {
                EXPECT_TRUE(red == green && green == blue) << n;
            }
        }
    }
    EXPECT_FLOAT_EQ(made_up.lambda_of_call[0], 0.45f);
    EXPECT_EQ(made_up.lambda_of_call[1], 0.55f);
    EXPECT_FLOAT_EQ(made_up.lambda_of_call[2], 0.70f);
}

// The work of one sample is bounded: at most attempt limit x (retries + 1) tries in all.
TEST_F(PolynomialLoop, TriesOfASampleAreBounded)
{
    made_up.use_all_tries = true;
    made_up.rejected_passes = 3;
    for (float chromatic : {0.0f, 1.0f}) {
        for (int retries : {0, 15, 10000}) {
            c.abb_chromatic = chromatic;
            c.vignetting_retries = retries;
            set_count(50);
            made_up = MadeUpProjector{};
            made_up.passes = chromatic > 0.0f ? 3 : 1;
            made_up.rejected_passes = 3;
            made_up.use_all_tries = true;
            run();
            EXPECT_LE(made_up.tries, static_cast<int64_t>(250) * (retries + 1)) << chromatic << " " << retries;
            EXPECT_TRUE(collector.landings.empty());
        }
    }
    c.vignetting_retries = -1;
    set_count(10);
    made_up = MadeUpProjector{};
    run();
    EXPECT_EQ(made_up.calls, 0);
}

TEST_F(PolynomialLoop, NearTheLensTheSampleIsNotSpread)
{
    // An output "vorlik_debug" at index 1 of 2.
    c.aovs.resize(2);
    c.aovs[0].name = AtString("RGBA");
    c.aovs[0].index = 0;
    c.aovs[1].name = AtString("vorlik_debug");
    c.aovs[1].index = 1;
    c.aov_count = 2;
    AtRGBA values[2] = {AtRGBA(1.0f, 2.0f, 3.0f, 1.0f), AtRGBA(33.0f, 33.0f, 33.0f, 33.0f)};
    sample.values = values;

    sample.Pc = AtVector(0.0f, 0.0f, -10.0f);  // exactly the lens's length: spread
    EXPECT_TRUE(run());
    EXPECT_EQ(values[1].r, 33.0f);

    set_count(33);
    sample.Pc = AtVector(0.0f, 0.0f, -9.99f);
    made_up = MadeUpProjector{};
    EXPECT_FALSE(run());
    EXPECT_FALSE(sample.spread);
    EXPECT_EQ(made_up.calls, 0);
    EXPECT_EQ(values[1], AtRGBA(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(values[0], AtRGBA(1.0f, 2.0f, 3.0f, 1.0f));

    // A sample that was not spread before is handed back untouched.
    set_count(33);
    sample.spread = false;
    sample.Pc = AtVector(0.0f, 0.0f, -500.0f);
    EXPECT_FALSE(run());
    EXPECT_EQ(made_up.calls, 0);
}

// Through design 20 (well corrected) without a scene: a point on the axis spreads into a disk centred on the
// frame centre, whose radius grows with |1/s - 1/focus| as the thin-lens blur does, and a
// point at the focus distance stays on one pixel.
TEST(PolynomialBackprojection, RealLensSpreadsDisksOfTheBlurRadius)
{
    Camera c;
    real_lens_test::configure_polynomial_camera(c, 20, 2.0, 150.0);
    c.polynomial_lens_setup();
    FilterPixelValues pixel;
    frame(c, pixel);
    auto disk = [&](float depth_cm, double& cx, double& cy) {
        FilterSampleValues sample;
        sample.Pc = AtVector(0.0f, 0.0f, -depth_cm);
        sample.splat_count = 2000;
        sample.attempt_limit = 10000;
        sample.camera_to_world = AiM4Identity();
        sample.P = sample.Pc;
        Collector collector;
        EXPECT_TRUE(backproject_polynomial(c, pixel, sample, collector.target()));
        EXPECT_EQ(collector.landings.size(), 2000u);
        const double n = static_cast<double>(collector.landings.size());
        double mx = 0.0, my = 0.0, r2 = 0.0;
        for (const Landing& l : collector.landings) {
            mx += static_cast<double>(l.pixel % 800) + 0.5;
            my += static_cast<double>(l.pixel / 800) + 0.5;
        }
        mx /= n;
        my /= n;
        for (const Landing& l : collector.landings) {
            const double dx = static_cast<double>(l.pixel % 800) + 0.5 - mx;
            const double dy = static_cast<double>(l.pixel / 800) + 0.5 - my;
            r2 += dx * dx + dy * dy;
        }
        cx = mx;
        cy = my;
        return std::sqrt(2.0 * r2 / n);  // a uniform disk of radius R has mean r^2 = R^2 / 2
    };
    double cx = 0.0, cy = 0.0;
    const double far = disk(3000.0f, cx, cy);
    EXPECT_NEAR(cx, 400.0, 0.05 * far);
    EXPECT_NEAR(cy, 200.0, 0.05 * far);
    const double middle = disk(600.0f, cx, cy);
    const double near = disk(75.0f, cx, cy);
    const double focused = disk(150.0f, cx, cy);
    EXPECT_GT(far, 20.0);
    // The thin-lens blur, with depths from the entrance pupil, which lies about 8.4 cm behind the
    // front vertex of this design (paraxial trace of its prescription).
    const double pupil = 8.4;
    auto blur = [&](double depth) { return std::fabs(1.0 / (depth + pupil) - 1.0 / (150.0 + pupil)); };
    EXPECT_NEAR(middle / far, blur(600.0) / blur(3000.0), 0.05);
    EXPECT_NEAR(near / far, blur(75.0) / blur(3000.0), 0.1);
    EXPECT_LT(focused, 1.5);  // the four pixels around the frame centre
}

} // namespace
