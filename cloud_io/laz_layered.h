// SPDX-License-Identifier: BSD-3-Clause
// What the decoder (laz_layered.cpp) and the tests' encoder
// (testing/laz_layered_writer.cpp) of LASzip's layered compressor of LAS
// 1.4 points share: the items, a POINT14 record's fields, the contexts the
// returns choose, and the running median of coordinate differences.
//
// A layered chunk holds, one after another: the first point raw (every
// item's bytes, as in the LAS record); the chunk's point count (uint32);
// for each item the byte count of each of its layers (uint32 each); then
// those layers. Each layer is a stream of its own arithmetic coder, so a
// decoder reads only the layers it needs and skips the rest by length.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "laz_coder.h"
#include "laz_format.h"
#include "laz_items.h"

// The layers of POINT14, in the order their byte counts and bytes come.
enum Point14Layer : unsigned {
    kLayerReturnsXY, kLayerZ, kLayerClassification, kLayerFlags, kLayerIntensity,
    kLayerScanAngle, kLayerUserData, kLayerPointSource, kLayerGpsTime, kPoint14Layers,
};
extern const char *const kPoint14LayerNames[kPoint14Layers];

// The scanner channels a chunk keeps apart, each with models of its own.
const unsigned kLazChannels = 4;

// The fields of a POINT14 record (the first 30 bytes of formats 6-10).
struct Point14 {
    int32_t x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint8_t returnNumber = 0, returns = 0;  // 4 bits each
    uint8_t flags = 0;    // classification flags (bits 0-3), scan direction (4), edge of flight line (5)
    uint8_t channel = 0;  // scanner channel, 0-3
    uint8_t classification = 0, userData = 0;
    int16_t scanAngle = 0;
    uint16_t pointSource = 0;
    uint64_t gpsTime = 0;     // the double's bits: the coder works on them as an integer
    bool gpsChanged = false;  // the point's time differed from the one before it in its channel
};

// The fields of the 30 bytes at r, and back.
Point14 point14From(const unsigned char *r);
void point14To(const Point14 &p, unsigned char *r);

// The layers of an item, by type: POINT14 nine, RGB14 one, RGBNIR14 two
// (colour, near infrared), WAVEPACKET14 one, BYTE14 one per byte; 0 for a
// type the layered compressor does not know.
unsigned lazLayersOf(const LazItem &item);

// The record bytes an item of that type takes (BYTE14: its size); 0 when
// not a layered item.
uint16_t lazLayeredItemSize(uint16_t type);

// Checks that the items are those of a layered chunk: POINT14 first, then
// at most one of RGB14 / RGBNIR14, WAVEPACKET14 and BYTE14, in that order,
// each of its size and of version 3 or 4, adding up to recordLength. False
// with the reason, naming the item, in *why.
bool checkLayeredItems(const LazVlrItems &vlr, uint32_t recordLength, std::string *why);

// The return context of a point of return r of n: six classes of
// first/last/intermediate returns (for the X and Y medians), and the level
// of penetration |n - r| up to 7 (for the Z predictions).
uint32_t lazReturnMap(uint32_t n, uint32_t r);
uint32_t lazReturnLevel(uint32_t n, uint32_t r);

// A symbol model made at its first use, as LASzip's coders make most of
// theirs: most of a context's models go unused in a chunk.
class LazLazyModel {
public:
    LazSymbolModel &of(uint32_t symbols)
    {
        if (!m_)
            m_.reset(new LazSymbolModel(symbols));
        return *m_;
    }

private:
    std::unique_ptr<LazSymbolModel> m_;
};

// Byte values in 0-255 (the colour and extra byte models work per byte).
inline uint8_t lazClampByte(int32_t v)
{
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The bytes a layered chunk at [begin, end) takes, from its byte counts
// alone (for chunks read one after another, without a table); false with
// the reason when a count runs past end.
bool layeredChunkBytes(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
                       uint32_t recordLength, uint64_t *bytes, std::string *why);

// The bytes of a layered chunk's head: its first record raw, its point
// count and its layers' byte counts; the layers follow.
size_t lazLayeredHeadBytes(const LazVlrItems &vlr, uint32_t recordLength);

// Where a layered chunk not held whole has its layers read from.
class LazLayerFiles {
public:
    virtual ~LazLayerFiles() {}
    // The layer of `bytes` bytes `at` bytes past the chunk's start, as a
    // stream; the source stays the caller's, alive while the chunk is read.
    virtual LazByteSource *open(uint64_t at, uint32_t bytes) = 0;
};

// The records of one layered chunk in order, any number at a time, from
// the chunk held whole or from its head and its layers read as streams.
class LazLayeredReader {
public:
    struct State;
    LazLayeredReader();
    ~LazLayeredReader();
    // The chunk at [begin, end): held whole when files is null; else its
    // head at least (lazLayeredHeadBytes), of chunkBytes in all (the most
    // its layers may take), its layers opened through files. Its count is
    // held to 1 to `most`. False with the reason.
    bool begin(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
               uint64_t chunkBytes, uint64_t most, uint32_t recordLength, LazLayerFiles *files,
               std::string *why);
    // The points the chunk holds, and the bytes it takes (head and layers).
    uint32_t count() const;
    uint64_t bytes() const;
    // The next n records (at most those left) into `records`, skipped
    // fields zero; false with the layer named once one ran past its bytes.
    bool read(uint64_t n, unsigned char *records, std::string *why);

private:
    std::unique_ptr<State> s_;
};
