// What the in-process tests reach of the viewer, and small helpers for
// fixtures and captured output.
#ifndef QUORVEL_TEST_SUPPORT_H
#define QUORVEL_TEST_SUPPORT_H

#include <functional>
#include <string>

#include <GL/gl.h>
#include <boost/shared_ptr.hpp>
#include <pcl/PCLPointCloud2.h>

// The viewer's program-wide state and functions (quorvel.cpp has no
// header of its own: it is a program, not a library).
extern float initdepth, veye[3], vup[3], angle1, angle2, depth;
extern int width, displayPoints, cloudColor, arcballState;
extern GLint NoPt3D, initYMouseCoord;
extern float *ptsData;
extern char dataFileName[];
extern boost::shared_ptr<pcl::PCLPointCloud2> cloudtmp;

int loadPCDFile();
void keyboard(unsigned char key, int x, int y);
void Menu(int sel);
void IsWaiting();
void OnSize(int width, int height);
void OnButtonDown(int button, int state, int x, int y);
void OnMouseMove(int x, int y);
void RenderScene();
// The program's main, renamed in the test copy of its object (main has
// no C++ mangling).
extern "C" int quorvel_main(int argc, char **argv);

// Puts the loader's outputs back to their starting values.
void resetLoaderState();

// Runs f and returns what it wrote to standard output.
std::string captureStdout(const std::function<void()> &f);

// A fresh directory for fixtures, removed at process exit.
std::string scratchDir();

// Writes text to scratchDir()/name and returns the path.
std::string writeFixture(const std::string &name, const std::string &text);

// Runs the cloud generator with the given arguments (after the output
// name) and returns the path of the cloud it wrote into scratchDir().
std::string makeCloud(const std::string &name, const std::string &args);

#endif
