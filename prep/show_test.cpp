// quorvel-prep --show with the real viewer on an X server of the tests'
// own: the window opens on the converted cloud, and however the viewer
// ends (q, a signal to quorvel-prep, a display it cannot open) its status
// is quorvel-prep's and the temporary file is gone, also for input names
// as long as a folder holds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sample_clouds.h"

typedef pcl::PCLPointField F;
namespace fs = std::filesystem;

static double now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Input goes only to an X server started for the tests (testing/own_x.sh).
static bool ownServer()
{
    const char *own = getenv("QUORVEL_OWN_X"), *display = getenv("DISPLAY");
    return own && display && !strcmp(own, display);
}

// Waits up to 30 s for the viewer's window; its id, or "".
static std::string viewerWindow()
{
    FILE *p = popen("timeout 30 xdotool search --sync --onlyvisible --name '^3D Ostravine$' "
                    "2>/dev/null",
                    "r");
    char line[64] = "";
    if (p) {
        if (!fgets(line, sizeof line, p))
            line[0] = 0;
        pclose(p);
    }
    line[strcspn(line, "\n")] = 0;
    return line;
}

enum class End { key_q, signal, none };

struct ShowCase {
    const char *name;
    End end;
    int signal;         // sent to quorvel-prep once the window is up
    bool display;       // false: the viewer gets a display it cannot open
    bool besideViewer;  // false: a copy of quorvel-prep with no quorvel beside it
    int status;
    std::string says;   // in the output, stdout and stderr together
};

class ShowRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ownServer())
            GTEST_SKIP() << "needs an X server of the tests' own: run through ctest or "
                            "testing/own_x.sh";
        char templ[] = "/tmp/quorvel-show-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        fs::create_directory(dir + "/tmp");
        pcl::PCLPointCloud2 c = sampleCloud({{"x", F::FLOAT64, 1}, {"y", F::FLOAT64, 1},
                                             {"z", F::FLOAT64, 1}, {"intensity", F::UINT16, 1}},
                                            3, 1);
        for (size_t i = 0; i < 3; i++)
            for (const F &f : c.fields)
                setValue(c, i, f, (double)(i + 1) * 10.5);
        ASSERT_TRUE(writeSample(dir + "/scan.pcd", c, "binary"));
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty())
            fs::remove_all(dir);
    }

    // Starts program --show IN with TMPDIR in the scratch folder; no core
    // file is left by the signals that dump one.
    void start(const std::string &program, bool display, const std::string &name = "scan.pcd")
    {
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int out = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
            if (!display)
                setenv("DISPLAY", ":", 1);
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            std::string in = dir + "/" + name;
            execl(program.c_str(), program.c_str(), "--show", in.c_str(), (char *)nullptr);
            _exit(127);
        }
    }
    // Waits up to 30 s for it to end; its status as a shell gives it.
    int finish()
    {
        int status;
        for (double end = now() + 30; now() < end; usleep(10000))
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        return -1;
    }
    // Without a window manager the key goes where the pointer is.
    void pressQ(const std::string &window)
    {
        std::string cmd = "xdotool mousemove --window " + window + " 100 100 key q";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string dir;
    pid_t pid = -1;
};

class Show : public ShowRun, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(Show, EndsWithTheViewersStatusAndLeavesNoFile)
{
    const ShowCase &c = GetParam();
    std::string program = QUORVEL_PREP_BIN;
    if (!c.besideViewer) {
        fs::create_directory(dir + "/alone");
        program = dir + "/alone/quorvel-prep";
        fs::copy_file(QUORVEL_PREP_BIN, program);
    }
    ASSERT_NO_FATAL_FAILURE(start(program, c.display));
    if (c.end != End::none) {
        std::string win = viewerWindow();
        ASSERT_NE(win, "") << "no window; quorvel-prep printed:\n" << readFile(dir + "/out.txt");
        EXPECT_FALSE(fs::is_empty(dir + "/tmp")) << "the file shown is not in TMPDIR";
        if (c.end == End::key_q) {
            ASSERT_NO_FATAL_FAILURE(pressQ(win));
        } else {
            kill(pid, c.signal);
        }
    }
    int status = finish();
    std::string out = readFile(dir + "/out.txt");
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(dir + "/tmp")) << "a temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Prep, Show,
    ::testing::Values(
        ShowCase{"quit_with_q", End::key_q, 0, true, true, 0,
                 "Loaded 3 data points \nin a data vector of 3 x 1\n"
                 "with the following fields: x y z rgb\n"},
        ShowCase{"sigterm_passed_on", End::signal, SIGTERM, true, true, 128 + SIGTERM,
                 "grey from intensity"},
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

struct NameCase {
    const char *name;
    std::string in;     // the input's name
    std::string shown;  // the temporary copy's
};

class LongNames : public ShowRun, public ::testing::WithParamInterface<NameCase> {};

// Names up to the longest a folder holds are shown: the copy takes the
// input's name with .pcd for its extension, cut to fit between two
// characters.
TEST_P(LongNames, AreShownUnderANameThatFits)
{
    const NameCase &c = GetParam();
    fs::copy_file(dir + "/scan.pcd", dir + "/" + c.in);
    ASSERT_NO_FATAL_FAILURE(start(QUORVEL_PREP_BIN, true, c.in));
    std::string win = viewerWindow();
    ASSERT_NE(win, "") << "no window; quorvel-prep printed:\n" << readFile(dir + "/out.txt");
    std::vector<std::string> shown;
    for (const auto &folder : fs::directory_iterator(dir + "/tmp"))
        for (const auto &file : fs::directory_iterator(folder.path()))
            shown.push_back(file.path().filename());
    EXPECT_EQ(shown, std::vector<std::string>{c.shown});
    ASSERT_NO_FATAL_FAILURE(pressQ(win));
    EXPECT_EQ(finish(), 0) << readFile(dir + "/out.txt");
    EXPECT_TRUE(fs::is_empty(dir + "/tmp")) << "a temporary file is left";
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
        NameCase{"longest_without_extension", std::string(255, 'n'), std::string(251, 'n') + ".pcd"},
        NameCase{"longest_with_extension", std::string(251, 'n') + ".pcd",
                 std::string(251, 'n') + ".pcd"},
        // Two-byte characters, é, from the first byte: cut at 251 bytes,
        // the name would end in half of one.
        NameCase{"longest_of_two_byte_characters", times(127, "\xc3\xa9") + "a",
                 times(125, "\xc3\xa9") + ".pcd"}),
    [](const auto &info) { return std::string(info.param.name); });
