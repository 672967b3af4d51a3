// SPDX-License-Identifier: BSD-3-Clause
// The PCD reader on files as PCL and other tools write them, and on files
// made to break it: what it accepts, value for value, and the reason it
// gives for each refusal, with a case on either side of every bound.
#include "pcd_reader.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pcl/console/print.h>
#include <pcl/io/lzf.h>
#include <pcl/io/pcd_io.h>

#include "scratch.h"

namespace {

// The folder for the files of the cases, removed at exit.
const std::string &scratch()
{
    return processScratch().path();
}

std::string writeFile(const std::string &name, const std::string &bytes)
{
    return processScratch().makeFile(name, bytes);
}

struct Read {
    bool ok = false;
    std::string why, warning;
    pcl::PCLPointCloud2 cloud;
};

Read readWith(const std::string &path, const ReadOptions &options)
{
    Read r;
    uint64_t size;
    int fd = openCloudFile(path.c_str(), &size, &r.why);
    if (fd < 0)
        return r;
    ReadResult result;
    r.ok = readPcdCloud(fd, size, options, r.cloud, result);
    r.why = result.why;
    r.warning = result.note;
    close(fd);
    return r;
}

Read readPath(const std::string &path, bool lenient = false)
{
    ReadOptions options;
    options.threads = 1;
    options.zeroSizeAsPoints = lenient;
    return readWith(path, options);
}

Read readBytes(const std::string &bytes, bool lenient = false)
{
    return readPath(writeFile("case.pcd", bytes), lenient);
}

// The same on threads, each a run of the ascii body's lines.
Read readOnThreads(const std::string &bytes, unsigned threads)
{
    ReadOptions options;
    options.threads = threads;
    return readWith(writeFile("threads.pcd", bytes), options);
}

std::string floats(const std::vector<float> &v)
{
    return std::string((const char *)v.data(), v.size() * sizeof(float));
}

const char kXyz[] = "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n";

// A header of fields x y z as floats for n points, in the given format.
std::string xyzHeader(unsigned n, const std::string &data)
{
    return "VERSION 0.7\n" + std::string(kXyz) + "WIDTH " + std::to_string(n) +
           "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + std::to_string(n) + "\nDATA " + data +
           "\n";
}

// PCL's own writer, on a cloud of x y z floats and an rgb of 4 bytes.
std::string pclWritten(const std::string &encoding, unsigned n)
{
    pcl::PCLPointCloud2 c;
    c.width = n;
    c.height = 1;
    const char *names[] = {"x", "y", "z", "rgb"};
    for (int i = 0; i < 4; i++) {
        pcl::PCLPointField f;
        f.name = names[i];
        f.offset = 4 * i;
        f.datatype = i < 3 ? pcl::PCLPointField::FLOAT32 : pcl::PCLPointField::UINT32;
        f.count = 1;
        c.fields.push_back(f);
    }
    c.point_step = 16;
    c.row_step = 16 * n;
    c.data.resize(16 * n);
    for (unsigned i = 0; i < n; i++) {
        float xyz[3] = {(float)i, -0.5f * i, 0.25f};
        uint32_t rgb = 0x102030 + i;
        memcpy(&c.data[16 * i], xyz, 12);
        memcpy(&c.data[16 * i + 12], &rgb, 4);
    }
    std::string path = scratch() + "/pcl-" + encoding + ".pcd";
    pcl::PCDWriter w;
    int rc = encoding == "ascii"    ? w.writeASCII(path, c)
             : encoding == "binary" ? w.writeBinary(path, c)
                                    : w.writeBinaryCompressed(path, c);
    EXPECT_EQ(0, rc);
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

float floatAt(const pcl::PCLPointCloud2 &c, size_t point, size_t field)
{
    float v;
    memcpy(&v, &c.data[point * c.point_step + c.fields[field].offset], 4);
    return v;
}

// ---- what loads ----

struct Accepted {
    const char *name;
    std::function<std::string()> bytes;
    unsigned width, height;
    std::string fields;           // names, one space apart
    unsigned step;
    std::vector<float> first;     // the first point's leading floats
};

class Accepts : public ::testing::TestWithParam<Accepted> {};

std::string names(const pcl::PCLPointCloud2 &c)
{
    std::string s;
    for (const auto &f : c.fields)
        s += (s.empty() ? "" : " ") + f.name;
    return s;
}

TEST_P(Accepts, ReadsTheCloudAsWritten)
{
    const Accepted &a = GetParam();
    Read r = readBytes(a.bytes());
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(a.width, r.cloud.width);
    EXPECT_EQ(a.height, r.cloud.height);
    EXPECT_EQ(a.fields, names(r.cloud));
    EXPECT_EQ(a.step, r.cloud.point_step);
    ASSERT_EQ((size_t)a.width * a.height * a.step, r.cloud.data.size());
    for (size_t i = 0; i < a.first.size(); i++) {
        float v = floatAt(r.cloud, 0, i);
        if (std::isnan(a.first[i]))
            EXPECT_TRUE(std::isnan(v)) << i;
        else
            EXPECT_EQ(a.first[i], v) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, Accepts,
    ::testing::Values(
        Accepted{"pcl_ascii", [] { return pclWritten("ascii", 5); }, 5, 1, "x y z rgb", 16, {0, 0, 0.25f}},
        Accepted{"pcl_binary", [] { return pclWritten("binary", 5); }, 5, 1, "x y z rgb", 16, {0, 0, 0.25f}},
        Accepted{"pcl_compressed", [] { return pclWritten("binary_compressed", 500); }, 500, 1,
                 "x y z rgb", 16, {0, 0, 0.25f}},
        Accepted{"comments_anywhere",
                 [] { return "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n# fields\n" +
                             std::string(kXyz) + "#\nWIDTH 1\nHEIGHT 1\nPOINTS 1\n# data\nDATA ascii\n1 2 3\n"; },
                 1, 1, "x y z", 12, {1, 2, 3}},
        Accepted{"columns",
                 [] { return "VERSION 0.5\nCOLUMNS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 1\nDATA ascii\n1 2 3\n"; },
                 1, 1, "x y z", 12, {1, 2, 3}},
        Accepted{"crlf_ascii",
                 [] { return "VERSION 0.7\r\nFIELDS x y z\r\nSIZE 4 4 4\r\nTYPE F F F\r\nCOUNT 1 1 1\r\n"
                             "WIDTH 2\r\nHEIGHT 1\r\nPOINTS 2\r\nDATA ascii\r\n1 2 3\r\n4 5 6\r\n"; },
                 2, 1, "x y z", 12, {1, 2, 3}},
        Accepted{"crlf_binary",
                 [] { return "FIELDS x y z\r\nSIZE 4 4 4\r\nTYPE F F F\r\nWIDTH 1\r\nHEIGHT 1\r\nPOINTS 1\r\nDATA binary\r\n" +
                             floats({7, 8, 9}); },
                 1, 1, "x y z", 12, {7, 8, 9}},
        Accepted{"no_type_line",
                 [] { return "FIELDS x y z\nSIZE 4 4 4\nWIDTH 1\nHEIGHT 1\nPOINTS 1\nDATA binary\n" + floats({1, 2, 3}); },
                 1, 1, "x y z", 12, {1, 2, 3}},
        Accepted{"no_size_type_count",
                 [] { return "FIELDS x y z\nPOINTS 1\nDATA ascii\n1 2 3\n"; }, 1, 1, "x y z", 12, {1, 2, 3}},
        Accepted{"width_only",
                 [] { return std::string(kXyz) + "WIDTH 2\nPOINTS 2\nDATA ascii\n1 2 3\n4 5 6\n"; },
                 2, 1, "x y z", 12, {1, 2, 3}},
        Accepted{"organised",
                 [] { return std::string(kXyz) + "WIDTH 2\nHEIGHT 2\nPOINTS 4\nDATA binary\n" +
                             floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); },
                 2, 2, "x y z", 12, {1, 2, 3}},
        Accepted{"padding_after_binary",
                 [] { return xyzHeader(1, "binary") + floats({1, 2, 3}) + std::string(100, '\0'); },
                 1, 1, "x y z", 12, {1, 2, 3}},
        Accepted{"padding_after_ascii",
                 [] { return xyzHeader(1, "ascii") + "1 2 3\nnot a point at all\n"; }, 1, 1, "x y z", 12, {1, 2, 3}},
        Accepted{"header_words_in_binary_body",
                 // Bytes after the DATA line are points, whatever they spell.
                 [] { return xyzHeader(2, "binary") + "POINTS 1000000000\n" + std::string(6, '\0'); },
                 2, 1, "x y z", 12, {}},
        Accepted{"commas_tabs_and_empty_lines",
                 [] { return xyzHeader(3, "ascii") + "1,2,3\n\n4, 5 ,6\n \t\n7\t8\t9\n"; },
                 3, 1, "x y z", 12, {1, 2, 3}},
        Accepted{"nan_and_infinity",
                 [] { return xyzHeader(1, "ascii") + "nan -inf 1e3\n"; }, 1, 1, "x y z", 12,
                 {NAN, -INFINITY, 1000}},
        Accepted{"padding_fields_and_counts",
                 [] { return "FIELDS x y z _ normal\nSIZE 4 4 4 1 4\nTYPE F F F U F\nCOUNT 1 1 1 4 3\n"
                             "WIDTH 1\nHEIGHT 1\nPOINTS 1\nDATA binary\n" + floats({1, 2, 3, 0, 4, 5, 6}); },
                 1, 1, "x y z _ normal", 28, {1, 2, 3}},
        Accepted{"every_size_and_type",
                 [] { return "FIELDS a b c d e f g h i j\nSIZE 1 2 4 8 1 2 4 8 4 8\nTYPE I I I I U U U U F F\n"
                             "POINTS 1\nDATA ascii\n-1 -2 -3 -4 1 2 3 4 0.5 0.25\n"; },
                 1, 1, "a b c d e f g h i j", 42, {}},
        Accepted{"empty_cloud",
                 [] { return xyzHeader(0, "binary"); }, 0, 1, "x y z", 12, {}}),
    [](const ::testing::TestParamInfo<Accepted> &i) { return std::string(i.param.name); });

TEST(Accepts, OldVersionWithoutViewpoint)
{
    Read r = readBytes("VERSION .5\n" + std::string(kXyz) + "WIDTH 1\nHEIGHT 1\nPOINTS 1\nDATA ascii\n1 2 3\n");
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(2.0f, floatAt(r.cloud, 0, 1));
}

TEST(Accepts, EveryValueOfAPclWrittenCloud)
{
    for (const char *encoding : {"ascii", "binary", "binary_compressed"}) {
        Read r = readBytes(pclWritten(encoding, 300));
        ASSERT_TRUE(r.ok) << encoding << ": " << r.why;
        for (unsigned i = 0; i < 300; i++) {
            EXPECT_EQ((float)i, floatAt(r.cloud, i, 0)) << encoding;
            EXPECT_EQ(-0.5f * i, floatAt(r.cloud, i, 1)) << encoding;
            uint32_t rgb;
            memcpy(&rgb, &r.cloud.data[16 * i + 12], 4);
            EXPECT_EQ(0x102030u + i, rgb) << encoding;
        }
    }
}

TEST(Accepts, IsDenseOnlyWithoutNonFiniteFloats)
{
    EXPECT_TRUE(readBytes(xyzHeader(1, "binary") + floats({1, 2, 3})).cloud.is_dense);
    EXPECT_FALSE(readBytes(xyzHeader(1, "binary") + floats({1, NAN, 3})).cloud.is_dense);
}

TEST(Accepts, ZeroWidthAndHeightOnlyWhenAskedWithAWarning)
{
    std::string bytes = std::string(kXyz) + "WIDTH 0\nHEIGHT 0\nPOINTS 2\nDATA ascii\n1 2 3\n4 5 6\n";
    Read strict = readBytes(bytes);
    EXPECT_FALSE(strict.ok);
    EXPECT_EQ("WIDTH 0 x HEIGHT 0 is not POINTS 2", strict.why);
    Read lenient = readBytes(bytes, true);
    ASSERT_TRUE(lenient.ok) << lenient.why;
    EXPECT_EQ(2u, lenient.cloud.width);
    EXPECT_EQ(1u, lenient.cloud.height);
    EXPECT_EQ("WIDTH 0 and HEIGHT 0 with POINTS 2: read as 2 x 1 points", lenient.warning);
    EXPECT_EQ(6.0f, floatAt(lenient.cloud, 1, 2));
}

// ---- what is refused, and why ----

struct Refused {
    const char *name;
    std::function<std::string()> bytes;
    std::string why;  // the reason, exactly
};

class Refuses : public ::testing::TestWithParam<Refused> {};

TEST_P(Refuses, WithItsReason)
{
    Read r = readBytes(GetParam().bytes());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(GetParam().why, r.why);
}

// A compressed file of n points of x y z, with its two sizes replaced
// where given (0 leaves one as PCL wrote it).
std::string compressed(unsigned n, uint32_t packed = 0, uint32_t unpacked = 0, int cut = 0)
{
    std::string bytes = pclWritten("binary_compressed", n);
    size_t body = bytes.find("DATA binary_compressed\n") + 23;
    if (packed)
        memcpy(&bytes[body], &packed, 4);
    if (unpacked)
        memcpy(&bytes[body + 4], &unpacked, 4);
    bytes.resize(bytes.size() - cut);
    return bytes;
}

uint32_t packedSize(unsigned n)
{
    std::string bytes = pclWritten("binary_compressed", n);
    uint32_t v;
    memcpy(&v, &bytes[bytes.find("DATA binary_compressed\n") + 23], 4);
    return v;
}

// n lines of one value "0", the last without its newline.
std::string zeros(int n)
{
    std::string body;
    for (int i = 0; i < n; i++)
        body += i ? "\n0" : "0";
    return body;
}

// The bytes that follow the two sizes in PCL's compressed file of n points.
uint32_t bytesAfterSizes(unsigned n)
{
    std::string bytes = pclWritten("binary_compressed", n);
    return (uint32_t)(bytes.size() - (bytes.find("DATA binary_compressed\n") + 23 + 8));
}

const std::string kCounted = "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\n";

INSTANTIATE_TEST_SUITE_P(
    Grammar, Refuses,
    ::testing::Values(
        Refused{"text", [] { return std::string("just some notes\nabout a scan\n"); },
                "line 1: 'just' is not a header entry"},
        Refused{"no_data_line", [] { return std::string(kXyz) + "POINTS 0\n"; }, "no DATA line"},
        Refused{"no_newline_after_data", [] { return std::string(kXyz) + "POINTS 0\nDATA binary"; },
                "no newline after the DATA line"},
        Refused{"no_points_line", [] { return std::string(kXyz) + "WIDTH 0\nDATA ascii\n"; }, "no POINTS line"},
        Refused{"no_fields_line", [] { return std::string("WIDTH 0\nPOINTS 0\nDATA ascii\n"); }, "no FIELDS line"},
        Refused{"entry_again_on_next_line",
                [] { return "FIELDS x y z\nSIZE 4 4 4\nSIZE 4 4 4\nPOINTS 0\nDATA ascii\n"; },
                "line 3: a second SIZE line"},
        Refused{"entry_again_later",
                [] { return std::string(kXyz) + "WIDTH 1\nHEIGHT 1\nWIDTH 1\nPOINTS 1\nDATA ascii\n1 2 3\n"; },
                "line 7: a second WIDTH line"},
        Refused{"count_after_points",
                [] { return kCounted + "WIDTH 1\nHEIGHT 1\nPOINTS 1\nCOUNT 1 1 1\nDATA ascii\n1 2 3\n"; },
                "line 7: COUNT after POINTS"},
        Refused{"size_after_type_next_line",
                [] { return "FIELDS x y z\nTYPE F F F\nSIZE 4 4 4\nPOINTS 0\nDATA ascii\n"; },
                "line 2: TYPE without SIZE before it"},
        Refused{"height_before_width",
                [] { return std::string(kXyz) + "HEIGHT 1\nWIDTH 1\nPOINTS 1\nDATA ascii\n1 2 3\n"; },
                "line 6: WIDTH after HEIGHT"},
        Refused{"prefix_is_not_the_entry", [] { return std::string(kXyz) + "WIDTHS 1\nPOINTS 1\nDATA ascii\n"; },
                "line 5: 'WIDTHS' is not a header entry"},
        Refused{"vertical_tab", [] { return "FIELDS x y\vz\nPOINTS 0\nDATA ascii\n"; }, "line 1: a control character"},
        Refused{"size_count_differs", [] { return "FIELDS x y z\nSIZE 4 4\nPOINTS 0\nDATA ascii\n"; },
                "line 2: SIZE has 2 values for 3 fields"},
        Refused{"size_zero", [] { return "FIELDS x\nSIZE 0\nTYPE F\nCOUNT 2000000000\nPOINTS 1000\nDATA binary\n"; },
                "line 2: SIZE '0' is not 1, 2, 4 or 8"},
        Refused{"size_three", [] { return "FIELDS x y z\nSIZE 4 4 3\nTYPE F F U\nPOINTS 0\nDATA ascii\n"; },
                "line 2: SIZE '3' is not 1, 2, 4 or 8"},
        Refused{"size_negative", [] { return "FIELDS x y z\nSIZE 4 4 -4\nPOINTS 0\nDATA ascii\n"; },
                "line 2: SIZE '-4' is not 1, 2, 4 or 8"},
        Refused{"float_of_two_bytes", [] { return "FIELDS x y z\nSIZE 4 4 2\nTYPE F F F\nPOINTS 0\nDATA ascii\n"; },
                "line 3: TYPE F with SIZE 2 (a float is 4 or 8 bytes)"},
        Refused{"type_word", [] { return "FIELDS x y z\nSIZE 4 4 4\nTYPE F F Float\nPOINTS 0\nDATA ascii\n"; },
                "line 3: TYPE 'Float' is not I, U or F"},
        Refused{"sizes_without_type",
                // Each field would be a 4-byte float at 0, 1, 2 and 3 in a point of 7 bytes.
                [] { return "FIELDS x y z rgb\nSIZE 1 1 1 4\nWIDTH 2000\nHEIGHT 1\nPOINTS 2000\nDATA binary_compressed\n" +
                            std::string(8192, 'A'); },
                "SIZE 1 without a TYPE line"},
        Refused{"count_zero", [] { return kCounted + "COUNT 1 0 1\nPOINTS 0\nDATA ascii\n"; },
                "line 4: COUNT '0' is not a count of 1 or more"},
        Refused{"count_past_32_bits", [] { return kCounted + "COUNT 1 1 4294967296\nPOINTS 0\nDATA ascii\n"; },
                "line 4: COUNT '4294967296' is not a count of 1 or more"},
        Refused{"width_word", [] { return std::string(kXyz) + "WIDTH two\nPOINTS 2\nDATA ascii\n"; },
                "line 5: WIDTH takes one count of 0 to 4294967295"},
        Refused{"width_past_32_bits", [] { return std::string(kXyz) + "WIDTH 4294967296\nHEIGHT 1\nPOINTS 0\nDATA ascii\n"; },
                "line 5: WIDTH takes one count of 0 to 4294967295"},
        Refused{"negative_points", [] { return std::string(kXyz) + "POINTS -1\nDATA ascii\n"; },
                "line 5: POINTS takes one count of 0 to 4294967295"},
        Refused{"points_disagree", [] { return std::string(kXyz) + "WIDTH 2\nHEIGHT 1\nPOINTS 3\nDATA ascii\n"; },
                "WIDTH 2 x HEIGHT 1 is not POINTS 3"},
        Refused{"product_wraps_32_bits",
                [] { return std::string(kXyz) + "WIDTH 65536\nHEIGHT 65537\nPOINTS 65536\nDATA binary\n"; },
                "WIDTH 65536 x HEIGHT 65537 is not POINTS 65536"},
        Refused{"height_without_width", [] { return std::string(kXyz) + "HEIGHT 1\nPOINTS 1\nDATA ascii\n1 2 3\n"; },
                "HEIGHT without WIDTH"},
        Refused{"viewpoint_short", [] { return std::string(kXyz) + "VIEWPOINT 0 0 0 1 0 0\nPOINTS 0\nDATA ascii\n"; },
                "line 5: VIEWPOINT takes seven numbers"},
        Refused{"viewpoint_lone_point",
                [] { return std::string(kXyz) + "VIEWPOINT 0 0 . 1 0 0 0\nPOINTS 0\nDATA ascii\n"; },
                "line 5: VIEWPOINT takes seven numbers"},
        Refused{"data_prefix", [] { return std::string(kXyz) + "POINTS 0\nDATA binary_compressedX\n"; },
                "line 6: DATA takes ascii, binary or binary_compressed"},
        Refused{"data_without_format", [] { return std::string(kXyz) + "POINTS 0\nDATA\n"; },
                "line 6: DATA takes ascii, binary or binary_compressed"},
        // A point of INT_MAX bytes is the most PCL can sum; one more is refused.
        Refused{"point_past_int",
                [] { return "FIELDS a b\nSIZE 1 1\nTYPE U U\nCOUNT 2147483647 1\nPOINTS 0\nDATA binary\n"; },
                "a point of more than 2147483647 bytes"}),
    [](const ::testing::TestParamInfo<Refused> &i) { return std::string(i.param.name); });

TEST(Accepts, APointOfIntMaxBytes)
{
    Read r = readBytes("FIELDS a b\nSIZE 1 1\nTYPE U U\nCOUNT 2147483646 1\nPOINTS 0\nDATA binary\n");
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(2147483647u, r.cloud.point_step);
}

// Each bound on the body: the largest claim the file can hold loads, one
// point more is refused before any memory is set aside for it.
INSTANTIATE_TEST_SUITE_P(
    Bounds, Refuses,
    ::testing::Values(
        Refused{"binary_one_byte_short",
                [] { return xyzHeader(2, "binary") + floats({1, 2, 3, 4, 5}) + std::string(3, '\0'); },
                "its header claims 2 points of 12 bytes, more than the 23 bytes after it can hold"},
        Refused{"binary_claims_1e9", [] { return xyzHeader(1000000000, "binary") + floats({1, 2, 3}); },
                "its header claims 1000000000 points of 12 bytes, more than the 12 bytes after it can hold"},
        // Eight-byte values of two characters each, without a last newline:
        // 8 v bytes from 2 v - 1 characters, the most the bound allows.
        Refused{"ascii_one_point_past_four_a_character",
                [] { return "FIELDS d\nSIZE 8\nTYPE F\nPOINTS 1001\nDATA ascii\n" + zeros(1000); },
                "its header claims 1001 points of 8 bytes, more than the 1999 bytes after it can hold"},
        Refused{"ascii_fewer_lines",
                [] { return xyzHeader(3, "ascii") + "1 2 3\n4 5 6\n"; }, "the file ends after 2 of 3 points"},
        Refused{"ascii_value_too_many",
                [] { return xyzHeader(1, "ascii") + "1 2 3 4\n"; }, "line 11: more than the 3 values of a point"},
        Refused{"ascii_value_too_few",
                [] { return xyzHeader(2, "ascii") + "1 2 3\n4 5\n"; }, "line 12: 2 values, not the 3 of a point"},
        Refused{"ascii_word", [] { return xyzHeader(1, "ascii") + "1 two 3\n"; }, "line 11: 'two' is not a number"},
        // Points, signs and exponents without a digit are no number, not
        // a number too large for its field.
        Refused{"ascii_lone_point", [] { return xyzHeader(1, "ascii") + "1 . 3\n"; }, "line 11: '.' is not a number"},
        Refused{"ascii_sign_and_point", [] { return xyzHeader(1, "ascii") + "-. 2 3\n"; },
                "line 11: '-.' is not a number"},
        Refused{"ascii_exponent_of_no_digit", [] { return xyzHeader(1, "ascii") + "1 2 .e5\n"; },
                "line 11: '.e5' is not a number"},
        Refused{"ascii_empty_between_commas", [] { return xyzHeader(1, "ascii") + "1,,3\n"; },
                "line 11: an empty value between commas"},
        Refused{"ascii_value_longest_plus_one",
                [] { return xyzHeader(1, "ascii") + "1 2 " + std::string(257, '7') + "\n"; },
                "line 11: a value of more than 256 characters"},
        Refused{"compressed_unpacked_one_more",
                [] { return compressed(100, 0, 100 * 16 + 1); },
                "the compressed body unpacks to 1601 bytes, not the header's 1600"},
        Refused{"compressed_unpacked_one_less",
                [] { return compressed(100, 0, 100 * 16 - 1); },
                "the compressed body unpacks to 1599 bytes, not the header's 1600"},
        Refused{"compressed_packed_one_past_the_end",
                [] { return compressed(100, bytesAfterSizes(100) + 1); },
                "the compressed body runs past the end of the file"},
        Refused{"compressed_packed_to_the_end",
                [] { return compressed(100, bytesAfterSizes(100)) + std::string(1, '\xff'); },
                "the compressed body is damaged"},
        Refused{"compressed_stream_one_byte_short",
                [] { return compressed(100, packedSize(100) - 1); }, "the compressed body is damaged"},
        Refused{"compressed_no_sizes",
                [] { return std::string(kXyz) + "POINTS 1\nDATA binary_compressed\n1234567"; },
                "the file ends before its compressed sizes"}),
    [](const ::testing::TestParamInfo<Refused> &i) { return std::string(i.param.name); });

TEST(Bounds, AsciiAtFourBytesACharacterLoads)
{
    // 1000 eight-byte values in 1999 characters: 8000 <= 4 x (1999 + 1).
    Read r = readBytes("FIELDS d\nSIZE 8\nTYPE F\nPOINTS 1000\nDATA ascii\n" + zeros(1000));
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(1000u, r.cloud.width);
}

TEST(Bounds, BinaryExactlyFilledLoads)
{
    Read r = readBytes(xyzHeader(2, "binary") + floats({1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(6.0f, floatAt(r.cloud, 1, 2));
}

// What PCL's own unpacker makes of a compressed body of the 16-byte points
// of pclWritten: the points, each field's run of values put back in its
// place, or nothing when it refuses the stream or unpacks another size.
std::vector<uint8_t> pclUnpacked(const std::string &file, unsigned n)
{
    size_t at = file.find("DATA binary_compressed\n") + 23;
    uint32_t packed, unpacked;
    memcpy(&packed, &file[at], 4);
    memcpy(&unpacked, &file[at + 4], 4);
    if (packed > file.size() - at - 8 || unpacked != 16 * n)
        return {};
    std::vector<uint8_t> fields(unpacked);
    if (pcl::lzfDecompress(&file[at + 8], packed, fields.data(), unpacked) != unpacked)
        return {};
    std::vector<uint8_t> points(unpacked);
    for (unsigned f = 0; f < 4; f++)
        for (unsigned i = 0; i < n; i++)
            memcpy(&points[16 * i + 4 * f], &fields[4 * (f * n + i)], 4);
    return points;
}

TEST(Bounds, DamagedCompressedStreamsAreRefusedNotUnpacked)
{
    // Every byte of a packed body set to each of a few values in turn: the
    // walk of the stream and PCL's unpacker must agree, point for point,
    // or the file be refused.
    const unsigned n = 50;
    std::string good = compressed(n);
    size_t body = good.find("DATA binary_compressed\n") + 23 + 8;
    int accepted = 0;
    for (size_t i = body; i < good.size(); i++)
        for (int v : {0x00, 0x1f, 0x20, 0xe0, 0xff}) {
            std::string bad = good;
            bad[i] = (char)v;
            Read r = readBytes(bad);
            if (!r.ok) {
                EXPECT_EQ("the compressed body is damaged", r.why) << i << " " << v;
                continue;
            }
            accepted++;
            std::vector<uint8_t> theirs = pclUnpacked(bad, n);
            ASSERT_EQ(theirs.size(), 16u * n) << "accepted what PCL cannot unpack: byte " << i << " set to " << v;
            EXPECT_TRUE(r.cloud.data == theirs) << "other points than PCL's: byte " << i << " set to " << v;
        }
    // Literal bytes changed are still a stream: many of them must be read.
    EXPECT_GT(accepted, 100);
}

// ---- ascii values, as PCL reads them ----

// The file read here and by PCL's own reader: both must load it, to the
// same layout and the very same bytes (a NaN's sign and payload too).
void expectAsPcl(const std::string &bytes, const std::string &what)
{
    std::string path = writeFile("as-pcl.pcd", bytes);
    pcl::console::setVerbosityLevel(pcl::console::L_ERROR);
    Read ours = readPath(path);
    pcl::PCLPointCloud2 theirs;
    ASSERT_EQ(0, pcl::PCDReader().read(path, theirs)) << what;
    ASSERT_TRUE(ours.ok) << what << ": " << ours.why;
    ASSERT_EQ(theirs.point_step, ours.cloud.point_step) << what;
    ASSERT_EQ(theirs.data.size(), ours.cloud.data.size()) << what;
    for (size_t i = 0; i < theirs.data.size(); i++)
        if (theirs.data[i] != ours.cloud.data[i]) {
            ADD_FAILURE() << what << ": byte " << i << " of point " << i / theirs.point_step << " is "
                          << (int)ours.cloud.data[i] << ", PCL's " << (int)theirs.data[i];
            return;
        }
}

// Values where a reader that rounds twice, reads through a double, loses
// digits, mishandles a sign or an exponent, or takes a subnormal or an
// underflow otherwise, gives other bits than PCL's.
const char *const kHardFloats[] = {
    // nan and inf in every spelling PCL takes, with their signs
    "nan", "NaN", "NAN", "-nan", "+nan", "-NaN", "inf", "-inf", "+inf", "INF", "infinity", "-Infinity",
    // signs, points and zeros
    "-0", "+0", "0", ".5", "5.", "+.5", "-.5e1", "-0.0e-5", "0e999999999999", "00000000000000000000001.5",
    // halfway between two floats: exactly (to even), just below, just above
    "1.000000059604644775390625", "1.00000005960464477539062", "1.000000059604644775390626",
    // halfway for a float once rounded to a double: one rounding only
    "1.0000000596046448", "1.00000005960464478", "16777217.000000001",
    // halfway between two doubles, and 17-digit doubles
    "9007199254740993", "9007199254740993.0000000001", "0.30000000000000004",
    "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9406564584124654e-324",
    "9.8813129168249309e-324", "4.4501477170144023e-308",
    // the largest floats, and just below where a float overflows
    "3.4028235e38", "-3.40282347e+38", "3.4028235677973362e38", "1.17549435e-38",
    // subnormals, and underflow to a signed zero
    "1e-40", "1.4e-45", "1e-45", "7e-46", "-7e-46", "1e-50", "-1e-50", "4.9e-324", "2.5e-324", "2.4e-324",
    "1e-400", "-1e-400", "1e-99999999999999999999", "0.000000000000000000000000000000000000000000001",
    // many digits, and exponents of many digits
    "3.14159265358979323846264338327950288419716939937510582097494459230781640628620899862803482534211706",
    "123456789012345678901234567890e-30", "1e+0000000000000000000000000000000000000010", "1E-0005",
};

// Doubles past the largest float, which a float field refuses (PCL makes
// them infinities), and just below where a double would round to one.
const char *const kHardDoubles[] = {
    "1.7976931348623157e308", "-1.7976931348623157e+308", "1.7976931348623158e308", "1e308",
    "3.4028235677973367e38", "1e39",
};

TEST(AsciiValues, FloatsAreTheBitsPclReads)
{
    // PCL reads the first value of a body straight to a float and every
    // later one through a double: f is the first, g and h later ones.
    for (const char *v : kHardFloats) {
        std::string w(v);
        expectAsPcl("FIELDS f d g\nSIZE 4 8 4\nTYPE F F F\nPOINTS 2\nDATA ascii\n" + w + " " + w + " " + w +
                        "\n" + w + " " + w + " " + w + "\n", v);
    }
    // What PCL's stream never reads, "nan" and a padding field's value,
    // leaves the next value the first.
    expectAsPcl("FIELDS f g\nSIZE 4 4\nTYPE F F\nPOINTS 1\nDATA ascii\nNaN 1.0000000596046448\n", "after nan");
    expectAsPcl("FIELDS _ g\nSIZE 4 4\nTYPE F F\nPOINTS 1\nDATA ascii\n1 1.0000000596046448\n", "after _");
    expectAsPcl("FIELDS f g\nSIZE 4 4\nTYPE F F\nPOINTS 1\nDATA ascii\n-nan 1.0000000596046448\n", "after -nan");
    for (const char *v : kHardDoubles)
        expectAsPcl("FIELDS d\nSIZE 8\nTYPE F\nPOINTS 1\nDATA ascii\n" + std::string(v) + "\n", v);
}

// Random floats and doubles of every exponent, as printf writes them
// shortest (%.9g, %.17g) and with three decimals, over many blocks.
TEST(AsciiValues, RandomFloatsAreTheBitsPclReads)
{
    std::mt19937_64 random(12345);
    const int n = 100000;
    std::string body;
    char line[256];
    for (int i = 0; i < n; i++) {
        float f;
        double d;
        do {
            uint32_t b = (uint32_t)random();
            memcpy(&f, &b, 4);
        } while (!std::isfinite(f));
        do {
            uint64_t b = random();
            memcpy(&d, &b, 8);
        } while (!std::isfinite(d));
        double near = std::ldexp((double)(int64_t)random() / 9.3e18, (int)(random() % 40) - 20);
        snprintf(line, sizeof line, "%.9g %.17g %.3f %.3f %.17g\n", f, d, near, near, (float)near);
        body += line;
    }
    expectAsPcl("FIELDS f d g h k\nSIZE 4 8 4 8 4\nTYPE F F F F F\nPOINTS " + std::to_string(n) +
                    "\nDATA ascii\n" + body, "random");
}

// Every integer type at the ends of its range and in the forms that PCL
// reads to a value in range: signs, "-0" for unsigned types, leading
// zeros. (PCL reads 64-bit integers through a double after the first
// value, so beyond 2^53 only the exact value is asked for.)
TEST(AsciiValues, IntegersInRangeAreThoseOfPcl)
{
    const char *header = "FIELDS a b c d e f g h\nSIZE 1 2 4 8 1 2 4 8\nTYPE I I I I U U U U\nPOINTS 5\nDATA ascii\n";
    expectAsPcl(std::string(header) +
                    "-128 -32768 -2147483648 -9007199254740992 0 0 0 0\n"
                    "127 32767 2147483647 9007199254740992 255 65535 4294967295 9007199254740992\n"
                    "-0 -0 -0 -0 -0 -0 -0 -0\n"
                    "+5 +5 +5 +5 +5 +5 +5 +5\n"
                    "007 -007 0000000000000000000000000000042 +0 -0 00 255 0009007199254740991\n",
                "integers");
}

TEST(AsciiValues, SixtyFourBitIntegersAreExact)
{
    const char *values[] = {"9223372036854775807", "-9223372036854775808", "9007199254740993", "-123456789012345677"};
    const char *unsignedValues[] = {"18446744073709551615", "9223372036854775808", "9007199254740993", "-0"};
    for (int i = 0; i < 4; i++) {
        Read r = readBytes("FIELDS d e\nSIZE 8 8\nTYPE I U\nPOINTS 2\nDATA ascii\n0 0\n" + std::string(values[i]) +
                           " " + unsignedValues[i] + "\n");
        ASSERT_TRUE(r.ok) << r.why;
        int64_t d;
        uint64_t e;
        memcpy(&d, &r.cloud.data[16], 8);
        memcpy(&e, &r.cloud.data[24], 8);
        EXPECT_EQ(strtoll(values[i], nullptr, 10), d) << values[i];
        EXPECT_EQ(strtoull(unsignedValues[i], nullptr, 10), e) << unsignedValues[i];
    }
}

// Fields named "_" are padding: PCL skips their values and leaves the
// bytes zero, whatever number the file gives.
TEST(AsciiValues, PaddingValuesAreSkippedAsPclSkipsThem)
{
    expectAsPcl("FIELDS x _ y\nSIZE 4 1 4\nTYPE F U F\nCOUNT 1 2 1\nPOINTS 2\nDATA ascii\n1 300 -7 2\n3 1.5 nan 4\n",
                "padding");
}

// A value of the longest length, and one too long, laid across the end
// of every block read near its edge: the reader must see each whole.
TEST(AsciiValues, LongestValueAcrossABlockEdge)
{
    const std::string header = "FIELDS a b c\nSIZE 8 4 4\nTYPE F F F\nPOINTS 1\nDATA ascii\n";
    const std::string longest = "1" + std::string(255, '0'), tooLong = longest + "0";
    for (size_t lead = 65536 - 300; lead < 65536 + 4; lead++) {
        std::string blanks(lead - header.size(), ' ');
        expectAsPcl(header + blanks + longest + " 2 3\n", "at " + std::to_string(lead));
        Read r = readBytes(header + blanks + tooLong + " 2 3\n");
        EXPECT_EQ("line 6: a value of more than 256 characters", r.why) << lead;
    }
}

// The reader's block of an ascii body: the first holds its first 64 KiB.
const size_t kAsciiBlock = 1 << 16;

// A line laid across the block's edge; reason empty for one read as the
// point -12.5 600 7.
struct EdgeCase {
    const char *name;
    std::string probe, reason;
    bool last = false;  // the body's last line, else "4 5 6" follows it
};

std::vector<EdgeCase> edgeCases()
{
    const std::string longest = "-" + std::string(251, '0') + "12.5", tooLong = "-" + std::string(252, '0') + "12.5";
    return {
        {"blanks", "-12.5 6e2 7\n", ""},
        {"tabs_and_crlf", "-12.5\t 6e2\t7\r\n", ""},
        {"commas_and_blank_runs", "-12.5 ,   6e2,7  \n", ""},
        {"longest_value", longest + " 6e2 7\n", ""},
        {"last_line_without_its_end", "-12.5 6e2 7", "", true},
        {"last_line_crlf", "-12.5 6e2 7\r\n", "", true},
        {"value_one_too_long", tooLong + " 6e2 7\n", "a value of more than 256 characters"},
        {"too_few", "4 5\n", "2 values, not the 3 of a point"},
        {"too_few_on_the_last_line_without_its_end", "4  5", "2 values, not the 3 of a point", true},
        {"too_many", "4 5 6 7\n", "more than the 3 values of a point"},
        {"nul_in_a_line", std::string("4 \0 6\n", 6), "'\\x00' is not a number"},
        {"nul_after_a_value", std::string("4 5\0 6\n", 7), "'5\\x00' is not a number"},
        {"exponent_without_digits", "4 5 1e+\n", "'1e+' is not a number"},
        {"exponent_without_digits_last", "4 5 1e", "'1e' is not a number", true},
        {"empty_value_between_commas", "4,,5,6\n", "an empty value between commas"},
        {"comma_at_the_end", "4,5,6, \r\n", "a comma at the end of the line"},
    };
}

// A body of "1 2 3" lines, then the probe starting `before` bytes ahead
// of the block's edge (negative: after it), then "4 5 6" unless the
// probe is last, then a padding line never read. *line is the probe's
// line number, *points the points.
std::string acrossTheEdge(const EdgeCase &c, long before, uint64_t *line, uint64_t *points)
{
    const size_t lead = kAsciiBlock - before, lines = lead / 6 - 1, pad = lead - lines * 6 - 6;
    *points = lines + 1 + 1 + !c.last;
    const std::string n = std::to_string(*points);
    std::string body;
    for (size_t i = 0; i < lines; i++)
        body += "1 2 3\n";
    body += "1 2 3" + std::string(pad, ' ') + "\n" + c.probe + (c.last ? "" : "4 5 6\n" + std::string("x \x01\n"));
    *line = 8 + lines + 2;
    return "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH " + n + "\nHEIGHT 1\nPOINTS " + n +
           "\nDATA ascii\n" + body;
}

// Every position of the edge from the line end before the probe to the
// byte after it (a few about each end and the middle of a long one): the
// probe is read or refused as it would be anywhere else.
TEST(AsciiValues, LinesAcrossTheBlockEdge)
{
    for (const EdgeCase &c : edgeCases()) {
        const long n = (long)c.probe.size();
        for (long before = -2; before <= n + 1; before++) {
            if (n > 64 && before > 3 && std::abs(before - n / 2) > 2 && before < n - 3)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(before) + " bytes of it before the edge");
            uint64_t line, points;
            Read r = readBytes(acrossTheEdge(c, before, &line, &points));
            if (!c.reason.empty()) {
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.why, "line " + std::to_string(line) + ": " + c.reason);
                continue;
            }
            ASSERT_TRUE(r.ok) << r.why;
            ASSERT_EQ(r.cloud.width, points);
            const size_t probe = line - 9;
            for (size_t i : {probe - 1, probe, (size_t)points - 1}) {
                const float want[3][3] = {{1, 2, 3}, {-12.5, 600, 7}, {4, 5, 6}};
                float got[3];
                memcpy(got, r.cloud.data.data() + i * 12, 12);
                const int k = i == probe ? 1 : i < probe ? 0 : 2;
                EXPECT_EQ(got[0], want[k][0]) << "point " << i;
                EXPECT_EQ(got[1], want[k][1]) << "point " << i;
                EXPECT_EQ(got[2], want[k][2]) << "point " << i;
            }
        }
    }
}

// A line longer than a block: its values on either side of the edges,
// read as the values of a short line, and PCL's bits.
TEST(AsciiValues, LineLongerThanABlock)
{
    const std::string wide(kAsciiBlock + 7, ' ');
    expectAsPcl("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 2\nDATA ascii\n1 2 3\n-12.5" + wide + "6e2" +
                    std::string(2 * kAsciiBlock, '\t') + "7\n" + wide + "\n",
                "a line of three blocks");
    Read r = readBytes("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 2\nDATA ascii\n1 2 3\n4" + wide + "5" + wide + "6" +
                       wide + "7\n");
    EXPECT_EQ(r.why, "line 7: more than the 3 values of a point");
}

// A value that PCL's reader takes to something else than what it says, or
// to garbage: out of its type's range, or not an integer in an integer
// field. Each is refused, naming the line and the value.
INSTANTIATE_TEST_SUITE_P(
    OutOfType, Refuses,
    ::testing::Values(
        Refused{"u1_300", [] { return "FIELDS a\nSIZE 1\nTYPE U\nPOINTS 2\nDATA ascii\n255\n\n300\n"; },
                "line 8: '300' is not a U1 value (an integer from 0 to 255)"},
        Refused{"u1_minus_one", [] { return "FIELDS a\nSIZE 1\nTYPE U\nPOINTS 1\nDATA ascii\n-1\n"; },
                "line 6: '-1' is not a U1 value (an integer from 0 to 255)"},
        Refused{"i1_128", [] { return "FIELDS a\nSIZE 1\nTYPE I\nPOINTS 1\nDATA ascii\n128\n"; },
                "line 6: '128' is not an I1 value (an integer from -128 to 127)"},
        Refused{"i1_minus_129", [] { return "FIELDS a\nSIZE 1\nTYPE I\nPOINTS 1\nDATA ascii\n-129\n"; },
                "line 6: '-129' is not an I1 value (an integer from -128 to 127)"},
        Refused{"u2_65536", [] { return "FIELDS a\nSIZE 2\nTYPE U\nPOINTS 1\nDATA ascii\n65536\n"; },
                "line 6: '65536' is not a U2 value (an integer from 0 to 65535)"},
        Refused{"i2_1e3", [] { return "FIELDS a\nSIZE 2\nTYPE I\nPOINTS 1\nDATA ascii\n1e3\n"; },
                "line 6: '1e3' is not an I2 value (an integer from -32768 to 32767)"},
        Refused{"i4_2147483648", [] { return "FIELDS a\nSIZE 4\nTYPE I\nPOINTS 1\nDATA ascii\n2147483648\n"; },
                "line 6: '2147483648' is not an I4 value (an integer from -2147483648 to 2147483647)"},
        Refused{"i4_inf", [] { return "FIELDS a\nSIZE 4\nTYPE I\nPOINTS 1\nDATA ascii\ninf\n"; },
                "line 6: 'inf' is not an I4 value (an integer from -2147483648 to 2147483647)"},
        Refused{"u4_one_and_a_half", [] { return "FIELDS a\nSIZE 4\nTYPE U\nPOINTS 1\nDATA ascii\n1.5\n"; },
                "line 6: '1.5' is not a U4 value (an integer from 0 to 4294967295)"},
        Refused{"u4_nan", [] { return "FIELDS a\nSIZE 4\nTYPE U\nPOINTS 1\nDATA ascii\nnan\n"; },
                "line 6: 'nan' is not a U4 value (an integer from 0 to 4294967295)"},
        Refused{"i8_2_to_63", [] { return "FIELDS a\nSIZE 8\nTYPE I\nPOINTS 1\nDATA ascii\n9223372036854775808\n"; },
                "line 6: '9223372036854775808' is not an I8 value (an integer from -9223372036854775808 to 9223372036854775807)"},
        Refused{"u8_2_to_64", [] { return "FIELDS a\nSIZE 8\nTYPE U\nPOINTS 1\nDATA ascii\n18446744073709551616\n"; },
                "line 6: '18446744073709551616' is not a U8 value (an integer from 0 to 18446744073709551615)"},
        Refused{"u8_minus_max", [] { return "FIELDS a\nSIZE 8\nTYPE U\nPOINTS 1\nDATA ascii\n-18446744073709551615\n"; },
                "line 6: '-18446744073709551615' is not a U8 value (an integer from 0 to 18446744073709551615)"},
        Refused{"f4_past_the_largest", [] { return "FIELDS a\nSIZE 4\nTYPE F\nPOINTS 1\nDATA ascii\n3.40282357e38\n"; },
                "line 6: '3.40282357e38' is beyond the range of F4"},
        Refused{"f4_rounds_to_infinity_through_a_double",
                [] { return "FIELDS a b\nSIZE 4 4\nTYPE F F\nPOINTS 1\nDATA ascii\n1 3.4028235677973366e38\n"; },
                "line 6: '3.4028235677973366e38' is beyond the range of F4"},
        Refused{"f8_past_the_largest", [] { return "FIELDS a\nSIZE 8\nTYPE F\nPOINTS 1\nDATA ascii\n-1e309\n"; },
                "line 6: '-1e309' is beyond the range of F8"}),
    [](const ::testing::TestParamInfo<Refused> &i) { return std::string(i.param.name); });

// ---- time and memory bounded by the file ----

// This thread's processor time so far, in seconds: the reader's own
// work, which other work on a busy machine stretches far less than the
// wall clock.
double threadSeconds()
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// Seconds to read the file at path, the least of three runs.
double readSeconds(const std::string &path)
{
    double best = 1e9;
    for (int run = 0; run < 3; run++) {
        const double start = threadSeconds();
        Read r = readPath(path);
        double s = threadSeconds() - start;
        EXPECT_TRUE(r.ok) << r.why;
        best = std::min(best, s);
    }
    return best;
}

std::string manyFields(int n)
{
    std::string names, sizes, values;
    for (int i = 0; i < n; i++) {
        const char *sep = i ? " " : "";
        names += sep + std::string("f") + std::to_string(i);
        sizes += sep + std::string("4");
        values += sep + std::string("0");
    }
    return writeFile("many" + std::to_string(n) + ".pcd",
                     "FIELDS " + names + "\nSIZE " + sizes + "\nPOINTS 1\nDATA ascii\n" + values + "\n");
}

// A header of many fields reads in time linear in their number: four
// times the fields take about four times as long, well below the sixteen
// of a loop over the fields for every field.
TEST(Time, FieldNamesTakeLinearTime)
{
    // The best of several turns, the two sizes taken in turn, so that a
    // busy machine slows both alike.
    std::string smallFile = manyFields(16000), largeFile = manyFields(64000);
    double small = 1e9, large = 1e9;
    for (int turn = 0; turn < 5; turn++) {
        small = std::min(small, readSeconds(smallFile));
        large = std::min(large, readSeconds(largeFile));
    }
    EXPECT_LT(large / small, 8.0) << small << " s, then " << large << " s";
}

// A peak of this process's memory so far, in KiB, as /proc/self/status
// gives it under KEY (VmPeak: address space, VmHWM: resident memory).
long statusPeak(const char *key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, strlen(key), key) == 0)
            return atol(line.c_str() + strlen(key));
    return -1;
}

// How far the peak under KEY rises while the file is read, in KiB, in a
// child process of its own (a peak never comes down; the resident one is
// first reset to what the child holds). -1 when the child cannot tell, or
// when mustRead and the file is refused.
long peakRise(const std::string &path, const char *key, bool mustRead)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        long rise = -1;
        if (std::ofstream("/proc/self/clear_refs") << "5" << std::flush) {
            long before = statusPeak(key);
            Read r = readPath(path);
            rise = r.ok || !mustRead ? statusPeak(key) - before : -1;
        }
        _exit(write(fds[1], &rise, sizeof rise) == sizeof rise ? 0 : 1);
    }
    close(fds[1]);
    long rise = -1;
    if (read(fds[0], &rise, sizeof rise) != sizeof rise)
        rise = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return rise;
}

// Address space, not resident memory: PCL sets aside room it may never touch.
long addressSpaceRise(const std::string &path) { return peakRise(path, "VmPeak:", false); }
long residentRise(const std::string &path) { return peakRise(path, "VmHWM:", true); }

// Files of a few bytes that claim points or values by the billion, and a
// line of millions of values: each is refused within a few MiB.
TEST(Memory, SmallFilesNeverTakeMuch)
{
    std::string longLine(5 << 20, ' ');
    for (size_t i = 0; i < longLine.size(); i += 2)
        longLine[i] = '0';
    struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"values_by_the_billion", "FIELDS x y z\nSIZE 4 4 1\nTYPE F F U\nCOUNT 1 1 100000000\nPOINTS 1\nDATA ascii\n1 2 3\n"},
        {"points_by_the_billion", xyzHeader(1000000000, "ascii") + "1 2 3\n"},
        {"compressed_by_the_billion", xyzHeader(300000000, "binary_compressed") + std::string(64, '\0')},
        {"one_line_of_millions", xyzHeader(1000000, "ascii") + longLine + "\n"},
    };
    for (const auto &c : cases) {
        std::string path = writeFile(std::string(c.name) + ".pcd", c.bytes);
        EXPECT_FALSE(readPath(path).ok) << c.name;
        long rise = addressSpaceRise(path);
        EXPECT_GE(rise, 0) << c.name;
        EXPECT_LT(rise, 32 * 1024) << c.name;
    }
}

// One point of two million values takes the cloud's 8 MB and a little
// more: the values are read where they lie, never held a string each.
TEST(Memory, AsciiTakesTheCloudWhateverTheCount)
{
    const long n = 2000000;
    std::string values;
    for (long i = 0; i < n; i++)
        values += "1 ";
    std::string path = writeFile("count.pcd", "FIELDS v\nSIZE 4\nTYPE F\nCOUNT " + std::to_string(n) +
                                                  "\nPOINTS 1\nDATA ascii\n" + values + "\n");
    // At most the cloud and 8 MiB, room for the sanitizers' own
    // bookkeeping; a string a value would take a hundred MiB more. (The
    // cloud may reuse memory the test process already holds, so it is no
    // lower bound.)
    long rise = residentRise(path), cloud = 4 * n / 1024;
    EXPECT_GE(rise, 0);
    EXPECT_LT(rise, cloud + 8 * 1024);
}

// ---- the file itself ----

TEST(OpenFile, SaysWhyItCannot)
{
    std::string why;
    uint64_t size;
    struct {
        std::string path, why;
    } cases[] = {
        {scratch() + "/no_such.pcd", "not found"},
        {scratch(), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {writeFile("zero.pcd", ""), "empty"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(-1, openCloudFile(c.path.c_str(), &size, &why)) << c.path;
        EXPECT_EQ(c.why, why) << c.path;
    }
    std::string fifo = scratch() + "/fifo.pcd";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ(-1, openCloudFile(fifo.c_str(), &size, &why));  // without blocking
    EXPECT_EQ("not a regular file", why);
}

} // namespace

// ---- an ascii body on several threads ----

struct ThreadCase {
    const char *name;
    std::string bytes;
};

// Lines enough for several runs of 4 KiB: the i-th point i i+0.5 -i, in
// floats and doubles, with extra blanks, commas and empty lines.
static std::string manyLines(size_t n, const std::string &header, const std::string &cut = "")
{
    std::string body;
    for (size_t i = 0; i < n; i++) {
        body += std::to_string(i) + (i % 7 ? " " : " ,") + std::to_string(i) + ".5\t-" + std::to_string(i);
        body += i % 11 ? "\n" : "\r\n\n   \n";
        if (!cut.empty() && i == n / 2)
            body += cut;
    }
    return header + body;
}

static const std::string kThreeFields =
    "FIELDS x y z\nSIZE 4 8 4\nTYPE F F I\nWIDTH 3000\nHEIGHT 1\nPOINTS 3000\nDATA ascii\n";

class Threads : public ::testing::TestWithParam<ThreadCase> {};

// Whatever the threads, the cloud is one thread's, byte for byte, and a
// refusal one thread's, the same line and reason (a refused cloud's bytes
// are no one's concern).
TEST_P(Threads, GiveOneThreadsCloudOrReason)
{
    const Read one = readOnThreads(GetParam().bytes, 1);
    for (unsigned threads : {2u, 3u, 7u, 64u}) {
        const Read many = readOnThreads(GetParam().bytes, threads);
        EXPECT_EQ(many.ok, one.ok) << threads;
        EXPECT_EQ(many.why, one.why) << threads;
        if (one.ok) {
            EXPECT_TRUE(many.cloud.data == one.cloud.data) << threads << " threads, another cloud";
            EXPECT_EQ(many.cloud.is_dense, one.cloud.is_dense) << threads;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pcd, Threads,
    ::testing::Values(
        ThreadCase{"good", manyLines(3000, kThreeFields)},
        ThreadCase{"padding_after_the_points", manyLines(3000, kThreeFields) + "garbage \x01 after\n" +
                                                   std::string(9000, 'x')},
        ThreadCase{"a_word_in_the_middle", manyLines(3000, kThreeFields, "1 two 3\n")},
        ThreadCase{"too_few_values_in_the_middle", manyLines(3000, kThreeFields, "1 2\n")},
        ThreadCase{"two_faults_the_first_given", manyLines(3000, kThreeFields, "1 2\n") + "x y z\n"},
        ThreadCase{"ends_early", manyLines(2000, kThreeFields)},
        ThreadCase{"integer_out_of_range_late",
                   manyLines(3000, "FIELDS x y z\nSIZE 4 8 1\nTYPE F F I\nPOINTS 3000\nDATA ascii\n")},
        // Only nan in the first run: the next run's first value is the
        // body's first, which PCL's stream reads another way.
        ThreadCase{"nan_before_the_first_value",
                   "FIELDS x\nSIZE 4\nTYPE F\nPOINTS 4001\nDATA ascii\n" +
                       [] {
                           std::string b;
                           for (int i = 0; i < 4000; i++)
                               b += "nan\n";
                           return b + "1.0000000596046448\n";
                       }()}),
    [](const ::testing::TestParamInfo<ThreadCase> &i) { return std::string(i.param.name); });

// The first value of a body of nan values is read as PCL reads a body's
// first, on threads too.
TEST(Threads, FirstValueAfterOnlyNanIsReadAsTheFirst)
{
    std::string b = "FIELDS x\nSIZE 4\nTYPE F\nPOINTS 4001\nDATA ascii\n";
    for (int i = 0; i < 4000; i++)
        b += "nan\n";
    b += "1.0000000596046448\n";
    const Read r = readOnThreads(b, 8);
    ASSERT_TRUE(r.ok) << r.why;
    uint32_t bits;
    memcpy(&bits, r.cloud.data.data() + 4000 * 4, 4);
    EXPECT_EQ(bits, 0x3f800001u);
}

// ---- as much as a picture needs ----

namespace {

Read readBounded(const std::string &bytes, const CloudBound &bound)
{
    ReadOptions options;
    options.threads = 1;
    options.bound = bound;
    return readWith(writeFile("bounded.pcd", bytes), options);
}

// x y z rgb, 16 bytes a point, point i at x = i, WIDTH x HEIGHT.
std::string organised(const std::string &encoding, unsigned width, unsigned height)
{
    std::string header = "VERSION 0.7\nFIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nCOUNT 1 1 1 1\nWIDTH " +
                         std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                         "\nPOINTS " + std::to_string(width * height) + "\nDATA " + encoding + "\n";
    std::string body;
    for (unsigned i = 0; i < width * height; i++) {
        if (encoding == "ascii") {
            body += std::to_string(i) + " 1 2 3\n";
            continue;
        }
        float v[4] = {(float)i, 1, 2, 0};
        body += std::string((const char *)v, 16);
    }
    return header + body;
}

struct BoundCase {
    const char *name;
    std::string file;
    CloudBound bound;
    unsigned width, height;         // of the cloud kept
    std::vector<unsigned> kept;     // the x of each point kept; none when refused
    std::string why;
};

class Bounded : public ::testing::TestWithParam<BoundCase> {};

// A binary body beyond the bound keeps every Nth point (a grid of an
// organised one) and no more than the bound; the other encodings are
// refused before anything is set aside; within it, the whole cloud.
TEST_P(Bounded, KeepsEveryNthOrRefuses)
{
    const BoundCase &c = GetParam();
    const Read r = readBounded(c.file, c.bound);
    if (c.kept.empty()) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.why, c.why);
        return;
    }
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.cloud.width, c.width);
    EXPECT_EQ(r.cloud.height, c.height);
    ASSERT_EQ(r.cloud.data.size(), c.kept.size() * 16u);
    for (size_t i = 0; i < c.kept.size(); i++)
        EXPECT_EQ(floatAt(r.cloud, i, 0), (float)c.kept[i]) << "point " << i;
}

std::vector<unsigned> counting(unsigned from, unsigned to, unsigned by)
{
    std::vector<unsigned> v;
    for (unsigned i = from; i < to; i += by)
        v.push_back(i);
    return v;
}

const std::string kBeyond = "12 points of 16 bytes, more than the 5 points read for a picture of it";

INSTANTIATE_TEST_SUITE_P(
    Picture, Bounded,
    ::testing::Values(
        BoundCase{"within_the_bound", organised("binary", 12, 1), {12, 0}, 12, 1, counting(0, 12, 1), ""},
        BoundCase{"every_third", organised("binary", 12, 1), {5, 0}, 4, 1, {0, 3, 6, 9}, ""},
        BoundCase{"the_last_group_short", organised("binary", 11, 1), {4, 0}, 4, 1, {0, 3, 6, 9}, ""},
        BoundCase{"by_bytes", organised("binary", 12, 1), {0, 64}, 4, 1, {0, 3, 6, 9}, ""},
        BoundCase{"far_apart", organised("binary", 200000, 1), {2, 0}, 2, 1, {0, 100000}, ""},
        BoundCase{"organised_as_a_grid", organised("binary", 4, 3), {5, 0}, 2, 2, {0, 2, 8, 10}, ""},
        BoundCase{"no_point_fits", organised("binary", 12, 1), {0, 8}, 0, 0, {},
                  "12 points of 16 bytes, more than the 8 bytes read for a picture of it"},
        BoundCase{"ascii_refused", organised("ascii", 12, 1), {5, 0}, 0, 0, {}, kBeyond},
        BoundCase{"compressed_refused", pclWritten("binary_compressed", 12), {5, 0}, 0, 0, {}, kBeyond}),
    [](const ::testing::TestParamInfo<BoundCase> &i) { return std::string(i.param.name); });

}  // namespace
