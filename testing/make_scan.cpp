// SPDX-License-Identifier: BSD-3-Clause
// make_scan - writes a LiDAR-like street scan for tests, the benchmark and
// the README's picture: x y z intensity ring t, z up, through PCL's writer.
//
//   make_scan [-d] [-i] [-f ascii|binary|binary_compressed] [-a X,Y,Z] [-y YAW] OUT.pcd N
//
// -d writes the coordinates as doubles, -i x y z intensity only (as many
// LiDAR drivers do); -a puts the sensor at X,Y,Z (the scan then lies far
// from the origin), -y turns it by YAW degrees about z.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "sample_clouds.h"
#include "cli.h"
#include "pcd_writer.h"

static const char kUsage[] = "usage: make_scan [-d] [-i] [-f ascii|binary|binary_compressed] "
                             "[-a X,Y,Z] [-y YAW] OUT.pcd N\n";

int main(int argc, char **argv)
{
    bool doubles = false, intensityOnly = false;
    std::string format = "binary";
    double at[3] = {0, 0, 0}, yaw = 0;
    PcdEncoding unused;
    int opt;
    while ((opt = getopt(argc, argv, "dif:a:y:")) != -1) {
        switch (opt) {
        case 'd': doubles = true; break;
        case 'i': intensityOnly = true; break;
        case 'f':
            format = optarg;
            if (!parseEncoding(format, &unused))
                usageError("make_scan", kUsage, "unknown format " + format);
            break;
        case 'a':
            if (sscanf(optarg, "%lf,%lf,%lf", &at[0], &at[1], &at[2]) != 3)
                usageError("make_scan", kUsage, "-a takes X,Y,Z");
            break;
        case 'y': yaw = atof(optarg); break;
        default: usageError("make_scan", kUsage, "unknown option");
        }
    }
    uint64_t n;
    if (argc - optind != 2 || !parseCount(argv[optind + 1], 100000000, &n))
        usageError("make_scan", kUsage, "expected OUT.pcd and a number of points");
    if (intensityOnly && doubles)
        usageError("make_scan", kUsage, "-i writes floats; it does not go with -d");
    pcl::PCLPointCloud2 cloud = scanCloud(streetScan((size_t)n, at, yaw),
                                          doubles ? pcl::PCLPointField::FLOAT64
                                                  : pcl::PCLPointField::FLOAT32);
    if (intensityOnly) {
        cloud.fields.resize(4);  // x y z intensity lead; the rest goes
        pcl::PCLPointCloud2 cut = cloud;
        cut.point_step = 16;
        cut.row_step = 16 * cut.width;
        cut.data.resize((size_t)16 * cut.width);
        for (size_t i = 0; i < cut.width; i++)
            memcpy(&cut.data[16 * i], &cloud.data[i * cloud.point_step], 16);
        cloud = cut;
    }
    if (!writeSample(argv[optind], cloud, format)) {
        fprintf(stderr, "make_scan: cannot write %s\n", argv[optind]);
        return 1;
    }
    return 0;
}
