// SPDX-License-Identifier: BSD-3-Clause
// The tests' LAZ encoder: the arithmetic encoder and the integer
// compressor, mirrors of cloud_io/laz_coder.cpp's decoding side.
#include "laz_writer.h"

#include <string.h>

#include <algorithm>

#include "las_sample.h"
#include "laz_pointwise_writer.h"

namespace {
// Between calls length_ stays at or above this floor, so a split always has precision to work
// with: at the floor itself, length_ >> 15 is still 512 and length_ >> 13 is 2048.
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
    // Bytes 12 ff ff become 13 00 00, as in a written addition.
    size_t i = out_.size();
    while (i > 0 && (unsigned char)out_[i - 1] == 0xff)
        out_[--i] = 0;
    if (i > 0)
        out_[i - 1] = (char)((unsigned char)out_[i - 1] + 1);
}

void LazEncoder::renormalize()
{
    // The body runs before the test because callers come here only with length_ below the floor. A
    // length of 0x1234 takes two rounds, 0x123400 and then 0x12340000, and so puts out two bytes.
    do {
        out_.push_back((char)(base_ >> 24));
        base_ <<= 8;
    } while ((length_ <<= 8) < kMinLength);
}

void LazEncoder::encodeBit(LazBitModel &m, uint32_t bit)
{
    const uint32_t before = base_;
    // Bit 0 takes the lower x of the interval and bit 1 the rest, so only bit 1 moves the base.
    // The model learns the bit last, since a decoder must split by the same probability before it
    // knows the bit.
    const uint32_t x = m.bit0Prob_ * (length_ >> kBitShift);
    if (bit == 0) {
        length_ = x;
    } else {
        base_ += x;
        length_ -= x;
    }
    // base_ only ever increases within a step, so a smaller value than before means the 32-bit sum
    // wrapped and a carry is due.
    grew(before);
    m.saw(bit != 0);
}

void LazEncoder::encodeSymbol(LazSymbolModel &m, uint32_t sym)
{
    const uint32_t before = base_;
    // The last symbol has no successor to mark its upper end. It takes all that remains of the
    // unshifted length, including what the shift rounds away.
    if (sym + 1 == m.symbols_) {
        const uint32_t x = m.pairs()[2 * sym] * (length_ >> kSymbolShift);
        base_ += x;
        length_ -= x;
    } else {
        const uint32_t x = m.pairs()[2 * sym] * (length_ >>= kSymbolShift);
        base_ += x;
        length_ = m.pairs()[2 * sym + 2] * length_ - x;
    }
    grew(before);
    m.saw(sym);
}

// Up to 19 raw bits.
void LazEncoder::raw(uint32_t bits, uint32_t value)
{
    const uint32_t before = base_;
    // Splits the interval into 2^bits equal parts and picks part number value, which must
    // therefore be below 2^bits. With 19 bits the smallest length still leaves parts of 32.
    base_ += value * (length_ >>= bits);
    grew(before);
}

void LazEncoder::writeBits(uint32_t bits, uint32_t value)
{
    // Wider values go as their low 16 bits first, then the rest: 32 bits become 16 and 16, 20
    // become 16 and 4. A reader has to join them in that order.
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
    // Either way four bytes are added: a wide interval needs one byte and gets three zeros, a
    // narrow one needs two and gets two. The lengths set here make renormalize() stop after
    // exactly that many.
    const bool anotherByte = length_ > 2 * kMinLength;
    if (anotherByte) {
        base_ += kMinLength;
        length_ = kMinLength >> 1;
    } else {
        base_ += kMinLength >> 1;
        length_ = kMinLength >> 9;
    }
    // The carry has to reach the bytes already out before renormalize() appends new ones behind
    // them.
    if (before > base_)
        carry();
    renormalize();
    out_.append(anotherByte ? 3 : 2, '\0');
    std::string done;
    done.swap(out_);
    // Back to the starting interval, so the next stream can begin; the models belong to the caller
    // and are not reset.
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
    // Interval k holds -(2^k - 1) to -2^(k-1) and 2^(k-1) + 1 to 2^k, so 0 and 1 share k = 0 and
    // one bit tells them apart. Unsigned negation keeps INT32_MIN defined.
    uint32_t magnitude = c <= 0 ? 0u - (uint32_t)c : (uint32_t)c - 1;
    k_ = 0;
    for (; magnitude; magnitude >>= 1)
        k_++;
    enc.encodeSymbol(lengths, k_);
    if (k_ == 0) {
        enc.encodeBit(m_.zeroOrOne, (uint32_t)c);
        return;
    }
    // Only INT32_MIN reaches k = 32, so the length alone identifies it; the shifts below would
    // also be undefined for 32.
    if (k_ >= 32)
        return;
    // Maps the interval's two halves onto 0 to 2^k - 1 without a gap. For k = 2, the corrections
    // -3, -2, 3, 4 become 0, 1, 2, 3.
    uint32_t v = c < 0 ? (uint32_t)c + ((1u << k_) - 1) : (uint32_t)c - 1;
    if (k_ <= m_.bitsHigh) {
        enc.encodeSymbol(m_.corrector[k_], v);
        return;
    }
    // With bitsHigh 8 and k = 12, v = 0xabc is sent as symbol 0xab and raw bits 0xc.
    const uint32_t low = k_ - m_.bitsHigh;
    enc.encodeSymbol(m_.corrector[k_], v >> low);
    enc.writeBits(low, v & ((1u << low) - 1));
}

void LazIntegerEncoder::compress(LazEncoder &enc, int32_t predicted, int32_t real, uint32_t context)
{
    // The difference is taken modulo 2^32, then folded by corrRange to the short way round. With
    // limits -32768 to 32767 and a range of 65536, going from 65535 to 0 costs a correction of 1,
    // not -65535.
    int32_t c = (int32_t)((uint32_t)real - (uint32_t)predicted);
    if (c < m_.corrMin)
        c = (int32_t)((uint32_t)c + m_.corrRange);
    else if (c > m_.corrMax)
        c = (int32_t)((uint32_t)c - m_.corrRange);
    // Contexts past the last one share the last length model.
    const uint32_t at = std::min<uint32_t>(context, (uint32_t)m_.lengths.size() - 1);
    correction(enc, c, m_.lengths[at]);
}

// ---- whole files ----

namespace {

// Little-endian read of n bytes; at + n must lie within s.
uint64_t leAt(const std::string &s, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | (unsigned char)s[at + i];
    return v;
}

// Overwrites n bytes in place without growing s; bits of v above them are dropped.
void putAt(std::string &s, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; i++)
        s[at + i] = (char)(v >> 8 * i);
}

std::string le(uint64_t v, int n)
{
    std::string s(n, '\0');
    putAt(s, 0, v, n);
    return s;
}

// The items of a record format and its extra bytes, as LASzip lists them.
LazVlrItems itemsOf(unsigned format, uint32_t extra, const LazLayout &layout)
{
    // Items follow the order of the fields in a record, and their sizes must add up to its length.
    // Format 5 with 3 extra bytes gives 20 + 8 + 6 + 29 + 3 = 66.
    LazVlrItems v;
    const bool layered = format >= 6;
    const uint16_t version = (uint16_t)layout.itemVersion;
    v.compressor = layered ? kLazLayeredChunked : layout.pointwiseWithoutChunks ? kLazPointwise : kLazPointwiseChunked;
    v.major = 3, v.minor = 4, v.revision = 3;
    v.chunkSize = layout.chunkSize;
    auto add = [&](uint16_t type, uint16_t size) { v.items.push_back({type, size, version}); };
    if (layered) {
        add(kLazPoint14, 30);
        if (format == 7)
            add(kLazRgb14, 6);
        if (format == 8 || format == 10)
            add(kLazRgbNir14, 8);
        if (format == 9 || format == 10)
            add(kLazWavePacket14, 29);
        if (extra)
            add(kLazByte14, (uint16_t)extra);
        return v;
    }
    add(kLazPoint10, 20);
    if (format == 1 || format >= 3)
        add(kLazGpsTime11, 8);
    if (format == 2 || format == 3 || format == 5)
        add(kLazRgb12, 6);
    // The wave packet item is version 1 whatever version the layout asks of the others.
    if (format == 4 || format == 5)
        add(kLazWavePacket13, 29), v.items.back().version = 1;
    if (extra)
        add(kLazByte, (uint16_t)extra);
    return v;
}

// The LASzip VLR, its 54-byte header and its data.
std::string vlrOf(const LazVlrItems &v)
{
    // The fixed part is 34 bytes and each item adds 6, so three items make 52 bytes of data.
    std::string data = le(v.compressor, 2) + le(v.coder, 2) + (char)v.major + (char)v.minor + le(v.revision, 2) +
                       le(v.options, 4) + le(v.chunkSize, 4) + le((uint64_t)v.evlrCount, 8) +
                       le((uint64_t)v.evlrOffset, 8) + le(v.items.size(), 2);
    for (const LazItem &i : v.items)
        data += le(i.type, 2) + le(i.size, 2) + le(i.version, 2);
    std::string head(54, '\0');
    memcpy(&head[2], "laszip encoded", 14);
    putAt(head, 18, 22204, 2);
    putAt(head, 20, data.size(), 2);
    memcpy(&head[22], "by the quorvel tests", 20);
    return head + data;
}

// The points of each chunk.
std::vector<uint64_t> chunksOf(uint64_t count, const LazLayout &layout)
{
    std::vector<uint64_t> chunks;
    if (layout.pointwiseWithoutChunks)
        return {count};
    if (layout.chunkSize == kLazVariableChunks) {
        uint64_t left = count;
        // Sizes {100, 200} over 250 points give chunks of 100 and 150. Points beyond the listed
        // sizes form one more chunk, and sizes left over once the points run out give empty
        // chunks.
        for (uint32_t n : layout.variableChunks) {
            chunks.push_back(std::min<uint64_t>(n, left));
            left -= chunks.back();
        }
        if (left)
            chunks.push_back(left);
        return chunks;
    }
    // 120000 points at 50000 a chunk give 50000, 50000 and 20000; no points give no chunks.
    for (uint64_t i = 0; i < count; i += layout.chunkSize)
        chunks.push_back(std::min<uint64_t>(layout.chunkSize, count - i));
    return chunks;
}

// The table after the chunks: version, count, then each chunk's points
// (variable chunks only) and bytes, coded against the entry before.
std::string chunkTable(const std::vector<uint64_t> &points, const std::vector<uint64_t> &bytes, bool variable)
{
    // These eight bytes are plain, not coded, and are the whole table when there are no chunks.
    std::string t = le(0, 4) + le(points.size(), 4);
    if (points.empty())
        return t;
    LazEncoder enc;
    // Two contexts keep the statistics of point counts (0) and byte counts (1) apart.
    LazIntegerEncoder ic(32, 2);
    for (size_t i = 0; i < points.size(); i++) {
        if (variable)
            ic.compress(enc, i ? (int32_t)points[i - 1] : 0, (int32_t)points[i], 0);
        ic.compress(enc, i ? (int32_t)bytes[i - 1] : 0, (int32_t)bytes[i], 1);
    }
    return t + enc.finish();
}

// Where the variable length records end: the LASzip VLR goes there.
size_t vlrsEnd(const std::string &las)
{
    // Starts from the header's own size field, then steps over each record's 54-byte header and
    // the data length stored at its byte 20.
    size_t at = leAt(las, 94, 2);
    for (uint64_t i = 0, n = leAt(las, 100, 4); i < n; i++)
        at += 54 + leAt(las, at + 20, 2);
    return at;
}

}  // namespace

std::string lazFromLas(const std::string &las, const LazLayout &layout, std::vector<uint64_t> *chunkStarts,
                       std::vector<uint64_t> *chunkBytes)
{
    const unsigned minor = (unsigned char)las[25], format = (unsigned char)las[104];
    const uint32_t pointOffset = (uint32_t)leAt(las, 96, 4), recordLength = (uint32_t)leAt(las, 105, 2);
    // Version 1.4 has a 64-bit point count of its own; earlier ones have just the 32-bit field.
    const uint64_t count = minor == 4 ? leAt(las, 247, 8) : leAt(las, 107, 4);
    const uint64_t evlrStart = minor == 4 ? leAt(las, 235, 8) : 0;
    const LazVlrItems items = itemsOf(format, recordLength - kLasRecordLength[std::min(format, 10u)], layout);
    const std::string vlr = vlrOf(items);
    const size_t vlrEnd = vlrsEnd(las);
    // Bytes between the last record and the points are kept, now after the new VLR. Everything
    // before vlrEnd stays put, so the header fields patched below keep their positions.
    std::string head = las.substr(0, vlrEnd) + vlr + las.substr(vlrEnd, pointOffset - vlrEnd);
    head[104] = (char)(format | 0x80);
    putAt(head, 96, pointOffset + vlr.size(), 4);
    putAt(head, 100, leAt(las, 100, 4) + 1, 4);
    const unsigned char *records = (const unsigned char *)las.data() + pointOffset;
    const std::vector<uint64_t> chunks = chunksOf(count, layout);
    std::string body;
    std::vector<uint64_t> bytes;
    for (uint64_t n : chunks) {
        const std::string chunk = format >= 6 ? encodeLayeredChunk(items, records, n, recordLength)
                                              : encodePointwiseChunk(items, records, n, recordLength);
        bytes.push_back(chunk.size());
        body += chunk;
        records += n * recordLength;
    }
    // Chunked files put an 8-byte table offset before the first chunk. With a head of 500 bytes
    // and chunks of 1000 and 800, the chunks start at 508 and 1508 and the table at 2308.
    uint64_t at = head.size() + (layout.pointwiseWithoutChunks ? 0 : 8);
    // Results are appended, so entries the caller already had in the vectors remain.
    for (uint64_t n : bytes) {
        if (chunkStarts)
            chunkStarts->push_back(at);
        if (chunkBytes)
            chunkBytes->push_back(n);
        at += n;
    }
    std::string points;
    if (layout.pointwiseWithoutChunks) {
        points = body;
    } else {
        const uint64_t tableAt = head.size() + 8 + body.size();
        points = le(layout.tableMissing ? UINT64_MAX : tableAt, 8) + body;
        if (!layout.tableMissing)
            points += chunkTable(chunks, bytes, layout.chunkSize == kLazVariableChunks);
    }
    // The extended records now follow the compressed points and the table directly, so the header
    // must point there.
    if (minor == 4 && evlrStart)
        putAt(head, 235, head.size() + points.size(), 8);
    // Without extended records nothing is copied after the points.
    const size_t tail = minor == 4 && evlrStart ? (size_t)evlrStart : las.size();
    return head + points + las.substr(std::min(tail, las.size()));
}
