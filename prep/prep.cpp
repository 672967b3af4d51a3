// SPDX-License-Identifier: BSD-3-Clause
#include "prep.h"

#include "bounds.h"
#include "parallel.h"
#include "quoting.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <sstream>
#include <system_error>
#include <thread>

#include <pcl/common/io.h>

#include "first_view.h"

typedef pcl::PCLPointField Field;

static const double kPlainTurn[3] = {turningX(false), 0.0, 0.0};
static const double kColourTurn[3] = {turningX(true), 0.0, 0.0};

const double *turningPoint(bool colour)
{
    return colour ? kColourTurn : kPlainTurn;
}

// ---- fields ----

static const char *typeName(uint8_t type)
{
    switch (type) {
    case Field::BOOL: return "bool";
    case Field::INT8: return "int8";
    case Field::UINT8: return "uint8";
    case Field::INT16: return "int16";
    case Field::UINT16: return "uint16";
    case Field::INT32: return "int32";
    case Field::UINT32: return "uint32";
    case Field::INT64: return "int64";
    case Field::UINT64: return "uint64";
    case Field::FLOAT32: return "float32";
    case Field::FLOAT64: return "float64";
    }
    return nullptr;
}

// Reads the first value of a field as a double. One is chosen per field,
// so that the loops over the points do not look at the type again.
typedef double (*ReadValue)(const uint8_t *p);

template <class T> static double as(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return (double)v;
}

static double asBool(const uint8_t *p)
{
    return *p != 0;
}

static ReadValue readerFor(uint8_t type)
{
    switch (type) {
    case Field::BOOL: return asBool;
    case Field::INT8: return as<int8_t>;
    case Field::UINT8: return as<uint8_t>;
    case Field::INT16: return as<int16_t>;
    case Field::UINT16: return as<uint16_t>;
    case Field::INT32: return as<int32_t>;
    case Field::UINT32: return as<uint32_t>;
    case Field::INT64: return as<int64_t>;
    case Field::UINT64: return as<uint64_t>;
    case Field::FLOAT32: return as<float>;
    case Field::FLOAT64: return as<double>;
    }
    return nullptr;
}

// A field that holds at least one value of a known type within the point.
static bool usableField(const pcl::PCLPointCloud2 &cloud, const Field &f)
{
    return f.count >= 1 && typeName(f.datatype) &&
           f.offset + (uint64_t)f.count * pcl::getFieldSize(f.datatype) <= cloud.point_step;
}

// The first usable field of that name, in that case or, with anyCase, in
// any case.
static const Field *findField(const pcl::PCLPointCloud2 &cloud, const std::string &name,
                              bool anyCase = false)
{
    for (const Field &f : cloud.fields)
        if ((anyCase ? !strcasecmp(f.name.c_str(), name.c_str()) : f.name == name) &&
            usableField(cloud, f))
            return &f;
    return nullptr;
}

// The first usable field whose name starts with prefix, in any case.
static const Field *findPrefixed(const pcl::PCLPointCloud2 &cloud, const char *prefix)
{
    for (const Field &f : cloud.fields)
        if (!strncasecmp(f.name.c_str(), prefix, strlen(prefix)) && usableField(cloud, f))
            return &f;
    return nullptr;
}

static bool packedColour(const Field &f)
{
    return (f.name == "rgb" || f.name == "rgba") && pcl::getFieldSize(f.datatype) == 4;
}

static bool colourChannel(const Field *f)
{
    return f && (f->datatype == Field::UINT8 || f->datatype == Field::UINT16);
}

struct Source {
    const Field *xyz[3] = {nullptr, nullptr, nullptr};
    PrepReport::Colour kind = PrepReport::none;
    const Field *colour = nullptr;                           // packed or mapped
    const Field *channel[3] = {nullptr, nullptr, nullptr};  // red, green, blue
    double sign = 1;  // of the mapped values: -1 for height along a negative axis
    std::string height;  // "height z" and so on, when the map is of a coordinate
    std::string passedOver;  // colours and scalars the default did not take, and why
    bool heightByDefault = false;  // height for want of anything else, not asked for
};

// The first names of a field list, for a message: a cloud may have tens
// of thousands of fields, and the message stays a line.
template <class Names> static std::string someNames(const Names &names, size_t n)
{
    const size_t kShown = 8;
    std::string list;
    for (size_t i = 0; i < n && i < kShown; i++)
        list += (i ? " " : "") + names(i);
    if (n > kShown)
        list += " and " + std::to_string(n - kShown) + " more";
    return list;
}

static std::string fieldNames(const pcl::PCLPointCloud2 &in)
{
    return someNames([&](size_t i) { return in.fields[i].name; }, in.fields.size());
}

// x y z, or X Y Z when the cloud has no lower-case set, as LAS tools write.
static bool findCoordinates(const pcl::PCLPointCloud2 &in, Source &src, std::string *error)
{
    static const char *const lower[3] = {"x", "y", "z"}, *const upper[3] = {"X", "Y", "Z"};
    for (const char *const *names : {lower, upper}) {
        int found = 0;
        for (int k = 0; k < 3; k++)
            found += (src.xyz[k] = findField(in, names[k])) != nullptr;
        if (found == 3)
            return true;
    }
    for (int k = 0; k < 3; k++)
        if (!findField(in, lower[k])) {
            *error = std::string("no numeric ") + lower[k] + " field (fields: " + fieldNames(in) + ")";
            break;
        }
    return false;
}

// Separate colour channels, r g b or red green blue in any case, of 8 or
// 16 bits each; alpha is left out.
static bool findChannels(const pcl::PCLPointCloud2 &in, Source &src)
{
    static const char *const names[2][3] = {{"r", "g", "b"}, {"red", "green", "blue"}};
    for (const auto &set : names) {
        const Field *c[3];
        for (int k = 0; k < 3; k++)
            c[k] = findField(in, set[k], true);
        if (colourChannel(c[0]) && colourChannel(c[1]) && colourChannel(c[2])) {
            std::copy(c, c + 3, src.channel);
            return true;
        }
    }
    return false;
}

// The intensity field: intensity in any case, else scalar_intensity as
// CloudCompare writes it.
static const Field *findIntensity(const pcl::PCLPointCloud2 &in)
{
    if (const Field *f = findField(in, "intensity", true))
        return f;
    return findField(in, "scalar_intensity", true);
}

// The scalar the map shows by default: the intensity, else another
// scalar_ field.
static const Field *findScalarField(const pcl::PCLPointCloud2 &in)
{
    if (const Field *f = findIntensity(in))
        return f;
    return findPrefixed(in, "scalar_");
}

// Height: the coordinate of the axis that points up (as --up names it or
// the file tells, +z when the axes stay as they are), negated along a
// negative axis so that higher points are further up the map.
// A camera's frame (ahead its axis of view) is coloured by depth instead,
// the distance along that axis, as depth cameras' own viewers colour it:
// a person before a wall then stands apart from the wall at any height.
static void takeHeight(int up, Source &src, int ahead = 0)
{
    int axis = ahead ? ahead : up == 0 ? 3 : up;
    src.colour = src.xyz[abs(axis) - 1];
    src.sign = axis < 0 ? -1 : 1;
    src.height = (ahead ? "depth " : "height ") + std::string(axis < 0 ? "-" : "") + src.colour->name;
}

// The file's own colour: a packed rgb or rgba, else colour channels.
static bool findOwnColour(const pcl::PCLPointCloud2 &in, Source &src)
{
    for (const char *name : {"rgb", "rgba"})
        if (!src.colour && (src.colour = findField(in, name)) && !packedColour(*src.colour))
            src.colour = nullptr;
    if (src.colour) {
        src.kind = PrepReport::packed;
        return true;
    }
    if (findChannels(in, src)) {
        src.kind = PrepReport::channels;
        return true;
    }
    return false;
}

// Whether every point has the first point's colour (its red, green and
// blue; alpha aside): writers leave R G B at zero when they had no image,
// and one colour for all, black on black at worst, shows nothing.
static bool allOneColour(const pcl::PCLPointCloud2 &in, const Source &src)
{
    const size_t n = (size_t)in.width * in.height, step = in.point_step;
    const uint8_t *d = in.data.data();
    size_t offset[3], size[3];
    const int parts = src.kind == PrepReport::packed ? 1 : 3;
    for (int k = 0; k < parts; k++) {
        const Field *f = src.kind == PrepReport::packed ? src.colour : src.channel[k];
        offset[k] = f->offset;
        size[k] = src.kind == PrepReport::packed ? 3 : pcl::getFieldSize(f->datatype);
    }
    for (size_t i = 1; i < n; i++)
        for (int k = 0; k < parts; k++)
            if (memcmp(d + i * step + offset[k], d + offset[k], size[k]) != 0)
                return false;
    return true;
}

// Whether the field is one value over its 1st to 99th percentile, in a
// sample of the points: a map of it would be one flat colour.
static bool flatScalar(const pcl::PCLPointCloud2 &in, const Field &f)
{
    const size_t n = (size_t)in.width * in.height, stride = std::max<size_t>(1, n / 65536);
    const ReadValue read = readerFor(f.datatype);
    std::vector<double> v;
    for (size_t i = 0; i < n; i += stride) {
        const double x = read(in.data.data() + i * in.point_step + f.offset);
        if (std::isfinite(x))
            v.push_back(x);
    }
    if (v.empty())
        return true;
    std::sort(v.begin(), v.end());
    return v[v.size() / 100] == v[v.size() - 1 - v.size() / 100];
}

// The file's own colours when they tell points apart; the one they all
// have, passed over, is said in why.
static bool ownColourThatShows(const pcl::PCLPointCloud2 &in, Source &src, std::string *why)
{
    if (!findOwnColour(in, src))
        return false;
    if (!allOneColour(in, src))
        return true;
    *why = (src.kind == PrepReport::packed
                ? src.colour->name
                : src.channel[0]->name + " " + src.channel[1]->name + " " + src.channel[2]->name) +
           " all one colour";
    src.kind = PrepReport::none;
    src.colour = nullptr;
    std::fill(src.channel, src.channel + 3, nullptr);
    return false;
}

static bool findColour(const pcl::PCLPointCloud2 &in, const PrepOptions &o, Source &src,
                       std::string *error)
{
    typedef PrepOptions::ColourBy By;
    if (!o.colour)
        return true;
    if (!o.colourField.empty()) {
        src.colour = findField(in, o.colourField);
        if (!src.colour) {
            *error = "no numeric field " + visible(o.colourField) + " (fields: " + fieldNames(in) + ")";
            return false;
        }
        // A packed colour named is kept as it is; any other field mapped.
        if (packedColour(*src.colour)) {
            src.kind = PrepReport::packed;
            return true;
        }
    } else if (o.colourBy == By::intensity) {
        src.colour = findIntensity(in);
        if (!src.colour) {
            *error = "no numeric intensity field (fields: " + fieldNames(in) + ")";
            return false;
        }
    } else if (o.colourBy == By::height) {
        takeHeight(o.up == kUpFromFile ? kUpAsIs : o.up, src);
    } else if (ownColourThatShows(in, src, &src.passedOver)) {
        return true;
    } else if (!(src.colour = findScalarField(in)) || flatScalar(in, *src.colour)) {
        if (src.colour)
            src.passedOver += (src.passedOver.empty() ? "" : ", ") + src.colour->name + " all one value";
        takeHeight(o.up == kUpFromFile ? kUpAsIs : o.up, src);
        src.heightByDefault = true;
    }
    src.kind = PrepReport::mapped;
    return true;
}

static bool findSource(const pcl::PCLPointCloud2 &in, const PrepOptions &o, Source &src,
                       std::string *error)
{
    return findCoordinates(in, src, error) && findColour(in, o, src, error);
}

static bool sourceField(const Source &src, const Field *f)
{
    for (int k = 0; k < 3; k++)
        if (f == src.xyz[k] || f == src.channel[k])
            return true;
    return f == src.colour;
}

// ---- the view: which way the data faces in the first frame ----

struct Mat {
    double m[3][3];
};

static inline void apply(const Mat &r, const double p[3], double q[3])
{
    for (int i = 0; i < 3; i++)
        q[i] = r.m[i][0] * p[0] + r.m[i][1] * p[1] + r.m[i][2] * p[2];
}

static_assert(kTurnAboutY == 180 && kTurnAboutX == 0,
              "viewTurn takes the first frame's turns to be a half turn about y");

// The unit vector along a signed axis, +-1..3 for x, y, z.
static void axisVector(int axis, double v[3])
{
    v[0] = v[1] = v[2] = 0;
    v[abs(axis) - 1] = axis > 0 ? 1 : -1;
}

// The viewer looks along +z of the cloud, with +y up for plain clouds and
// -y up for colour clouds, which it turns half about z; right is -x and +x.
// The rows of the turn are those directions in the data: up as named, the
// view along `ahead` (another axis), tilted down by `tilt` degrees. A
// proper turn, so nothing is mirrored; the colour mode's half turn is
// undone by its rows, so both modes show the same picture.
// With no up axis, nothing is turned; but when nothing in the file told
// one (plainPicture), the picture is the one the plain viewer shows, x
// right and y up, in either mode: the colour mode's half turn about z is
// undone. --up=none keeps the data's axes exactly as they are.
static Mat viewTurn(int upAxis, int aheadAxis, double tilt, bool colour, bool plainPicture = false)
{
    Mat r = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    if (upAxis == 0) {
        if (colour && plainPicture)
            r.m[0][0] = r.m[1][1] = -1;
        return r;
    }
    double up[3], ahead[3];
    axisVector(upAxis, up);
    axisVector(aheadAxis, ahead);
    double t = tilt * M_PI / 180.0, c = cos(t), s = sin(t);
    double f[3], u[3];
    for (int i = 0; i < 3; i++) {
        f[i] = c * ahead[i] - s * up[i];
        u[i] = s * ahead[i] + c * up[i];
    }
    double right[3] = {f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2],
                       f[0] * u[1] - f[1] * u[0]};
    double side = colour ? 1 : -1;
    for (int i = 0; i < 3; i++) {
        r.m[0][i] = side * right[i];
        r.m[1][i] = -side * u[i];
        r.m[2][i] = f[i];
    }
    return r;
}

// The largest scale at which every corner of the box (half-extents h about
// its centre, turned by r) lies within 90% of the first frame's half-width
// and half-height (first_view.h), and at least 0.2 beyond the near plane.
static double fitScale(const Mat &r, const double h[3])
{
    const double t = 0.9 * tan(kFieldOfView / 2 * M_PI / 180.0);
    const double a = (double)kViewWidth / kViewHeight, away = kViewDistance;
    double best = INFINITY;
    auto limit = [&](double coefficient, double bound) {
        if (coefficient > 0)
            best = std::min(best, bound / coefficient);
    };
    for (int corner = 0; corner < 8; corner++) {
        double d[3], v[3];
        for (int k = 0; k < 3; k++)
            d[k] = (corner >> k & 1) ? h[k] : -h[k];
        apply(r, d, v);
        limit(fabs(v[0]) - a * t * v[2], away * a * t);
        limit(fabs(v[1]) - t * v[2], away * t);
        limit(-v[2], away - (kNearPlane + 0.2));
    }
    return std::isfinite(best) ? best : 1.0;
}

// ---- reading the points ----

// The coordinates of a point, from fields of any type.
struct AnyXyz {
    uint32_t offset[3];
    ReadValue read[3];
    explicit AnyXyz(const Source &src)
    {
        for (int k = 0; k < 3; k++)
            offset[k] = src.xyz[k]->offset, read[k] = readerFor(src.xyz[k]->datatype);
    }
    void operator()(const uint8_t *point, double p[3]) const
    {
        for (int k = 0; k < 3; k++)
            p[k] = read[k](point + offset[k]);
    }
};

// The usual case, three float32 fields: read without a call a value.
struct FloatXyz {
    uint32_t offset[3];
    explicit FloatXyz(const Source &src)
    {
        for (int k = 0; k < 3; k++)
            offset[k] = src.xyz[k]->offset;
    }
    void operator()(const uint8_t *point, double p[3]) const
    {
        for (int k = 0; k < 3; k++) {
            float v;
            memcpy(&v, point + offset[k], sizeof v);
            p[k] = v;
        }
    }
};

static bool floatCoordinates(const Source &src)
{
    return src.xyz[0]->datatype == Field::FLOAT32 && src.xyz[1]->datatype == Field::FLOAT32 &&
           src.xyz[2]->datatype == Field::FLOAT32;
}

// The bins of each histogram that rankValue counts in.
static const size_t kBins = 1 << 16;

double rankValue(const std::vector<float> &values, double q)
{
    // Infinities rank below and above every finite value; NaN not at all.
    float lo = INFINITY, hi = -INFINITY;
    size_t ranked = 0, below = 0, finite = 0;
    for (float v : values) {
        if (std::isnan(v))
            continue;
        ranked++;
        if (std::isfinite(v))
            lo = std::min(lo, v), hi = std::max(hi, v), finite++;
        else
            below += v < 0;
    }
    if (ranked == 0)
        return 0;
    const size_t rank = (size_t)floor(q * (double)(ranked - 1));
    if (rank < below)
        return -INFINITY;
    if (rank >= below + finite)
        return INFINITY;
    // Each pass counts the values of [lo, hi] into bins, in order, with
    // each bin's least and greatest value; the bin where the counts pass
    // the rank holds its value, and the next pass looks inside that bin
    // alone. One far outlier makes the first bins wide; the next pass
    // spreads what fell into one of them. A bin of one value ends it, in
    // a pass or two for real data; a float range shrinks by 65536 a pass,
    // so a few more passes at most.
    std::vector<uint32_t> count(kBins);
    std::vector<float> least(kBins), most(kBins);
    for (int pass = 0; pass < 8 && hi > lo; pass++) {
        std::fill(count.begin(), count.end(), 0);
        std::fill(least.begin(), least.end(), hi);
        std::fill(most.begin(), most.end(), lo);
        const double perBin = (double)kBins / ((double)hi - lo);
        size_t seen = 0;  // the values below lo
        for (float v : values) {
            if (v < lo) {
                seen++;
            } else if (v <= hi) {
                size_t b = std::min(kBins - 1, (size_t)(((double)v - lo) * perBin));
                count[b]++;
                least[b] = std::min(least[b], v);
                most[b] = std::max(most[b], v);
            }
        }
        size_t b = 0;
        while (b + 1 < kBins && seen + count[b] <= rank)
            seen += count[b++];
        lo = least[b], hi = most[b];
    }
    return lo;
}

// viridis from matplotlib (lib/matplotlib/_cm_listed.py, _viridis_data,
// by Stéfan van der Walt and Nathaniel Smith), its 256 entries rounded
// to 8 bits: entries 153 to 255, from the first whose relative luminance
// (sRGB made linear, 0.2126 R + 0.7152 G + 0.0722 B) is 30%, 0x22a884,
// to its yellow end. These keep what makes viridis a good map:
// luminance rises all the way, so that higher values look brighter also
// to colour-blind eyes and in grey, and equal steps look alike.
static const uint32_t kViridisUpper[] = {
    0x22a884, 0x23a983, 0x24aa83, 0x25ab82, 0x25ac82, 0x26ad81, 0x27ad81, 0x28ae80, 0x29af7f,
    0x2ab07f, 0x2cb17e, 0x2db27d, 0x2eb37c, 0x2fb47c, 0x31b57b, 0x32b67a, 0x34b679, 0x35b779,
    0x37b878, 0x38b977, 0x3aba76, 0x3bbb75, 0x3dbc74, 0x3fbc73, 0x40bd72, 0x42be71, 0x44bf70,
    0x46c06f, 0x48c16e, 0x4ac16d, 0x4cc26c, 0x4ec36b, 0x50c46a, 0x52c569, 0x54c568, 0x56c667,
    0x58c765, 0x5ac864, 0x5cc863, 0x5ec962, 0x60ca60, 0x63cb5f, 0x65cb5e, 0x67cc5c, 0x69cd5b,
    0x6ccd5a, 0x6ece58, 0x70cf57, 0x73d056, 0x75d054, 0x77d153, 0x7ad151, 0x7cd250, 0x7fd34e,
    0x81d34d, 0x84d44b, 0x86d549, 0x89d548, 0x8bd646, 0x8ed645, 0x90d743, 0x93d741, 0x95d840,
    0x98d83e, 0x9bd93c, 0x9dd93b, 0xa0da39, 0xa2da37, 0xa5db36, 0xa8db34, 0xaadc32, 0xaddc30,
    0xb0dd2f, 0xb2dd2d, 0xb5de2b, 0xb8de29, 0xbade28, 0xbddf26, 0xc0df25, 0xc2df23, 0xc5e021,
    0xc8e020, 0xcae11f, 0xcde11d, 0xd0e11c, 0xd2e21b, 0xd5e21a, 0xd8e219, 0xdae319, 0xdde318,
    0xdfe318, 0xe2e418, 0xe5e419, 0xe7e419, 0xeae51a, 0xece51b, 0xefe51c, 0xf1e51d, 0xf4e61e,
    0xf6e620, 0xf8e621, 0xfbe723, 0xfde725
};
static const size_t kMapSize = sizeof kViridisUpper / sizeof kViridisUpper[0];

uint32_t mapColour(double t)
{
    if (!(t > 0))
        return kViridisUpper[0];
    if (t >= 1)
        return kViridisUpper[kMapSize - 1];
    // The nearest entry: no blend of two can fall below either's luminance.
    return kViridisUpper[(size_t)floor(t * (double)(kMapSize - 1) + 0.5)];
}

// The loops call this one, inlined; mappedColour is the same for the tests.
static inline uint32_t mapOf(double v, double low, double high)
{
    double t;
    if (!std::isfinite(v))
        t = 0;
    else if (high > low)
        t = (v - low) / (high - low);
    else
        t = v >= low ? 1 : 0;
    return mapColour(t);
}

uint32_t mappedColour(double v, double low, double high)
{
    return mapOf(v, low, high);
}

// Bright colours far apart in hue, each of at least 30% relative
// luminance, so that every joined cloud shows on black as the map does.
static const struct {
    uint32_t rgb;
    const char *name;
} kPalette[] = {{0xff9f1c, "orange"}, {0x4cc9f0, "sky blue"}, {0xff66d9, "pink"},
                {0x9ef01a, "lime"},   {0xff6b6b, "coral"},    {0xb79cff, "lavender"},
                {0xffe14d, "yellow"}, {0x2ee6c5, "turquoise"}};

size_t paletteSize()
{
    return sizeof kPalette / sizeof kPalette[0];
}

uint32_t paletteColour(size_t i)
{
    return kPalette[i % paletteSize()].rgb;
}

const char *paletteName(size_t i)
{
    return kPalette[i % paletteSize()].name;
}

// How the kept coordinates become the output's: q = r (p - centre), then
// scale * q + shift; without --fit, the turn alone.
struct Placement {
    Mat r;
    double centre[3] = {0, 0, 0}, scale = 1, shift[3] = {0, 0, 0};
    bool fit = false;
};

// Turns the point; false when it is not kept: a non-finite coordinate, or
// without --fit, one that as a float would be infinite once turned.
static inline bool turnPoint(const Placement &pl, const double p[3], double q[3])
{
    double d[3] = {p[0] - pl.centre[0], p[1] - pl.centre[1], p[2] - pl.centre[2]};
    apply(pl.r, d, q);
    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])))
        return false;
    return pl.fit || (fabs(q[0]) <= FLT_MAX && fabs(q[1]) <= FLT_MAX && fabs(q[2]) <= FLT_MAX);
}

// ---- the up axis: which way the data stands, from what the file says ----

// How the first frame shows a kind of data: the axis up, the axis the
// view looks along before it tilts, the tilt, and what chose them.
struct Stance {
    int up = 0, ahead = 0;
    double tilt = 0;
    std::string why;
    bool camera = false;  // a camera's frame: coloured by depth, not height
};

// z up looked down on, never from below or edge on; other axes level.
static const double kLookDown = 45, kLookDownOnMaps = 60;

// Airborne, survey and LAS data: z up, x east, y north; the view looks
// north, so that seen from straight above east is to the right.
static Stance mapStance(const std::string &why)
{
    return {3, 2, kLookDownOnMaps, why};
}

// LiDAR and robot body frames: z up, x forward, looked along.
static Stance lidarStance(const std::string &why)
{
    return {3, 1, kLookDown, why};
}

// Any other data with that axis up: z up as a LiDAR frame; y up a model
// seen from +z (x to the right); y down a camera's frame seen as the
// camera saw it (x right, z ahead); x up looked at along z.
static Stance axisStance(int up, const std::string &why)
{
    if (abs(up) == 3)
        return {up, 1, kLookDown, why};
    return {up, up == 2 ? -3 : 3, 0, why};
}

// The first field whose name contains one of the words, in any case.
static const Field *fieldWith(const pcl::PCLPointCloud2 &in,
                              std::initializer_list<const char *> words)
{
    for (const Field &f : in.fields)
        for (const char *w : words)
            if (strcasestr(f.name.c_str(), w) && usableField(in, f))
                return &f;
    return nullptr;
}

// The field of exactly one of the names, in any case.
static const Field *fieldNamedAny(const pcl::PCLPointCloud2 &in,
                                  std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (const Field *f = findField(in, name, true))
            return f;
    return nullptr;
}

// The shape of the cloud, from up to kShapeSample evenly spaced points:
// along each axis its robust range (1st to 99th percentile), and the
// shares of the points within a tenth of that range of either end.
struct Shape {
    size_t n = 0;
    double extent[3] = {0, 0, 0}, nearLow[3] = {0, 0, 0}, nearHigh[3] = {0, 0, 0};
    double middle[3] = {0, 0, 0};  // the median along each axis
};

static const size_t kShapeSample = 1 << 16;

static Shape shapeOf(const pcl::PCLPointCloud2 &in, const Source &src)
{
    const size_t n = (size_t)in.width * in.height, stride = std::max<size_t>(1, n / kShapeSample);
    const AnyXyz xyz(src);
    std::vector<double> v[3];
    for (size_t i = 0; i < n; i += stride) {
        double p[3];
        xyz(in.data.data() + i * in.point_step, p);
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
            for (int k = 0; k < 3; k++)
                v[k].push_back(p[k]);
    }
    Shape s;
    s.n = v[0].size();
    for (int k = 0; k < 3 && s.n > 0; k++) {
        std::sort(v[k].begin(), v[k].end());
        double lo = v[k][s.n / 100], hi = v[k][s.n - 1 - s.n / 100], slab = 0.1 * (hi - lo);
        s.extent[k] = hi - lo;
        s.middle[k] = v[k][s.n / 2];
        s.nearLow[k] = (double)(std::upper_bound(v[k].begin(), v[k].end(), lo + slab) - v[k].begin()) / s.n;
        s.nearHigh[k] = (double)(v[k].end() - std::lower_bound(v[k].begin(), v[k].end(), hi - slab)) / s.n;
    }
    return s;
}

// A cloud flat in z, its extent a quarter of the smaller of the others or
// less: ground seen from the air, up away from the end where the ground's
// points crowd. Flat in x or y it may as well be a wall, so that says nothing.
static bool flatStance(const Shape &s, Stance &st)
{
    double across = std::min(s.extent[0], s.extent[1]);
    if (!(across > 0) || s.extent[2] > 0.25 * across)
        return false;
    bool low = s.nearLow[2] >= s.nearHigh[2];
    st = mapStance(std::string("a flat cloud, its ground ") + (low ? "low" : "high") + " in z");
    st.up = low ? 3 : -3;
    return true;
}

// A ground: a quarter of the points or more within a tenth of the range
// of one end of an axis, and half as many or fewer near the other end.
// Only the ups the conventions have: ground low in z (z up), low in y
// (y up), high in y (y down, a camera's frame).
static bool groundStance(const Shape &s, Stance &st)
{
    struct Candidate {
        int up;
        double end, other;
        const char *where;
    } candidates[] = {{3, s.nearLow[2], s.nearHigh[2], "low in z"},
                      {2, s.nearLow[1], s.nearHigh[1], "low in y"},
                      {-2, s.nearHigh[1], s.nearLow[1], "high in y"}};
    const Candidate *best = nullptr;
    for (const Candidate &c : candidates)
        if (c.end >= 0.25 && c.other <= 0.5 * c.end && (!best || c.end > best->end))
            best = &c;
    if (!best)
        return false;
    st = axisStance(best->up, std::string("its ground ") + best->where);
    return true;
}

// A depth camera's organised frame, seen as the camera saw it: y down and
// z ahead when its points lie ahead of it at positive z, as most cameras
// write them; y up and -z ahead when they lie at negative z, as a camera
// that looks along -z writes them (OpenGL's), never from behind.
static Stance cameraStance(const pcl::PCLPointCloud2 &in, const Source &src)
{
    const size_t n = (size_t)in.width * in.height, stride = std::max<size_t>(1, n / kShapeSample);
    const AnyXyz xyz(src);
    size_t behind = 0, ahead = 0;
    for (size_t i = 0; i < n; i += stride) {
        double p[3];
        xyz(in.data.data() + i * in.point_step, p);
        behind += p[2] < 0, ahead += p[2] > 0;
    }
    if (behind > ahead)
        return {2, -3, 0, "an organised cloud, a depth camera's frame looking along -z", true};
    return {-2, 3, 0, "an organised cloud, a depth camera's frame", true};
}

// A room or a street seen from within: its smallest extent along z by a
// clear margin (three fifths of the others or less), and a floor at the
// low end of z, denser than what lies at the high end (a ceiling seen
// from below, treetops): z up.
static bool floorStance(const Shape &s, Stance &st)
{
    const double across = std::min(s.extent[0], s.extent[1]);
    if (!(across > 0) || s.extent[2] > 0.6 * across)
        return false;
    if (!(s.nearLow[2] >= 0.15 && s.nearLow[2] >= 1.2 * s.nearHigh[2]))
        return false;
    st = axisStance(3, "its smallest extent along z, a floor low in z");
    return true;
}

// Coordinates of a projected map: x and y far from the origin (10 km and
// more, and ten times the cloud's width), z spread less than x and y, as
// eastings and northings of UTM or a national grid are: survey data, z up.
static bool mapCoordinatesStance(const Shape &s, Stance &st)
{
    const double across = std::min(s.extent[0], s.extent[1]);
    for (int k = 0; k < 2; k++)
        if (!(fabs(s.middle[k]) >= 1e4 && fabs(s.middle[k]) >= 10 * std::max(s.extent[0], s.extent[1])))
            return false;
    if (!(across > 0) || !(s.extent[2] < across))
        return false;
    st = mapStance("map coordinates, x and y far from the origin");
    return true;
}

// " with NAME", " with NAME and intensity": the fields that told.
static std::string withFields(const pcl::PCLPointCloud2 &in, const Field *f)
{
    const Field *intensity = findField(in, "intensity", true);
    return " with " + f->name + (intensity && intensity != f ? " and " + intensity->name : "");
}

// The stance the file calls for, by the first rule that holds (prep.h).
static Stance fileStance(const pcl::PCLPointCloud2 &in, const Source &src, CloudFormat format)
{
    if (format == CloudFormat::las)
        return mapStance("a LAS file");
    if (const Field *ring = fieldNamedAny(in, {"ring"}))
        return lidarStance("a LiDAR frame" + withFields(in, ring));
    if (in.height > 1)
        return cameraStance(in, src);
    if (const Field *returns = fieldWith(in, {"return"}))
        return mapStance("survey data" + withFields(in, returns));
    if (const Field *time = fieldNamedAny(in, {"t", "time", "timestamp"}))
        return lidarStance("a LiDAR frame" + withFields(in, time));
    const Shape shape = shapeOf(in, src);
    Stance st;
    if (flatStance(shape, st) || groundStance(shape, st) || mapCoordinatesStance(shape, st) ||
        floorStance(shape, st))
        return st;
    if (format == CloudFormat::ply)
        return {2, -3, 0, "a PLY file, a scanned model"};
    st.why = "nothing in the file tells which way is up";
    return st;
}

// The stance shown: the file's, or the axis --up names (seen as the
// file's kind is when that is the same axis), the tilt --tilt gives.
static bool chooseStance(const pcl::PCLPointCloud2 &in, const Source &src, const PrepOptions &o,
                         Stance &st, std::string *error)
{
    if (o.up == kUpAsIs) {
        st = Stance();
    } else {
        st = fileStance(in, src, o.format);
        if (o.up != kUpFromFile && o.up != st.up)
            st = axisStance(o.up, "");
    }
    if (!std::isnan(o.tilt)) {
        if (st.up == 0) {
            *error = o.up == kUpAsIs ? "--tilt needs an up axis, not --up=none"
                                     : st.why + ": --tilt needs --up to name the up axis";
            return false;
        }
        st.tilt = o.tilt;
    }
    return true;
}

// ---- the survey: a pass over the points before any is written ----

struct Survey {
    size_t kept = 0;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    std::vector<float> sample;  // the mapped values, for the range mapped
    unsigned wideMax = 0;       // the largest value of the 16-bit colour channels
};

// At most a million evenly spaced values set the range mapped.
static const size_t kSample = 1000000;

static bool wideChannels(const Source &src)
{
    return src.kind == PrepReport::channels &&
           (src.channel[0]->datatype == Field::UINT16 || src.channel[1]->datatype == Field::UINT16 ||
            src.channel[2]->datatype == Field::UINT16);
}

// The largest value of the point's 16-bit channels.
static unsigned wideValue(const uint8_t *point, const Source &src)
{
    unsigned most = 0;
    for (const Field *c : src.channel)
        if (c->datatype == Field::UINT16) {
            uint16_t v;
            memcpy(&v, point + c->offset, 2);
            most = std::max<unsigned>(most, v);
        }
    return most;
}

// The survey of points begin to end of n; it sees them turned but not
// yet moved.
template <class Xyz>
static void surveyWith(const Xyz &xyz, const pcl::PCLPointCloud2 &in, const Source &src,
                       const Mat &r, bool fit, size_t n, size_t begin, size_t end, Survey &s)
{
    Placement turn;
    turn.r = r;
    turn.fit = fit;
    const bool mapped = src.kind == PrepReport::mapped, wide = wideChannels(src);
    const ReadValue readMapped = mapped ? readerFor(src.colour->datatype) : nullptr;
    const size_t stride = n > kSample ? (n + kSample - 1) / kSample : 1;
    if (mapped)
        s.sample.reserve((end - begin) / stride + 1);
    const uint8_t *point = in.data.data() + begin * in.point_step;
    size_t untilSample = (stride - begin % stride) % stride;
    for (size_t i = begin; i < end; i++, point += in.point_step, untilSample--) {
        // Every stride-th point is sampled, counted down, not divided.
        if (untilSample == 0)
            untilSample = stride;
        double p[3], q[3];
        xyz(point, p);
        if (!turnPoint(turn, p, q))
            continue;
        s.kept++;
        for (int k = 0; k < 3; k++) {
            s.lo[k] = std::min(s.lo[k], p[k]);
            s.hi[k] = std::max(s.hi[k], p[k]);
        }
        if (mapped && untilSample == stride) {
            double v = src.sign * readMapped(point + src.colour->offset);
            // A double beyond the float range counts at its end.
            if (std::isfinite(v))
                s.sample.push_back((float)std::max<double>(-FLT_MAX, std::min<double>(FLT_MAX, v)));
        }
        if (wide)
            s.wideMax = std::max(s.wideMax, wideValue(point, src));
    }
}

// Large clouds are converted by several threads, each a run of points
// of its own; a point comes out the same whichever thread makes it.
static const size_t kPointsPerThread = 1 << 20;

static unsigned threadCount(size_t n, unsigned asked)
{
    return threadsFor(n, kPointsPerThread, asked);
}

// The runs of points, [first[t], first[t + 1]) for thread t.
static std::vector<size_t> runStarts(size_t n, unsigned threads)
{
    std::vector<size_t> first(threads + 1);
    for (unsigned t = 0; t <= threads; t++)
        first[t] = n / threads * t + std::min<size_t>(t, n % threads);
    return first;
}

static void surveyRun(const pcl::PCLPointCloud2 &in, const Source &src, const Mat &r, bool fit,
                      size_t n, size_t begin, size_t end, Survey *s)
{
    if (floatCoordinates(src))
        surveyWith(FloatXyz(src), in, src, r, fit, n, begin, end, *s);
    else
        surveyWith(AnyXyz(src), in, src, r, fit, n, begin, end, *s);
}

// Starts the survey of every run, each on a thread of its own.
static void startSurveys(JoinedThreads &threads, const pcl::PCLPointCloud2 &in, const Source &src,
                         const Mat &r, bool fit, const std::vector<size_t> &first, std::vector<Survey> &runs)
{
    const size_t n = first.back();
    for (size_t t = 0; t < runs.size(); t++) {
        Survey *s = &runs[t];
        const size_t begin = first[t], end = first[t + 1];
        threads.start([&in, &src, &r, fit, n, begin, end, s] { surveyRun(in, src, r, fit, n, begin, end, s); });
    }
}

// The survey of the whole cloud, from those of its runs in order.
static Survey merged(std::vector<Survey> &runs)
{
    Survey s;
    for (Survey &run : runs) {
        s.kept += run.kept;
        for (int k = 0; k < 3; k++) {
            s.lo[k] = std::min(s.lo[k], run.lo[k]);
            s.hi[k] = std::max(s.hi[k], run.hi[k]);
        }
        s.sample.insert(s.sample.end(), run.sample.begin(), run.sample.end());
        std::vector<float>().swap(run.sample);
        s.wideMax = std::max(s.wideMax, run.wideMax);
    }
    return s;
}

// ---- what is written ----

static Placement placement(const PrepOptions &o, const Mat &r, bool colour, const Survey &s)
{
    Placement pl;
    pl.r = r;
    pl.fit = o.fit;
    if (!o.fit || s.kept == 0)
        return pl;
    double h[3];
    for (int k = 0; k < 3; k++) {
        pl.centre[k] = 0.5 * s.lo[k] + 0.5 * s.hi[k];
        h[k] = 0.5 * s.hi[k] - 0.5 * s.lo[k];
        pl.shift[k] = turningPoint(colour)[k];
    }
    pl.scale = fitScale(r, h);
    return pl;
}

// The packed colour of a point, bytes blue, green, red as the viewer
// reads them: copied, made of the three channels, the map's, or the one
// colour of a joined cloud.
struct ColourWriter {
    PrepReport::Colour kind;
    uint32_t offset = 0;
    ReadValue read = nullptr;
    uint32_t channelOffset[3] = {0, 0, 0};
    bool wide[3] = {false, false, false};  // 16-bit channels
    int shift = 0;                         // of the 16-bit channels, to 8 bits
    double low = 0, high = 0, sign = 1;
    uint32_t flat = 0;

    ColourWriter(const Source &src, const PrepReport &report)
        : kind(src.kind), shift(report.colourShift), low(report.low), high(report.high),
          sign(src.sign), flat(paletteColour(report.paletteIndex))
    {
        if (src.colour)
            offset = src.colour->offset, read = readerFor(src.colour->datatype);
        for (int k = 0; k < 3 && kind == PrepReport::channels; k++) {
            channelOffset[k] = src.channel[k]->offset;
            wide[k] = src.channel[k]->datatype == Field::UINT16;
        }
    }
    unsigned channel(const uint8_t *point, int k) const
    {
        if (!wide[k])
            return point[channelOffset[k]];
        uint16_t v;
        memcpy(&v, point + channelOffset[k], 2);
        return std::min<unsigned>(v >> shift, 255);
    }
    // The kind is the loop's, fixed when it is compiled; never none.
    template <PrepReport::Colour K> uint32_t at(const uint8_t *point) const
    {
        uint32_t c;
        if (K == PrepReport::packed) {
            memcpy(&c, point + offset, 4);
        } else if (K == PrepReport::channels) {
            c = channel(point, 0) << 16 | channel(point, 1) << 8 | channel(point, 2);
        } else if (K == PrepReport::mapped) {
            c = mapOf(sign * read(point + offset), low, high);
        } else {
            c = flat;
        }
        return c;
    }
};

// Writes the points, keeping the unusable ones as NaN with keepBad, and
// returns how many were usable. One loop for each way of reading the
// coordinates and each kind of colour, so that neither is looked at again
// for every point.
template <class Xyz, PrepReport::Colour K>
static size_t writeWith(const Xyz &xyz, const pcl::PCLPointCloud2 &in, const Placement &pl,
                        const ColourWriter &colour, bool keepBad, size_t begin, size_t end,
                        uint8_t *dst, uint32_t step)
{
    const uint8_t *point = in.data.data() + begin * in.point_step;
    size_t usableCount = 0;
    for (size_t i = begin; i < end; i++, point += in.point_step) {
        double p[3], q[3];
        xyz(point, p);
        bool good = turnPoint(pl, p, q);
        usableCount += good;
        if (!good && !keepBad)
            continue;
        // Each value stored on its own: a copy of the three at once would
        // wait for the three stores before it.
        for (int k = 0; k < 3; k++) {
            float v = good ? (float)(pl.scale * q[k] + pl.shift[k]) : NAN;
            memcpy(dst + 4 * k, &v, 4);
        }
        if (K != PrepReport::none) {
            uint32_t c = colour.at<K>(point);
            memcpy(dst + 12, &c, 4);
        }
        dst += step;
    }
    return usableCount;
}

// One run of points, written from dst on.
struct WriteRun {
    size_t begin, end;
    uint8_t *dst;
    size_t usable;
};

template <class Xyz>
static void writeColoured(const Xyz &xyz, const pcl::PCLPointCloud2 &in, const Placement &pl,
                          const ColourWriter &colour, bool keepBad, uint32_t step, WriteRun *run)
{
    const size_t b = run->begin, e = run->end;
    uint8_t *d = run->dst;
    switch (colour.kind) {
    case PrepReport::packed:
        run->usable = writeWith<Xyz, PrepReport::packed>(xyz, in, pl, colour, keepBad, b, e, d, step);
        break;
    case PrepReport::channels:
        run->usable = writeWith<Xyz, PrepReport::channels>(xyz, in, pl, colour, keepBad, b, e, d, step);
        break;
    case PrepReport::mapped:
        run->usable = writeWith<Xyz, PrepReport::mapped>(xyz, in, pl, colour, keepBad, b, e, d, step);
        break;
    case PrepReport::palette:
    case PrepReport::perFile:
        run->usable = writeWith<Xyz, PrepReport::palette>(xyz, in, pl, colour, keepBad, b, e, d, step);
        break;
    case PrepReport::none:
        run->usable = writeWith<Xyz, PrepReport::none>(xyz, in, pl, colour, keepBad, b, e, d, step);
        break;
    }
}

static void writeRun(const pcl::PCLPointCloud2 &in, const Source &src, const Placement &pl,
                     const ColourWriter &colour, bool keepBad, uint32_t step, WriteRun *run)
{
    if (floatCoordinates(src))
        writeColoured(FloatXyz(src), in, pl, colour, keepBad, step, run);
    else
        writeColoured(AnyXyz(src), in, pl, colour, keepBad, step, run);
}

// Writes every run, each on a thread of its own, from where the points
// kept before it end, after the first `base` points of out; returns how
// many were usable.
static size_t writePoints(const pcl::PCLPointCloud2 &in, const Source &src, const Placement &pl,
                          const ColourWriter &colour, bool keepBad,
                          const std::vector<size_t> &first, const std::vector<Survey> &runs,
                          pcl::PCLPointCloud2 &out, size_t base = 0)
{
    std::vector<WriteRun> jobs(first.size() - 1);
    size_t at = base;
    for (size_t t = 0; t < jobs.size(); t++) {
        jobs[t] = {first[t], first[t + 1], out.data.data() + at * out.point_step, 0};
        at += keepBad || runs.empty() ? first[t + 1] - first[t] : runs[t].kept;
    }
    JoinedThreads threads;
    const uint32_t step = out.point_step;
    for (WriteRun &job : jobs) {
        WriteRun *w = &job;
        threads.start([&in, &src, &pl, &colour, keepBad, step, w] { writeRun(in, src, pl, colour, keepBad, step, w); });
    }
    threads.join();
    size_t usable = 0;
    for (const WriteRun &job : jobs)
        usable += job.usable;
    return usable;
}

// ---- the output and the report ----

static Field outField(const char *name, uint32_t offset)
{
    Field f;
    f.name = name;
    f.offset = offset;
    f.datatype = Field::FLOAT32;
    f.count = 1;
    return f;
}

// x y z as floats, then the packed colour when there is one; room for
// `points` points.
static void outputHeader(const pcl::PCLPointCloud2 &in, bool colour, size_t points,
                         pcl::PCLPointCloud2 &out)
{
    out = pcl::PCLPointCloud2();
    out.header = in.header;
    out.fields = {outField("x", 0), outField("y", 4), outField("z", 8)};
    if (colour)
        out.fields.push_back(outField("rgb", 12));
    out.point_step = colour ? 16 : 12;
    out.is_bigendian = false;
    reserveMade(out.data, points * out.point_step);
    out.data.resize(points * out.point_step);
}

// Organised clouds keep their rows unless points are dropped.
static void outputShape(const pcl::PCLPointCloud2 &in, const PrepOptions &o, size_t usableCount,
                        pcl::PCLPointCloud2 &out, PrepReport &report)
{
    size_t n = (size_t)in.width * in.height;
    report.points = n;
    report.kept = o.keepNonFinite ? n : usableCount;
    report.nonFinite = n - usableCount;
    bool whole = report.kept == n;
    out.width = whole ? in.width : (uint32_t)report.kept;
    out.height = whole ? in.height : 1;
    out.row_step = out.point_step * out.width;
    out.is_dense = report.nonFinite == 0 || !o.keepNonFinite;
    out.data.resize(report.kept * out.point_step);
    report.width = out.width;
    report.height = out.height;
}

// The coordinates' types, each named once ("int64" is no part of "uint64").
static std::string coordinateTypes(const Source &src)
{
    std::string types;
    for (int k = 0; k < 3; k++) {
        bool named = false;
        for (int j = 0; j < k; j++)
            named = named || src.xyz[j]->datatype == src.xyz[k]->datatype;
        if (!named)
            types += std::string(types.empty() ? "" : " ") + typeName(src.xyz[k]->datatype);
    }
    return types;
}

static std::vector<std::string> droppedFields(const pcl::PCLPointCloud2 &in, const Source &src)
{
    std::vector<std::string> dropped;
    for (const Field &f : in.fields)
        if (!sourceField(src, &f))
            dropped.push_back(f.name);
    return dropped;
}

// Where the colour comes from. LAS colour is 16-bit, but some writers
// put 8-bit values in 16-bit fields: those are taken as they are.
static void describeColour(const Source &src, Survey &s, PrepReport &report)
{
    report.colour = src.kind;
    if (src.kind == PrepReport::channels) {
        report.colourFrom = src.channel[0]->name + " " + src.channel[1]->name + " " +
                            src.channel[2]->name;
        report.wideChannels = wideChannels(src);
        report.colourShift = report.wideChannels && s.wideMax > 255 ? 8 : 0;
    } else if (!src.height.empty()) {
        report.colourFrom = src.height;
    } else if (src.colour) {
        report.colourFrom = src.colour->name;
    }
    if (src.kind == PrepReport::mapped) {
        report.low = rankValue(s.sample, 0.01);
        report.high = rankValue(s.sample, 0.99);
    }
    report.colourPassedOver = src.passedOver;
}

// Only the range mapped, the 16-bit channels' scale and --fit need a look
// at every point before the first is written.
static bool needsSurvey(const PrepOptions &o, const Source &src)
{
    return o.fit || src.kind == PrepReport::mapped || wideChannels(src);
}

static bool holdsEveryPoint(const pcl::PCLPointCloud2 &in, std::string *error)
{
    uint64_t n = (uint64_t)in.width * in.height;
    if (in.data.size() / std::max<uint32_t>(in.point_step, 1) < n) {
        *error = "the data holds fewer points than the header says";
        return false;
    }
    return true;
}

bool prepareCloud(const pcl::PCLPointCloud2 &in, const PrepOptions &o, pcl::PCLPointCloud2 &out,
                  PrepReport &report, std::string *error)
{
    Source src;
    if (!findSource(in, o, src, error) || !holdsEveryPoint(in, error))
        return false;
    const size_t n = (size_t)in.width * in.height;
    const bool colour = src.kind != PrepReport::none;
    Stance stance;
    if (!chooseStance(in, src, o, stance, error))
        return false;
    if (!src.height.empty())
        takeHeight(stance.up, src, stance.camera && src.heightByDefault ? stance.ahead : 0);  // along the up chosen
    const Mat r = viewTurn(stance.up, stance.ahead, stance.tilt, colour, o.up == kUpFromFile);
    const unsigned threads = threadCount(n, o.threads);
    const std::vector<size_t> first = runStarts(n, threads);
    // Runs on several threads need the survey's count of each run's
    // points to know where to write theirs.
    std::vector<Survey> runs(needsSurvey(o, src) || threads > 1 ? threads : 0);
    JoinedThreads surveys;
    startSurveys(surveys, in, src, r, o.fit, first, runs);
    outputHeader(in, colour, n, out);  // the pages are set to zero meanwhile
    surveys.join();
    Survey s = merged(runs);

    report = PrepReport();
    report.coordinateNames = src.xyz[0]->name + " " + src.xyz[1]->name + " " + src.xyz[2]->name;
    report.coordinateTypes = coordinateTypes(src);
    report.droppedFields = droppedFields(in, src);
    describeColour(src, s, report);
    const Placement pl = placement(o, r, colour, s);
    report.fitted = o.fit && s.kept > 0;
    std::copy(pl.centre, pl.centre + 3, report.centre);
    report.scale = pl.scale;
    report.up = stance.up;
    report.ahead = stance.ahead;
    report.tilt = stance.up ? stance.tilt : 0;
    report.upGiven = o.up != kUpFromFile;
    report.upWhy = stance.why;

    size_t usableCount =
        writePoints(in, src, pl, ColourWriter(src, report), o.keepNonFinite, first, runs, out);
    outputShape(in, o, usableCount, out, report);
    return true;
}

// The shortest decimal form that reads back as the same double.
static std::string exact(double v)
{
    char text[40];
    for (int digits = 6; digits <= 17; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, v);
        if (strtod(text, nullptr) == v)
            break;
    }
    return text;
}

static std::string number(double v)
{
    std::ostringstream s;
    s.precision(6);
    s << v;
    return s.str();
}

// The range mapped is the values' 1st to 99th percentile.
static std::string mappedPart(const PrepReport &r)
{
    return "colour map from " + r.colourFrom + " over " + number(r.low) + " to " + number(r.high) +
           (r.colourPassedOver.empty() ? "" : " (passed over: " + r.colourPassedOver + ")");
}

// A joined cloud in its palette colour, by name and in hex.
static std::string palettePart(const PrepReport &r)
{
    char hex[8];
    snprintf(hex, sizeof hex, "%06x", (unsigned)paletteColour(r.paletteIndex));
    return std::string("drawn ") + paletteName(r.paletteIndex) + " (#" + hex + ")";
}

static std::string colourPart(const PrepReport &r)
{
    switch (r.colour) {
    case PrepReport::none: return "no colour";
    case PrepReport::packed: return "colour from " + r.colourFrom;
    case PrepReport::mapped: return mappedPart(r);
    case PrepReport::palette: return palettePart(r);
    case PrepReport::perFile:
        return r.colourFrom == "own"     ? "each file in its own colours"
               : r.colourFrom == "mixed" ? "each file in a colour of its own or in its own colours"
                                         : "each file in a colour of its own";
    case PrepReport::channels: break;
    }
    std::string s = "colour from " + r.colourFrom;
    if (!r.wideChannels)
        return s + " (8-bit)";
    return s + (r.colourShift ? " (16-bit, scaled to 8)" : " (8-bit values in 16-bit fields)");
}

static std::string axisName(int axis)
{
    return std::string(axis > 0 ? "+" : "-") + "xyz"[abs(axis) - 1];
}

// Which axis is shown up and why: chosen from the file, or given.
static std::string upPart(const PrepReport &r)
{
    if (r.up == 0)
        return "the axes as they are (" + (r.upGiven ? std::string("--up=none") : r.upWhy) + ")";
    std::string s = "up " + axisName(r.up) + " (" + (r.upGiven ? "--up" : r.upWhy) + ")";
    if (r.tilt != 0)
        s += ", looked down on by " + number(r.tilt) + " degrees";
    return s;
}

std::string summaryLine(const PrepReport &r, bool withUp)
{
    std::ostringstream s;
    s << "kept " << r.kept << " of " << r.points << " points";
    if (r.nonFinite > 0)
        s << " (" << r.nonFinite << " with a non-finite coordinate "
          << (r.kept == r.points ? "kept as NaN" : "dropped") << ")";
    s << ", " << r.width << " x " << r.height << "; " << r.coordinateNames << " from " << r.coordinateTypes << ", "
      << colourPart(r);
    if (!r.droppedFields.empty())
        s << "; dropped fields: "
          << someNames([&](size_t i) { return r.droppedFields[i]; }, r.droppedFields.size());
    if (r.fitted)
        s << "; centre (" << exact(r.centre[0]) << ", " << exact(r.centre[1]) << ", "
          << exact(r.centre[2]) << ") moved to the turning point, scaled by " << exact(r.scale);
    if (withUp)
        s << "; " << upPart(r);
    return s.str();
}

// ---- several clouds joined into one ----

CloudJoin::CloudJoin(const PrepOptions &options) : options_(options)
{
    // Each cloud is placed alone, unfitted; finish() fits the whole.
    options_.fit = false;
    for (int k = 0; k < 3; k++)
        lo_[k] = INFINITY, hi_[k] = -INFINITY;
    total_.colour = options.colour ? PrepReport::perFile : PrepReport::none;
    total_.fitted = options.fit;
}

// The names, each once, in the order first met.
static void addOnce(std::string &list, const std::string &name, const char *between)
{
    std::string padded = between + list + between;
    if (padded.find(between + name + between) == std::string::npos)
        list += (list.empty() ? "" : between) + name;
}

void CloudJoin::reserve(uint64_t points)
{
    reserved_ = points;
}

bool CloudJoin::add(const pcl::PCLPointCloud2 &in, CloudFormat format, PrepReport &report,
                    std::string *error)
{
    PrepOptions &o = options_;
    Source src;
    if (!findSource(in, o, src, error) || !holdsEveryPoint(in, error))
        return false;
    if (clouds_ == 0) {
        Stance stance;
        o.format = format;
        if (!chooseStance(in, src, o, stance, error))
            return false;
        up_ = stance.up, ahead_ = stance.ahead, tilt_ = stance.up ? stance.tilt : 0;
        upWhy_ = stance.why;
    }
    // A cloud without colours of its own is drawn in its palette colour,
    // and with --colour=file every cloud is, to tell the files apart.
    const bool palette = o.colourBy == PrepOptions::ColourBy::file ||
                         (src.kind != PrepReport::packed && src.kind != PrepReport::channels);
    if (o.colour)
        (palette ? paletteClouds_ : ownColourClouds_)++;
    if (o.colour && palette) {
        src.kind = PrepReport::palette;
        src.colour = nullptr;
        src.height.clear();
    }
    const size_t n = (size_t)in.width * in.height, base = (size_t)out_.width * out_.height;
    const bool colour = o.colour;
    const Mat r = viewTurn(up_, ahead_, tilt_, colour, o.up == kUpFromFile);
    const unsigned threads = threadCount(n, o.threads);
    const std::vector<size_t> first = runStarts(n, threads);
    const bool fit = total_.fitted;
    std::vector<Survey> runs(fit || needsSurvey(o, src) || threads > 1 ? threads : 0);
    JoinedThreads surveys;
    startSurveys(surveys, in, src, r, fit, first, runs);
    if (clouds_ == 0) {
        outputHeader(in, colour, 0, out_);
        out_.data.reserve(reserved_ * out_.point_step);
    }
    out_.data.resize((base + n) * out_.point_step);
    surveys.join();
    Survey s = merged(runs);

    report = PrepReport();
    report.coordinateNames = src.xyz[0]->name + " " + src.xyz[1]->name + " " + src.xyz[2]->name;
    report.coordinateTypes = coordinateTypes(src);
    report.droppedFields = droppedFields(in, src);
    report.paletteIndex = clouds_;
    describeColour(src, s, report);
    // With a fit every point is written less the first cloud's centre, so
    // that map coordinates keep their detail as floats until finish().
    Placement pl = placement(o, r, colour, s);
    if (fit) {
        if (clouds_ == 0 && s.kept > 0)
            for (int k = 0; k < 3; k++)
                origin_[k] = 0.5 * s.lo[k] + 0.5 * s.hi[k];
        std::copy(origin_, origin_ + 3, pl.centre);
        pl.fit = true;
        for (int k = 0; k < 3; k++) {
            lo_[k] = std::min(lo_[k], s.lo[k]);
            hi_[k] = std::max(hi_[k], s.hi[k]);
        }
    }
    size_t usable = writePoints(in, src, pl, ColourWriter(src, report), o.keepNonFinite, first,
                                runs, out_, base);
    report.points = n;
    report.kept = o.keepNonFinite ? n : usable;
    report.nonFinite = n - usable;
    report.width = (uint32_t)report.kept;
    report.height = 1;
    out_.data.resize((base + report.kept) * out_.point_step);
    out_.width = (uint32_t)(base + report.kept);
    out_.height = 1;
    clouds_++;

    total_.points += report.points;
    total_.kept += report.kept;
    total_.nonFinite += report.nonFinite;
    addOnce(total_.coordinateNames, report.coordinateNames, ", ");
    addOnce(total_.coordinateTypes, report.coordinateTypes, " ");
    return true;
}

void CloudJoin::setStance(PrepReport &report) const
{
    report.up = up_;
    report.ahead = ahead_;
    report.tilt = tilt_;
    report.upGiven = options_.up != kUpFromFile;
    report.upWhy = upWhy_;
}

void CloudJoin::finish(pcl::PCLPointCloud2 &out, PrepReport &report)
{
    setStance(total_);
    const size_t n = (size_t)out_.width * out_.height;
    total_.fitted = total_.fitted && n > total_.nonFinite;
    if (total_.fitted) {
        // The fit of the whole box, as prepareCloud makes it of one cloud's,
        // applied to the points as written: r (p - origin).
        Survey whole;
        whole.kept = n;
        std::copy(lo_, lo_ + 3, whole.lo);
        std::copy(hi_, hi_ + 3, whole.hi);
        PrepOptions o = options_;
        o.fit = true;
        const Mat r = viewTurn(up_, ahead_, tilt_, o.colour, o.up == kUpFromFile);
        const Placement pl = placement(o, r, o.colour, whole);
        double away[3], d[3];
        for (int k = 0; k < 3; k++)
            away[k] = pl.centre[k] - origin_[k];
        apply(r, away, d);
        for (size_t i = 0; i < n; i++) {
            uint8_t *p = out_.data.data() + i * out_.point_step;
            for (int k = 0; k < 3; k++) {
                float v;
                memcpy(&v, p + 4 * k, 4);
                v = (float)(pl.scale * ((double)v - d[k]) + pl.shift[k]);
                memcpy(p + 4 * k, &v, 4);
            }
        }
        std::copy(pl.centre, pl.centre + 3, total_.centre);
        total_.scale = pl.scale;
    }
    out_.row_step = out_.point_step * out_.width;
    out_.is_dense = total_.nonFinite == 0 || !options_.keepNonFinite;
    total_.colourFrom = ownColourClouds_ == 0 ? "" : paletteClouds_ == 0 ? "own" : "mixed";
    total_.width = out_.width;
    total_.height = out_.height;
    report = total_;
    out = std::move(out_);
    out_ = pcl::PCLPointCloud2();
}
