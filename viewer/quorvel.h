// SPDX-License-Identifier: BSD-3-Clause
/*
 * quorvel.h - the viewer's program-wide state and its callbacks, declared
 * once. quorvel.cpp includes it, so the compiler holds every definition
 * to these types; the programs that drive the viewer without its main
 * (tests, benchmarks, fuzzer) include it to reach the same names.
 */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <limits.h>

#include <GL/gl.h>
#include <boost/shared_ptr.hpp>
#include <pcl/PCLPointCloud2.h>

/* Fixed settings. */
extern float initdepth;
extern float veye[3];
extern float vup[3];
extern int width;
extern float angle1;
extern float angle2;
extern int displayPoints;

/* The cloud record, created empty before main and released at exit. */
extern boost::shared_ptr<pcl::PCLPointCloud2> cloudtmp;

/* Run-time state. */
extern char dataFileName[PATH_MAX];
extern GLint NoPt3D;
extern float *ptsData;
extern int cloudColor;
extern float depth;
extern int arcballState;
extern GLint initYMouseCoord;

/* Loading, the callbacks and the drawing. The keyboard callback is local
 * to quorvel.cpp. */
int loadPCDFile();
/* The second half of loadPCDFile, on the record already read into
 * cloudtmp: the summary, then the layout the drawing reads checked
 * (fields, bytes a point, and bytes enough for every point). */
int takeCloud();
void Menu(int sel);
void IsWaiting();
void OnSize(int width, int height);
void OnButtonDown(int button, int state, int x, int y);
void OnMouseMove(int x, int y);
void draw3DPts();
void drawAxes();
void drawRobotCam();
void RenderScene();

#endif
