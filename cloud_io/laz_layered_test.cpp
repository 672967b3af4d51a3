// SPDX-License-Identifier: BSD-3-Clause
// LASzip's layered compressor of LAS 1.4 points: chunks of the tests'
// encoder (testing/laz_layered_writer.cpp) decoded by decodeLayeredChunk,
// the fields the cloud keeps equal to the source records and every other
// byte zero, over formats 6-10, versions 3 and 4, extra bytes, chunk sizes
// and records of the kinds scanners write; hostile chunks refused by name
// or read with wrong values, never read outside their bytes.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "las_sample.h"
#include "laz_layered.h"
#include "laz_writer.h"

namespace {

// The items of a record format, with extra bytes, of one version.
LazVlrItems itemsOf(unsigned format, unsigned extra, unsigned version)
{
    LazVlrItems v;
    v.compressor = kLazLayeredChunked;
    const uint16_t ver = (uint16_t)version;
    v.items.push_back({kLazPoint14, 30, ver});
    if (format == 7)
        v.items.push_back({kLazRgb14, 6, ver});
    if (format == 8 || format == 10)
        v.items.push_back({kLazRgbNir14, 8, ver});
    if (format == 9 || format == 10)
        v.items.push_back({kLazWavePacket14, 29, ver});
    if (extra)
        v.items.push_back({kLazByte14, (uint16_t)extra, ver});
    return v;
}

// The point records of a LAS 1.4 file of n points of las_sample.
struct Records {
    unsigned format;
    uint16_t length;
    std::string bytes;
    size_t count() const { return bytes.size() / length; }
    unsigned char *at(size_t i) { return (unsigned char *)&bytes[i * length]; }
};

Records recordsOf(unsigned format, unsigned extra, size_t n, uint32_t seed = 1)
{
    LasFile f;
    f.minor = 4, f.format = format, f.extraBytes = extra;
    const std::string las = lasBytes(f, lasPoints(n, format, seed));
    const size_t head = lasHead(f, n).size();
    return {format, lasRecordLength(f), las.substr(head, n * lasRecordLength(f))};
}

void putDouble(unsigned char *p, double v)
{
    uint64_t bits;
    memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; i++)
        p[i] = (unsigned char)(bits >> 8 * i);
}

// Rewrites the records as a scanner writes them: pulses of 1-5 returns
// numbered 1 to n sharing a GPS time, times stepping regularly from pulse
// to pulse with steps of twice and ten times the usual, repeats, and jumps
// to a far time and back; channels in runs; classes, flags and intensities
// in runs; colours in runs and grey.
void scanLike(Records &r)
{
    double time = 1000, far = 5e8;
    unsigned n = 1, k = 1;
    for (size_t i = 0; i < r.count(); i++) {
        unsigned char *p = r.at(i);
        if (k > n) {  // a new pulse
            k = 1, n = 1 + (unsigned)(i * 7 % 5);
            const size_t pulse = i / 3;
            time += pulse % 11 == 0 ? 2e-5 : pulse % 13 == 0 ? 1e-4 : pulse % 17 == 0 ? 0 : 1e-5;
            if (pulse % 29 == 3)
                std::swap(time, far);
        }
        p[14] = (unsigned char)(k | n << 4);
        p[15] = (unsigned char)((i / 40 % 3) << 4 | (i / 25 % 2) << 6);
        p[16] = (unsigned char)(i / 60 % 4 * 2);
        p[12] = (unsigned char)(i / 9), p[13] = 0;
        p[18] = p[19] = 0, p[20] = (unsigned char)(i / 100), p[21] = 0;
        putDouble(p + 22, time);
        if (r.format == 7 || r.format == 8 || r.format == 10)
            for (int c = 0; c < 6; c++)
                p[30 + c] = (unsigned char)(i / 30 % 2 ? i / 5 : i / 5 + c);
        k++;
    }
}

// Every point the same but for x: the layers of all the rest are empty.
void allAlike(Records &r)
{
    for (size_t i = 1; i < r.count(); i++) {
        memcpy(r.at(i) + 4, r.at(0) + 4, r.length - 4);
        r.at(i)[0] = (unsigned char)i;
    }
}

// What the decoder keeps of a record: coordinates, intensity, returns,
// the channel, the class, the colour; every other byte zero.
std::string kept(Records &r)
{
    std::string out(r.bytes.size(), '\0');
    const bool colour = r.format == 7 || r.format == 8 || r.format == 10;
    for (size_t i = 0; i < r.count(); i++) {
        const unsigned char *p = r.at(i);
        unsigned char *q = (unsigned char *)&out[i * r.length];
        memcpy(q, p, 15);
        q[15] = p[15] & 0x30;
        q[16] = p[16];
        if (colour)
            memcpy(q + 30, p + 30, 6);
    }
    return out;
}

std::vector<uint32_t> chunksOf(size_t n, uint32_t size)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; i += size)
        out.push_back((uint32_t)std::min<size_t>(size, n - i));
    return out;
}

// Each chunk encoded and decoded, the records decoded end to end; a
// refusal fails the test.
std::string roundTrip(const LazVlrItems &v, Records &r, const std::vector<uint32_t> &chunks)
{
    std::string out;
    size_t first = 0;
    for (uint32_t n : chunks) {
        const std::string c = encodeLayeredChunk(v, r.at(first), n, r.length);
        std::vector<unsigned char> records((size_t)n * r.length, 0xee);
        uint64_t decoded = 0;
        std::string why;
        const unsigned char *b = (const unsigned char *)c.data();
        EXPECT_TRUE(decodeLayeredChunk(v, b, b + c.size(), n, r.length, records.data(), &decoded, &why)) << why;
        EXPECT_EQ(decoded, n);
        out.append((const char *)records.data(), records.size());
        first += n;
    }
    return out;
}

// The first record that differs, for the messages.
size_t firstDifference(const std::string &a, const std::string &b, uint16_t length)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        if (a[i] != b[i])
            return i / length;
    return SIZE_MAX;
}

struct RoundTrip {
    const char *name;
    unsigned format, extra, version;
    size_t points;
    std::vector<uint32_t> chunks;  // empty: one chunk of all
    std::function<void(Records &)> shape;
};

void asSampled(Records &) {}

const RoundTrip kRoundTrips[] = {
    {"format6", 6, 0, 3, 700, {}, asSampled},
    {"format6_v4", 6, 0, 4, 700, {}, asSampled},
    {"format7", 7, 0, 3, 700, {}, asSampled},
    {"format7_v4", 7, 0, 4, 700, {}, asSampled},
    {"format8_extra", 8, 5, 3, 700, {}, asSampled},
    {"format8_v4_extra", 8, 3, 4, 700, {}, asSampled},
    {"format9", 9, 0, 3, 400, {}, asSampled},
    {"format10_extra", 10, 2, 3, 400, {}, asSampled},
    {"format10_v4", 10, 0, 4, 400, {}, asSampled},
    {"scan7", 7, 0, 3, 3000, {}, scanLike},
    {"scan7_v4", 7, 0, 4, 3000, {}, scanLike},
    {"scan8_extra", 8, 4, 3, 3000, {}, scanLike},
    {"scan10_v4", 10, 1, 4, 1500, {}, scanLike},
    {"alike7", 7, 2, 3, 300, {}, allAlike},
    {"alike6_v4", 6, 0, 4, 300, {}, allAlike},
    {"chunks_of_1", 7, 0, 3, 40, std::vector<uint32_t>(40, 1), asSampled},
    {"chunks_of_7", 8, 1, 3, 300, chunksOf(300, 7), scanLike},
    {"variable_chunks", 7, 0, 4, 1000, {1, 2, 500, 3, 494}, scanLike},
};

class LayeredRoundTrip : public testing::TestWithParam<RoundTrip> {};

}  // namespace

TEST_P(LayeredRoundTrip, KeepsTheCloudsFieldsAndZeroesTheRest)
{
    const RoundTrip &t = GetParam();
    Records r = recordsOf(t.format, t.extra, t.points);
    t.shape(r);
    const std::vector<uint32_t> chunks = t.chunks.empty() ? std::vector<uint32_t>{(uint32_t)t.points} : t.chunks;
    const std::string got = roundTrip(itemsOf(t.format, t.extra, t.version), r, chunks);
    const std::string want = kept(r);
    EXPECT_TRUE(got == want) << "record " << firstDifference(got, want, r.length) << " differs";
}

INSTANTIATE_TEST_SUITE_P(Chunks, LayeredRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTrip> &i) { return std::string(i.param.name); });
