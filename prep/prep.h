// The conversion of quorvel-prep: any cloud PCL reads into one the viewer
// shows well, x y z as 4-byte floats and, when there is colour to show, a
// packed colour as the fourth field.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <pcl/PCLPointCloud2.h>

// Which axis of the data points up: 0 leaves the axes as they are,
// otherwise +-1, +-2, +-3 for x, y, z.
struct PrepOptions {
    bool colour = true;       // false: plain x y z only
    std::string colourField;  // empty: rgb or rgba, else intensity
    bool keepNonFinite = false;
    bool fit = false;
    int up = 0;
    double tilt = 0;  // degrees the view looks down on the data, with up set
};

// What a conversion kept, converted and dropped, for the summary line.
struct PrepReport {
    size_t points = 0, kept = 0, nonFinite = 0;
    uint32_t width = 0, height = 0;
    std::string coordinateTypes;  // e.g. "float64", or "int16 float32"
    std::string colourFrom;       // "", or the field it came from
    bool grey = false;
    double low = 0, high = 0;     // the grey range, when grey
    std::vector<std::string> droppedFields;
    bool fitted = false;
    double centre[3] = {0, 0, 0}, scale = 1;
};

// The turning point of the viewer's first frame: where it puts the centre
// of its view, for plain and for colour clouds.
const double *turningPoint(bool colour);

// The grey level, 64 to 255, of value v on the range low to high; the
// dimmest points stay visible on the black background.
uint8_t greyLevel(double v, double low, double high);

// The value at fraction q (0 to 1) of the way up the sorted list, by
// nearest lower rank; the list is reordered. 0 for an empty list.
double rankValue(std::vector<float> &values, double q);

// Builds out from in. False, with a message, when in has no x, y and z
// or the colour field asked for is missing.
bool prepareCloud(const pcl::PCLPointCloud2 &in, const PrepOptions &options,
                  pcl::PCLPointCloud2 &out, PrepReport &report, std::string *error);

// One line that says what was kept, converted and dropped.
std::string summaryLine(const PrepReport &report);
