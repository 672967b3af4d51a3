// SPDX-License-Identifier: BSD-3-Clause
// The pipeline: large clouds on several threads, and several clouds
// joined into one as one alone is.
#include "prep_test_support.h"

// ---- large clouds, on several threads ----

struct ThreadCase {
    const char *name;
    std::vector<SampleField> fields;
    bool fit, keep;
};

class Threads : public Prep, public ::testing::WithParamInterface<ThreadCase> {};

// Runs of points on threads of their own: the same bytes and the same
// report as on one thread. Every 997th point has a NaN, and only the
// last point holds a 16-bit colour above 255, so that each run must learn
// of the others' points before it writes its own.
TEST_P(Threads, GiveTheSameCloudAsOneThread)
{
    const ThreadCase &c = GetParam();
    const size_t n = 3000017;
    pcl::PCLPointCloud2 cloud = sampleCloud(c.fields, n, 1);
    for (size_t i = 0; i < n; i++)
        for (const F &f : cloud.fields) {
            double v = f.name == "x"   ? (i % 997 == 5 ? NAN : (double)(i % 1013))
                       : f.name == "y" ? 0.5 * (double)i
                       : f.name == "z" ? -(double)(i % 77)
                                       : (double)(i * 7919 % 250);
            setValue(cloud, i, f, i == n - 1 && channelOf(f.name) >= 0 ? 300 : v);
        }
    PrepOptions o;
    o.fit = c.fit;
    o.keepNonFinite = c.keep;
    o.up = 3;
    o.threads = 1;
    PrepReport one;
    pcl::PCLPointCloud2 alone = prepare(cloud, o, &one);
    for (unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        o.threads = threads;
        PrepReport r;
        pcl::PCLPointCloud2 out = prepare(cloud, o, &r);
        EXPECT_EQ(summaryLine(r), summaryLine(one));
        EXPECT_EQ(out.width, alone.width);
        EXPECT_EQ(out.height, alone.height);
        EXPECT_TRUE(out.data == alone.data) << "the points differ";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Prep, Threads,
    ::testing::Values(
        ThreadCase{"floats_mapped_fitted", xyz(F::FLOAT32, {{"intensity", F::FLOAT32, 1}}), true,
                   false},
        ThreadCase{"doubles_mapped_nan_kept", xyz(F::FLOAT64, {{"intensity", F::UINT16, 1}}), false,
                   true},
        ThreadCase{"channels_16_bit_fitted",
                   xyz(F::FLOAT32, {{"red", F::UINT16, 1}, {"green", F::UINT16, 1},
                                    {"blue", F::UINT16, 1}}),
                   true, false},
        ThreadCase{"mixed_types_nan_dropped",
                   {{"x", F::FLOAT64, 1}, {"y", F::INT32, 1}, {"z", F::INT16, 1}}, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- several clouds joined into one ----

enum class Kind { intensity, plain, rgb };

struct JoinCase {
    const char *name;
    std::vector<Kind> clouds;
};

class Join : public Prep, public ::testing::WithParamInterface<JoinCase> {};

// Cloud f of 5 + f points: x 100 f + i, y 2 i, z -i, so that the clouds
// lie apart; an rgb cloud's colour is its own pattern.
static pcl::PCLPointCloud2 joinCloud(Kind kind, size_t f)
{
    std::vector<SampleField> more;
    if (kind == Kind::intensity)
        more = {{"intensity", F::UINT16, 1}};
    if (kind == Kind::rgb)
        more = {{"rgb", F::UINT32, 1}};
    pcl::PCLPointCloud2 c = sampleCloud(xyz(F::FLOAT64, more), (uint32_t)(5 + f), 1);
    for (size_t i = 0; i < c.width; i++) {
        const double v[4] = {100.0 * f + i, 2.0 * i, -(double)i,
                             kind == Kind::rgb ? (double)(0x103050u * (i + 1)) : 7.0 * i};
        for (size_t k = 0; k < c.fields.size(); k++)
            setValue(c, i, c.fields[k], v[k]);
    }
    return c;
}

// Unfitted, every cloud's points in order, as they were, each cloud in
// its palette colour or its own; fitted, one centre and one scale for all.
TEST_P(Join, KeepsEveryPointInItsCloudsColourUnderOneFit)
{
    const JoinCase &c = GetParam();
    std::vector<pcl::PCLPointCloud2> in;
    for (size_t f = 0; f < c.clouds.size(); f++)
        in.push_back(joinCloud(c.clouds[f], f));
    for (bool fit : {false, true}) {
        SCOPED_TRACE(fit ? "fitted" : "unfitted");
        PrepOptions o;
        o.fit = fit;
        CloudJoin join(o);
        for (size_t f = 0; f < in.size(); f++) {
            PrepReport one;
            std::string error;
            ASSERT_TRUE(join.add(in[f], CloudFormat::unknown, one, &error)) << error;
            EXPECT_EQ(one.kept, in[f].width);
            std::string line = summaryLine(one);
            if (c.clouds[f] == Kind::rgb)
                EXPECT_NE(line.find("colour from rgb"), std::string::npos) << line;
            else
                EXPECT_NE(line.find(std::string("drawn ") + paletteName(f)), std::string::npos) << line;
        }
        pcl::PCLPointCloud2 out;
        PrepReport r;
        join.finish(out, r);
        EXPECT_EQ(pcl::getFieldsList(out), "x y z rgb");
        EXPECT_NE(summaryLine(r).find("each file in a colour of its own"), std::string::npos);
        size_t total = 0;
        for (const auto &cloud : in)
            total += cloud.width;
        ASSERT_EQ((size_t)out.width * out.height, total);
        ASSERT_EQ(out.data.size(), total * out.point_step);
        EXPECT_EQ(r.fitted, fit);
        // Each output point back in the data's coordinates: unfitted it is
        // the point itself; fitted, the one centre and scale undo it. Nothing
        // tells which way is up, so x and y are half turned about z, which
        // the viewer's colour mode turns back.
        const double *t = turningPoint(true);
        const double flip[3] = {-1, -1, 1};
        double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
        size_t j = 0;
        for (size_t f = 0; f < in.size(); f++)
            for (size_t i = 0; i < in[f].width; i++, j++) {
                const float *p = pointAt(out, j);
                for (int k = 0; k < 3; k++) {
                    double back = fit ? flip[k] * (p[k] - t[k]) / r.scale + r.centre[k] : flip[k] * p[k];
                    ASSERT_NEAR(back, getValue(in[f], i, in[f].fields[k]), 1e-4) << f << " " << i;
                    lo[k] = std::min(lo[k], (double)p[k]);
                    hi[k] = std::max(hi[k], (double)p[k]);
                }
                uint32_t colour = c.clouds[f] == Kind::rgb ? 0x103050u * (uint32_t)(i + 1)
                                                           : paletteColour(f);
                ASSERT_EQ(colourAt(out, j), colour) << f << " " << i;
            }
        if (fit) {
            // The middle of the whole box at the turning point, and the
            // whole in the first frame.
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(0.5 * (lo[k] + hi[k]), t[k], 1e-5) << k;
            for (size_t i = 0; i < total; i++) {
                double e[3], w[2];
                toEye(pointAt(out, i), true, e);
                ASSERT_TRUE(toWindow(e, &w[0], &w[1]));
                EXPECT_TRUE(w[0] >= 0 && w[0] <= kViewWidth && w[1] >= 0 && w[1] <= kViewHeight) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Prep, Join,
    ::testing::Values(JoinCase{"two", {Kind::intensity, Kind::plain}},
                      JoinCase{"three_one_with_its_own_colour", {Kind::intensity, Kind::rgb, Kind::plain}},
                      JoinCase{"one_alone", {Kind::plain}}),
    [](const auto &info) { return std::string(info.param.name); });

// One cloud is the join of one: a file joined with itself gives the lone
// file's points twice, bit for bit, fitted or not, coloured or plain; and
// the colours too when they are the file's own. Map coordinates far from
// the origin show the arithmetic's every bit.
TEST_F(Prep, AFileJoinedWithItselfGivesItsPointsTwiceBitForBit)
{
    pcl::PCLPointCloud2 map = sampleCloud(xyz(F::FLOAT64), 1000, 1);
    for (size_t i = 0; i < map.width; i++) {
        const double v[3] = {512345.678 + 0.37 * i, 5412345.6 - 0.013 * i * i, 200.0 + sin(0.1 * i)};
        for (int k = 0; k < 3; k++)
            setValue(map, i, map.fields[k], v[k]);
    }
    const struct {
        const char *name;
        pcl::PCLPointCloud2 cloud;
        bool sameColours;  // own colours, kept alike in both
    } cases[] = {{"own_colours", joinCloud(Kind::rgb, 3), true}, {"map_coordinates", map, false}};
    for (const auto &c : cases)
        for (bool fit : {false, true})
            for (bool colour : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (fit ? " fitted" : "") + (colour ? "" : " plain"));
                PrepOptions o;
                o.fit = fit;
                o.colour = colour;
                const pcl::PCLPointCloud2 alone = prepare(c.cloud, o);
                CloudJoin join(o, 2);
                PrepReport one, all;
                std::string error;
                ASSERT_TRUE(join.add(c.cloud, CloudFormat::unknown, one, &error)) << error;
                ASSERT_TRUE(join.add(c.cloud, CloudFormat::unknown, one, &error)) << error;
                pcl::PCLPointCloud2 twice;
                join.finish(twice, all);
                ASSERT_EQ(twice.point_step, alone.point_step);
                ASSERT_EQ(twice.data.size(), 2 * alone.data.size());
                const size_t n = alone.width * alone.height, step = alone.point_step;
                const size_t compared = c.sameColours || !colour ? step : 12;
                for (size_t copy = 0; copy < 2; copy++)
                    for (size_t i = 0; i < n; i++)
                        ASSERT_EQ(memcmp(twice.data.data() + (copy * n + i) * step,
                                         alone.data.data() + i * step, compared),
                                  0)
                            << "copy " << copy << " point " << i;
            }
}

// A cloud the join refuses leaves what was joined before it as it was.
TEST_F(Prep, JoinRefusesACloudWithoutCoordinatesAndKeepsTheRest)
{
    CloudJoin join{PrepOptions()};
    PrepReport one;
    std::string error;
    ASSERT_TRUE(join.add(joinCloud(Kind::plain, 0), CloudFormat::unknown, one, &error)) << error;
    EXPECT_FALSE(join.add(sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}}, 4, 1), CloudFormat::unknown, one, &error));
    EXPECT_EQ(error, "no numeric z field (fields: x y)");
    pcl::PCLPointCloud2 out;
    PrepReport r;
    join.finish(out, r);
    EXPECT_EQ(out.width, 5u);
    EXPECT_EQ(out.data.size(), 5u * out.point_step);
}
