// SPDX-License-Identifier: BSD-3-Clause
// make_cloud - writes a demo or test point cloud through PCL's PCD writer.
//
//   make_cloud [-c] [-f ascii|binary|binary_compressed] [-w WIDTH] OUT.pcd N
//   make_cloud -h | --help | --version
//
// A count that is not a plain decimal number, no points, or more points
// than a PCD cloud record holds, is a usage error (status 2), as is an
// unknown option.
//
// N points on a tube wound as a trefoil knot, within 0.8 of the point
// where the viewer's default view turns: (-0.7, 0, 0) for plain x y z clouds and
// (0.7, 0, 0) for colour clouds (-c, x y z rgb, coloured along the knot).
// The same arguments always give the same file.
// -w makes an organised cloud WIDTH wide and N / WIDTH high.
#include <getopt.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <pcl/PCLPointCloud2.h>

#include "cli.h"
#include "pcd_writer.h"
#include "version.h"

static const char kUsage[] =
    "usage: make_cloud [-c] [-f ascii|binary|binary_compressed] [-w WIDTH] OUT.pcd N\n";
static const char kHelp[] =
    "Writes N points (1 or more) on a trefoil knot to OUT.pcd, through PCL's writer,\n"
    "around the point the viewer turns about; the same arguments give the same file.\n"
    "  -c             a colour cloud, x y z rgb (default: x y z)\n"
    "  -f FORMAT      ascii, binary (default) or binary_compressed\n"
    "  -w WIDTH       an organised cloud WIDTH points wide; WIDTH must divide N\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n"
    "Exit status: 0 written, 1 the file could not be written, 2 a usage error.\n";

[[noreturn]] static void usage(const std::string &message)
{
    usageError("make_cloud", kUsage, message);
}

static pcl::PCLPointField field(const char *name, uint32_t offset)
{
    pcl::PCLPointField f;
    f.name = name;
    f.offset = offset;
    f.datatype = pcl::PCLPointField::FLOAT32;
    f.count = 1;
    return f;
}

static void describe(pcl::PCLPointCloud2 &cloud, bool color, uint32_t w, uint32_t h)
{
    cloud.width = w;
    cloud.height = h;
    cloud.fields = {field("x", 0), field("y", 4), field("z", 8)};
    if (color)
        cloud.fields.push_back(field("rgb", 12));
    cloud.point_step = color ? 16 : 12;
    cloud.row_step = cloud.point_step * w;
    cloud.is_dense = 1;
    cloud.data.resize((size_t)cloud.point_step * w * h);
}

// A rainbow over t in [0, 1], packed as the PCD rgb field: 0x00RRGGBB.
static uint32_t rainbow(float t)
{
    float r = 0.5f + 0.5f * cosf(6.2831853f * (t + 0.00f));
    float g = 0.5f + 0.5f * cosf(6.2831853f * (t + 0.33f));
    float b = 0.5f + 0.5f * cosf(6.2831853f * (t + 0.67f));
    return (uint32_t)(r * 255) << 16 | (uint32_t)(g * 255) << 8 | (uint32_t)(b * 255);
}

// The trefoil's centre line at parameter u, scaled to reach about 0.6.
static void knot(float u, float *p)
{
    p[0] = 0.2f * (sinf(u) + 2.0f * sinf(2.0f * u));
    p[1] = 0.2f * (cosf(u) - 2.0f * cosf(2.0f * u));
    p[2] = -0.2f * sinf(3.0f * u);
}

// Point i of n: spread evenly along the knot, and around the tube by a
// fixed irrational step so that the surface fills without a pattern.
static void fill(pcl::PCLPointCloud2 &cloud, bool color, size_t n)
{
    const float cx = color ? 0.7f : -0.7f;
    const float tube = 0.07f;
    for (size_t i = 0; i < n; i++) {
        float t = n > 1 ? (float)i / (float)n : 0.0f;
        float u = 6.2831853f * t;
        float c[3], ahead[3];
        knot(u, c);
        knot(u + 1e-3f, ahead);
        // A frame across the tube: the tangent, then two normals to it.
        float tan[3] = {ahead[0] - c[0], ahead[1] - c[1], ahead[2] - c[2]};
        float len = sqrtf(tan[0] * tan[0] + tan[1] * tan[1] + tan[2] * tan[2]);
        for (float &v : tan)
            v /= len;
        float n1[3] = {-tan[1], tan[0], 0.0f};
        float l1 = sqrtf(n1[0] * n1[0] + n1[1] * n1[1]);
        for (float &v : n1)
            v /= l1;
        float n2[3] = {tan[1] * n1[2] - tan[2] * n1[1], tan[2] * n1[0] - tan[0] * n1[2],
                       tan[0] * n1[1] - tan[1] * n1[0]};
        float a = 2.39996323f * (float)(i % 7919);
        float p[3];
        for (int k = 0; k < 3; k++)
            p[k] = c[k] + tube * (cosf(a) * n1[k] + sinf(a) * n2[k]);
        p[0] += cx;
        unsigned char *dst = &cloud.data[i * cloud.point_step];
        memcpy(dst, p, sizeof p);
        if (color) {
            uint32_t rgb = rainbow(t);
            memcpy(dst + 12, &rgb, 4);
        }
    }
}

// The record's row of points, point step times width, is a 32-bit byte
// count, and so is what one cloud can hold.
static uint64_t mostPoints(bool color)
{
    return UINT32_MAX / (color ? 16 : 12);
}

struct Command {
    bool color = false;
    PcdEncoding encoding = PcdEncoding::binary;
    uint64_t width = 0;  // 0: one row
    const char *out = nullptr;
    uint64_t n = 0;
};

[[noreturn]] static void unknownOption(const std::string &name)
{
    bool digit = name.size() == 2 && name[1] >= '0' && name[1] <= '9';
    usage("unknown option " + name + (digit ? " (a count cannot be negative)" : ""));
}

static void parseOptions(int argc, char **argv, Command &c)
{
    enum { VERSION = 256 };
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, VERSION},
                                         {nullptr, 0, nullptr, 0}};
    int opt;
    std::string refused;  // the option refused, named by the messages below
    while ((opt = nextOption(argc, argv, ":cf:w:h", longOptions, &refused)) != -1) {
        switch (opt) {
        case 'c': c.color = true; break;
        case 'f':
            if (!parseEncoding(optarg, &c.encoding))
                usage(std::string("unknown format '") + optarg + "'");
            break;
        case 'w':
            if (!parseCount(optarg, UINT32_MAX, &c.width))
                usage(std::string("width '") + optarg + "' is not a count of points");
            break;
        case 'h': printf("%s%s", kUsage, kHelp); exit(0);
        case VERSION: printf("make_cloud %s\n", QUORVEL_VERSION); exit(0);
        case ':': usage("option " + refused + " needs a value");
        default: unknownOption(refused);
        }
    }
}

// OUT.pcd and N: at least one point, no more than a cloud holds, and a
// whole number of rows.
static void parseFiles(int argc, char **argv, Command &c)
{
    if (argc - optind != 2)
        usage("expected OUT.pcd and a number of points");
    c.out = argv[optind];
    const char *count = argv[optind + 1];
    if (!parseCount(count, UINT64_MAX, &c.n))
        usage(std::string("count '") + count + "' is not a number of points");
    if (c.n == 0)
        usage("count 0: a cloud needs at least one point");
    if (c.n > mostPoints(c.color))
        usage(std::string("count ") + count + " is more than a cloud holds (" +
              std::to_string(mostPoints(c.color)) + ")");
    if (c.width > 0 && c.n % c.width != 0)
        usage("the count must be a multiple of the width");
}

int main(int argc, char **argv)
{
    watchStandardStreams("make_cloud");
    Command c;
    parseOptions(argc, argv, c);
    parseFiles(argc, argv, c);

    pcl::PCLPointCloud2 cloud;
    uint32_t w = c.width > 0 ? (uint32_t)c.width : (uint32_t)c.n;
    uint32_t h = c.width > 0 ? (uint32_t)(c.n / c.width) : 1;
    describe(cloud, c.color, w, h);
    fill(cloud, c.color, (size_t)c.n);

    std::string error;
    if (!writeCloud(c.out, cloud, c.encoding, true, &error)) {
        fprintf(stderr, "make_cloud: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
