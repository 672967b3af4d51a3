// SPDX-License-Identifier: BSD-3-Clause
#include "viewer_run.h"

#include <signal.h>

#include <fstream>
#include <sstream>

static std::string readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Files, not pipes: the viewer's output is then buffered as it is for a
// user who sends it to a file, and what it has written can be read while
// it runs. The run is never finished, so no time limit applies: stop()
// ends it, or the case's end.
static RunOptions viewerOptions(const std::string &cwd, const std::string &out,
                                const std::string &err)
{
    RunOptions o;
    o.cwd = cwd;
    o.out = Output::file(out);
    o.err = Output::file(err);
    return o;
}

static std::vector<std::string> commandLine(const std::string &program,
                                            const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ViewerRun::ViewerRun(const std::string &program, const std::vector<std::string> &args,
                     const std::string &cwd)
    : outPath_(cwd + "/viewer.stdout"), errPath_(cwd + "/viewer.stderr"),
      program_(commandLine(program, args), viewerOptions(cwd, outPath_, errPath_))
{
}

ViewerRun::~ViewerRun()
{
    stop();
}

bool ViewerRun::running()
{
    return program_.running();
}

bool ViewerRun::waitExit(double seconds)
{
    return program_.waitExit(seconds);
}

int ViewerRun::exitCode() const
{
    return program_.result().exitCode;
}

void ViewerRun::stop()
{
    if (!running())
        return;
    kill(program_.pid(), SIGTERM);
    if (!waitExit(2.0))
        program_.kill();
}

std::string ViewerRun::output() const
{
    return readWhole(outPath_);
}

std::string ViewerRun::errors() const
{
    return readWhole(errPath_);
}
