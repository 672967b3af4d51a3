// SPDX-License-Identifier: BSD-3-Clause
// Runs a program from a test the way a user's shell would, without one:
// the arguments go to execve as they are, so a name holding a quote or a
// space reaches the program whole. Standard output and error are caught
// apart, the run has a time limit, and a program that outlives it is
// killed with all it started.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Where one of the program's standard output streams goes.
struct Output {
    enum class Kind { capture, closed, file, unreadPipe };
    Kind kind = Kind::capture;
    std::string path;  // for Kind::file

    // Read into the result (the default).
    static Output captured() { return {}; }
    // Not open at all: the program's first open file takes its number.
    static Output closed() { return {Kind::closed, ""}; }
    // A file, made or emptied first; "/dev/full" and "/dev/null" too.
    static Output file(const std::string &path) { return {Kind::file, path}; }
    // A pipe whose reading end is closed before the program starts, so
    // that a write to it fails with EPIPE (or raises SIGPIPE).
    static Output unreadPipe() { return {Kind::unreadPipe, ""}; }
};

struct RunOptions {
    std::string cwd;                           // "" for the test's own folder
    std::optional<std::string> input;          // standard input; none: /dev/null
    std::map<std::string, std::string> setEnv; // added to, or replacing, the test's own
    std::vector<std::string> unsetEnv;         // taken out of the environment
    Output out, err;
    rlim_t fileSizeLimit = RLIM_INFINITY;      // RLIMIT_FSIZE, in bytes
    double timeLimit = 60;                     // seconds from the start
};

struct RunResult {
    int exitCode = -1;      // the exit status, -1 when it did not exit
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timedOut = false;  // killed at the time limit
    long peakKiB = 0;       // peak resident memory, from runMeasured only
    double cpuSeconds = 0;  // user and system time, from runMeasured only
    std::string out, err;   // what it wrote to a captured stream

    bool exited() const { return exitCode >= 0; }
    // As a shell gives it: the exit status, or 128 + the signal.
    int status() const { return exited() ? exitCode : signal > 0 ? 128 + signal : -1; }
};

// "exit status 1", "killed by signal 15" or "timed out", and what it
// wrote to standard error: for the messages of failed expectations.
std::ostream &operator<<(std::ostream &o, const RunResult &r);

// A program started in a process group of its own, and killed should the
// test's thread that started it end first. Descriptors of the test that
// are not close-on-exec stay open in it (the fault shim is handed its
// pipes so). Captured output is read whenever the test asks about the
// program (running, waitExit, finish); a program that writes more than a
// pipe holds in between waits for the next of those.
class Program {
public:
    // argv[0] is the program: a path, or a name looked up in PATH.
    explicit Program(const std::vector<std::string> &argv, const RunOptions &options = {});
    // Kills a program still running, and all of its group.
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    pid_t pid() const { return pid_; }
    // False once it has ended.
    bool running();
    // Waits at most seconds for it to end; true once it has.
    bool waitExit(double seconds);
    // SIGKILL to its whole group, then waits for it.
    void kill();
    // Waits for it to end and its output to close, up to the time limit;
    // beyond it the group is killed and the result says it timed out.
    RunResult finish();
    // Its status once it has ended, and the output read so far.
    const RunResult &result() const { return result_; }

private:
    void readOutput(int waitMs);
    bool reap(bool block);
    void closePipes();

    pid_t pid_ = -1;
    bool ended_ = false;
    int outFd_ = -1, errFd_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    RunResult result_;
};

// Runs the program to its end, or to the time limit.
RunResult runProgram(const std::vector<std::string> &argv, const RunOptions &options = {});

// The same, under /usr/bin/time, for its peak resident memory as well. A
// child forked from the test is a copy of it until exec, and the kernel
// counts that copy in the child's peak: only a small process between the
// two, as time is, measures the program alone.
RunResult runMeasured(const std::vector<std::string> &argv, const RunOptions &options = {});
