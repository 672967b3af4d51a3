// SPDX-License-Identifier: BSD-3-Clause
// LAS input on files written byte by byte (testing/las_sample): every
// version and record format read by readLasCloud and checked point for
// point; hostile files refused with their reason, in process and through
// the real quorvel-prep, within a memory bound that follows the file's
// size; the formats that the converter knows but does not read refused by
// name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <pcl/io/pcd_io.h>

#include "las_reader.h"
#include "run_program.h"
#include "scratch.h"
#include "las_sample.h"
#include "sample_clouds.h"

typedef pcl::PCLPointField F;

static void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class LasDir : public ScratchTest {
protected:
    // The bytes as a file, read by the reader.
    bool read(const std::string &bytes, pcl::PCLPointCloud2 &cloud, std::string *why,
              const CloudBound &bound = CloudBound())
    {
        const std::string path = dir + "/in.las";
        writeFile(path, bytes);
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        ReadOptions options;
        options.bound = bound;
        ReadResult result;
        bool ok = readLasCloud(fd, bytes.size(), options, cloud, result);
        *why = result.why;
        close(fd);
        return ok;
    }
};

template <class T> static T valueAt(const pcl::PCLPointCloud2 &c, size_t i, const F &f)
{
    T v;
    memcpy(&v, &c.data[i * c.point_step + f.offset], sizeof v);
    return v;
}

// ---- good files ----

struct GoodCase {
    const char *name;
    LasFile file;
    size_t points;
};

static LasFile las(unsigned minor, unsigned format, const std::function<void(LasFile &)> &more = {})
{
    LasFile f;
    f.minor = minor;
    f.format = format;
    if (more)
        more(f);
    return f;
}

static std::vector<GoodCase> goodCases()
{
    static const char *const formatNames[11] = {"format_0", "format_1", "format_2", "format_3",
                                                "format_4", "format_5", "format_6", "format_7",
                                                "format_8", "format_9", "format_10"};
    std::vector<GoodCase> cases;
    // Every format in 1.4, the version that has them all.
    for (unsigned format = 0; format <= 10; format++)
        cases.push_back({formatNames[format], las(4, format), 40});
    // Every version, with the last format it brought in.
    cases.push_back({"version_1_0", las(0, 1), 30});
    cases.push_back({"version_1_1", las(1, 1), 30});
    cases.push_back({"version_1_2", las(2, 3), 30});
    cases.push_back({"version_1_3", las(3, 5), 30});
    cases.push_back({"version_1_4", las(4, 10), 30});
    cases.push_back({"version_1_2_format_0", las(2, 0), 30});
    cases.push_back({"version_1_3_format_2", las(3, 2), 30});
    cases.push_back({"extra_bytes_legacy", las(2, 3, [](LasFile &f) { f.extraBytes = 7; }), 50});
    cases.push_back({"extra_bytes_wide", las(4, 7, [](LasFile &f) { f.extraBytes = 3; }), 50});
    cases.push_back({"extra_bytes_many", las(4, 6, [](LasFile &f) { f.extraBytes = 1000; }), 20});
    cases.push_back({"many_vlrs", las(2, 2, [](LasFile &f) {
                         for (unsigned i = 0; i < 300; i++)
                             f.vlrs.push_back(i % 7 == 0 ? 0 : i * 31 % 997);
                     }), 25});
    cases.push_back({"vlr_of_65535_bytes", las(3, 1, [](LasFile &f) { f.vlrs = {65535, 2}; }), 25});
    // The two bytes of 1.0's start signature, and other room before the
    // points that no record describes.
    cases.push_back({"bytes_before_the_points", las(0, 0, [](LasFile &f) {
                         f.vlrs = {10};
                         f.gapBeforePoints = 2;
                     }), 25});
    cases.push_back({"header_longer_than_its_version", las(2, 3, [](LasFile &f) {
                         f.headerExtra = 61;
                         f.vlrs = {5};
                     }), 25});
    cases.push_back({"evlrs", las(4, 8, [](LasFile &f) {
                         f.evlrs = {0, 100, 70000};
                         f.vlrs = {20};
                     }), 33});
    cases.push_back({"legacy_count_0_64_bit_count", las(4, 3, [](LasFile &f) { f.legacyCountZero = true; }), 45});
    cases.push_back({"64_bit_count_0_legacy_count", las(4, 3, [](LasFile &f) { f.countZero = true; }), 45});
    cases.push_back({"no_points", las(2, 3), 0});
    cases.push_back({"no_points_1_4_with_evlrs", las(4, 7, [](LasFile &f) { f.evlrs = {8}; }), 0});
    cases.push_back({"one_point", las(4, 6), 1});
    cases.push_back({"survey_coordinates", las(2, 3, [](LasFile &f) {
                         f.scale[0] = f.scale[1] = 0.001, f.scale[2] = 0.0001;
                         f.offset[0] = 512000, f.offset[1] = 5403000.5, f.offset[2] = -31.25;
                     }), 40});
    cases.push_back({"negative_and_odd_scales", las(4, 10, [](LasFile &f) {
                         f.scale[0] = -0.25, f.scale[1] = 1e-7, f.scale[2] = 3;
                         f.offset[2] = 1e-3;
                     }), 40});
    return cases;
}

class GoodLas : public LasDir, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodLas, ReadsEveryPoint)
{
    const LasFile &f = GetParam().file;
    const std::vector<LasPoint> points = lasPoints(GetParam().points, f.format);
    pcl::PCLPointCloud2 cloud;
    std::string why;
    ASSERT_TRUE(read(lasBytes(f, points), cloud, &why)) << why;

    std::vector<std::string> names;
    for (const F &field : cloud.fields)
        names.push_back(field.name);
    std::vector<std::string> expected = {"x", "y", "z", "intensity", "classification", "return_number"};
    if (lasHasColour(f.format))
        expected.insert(expected.end(), {"red", "green", "blue"});
    ASSERT_EQ(names, expected);
    uint32_t offset = 0;
    for (const F &field : cloud.fields) {
        EXPECT_EQ(field.offset, offset) << field.name;
        EXPECT_EQ(field.count, 1u) << field.name;
        const uint8_t type = field.name.size() == 1 ? F::FLOAT64
                             : field.name == "classification" || field.name == "return_number" ? F::UINT8
                                                                                               : F::UINT16;
        EXPECT_EQ(field.datatype, type) << field.name;
        offset += pcl::getFieldSize(field.datatype);
    }
    EXPECT_EQ(cloud.point_step, offset);
    EXPECT_EQ(cloud.width, points.size());
    EXPECT_EQ(cloud.height, 1u);
    EXPECT_EQ(cloud.row_step, cloud.point_step * cloud.width);
    ASSERT_EQ(cloud.data.size(), points.size() * cloud.point_step);
    EXPECT_TRUE(cloud.is_dense);

    for (size_t i = 0; i < points.size(); i++) {
        const LasPoint &p = points[i];
        const int32_t raw[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(valueAt<double>(cloud, i, cloud.fields[k]), (double)raw[k] * f.scale[k] + f.offset[k])
                << "point " << i << " " << cloud.fields[k].name;
        ASSERT_EQ(valueAt<uint16_t>(cloud, i, cloud.fields[3]), p.intensity) << "point " << i;
        ASSERT_EQ(valueAt<uint8_t>(cloud, i, cloud.fields[4]), p.classification) << "point " << i;
        ASSERT_EQ(valueAt<uint8_t>(cloud, i, cloud.fields[5]), p.returnNumber) << "point " << i;
        if (lasHasColour(f.format)) {
            ASSERT_EQ(valueAt<uint16_t>(cloud, i, cloud.fields[6]), p.red) << "point " << i;
            ASSERT_EQ(valueAt<uint16_t>(cloud, i, cloud.fields[7]), p.green) << "point " << i;
            ASSERT_EQ(valueAt<uint16_t>(cloud, i, cloud.fields[8]), p.blue) << "point " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Las, GoodLas, ::testing::ValuesIn(goodCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Beyond a bound, every Nth record is kept, each the very point the whole
// read makes; a record longer than the bound's bytes is refused.
TEST_F(LasDir, BeyondABoundEveryNthPointIsKept)
{
    const std::string bytes = lasBytes(las(4, 7), lasPoints(1001, 7));
    pcl::PCLPointCloud2 whole, kept;
    std::string why;
    ASSERT_TRUE(read(bytes, whole, &why)) << why;
    ASSERT_TRUE(read(bytes, kept, &why, {100, 0})) << why;
    ASSERT_EQ(kept.width, 91u);  // every 11th of 1001: 0, 11, ..., 990
    ASSERT_EQ(kept.point_step, whole.point_step);
    for (size_t i = 0; i < kept.width; i++)
        EXPECT_EQ(memcmp(&kept.data[i * kept.point_step], &whole.data[11 * i * whole.point_step], kept.point_step), 0)
            << "point " << i;
    EXPECT_FALSE(read(bytes, kept, &why, {0, 16}));
    EXPECT_EQ(why, "1001 points of " + std::to_string(whole.point_step) +
                       " bytes, more than the 16 bytes read for a picture of it");
}

// A scale so large that a coordinate is no longer finite: read as a
// value, and the cloud says it is not dense, so that the conversion
// drops the point as it drops PCD and PLY input's.
TEST_F(LasDir, CoordinatesBeyondDoublesMakeTheCloudNotDense)
{
    LasFile f = las(2, 0);
    f.scale[0] = 1e308;
    std::string bytes = lasBytes(f, lasPoints(3, 0));
    for (int k = 0; k < 6; k++)  // the extents, which would not be finite either
        lasPut(bytes, kLasMaxX + 8 * k, 0.0);
    pcl::PCLPointCloud2 cloud;
    std::string why;
    ASSERT_TRUE(read(bytes, cloud, &why)) << why;
    EXPECT_FALSE(cloud.is_dense);
    EXPECT_TRUE(isinf(valueAt<double>(cloud, 0, cloud.fields[0])));
}

// ---- hostile files ----

struct BadCase {
    const char *name;
    std::function<std::string()> bytes;
    std::string reason;  // what the refusal says
};

// A good file of format 3 (or the given one), changed by change.
static std::string changed(unsigned minor, const std::function<void(std::string &)> &change,
                           unsigned format = 3, size_t points = 4)
{
    LasFile f = las(minor, format);
    std::string s = lasBytes(f, lasPoints(points, format));
    change(s);
    return s;
}

static std::string withVlrs(const std::vector<unsigned> &lengths,
                            const std::function<void(std::string &)> &change)
{
    LasFile f = las(2, 3, [&](LasFile &g) { g.vlrs = lengths; });
    std::string s = lasBytes(f, lasPoints(4, 3));
    change(s);
    return s;
}

static std::string withEvlrs(const std::vector<uint64_t> &lengths,
                             const std::function<void(std::string &)> &change)
{
    LasFile f = las(4, 6, [&](LasFile &g) { g.evlrs = lengths; });
    std::string s = lasBytes(f, lasPoints(4, 6));
    change(s);
    return s;
}

static const double kNaN = std::numeric_limits<double>::quiet_NaN();
static const double kInf = std::numeric_limits<double>::infinity();
static const size_t kPoints12 = 227;  // where the points of a 1.2 file without VLRs start

static std::vector<BadCase> badCases()
{
    return {
        {"signature", [] { return changed(2, [](std::string &s) { s[3] = 'X'; }); },
         "not a LAS file: it starts 'LASX', not 'LASF'"},
        {"signature_only", [] { return std::string("LASF"); },
         "the file ends after 4 bytes, before the LAS version"},
        {"version_2_0", [] { return changed(2, [](std::string &s) { s[24] = 2, s[25] = 0; }); },
         "LAS version 2.0, not 1.0 to 1.4"},
        {"version_1_5", [] { return changed(2, [](std::string &s) { s[25] = 5; }); },
         "LAS version 1.5, not 1.0 to 1.4"},
        {"header_1_2_cut_short", [] { return changed(2, [](std::string &s) { s.resize(226); }); },
         "the file ends after 226 bytes, inside the LAS 1.2 header of 227 bytes"},
        {"header_1_4_cut_short", [] { return changed(4, [](std::string &s) { s.resize(300); }, 6, 0); },
         "the file ends after 300 bytes, inside the LAS 1.4 header of 375 bytes"},
        // A 1.4 file whose header is no longer than 1.3's: the fields of
        // 1.4 would be read from the VLRs or the points.
        {"header_size_of_1_3_in_1_4",
         [] { return changed(4, [](std::string &s) { lasPut(s, kLasHeaderSizeAt, (uint16_t)235); }); },
         "header size 235 is less than the 375 bytes of a LAS 1.4 header"},
        {"header_size_past_the_end",
         [] { return changed(2, [](std::string &s) { lasPut(s, kLasHeaderSizeAt, (uint16_t)60000); }); },
         "header size 60000 is more than the file's 363 bytes"},
        {"points_inside_the_header",
         [] { return changed(2, [](std::string &s) { lasPut(s, kLasPointOffset, (uint32_t)226); }); },
         "the point data offset 226 lies inside the header of 227 bytes"},
        {"points_past_the_end",
         [] { return changed(2, [](std::string &s) { lasPut(s, kLasPointOffset, (uint32_t)364); }); },
         "the point data offset 364 lies past the end of the file (363 bytes)"},
        {"laz_bit_7", [] { return changed(2, [](std::string &s) { s[kLasFormat] = (char)(0x80 | 3); }); },
         "a LAZ file (its record format's compression bits set) without the LASzip VLR"},
        {"laz_bit_6", [] { return changed(2, [](std::string &s) { s[kLasFormat] = (char)(0x40 | 1); }); },
         "a LAZ file (its record format's compression bits set) without the LASzip VLR"},
        {"laszip_vlr",
         [] {
             return withVlrs({34}, [](std::string &s) {
                 memcpy(&s[kPoints12 + 2], "laszip encoded\0\0", 16);
                 lasPut(s, kPoints12 + 18, (uint16_t)22204);
                 memset(&s[kPoints12 + 54], 0, 34);
             });
         },
         "the LASzip VLR names compressor 0, not 1 (point-wise), 2 (point-wise in chunks) or 3 (layered in chunks)"},
        {"format_11", [] { return changed(2, [](std::string &s) { s[kLasFormat] = 11; }); },
         "point data record format 11 is not 0 to 10"},
        {"record_length_0",
         [] { return changed(2, [](std::string &s) { lasPut(s, kLasRecordLengthAt, (uint16_t)0); }); },
         "point data record length 0 is less than the 34 bytes of record format 3"},
        {"record_length_shorter_than_the_format",
         [] { return changed(4, [](std::string &s) { lasPut(s, kLasRecordLengthAt, (uint16_t)66); }, 10); },
         "point data record length 66 is less than the 67 bytes of record format 10"},
        {"count_2_to_the_40",
         [] { return changed(4, [](std::string &s) { lasPut(s, kLasCount, (uint64_t)1 << 40); }, 6); },
         "1099511627776 point records of 30 bytes do not fit in the 120 bytes after the point data offset 375"},
        {"count_one_more_than_the_file_holds",
         [] { return changed(2, [](std::string &s) { lasPut(s, kLasLegacyCount, (uint32_t)5); }); },
         "5 point records of 34 bytes do not fit in the 136 bytes after the point data offset 227"},
        {"legacy_count_disagrees",
         [] { return changed(4, [](std::string &s) { lasPut(s, kLasLegacyCount, (uint32_t)3); }); },
         "the legacy point count 3 is not the point count 4"},
        // More points than a cloud holds, in a file that would hold them
        // if their records took no bytes: refused by the file's size.
        {"count_past_a_cloud",
         [] { return changed(4, [](std::string &s) { lasPut(s, kLasCount, (uint64_t)UINT32_MAX + 1); }, 6, 0); },
         "4294967296 point records of 30 bytes do not fit in the 0 bytes after the point data offset 375"},
        {"scale_0", [] { return changed(2, [](std::string &s) { lasPut(s, kLasScale + 8, 0.0); }); },
         "the y scale factor 0 is not a finite number other than 0"},
        {"scale_nan", [] { return changed(2, [](std::string &s) { lasPut(s, kLasScale, kNaN); }); },
         "the x scale factor nan is not a finite number other than 0"},
        {"scale_infinite", [] { return changed(2, [](std::string &s) { lasPut(s, kLasScale + 16, -kInf); }); },
         "the z scale factor -inf is not a finite number other than 0"},
        {"offset_nan", [] { return changed(2, [](std::string &s) { lasPut(s, kLasOffset + 16, kNaN); }); },
         "the z offset nan is not a finite number"},
        {"extent_infinite", [] { return changed(2, [](std::string &s) { lasPut(s, kLasMaxX + 24, kInf); }); },
         "the min y of the header is not a finite number"},
        {"vlr_count_past_the_points",
         [] { return withVlrs({10, 20}, [](std::string &s) { lasPut(s, kLasVlrCount, (uint32_t)3); }); },
         "3 variable length records of at least 54 bytes each do not fit in the 138 bytes between the header "
         "and the point data"},
        {"vlr_count_2_to_the_32_less_1",
         [] { return changed(2, [](std::string &s) { lasPut(s, kLasVlrCount, UINT32_MAX); }); },
         "4294967295 variable length records of at least 54 bytes each do not fit in the 0 bytes"},
        {"evlr_start_past_the_end",
         [] { return withEvlrs({5}, [](std::string &s) { lasPut(s, kLasEvlrStart, (uint64_t)s.size() + 1); }); },
         "the extended variable length records start at 561, outside the point data offset 375 to the end of "
         "the file (560 bytes)"},
        {"evlr_start_inside_the_points",
         [] { return withEvlrs({5}, [](std::string &s) { lasPut(s, kLasEvlrStart, (uint64_t)375 + 119); }); },
         "4 point records of 30 bytes do not fit in the 119 bytes after the point data offset 375 and before "
         "the extended variable length records"},
        {"evlr_length_past_the_end",
         [] { return withEvlrs({5, 5}, [](std::string &s) { lasPut(s, 495 + 65 + 20, (uint64_t)6); }); },
         "extended variable length record 2 of 2, of 6 bytes from offset 620, runs past the end of the file "
         "(625 bytes)"},
        {"evlr_length_2_to_the_64_less_1",
         [] { return withEvlrs({5}, [](std::string &s) { lasPut(s, 495 + 20, UINT64_MAX); }); },
         "extended variable length record 1 of 1, of 18446744073709551615 bytes from offset 555"},
        {"evlr_count_past_the_end",
         [] { return withEvlrs({5}, [](std::string &s) { lasPut(s, kLasEvlrCount, (uint32_t)2); }); },
         "2 extended variable length records of at least 60 bytes each do not fit in the 65 bytes after their "
         "start at 495"},
        // The reasons quote the file's bytes as every message does.
        {"signature_of_control_bytes", [] { return std::string("\x1b]0;\x07\x9b", 6); },
         "not a LAS file: it starts '\\x1b]0;', not 'LASF'"},
    };
}

class BadLas : public LasDir, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadLas, RefusedWithItsReason)
{
    pcl::PCLPointCloud2 cloud;
    std::string why;
    EXPECT_FALSE(read(GetParam().bytes(), cloud, &why));
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
    EXPECT_TRUE(cloud.data.empty() && cloud.fields.empty()) << "a refused read left a cloud";
}

INSTANTIATE_TEST_SUITE_P(Las, BadLas, ::testing::ValuesIn(badCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A file cut short after its size was taken: the read comes up short, in
// the VLRs, the EVLRs or the points, and is refused without a signal.
TEST_F(LasDir, AFileCutShortAfterItsSizeWasTakenIsRefused)
{
    LasFile vlrs = las(2, 3, [](LasFile &f) { f.vlrs = {100, 100}; });
    LasFile evlrs = las(4, 6, [](LasFile &f) { f.evlrs = {100}; });
    LasFile many = las(2, 0);
    struct {
        std::string bytes;
        size_t cutTo;
        std::string reason;
    } cases[] = {
        {lasBytes(vlrs, lasPoints(0, 3)), 227 + 154 + 10, "the file ends in variable length record 2 of 2"},
        {lasBytes(evlrs, lasPoints(4, 6)), 375 + 120 + 30, "the file ends in extended variable length record 1 of 1"},
        {lasBytes(many, lasPoints(200000, 0)), 227 + 20 * 150000 + 7, "the file ends in point record 150001 of 200000"},
    };
    for (const auto &c : cases) {
        writeFile(dir + "/cut.las", c.bytes.substr(0, c.cutTo));
        int fd = open((dir + "/cut.las").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        pcl::PCLPointCloud2 cloud;
        ReadResult result;
        EXPECT_FALSE(readLasCloud(fd, c.bytes.size(), ReadOptions(), cloud, result));
        EXPECT_NE(result.why.find(c.reason), std::string::npos) << result.why;
        EXPECT_TRUE(cloud.data.empty());
        close(fd);
    }
}

// ---- through the real program ----

// quorvel-prep IN out.pcd in dir, under /usr/bin/time, for its status and peak.
// The axes kept as they are unless asked, so that what is written can be
// held to what the file holds.
static RunResult runPrep(const std::string &dir, const std::string &in,
                         const std::string &up = "--up=none")
{
    RunOptions o;
    o.cwd = dir;
    return runMeasured({QUORVEL_PREP_BIN, up, in, "out.pcd"}, o);
}

static void expectRefusal(const std::string &dir, const std::string &name, const std::string &bytes,
                          const std::string &reason)
{
    writeFile(dir + "/" + name, bytes);
    RunResult r = runPrep(dir, name);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status(), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quorvel-prep: cannot read " + name + ": " + reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.pcd"));
    const long boundKiB = 128 * 1024 + 4 * (long)(bytes.size() / 1024);
    EXPECT_GT(r.peakKiB, 0);
    EXPECT_LE(r.peakKiB, boundKiB) << "peak KiB for a file of " << bytes.size() << " bytes";
    ::testing::Test::RecordProperty("peak_kib", std::to_string(r.peakKiB));
}

// A 1.4 file whose count is in its legacy field alone is read by it, and
// the converter says so; with both counts, it says nothing.
TEST_F(LasDir, ACountInTheLegacyFieldAloneIsReadWithANote)
{
    for (bool countZero : {true, false}) {
        LasFile f = las(4, 3, [&](LasFile &l) { l.countZero = countZero; });
        writeFile(dir + "/in.las", lasBytes(f, lasPoints(45, 3)));
        std::filesystem::remove(dir + "/out.pcd");
        RunResult r = runPrep(dir, "in.las");
        EXPECT_EQ(r.status(), 0) << r;
        EXPECT_NE(r.out.find("kept 45 of 45 points"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, countZero ? "quorvel-prep: in.las: a LAS 1.4 file with no 64-bit point count: read by its "
                                     "legacy count of 45\n"
                                   : "");
    }
}

// A record whose length runs past the point data ends the walk of the
// records, with a note: the points are read where the header puts them.
TEST_F(LasDir, ARecordRunningPastThePointsEndsTheWalkWithANote)
{
    struct {
        const char *name;
        uint16_t length;
        const char *note;
    } cases[] = {
        {"past_the_end", 60000,
         "variable length record 2 of 2, of 60000 bytes from offset 345, runs past the end of the file (501 "
         "bytes): the records end there, the points are read where the header puts them"},
        {"into_the_points", 21,
         "variable length record 2 of 2, of 21 bytes from offset 345, runs past the start of the point data at 365: "
         "the records end there, the points are read where the header puts them"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = withVlrs({10, 20}, [&](std::string &s) { lasPut(s, kPoints12 + 64 + 20, c.length); });
        pcl::PCLPointCloud2 cloud;
        std::string why;
        ASSERT_TRUE(read(bytes, cloud, &why)) << why;
        EXPECT_EQ(cloud.width, 4u);
        std::filesystem::remove(dir + "/out.pcd");
        RunResult r = runPrep(dir, "in.las");
        EXPECT_EQ(r.status(), 0) << r;
        EXPECT_EQ(r.err, "quorvel-prep: in.las: " + std::string(c.note) + "\n");
    }
}

class BadLasCli : public LasDir, public ::testing::WithParamInterface<BadCase> {};

// The whole reason, alone on its line: the table's are whole reasons
// where they are not cut for length.
TEST_P(BadLasCli, EndsWithStatus1AndTheReasonInBoundedMemory)
{
    writeFile(dir + "/in.las", GetParam().bytes());
    pcl::PCLPointCloud2 cloud;
    std::string why;
    ASSERT_FALSE(read(GetParam().bytes(), cloud, &why));
    expectRefusal(dir, "in.las", GetParam().bytes(), why);
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
}

// The files that would make a reader set aside the most before it finds
// the fault: a count of 2^32 - 1 in a file of 40 MB, one record short.
static std::string bigOneShort()
{
    LasFile f = las(2, 3);
    std::string s = lasBytes(f, lasPoints(1200000, 3));
    s.resize(s.size() - 1);
    lasPut(s, kLasLegacyCount, UINT32_MAX);
    return s;
}

static std::vector<BadCase> worstCases()
{
    std::vector<BadCase> cases;
    for (const BadCase &c : badCases())
        if (strncmp(c.name, "signature", 9) != 0 || std::string(c.name) == "signature_only")
            cases.push_back(c);  // the others are not LAS and go to the PCD reader
    cases.push_back({"big_count_of_2_to_the_32_less_1", bigOneShort,
                     "4294967295 point records of 34 bytes do not fit in the 40799999 bytes"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Las, BadLasCli, ::testing::ValuesIn(worstCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The formats that the converter knows by their first bytes and does not
// read, refused by name whatever the file is called; a file marked as
// LAZ without the LASzip VLR is refused whatever its name.
TEST_F(LasDir, OtherFormatsAreRefusedByName)
{
    const std::string gzip = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + std::string(40, 'x');
    const std::string e57 = std::string("ASTM-E57") + std::string(1016, '\0');
    const std::string gzipReason =
        "a gzip-compressed file: decompress it first (for example with gunzip); quorvel-prep reads PCD, PLY, LAS, LAZ and text point files";
    struct {
        const char *name;
        std::string bytes, reason;
    } cases[] = {
        {"in.laz", changed(2, [](std::string &s) { s[kLasFormat] = (char)0x83; }), "a LAZ file (its record format's compression bits set) without the LASzip VLR"},
        {"IN.LAZ", changed(2, [](std::string &s) { s[kLasFormat] = (char)0x83; }), "a LAZ file (its record format's compression bits set) without the LASzip VLR"},
        {"in.las", changed(2, [](std::string &s) { s[kLasFormat] = (char)0x83; }), "a LAZ file (its record format's compression bits set) without the LASzip VLR"},
        {"scan.e57", e57, "an E57 file: quorvel-prep reads PCD, PLY, LAS, LAZ and text point files"},
        {"scan.pcd", e57, "an E57 file: quorvel-prep reads PCD, PLY, LAS, LAZ and text point files"},
        {"cloud.pcd.gz", gzip, gzipReason},
        {"cloud.las", gzip, gzipReason},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefusal(dir, c.name, c.bytes, c.reason);
    }
}

// A survey's file of format 3 through the whole program: the coordinates
// far from the origin come from doubles, the 16-bit colour is scaled to
// 8 bits, and what it writes holds each point where the LAS file puts it.
TEST_F(LasDir, ConvertsALasFileWithColour)
{
    LasFile f = las(2, 3);
    f.scale[0] = f.scale[1] = f.scale[2] = 0.001;
    f.offset[0] = 512000, f.offset[1] = 5403000, f.offset[2] = 200;
    std::vector<LasPoint> points = lasPoints(500, 3);
    for (LasPoint &p : points)  // a survey's few hundred metres
        p.x %= 300000, p.y %= 300000, p.z %= 30000;
    writeFile(dir + "/in.las", lasBytes(f, points));
    RunResult r = runPrep(dir, "in.las");
    ASSERT_EQ(r.status(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("kept 500 of 500 points, 500 x 1; x y z from float64, colour from red green blue "
                         "(16-bit, scaled to 8)"),
              std::string::npos)
        << r.out;
    pcl::PCLPointCloud2 out;
    ASSERT_EQ(pcl::io::loadPCDFile(dir + "/out.pcd", out), 0);
    ASSERT_EQ(out.width, points.size());
    const F &rgb = fieldNamed(out, "rgb");
    for (size_t i = 0; i < points.size(); i++) {
        uint32_t c;
        memcpy(&c, &out.data[i * out.point_step + rgb.offset], 4);
        ASSERT_EQ(c & 0xffffff, (uint32_t)(points[i].red >> 8 << 16 | points[i].green >> 8 << 8 |
                                           points[i].blue >> 8))
            << "point " << i;
    }
    // Without --fit the points stay where the file puts them, as floats.
    for (int k = 0; k < 3; k++) {
        const F &axis = fieldNamed(out, std::string(1, "xyz"[k]));
        for (size_t i = 0; i < points.size(); i++) {
            const int32_t raw[3] = {points[i].x, points[i].y, points[i].z};
            const double v = (double)raw[k] * f.scale[k] + f.offset[k];
            ASSERT_EQ(getValue(out, i, axis), (double)(float)v) << "point " << i << " " << axis.name;
        }
    }
}

// Without colour, the colour map shows the intensity.
TEST_F(LasDir, ConvertsALasFileWithIntensityThroughTheColourMap)
{
    writeFile(dir + "/in.las", lasBytes(las(4, 6), lasPoints(100, 6)));
    RunResult r = runPrep(dir, "in.las");
    ASSERT_EQ(r.status(), 0) << r.err;
    EXPECT_NE(r.out.find("kept 100 of 100 points, 100 x 1; x y z from float64, colour map from intensity"),
              std::string::npos)
        << r.out;
}
