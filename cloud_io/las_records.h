// SPDX-License-Identifier: BSD-3-Clause
// What the LAS reader and the LAZ reader share: the header as checked,
// where each record format keeps its fields, the cloud's layout, and the
// decoding of one record into one point of the cloud.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <pcl/PCLPointCloud2.h>

#include "laz_format.h"

// Where the fields of a point record lie, by record format.
struct RecordFormat {
    uint16_t length;    // of the record without extra bytes
    bool wide;          // formats 6-10: 4 bits of return number, a class byte of its own
    uint16_t rgb;       // offset of red, green, blue; 0 when the format has none
};

const RecordFormat kFormats[11] = {
    {20, false, 0},  {28, false, 0},  {26, false, 20}, {34, false, 28},
    {57, false, 0},  {63, false, 28}, {30, true, 0},   {36, true, 30},
    {38, true, 30},  {59, true, 0},   {67, true, 30},
};

// The public header block's size in each version, 1.0 to 1.4.

struct Header {
    unsigned minor;
    uint16_t headerSize;
    uint32_t pointOffset;
    uint32_t vlrs;
    unsigned format;
    uint16_t recordLength;
    uint64_t count;
    double scale[3], offset[3];
    uint64_t evlrStart;
    uint32_t evlrs;
    std::string note;  // what the reader took on trust, for the user
    bool compressed = false;  // LAZ: the format's top bits set
    bool laszip = false;      // the LASzip VLR found, and parsed into laz
    LazVlrItems laz;
    std::vector<unsigned char> copcInfo;  // the COPC info VLR's data, when it is the first VLR
};

// One chunk of compressed points: where its bytes lie, how many points it
// holds and the index in the cloud of its first.
struct LazChunk {
    uint64_t start, bytes, points;
    uint64_t first;
};

// The cloud's point: where each field goes.
enum : uint32_t { kX = 0, kIntensity = 24, kClass = 26, kReturn = 27, kRed = 28 };


inline uint16_t lasLe16(const unsigned char *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t lasLe32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// One record into one point of the cloud.
inline void decodeRecord(const unsigned char *r, const Header &h, const RecordFormat &f,
                          unsigned char *d)
{
    for (int k = 0; k < 3; k++) {
        const double v = (double)(int32_t)lasLe32(r + 4 * k) * h.scale[k] + h.offset[k];
        memcpy(d + kX + 8 * k, &v, 8);
    }
    const uint16_t intensity = lasLe16(r + 12);
    memcpy(d + kIntensity, &intensity, 2);
    if (f.wide) {
        d[kReturn] = r[14] & 0x0f;
        d[kClass] = r[16];
    } else {
        d[kReturn] = r[14] & 0x07;
        d[kClass] = r[15] & 0x1f;
    }
    if (f.rgb) {
        const uint16_t rgb[3] = {lasLe16(r + f.rgb), lasLe16(r + f.rgb + 2), lasLe16(r + f.rgb + 4)};
        memcpy(d + kRed, rgb, 6);
    }
}


// The LASzip VLR of a compressed file against its header: present, its
// items those of the record format, its chunks able to hold the count
// within the bytes [pointOffset, end). cloud_io/laz_reader.cpp.
bool checkLazPoints(const Header &h, uint64_t end, std::string *why);

/* The cloud's fields for the record format, and room for `points` points;
 * false, with why, when the system cannot give that room. */
bool layOutCloud(const Header &h, uint64_t points, pcl::PCLPointCloud2 &c, std::string *why);

// The compressed points of a LAZ file whose header is h into the cloud
// laid out for them: every chunk when every is 1, else every Nth chunk
// (the cloud then laid out here). A note in h.note says what was done
// when the chunk table was missing. On `threads` threads, or the
// machine's when 0. cloud_io/laz_reader.cpp.
bool readLazPoints(int fd, uint64_t size, Header &h, uint64_t every, unsigned threads,
                   pcl::PCLPointCloud2 &c, std::string *why);

// The chunks given, decoded on threads into the cloud laid out here for
// all their points, each at its first: a COPC file's nodes.
// cloud_io/laz_reader.cpp.
bool readLazChunks(int fd, const Header &h, const std::vector<LazChunk> &chunks, pcl::PCLPointCloud2 &c,
                   std::string *why);
