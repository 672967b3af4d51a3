// SPDX-License-Identifier: BSD-3-Clause
// What the conversion's tests share: the viewer's first frame as the
// tests see it (where a point falls in the window), a fixture that
// converts through the real reader and writer, and the output's points.
#pragma once

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <fstream>
#include <string>
#include <vector>
#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>
#include "cloud_input.h"
#include "first_view.h"
#include "las_sample.h"
#include "prep.h"
#include "sample_clouds.h"
#include "scratch.h"

typedef pcl::PCLPointField F;

// ---- the viewer's first frame, as RenderScene and OnSize set it up ----

// p turned by deg degrees about axis a (0 x, 1 y, 2 z), as glRotatef turns it.
inline void turn(double p[3], int a, double deg)
{
    double t = deg * M_PI / 180.0, c = cos(t), s = sin(t);
    int i = (a + 1) % 3, j = (a + 2) % 3;
    double u = c * p[i] - s * p[j], v = s * p[i] + c * p[j];
    p[i] = u, p[j] = v;
}

// Eye coordinates of a cloud point, the arcball at rest: the half turn
// about z of colour clouds, the turns about x and y, the shift, and the
// distance ahead of the eye.
inline void toEye(const float p[3], bool colour, double e[3])
{
    for (int k = 0; k < 3; k++)
        e[k] = p[k];
    if (colour)
        turn(e, 2, 180);
    turn(e, 0, kTurnAboutX);
    turn(e, 1, kTurnAboutY);
    e[0] += kViewShift;
    e[2] -= kViewDistance;
}

// Window pixel (x from the left, y from the top) under the first frame's
// perspective; false behind the near plane.
inline bool toWindow(const double e[3], double *x, double *y)
{
    double f = 1.0 / tan(kFieldOfView / 2 * M_PI / 180.0), a = (double)kViewWidth / kViewHeight;
    if (-e[2] < kNearPlane)
        return false;
    *x = (f / a * e[0] / -e[2] + 1) * kViewWidth / 2;
    *y = kViewHeight - (f * e[1] / -e[2] + 1) * kViewHeight / 2;
    return true;
}

class Prep : public ScratchTest {
protected:
    // Through the real writer and reader, in the encoding given.
    pcl::PCLPointCloud2 roundTrip(const pcl::PCLPointCloud2 &c, const std::string &encoding)
    {
        std::string in = path("in.pcd");
        EXPECT_TRUE(writeSample(in, c, encoding));
        pcl::PCLPointCloud2 back;
        EXPECT_EQ(pcl::PCDReader().read(in, back), 0);
        return back;
    }

    pcl::PCLPointCloud2 prepare(const pcl::PCLPointCloud2 &in, const PrepOptions &o,
                                PrepReport *report = nullptr)
    {
        pcl::PCLPointCloud2 out;
        PrepReport r;
        std::string error;
        EXPECT_TRUE(prepareCloud(in, o, out, r, &error)) << error;
        if (report)
            *report = r;
        return out;
    }
};

inline const float *pointAt(const pcl::PCLPointCloud2 &c, size_t i)
{
    return (const float *)&c.data[i * c.point_step];
}

inline uint32_t colourAt(const pcl::PCLPointCloud2 &c, size_t i)
{
    uint32_t v;
    memcpy(&v, &c.data[i * c.point_step + 12], 4);
    return v;
}

// Relative luminance of 0xRRGGBB: sRGB made linear, then 0.2126 R +
// 0.7152 G + 0.0722 B.
inline double luminance(uint32_t rgb)
{
    double lin[3];
    for (int k = 0; k < 3; k++) {
        double c = (double)(rgb >> (16 - 8 * k) & 0xff) / 255;
        lin[k] = c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
}

inline bool allFloat32(const pcl::PCLPointCloud2 &c)
{
    for (const F &f : c.fields)
        if (f.datatype != F::FLOAT32 || f.count != 1)
            return false;
    return true;
}

// The channel (0 red, 1 green, 2 blue) that a field is, or -1.
inline int channelOf(const std::string &name)
{
    static const char *const names[] = {"r", "g", "b", "red", "green", "blue"};
    for (int k = 0; k < 6; k++)
        if (!strcasecmp(name.c_str(), names[k]))
            return k % 3;
    return -1;
}

inline std::vector<SampleField> xyz(uint8_t type, std::vector<SampleField> more = {})
{
    std::vector<SampleField> f = {{"x", type, 1}, {"y", type, 1}, {"z", type, 1}};
    f.insert(f.end(), more.begin(), more.end());
    return f;
}
