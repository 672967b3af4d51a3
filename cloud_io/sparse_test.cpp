// SPDX-License-Identifier: BSD-3-Clause
// Files whose apparent size is far larger than what they hold (sparse
// files of a few KiB on disk), made at test time, through every program
// that reads their format: each claim that memory cannot hold is refused
// with its size, each walk that leads nowhere is refused, and a picture of
// a huge file reads only what it keeps: every run within 10 s and 128 MiB.
// Then real files under limits of address space: wherever an allocation
// fails, the run ends with its status and a reason, never a signal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bounds.h"
#include "las_sample.h"
#include "run_program.h"
#include "scratch.h"

namespace {

// Seconds of the processor's time a run may take, and its memory, three
// times that in a build with the sanitizers: its own work, whatever else
// the machine is doing. The wall clock only stops a run that hangs.
#if defined(__SANITIZE_ADDRESS__)
const double kSeconds = 30;
const long kSlower = 3;  // AddressSanitizer's own bookkeeping, as fuzz/run_case.sh allows
#else
const double kSeconds = 10;
const long kSlower = 1;
#endif
// The converter's and the viewer's bound on a file that holds nothing;
// the thumbnailer's, what it reads a picture within.
const long kBoundKiB = kSlower * 128 * 1024, kThumbnailBoundKiB = kSlower * 256 * 1024;

// A cloud of this many bytes is just beyond what the system can give now,
// and so refused, yet within what a kernel that overcommits would grant.
uint64_t beyondMemoryNow() { return memoryAvailable() / 20 * 21 + (64u << 20); }

// Points of `step` bytes in the cloud for a claim beyond memory, and at
// least `least` of them, at most what a cloud holds.
uint64_t pointsBeyondMemory(uint64_t step, uint64_t least)
{
    return std::min<uint64_t>(UINT32_MAX, std::max(least, beyondMemoryNow() / step + 1));
}

struct SparseCase {
    const char *name, *file;
    std::string (*head)();  // the bytes at the start
    uint64_t (*size)();     // the apparent size
    // What each program must say: a part of its standard error, or
    // nullptr when it must end well (status 0), "-" when it is not run.
    const char *viewer, *prep, *thumbnail;
};

// ---- PCD ----

// Points of 40 bytes, in 86 GB at least: a picture read through every
// byte of it would take minutes.
const uint64_t kPcdStep = 40;
uint64_t pcdPoints() { return pointsBeyondMemory(kPcdStep, 2150000000u); }
std::string pcdHead()
{
    const std::string n = std::to_string(pcdPoints());
    return "FIELDS x y z pad\nSIZE 4 4 4 1\nTYPE F F F U\nCOUNT 1 1 1 28\nWIDTH " + n + "\nHEIGHT 1\nPOINTS " +
           n + "\nDATA binary\n";
}
uint64_t pcdSize() { return pcdHead().size() + pcdPoints() * kPcdStep; }

// ---- PLY ----

uint64_t plyVertices() { return pointsBeyondMemory(12, 4000000000u); }
std::string plyHead()
{
    return "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(plyVertices()) +
           "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
}
uint64_t plySize() { return plyHead().size() + plyVertices() * 12; }

// ---- LAS ----

// Format 0 records of 20 bytes, 28 in the cloud (x y z as doubles).
uint64_t lasPointsBeyond() { return pointsBeyondMemory(28, 1000000000u); }
std::string lasHeadFor(uint64_t count) { return lasHead(LasFile{}, count); }
std::string lasBeyondHead() { return lasHeadFor(lasPointsBeyond()); }
uint64_t lasBeyondSize() { return 227 + lasPointsBeyond() * 20; }

// The most points a header of 1.2 can claim, in an 86 GB file.
std::string lasHugeHead() { return lasHeadFor(UINT32_MAX); }
uint64_t lasHugeSize() { return 227 + (uint64_t)UINT32_MAX * 20; }

// 79.5 million empty VLRs before no points: 4.3 GB of them.
const uint32_t kManyVlrs = 79500000;
std::string lasVlrsHead()
{
    std::string s = lasHeadFor(0);
    lasPut(s, kLasVlrCount, kManyVlrs);
    lasPut(s, kLasPointOffset, (uint32_t)(227 + (uint64_t)kManyVlrs * 54));
    return s;
}
uint64_t lasVlrsSize() { return 227 + (uint64_t)kManyVlrs * 54; }

// 1.4: 50 million empty EVLRs after no points: 3 GB of them.
const uint32_t kManyEvlrs = 50000000;
std::string lasEvlrsHead()
{
    LasFile f;
    f.minor = 4, f.format = 6;
    std::string s = lasHead(f, 0);
    lasPut(s, kLasEvlrStart, (uint64_t)375);
    lasPut(s, kLasEvlrCount, kManyEvlrs);
    return s;
}
uint64_t lasEvlrsSize() { return 375 + (uint64_t)kManyEvlrs * 60; }

const char kBeyondMemory[] = "of memory this machine has free";

const SparseCase kCases[] = {
    {"pcd_binary_beyond_memory", "in.pcd", pcdHead, pcdSize, kBeyondMemory, kBeyondMemory, nullptr},
    {"ply_beyond_memory", "in.ply", plyHead, plySize, "-", kBeyondMemory, "read for a picture of it"},
    {"las_beyond_memory", "in.las", lasBeyondHead, lasBeyondSize, "-", kBeyondMemory, nullptr},
    {"las_86_gb_pictured", "in.las", lasHugeHead, lasHugeSize, "-", kBeyondMemory, nullptr},
    {"las_vlrs_by_the_million", "in.las", lasVlrsHead, lasVlrsSize, "-",
     "79500000 variable length records, more than the 65535", "79500000 variable length records"},
    {"las_evlrs_by_the_million", "in.las", lasEvlrsHead, lasEvlrsSize, "-",
     "50000000 extended variable length records, more than the 65535", "50000000 extended variable"},
};

class Sparse : public ScratchTest, public ::testing::WithParamInterface<SparseCase> {};

// A run must end by itself, without a signal, within the time and memory
// bounds, saying what the case expects.
void expectRun(const std::vector<std::string> &argv, const char *expected, const std::string &dir,
               long boundKiB = kBoundKiB)
{
    SCOPED_TRACE(argv[0]);
    RunOptions o;
    o.cwd = dir;
    o.timeLimit = 10 * kSeconds;
    RunResult r = runMeasured(argv, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(r.cpuSeconds, kSeconds);
    EXPECT_EQ(r.signal, 0) << r;
    if (expected) {
        EXPECT_EQ(r.status(), 1) << r;
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.status(), 0) << r;
    }
    EXPECT_GT(r.peakKiB, 0);
    EXPECT_LE(r.peakKiB, boundKiB) << "peak KiB";
}

TEST_P(Sparse, RefusedOrPicturedInSecondsAndLittleMemory)
{
    const SparseCase &c = GetParam();
    const std::string head = c.head(), in = path(c.file);
    const uint64_t size = c.size();
    ASSERT_GE(size, head.size());
    makeFile(c.file, head);
    ASSERT_EQ(truncate(in.c_str(), (off_t)size), 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(stat(in.c_str(), &st), 0);
    if ((uint64_t)st.st_blocks * 512 > (16u << 20))
        GTEST_SKIP() << "the scratch folder's file system makes no sparse files";
    if (strcmp(c.viewer, "-") != 0)
        expectRun({QUORVEL_BIN, c.file}, c.viewer, dir);
    expectRun({QUORVEL_PREP_BIN, c.file, "out.pcd"}, c.prep, dir);
    expectRun({QUORVEL_THUMBNAIL_BIN, "-s", "128", c.file, "out.png"}, c.thumbnail, dir, kThumbnailBoundKiB);
}

void PrintTo(const SparseCase &c, std::ostream *o) { *o << c.name; }

INSTANTIATE_TEST_SUITE_P(Files, Sparse, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- limits of address space ----

// Files of about 24 MiB of each format, their points of every value zero.
std::string pcdFile()
{
    const uint64_t n = 2000000;
    return "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH " + std::to_string(n) +
           "\nHEIGHT 1\nPOINTS " + std::to_string(n) + "\nDATA binary\n" + std::string(n * 12, '\0');
}
std::string plyFile()
{
    const uint64_t n = 2000000;
    return "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(n) +
           "\nproperty float x\nproperty float y\nproperty float z\nend_header\n" + std::string(n * 12, '\0');
}
std::string lasFile()
{
    const uint64_t n = 1200000;
    return lasHeadFor(n) + std::string(n * 20, '\0');
}
std::string textFile()
{
    std::string s;
    for (int i = 0; i < 4000000; i++)
        s += "0 0 0\n";
    return s;
}

TEST(MemoryLimits, EveryRunEndsWithItsStatusNeverASignal)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer sets aside more address space than any limit here";
#endif
    ScratchDir dir;
    const struct {
        const char *name;
        std::string (*bytes)();
        bool viewer;
    } files[] = {{"in.pcd", pcdFile, true}, {"in.ply", plyFile, false}, {"in.las", lasFile, false},
                 {"in.xyz", textFile, false}};
    for (const auto &f : files) {
        dir.makeFile(f.name, f.bytes());
        std::vector<std::vector<std::string>> programs = {{QUORVEL_PREP_BIN, "--force", f.name, "out.pcd"}};
        if (f.viewer)
            programs.push_back({QUORVEL_BIN, f.name});
        for (const auto &argv : programs)
            for (int mib = 96; mib <= 960; mib += 96) {
                SCOPED_TRACE(argv[0] + " " + f.name + " within " + std::to_string(mib) + " MiB");
                std::vector<std::string> limited = {"prlimit", "--as=" + std::to_string((uint64_t)mib << 20), "--"};
                limited.insert(limited.end(), argv.begin(), argv.end());
                RunOptions o;
                o.cwd = dir.path();
                o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
                RunResult r = runMeasured(limited, o);
                EXPECT_EQ(r.signal, 0) << r;
                EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r;
                if (r.exitCode == 1) {
                    EXPECT_NE(r.err.find(": "), std::string::npos) << "a reason: " << r.err;
                }
            }
    }
}

}  // namespace
