// SPDX-License-Identifier: BSD-3-Clause
// Exact rotation blocks after fixed drags, for the arcball's tests and
// the viewer's. Each case is a window of w x h pixels with the viewer's
// geometry (viewport 0, 0, w, h; gluPerspective(45, w/h, 1, 100); arcball
// eye (0, 0, -20); radius the aspect w/h in double, rounded to float),
// then its drags, each a glArcballStart and one glArcballMove, in window
// coordinates as the arcball reads them; block holds the bits of the
// rotation block (elements 0-2, 4-6, 8-10) of the final rotation.
//
// The values are what the reference arithmetic of arcball_test.cpp gives,
// which follows the arcball's steps in single precision except where a
// step is double, with no fused multiply-add; arcball_test checks that it
// still gives them. The table tells apart a drag whose unit length, whose
// (1 - dot) or (dot + 1), whose nearer hit or silhouette point is worked
// in float instead of double, and a build that fuses multiplies and adds
// (-mfma -ffp-contract=fast): each changes at least one element.
#ifndef QUORVEL_DRAG_TABLE_H
#define QUORVEL_DRAG_TABLE_H

#include <stdint.h>

#include <ostream>
#include <vector>

struct Drag {
    int x0, y0, x1, y1;
};

struct DragCase {
    const char *name;
    int w, h;
    std::vector<Drag> drags;
    uint32_t block[9];
};

inline void PrintTo(const DragCase &c, std::ostream *os)
{
    *os << c.name;
}

inline const std::vector<DragCase> &dragTable()
{
    static const std::vector<DragCase> table = {
        {"small_turn", 800, 600, {{399, 300, 450, 260}},
         {0x3f7fa7ab, 0x3a8ffdc6, 0x3d548b08, 0x3a8522f6, 0x3f7fc9a9, 0xbd26b70a, 0xbd548ccc,
          0x3d26b4c8, 0x3f7f7154}},
        {"corner_to_corner", 800, 600, {{0, 0, 799, 599}},
         {0x3f29b366, 0xbe81573f, 0x3f346e5d, 0xbe8172ed, 0x3f4f7f46, 0x3f073f28, 0xbf346967,
          0xbf0745c6, 0x3ef26557}},
        {"two_drags", 800, 600, {{400, 300, 470, 300}, {470, 300, 470, 360}},
         {0x3f7f58df, 0xb6939400, 0x3d922b25, 0xbb8ea98a, 0x3f7f85b5, 0x3d797951, 0xbd91e575,
          0xbd7a1c47, 0x3f7edee4}},
        // A tall window: the radius is 1/3, the rays near the top and the
        // bottom miss the sphere, and a drag turns by more than 90 degrees.
        {"tall_bottom_to_top", 300, 900, {{150, 2, 160, 897}},
         {0x3ec236be, 0x3be3738a, 0x3f6cdc64, 0xbd1abbc8, 0xbf7fbfe6, 0x3cbc455e, 0x3f6cab8a,
          0xbd32df87, 0xbec1e3be}},
        {"tall_two_drags", 300, 900, {{20, 100, 280, 700}, {150, 450, 10, 10}},
         {0x3f736528, 0x3e4dd516, 0x3e718eb0, 0xbe9e56f6, 0x3f10c66b, 0x3f43b9a2, 0x3ca61880,
          0xbf4cc38f, 0x3f198f7b}},
    };
    return table;
}

#endif
