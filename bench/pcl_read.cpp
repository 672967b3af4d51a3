// SPDX-License-Identifier: BSD-3-Clause
// pcl_read - PCL's bare read of a PCD file, nothing after it: the floor
// that the viewer's load of a compressed file is held against.
//
//   pcl_read IN.pcd
#include <stdio.h>

#include <pcl/io/pcd_io.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: pcl_read IN.pcd\n");
        return 2;
    }
    pcl::PCLPointCloud2 cloud;
    if (pcl::PCDReader().read(argv[1], cloud) < 0)
        return 1;
    printf("%zu bytes of points\n", cloud.data.size());
    return 0;
}
