// SPDX-License-Identifier: BSD-3-Clause
// What a LAZ file says of its compression: the LASzip VLR (user
// "laszip encoded", record 22204) parsed and checked, and the decoders
// of one chunk of points, point-wise (LAS 1.0-1.3 items) and layered
// (LAS 1.4 items).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// The items of a point record, in the VLR's terms.
enum LazItemType : uint16_t {
    kLazByte = 0, kLazPoint10 = 6, kLazGpsTime11 = 7, kLazRgb12 = 8, kLazWavePacket13 = 9,
    kLazPoint14 = 10, kLazRgb14 = 11, kLazRgbNir14 = 12, kLazWavePacket14 = 13, kLazByte14 = 14,
};

// The compressors: point-wise in one stream, point-wise in chunks, and
// layered in chunks.
enum LazCompressor : uint16_t { kLazPointwise = 1, kLazPointwiseChunked = 2, kLazLayeredChunked = 3 };

// A chunk size of this many points means chunks of varying size, each
// one's count kept in the chunk table.
const uint32_t kLazVariableChunks = UINT32_MAX;

// The VLR's data is 34 bytes and 6 for each item.
const size_t kLazVlrFixed = 34;

// The most extra bytes a record's BYTE item may hold: each byte has a
// model of its own, 2 KB, in every chunk decoded at once.
const uint16_t kLazMostExtraBytes = 1024;

struct LazItem {
    uint16_t type, size, version;
};

struct LazVlrItems {
    uint16_t compressor = 0, coder = 0;
    uint8_t major = 0, minor = 0;
    uint16_t revision = 0;
    uint32_t options = 0, chunkSize = 0;
    int64_t evlrCount = -1, evlrOffset = -1;
    std::vector<LazItem> items;
};

// Parses and checks the LASzip VLR's data; false with a reason naming the item and version.
bool parseLazVlr(const unsigned char *data, size_t n, LazVlrItems &vlr, std::string *why);

// The bytes of one record the items describe, their sizes summed.
uint32_t lazRecordLength(const LazVlrItems &vlr);

// Decoders of one chunk into `points` raw LAS records (the file's record length each, skipped
// fields left zero). Point-wise (cloud_io/laz_pointwise.cpp) and layered (cloud_io/laz_layered.cpp;
// for it `points` is the most the chunk may hold, the count being stored in the chunk, and
// *decoded says how many it held).
bool decodePointwiseChunk(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
                          uint64_t points, uint32_t recordLength, unsigned char *records, std::string *why);
bool decodeLayeredChunk(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
                        uint64_t points, uint32_t recordLength, unsigned char *records,
                        uint64_t *decoded, std::string *why);

// As decodePointwiseChunk, and *stop where the chunk's bytes end: where
// the next chunk starts when no table says so.
bool decodePointwiseStream(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
                           uint64_t points, uint32_t recordLength, unsigned char *records,
                           const unsigned char **stop, std::string *why);

class LazByteSource;

// The records of one point-wise chunk in order, any number at a time, so
// that a long chunk (the early compressor's one stream) is decoded
// through a buffer of a few records.
class LazPointwiseReader {
public:
    LazPointwiseReader();
    ~LazPointwiseReader();
    // The chunk's bytes [begin, end), then what `rest`, when given, gives
    // after them (the first record must lie in [begin, end)): false, with
    // why, for items that are not point-wise or records shorter than the items.
    bool begin(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
               uint32_t recordLength, std::string *why, LazByteSource *rest = nullptr);
    // The next n records into `records`; false once the stream overran
    // its bytes (the records then hold wrong values, never more).
    bool read(uint64_t n, unsigned char *records);
    // Where the chunk's bytes end, after its last record.
    const unsigned char *position() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};
