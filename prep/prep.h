// SPDX-License-Identifier: BSD-3-Clause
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
    // The values drawn through the colour map instead of the default
    // colour (see prepareCloud); a colourField comes before it.
    // file: with several files, each in its palette colour, even one with
    // colours of its own (CloudJoin).
    enum class ColourBy { automatic, height, intensity, file } colourBy = ColourBy::automatic;
    std::string colourField;  // empty: colourBy
    bool keepNonFinite = false;
    bool fit = false;
    int up = kUpFromFile;
    double tilt = NAN;  // degrees the view looks down on the data; NaN: as its kind calls for
    CloudFormat format = CloudFormat::unknown;  // the file's, which tells its conventions
    unsigned threads = 0;  // 0: one for each 65536 points, at most 16 or the machine's
};

// What a conversion kept, converted and dropped, for the summary line.
struct PrepReport {
    size_t points = 0, kept = 0, nonFinite = 0;
    uint32_t width = 0, height = 0;
    std::string coordinateNames;  // "x y z", or "X Y Z"
    std::string coordinateTypes;  // e.g. "float64", or "int16 float32"
    // mapped: through the colour map; palette: one colour of the palette
    // for the whole cloud, joined to others (CloudJoin); perFile: the
    // joined clouds, each as its own report says.
    enum Colour { none, packed, channels, mapped, palette, perFile } colour = none;
    std::string colourFrom;       // the field or fields it came from, e.g. "Red Green Blue",
                                  // or "height z" (also -z, +y and so on)
    bool wideChannels = false;    // channels of 16 bits among them
    int colourShift = 0;          // 8 when they hold 16-bit values, 0 when 8-bit ones
    double low = 0, high = 0;     // the range mapped, when mapped
    bool colourLifted = false;    // own colours mostly too dark to see, lifted where darker
                                  // than the map's floor
    std::string colourPassedOver; // what the default did not take, and why: "red green
                                  // blue all one colour", "intensity all one value"
    size_t paletteIndex = 0;      // the palette colour, when palette
    std::vector<std::string> droppedFields;
    bool fitted = false;
    double centre[3] = {0, 0, 0}, scale = 1;
    size_t outsideFirstFrame = 0;  // fitted: the far points the first frame leaves out
    int up = 0;            // the data's axis shown up, +-1..3, or 0: the axes as they are
    int ahead = 0;         // the axis the view looks along, before the tilt
    double tilt = 0;       // degrees it looks down
    bool upGiven = false;  // named by --up rather than chosen from the file
    std::string upWhy;     // what in the file chose it, e.g. "a LAS file"
};

// The turning point of the viewer's first frame: where it puts the centre
// of its view, for plain and for colour clouds.
const double *turningPoint(bool colour);

// The colour map that scalar values are drawn through: the upper 40% of
// matplotlib's viridis, the entries no darker than 30% relative
// luminance, so that the lowest values still show as single pixels on
// the black background.
// The relative luminance the map's colours are no darker than.
const double kMapFloor = 0.30;
// The map's colour, 0xRRGGBB, at fraction t (0 to 1) of the way up it.
uint32_t mapColour(double t);
// The map's colour of value v on the range low to high: below it the
// first, above it the last; NaN and infinities the first.
uint32_t mappedColour(double v, double low, double high);

// Relative luminance of 0xRRGGBB: sRGB made linear, then 0.2126 R +
// 0.7152 G + 0.0722 B.
double relativeLuminance(uint32_t rgb);
// The colour 0xRRGGBB lifted to at least `floor` relative luminance, its
// hue kept: scaled in linear light, and where a channel would pass its
// top, mixed with white instead. A colour at or above the floor is kept.
uint32_t liftedColour(uint32_t rgb, double floor);
// The distinct bright colours, 0xRRGGBB, that joined clouds are drawn in,
// in turn, and their names.
size_t paletteSize();
uint32_t paletteColour(size_t i);
const char *paletteName(size_t i);

// The value at fraction q (0 to 1) of the way up the sorted list, by
// nearest lower rank, found in histograms of the values, without a sort,
// in a few passes over them; infinities count below or above the finite
// values, NaN not at all. 0 for a list without a value.
double rankValue(const std::vector<float> &values, double q);

// Builds out from in: x y z (or X Y Z when there is no x y z) as floats,
// then, unless options.colour is false, a packed colour: the colour map
// of options.colourField when given, else of intensity or height as
// options.colourBy asks; by default a packed rgb or rgba kept as it is;
// else made of separate 8- or 16-bit r g b or red green blue fields (any
// case); else the map of intensity (any case) or a scalar_ field; else of
// height, along the up axis shown (z when the axes stay as they are). The
// map spans the values' 1st to 99th percentile. False, with a message,
// when in has no coordinates or the colour field asked for is missing.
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

// One line that says what was kept, converted and dropped, and, unless
// it is one of several clouds joined, which way is up.
std::string summaryLine(const PrepReport &report, bool withUp = true);

// Several clouds made into one, file by file, so that only the one being
// added and the output are held. Each is converted as prepareCloud does,
// without its fit, and appended; its own colours (rgb, rgba or colour
// channels) are kept, and a cloud without them is drawn in a palette
// colour of its own, the next in turn, whatever scalar it has. finish()
// fits all the points at once with options.fit: one centre and scale for
// the whole. A colourField or a colourBy other than automatic is not for
// several clouds, whose scalars would each have a range of their own.
struct Source;
struct Survey;
struct Placement;
struct Mat;
class CloudJoin {
public:
    // For `clouds` clouds to come: one alone is converted as prepareCloud
    // describes, several as above.
    explicit CloudJoin(const PrepOptions &options, size_t clouds = 2);
    // Room for this many points of all the clouds to come, set aside once
    // at the first add, so that the output is never copied as it grows.
    void reserve(uint64_t points);
    // False, with a message, as prepareCloud; the output is then as it was.
    // The first cloud, with the format of its file, chooses the up axis
    // and the view for all of them, as prepareCloud would for it alone.
    bool add(const pcl::PCLPointCloud2 &in, CloudFormat format, PrepReport &report,
             std::string *error);
    // The joined cloud (unorganised, unless one alone keeps its rows) and
    // what was done to all of it.
    void finish(pcl::PCLPointCloud2 &out, PrepReport &report);
private:
    bool chooseFirstStance(const pcl::PCLPointCloud2 &in, const Source &src, CloudFormat format,
                           std::string *error);
    void chooseColour(Source &src);
    Placement provisional(const Mat &r, const Survey &s);
    void shapeAfter(const pcl::PCLPointCloud2 &in, size_t base, size_t usable, PrepReport &report);
    size_t fitEvery(size_t n) const;
    void fitAll(PrepReport &report);
    void setStance(PrepReport &report) const;
    PrepOptions options_;
    bool alone_;
    pcl::PCLPointCloud2 out_;
    PrepReport total_, alone_report_;  // of all; of the one cloud, when alone
    size_t clouds_ = 0;
    uint64_t reserved_ = 0;
    size_t paletteClouds_ = 0, ownColourClouds_ = 0;  // drawn in a palette colour, or their own
    bool originSet_ = false;
    double origin_[3] = {0, 0, 0};  // subtracted from every point before the fit
    double unit_ = 1;               // the scale points are written at before the fit
    double lo_[3], hi_[3];          // the box of every point kept
    std::vector<double> where_[3];  // the places of evenly spaced points, for the fit
    int up_ = 0, ahead_ = 0;        // the stance the first cloud chose
    double tilt_ = 0;
    bool camera_ = false;
    std::string upWhy_;
};
