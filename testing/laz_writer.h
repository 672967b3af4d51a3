// SPDX-License-Identifier: BSD-3-Clause
// The LAZ encoder of the tests: LASzip's arithmetic encoder and integer
// compressor, and the compression of a whole LAS file in each of the
// layouts real writers use, so that the reader meets every kind.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "laz_coder.h"
#include "laz_format.h"

// The arithmetic encoder into a growing byte string: the interval's
// base and length, a byte out at each renormalization, carries walked
// back over the bytes already out.
class LazEncoder {
public:
    LazEncoder();
    void encodeBit(LazBitModel &m, uint32_t bit);
    void encodeSymbol(LazSymbolModel &m, uint32_t sym);
    // `bits` (1..32) raw bits of value.
    void writeBits(uint32_t bits, uint32_t value);
    void writeByte(uint32_t);
    void writeShort(uint32_t);
    void writeInt(uint32_t);
    void writeInt64(uint64_t);
    // Flushes, returns the stream's bytes.
    std::string finish();

private:
    void raw(uint32_t bits, uint32_t value);
    void carry();
    void renormalize();
    void grew(uint32_t before)
    {
        if (before > base_)
            carry();
        if (length_ < 0x01000000u)
            renormalize();
    }

    std::string out_;
    uint32_t base_ = 0, length_ = 0xffffffffu;
};

// LASzip's IntegerCompressor, encoding side.
class LazIntegerEncoder {
public:
    LazIntegerEncoder(uint32_t bits = 16, uint32_t contexts = 1, uint32_t bitsHigh = 8, uint32_t range = 0);
    // Fresh models (per chunk).
    void init();
    // Codes `real` as its correction of `predicted` in `context`.
    void compress(LazEncoder &enc, int32_t predicted, int32_t real, uint32_t context = 0);
    // The k (bit length of the correction) of the last compress.
    uint32_t k() const { return k_; }

private:
    void correction(LazEncoder &enc, int32_t c, LazSymbolModel &lengths);

    LazIntegerModels m_;
    uint32_t k_ = 0;
};

// How a LAS file is compressed (every way real writers do it).
struct LazLayout {
    uint32_t chunkSize = 50000;            // points per chunk; UINT32_MAX = variable chunks
    std::vector<uint32_t> variableChunks;  // with variable chunks: the points of each
    unsigned itemVersion = 2;              // 1 or 2 for the point-wise items; 3 (or 4) for the layered
    bool pointwiseWithoutChunks = false;   // compressor 1, the early LASzip kind
    bool tableMissing = false;             // the chunk table offset left at -1 (an interrupted writer)
};

// The LAZ file of the LAS file `las` (as testing/las_sample writes it): same header
// (point-format byte with bit 7 set, the LASzip VLR added, offsets moved), the points compressed.
// Where each chunk was put, when asked: its offset in the file and its
// bytes (a COPC hierarchy points at them).
std::string lazFromLas(const std::string &las, const LazLayout &layout,
                       std::vector<uint64_t> *chunkStarts = nullptr, std::vector<uint64_t> *chunkBytes = nullptr);

// One layered chunk (formats 6-10) of `points` raw LAS records of
// `recordLength` bytes each (testing/laz_layered_writer.cpp).
std::string encodeLayeredChunk(const LazVlrItems &items, const unsigned char *records,
                               uint64_t points, uint32_t recordLength);
