#include "test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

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

static std::string dir;
static pid_t owner;

static void removeScratch()
{
    if (getpid() != owner)
        return; // a child leaving: the directory is not its to remove
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
}

std::string scratchDir()
{
    if (dir.empty()) {
        char templ[] = "/tmp/quorvel-test-XXXXXX";
        if (!mkdtemp(templ))
            throw std::runtime_error("mkdtemp failed");
        dir = templ;
        owner = getpid();
        atexit(removeScratch);
    }
    return dir;
}

std::string writeFixture(const std::string &name, const std::string &text)
{
    std::string path = scratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string makeCloud(const std::string &name, const std::string &args)
{
    std::string path = scratchDir() + "/" + name;
    // The point count comes last on the generator's command line.
    size_t n = args.rfind(' ');
    std::string flags = n == std::string::npos ? "" : args.substr(0, n);
    std::string count = n == std::string::npos ? args : args.substr(n + 1);
    std::string cmd = std::string(MAKE_CLOUD) + " " + flags + " '" + path + "' " + count;
    if (system(cmd.c_str()) != 0)
        throw std::runtime_error("make_cloud failed: " + cmd);
    return path;
}
