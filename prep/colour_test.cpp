// SPDX-License-Identifier: BSD-3-Clause
// Colour: the colours that show, the map and the range it spans, and
// where the colour comes from.
#include "prep_test_support.h"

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

// Own colours mostly too dark to see on black (colours of 12 bits in
// 16-bit fields, scaled as 16-bit; a night scan) are lifted where darker
// than the map's floor, hue kept; bright ones, and any asked for by name,
// stay exactly as they are.
TEST_F(Prep, OwnColoursTooDarkToSeeAreLiftedUnlessAskedForByName)
{
    const uint32_t n = 1000;
    struct {
        const char *name;
        std::vector<SampleField> fields;
        double (*value)(const std::string &field, size_t i);
        const char *colourField;
        bool lifted;
    } cases[] = {
        {"twelve_bit_values_in_16_bit_fields",
         xyz(F::FLOAT64, {{"Red", F::UINT16, 1}, {"Green", F::UINT16, 1}, {"Blue", F::UINT16, 1}}),
         [](const std::string &f, size_t i) { return f == "Red" ? (double)(i * 4 % 4096) : f == "Green" ? 2000.0 : f == "Blue" ? (double)(i % 7 * 500) : (double)i; },
         "", true},
        {"a_night_scan_packed",
         xyz(F::FLOAT32, {{"rgb", F::UINT32, 1}}),
         [](const std::string &f, size_t i) { return f == "rgb" ? (double)(0xff000000u | (i % 20) << 16 | (i % 9) << 8 | 3) : (double)i; },
         "", true},
        {"bright_enough", xyz(F::FLOAT32, {{"r", F::UINT8, 1}, {"g", F::UINT8, 1}, {"b", F::UINT8, 1}}),
         [](const std::string &f, size_t i) { return f == "r" ? (double)(i % 256) : f == "g" ? 120.0 : f == "b" ? 40.0 : (double)i; },
         "", false},
        {"dark_asked_for_by_name", xyz(F::FLOAT32, {{"r", F::UINT8, 1}, {"g", F::UINT8, 1}, {"b", F::UINT8, 1}}),
         [](const std::string &f, size_t i) { return f == "r" ? (double)(i % 20) : f == "g" || f == "b" ? 2.0 : (double)i; },
         "rgb", false},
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
        const pcl::PCLPointCloud2 out = prepare(cloud, o, &r);
        EXPECT_EQ(r.colourLifted, c.lifted);
        const std::string line = summaryLine(r);
        EXPECT_EQ(line.find("lifted to 30% luminance") != std::string::npos, c.lifted) << line;
        PrepOptions exact = o;
        exact.colourField = "rgb";
        const pcl::PCLPointCloud2 asTheyAre = prepare(cloud, exact);
        for (size_t i = 0; i < n; i++) {
            const uint32_t got = colourAt(out, i), was = colourAt(asTheyAre, i);
            if (!c.lifted) {
                ASSERT_EQ(got, was) << i;
                continue;
            }
            ASSERT_EQ(got >> 24, was >> 24) << "alpha of point " << i;
            const double l = luminance(got & 0xffffff), before = luminance(was & 0xffffff);
            if (before >= kMapFloor) {
                ASSERT_EQ(got, was) << i;
                continue;
            }
            ASSERT_GE(l, kMapFloor - 1e-9) << i;
            ASSERT_LE(l, kMapFloor + 0.02) << i;
            // Hue kept: the channels in the same order of brightness.
            for (int a = 0; a < 3; a++)
                for (int b = 0; b < 3; b++)
                    if ((was >> (16 - 8 * a) & 0xff) > (was >> (16 - 8 * b) & 0xff)) {
                        ASSERT_GE(got >> (16 - 8 * a) & 0xff, got >> (16 - 8 * b) & 0xff) << i;
                    }
        }
    }
}

// The lift itself: every colour darker than the floor reaches it, black
// as grey, a saturated blue by mixing in white; none brighter than needed.
TEST(ColourLift, ReachesTheFloorKeepingTheHue)
{
    for (uint32_t rgb : {0x000000u, 0x000001u, 0x0000ffu, 0x200000u, 0x102030u, 0x3f003fu, 0x808080u})
        for (double floor : {0.3, 0.05}) {
            const uint32_t lifted = liftedColour(rgb, floor);
            const double before = luminance(rgb), after = luminance(lifted);
            if (before >= floor) {
                EXPECT_EQ(lifted, rgb);
                continue;
            }
            EXPECT_GE(after, floor) << std::hex << rgb;
            EXPECT_LE(after, floor + 0.02) << std::hex << rgb;
            if (rgb == 0) {
                EXPECT_TRUE((lifted >> 16 & 0xff) == (lifted & 0xff) && (lifted >> 8 & 0xff) == (lifted & 0xff));
            }
        }
}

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
