// SPDX-License-Identifier: BSD-3-Clause
// The tests' encoder of the point-wise items, each the mirror of its
// decoder in cloud_io/laz_pointwise.cpp: the first record of a chunk
// raw, every later one coded against the one before.
#include "laz_pointwise_writer.h"

#include <math.h>
#include <string.h>

#include "laz_items.h"

using namespace laz;

namespace {

// Compresses a chunk of fixed-length point records by splitting each record into its items and
// giving each item a writer of its own. A writer's start takes the item from the raw first record
// as the state to predict from; each write then codes one later item against that state and
// updates it, so start must come first and records must follow in order. The writers of a chunk
// share one LazEncoder, which makes the order of their symbols part of the format.
// encodePointwiseChunk drives them and creates new ones per chunk, so no model or last value
// passes from one chunk to the next.
class ItemWriter {
public:
    virtual ~ItemWriter() {}
    virtual void start(const unsigned char *first) = 0;
    virtual void write(LazEncoder &enc, const unsigned char *item) = 0;
};

// ---- POINT10 ----

class Point10V2 : public ItemWriter {
public:
    void start(const unsigned char *first) override { memcpy(last_, first, 20); }
    void write(LazEncoder &enc, const unsigned char *item) override
    {
        // The contexts come from the new point's own flags byte, which is why that byte is coded
        // straight after the change bits, before intensity, scan angle and coordinates that depend
        // on it.
        const uint32_t r = returnOf(item), n = returnsOf(item);
        const uint32_t m = kReturnMap[n][r], l = levelOf(n, r);
        const uint16_t intensity = le16(item + 12);
        // Intensity is compared with the last one seen under the same return map m, the other
        // fields with the previous record.
        const uint32_t bits = (last_[14] != item[14]) << 5 | (intensity_[m] != intensity) << 4 |
                              (last_[15] != item[15]) << 3 | (last_[16] != item[16]) << 2 |
                              (last_[17] != item[17]) << 1 | (le16(last_ + 18) != le16(item + 18));
        enc.encodeSymbol(changes_, bits);
        if (bits & 32)
            enc.encodeSymbol(flags_[last_[14]], item[14]);
        // The compressor has four contexts, so maps of 3 and above share the last one, while the
        // remembered intensity stays separate for each m.
        if (bits & 16)
            intensityIc_.compress(enc, intensity_[m], intensity, m < 3 ? m : 3), intensity_[m] = intensity;
        if (bits & 8)
            enc.encodeSymbol(class_[last_[15]], item[15]);
        // The angle's change is taken modulo 256 to fit the model: from 250 to 5 is -245, coded as
        // 11.
        if (bits & 4)
            enc.encodeSymbol(scanAngle_[item[14] >> 6 & 1], (uint32_t)(item[16] - last_[16]) & 0xff);
        if (bits & 2)
            enc.encodeSymbol(user_[last_[17]], item[17]);
        if (bits & 1)
            sourceIc_.compress(enc, le16(last_ + 18), le16(item + 18));
        // Subtracting as unsigned lets a difference beyond 32 bits wrap instead of overflowing a
        // signed type.
        const int32_t dx = (int32_t)(le32(item) - le32(last_)), dy = (int32_t)(le32(item + 4) - le32(last_ + 4));
        x_.compress(enc, dx_[m].get(), dx, n == 1);
        dx_[m].add(dx);
        uint32_t k = x_.k();
        // x's k picks y's context, so x has to be compressed first. k is rounded down to even and
        // the low bit says whether this is a single return: k 7 with n 1 gives 6 + 1 = 7, and k
        // from 20 up gives 20 or 21, the last of the 22 contexts.
        y_.compress(enc, dy_[m].get(), dy, (n == 1) + (k < 20 ? k & ~1u : 20));
        dy_[m].add(dy);
        k = (x_.k() + y_.k()) / 2;
        // Height is predicted from the last point of the same return level, not from the previous
        // record. start does not fill height_, so the first point coded on a level is predicted
        // from 0.
        z_.compress(enc, height_[l], (int32_t)le32(item + 8), (n == 1) + (k < 18 ? k & ~1u : 18));
        height_[l] = (int32_t)le32(item + 8);
        // This copy has to come last, since everything above reads the previous record from last_.
        memcpy(last_, item, 20);
    }

private:
    unsigned char last_[20];
    Median5 dx_[16], dy_[16];
    uint16_t intensity_[16] = {};
    int32_t height_[8] = {};
    LazSymbolModel changes_{64}, scanAngle_[2] = {LazSymbolModel(256), LazSymbolModel(256)};
    ByteModels flags_, class_, user_;
    LazIntegerEncoder intensityIc_{16, 4}, sourceIc_{16}, x_{32, 2}, y_{32, 22}, z_{32, 20};
};

// Version 1 codes the coordinates before the change bits, predicts x and y from the last three
// differences whatever the return, and z from the previous record. Its bits 5 and 4 stand for
// intensity and flags, the reverse of version 2.
class Point10V1 : public ItemWriter {
public:
    void start(const unsigned char *first) override { memcpy(last_, first, 20); }
    void write(LazEncoder &enc, const unsigned char *item) override
    {
        const int32_t dx = (int32_t)(le32(item) - le32(last_)), dy = (int32_t)(le32(item + 4) - le32(last_ + 4));
        x_.compress(enc, median3(dx_), dx);
        uint32_t k = x_.k();
        y_.compress(enc, median3(dy_), dy, k < 19 ? k : 19);
        // The mean uses x's k before the cap of 19, and it is used again below as the scan angle's
        // context, so the coordinates must stay ahead of that field.
        k = (k + y_.k()) / 2;
        z_.compress(enc, (int32_t)le32(last_ + 8), (int32_t)le32(item + 8), k < 19 ? k : 19);
        const uint32_t bits = (le16(last_ + 12) != le16(item + 12)) << 5 | (last_[14] != item[14]) << 4 |
                              (last_[15] != item[15]) << 3 | (last_[16] != item[16]) << 2 |
                              (last_[17] != item[17]) << 1 | (le16(last_ + 18) != le16(item + 18));
        enc.encodeSymbol(changes_, bits);
        if (bits & 32)
            intensityIc_.compress(enc, le16(last_ + 12), le16(item + 12));
        if (bits & 16)
            enc.encodeSymbol(flags_[last_[14]], item[14]);
        if (bits & 8)
            enc.encodeSymbol(class_[last_[15]], item[15]);
        if (bits & 4)
            scanIc_.compress(enc, last_[16], item[16], k < 3);
        if (bits & 2)
            enc.encodeSymbol(user_[last_[17]], item[17]);
        if (bits & 1)
            sourceIc_.compress(enc, le16(last_ + 18), le16(item + 18));
        // The three slots are a ring: the newest difference replaces the oldest.
        dx_[next_] = dx, dy_[next_] = dy;
        next_ = (next_ + 1) % 3;
        memcpy(last_, item, 20);
    }

private:
    unsigned char last_[20];
    int32_t dx_[3] = {}, dy_[3] = {};
    unsigned next_ = 0;
    LazSymbolModel changes_{64};
    ByteModels flags_, class_, user_;
    LazIntegerEncoder x_{32}, y_{32, 20}, z_{32, 20}, intensityIc_{16}, scanIc_{8, 2}, sourceIc_{16};
};

// ---- GPSTIME11 ----

const int32_t kMulti = 500, kMultiMinus = -10;
// With these values the symbols are 0 to 499 for small multiples, 500 for that many or more, 501
// to 509 for -1 to -9, 510 for -10 and below, 511 for an unchanged time, 512 for a whole time and
// 513 to 515 for a switch of sequence: 516 in all.
const uint32_t kMultiUnchanged = kMulti - kMultiMinus + 1, kMultiFull = kMulti - kMultiMinus + 2;
const uint32_t kMultiTotal = kMulti - kMultiMinus + 6;

bool fits32(int64_t d)
{
    return d == (int64_t)(int32_t)d;
}

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The clamp comes first because a
// ratio such as 2147483647 / 1 rounds, as a float, to a value the cast to int32_t cannot hold.
int32_t quantize(float f)
{
    f = f > 1e9f ? 1e9f : f < -1e9f ? -1e9f : f;
    return f >= 0 ? (int32_t)(f + 0.5f) : (int32_t)(f - 0.5f);
}

// As LASzip writes it: the difference from the last time as a multiple
// of the last difference, four sequences, a switch to the one a time
// is near.
class GpsTimeV2 : public ItemWriter {
public:
    // Only sequence 0 gets the first time; the other three start at time 0 with difference 0.
    void start(const unsigned char *first) override { time_[0] = (int64_t)le64(first); }
    void write(LazEncoder &enc, const unsigned char *item) override
    {
        const int64_t t = (int64_t)le64(item);
        // Runs at most twice: a switch is made only to a sequence whose time is within 32 bits of
        // t, and the second pass can then code t there.
        while (!writeIn(enc, t)) {
        }
    }

private:
    // False when it switched sequence and the time is to be written again.
    bool writeIn(LazEncoder &enc, int64_t t)
    {
        // A sequence without a difference yet has nothing to take multiples of, so it uses a model
        // of six symbols: 0 unchanged, 1 a 32-bit difference, 2 a whole time, 3 to 5 a switch.
        LazSymbolModel &model = diff_[last_] == 0 ? zeroDiff_ : multi_;
        const uint32_t full = diff_[last_] == 0 ? 2 : kMultiFull;
        if (t == time_[last_]) {
            enc.encodeSymbol(model, diff_[last_] == 0 ? 0 : kMultiUnchanged);
            return true;
        }
        const int64_t d = (int64_t)((uint64_t)t - (uint64_t)time_[last_]);
        if (fits32(d)) {
            if (diff_[last_] == 0) {
                enc.encodeSymbol(zeroDiff_, 1);
                ic_.compress(enc, 0, (int32_t)d, 0);
                diff_[last_] = (int32_t)d, extremes_[last_] = 0;
            } else {
                multiple(enc, (int32_t)d);
            }
            time_[last_] = t;
            return true;
        }
        // Takes the first sequence in ring order that is within reach, not the nearest one. The
        // symbol carries the step i, so it must be coded before last_ moves.
        for (unsigned i = 1; i < 4; i++)
            if (fits32((int64_t)((uint64_t)t - (uint64_t)time_[(last_ + i) & 3]))) {
                enc.encodeSymbol(model, full + i);
                last_ = (last_ + i) & 3;
                return false;
            }
        enc.encodeSymbol(model, full);
        // The high half is predicted from the current sequence, so this must happen before last_
        // changes; the low half goes raw.
        ic_.compress(enc, (int32_t)((uint64_t)time_[last_] >> 32), (int32_t)((uint64_t)t >> 32), 8);
        enc.writeInt((uint32_t)t);
        // New sequences take the slots in turn, 1, 2, 3, then 0 again, overwriting what was there.
        // The difference of 0 sends the slot's next time through zeroDiff_.
        next_ = (next_ + 1) & 3;
        last_ = next_;
        diff_[last_] = 0, extremes_[last_] = 0;
        time_[last_] = t;
        return true;
    }

    // The fourth extreme multiple makes its own difference the sequence's new one. A multiple of
    // exactly 1 clears the count, while other ordinary multiples leave it as it is.
    void extreme(int32_t d)
    {
        if (++extremes_[last_] > 3)
            diff_[last_] = d, extremes_[last_] = 0;
    }

    void multiple(LazEncoder &enc, int32_t d)
    {
        const int32_t last = diff_[last_];
        // With a last difference of 100, d = 250 gives 3 and is coded against 300; d = -250 gives
        // symbol 503 and -300; d = 60000 gives symbol 500 and 50000. The float only picks the
        // symbol: d itself is coded against an integer prediction, so the time stays exact.
        const int32_t multi = quantize((float)d / (float)last);
        if (multi == 1) {
            enc.encodeSymbol(multi_, 1);
            ic_.compress(enc, last, d, 1);
            // diff_ keeps its old value here, unlike in version 1, which takes d over.
            extremes_[last_] = 0;
        } else if (multi > 0 && multi < kMulti) {
            enc.encodeSymbol(multi_, (uint32_t)multi);
            ic_.compress(enc, mul32(multi, last), d, multi < 10 ? 2 : 3);
        } else if (multi >= kMulti) {
            enc.encodeSymbol(multi_, kMulti);
            ic_.compress(enc, mul32(kMulti, last), d, 4);
            extreme(d);
        } else if (multi < 0 && multi > kMultiMinus) {
            enc.encodeSymbol(multi_, (uint32_t)(kMulti - multi));
            ic_.compress(enc, mul32(multi, last), d, 5);
        } else if (multi < 0) {
            enc.encodeSymbol(multi_, (uint32_t)(kMulti - kMultiMinus));
            ic_.compress(enc, mul32(kMultiMinus, last), d, 6);
            extreme(d);
        } else {
            enc.encodeSymbol(multi_, 0);
            ic_.compress(enc, 0, d, 7);
            extreme(d);
        }
    }

    // Times are held as the 64-bit patterns of the record, so equality and differences are those
    // of integers.
    int64_t time_[4] = {};
    int32_t diff_[4] = {}, extremes_[4] = {};
    unsigned last_ = 0, next_ = 0;
    LazSymbolModel multi_{kMultiTotal}, zeroDiff_{6};
    LazIntegerEncoder ic_{32, 9};
};

const uint32_t kMultiMaxV1 = 512;

// Version 1 keeps a single sequence, and a time too far from the last is written as all its 64
// bits. Symbols 510 and 511 of multi_ mean a whole time and an unchanged one, which leaves 509 as
// the largest multiple.
class GpsTimeV1 : public ItemWriter {
public:
    void start(const unsigned char *first) override { time_ = (int64_t)le64(first); }
    void write(LazEncoder &enc, const unsigned char *item) override
    {
        const int64_t t = (int64_t)le64(item);
        const int64_t d = (int64_t)((uint64_t)t - (uint64_t)time_);
        if (diff_ == 0) {
            if (t == time_) {
                enc.encodeSymbol(zeroDiff_, 0);
            } else if (fits32(d)) {
                enc.encodeSymbol(zeroDiff_, 1);
                ic_.compress(enc, 0, (int32_t)d, 0);
                diff_ = (int32_t)d;
            } else {
                enc.encodeSymbol(zeroDiff_, 2);
                enc.writeInt64((uint64_t)t);
            }
        } else if (t == time_) {
            enc.encodeSymbol(multi_, kMultiMaxV1 - 1);
        } else if (fits32(d)) {
            multiple(enc, (int32_t)d);
        } else {
            // diff_ stays as it was, so the time after this one is still measured against the old
            // difference.
            enc.encodeSymbol(multi_, kMultiMaxV1 - 2);
            enc.writeInt64((uint64_t)t);
        }
        time_ = t;
    }

private:
    void multiple(LazEncoder &enc, int32_t d)
    {
        int32_t multi = quantize((float)d / (float)diff_);
        if (multi == 1) {
            enc.encodeSymbol(multi_, 1);
            ic_.compress(enc, diff_, d, 1);
            diff_ = d, extremes_ = 0;
        } else if (multi > 1) {
            // Larger multiples are capped at 509, and just those at the cap count as extremes:
            // with diff_ 10, d = 6000 is coded against 5090.
            multi = multi < (int32_t)kMultiMaxV1 - 3 ? multi : (int32_t)kMultiMaxV1 - 3;
            enc.encodeSymbol(multi_, (uint32_t)multi);
            ic_.compress(enc, mul32(multi, diff_), d, multi < 10 ? 3 : multi < 50 ? 4 : 5);
            if (multi == (int32_t)kMultiMaxV1 - 3 && ++extremes_ > 3)
                diff_ = d, extremes_ = 0;
        } else {
            // Ratios that round to 0 or below share symbol 0 and are predicted as a quarter of the
            // last difference: with diff_ 100, both d = 30 and d = -50 are coded against 25.
            enc.encodeSymbol(multi_, 0);
            ic_.compress(enc, diff_ / 4, d, 2);
            if (++extremes_ > 3)
                diff_ = d, extremes_ = 0;
        }
    }

    int64_t time_ = 0;
    int32_t diff_ = 0, extremes_ = 0;
    LazSymbolModel multi_{kMultiMaxV1}, zeroDiff_{3};
    LazIntegerEncoder ic_{32, 6};
};

// ---- RGB12 ----

int clampByte(int v)
{
    // A prediction can leave the byte range: a rise of 40 over a last value of 230 gives 270, held
    // at 255.
    return v <= 0 ? 0 : v >= 255 ? 255 : v;
}

class RgbV2 : public ItemWriter {
public:
    void start(const unsigned char *first) override
    {
        for (int i = 0; i < 3; i++)
            last_[i] = le16(first + 2 * i);
    }
    void write(LazEncoder &enc, const unsigned char *item) override
    {
        uint16_t c[3];
        for (int i = 0; i < 3; i++)
            c[i] = le16(item + 2 * i);
        const int lo[3] = {c[0] & 0xff, c[1] & 0xff, c[2] & 0xff}, hi[3] = {c[0] >> 8, c[1] >> 8, c[2] >> 8};
        const int llo[3] = {last_[0] & 0xff, last_[1] & 0xff, last_[2] & 0xff};
        const int lhi[3] = {last_[0] >> 8, last_[1] >> 8, last_[2] >> 8};
        // False when green and blue both equal red. Bits 2 to 5 then stay clear and nothing more
        // is coded for the two, since red alone gives them.
        const bool colour = lo[0] != lo[1] || lo[0] != lo[2] || hi[0] != hi[1] || hi[0] != hi[2];
        uint32_t sym = (lo[0] != llo[0]) | (hi[0] != lhi[0]) << 1 | colour << 6;
        if (colour)
            sym |= (lo[1] != llo[1]) << 2 | (hi[1] != lhi[1]) << 3 | (lo[2] != llo[2]) << 4 | (hi[2] != lhi[2]) << 5;
        enc.encodeSymbol(used_, sym);
        put(enc, sym, 0, lo[0], llo[0]);
        put(enc, sym, 1, hi[0], lhi[0]);
        if (colour) {
            // Green is predicted to move as red did, blue by the mean of red's and green's moves.
            // If red's low byte goes from 100 to 120 and green's from 90 to 106, green is
            // predicted as 110 and coded as -4, that is 252, and blue's prediction is its last
            // value plus 18. Both low bytes go before the high ones, so bit 4 is coded ahead of
            // bit 3.
            int d = lo[0] - llo[0];
            put(enc, sym, 2, lo[1], clampByte(d + llo[1]));
            put(enc, sym, 4, lo[2], clampByte((d + (lo[1] - llo[1])) / 2 + llo[2]));
            d = hi[0] - lhi[0];
            put(enc, sym, 3, hi[1], clampByte(d + lhi[1]));
            put(enc, sym, 5, hi[2], clampByte((d + (hi[1] - lhi[1])) / 2 + lhi[2]));
        }
        memcpy(last_, c, sizeof c);
    }

private:
    void put(LazEncoder &enc, uint32_t sym, int bit, int value, int predicted)
    {
        if (sym & (1u << bit))
            enc.encodeSymbol(diff_[bit], (uint32_t)(value - predicted) & 0xff);
    }

    uint16_t last_[3];
    LazSymbolModel used_{128};
    LazSymbolModel diff_[6] = {LazSymbolModel(256), LazSymbolModel(256), LazSymbolModel(256),
                               LazSymbolModel(256), LazSymbolModel(256), LazSymbolModel(256)};
};

// Version 1 treats the six bytes alone, each against the same byte of the last colour, with no
// prediction from red.
class RgbV1 : public ItemWriter {
public:
    void start(const unsigned char *first) override { memcpy(last_, first, 6); }
    void write(LazEncoder &enc, const unsigned char *item) override
    {
        uint32_t sym = 0;
        for (int b = 0; b < 6; b++)
            sym |= (last_[b] != item[b]) << b;
        enc.encodeSymbol(used_, sym);
        for (int b = 0; b < 6; b++)
            if (sym & (1u << b))
                ic_.compress(enc, last_[b], item[b], (uint32_t)b);
        memcpy(last_, item, 6);
    }

private:
    unsigned char last_[6];
    LazSymbolModel used_{64};
    LazIntegerEncoder ic_{8, 6};
};

// ---- WAVEPACKET13 ----

class WavePacketV1 : public ItemWriter {
public:
    // The descriptor index in byte 0 is coded whole and not kept, so places in last_ are one less
    // than in the item: offset at 0, size at 8, return point at 12, x y z from 16.
    void start(const unsigned char *first) override { memcpy(last_, first + 1, 28); }
    void write(LazEncoder &enc, const unsigned char *item) override
    {
        enc.encodeSymbol(index_, item[0]);
        const unsigned char *p = item + 1;
        const uint64_t offset = le64(p), lastOffset = le64(last_);
        const int64_t d = (int64_t)(offset - lastOffset);
        // After a packet at 1000 of size 256, an offset of 1256 gives code 1, 1500 gives code 2
        // with a difference of 500, and one beyond 32 bits gives code 3. Equality is tested first,
        // so a last size of 0 with the same offset gives 0.
        const uint32_t code = offset == lastOffset ? 0 : offset == lastOffset + le32(last_ + 8) ? 1 : fits32(d) ? 2 : 3;
        enc.encodeSymbol(offsetCode_[lastCode_], code);
        lastCode_ = code;
        // lastDiff_ follows code 2 alone; the other codes leave it for the next such difference.
        if (code == 2)
            offsetIc_.compress(enc, lastDiff_, (int32_t)d), lastDiff_ = (int32_t)d;
        else if (code == 3)
            enc.writeInt64(offset);
        sizeIc_.compress(enc, (int32_t)le32(last_ + 8), (int32_t)le32(p + 8));
        returnIc_.compress(enc, (int32_t)le32(last_ + 12), (int32_t)le32(p + 12));
        for (uint32_t k = 0; k < 3; k++)
            xyzIc_.compress(enc, (int32_t)le32(last_ + 16 + 4 * k), (int32_t)le32(p + 16 + 4 * k), k);
        memcpy(last_, p, 28);
    }

private:
    unsigned char last_[28];
    uint32_t lastCode_ = 0;
    int32_t lastDiff_ = 0;
    LazSymbolModel index_{256};
    LazSymbolModel offsetCode_[4] = {LazSymbolModel(4), LazSymbolModel(4), LazSymbolModel(4), LazSymbolModel(4)};
    LazIntegerEncoder offsetIc_{32}, sizeIc_{32}, returnIc_{32}, xyzIc_{32, 3};
};

// ---- BYTE ----

class ByteV2 : public ItemWriter {
public:
    explicit ByteV2(size_t n) : last_(n), m_(n, LazSymbolModel(256)) {}
    void start(const unsigned char *first) override { memcpy(last_.data(), first, last_.size()); }
    void write(LazEncoder &enc, const unsigned char *item) override
    {
        // Each byte position has its own model, and its change is taken modulo 256.
        for (size_t i = 0; i < last_.size(); i++)
            enc.encodeSymbol(m_[i], (uint32_t)(item[i] - last_[i]) & 0xff), last_[i] = item[i];
    }

private:
    std::vector<unsigned char> last_;
    std::vector<LazSymbolModel> m_;
};

class ByteV1 : public ItemWriter {
public:
    explicit ByteV1(size_t n) : last_(n), ic_(8, (uint32_t)n) {}
    void start(const unsigned char *first) override { memcpy(last_.data(), first, last_.size()); }
    void write(LazEncoder &enc, const unsigned char *item) override
    {
        for (size_t i = 0; i < last_.size(); i++)
            ic_.compress(enc, last_[i], item[i], (uint32_t)i), last_[i] = item[i];
    }

private:
    std::vector<unsigned char> last_;
    LazIntegerEncoder ic_;
};

// Any version but 2 gets the version 1 writer, wave packets have one writer for every version, and
// a type not listed is coded as item.size plain bytes.
std::unique_ptr<ItemWriter> writerOf(const LazItem &item)
{
    const bool v2 = item.version == 2;
    switch (item.type) {
    case kLazPoint10: return v2 ? std::unique_ptr<ItemWriter>(new Point10V2) : std::unique_ptr<ItemWriter>(new Point10V1);
    case kLazGpsTime11: return v2 ? std::unique_ptr<ItemWriter>(new GpsTimeV2) : std::unique_ptr<ItemWriter>(new GpsTimeV1);
    case kLazRgb12: return v2 ? std::unique_ptr<ItemWriter>(new RgbV2) : std::unique_ptr<ItemWriter>(new RgbV1);
    case kLazWavePacket13: return std::unique_ptr<ItemWriter>(new WavePacketV1);
    default: return v2 ? std::unique_ptr<ItemWriter>(new ByteV2(item.size)) : std::unique_ptr<ItemWriter>(new ByteV1(item.size));
    }
}

}  // namespace

std::string encodePointwiseChunk(const LazVlrItems &items, const unsigned char *records, uint64_t points,
                                 uint32_t recordLength)
{
    // Without a point there is no first record to copy, so records is not read at all.
    if (points == 0)
        return std::string();
    std::vector<std::unique_ptr<ItemWriter>> writers;
    std::vector<uint32_t> at;
    // Items lie in the record in list order: sizes 20, 8 and 6 start at 0, 20 and 28, and offset
    // ends at 34, the bytes of the raw first record.
    uint32_t offset = 0;
    for (const LazItem &item : items.items) {
        writers.push_back(writerOf(item));
        at.push_back(offset);
        offset += item.size;
    }
    std::string out((const char *)records, offset);
    for (size_t i = 0; i < writers.size(); i++)
        writers[i]->start(records + at[i]);
    LazEncoder enc;
    // Record 0 is already in out as raw bytes, so coding starts at 1, item by item within each
    // record.
    for (uint64_t p = 1; p < points; p++)
        for (size_t i = 0; i < writers.size(); i++)
            writers[i]->write(enc, records + p * recordLength + at[i]);
    return out + enc.finish();
}
