// SPDX-License-Identifier: BSD-3-Clause
#include "las_sample.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <random>

// Builds LAS files in memory from known points, the same bytes for the same input, as all filler
// is seeded. lasBytes joins lasHead, one lasRecord for each point and lasTail, then writes the
// extents into the finished header. The head works out offsets from sizes alone, so records and
// tail must come out exactly as long as it assumed. The tables are indexed by point format, 0 to
// 10, and by minor version, 0 to 4, without a range check.
const uint16_t kLasRecordLength[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
const uint16_t kLasHeaderSize[5] = {227, 227, 227, 235, 375};

// Where red lies in the record, for the formats that hold colour.
static size_t colourAt(unsigned format)
{
    // 0 can stand for no colour because a record starts with x, so red never lies there.
    switch (format) {
    case 2: return 20;
    case 3: case 5: return 28;
    case 7: case 8: case 10: return 30;
    default: return 0;
    }
}

bool lasHasColour(unsigned format)
{
    return colourAt(format) != 0;
}

uint16_t lasRecordLength(const LasFile &f)
{
    return (uint16_t)(kLasRecordLength[f.format] + f.extraBytes);
}

// Formats from 6 on have 4 bits of return number and 8 of classification, older ones 3 and 5. Each
// random point takes the same number of draws in either case, so a seed gives the same coordinates
// for every format.
std::vector<LasPoint> lasPoints(size_t n, unsigned format, uint32_t seed)
{
    std::mt19937 rng(seed);
    const bool wide = format >= 6;
    std::vector<LasPoint> points(n);
    for (size_t i = 0; i < n; i++) {
        LasPoint &p = points[i];
        // The ends of the ranges first, then values at random.
        if (i == 0) {
            p = {std::numeric_limits<int32_t>::min(), -1, 0, 0, 0, 0, 0, 0, 0};
        } else if (i == 1) {
            p = {std::numeric_limits<int32_t>::max(), 1, -7, 65535, (uint8_t)(wide ? 15 : 7),
                 (uint8_t)(wide ? 255 : 31), 65535, 0, 65535};
        } else {
            p.x = (int32_t)rng();
            // The shift varies the size of the values: y spans the full 32 bits at a shift of 0,
            // but only -65536 to 65535 at 15.
            p.y = (int32_t)rng() >> (i % 16);
            p.z = (int32_t)(rng() % 200000) - 100000;
            p.intensity = (uint16_t)rng();
            p.returnNumber = (uint8_t)(rng() % (wide ? 16 : 8));
            p.classification = (uint8_t)(rng() % (wide ? 256 : 32));
            p.red = (uint16_t)rng(), p.green = (uint16_t)rng(), p.blue = (uint16_t)rng();
        }
    }
    return points;
}

// Bytes at random, cheap enough to fill every record of a large file.
static std::string noise(size_t n, uint32_t seed)
{
    // The added 1 lets seed 0, which the first record uses, start from 1; a state of 0 would stay
    // 0 and yield only zero bytes.
    uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    std::string s(n, '\0');
    for (char &c : s) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = (char)(state >> 24);
    }
    return s;
}

// Writes no padding, so the field must already be zero. Text that fills the room gets no
// terminator.
static void putText(std::string &bytes, size_t at, const char *text, size_t room)
{
    memcpy(&bytes[at], text, std::min(strlen(text), room));
}

// Asked by both lasHead and lasTail, so that the header gives a start for extended records exactly
// when the tail writes them.
static bool anyEvlrs(const LasFile &f)
{
    return f.minor == 4 && !f.evlrs.empty();
}

std::string lasHead(const LasFile &f, uint64_t count)
{
    const size_t headerSize = kLasHeaderSize[f.minor] + f.headerExtra;
    std::string h(headerSize, '\0');
    memcpy(&h[0], "LASF", 4);
    h[24] = 1;
    h[kLasVersionMinor] = (char)f.minor;
    putText(h, 26, "quorvel test", 32);
    putText(h, 58, "las_sample", 32);
    lasPut(h, 90, (uint16_t)100);
    lasPut(h, 92, (uint16_t)2024);
    lasPut(h, kLasHeaderSizeAt, (uint16_t)headerSize);
    std::string vlrs;
    for (size_t i = 0; i < f.vlrs.size(); i++) {
        std::string r(54, '\0');
        putText(r, 2, "quorvel", 16);
        lasPut(r, 18, (uint16_t)i);
        lasPut(r, 20, (uint16_t)f.vlrs[i]);
        putText(r, 22, "a record to skip", 32);
        vlrs += r + noise(f.vlrs[i], (uint32_t)i + 7);
    }
    // The gap counts towards the point offset but not as a VLR, so only that offset leads a reader
    // past it.
    vlrs += noise(f.gapBeforePoints, 3);
    // With minor version 4, no extra header, no gap and one VLR of 160 bytes this is 375 + 54 +
    // 160 = 589.
    const uint64_t pointOffset = headerSize + vlrs.size();
    lasPut(h, kLasPointOffset, (uint32_t)pointOffset);
    lasPut(h, kLasVlrCount, (uint32_t)f.vlrs.size());
    h[kLasFormat] = (char)f.format;
    lasPut(h, kLasRecordLengthAt, lasRecordLength(f));
    // 1.4 keeps the legacy count at 0 for the formats that older
    // versions do not have, and for counts it cannot hold.
    const bool legacy = !(f.minor == 4 && (f.legacyCountZero || f.format >= 6)) && count <= UINT32_MAX;
    lasPut(h, kLasLegacyCount, (uint32_t)(legacy ? count : 0));
    for (int k = 0; k < 3; k++) {
        lasPut(h, kLasScale + 8 * k, f.scale[k]);
        lasPut(h, kLasOffset + 8 * k, f.offset[k]);
    }
    if (f.minor == 4) {
        // Extended records follow the last point directly, so count must match the records written
        // after this head.
        const uint64_t evlrStart = pointOffset + count * lasRecordLength(f);
        lasPut(h, kLasEvlrStart, anyEvlrs(f) ? evlrStart : (uint64_t)0);
        lasPut(h, kLasEvlrCount, (uint32_t)f.evlrs.size());
        lasPut(h, kLasCount, f.countZero ? (uint64_t)0 : count);
    }
    // An extension of the header, which readers skip by its size.
    for (size_t i = kLasHeaderSize[f.minor]; i < headerSize; i++)
        h[i] = (char)(0xa0 + i % 16);
    return h + vlrs;
}

std::string lasRecord(const LasFile &f, const LasPoint &p, uint32_t seed)
{
    // Starting from noise leaves arbitrary values in the fields that LasPoint does not carry, and
    // in the extra bytes.
    std::string r = noise(lasRecordLength(f), seed);
    lasPut(r, 0, p.x);
    lasPut(r, 4, p.y);
    lasPut(r, 8, p.z);
    lasPut(r, 12, p.intensity);
    if (f.format >= 6) {
        r[14] = (char)((r[14] & 0xf0) | (p.returnNumber & 0x0f));
        r[16] = (char)p.classification;
    } else {
        // Only the low bits are replaced and the neighbours keep their noise: 0xab with return
        // number 5 becomes 0xad.
        r[14] = (char)((r[14] & 0xf8) | (p.returnNumber & 0x07));
        r[15] = (char)((r[15] & 0xe0) | (p.classification & 0x1f));
    }
    if (size_t at = colourAt(f.format)) {
        lasPut(r, at, p.red);
        lasPut(r, at + 2, p.green);
        lasPut(r, at + 4, p.blue);
    }
    return r;
}

std::string lasTail(const LasFile &f)
{
    std::string t;
    if (!anyEvlrs(f))
        return t;
    for (size_t i = 0; i < f.evlrs.size(); i++) {
        // An extended record has a 60-byte header with a 64-bit length at 20, where a VLR has 54
        // bytes and a 16-bit length.
        std::string r(60, '\0');
        putText(r, 2, "quorvel", 16);
        lasPut(r, 18, (uint16_t)i);
        lasPut(r, 20, f.evlrs[i]);
        putText(r, 28, "an extended record to skip", 32);
        t += r + noise(f.evlrs[i], (uint32_t)i + 99);
    }
    return t;
}

std::string lasBytes(const LasFile &f, const std::vector<LasPoint> &points)
{
    std::string s = lasHead(f, points.size());
    s.reserve(s.size() + points.size() * lasRecordLength(f));
    for (size_t i = 0; i < points.size(); i++)
        s += lasRecord(f, points[i], (uint32_t)i);
    // The extents of the points, as a writer puts them.
    for (int k = 0; k < 3 && !points.empty(); k++) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const LasPoint &p : points) {
            const int32_t v = k == 0 ? p.x : k == 1 ? p.y : p.z;
            // A record value of 1500 with scale 0.01 and offset 100 is 115.
            const double d = (double)v * f.scale[k] + f.offset[k];
            lo = std::min(lo, d), hi = std::max(hi, d);
        }
        // Each axis takes 16 bytes, its maximum before its minimum.
        lasPut(s, kLasMaxX + 16 * k, hi);
        lasPut(s, kLasMaxX + 16 * k + 8, lo);
    }
    return s + lasTail(f);
}
