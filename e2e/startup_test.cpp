// SPDX-License-Identifier: BSD-3-Clause
// What the viewer prints and how it ends before and after its window
// opens: the load summary, the refusals, and which file it picks.
#include <X11/keysym.h>

#include "run_program.h"
#include "viewer_case.h"

static const std::vector<CloudPoint> kTwo = {{0.1f, 0.2f, 0.3f, 0}, {-0.5f, 0.25f, 1, 0}};
static const std::vector<CloudPoint> kThree = {
    {1, 2, 3, 0}, {0.5f, -0.5f, 0, 0}, {-1, 0, 0.25f, 0}};
static const std::vector<CloudPoint> kColour = {{0.1f, 0.1f, 0, 0x302010}, {0, 0, 0.2f, 0xff}};

struct LoadCase {
    const char *name;
    std::vector<std::string> args;
    std::string output;
};

class Loads : public ViewerTable<LoadCase> {
protected:
    void SetUp() override
    {
        ViewerTable::SetUp();
        makeFile("test_pcd.pcd", plainPcd(kTwo));
        makeFile("plain.pcd", plainPcd(kThree));
        makeFile("colour.pcd", colourPcd(kColour));
        RunResult r = runProgram({MAKE_CLOUD_BIN, "-c", "-w", "4", path("organised.pcd"), "8"});
        ASSERT_EQ(r.status(), 0) << r;
    }
};

// The window opens at 800 x 600 with its title; Esc then ends the run,
// and the output is exactly the four summary lines.
TEST_P(Loads, OpensTheWindowAndPrintsTheSummary)
{
    ASSERT_NO_FATAL_FAILURE(show(GetParam().args));
    WindowGeometry g = desktop->geometry(window);
    EXPECT_EQ(g.width, 800);
    EXPECT_EQ(g.height, 600);
    EXPECT_EQ(desktop->title(window), kTitle);
    ASSERT_NO_FATAL_FAILURE(quitWith(XK_Escape));
    EXPECT_EQ(run->exitCode(), 0);
    EXPECT_EQ(run->output(), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, Loads,
    ::testing::Values(
        LoadCase{"plain", {"plain.pcd"}, summary(3, 3, 1, "x y z")},
        LoadCase{"colour", {"colour.pcd"}, summary(2, 2, 1, "x y z rgb")},
        LoadCase{"organised_binary", {"organised.pcd"}, summary(8, 4, 2, "x y z rgb")},
        LoadCase{"no_argument_takes_test_pcd", {}, summary(2, 2, 1, "x y z")},
        LoadCase{"two_arguments_take_the_first", {"plain.pcd", "colour.pcd"},
                 summary(3, 3, 1, "x y z")}),
    [](const auto &info) { return std::string(info.param.name); });

// With its output going to a file, the summary is in the file while the
// window is open, and stays there when a signal ends the viewer.
TEST_F(ViewerCase, SummaryReachesAFileAtOnce)
{
    makeFile("plain.pcd", plainPcd(kThree));
    ASSERT_NO_FATAL_FAILURE(show({"plain.pcd"}));
    EXPECT_EQ(run->output(), summary(3, 3, 1, "x y z")) << "while the window is open";
    run->stop();
    EXPECT_EQ(run->output(), summary(3, 3, 1, "x y z")) << "after SIGTERM";
}

struct RefusalCase {
    const char *name;
    std::string file;  // written as bad.pcd; empty: no file at all
    std::string output;
};

class Refuses : public ViewerTable<RefusalCase> {};

// A file that cannot be shown ends the run with status 1 before any
// window is mapped.
TEST_P(Refuses, EndsWithStatusOneAndNoWindow)
{
    if (!GetParam().file.empty())
        makeFile("bad.pcd", GetParam().file);
    start({"bad.pcd"});
    ASSERT_TRUE(run->waitExit(10)) << "still running";
    EXPECT_EQ(run->exitCode(), 1);
    EXPECT_EQ(run->output(), GetParam().output);
    EXPECT_EQ(desktop->mapsSeen(), 0) << "a window was mapped";
}

static const char kFieldsError[] = "ERROR PCD->fields option not yet implemented\n";

INSTANTIATE_TEST_SUITE_P(
    Viewer, Refuses,
    ::testing::Values(
        RefusalCase{"missing_file", "", "test error\n"},
        RefusalCase{"not_a_pcd_file", "hello\n", "test error\n"},
        RefusalCase{"two_fields", asciiPcd({"x", "y"}, {"F4", "F4"}, {"1 2"}),
                    summary(1, 1, 1, "x y") + kFieldsError},
        RefusalCase{"five_fields",
                    asciiPcd({"x", "y", "z", "rgb", "intensity"}, {"F4", "F4", "F4", "U4", "F4"},
                             {"1 2 3 4 5"}),
                    summary(1, 1, 1, "x y z rgb intensity") + kFieldsError},
        RefusalCase{"three_double_fields",
                    asciiPcd({"x", "y", "z"}, {"F8", "F8", "F8"}, {"1 2 3", "4 5 6"}),
                    summary(2, 2, 1, "x y z") +
                        "ERROR PCD->layout 24 bytes per point found, 12 expected\n"}),
    [](const auto &info) { return std::string(info.param.name); });
