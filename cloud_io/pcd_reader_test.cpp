// The PCD reader on files as PCL and other tools write them, and on files
// made to break it: what it accepts, value for value, and the reason it
// gives for each refusal, with a case on either side of every bound.
#include "pcd_reader.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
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

Read readPath(const std::string &path, bool lenient = false)
{
    Read r;
    uint64_t size;
    int fd = openCloudFile(path.c_str(), &size, &r.why);
    if (fd < 0)
        return r;
    PcdReadOptions options;
    options.zeroSizeAsPoints = lenient;
    r.ok = readPcdCloud(fd, size, r.cloud, options, &r.why, &r.warning);
    close(fd);
    return r;
}

Read readBytes(const std::string &bytes, bool lenient = false)
{
    return readPath(writeFile("case.pcd", bytes), lenient);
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

TEST(Bounds, DamagedCompressedStreamsAreRefusedNotUnpacked)
{
    // Every byte of a packed body set to each of a few values in turn: the
    // walk of the stream and PCL's unpacker must agree, or refuse.
    std::string good = compressed(50);
    size_t body = good.find("DATA binary_compressed\n") + 23 + 8;
    for (size_t i = body; i < good.size(); i++)
        for (int v : {0x00, 0x1f, 0x20, 0xe0, 0xff}) {
            std::string bad = good;
            bad[i] = (char)v;
            Read r = readBytes(bad);
            if (!r.ok)
                EXPECT_EQ("the compressed body is damaged", r.why) << i << " " << v;
            else
                EXPECT_EQ(50u * 16, r.cloud.data.size());
        }
}

// ---- time and memory bounded by the file ----

// Seconds to read the file at path, the least of three runs.
double readSeconds(const std::string &path)
{
    double best = 1e9;
    for (int run = 0; run < 3; run++) {
        auto start = std::chrono::steady_clock::now();
        Read r = readPath(path);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// The process's peak of address space so far, in KiB.
long addressSpacePeak()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 7, "VmPeak:") == 0)
            return atol(line.c_str() + 7);
    return -1;
}

// How far the peak of address space rises while the file is read, in
// KiB, in a child process of its own (a peak never comes down). Address
// space, not resident memory: PCL sets aside room it may never touch.
long addressSpaceRise(const std::string &path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        long before = addressSpacePeak();
        Read r = readPath(path);
        long rise = addressSpacePeak() - before;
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
