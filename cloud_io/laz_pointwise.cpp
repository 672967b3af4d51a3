// SPDX-License-Identifier: BSD-3-Clause
// The point-wise compressor of LAS 1.0-1.3 items, decoding side. A chunk
// holds its first record raw, item after item, then one arithmetic
// stream in which every later record is coded item by item against the
// record before it: POINT10 (x, y, z as corrections of medians of the
// last differences, the other fields when they change), GPSTIME11 (the
// difference from the last time, as a multiple of the last difference),
// RGB12 (the bytes that change, each from the last and its neighbours),
// WAVEPACKET13, and extra bytes (BYTE), each item in version 1 or 2.
#include "laz_format.h"

#include <string.h>

#include <memory>

#include "laz_coder.h"
#include "laz_items.h"

using namespace laz;

namespace {

// One item of the record: started from the chunk's raw first record,
// then decoded record after record.
class ItemReader {
public:
    virtual ~ItemReader() {}
    virtual void start(const unsigned char *first) = 0;
    virtual void read(LazDecoder &dec, unsigned char *item) = 0;
};

// ---- POINT10 ----

class Point10V2 : public ItemReader {
public:
    void start(const unsigned char *first) override
    {
        memcpy(last_, first, 20);
        last_[12] = last_[13] = 0;
    }
    void read(LazDecoder &dec, unsigned char *item) override;

private:
    void changed(LazDecoder &dec, uint32_t bits, uint32_t m);

    unsigned char last_[20];
    Median5 dx_[16], dy_[16];
    uint16_t intensity_[16] = {};
    int32_t height_[8] = {};
    LazSymbolModel changes_{64}, scanAngle_[2] = {LazSymbolModel(256), LazSymbolModel(256)};
    ByteModels flags_, class_, user_;
    LazIntegerDecoder intensityIc_{16, 4}, sourceIc_{16}, x_{32, 2}, y_{32, 22}, z_{32, 20};
};

/* The fields flagged as changed, in the record's order; the flag byte
 * first, since the return it gives picks the intensity's context. */
void Point10V2::changed(LazDecoder &dec, uint32_t bits, uint32_t m)
{
    if (bits & 16) {
        const uint16_t v = (uint16_t)intensityIc_.decompress(dec, intensity_[m], m < 3 ? m : 3);
        intensity_[m] = v;
    }
    put16(last_ + 12, intensity_[m]);
    if (bits & 8)
        last_[15] = (unsigned char)dec.decodeSymbol(class_[last_[15]]);
    if (bits & 4)
        last_[16] = (unsigned char)(dec.decodeSymbol(scanAngle_[last_[14] >> 6 & 1]) + last_[16]);
    if (bits & 2)
        last_[17] = (unsigned char)dec.decodeSymbol(user_[last_[17]]);
    if (bits & 1)
        put16(last_ + 18, (uint16_t)sourceIc_.decompress(dec, le16(last_ + 18)));
}

void Point10V2::read(LazDecoder &dec, unsigned char *item)
{
    const uint32_t bits = dec.decodeSymbol(changes_);
    if (bits & 32)
        last_[14] = (unsigned char)dec.decodeSymbol(flags_[last_[14]]);
    const uint32_t r = returnOf(last_), n = returnsOf(last_);
    const uint32_t m = kReturnMap[n][r], l = levelOf(n, r);
    changed(dec, bits, m);
    const int32_t dx = x_.decompress(dec, dx_[m].get(), n == 1);
    put32(last_, (uint32_t)add32((int32_t)le32(last_), dx));
    dx_[m].add(dx);
    uint32_t k = x_.k();
    const int32_t dy = y_.decompress(dec, dy_[m].get(), (n == 1) + (k < 20 ? k & ~1u : 20));
    put32(last_ + 4, (uint32_t)add32((int32_t)le32(last_ + 4), dy));
    dy_[m].add(dy);
    k = (x_.k() + y_.k()) / 2;
    height_[l] = z_.decompress(dec, height_[l], (n == 1) + (k < 18 ? k & ~1u : 18));
    put32(last_ + 8, (uint32_t)height_[l]);
    memcpy(item, last_, 20);
}

class Point10V1 : public ItemReader {
public:
    void start(const unsigned char *first) override { memcpy(last_, first, 20); }
    void read(LazDecoder &dec, unsigned char *item) override;

private:
    void changed(LazDecoder &dec, uint32_t bits, uint32_t k);

    unsigned char last_[20];
    int32_t dx_[3] = {}, dy_[3] = {};
    unsigned next_ = 0;
    LazSymbolModel changes_{64};
    ByteModels flags_, class_, user_;
    LazIntegerDecoder x_{32}, y_{32, 20}, z_{32, 20}, intensityIc_{16}, scanIc_{8, 2}, sourceIc_{16};
};

void Point10V1::changed(LazDecoder &dec, uint32_t bits, uint32_t k)
{
    if (bits & 32)
        put16(last_ + 12, (uint16_t)intensityIc_.decompress(dec, le16(last_ + 12)));
    if (bits & 16)
        last_[14] = (unsigned char)dec.decodeSymbol(flags_[last_[14]]);
    if (bits & 8)
        last_[15] = (unsigned char)dec.decodeSymbol(class_[last_[15]]);
    if (bits & 4)
        last_[16] = (unsigned char)scanIc_.decompress(dec, last_[16], k < 3);
    if (bits & 2)
        last_[17] = (unsigned char)dec.decodeSymbol(user_[last_[17]]);
    if (bits & 1)
        put16(last_ + 18, (uint16_t)sourceIc_.decompress(dec, le16(last_ + 18)));
}

/* x, y and z first, each from the last and the median of the last three
 * differences; then the fields flagged as changed. */
void Point10V1::read(LazDecoder &dec, unsigned char *item)
{
    const int32_t dx = x_.decompress(dec, median3(dx_));
    put32(last_, (uint32_t)add32((int32_t)le32(last_), dx));
    uint32_t k = x_.k();
    const int32_t dy = y_.decompress(dec, median3(dy_), k < 19 ? k : 19);
    put32(last_ + 4, (uint32_t)add32((int32_t)le32(last_ + 4), dy));
    k = (k + y_.k()) / 2;
    put32(last_ + 8, (uint32_t)z_.decompress(dec, (int32_t)le32(last_ + 8), k < 19 ? k : 19));
    const uint32_t bits = dec.decodeSymbol(changes_);
    if (bits)
        changed(dec, bits, k);
    dx_[next_] = dx, dy_[next_] = dy;
    next_ = (next_ + 1) % 3;
    memcpy(item, last_, 20);
}

// ---- GPSTIME11 ----

// The multipliers of the last difference version 2 codes directly, and
// the codes past them.
const int32_t kMulti = 500, kMultiMinus = -10;
const uint32_t kMultiUnchanged = kMulti - kMultiMinus + 1, kMultiFull = kMulti - kMultiMinus + 2;
const uint32_t kMultiTotal = kMulti - kMultiMinus + 6;

// Version 2: up to four sequences of times (the returns of interleaved
// scanners), each with its last time and last difference.
class GpsTimeV2 : public ItemReader {
public:
    void start(const unsigned char *first) override
    {
        time_[0] = le64(first);
    }
    void read(LazDecoder &dec, unsigned char *item) override;

private:
    bool readIn(LazDecoder &dec);
    bool afterZero(LazDecoder &dec);
    bool afterDiff(LazDecoder &dec);
    void full(LazDecoder &dec);
    void multiple(LazDecoder &dec, uint32_t multi);
    void extreme(int32_t diff);

    uint64_t time_[4] = {};
    int32_t diff_[4] = {}, extremes_[4] = {};
    unsigned last_ = 0, next_ = 0;
    LazSymbolModel multi_{kMultiTotal}, zeroDiff_{6};
    LazIntegerDecoder ic_{32, 9};
};

/* A time not within 32 bits of the last: its high half from the last's,
 * its low half raw, and a sequence of its own. */
void GpsTimeV2::full(LazDecoder &dec)
{
    next_ = (next_ + 1) & 3;
    const uint32_t high = (uint32_t)ic_.decompress(dec, (int32_t)(time_[last_] >> 32), 8);
    time_[next_] = (uint64_t)high << 32 | dec.readInt();
    last_ = next_;
    diff_[last_] = 0;
    extremes_[last_] = 0;
}

// A difference far from the last becomes the last after four in a row.
void GpsTimeV2::extreme(int32_t diff)
{
    if (++extremes_[last_] > 3)
        diff_[last_] = diff, extremes_[last_] = 0;
}

void GpsTimeV2::multiple(LazDecoder &dec, uint32_t multi)
{
    const int32_t last = diff_[last_];
    int32_t diff;
    if (multi == 1) {
        diff = ic_.decompress(dec, last, 1);
        extremes_[last_] = 0;
    } else if (multi == 0) {
        diff = ic_.decompress(dec, 0, 7);
        extreme(diff);
    } else if ((int32_t)multi < kMulti) {
        diff = ic_.decompress(dec, mul32((int32_t)multi, last), multi < 10 ? 2 : 3);
    } else if ((int32_t)multi == kMulti) {
        diff = ic_.decompress(dec, mul32(kMulti, last), 4);
        extreme(diff);
    } else {
        const int32_t minus = kMulti - (int32_t)multi;
        if (minus > kMultiMinus) {
            diff = ic_.decompress(dec, mul32(minus, last), 5);
        } else {
            diff = ic_.decompress(dec, mul32(kMultiMinus, last), 6);
            extreme(diff);
        }
    }
    time_[last_] += (uint64_t)(int64_t)diff;
}

// After a difference of 0: unchanged, a difference, a full time, or
// another sequence (true: read again there).
bool GpsTimeV2::afterZero(LazDecoder &dec)
{
    const uint32_t multi = dec.decodeSymbol(zeroDiff_);
    if (multi == 1) {
        diff_[last_] = ic_.decompress(dec, 0, 0);
        time_[last_] += (uint64_t)(int64_t)diff_[last_];
        extremes_[last_] = 0;
    } else if (multi == 2) {
        full(dec);
    } else if (multi > 2) {
        last_ = (last_ + multi - 2) & 3;
        return true;
    }
    return false;
}

bool GpsTimeV2::afterDiff(LazDecoder &dec)
{
    const uint32_t multi = dec.decodeSymbol(multi_);
    if (multi < kMultiUnchanged)
        multiple(dec, multi);
    else if (multi == kMultiFull)
        full(dec);
    else if (multi > kMultiFull) {
        last_ = (last_ + multi - kMultiFull) & 3;
        return true;
    }
    return false;
}

bool GpsTimeV2::readIn(LazDecoder &dec)
{
    return diff_[last_] == 0 ? afterZero(dec) : afterDiff(dec);
}

/* A writer switches sequence once a record; a damaged stream may ask for
 * more, which end after a few so that the work stays bounded. */
void GpsTimeV2::read(LazDecoder &dec, unsigned char *item)
{
    for (int switches = 0; readIn(dec) && switches < 4; switches++) {
    }
    put64(item, time_[last_]);
}

const uint32_t kMultiMaxV1 = 512;

class GpsTimeV1 : public ItemReader {
public:
    void start(const unsigned char *first) override { time_ = le64(first); }
    void read(LazDecoder &dec, unsigned char *item) override;

private:
    void multiple(LazDecoder &dec, uint32_t multi);

    uint64_t time_ = 0;
    int32_t diff_ = 0, extremes_ = 0;
    LazSymbolModel multi_{kMultiMaxV1}, zeroDiff_{3};
    LazIntegerDecoder ic_{32, 6};
};

void GpsTimeV1::multiple(LazDecoder &dec, uint32_t multi)
{
    int32_t diff;
    if (multi == 1) {
        diff = diff_ = ic_.decompress(dec, diff_, 1);
        extremes_ = 0;
    } else if (multi == 0) {
        diff = ic_.decompress(dec, diff_ / 4, 2);
        if (++extremes_ > 3)
            diff_ = diff, extremes_ = 0;
    } else {
        diff = ic_.decompress(dec, mul32((int32_t)multi, diff_), multi < 10 ? 3 : multi < 50 ? 4 : 5);
        if (multi == kMultiMaxV1 - 3 && ++extremes_ > 3)
            diff_ = diff, extremes_ = 0;
    }
    time_ += (uint64_t)(int64_t)diff;
}

void GpsTimeV1::read(LazDecoder &dec, unsigned char *item)
{
    if (diff_ == 0) {
        const uint32_t multi = dec.decodeSymbol(zeroDiff_);
        if (multi == 1) {
            diff_ = ic_.decompress(dec, 0, 0);
            time_ += (uint64_t)(int64_t)diff_;
        } else if (multi == 2) {
            time_ = dec.readInt64();
        }
    } else {
        const uint32_t multi = dec.decodeSymbol(multi_);
        if (multi < kMultiMaxV1 - 2)
            multiple(dec, multi);
        else if (multi < kMultiMaxV1 - 1)
            time_ = dec.readInt64();
    }
    put64(item, time_);
}

// ---- RGB12 ----

unsigned clampByte(int v)
{
    return v <= 0 ? 0 : v >= 255 ? 255 : (unsigned)v;
}

// Version 2: which of the six bytes changed; red's change predicts
// green's and blue's, unless all three are one grey.
class RgbV2 : public ItemReader {
public:
    void start(const unsigned char *first) override
    {
        for (int i = 0; i < 3; i++)
            last_[i] = le16(first + 2 * i);
    }
    void read(LazDecoder &dec, unsigned char *item) override;

private:
    // One byte (shift 0 low, 8 high) of colour c: from the prediction
    // when its bit is set, else as it was.
    unsigned byteOf(LazDecoder &dec, uint32_t sym, int bit, int c, int shift, int predicted)
    {
        if (sym & (1u << bit))
            return (dec.decodeSymbol(diff_[bit]) + (unsigned)predicted) & 0xff;
        return last_[c] >> shift & 0xff;
    }

    uint16_t last_[3];
    LazSymbolModel used_{128};
    LazSymbolModel diff_[6] = {LazSymbolModel(256), LazSymbolModel(256), LazSymbolModel(256),
                               LazSymbolModel(256), LazSymbolModel(256), LazSymbolModel(256)};
};

void RgbV2::read(LazDecoder &dec, unsigned char *item)
{
    const uint32_t sym = dec.decodeSymbol(used_);
    uint16_t rgb[3];
    const unsigned redLow = byteOf(dec, sym, 0, 0, 0, last_[0] & 0xff);
    const unsigned redHigh = byteOf(dec, sym, 1, 0, 8, last_[0] >> 8);
    rgb[0] = (uint16_t)(redLow | redHigh << 8);
    if (sym & (1u << 6)) {
        int d = (int)redLow - (last_[0] & 0xff);
        const unsigned greenLow = byteOf(dec, sym, 2, 1, 0, (int)clampByte(d + (last_[1] & 0xff)));
        const int dLow = (d + ((int)greenLow - (last_[1] & 0xff))) / 2;
        const unsigned blueLow = byteOf(dec, sym, 4, 2, 0, (int)clampByte(dLow + (last_[2] & 0xff)));
        d = (int)redHigh - (last_[0] >> 8);
        const unsigned greenHigh = byteOf(dec, sym, 3, 1, 8, (int)clampByte(d + (last_[1] >> 8)));
        const int dHigh = (d + ((int)greenHigh - (last_[1] >> 8))) / 2;
        const unsigned blueHigh = byteOf(dec, sym, 5, 2, 8, (int)clampByte(dHigh + (last_[2] >> 8)));
        rgb[1] = (uint16_t)(greenLow | greenHigh << 8);
        rgb[2] = (uint16_t)(blueLow | blueHigh << 8);
    } else {
        rgb[1] = rgb[2] = rgb[0];
    }
    for (int i = 0; i < 3; i++)
        put16(item + 2 * i, last_[i] = rgb[i]);
}

// Version 1: each changed byte a correction of the same byte before.
class RgbV1 : public ItemReader {
public:
    void start(const unsigned char *first) override { memcpy(last_, first, 6); }
    void read(LazDecoder &dec, unsigned char *item) override
    {
        const uint32_t sym = dec.decodeSymbol(used_);
        for (int b = 0; b < 6; b++)
            if (sym & (1u << b))
                last_[b] = (unsigned char)ic_.decompress(dec, last_[b], (uint32_t)b);
        memcpy(item, last_, 6);
    }

private:
    unsigned char last_[6];
    LazSymbolModel used_{64};
    LazIntegerDecoder ic_{8, 6};
};

// ---- WAVEPACKET13 ----

// The descriptor's index, then the offset to the waveform (the same, the
// next one, a difference from the last or raw), its size, the return
// point and x, y, z, each from the last.
class WavePacketV1 : public ItemReader {
public:
    void start(const unsigned char *first) override { memcpy(last_, first + 1, 28); }
    void read(LazDecoder &dec, unsigned char *item) override
    {
        item[0] = (unsigned char)dec.decodeSymbol(index_);
        unsigned char *p = item + 1;
        lastOffsetCode_ = dec.decodeSymbol(offsetCode_[lastOffsetCode_]);
        uint64_t offset = le64(last_);
        if (lastOffsetCode_ == 1) {
            offset += le32(last_ + 8);
        } else if (lastOffsetCode_ == 2) {
            lastDiff_ = offsetIc_.decompress(dec, lastDiff_);
            offset += (uint64_t)(int64_t)lastDiff_;
        } else if (lastOffsetCode_ == 3) {
            offset = dec.readInt64();
        }
        put64(p, offset);
        put32(p + 8, (uint32_t)sizeIc_.decompress(dec, (int32_t)le32(last_ + 8)));
        put32(p + 12, (uint32_t)returnIc_.decompress(dec, (int32_t)le32(last_ + 12)));
        for (uint32_t k = 0; k < 3; k++)
            put32(p + 16 + 4 * k, (uint32_t)xyzIc_.decompress(dec, (int32_t)le32(last_ + 16 + 4 * k), k));
        memcpy(last_, p, 28);
    }

private:
    unsigned char last_[28];
    uint32_t lastOffsetCode_ = 0;
    int32_t lastDiff_ = 0;
    LazSymbolModel index_{256};
    LazSymbolModel offsetCode_[4] = {LazSymbolModel(4), LazSymbolModel(4), LazSymbolModel(4), LazSymbolModel(4)};
    LazIntegerDecoder offsetIc_{32}, sizeIc_{32}, returnIc_{32}, xyzIc_{32, 3};
};

// ---- BYTE (extra bytes) ----

class ByteV2 : public ItemReader {
public:
    explicit ByteV2(size_t n) : last_(n), m_(n, LazSymbolModel(256)) {}
    void start(const unsigned char *first) override { memcpy(last_.data(), first, last_.size()); }
    void read(LazDecoder &dec, unsigned char *item) override
    {
        for (size_t i = 0; i < last_.size(); i++)
            item[i] = last_[i] = (unsigned char)(last_[i] + dec.decodeSymbol(m_[i]));
    }

private:
    std::vector<unsigned char> last_;
    std::vector<LazSymbolModel> m_;
};

class ByteV1 : public ItemReader {
public:
    explicit ByteV1(size_t n) : last_(n), ic_(8, (uint32_t)n) {}
    void start(const unsigned char *first) override { memcpy(last_.data(), first, last_.size()); }
    void read(LazDecoder &dec, unsigned char *item) override
    {
        for (size_t i = 0; i < last_.size(); i++)
            item[i] = last_[i] = (unsigned char)ic_.decompress(dec, last_[i], (uint32_t)i);
    }

private:
    std::vector<unsigned char> last_;
    LazIntegerDecoder ic_;
};

// ---- the chunk ----

std::unique_ptr<ItemReader> readerOf(const LazItem &item)
{
    const bool v2 = item.version == 2;
    switch (item.type) {
    case kLazPoint10: return v2 ? std::unique_ptr<ItemReader>(new Point10V2) : std::unique_ptr<ItemReader>(new Point10V1);
    case kLazGpsTime11: return v2 ? std::unique_ptr<ItemReader>(new GpsTimeV2) : std::unique_ptr<ItemReader>(new GpsTimeV1);
    case kLazRgb12: return v2 ? std::unique_ptr<ItemReader>(new RgbV2) : std::unique_ptr<ItemReader>(new RgbV1);
    case kLazWavePacket13: return std::unique_ptr<ItemReader>(new WavePacketV1);
    case kLazByte: return v2 ? std::unique_ptr<ItemReader>(new ByteV2(item.size)) : std::unique_ptr<ItemReader>(new ByteV1(item.size));
    default: return nullptr;
    }
}

bool fail(std::string *why, const std::string &reason)
{
    *why = reason;
    return false;
}

}  // namespace

struct LazPointwiseReader::State {
    std::vector<std::unique_ptr<ItemReader>> readers;
    std::vector<uint32_t> at;
    uint32_t length = 0, recordLength = 0;
    const unsigned char *begin = nullptr, *end = nullptr;
    LazByteSource *rest = nullptr;
    LazDecoder dec{nullptr, nullptr};
    bool started = false;
};

LazPointwiseReader::LazPointwiseReader() : s_(new State) {}
LazPointwiseReader::~LazPointwiseReader() {}

bool LazPointwiseReader::begin(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
                               uint32_t recordLength, std::string *why, LazByteSource *rest)
{
    State &s = *s_;
    s.length = lazRecordLength(vlr);
    if (s.length > recordLength || vlr.compressor == kLazLayeredChunked)
        return fail(why, "the LASzip items do not make the point-wise records of " +
                             std::to_string(recordLength) + " bytes");
    s.readers.clear(), s.at.clear();
    uint32_t offset = 0;
    for (const LazItem &item : vlr.items) {
        s.readers.push_back(readerOf(item));
        if (!s.readers.back())
            return fail(why, "item type " + std::to_string(item.type) + " is not a point-wise item");
        s.at.push_back(offset);
        offset += item.size;
    }
    s.recordLength = recordLength;
    s.begin = begin, s.end = end, s.rest = rest;
    s.dec = LazDecoder(end, end);
    s.started = false;
    return true;
}

/* The first record raw, the stream started after it (even for a chunk
 * of one record, whose stream is then 4 bytes); then each record item
 * by item, each item at its place in the record. */
bool LazPointwiseReader::read(uint64_t n, unsigned char *records)
{
    State &s = *s_;
    uint64_t p = 0;
    if (n > 0 && !s.started) {
        if ((uint64_t)(s.end - s.begin) < s.length)
            return false;
        memcpy(records, s.begin, s.length);
        for (size_t i = 0; i < s.readers.size(); i++)
            s.readers[i]->start(records + s.at[i]);
        s.dec = LazDecoder(s.begin + s.length, s.end, s.rest);
        s.dec.start();
        s.started = true;
        p = 1;
    }
    for (; p < n; p++) {
        unsigned char *r = records + p * s.recordLength;
        for (size_t i = 0; i < s.readers.size(); i++)
            s.readers[i]->read(s.dec, r + s.at[i]);
    }
    return !s.dec.overran();
}

const unsigned char *LazPointwiseReader::position() const
{
    return s_->started ? s_->dec.position() : s_->begin;
}

bool decodePointwiseStream(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
                           uint64_t points, uint32_t recordLength, unsigned char *records,
                           const unsigned char **stop, std::string *why)
{
    LazPointwiseReader reader;
    if (!reader.begin(vlr, begin, end, recordLength, why))
        return false;
    if (!reader.read(points, records))
        return fail(why, "the compressed points end before the last of their " + std::to_string(points) +
                             " records");
    *stop = reader.position();
    return true;
}

bool decodePointwiseChunk(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
                          uint64_t points, uint32_t recordLength, unsigned char *records, std::string *why)
{
    const unsigned char *stop;
    return decodePointwiseStream(vlr, begin, end, points, recordLength, records, &stop, why);
}
