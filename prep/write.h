// SPDX-License-Identifier: BSD-3-Clause
// The writing of the converted points: x y z as floats where the
// placement puts them, and the packed colour.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include <pcl/PCLPointCloud2.h>

#include "colour.h"
#include "fields.h"
#include "survey.h"
#include "view.h"

// The placement that frames the surveyed box with o.fit, or the turn alone.
Placement placement(const PrepOptions &o, const Mat &r, bool colour, const Survey &s);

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
    bool lift;  // own colours darker than the map's floor lifted to it

    ColourWriter(const Source &src, const PrepReport &report)
        : kind(src.kind), shift(report.colourShift), low(report.low), high(report.high),
          sign(src.sign), flat(paletteColour(report.paletteIndex)), lift(report.colourLifted)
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
        if ((K == PrepReport::packed || K == PrepReport::channels) && lift)
            c = (c & 0xff000000u) | liftedColour(c & 0xffffff, kMapFloor);
        return c;
    }
};

// Writes every run, each on a thread of its own, from where the points
// kept before it end, after the first `base` points of out; returns how
// many were usable.
size_t writePoints(const pcl::PCLPointCloud2 &in, const Source &src, const Placement &pl,
                   const ColourWriter &colour, bool keepBad, const std::vector<size_t> &first,
                   const std::vector<Survey> &runs, pcl::PCLPointCloud2 &out, size_t base = 0);

// x y z as floats, then the packed colour when there is one; room for
// `points` points.
void outputHeader(const pcl::PCLPointCloud2 &in, bool colour, size_t points, pcl::PCLPointCloud2 &out);

// Organised clouds keep their rows unless points are dropped.
void outputShape(const pcl::PCLPointCloud2 &in, const PrepOptions &o, size_t usableCount,
                 pcl::PCLPointCloud2 &out, PrepReport &report);
