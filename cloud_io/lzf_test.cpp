// SPDX-License-Identifier: BSD-3-Clause
// Compressed bodies unpacked by the reader's own decoder: the cloud must
// be PCL's own read of the same file, byte for byte, for files of PCL's
// writer of every layout and for streams made by hand at the decoder's
// bounds; a stream that reaches before its start is refused.
#include "pcd_reader.h"
#include "scratch.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pcl/console/print.h>
#include <pcl/io/pcd_io.h>

namespace {

std::string scratch()
{
    return processScratch().path();
}

struct Ours {
    bool ok;
    std::string why;
    pcl::PCLPointCloud2 cloud;
};

Ours readOurs(const std::string &path)
{
    Ours r;
    uint64_t size;
    int fd = openCloudFile(path.c_str(), &size, &r.why);
    ReadOptions oneThread;
    oneThread.threads = 1;
    ReadResult result;
    r.ok = fd >= 0 && readPcdCloud(fd, size, oneThread, r.cloud, result);
    if (fd >= 0)
        r.why = r.ok ? result.note : result.why;
    if (fd >= 0)
        close(fd);
    return r;
}

// Our cloud against PCL's read of the same file: every field, size and
// byte, and is_dense.
void expectSameAsPcl(const std::string &path)
{
    Ours ours = readOurs(path);
    ASSERT_TRUE(ours.ok) << ours.why;
    pcl::PCLPointCloud2 theirs;
    pcl::console::setVerbosityLevel(pcl::console::L_ALWAYS);
    ASSERT_EQ(0, pcl::PCDReader().read(path, theirs));
    EXPECT_EQ(theirs.width, ours.cloud.width);
    EXPECT_EQ(theirs.height, ours.cloud.height);
    EXPECT_EQ(theirs.point_step, ours.cloud.point_step);
    EXPECT_EQ(theirs.is_dense, ours.cloud.is_dense);
    ASSERT_EQ(theirs.fields.size(), ours.cloud.fields.size());
    for (size_t i = 0; i < theirs.fields.size(); i++) {
        EXPECT_EQ(theirs.fields[i].name, ours.cloud.fields[i].name);
        EXPECT_EQ(theirs.fields[i].offset, ours.cloud.fields[i].offset);
        EXPECT_EQ(theirs.fields[i].count, ours.cloud.fields[i].count);
    }
    ASSERT_EQ(theirs.data.size(), ours.cloud.data.size());
    size_t differ = 0;
    while (differ < theirs.data.size() && theirs.data[differ] == ours.cloud.data[differ])
        differ++;
    EXPECT_EQ(theirs.data.size(), differ) << "first byte that differs";
}

// ---- files of PCL's writer ----

struct FieldOf {
    const char *name;
    uint8_t datatype;
    unsigned count;
};

enum class Fill {
    random,     // no two stretches alike: literals almost throughout
    repeated,   // every point the same: copies across field boundaries
    zeros,      // one long copy of a byte
    some_nan,   // random, with a NaN in a float
};

struct Layout {
    const char *name;
    std::vector<FieldOf> fields;
    unsigned width, height;
    Fill fill;
};

void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

const uint8_t F32 = pcl::PCLPointField::FLOAT32, F64 = pcl::PCLPointField::FLOAT64,
              U8 = pcl::PCLPointField::UINT8, I8 = pcl::PCLPointField::INT8,
              U16 = pcl::PCLPointField::UINT16, I32 = pcl::PCLPointField::INT32,
              U64 = pcl::PCLPointField::UINT64;

pcl::PCLPointCloud2 cloudOf(const Layout &l)
{
    pcl::PCLPointCloud2 c;
    c.width = l.width;
    c.height = l.height;
    uint32_t offset = 0;
    for (const FieldOf &f : l.fields) {
        pcl::PCLPointField p;
        p.name = f.name;
        p.datatype = f.datatype;
        p.count = f.count;
        p.offset = offset;
        offset += f.count * pcl::getFieldSize(f.datatype);
        c.fields.push_back(p);
    }
    c.point_step = offset;
    c.row_step = offset * l.width;
    c.data.resize((size_t)offset * l.width * l.height);
    std::mt19937 random(7);
    for (size_t i = 0; i < c.data.size(); i++)
        c.data[i] = l.fill == Fill::zeros      ? 0
                    : l.fill == Fill::repeated ? (uint8_t)(i % offset * 37 + 1)
                                               : (uint8_t)random();
    // Random bytes make NaNs of some floats; the fills that want none
    // have every float set to a finite value.
    size_t points = (size_t)l.width * l.height;
    for (const pcl::PCLPointField &f : c.fields)
        for (size_t i = 0; i < points && (f.datatype == F32 || f.datatype == F64); i++)
            for (unsigned k = 0; k < f.count; k++) {
                uint8_t *p = &c.data[i * offset + f.offset + k * pcl::getFieldSize(f.datatype)];
                bool nan = l.fill == Fill::some_nan && i == points / 2 && k == 0;
                float v = nan ? NAN : l.fill == Fill::zeros ? 0.0f : (float)((i * 7 + k) % 1000) / 8;
                if (l.fill == Fill::repeated)
                    v = 1.5f + k;
                if (f.datatype == F32) {
                    memcpy(p, &v, 4);
                } else {
                    double d = v;
                    memcpy(p, &d, 8);
                }
            }
    return c;
}

class PclWritten : public ::testing::TestWithParam<Layout> {};

TEST_P(PclWritten, UnpacksAsPclDoes)
{
    const Layout &l = GetParam();
    std::string path = scratch() + "/" + l.name + ".pcd";
    ASSERT_EQ(0, pcl::PCDWriter().writeBinaryCompressed(path, cloudOf(l)));
    expectSameAsPcl(path);
}

std::vector<FieldOf> manyFields(int n)
{
    static std::vector<std::string> names;
    for (int i = (int)names.size(); i < n; i++)
        names.push_back("f" + std::to_string(i));
    std::vector<FieldOf> f;
    const uint8_t types[] = {U8, U16, F32, F64};
    for (int i = 0; i < n; i++)
        f.push_back({names[(size_t)i].c_str(), types[i % 4], 1});
    return f;
}

const std::vector<FieldOf> kXyz = {{"x", F32, 1}, {"y", F32, 1}, {"z", F32, 1}};
const std::vector<FieldOf> kXyzRgb = {{"x", F32, 1}, {"y", F32, 1}, {"z", F32, 1}, {"rgb", U8, 4}};
const std::vector<FieldOf> kEverySize = {{"a", I8, 1}, {"b", U16, 1}, {"c", I32, 1},
                                         {"d", F64, 1}, {"e", U64, 1}, {"x", F32, 1}};
const std::vector<FieldOf> kCounts = {{"x", F32, 1}, {"normal", F32, 3}, {"hist", U8, 33},
                                      {"pair", F64, 2}, {"tag", U16, 5}};

INSTANTIATE_TEST_SUITE_P(
    Layouts, PclWritten,
    ::testing::Values(
        Layout{"one_point", kXyz, 1, 1, Fill::random},
        Layout{"one_point_of_bytes", {{"v", U8, 5}, {"w", I8, 1}}, 1, 1, Fill::random},
        Layout{"xyz_random", kXyz, 20000, 1, Fill::random},
        Layout{"xyz_rgb_random", kXyzRgb, 5000, 1, Fill::random},
        Layout{"every_size_random", kEverySize, 7001, 1, Fill::random},
        Layout{"counts_random", kCounts, 3000, 1, Fill::random},
        Layout{"counts_repeated", kCounts, 3000, 1, Fill::repeated},
        Layout{"one_field_of_many_values", {{"hist", U8, 1000}}, 300, 1, Fill::random},
        Layout{"many_fields", manyFields(300), 50, 1, Fill::random},
        Layout{"many_fields_repeated", manyFields(300), 50, 1, Fill::repeated},
        Layout{"every_size_repeated", kEverySize, 100000, 1, Fill::repeated},
        Layout{"xyz_rgb_zeros", kXyzRgb, 200000, 1, Fill::zeros},
        Layout{"organised", kXyzRgb, 640, 48, Fill::random},
        Layout{"with_a_nan", kEverySize, 999, 1, Fill::some_nan}),
    [](const ::testing::TestParamInfo<Layout> &i) { return std::string(i.param.name); });

// ---- streams made by hand ----

// An LZF stream written instruction by instruction.
struct Stream {
    std::string bytes;
    uint64_t out = 0;

    // A run of literal bytes, in instructions of at most 32.
    Stream &literal(const std::string &b)
    {
        for (size_t i = 0; i < b.size(); i += 32) {
            std::string run = b.substr(i, 32);
            bytes += (char)(run.size() - 1);
            bytes += run;
        }
        out += b.size();
        return *this;
    }

    // A copy of len (2 to 264) bytes from back (1 to 8192) bytes ago.
    Stream &copy(unsigned back, unsigned len)
    {
        unsigned b = back - 1, l = len - 2;
        if (l < 7) {
            bytes += (char)((l << 5) | (b >> 8));
        } else {
            bytes += (char)((7 << 5) | (b >> 8));
            bytes += (char)(l - 7);
        }
        bytes += (char)(b & 0xff);
        out += len;
        return *this;
    }
};

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = (char)random();
    return s;
}

// A file of points of the header's fields whose body is the stream.
std::string handMade(const std::string &name, const std::string &fields, uint64_t points,
                     const Stream &s)
{
    std::string path = scratch() + "/" + name + ".pcd";
    uint32_t sizes[2] = {(uint32_t)s.bytes.size(), (uint32_t)s.out};
    std::ofstream(path, std::ios::binary)
        << fields << "WIDTH " << points << "\nHEIGHT 1\nPOINTS " << points
        << "\nDATA binary_compressed\n"
        << std::string((const char *)sizes, 8) << s.bytes;
    return path;
}

const char kXY[] = "FIELDS x y\nSIZE 4 2\nTYPE U U\nCOUNT 1 1\n";
const char kBytes[] = "FIELDS v w\nSIZE 1 1\nTYPE U U\nCOUNT 1 3\n";

struct HandMade {
    const char *name, *fields;
    uint64_t points;
    Stream stream;
};

void PrintTo(const HandMade &h, std::ostream *os) { *os << h.name; }

class HandMadeStream : public ::testing::TestWithParam<HandMade> {};

TEST_P(HandMadeStream, UnpacksAsPclDoes)
{
    const HandMade &h = GetParam();
    expectSameAsPcl(handMade(h.name, h.fields, h.points, h.stream));
}

// Output of at least n bytes past the window's size, of copies that
// reach the farthest back between short literals.
Stream farCopies(size_t n)
{
    Stream s;
    s.literal(randomBytes(8192, 1));
    for (unsigned i = 0; s.out < n; i++)
        s.copy(8192, 264).literal(randomBytes(1 + i % 31, i));
    return s;
}

// Copies of every distance from 1 to 40, each longer than its distance,
// so each repeats its own output.
Stream selfOverlapping()
{
    Stream s;
    s.literal(randomBytes(40, 2));
    for (unsigned back = 1; back <= 40; back++)
        s.copy(back, 2 + (back * 13) % 263).literal(randomBytes(3, back));
    return s;
}

Stream padTo(Stream s, uint64_t total)
{
    return s.literal(randomBytes((size_t)(total - s.out), 3));
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, HandMadeStream,
    ::testing::Values(
        // x is the first 12 bytes, y the last 6: the copy starts in x's
        // stretch and ends in y's.
        HandMade{"copy_across_a_field", kXY, 3, Stream().literal(randomBytes(10, 4)).copy(7, 8)},
        HandMade{"copy_across_every_field", kBytes, 20,
                 Stream().literal(randomBytes(15, 5)).copy(15, 60).literal("abcde")},
        HandMade{"copy_of_the_first_byte", kBytes, 2, Stream().literal("a").copy(1, 7)},
        HandMade{"copy_exactly_8_KiB_back", kBytes, (8192 + 264) / 4,
                 Stream().literal(randomBytes(8192, 6)).copy(8192, 264)},
        HandMade{"far_copies_past_the_window", kBytes, 700000 / 4, padTo(farCopies(699000), 700000)},
        HandMade{"copies_of_their_own_output", kXY, 2000, padTo(selfOverlapping(), 12000)},
        // Only the x y of the stream's first 6 bytes are points: PCL
        // reads no byte of a _ field from it.
        HandMade{"padding_after_the_fields", "FIELDS x y _\nSIZE 4 2 1\nTYPE U U U\nCOUNT 1 1 2\n", 1,
                 Stream().literal("abcdefgh")},
        HandMade{"padding_before_the_fields", "FIELDS _ x y\nSIZE 1 4 2\nTYPE U U U\nCOUNT 3 1 1\n", 5,
                 padTo(Stream().literal("0123456789").copy(10, 30), 45)}),
    [](const ::testing::TestParamInfo<HandMade> &i) { return std::string(i.param.name); });

// A copy from one byte before the stream's start, at each point of a
// stream, and a stream that stops one byte short or runs one byte over,
// are refused by both readers.
TEST(HandMadeStream, DamagedStreamsAreRefused)
{
    struct {
        const char *name;
        uint64_t points;
        Stream stream;
    } cases[] = {
        {"copy_before_the_start", 4, Stream().copy(1, 16)},
        {"copy_one_past_the_start", 4, Stream().literal("abc").copy(4, 13)},
        {"copy_one_past_8_KiB", 2049, Stream().literal(randomBytes(8191, 7)).copy(8192, 2).literal("abc")},
        {"one_byte_short", 4, Stream().literal("abc").copy(3, 12)},
        {"one_byte_over", 4, Stream().literal("abc").copy(3, 14)},
    };
    for (auto &c : cases) {
        // The header's size is the one the stream would unpack to if its
        // copies were good, so only the stream itself is wrong.
        uint64_t unpacked = c.points * 4;
        std::string path = scratch() + "/" + c.name + ".pcd";
        uint32_t sizes[2] = {(uint32_t)c.stream.bytes.size(), (uint32_t)unpacked};
        std::ofstream(path, std::ios::binary)
            << kBytes << "POINTS " << c.points << "\nDATA binary_compressed\n"
            << std::string((const char *)sizes, 8) << c.stream.bytes;
        Ours ours = readOurs(path);
        EXPECT_FALSE(ours.ok) << c.name;
        EXPECT_EQ("the compressed body is damaged", ours.why) << c.name;
        pcl::PCLPointCloud2 theirs;
        pcl::console::setVerbosityLevel(pcl::console::L_ALWAYS);
        EXPECT_GT(0, pcl::PCDReader().read(path, theirs)) << c.name;
    }
}

// With _ between two fields PCL puts each point's fields at the stride
// of the others alone, onto the next point's: refused, not guessed.
TEST(HandMadeStream, PaddingBetweenFieldsIsRefused)
{
    Ours r = readOurs(handMade("padding_between", "FIELDS x _ y\nSIZE 4 1 2\nTYPE U U U\nCOUNT 1 1 1\n", 3,
                               Stream().literal(randomBytes(21, 8))));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("padding between the fields of a compressed body", r.why);
}

} // namespace
