// SPDX-License-Identifier: BSD-3-Clause
// LAS files of every version (1.0 to 1.4) and point data record format
// (0 to 10), written here byte by byte from the format's tables, for the
// LAS reader's tests, its fuzzer's seeds and its measurement.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// What a point record holds that the reader keeps.
struct LasPoint {
    int32_t x, y, z;  // before scale and offset
    uint16_t intensity;
    uint8_t returnNumber;    // 0-7 (formats 0-5), 0-15 (6-10)
    uint8_t classification;  // 0-31 (formats 0-5), 0-255 (6-10)
    uint16_t red, green, blue;
};

struct LasFile {
    unsigned minor = 2;          // version 1.minor
    unsigned format = 0;         // point data record format
    unsigned extraBytes = 0;     // after each record's fields
    unsigned headerExtra = 0;    // after the version's header, counted in its size
    std::vector<unsigned> vlrs;  // the data lengths of the variable length records
    unsigned gapBeforePoints = 0;  // bytes between the last VLR and the point data
    std::vector<uint64_t> evlrs;   // 1.4: the data lengths of the extended ones
    bool legacyCountZero = false;  // 1.4: only the 64-bit count holds it
    bool countZero = false;        // 1.4: only the legacy count holds it
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0, 0, 0};
};

// The fixed parts of LAS.
extern const uint16_t kLasRecordLength[11];  // by format, without extra bytes
extern const uint16_t kLasHeaderSize[5];     // by minor version

// Offsets of the public header block's fields.
enum LasAt : size_t {
    kLasVersionMinor = 25, kLasHeaderSizeAt = 94, kLasPointOffset = 96, kLasVlrCount = 100,
    kLasFormat = 104, kLasRecordLengthAt = 105, kLasLegacyCount = 107, kLasScale = 131,
    kLasOffset = 155, kLasMaxX = 179, kLasEvlrStart = 235, kLasEvlrCount = 243, kLasCount = 247,
};

// True when the format holds red, green and blue.
bool lasHasColour(unsigned format);
uint16_t lasRecordLength(const LasFile &f);

// Points with every field varied, and other bits of the records (flags,
// times, extra bytes) set at random around them; the same for a seed.
std::vector<LasPoint> lasPoints(size_t n, unsigned format, uint32_t seed = 1);

// The header and the variable length records, for count points; the
// point records; and the extended records. A whole file is the three in
// a row.
std::string lasHead(const LasFile &f, uint64_t count);
std::string lasRecord(const LasFile &f, const LasPoint &p, uint32_t seed);
std::string lasTail(const LasFile &f);
std::string lasBytes(const LasFile &f, const std::vector<LasPoint> &points);

// Writes a value in little-endian order over the bytes at offset.
template <class T> void lasPut(std::string &bytes, size_t offset, T v)
{
    for (size_t i = 0; i < sizeof v; i++) {
        unsigned char b[sizeof v];
        __builtin_memcpy(b, &v, sizeof v);
        bytes[offset + i] = (char)b[__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? sizeof v - 1 - i : i];
    }
}
