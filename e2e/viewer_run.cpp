#include "viewer_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "clock.h"

static std::string readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

static void redirect(int fd, const std::string &path)
{
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f < 0 || dup2(f, fd) < 0)
        _exit(127);
    close(f);
}

ViewerRun::ViewerRun(const std::string &program, const std::vector<std::string> &args,
                     const std::string &cwd)
    : outPath_(cwd + "/viewer.stdout"), errPath_(cwd + "/viewer.stderr")
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        redirect(1, outPath_);
        redirect(2, errPath_);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

ViewerRun::~ViewerRun()
{
    stop();
}

bool ViewerRun::running()
{
    if (ended_)
        return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_)
        ended_ = true;
    return !ended_;
}

bool ViewerRun::waitExit(double seconds)
{
    Deadline deadline(seconds);
    while (running()) {
        if (deadline.passed())
            return false;
        napMs(5);
    }
    return true;
}

int ViewerRun::exitCode() const
{
    if (!ended_ || !WIFEXITED(status_))
        return -1;
    return WEXITSTATUS(status_);
}

void ViewerRun::stop()
{
    if (!running())
        return;
    kill(pid_, SIGTERM);
    if (!waitExit(2.0)) {
        kill(pid_, SIGKILL);
        waitExit(5.0);
    }
}

std::string ViewerRun::output() const
{
    return readWhole(outPath_);
}

std::string ViewerRun::errors() const
{
    return readWhole(errPath_);
}
