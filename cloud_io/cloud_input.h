// The converter's input: any cloud file it reads, from one open file.
#pragma once

#include <string>

#include <pcl/PCLPointCloud2.h>

// Reads the cloud file name into cloud from one open file: a LAS file
// (it starts "LASF") through the LAS reader, a PLY file (it starts "ply")
// through the PLY reader; LAZ (compressed LAS, or LAS named .laz), E57
// and gzip files refused with a reason that names them; any other through the PCD
// reader shared by every program, which here takes WIDTH 0 and HEIGHT 0
// with POINTS n as n x 1 points, as some mapping tools write them. False with the reason
// in *why; a warning about a header read leniently in *warning.
bool readCloudInput(const std::string &name, pcl::PCLPointCloud2 &cloud, std::string *why,
                    std::string *warning);
