// SPDX-License-Identifier: BSD-3-Clause
// Real PCD files of the kinds users have, written through PCL's writer
// for the converter's tests, its benchmark and the README's picture.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <pcl/PCLPointCloud2.h>

// One field of a sample cloud; "_" is padding that no reader interprets.
struct SampleField {
    std::string name;
    uint8_t type;  // pcl::PCLPointField::FLOAT32 and so on
    uint32_t count;
};

// A cloud of width x height points whose fields follow one another in
// the order given; gap bytes leave room that no field describes.
pcl::PCLPointCloud2 sampleCloud(const std::vector<SampleField> &fields, uint32_t width,
                                uint32_t height, uint32_t gap = 0, size_t gapAfter = 0);
const pcl::PCLPointField &fieldNamed(const pcl::PCLPointCloud2 &cloud, const std::string &name);
// Stores v, converted to the field's type, as the first value of the
// field in point i.
void setValue(pcl::PCLPointCloud2 &cloud, size_t i, const pcl::PCLPointField &f, double v);
double getValue(const pcl::PCLPointCloud2 &cloud, size_t i, const pcl::PCLPointField &f);
// The whole of a file's bytes; empty when it cannot be read.
std::string readFile(const std::string &path);

// Through pcl::PCDWriter; encoding "ascii", "binary" or "binary_compressed".
bool writeSample(const std::string &path, const pcl::PCLPointCloud2 &cloud,
                 const std::string &encoding);

// A return of a spinning LiDAR: position, intensity (0 to 255), laser
// ring and time within the turn.
struct ScanPoint {
    double x, y, z;
    float intensity;
    uint16_t ring;
    double t;
};

// n returns of a 32-ring LiDAR 1.8 above a street between two facades
// that ends 45 ahead, with a parked car and van, lamp posts, trees and
// lane markings; z up, x along the street, open behind the sensor. The sensor stands at `at`, turned by `yaw` degrees about z.
std::vector<ScanPoint> streetScan(size_t n, const double at[3], double yaw);

// The scan as a cloud of fields x y z intensity ring t, the coordinates
// of type coordType (FLOAT32 or FLOAT64).
pcl::PCLPointCloud2 scanCloud(const std::vector<ScanPoint> &scan, uint8_t coordType);

// A varied set: each cloud, the axis that is up in it (as quorvel-prep's
// --up takes it), and the option that gives it colour.
struct Sample {
    std::string name;
    pcl::PCLPointCloud2 cloud;
    std::string up;
    std::string colourOption;  // "" when the default finds the colour
};
std::vector<Sample> varietySamples();

// A room of kRoomPoints points (walls and floor, 6 x 4 x 2.5 m), then 100
// far stray returns (1%), 30 to 80 m out: spread round it, or all off one
// side (+x). x y z as float32.
const size_t kRoomPoints = 9900;
pcl::PCLPointCloud2 roomWithStrays(bool oneSide);
