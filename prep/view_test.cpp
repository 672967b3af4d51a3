// SPDX-License-Identifier: BSD-3-Clause
// The view: where --fit and --up put the cloud in the first frame.
#include "prep_test_support.h"

// ---- --fit and --up: where the first frame shows the cloud ----

struct FitCase {
    const char *name;
    std::vector<std::vector<double>> points;  // x y z, as doubles
};

class Fit : public Prep, public ::testing::WithParamInterface<std::tuple<FitCase, bool>> {};

// Every point inside the window, the middle of the cloud's box at the
// window's centre, and the cloud filling most of the window one way.
TEST_P(Fit, PutsAllOfTheCloudInTheFirstFrameAroundItsCentre)
{
    const FitCase &c = std::get<0>(GetParam());
    bool colour = std::get<1>(GetParam());
    size_t n = c.points.size();
    pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT64, {{"intensity", F::FLOAT32, 1}}), n, 1);
    for (size_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            setValue(cloud, i, cloud.fields[k], c.points[i][k]);
    PrepOptions o;
    o.fit = true;
    o.colour = colour;
    pcl::PCLPointCloud2 out = prepare(roundTrip(cloud, "binary"), o);
    ASSERT_EQ(out.width, n);
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9}, nearest = 1e9;
    for (size_t i = 0; i < n; i++) {
        double e[3], w[2];
        toEye(pointAt(out, i), colour, e);
        ASSERT_TRUE(toWindow(e, &w[0], &w[1])) << "point " << i << " behind the near plane";
        nearest = std::min(nearest, -e[2]);
        for (int k = 0; k < 2; k++)
            lo[k] = std::min(lo[k], w[k]), hi[k] = std::max(hi[k], w[k]);
    }
    EXPECT_GE(lo[0], 0);
    EXPECT_LE(hi[0], kViewWidth);
    EXPECT_GE(lo[1], 0);
    EXPECT_LE(hi[1], kViewHeight);
    // The turning point, where the box's middle goes, is the window's centre.
    const double *t = turningPoint(colour);
    float centre[3] = {(float)t[0], (float)t[1], (float)t[2]};
    double e[3], w[2];
    toEye(centre, colour, e);
    ASSERT_TRUE(toWindow(e, &w[0], &w[1]));
    EXPECT_NEAR(w[0], kViewWidth / 2, 1e-3);
    EXPECT_NEAR(w[1], kViewHeight / 2, 1e-3);
    // A cloud deep along the view is held back by the near plane instead.
    if (n > 1) {
        EXPECT_TRUE(hi[0] - lo[0] > 0.6 * kViewWidth || hi[1] - lo[1] > 0.6 * kViewHeight ||
                    nearest < kNearPlane + 0.3)
            << "the cloud spans only " << hi[0] - lo[0] << " x " << hi[1] - lo[1]
            << " pixels, its nearest point " << nearest << " from the eye";
    }
}

static std::vector<std::vector<double>> boxAt(double x, double y, double z, double sx, double sy,
                                              double sz)
{
    std::vector<std::vector<double>> p;
    for (int i = 0; i < 27; i++)
        p.push_back({x + sx * (i % 3 - 1), y + sy * (i / 3 % 3 - 1), z + sz * (i / 9 - 1)});
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Prep, Fit,
    ::testing::Combine(
        ::testing::Values(
            FitCase{"car_far_away", boxAt(-37.2, -65.1, 0.4, 2.2, 0.9, 0.75)},
            FitCase{"survey_coordinates", boxAt(451234.57, 5412345.21, 231.4, 40, 25, 12)},
            FitCase{"deep_along_the_view", boxAt(3, 4, 500, 1, 1, 400)},
            FitCase{"flat_across_the_view", boxAt(3, 4, 5, 50, 30, 0)},
            FitCase{"one_point", {{1e6, -2e6, 3e5}}},
            FitCase{"a_line_off_centre", {{1, 1, 1}, {2, 1, 1}, {10, 1, 1}}}),
        ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_colour" : "_plain");
    });

// Map coordinates in doubles: centred before they become floats, two
// points a centimetre apart stay a centimetre (scaled) apart.
TEST_F(Prep, FitKeepsTheDetailOfHugeDoubleCoordinates)
{
    pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT64), 3, 1);
    const double v[3][3] = {{451234.57, 5412345.21, 231.4}, {451234.58, 5412345.21, 231.4},
                            {451244.57, 5412355.21, 241.4}};
    for (size_t i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            setValue(cloud, i, cloud.fields[k], v[i][k]);
    PrepOptions o;
    o.fit = true;
    o.colour = false;
    o.up = kUpAsIs;
    PrepReport r;
    pcl::PCLPointCloud2 out = prepare(roundTrip(cloud, "binary_compressed"), o, &r);
    const float *a = pointAt(out, 0), *b = pointAt(out, 1);
    EXPECT_NEAR(a[0] - b[0], -0.01 * r.scale, 1e-3 * 0.01 * r.scale);
    EXPECT_EQ(a[1], b[1]);
}

// The summary line gives the centre that was moved and the scale so that
// they read back as the same doubles: survey coordinates can be recovered.
TEST_F(Prep, SummaryGivesTheCentreAndScaleThatReadBack)
{
    const double boxes[][2][3] = {{{451234.57, 5412345.21, 231.4}, {451244.58, 5412355.27, 241.43}},
                                  {{0.1, 0.2, 0.3}, {0.7, 1.0 / 3, 2.0 / 3}},
                                  {{-1e-300, 7e15, -123456.789012345}, {1e-300, 7e15 + 1, -1}}};
    for (const auto &box : boxes) {
        pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT64), 2, 1);
        for (size_t i = 0; i < 2; i++)
            for (int k = 0; k < 3; k++)
                setValue(cloud, i, cloud.fields[k], box[i][k]);
        PrepOptions o;
        o.fit = true;
        PrepReport r;
        prepare(cloud, o, &r);
        std::string line = summaryLine(r);
        double centre[3], scale;
        const char *at = strstr(line.c_str(), "; centre (");
        ASSERT_NE(at, nullptr) << line;
        ASSERT_EQ(sscanf(at, "; centre (%lf, %lf, %lf) moved to the turning point, scaled by %lf",
                         &centre[0], &centre[1], &centre[2], &scale),
                  4)
            << line;
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(centre[k], 0.5 * box[0][k] + 0.5 * box[1][k]) << line;
        EXPECT_EQ(scale, r.scale) << line;
    }
}

// A room of 9,900 points with 100 far stray returns (1%), spread round it
// or all off one side: the first frame frames the room, not the strays.
struct OutlierCase {
    const char *name;
    bool oneSide;
};

class FarOutliers : public Prep, public ::testing::WithParamInterface<OutlierCase> {};

// The room at least 60% of the window across or high; every stray still
// written; as many outside the window as the summary says, and no more
// than about one in a hundred.
TEST_P(FarOutliers, LeaveTheDensePartFillingTheFirstFrame)
{
    const pcl::PCLPointCloud2 cloud = roomWithStrays(GetParam().oneSide);
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "plain");
        PrepOptions o;
        o.fit = true;
        o.colour = colour;
        PrepReport r;
        pcl::PCLPointCloud2 out = prepare(cloud, o, &r);
        ASSERT_EQ(out.width * out.height, cloud.width);
        double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
        size_t outside = 0;
        for (size_t i = 0; i < out.width; i++) {
            double e[3], w[2] = {0, 0};
            toEye(pointAt(out, i), colour, e);
            const bool seen = toWindow(e, &w[0], &w[1]) && -e[2] <= kFarPlane && w[0] >= 0 &&
                              w[0] <= kViewWidth && w[1] >= 0 && w[1] <= kViewHeight;
            outside += !seen;
            if (i < kRoomPoints)
                for (int k = 0; k < 2; k++)
                    lo[k] = std::min(lo[k], w[k]), hi[k] = std::max(hi[k], w[k]);
        }
        EXPECT_TRUE(hi[0] - lo[0] >= 0.6 * kViewWidth || hi[1] - lo[1] >= 0.6 * kViewHeight)
            << "the room spans " << hi[0] - lo[0] << " x " << hi[1] - lo[1] << " pixels";
        EXPECT_EQ(r.outsideFirstFrame, outside);
        EXPECT_LE(outside, cloud.width / 100 + 1);
        EXPECT_NE(summaryLine(r).find(", " + std::to_string(outside) + " far points outside the first frame"),
                  std::string::npos)
            << summaryLine(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Prep, FarOutliers,
                         ::testing::Values(OutlierCase{"spread_round", false}, OutlierCase{"off_one_side", true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct UpCase {
    const char *name;
    int up;
    double tilt;
};

class Up : public Prep, public ::testing::WithParamInterface<std::tuple<UpCase, bool>> {};

// Unit steps along the data's axes, seen in eye space: the one named up
// points straight up (tilted towards the eye by --tilt), and the three
// keep their handedness, so that nothing is shown mirrored.
TEST_P(Up, ShowsTheNamedAxisUpAndNothingMirrored)
{
    const UpCase &c = std::get<0>(GetParam());
    bool colour = std::get<1>(GetParam());
    pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT32, {{"rgb", F::FLOAT32, 1}}), 4, 1);
    for (size_t i = 1; i < 4; i++)
        setValue(cloud, i, cloud.fields[i - 1], 1.0);
    PrepOptions o;
    o.colour = colour;
    o.up = c.up;
    o.tilt = c.tilt;
    pcl::PCLPointCloud2 out = prepare(cloud, o);
    double origin[3], axis[3][3];
    toEye(pointAt(out, 0), colour, origin);
    for (int k = 0; k < 3; k++) {
        toEye(pointAt(out, k + 1), colour, axis[k]);
        for (int j = 0; j < 3; j++)
            axis[k][j] -= origin[j];
    }
    const double *a = axis[0], *b = axis[1], *cc = axis[2];
    double det = a[0] * (b[1] * cc[2] - b[2] * cc[1]) - a[1] * (b[0] * cc[2] - b[2] * cc[0]) +
                 a[2] * (b[0] * cc[1] - b[1] * cc[0]);
    EXPECT_NEAR(det, 1, 1e-5);
    const double *up = axis[abs(c.up) - 1];
    double sign = c.up > 0 ? 1 : -1, t = c.tilt * M_PI / 180;
    EXPECT_NEAR(sign * up[0], 0, 1e-6);
    EXPECT_NEAR(sign * up[1], cos(t), 1e-6);
    EXPECT_NEAR(sign * up[2], sin(t), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Prep, Up,
    ::testing::Combine(::testing::Values(UpCase{"plus_x", 1, 0}, UpCase{"minus_x", -1, 0},
                                         UpCase{"plus_y", 2, 0}, UpCase{"minus_y", -2, 0},
                                         UpCase{"plus_z", 3, 0}, UpCase{"minus_z", -3, 0},
                                         UpCase{"plus_z_tilted_30", 3, 30},
                                         UpCase{"minus_y_tilted_15", -2, 15}),
                       ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_colour" : "_plain");
    });

// With --up=none the axes stay as they are, even where the file tells
// which way is up (a ring field here).
TEST_F(Prep, LeavesTheAxesAloneWithUpNone)
{
    pcl::PCLPointCloud2 cloud =
        sampleCloud(xyz(F::FLOAT32, {{"rgb", F::FLOAT32, 1}, {"ring", F::UINT16, 1}}), 1, 1);
    for (int k = 0; k < 3; k++)
        setValue(cloud, 0, cloud.fields[k], k + 1.5);
    PrepOptions o;
    o.up = kUpAsIs;
    PrepReport r;
    pcl::PCLPointCloud2 out = prepare(cloud, o, &r);
    EXPECT_NE(summaryLine(r).find("; the axes as they are (--up=none)"), std::string::npos)
        << summaryLine(r);
    const float *p = pointAt(out, 0);
    EXPECT_EQ(p[0], 1.5f);
    EXPECT_EQ(p[1], 2.5f);
    EXPECT_EQ(p[2], 3.5f);
}

