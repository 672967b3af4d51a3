// SPDX-License-Identifier: BSD-3-Clause
// pcl_ply_read - the PLY benchmark's two readers and its input: PCL's bare
// read of a PLY file (PLYReader::read into a PCLPointCloud2, nothing
// else), the same file through quorvel-prep's reader (readPlyCloud on one
// open file), and a street scan written through PCL's binary PLY writer.
// Each read prints the points and a sum of the x values, so that a run
// can check that both readers read the same cloud.
//
//   pcl_ply_read pcl|quorvel IN.ply
//   pcl_ply_read write OUT.ply N
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <pcl/common/io.h>
#include <pcl/io/ply_io.h>

#include "ply_reader.h"
#include "sample_clouds.h"
#include "cli.h"
#include "pcd_writer.h"

static const char kUsage[] = "usage: pcl_ply_read pcl|quorvel IN.ply | pcl_ply_read write OUT.ply N\n";

static bool readWithPcl(const char *path, pcl::PCLPointCloud2 &cloud)
{
    return pcl::PLYReader().read(path, cloud) == 0;
}

static bool readWithQuorvel(const char *path, pcl::PCLPointCloud2 &cloud)
{
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return false;
    ReadResult result;
    bool ok = readPlyCloud(fd, (uint64_t)st.st_size, ReadOptions(), cloud, result);
    if (!ok)
        fprintf(stderr, "pcl_ply_read: %s: %s\n", path, result.why.c_str());
    close(fd);
    return ok;
}

static double sumOfX(const pcl::PCLPointCloud2 &cloud)
{
    const pcl::PCLPointField &x = fieldNamed(cloud, "x");
    double sum = 0;
    for (size_t i = 0; i < (size_t)cloud.width * cloud.height; i++)
        sum += getValue(cloud, i, x);
    return sum;
}

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "write")) {
        uint64_t n;
        if (!parseCount(argv[3], 100000000, &n))
            usageError("pcl_ply_read", kUsage, "N is a number of points");
        const double at[3] = {-37.2, -65.1, 0.4};
        pcl::PCLPointCloud2 cloud = scanCloud(streetScan((size_t)n, at, 12), pcl::PCLPointField::FLOAT32);
        return pcl::PLYWriter().writeBinary(argv[2], cloud) == 0 ? 0 : 1;
    }
    if (argc != 3 || (strcmp(argv[1], "pcl") && strcmp(argv[1], "quorvel")))
        usageError("pcl_ply_read", kUsage, "expected a reader and a file");
    pcl::PCLPointCloud2 cloud;
    bool pcl = !strcmp(argv[1], "pcl");
    if (!(pcl ? readWithPcl(argv[2], cloud) : readWithQuorvel(argv[2], cloud)))
        return 1;
    printf("%s: %u points (%s), sum of x %.17g\n", argv[1], cloud.width * cloud.height,
           pcl::getFieldsList(cloud).c_str(), sumOfX(cloud));
    return 0;
}
