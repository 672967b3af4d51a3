// SPDX-License-Identifier: BSD-3-Clause
// The LAZ reader on files of the tests' encoder (testing/laz_writer.h):
// each gives exactly the LAS reader's cloud of the LAS file it was made
// from, over record formats, extra bytes, chunk sizes, item versions
// and tables missing; laz-perf decodes each to the LAS file's records
// byte for byte; hostile files through the real quorvel-prep are refused
// with a reason or read, never a crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "las_reader.h"
#include "las_sample.h"
#include "laz_writer.h"
#include "run_program.h"
#include "scratch.h"

namespace {

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

LasFile lasOf(unsigned minor, unsigned format, unsigned extra = 0)
{
    LasFile f;
    f.minor = minor;
    f.format = format;
    f.extraBytes = extra;
    f.vlrs = {10};
    return f;
}

// Times as scanners write them: rising by steps, a jump now and then, two
// sequences interleaved; so that every code of GPSTIME11 is used.
std::string withScannerTimes(std::string las, size_t points)
{
    const uint32_t at = (uint32_t)(unsigned char)las[96] | (uint32_t)(unsigned char)las[97] << 8 |
                        (uint32_t)(unsigned char)las[98] << 16 | (uint32_t)(unsigned char)las[99] << 24;
    const uint16_t length = (uint16_t)((unsigned char)las[105] | (unsigned char)las[106] << 8);
    for (size_t i = 0; i < points; i++) {
        double t = 1000.0 + (double)(i / 3) * 1e-5;
        if (i % 97 == 5)
            t += 1e6;  // far from the sequence
        if (i % 11 == 3)
            t = 5e8 + (double)i;  // a second sequence
        if (i % 13 == 0)
            t += (double)(i % 7) * 3e-6;
        lasPut(las, at + i * length + 20, t);
    }
    return las;
}

struct Case {
    const char *name;
    unsigned minor, format, extra;
    size_t points;
    LazLayout layout;
    bool alike = false;  // every point the first one: far more points than bytes
};

LazLayout layout(uint32_t chunk, unsigned version = 2)
{
    LazLayout l;
    l.chunkSize = chunk;
    l.itemVersion = version;
    return l;
}

std::vector<Case> readCases()
{
    std::vector<Case> cases;
    const char *formatNames[6] = {"f0", "f1", "f2", "f3", "f4", "f5"};
    for (unsigned format = 0; format <= 5; format++)
        for (unsigned version : {1u, 2u})
            cases.push_back({formatNames[format], format >= 4 ? 3u : 2u, format, 0, 2000, layout(500, version)});
    cases.push_back({"extra_bytes", 2, 1, 5, 1500, layout(50000)});
    cases.push_back({"extra_bytes_v1", 2, 3, 3, 1500, layout(50000, 1)});
    cases.push_back({"chunk_of_1", 2, 3, 0, 40, layout(1)});
    cases.push_back({"chunk_of_7", 2, 2, 0, 100, layout(7)});
    cases.push_back({"one_chunk_partly_full", 2, 0, 0, 3000, layout(50000)});
    LazLayout variable = layout(kLazVariableChunks);
    variable.variableChunks = {1, 300, 7, 999, 50};
    cases.push_back({"variable_chunks", 2, 3, 0, 1400, variable});
    LazLayout missing = layout(300);
    missing.tableMissing = true;
    cases.push_back({"table_missing", 2, 3, 0, 1000, missing});
    LazLayout early = layout(0);
    early.pointwiseWithoutChunks = true;
    cases.push_back({"early_without_chunks", 2, 1, 0, 1000, early});
    early.itemVersion = 1;
    cases.push_back({"early_without_chunks_v1", 2, 3, 2, 1000, early});
    cases.push_back({"no_points", 2, 3, 0, 0, layout(50000)});
    cases.push_back({"las14_format3", 4, 3, 0, 600, layout(100)});
    // Points packed tighter than a reader believes up front, read as they
    // decode: tabled, one stream, and layered.
    cases.push_back({"alike_in_chunks", 2, 3, 0, 60000, layout(20000), true});
    cases.push_back({"alike_in_one_stream", 2, 1, 0, 60000, early, true});
    cases.push_back({"alike_layered", 4, 7, 0, 60000, layout(20000, 3), true});
    return cases;
}

// Reads bytes through readLasCloud, as a file of the scratch folder.
class LazReading : public ScratchTest {
protected:
    bool read(const std::string &name, const std::string &bytes, pcl::PCLPointCloud2 &cloud, std::string *why,
              std::string *note = nullptr, const CloudBound &bound = CloudBound())
    {
        const std::string path = dir + "/" + name;
        writeFile(path, bytes);
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        ReadOptions options;
        options.bound = bound;
        ReadResult result;
        bool ok = readLasCloud(fd, bytes.size(), options, cloud, result);
        *why = result.why;
        if (note)
            *note = result.note;
        close(fd);
        return ok;
    }
};

class LazRead : public LazReading, public ::testing::WithParamInterface<Case> {};

std::string lasOfCase(const Case &c)
{
    const LasFile f = lasOf(c.minor, c.format, c.extra);
    if (c.alike) {
        std::string las = lasBytes(f, std::vector<LasPoint>(c.points, lasPoints(1, c.format, 5)[0]));
        const size_t at = las.size() - c.points * lasRecordLength(f), length = lasRecordLength(f);
        for (size_t i = 1; i < c.points; i++)
            las.replace(at + i * length, length, las, at, length);
        return las;
    }
    const std::string las = lasBytes(f, lasPoints(c.points, c.format, 5));
    return c.format == 0 || c.format == 2 ? las : withScannerTimes(las, c.points);
}

}  // namespace

// The same cloud, bit for bit, as the LAS reader makes of the source.
TEST_P(LazRead, GivesTheLasReadersCloud)
{
    const Case &c = GetParam();
    const std::string las = lasOfCase(c);
    const std::string laz = lazFromLas(las, c.layout);
    pcl::PCLPointCloud2 fromLas, fromLaz;
    std::string why, note;
    ASSERT_TRUE(read("in.las", las, fromLas, &why)) << why;
    if (c.alike) {
        ASSERT_LT(laz.size() * 8, c.points) << "the points must pack tighter than a reader believes";
    }
    ASSERT_TRUE(read("in.laz", laz, fromLaz, &why, &note)) << why;
    EXPECT_EQ(fromLaz.width, c.points);
    EXPECT_EQ(fromLaz.point_step, fromLas.point_step);
    EXPECT_EQ(fromLaz.fields.size(), fromLas.fields.size());
    EXPECT_TRUE(fromLaz.data == fromLas.data);
    EXPECT_EQ(!note.empty(), c.layout.tableMissing) << note;
}

INSTANTIATE_TEST_SUITE_P(Laz, LazRead, ::testing::ValuesIn(readCases()),
                         [](const auto &info) {
                             return std::string(info.param.name) + (info.param.layout.itemVersion == 1 &&
                                                                            info.param.format <= 5 &&
                                                                            std::string(info.param.name).size() == 2
                                                                        ? "_v1"
                                                                        : "");
                         });

namespace {

// Files read under a bound of 1000 points: chunks too large for every Nth
// chunk alone to keep within it are sampled a record in M, and so are the
// chunks kept beyond every Nth, at least 64 where a file has as many.
struct Bounded {
    const char *name;
    unsigned minor, format, version;
    uint32_t chunk;  // 0: the early compressor's one stream
    size_t points;
    bool asLas;      // every Nth point, as the LAS reader keeps
};

const Bounded kBounded[] = {
    {"one_chunk", 2, 3, 2, 50000, 20000, true},
    {"one_stream", 2, 1, 2, 0, 20000, true},
    {"layered_one_chunk", 4, 7, 3, 50000, 20000, true},
    {"few_large_chunks", 2, 3, 2, 7000, 20000, false},
    {"many_chunks", 2, 0, 2, 500, 20000, false},
    {"more_chunks_than_kept", 2, 3, 2, 100, 13000, false},
    {"layered_few_large_chunks", 4, 6, 3, 9000, 19999, false},
};

class LazBounded : public LazReading, public ::testing::WithParamInterface<Bounded> {};

}  // namespace

TEST_P(LazBounded, KeepsWithinTheBound)
{
    const Bounded &b = GetParam();
    const std::string las = lasBytes(lasOf(b.minor, b.format), lasPoints(b.points, b.format, 7));
    LazLayout l = layout(b.chunk, b.version);
    l.pointwiseWithoutChunks = b.chunk == 0;
    const CloudBound bound = {1000, 0};
    pcl::PCLPointCloud2 fromLas, fromLaz;
    std::string why;
    ASSERT_TRUE(read("in.las", las, fromLas, &why, nullptr, bound)) << why;
    ASSERT_TRUE(read("in.laz", lazFromLas(las, l), fromLaz, &why, nullptr, bound)) << why;
    EXPECT_GT(fromLaz.width, 500u);
    EXPECT_LE(fromLaz.width, 1000u);
    EXPECT_EQ(fromLaz.data.size(), (size_t)fromLaz.width * fromLaz.point_step);
    if (b.asLas) {
        EXPECT_TRUE(fromLaz.data == fromLas.data);
    }
    // The points kept are the file's, from across it: from every chunk,
    // or from 64 at least, not a few strips.
    pcl::PCLPointCloud2 whole;
    ASSERT_TRUE(read("all.las", las, whole, &why)) << why;
    const size_t step = whole.point_step;
    std::map<std::string, size_t> indexOf;
    for (size_t i = 0; i < whole.width; i++)
        indexOf[std::string((const char *)&whole.data[i * step], step)] = i;
    std::set<size_t> chunks;
    for (size_t i = 0; i < fromLaz.width; i++) {
        const auto at = indexOf.find(std::string((const char *)&fromLaz.data[i * step], step));
        ASSERT_NE(at, indexOf.end()) << "point " << i << " is none of the file's";
        chunks.insert(b.chunk ? at->second / b.chunk : 0);
    }
    const size_t all = b.chunk ? (b.points + b.chunk - 1) / b.chunk : 1;
    EXPECT_GE(chunks.size(), std::min<size_t>(all, 64));
}

INSTANTIATE_TEST_SUITE_P(Laz, LazBounded, ::testing::ValuesIn(kBounded),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// The point records of a LAS file, as they lie in it.
std::string recordsOf(const std::string &las)
{
    const uint32_t at = (uint32_t)(unsigned char)las[96] | (uint32_t)(unsigned char)las[97] << 8 |
                        (uint32_t)(unsigned char)las[98] << 16 | (uint32_t)(unsigned char)las[99] << 24;
    const uint16_t length = (uint16_t)((unsigned char)las[105] | (unsigned char)las[106] << 8);
    const uint32_t count = (uint32_t)(unsigned char)las[107] | (uint32_t)(unsigned char)las[108] << 8 |
                           (uint32_t)(unsigned char)las[109] << 16 | (uint32_t)(unsigned char)las[110] << 24;
    return las.substr(at, (size_t)count * length);
}

// The cases laz-perf reads: the chunked compressor's version 2 items of
// formats 0 to 3, with their tables.
std::vector<Case> oracleCases()
{
    std::vector<Case> out;
    for (const Case &c : readCases())
        if (c.format <= 3 && c.layout.itemVersion == 2 && !c.layout.pointwiseWithoutChunks &&
            !c.layout.tableMissing && c.points > 0)
            out.push_back(c);
    return out;
}

class LazPerf : public ScratchTest, public ::testing::WithParamInterface<Case> {};

}  // namespace

// laz-perf, written apart from this project from LASzip's own code,
// decodes every file the encoder makes to the LAS file's records.
TEST_P(LazPerf, DecodesTheEncodersFilesToTheLasRecords)
{
    const Case &c = GetParam();
    const std::string las = lasOfCase(c);
    writeFile(dir + "/in.laz", lazFromLas(las, c.layout));
    RunOptions o;
    o.setEnv["NODE_PATH"] = std::string(LAZ_PERF_DIR) + "/node_modules";
    o.timeLimit = 60;
    const RunResult r = runProgram({"node", LAZ_PERF_SCRIPT, dir + "/in.laz"}, o);
    ASSERT_EQ(r.status(), 0) << r;
    const std::string want = recordsOf(las);
    ASSERT_EQ(r.out.size(), want.size());
    size_t first = 0;
    while (first < want.size() && r.out[first] == want[first])
        first++;
    EXPECT_EQ(first, want.size()) << "first differing byte, in record " << first / (want.size() / c.points);
}

INSTANTIATE_TEST_SUITE_P(Laz, LazPerf, ::testing::ValuesIn(oracleCases()),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// A hostile change to a LAZ file of format 3 in chunks of 500, and what
// quorvel-prep must then do: refuse with the reason, or end either way
// (read, or refused) with no signal.
struct Hostile {
    const char *name;
    void (*change)(std::string &laz, size_t vlrData, size_t points);
    const char *reason;  // nullptr: read or refused, never a crash
    bool reads;
};

uint32_t u32At(const std::string &s, size_t at)
{
    return (uint32_t)(unsigned char)s[at] | (uint32_t)(unsigned char)s[at + 1] << 8 |
           (uint32_t)(unsigned char)s[at + 2] << 16 | (uint32_t)(unsigned char)s[at + 3] << 24;
}

const Hostile kHostile[] = {
    {"table_past_the_end", [](std::string &s, size_t, size_t p) { lasPut(s, p, (uint64_t)s.size() + 100); }, nullptr, true},
    {"table_before_the_points", [](std::string &s, size_t, size_t p) { lasPut(s, p, (uint64_t)10); }, nullptr, true},
    {"table_counts_more_than_the_header", [](std::string &s, size_t, size_t) { lasPut(s, kLasLegacyCount, (uint32_t)1500); },
     nullptr, true},
    {"chunk_of_2_31_points", [](std::string &s, size_t v, size_t) { lasPut(s, v + 12, (uint32_t)1 << 31); }, nullptr, false},
    {"unknown_item", [](std::string &s, size_t v, size_t) { lasPut(s, v + 34, (uint16_t)99); },
     "item 1 of 3 of the LASzip VLR is of type 99, not an item LAZ describes", false},
    {"item_version_3", [](std::string &s, size_t v, size_t) { lasPut(s, v + 38, (uint16_t)3); },
     "item 1 of 3 of the LASzip VLR (POINT10) is of version 3, not 1 to 2", false},
    {"coder_1", [](std::string &s, size_t v, size_t) { lasPut(s, v + 2, (uint16_t)1); },
     "the LASzip VLR names coder 1, not 0 (the arithmetic coder)", false},
    {"compressor_7", [](std::string &s, size_t v, size_t) { lasPut(s, v, (uint16_t)7); },
     "the LASzip VLR names compressor 7, not 1 (point-wise), 2 (point-wise in chunks) or 3 (layered in chunks)", false},
    {"chunk_size_0", [](std::string &s, size_t v, size_t) { lasPut(s, v + 12, (uint32_t)0); },
     "the LASzip VLR gives a chunk size of 0 points", false},
    {"vlr_cut_short", [](std::string &s, size_t v, size_t) { lasPut(s, v - 54 + 20, (uint16_t)20); },
     "the LASzip VLR is 20 bytes long, cut short of its 34 bytes before the items", false},
    {"flipped_stream_bytes",
     [](std::string &s, size_t, size_t p) {
         for (size_t i = p + 200; i < p + 4000; i += 37)
             s[i] = (char)~s[i];
     },
     nullptr, false},
    {"cut_inside_a_chunk", [](std::string &s, size_t, size_t p) { s.resize(p + (s.size() - p) / 2); }, nullptr, false},
    // A count some kilobytes cannot hold, in one chunk the chunk size allows:
    // nothing set aside for it before its points are decoded.
    {"count_far_beyond_the_bytes",
     [](std::string &s, size_t v, size_t) {
         lasPut(s, v + 12, (uint32_t)1 << 31);
         lasPut(s, kLasLegacyCount, (uint32_t)67108871);
     },
     nullptr, false},
};

class LazHostile : public ScratchTest, public ::testing::WithParamInterface<Hostile> {};

}  // namespace

TEST_P(LazHostile, RefusedWithAReasonOrReadNeverACrash)
{
    const Hostile &h = GetParam();
    const std::string las = lasBytes(lasOf(2, 3), lasPoints(2000, 3, 5));
    std::string laz = lazFromLas(las, layout(500));
    const size_t vlrData = laz.find("laszip encoded") - 2 + 54;
    h.change(laz, vlrData, u32At(laz, 96));
    writeFile(dir + "/in.laz", laz);
    RunOptions o;
    o.cwd = dir;
    const RunResult r = runMeasured({QUORVEL_PREP_BIN, "--up=none", "in.laz", "out.pcd"}, o);
    EXPECT_EQ(r.signal, 0) << r;
    EXPECT_FALSE(r.timedOut);
    if (h.reason) {
        EXPECT_EQ(r.err, std::string("quorvel-prep: cannot read in.laz: ") + h.reason + "\n");
    }
    if (h.reads)
        EXPECT_EQ(r.status(), 0) << r;
    else if (h.reason)
        EXPECT_EQ(r.status(), 1) << r;
    else
        EXPECT_TRUE(r.status() == 0 || r.status() == 1) << r;
    EXPECT_LE(r.peakKiB, 256 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Laz, LazHostile, ::testing::ValuesIn(kHostile),
                         [](const auto &info) { return std::string(info.param.name); });

// A LAS 1.4 LAZ file whose legacy point count disagrees with its 64-bit
// one is refused as its LAS file would be, before any chunk is read.
TEST_F(ScratchTest, LazCountsThatDisagreeAreRefused)
{
    const std::string las = lasBytes(lasOf(4, 7), lasPoints(2000, 7, 5));
    std::string laz = lazFromLas(las, layout(500, 3));
    lasPut(laz, kLasLegacyCount, (uint32_t)1999);
    writeFile(dir + "/in.laz", laz);
    RunOptions o;
    o.cwd = dir;
    const RunResult r = runProgram({QUORVEL_PREP_BIN, "--up=none", "in.laz", "out.pcd"}, o);
    EXPECT_EQ(r.status(), 1) << r;
    EXPECT_EQ(r.err, "quorvel-prep: cannot read in.laz: the legacy point count 1999 is not the point count 2000\n");
}

// A LAZ file is survey data as its LAS file is, z up, by its bytes
// whether or not its name says .laz.
TEST_F(ScratchTest, LazSurveyPatchStandsZUpThroughQuorvelPrep)
{
    const std::string las = lasBytes(lasOf(2, 1), lasPoints(3000, 1, 9));
    for (const char *name : {"patch.laz", "patch"}) {
        SCOPED_TRACE(name);
        writeFile(dir + "/" + name, lazFromLas(las, layout(1000)));
        RunOptions o;
        o.cwd = dir;
        const RunResult r = runProgram({QUORVEL_PREP_BIN, "--force", name, "out.pcd"}, o);
        ASSERT_EQ(r.status(), 0) << r;
        EXPECT_NE(r.out.find("up +z (a LAZ file), looked down on by 60 degrees"), std::string::npos) << r;
    }
}

namespace {

// A file's points that no table finds: the early compressor's one stream,
// and chunks with their table's offset left unwritten (point-wise and layered).
struct Untabled {
    const char *name;
    unsigned minor, format, version;
    bool oneStream;
};

const Untabled kUntabled[] = {
    {"one_stream", 2, 0, 2, true},
    {"chunks_without_table", 2, 0, 2, false},
    {"layered_chunks_without_table", 4, 6, 3, false},
};

class LazUntabledMemory : public ScratchTest, public ::testing::WithParamInterface<Untabled> {};

}  // namespace

// The real quorvel-prep reads points no table finds through a window of
// the file, not the whole of them: its peak over reading the same points
// from the LAS file stays a few MiB while the compressed points are more
// than 12 MiB (points at random, which compress little).
TEST_P(LazUntabledMemory, ReadsAWindowAtATimeNotThePoints)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps what is freed in quarantine, by design";
#endif
    const Untabled &u = GetParam();
    const size_t points = 800000;
    const std::string las = lasBytes(lasOf(u.minor, u.format), lasPoints(points, u.format, 3));
    LazLayout l = layout(u.oneStream ? 0 : 50000, u.version);
    l.pointwiseWithoutChunks = u.oneStream;
    l.tableMissing = !u.oneStream;
    const std::string laz = lazFromLas(las, l);
    ASSERT_GT(laz.size(), (size_t)12 << 20);
    writeFile(dir + "/in.las", las);
    writeFile(dir + "/in.laz", laz);
    RunOptions o;
    o.cwd = dir;
    const RunResult fromLas = runMeasured({QUORVEL_PREP_BIN, "--up=none", "in.las", "las.pcd"}, o);
    const RunResult fromLaz = runMeasured({QUORVEL_PREP_BIN, "--up=none", "in.laz", "laz.pcd"}, o);
    ASSERT_EQ(fromLas.status(), 0) << fromLas;
    ASSERT_EQ(fromLaz.status(), 0) << fromLaz;
    EXPECT_LE(fromLaz.peakKiB, fromLas.peakKiB + 6 * 1024) << "LAS " << fromLas.peakKiB << " KiB";
    std::ifstream a(dir + "/las.pcd", std::ios::binary), b(dir + "/laz.pcd", std::ios::binary);
    EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                           std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>()));
}

INSTANTIATE_TEST_SUITE_P(Laz, LazUntabledMemory, ::testing::ValuesIn(kUntabled),
                         [](const auto &info) { return std::string(info.param.name); });
