// SPDX-License-Identifier: BSD-3-Clause
// quorvel-prep --show with the real viewer on an X server of the tests'
// own: the window opens on the converted cloud, and however the viewer
// ends (q, a signal to quorvel-prep, a display it cannot open) its status
// is quorvel-prep's and no file is left behind, also for input names
// as long as a folder holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "run_program.h"
#include "sample_clouds.h"
#include "scratch.h"

typedef pcl::PCLPointField F;
namespace fs = std::filesystem;

// Input goes only to an X server started for the tests (testing/own_x.sh).
static bool ownServer()
{
    const char *own = getenv("QUORVEL_OWN_X"), *display = getenv("DISPLAY");
    return own && display && !strcmp(own, display);
}

// Waits up to 30 s for the viewer's window; its id, or "".
static std::string viewerWindow()
{
    RunOptions o;
    o.timeLimit = 30;
    RunResult r =
        runProgram({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^3D Ostravine$"}, o);
    return r.out.substr(0, r.out.find('\n'));
}

enum class End { key_q, signal, none };

struct ShowCase {
    const char *name;
    End end;
    int signal;         // sent to quorvel-prep once the window is up
    bool display;       // false: the viewer gets a display it cannot open
    bool besideViewer;  // false: a copy of quorvel-prep with no quorvel beside it
    int status;
    std::string says;   // in the output, stdout or stderr
};

class ShowRun : public ScratchTest {
protected:
    void SetUp() override
    {
        // No core file is left by the signals that dump one.
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (!ownServer())
            GTEST_SKIP() << "needs an X server of the tests' own: run through ctest or "
                            "testing/own_x.sh";
        fs::create_directory(path("tmp"));
        pcl::PCLPointCloud2 c = sampleCloud({{"x", F::FLOAT64, 1}, {"y", F::FLOAT64, 1},
                                             {"z", F::FLOAT64, 1}, {"intensity", F::UINT16, 1}},
                                            3, 1);
        for (size_t i = 0; i < 3; i++)
            for (const F &f : c.fields)
                setValue(c, i, f, (double)(i + 1) * 10.5);
        ASSERT_TRUE(writeSample(path("scan.pcd"), c, "binary"));
    }

    // Starts program --show IN with TMPDIR in the scratch folder, to end
    // within ctest's minute for the case.
    void start(const std::string &program, bool display, const std::string &name = "scan.pcd",
               const std::vector<std::string> &more = {})
    {
        RunOptions o;
        o.setEnv["TMPDIR"] = path("tmp");
        if (!display)
            o.setEnv["DISPLAY"] = ":";
        o.timeLimit = 50;
        std::vector<std::string> argv = {program, "--show", path(name)};
        for (const std::string &m : more)
            argv.push_back(path(m));
        prep.reset(new Program(argv, o));
    }
    // Without a window manager the key goes where the pointer is.
    void pressQ(const std::string &window)
    {
        RunResult key = runProgram({"xdotool", "mousemove", "--window", window, "100", "100", "key", "q"});
        ASSERT_EQ(key.status(), 0) << key;
    }

    std::unique_ptr<Program> prep;
};

// The files in memory that the converter's child, the viewer, holds open:
// their names as /proc gives them ("/memfd:NAME (deleted)").
static std::vector<std::string> copiesInMemory(pid_t prep)
{
    std::vector<std::string> names;
    std::ifstream children("/proc/" + std::to_string(prep) + "/task/" + std::to_string(prep) + "/children");
    for (pid_t child; children >> child;) {
        std::error_code e;
        for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", e)) {
            std::string to = fs::read_symlink(fd.path(), e);
            if (to.compare(0, 7, "/memfd:") == 0 && to.find("quorvel-viewer-stderr") == std::string::npos)
                names.push_back(to);
        }
    }
    return names;
}

class Show : public ShowRun, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(Show, EndsWithTheViewersStatusAndLeavesNoFile)
{
    const ShowCase &c = GetParam();
    std::string program = QUORVEL_PREP_BIN;
    if (!c.besideViewer) {
        fs::create_directory(path("alone"));
        program = path("alone/quorvel-prep");
        fs::copy_file(QUORVEL_PREP_BIN, program);
    }
    start(program, c.display);
    if (c.end != End::none) {
        std::string win = viewerWindow();
        if (win.empty()) {
            prep->running();  // takes in what it has written so far
            FAIL() << "no window; quorvel-prep: " << prep->result() << "\n" << prep->result().out;
        }
        EXPECT_TRUE(fs::is_empty(path("tmp"))) << "the copy shown went to TMPDIR";
        EXPECT_EQ(copiesInMemory(prep->pid()), std::vector<std::string>{"/memfd:scan.pcd (deleted)"});
        if (c.end == End::key_q) {
            ASSERT_NO_FATAL_FAILURE(pressQ(win));
        } else {
            kill(prep->pid(), c.signal);
        }
    }
    RunResult r = prep->finish();
    EXPECT_EQ(r.status(), c.status) << r << "\nstandard output:\n" << r.out;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(fs::is_empty(path("tmp"))) << "a file is left in TMPDIR";
}

INSTANTIATE_TEST_SUITE_P(
    Prep, Show,
    ::testing::Values(
        ShowCase{"quit_with_q", End::key_q, 0, true, true, 0,
                 "Loaded 3 data points \nin a data vector of 3 x 1\n"
                 "with the following fields: x y z rgb\n"},
        ShowCase{"sigterm_passed_on", End::signal, SIGTERM, true, true, 128 + SIGTERM,
                 "colour map from intensity"},
        ShowCase{"sigint_passed_on", End::signal, SIGINT, true, true, 128 + SIGINT,
                 "moved to the turning point"},
        ShowCase{"sighup_passed_on", End::signal, SIGHUP, true, true, 128 + SIGHUP,
                 "Loaded 3 data points"},
        ShowCase{"sigquit_passed_on", End::signal, SIGQUIT, true, true, 128 + SIGQUIT,
                 "Loaded 3 data points"},
        ShowCase{"sigusr1_passed_on", End::signal, SIGUSR1, true, true, 128 + SIGUSR1,
                 "Loaded 3 data points"},
        ShowCase{"sigalrm_passed_on", End::signal, SIGALRM, true, true, 128 + SIGALRM,
                 "Loaded 3 data points"},
        ShowCase{"sigrtmin_passed_on", End::signal, SIGRTMIN, true, true, 128 + SIGRTMIN,
                 "Loaded 3 data points"},
        ShowCase{"viewer_fails_to_open_display", End::none, 0, false, true, 1,
                 "failed to open display"},
        ShowCase{"no_viewer_beside", End::none, 0, true, false, 1,
                 "--show: no viewer "}),
    [](const auto &info) { return std::string(info.param.name); });

// Killed outright, the converter leaves nothing behind: the copy is in
// memory, and goes with the viewer that holds it.
TEST_F(ShowRun, KilledLeavesNoFile)
{
    start(QUORVEL_PREP_BIN, true);
    std::string win = viewerWindow();
    if (win.empty()) {
        prep->running();  // takes in what it has written so far
        FAIL() << "no window; quorvel-prep: " << prep->result() << "\n" << prep->result().out;
    }
    kill(prep->pid(), SIGKILL);
    // The viewer, left on its own, still has the standard output it shares:
    // it is closed before the converter's end is taken in.
    ASSERT_NO_FATAL_FAILURE(pressQ(win));
    RunResult r = prep->finish();
    EXPECT_EQ(r.status(), 128 + SIGKILL) << r;
    EXPECT_TRUE(fs::is_empty(path("tmp"))) << "a file is left in TMPDIR";
}

struct NameCase {
    const char *name;
    std::string in;     // the input's name
    std::string shown;  // the copy's in memory
};

class LongNames : public ShowRun, public ::testing::WithParamInterface<NameCase> {};

// Names up to the longest a folder holds are shown: the copy in memory
// takes the input's name with .pcd for its extension, cut between two
// characters to the 249 bytes such a name may have.
TEST_P(LongNames, AreShownUnderANameThatFits)
{
    const NameCase &c = GetParam();
    fs::copy_file(path("scan.pcd"), path(c.in));
    start(QUORVEL_PREP_BIN, true, c.in);
    std::string win = viewerWindow();
    if (win.empty()) {
        prep->running();  // takes in what it has written so far
        FAIL() << "no window; quorvel-prep: " << prep->result() << "\n" << prep->result().out;
    }
    EXPECT_EQ(copiesInMemory(prep->pid()), std::vector<std::string>{"/memfd:" + c.shown + " (deleted)"});
    ASSERT_NO_FATAL_FAILURE(pressQ(win));
    RunResult r = prep->finish();
    EXPECT_EQ(r.status(), 0) << r << "\n" << r.out;
    EXPECT_TRUE(fs::is_empty(path("tmp"))) << "a file is left in TMPDIR";
}

// n copies of s.
static std::string times(size_t n, const std::string &s)
{
    std::string r;
    while (n-- > 0)
        r += s;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Prep, LongNames,
    ::testing::Values(
        NameCase{"longest_without_extension", std::string(255, 'n'), std::string(245, 'n') + ".pcd"},
        NameCase{"longest_with_extension", std::string(251, 'n') + ".pcd",
                 std::string(245, 'n') + ".pcd"},
        NameCase{"just_short_enough", std::string(245, 'n') + ".las", std::string(245, 'n') + ".pcd"},
        // Two-byte characters, é, from the first byte: cut at 245 bytes,
        // the name would end in half of one.
        NameCase{"longest_of_two_byte_characters", times(127, "\xc3\xa9") + "a",
                 times(122, "\xc3\xa9") + ".pcd"}),
    [](const auto &info) { return std::string(info.param.name); });

// Several files shown at once: one cloud of all their points in the one
// window, named for the first, a line for each file naming its colour.
TEST_F(ShowRun, ShowsSeveralFilesAsOneCloud)
{
    pcl::PCLPointCloud2 c = sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1},
                                         {"z", F::FLOAT32, 1}}, 4, 1);
    for (size_t i = 0; i < 4; i++)
        for (const F &f : c.fields)
            setValue(c, i, f, 100.0 + (double)i);
    ASSERT_TRUE(writeSample(path("far.pcd"), c, "ascii"));
    start(QUORVEL_PREP_BIN, true, "scan.pcd", {"far.pcd"});
    std::string win = viewerWindow();
    if (win.empty()) {
        prep->running();  // takes in what it has written so far
        FAIL() << "no window; quorvel-prep: " << prep->result() << "\n" << prep->result().out;
    }
    EXPECT_EQ(copiesInMemory(prep->pid()), std::vector<std::string>{"/memfd:scan.pcd (deleted)"});
    ASSERT_NO_FATAL_FAILURE(pressQ(win));
    RunResult r = prep->finish();
    EXPECT_EQ(r.status(), 0) << r << "\n" << r.out;
    for (const std::string &says :
         {std::string("scan.pcd: kept 3 of 3 points, 3 x 1; x y z from float64, drawn orange"),
          std::string("far.pcd: kept 4 of 4 points, 4 x 1; x y z from float32, drawn sky blue"),
          std::string("2 files -> "), std::string("moved to the turning point"),
          std::string("Loaded 7 data points \nin a data vector of 7 x 1\n")})
        EXPECT_NE(r.out.find(says), std::string::npos) << says << " not in\n" << r.out;
    EXPECT_TRUE(fs::is_empty(path("tmp"))) << "a file is left in TMPDIR";
}

// Memory of the process's own, not shared with others (its private
// pages, from /proc/PID/smaps_rollup), in KiB; -1 when it cannot tell.
static long privateKiB(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long total = -1;
    for (std::string line; std::getline(rollup, line);)
        if (line.compare(0, 8, "Private_") == 0)
            total = std::max(total, 0L) + atol(line.c_str() + line.find(':') + 1);
    return total;
}

// While the window is open the converter holds none of the clouds it
// made: the viewer alone holds the points, and the process that waits for
// it a few MiB of its own, whatever the cloud's size (here 2 million
// points, 52 MB read and 32 MB converted).
TEST_F(ShowRun, HoldsNoCloudWhileTheWindowIsOpen)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps what is freed in quarantine, by design";
#endif
    const uint32_t n = 2000000;
    pcl::PCLPointCloud2 c = sampleCloud({{"x", F::FLOAT64, 1}, {"y", F::FLOAT64, 1},
                                         {"z", F::FLOAT64, 1}, {"intensity", F::UINT16, 1}},
                                        n, 1);
    for (size_t i = 0; i < n; i++)
        for (const F &f : c.fields)
            setValue(c, i, f, (double)(i % 1000));
    ASSERT_TRUE(writeSample(path("big.pcd"), c, "binary"));
    c = pcl::PCLPointCloud2();
    start(QUORVEL_PREP_BIN, true, "big.pcd");
    std::string win = viewerWindow();
    if (win.empty()) {
        prep->running();
        FAIL() << "no window; quorvel-prep: " << prep->result() << "\n" << prep->result().out;
    }
    const long held = privateKiB(prep->pid());
    EXPECT_GE(held, 0);
    EXPECT_LE(held, 16 * 1024) << "KiB of its own while the window is open";
    ::testing::Test::RecordProperty("private_kib", std::to_string(held));
    ASSERT_NO_FATAL_FAILURE(pressQ(win));
    RunResult r = prep->finish();
    EXPECT_EQ(r.status(), 0) << r;
}

