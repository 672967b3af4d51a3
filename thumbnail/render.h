// SPDX-License-Identifier: BSD-3-Clause
// The viewer's first frame of a converted cloud, drawn off screen with
// Mesa (OSMesa, no display), and made into a thumbnail.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <pcl/PCLPointCloud2.h>

// An image of rows top to bottom, three bytes a pixel (red, green, blue).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// The viewer's window at start.
const int kFrameWidth = 800, kFrameHeight = 600;

// Draws the cloud (as prepareCloud makes it: x y z floats, and a packed
// colour as a fourth field or none) as the viewer draws its first frame in
// its 800 x 600 window, with the same GL calls. False with the reason
// when Mesa gives no context.
bool drawFirstFrame(const pcl::PCLPointCloud2 &cloud, Picture *frame, std::string *why);

// The picture scaled so that its larger side is size: each pixel the
// brightest of the pixels it covers, channel by channel, so that a point
// of one pixel in the frame stays visible in a small thumbnail.
Picture scaleToFit(const Picture &frame, int size);
