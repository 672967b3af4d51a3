// SPDX-License-Identifier: BSD-3-Clause
// The conversion on real files: clouds written with PCL's writer, read
// back with PCL's reader, converted in process and looked at field by
// field, and placed by a model of the viewer's first frame.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <fstream>
#include <string>
#include <vector>

#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>

#include "cloud_input.h"
#include "first_view.h"
#include "las_sample.h"
#include "prep.h"
#include "sample_clouds.h"
#include "scratch.h"

typedef pcl::PCLPointField F;

// ---- the viewer's first frame, as RenderScene and OnSize set it up ----

// p turned by deg degrees about axis a (0 x, 1 y, 2 z), as glRotatef turns it.
static void turn(double p[3], int a, double deg)
{
    double t = deg * M_PI / 180.0, c = cos(t), s = sin(t);
    int i = (a + 1) % 3, j = (a + 2) % 3;
    double u = c * p[i] - s * p[j], v = s * p[i] + c * p[j];
    p[i] = u, p[j] = v;
}

// Eye coordinates of a cloud point, the arcball at rest: the half turn
// about z of colour clouds, the turns about x and y, the shift, and the
// distance ahead of the eye.
static void toEye(const float p[3], bool colour, double e[3])
{
    for (int k = 0; k < 3; k++)
        e[k] = p[k];
    if (colour)
        turn(e, 2, 180);
    turn(e, 0, kTurnAboutX);
    turn(e, 1, kTurnAboutY);
    e[0] += kViewShift;
    e[2] -= kViewDistance;
}

// Window pixel (x from the left, y from the top) under the first frame's
// perspective; false behind the near plane.
static bool toWindow(const double e[3], double *x, double *y)
{
    double f = 1.0 / tan(kFieldOfView / 2 * M_PI / 180.0), a = (double)kViewWidth / kViewHeight;
    if (-e[2] < kNearPlane)
        return false;
    *x = (f / a * e[0] / -e[2] + 1) * kViewWidth / 2;
    *y = kViewHeight - (f * e[1] / -e[2] + 1) * kViewHeight / 2;
    return true;
}

// ---- files ----

class Prep : public ScratchTest {
protected:
    // Through the real writer and reader, in the encoding given.
    pcl::PCLPointCloud2 roundTrip(const pcl::PCLPointCloud2 &c, const std::string &encoding)
    {
        std::string in = path("in.pcd");
        EXPECT_TRUE(writeSample(in, c, encoding));
        pcl::PCLPointCloud2 back;
        EXPECT_EQ(pcl::PCDReader().read(in, back), 0);
        return back;
    }

    pcl::PCLPointCloud2 prepare(const pcl::PCLPointCloud2 &in, const PrepOptions &o,
                                PrepReport *report = nullptr)
    {
        pcl::PCLPointCloud2 out;
        PrepReport r;
        std::string error;
        EXPECT_TRUE(prepareCloud(in, o, out, r, &error)) << error;
        if (report)
            *report = r;
        return out;
    }
};

static const float *pointAt(const pcl::PCLPointCloud2 &c, size_t i)
{
    return (const float *)&c.data[i * c.point_step];
}

static uint32_t colourAt(const pcl::PCLPointCloud2 &c, size_t i)
{
    uint32_t v;
    memcpy(&v, &c.data[i * c.point_step + 12], 4);
    return v;
}

// Relative luminance of 0xRRGGBB: sRGB made linear, then 0.2126 R +
// 0.7152 G + 0.0722 B.
static double luminance(uint32_t rgb)
{
    double lin[3];
    for (int k = 0; k < 3; k++) {
        double c = (double)(rgb >> (16 - 8 * k) & 0xff) / 255;
        lin[k] = c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
}

static bool allFloat32(const pcl::PCLPointCloud2 &c)
{
    for (const F &f : c.fields)
        if (f.datatype != F::FLOAT32 || f.count != 1)
            return false;
    return true;
}

// ---- fields found by name, converted, kept or dropped ----

// Colour channels: 8-bit fields, 16-bit fields of LAS colour (0 to
// 65535), or 16-bit fields that hold 8-bit values, as some writers fill them.
// mapped: a field through the colour map; height: z through it.
enum class Colour { none, packed, mapped, height, channels8, channels16, channels16low };

struct LayoutCase {
    const char *name;
    std::vector<SampleField> fields;
    std::string encoding;
    std::string colourField;  // --field
    Colour colour;
    std::string dropped;
    std::string says;  // part of the summary line
};

class Layouts : public Prep, public ::testing::WithParamInterface<LayoutCase> {};

// The channel (0 red, 1 green, 2 blue) that a field is, or -1.
static int channelOf(const std::string &name)
{
    static const char *const names[] = {"r", "g", "b", "red", "green", "blue"};
    for (int k = 0; k < 6; k++)
        if (!strcasecmp(name.c_str(), names[k]))
            return k % 3;
    return -1;
}

// The 8-bit value of channel k at point i, and its value as stored.
static uint32_t channelValue(int k, size_t i)
{
    const uint32_t v[3] = {(uint32_t)(2 * i % 256), (uint32_t)(255 - i), (uint32_t)(3 * i % 256)};
    return v[k];
}

static double storedChannel(Colour colour, int k, size_t i)
{
    uint32_t v = channelValue(k, i);
    return colour == Colour::channels16 ? (double)(v << 8 | (uint32_t)(i * 37 % 256)) : (double)v;
}

// x y z, or X Y Z when there is no lower-case x.
static std::string coordinateName(const pcl::PCLPointCloud2 &c, int k)
{
    for (const F &f : c.fields)
        if (f.name == "x")
            return std::string(1, "xyz"[k]);
    return std::string(1, "XYZ"[k]);
}

// 101 points: x = i % 7 + 1, y = 2i + 3, z = 100 - i, which every type
// holds exactly; the colour channels hold channelValue, packed colour
// fields a pattern, every other field i.
static pcl::PCLPointCloud2 layoutCloud(const LayoutCase &c, size_t n)
{
    pcl::PCLPointCloud2 cloud = sampleCloud(c.fields, n, 1);
    const F *xyz[3];
    for (int k = 0; k < 3; k++)
        xyz[k] = &fieldNamed(cloud, coordinateName(cloud, k));
    for (size_t i = 0; i < n; i++) {
        const double p[3] = {(double)(i % 7 + 1), (double)(2 * i + 3), (double)(100 - (int)i)};
        for (const F &f : cloud.fields) {
            int k = channelOf(f.name);
            if (&f == xyz[0] || &f == xyz[1] || &f == xyz[2]) {
                setValue(cloud, i, f, p[&f == xyz[0] ? 0 : &f == xyz[1] ? 1 : 2]);
            } else if (f.name == "rgb" || f.name == "rgba") {
                uint32_t v = 0x01000000u * (uint32_t)(i % 3) + 0x10203u * (uint32_t)i;
                memcpy(&cloud.data[i * cloud.point_step + f.offset], &v, 4);
            } else if (k >= 0 && f.datatype != F::FLOAT32) {
                setValue(cloud, i, f, storedChannel(c.colour, k, i));
            } else if (f.name != "_") {
                setValue(cloud, i, f, (double)i);
            }
        }
    }
    return cloud;
}

TEST_P(Layouts, TakeFieldsByNameAsFloatsAndTheColourAsPacked)
{
    const LayoutCase &c = GetParam();
    const size_t n = 101;
    PrepOptions o;
    o.colourField = c.colourField;
    o.up = kUpAsIs;
    PrepReport report;
    pcl::PCLPointCloud2 out = prepare(roundTrip(layoutCloud(c, n), c.encoding), o, &report);

    EXPECT_EQ(pcl::getFieldsList(out), c.colour == Colour::none ? "x y z" : "x y z rgb");
    EXPECT_TRUE(allFloat32(out));
    ASSERT_EQ(out.width * out.height, n);
    ASSERT_EQ(out.data.size(), n * out.point_step);
    std::string dropped;
    for (const std::string &f : report.droppedFields)
        dropped += (dropped.empty() ? "" : " ") + f;
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_NE(summaryLine(report).find(c.says), std::string::npos) << summaryLine(report);
    bool channels = c.colour == Colour::channels8 || c.colour == Colour::channels16 ||
                    c.colour == Colour::channels16low;
    for (size_t i = 0; i < n; i++) {
        const float *p = pointAt(out, i);
        ASSERT_EQ(p[0], (float)(i % 7 + 1)) << i;
        ASSERT_EQ(p[1], (float)(2 * i + 3)) << i;
        ASSERT_EQ(p[2], (float)(100 - (int)i)) << i;
        if (c.colour == Colour::packed) {
            ASSERT_EQ(colourAt(out, i), 0x01000000u * (uint32_t)(i % 3) + 0x10203u * (uint32_t)i);
        }
        if (channels) {
            // Bytes blue, green, red, as the viewer reads a packed colour.
            ASSERT_EQ(colourAt(out, i),
                      channelValue(0, i) << 16 | channelValue(1, i) << 8 | channelValue(2, i))
                << i;
        }
    }
    if (c.colour == Colour::mapped) {
        // The 1st to 99th percentile of 0..100 is 1 to 99: the map's ends,
        // with the values between them further up the map.
        EXPECT_EQ(report.low, 1);
        EXPECT_EQ(report.high, 99);
        EXPECT_EQ(colourAt(out, 0), mapColour(0));
        EXPECT_EQ(colourAt(out, 1), mapColour(0));
        EXPECT_EQ(colourAt(out, 99), mapColour(1));
        EXPECT_EQ(colourAt(out, 100), mapColour(1));
        for (size_t i = 2; i < 99; i++)
            EXPECT_LE(luminance(colourAt(out, i - 1)), luminance(colourAt(out, i))) << i;
        EXPECT_LT(luminance(colourAt(out, 1)), luminance(colourAt(out, 50)));
        EXPECT_LT(luminance(colourAt(out, 50)), luminance(colourAt(out, 99)));
    }
    if (c.colour == Colour::height) {
        // z = 100 - i runs down as i rises: from 0 to 100, its 1st to 99th
        // percentile 1 to 99.
        EXPECT_EQ(report.low, 1);
        EXPECT_EQ(report.high, 99);
        EXPECT_EQ(colourAt(out, 0), mapColour(1));
        EXPECT_EQ(colourAt(out, 100), mapColour(0));
    }
}

static std::vector<SampleField> xyz(uint8_t type, std::vector<SampleField> more = {})
{
    std::vector<SampleField> f = {{"x", type, 1}, {"y", type, 1}, {"z", type, 1}};
    f.insert(f.end(), more.begin(), more.end());
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Prep, Layouts,
    ::testing::Values(
        LayoutCase{"float_intensity", xyz(F::FLOAT32, {{"intensity", F::FLOAT32, 1}}), "binary",
                   "", Colour::mapped, "", "x y z from float32, colour map from intensity over 1 to 99"},
        LayoutCase{"normals_curvature",
                   xyz(F::FLOAT32, {{"normal_x", F::FLOAT32, 1}, {"normal_y", F::FLOAT32, 1},
                                    {"normal_z", F::FLOAT32, 1}, {"curvature", F::FLOAT32, 1}}),
                   "binary_compressed", "", Colour::height,
                   "normal_x normal_y normal_z curvature",
                   "x y z from float32, colour map from height z over 1 to 99"},
        LayoutCase{"doubles", xyz(F::FLOAT64, {{"intensity", F::FLOAT64, 1}}), "ascii", "",
                   Colour::mapped, "", "x y z from float64, colour map from intensity"},
        LayoutCase{"int16_uint16_intensity", xyz(F::INT16, {{"intensity", F::UINT16, 1}}),
                   "binary", "", Colour::mapped, "", "x y z from int16"},
        LayoutCase{"integers_of_1_to_8_bytes",
                   {{"x", F::INT8, 1}, {"y", F::UINT64, 1}, {"z", F::INT64, 1},
                    {"t", F::UINT32, 1}},
                   "binary_compressed", "", Colour::height, "t", "x y z from int8 uint64 int64"},
        LayoutCase{"padding", xyz(F::FLOAT32, {{"_", F::UINT8, 4}}), "binary", "", Colour::height,
                   "_", "colour map from height z"},
        LayoutCase{"padding_then_intensity",
                   xyz(F::FLOAT32, {{"_", F::UINT8, 4}, {"intensity", F::FLOAT32, 1}}), "binary",
                   "", Colour::mapped, "_", "colour map from intensity"},
        LayoutCase{"rgb_float", xyz(F::FLOAT32, {{"rgb", F::FLOAT32, 1}}), "binary", "",
                   Colour::packed, "", "colour from rgb"},
        LayoutCase{"rgba_uint_and_intensity",
                   xyz(F::FLOAT32, {{"intensity", F::FLOAT32, 1}, {"rgba", F::UINT32, 1}}),
                   "binary_compressed", "", Colour::packed, "intensity", "colour from rgba"},
        LayoutCase{"fields_in_another_order",
                   {{"rgb", F::FLOAT32, 1}, {"z", F::FLOAT64, 1}, {"intensity", F::UINT8, 1},
                    {"y", F::INT32, 1}, {"x", F::UINT16, 1}},
                   "binary", "", Colour::packed, "intensity", "colour from rgb"},
        LayoutCase{"chosen_field", xyz(F::FLOAT32, {{"rgb", F::FLOAT32, 1}, {"ring", F::UINT16, 1}}),
                   "binary", "ring", Colour::mapped, "rgb", "colour map from ring"},
        LayoutCase{"las_upper_xyz_doubles_red_green_blue_16_bit",
                   {{"X", F::FLOAT64, 1}, {"Y", F::FLOAT64, 1}, {"Z", F::FLOAT64, 1},
                    {"Intensity", F::UINT16, 1}, {"ReturnNumber", F::UINT8, 1},
                    {"Classification", F::UINT8, 1}, {"Red", F::UINT16, 1},
                    {"Green", F::UINT16, 1}, {"Blue", F::UINT16, 1}},
                   "binary", "", Colour::channels16, "Intensity ReturnNumber Classification",
                   "X Y Z from float64, colour from Red Green Blue (16-bit, scaled to 8)"},
        LayoutCase{"upper_xyz_8_bit_values_in_16_bit_fields",
                   {{"X", F::FLOAT32, 1}, {"Y", F::FLOAT32, 1}, {"Z", F::FLOAT32, 1},
                    {"Red", F::UINT16, 1}, {"Green", F::UINT16, 1}, {"Blue", F::UINT16, 1}},
                   "ascii", "", Colour::channels16low, "",
                   "colour from Red Green Blue (8-bit values in 16-bit fields)"},
        LayoutCase{"ply_red_green_blue_alpha_8_bit",
                   xyz(F::FLOAT32, {{"nx", F::FLOAT32, 1}, {"red", F::UINT8, 1},
                                    {"green", F::UINT8, 1}, {"blue", F::UINT8, 1},
                                    {"alpha", F::UINT8, 1}}),
                   "binary_compressed", "", Colour::channels8, "nx alpha",
                   "colour from red green blue (8-bit)"},
        LayoutCase{"r_g_b_8_bit_unaligned", xyz(F::FLOAT64, {{"b", F::UINT8, 1}, {"g", F::UINT8, 1},
                                                             {"r", F::UINT8, 1}}),
                   "binary", "", Colour::channels8, "", "colour from r g b (8-bit)"},
        LayoutCase{"packed_rgb_before_channels",
                   xyz(F::FLOAT32, {{"red", F::UINT8, 1}, {"green", F::UINT8, 1},
                                    {"blue", F::UINT8, 1}, {"rgb", F::FLOAT32, 1}}),
                   "binary", "", Colour::packed, "red green blue", "colour from rgb"},
        LayoutCase{"float_channels_are_no_colour",
                   xyz(F::FLOAT32, {{"red", F::FLOAT32, 1}, {"green", F::FLOAT32, 1},
                                    {"blue", F::FLOAT32, 1}, {"intensity", F::FLOAT32, 1}}),
                   "binary", "", Colour::mapped, "red green blue", "colour map from intensity"},
        LayoutCase{"chosen_field_before_channels",
                   xyz(F::FLOAT32, {{"red", F::UINT8, 1}, {"green", F::UINT8, 1},
                                    {"blue", F::UINT8, 1}, {"ring", F::UINT16, 1}}),
                   "binary", "ring", Colour::mapped, "red green blue", "colour map from ring"},
        LayoutCase{"lower_xyz_before_upper",
                   xyz(F::FLOAT32, {{"X", F::FLOAT32, 1}, {"Y", F::FLOAT32, 1},
                                    {"Z", F::FLOAT32, 1}}),
                   "binary", "", Colour::height, "X Y Z", "x y z from float32"},
        LayoutCase{"intensity_in_any_case", xyz(F::FLOAT32, {{"INTENSITY", F::UINT16, 1}}),
                   "ascii", "", Colour::mapped, "", "colour map from INTENSITY over 1 to 99"},
        LayoutCase{"cloudcompare_scalar_intensity_first",
                   xyz(F::FLOAT32, {{"scalar_GpsTime", F::FLOAT64, 1},
                                    {"scalar_Intensity", F::FLOAT32, 1}}),
                   "binary", "", Colour::mapped, "scalar_GpsTime", "colour map from scalar_Intensity"},
        LayoutCase{"cloudcompare_other_scalar",
                   xyz(F::FLOAT32, {{"scalar_Distance", F::FLOAT32, 1}}), "binary", "",
                   Colour::mapped, "", "colour map from scalar_Distance"}),
    [](const auto &info) { return std::string(info.param.name); });

// Files written by hand as tools that convert LAS data write them: ascii,
// upper-case X Y Z in doubles, 16-bit Red Green Blue holding LAS colour
// or 8-bit values.
struct HandCase {
    const char *name;
    std::string points;              // three lines of X Y Z Intensity Red Green Blue
    std::vector<uint32_t> colours;   // as packed for the viewer
    std::string says;
};

class HandWritten : public Prep, public ::testing::WithParamInterface<HandCase> {};

TEST_P(HandWritten, TakeUpperCaseCoordinatesAndTheirColour)
{
    const HandCase &c = GetParam();
    std::ofstream(dir + "/las.pcd")
        << "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n"
           "FIELDS X Y Z Intensity Red Green Blue\nSIZE 8 8 8 2 2 2 2\nTYPE F F F U U U U\n"
           "COUNT 1 1 1 1 1 1 1\nWIDTH 3\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 3\n"
           "DATA ascii\n"
        << c.points;
    pcl::PCLPointCloud2 in;
    ASSERT_EQ(pcl::PCDReader().read(dir + "/las.pcd", in), 0);
    PrepOptions o;
    o.fit = true;
    PrepReport r;
    pcl::PCLPointCloud2 out = prepare(in, o, &r);
    ASSERT_EQ(out.width, 3u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(colourAt(out, i), c.colours[i]) << i;
    EXPECT_NE(summaryLine(r).find(c.says), std::string::npos) << summaryLine(r);
    EXPECT_EQ(r.centre[0], 0.5 * 451234.57 + 0.5 * 451244.25);
}

INSTANTIATE_TEST_SUITE_P(
    Prep, HandWritten,
    ::testing::Values(
        HandCase{"las_colour_16_bit",
                 "451234.57 5412345.21 231.4 1200 65535 32768 256\n"
                 "451244.25 5412355.2 241.43 0 0 0 0\n"
                 "451240 5412350 235 17 255 511 65280\n",
                 {0xff8001u, 0, 0x0001ffu},
                 "X Y Z from float64, colour from Red Green Blue (16-bit, scaled to 8); "
                 "dropped fields: Intensity; centre (451239.41"},
        HandCase{"eight_bit_values",
                 "451234.57 5412345.21 231.4 1200 255 128 1\n"
                 "451244.25 5412355.2 241.43 0 0 0 0\n"
                 "451240 5412350 235 17 40 200 255\n",
                 {0xff8001u, 0, 0x28c8ffu},
                 "colour from Red Green Blue (8-bit values in 16-bit fields)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Prep, RefusesACloudWithoutCoordinatesOrWithoutTheChosenField)
{
    pcl::PCLPointCloud2 noZ = sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1},
                                           {"intensity", F::FLOAT32, 1}}, 4, 1);
    pcl::PCLPointCloud2 out;
    PrepReport r;
    std::string error;
    EXPECT_FALSE(prepareCloud(noZ, PrepOptions(), out, r, &error));
    EXPECT_NE(error.find("no numeric z field"), std::string::npos) << error;
    PrepOptions o;
    o.colourField = "ring";
    EXPECT_FALSE(prepareCloud(sampleCloud(xyz(F::FLOAT32), 4, 1), o, out, r, &error));
    EXPECT_NE(error.find("no numeric field ring"), std::string::npos) << error;
}

// ---- colour that shows ----

// A file's own colour that is one for every point (R G B left at zero, as
// survey writers leave them) and a scalar that is one value over its 1st
// to 99th percentile show nothing: the default passes them over, to the
// next source, and says so. Colour asked for by name is kept as it is.
TEST_F(Prep, OneColourForAllAndAFlatScalarArePassedOver)
{
    const uint32_t n = 1000;
    struct {
        const char *name;
        std::vector<SampleField> fields;
        double (*value)(const std::string &field, size_t i);
        const char *colourField;  // asked for by --field, or ""
        const char *says;
    } cases[] = {
        {"zero_channels_then_intensity",
         xyz(F::FLOAT64, {{"intensity", F::UINT16, 1}, {"red", F::UINT16, 1}, {"green", F::UINT16, 1},
                          {"blue", F::UINT16, 1}}),
         [](const std::string &f, size_t i) { return f == "intensity" ? (double)(i % 300) : f == "z" ? i * 0.01 : 0.0; }, "",
         "colour map from intensity over 2 to 296 (passed over: red green blue all one colour)"},
        {"one_packed_colour_then_height", xyz(F::FLOAT32, {{"rgb", F::FLOAT32, 1}}),
         [](const std::string &f, size_t i) { return f == "z" ? (double)i : f == "rgb" ? 1e-38 : 0.0; }, "",
         "colour map from height z over 9 to 989 (passed over: rgb all one colour)"},
        {"constant_intensity_then_height", xyz(F::FLOAT32, {{"intensity", F::FLOAT32, 1}}),
         [](const std::string &f, size_t i) { return f == "z" ? (double)i : 0.0; }, "",
         "colour map from height z over 9 to 989 (passed over: intensity all one value)"},
        {"flat_but_for_a_few_outliers", xyz(F::FLOAT32, {{"intensity", F::FLOAT32, 1}}),
         [](const std::string &f, size_t i) { return f == "z" ? (double)i : f == "intensity" && i % 200 == 0 ? 9.0 : 1.0; },
         "", "colour map from height z over 9 to 989 (passed over: intensity all one value)"},
        {"both_passed_over",
         xyz(F::FLOAT32, {{"r", F::UINT8, 1}, {"g", F::UINT8, 1}, {"b", F::UINT8, 1}, {"intensity", F::FLOAT32, 1}}),
         [](const std::string &f, size_t i) { return f == "z" ? (double)i : f == "r" ? 7.0 : 0.0; }, "",
         "colour map from height z over 9 to 989 (passed over: r g b all one colour, intensity all one value)"},
        {"colours_that_differ_stay", xyz(F::FLOAT32, {{"r", F::UINT8, 1}, {"g", F::UINT8, 1}, {"b", F::UINT8, 1}}),
         [](const std::string &f, size_t i) { return f == "r" && i == n - 1 ? 1.0 : 0.0; }, "",
         "colour from r g b (8-bit)"},
        {"asked_for_by_name", xyz(F::FLOAT32, {{"intensity", F::FLOAT32, 1}}),
         [](const std::string &f, size_t i) { return f == "z" ? (double)i : 0.0; }, "intensity",
         "colour map from intensity over 0 to 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pcl::PCLPointCloud2 cloud = sampleCloud(c.fields, n, 1);
        for (size_t i = 0; i < n; i++)
            for (const F &f : cloud.fields)
                setValue(cloud, i, f, c.value(f.name, i));
        PrepOptions o;
        o.up = kUpAsIs;
        o.colourField = c.colourField;
        PrepReport r;
        prepare(cloud, o, &r);
        const std::string line = summaryLine(r);
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        if (strstr(c.says, "passed over") == nullptr) {
            EXPECT_EQ(line.find("passed over"), std::string::npos) << line;
        }
    }
}

// ---- points with a non-finite coordinate ----

struct NanCase {
    const char *name;
    std::vector<size_t> bad;  // points given a NaN or infinite coordinate
    bool keep;
    uint32_t width, height;   // of the result
};

class NonFinite : public Prep, public ::testing::WithParamInterface<NanCase> {};

// An organised 4 x 3 cloud; the points that remain keep their order.
TEST_P(NonFinite, AreDroppedOrKeptAndRowsStayWhenNothingIsDropped)
{
    const NanCase &c = GetParam();
    pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT32), 4, 3);
    for (size_t i = 0; i < 12; i++)
        for (int k = 0; k < 3; k++)
            setValue(cloud, i, cloud.fields[k], (double)(10 * i + k));
    const double odd[] = {NAN, INFINITY, -INFINITY};
    for (size_t j = 0; j < c.bad.size(); j++)
        setValue(cloud, c.bad[j], cloud.fields[j % 3], odd[j % 3]);
    PrepOptions o;
    o.keepNonFinite = c.keep;
    o.up = kUpAsIs;
    PrepReport r;
    pcl::PCLPointCloud2 out = prepare(roundTrip(cloud, "binary"), o, &r);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(r.nonFinite, c.bad.size());
    EXPECT_EQ(out.is_dense, c.bad.empty() || !c.keep);
    size_t j = 0;
    for (size_t i = 0; i < 12; i++) {
        bool bad = std::find(c.bad.begin(), c.bad.end(), i) != c.bad.end();
        if (bad && !c.keep)
            continue;
        ASSERT_LT(j, (size_t)out.width * out.height);
        const float *p = pointAt(out, j++);
        for (int k = 0; k < 3; k++) {
            if (bad)
                EXPECT_TRUE(isnan(p[k])) << i;
            else
                EXPECT_EQ(p[k], (float)(10 * i + k)) << i;
        }
    }
    EXPECT_EQ(j, (size_t)out.width * out.height);
}

INSTANTIATE_TEST_SUITE_P(
    Prep, NonFinite,
    ::testing::Values(NanCase{"none_stays_organised", {}, false, 4, 3},
                      NanCase{"dropped", {0, 5, 11}, false, 9, 1},
                      NanCase{"kept_as_nan_stays_organised", {0, 5, 11}, true, 4, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// One coordinate alone not finite, the other two plain numbers: the point
// goes, fitted or not, converted alone or joined to another cloud. (Only
// a fit that scales the whole keeps an infinite value out of sight of the
// float range's own check.)
TEST_F(Prep, APointWithOneCoordinateNotFiniteIsDroppedAloneOrJoined)
{
    const struct {
        const char *name;
        int axis;
        double value;
    } odd[] = {{"z_nan", 2, NAN}, {"z_inf", 2, INFINITY}, {"z_minus_inf", 2, -INFINITY},
               {"x_nan", 0, NAN}, {"y_inf", 1, INFINITY}};
    for (const auto &c : odd)
        for (bool fit : {false, true})
            for (bool joined : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (fit ? " fitted" : "") + (joined ? " joined" : ""));
                pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT64), 3, 1);
                for (size_t i = 0; i < 3; i++)
                    for (int k = 0; k < 3; k++)
                        setValue(cloud, i, cloud.fields[k], 1.0 + 3 * i + k);
                setValue(cloud, 1, cloud.fields[c.axis], c.value);
                PrepOptions o;
                o.fit = fit;
                o.up = kUpAsIs;
                PrepReport r;
                pcl::PCLPointCloud2 out;
                if (joined) {
                    CloudJoin join(o);
                    std::string error;
                    ASSERT_TRUE(join.add(cloud, CloudFormat::unknown, r, &error)) << error;
                    EXPECT_EQ(r.nonFinite, 1u);
                    join.finish(out, r);
                } else {
                    out = prepare(cloud, o, &r);
                    EXPECT_EQ(r.nonFinite, 1u);
                }
                ASSERT_EQ((size_t)out.width * out.height, 2u);
                for (size_t i = 0; i < 2; i++)
                    for (int k = 0; k < 3; k++) {
                        const float v = pointAt(out, i)[k];
                        ASSERT_TRUE(std::isfinite(v)) << "point " << i;
                        if (!fit) {
                            EXPECT_EQ(v, (float)(1.0 + 3 * (2 * i) + k)) << "point " << i;
                        }
                    }
            }
}

// A double beyond the float range would be infinite as written: without
// --fit the point goes; with it, the cloud is scaled and it stays.
TEST_F(Prep, DoublesBeyondTheFloatRangeGoUnlessFitted)
{
    pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT64), 3, 1);
    const double v[3][3] = {{0, 0, 0}, {1e300, 0, 0}, {1, 2, 3}};
    for (size_t i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            setValue(cloud, i, cloud.fields[k], v[i][k]);
    PrepOptions o;
    EXPECT_EQ(prepare(cloud, o).width, 2u);
    o.fit = true;
    pcl::PCLPointCloud2 fitted = prepare(cloud, o);
    ASSERT_EQ(fitted.width, 3u);
    for (size_t i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_TRUE(std::isfinite(pointAt(fitted, i)[k]));
}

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

// ---- the colour map and the range it spans ----

// Every colour the map gives, for values anywhere on and off the range
// and for values no range holds, is at least 30% luminance: no point is
// lost on the black background.
TEST(ColourMap, NoColourIsDarkerThan30PercentLuminance)
{
    for (int i = -5000; i <= 15000; i++) {
        double t = i / 10000.0;
        ASSERT_GE(luminance(mapColour(t)), 0.30) << "t " << t;
        ASSERT_GE(luminance(mappedColour(t, 0, 1)), 0.30) << "t " << t;
    }
    for (double v : {(double)NAN, (double)INFINITY, -(double)INFINITY, -1e300, 1e300, 0.0, 5.0})
        for (const auto &range : {std::make_pair(0.0, 10.0), std::make_pair(5.0, 5.0),
                                  std::make_pair(-1e308, 1e308)})
            EXPECT_GE(luminance(mappedColour(v, range.first, range.second)), 0.30)
                << v << " on " << range.first << ".." << range.second;
}

// The map is viridis's upper 40%: it ends at viridis's yellow end, it
// starts close to the 30% floor (no more of viridis is cut away than
// needs be), its luminance never falls, and it has enough steps to tell
// values apart.
TEST(ColourMap, RunsUpViridisFromThe30PercentFloorWithLuminanceRising)
{
    EXPECT_EQ(mapColour(1), 0xfde725u);  // viridis's last entry, 8-bit
    EXPECT_LT(luminance(mapColour(0)), 0.31);
    double before = 0;
    std::vector<uint32_t> seen;
    for (int i = 0; i <= 10000; i++) {
        uint32_t c = mapColour(i / 10000.0);
        ASSERT_GE(luminance(c), before) << "at " << i / 10000.0;
        before = luminance(c);
        if (seen.empty() || seen.back() != c)
            seen.push_back(c);
    }
    EXPECT_GE(seen.size(), 100u) << "colours along the map";
}

// Values off the range take its ends; a range of one value splits at it.
TEST(ColourMap, ValuesTakeTheirPlaceOnTheRange)
{
    struct {
        double v, low, high, t;
    } cases[] = {{-5, 0, 10, 0},       {0, 0, 10, 0},      {5, 0, 10, 0.5}, {2.5, 0, 10, 0.25},
                 {10, 0, 10, 1},       {99, 0, 10, 1},     {NAN, 0, 10, 0}, {INFINITY, 0, 10, 0},
                 {-INFINITY, 0, 10, 0}, {3, 3, 3, 1},       {2, 3, 3, 0},    {-7, -8, -6, 0.5}};
    for (const auto &c : cases)
        EXPECT_EQ(mappedColour(c.v, c.low, c.high), mapColour(c.t)) << c.v << " on " << c.low << ".." << c.high;
}

// The joined clouds' colours are as bright as the map's and each unlike
// the others.
TEST(ColourMap, PaletteColoursAreBrightAndDistinct)
{
    ASSERT_GE(paletteSize(), 3u);
    for (size_t i = 0; i < paletteSize(); i++) {
        EXPECT_GE(luminance(paletteColour(i)), 0.30) << paletteName(i);
        for (size_t j = 0; j < i; j++) {
            EXPECT_NE(paletteColour(i), paletteColour(j));
            EXPECT_STRNE(paletteName(i), paletteName(j));
        }
    }
    EXPECT_EQ(paletteColour(paletteSize()), paletteColour(0)) << "the palette goes round";
}

TEST(Ranks, AreTheNearestLowerFromAHistogram)
{
    std::vector<float> v;
    for (int i = 100; i >= 0; i--)
        v.push_back((float)i);
    const std::vector<float> before = v;
    EXPECT_EQ(rankValue(v, 0.01), 1);
    EXPECT_EQ(rankValue(v, 0.99), 99);
    EXPECT_EQ(rankValue(v, 0), 0);
    EXPECT_EQ(rankValue(v, 1), 100);
    EXPECT_EQ(v, before) << "the values were reordered";
    EXPECT_EQ(rankValue({}, 0.5), 0);
    EXPECT_EQ(rankValue({7, 7, 7}, 0.01), 7);
    // One outlier far off puts all the rest in the first bin: the ranks
    // are found inside it.
    std::vector<float> spread;
    for (int i = 0; i < 1000; i++)
        spread.push_back((float)(i % 10));
    spread.push_back(1e9f);
    EXPECT_EQ(rankValue(spread, 0.01), 0);
    EXPECT_EQ(rankValue(spread, 0.99), 9);
    // Values that all differ, some closer than a bin of the first pass.
    std::vector<float> fine;
    for (int i = 0; i < 100000; i++)
        fine.push_back((float)(i * 7919 % 100000) / 1000.0f);
    fine.push_back(1e30f);
    EXPECT_EQ(rankValue(fine, 0.5), (float)50000 / 1000.0f);
    EXPECT_EQ(rankValue(fine, 0.01), (float)1000 / 1000.0f);
    // Infinities lie below and above every finite value; NaN is no value.
    std::vector<float> odd = {INFINITY, NAN, 2, -INFINITY, 3, 1, INFINITY};
    EXPECT_EQ(rankValue(odd, 0.5), 2);
    EXPECT_EQ(rankValue(odd, 0.2), 1);
    EXPECT_EQ(rankValue(odd, 0), -INFINITY);
    EXPECT_EQ(rankValue(odd, 0.8), INFINITY);
    EXPECT_EQ(rankValue({NAN, NAN}, 0.5), 0);
}

// Doubles beyond the float range count at its ends: the range mapped is
// that of the rest, and the points beyond it take the map's ends.
TEST_F(Prep, MappedDoublesBeyondTheFloatRangeTakeTheEnds)
{
    pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT32, {{"intensity", F::FLOAT64, 1}}), 201, 1);
    for (size_t i = 0; i < 201; i++)
        setValue(cloud, i, cloud.fields[3], i == 0 ? -1e300 : i == 200 ? 1e300 : (double)i);
    PrepReport r;
    pcl::PCLPointCloud2 out = prepare(cloud, PrepOptions(), &r);
    EXPECT_EQ(r.low, 2);
    EXPECT_EQ(r.high, 198);
    EXPECT_EQ(colourAt(out, 0), mapColour(0));
    EXPECT_EQ(colourAt(out, 200), mapColour(1));
}

// Beyond a million points the range comes from a million evenly spaced
// ones, still close to the whole cloud's percentiles.
TEST_F(Prep, RangeOfALargeCloudComesFromASample)
{
    const size_t n = 2500000;
    pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT32, {{"intensity", F::FLOAT32, 1}}), n, 1);
    const F &intensity = cloud.fields[3];
    for (size_t i = 0; i < n; i++)
        setValue(cloud, i, intensity, (double)((i * 7919) % 1000));
    PrepReport r;
    prepare(cloud, PrepOptions(), &r);
    EXPECT_NEAR(r.low, 10, 2);
    EXPECT_NEAR(r.high, 989, 2);
}

// ---- the up axis chosen from what the file says ----

// n points evenly over a sphere of radius r about c, squashed by s along
// each axis.
static std::vector<std::vector<double>> ellipsoid(size_t n, const double c[3], double r,
                                                  const double s[3])
{
    std::vector<std::vector<double>> p;
    for (size_t i = 0; i < n; i++) {
        double z = 1 - 2 * (i + 0.5) / (double)n, rho = sqrt(1 - z * z), a = 2.39996323 * (double)i;
        const double u[3] = {rho * cos(a), z, rho * sin(a)};
        std::vector<double> q(3);
        for (int k = 0; k < 3; k++)
            q[k] = c[k] + r * s[k] * u[k];
        p.push_back(q);
    }
    return p;
}

static std::vector<std::vector<double>> sphere()
{
    const double c[3] = {0.3, -0.2, 0.1}, s[3] = {1, 1, 1};
    return ellipsoid(4000, c, 1, s);
}

// A scanned animal as a PLY file holds it, y up: a round body and a head
// ahead and above, no flat side to stand on.
static std::vector<std::vector<double>> bunnyBlob()
{
    const double body[3] = {0, 0, 0}, bodyShape[3] = {1, 0.8, 0.7};
    const double head[3] = {0.6, 0.75, 0}, round[3] = {1, 1, 1};
    std::vector<std::vector<double>> p = ellipsoid(4000, body, 1, bodyShape),
                                     h = ellipsoid(1000, head, 0.35, round);
    p.insert(p.end(), h.begin(), h.end());
    return p;
}

// An airborne tile, 300 by 300 in survey coordinates: ground with its
// small rises, and the roofs of houses 4 to 12 above it; upside down
// when flipped.
static std::vector<std::vector<double>> airborneTile(bool flipped)
{
    std::vector<std::vector<double>> p;
    for (int i = 0; i < 150; i++)
        for (int j = 0; j < 150; j++) {
            double x = 2.0 * i, y = 2.0 * j, z = 0.5 * sin(x / 40) + 0.3 * cos(y / 25);
            bool roof = (i / 10) % 3 == 1 && (j / 10) % 3 == 1;
            if (roof)
                z += 4 + (i / 30 + j / 30) % 9;
            p.push_back({451000 + x, 5412000 + y, 230 + (flipped ? -z : z)});
        }
    return p;
}

// The street scan's points, without the fields that came with them.
static std::vector<std::vector<double>> streetPoints()
{
    const double at[3] = {0, 0, 0};
    std::vector<std::vector<double>> p;
    for (const ScanPoint &s : streetScan(20000, at, 0))
        p.push_back({s.x, s.y, s.z});
    return p;
}

// A depth camera's view: a wall 3 ahead, a ball before it; rows of 80.
static std::vector<std::vector<double>> depthView()
{
    std::vector<std::vector<double>> p;
    for (int r = 0; r < 60; r++)
        for (int c = 0; c < 80; c++) {
            double dx = (c - 40) / 40.0 * 0.6, dy = (r - 30) / 30.0 * 0.45;
            double depth = hypot(dx, dy + 0.1) < 0.2 ? 2 : 3;
            p.push_back({dx * depth, dy * depth, depth});
        }
    return p;
}

// A depth camera's frame without colour is coloured by depth: the ball
// before the wall takes another colour than the wall beside it, at the
// same height; a frame at negative z by its depth along -z.
TEST_F(Prep, ACameraFrameWithoutColourIsColouredByDepth)
{
    for (bool negative : {false, true}) {
        SCOPED_TRACE(negative ? "at negative z" : "at positive z");
        std::vector<std::vector<double>> p = depthView();
        pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT32), 80, 60);
        for (size_t i = 0; i < p.size(); i++)
            for (int k = 0; k < 3; k++)
                setValue(cloud, i, cloud.fields[k], negative && k > 0 ? -p[i][k] : p[i][k]);
        PrepReport r;
        pcl::PCLPointCloud2 out = prepare(cloud, PrepOptions(), &r);
        const std::string line = summaryLine(r);
        EXPECT_NE(line.find(negative ? "colour map from depth -z" : "colour map from depth z"), std::string::npos)
            << line;
        // Row 30, the ball's middle: the ball at column 40, the wall at 5.
        const size_t ball = 30 * 80 + 40, wall = 30 * 80 + 5;
        ASSERT_EQ(p[ball][2], 2.0);
        ASSERT_EQ(p[wall][2], 3.0);
        EXPECT_NE(colourAt(out, ball), colourAt(out, wall));
    }
}

// Nothing tells which way is up: the first frame shows the axes as the
// plain viewer does, y up (and x across the same way), in the colour mode
// the conversion's colour map puts the viewer in (which turns a cloud
// half about z) as in the plain one: a y-up model stored as x y z comes up
// upright, not upside down.
TEST_F(Prep, WithNothingToTellTheFirstFrameShowsTheAxesAsThePlainViewer)
{
    double across[2];
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "coloured by height" : "no colour");
        std::vector<std::vector<double>> p = sphere();
        p[0] = {0.3, -0.2, 0.1}, p[1] = {0.5, -0.2, 0.1}, p[2] = {0.3, 0, 0.1};  // the middle, right, up
        pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT32), (uint32_t)p.size(), 1);
        for (size_t i = 0; i < p.size(); i++)
            for (int k = 0; k < 3; k++)
                setValue(cloud, i, cloud.fields[k], p[i][k]);
        PrepOptions o;
        o.fit = true;
        o.colour = colour;
        PrepReport r;
        pcl::PCLPointCloud2 out = prepare(cloud, o, &r);
        ASSERT_EQ(r.up, 0) << summaryLine(r);
        double w[3][2];
        for (int i = 0; i < 3; i++) {
            double e[3];
            toEye(pointAt(out, i), colour, e);
            ASSERT_TRUE(toWindow(e, &w[i][0], &w[i][1]));
        }
        EXPECT_LT(w[2][1], w[0][1] - 5) << "y up (window rows grow downwards)";
        across[colour] = w[1][0] - w[0][0];
        EXPECT_GT(fabs(across[colour]), 5) << "x across the window";
    }
    EXPECT_EQ(across[0] > 0, across[1] > 0) << "x across the same way in both modes";
}

enum class Written { pcd, ply, las };

static const double kStep = 0.05;

struct UpFileCase {
    const char *name;
    std::vector<std::vector<double>> (*points)();
    std::vector<SampleField> more;  // after x y z, each set to the point's number
    uint32_t rows;                  // > 1: organised, in rows of width points / rows
    Written as;
    int up, ahead;
    const char *why;  // the summary's up clause
};

class UpFromFile : public Prep, public ::testing::WithParamInterface<UpFileCase> {
protected:
    // The case's cloud written as its file, read back through the reader
    // every program shares, which reports the format.
    pcl::PCLPointCloud2 written(const UpFileCase &c, CloudFormat *format)
    {
        std::vector<std::vector<double>> p = c.points();
        // The middle of the cloud's box, and small steps from it along x,
        // y and z, as its first points: they show where the axes go,
        // about the window's centre, where --fit puts that middle.
        std::vector<double> lo = p[0], hi = p[0];
        for (const std::vector<double> &q : p)
            for (int k = 0; k < 3; k++)
                lo[k] = std::min(lo[k], q[k]), hi[k] = std::max(hi[k], q[k]);
        for (size_t k = 0; k < 4; k++) {
            for (int j = 0; j < 3; j++)
                p[k][j] = 0.5 * lo[j] + 0.5 * hi[j];
            if (k > 0)
                p[k][k - 1] += kStep;
        }
        const uint32_t rows = std::max(c.rows, 1u), width = (uint32_t)p.size() / rows;
        std::string file = path(c.as == Written::las ? "in.las" : c.as == Written::ply ? "in.ply" : "in.pcd");
        if (c.as == Written::las) {
            LasFile f;
            f.offset[0] = 451000, f.offset[1] = 5412000, f.offset[2] = 200;
            std::vector<LasPoint> points(p.size());
            for (size_t i = 0; i < p.size(); i++) {
                points[i] = LasPoint();
                points[i].x = (int32_t)lround((p[i][0] - f.offset[0]) / f.scale[0]);
                points[i].y = (int32_t)lround((p[i][1] - f.offset[1]) / f.scale[1]);
                points[i].z = (int32_t)lround((p[i][2] - f.offset[2]) / f.scale[2]);
            }
            makeFile("in.las", lasBytes(f, points));
        } else {
            pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT64, c.more), width, rows);
            for (size_t i = 0; i < (size_t)width * rows; i++)
                for (size_t k = 0; k < cloud.fields.size(); k++)
                    setValue(cloud, i, cloud.fields[k], k < 3 ? p[i][k] : (double)(i % 64));
            if (c.as == Written::ply)
                EXPECT_EQ(pcl::PLYWriter().writeBinary(file, cloud), 0);
            else
                EXPECT_TRUE(writeSample(file, cloud, "binary"));
        }
        pcl::PCLPointCloud2 in;
        std::string why, warning;
        EXPECT_TRUE(readCloudInput(file, in, &why, &warning, format)) << why;
        return in;
    }
};

TEST_P(UpFromFile, IsTheOneItsKindOfDataHas)
{
    const UpFileCase &c = GetParam();
    PrepOptions o;
    pcl::PCLPointCloud2 in = written(c, &o.format);
    EXPECT_EQ(o.format, c.as == Written::las ? CloudFormat::las
                        : c.as == Written::ply ? CloudFormat::ply : CloudFormat::pcd);
    PrepReport r;
    prepare(in, o, &r);
    EXPECT_EQ(r.up, c.up);
    if (c.up != 0) {
        EXPECT_EQ(r.ahead, c.ahead);
    }
    EXPECT_FALSE(r.upGiven);
    const std::string line = summaryLine(r);
    EXPECT_NE(line.find(std::string("; ") + c.why), std::string::npos) << line;
    // --up names another axis, and the file's reason is no longer given.
    o.up = c.up == 2 ? 3 : 2;
    prepare(in, o, &r);
    EXPECT_EQ(r.up, o.up);
    EXPECT_TRUE(r.upGiven);
    EXPECT_NE(summaryLine(r).find(std::string("; up ") + (o.up == 2 ? "+y" : "+z") + " (--up)"),
              std::string::npos)
        << summaryLine(r);
}

static const std::vector<SampleField> kIntensity = {{"intensity", F::FLOAT32, 1}};

INSTANTIATE_TEST_SUITE_P(
    Prep, UpFromFile,
    ::testing::Values(
        UpFileCase{"lidar_frame_with_ring", streetPoints,
                   {{"intensity", F::FLOAT32, 1}, {"ring", F::UINT16, 1}}, 1, Written::pcd, 3, 1,
                   "up +z (a LiDAR frame with ring and intensity), looked down on by 45 degrees"},
        // The ring comes before the rows: an organised spinning LiDAR.
        UpFileCase{"organised_lidar_with_ring", sphere, {{"ring", F::UINT8, 1}}, 40, Written::pcd,
                   3, 1, "up +z (a LiDAR frame with ring)"},
        UpFileCase{"lidar_frame_with_point_times", sphere, {{"t", F::FLOAT64, 1}}, 1, Written::pcd,
                   3, 1, "up +z (a LiDAR frame with t)"},
        UpFileCase{"lidar_frame_x_y_z_intensity", streetPoints, kIntensity, 1, Written::pcd, 3, 1,
                   "up +z (its ground low in z), looked down on by 45 degrees"},
        UpFileCase{"airborne_tile", [] { return airborneTile(false); }, kIntensity, 1,
                   Written::pcd, 3, 2, "up +z (a flat cloud, its ground low in z), looked down on by 60 degrees"},
        UpFileCase{"airborne_tile_upside_down", [] { return airborneTile(true); }, {}, 1,
                   Written::pcd, -3, 2, "up -z (a flat cloud, its ground high in z)"},
        // A LAS file is survey data whatever its shape.
        UpFileCase{"las_file", sphere, {}, 1, Written::las, 3, 2,
                   "up +z (a LAS file), looked down on by 60 degrees"},
        UpFileCase{"survey_returns", sphere, {{"NumberOfReturns", F::UINT8, 1}}, 1, Written::pcd,
                   3, 2, "up +z (survey data with NumberOfReturns)"},
        UpFileCase{"depth_camera_frame", depthView, {{"rgb", F::FLOAT32, 1}}, 60, Written::pcd, -2,
                   3, "up -y (an organised cloud, a depth camera's frame)"},
        // A camera that looks along -z: seen from its side, y up.
        UpFileCase{"depth_camera_frame_at_negative_z", [] {
                       std::vector<std::vector<double>> p = depthView();
                       for (std::vector<double> &q : p)
                           q[1] = -q[1], q[2] = -q[2];
                       return p;
                   }, {{"rgb", F::FLOAT32, 1}}, 60, Written::pcd, 2, -3,
                   "up +y (an organised cloud, a depth camera's frame looking along -z)"},
        // A hilly survey patch in UTM, neither flat nor with a ground: its
        // eastings and northings tell.
        UpFileCase{"utm_patch_of_hills", [] {
                       std::vector<std::vector<double>> p;
                       for (int i = 0; i < 100; i++)
                           for (int j = 0; j < 100; j++)
                               p.push_back({512000 + 2.0 * i, 5403000 + 2.0 * j,
                                            150 + 50 * sin(i * 0.07) * cos(j * 0.05)});
                       return p;
                   }, {}, 1, Written::pcd, 3, 2,
                   "up +z (map coordinates, x and y far from the origin), looked down on by 60 degrees"},
        // A room of 6 x 5 x 2.5 scanned from within: walls, a floor, and a
        // ceiling too dense for the floor to count as a ground alone.
        UpFileCase{"room_scan", [] {
                       std::vector<std::vector<double>> p;
                       for (int i = 0; i <= 60; i++)
                           for (int j = 0; j <= 50; j++) {
                               p.push_back({0.1 * i, 0.1 * j, 0});
                               if ((i * 51 + j) % 10 < 7)
                                   p.push_back({0.1 * i, 0.1 * j, 2.5});
                           }
                       for (int i = 0; i <= 60; i++)
                           for (int h = 1; h < 25; h++) {
                               p.push_back({0.1 * i, 0, 0.1 * h});
                               p.push_back({0.1 * i, 5, 0.1 * h});
                           }
                       return p;
                   }, {}, 1, Written::pcd, 3, 1, "up +z (its smallest extent along z, a floor low in z)"},
        UpFileCase{"ply_bunny_y_up", bunnyBlob, kIntensity, 1, Written::ply, 2, -3,
                   "up +y (a PLY file, a scanned model)"},
        // The same in a PCD file says nothing, nor does a sphere.
        UpFileCase{"pcd_bunny", bunnyBlob, kIntensity, 1, Written::pcd, 0, 0,
                   "the axes as they are (nothing in the file tells which way is up)"},
        UpFileCase{"ambiguous_sphere", sphere, {}, 1, Written::pcd, 0, 0,
                   "the axes as they are (nothing in the file tells which way is up)"},
        // A PLY file of ground is taken as the ground it is.
        UpFileCase{"ply_terrain", [] { return airborneTile(false); }, {}, 1, Written::ply, 3, 2,
                   "up +z (a flat cloud, its ground low in z)"}),
    [](const auto &info) { return std::string(info.param.name); });

// The clouds the other tests and the README use, each with the axis that
// is up in it: the file tells it without --up.
TEST_F(Prep, VarietySamplesComeUpAsTheyAre)
{
    for (const Sample &s : varietySamples()) {
        PrepOptions o;
        PrepReport r;
        prepare(s.cloud, o, &r);
        std::string up = r.up == 0 ? "none" : std::string(r.up > 0 ? "+" : "-") + "xyz"[abs(r.up) - 1];
        EXPECT_EQ(up, s.up) << s.name << ": " << summaryLine(r);
    }
}

// ---- the first frame each kind of data is shown in ----

// Which way a data axis shows in the first frame: right (or left), up (or
// down) on the screen, 0 neither way, 2 either.
struct ScreenStep {
    int right, up;
};

struct KindViewCase {
    const char *name;
    UpFileCase file;
    double tilt;            // --tilt, or NaN
    ScreenStep step[3];     // of +x, +y, +z
    double downLo, downHi;  // how far the view looks down on the z = 0 plane, or NaN
};

class KindView : public Prep, public ::testing::WithParamInterface<std::tuple<KindViewCase, bool>> {};

// A step's way on the screen; a part under a tenth of the step's length
// in pixels is neither way.
static int way(double d, double length)
{
    return fabs(d) < 0.1 * length ? 0 : d > 0 ? 1 : -1;
}

// The case's file, converted with --fit as --show does; its first point
// and the steps from it along the axes, placed by the model of the first
// frame.
TEST_P(KindView, ShowsTheDataAsItsKindIsSeen)
{
    const KindViewCase &c = std::get<0>(GetParam());
    const bool colour = std::get<1>(GetParam());
    struct Reader : UpFromFile {
        void TestBody() override {}
        using UpFromFile::written;
    };
    Reader reader;
    PrepOptions o;
    pcl::PCLPointCloud2 in = reader.written(c.file, &o.format);
    o.colour = colour;
    o.tilt = c.tilt;
    o.fit = true;
    PrepReport r;
    pcl::PCLPointCloud2 out = prepare(in, o, &r);
    ASSERT_EQ(r.up, c.file.up) << summaryLine(r);
    ASSERT_EQ(pcl::getFieldsList(out).find("rgb") != std::string::npos, colour);
    double origin[3], w0[2];
    toEye(pointAt(out, 0), colour, origin);
    ASSERT_TRUE(toWindow(origin, &w0[0], &w0[1]));
    double axis[3][3];
    for (int k = 0; k < 3; k++) {
        double e[3], w[2];
        toEye(pointAt(out, k + 1), colour, e);
        ASSERT_TRUE(toWindow(e, &w[0], &w[1]));
        for (int j = 0; j < 3; j++)
            axis[k][j] = e[j] - origin[j];
        double dx = w[0] - w0[0], dy = w0[1] - w[1], length = hypot(dx, dy);
        SCOPED_TRACE(std::string("+") + "xyz"[k] + ", " + summaryLine(r));
        if (c.step[k].right != 2) {
            EXPECT_EQ(way(dx, length), c.step[k].right) << dx << ", " << dy << " pixels";
        }
        if (c.step[k].up != 2) {
            EXPECT_EQ(way(dy, length), c.step[k].up) << dx << ", " << dy << " pixels";
        }
    }
    // Turned, never mirrored.
    const double *a = axis[0], *b = axis[1], *z = axis[2];
    EXPECT_GT(a[0] * (b[1] * z[2] - b[2] * z[1]) - a[1] * (b[0] * z[2] - b[2] * z[0]) +
                  a[2] * (b[0] * z[1] - b[1] * z[0]), 0);
    if (!std::isnan(c.downLo)) {
        // Seen from above: the eye, at the eye space's origin, on the +z
        // side of the ground through the box's middle; the view, along -z
        // of eye space, down onto it by the angle asked.
        double n = sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        EXPECT_GT(-(origin[0] * z[0] + origin[1] * z[1] + origin[2] * z[2]), 0) << "seen from below";
        double down = asin(z[2] / n) * 180 / M_PI;
        // The floats of the output hold the angle to a few thousandths.
        EXPECT_GE(down, c.downLo - 1e-3);
        EXPECT_LE(down, c.downHi + 1e-3);
    }
}

static const UpFileCase kLidar = {"", streetPoints, {{"intensity", F::FLOAT32, 1}, {"ring", F::UINT16, 1}},
                                  1, Written::pcd, 3, 1, ""};
static const UpFileCase kTile = {"", [] { return airborneTile(false); }, kIntensity, 1,
                                 Written::pcd, 3, 2, ""};
static const UpFileCase kLas = {"", [] { return airborneTile(false); }, {}, 1, Written::las, 3, 2, ""};
static const UpFileCase kCamera = {"", depthView, {{"rgb", F::FLOAT32, 1}}, 60, Written::pcd, -2, 3, ""};
static const UpFileCase kModel = {"", bunnyBlob, kIntensity, 1, Written::ply, 2, -3, ""};

INSTANTIATE_TEST_SUITE_P(
    Prep, KindView,
    ::testing::Combine(
        ::testing::Values(
            // Looked along x, forward, from above: ahead goes up the
            // screen, y (left) to the left, z up.
            KindViewCase{"lidar_frame", kLidar, NAN, {{0, 1}, {-1, 0}, {0, 1}}, 30, 60},
            KindViewCase{"lidar_frame_straight_down", kLidar, 90, {{0, 1}, {-1, 0}, {2, 2}}, 89.9, 90},
            // Looked at northwards: east to the right, north and z up.
            KindViewCase{"airborne_tile", kTile, NAN, {{1, 0}, {0, 1}, {0, 1}}, 30, 60},
            KindViewCase{"las_file", kLas, NAN, {{1, 0}, {0, 1}, {0, 1}}, 30, 60},
            KindViewCase{"las_file_straight_down", kLas, 90, {{1, 0}, {0, 1}, {2, 2}}, 89.9, 90},
            // As the camera saw it: x right, y down, z straight ahead.
            KindViewCase{"depth_camera", kCamera, NAN, {{1, 0}, {0, -1}, {2, 2}}, NAN, NAN},
            // A model upright, seen from +z: x right, y up.
            KindViewCase{"ply_model", kModel, NAN, {{1, 0}, {0, 1}, {2, 2}}, NAN, NAN}),
        ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_colour" : "_plain");
    });

// ---- where the colour comes from ----

struct SourceCase {
    const char *name;
    std::vector<SampleField> fields;
    PrepOptions::ColourBy by;
    std::string field;  // --field
    int up;
    PrepReport::Colour colour;
    std::string from;   // the report's colourFrom
};

class ColourSources : public Prep, public ::testing::WithParamInterface<SourceCase> {};

// Each coordinate and field holds its own order of the values 0 to 100,
// so that only the values of the right source give the map's ends where
// they fall, the right way round.
TEST_P(ColourSources, AreChosenAsAsked)
{
    const SourceCase &c = GetParam();
    const size_t n = 101;
    pcl::PCLPointCloud2 cloud = sampleCloud(c.fields, n, 1);
    for (size_t i = 0; i < n; i++)
        for (size_t k = 0; k < cloud.fields.size(); k++) {
            const F &f = cloud.fields[k];
            if (f.name == "rgb")
                setValue(cloud, i, f, (double)(0x808080u + i));
            else
                setValue(cloud, i, f, (double)(i * (2 * k + 3) % n));
        }
    PrepOptions o;
    o.colourBy = c.by;
    o.colourField = c.field;
    o.up = c.up;
    PrepReport r;
    pcl::PCLPointCloud2 out = prepare(cloud, o, &r);
    EXPECT_EQ(r.colour, c.colour);
    EXPECT_EQ(r.colourFrom, c.from);
    if (c.colour == PrepReport::packed) {
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(colourAt(out, i), 0x808080u + i) << i;
        return;
    }
    ASSERT_EQ(c.colour, PrepReport::mapped);
    // "height -x" is x, negated; the range is the 1st to 99th percentile.
    std::string name = c.from.compare(0, 7, "height ") ? c.from : c.from.substr(7);
    double sign = name[0] == '-' ? -1 : 1;
    if (sign < 0)
        name.erase(0, 1);
    EXPECT_EQ(r.low, sign < 0 ? -99 : 1);
    EXPECT_EQ(r.high, sign < 0 ? -1 : 99);
    const F &source = fieldNamed(cloud, name);
    size_t ends = 0;
    for (size_t i = 0; i < n; i++) {
        double v = sign * getValue(cloud, i, source);
        if (v <= r.low) {
            EXPECT_EQ(colourAt(out, i), mapColour(0)) << i << ", value " << v;
            ends++;
        }
        if (v >= r.high) {
            EXPECT_EQ(colourAt(out, i), mapColour(1)) << i << ", value " << v;
            ends++;
        }
    }
    EXPECT_EQ(ends, 4u);
}

static std::vector<SampleField> withXyz(std::vector<SampleField> more)
{
    return xyz(F::FLOAT32, more);
}

typedef PrepOptions::ColourBy By;

INSTANTIATE_TEST_SUITE_P(
    Prep, ColourSources,
    ::testing::Values(
        SourceCase{"rgb_before_intensity",
                   withXyz({{"intensity", F::FLOAT32, 1}, {"rgb", F::UINT32, 1}}), By::automatic,
                   "", 0, PrepReport::packed, "rgb"},
        SourceCase{"intensity_by_default", withXyz({{"ring", F::UINT16, 1}, {"intensity", F::UINT8, 1}}),
                   By::automatic, "", 0, PrepReport::mapped, "intensity"},
        SourceCase{"scalar_field_by_default", withXyz({{"scalar_Distance", F::FLOAT32, 1}}),
                   By::automatic, "", 0, PrepReport::mapped, "scalar_Distance"},
        SourceCase{"height_when_nothing_else", withXyz({{"ring", F::UINT16, 1}}), By::automatic, "",
                   0, PrepReport::mapped, "height z"},
        SourceCase{"height_along_the_up_axis", withXyz({}), By::automatic, "", 2,
                   PrepReport::mapped, "height y"},
        SourceCase{"height_along_a_negative_up_axis", withXyz({}), By::automatic, "", -1,
                   PrepReport::mapped, "height -x"},
        SourceCase{"height_of_upper_case_coordinates",
                   {{"X", F::FLOAT64, 1}, {"Y", F::FLOAT64, 1}, {"Z", F::FLOAT64, 1}}, By::automatic,
                   "", 0, PrepReport::mapped, "height Z"},
        SourceCase{"intensity_asked_over_rgb",
                   withXyz({{"rgb", F::UINT32, 1}, {"Intensity", F::UINT16, 1}}), By::intensity, "",
                   0, PrepReport::mapped, "Intensity"},
        SourceCase{"scalar_intensity_asked",
                   withXyz({{"scalar_Distance", F::FLOAT32, 1}, {"scalar_Intensity", F::FLOAT32, 1}}),
                   By::intensity, "", 0, PrepReport::mapped, "scalar_Intensity"},
        SourceCase{"height_asked_over_rgb_and_intensity",
                   withXyz({{"rgb", F::UINT32, 1}, {"intensity", F::FLOAT32, 1}}), By::height, "", 3,
                   PrepReport::mapped, "height z"},
        SourceCase{"field_asked_over_everything",
                   withXyz({{"rgb", F::UINT32, 1}, {"intensity", F::FLOAT32, 1}, {"ring", F::UINT16, 1}}),
                   By::automatic, "ring", 0, PrepReport::mapped, "ring"},
        SourceCase{"field_asked_may_be_a_coordinate", withXyz({{"intensity", F::FLOAT32, 1}}),
                   By::automatic, "x", 0, PrepReport::mapped, "x"}),
    [](const auto &info) { return std::string(info.param.name); });

// Height, asked for, is taken along the up axis that the file chose, not
// along z: a depth camera's organised frame, y down, is coloured by -y.
// (Without asking, such a frame is coloured by depth.)
TEST_F(Prep, HeightFollowsTheUpAxisTheFileChose)
{
    pcl::PCLPointCloud2 cloud = sampleCloud(withXyz({}), 8, 8);
    for (size_t i = 0; i < 64; i++) {
        const double at[3] = {(double)(i % 8), (double)(i / 8), 2.0 + 0.01 * (double)i};
        for (int k = 0; k < 3; k++)
            setValue(cloud, i, cloud.fields[k], at[k]);
    }
    PrepReport r;
    PrepOptions o;
    o.colourBy = By::height;
    prepare(cloud, o, &r);
    EXPECT_EQ(r.up, -2) << r.upWhy;
    EXPECT_EQ(r.colour, PrepReport::mapped);
    EXPECT_EQ(r.colourFrom, "height -y");
    EXPECT_EQ(r.low, -7);
    EXPECT_EQ(r.high, 0);
}

TEST_F(Prep, IntensityAskedOfACloudWithoutOneIsRefused)
{
    pcl::PCLPointCloud2 cloud = sampleCloud(withXyz({{"ring", F::UINT16, 1}}), 3, 1);
    PrepOptions o;
    o.colourBy = By::intensity;
    pcl::PCLPointCloud2 out;
    PrepReport r;
    std::string error;
    EXPECT_FALSE(prepareCloud(cloud, o, out, r, &error));
    EXPECT_EQ(error, "no numeric intensity field (fields: x y z ring)");
}

// A street scan as a spinning LiDAR gives it, by its intensity, by height,
// and with only x y z: every point at least 30% luminance, in many
// colours of the map.
TEST_F(Prep, LidarScansHaveNoPointTooDarkToSee)
{
    const double at[3] = {0, 0, 0};
    pcl::PCLPointCloud2 scan = scanCloud(streetScan(50000, at, 20), F::FLOAT32);
    pcl::PCLPointCloud2 bare = sampleCloud(xyz(F::FLOAT32), scan.width, 1);
    for (size_t i = 0; i < scan.width; i++)
        for (int k = 0; k < 3; k++)
            setValue(bare, i, bare.fields[k], getValue(scan, i, scan.fields[k]));
    struct {
        const char *name;
        const pcl::PCLPointCloud2 *cloud;
        By by;
    } cases[] = {{"intensity", &scan, By::automatic}, {"height", &scan, By::height},
                 {"x y z only", &bare, By::automatic}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrepOptions o;
        o.colourBy = c.by;
        o.up = 3;
        PrepReport r;
        pcl::PCLPointCloud2 out = prepare(roundTrip(*c.cloud, "binary"), o, &r);
        ASSERT_EQ(r.colour, PrepReport::mapped);
        ASSERT_EQ(out.width, scan.width);
        std::vector<uint32_t> colours;
        for (size_t i = 0; i < out.width; i++) {
            uint32_t rgb = colourAt(out, i) & 0xffffff;
            ASSERT_GE(luminance(rgb), 0.30) << "point " << i;
            colours.push_back(rgb);
        }
        std::sort(colours.begin(), colours.end());
        EXPECT_GE(std::unique(colours.begin(), colours.end()) - colours.begin(), 50);
    }
}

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
