// SPDX-License-Identifier: BSD-3-Clause
// The first frame for small known clouds: every point where the
// projection puts it, in the right colour, with the axes and the camera
// box at the cloud origin, and nothing else lit.
#include "viewer_case.h"

struct PictureCase {
    const char *name;
    Mode mode;
    std::vector<CloudPoint> cloud;
};

class Picture : public ViewerTable<PictureCase> {};

TEST_P(Picture, ShowsThePointsAxesAndBoxWhereTheProjectionPutsThem)
{
    const PictureCase &c = GetParam();
    makeFile("cloud.pcd", c.mode == Mode::plain ? plainPcd(c.cloud) : colourPcd(c.cloud));
    ASSERT_NO_FATAL_FAILURE(show({"cloud.pcd"}));
    expectScene(c.cloud, c.mode, View());
}

// Points spread over the window, clear of the axes; in colour mode the
// colour field 0x302010 is the bytes 10 20 30 00 in memory order.
INSTANTIATE_TEST_SUITE_P(
    Viewer, Picture,
    ::testing::Values(
        PictureCase{"plain",
                    Mode::plain,
                    {{0.5f, 0.6f, 0, 0},
                     {-1.5f, -0.5f, 0.5f, 0},
                     {-0.7f, 0.8f, -0.5f, 0},
                     {-1.2f, -0.9f, 0, 0},
                     {0.3f, -0.7f, 1, 0}}},
        PictureCase{"colour_turned_half_about_z",
                    Mode::colour,
                    {{0.3f, 0.6f, 0, 0x302010},
                     {1.5f, -0.5f, 0.5f, 0xff0000},
                     {0.7f, 0.8f, -0.5f, 0x00ff00},
                     {-0.2f, -0.9f, 0, 0x0000ff},
                     {1.1f, 0.7f, 1, 0xc0ffee}}},
        PictureCase{"no_points_still_axes_and_box", Mode::plain, {}}),
    [](const auto &info) { return std::string(info.param.name); });
