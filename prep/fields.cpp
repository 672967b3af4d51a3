// SPDX-License-Identifier: BSD-3-Clause
// The fields a conversion reads (fields.h): coordinates found by name,
// and the colour's source chosen by the options and what the file holds.
#include "fields.h"

#include "quoting.h"

#include <math.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include <pcl/common/io.h>

const char *typeName(uint8_t type)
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

ReadValue readerFor(uint8_t type)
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

const Field *findField(const pcl::PCLPointCloud2 &cloud, const std::string &name, bool anyCase)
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

std::string fieldNames(const pcl::PCLPointCloud2 &in)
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
void takeHeight(int up, Source &src, int ahead)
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
    // The two ranks alone, each found in linear time.
    const size_t low = v.size() / 100, high = v.size() - 1 - v.size() / 100;
    std::nth_element(v.begin(), v.begin() + (long)low, v.end());
    const double lowest = v[low];
    std::nth_element(v.begin() + (long)low, v.begin() + (long)high, v.end());
    return lowest == v[high];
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
        // --colour=rgb asks for the file's own colours exactly as they are,
        // in whichever fields it holds them.
        if (!src.colour && !strcasecmp(o.colourField.c_str(), "rgb") && findOwnColour(in, src)) {
            src.exact = true;
            return true;
        }
        if (!src.colour) {
            *error = "no numeric field " + visible(o.colourField) + " (fields: " + fieldNames(in) + ")";
            return false;
        }
        // A packed colour named is kept as it is; any other field mapped.
        if (packedColour(*src.colour)) {
            src.kind = PrepReport::packed;
            src.exact = true;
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

bool findSource(const pcl::PCLPointCloud2 &in, const PrepOptions &o, Source &src,
                       std::string *error)
{
    return findCoordinates(in, src, error) && findColour(in, o, src, error);
}

bool sourceField(const Source &src, const Field *f)
{
    for (int k = 0; k < 3; k++)
        if (f == src.xyz[k] || f == src.channel[k])
            return true;
    return f == src.colour;
}

// The first field whose name contains one of the words, in any case.
const Field *fieldWith(const pcl::PCLPointCloud2 &in,
                              std::initializer_list<const char *> words)
{
    for (const Field &f : in.fields)
        for (const char *w : words)
            if (strcasestr(f.name.c_str(), w) && usableField(in, f))
                return &f;
    return nullptr;
}

// The field of exactly one of the names, in any case.
const Field *fieldNamedAny(const pcl::PCLPointCloud2 &in,
                                  std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (const Field *f = findField(in, name, true))
            return f;
    return nullptr;
}

bool wideChannels(const Source &src)
{
    return src.kind == PrepReport::channels &&
           (src.channel[0]->datatype == Field::UINT16 || src.channel[1]->datatype == Field::UINT16 ||
            src.channel[2]->datatype == Field::UINT16);
}
