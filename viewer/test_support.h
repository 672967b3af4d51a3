// SPDX-License-Identifier: BSD-3-Clause
// What the in-process tests reach of the viewer, and small helpers for
// fixtures and captured output.
#ifndef QUORVEL_TEST_SUPPORT_H
#define QUORVEL_TEST_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include "quorvel.h"

// The keyboard callback, local to quorvel.cpp, made global in the viewer
// without its main (quorvel_viewer); its mangled name carries its type,
// so the linker checks this declaration.
void keyboard(unsigned char key, int x, int y);

// Opens a connection to the X server in DISPLAY, waiting until it takes
// one, and holds it to the end of the process. Each test case is a program
// of its own, so the server may be resetting as the last one leaves when
// this one starts; held, the connection keeps it from resetting under the
// test.
void holdXServer();

// Takes every GL error raised since the last call and returns their names,
// oldest first ("GL_INVALID_ENUM GL_INVALID_VALUE"); empty when there was
// none. A call with a wrong argument changes nothing and raises one, so the
// pixels alone can look right.
std::string drainGlErrors();

// Puts the loader's outputs back to their starting values.
void resetLoaderState();

// Runs f and returns what it wrote to standard output, or to standard error.
std::string captureStdout(const std::function<void()> &f);
std::string captureStderr(const std::function<void()> &f);

// A fresh directory for fixtures, removed at process exit.
std::string scratchDir();

// Writes text to scratchDir()/name and returns the path.
std::string writeFixture(const std::string &name, const std::string &text);

// Runs the cloud generator with these options and point count, and
// returns the path of the cloud it wrote into scratchDir().
std::string makeCloud(const std::string &name, const std::vector<std::string> &options,
                      const std::string &count);

#endif
