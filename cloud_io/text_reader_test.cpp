// SPDX-License-Identifier: BSD-3-Clause
// Text point files: good files of every dialect read value for value,
// files CloudCompare wrote, hostile files refused with their line, in
// process and through the real quorvel-prep within a memory bound, and a
// large file read on several threads to the very bytes of one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>

#include "formats.h"
#include "run_program.h"
#include "scratch.h"
#include "text_reader.h"

typedef pcl::PCLPointField F;

struct Read {
    bool ok = false;
    pcl::PCLPointCloud2 cloud;
    std::string why, note;
};

static Read readText(const std::string &path, ReadOptions o = {})
{
    Read r;
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        r.why = "cannot open " + path;
        return r;
    }
    o.pts = o.pts || hasPtsName(path);
    ReadResult result;
    r.ok = readTextCloud(fd, (uint64_t)st.st_size, o, r.cloud, result);
    r.why = result.why;
    r.note = result.note;
    close(fd);
    return r;
}

static double valueAt(const pcl::PCLPointCloud2 &c, size_t i, const F &f)
{
    const uint8_t *p = c.data.data() + i * c.point_step + f.offset;
    switch (f.datatype) {
    case F::FLOAT64: { double v; memcpy(&v, p, 8); return v; }
    case F::FLOAT32: { float v; memcpy(&v, p, 4); return v; }
    case F::UINT8: return *p;
    case F::UINT16: { uint16_t v; memcpy(&v, p, 2); return v; }
    }
    ADD_FAILURE() << "unexpected type of " << f.name;
    return NAN;
}

// The cloud a file must make: its fields in order, each with its values.
struct Want {
    // Values are held as doubles and compared exactly, so a float32 field needs expected values
    // that a float holds exactly, such as 0.25 or 1000.
    std::string name;
    uint8_t type;
    std::vector<double> values;
};

static void expectCloud(const pcl::PCLPointCloud2 &c, const std::vector<Want> &want)
{
    ASSERT_EQ(c.fields.size(), want.size());
    uint32_t offset = 0;
    for (size_t k = 0; k < want.size(); k++) {
        const F &f = c.fields[k];
        EXPECT_EQ(f.name, want[k].name);
        EXPECT_EQ(f.datatype, want[k].type) << f.name;
        EXPECT_EQ(f.offset, offset) << f.name;
        EXPECT_EQ(f.count, 1u);
        offset += pcl::getFieldSize(f.datatype);
        ASSERT_EQ(c.width, want[k].values.size()) << f.name;
        for (size_t i = 0; i < c.width; i++)
            EXPECT_EQ(valueAt(c, i, f), want[k].values[i]) << f.name << " of point " << i;
    }
    EXPECT_EQ(c.point_step, offset);
    EXPECT_EQ(c.height, 1u);
    EXPECT_EQ(c.row_step, c.width * c.point_step);
    EXPECT_EQ(c.data.size(), (size_t)c.width * c.point_step);
}

static Want d(const std::string &n, std::vector<double> v) { return {n, F::FLOAT64, v}; }
static Want f(const std::string &n, std::vector<double> v) { return {n, F::FLOAT32, v}; }
static Want u(const std::string &n, std::vector<double> v) { return {n, F::UINT8, v}; }
static Want w(const std::string &n, std::vector<double> v) { return {n, F::UINT16, v}; }

// The file name is part of the case, because .pts changes how seven columns are taken. how has to
// occur somewhere in the note, so an empty one accepts any note.
struct GoodCase {
    const char *name, *file;
    std::string bytes;
    std::vector<Want> fields;
    const char *how;  // in the note
};

static std::vector<GoodCase> goodCases()
{
    const std::vector<Want> xyz12 = {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6})};
    return {
        {"blanks", "a.xyz", "1 2 3\n4   5 6\n", xyz12, "by their count"},
        {"tabs_and_crlf", "a.txt", "1\t2\t3\r\n4\t5\t6\r\n", xyz12, "by their count"},
        {"commas_with_blanks", "a.csv", "1, 2 ,3\n4,5,6\n", xyz12, ""},
        {"semicolons", "a.csv", "1;2;3\n4 ; 5;6\n", xyz12, ""},
        {"empty_lines_and_no_last_line_end", "a.xyz", "\n1 2 3\n\n  \n4 5 6", xyz12, ""},
        {"comments_before_the_data", "a.xyz", "# scan of a hall\n// by hand\n\n1 2 3\n4 5 6\n", xyz12,
         "by their count"},
        {"negative_and_exponent_values", "a.xyz", "-1.5 2e3 -3E-2\n+4 .5 6.\n",
         {d("x", {-1.5, 4}), d("y", {2000, 0.5}), d("z", {-0.03, 6})}, ""},
        {"survey_coordinates", "a.xyz", "654321.125 5432109.875 101.5\n654321.13 5432109.88 101.51\n",
         {d("x", {654321.125, 654321.13}), d("y", {5432109.875, 5432109.88}), d("z", {101.5, 101.51})}, ""},
        {"four_columns_intensity", "a.xyz", "1 2 3 0.25\n4 5 6 1e3\n",
         {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6}), f("intensity", {0.25, 1000})}, "by their count"},
        {"six_columns_colour", "a.xyz", "1 2 3 0 128 255\n4 5 6 1 2 3\n",
         {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6}), u("r", {0, 1}), u("g", {128, 2}), u("b", {255, 3})}, ""},
        {"six_columns_normals", "a.xyz", "1 2 3 0.5 -0.5 1\n4 5 6 1 2 3\n",
         {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6}), d("nx", {0.5, 1}), d("ny", {-0.5, 2}), d("nz", {1, 3})}, ""},
        {"seven_columns_colour_then_intensity", "a.xyz", "1 2 3 10 20 30 -5\n4 5 6 0 0 0 0.5\n",
         {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6}), u("r", {10, 0}), u("g", {20, 0}), u("b", {30, 0}),
          f("intensity", {-5, 0.5})}, ""},
        {"seven_columns_intensity_then_colour", "a.xyz", "1 2 3 -5 10 20 30\n4 5 6 7 0 0 0\n",
         {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6}), f("intensity", {-5, 7}), u("r", {10, 0}), u("g", {20, 0}),
          u("b", {30, 0})}, ""},
        {"pts_count_and_its_order", "a.pts", "2\n1 2 3 5 10 20 30\n4 5 6 7 0 0 0\n",
         {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6}), f("intensity", {5, 7}), u("r", {10, 0}), u("g", {20, 0}),
          u("b", {30, 0})}, ""},
        {"five_columns_scalars", "a.xyz", "1 2 3 4 5\n4 5 6 7 8\n",
         {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6}), d("scalar_4", {4, 7}), d("scalar_5", {5, 8})}, ""},
        {"names_line_commas", "a.csv", "x,y,z,r,g,b\n1,2,3,255,0,7\n4,5,6,1,2,3\n",
         {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6}), u("r", {255, 1}), u("g", {0, 2}), u("b", {7, 3})},
         "named by line 1"},
        {"names_line_commented", "a.txt", "# made by hand\n//X Y Z R G B\n1 2 3 255 0 7\n4 5 6 1 2 3\n",
         {d("X", {1, 4}), d("Y", {2, 5}), d("Z", {3, 6}), u("R", {255, 1}), u("G", {0, 2}), u("B", {7, 3})},
         "named by line 2"},
        {"names_line_hash", "a.txt", "# x y z intensity\n1 2 3 4\n4 5 6 7\n",
         {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6}), f("intensity", {4, 7})}, "named by line 1"},
        {"names_line_with_intensity_and_unknown", "a.asc", "X Y Z Intensity classification\n1 2 3 4 5\n4 5 6 7 8\n",
         {d("X", {1, 4}), d("Y", {2, 5}), d("Z", {3, 6}), f("Intensity", {4, 7}), d("classification", {5, 8})}, ""},
        {"names_line_quoted", "a.csv", "\"x\",\"y\",\"z\"\n1,2,3\n4,5,6\n", xyz12, "named by line 1"},
        {"colour_0_to_1_rounded_to_nearest", "a.csv", "x;y;z;red;green;blue\n1;2;3;0;0.5;1\n4;5;6;0.2;0.998;0.001\n",
         {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6}), u("red", {0, 51}), u("green", {128, 254}),
          u("blue", {255, 0})}, "colour 0 to 1, scaled to 0 to 255"},
        // Colour of 16 bits, as LAS holds it, once a first value is above 255.
        {"colour_of_16_bits", "a.txt", "x y z red green blue\n1 2 3 65535 0 300\n4 5 6 255 1 2\n",
         {d("x", {1, 4}), d("y", {2, 5}), d("z", {3, 6}), w("red", {65535, 255}), w("green", {0, 1}),
          w("blue", {300, 2})}, "colour of 16 bits, 0 to 65535"},
        // What a spreadsheet's "CSV UTF-8" writes: a byte order mark first.
        {"byte_order_mark_then_names", "a.csv", "\xef\xbb\xbfx,y,z\n1,2,3\n4,5,6\n", xyz12,
         "named by line 1; a UTF-8 byte order mark before them skipped"},
        {"byte_order_mark_then_values", "a.xyz", "\xef\xbb\xbf" "1 2 3\n4 5 6\n", xyz12,
         "by their count, without a names line; a UTF-8 byte order mark before them skipped"},
        {"first_line_of_a_mebibyte", "a.xyz", "1 2 3" + std::string((1 << 20) - 5, ' ') + "\n4 5 6\n", xyz12, ""},
    };
}

// Makes the test framework name a case in its messages and not dump the file's bytes.
static void PrintTo(const GoodCase &c, std::ostream *o) { *o << c.name; }

class TextDir : public ScratchTest {};

class GoodText : public TextDir, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodText, ReadsEveryValueUnderItsName)
{
    const GoodCase &c = GetParam();
    Read r = readText(makeFile(c.file, c.bytes));
    // Stops here on a refusal, with its reason, since comparing an empty cloud would only add
    // noise.
    ASSERT_TRUE(r.ok) << r.why;
    expectCloud(r.cloud, c.fields);
    EXPECT_NE(r.note.find(c.how), std::string::npos) << r.note;
}

// The case's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Text, GoodText, ::testing::ValuesIn(goodCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Files that CloudCompare 2.11 wrote (text_samples/source.ply exported
// with -C_EXPORT_FMT ASC and each separator, with and without its header
// line and point count), read as the values it printed.
TEST(CloudCompareText, ReadsEachExport)
{
    // One list for each column, so the first point reads across them: 1.5, -2.25, 300, then 255 0
    // 10 and 0.5.
    const std::vector<double> x = {1.5, -0.125, 654321.125}, y = {-2.25, 1000.75, 5432110},
                              z = {300, -3, 101.5}, r = {255, 0, 1}, g = {0, 128, 2}, b = {10, 255, 3},
                              i = {0.5, 7, 255};
    // names tells whether the file carries a names line; where it does, the fields keep its
    // capitals. count.pts comes out colour first in spite of its ending, because the first point's
    // intensity of 0.5 is no integer and columns 5 to 7 therefore cannot be a colour.
    struct {
        const char *file;
        bool names;
    } files[] = {{"comma_names.csv", true}, {"semicolon_names.txt", true}, {"tab_names.asc", true},
                 {"space.xyz", false},      {"count.pts", false}};
    for (const auto &file : files) {
        // Adds the file's name to failures reported from within expectCloud, which would otherwise
        // look alike for each file.
        SCOPED_TRACE(file.file);
        Read got = readText(std::string(TEXT_SAMPLES) + "/" + file.file);
        ASSERT_TRUE(got.ok) << got.why;
        if (file.names)
            expectCloud(got.cloud, {d("X", x), d("Y", y), d("Z", z), u("R", r), u("G", g), u("B", b), f("intensity", i)});
        else
            expectCloud(got.cloud, {d("x", x), d("y", y), d("z", z), u("r", r), u("g", g), u("b", b), f("intensity", i)});
    }
}

// What the converter's choice of reader sees as text: the point count
// that starts a .pts file and a names line in a comment included.
TEST(TextFormat, CountAndCommentedNamesAreText)
{
    // The refused starts each break one rule: a second line of one number after the count, a count
    // with a sign, and a line of two numbers, too few for a point.
    struct {
        const char *start;
        CloudFormat format;
    } cases[] = {{"3\n1 2 3\n", CloudFormat::text},      {"//X,Y,Z\n1,2,3\n", CloudFormat::text},
                 {"3\n4\n1 2 3\n", CloudFormat::unknown}, {"-3\n1 2 3\n", CloudFormat::unknown},
                 {"1 2\n", CloudFormat::unknown}};
    // strlen gives the length because none of these starts holds a zero byte.
    for (const auto &c : cases)
        EXPECT_EQ(formatOf((const unsigned char *)c.start, strlen(c.start)), c.format) << c.start;
}

static RunResult runPrep(const std::string &dir, const std::string &in);

// Names, comments and a first line of values beyond the first 512 bytes
// are looked at as far as the text reader's own limits: each of these is
// a text, converted by the real program.
TEST_F(TextDir, LongNamesCommentsAndColumnsAreTextThroughTheConverter)
{
    auto names = [](size_t n, const char *prefix) {
        std::string s = "x y z";
        for (size_t i = 3; i < n; i++)
            s += std::string(" ") + prefix + std::to_string(i);
        return s;
    };
    auto values = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++)
            s += i ? " 1" : "1";
        return s;
    };
    std::string comments;
    for (int i = 0; i < 20; i++)
        comments += "# a comment line of the scanner's own making, " + std::to_string(i) + "\n";
    struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"a_names_line_of_33_columns", names(33, "column_of_") + "\n" + values(33) + "\n" + values(33) + "\n"},
        {"twenty_comment_lines", comments + "1 2 3\n4 5 6\n"},
        {"65535_columns", names(65535, "c") + "\n" + values(65535) + "\n" + values(65535) + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.size(), kFormatProbe);
        std::filesystem::remove(dir + "/out.pcd");
        makeFile("in.txt", c.bytes);
        RunResult r = runPrep(dir, "in.txt");
        EXPECT_EQ(r.exitCode, 0) << r;
        EXPECT_NE(r.out.find("kept 2 of 2 points"), std::string::npos) << r.out;
    }
}

// The densest text there is, lines of "0 0 0": its cloud of doubles and
// the output take about 7 times the file (128 MiB + 7 x its size, as the
// manual says); three such files joined, one input and the output, never
// a copy of the output as it grows.
TEST_F(TextDir, DenseTextAndJoinsWithinTheirBound)
{
#if defined(__SANITIZE_ADDRESS__)
    const long slower = 3;  // AddressSanitizer's own bookkeeping
#else
    const long slower = 1;
#endif
    const long points = 4 << 20, fileKiB = 6 * points / 1024, base = slower * 128 * 1024;
    std::string lines;
    lines.reserve(6 * points);
    for (long i = 0; i < points; i++)
        lines += "0 0 0\n";
    for (const char *name : {"a.xyz", "b.xyz", "c.xyz"})
        makeFile(name, lines);
    lines = std::string();
    RunOptions o;
    o.cwd = dir;
    RunResult one = runMeasured({QUORVEL_PREP_BIN, "a.xyz", "one.pcd"}, o);
    ASSERT_EQ(one.exitCode, 0) << one;
    EXPECT_LE(one.peakKiB, base + slower * 7 * fileKiB) << "one file of " << fileKiB << " KiB";
    RunResult three = runMeasured({QUORVEL_PREP_BIN, "a.xyz", "b.xyz", "c.xyz", "three.pcd"}, o);
    ASSERT_EQ(three.exitCode, 0) << three;
    const long inputKiB = 24 * points / 1024, outputKiB = 3 * 16 * points / 1024;
    EXPECT_LE(three.peakKiB, base + slower * (inputKiB + outputKiB)) << "three files joined";
    ::testing::Test::RecordProperty("peak_kib_one", std::to_string(one.peakKiB));
    ::testing::Test::RecordProperty("peak_kib_three", std::to_string(three.peakKiB));
}

// ---- hostile files ----
// ---- hostile files ----

// A hostile file: its bytes, or for a large one the function that makes
// them, called by the case itself and never when the cases are listed.
struct BadCase {
    const char *name, *file;
    std::string bytes, reason;
    std::string (*make)() = nullptr;
    std::string contents() const { return make ? make() : bytes; }
};

static std::vector<BadCase> badCases()
{
    return {
        {"one_value_too_many", "a.xyz", "# c\n1 2 3\n4 5 6 7\n", "line 3: more than the 3 values of line 2"},
        {"one_value_too_few", "a.xyz", "1 2 3 4\n\n4 5 6\n", "line 3: 3 values, not the 4 of line 1"},
        {"colour_of_256", "a.csv", "x,y,z,r,g,b\n1,2,3,1,2,3\n1,2,3,256,0,0\n",
         "line 3: '256' is not a colour value, an integer from 0 to 255 (as on line 2)"},
        {"colour_above_1", "a.csv", "x,y,z,r,g,b\n1,2,3,0.5,0,0\n1,2,3,1.5,0,0\n",
         "line 3: '1.5' is not a colour value, a number from 0 to 1 (as on line 2)"},
        {"colour_of_16_bits_past_65535", "a.txt", "x y z r g b\n1 2 3 300 0 0\n1 2 3 65536 0 0\n",
         "line 3: '65536' is not a colour value, an integer from 0 to 65535 (as on line 2)"},
        {"colour_not_an_integer_after_integers", "a.xyz", "1 2 3 4 5 6\n1 2 3 4 5.5 6\n",
         "line 2: '5.5' is not a colour value, an integer from 0 to 255 (as on line 1)"},
        {"word_among_numbers", "a.xyz", "1 2 3\n4 five 6\n", "line 2: 'five' is not a number"},
        {"lone_point", "a.xyz", "1 2 3\n4 . 6\n", "line 2: '.' is not a number"},
        {"sign_and_point", "a.xyz", "1 2 3\n4 5 -.\n", "line 2: '-.' is not a number"},
        {"exponent_of_no_digit", "a.xyz", "1 2 3\n.e5 5 6\n", "line 2: '.e5' is not a number"},
        {"decimal_comma", "a.csv", "1,5;2,5;3,5\n", "line 1: '1,5' is not a number"},
        {"comment_after_the_data", "a.xyz", "1 2 3\n# end\n", "line 2: '#' is not a number"},
        {"pts_count_disagrees", "a.pts", "3\n1 2 3 4\n5 6 7 8\n", "line 1: a point count of 3, but the file holds 2 points"},
        {"count_of_2_to_the_40", "a.pts", "1099511627776\n1 2 3\n",
         "line 1: a point count of 1099511627776, but the file holds 1 point"},
        {"count_too_large", "a.pts", "99999999999999999999999\n1 2 3\n", "line 1: the point count '99999999999999999999999' is too large"},
        {"empty_file", "a.xyz", "", "no line of values"},
        {"only_comments", "a.xyz", "# nothing\n\n", "no line of values"},
        {"names_only", "a.csv", "x,y,z\n", "column names but no line of values"},
        {"names_and_values_disagree", "a.csv", "x,y,z\n1,2,3,4\n", "line 2: 4 values, not the 3 columns that line 1 names"},
        {"a_name_twice", "a.csv", "x,y,x\n1,2,3\n", "line 1: column name 'x' twice"},
        {"two_values", "a.xyz", "1 2\n3 4\n", "line 1: 2 values; a point takes at least three, x y z"},
        {"empty_value_between_commas", "a.csv", "1,2,3\n4,,5,6\n", "line 2: an empty value before a comma"},
        {"comma_at_the_end", "a.csv", "1,2,3\n4,5,6,\n", "line 2: a comma at the end of the line"},
        {"values_without_their_comma", "a.csv", "1,2,3\n4,5 6\n", "line 2: two values without a comma between them"},
        {"value_too_long", "a.xyz", "1 2 3\n1 2 " + std::string(300, '7') + "\n",
         "line 2: a value of more than 256 characters"},
        {"beyond_float64", "a.xyz", "1 2 3\n1e999 2 3\n", "line 2: '1e999' is beyond the range of float64"},
        {"beyond_float32_intensity", "a.xyz", "1 2 3 4\n1 2 3 1e39\n", "line 2: '1e39' is beyond the range of float32"},
        {"nul_bytes", "a.xyz", std::string("1 2 3\n4 \0 6\n", 12), "line 2: '\\x00' is not a number"},
        {"control_sequence_in_a_value", "a.xyz", "1 2 3\n4 \x1b]0;owned\x07 6\n",
         "line 2: '\\x1b]0;owned\\x07' is not a number"},
        {"control_sequence_in_a_name", "a.csv", "x,y,z\x1b[31m\n1,2,3\n", "line 1: column name 'z\\x1b[31m' is not printable UTF-8"},
        {"first_line_of_two_megabytes", "a.xyz", "1 2 3" + std::string(2 << 20, ' ') + "4\n",
         "line 1: more than 1048576 bytes on a line before the data or on its first line"},
        {"first_line_one_byte_past_a_mebibyte", "a.xyz", "1 2 3" + std::string((1 << 20) - 4, ' ') + "\n4 5 6\n",
         "line 1: more than 1048576 bytes on a line before the data or on its first line"},
    };
}

// Matters more here than for the good files, as some cases hold control bytes or megabytes of
// blanks.
static void PrintTo(const BadCase &c, std::ostream *o) { *o << c.name; }

class BadText : public TextDir, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadText, RefusedWithItsReason)
{
    const BadCase &c = GetParam();
    Read r = readText(makeFile(c.file, c.bytes));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, c.reason);
    // The cloud was empty before the call, so anything in it now was written by a read that
    // failed.
    EXPECT_TRUE(r.cloud.data.empty() && r.cloud.fields.empty()) << "a refused read left a cloud";
}

// Here too the names must differ from each other, as they become test names.
INSTANTIATE_TEST_SUITE_P(Text, BadText, ::testing::ValuesIn(badCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- lines cut by the reader's blocks ----

// The reader's block: the first holds the 256 KiB from the first data line.
static const size_t kTextBlock = 1 << 18;

// A line laid across the block's edge; reason empty for one read as the
// point -12.5 600 7.
struct EdgeCase {
    const char *name;
    std::string filler;  // the lines before it, "1 2 3" in its dialect
    std::string probe, reason;
    bool last = false;  // the file's last line, else "4 5 6" follows it
};

static std::vector<EdgeCase> edgeCases()
{
    const std::string longest = "-" + std::string(251, '0') + "12.5", tooLong = "-" + std::string(252, '0') + "12.5";
    return {
        {"blanks", "1 2 3", "-12.5 6e2 7\n", ""},
        {"tabs_and_crlf", "1 2 3", "-12.5\t 6e2\t7\r\n", ""},
        {"commas_and_blank_runs", "1,2,3", "-12.5 ,   6e2,7  \n", ""},
        {"semicolons", "1;2;3", "-12.5;6e2 ;  7\n", ""},
        {"longest_value", "1 2 3", longest + " 6e2 7\n", ""},
        {"last_line_without_its_end", "1 2 3", "-12.5 6e2 7", "", true},
        {"last_line_crlf", "1 2 3", "-12.5 6e2 7\r\n", "", true},
        {"value_one_too_long", "1 2 3", tooLong + " 6e2 7\n", "a value of more than 256 characters"},
        {"too_few", "1 2 3", "4 5\n", "2 values, not the 3 of line 1"},
        {"too_few_on_the_last_line_without_its_end", "1 2 3", "4  5", "2 values, not the 3 of line 1", true},
        {"too_many", "1 2 3", "4 5 6 7\n", "more than the 3 values of line 1"},
        {"nul_in_a_line", "1 2 3", std::string("4 \0 6\n", 6), "'\\x00' is not a number"},
        {"nul_after_a_value", "1 2 3", std::string("4 5\0 6\n", 7), "'5\\x00' is not a number"},
        {"exponent_without_digits", "1 2 3", "4 5 1e+\n", "'1e+' is not a number"},
        {"exponent_without_digits_last", "1 2 3", "4 5 1e", "'1e' is not a number", true},
        {"empty_value_between_commas", "1,2,3", "4,,5,6\n", "an empty value before a comma"},
        {"comma_at_the_end", "1,2,3", "4,5,6, \r\n", "a comma at the end of the line"},
        {"values_without_their_semicolon", "1;2;3", "4;5 6\n", "two values without a semicolon between them"},
    };
}

// Lines of filler, then the probe starting `before` bytes ahead of the
// block's edge (negative: after it), then the last line unless the
// probe is it. *line is the probe's line number, *points the points.
static std::string acrossTheEdge(const EdgeCase &c, long before, uint64_t *line, uint64_t *points)
{
    const size_t lead = kTextBlock - before, size = c.filler.size() + 1;
    const size_t lines = lead / size - 1, pad = lead - lines * size - size;
    std::string bytes;
    bytes.reserve(lead + c.probe.size() + 8);
    for (size_t i = 0; i < lines; i++)
        bytes += c.filler + "\n";
    bytes += c.filler + std::string(pad, ' ') + "\n";
    *line = lines + 2;
    *points = lines + 1 + 1 + !c.last;
    std::string after = c.filler;  // 4 5 6 in the filler's dialect
    for (char &ch : after)
        ch = ch >= '1' && ch <= '3' ? (char)(ch + 3) : ch;
    return bytes + c.probe + (c.last ? "" : after + "\n");
}

// Every position of the edge from the line end before the probe to the
// byte after it (a few about each end and the middle of a long one): the
// probe is read or refused as it would be anywhere else.
TEST_F(TextDir, LinesAcrossTheBlockEdge)
{
    ReadOptions one;
    one.threads = 1;
    for (const EdgeCase &c : edgeCases()) {
        const long n = (long)c.probe.size();
        for (long before = -2; before <= n + 1; before++) {
            if (n > 64 && before > 3 && std::abs(before - n / 2) > 2 && before < n - 3)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(before) + " bytes of it before the edge");
            uint64_t line, points;
            Read r = readText(makeFile("edge.xyz", acrossTheEdge(c, before, &line, &points)), one);
            if (!c.reason.empty()) {
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.why, "line " + std::to_string(line) + ": " + c.reason);
                continue;
            }
            ASSERT_TRUE(r.ok) << r.why;
            ASSERT_EQ(r.cloud.width, points);
            const F &x = r.cloud.fields[0], &y = r.cloud.fields[1], &z = r.cloud.fields[2];
            const size_t probe = line - 1;
            for (size_t i : {probe - 1, probe, points - 1}) {
                const double want[3][3] = {{1, 2, 3}, {-12.5, 600, 7}, {4, 5, 6}};
                const int k = i == probe ? 1 : i < probe ? 0 : 2;
                EXPECT_EQ(valueAt(r.cloud, i, x), want[k][0]) << "point " << i;
                EXPECT_EQ(valueAt(r.cloud, i, y), want[k][1]) << "point " << i;
                EXPECT_EQ(valueAt(r.cloud, i, z), want[k][2]) << "point " << i;
            }
        }
    }
}

// Lines longer than a block: their values on either side of the edges,
// read as the values of a short line; a blank run across several.
TEST_F(TextDir, LinesLongerThanABlock)
{
    const std::string wide(kTextBlock + 7, ' ');
    Read r = readText(makeFile("long.xyz", "1 2 3\n-12.5" + wide + "6e2" + std::string(2 * kTextBlock, '\t') +
                                               "7\r\n" + wide + "\n4 5 6" + wide));
    ASSERT_TRUE(r.ok) << r.why;
    expectCloud(r.cloud, {d("x", {1, -12.5, 4}), d("y", {2, 600, 5}), d("z", {3, 7, 6})});
    r = readText(makeFile("long.xyz", "1 2 3\n4" + wide + "5" + wide + "6" + wide + "7\n"));
    EXPECT_EQ(r.why, "line 2: more than the 3 values of line 1");
}

// is_dense says whether every coordinate and float holds a finite value.
TEST_F(TextDir, DenseOnlyWithoutNanOrInf)
{
    struct {
        const char *bytes;
        bool dense;
    } cases[] = {{"1 2 3 4\n5 6 7 8\n", true},   {"1 2 3 4\nnan 6 7 8\n", false},
                 {"1 2 3 4\n5 6 7 -inf\n", false}, {"1 2 3 0 0 0\n4 5 6 255 255 255\n", true},
                 {"1 2 3 4 5\n6 7 8 9 infinity\n", false}};
    for (const auto &c : cases) {
        Read r = readText(makeFile("dense.xyz", c.bytes));
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(r.cloud.is_dense, c.dense) << c.bytes;
    }
}

// ---- several threads ----

// A file of runs of lines of every separator's worth of values; the lines
// vary in length so that the runs' borders fall anywhere in a line.
static std::string manyLines(size_t n)
{
    std::string s = "# made for the threads\nx y z r g b\n";
    // Each point whose index divides by 5 ends in CRLF and is followed by an empty line, so five
    // points take six lines. Line numbers and point numbers thus drift apart, and a run that mixed
    // them up would be noticed. The first point's colour is 0 0 255, which makes the colour
    // columns integers.
    for (size_t i = 0; i < n; i++)
        s += std::to_string(i * 0.37) + " -" + std::to_string(i % 977) + "e-3 " + std::to_string(i * 1e5) + " " +
             std::to_string(i % 256) + " " + std::to_string((i * 7) % 256) + (i % 5 ? " 0\n" : " 255\r\n\n");
    return s;
}

TEST_F(TextDir, SeveralThreadsMakeTheBytesOfOne)
{
    const std::string path = makeFile("many.xyz", manyLines(300000));
    ReadOptions one, many;
    one.threads = 1;
    Read a = readText(path, one);
    ASSERT_TRUE(a.ok) << a.why;
    ASSERT_EQ(a.cloud.width, 300000u);
    for (unsigned t : {2u, 7u, 64u}) {
        many.threads = t;
        Read b = readText(path, many);
        ASSERT_TRUE(b.ok) << b.why;
        EXPECT_TRUE(a.cloud.data == b.cloud.data) << t << " threads";
        EXPECT_EQ(b.cloud.width, a.cloud.width);
    }
}

// The first fault in the file is the one named, by its line, whichever
// run of lines holds it and whatever fault a later run holds.
TEST_F(TextDir, SeveralThreadsNameTheFirstFaultByItsLine)
{
    std::string s = manyLines(200000);
    auto lineStart = [&](size_t line) {
        size_t at = 0;
        for (size_t k = 1; k < line; k++)
            at = s.find('\n', at) + 1;
        return at;
    };
    size_t late = lineStart(200000), early = s.find('\n', lineStart(150001));
    s.insert(late, "bad ");
    s.insert(early, " 7");
    const std::string path = makeFile("faults.xyz", s);
    for (unsigned t : {1u, 3u, 8u}) {
        ReadOptions o;
        o.threads = t;
        Read r = readText(path, o);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.why, "line 150001: more than the 6 values of line 3") << t << " threads";
    }
}

// ---- through the real program ----

static RunResult runPrep(const std::string &dir, const std::string &in)
{
    // Running in the scratch directory lets the input be named without its path, so the messages
    // can be compared exactly, and puts out.pcd where the test looks for it.
    RunOptions o;
    o.cwd = dir;
    return runMeasured({QUORVEL_PREP_BIN, in, "out.pcd"}, o);
}

// The hostile files that reach the text reader through the converter's
// choice (their first bytes are a text of numbers), and later lines of
// 50 MB: one of values, one of blanks.
static std::vector<BadCase> cliCases()
{
    std::vector<BadCase> cases;
    for (const char *name : {"one_value_too_many", "colour_of_256", "pts_count_disagrees", "count_of_2_to_the_40",
                             "first_line_of_two_megabytes"})
        for (const BadCase &c : badCases())
            if (c.name == std::string(name))
                cases.push_back(c);
    cases.push_back({"later_line_of_50_mb", "a.xyz", "", "line 2: more than the 3 values of line 1", [] {
                         std::string zeros;
                         zeros.reserve(50 << 20);
                         while (zeros.size() < (50u << 20))
                             zeros += "0 ";
                         return "1 2 3\n" + zeros + "\n";
                     }});
    cases.push_back({"blank_line_of_50_mb_then_too_few", "a.xyz", "", "line 3: 2 values, not the 3 of line 1",
                     [] { return "1 2 3\n" + std::string(50 << 20, ' ') + "\n4 5\n"; }});
    return cases;
}

class BadTextCli : public TextDir, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadTextCli, EndsWithStatus1AndTheReasonInBoundedMemory)
{
    const BadCase &c = GetParam();
    const std::string bytes = c.contents();
    makeFile(c.file, bytes);
    RunResult r = runPrep(dir, c.file);
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quorvel-prep: cannot read " + std::string(c.file) + ": " + c.reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.pcd"));
    const long boundKiB = 128 * 1024 + 4 * (long)(bytes.size() / 1024);
    EXPECT_GT(r.peakKiB, 0);
    EXPECT_LE(r.peakKiB, boundKiB) << "peak KiB for a file of " << bytes.size() << " bytes";
    ::testing::Test::RecordProperty("peak_kib", std::to_string(r.peakKiB));
}

INSTANTIATE_TEST_SUITE_P(Text, BadTextCli, ::testing::ValuesIn(cliCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A text file through the whole conversion: the note on its columns on
// standard error, the summary's colour from its r g b, and the points
// written as floats.
TEST_F(TextDir, ConvertsATextFile)
{
    makeFile("in.xyz", "# scan\n1.5 2 3 255 0 0\n4 5 6 0 255 0\n");
    RunResult r = runPrep(dir, "in.xyz");
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.err, "quorvel-prep: in.xyz: columns x y z r g b, by their count, without a names line\n");
    EXPECT_NE(r.out.find("kept 2 of 2 points, 2 x 1; x y z from float64, colour from r g b (8-bit)"), std::string::npos)
        << r.out;
    pcl::PCLPointCloud2 out;
    ASSERT_EQ(pcl::io::loadPCDFile(dir + "/out.pcd", out), 0);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.fields[0].name, "x");
    float x[2];
    memcpy(&x[0], out.data.data(), 4);
    memcpy(&x[1], out.data.data() + out.point_step, 4);
    // Nothing tells which way is up: the picture is the plain viewer's,
    // x half turned about z for the colour mode to turn back.
    EXPECT_EQ(x[1] - x[0], -2.5f) << "the points' x, wherever the conversion puts them";
}
