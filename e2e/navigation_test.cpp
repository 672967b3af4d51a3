// SPDX-License-Identifier: BSD-3-Clause
// Mouse and keyboard on the open window: arcball turns, depth drags and
// their reset, keys that must do nothing, the quit keys, and resizing.
#include <X11/keysym.h>

#include "viewer_case.h"

static const std::vector<CloudPoint> kPlain = {{0.5f, 0.6f, 0, 0},
                                               {-1.5f, -0.5f, 0.5f, 0},
                                               {-0.7f, 0.8f, -0.5f, 0},
                                               {-1.2f, -0.9f, 0, 0},
                                               {0.3f, -0.7f, 1, 0}};
static const std::vector<CloudPoint> kColour = {{0.3f, 0.6f, 0, 0x302010},
                                                {1.5f, -0.5f, 0.5f, 0xff0000},
                                                {0.7f, 0.8f, -0.5f, 0x00ff00},
                                                {-0.2f, -0.9f, 0, 0x0000ff}};

static std::string cloudFile(Mode mode)
{
    return mode == Mode::plain ? plainPcd(kPlain) : colourPcd(kColour);
}

static const std::vector<CloudPoint> &cloudOf(Mode mode)
{
    return mode == Mode::plain ? kPlain : kColour;
}

// ---- left drags turn the scene about the turning point ----

struct Drag {
    int x0, y0, x1, y1;
};

struct TurnCase {
    const char *name;
    Mode mode;
    std::vector<Drag> drags;
    int width = 800, height = 600;  // the window is resized to this first
};

class Turns : public ViewerTable<TurnCase> {};

// After each drag the frame shows the scene under the turn the arcball
// makes of all drags so far, later drags applied after earlier ones.
TEST_P(Turns, FollowTheArcball)
{
    const TurnCase &c = GetParam();
    makeFile("cloud.pcd", cloudFile(c.mode));
    ASSERT_NO_FATAL_FAILURE(show({"cloud.pcd"}));
    View view;
    if (c.width != view.width || c.height != view.height) {
        ASSERT_TRUE(desktop->resize(window, c.width, c.height, 5));
        view.width = c.width;
        view.height = c.height;
        expectScene(cloudOf(c.mode), c.mode, view);
    }
    for (const Drag &d : c.drags) {
        drag(1, d.x0, d.y0, d.x1, d.y1, 8);
        view.turn = dragTurn(d.x0, d.y0, d.x1, d.y1, view) * view.turn;
        expectScene(cloudOf(c.mode), c.mode, view);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, Turns,
    ::testing::Values(TurnCase{"rightward", Mode::plain, {{400, 300, 650, 300}}},
                      TurnCase{"downward", Mode::plain, {{400, 150, 400, 450}}},
                      TurnCase{"diagonal_off_centre", Mode::plain, {{150, 100, 350, 250}}},
                      TurnCase{"second_drag_continues",
                               Mode::plain,
                               {{300, 300, 550, 300}, {400, 150, 400, 400}}},
                      TurnCase{"colour_cloud", Mode::colour, {{500, 400, 250, 200}}},
                      // Past x 800 the mirrored x the arcball gets is negative.
                      TurnCase{"wider_window_still_mirrors_about_800",
                               Mode::plain,
                               {{700, 350, 950, 500}},
                               1000,
                               700}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- right and middle drags move the scene in depth ----

struct DepthCase {
    const char *name;
    int button;
    int y0, y1, steps;
    double depth;  // after the drag
    unsigned long resetKey;
    bool shift;
};

class DepthDrags : public ViewerTable<DepthCase> {};

// Each motion event moves the scene 0.1 nearer (pointer up) or farther
// (down); h or H then gives back the very first frame.
TEST_P(DepthDrags, MovesTheSceneAndTheResetKeyUndoesIt)
{
    const DepthCase &c = GetParam();
    makeFile("cloud.pcd", plainPcd(kPlain));
    ASSERT_NO_FATAL_FAILURE(show({"cloud.pcd"}));
    drag(c.button, 400, c.y0, 400, c.y1, c.steps);
    View view;
    view.depth = c.depth;
    Frame moved = expectScene(kPlain, Mode::plain, view);
    if (c.depth > -3)
        EXPECT_GT(litSpan(moved), litSpan(first)) << "nearer, yet not larger";
    else
        EXPECT_LT(litSpan(moved), litSpan(first)) << "farther, yet not smaller";

    key(c.resetKey, c.shift);
    expectFrame(first);
}

// A middle drag that comes first measures its first motion from y 0,
// so that one step goes farther whatever the direction.
INSTANTIATE_TEST_SUITE_P(
    Viewer, DepthDrags,
    ::testing::Values(DepthCase{"right_up_nearer", 3, 400, 300, 5, -2.5, XK_h, false},
                      DepthCase{"right_down_farther", 3, 300, 400, 5, -3.5, XK_H, true},
                      DepthCase{"middle_up_nearer", 2, 400, 300, 6, -2.6, XK_h, false},
                      DepthCase{"middle_down_farther", 2, 300, 400, 4, -3.4, XK_H, true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- keys ----

class Keys : public ViewerCase {};

// Input is handled in order, so if a depth step sent after the other keys
// gives the same frame as one sent before them, the keys changed nothing.
TEST_F(Keys, OtherKeysChangeNothing)
{
    makeFile("cloud.pcd", plainPcd(kPlain));
    ASSERT_NO_FATAL_FAILURE(show({"cloud.pcd"}));
    drag(3, 400, 300, 400, 280, 1);
    View view;
    view.depth = -2.9;
    Frame stepped = expectScene(kPlain, Mode::plain, view);
    key(XK_h);
    expectFrame(first);

    const unsigned long others[] = {XK_a, XK_x, XK_w, XK_j, XK_1, XK_space, XK_Return,
                                    XK_Tab, XK_BackSpace, XK_Up, XK_F1, XK_Shift_L};
    for (unsigned long k : others)
        key(k);
    key(XK_a, true);
    drag(3, 400, 300, 400, 280, 1);
    expectFrame(stepped);
    EXPECT_TRUE(run->running());
}

struct QuitCase {
    const char *name;
    unsigned long keysym;
    bool shift;
};

class Quits : public ViewerTable<QuitCase> {};

TEST_P(Quits, EndsTheRunWithStatusZero)
{
    makeFile("cloud.pcd", plainPcd(kPlain));
    ASSERT_NO_FATAL_FAILURE(show({"cloud.pcd"}));
    ASSERT_NO_FATAL_FAILURE(quitWith(GetParam().keysym, GetParam().shift));
    EXPECT_EQ(run->exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Viewer, Quits,
                         ::testing::Values(QuitCase{"escape", XK_Escape, false},
                                           QuitCase{"q", XK_q, false},
                                           QuitCase{"Q", XK_q, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- resizing ----

class Resize : public ViewerCase {};

// At 1000 x 700 the picture follows the new aspect; back at 800 x 600 it
// is the first frame again.
TEST_F(Resize, ProjectionFollowsTheNewAspect)
{
    makeFile("cloud.pcd", plainPcd(kPlain));
    ASSERT_NO_FATAL_FAILURE(show({"cloud.pcd"}));
    ASSERT_TRUE(desktop->resize(window, 1000, 700, 5));
    View view;
    view.width = 1000;
    view.height = 700;
    expectScene(kPlain, Mode::plain, view);

    ASSERT_TRUE(desktop->resize(window, 800, 600, 5));
    expectFrame(first);
    EXPECT_TRUE(run->running());
}
