// The conversion of quorvel-prep: any cloud PCL reads into one the viewer
// shows well, x y z as 4-byte floats and, when there is colour to show, a
// packed colour as the fourth field (bytes blue, green, red).
#pragma once

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <pcl/PCLPointCloud2.h>

#include "formats.h"

// Which axis of the data points up: kUpFromFile chooses it from what the
// file says (see prepareCloud), kUpAsIs leaves the axes as they are,
// otherwise +-1, +-2, +-3 for x, y, z.
constexpr int kUpAsIs = 0, kUpFromFile = 4;

struct PrepOptions {
    bool colour = true;       // false: plain x y z only
    std::string colourField;  // empty: the default colour (see prepareCloud)
    bool keepNonFinite = false;
    bool fit = false;
    int up = kUpFromFile;
    double tilt = NAN;  // degrees the view looks down on the data; NaN: as its kind calls for
    CloudFormat format = CloudFormat::unknown;  // the file's, which tells its conventions
    unsigned threads = 0;  // 0: one a million points, at most 8 or the machine's
};

// What a conversion kept, converted and dropped, for the summary line.
struct PrepReport {
    size_t points = 0, kept = 0, nonFinite = 0;
    uint32_t width = 0, height = 0;
    std::string coordinateNames;  // "x y z", or "X Y Z"
    std::string coordinateTypes;  // e.g. "float64", or "int16 float32"
    enum Colour { none, packed, channels, grey } colour = none;
    std::string colourFrom;       // the field or fields it came from, e.g. "Red Green Blue"
    bool wideChannels = false;    // channels of 16 bits among them
    int colourShift = 0;          // 8 when they hold 16-bit values, 0 when 8-bit ones
    double low = 0, high = 0;     // the grey range, when grey
    std::vector<std::string> droppedFields;
    bool fitted = false;
    double centre[3] = {0, 0, 0}, scale = 1;
    int up = 0;            // the data's axis shown up, +-1..3, or 0: the axes as they are
    int ahead = 0;         // the axis the view looks along, before the tilt
    double tilt = 0;       // degrees it looks down
    bool upGiven = false;  // named by --up rather than chosen from the file
    std::string upWhy;     // what in the file chose it, e.g. "a LAS file"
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

// Builds out from in: x y z (or X Y Z when there is no x y z) as floats,
// then, unless options.colour is false, a packed colour: grey levels from
// options.colourField when given; else a packed rgb or rgba kept as it
// is; else made of separate 8- or 16-bit r g b or red green blue fields
// (any case); else grey levels from intensity (any case) or a scalar_
// field. False, with a message, when in has no coordinates or the colour
// field asked for is missing.
//
// The points are turned so that the viewer's fixed first frame shows the
// data's up axis up, seen as its kind of data is seen; the colour mode's
// half turn is allowed for. Unless options.up names the axis, it is
// chosen by the first of these that holds:
//   a LAS file: airborne or survey data, z up, x east, y north;
//   a ring field: a spinning LiDAR's frame, z up, x forward;
//   an organised cloud: a depth camera's frame, x right, y down, z ahead;
//   a field of returns (return_number, NumberOfReturns): survey data;
//   point times (t, time, timestamp): a LiDAR frame;
//   a flat cloud, one extent a quarter of the next or less: up along it,
//     towards the end that holds fewer points (the ground is the other);
//   a ground, a quarter of the points or more near one end of an axis
//     and half as many or fewer near the other: up away from it;
//   a PLY file: a scanned model, y up, seen from +z;
// else the axes stay as they are. z up is looked down on, by 45 degrees
// (60 for survey data), and never mirrored: seen straight down, survey
// data has x east to the right and y north up.
bool prepareCloud(const pcl::PCLPointCloud2 &in, const PrepOptions &options,
                  pcl::PCLPointCloud2 &out, PrepReport &report, std::string *error);

// One line that says what was kept, converted and dropped.
std::string summaryLine(const PrepReport &report);
