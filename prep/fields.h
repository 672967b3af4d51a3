// SPDX-License-Identifier: BSD-3-Clause
// The fields a conversion reads: the coordinates, and where the colour
// comes from (the file's own colours, a scalar through the map, or height).
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <pcl/PCLPointCloud2.h>

#include "prep.h"

typedef pcl::PCLPointField Field;

// Reads the first value of a field as a double. One is chosen per field,
// so that the loops over the points do not look at the type again.
typedef double (*ReadValue)(const uint8_t *p);
ReadValue readerFor(uint8_t type);

// "float32", "uint16" and so on; nullptr for a type PCL does not name.
const char *typeName(uint8_t type);

struct Source {
    const Field *xyz[3] = {nullptr, nullptr, nullptr};
    PrepReport::Colour kind = PrepReport::none;
    const Field *colour = nullptr;                           // packed or mapped
    const Field *channel[3] = {nullptr, nullptr, nullptr};  // red, green, blue
    double sign = 1;  // of the mapped values: -1 for height along a negative axis
    std::string height;  // "height z" and so on, when the map is of a coordinate
    std::string passedOver;  // colours and scalars the default did not take, and why
    bool heightByDefault = false;  // height for want of anything else, not asked for
    bool exact = false;  // own colours asked for by name: never lifted
};

// The first names of a field list, for a message: a cloud may have tens
// of thousands of fields, and the message stays a line.
template <class Names> std::string someNames(const Names &names, size_t n)
{
    const size_t kShown = 8;
    std::string list;
    for (size_t i = 0; i < n && i < kShown; i++)
        list += (i ? " " : "") + names(i);
    if (n > kShown)
        list += " and " + std::to_string(n - kShown) + " more";
    return list;
}

// The first usable field of that name, in that case or, with anyCase, in
// any case.
const Field *findField(const pcl::PCLPointCloud2 &cloud, const std::string &name,
                       bool anyCase = false);

// The cloud's field names, as someNames gives them.
std::string fieldNames(const pcl::PCLPointCloud2 &in);

// The coordinates and the colour's source, as o asks and the cloud allows;
// false with a message when it has no coordinates or lacks a field asked for.
bool findSource(const pcl::PCLPointCloud2 &in, const PrepOptions &o, Source &src,
                std::string *error);

// Whether f is one of the fields the source reads.
bool sourceField(const Source &src, const Field *f);

// Height along the up axis shown, or with ahead, depth along that axis.
void takeHeight(int up, Source &src, int ahead = 0);

// The first field whose name contains one of the words, in any case; the
// field of exactly one of the names, in any case.
const Field *fieldWith(const pcl::PCLPointCloud2 &in, std::initializer_list<const char *> words);
const Field *fieldNamedAny(const pcl::PCLPointCloud2 &in, std::initializer_list<const char *> names);

// Colour channels of 16 bits among the source's.
bool wideChannels(const Source &src);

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

inline bool floatCoordinates(const Source &src)
{
    return src.xyz[0]->datatype == Field::FLOAT32 && src.xyz[1]->datatype == Field::FLOAT32 &&
           src.xyz[2]->datatype == Field::FLOAT32;
}
