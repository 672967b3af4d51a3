// SPDX-License-Identifier: BSD-3-Clause
// The fields a conversion takes: found by name, converted, kept or
// dropped, and points with a coordinate that is not finite.
#include "prep_test_support.h"

// ---- fields found by name, converted, kept or dropped ----

// Colour channels: 8-bit fields, 16-bit fields of LAS colour (0 to
// 65535), or 16-bit fields that hold 8-bit values, as some writers fill them.
// mapped: a field through the colour map; height: z through it.
enum class Colour { none, packed, mapped, height, channels8, channels16, channels16low };

// A layout of input fields with the result its conversion must give. The fields, encoding and
// colourField go in; colour, dropped and says are checked on the way out. colour is also read
// while the cloud is built, because storedChannel widens the channels for channels16 alone.
struct LayoutCase {
    const char *name;
    std::vector<SampleField> fields;
    std::string encoding;
    std::string colourField;  // --field
    Colour colour;
    // The names from PrepReport::droppedFields joined by single spaces, so their order counts as
    // well as their presence.
    std::string dropped;
    std::string says;  // part of the summary line
};

class Layouts : public Prep, public ::testing::WithParamInterface<LayoutCase> {};

// The 8-bit value of channel k at point i, and its value as stored.
static uint32_t channelValue(int k, size_t i)
{
    // Three different runs, so that swapped channels show: point 2 has red 4, green 253, blue 6.
    // Green counts down from 255 and would wrap below zero past i = 255; the 101 points used here
    // stop at 155.
    const uint32_t v[3] = {(uint32_t)(2 * i % 256), (uint32_t)(255 - i), (uint32_t)(3 * i % 256)};
    return v[k];
}

// For channels16 the 8-bit value goes in the high byte, with a changing low byte below it that the
// conversion must discard. Red at point 4 is 8 with a low byte of 148, stored as 2196; its high
// byte gives 8 again, where rounding to the nearest would give 9. Other kinds store the 8-bit
// value as it is.
static double storedChannel(Colour colour, int k, size_t i)
{
    uint32_t v = channelValue(k, i);
    return colour == Colour::channels16 ? (double)(v << 8 | (uint32_t)(i * 37 % 256)) : (double)v;
}

// x y z, or X Y Z when there is no lower-case x.
static std::string coordinateName(const pcl::PCLPointCloud2 &c, int k)
{
    // One lower-case x anywhere settles the case for the three axes, so a cloud with both x y z
    // and X Y Z has its coordinates in the lower-case fields.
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
    // An unorganised cloud: n points in a single row.
    pcl::PCLPointCloud2 cloud = sampleCloud(c.fields, n, 1);
    const F *xyz[3];
    // These pointers are compared below with the addresses of the elements of cloud.fields, so the
    // field list must not be changed or copied between here and the end of the loop.
    for (int k = 0; k < 3; k++)
        xyz[k] = &fieldNamed(cloud, coordinateName(cloud, k));
    for (size_t i = 0; i < n; i++) {
        // The cast to int makes the subtraction signed; in size_t a point past 100 would wrap to a
        // huge z.
        const double p[3] = {(double)(i % 7 + 1), (double)(2 * i + 3), (double)(100 - (int)i)};
        for (const F &f : cloud.fields) {
            int k = channelOf(f.name);
            // Coordinates are recognised by address, not by name. With both x y z and X Y Z
            // present, the upper-case fields therefore fall through to the last branch and hold i,
            // and a conversion that took them by mistake would fail on the coordinates.
            if (&f == xyz[0] || &f == xyz[1] || &f == xyz[2]) {
                setValue(cloud, i, f, p[&f == xyz[0] ? 0 : &f == xyz[1] ? 1 : 2]);
            } else if (f.name == "rgb" || f.name == "rgba") {
                // The low 24 bits hold 0x10203 times i, at most 6605100 for i = 100, so they do
                // not carry into the top byte, which cycles through 0, 1 and 2. Point 4 gets
                // 0x0104080c.
                uint32_t v = 0x01000000u * (uint32_t)(i % 3) + 0x10203u * (uint32_t)i;
                // The four bytes are copied raw because a packed colour is a bit pattern even in a
                // float32 field; storing v as a number would convert it and change the bits.
                // memcpy also works at an offset that is not aligned.
                memcpy(&cloud.data[i * cloud.point_step + f.offset], &v, 4);
            } else if (k >= 0 && f.datatype != F::FLOAT32) {
                // A channel name on a float32 field does not come here but takes the plain value i
                // below, as float_channels_are_no_colour needs.
                setValue(cloud, i, f, storedChannel(c.colour, k, i));
            } else if (f.name != "_") {
                // Padding named _ gets no value here and keeps what sampleCloud left in it.
                setValue(cloud, i, f, (double)i);
            }
        }
    }
    return cloud;
}

// Builds the layout's cloud, passes it through a file encoding and converts it, then checks the
// field list, the report and the points. The expected values are worked out again from i, not read
// back from the input cloud.
TEST_P(Layouts, TakeFieldsByNameAsFloatsAndTheColourAsPacked)
{
    const LayoutCase &c = GetParam();
    const size_t n = 101;
    PrepOptions o;
    o.colourField = c.colourField;
    // The axes stay as they are, so the output coordinates can be compared directly with the
    // numbers layoutCloud wrote.
    o.up = kUpAsIs;
    PrepReport report;
    pcl::PCLPointCloud2 out = prepare(roundTrip(layoutCloud(c, n), c.encoding), o, &report);

    EXPECT_EQ(pcl::getFieldsList(out), c.colour == Colour::none ? "x y z" : "x y z rgb");
    // This covers the packed rgb too: its 32 bits travel in a field declared float32.
    EXPECT_TRUE(allFloat32(out));
    ASSERT_EQ(out.width * out.height, n);
    // The loop below reads the buffer point by point, so a wrong size has to end the test here.
    ASSERT_EQ(out.data.size(), n * out.point_step);
    std::string dropped;
    // A field read for the colour does not count as dropped, though its name is gone from the
    // output: with ring chosen over rgb, the list is rgb alone.
    for (const std::string &f : report.droppedFields)
        dropped += (dropped.empty() ? "" : " ") + f;
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_NE(summaryLine(report).find(c.says), std::string::npos) << summaryLine(report);
    bool channels = c.colour == Colour::channels8 || c.colour == Colour::channels16 ||
                    c.colour == Colour::channels16low;
    for (size_t i = 0; i < n; i++) {
        const float *p = pointAt(out, i);
        // Exact comparison is right here, since these small whole numbers have exact float values.
        // ASSERT stops at the first wrong point instead of reporting a hundred.
        ASSERT_EQ(p[0], (float)(i % 7 + 1)) << i;
        ASSERT_EQ(p[1], (float)(2 * i + 3)) << i;
        ASSERT_EQ(p[2], (float)(100 - (int)i)) << i;
        if (c.colour == Colour::packed) {
            // The top byte is part of the comparison, so a packed colour must come through with
            // its four bytes unchanged.
            ASSERT_EQ(colourAt(out, i), 0x01000000u * (uint32_t)(i % 3) + 0x10203u * (uint32_t)i);
        }
        // The top byte must be 0 for colours put together from channels, even where the file has
        // an alpha field. Point 2 gives 0x04fd06.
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
        // Points 0 and 100 lie outside the range 1 to 99 and must take the colours of its ends,
        // the same as points 1 and 99.
        EXPECT_EQ(colourAt(out, 0), mapColour(0));
        EXPECT_EQ(colourAt(out, 1), mapColour(0));
        EXPECT_EQ(colourAt(out, 99), mapColour(1));
        EXPECT_EQ(colourAt(out, 100), mapColour(1));
        // Neighbours may be equally bright, since close values can round to the same 8-bit colour.
        // The two strict comparisons after the loop catch a map that is flat over either half.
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
        // Point 0 is the highest, z = 100, and takes the top of the map; point 100 at z = 0 takes
        // the bottom.
        EXPECT_EQ(colourAt(out, 0), mapColour(1));
        EXPECT_EQ(colourAt(out, 100), mapColour(0));
    }
}

// Together the cases fix the order in which a colour source is taken: a chosen field, packed rgb
// or rgba, integer red, green and blue, an intensity field, another scalar field, then height. The
// summary names a coordinate type once when the axes share it and per axis when they differ, as in
// int8 uint64 int64. The case names become part of the test names, so they must be unique and hold
// only letters, digits and underscores.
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
    // Used as the suffix of the test's name, so letters, digits and underscores only.
    const char *name;
    std::string points;              // three lines of X Y Z Intensity Red Green Blue
    std::vector<uint32_t> colours;   // as packed for the viewer
    std::string says;
};

class HandWritten : public Prep, public ::testing::WithParamInterface<HandCase> {};

// The cloud comes from text through PCL's own reader, so the field types are those the header
// declares, not ones set by the sample helpers.
TEST_P(HandWritten, TakeUpperCaseCoordinatesAndTheirColour)
{
    const HandCase &c = GetParam();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the reader opens it. SIZE, TYPE and COUNT need one entry for each of the seven names
    // in FIELDS, and c.points must hold as many lines as POINTS says.
    std::ofstream(dir + "/las.pcd")
        << "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n"
           "FIELDS X Y Z Intensity Red Green Blue\nSIZE 8 8 8 2 2 2 2\nTYPE F F F U U U U\n"
           "COUNT 1 1 1 1 1 1 1\nWIDTH 3\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 3\n"
           "DATA ascii\n"
        << c.points;
    pcl::PCLPointCloud2 in;
    // The reader returns 0 on success and a negative number on failure; the conversion would mean
    // nothing on a cloud that was not read.
    ASSERT_EQ(pcl::PCDReader().read(dir + "/las.pcd", in), 0);
    PrepOptions o;
    o.fit = true;
    // The file has no field called rgb: the name also stands for the colour made of its Red, Green
    // and Blue channels.
    o.colourField = "rgb";  // the values exactly, however dark
    PrepReport r;
    pcl::PCLPointCloud2 out = prepare(in, o, &r);
    ASSERT_EQ(out.width, 3u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(colourAt(out, i), c.colours[i]) << i;
    EXPECT_NE(summaryLine(r).find(c.says), std::string::npos) << summaryLine(r);
    // The centre is the middle of the x range, 451239.41, and not the mean of the three points. It
    // is kept as a double; a float near 451239 moves in steps of about 0.03 and could not hold it.
    EXPECT_EQ(r.centre[0], 0.5 * 451234.57 + 0.5 * 451244.25);
}

// Whether 16-bit channels are scaled is settled for the cloud, not point by point. With 65535
// present the high bytes are taken: 65535 32768 256 gives ff 80 01, and the red of 255 in the
// third line becomes 0. Where no value exceeds 255 they are used as they stand, and 255 stays ff.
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

// Both refusals must return false with a message that names the missing field, so prepareCloud is
// called directly and its result checked.
TEST_F(Prep, RefusesACloudWithoutCoordinatesOrWithoutTheChosenField)
{
    pcl::PCLPointCloud2 noZ = sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1},
                                           {"intensity", F::FLOAT32, 1}}, 4, 1);
    pcl::PCLPointCloud2 out;
    PrepReport r;
    std::string error;
    EXPECT_FALSE(prepareCloud(noZ, PrepOptions(), out, r, &error));
    EXPECT_NE(error.find("no numeric z field"), std::string::npos) << error;
    // A chosen field that is missing is an error. The conversion must not fall back to colouring
    // by height, which this bare x y z cloud would otherwise get.
    PrepOptions o;
    o.colourField = "ring";
    EXPECT_FALSE(prepareCloud(sampleCloud(xyz(F::FLOAT32), 4, 1), o, out, r, &error));
    EXPECT_NE(error.find("no numeric field ring"), std::string::npos) << error;
}

// ---- points with a non-finite coordinate ----

struct NanCase {
    const char *name;
    std::vector<size_t> bad;  // points given a NaN or infinite coordinate
    // Passed on as PrepOptions::keepNonFinite.
    bool keep;
    uint32_t width, height;   // of the result
};

class NonFinite : public Prep, public ::testing::WithParamInterface<NanCase> {};

// An organised 4 x 3 cloud; the points that remain keep their order.
TEST_P(NonFinite, AreDroppedOrKeptAndRowsStayWhenNothingIsDropped)
{
    const NanCase &c = GetParam();
    pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT32), 4, 3);
    // The 36 values are distinct and tell point and axis apart: point 5 holds 50, 51 and 52. A
    // point moved to another place would show.
    for (size_t i = 0; i < 12; i++)
        for (int k = 0; k < 3; k++)
            setValue(cloud, i, cloud.fields[k], (double)(10 * i + k));
    const double odd[] = {NAN, INFINITY, -INFINITY};
    // The kind of value and the axis change together: for the bad points 0, 5 and 11, x of 0
    // becomes NaN, y of 5 infinity and z of 11 minus infinity.
    for (size_t j = 0; j < c.bad.size(); j++)
        setValue(cloud, c.bad[j], cloud.fields[j % 3], odd[j % 3]);
    PrepOptions o;
    o.keepNonFinite = c.keep;
    o.up = kUpAsIs;
    PrepReport r;
    pcl::PCLPointCloud2 out = prepare(roundTrip(cloud, "binary"), o, &r);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    // The count is of points, not coordinates, and is the same whether they are dropped or kept.
    EXPECT_EQ(r.nonFinite, c.bad.size());
    // is_dense promises that the points are finite, so it may be false only when bad points were
    // there and were kept.
    EXPECT_EQ(out.is_dense, c.bad.empty() || !c.keep);
    // i walks the input and j the output. With 0 and 5 dropped, input point 6 is output point 4.
    size_t j = 0;
    for (size_t i = 0; i < 12; i++) {
        bool bad = std::find(c.bad.begin(), c.bad.end(), i) != c.bad.end();
        if (bad && !c.keep)
            continue;
        // Keeps pointAt from reading past the end when the result has too few points.
        ASSERT_LT(j, (size_t)out.width * out.height);
        const float *p = pointAt(out, j++);
        for (int k = 0; k < 3; k++) {
            // One bad coordinate turns the whole kept point to NaN, the two finite ones included,
            // and an infinity becomes NaN as well.
            if (bad)
                EXPECT_TRUE(isnan(p[k])) << i;
            else
                EXPECT_EQ(p[k], (float)(10 * i + k)) << i;
        }
    }
    // The loop alone would not notice points left over at the end of the result.
    EXPECT_EQ(j, (size_t)out.width * out.height);
}

// Dropping 3 of the 12 points leaves 9, which no longer fill rows of 4, so the result is a single
// row. Keeping them leaves the 4 x 3 grid whole.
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
                // Names the combination in a failure message, since the 20 of them run inside one
                // test.
                SCOPED_TRACE(std::string(c.name) + (fit ? " fitted" : "") + (joined ? " joined" : ""));
                pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT64), 3, 1);
                for (size_t i = 0; i < 3; i++)
                    for (int k = 0; k < 3; k++)
                        setValue(cloud, i, cloud.fields[k], 1.0 + 3 * i + k);
                // The bad point is the middle one of three, so the points on both sides of it must
                // survive and close up.
                setValue(cloud, 1, cloud.fields[c.axis], c.value);
                PrepOptions o;
                o.fit = fit;
                o.up = kUpAsIs;
                PrepReport r;
                pcl::PCLPointCloud2 out;
                if (joined) {
                    // The options go to the join when it is made. add takes in a cloud and reports
                    // on it, and the joined result is written to out by finish, so out is read
                    // only after that.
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
                        // A fit moves and scales the points, so their exact values are compared
                        // only without it.
                        if (!fit) {
                            // Output points 0 and 1 are input points 0 and 2, hence 2 * i: they
                            // hold 1 2 3 and 7 8 9.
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
    // 1e300 is finite as a double but far above the largest float, about 3.4e38, so a check of the
    // input for NaN and infinity would let it pass.
    const double v[3][3] = {{0, 0, 0}, {1e300, 0, 0}, {1, 2, 3}};
    for (size_t i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            setValue(cloud, i, cloud.fields[k], v[i][k]);
    PrepOptions o;
    EXPECT_EQ(prepare(cloud, o).width, 2u);
    // The same cloud again with fit alone changed, so the point that was lost above must now be
    // there.
    o.fit = true;
    pcl::PCLPointCloud2 fitted = prepare(cloud, o);
    ASSERT_EQ(fitted.width, 3u);
    for (size_t i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_TRUE(std::isfinite(pointAt(fitted, i)[k]));
}
