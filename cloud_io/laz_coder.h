// SPDX-License-Identifier: BSD-3-Clause
// The arithmetic coder of LAZ (LASzip's): adaptive models of symbols and
// of bits, the decoder of one stream held in memory, and the integer
// codec that codes a number as its correction of a prediction. The
// encoding side lives in testing/laz_writer.h and shares the models.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

class LazEncoder;

// An adaptive model of `symbols` symbols (2 to 2048): the cumulative
// distribution both coders split the interval by, refreshed from the
// counts of the symbols seen at ever longer intervals. Models of more
// than 2 symbols keep a table for the decoder: the distribution's range
// cut into cells (a power of two, 8 or as many as symbols), for each cell the
// lowest symbol a value there may be, so that a decode bisects only the
// symbols of one cell, most often none.
class LazSymbolModel {
public:
    explicit LazSymbolModel(uint32_t symbols);
    // Back to equal counts, as at the start of a chunk.
    void init();
    uint32_t symbols() const { return symbols_; }

private:
    friend class LazDecoder;
    friend class LazEncoder;
    void update();
    void saw(uint32_t sym)
    {
        ++pairs()[2 * sym + 1];
        if (--untilUpdate_ == 0)
            update();
    }

    // Symbol k's part of the distribution and its count, side by side.
    uint16_t *pairs() { return store_.data() + tableSize_; }
    uint16_t *table() { return store_.data(); }

    // The decoder table then, for each symbol, its distribution (below
    // 2^15) and its count (below 2^15 plus the longest cycle, 8 x 2054,
    // so within 16 bits) side by side: the fewer cache lines a decode
    // touches. table()[t], t up to cells + 1, is the last symbol whose
    // distribution is at most t << tableShift_; none for 2 symbols.
    // Two pairs more past the last symbol's, read by the decoder but never used.
    uint32_t symbols_;
    std::vector<uint16_t> store_;
    uint32_t total_ = 0, cycle_ = 0, untilUpdate_ = 0;
    uint32_t cells_ = 0, tableShift_ = 0, tableSize_ = 0;
};

// An adaptive model of one bit: the probability of a 0.
class LazBitModel {
public:
    LazBitModel();
    void init();

private:
    friend class LazDecoder;
    friend class LazEncoder;
    void update();
    void saw(uint32_t bit)
    {
        bit0Count_ += bit == 0;
        if (--untilUpdate_ == 0)
            update();
    }

    uint32_t bit0Count_, bitCount_, bit0Prob_, cycle_, untilUpdate_;
};

// Where a decoder finds the rest of a stream too long to hold at once:
// its next bytes, a window at a time.
class LazByteSource {
public:
    virtual ~LazByteSource() {}
    // Points [*begin, *end) at the stream's next bytes, one at least,
    // which stay there until the next call; false at the stream's end or
    // on a read error.
    virtual bool more(const unsigned char **begin, const unsigned char **end) = 0;
};

// The decoder of the stream [begin, end): an interval narrowed symbol by
// symbol. Hostile bytes give wrong values, never a read outside the
// stream: past its end it reads zero bytes and overran() turns true.
class LazDecoder {
public:
    // Decodes the bytes [begin, end), then, when given, what `rest` gives
    // after them. Never reads outside them: past their end it reads zero
    // bytes and overran() turns true.
    LazDecoder(const unsigned char *begin, const unsigned char *end, LazByteSource *rest = nullptr);
    // Reads the first 4 bytes of the stream.
    void start();
    uint32_t decodeBit(LazBitModel &m);
    // A symbol below m.symbols(), whatever the stream holds.
    uint32_t decodeSymbol(LazSymbolModel &m);
    // 1..32 raw bits, equally likely each.
    uint32_t readBits(uint32_t bits);
    uint32_t readByte();
    uint32_t readShort();
    uint32_t readInt();
    uint64_t readInt64();
    bool overran() const { return overran_; }
    // The next byte the decoder would read: after the last symbol of a
    // stream, the end of the bytes its encoder wrote (in the window its
    // source gave last, when it has one).
    const unsigned char *position() const { return p_; }

private:
    uint32_t nextByte()
    {
        if (p_ < end_)
            return *p_++;
        return refill();
    }
    uint32_t refill();
    void renormalize();
    uint32_t raw(uint32_t bits);

    const unsigned char *p_, *end_;
    LazByteSource *rest_;
    uint32_t value_ = 0, length_ = 0xffffffffu;
    bool overran_ = false;
};

// The models and parameters of LASzip's integer compressor, the same for
// both sides: a correction of `bits` bits (or within `range`), its bit
// length k coded in one of `contexts` models, then its value within the
// length, the top `bitsHigh` bits by a model and the rest raw.
struct LazIntegerModels {
    LazIntegerModels(uint32_t bits, uint32_t contexts, uint32_t bitsHigh, uint32_t range);
    void init();

    uint32_t corrBits, corrRange, bitsHigh;
    int32_t corrMin, corrMax;
    std::vector<LazSymbolModel> lengths;    // of k, one a context
    LazBitModel zeroOrOne;                  // the correction when k is 0
    std::vector<LazSymbolModel> corrector;  // by k, 1 to corrBits (0 unused)
};

// LASzip's IntegerCompressor, decoding side.
class LazIntegerDecoder {
public:
    LazIntegerDecoder(uint32_t bits = 16, uint32_t contexts = 1, uint32_t bitsHigh = 8, uint32_t range = 0);
    // Fresh models (per chunk).
    void init();
    // The number coded as a correction of `predicted` in `context`
    // (below the contexts given; others are taken as the last).
    int32_t decompress(LazDecoder &dec, int32_t predicted, uint32_t context = 0);
    // The k (bit length of the correction) of the last decompress.
    uint32_t k() const { return k_; }

private:
    int32_t correction(LazDecoder &dec, LazSymbolModel &lengths);

    LazIntegerModels m_;
    uint32_t k_ = 0;
};
