// SPDX-License-Identifier: BSD-3-Clause
// The tests' LAZ encoder: the arithmetic encoder and the integer
// compressor, mirrors of cloud_io/laz_coder.cpp's decoding side.
#include "laz_writer.h"

#include <algorithm>

namespace {
const uint32_t kMinLength = 0x01000000u;
const uint32_t kSymbolShift = 15;
const uint32_t kBitShift = 13;
}  // namespace

// ---- the arithmetic encoder ----

LazEncoder::LazEncoder() {}

/* A carry out of the base: added to the bytes already out, through
 * any run of 0xff before it. */
void LazEncoder::carry()
{
    size_t i = out_.size();
    while (i > 0 && (unsigned char)out_[i - 1] == 0xff)
        out_[--i] = 0;
    if (i > 0)
        out_[i - 1] = (char)((unsigned char)out_[i - 1] + 1);
}

void LazEncoder::renormalize()
{
    do {
        out_.push_back((char)(base_ >> 24));
        base_ <<= 8;
    } while ((length_ <<= 8) < kMinLength);
}

void LazEncoder::encodeBit(LazBitModel &m, uint32_t bit)
{
    const uint32_t before = base_;
    const uint32_t x = m.bit0Prob_ * (length_ >> kBitShift);
    if (bit == 0) {
        length_ = x;
    } else {
        base_ += x;
        length_ -= x;
    }
    grew(before);
    m.saw(bit != 0);
}

void LazEncoder::encodeSymbol(LazSymbolModel &m, uint32_t sym)
{
    const uint32_t before = base_;
    if (sym + 1 == m.symbols_) {
        const uint32_t x = m.distribution_[sym] * (length_ >> kSymbolShift);
        base_ += x;
        length_ -= x;
    } else {
        const uint32_t x = m.distribution_[sym] * (length_ >>= kSymbolShift);
        base_ += x;
        length_ = m.distribution_[sym + 1] * length_ - x;
    }
    grew(before);
    m.saw(sym);
}

// Up to 19 raw bits.
void LazEncoder::raw(uint32_t bits, uint32_t value)
{
    const uint32_t before = base_;
    base_ += value * (length_ >>= bits);
    grew(before);
}

void LazEncoder::writeBits(uint32_t bits, uint32_t value)
{
    if (bits > 19) {
        writeShort(value & 0xffff);
        value >>= 16;
        bits -= 16;
    }
    raw(bits, value & ((1u << bits) - 1));
}

void LazEncoder::writeByte(uint32_t v)
{
    raw(8, v & 0xff);
}

void LazEncoder::writeShort(uint32_t v)
{
    raw(16, v & 0xffff);
}

void LazEncoder::writeInt(uint32_t v)
{
    writeShort(v & 0xffff);
    writeShort(v >> 16);
}

void LazEncoder::writeInt64(uint64_t v)
{
    writeInt((uint32_t)v);
    writeInt((uint32_t)(v >> 32));
}

/* The last bytes that pin a value inside the interval, then the two or
 * three zero bytes that keep a decoder's reads ahead within the stream. */
std::string LazEncoder::finish()
{
    const uint32_t before = base_;
    const bool anotherByte = length_ > 2 * kMinLength;
    if (anotherByte) {
        base_ += kMinLength;
        length_ = kMinLength >> 1;
    } else {
        base_ += kMinLength >> 1;
        length_ = kMinLength >> 9;
    }
    if (before > base_)
        carry();
    renormalize();
    out_.append(anotherByte ? 3 : 2, '\0');
    std::string done;
    done.swap(out_);
    base_ = 0, length_ = 0xffffffffu;
    return done;
}

// ---- the integer compressor ----

LazIntegerEncoder::LazIntegerEncoder(uint32_t bits, uint32_t contexts, uint32_t bitsHigh, uint32_t range)
    : m_(bits, contexts, bitsHigh, range)
{
}

void LazIntegerEncoder::init()
{
    m_.init();
}

/* The bit length k of the correction, then its place in the k-bit
 * interval: the top bitsHigh bits by a model, the rest raw. */
void LazIntegerEncoder::correction(LazEncoder &enc, int32_t c, LazSymbolModel &lengths)
{
    uint32_t magnitude = c <= 0 ? 0u - (uint32_t)c : (uint32_t)c - 1;
    k_ = 0;
    for (; magnitude; magnitude >>= 1)
        k_++;
    enc.encodeSymbol(lengths, k_);
    if (k_ == 0) {
        enc.encodeBit(m_.zeroOrOne, (uint32_t)c);
        return;
    }
    if (k_ >= 32)
        return;
    uint32_t v = c < 0 ? (uint32_t)c + ((1u << k_) - 1) : (uint32_t)c - 1;
    if (k_ <= m_.bitsHigh) {
        enc.encodeSymbol(m_.corrector[k_], v);
        return;
    }
    const uint32_t low = k_ - m_.bitsHigh;
    enc.encodeSymbol(m_.corrector[k_], v >> low);
    enc.writeBits(low, v & ((1u << low) - 1));
}

void LazIntegerEncoder::compress(LazEncoder &enc, int32_t predicted, int32_t real, uint32_t context)
{
    int32_t c = (int32_t)((uint32_t)real - (uint32_t)predicted);
    if (c < m_.corrMin)
        c = (int32_t)((uint32_t)c + m_.corrRange);
    else if (c > m_.corrMax)
        c = (int32_t)((uint32_t)c - m_.corrRange);
    const uint32_t at = std::min<uint32_t>(context, (uint32_t)m_.lengths.size() - 1);
    correction(enc, c, m_.lengths[at]);
}
