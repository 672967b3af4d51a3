// The loader against the real PCL reader: what it prints, byte for byte,
// and what it leaves for the drawing, on good clouds and on files that
// PCL's reader alone would crash, hang or misread on.
#include "test_support.h"

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char kHead[] = "VERSION 0.7\n";

// A PCD header for n points of the given fields, all of one size and type.
std::string header(const std::string &fields, const std::string &sizes, const std::string &types,
                   const std::string &counts, unsigned w, unsigned h, unsigned long long points,
                   const std::string &data)
{
    std::ostringstream s;
    s << kHead << "FIELDS " << fields << "\nSIZE " << sizes << "\nTYPE " << types
      << "\nCOUNT " << counts << "\nWIDTH " << w << "\nHEIGHT " << h
      << "\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " << points << "\nDATA " << data << "\n";
    return s.str();
}

std::string summary(int n, unsigned w, unsigned h, const std::string &names, int fields)
{
    std::ostringstream s;
    s << "Loaded " << n << " data points \nin a data vector of " << w << " x " << h
      << "\nwith the following fields: " << names << "\nFields in cloudmsg  " << fields << " \n";
    return s.str();
}

const std::string kFieldsError = "ERROR PCD->fields option not yet implemented\n";

// Patches 4 bytes at the start of a binary_compressed body.
std::string patchCompressed(const std::string &path, int which, uint32_t value)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t body = bytes.find("DATA binary_compressed\n") + strlen("DATA binary_compressed\n");
    memcpy(&bytes[body + 4 * which], &value, 4);
    return writeFixture("patched.pcd", bytes);
}

struct LoadCase {
    const char *name;
    std::function<std::string()> fixture; // writes the file, returns its path
    std::string out;                      // exact standard output
    int result, points, color;
};

class Loader : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override { resetLoaderState(); }
};

TEST_P(Loader, PrintsAndPublishesExactly)
{
    const LoadCase &c = GetParam();
    std::string path = c.fixture();
    ASSERT_LT(path.size(), (size_t)PATH_MAX);
    strcpy(dataFileName, path.c_str());
    int result = 0;
    std::string out = captureStdout([&] { result = loadPCDFile(); });
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.points, NoPt3D);
    EXPECT_EQ(c.color, cloudColor);
    if (c.result == 0) {
        EXPECT_EQ((float *)cloudtmp->data.data(), ptsData);
    } else {
        EXPECT_EQ(nullptr, ptsData);
    }
}

std::string asciiPlain()
{
    return writeFixture("plain.pcd", header("x y z", "4 4 4", "F F F", "1 1 1", 3, 1, 3, "ascii") +
                                         "1 2 3\n-0.5 0.25 4\n0 0 0\n");
}

std::string wrappedBinary()
{
    // 65536 x 65537 wraps to 65536 in 32 bits, so PCL accepts the
    // header and reads 65536 points.
    return writeFixture("wrapped.pcd", header("x y z", "4 4 4", "F F F", "1 1 1", 65536, 65537,
                                              65536, "binary") +
                                           std::string(65536 * 12, '\0'));
}

std::string directory()
{
    std::string d = scratchDir() + "/a_directory.pcd";
    mkdir(d.c_str(), 0700);
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Good, Loader,
    ::testing::Values(
        LoadCase{"plain_ascii", asciiPlain, summary(3, 3, 1, "x y z", 3), 0, 3, -1},
        LoadCase{"colour_binary", [] { return makeCloud("c.pcd", "-c 10"); },
                 summary(10, 10, 1, "x y z rgb", 4), 0, 10, 1},
        LoadCase{"organised_640x480", [] { return makeCloud("o.pcd", "-w 640 307200"); },
                 summary(307200, 640, 480, "x y z", 3), 0, 307200, -1},
        LoadCase{"colour_compressed", [] { return makeCloud("cc.pcd", "-c -f binary_compressed 999"); },
                 summary(999, 999, 1, "x y z rgb", 4), 0, 999, 1},
        LoadCase{"empty_cloud",
                 [] { return writeFixture("empty.pcd", header("x y z", "4 4 4", "F F F", "1 1 1",
                                                              0, 1, 0, "ascii")); },
                 summary(0, 0, 1, "x y z", 3), 0, 0, -1},
        LoadCase{"any_three_names",
                 [] { return writeFixture("names.pcd", header("a b intensity", "4 4 4", "F U I",
                                                              "1 1 1", 1, 1, 1, "ascii") +
                                                           "1 2 3\n"); },
                 summary(1, 1, 1, "a b intensity", 3), 0, 1, -1}),
    [](const ::testing::TestParamInfo<LoadCase> &i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FieldCount, Loader,
    ::testing::Values(
        LoadCase{"two_fields",
                 [] { return writeFixture("two.pcd", header("x y", "4 4", "F F", "1 1", 2, 1, 2,
                                                            "ascii") + "1 2\n3 4\n"); },
                 summary(2, 2, 1, "x y", 2) + kFieldsError, -1, 2, 0},
        LoadCase{"five_fields",
                 [] { return writeFixture("five.pcd", header("x y z rgb i", "4 4 4 4 4",
                                                             "F F F F F", "1 1 1 1 1", 1, 1, 1,
                                                             "ascii") + "1 2 3 4 5\n"); },
                 summary(1, 1, 1, "x y z rgb i", 5) + kFieldsError, -1, 1, 0}),
    [](const ::testing::TestParamInfo<LoadCase> &i) { return std::string(i.param.name); });

// Files on which the bare reader crashes, hangs or overflows: each is a
// failed read, or a cloud refused for a layout the drawing cannot read.
INSTANTIATE_TEST_SUITE_P(
    Refused, Loader,
    ::testing::Values(
        LoadCase{"missing_file", [] { return scratchDir() + "/no_such.pcd"; }, "test error\n", -1, 0, 0},
        LoadCase{"empty_file", [] { return writeFixture("zero.pcd", ""); }, "test error\n", -1, 0, 0},
        LoadCase{"text_file", [] { return writeFixture("notes.pcd", "just some notes\nabout a scan\n"); },
                 "test error\n", -1, 0, 0},
        LoadCase{"directory", directory, "test error\n", -1, 0, 0},
        LoadCase{"fifo",
                 [] {
                     std::string p = scratchDir() + "/fifo.pcd";
                     mkfifo(p.c_str(), 0600);
                     return p;
                 },
                 "test error\n", -1, 0, 0},
        LoadCase{"device", [] { return std::string("/dev/zero"); }, "test error\n", -1, 0, 0},
        LoadCase{"compressed_size_past_the_end",
                 [] { return patchCompressed(makeCloud("lie1.pcd", "-f binary_compressed 500"), 0, 0x7fffffff); },
                 "test error\n", -1, 0, 0},
        LoadCase{"compressed_size_disagrees",
                 [] { return patchCompressed(makeCloud("lie2.pcd", "-f binary_compressed 500"), 1, 500 * 12 * 4); },
                 "test error\n", -1, 0, 0},
        LoadCase{"wrapped_width_times_height", wrappedBinary,
                 summary(65536, 65536, 65537, "x y z", 3) +
                     "ERROR PCD->layout 65536 x 65537 points are too many\n",
                 -1, 65536, 0},
        LoadCase{"one_byte_fields",
                 [] { return writeFixture("u8.pcd", header("x y z", "1 1 1", "U U U", "1 1 1", 2, 1, 2,
                                                           "ascii") + "1 2 3\n4 5 6\n"); },
                 summary(2, 2, 1, "x y z", 3) + "ERROR PCD->layout 3 bytes per point found, 12 expected\n",
                 -1, 2, 0},
        LoadCase{"eight_byte_fields",
                 [] { return writeFixture("f64.pcd", header("x y z rgb", "8 8 8 4", "F F F F", "1 1 1 1",
                                                            1, 1, 1, "ascii") + "1 2 3 4\n"); },
                 summary(1, 1, 1, "x y z rgb", 4) + "ERROR PCD->layout 28 bytes per point found, 16 expected\n",
                 -1, 1, 0}),
    [](const ::testing::TestParamInfo<LoadCase> &i) { return std::string(i.param.name); });

TEST(LoaderData, PointsAreTheFileValuesInPlace)
{
    resetLoaderState();
    strcpy(dataFileName, asciiPlain().c_str());
    captureStdout([] { loadPCDFile(); });
    ASSERT_NE(nullptr, ptsData);
    const float want[9] = {1, 2, 3, -0.5f, 0.25f, 4, 0, 0, 0};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(want[i], ptsData[i]) << i;
}

TEST(LoaderData, ColourBytesSitBehindEachPoint)
{
    // rgb 0x00302010 as an unsigned field: bytes 0x10 0x20 0x30 in memory.
    resetLoaderState();
    std::string path = writeFixture("rgb.pcd", header("x y z rgb", "4 4 4 4", "F F F U", "1 1 1 1",
                                                      1, 1, 1, "ascii") + "0.5 0 -1 3153936\n");
    strcpy(dataFileName, path.c_str());
    captureStdout([] { loadPCDFile(); });
    ASSERT_EQ(1, cloudColor);
    const unsigned char *b = (const unsigned char *)(ptsData + 3);
    EXPECT_EQ(0.5f, ptsData[0]);
    EXPECT_EQ(-1.0f, ptsData[2]);
    EXPECT_EQ(0x10, b[0]);
    EXPECT_EQ(0x20, b[1]);
    EXPECT_EQ(0x30, b[2]);
}

// A header of 200,000 field names: joining them as pcl::getFieldsList
// does copies the list so far for every name, and PCL's read() does so
// once more for a debug line, some 12 s in all. The loader prints the
// same list and refuses the cloud in a fraction of that.
TEST(LoaderTime, FieldNamesTakeLinearTime)
{
    const int n = 200000;
    std::string names, sizes, types, counts, values;
    for (int i = 0; i < n; i++) {
        const char *sep = i ? " " : "";
        names += sep + std::string("f") + std::to_string(i);
        sizes += sep + std::string("4");
        types += sep + std::string("F");
        counts += sep + std::string("1");
        values += sep + std::string("0");
    }
    std::string path = writeFixture("many.pcd", header(names, sizes, types, counts, 1, 1, 1, "ascii") +
                                                    values + "\n");
    resetLoaderState();
    strcpy(dataFileName, path.c_str());
    int result = 0;
    auto start = std::chrono::steady_clock::now();
    std::string out = captureStdout([&] { result = loadPCDFile(); });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(summary(1, 1, 1, names, n) + kFieldsError, out);
    EXPECT_EQ(-1, result);
    EXPECT_LT(seconds, 3.0);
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

// How far the peak of address space rises while f runs, in KiB, in a
// child process of its own (a peak never comes down).
long addressSpaceRise(const std::function<void()> &f)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        long before = addressSpacePeak();
        f();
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

// PCL's ascii reader sets aside a word (32 bytes) for every value of a
// point before it reads a line, even for a cloud of no points. A field of
// size 0 with 10^8 values keeps the points small, and would have it set
// aside 3.2 GB: address space it never touches, so that only the peak of
// address space shows it, not resident memory.
TEST(LoaderMemory, ValuesOfAPointAreBoundedByTheBody)
{
    struct {
        unsigned points;
        std::string body, out;
    } cases[] = {
        {0, "", summary(0, 0, 1, "x y z", 3) + "ERROR PCD->layout 8 bytes per point found, 12 expected\n"},
        {1, "1 2 3\n", "test error\n"},
    };
    for (const auto &c : cases) {
        std::string path = writeFixture("values.pcd", header("x y z", "4 4 0", "F F F", "1 1 100000000",
                                                             c.points, 1, c.points, "ascii") +
                                                          c.body);
        resetLoaderState();
        strcpy(dataFileName, path.c_str());
        long rise = addressSpaceRise([] { captureStdout([] { loadPCDFile(); }); });
        EXPECT_GE(rise, 0) << c.points << " points";
        EXPECT_LT(rise, 256 * 1024) << c.points << " points";
        EXPECT_EQ(c.out, captureStdout([] { loadPCDFile(); })) << c.points << " points";
    }
}

} // namespace
