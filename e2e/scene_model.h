// SPDX-License-Identifier: BSD-3-Clause
// What the viewer should show, worked out independently of its code:
// where a cloud point lands in eye space, how the perspective maps eye
// space to window pixels, and how a left drag turns the scene.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop.h"

struct Vec3 {
    double x, y, z;
};

struct Mat3 {
    double m[3][3];  // m[row][col], applied to column vectors
    static Mat3 identity();
    Vec3 operator*(const Vec3 &v) const;
    Mat3 operator*(const Mat3 &o) const;
};

enum class Mode { plain, colour };

// The state of the view: depth translation, arcball turn, window size.
struct View {
    double depth = -3.0;
    Mat3 turn = Mat3::identity();
    int width = 800, height = 600;
};

// A cloud point: position and, in colour mode, its packed colour field
// (bytes blue, green, red, unused in memory order).
struct CloudPoint {
    float x, y, z;
    uint32_t rgb;
};

// Eye coordinates of cloud-space point p.
Vec3 toEye(const Vec3 &p, Mode mode, const View &view);

// Window position (x from the left, y from the top, in pixels, not
// rounded) of eye-space point e under the 45-degree perspective.
struct Spot {
    double x, y;
};
Spot project(const Vec3 &e, const View &view);

// The turn that a left drag from window point (x0, y0) to (x1, y1) gives,
// seen as the user sees the window: x is mirrored about 800 whatever the
// window's width, and y goes to the arcball unchanged.
Mat3 dragTurn(int x0, int y0, int x1, int y1, const View &view);

// One thing drawn, in one colour: a cloud point (a == b), an axis from
// its end a to the origin b, or an edge of the camera box.
struct Mark {
    enum Kind { point, axis, edge };
    Vec3 a, b;
    uint32_t rgb;
    Kind kind;
};

// Everything a frame should hold: the cloud's points, the three axes and
// the camera box, placed for this view.
std::vector<Mark> expectedScene(const std::vector<CloudPoint> &cloud, Mode mode,
                                const View &view);

// Each point of the scene must show its colour on or next to its pixel,
// and each axis its colour three quarters of the way along. Returns a
// description of what is missing, empty when nothing is.
std::string missingMarks(const Frame &f, const std::vector<Mark> &scene, const View &view);

// Every lit pixel must lie on a mark of its own colour. Returns a
// description of the stray pixels, empty when there are none.
std::string strayPixels(const Frame &f, const std::vector<Mark> &scene, const View &view);

// Width of the box around all lit pixels.
int litSpan(const Frame &f);
