// SPDX-License-Identifier: BSD-3-Clause
// The arithmetic decoder of LAZ and its models, as LASzip codes them: an
// interval of 32 bits renormalized a byte at a time below 2^24, symbol
// models of 15-bit distributions and bit models of 13-bit probabilities.
#include "laz_coder.h"

#include <algorithm>

namespace {
const uint32_t kMinLength = 0x01000000u;  // renormalize below this
const uint32_t kSymbolShift = 15;         // distributions of 2^15
const uint32_t kSymbolMostCount = 1u << 15;
const uint32_t kBitShift = 13;            // bit probabilities of 2^13
const uint32_t kBitMostCount = 1u << 13;
const uint32_t kLeastTabled = 3;          // symbols of the least model with a table
                                          // (small ones too: a bisection's branches cost more)

// The cells of a model's decoder table, 2^bits: as many as the symbols
// or more, so that most cells lie inside one symbol's part of the range
// and give it without a bisection (a quarter as many measured slower).
uint32_t tableBits(uint32_t symbols)
{
    uint32_t bits = 3;
    while ((1u << bits) < symbols)
        bits++;
    return bits;
}
}  // namespace

// ---- the models ----

LazSymbolModel::LazSymbolModel(uint32_t symbols)
    : symbols_(std::min<uint32_t>(std::max<uint32_t>(symbols, 2), 2048))
{
    if (symbols_ >= kLeastTabled) {
        const uint32_t bits = tableBits(symbols_);
        cells_ = 1u << bits;
        tableShift_ = kSymbolShift - bits;
        tableSize_ = cells_ + 2;
    }
    store_.resize(tableSize_ + 2 * symbols_ + 4);
    init();
}

void LazSymbolModel::init()
{
    uint16_t *pair = pairs();
    for (uint32_t k = 0; k < symbols_; k++)
        pair[2 * k + 1] = 1;
    total_ = 0;
    cycle_ = symbols_;
    update();
    untilUpdate_ = cycle_ = (symbols_ + 6) >> 1;
}

/* The distribution from the counts, the counts halved when their total
 * passes 2^15; the decoder table from the distribution: cell t the last
 * symbol whose part starts at or below t << shift. The next update
 * further off, up to 8 x (symbols + 6). */
void LazSymbolModel::update()
{
    uint16_t *pair = pairs();
    if ((total_ += cycle_) > kSymbolMostCount) {
        total_ = 0;
        for (uint32_t k = 0; k < symbols_; k++)
            total_ += (pair[2 * k + 1] = (uint16_t)((pair[2 * k + 1] + 1) >> 1));
    }
    const uint32_t scale = 0x80000000u / total_;
    uint16_t *table = this->table();
    uint32_t sum = 0, t = 0;
    for (uint32_t k = 0; k < symbols_; k++) {
        const uint32_t d = (scale * sum) >> (31 - kSymbolShift);
        pair[2 * k] = (uint16_t)d;
        sum += pair[2 * k + 1];
        // The cells that start below symbol k's part are the last symbol's.
        for (; t < tableSize_ && t << tableShift_ < d; t++)
            table[t] = (uint16_t)(k - 1);
    }
    // The cells from the last symbol's part to the range's end, and past.
    for (; t < tableSize_; t++)
        table[t] = (uint16_t)(symbols_ - 1);
    cycle_ = std::min((5 * cycle_) >> 2, (symbols_ + 6) << 3);
    untilUpdate_ = cycle_;
}

LazBitModel::LazBitModel()
{
    init();
}

void LazBitModel::init()
{
    bit0Count_ = 1;
    bitCount_ = 2;
    bit0Prob_ = 1u << (kBitShift - 1);
    cycle_ = untilUpdate_ = 4;
}

void LazBitModel::update()
{
    if ((bitCount_ += cycle_) > kBitMostCount) {
        bitCount_ = (bitCount_ + 1) >> 1;
        bit0Count_ = (bit0Count_ + 1) >> 1;
        if (bit0Count_ == bitCount_)
            ++bitCount_;
    }
    const uint32_t scale = 0x80000000u / bitCount_;
    bit0Prob_ = (bit0Count_ * scale) >> (31 - kBitShift);
    cycle_ = std::min((5 * cycle_) >> 2, 64u);
    untilUpdate_ = cycle_;
}

// ---- the decoder ----

LazDecoder::LazDecoder(const unsigned char *begin, const unsigned char *end, LazByteSource *rest)
    : p_(begin), end_(end), rest_(rest)
{
}

/* The bytes held ran out: the next window of the source, or zero bytes
 * from there on once it has none. */
uint32_t LazDecoder::refill()
{
    const unsigned char *b = nullptr, *e = nullptr;
    if (rest_ && rest_->more(&b, &e) && b < e) {
        p_ = b + 1, end_ = e;
        return *b;
    }
    rest_ = nullptr;
    overran_ = true;
    return 0;
}

void LazDecoder::start()
{
    length_ = 0xffffffffu;
    value_ = 0;
    for (int i = 0; i < 4; i++)
        value_ = value_ << 8 | nextByte();
}

inline __attribute__((always_inline)) void LazDecoder::renormalize()
{
    // The bytes to read are the leading zero bytes of the length (it is
    // never 0): taken at once from the next four when they are held.
    const uint32_t n = (uint32_t)__builtin_clz(length_) >> 3;
    if (end_ - p_ >= 4) {
        const uint64_t next = (uint64_t)p_[0] << 24 | (uint64_t)p_[1] << 16 | (uint64_t)p_[2] << 8 | p_[3];
        value_ = (uint32_t)((uint64_t)value_ << (8 * n) | next >> (32 - 8 * n));
        length_ <<= 8 * n;
        p_ += n;
        return;
    }
    while (length_ < kMinLength) {
        value_ = value_ << 8 | nextByte();
        length_ <<= 8;
    }
}

uint32_t LazDecoder::decodeBit(LazBitModel &m)
{
    const uint32_t x = m.bit0Prob_ * (length_ >> kBitShift);
    const uint32_t bit = value_ >= x;
    // Below x a 0, the interval [0, x); a 1 above: by a mask, not a branch.
    const uint32_t one = 0u - bit;
    value_ -= x & one;
    length_ = ((length_ - x) & one) | (x & ~one);
    renormalize();
    m.saw(bit);
    return bit;
}

/* The symbol whose part of the interval holds the value: the last k
 * whose distribution times the unit is at most the value (the last
 * symbol taking the interval's end). A small model bisects all its
 * symbols; a large one divides the value by the unit (d * unit > value
 * exactly when d > value / unit) and bisects the symbols of its cell in
 * the table. A damaged stream's value may lie past the interval: its cell
 * is held to the table's last, which gives the last symbol. */
uint32_t LazDecoder::decodeSymbol(LazSymbolModel &m)
{
    const uint32_t unit = length_ >> kSymbolShift;
    const uint16_t *pair = m.pairs();
    uint32_t sym, x, y = length_;
    if (!m.cells_) {
        uint32_t n = m.symbols_;
        sym = 0, x = 0;
        for (uint32_t k = n >> 1; k != sym; k = (sym + n) >> 1) {
            const uint32_t z = unit * pair[2 * k];
            if (z > value_)
                n = k, y = z;
            else
                sym = k, x = z;
        }
    } else {
        const uint32_t d = value_ / unit;
        const uint32_t t = std::min(d >> m.tableShift_, m.cells_);
        // The symbol's pair fetched while its cell is: where it would lie
        // in an even distribution, which a model seldom seen is near.
        __builtin_prefetch(pair + 2 * std::min<uint32_t>((d * m.symbols_) >> kSymbolShift, m.symbols_ - 1));
        const uint16_t *table = m.table();
        sym = table[t];
        uint32_t n = std::min<uint32_t>(table[t + 1] + 1u, m.symbols_);
        uint32_t low, high;
        if (n > sym + 2) {
            while (n > sym + 1) {  // without branches on the data: selects
                const uint32_t k = (sym + n) >> 1;
                const bool above = pair[2 * k] > d;
                n = above ? k : n;
                sym = above ? sym : k;
            }
            low = pair[2 * sym], high = pair[2 * sym + 2];
        } else {
            // A cell across one boundary, most often, or inside one symbol's
            // part: the three bounds read at once and chosen among without a
            // branch (the pairs padded past the last symbol's).
            const uint32_t b0 = pair[2 * sym], b1 = pair[2 * sym + 2], b2 = pair[2 * sym + 4];
            const bool next = (n == sym + 2) & (b1 <= d);
            sym += next;
            low = next ? b1 : b0, high = next ? b2 : b1;
        }
        x = unit * low;
        if (sym + 1 < m.symbols_)
            y = unit * high;
    }
    value_ -= x;
    length_ = y - x;
    renormalize();
    m.saw(sym);
    return sym;
}

// Up to 19 raw bits; masked, so that a damaged stream (its value past
// the interval) cannot give a number wider than asked.
uint32_t LazDecoder::raw(uint32_t bits)
{
    const uint32_t sym = value_ / (length_ >>= bits);
    value_ -= length_ * sym;
    renormalize();
    return sym & ((1u << bits) - 1);
}

uint32_t LazDecoder::readBits(uint32_t bits)
{
    bits = std::min<uint32_t>(std::max<uint32_t>(bits, 1), 32);
    if (bits > 19) {
        const uint32_t low = readShort();
        return raw(bits - 16) << 16 | low;
    }
    return raw(bits);
}

uint32_t LazDecoder::readByte()
{
    return raw(8);
}

uint32_t LazDecoder::readShort()
{
    return raw(16);
}

uint32_t LazDecoder::readInt()
{
    const uint32_t low = readShort();
    return readShort() << 16 | low;
}

uint64_t LazDecoder::readInt64()
{
    const uint64_t low = readInt();
    return (uint64_t)readInt() << 32 | low;
}

// ---- the integer codec ----

LazIntegerModels::LazIntegerModels(uint32_t bits, uint32_t contexts, uint32_t high, uint32_t range)
    : bitsHigh(std::min<uint32_t>(std::max<uint32_t>(high, 1), 11))
{
    if (range) {
        corrBits = 0;
        corrRange = range;
        for (uint32_t r = range; r; r >>= 1)
            corrBits++;
        if (corrRange == 1u << (corrBits - 1))
            corrBits--;
        corrMin = -(int32_t)(corrRange / 2);
        corrMax = (int32_t)((uint32_t)corrMin + corrRange - 1);
    } else if (bits && bits < 32) {
        corrBits = bits;
        corrRange = 1u << bits;
        corrMin = -(int32_t)(corrRange / 2);
        corrMax = (int32_t)((uint32_t)corrMin + corrRange - 1);
    } else {
        corrBits = 32;
        corrRange = 0;
        corrMin = INT32_MIN;
        corrMax = INT32_MAX;
    }
    lengths.assign(std::max<uint32_t>(contexts, 1), LazSymbolModel(corrBits + 1));
    corrector.assign(1, LazSymbolModel(2));
    for (uint32_t i = 1; i <= corrBits; i++)
        corrector.emplace_back(1u << std::min(i, bitsHigh));
}

void LazIntegerModels::init()
{
    for (LazSymbolModel &m : lengths)
        m.init();
    zeroOrOne.init();
    for (LazSymbolModel &m : corrector)
        m.init();
}

LazIntegerDecoder::LazIntegerDecoder(uint32_t bits, uint32_t contexts, uint32_t bitsHigh, uint32_t range)
    : m_(bits, contexts, bitsHigh, range)
{
}

void LazIntegerDecoder::init()
{
    m_.init();
}

/* The correction: its bit length k, then where it lies in
 * [-(2^k - 1), -2^(k-1)] or [2^(k-1) + 1, 2^k]; k of 32 is the least. */
int32_t LazIntegerDecoder::correction(LazDecoder &dec, LazSymbolModel &lengths)
{
    k_ = dec.decodeSymbol(lengths);
    if (k_ == 0)
        return (int32_t)dec.decodeBit(m_.zeroOrOne);
    if (k_ >= 32)
        return m_.corrMin;
    uint32_t c = dec.decodeSymbol(m_.corrector[k_]);
    if (k_ > m_.bitsHigh) {
        const uint32_t low = k_ - m_.bitsHigh;
        c = c << low | dec.readBits(low);
    }
    // The upper half is the positive corrections: chosen by a mask, since
    // a correction's sign is as likely either way.
    const uint32_t positive = 0u - (uint32_t)(c >= 1u << (k_ - 1));
    return (int32_t)(((c + 1) & positive) | ((c - ((1u << k_) - 1)) & ~positive));
}

int32_t LazIntegerDecoder::decompress(LazDecoder &dec, int32_t predicted, uint32_t context)
{
    const uint32_t at = std::min<uint32_t>(context, (uint32_t)m_.lengths.size() - 1);
    // Wrapped into the range, told without a branch on the sign: for 32
    // bits, whose range is 0, the differences' signs are at random.
    const uint32_t real = (uint32_t)predicted + (uint32_t)correction(dec, m_.lengths[at]);
    const uint32_t range = m_.corrRange;
    const uint32_t negative = (uint32_t)((int32_t)real >> 31), over = 0u - (uint32_t)(real >= range);
    return (int32_t)(real + (range & negative) - (range & ~negative & over));
}
