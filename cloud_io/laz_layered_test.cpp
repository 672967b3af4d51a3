// SPDX-License-Identifier: BSD-3-Clause
// LASzip's layered compressor of LAS 1.4 points: chunks of the tests'
// encoder (testing/laz_layered_writer.cpp) decoded by decodeLayeredChunk,
// the fields the cloud keeps equal to the source records and every other
// byte zero, over formats 6-10, versions 3 and 4, extra bytes, chunk sizes
// and records of the kinds scanners write; hostile chunks refused by name
// or read with wrong values, never read outside their bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "las_reader.h"
#include "las_sample.h"
#include "laz_layered.h"
#include "laz_writer.h"
#include "run_program.h"
#include "scratch.h"

namespace {

// The items of a record format, with extra bytes, of one version.
LazVlrItems itemsOf(unsigned format, unsigned extra, unsigned version)
{
    // The order of the pushes is the order of the items' bytes in a record, and the decoder holds
    // to it: kBadItems below has colour before POINT14, and extra bytes before colour, refused as
    // out of place. Format 10 with 2 extra bytes gives 30 + 8 + 29 + 2 = 69 bytes.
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
    // Points into bytes, so the pointer holds only until the string is resized or assigned anew.
    unsigned char *at(size_t i) { return (unsigned char *)&bytes[i * length]; }
};

// The sample file is built whole and its records cut out: the header's size says where they start,
// and n times the record length leaves off whatever follows them. The same arguments and seed are
// used for source and expectation, so a test reshapes one Records and compares against that.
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
    // Shifts the bits out low byte first, so the file's little-endian order comes out on any host,
    // and p needs no alignment, which matters at offset 22 of a record.
    uint64_t bits;
    memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; i++)
        p[i] = (unsigned char)(bits >> 8 * i);
}

// Rewrites the records as a scanner writes them: points a few units
// apart along a line (now and then one far off), pulses of 1-5 returns
// numbered 1 to n sharing a GPS time, times stepping regularly from pulse
// to pulse with steps of twice and ten times the usual, repeats, and jumps
// to a far time and back; channels in runs; classes, flags and intensities
// in runs; colours in runs and grey.
void scanLike(Records &r)
{
    // The two clocks trade places at a jump, so the jump back resumes near 1000 where the first
    // clock stopped. Records 10 and 11 both start a pulse with i / 3 == 3: record 10 goes to 5e8,
    // record 11 returns.
    double time = 1000, far = 5e8;
    // Starting as return 1 of 1 makes record 1 open a new pulse at once: there n = 1 + 7 % 5 = 3,
    // so records 1 to 3 are one pulse and record 4 opens the next, of 1 + 28 % 5 = 4 returns.
    unsigned n = 1, k = 1;
    for (size_t i = 0; i < r.count(); i++) {
        unsigned char *p = r.at(i);
        if (k > n) {  // a new pulse
            k = 1, n = 1 + (unsigned)(i * 7 % 5);
            // An index that grows with the records rather than a count of pulses: two short pulses
            // in a row can share one, and a long pulse can skip one.
            const size_t pulse = i / 3;
            // The tests are tried in order, so an index divisible by 11 and 13 takes the step of
            // 2e-5. Index 17 adds 0, which repeats the last pulse's time, and index 1 adds the
            // usual 1e-5.
            time += pulse % 11 == 0 ? 2e-5 : pulse % 13 == 0 ? 1e-4 : pulse % 17 == 0 ? 0 : 1e-5;
            if (pulse % 29 == 3)
                std::swap(time, far);
        }
        // Along a scan line, in small steps; the returns of a pulse below one another.
        const int32_t off = i % 37 == 5 ? (int32_t)(i % 1024) << 14 : 0;
        // The offset is 0 except where i % 37 is 5; at record 5 it is 5 << 14 = 81920, added to x
        // here and taken from y below, so both leave the line for one record and come back at the
        // next.
        lasPut(r.bytes, i * r.length, (int32_t)(i * 13 + i % 7) + off);
        lasPut(r.bytes, i * r.length + 4, (int32_t)(20000 - i * 3 + i % 11 * 5) - off);
        lasPut(r.bytes, i * r.length + 8, (int32_t)(500 + i % 23 * 2 - (int32_t)k * 40));
        // Return number in the low four bits, number of returns in the high four: return 2 of 3 is
        // 0x32. k stays within 1 to n because a new pulse resets it first.
        p[14] = (unsigned char)(k | n << 4);
        // Bits 4 and 5 hold the channel, 0 to 2 in runs of 40 records. Bit 6 flips every 25
        // records to give the flags layer something to code; kept() masks it off, since the
        // decoder leaves it out.
        p[15] = (unsigned char)((i / 40 % 3) << 4 | (i / 25 % 2) << 6);
        p[16] = (unsigned char)(i / 60 % 4 * 2);
        p[12] = (unsigned char)(i / 9), p[13] = 0;
        // Scan angle and point source change slowly but do change, so their layers are not empty.
        // SkippedLayersAreNeverRead depends on that, as it does on the flags and times set here.
        p[18] = (unsigned char)(i / 50), p[19] = 0, p[20] = (unsigned char)(i / 100), p[21] = 0;
        putDouble(p + 22, time);
        // In odd runs of 30 records all six colour bytes are equal, which is grey; in even runs
        // each byte is one more than the byte before, so red, green and blue differ. The near
        // infrared of formats 8 and 10, at byte 36, keeps its sampled value.
        if (r.format == 7 || r.format == 8 || r.format == 10)
            for (int c = 0; c < 6; c++)
                p[30 + c] = (unsigned char)(i / 30 % 2 ? i / 5 : i / 5 + c);
        k++;
    }
}

// Steps of every bit length in x, y and z, each on its own period, over
// pulses of 1-4 returns: every context of the coordinates' coders meets
// every other.
void everyStep(Records &r)
{
    // The sums stay within 32 bits because the signs change in pairs: over 108 records x takes
    // each of the 27 bit lengths twice up and twice down, so the powers of two cancel and only the
    // small i % 5 parts are left over.
    int32_t x = 0, y = 0, z = 0;
    for (size_t i = 0; i < r.count(); i++) {
        const auto step = [&](size_t period) {
            // The shift runs from 0 to 26, so the largest step is 67108864 + 4. With period 1 the
            // first steps are -1, -3, +6 and +11; periods 3 and 7 hold one bit length for that
            // many records, so the three axes drift against each other.
            const int32_t s = (int32_t)(1u << (i / period % 27)) + (int32_t)(i % 5);
            return i / 2 % 2 ? s : -s;
        };
        x += step(1), y += step(3), z += step(7);
        lasPut(r.bytes, i * r.length, x);
        lasPut(r.bytes, i * r.length + 4, y);
        lasPut(r.bytes, i * r.length + 8, z);
        // The number of returns holds for five records while the return number cycles by i % n.
        // Records 10 to 14 have n = 3 and returns 2, 3, 1, 2, 3, so a pulse need not begin at
        // return 1.
        const unsigned n = 1 + (unsigned)(i / 5 % 4);
        r.at(i)[14] = (unsigned char)((1 + i % n) | n << 4);
    }
}

// Every point the same but for x: the layers of all the rest are empty.
void allAlike(Records &r)
{
    // Record 0 is the pattern, so the loop starts after it; copying it onto itself would hand
    // memcpy overlapping ranges. Only the low byte of x is set, from i modulo 256, and its other
    // three bytes stay as sampled.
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
        // The first 15 bytes are x, y and z, 4 bytes each, the intensity at 12 and the returns
        // byte at 14.
        memcpy(q, p, 15);
        // The channel shares byte 15 with flags the cloud has no use for; 0x30 keeps bits 4 and 5
        // alone. Comparing the whole byte would fail on records whose flags are set.
        q[15] = p[15] & 0x30;
        q[16] = p[16];
        if (colour)
            memcpy(q + 30, p + 30, 6);
    }
    return out;
}

std::vector<uint32_t> chunksOf(size_t n, uint32_t size)
{
    // The last chunk takes what is left: 300 points by 7 make 42 chunks of 7 and one of 6. A size
    // of 0 would not advance i, so callers pass 1 or more.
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
        // Filled with 0xee rather than 0, so that a byte the decoder leaves unwritten shows up
        // against the zeros kept() expects.
        std::vector<unsigned char> records((size_t)n * r.length, 0xee);
        uint64_t decoded = 0;
        std::string why;
        const unsigned char *b = (const unsigned char *)c.data();
        // EXPECT and not ASSERT, which gtest allows only in functions returning void. After a
        // refusal the loop goes on, and the records it left behind make the final comparison fail
        // too.
        EXPECT_TRUE(decodeLayeredChunk(v, b, b + c.size(), n, r.length, records.data(), &decoded, &why)) << why;
        EXPECT_EQ(decoded, n);
        out.append((const char *)records.data(), records.size());
        // The counts in chunks must add up to r.count(): a larger sum would have the encoder read
        // past the records, a smaller one would return too few.
        first += n;
    }
    return out;
}

// The first record that differs, for the messages.
size_t firstDifference(const std::string &a, const std::string &b, uint16_t length)
{
    // Compares the common part only, so strings that differ in length alone give SIZE_MAX.
    // Dividing the byte's index by the record length turns it into a record: with 36 bytes, byte
    // 75 is in record 2.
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

// Where a row lists its chunks, they sum to its points: 1 + 2 + 500 + 3 + 494 = 1000. Chunks of 1
// hold a raw first point and no coded ones, the case where a decoder could wrongly start on the
// layers.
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
    {"steps7", 7, 0, 3, 3000, {}, everyStep},
    {"steps6_v4", 6, 0, 4, 3000, {}, everyStep},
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
    // Reshaped before anything is derived from it: both the encoder and kept() read r, and a later
    // change would set them apart.
    t.shape(r);
    const std::vector<uint32_t> chunks = t.chunks.empty() ? std::vector<uint32_t>{(uint32_t)t.points} : t.chunks;
    const std::string got = roundTrip(itemsOf(t.format, t.extra, t.version), r, chunks);
    const std::string want = kept(r);
    // Compared as a bool, so a failure prints the index of the first differing record instead of
    // two long binary strings.
    EXPECT_TRUE(got == want) << "record " << firstDifference(got, want, r.length) << " differs";
}

// gtest takes these names as parts of the test names, so within a table they must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Chunks, LayeredRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTrip> &i) { return std::string(i.param.name); });

// ---- hostile chunks ----

namespace {

const unsigned kLayers7 = kPoint14Layers + 1;  // POINT14's and RGB14's

// A chunk of format 7 and where its parts lie.
struct HostileChunk {
    Records records = recordsOf(7, 0, 300);
    LazVlrItems items = itemsOf(7, 0, 3);
    std::string bytes;
    HostileChunk()
    {
        scanLike(records);
        bytes = encodeLayeredChunk(items, records.at(0), records.count(), records.length);
    }
    // A chunk is its first record raw, a 4-byte point count, a 4-byte size for each layer, then
    // the layers end to end. For format 7 the count is at 36, the sizes run from 40 to 79, and the
    // first layer starts at 80.
    size_t countAt() const { return records.length; }
    size_t sizeAt(unsigned layer) const { return records.length + 4 + 4 * layer; }
    uint32_t size(unsigned layer) const
    {
        uint32_t n;
        memcpy(&n, &bytes[sizeAt(layer)], 4);
        return n;
    }
    void setSize(unsigned layer, uint32_t n) { lasPut(bytes, sizeAt(layer), n); }
    // Finds a layer by adding up the sizes now in the chunk, so a size changed by setSize moves
    // the layers after it. Take a position before changing the size of an earlier layer.
    size_t layerAt(unsigned layer) const
    {
        size_t at = sizeAt(kLayers7);
        for (unsigned l = 0; l < layer; l++)
            at += size(l);
        return at;
    }
};

// The chunk in a buffer of its exact size, decoded into room for 300
// records filled with 0xee.
struct Decoded {
    bool ok;
    std::string why;
    uint64_t count = 0;
    std::vector<unsigned char> records;
};

Decoded decode(const HostileChunk &c, const LazVlrItems &items, const std::string &bytes)
{
    Decoded d;
    d.records.assign(c.records.bytes.size(), 0xee);
    // A copy with no spare bytes after it: a read past the end leaves the allocation, where a
    // memory checker can report it, instead of landing in the string's spare room.
    const std::vector<unsigned char> in(bytes.begin(), bytes.end());
    d.ok = decodeLayeredChunk(items, in.data(), in.data() + in.size(), c.records.count(), c.records.length,
                              d.records.data(), &d.count, &d.why);
    return d;
}

struct Refused {
    const char *name;
    std::function<void(HostileChunk &)> damage;
    const char *reason;
};

// Each damage works on a fresh chunk, and each reason is a part of the message, enough to tell
// which check refused it. Where the message holds a size that depends on the encoder's output, the
// reason stops before the number.
const Refused kRefused[] = {
    {"count_above_the_most", [](HostileChunk &c) { lasPut(c.bytes, c.countAt(), (uint32_t)301); },
     "a layered chunk of 301 points, not 1 to the 300"},
    {"count_of_2_31", [](HostileChunk &c) { lasPut(c.bytes, c.countAt(), (uint32_t)1 << 31); },
     "a layered chunk of 2147483648 points"},
    {"count_zero", [](HostileChunk &c) { lasPut(c.bytes, c.countAt(), (uint32_t)0); },
     "a layered chunk of 0 points"},
    {"z_layer_past_the_end", [](HostileChunk &c) { c.setSize(kLayerZ, UINT32_MAX); },
     "the Z layer of POINT14, of 4294967295 bytes, runs past the chunk's end"},
    {"skipped_layer_past_the_end", [](HostileChunk &c) { c.setSize(kLayerGpsTime, 1u << 20); },
     "the GPS time layer of POINT14, of 1048576 bytes, runs past"},
    {"colour_layer_past_the_end", [](HostileChunk &c) { c.setSize(kPoint14Layers, c.size(kPoint14Layers) + 1); },
     "the colour layer of RGB14, of"},
    {"cut_in_the_first_point", [](HostileChunk &c) { c.bytes.resize(c.records.length - 3); },
     "ends before its first point and point count"},
    {"cut_in_the_byte_counts", [](HostileChunk &c) { c.bytes.resize(c.sizeAt(3)); },
     "ends inside the byte counts of its 10 layers"},
    {"cut_in_the_last_layer", [](HostileChunk &c) { c.bytes.resize(c.bytes.size() - 5); },
     "the colour layer of RGB14"},
    {"xy_layer_of_3_bytes",
     [](HostileChunk &c) {
         // The bytes taken from the XY layer are given to Z, the next one, so the layers' total
         // and the start of all later layers stay as they were. The chunk still fits its bytes,
         // and the refusal has to come from decoding XY, not from the check of sizes.
         const uint32_t was = c.size(kLayerReturnsXY);
         c.setSize(kLayerReturnsXY, 3);
         c.setSize(kLayerZ, c.size(kLayerZ) + was - 3);
     },
     "the channel, returns and XY layer of POINT14 ends before the chunk's 300 points"},
    {"z_layer_cut_short",
     [](HostileChunk &c) {
         // Position and size are read before the edit. Half of the layer is cut out and its size
         // lowered to match, so the later layers move up and are still found; with n = 101, 50
         // bytes stay and 51 go.
         const size_t z = c.layerAt(kLayerZ), n = c.size(kLayerZ);
         c.bytes.erase(z + n / 2, n - n / 2);
         c.setSize(kLayerZ, (uint32_t)(n / 2));
     },
     "the Z layer of POINT14 ends before the chunk's 300 points"},
};

class LayeredRefused : public testing::TestWithParam<Refused> {};

}  // namespace

TEST_P(LayeredRefused, NamesWhatIsWrong)
{
    HostileChunk c;
    GetParam().damage(c);
    const Decoded d = decode(c, c.items, c.bytes);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.why.find(GetParam().reason), std::string::npos) << d.why;
}

INSTANTIATE_TEST_SUITE_P(Chunks, LayeredRefused, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<Refused> &i) { return std::string(i.param.name); });

namespace {

// Items a layered chunk cannot hold, with the record length they claim.
struct BadItems {
    const char *name;
    std::vector<LazItem> items;
    uint32_t recordLength;
    const char *reason;
};

// The record length equals the sum of the items' sizes in all rows but the first and the last, so
// those in between are refused for the item itself and not for a length that does not add up.
const BadItems kBadItems[] = {
    {"none", {}, 30, "lists no items"},
    {"point10", {{kLazPoint10, 20, 2}}, 20, "item 1 (POINT10) is not one of the layered compressor's"},
    {"wavepacket13", {{kLazPoint14, 30, 3}, {kLazWavePacket13, 29, 1}}, 59, "item 2 (WAVEPACKET13) is not one"},
    {"version_2", {{kLazPoint14, 30, 2}}, 30, "item 1 (POINT14) of version 2"},
    {"version_5", {{kLazPoint14, 30, 3}, {kLazRgb14, 6, 5}}, 36, "item 2 (RGB14) of version 5"},
    {"colour_first", {{kLazRgb14, 6, 3}, {kLazPoint14, 30, 3}}, 36, "item 1 (RGB14) is out of place"},
    {"two_colours", {{kLazPoint14, 30, 3}, {kLazRgb14, 6, 3}, {kLazRgbNir14, 8, 3}}, 44,
     "item 3 (RGBNIR14) is out of place"},
    {"bytes_before_colour", {{kLazPoint14, 30, 3}, {kLazByte14, 2, 3}, {kLazRgb14, 6, 3}}, 38,
     "item 3 (RGB14) is out of place"},
    {"rgb_of_8_bytes", {{kLazPoint14, 30, 3}, {kLazRgb14, 8, 3}}, 38, "item 2 (RGB14) of 8 bytes, not 6"},
    {"no_extra_bytes", {{kLazPoint14, 30, 3}, {kLazByte14, 0, 3}}, 30, "item 2 (BYTE14) of 0 bytes, not 1 or more"},
    {"record_longer", {{kLazPoint14, 30, 3}}, 36, "take 30 bytes of a point, not its record length of 36"},
};

class LayeredBadItems : public testing::TestWithParam<BadItems> {};

}  // namespace

TEST_P(LayeredBadItems, AreRefusedByName)
{
    LazVlrItems v;
    v.items = GetParam().items;
    // All zeros, so its point count reads as 0, which is refused as well. The expected messages
    // name the items, which shows that the items are checked before the chunk is looked at.
    const std::vector<unsigned char> chunk(4096, 0);
    std::vector<unsigned char> records(GetParam().recordLength * 4);
    uint64_t n = 0;
    std::string why;
    EXPECT_FALSE(decodeLayeredChunk(v, chunk.data(), chunk.data() + chunk.size(), 4, GetParam().recordLength,
                                    records.data(), &n, &why));
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Items, LayeredBadItems, testing::ValuesIn(kBadItems),
                         [](const testing::TestParamInfo<BadItems> &i) { return std::string(i.param.name); });

// Each layer its own stream: garbage in the layers the cloud does not
// need changes nothing, and flipped bytes in Z change Z alone.
TEST(LayeredDamage, SkippedLayersAreNeverRead)
{
    HostileChunk c;
    const Decoded clean = decode(c, c.items, c.bytes);
    ASSERT_TRUE(clean.ok) << clean.why;
    // Only the layers' contents are overwritten. Their sizes stay, since the decoder needs them to
    // step over these layers to the ones it reads.
    for (unsigned l : {kLayerFlags, kLayerScanAngle, kLayerUserData, kLayerPointSource, kLayerGpsTime}) {
        // An empty layer would have nothing to garble, and the test would pass without showing
        // anything.
        ASSERT_GT(c.size(l), 0u) << kPoint14LayerNames[l] << " is empty: the fixture does not reach it";
        memset(&c.bytes[c.layerAt(l)], 0xa5, c.size(l));
    }
    const Decoded garbled = decode(c, c.items, c.bytes);
    ASSERT_TRUE(garbled.ok) << garbled.why;
    EXPECT_TRUE(garbled.records == clean.records);
}

TEST(LayeredDamage, FlippedZBytesChangeZAlone)
{
    HostileChunk c;
    const size_t z = c.layerAt(kLayerZ), n = c.size(kLayerZ);
    // Keeps the flipped range inside the layer: with n = 41 it covers bytes 10 to 17.
    ASSERT_GT(n, 40u);
    for (size_t i = n / 4; i < n / 4 + 8; i++)
        c.bytes[z + i] = (char)~c.bytes[z + i];
    const Decoded d = decode(c, c.items, c.bytes);
    // Both outcomes are accepted, as a damaged arithmetic stream may still decode to wrong values
    // or may ask for more bytes than the layer has. A refusal has to name the Z layer, since no
    // other was touched.
    if (!d.ok) {
        EXPECT_NE(d.why.find("the Z layer of POINT14"), std::string::npos) << d.why;
        return;
    }
    const std::string want = kept(c.records);
    size_t zDiffers = 0;
    for (size_t i = 0; i < c.records.count(); i++) {
        const unsigned char *got = &d.records[i * c.records.length], *was = (const unsigned char *)&want[i * c.records.length];
        // z is at bytes 8 to 11 of a record; the two checks below cover x and y before it and all
        // that follows it, including the channel and returns that Z's coding depends on.
        zDiffers += memcmp(got + 8, was + 8, 4) != 0;
        EXPECT_EQ(memcmp(got, was, 8), 0) << "x y of point " << i;
        EXPECT_EQ(memcmp(got + 12, was + 12, c.records.length - 12), 0) << "point " << i;
    }
    EXPECT_GT(zDiffers, 0u);
}

// A count below the points coded: those points, and nothing written past them.
TEST(LayeredDamage, ACountBelowTheCodedPointsReadsThatMany)
{
    HostileChunk c;
    lasPut(c.bytes, c.countAt(), (uint32_t)100);
    const Decoded d = decode(c, c.items, c.bytes);
    ASSERT_TRUE(d.ok) << d.why;
    EXPECT_EQ(d.count, 100u);
    const std::string want = kept(c.records).substr(0, 100 * c.records.length);
    EXPECT_TRUE(std::string(d.records.begin(), d.records.begin() + want.size()) == want);
    // The buffer has room for all 300 records, so the 200 after the count must still hold the 0xee
    // that decode() filled in.
    EXPECT_TRUE(std::all_of(d.records.begin() + want.size(), d.records.end(), [](unsigned char b) { return b == 0xee; }));
}

// Chunks back to back, as a file without its table holds them: each one's
// length from its byte counts alone, and a cut one refused.
TEST(LayeredChunkBytes, FindsWhereEachChunkEnds)
{
    Records r = recordsOf(8, 2, 600);
    scanLike(r);
    const LazVlrItems v = itemsOf(8, 2, 3);
    std::vector<std::string> chunks;
    std::string all;
    // Records 0 to 6, 7 to 299 and 300 to 592: chunks of 7, 293 and 293 points. The last 7 of the
    // 600 records are not used.
    for (size_t first : {0, 7, 300})
        chunks.push_back(encodeLayeredChunk(v, r.at(first), first == 0 ? 7 : 293, r.length)), all += chunks.back();
    const unsigned char *p = (const unsigned char *)all.data(), *end = p + all.size();
    for (const std::string &c : chunks) {
        uint64_t n = 0;
        std::string why;
        // end is the end of all three chunks, not of this one, so a length taken from the bytes
        // remaining would be wrong for the first two.
        ASSERT_TRUE(layeredChunkBytes(v, p, end, r.length, &n, &why)) << why;
        EXPECT_EQ(n, c.size());
        p += n;
    }
    EXPECT_EQ(p, end);
    uint64_t n = 0;
    std::string why;
    const unsigned char *last = end - chunks.back().size();
    // One byte short at the last chunk, where nothing follows to hide the cut: the last layer's
    // size then points past end.
    EXPECT_FALSE(layeredChunkBytes(v, last, end - 1, r.length, &n, &why));
    EXPECT_NE(why.find("runs past the chunk's end"), std::string::npos) << why;
}

// ---- whole files: laz-perf, and the reader ----

namespace {

// A LAS 1.4 file of n points of las_sample, its records reshaped.
std::string lasOf(unsigned format, unsigned extra, size_t n, const std::function<void(Records &)> &shape)
{
    LasFile f;
    f.minor = 4, f.format = format, f.extraBytes = extra;
    std::string las = lasBytes(f, lasPoints(n, format, 5));
    const size_t head = lasHead(f, n).size(), length = lasRecordLength(f);
    Records r{format, (uint16_t)length, las.substr(head, n * length)};
    shape(r);
    // Replaced by the same number of bytes, so the header's offset, record length and count still
    // hold.
    las.replace(head, n * length, r.bytes);
    return las;
}

std::string recordsIn(const std::string &las)
{
    // Takes the place and extent of the records from the file's own header, copying each field out
    // with memcpy as the offsets need not be aligned. The count is the 8-byte one of LAS 1.4.
    uint32_t offset;
    uint16_t length;
    uint64_t count;
    memcpy(&offset, &las[kLasPointOffset], 4);
    memcpy(&length, &las[kLasRecordLengthAt], 2);
    memcpy(&count, &las[kLasCount], 8);
    return las.substr(offset, count * length);
}

struct WholeFile {
    const char *name;
    unsigned format, extra;
    size_t points;
    LazLayout layout;
    std::function<void(Records &)> shape;
};

// variable lists the points of each chunk and goes with a chunk size of kLazVariableChunks; the
// counts add up to the file's points, as in 1 + 2 + 1200 + 7 + 1790 = 3000. Items are of version 3
// unless the caller changes it, as readerFiles does.
LazLayout layered(uint32_t chunkSize, std::vector<uint32_t> variable = {})
{
    LazLayout l;
    l.chunkSize = chunkSize, l.variableChunks = std::move(variable), l.itemVersion = 3;
    return l;
}

// The largest file has 5000 points, so a chunk size of 50000 puts a whole file in one chunk. The
// rows stay with formats 6 to 8 and items of version 3.
const WholeFile kLazPerfFiles[] = {
    {"format6", 6, 0, 2000, layered(50000), asSampled},
    {"format7", 7, 0, 2000, layered(50000), asSampled},
    {"format8_extra", 8, 3, 2000, layered(50000), asSampled},
    {"scan6", 6, 0, 5000, layered(50000), scanLike},
    {"scan7_extra", 7, 2, 5000, layered(50000), scanLike},
    {"scan8", 8, 0, 5000, layered(50000), scanLike},
    {"steps7", 7, 0, 3000, layered(50000), everyStep},
    {"alike8", 8, 1, 500, layered(50000), allAlike},
    {"chunks_of_1", 7, 0, 60, layered(1), scanLike},
    {"chunks_of_7", 8, 0, 700, layered(7), scanLike},
    {"chunks_of_7_sampled", 7, 1, 700, layered(7), asSampled},
    {"variable_chunks", 7, 0, 3000, layered(kLazVariableChunks, {1, 2, 1200, 7, 1790}), scanLike},
};

class LazPerfReads : public ScratchTest, public testing::WithParamInterface<WholeFile> {};

}  // namespace

// laz-perf, which decodes every layer, gives back the LAS file's records
// byte for byte.
TEST_P(LazPerfReads, EveryRecordByteForByte)
{
    const WholeFile &t = GetParam();
    const std::string las = lasOf(t.format, t.extra, t.points, t.shape);
    const std::string laz = scratch.makeFile("in.laz", lazFromLas(las, t.layout));
    RunOptions o;
    // Tells node where to find the laz-perf module, as the script is run from wherever the test
    // is. The two string literals join into one path.
    o.setEnv["NODE_PATH"] = LAZ_PERF_DIR "/node_modules";
    const RunResult r = runProgram({"node", LAZ_PERF_SCRIPT, laz}, o);
    ASSERT_EQ(r.status(), 0) << r;
    const std::string want = recordsIn(las);
    // Checked before the contents, so that a script that stops early fails on its size and not
    // with a record index of SIZE_MAX.
    ASSERT_EQ(r.out.size(), want.size());
    EXPECT_TRUE(r.out == want) << "record " << firstDifference(r.out, want, (uint16_t)(want.size() / t.points))
                               << " differs";
}

INSTANTIATE_TEST_SUITE_P(Files, LazPerfReads, testing::ValuesIn(kLazPerfFiles),
                         [](const testing::TestParamInfo<WholeFile> &i) { return std::string(i.param.name); });

namespace {

const WholeFile kReaderFiles[] = {
    {"format6", 6, 0, 2000, layered(500), asSampled},
    {"format7", 7, 0, 2000, layered(500), scanLike},
    {"format8_extra", 8, 3, 2000, layered(50000), scanLike},
    {"format9", 9, 0, 1500, layered(400), scanLike},
    {"format10_extra", 10, 2, 1500, layered(50000), asSampled},
    {"steps7", 7, 1, 3000, layered(1000), everyStep},
    {"alike8", 8, 0, 300, layered(50000), allAlike},
    {"chunks_of_1", 7, 0, 50, layered(1), scanLike},
    {"chunks_of_7", 10, 0, 300, layered(7), scanLike},
    {"variable_chunks", 8, 1, 2000, layered(kLazVariableChunks, {1, 999, 3, 997}), scanLike},
};

LazLayout withoutTable(uint32_t chunkSize)
{
    LazLayout l = layered(chunkSize);
    l.tableMissing = true;
    return l;
}

const WholeFile kWithoutTable[] = {
    {"table_missing", 7, 0, 2000, withoutTable(300), scanLike},
    {"table_missing_extra", 10, 2, 700, withoutTable(7), asSampled},
};

// 22 cases: the two files without a table once each, at version 3, and the ten of kReaderFiles at
// versions 3 and 4. Each copy is pushed first and its version then set in place, so the table
// itself stays unchanged.
std::vector<WholeFile> readerFiles()
{
    std::vector<WholeFile> out(std::begin(kWithoutTable), std::end(kWithoutTable));
    for (const WholeFile &f : kReaderFiles)
        for (unsigned version : {3u, 4u}) {
            out.push_back(f);
            out.back().layout.itemVersion = version;
        }
    return out;
}

class LayeredFile : public ScratchTest, public testing::WithParamInterface<WholeFile> {
protected:
    bool read(const std::string &bytes, pcl::PCLPointCloud2 &cloud, std::string *why)
    {
        // The same name, without an extension, for LAS and LAZ: the reader is given a descriptor
        // and a size, so it has to tell the two apart by their contents.
        const std::string file = scratch.makeFile("in", bytes);
        const int fd = open(file.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        const bool ok = readLasCloud(fd, bytes.size(), cloud, why);
        close(fd);
        return ok;
    }
};

}  // namespace

// The LAZ reader's cloud of each file is the LAS reader's of its source, bit for bit.
TEST_P(LayeredFile, GivesTheLasReadersCloud)
{
    const WholeFile &t = GetParam();
    // Both clouds come from these same bytes, read once as they are and once compressed, so any
    // difference between them lies in the compression or its decoding.
    const std::string las = lasOf(t.format, t.extra, t.points, t.shape);
    pcl::PCLPointCloud2 fromLas, fromLaz;
    std::string why;
    ASSERT_TRUE(read(las, fromLas, &why)) << why;
    ASSERT_TRUE(read(lazFromLas(las, t.layout), fromLaz, &why)) << why;
    EXPECT_EQ(fromLaz.width, t.points);
    EXPECT_EQ(fromLaz.point_step, fromLas.point_step);
    EXPECT_EQ(fromLaz.fields.size(), fromLas.fields.size());
    EXPECT_TRUE(fromLaz.data == fromLas.data);
}

INSTANTIATE_TEST_SUITE_P(Files, LayeredFile, testing::ValuesIn(readerFiles()),
                         [](const testing::TestParamInfo<WholeFile> &i) {
                             // kReaderFiles' rows appear once per version, and without the suffix
                             // gtest would refuse the duplicate names.
                             return std::string(i.param.name) + "_v" + std::to_string(i.param.layout.itemVersion);
                         });

// ---- hostile files through the real quorvel-prep ----

namespace {

// A file of format 7 in three chunks of 1000 points, and where the middle
// chunk's parts lie.
struct HostileFile {
    const LazVlrItems items = itemsOf(7, 0, 3);
    // laz is initialized from las, so las has to be declared first. The layout's item version, 3,
    // must match that of items above, or the constructor would measure a chunk unlike the one in
    // the file.
    std::string las = lasOf(7, 0, 3000, scanLike), laz = lazFromLas(las, layered(1000));
    uint16_t length = kLasRecordLength[7];
    size_t chunk2 = 0;  // where the second chunk starts
    HostileFile()
    {
        uint32_t offset;
        memcpy(&offset, &laz[kLasPointOffset], 4);
        uint32_t lasOffset;
        memcpy(&lasOffset, &las[kLasPointOffset], 4);
        // The compressed points begin with the 8-byte offset of the chunk table, then the first
        // chunk. Its length is found by encoding the first 1000 records again. The LAS file's own
        // point offset is used to find them, as the LAZ header, with its LASzip record, puts the
        // points elsewhere.
        chunk2 = offset + 8 +
                 encodeLayeredChunk(items, (const unsigned char *)&las[lasOffset], 1000, length).size();
    }
    size_t sizeAt(unsigned layer) const { return chunk2 + length + 4 + 4 * layer; }
    uint32_t size(unsigned layer) const
    {
        uint32_t n;
        memcpy(&n, &laz[sizeAt(layer)], 4);
        return n;
    }
    size_t layerAt(unsigned layer) const
    {
        size_t at = sizeAt(kLayers7);
        for (unsigned l = 0; l < layer; l++)
            at += size(l);
        return at;
    }
};

struct HostileRow {
    const char *name;
    std::function<void(HostileFile &)> damage;
    const char *reason;  // "" when wrong values will do
};

// The damage falls on the second of three chunks, so a message naming chunk 2 shows that the
// reader got past the first and kept count. The cut at the intensity layer also takes away the
// third chunk and all that follows it.
const HostileRow kHostileFiles[] = {
    {"layer_past_the_chunk", [](HostileFile &f) { lasPut(f.laz, f.sizeAt(kLayerZ), (uint32_t)1 << 30); },
     "chunk 2 of 3: the Z layer of POINT14, of 1073741824 bytes, runs past the chunk's end"},
    {"count_above_the_chunk_size", [](HostileFile &f) { lasPut(f.laz, f.chunk2 + f.length, (uint32_t)1001); },
     "a layered chunk of 1001 points, not 1 to the 1000"},
    {"flipped_z_bytes",
     [](HostileFile &f) {
         // Bytes 10 to 29 of the layer, past its start. The sizes are not touched, so layerAt
         // gives the same place on each turn.
         for (size_t i = 10; i < 30; i++)
             f.laz[f.layerAt(kLayerZ) + i] = (char)~f.laz[f.layerAt(kLayerZ) + i];
     },
     ""},
    {"cut_in_the_middle_chunk", [](HostileFile &f) { f.laz.resize(f.layerAt(kLayerIntensity)); },
     "chunk 2 of 3: the intensity layer of POINT14, of"},
};

class LayeredHostile : public ScratchTest, public testing::WithParamInterface<HostileRow> {};

}  // namespace

TEST_P(LayeredHostile, IsRefusedOrReadNeverACrash)
{
    HostileFile f;
    GetParam().damage(f);
    scratch.makeFile("in.laz", f.laz);
    RunOptions o;
    // Runs in the scratch directory so that the file can be given as plain in.laz, the name the
    // message is expected to repeat.
    o.cwd = scratch.path();
    const RunResult r = runProgram({QUORVEL_PREP_BIN, "--up=none", "in.laz", "out.pcd"}, o);
    // A signal of 0 means the program ended by itself; a crash would be reported here even for the
    // row that accepts wrong values.
    EXPECT_EQ(r.signal, 0) << r;
    EXPECT_FALSE(r.timedOut);
    if (*GetParam().reason) {
        EXPECT_EQ(r.status(), 1) << r;
        EXPECT_NE(r.err.find("quorvel-prep: cannot read in.laz: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
    } else {
        // Flipped bytes may decode to wrong heights, with status 0, or be refused, but then only
        // with a message about the Z layer.
        EXPECT_TRUE(r.status() == 0 || r.err.find("Z layer") != std::string::npos) << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LayeredHostile, testing::ValuesIn(kHostileFiles),
                         [](const testing::TestParamInfo<HostileRow> &i) { return std::string(i.param.name); });
