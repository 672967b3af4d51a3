// SPDX-License-Identifier: BSD-3-Clause
// COPC files of the tests' encoder (testing/copc_writer.h): read whole,
// every point, the cloud of the LAS file of the same points; under a
// bound, exactly the points of the octree's top levels that fit; hostile
// hierarchies read by the chunk table with the fault noted, never a
// crash; the real thumbnailer on one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "copc.h"
#include "copc_writer.h"
#include "las_reader.h"
#include "las_sample.h"
#include "run_program.h"
#include "scratch.h"

namespace {

struct Read {
    bool ok;
    pcl::PCLPointCloud2 cloud;
    std::string why, note;
};

Read readFile(const std::string &path, const CloudBound &bound = CloudBound())
{
    Read r;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    ReadOptions options;
    options.bound = bound;
    ReadResult result;
    r.ok = readLasCloud(fd, (uint64_t)lseek(fd, 0, SEEK_END), options, r.cloud, result);
    r.why = result.why;
    r.note = result.note;
    close(fd);
    return r;
}

// The cloud's points, each its bytes, sorted: the same set whatever the order.
std::vector<std::string> pointSet(const pcl::PCLPointCloud2 &c)
{
    std::vector<std::string> s;
    for (size_t i = 0; i < c.width; i++)
        s.emplace_back((const char *)c.data.data() + i * c.point_step, c.point_step);
    std::sort(s.begin(), s.end());
    return s;
}

// The LAS file of the points, as the COPC writer frames them.
std::string lasOfPoints(const std::vector<LasPoint> &points, unsigned format)
{
    LasFile f;
    f.minor = 4;
    f.format = format;
    f.offset[0] = 451000, f.offset[1] = 5412000, f.offset[2] = 200;
    return lasBytes(f, points);
}

struct CopcCase {
    const char *name;
    unsigned format;
    size_t points;
    CopcLayout layout;
};

CopcLayout layoutOf(unsigned format, uint32_t perNode, int32_t pageDepth)
{
    CopcLayout l;
    l.format = format, l.perNode = perNode, l.pageDepth = pageDepth;
    return l;
}

const CopcCase kCases[] = {
    {"format_6_one_page", 6, 6000, layoutOf(6, 200, -1)},
    {"format_7_child_pages", 7, 6000, layoutOf(7, 150, 2)},
    {"format_8_pages_from_level_1", 8, 4000, layoutOf(8, 100, 1)},
    {"a_root_alone", 6, 80, layoutOf(6, 100, -1)},
};

class CopcFile : public ScratchTest, public ::testing::WithParamInterface<CopcCase> {};

}  // namespace

TEST_P(CopcFile, WholeIsEveryPointOfTheLasFile)
{
    const CopcCase &c = GetParam();
    const std::vector<LasPoint> points = lasPoints(c.points, c.format, 3);
    const CopcWritten w = copcFromPoints(points, c.layout);
    const Read copc = readFile(makeFile("in.copc.laz", w.bytes));
    const Read las = readFile(makeFile("in.las", lasOfPoints(points, c.format)));
    ASSERT_TRUE(copc.ok) << copc.why;
    ASSERT_TRUE(las.ok) << las.why;
    EXPECT_EQ(copc.note, "");
    EXPECT_EQ(copc.cloud.width, c.points);
    EXPECT_TRUE(pointSet(copc.cloud) == pointSet(las.cloud));
}

// Under a bound the top levels that fit, whole: exactly their points.
TEST_P(CopcFile, UnderABoundIsTheTopLevelsThatFit)
{
    const CopcCase &c = GetParam();
    const std::vector<LasPoint> points = lasPoints(c.points, c.format, 3);
    const CopcWritten w = copcFromPoints(points, c.layout);
    const std::string file = makeFile("in.copc.laz", w.bytes);
    for (uint64_t most : {(uint64_t)c.points / 2, (uint64_t)c.points / 5, (uint64_t)250}) {
        SCOPED_TRACE(most);
        // The levels the writer made, and how many of them fit.
        std::vector<uint64_t> level(64);
        for (const CopcWrittenNode &n : w.nodes)
            level[n.depth] += n.points.size();
        uint64_t fit = 0;
        int32_t depth = 0;
        while (depth < 64 && level[depth] && fit + level[depth] <= most)
            fit += level[depth++];
        const Read r = readFile(file, CloudBound{most, 0});
        ASSERT_TRUE(r.ok) << r.why;
        if (most >= c.points) {  // within the bound: read whole
            EXPECT_EQ(r.note, "");
            EXPECT_EQ(r.cloud.width, c.points);
            continue;
        }
        if (depth == 0) {  // the root alone passes the bound: sampled as any LAZ file's
            EXPECT_EQ(r.note, "");
            EXPECT_LE(r.cloud.width, most + w.nodes.size());  // a record in M of each chunk kept
            continue;
        }
        EXPECT_EQ(r.note, "a COPC file: the top " + std::to_string(depth) + " levels of its octree read, " +
                              std::to_string(fit) + " of " + std::to_string(c.points) + " points");
        EXPECT_LE(r.cloud.width, most);
        std::vector<LasPoint> kept;
        for (const CopcWrittenNode &n : w.nodes)
            if (n.depth < depth)
                for (size_t i : n.points)
                    kept.push_back(points[i]);
        const Read want = readFile(makeFile("top.las", lasOfPoints(kept, c.format)));
        EXPECT_TRUE(pointSet(r.cloud) == pointSet(want.cloud));
    }
}

INSTANTIATE_TEST_SUITE_P(Copc, CopcFile, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// A change to a COPC file of format 6 with child pages from level 2, and
// what reading it under a bound must note (nullptr: read or refused,
// never a crash).
struct Hostile {
    const char *name;
    void (*change)(CopcWritten &w);
    const char *note;
};

// The entry of node i (in the writer's order) in its page: found by its
// chunk's offset.
size_t entryOf(const CopcWritten &w, size_t node)
{
    std::string offset(8, '\0');
    lasPut(offset, 0, w.nodes[node].offset);
    const size_t at = w.bytes.find(offset, w.rootPage);
    EXPECT_NE(at, std::string::npos);
    return at - 16;
}

const Hostile kHostile[] = {
    {"root_page_past_the_end", [](CopcWritten &w) { lasPut(w.bytes, kCopcInfoData + 40, (uint64_t)w.bytes.size() + 64); },
     "lies outside the file's"},
    {"root_page_runs_past_the_end", [](CopcWritten &w) { lasPut(w.bytes, kCopcInfoData + 48, (uint64_t)(w.bytes.size() / 32 + 1) * 32); },
     "lies outside the file's"},
    {"root_page_inside_the_header", [](CopcWritten &w) { lasPut(w.bytes, kCopcInfoData + 40, (uint64_t)100); },
     "lies outside the file's"},
    {"page_of_33_bytes", [](CopcWritten &w) { lasPut(w.bytes, kCopcInfoData + 48, (uint64_t)33); },
     "not a whole number of 32-byte entries"},
    {"child_page_names_the_root", [](CopcWritten &w) {
         const size_t ref = w.rootPage + w.rootPageSize - 32;  // the last root entry: a child page
         lasPut(w.bytes, ref + 16, w.rootPage);
         lasPut(w.bytes, ref + 24, (int32_t)w.rootPageSize);
     }, "names the page at"},
    {"chunk_outside_the_point_data", [](CopcWritten &w) { lasPut(w.bytes, entryOf(w, 0) + 16, (uint64_t)w.bytes.size() - 40); },
     "lies outside the point data"},
    {"chunk_inside_the_header", [](CopcWritten &w) { lasPut(w.bytes, entryOf(w, 0) + 16, (uint64_t)8); },
     "lies outside the point data"},
    {"chunk_longer_than_its_points", [](CopcWritten &w) { lasPut(w.bytes, entryOf(w, 1) + 24, (int32_t)20000); },
     "more than its"},
    {"counts_above_the_header", [](CopcWritten &w) { lasPut(w.bytes, entryOf(w, 1) + 28, (int32_t)1000000); },
     "more points than the header's"},
    {"depth_33", [](CopcWritten &w) { lasPut(w.bytes, entryOf(w, 1), (int32_t)33); }, "lies at depth 33"},
    {"key_outside_its_level", [](CopcWritten &w) { lasPut(w.bytes, entryOf(w, 1) + 4, (int32_t)2); },
     "outside its level's 2 cells a side"},
    {"count_below_minus_1", [](CopcWritten &w) { lasPut(w.bytes, entryOf(w, 1) + 28, (int32_t)-7); }, "gives -7 points"},
    // Within the file and the counts, but not where the node's chunk is.
    {"chunk_at_another_node", [](CopcWritten &w) { lasPut(w.bytes, entryOf(w, 1) + 16, w.nodes[2].offset + 5); }, nullptr},
    {"chunk_counts_swapped", [](CopcWritten &w) {
         lasPut(w.bytes, entryOf(w, 1) + 28, (int32_t)w.nodes[0].points.size());
         lasPut(w.bytes, entryOf(w, 0) + 28, (int32_t)w.nodes[1].points.size());
     }, nullptr},
};

class CopcHostile : public ScratchTest, public ::testing::WithParamInterface<Hostile> {};

}  // namespace

TEST_P(CopcHostile, NotedAndReadByTheChunkTableOrRefusedNeverACrash)
{
    const Hostile &h = GetParam();
    CopcWritten w = copcFromPoints(lasPoints(6000, 6, 3), layoutOf(6, 150, 2));
    h.change(w);
    const Read r = readFile(makeFile("in.copc.laz", w.bytes), CloudBound{3000, 0});
    if (h.note) {
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_NE(r.note.find(h.note), std::string::npos) << r.note;
        EXPECT_NE(r.note.find(": its chunks were read as a LAZ file's"), std::string::npos) << r.note;
    }
    if (r.ok)
        EXPECT_LE(r.cloud.width, 6000u);
    else
        EXPECT_FALSE(r.why.empty());
}

INSTANTIATE_TEST_SUITE_P(Copc, CopcHostile, ::testing::ValuesIn(kHostile),
                         [](const auto &info) { return std::string(info.param.name); });

// The real thumbnailer pictures a COPC file from its top levels.
TEST_F(ScratchTest, CopcThumbnailFromTheTopLevels)
{
    const CopcWritten w = copcFromPoints(lasPoints(20000, 7, 4), layoutOf(7, 500, 2));
    makeFile("in.copc.laz", w.bytes);
    RunOptions o;
    o.cwd = dir;
    const RunResult r = runMeasured({QUORVEL_THUMBNAIL_BIN, "-s", "64", "in.copc.laz", "out.png"}, o);
    ASSERT_EQ(r.status(), 0) << r;
#if !defined(__SANITIZE_ADDRESS__)  // which keeps what is freed in quarantine, by design
    EXPECT_LE(r.peakKiB, 256 * 1024);
#endif
}
