// SPDX-License-Identifier: BSD-3-Clause
// The loader against the real PCL reader: what it prints, byte for byte,
// and what it leaves for the drawing, on good clouds and on files that
// PCL's reader alone would crash, hang or misread on.
#include "test_support.h"

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Nothing is checked against anything else here: the four lists are words split by spaces, one
    // per field, and w, h and points are written as given. DATA comes last, so a caller appends
    // the point rows straight to the returned text.
    std::ostringstream s;
    s << kHead << "FIELDS " << fields << "\nSIZE " << sizes << "\nTYPE " << types
      << "\nCOUNT " << counts << "\nWIDTH " << w << "\nHEIGHT " << h
      << "\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " << points << "\nDATA " << data << "\n";
    return s.str();
}

// The text takeCloud prints before it checks fields or layout, so a refused cloud shows it too,
// with the error line after it. The space before two of the newlines and the double space after
// "cloudmsg" are part of the exact match.
std::string summary(int n, unsigned w, unsigned h, const std::string &names, int fields)
{
    std::ostringstream s;
    s << "Loaded " << n << " data points \nin a data vector of " << w << " x " << h
      << "\nwith the following fields: " << names << "\nFields in cloudmsg  " << fields << " \n";
    return s.str();
}

const std::string kFieldsError = "ERROR PCD->fields option not yet implemented\n";

// One row of the tables below. The fixture is a function, so its file is written when the test
// runs, not when the table is built. For a cloud that was read, points is its count even if it is
// then refused; color is -1 for three fields, 1 for four and 0 after a refusal.
struct LoadCase {
    const char *name;
    std::function<std::string()> fixture; // writes the file, returns its path
    std::string out;                      // exact standard output
    int result, points, color;
};

// The loader publishes through globals, and takeCloud leaves ptsData and cloudColor untouched when
// it refuses. Without a reset before each case, a refusal would show the values of the load before
// it.
class Loader : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override { resetLoaderState(); }
};

TEST_P(Loader, PrintsAndPublishesExactly)
{
    const LoadCase &c = GetParam();
    std::string path = c.fixture();
    // strcpy has no bound of its own and dataFileName holds PATH_MAX bytes; strictly less leaves
    // room for the terminating zero. ASSERT leaves the test before the copy.
    ASSERT_LT(path.size(), (size_t)PATH_MAX);
    strcpy(dataFileName, path.c_str());
    int result = 0;
    std::string out = captureStdout([&] { result = loadPCDFile(); });
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.result, result);
    // Compared after a refusal as well, since takeCloud sets NoPt3D ahead of its checks:
    // two_fields expects result -1 with 2 points.
    EXPECT_EQ(c.points, NoPt3D);
    EXPECT_EQ(c.color, cloudColor);
    if (c.result == 0) {
        // The same address, not equal contents: the drawing reads the cloud's own buffer, so
        // ptsData is good only while that buffer is neither freed nor resized.
        EXPECT_EQ((float *)cloudtmp->data.data(), ptsData);
    } else {
        // ptsData is assigned last in takeCloud, after the field and layout checks, so a refusal
        // leaves the null of the reset.
        EXPECT_EQ(nullptr, ptsData);
    }
}

std::string asciiPlain()
{
    // Each value has an exact float form, which lets PointsAreTheFileValuesInPlace compare with
    // plain equality. A value such as 0.1 would bring rounding into that test.
    return writeFixture("plain.pcd", header("x y z", "4 4 4", "F F F", "1 1 1", 3, 1, 3, "ascii") +
                                         "1 2 3\n-0.5 0.25 4\n0 0 0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Good, Loader,
    ::testing::Values(
        LoadCase{"plain_ascii", asciiPlain, summary(3, 3, 1, "x y z", 3), 0, 3, -1},
        LoadCase{"colour_binary", [] { return makeCloud("c.pcd", {"-c"}, "10"); },
                 summary(10, 10, 1, "x y z rgb", 4), 0, 10, 1},
        LoadCase{"organised_640x480", [] { return makeCloud("o.pcd", {"-w", "640"}, "307200"); },
                 summary(307200, 640, 480, "x y z", 3), 0, 307200, -1},
        LoadCase{"colour_compressed",
                 [] { return makeCloud("cc.pcd", {"-c", "-f", "binary_compressed"}, "999"); },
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

// The field count is checked before the layout, so two fields of 4 bytes (8 a point, not 12) give
// the fields error alone and no layout line.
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

// Clouds the reader takes but the drawing cannot read: refused after the
// summary. (Files the reader refuses are pcd_reader_test's and the
// corpus's.)
INSTANTIATE_TEST_SUITE_P(
    Layout, Loader,
    ::testing::Values(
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
    // A plain TEST has no SetUp from Loader, so the reset is called by hand.
    resetLoaderState();
    strcpy(dataFileName, asciiPlain().c_str());
    captureStdout([] { loadPCDFile(); });
    // The load's result is dropped above; a pointer that is not null stands for success, and the
    // reads below depend on it.
    ASSERT_NE(nullptr, ptsData);
    // Three points of three floats with no gap between them, the 12-byte step that the drawing
    // walks.
    const float want[9] = {1, 2, 3, -0.5f, 0.25f, 4, 0, 0, 0};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(want[i], ptsData[i]) << i;
}

TEST(LoaderData, ColourBytesSitBehindEachPoint)
{
    // rgb 0x00302010 as an unsigned field: bytes 0x10 0x20 0x30 in memory.
    resetLoaderState();
    // 3153936 is 0x302010. Type U keeps the digits as an integer; under F the bytes would be those
    // of the float 3153936.0 and the checks below would not hold.
    std::string path = writeFixture("rgb.pcd", header("x y z rgb", "4 4 4 4", "F F F U", "1 1 1 1",
                                                      1, 1, 1, "ascii") + "0.5 0 -1 3153936\n");
    strcpy(dataFileName, path.c_str());
    captureStdout([] { loadPCDFile(); });
    ASSERT_EQ(1, cloudColor);
    // Three floats on is byte 12, where the fourth field starts. The drawing passes b[2], b[1],
    // b[0] to glColor3ub, so this point has red 0x30, green 0x20 and blue 0x10.
    const unsigned char *b = (const unsigned char *)(ptsData + 3);
    EXPECT_EQ(0.5f, ptsData[0]);
    EXPECT_EQ(-1.0f, ptsData[2]);
    EXPECT_EQ(0x10, b[0]);
    EXPECT_EQ(0x20, b[1]);
    EXPECT_EQ(0x30, b[2]);
}

// Every refusal adds one line on standard error naming the file and the
// reason; a cloud the converter can make viewable names its command.
TEST(LoaderRefusal, NamesTheFileAndTheReason)
{
    // The expected commands use the bare name quorvel-prep, which converterCommand gives when it
    // is on PATH or when none sits beside the running program. The apostrophe in "it's five.pcd"
    // tests the quoting: the quoted word is closed, an escaped apostrophe added, and the word
    // opened again.
    struct {
        const char *name;
        std::function<std::string()> fixture;
        std::string err; // after "quorvel: PATH: "
    } cases[] = {
        {"missing", [] { return scratchDir() + "/no_such.pcd"; }, "not found"},
        {"empty", [] { return writeFixture("zero.pcd", ""); }, "empty"},
        {"directory", [] { return scratchDir(); }, "not a regular file"},
        {"header", [] { return writeFixture("bad.pcd", "FIELDS x y z\nSIZE 4 4\n"); },
         "line 2: SIZE has 2 values for 3 fields"},
        {"five_fields",
         [] { return writeFixture("it's five.pcd", header("x y z rgb i", "4 4 4 4 4", "F F F F F",
                                                          "1 1 1 1 1", 1, 1, 1, "ascii") + "1 2 3 4 5\n"); },
         "5 fields; quorvel shows 3 fields (x y z) or 4 (x y z rgb) of 4 bytes: quorvel-prep --show "
         "'" + scratchDir() + "/it'\\''s five.pcd' shows this file"},
        {"layout",
         [] { return writeFixture("u8.pcd", header("x y z", "1 1 1", "U U U", "1 1 1", 1, 1, 1, "ascii") +
                                                "1 2 3\n"); },
         "3 bytes a point; quorvel shows 3 fields (x y z) or 4 (x y z rgb) of 4 bytes: quorvel-prep --show '" +
             scratchDir() + "/u8.pcd' shows this file"},
    };
    for (const auto &c : cases) {
        resetLoaderState();
        std::string path = c.fixture();
        strcpy(dataFileName, path.c_str());
        int result = 0;
        // The inner capture swallows the summary and error lines of standard output; only standard
        // error is kept for the comparison.
        std::string err = captureStderr([&] { captureStdout([&] { result = loadPCDFile(); }); });
        EXPECT_EQ(-1, result) << c.name;
        // The whole of standard error must match, so a second line would fail. The path is
        // expected as it stands, so a fixture's name must be one that visible() leaves unchanged.
        EXPECT_EQ("quorvel: " + path + ": " + c.err + "\n", err) << c.name;
    }
}

// A record shorter than its points never reaches the drawing: no file can
// make one (the reader sizes the data from its points), so the record is
// handed over directly, a byte short and empty.
TEST(LoaderRefusal, ARecordShorterThanItsPointsIsRefused)
{
    // Five points take 60 bytes with three fields and 80 with four, so the buffers tried hold 59,
    // 0, 79 and 0 bytes.
    for (int fields : {3, 4})
        for (size_t missing : {(size_t)1, (size_t)(fields * 4 * 5)}) {
            resetLoaderState();
            // takeCloud works on the global record, so the test fills that one in place. The
            // fields are appended, which relies on the reset having left the list empty.
            pcl::PCLPointCloud2 &cloud = *cloudtmp;
            const unsigned step = fields * 4;
            for (int k = 0; k < fields; k++) {
                pcl::PCLPointField f;
                f.name = k < 3 ? std::string(1, "xyz"[k]) : "rgb";
                f.offset = 4 * k;
                f.datatype = pcl::PCLPointField::FLOAT32;
                f.count = 1;
                cloud.fields.push_back(f);
            }
            // Count, step and row size agree with each other, so the checks of field count, step
            // and point count pass and only the buffer's size is left to refuse.
            cloud.width = 5, cloud.height = 1, cloud.point_step = step, cloud.row_step = 5 * step;
            cloud.data.assign(5 * step - missing, 0);
            int result = 0;
            // Calling takeCloud directly skips the file reader. Both streams are kept here: err is
            // declared first so that the inner lambda can fill it while standard output is being
            // captured.
            std::string err, out = captureStdout([&] { err = captureStderr([&] { result = takeCloud(); }); });
            SCOPED_TRACE(std::to_string(fields) + " fields, " + std::to_string(missing) + " bytes short");
            EXPECT_EQ(-1, result);
            EXPECT_EQ(nullptr, ptsData);
            EXPECT_EQ(0, cloudColor);
            // Searched for rather than compared whole, as the summary comes before it and the
            // bytes per point after it. For three fields and one byte missing it reads 59 found,
            // 60 expected.
            EXPECT_NE(out.find("ERROR PCD->layout " + std::to_string(5 * step - missing) + " data bytes found, " +
                               std::to_string(5 * step) + " expected"),
                      std::string::npos)
                << out;
            EXPECT_NE(err.find("fewer data bytes than points"), std::string::npos) << err;
        }
}

// Four fields are drawn whatever the fourth is, but a fourth that is not a
// colour is named on standard error, with the command that shows it.
TEST(LoaderRefusal, NamesAFourthFieldThatIsNotAColour)
{
    for (const char *fourth : {"rgb", "rgba", "intensity"}) {
        resetLoaderState();
        std::string path = writeFixture(std::string(fourth) + ".pcd",
                                        header(std::string("x y z ") + fourth, "4 4 4 4", "F F F F",
                                               "1 1 1 1", 1, 1, 1, "ascii") + "1 2 3 4\n");
        strcpy(dataFileName, path.c_str());
        // Starts as a failure, so the 0 expected below can come only from the load.
        int result = -1;
        std::string err = captureStderr([&] { captureStdout([&] { result = loadPCDFile(); }); });
        EXPECT_EQ(0, result) << fourth;
        // The warning does not change the outcome: intensity is still loaded and drawn in colour
        // mode.
        EXPECT_EQ(1, cloudColor) << fourth;
        std::string expected = std::string(fourth) == "intensity"
            ? "quorvel: " + path + ": the fourth field, intensity, is drawn as a packed colour; "
              "quorvel-prep --show '" + path + "' shows it as a scalar\n"
            : "";
        // For rgb and rgba the expected text is empty, so this also proves that a real colour
        // field brings no warning.
        EXPECT_EQ(expected, err) << fourth;
    }
}

} // namespace
