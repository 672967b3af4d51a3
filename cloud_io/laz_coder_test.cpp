// SPDX-License-Identifier: BSD-3-Clause
// The LAZ arithmetic coder and integer codec: streams of every kind of
// symbol through the tests' encoder (testing/laz_writer.h) and back
// through the reader's decoder, value for value, and a decoder held
// inside streams cut short.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "laz_coder.h"
#include "laz_writer.h"

namespace {

// One coded value: what kind, of which model or width, and the value.
struct Coded {
    enum Kind { bit, symbol, bits, byte, shortValue, intValue, int64Value, integer } kind;
    unsigned model;  // index of the model, or the raw width, or the integer codec
    uint64_t value;
    int32_t predicted;
};

const uint32_t kSymbolCounts[] = {2, 3, 16, 17, 64, 256, 2048};

// The integer codecs the point items use, and the widths at the limits.
struct IntegerShape {
    uint32_t bits, contexts, bitsHigh, range;
};
const IntegerShape kIntegers[] = {{16, 1, 8, 0}, {16, 4, 8, 0}, {32, 2, 8, 0}, {32, 22, 8, 0},
                                  {8, 1, 8, 0},  {32, 1, 11, 0}, {0, 1, 8, 7}, {0, 1, 8, 256}};

struct Codecs {
    std::vector<LazSymbolModel> symbols;
    std::vector<LazBitModel> bits = std::vector<LazBitModel>(3);
    Codecs()
    {
        for (uint32_t n : kSymbolCounts)
            symbols.emplace_back(n);
    }
};

// A value of an integer codec's width: mostly small corrections, with the
// extremes of the width among them.
int32_t integerOf(std::mt19937 &rng, const IntegerShape &s, int32_t predicted)
{
    if (s.range)  // values within [0, range), predictions too
        return (int32_t)(rng() % 3 ? ((uint32_t)predicted + rng() % 3) % s.range : rng() % s.range);
    const uint32_t mask = s.bits >= 32 ? 0xffffffffu : (1u << s.bits) - 1;
    switch (rng() % 5) {
    case 0: return (int32_t)(rng() & mask);
    case 1: return (int32_t)mask;
    case 2: return s.bits >= 32 ? INT32_MIN : 0;
    default: return (int32_t)(((uint32_t)predicted + rng() % 9 - 4) & mask);
    }
}

// A mixed stream of n values, the same for a seed.
std::vector<Coded> mixedStream(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<Coded> out;
    for (size_t i = 0; i < n; i++) {
        Coded c{(Coded::Kind)(rng() % 8), 0, 0, 0};
        switch (c.kind) {
        case Coded::bit: c.model = rng() % 3, c.value = rng() % 7 == 0; break;
        case Coded::symbol: {
            c.model = rng() % (sizeof kSymbolCounts / sizeof *kSymbolCounts);
            const uint32_t n = kSymbolCounts[c.model];
            c.value = rng() % 3 ? rng() % std::min<uint32_t>(n, 4) : rng() % n;  // skewed
            break;
        }
        case Coded::bits: c.model = 1 + rng() % 32, c.value = rng() & (c.model == 32 ? ~0u : (1u << c.model) - 1); break;
        case Coded::byte: c.value = rng() & 0xff; break;
        case Coded::shortValue: c.value = rng() & 0xffff; break;
        case Coded::intValue: c.value = rng(); break;
        case Coded::int64Value: c.value = (uint64_t)rng() << 32 | rng(); break;
        case Coded::integer: {
            c.model = rng() % (sizeof kIntegers / sizeof *kIntegers);
            c.predicted = (int32_t)rng();
            const IntegerShape &s = kIntegers[c.model];
            if (s.range)
                c.predicted = (int32_t)((uint32_t)c.predicted % s.range);
            else if (s.bits < 32)
                c.predicted &= (1 << s.bits) - 1;
            c.value = (uint32_t)integerOf(rng, kIntegers[c.model], c.predicted);
            break;
        }
        }
        out.push_back(c);
    }
    return out;
}

std::string encode(const std::vector<Coded> &stream)
{
    Codecs m;
    std::vector<LazIntegerEncoder> ints;
    for (const IntegerShape &s : kIntegers)
        ints.emplace_back(s.bits, s.contexts, s.bitsHigh, s.range);
    LazEncoder enc;
    for (size_t i = 0; i < stream.size(); i++) {
        const Coded &c = stream[i];
        switch (c.kind) {
        case Coded::bit: enc.encodeBit(m.bits[c.model], (uint32_t)c.value); break;
        case Coded::symbol: enc.encodeSymbol(m.symbols[c.model], (uint32_t)c.value); break;
        case Coded::bits: enc.writeBits(c.model, (uint32_t)c.value); break;
        case Coded::byte: enc.writeByte((uint32_t)c.value); break;
        case Coded::shortValue: enc.writeShort((uint32_t)c.value); break;
        case Coded::intValue: enc.writeInt((uint32_t)c.value); break;
        case Coded::int64Value: enc.writeInt64(c.value); break;
        case Coded::integer:
            ints[c.model].compress(enc, c.predicted, (int32_t)c.value, (uint32_t)i % kIntegers[c.model].contexts);
            break;
        }
    }
    return enc.finish();
}

// The values decoded from bytes, as many as the stream holds; from *out
// as it was given (a decoder with a source of its own) when begin is null.
std::vector<uint64_t> decode(const std::vector<Coded> &stream, const unsigned char *begin,
                             const unsigned char *end, LazDecoder *out = nullptr)
{
    Codecs m;
    std::vector<LazIntegerDecoder> ints;
    for (const IntegerShape &s : kIntegers)
        ints.emplace_back(s.bits, s.contexts, s.bitsHigh, s.range);
    LazDecoder dec = begin || !out ? LazDecoder(begin, end) : *out;
    dec.start();
    std::vector<uint64_t> got;
    for (size_t i = 0; i < stream.size(); i++) {
        const Coded &c = stream[i];
        switch (c.kind) {
        case Coded::bit: got.push_back(dec.decodeBit(m.bits[c.model])); break;
        case Coded::symbol: got.push_back(dec.decodeSymbol(m.symbols[c.model])); break;
        case Coded::bits: got.push_back(dec.readBits(c.model)); break;
        case Coded::byte: got.push_back(dec.readByte()); break;
        case Coded::shortValue: got.push_back(dec.readShort()); break;
        case Coded::intValue: got.push_back(dec.readInt()); break;
        case Coded::int64Value: got.push_back(dec.readInt64()); break;
        case Coded::integer:
            got.push_back((uint32_t)ints[c.model].decompress(dec, c.predicted,
                                                            (uint32_t)i % kIntegers[c.model].contexts));
            break;
        }
    }
    if (out)
        *out = dec;
    return got;
}

std::vector<uint64_t> valuesOf(const std::vector<Coded> &stream)
{
    std::vector<uint64_t> v;
    for (const Coded &c : stream)
        v.push_back(c.value);
    return v;
}

}  // namespace

// Streams long enough that every model passes many updates and halvings
// of its counts, and the interval many carries; the decoder ends exactly
// where the encoder's bytes end, which is how chunks without a table are
// found one after another.
TEST(LazCoder, MixedStreamsRoundTripValueForValue)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const std::vector<Coded> stream = mixedStream(60000, seed);
        const std::string bytes = encode(stream);
        const unsigned char *b = (const unsigned char *)bytes.data();
        LazDecoder dec(b, b);
        EXPECT_EQ(decode(stream, b, b + bytes.size(), &dec), valuesOf(stream));
        EXPECT_FALSE(dec.overran());
        EXPECT_EQ(dec.position(), b + bytes.size());
    }
}

// Long runs of one symbol drive the interval to its narrowest and the
// models to their most skewed, where an off-by-one in renormalization or
// in the last symbol's share shows.
TEST(LazCoder, SkewedRunsRoundTrip)
{
    std::vector<Coded> stream;
    for (int i = 0; i < 20000; i++)
        stream.push_back({Coded::bit, 0, 0, 0});
    for (int i = 0; i < 20000; i++)
        stream.push_back({Coded::symbol, 6, 2047, 0});  // the last symbol of 2048
    for (int i = 0; i < 20000; i++)
        stream.push_back({Coded::symbol, 5, 0, 0});
    for (int i = 0; i < 5000; i++)
        stream.push_back({Coded::integer, 2, (uint32_t)INT32_MIN, INT32_MAX});  // k of 32
    const std::string bytes = encode(stream);
    const unsigned char *b = (const unsigned char *)bytes.data();
    EXPECT_EQ(decode(stream, b, b + bytes.size()), valuesOf(stream));
}

// A stream cut anywhere, even to nothing, is decoded within its bytes
// (the sanitizer build checks the reads) and says it overran.
TEST(LazCoder, CutStreamsStayInsideAndSayTheyOverran)
{
    const std::vector<Coded> stream = mixedStream(2000, 7);
    const std::string bytes = encode(stream);
    for (size_t keep : {(size_t)0, (size_t)1, (size_t)3, bytes.size() / 2, bytes.size() - 4}) {
        SCOPED_TRACE(keep);
        std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + keep);
        LazDecoder dec(cut.data(), cut.data());
        decode(stream, cut.data(), cut.data() + cut.size(), &dec);
        EXPECT_TRUE(dec.overran());
        EXPECT_EQ(dec.position(), cut.data() + cut.size());
    }
}

// Bytes that no encoder wrote (all 0xff puts the value at the interval's
// very top) still give symbols within their models and raw values within
// their widths.
TEST(LazCoder, HostileBytesGiveValuesWithinTheirRange)
{
    for (unsigned char fill : {0x00, 0xff, 0x5a}) {
        std::vector<unsigned char> junk(4096, fill);
        LazDecoder dec(junk.data(), junk.data() + junk.size());
        dec.start();
        LazSymbolModel m(256), small(3);
        LazBitModel bit;
        LazIntegerDecoder ic(16, 1);
        for (int i = 0; i < 1000; i++) {
            EXPECT_LT(dec.decodeSymbol(m), 256u);
            EXPECT_LT(dec.decodeSymbol(small), 3u);
            EXPECT_LT(dec.readBits(5), 32u);
            EXPECT_LT(dec.readByte(), 256u);
            EXPECT_LT(dec.readShort(), 65536u);
            EXPECT_LE(dec.decodeBit(bit), 1u);
            ic.decompress(dec, 65535, 0);
            EXPECT_LE(ic.k(), 16u);
        }
    }
}

// Random bytes into models of every size up to 64 and of sizes about the
// decoder table's steps beyond: the symbols stay within each model whatever
// its table holds, through many refills of the table, and the decoder
// stays within the bytes (the sanitizer build checks the reads; the
// buffer is exactly the stream). A fill of 0xff holds the value past the
// interval, where the table's cell must be held to its last.
TEST(LazCoder, HostileBytesStayInsideEveryModelsTable)
{
    std::vector<uint32_t> sizes;
    for (uint32_t n = 2; n <= 64; n++)
        sizes.push_back(n);
    for (uint32_t n : {127u, 128u, 129u, 255u, 256u, 257u, 511u, 513u, 1000u, 1023u, 1025u, 2047u, 2048u})
        sizes.push_back(n);
    struct Fill {
        const char *name;
        int byte;  // -1: random, from the seed
        uint32_t seed;
    };
    const Fill fills[] = {{"random", -1, 11}, {"random", -1, 12}, {"ones", 0xff, 0}, {"zeros", 0x00, 0}};
    for (const Fill &f : fills) {
        SCOPED_TRACE(f.name + std::to_string(f.seed));
        std::mt19937 rng(f.seed);
        std::vector<unsigned char> junk(1 << 16);
        for (unsigned char &c : junk)
            c = (unsigned char)(f.byte < 0 ? rng() : (uint32_t)f.byte);
        LazDecoder dec(junk.data(), junk.data() + junk.size());
        dec.start();
        std::vector<LazSymbolModel> models(sizes.begin(), sizes.end());
        bool inside = true;
        for (int round = 0; round < 60; round++)
            for (LazSymbolModel &m : models)
                for (int i = 0; i < 40; i++)
                    inside = inside && dec.decodeSymbol(m) < m.symbols();
        EXPECT_TRUE(inside);
        EXPECT_LE(dec.position(), junk.data() + junk.size());
    }
}

// The source a decoder reads the rest of a stream from, in windows of a
// given size, each a buffer of its own so that a read past one shows.
class Windows : public LazByteSource {
public:
    Windows(const std::string &bytes, size_t from, size_t size) : bytes_(bytes), next_(from), size_(size) {}
    bool more(const unsigned char **begin, const unsigned char **end) override
    {
        if (next_ >= bytes_.size())
            return false;
        const size_t n = std::min(size_, bytes_.size() - next_);
        window_.assign(bytes_.begin() + next_, bytes_.begin() + next_ + n);
        next_ += n;
        *begin = window_.data(), *end = window_.data() + n;
        return true;
    }
    const unsigned char *end() const { return window_.data() + window_.size(); }

private:
    const std::string &bytes_;
    size_t next_, size_;
    std::vector<unsigned char> window_;
};

// A stream read partly from a first buffer and the rest window by window
// gives the values read whole, and ends at the end of the last window; cut
// short, the windows run out and the decoder says it overran.
TEST(LazCoder, StreamsReadThroughWindowsGiveTheSameValues)
{
    const std::vector<Coded> stream = mixedStream(20000, 5);
    const std::string bytes = encode(stream);
    const unsigned char *b = (const unsigned char *)bytes.data();
    struct Case {
        size_t held, window;
    };
    for (const Case &c : {Case{0, 1}, Case{1, 3}, Case{5, 4096}, Case{4096, 7}}) {
        SCOPED_TRACE(std::to_string(c.held) + " then windows of " + std::to_string(c.window));
        Windows rest(bytes, c.held, c.window);
        LazDecoder dec(b, b + c.held, &rest);
        std::vector<uint64_t> got = decode(stream, nullptr, nullptr, &dec);
        EXPECT_EQ(got, valuesOf(stream));
        EXPECT_FALSE(dec.overran());
        EXPECT_EQ(dec.position(), rest.end());
    }
    const std::string cut = bytes.substr(0, bytes.size() / 2);
    Windows rest(cut, 0, 100);
    LazDecoder dec(nullptr, nullptr, &rest);
    decode(stream, nullptr, nullptr, &dec);
    EXPECT_TRUE(dec.overran());
}
