// One run of the real viewer as a child process, with its standard
// output going to a file that is read once the process has ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ViewerRun {
public:
    // Starts `program args...` in folder `cwd`; stdout and stderr go to
    // files in that folder.
    ViewerRun(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd);
    ~ViewerRun();
    ViewerRun(const ViewerRun &) = delete;
    ViewerRun &operator=(const ViewerRun &) = delete;

    bool running();
    // Waits up to `seconds` for the process to end; true once it has.
    bool waitExit(double seconds);
    // Exit code of a normal exit, -1 while running or after a signal.
    int exitCode() const;
    // Ends a process that is still running (SIGTERM, then SIGKILL).
    void stop();
    std::string output() const;
    std::string errors() const;

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string outPath_, errPath_;
};
