// SPDX-License-Identifier: BSD-3-Clause
// runProgram and Program, which every test that runs a program goes
// through: arguments whole, both streams read without either blocking
// the other, the environment and folder given, and a program that
// outlives its time limit killed together with what it started.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "run_program.h"
#include "scratch.h"

namespace {

RunOptions inFolder(const std::string &dir)
{
    RunOptions o;
    o.cwd = dir;
    return o;
}

// Quotes, spaces, an empty argument and what a shell would expand arrive
// as they were given.
TEST(RunProgram, ArgumentsArriveWhole)
{
    RunResult r = runProgram({"printf", "[%s]\\n", "it's", "a b", "", "\"q\"", "$HOME", "*", "a\\b"});
    EXPECT_EQ(r.status(), 0) << r;
    EXPECT_EQ(r.out, "[it's]\n[a b]\n[]\n[\"q\"]\n[$HOME]\n[*]\n[a\\b]\n");
    EXPECT_EQ(r.err, "");
}

// Far more than a pipe holds on each stream, stdout then stderr then
// stdout again: reading one stream to its end before the other would
// leave the program blocked until the time limit.
TEST(RunProgram, BothStreamsAreReadAsTheyFill)
{
    RunOptions o;
    o.timeLimit = 20;
    RunResult r = runProgram({"sh", "-c", "yes o | head -c 300000; yes e | head -c 300000 >&2; "
                                          "yes o | head -c 300000"},
                             o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status(), 0) << r.status();
    EXPECT_EQ(r.out.size(), 600000u);
    EXPECT_EQ(r.err.size(), 300000u);
    EXPECT_EQ(r.out.find('e'), std::string::npos);
    EXPECT_EQ(r.err.find('o'), std::string::npos);
}

TEST(RunProgram, InputIsTheDataGivenOrEmpty)
{
    RunOptions o;
    o.input = std::string(1 << 20, 'x') + "it's the end\n";
    RunResult r = runProgram({"cat"}, o);
    EXPECT_EQ(r.status(), 0) << r;
    EXPECT_TRUE(r.out == *o.input) << r.out.size() << " bytes";
    // Without input the program reads an empty file, never the test's own.
    r = runProgram({"cat"});
    EXPECT_EQ(r.status(), 0) << r;
    EXPECT_EQ(r.out, "");
    // A program that does not read its input ends as usual.
    r = runProgram({"true"}, o);
    EXPECT_EQ(r.status(), 0) << r;
}

// A variable given replaces the test's own, not joins it: the first of
// two entries of one name is the one a program sees.
TEST(RunProgram, EnvironmentIsTheTestsWithTheChanges)
{
    setenv("RUN_PROGRAM_TEST_KEPT", "kept", 1);
    setenv("RUN_PROGRAM_TEST_REPLACED", "old", 1);
    setenv("RUN_PROGRAM_TEST_GONE", "there", 1);
    RunOptions o;
    o.setEnv = {{"RUN_PROGRAM_TEST_REPLACED", "new 'one'"}, {"RUN_PROGRAM_TEST_NEW", "="}};
    o.unsetEnv = {"RUN_PROGRAM_TEST_GONE"};
    RunResult r = runProgram({"sh", "-c",
                              "echo \"$RUN_PROGRAM_TEST_KEPT|$RUN_PROGRAM_TEST_REPLACED|"
                              "${RUN_PROGRAM_TEST_GONE-unset}|$RUN_PROGRAM_TEST_NEW\""},
                             o);
    EXPECT_EQ(r.out, "kept|new 'one'|unset|=\n") << r;
}

class RunIn : public ScratchTest {};

TEST_F(RunIn, TheFolderGiven)
{
    RunResult r = runProgram({"pwd", "-P"}, inFolder(dir));
    EXPECT_EQ(r.out, std::filesystem::canonical(dir).string() + "\n") << r;
    // Relative names are taken from there.
    makeFile("it's here.txt", "found\n");
    r = runProgram({"cat", "it's here.txt"}, inFolder(dir));
    EXPECT_EQ(r.out, "found\n") << r;
}

struct EndCase {
    const char *name;
    std::vector<std::string> argv;
    std::string cwd;
    int exitCode, signal, status;
    std::string err;  // found in standard error
};

class Ends : public ::testing::TestWithParam<EndCase> {};

// Run directly and under /usr/bin/time alike.
TEST_P(Ends, WithTheStatusOrSignalOfTheProgram)
{
    const EndCase &c = GetParam();
    RunOptions o;
    o.cwd = c.cwd;
    for (auto run : {runProgram, runMeasured}) {
        RunResult r = run(c.argv, o);
        SCOPED_TRACE(run == runProgram ? "runProgram" : "runMeasured");
        EXPECT_EQ(r.exitCode, c.exitCode) << r;
        EXPECT_EQ(r.signal, c.signal) << r;
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.exited(), c.signal == 0);
        EXPECT_FALSE(r.timedOut);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RunProgram, Ends,
    ::testing::Values(
        EndCase{"exit_status", {"sh", "-c", "echo said >&2; exit 3"}, "", 3, 0, 3, "said\n"},
        EndCase{"signal", {"sh", "-c", "kill -TERM $$"}, "", -1, SIGTERM, 128 + SIGTERM, ""},
        EndCase{"no_such_program", {"/no/such/program"}, "", 127, 0, 127,
                "cannot run /no/such/program: No such file or directory"},
        EndCase{"not_in_path", {"no-such-program-anywhere"}, "", 127, 0, 127,
                "cannot run no-such-program-anywhere: No such file or directory"},
        EndCase{"no_such_folder", {"true"}, "/no/such/folder", 127, 0, 127,
                "cannot change to the folder /no/such/folder: No such file or directory"}),
    [](const auto &info) { return std::string(info.param.name); });

// Whether process pid is gone, or is a zombie that no one reaped yet
// (a killed grandchild belongs to init, which may be slow to reap).
bool goneOrDead(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    return all.empty() || (close != std::string::npos && all.compare(close, 4, ") Z ") == 0);
}

// Past the limit the program and what it started in the background are
// killed; what it wrote before is kept.
TEST(RunProgram, TimeLimitKillsTheWholeGroup)
{
    RunOptions o;
    o.timeLimit = 0.5;
    auto start = std::chrono::steady_clock::now();
    RunResult r = runProgram({"sh", "-c", "sleep 30 & echo $!; echo before >&2; wait"}, o);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.err, "before\n");
    EXPECT_LT(took, 5.0);
    pid_t background = atoi(r.out.c_str());
    ASSERT_GT(background, 0) << r.out;
    bool gone = false;
    for (int i = 0; i < 200 && !(gone = goneOrDead(background)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone) << "the background sleep " << background << " still runs";
}

class Outputs : public ScratchTest {};

// A closed stream is not open in the program at all; a file holds what
// was written, and nothing is captured of it.
TEST_F(Outputs, ClosedOrToAFile)
{
    RunOptions o;
    o.out = Output::closed();
    RunResult r = runProgram(
        {"sh", "-c", "if [ -e /proc/self/fd/1 ]; then echo open >&2; else echo closed >&2; fi"}, o);
    EXPECT_EQ(r.err, "closed\n") << r;
    o.out = Output::file(path("out.txt"));
    o.err = Output::file(path("err.txt"));
    makeFile("out.txt", "a longer old content\n");
    r = runProgram({"sh", "-c", "echo out; echo err >&2"}, o);
    EXPECT_EQ(r.status(), 0) << r;
    EXPECT_EQ(r.out + r.err, "");
    std::ifstream out(path("out.txt")), err(path("err.txt"));
    std::string line;
    EXPECT_TRUE(std::getline(out, line) && line == "out" && !std::getline(out, line)) << line;
    EXPECT_TRUE(std::getline(err, line) && line == "err") << line;
}

// A write to a pipe no one reads raises SIGPIPE in the program even when
// the test itself ignores the signal, as a shell would start it.
TEST(RunProgram, UnreadPipeRaisesSigpipe)
{
    RunOptions o;
    o.out = Output::unreadPipe();
    void (*before)(int) = signal(SIGPIPE, SIG_IGN);
    RunResult r = runProgram({"printf", "x"}, o);
    signal(SIGPIPE, before);
    EXPECT_EQ(r.signal, SIGPIPE) << r;
}

TEST_F(Outputs, FileSizeLimitHolds)
{
    RunOptions o;
    o.fileSizeLimit = 4096;
    o.out = Output::file(path("big"));
    RunResult r = runProgram({"head", "-c", "100000", "/dev/zero"}, o);
    EXPECT_EQ(r.signal, SIGXFSZ) << r;
    EXPECT_EQ(std::filesystem::file_size(path("big")), 4096u);
}

// The fault shim is handed the ends of its pipes by number: a descriptor
// of the test that is not close-on-exec is open in the program.
TEST(RunProgram, OpenDescriptorsAreInherited)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    RunResult r = runProgram({"sh", "-c", "echo through >&" + std::to_string(p[1])});
    close(p[1]);
    char buf[32] = {};
    EXPECT_EQ(read(p[0], buf, sizeof buf - 1), 8) << r;
    close(p[0]);
    EXPECT_STREQ(buf, "through\n");
}

// The peak is the program's own: its 64 MiB buffer shows, and the
// 256 MiB that the test holds do not.
TEST(RunMeasured, PeakMemoryIsTheProgramsOwn)
{
    std::vector<char> held(256 << 20, 1);
    RunResult big = runMeasured({"dd", "if=/dev/zero", "of=/dev/null", "bs=64M", "count=1"});
    RunResult small = runMeasured({"true"});
    EXPECT_EQ(big.status(), 0) << big;
    EXPECT_EQ(small.status(), 0) << small;
    EXPECT_GT(small.peakKiB, 0);
    EXPECT_GT(big.peakKiB, small.peakKiB + 60 * 1024);
    EXPECT_LT(small.peakKiB, 128 * 1024) << "the test's own memory counted";
    EXPECT_EQ(held[held.size() / 2], 1);
}

// Started in the background, the program can be watched, and is killed
// when its Program goes.
TEST(Program, RunsUntilKilledOrGone)
{
    Program p({"sleep", "30"});
    EXPECT_TRUE(p.running());
    EXPECT_FALSE(p.waitExit(0.05));
    p.kill();
    EXPECT_FALSE(p.running());
    EXPECT_EQ(p.result().signal, SIGKILL);

    pid_t pid;
    {
        Program q({"sleep", "30"});
        pid = q.pid();
        ASSERT_EQ(kill(pid, 0), 0);
    }
    EXPECT_NE(kill(pid, 0), 0) << "the program outlived its Program";
}

TEST(Program, WaitExitSeesTheEndAndFinishGivesTheOutput)
{
    Program p({"sh", "-c", "echo out; echo err >&2; exit 4"});
    EXPECT_TRUE(p.waitExit(10));
    EXPECT_FALSE(p.running());
    RunResult r = p.finish();
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

} // namespace
