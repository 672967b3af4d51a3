// SPDX-License-Identifier: BSD-3-Clause
#include "run_program.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "scratch.h"

extern char **environ;

namespace {

// What the child was doing when it failed, sent to the parent with errno
// on a pipe that exec closes.
enum class Stage : int { start, input, output, folder, limit, exec };

struct Failure {
    Stage stage;
    int error;
};

const char *stageName(Stage s)
{
    switch (s) {
    case Stage::start: return "cannot start";
    case Stage::input: return "cannot set up standard input";
    case Stage::output: return "cannot set up standard output or error";
    case Stage::folder: return "cannot change to the folder";
    case Stage::limit: return "cannot set the file size limit";
    case Stage::exec: return "cannot run";
    }
    return "cannot start";
}

// The test's environment with the options' changes.
std::vector<std::string> environment(const RunOptions &o)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!o.setEnv.count(name) &&
            std::find(o.unsetEnv.begin(), o.unsetEnv.end(), name) == o.unsetEnv.end())
            env.push_back(entry);
    }
    for (const auto &v : o.setEnv)
        env.push_back(v.first + "=" + v.second);
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

// Standard input as a file in memory: the data is all there before the
// program starts, so no write of the test can block, or meet SIGPIPE
// when the program never reads.
int inputFd(const RunOptions &o)
{
    if (!o.input)
        return open("/dev/null", O_RDONLY | O_CLOEXEC);
    int fd = memfd_create("stdin", MFD_CLOEXEC);
    const std::string &data = *o.input;
    for (size_t done = 0; fd >= 0 && done < data.size();) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno != EINTR) {
            close(fd);
            return -1;
        }
        done += n > 0 ? (size_t)n : 0;
    }
    if (fd >= 0)
        lseek(fd, 0, SEEK_SET);
    return fd;
}

// Both ends of what the program writes one stream to: childFd becomes
// its descriptor, parentFd (captured streams only) is read by the test.
struct Ends {
    int childFd = -1, parentFd = -1;
};

bool openOutput(const Output &out, Ends &e)
{
    int p[2];
    switch (out.kind) {
    case Output::Kind::closed: return true;
    case Output::Kind::file:
        e.childFd = open(out.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return e.childFd >= 0;
    case Output::Kind::capture:
    case Output::Kind::unreadPipe:
        if (pipe2(p, O_CLOEXEC) != 0)
            return false;
        e.childFd = p[1];
        // An unread pipe's reader is closed at once, before the program starts.
        if (out.kind == Output::Kind::unreadPipe)
            close(p[0]);
        else
            e.parentFd = p[0];
        return true;
    }
    return false;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void fail(int report, Stage stage)
{
    Failure f = {stage, errno};
    (void)!write(report, &f, sizeof f);
    _exit(127);
}

// Puts fd at descriptor target, or leaves target closed when fd is -1.
void placeOutput(int report, int fd, int target)
{
    bool placed = fd >= 0 ? dup2(fd, target) >= 0 : close(target) == 0 || errno == EBADF;
    if (!placed)
        fail(report, Stage::output);
}

// What the child is made of, all set up before the fork.
struct Child {
    char **argv, **envp;
    const char *cwd;  // nullptr: the test's own folder
    rlim_t fileSizeLimit;
    pid_t parent;
    int in = -1, report = -1;
    Ends out, err;
};

[[noreturn]] void becomeTheProgram(const Child &c)
{
    setpgid(0, 0);
    // Killed should the test die first (the thread that forked, to be exact).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != c.parent)
        _exit(127);
    // Signals as a shell leaves them: none blocked, and SIGPIPE not
    // ignored even when the test ignores it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (dup2(c.in, 0) < 0)
        fail(c.report, Stage::input);
    placeOutput(c.report, c.out.childFd, 1);
    placeOutput(c.report, c.err.childFd, 2);
    struct rlimit limit = {c.fileSizeLimit, c.fileSizeLimit};
    if (c.fileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0)
        fail(c.report, Stage::limit);
    if (c.cwd && chdir(c.cwd) != 0)
        fail(c.report, Stage::folder);
    execvpe(c.argv[0], c.argv, c.envp);
    fail(c.report, Stage::exec);
}

// What a program that never ran writes, as a shell would say it.
std::string failureMessage(const Failure &f, const std::vector<std::string> &argv,
                           const RunOptions &o)
{
    std::string what = f.stage == Stage::folder ? o.cwd : argv.empty() ? "(no program)" : argv[0];
    return std::string(stageName(f.stage)) + " " + what + ": " + strerror(f.error) + "\n";
}

int msUntil(std::chrono::steady_clock::time_point t)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        t - std::chrono::steady_clock::now());
    return (int)std::max<long long>(0, std::min<long long>(left.count(), 1 << 30));
}

} // namespace

std::ostream &operator<<(std::ostream &o, const RunResult &r)
{
    if (r.timedOut)
        o << "timed out and killed";
    else if (r.exited())
        o << "exit status " << r.exitCode;
    else if (r.signal > 0)
        o << "killed by signal " << r.signal << " (" << strsignal(r.signal) << ")";
    else
        o << "still running";
    if (!r.err.empty())
        o << "; standard error:\n" << r.err;
    return o;
}

Program::Program(const std::vector<std::string> &argv, const RunOptions &options)
    : deadline_(std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(options.timeLimit)))
{
    // Everything the child needs is made here: between fork and exec it
    // may only call what is safe in a copy of a process with threads.
    std::vector<std::string> args = argv, env = environment(options);
    std::vector<char *> argp = pointers(args), envp = pointers(env);
    Child c;
    c.argv = argp.data();
    c.envp = envp.data();
    c.cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    c.fileSizeLimit = options.fileSizeLimit;
    c.parent = getpid();
    c.in = inputFd(options);
    int report[2] = {-1, -1};
    bool ready = !args.empty() && c.in >= 0 && openOutput(options.out, c.out) &&
                 openOutput(options.err, c.err) && pipe2(report, O_CLOEXEC) == 0;
    if (ready)
        pid_ = fork();
    if (pid_ == 0) {
        c.report = report[1];
        becomeTheProgram(c);
    }
    Failure f = {Stage::exec, errno};
    // Set here too, so that the group is there before the first kill.
    if (pid_ > 0)
        setpgid(pid_, pid_);
    closeFd(c.in);
    closeFd(c.out.childFd);
    closeFd(c.err.childFd);
    closeFd(report[1]);
    outFd_ = c.out.parentFd;
    errFd_ = c.err.parentFd;

    // Nothing comes through the report pipe once exec has closed it.
    ssize_t n = -1;
    if (pid_ > 0)
        while ((n = read(report[0], &f, sizeof f)) < 0 && errno == EINTR) {
        }
    closeFd(report[0]);
    if (pid_ > 0 && n != (ssize_t)sizeof f)
        return;
    if (pid_ > 0)
        reap(true);
    closePipes();
    ended_ = true;
    result_.exitCode = 127;
    result_.signal = 0;
    result_.err = failureMessage(pid_ > 0 ? f : Failure{Stage::start, f.error}, args, options);
}

Program::~Program()
{
    if (!ended_)
        kill();
    closePipes();
}

// Reads what the captured streams hold, waiting at most waitMs for some;
// with nothing captured, or all of it closed, it only waits.
void Program::readOutput(int waitMs)
{
    struct pollfd fds[2];
    nfds_t n = 0;
    for (int fd : {outFd_, errFd_})
        if (fd >= 0)
            fds[n++] = {fd, POLLIN, 0};
    if (n == 0) {
        if (waitMs > 0)
            usleep(waitMs * 1000);
        return;
    }
    if (poll(fds, n, waitMs) <= 0)
        return;
    char buf[65536];
    for (nfds_t i = 0; i < n; i++) {
        if (!fds[i].revents)
            continue;
        bool isOut = fds[i].fd == outFd_;
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got > 0)
            (isOut ? result_.out : result_.err).append(buf, (size_t)got);
        else if (got == 0 || errno != EINTR)
            closeFd(isOut ? outFd_ : errFd_);
    }
}

bool Program::reap(bool block)
{
    if (ended_)
        return true;
    int status;
    pid_t got;
    while ((got = waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got != pid_)
        return false;
    ended_ = true;
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return true;
}

void Program::closePipes()
{
    closeFd(outFd_);
    closeFd(errFd_);
}

bool Program::running()
{
    readOutput(0);
    return !reap(false);
}

bool Program::waitExit(double seconds)
{
    auto end = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
    while (!reap(false)) {
        int left = msUntil(end);
        if (left == 0)
            return false;
        readOutput(std::min(left, 10));
    }
    return true;
}

void Program::kill()
{
    // The group, not the program alone: what it started may hold its
    // output open, or go on without it.
    if (::kill(-pid_, SIGKILL) != 0)
        ::kill(pid_, SIGKILL);
    reap(true);
}

RunResult Program::finish()
{
    while (!reap(false) || outFd_ >= 0 || errFd_ >= 0) {
        int left = msUntil(deadline_);
        if (left == 0) {
            result_.timedOut = true;
            kill();
            // Killed, the group lets go of the pipes; what it wrote is kept.
            auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while ((outFd_ >= 0 || errFd_ >= 0) && msUntil(drained) > 0)
                readOutput(10);
            break;
        }
        readOutput(std::min(left, 10));
    }
    closePipes();
    return result_;
}

RunResult runProgram(const std::vector<std::string> &argv, const RunOptions &options)
{
    return Program(argv, options).finish();
}

RunResult runMeasured(const std::vector<std::string> &argv, const RunOptions &options)
{
    ScratchDir report("quorvel-time");
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M %U %S", "-o", report.path("peak")};
    timed.insert(timed.end(), argv.begin(), argv.end());
    RunResult r = runProgram(timed, options);
    // time exits with the program's status, or 128 + the signal that
    // ended it, which it names on a line before the peak.
    std::ifstream lines(report.path("peak"));
    const std::string signalled = "Command terminated by signal ";
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, signalled.size(), signalled) == 0) {
            r.signal = atoi(line.c_str() + signalled.size());
            r.exitCode = -1;
        } else if (!line.empty() && isdigit((unsigned char)line[0])) {
            double user = 0, system = 0;
            r.peakKiB = atol(line.c_str());
            if (sscanf(line.c_str(), "%*d %lf %lf", &user, &system) == 2)
                r.cpuSeconds = user + system;
        }
    }
    return r;
}
