// SPDX-License-Identifier: BSD-3-Clause
// One run of the real viewer, a Program kept running in the background
// while the test drives its window, with its standard output and error
// going to files that can be read at any time.
#pragma once

#include <string>
#include <vector>

#include "run_program.h"

class ViewerRun {
public:
    // Starts `program args...` in folder `cwd`; stdout and stderr go to
    // files in that folder.
    ViewerRun(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd);
    // Stops it as stop() does.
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
    std::string outPath_, errPath_;
    Program program_;
};
