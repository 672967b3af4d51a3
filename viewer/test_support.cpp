// SPDX-License-Identifier: BSD-3-Clause
#include "test_support.h"

#include <stdio.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

// Before Xlib.h, whose macros would break GoogleTest's names.
#include "run_program.h"
#include "scratch.h"

#include <X11/Xlib.h>

// Global, so that the leak check counts the connection as in use.
Display *heldDisplay;

void holdXServer()
{
    for (int i = 0; i < 400 && !(heldDisplay = XOpenDisplay(nullptr)); i++)
        usleep(25000);
}

static std::string glErrorName(GLenum e)
{
    switch (e) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    }
    char hex[16];
    snprintf(hex, sizeof hex, "0x%04x", e);
    return hex;
}

std::string drainGlErrors()
{
    std::string names;
    // GL keeps at most one flag per kind of error; the bound only guards
    // against a library that never stops answering.
    for (int i = 0; i < 32; i++) {
        GLenum e = glGetError();
        if (e == GL_NO_ERROR)
            break;
        names += (names.empty() ? "" : " ") + glErrorName(e);
    }
    return names;
}

void resetLoaderState()
{
    NoPt3D = 0;
    cloudColor = 0;
    ptsData = nullptr;
    *cloudtmp = pcl::PCLPointCloud2();
}

// What f writes to the stream on descriptor fd.
static std::string capture(FILE *stream, int fd, const std::function<void()> &f)
{
    fflush(stream);
    FILE *tmp = tmpfile();
    int saved = dup(fd);
    dup2(fileno(tmp), fd);
    f();
    fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::string out;
    rewind(tmp);
    for (int c; (c = fgetc(tmp)) != EOF;)
        out += (char)c;
    fclose(tmp);
    return out;
}

std::string captureStdout(const std::function<void()> &f)
{
    return capture(stdout, 1, f);
}

std::string captureStderr(const std::function<void()> &f)
{
    return capture(stderr, 2, f);
}

std::string scratchDir()
{
    return processScratch().path();
}

std::string writeFixture(const std::string &name, const std::string &text)
{
    return processScratch().makeFile(name, text);
}

std::string makeCloud(const std::string &name, const std::vector<std::string> &options,
                      const std::string &count)
{
    std::vector<std::string> argv = {MAKE_CLOUD};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(processScratch().path(name));
    argv.push_back(count);
    RunResult r = runProgram(argv);
    if (r.status() != 0) {
        std::ostringstream why;
        why << "make_cloud failed: " << r;
        throw std::runtime_error(why.str());
    }
    return argv[argv.size() - 2];
}
