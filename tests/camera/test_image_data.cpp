// The bokeh image sampler, and a bokeh image that cannot be used reported with its path and
// the reason.
#include <ai_host.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>

#include "camera/camera_fixtures.h"
#include "camera/image_data.h"
#include "camera/image_fixtures.h"
#include "test_support.h"

namespace {
using image_fixtures::write_tiff;

// Grey pixels (r = g = b) of the given values, row by row.
std::vector<float> grey(const std::vector<float>& values) {
    // With three equal channels the pixels keep the ratios of the given values, whatever weight
    // the luminance gives each channel.
    std::vector<float> out;
    for (float v : values) out.insert(out.end(), {v, v, v});
    return out;
}

// Keeps a list of the image files a test writes, to delete them afterwards, and measures memory
// relative to the start of the test.
class BokehImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::register_vorlik_nodes();
        AiHostClearMessages();
        // The host's counter may already hold bytes from earlier work, so tests compare
        // differences from this baseline and not totals.
        memory_before = AiHostMemUsage("vorlik");
    }
    void TearDown() override {
        for (const std::string& p : files) std::remove(p.c_str());
    }
    std::string tiff(const std::string& name, int w, int h, int ch, const std::vector<float>& values) {
        files.push_back(write_tiff(name, w, h, ch, values));
        return files.back();
    }
    int64_t memory() const { return AiHostMemUsage("vorlik") - memory_before; }
    // Four bytes for each channel value, plus two row tables of h entries and two column tables of
    // w * h entries. A 2 x 2 image with 3 channels takes 48 + 16 + 32 = 96 bytes.
    static int64_t loaded_bytes(int64_t w, int64_t h, int64_t ch) { return w * h * ch * 4 + 2 * h * 4 + 2 * w * h * 4; }

    // Every position drawn over a grid of (u, v) in [0, 1).
    static std::set<std::pair<double, double>> positions(const imageData& image) {
        // The draws step by 1/64, so a row, or a pixel within its row, with a smaller share than
        // that could be missed. The images used here have larger shares or none: the lightest row
        // of the 4 x 4 one holds 10 of 136.
        std::set<std::pair<double, double>> seen;
        for (int i = 0; i < 64; ++i) {
            for (int j = 0; j < 64; ++j) {
                Eigen::Vector2d p;
                image.bokehSample(i / 64.0f, j / 64.0f, p);
                seen.insert({p(0), p(1)});
            }
        }
        return seen;
    }

    std::vector<std::string> files;
    int64_t memory_before = 0;
};

TEST_F(BokehImageTest, OnePixelAlwaysGivesTheCentre) {
    imageData image;
    ASSERT_TRUE(image.read(tiff("one", 1, 1, 3, {0.2f, 0.4f, 0.1f}).c_str()));
    EXPECT_EQ(memory(), loaded_bytes(1, 1, 3));
    EXPECT_EQ(positions(image), (std::set<std::pair<double, double>>{{0.0, 0.0}}));
    // Releasing must bring the memory count back to the baseline and also reset the sizes and the
    // pointer, so that the record reads as empty.
    image.invalidate();
    EXPECT_EQ(memory(), 0);
    EXPECT_EQ(image.image_width + image.image_height + image.channels, 0);
    EXPECT_EQ(image.pixels, nullptr);
}

TEST_F(BokehImageTest, TwoByTwoTablesFollowTheLuminance) {
    imageData image;
    ASSERT_TRUE(image.read(tiff("two", 2, 2, 3, grey({1, 2, 3, 4})).c_str()));
    // Row 1 (3 + 4) outweighs row 0 (1 + 2); within each row column 1 is heavier.
    EXPECT_EQ(image.row_order[0], 1);
    EXPECT_EQ(image.row_order[1], 0);
    // The cumulative table follows the sorted order, heaviest row first: 7 / 10, then 1.
    EXPECT_NEAR(image.row_cdf[0], 0.7f, 1e-6f);
    EXPECT_NEAR(image.row_cdf[1], 1.0f, 1e-6f);
    // Columns are sorted within each row, but the rows stay in image order and the entries are
    // indices into the whole image. Row 0 fills entries 0 and 1 with pixels 1 and 0, row 1 fills
    // entries 2 and 3 with pixels 3 and 2.
    EXPECT_EQ(image.column_order[0], 1);
    EXPECT_EQ(image.column_order[1], 0);
    EXPECT_EQ(image.column_order[2], 3);
    EXPECT_EQ(image.column_order[3], 2);
    // Shares are relative to the row's own sum: 2 / (1 + 2) for row 0 and 4 / (3 + 4) for row 1.
    EXPECT_NEAR(image.column_cdf[0], 2.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(image.column_cdf[2], 4.0f / 7.0f, 1e-6f);
    EXPECT_NEAR(image.column_cdf[3], 1.0f, 1e-6f);

    struct Draw {
        float u, v;
        double x, y;
    };
    // Row 0 of the file is the top of the aperture (y = 0), column 1 its right (x = 1).
    const Draw draws[] = {{0.0f, 0.0f, 1, -1}, {0.0f, 0.9f, 0, -1}, {0.8f, 0.0f, 1, 0}, {0.8f, 0.9f, 0, 0}};
    // u selects the row and v the column. With u = 0.8, past 0.7, the draw takes row 0; v = 0.9 is
    // past 2/3 and takes its lighter column 0, which lies at (0, 0).
    for (const Draw& d : draws) {
        Eigen::Vector2d p;
        image.bokehSample(d.u, d.v, p);
        EXPECT_EQ(p(0), d.x) << d.u << "," << d.v;
        EXPECT_EQ(p(1), d.y) << d.u << "," << d.v;
    }
    EXPECT_EQ(memory(), loaded_bytes(2, 2, 3));
}

TEST_F(BokehImageTest, PositionGridsOfOddAndEvenSides) {
    imageData image;
    std::vector<float> nine(9);
    for (int i = 0; i < 9; ++i) nine[i] = 1.0f + i;
    ASSERT_TRUE(image.read(tiff("three", 3, 3, 3, grey(nine)).c_str()));
    // The pixel step is computed in float and then widened. The set compares doubles exactly, so
    // 2.0 / 3.0 would not match.
    const double f2 = 2.0 * static_cast<double>(1.0f / 3.0f);
    std::set<std::pair<double, double>> expected3;
    for (double x : {-f2, 0.0, f2})
        for (double y : {-f2, 0.0, f2}) expected3.insert({x, y});
    EXPECT_EQ(positions(image), expected3);

    std::vector<float> sixteen(16);
    for (int i = 0; i < 16; ++i) sixteen[i] = 1.0f + i;
    // The same record is read into again without an invalidate() in between, this time with a
    // fourth channel that counts towards the memory.
    ASSERT_TRUE(image.read(tiff("four", 4, 4, 4, [&] {
                               std::vector<float> rgba;
                               for (float v : sixteen) rgba.insert(rgba.end(), {v, v, v, 1.0f});
                               return rgba;
                           }()).c_str()));
    std::set<std::pair<double, double>> expected4;
    // An even side has no middle pixel, so the grid is lopsided: in steps of 2 / 4, x runs from
    // -0.5 to 1 and y from 0.5 to -1.
    for (double x : {-0.5, 0.0, 0.5, 1.0})
        for (double y : {0.5, 0.0, -0.5, -1.0}) expected4.insert({x, y});
    EXPECT_EQ(positions(image), expected4);
    // The second image replaced the first in the memory totals.
    EXPECT_EQ(memory(), loaded_bytes(4, 4, 4));
}

TEST_F(BokehImageTest, UnusableValuesCountAsBlack) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    imageData image;
    // Only the pixel in row 1, column 1 has light; black pixels are drawn only at u or v = 1.
    ASSERT_TRUE(image.read(tiff("bad", 2, 2, 3, {nan, nan, nan, inf, inf, inf, -5, -5, -5, 1, 1, 1}).c_str()));
    // NaN, infinite and negative pixels get no weight, so all draws below 1 land on the single lit
    // pixel.
    EXPECT_EQ(positions(image), (std::set<std::pair<double, double>>{{1.0, -1.0}}));
    Eigen::Vector2d p;
    // A draw of exactly 1 lies outside the half-open range used elsewhere and may reach a black
    // pixel; the position only has to be finite.
    image.bokehSample(1.0f, 1.0f, p);
    EXPECT_TRUE(std::isfinite(p(0)) && std::isfinite(p(1)));
}

TEST_F(BokehImageTest, RefusedImagesLeaveTheRecordEmptyAndTheTotalsUnchanged) {
    struct Case {
        std::string path;
        const char* error;
    };
    // The files are written while the table is built. In the last row the comma operator stores
    // the path first and then yields it; 50000 x 50000 is 2.5 billion pixels, more than a 32-bit
    // int can count.
    const Case cases[] = {
        {tiff("wide", 2, 1, 3, grey({1, 1})), "[VORLIK] Bokeh image is not square"},
        {tiff("grey_alpha", 2, 2, 2, std::vector<float>(8, 1.0f)), "at least 3 are needed"},
        {tiff("black", 2, 2, 3, grey({0, 0, 0, 0})), "no light to sample"},
        {(files.push_back(image_fixtures::write_ppm_header("huge", 50000, 50000)), files.back()), "too large"},
    };
    for (const Case& c : cases) {
        AiHostClearMessages();
        imageData image;
        EXPECT_FALSE(image.read(c.path.c_str())) << c.path;
        EXPECT_EQ(test_support::messages_containing(c.error, AI_HOST_ERROR).size(), 1u) << c.path;
        EXPECT_EQ(image.image_width + image.image_height + image.channels, 0) << c.path;
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(image.row_cdf, nullptr);
        // The record is still alive here, so a buffer kept by a refused read would show up in the
        // count.
        EXPECT_EQ(memory(), 0) << c.path;
    }
}

TEST_F(BokehImageTest, MissingFileAndEmptyRecord) {
    imageData image;
    EXPECT_FALSE(image.read(image_fixtures::temp_path("missing.tif").c_str()));
    EXPECT_FALSE(image.read(""));
    EXPECT_TRUE(test_support::messages_containing("", AI_HOST_ERROR).empty());
    // Starts away from the centre, so the (0, 0) below proves that sampling an empty record writes
    // its output instead of leaving it untouched.
    Eigen::Vector2d p(5, 5);
    image.bokehSample(0.3f, 0.3f, p);
    EXPECT_EQ(p, Eigen::Vector2d(0, 0));
    EXPECT_EQ(test_support::messages_containing("Invalid bokeh image data.", AI_HOST_WARNING).size(), 1u);
    EXPECT_EQ(memory(), 0);
}

}  // namespace

namespace {
using camera_test::CameraTest;

TEST_F(CameraTest, BokehImageErrorNamesThePathAndTheReason) {
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {{"/nonexistent/bokeh.exr", "No such file or directory"},
                          {::testing::TempDir(), "it is a directory"},
                          {"", "no path is given"}};
    for (const Case& k : cases) {
        AiNodeSetBool(node, AtString("bokeh_enable_image"), true);
        AiNodeSetStr(node, AtString("bokeh_image_path"), AtString(k.path.c_str()));
        // Earlier cases log the same general error, so the log is emptied just before the setup
        // under test.
        AiHostClearMessages();
        setup();
        const auto errors = test_support::messages_containing("Bokeh image \"" + k.path + "\": ", AI_HOST_ERROR);
        // The fatal check protects the access to errors[0] in the next line.
        ASSERT_EQ(errors.size(), 1u) << k.path;
        EXPECT_NE(errors[0].find(k.reason), std::string::npos) << errors[0];
        // The general error is logged once in addition to the one that carries the path and the
        // reason.
        EXPECT_EQ(test_support::messages_containing("Could not open bokeh image.", AI_HOST_ERROR).size(), 1u);
    }
}

}  // namespace
