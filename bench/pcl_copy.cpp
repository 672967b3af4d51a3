// SPDX-License-Identifier: BSD-3-Clause
// pcl_copy - PCL's bare read and write of a cloud, the floor that the
// benchmark holds quorvel-prep against: PCDReader::read, then PCDWriter
// in the encoding given, nothing in between.
//
//   pcl_copy IN.pcd OUT.pcd binary|binary_compressed
#include <stdio.h>
#include <string.h>

#include <pcl/io/pcd_io.h>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: pcl_copy IN.pcd OUT.pcd binary|binary_compressed\n");
        return 2;
    }
    pcl::PCLPointCloud2 cloud;
    if (pcl::PCDReader().read(argv[1], cloud) < 0)
        return 1;
    pcl::PCDWriter writer;
    const Eigen::Vector4f o = Eigen::Vector4f::Zero();
    const Eigen::Quaternionf q = Eigen::Quaternionf::Identity();
    int rc = strcmp(argv[3], "binary_compressed") == 0
                 ? writer.writeBinaryCompressed(argv[2], cloud, o, q)
                 : writer.writeBinary(argv[2], cloud, o, q);
    return rc < 0 ? 1 : 0;
}
