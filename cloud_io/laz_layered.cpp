// SPDX-License-Identifier: BSD-3-Clause
// The decoder of LASzip's layered compressor (LAS 1.4 point formats 6-10,
// items POINT14, RGB14, RGBNIR14, WAVEPACKET14, BYTE14 of versions 3 and
// 4), for the fields the cloud keeps.
//
// Only the layers those fields need are decoded: POINT14's channel,
// returns and XY, its Z, classification and intensity, and the colour of
// RGB14 / RGBNIR14. GPS time, scan angle, user data, point source, the
// flags, near infrared, wave packets and extra bytes are skipped by their
// lengths, their bytes left zero in the records. Every length is held to
// the chunk's bytes before a layer is read, and each layer's decoder reads
// only inside its own bytes, saying when it ran out.
//
// Versions 3 and 4 differ only in what the items after POINT14 do when the
// scanner channel changes: in 3, the channel reaches them only on the
// point it changes (context 0 on the others), and a channel seen before
// goes on from the previous channel's last value; in 4, they always take
// the point's channel and that channel's own last value.
#include "laz_layered.h"

#include "laz_coder.h"
#include "little_endian.h"

#include <string.h>

#include <algorithm>

#include <memory>
#include <vector>

const char *const kPoint14LayerNames[kPoint14Layers] = {
    "channel, returns and XY", "Z", "classification", "flags", "intensity",
    "scan angle", "user data", "point source", "GPS time",
};

static bool fail(std::string *why, const std::string &reason)
{
    *why = reason;
    return false;
}

static void put16(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8);
}

static void put32(unsigned char *p, uint32_t v)
{
    put16(p, v), put16(p + 2, v >> 16);
}

// ---- the items ----

Point14 point14From(const unsigned char *r)
{
    Point14 p;
    p.x = (int32_t)le32(r), p.y = (int32_t)le32(r + 4), p.z = (int32_t)le32(r + 8);
    p.intensity = (uint16_t)(r[12] | r[13] << 8);
    p.returnNumber = r[14] & 15, p.returns = r[14] >> 4;
    p.flags = (uint8_t)((r[15] & 0x0f) | (r[15] >> 2 & 0x30));
    p.channel = r[15] >> 4 & 3;
    p.classification = r[16], p.userData = r[17];
    p.scanAngle = (int16_t)(r[18] | r[19] << 8);
    p.pointSource = (uint16_t)(r[20] | r[21] << 8);
    p.gpsTime = (uint64_t)le32(r + 22) | (uint64_t)le32(r + 26) << 32;
    return p;
}

void point14To(const Point14 &p, unsigned char *r)
{
    put32(r, (uint32_t)p.x), put32(r + 4, (uint32_t)p.y), put32(r + 8, (uint32_t)p.z);
    put16(r + 12, p.intensity);
    r[14] = (unsigned char)(p.returnNumber | p.returns << 4);
    r[15] = (unsigned char)((p.flags & 0x0f) | p.channel << 4 | (p.flags & 0x30) << 2);
    r[16] = p.classification, r[17] = p.userData;
    put16(r + 18, (uint16_t)p.scanAngle);
    put16(r + 20, p.pointSource);
    put32(r + 22, (uint32_t)p.gpsTime), put32(r + 26, (uint32_t)(p.gpsTime >> 32));
}

unsigned lazLayersOf(const LazItem &item)
{
    switch (item.type) {
    case kLazPoint14: return kPoint14Layers;
    case kLazRgb14: case kLazWavePacket14: return 1;
    case kLazRgbNir14: return 2;
    case kLazByte14: return item.size;
    default: return 0;
    }
}

uint16_t lazLayeredItemSize(uint16_t type)
{
    switch (type) {
    case kLazPoint14: return 30;
    case kLazRgb14: return 6;
    case kLazRgbNir14: return 8;
    case kLazWavePacket14: return 29;
    default: return 0;
    }
}

static std::string itemName(uint16_t type)
{
    static const char *const names[15] = {"BYTE", "SHORT", "INT", "LONG", "FLOAT", "DOUBLE", "POINT10",
                                          "GPSTIME11", "RGB12", "WAVEPACKET13", "POINT14", "RGB14",
                                          "RGBNIR14", "WAVEPACKET14", "BYTE14"};
    return type < 15 ? names[type] : "of type " + std::to_string(type);
}

// Where an item may stand in a layered record: POINT14, colour, wave
// packet, extra bytes; -1 for an item of another compressor.
static int itemRank(uint16_t type)
{
    switch (type) {
    case kLazPoint14: return 0;
    case kLazRgb14: case kLazRgbNir14: return 1;
    case kLazWavePacket14: return 2;
    case kLazByte14: return 3;
    default: return -1;
    }
}

static bool checkItem(const LazItem &item, size_t i, int lastRank, std::string *why)
{
    const std::string name = "item " + std::to_string(i + 1) + " (" + itemName(item.type) + ")";
    const int rank = itemRank(item.type);
    if (rank < 0)
        return fail(why, name + " is not one of the layered compressor's (POINT14, RGB14, RGBNIR14, "
                                "WAVEPACKET14, BYTE14)");
    if ((i == 0) != (rank == 0) || rank <= lastRank)
        return fail(why, name + " is out of place: a layered record is POINT14, then at most one each of "
                                "RGB14 or RGBNIR14, WAVEPACKET14 and BYTE14, in that order");
    if (item.version != 3 && item.version != 4)
        return fail(why, name + " of version " + std::to_string(item.version) +
                             ": the layered compressor's items are of versions 3 and 4");
    const uint16_t size = lazLayeredItemSize(item.type);
    if (item.type == kLazByte14 ? item.size == 0 : item.size != size)
        return fail(why, name + " of " + std::to_string(item.size) + " bytes, not " +
                             (size ? std::to_string(size) : std::string("1 or more")));
    return true;
}

bool checkLayeredItems(const LazVlrItems &vlr, uint32_t recordLength, std::string *why)
{
    if (vlr.items.empty())
        return fail(why, "the LASzip record lists no items");
    uint64_t bytes = 0;
    int rank = -1;
    for (size_t i = 0; i < vlr.items.size(); i++) {
        if (!checkItem(vlr.items[i], i, rank, why))
            return false;
        rank = itemRank(vlr.items[i].type);
        bytes += vlr.items[i].size;
    }
    if (bytes != recordLength)
        return fail(why, "the LASzip items take " + std::to_string(bytes) + " bytes of a point, not its record length of " +
                             std::to_string(recordLength));
    return true;
}

// ---- the contexts ----

// Returns r of n, serialised and merged into six classes: the few
// combinations of correct numbering apart, the rest (r or n 0, r past n)
// beside them.
static const uint8_t kReturnMap[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

uint32_t lazReturnMap(uint32_t n, uint32_t r)
{
    return kReturnMap[n & 15][r & 15];
}

uint32_t lazReturnLevel(uint32_t n, uint32_t r)
{
    const uint32_t level = n > r ? n - r : r - n;
    return level < 7 ? level : 7;
}

// ---- the chunk's layout ----

namespace {

// A layer's bytes, `at` bytes past the chunk's start.
struct Span {
    uint64_t at;
    uint32_t bytes;
};

// A chunk's parts, every layer within its bytes.
struct ChunkLayout {
    uint32_t count;                     // the points the chunk holds
    std::vector<Span> layers;           // every item's, in order
    std::vector<size_t> itemLayer;      // the index of each item's first layer
    uint64_t end;                       // just past the last layer
};

}  // namespace

static std::string layerName(const LazItem &item, size_t layer)
{
    const std::string of = " layer of " + itemName(item.type);
    switch (item.type) {
    case kLazPoint14: return std::string("the ") + kPoint14LayerNames[layer] + of;
    case kLazRgbNir14: return layer ? "the near infrared" + of : "the colour" + of;
    case kLazRgb14: return "the colour" + of;
    case kLazByte14: return "extra byte " + std::to_string(layer + 1) + "'s" + of;
    default: return "the" + of;
    }
}

static std::string bytes(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The byte counts of the layers at p (`at` bytes into the chunk), each
// held to the chunk's `have` bytes.
static bool readLayerSizes(const LazVlrItems &vlr, const unsigned char *p, uint64_t at, uint64_t have,
                           ChunkLayout &c, std::string *why)
{
    size_t k = 0;
    for (size_t i = 0; i < vlr.items.size(); i++)
        for (size_t l = 0; l < lazLayersOf(vlr.items[i]); l++, k++, p += 4) {
            const uint32_t n = le32(p);
            if (n > have - at)
                return fail(why, layerName(vlr.items[i], l) + ", of " + bytes(n) + ", runs past the chunk's end (" +
                                     bytes(have - at) + " left)");
            c.layers[k] = {at, n};
            at += n;
        }
    c.end = at;
    return true;
}

/* The layout from the chunk's head [begin, end), the chunk's first bytes,
 * of a chunk of `have` bytes in all (as many or more). */
static bool parseLayout(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
                        uint64_t have, uint32_t recordLength, ChunkLayout &c, std::string *why)
{
    const size_t held = (size_t)(end - begin);
    if (held < (uint64_t)recordLength + 4)
        return fail(why, "the layered chunk of " + bytes(have) + " ends before its first point and point count");
    c.count = le32(begin + recordLength);
    size_t layers = 0;
    for (const LazItem &item : vlr.items)
        c.itemLayer.push_back(layers), layers += lazLayersOf(item);
    c.layers.assign(layers, Span{0, 0});
    const size_t sizes = recordLength + 4;
    if (held - sizes < 4 * layers)
        return fail(why, "the layered chunk of " + bytes(have) + " ends inside the byte counts of its " +
                             std::to_string(layers) + " layers");
    return readLayerSizes(vlr, begin + sizes, sizes + 4 * layers, have, c, why);
}

size_t lazLayeredHeadBytes(const LazVlrItems &vlr, uint32_t recordLength)
{
    size_t layers = 0;
    for (const LazItem &item : vlr.items)
        layers += lazLayersOf(item);
    return recordLength + 4 + 4 * layers;
}

bool layeredChunkBytes(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
                       uint32_t recordLength, uint64_t *n, std::string *why)
{
    ChunkLayout c;
    if (!checkLayeredItems(vlr, recordLength, why) ||
        !parseLayout(vlr, begin, end, (uint64_t)(end - begin), recordLength, c, why))
        return false;
    *n = c.end;
    return true;
}

// ---- POINT14 ----

namespace {

// The models and predictions of one scanner channel, for the layers decoded.
struct Point14Context {
    explicit Point14Context(const Point14 &from);
    Point14 last;  // the channel's last point
    LazLazyModel changed[8], channel, returns[16], returnNumber[16], returnNumberSameTime;
    LazIntegerDecoder dx{32, 2}, dy{32, 22}, z{32, 20}, intensity{16, 4};
    laz::Median5 xMedian[12], yMedian[12];
    int32_t lastZ[8];
    uint16_t lastIntensity[8];
    LazLazyModel classification[64];
};

struct Point14Decoding {
    std::unique_ptr<Point14Context> contexts[kLazChannels];
    unsigned current = 0;
    bool v4 = false;
    LazDecoder *layers[kPoint14Layers] = {};  // null: skipped, or empty in this chunk
};

}  // namespace

Point14Context::Point14Context(const Point14 &from) : last(from)
{
    last.gpsChanged = false;
    dx.init(), dy.init(), z.init(), intensity.init();
    for (int i = 0; i < 8; i++)
        lastZ[i] = from.z, lastIntensity[i] = from.intensity;
}

// Single, first, last or intermediate return (LASzip's cpr: 3, 2, 1, 0).
static uint32_t returnKind(uint32_t n, uint32_t r)
{
    return (r == 1 ? 2 : 0) + (r >= n ? 1 : 0);
}

// The context of the change bits: the last point's first (1) and last (2)
// return, and whether its time had changed (4).
static uint32_t changeContext(const Point14 &last)
{
    return (last.returnNumber == 1) + (last.returnNumber >= last.returns ? 2 : 0) + (last.gpsChanged ? 4 : 0);
}

// The channel a change bit moves to, the new channel's context made from
// the last point of the one left.
static Point14Context *switchChannel(Point14Decoding &s, LazDecoder &xy)
{
    Point14Context &from = *s.contexts[s.current];
    const unsigned to = (s.current + xy.decodeSymbol(from.channel.of(3)) + 1) % kLazChannels;
    if (!s.contexts[to])
        s.contexts[to].reset(new Point14Context(from.last));
    s.current = to;
    s.contexts[to]->last.channel = (uint8_t)to;
    return s.contexts[to].get();
}

// Number of returns when it changed; the return number as the change bits
// say: the same, one up, one down (mod 16), or coded.
static void decodeReturns(Point14Context &c, LazDecoder &xy, uint32_t changed, bool timeChanged)
{
    Point14 &p = c.last;
    if (changed & 4)
        p.returns = (uint8_t)xy.decodeSymbol(c.returns[p.returns].of(16));
    switch (changed & 3) {
    case 1: p.returnNumber = (p.returnNumber + 1) % 16; break;
    case 2: p.returnNumber = (p.returnNumber + 15) % 16; break;
    case 3:
        if (timeChanged)
            p.returnNumber = (uint8_t)xy.decodeSymbol(c.returnNumber[p.returnNumber].of(16));
        else
            p.returnNumber = (uint8_t)((p.returnNumber + xy.decodeSymbol(c.returnNumberSameTime.of(13)) + 2) % 16);
        break;
    }
}

static int32_t wrapAdd(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

// X and Y as differences from the channel's last point, predicted by the
// median of the last five differences of the same return class.
static void decodeXY(Point14Context &c, LazDecoder &xy, bool timeChanged)
{
    Point14 &p = c.last;
    const uint32_t n = p.returns, m = lazReturnMap(n, p.returnNumber) << 1 | timeChanged;
    const int32_t dx = c.dx.decompress(xy, c.xMedian[m].get(), n == 1);
    p.x = wrapAdd(p.x, dx);
    c.xMedian[m].add(dx);
    const uint32_t k = c.dx.k();
    const int32_t dy = c.dy.decompress(xy, c.yMedian[m].get(), (n == 1) + (k < 20 ? k & ~1u : 20));
    p.y = wrapAdd(p.y, dy);
    c.yMedian[m].add(dy);
}

// Z predicted by the last Z of the same level of penetration, in the
// context of how much X and Y moved.
static void decodeZ(Point14Context &c, LazDecoder &d)
{
    Point14 &p = c.last;
    const uint32_t k = (c.dx.k() + c.dy.k()) / 2, level = lazReturnLevel(p.returns, p.returnNumber);
    p.z = c.z.decompress(d, c.lastZ[level], (p.returns == 1) + (k < 18 ? k & ~1u : 18));
    c.lastZ[level] = p.z;
}

// The class byte, by the last class and whether the point is a single return.
static void decodeClassification(Point14Context &c, LazDecoder &d)
{
    Point14 &p = c.last;
    const uint32_t at = (p.classification & 0x1f) << 1 | (returnKind(p.returns, p.returnNumber) == 3);
    p.classification = (uint8_t)d.decodeSymbol(c.classification[at].of(256));
}

// Intensity predicted by the last of the same return kind and time change.
static void decodeIntensity(Point14Context &c, LazDecoder &d, bool timeChanged)
{
    Point14 &p = c.last;
    const uint32_t kind = returnKind(p.returns, p.returnNumber), at = kind << 1 | timeChanged;
    p.intensity = (uint16_t)c.intensity.decompress(d, c.lastIntensity[at], kind);
    c.lastIntensity[at] = p.intensity;
}

// One point's POINT14 fields from the layers decoded; the context the
// items after it take.
static unsigned decodePoint14(Point14Decoding &s)
{
    LazDecoder &xy = *s.layers[kLayerReturnsXY];
    Point14Context *c = s.contexts[s.current].get();
    const uint32_t changed = xy.decodeSymbol(c->changed[changeContext(c->last)].of(128));
    const bool switched = changed & 0x40;
    if (switched)
        c = switchChannel(s, xy);
    const bool timeChanged = changed & 0x10;
    decodeReturns(*c, xy, changed, timeChanged);
    decodeXY(*c, xy, timeChanged);
    if (LazDecoder *d = s.layers[kLayerZ])
        decodeZ(*c, *d);
    if (LazDecoder *d = s.layers[kLayerClassification])
        decodeClassification(*c, *d);
    if (LazDecoder *d = s.layers[kLayerIntensity])
        decodeIntensity(*c, *d, timeChanged);
    c->last.gpsChanged = timeChanged;
    return s.v4 || switched ? s.current : 0;
}

// The fields decoded into the record: coordinates, intensity, returns,
// the channel (its flags left zero) and the class.
static void putPoint14(const Point14 &p, unsigned char *r)
{
    put32(r, (uint32_t)p.x), put32(r + 4, (uint32_t)p.y), put32(r + 8, (uint32_t)p.z);
    put16(r + 12, p.intensity);
    r[14] = (unsigned char)(p.returnNumber | p.returns << 4);
    r[15] = (unsigned char)(p.channel << 4);
    r[16] = p.classification;
}

// ---- RGB14, and the colour of RGBNIR14 ----

namespace {

struct RgbContext {
    explicit RgbContext(const uint16_t *from) { memcpy(last, from, sizeof last); }
    uint16_t last[3];
    LazLazyModel used, diff[6];
};

struct RgbDecoding {
    std::unique_ptr<RgbContext> contexts[kLazChannels];
    unsigned current = 0;
    bool v4 = false;
    LazDecoder *layer = nullptr;  // null: empty in this chunk
};

}  // namespace

static uint32_t colourSymbol(RgbContext &c, LazDecoder &d, unsigned model)
{
    return d.decodeSymbol(c.diff[model].of(256));
}

// Red's byte at shift (0 low, 8 high): the last one, or it plus a change.
static uint32_t decodeRed(RgbContext &c, LazDecoder &d, uint32_t sym, const uint16_t *last, unsigned shift)
{
    const uint32_t bit = shift ? 1 : 0, was = last[0] >> shift & 255;
    return sym & 1u << bit ? (uint8_t)(colourSymbol(c, d, bit) + was) : was;
}

// Green's and blue's bytes at shift, predicted by red's change there.
static void decodeGreenBlue(RgbContext &c, LazDecoder &d, uint32_t sym, const uint16_t *last, unsigned shift,
                            uint16_t *rgb)
{
    const uint32_t bit = shift ? 1 : 0;
    const int32_t lastRed = last[0] >> shift & 255, lastGreen = last[1] >> shift & 255,
                  lastBlue = last[2] >> shift & 255;
    int32_t diff = (rgb[0] >> shift & 255) - lastRed, green = lastGreen, blue = lastBlue;
    if (sym & 4u << bit)
        green = (uint8_t)(colourSymbol(c, d, 2 + bit) + lazClampByte(diff + lastGreen));
    if (sym & 16u << bit) {
        diff = (diff + green - lastGreen) / 2;
        blue = (uint8_t)(colourSymbol(c, d, 4 + bit) + lazClampByte(diff + lastBlue));
    }
    rgb[1] = (uint16_t)(rgb[1] | green << shift);
    rgb[2] = (uint16_t)(rgb[2] | blue << shift);
}

// One colour over last: which bytes changed (bit 6: green and blue differ
// from red), then the changes.
static void decodeColour(RgbContext &c, LazDecoder &d, uint16_t *last)
{
    const uint32_t sym = d.decodeSymbol(c.used.of(128));
    uint16_t rgb[3];
    rgb[0] = (uint16_t)(decodeRed(c, d, sym, last, 0) | decodeRed(c, d, sym, last, 8) << 8);
    if (sym & 0x40) {
        rgb[1] = rgb[2] = 0;
        decodeGreenBlue(c, d, sym, last, 0, rgb);
        decodeGreenBlue(c, d, sym, last, 8, rgb);
    } else {
        rgb[1] = rgb[2] = rgb[0];
    }
    memcpy(last, rgb, sizeof rgb);
}

// The point's colour in the context POINT14 gave: on a change of context,
// a new one starts from the last colour; one seen before goes on from its
// own last colour in version 4, from the last colour decoded in 3.
static const uint16_t *decodeRgb(RgbDecoding &s, unsigned context)
{
    uint16_t *last = s.contexts[s.current]->last;
    if (context != s.current) {
        s.current = context;
        if (!s.contexts[context]) {
            s.contexts[context].reset(new RgbContext(last));
            last = s.contexts[context]->last;
        } else if (s.v4) {
            last = s.contexts[context]->last;
        }
    }
    if (s.layer)
        decodeColour(*s.contexts[s.current], *s.layer, last);
    return last;
}

static void putRgb(const uint16_t *rgb, unsigned char *r)
{
    put16(r, rgb[0]), put16(r + 2, rgb[1]), put16(r + 4, rgb[2]);
}

// ---- the chunk ----

namespace {

// The decoders of a chunk's layers, and what each item reads from them.
struct LayeredChunk {
    std::vector<std::unique_ptr<LazDecoder>> decoders;
    std::vector<std::string> names;  // of each decoder's layer
    Point14Decoding point;
    RgbDecoding rgb;
    bool hasRgb = false;
    uint32_t rgbAt = 0;  // the colour's offset in the record
    size_t rgbItem = 0;
};

}  // namespace

struct LazLayeredReader::State {
    LazVlrItems vlr;
    ChunkLayout layout;
    std::vector<unsigned char> first;  // the first record, raw
    const unsigned char *begin = nullptr;  // the chunk, when held whole
    LazLayerFiles *files = nullptr;
    uint32_t recordLength = 0, next = 0;  // the next point to decode
    std::unique_ptr<LayeredChunk> k;
};

// A started decoder of the layer, or null when it is empty (unless asked
// for even then): its bytes held, or read through the files.
static LazDecoder *startLayer(LazLayeredReader::State &s, const Span &span, const std::string &name,
                              bool evenEmpty = false)
{
    if (span.bytes == 0 && !evenEmpty)
        return nullptr;
    LayeredChunk &k = *s.k;
    if (s.files)
        k.decoders.emplace_back(new LazDecoder(nullptr, nullptr, s.files->open(span.at, span.bytes)));
    else
        k.decoders.emplace_back(new LazDecoder(s.begin + span.at, s.begin + span.at + span.bytes));
    k.names.push_back(name);
    k.decoders.back()->start();
    return k.decoders.back().get();
}

// The layers the cloud needs: POINT14's first (read even when empty, so
// that a chunk of several points without it is refused), Z,
// classification and intensity; the colour.
static void startLayers(LazLayeredReader::State &s)
{
    static const unsigned kNeeded[] = {kLayerZ, kLayerClassification, kLayerIntensity};
    const LazVlrItems &vlr = s.vlr;
    const ChunkLayout &c = s.layout;
    LayeredChunk &k = *s.k;
    const LazItem &point = vlr.items[0];
    k.point.layers[kLayerReturnsXY] = startLayer(s, c.layers[0], layerName(point, kLayerReturnsXY), true);
    for (unsigned l : kNeeded)
        k.point.layers[l] = startLayer(s, c.layers[l], layerName(point, l));
    if (k.hasRgb)
        k.rgb.layer = startLayer(s, c.layers[c.itemLayer[k.rgbItem]], layerName(vlr.items[k.rgbItem], 0));
}

// The item of colour, if any, and where it lies in the record.
static void findColour(const LazVlrItems &vlr, LayeredChunk &k)
{
    uint32_t at = 0;
    for (size_t i = 0; i < vlr.items.size(); at += vlr.items[i].size, i++)
        if (vlr.items[i].type == kLazRgb14 || vlr.items[i].type == kLazRgbNir14) {
            k.hasRgb = true, k.rgbAt = at, k.rgbItem = i;
            k.rgb.v4 = vlr.items[i].version == 4;
        }
}

// The first point, raw: the contexts of its channel start from it.
static void takeFirst(LayeredChunk &k, const unsigned char *raw, unsigned char *record)
{
    const Point14 p = point14From(raw);
    k.point.current = k.rgb.current = p.channel;
    k.point.contexts[p.channel].reset(new Point14Context(p));
    putPoint14(p, record);
    if (k.hasRgb) {
        const uint16_t rgb[3] = {(uint16_t)(raw[k.rgbAt] | raw[k.rgbAt + 1] << 8),
                                 (uint16_t)(raw[k.rgbAt + 2] | raw[k.rgbAt + 3] << 8),
                                 (uint16_t)(raw[k.rgbAt + 4] | raw[k.rgbAt + 5] << 8)};
        k.rgb.contexts[p.channel].reset(new RgbContext(rgb));
        putRgb(rgb, record + k.rgbAt);
    }
}

// A layer whose decoder ran past its bytes was damaged, or cut short.
static bool checkLayers(const LayeredChunk &k, uint32_t count, std::string *why)
{
    for (size_t i = 0; i < k.decoders.size(); i++)
        if (k.decoders[i]->overran())
            return fail(why, k.names[i] + " ends before the chunk's " + std::to_string(count) +
                                 " points: the compressed points are damaged");
    return true;
}

LazLayeredReader::LazLayeredReader() : s_(new State) {}
LazLayeredReader::~LazLayeredReader() {}

bool LazLayeredReader::begin(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
                             uint64_t chunkBytes, uint64_t most, uint32_t recordLength, LazLayerFiles *files,
                             std::string *why)
{
    State &s = *s_;
    s.layout = ChunkLayout();
    if (!files)
        chunkBytes = (uint64_t)(end - begin);
    if (!checkLayeredItems(vlr, recordLength, why) ||
        !parseLayout(vlr, begin, end, chunkBytes, recordLength, s.layout, why))
        return false;
    if (s.layout.count == 0 || s.layout.count > most)
        return fail(why, "a layered chunk of " + std::to_string(s.layout.count) + " points, not 1 to the " +
                             std::to_string(most) + " it may hold");
    s.vlr = vlr;
    s.first.assign(begin, begin + recordLength);
    s.begin = files ? nullptr : begin;
    s.files = files;
    s.recordLength = recordLength;
    s.next = 0;
    s.k.reset(new LayeredChunk);
    s.k->point.v4 = vlr.items[0].version == 4;
    findColour(vlr, *s.k);
    return true;
}

uint32_t LazLayeredReader::count() const
{
    return s_->layout.count;
}

uint64_t LazLayeredReader::bytes() const
{
    return s_->layout.end;
}

/* The first point raw, the layers started after it (when there are more);
 * then each point from the layers, each item at its place in the record. */
bool LazLayeredReader::read(uint64_t n, unsigned char *records, std::string *why)
{
    State &s = *s_;
    LayeredChunk &k = *s.k;
    n = std::min<uint64_t>(n, s.layout.count - s.next);
    memset(records, 0, (size_t)n * s.recordLength);
    unsigned char *r = records;
    if (n > 0 && s.next == 0) {
        takeFirst(k, s.first.data(), r);
        if (s.layout.count > 1)
            startLayers(s);
        r += s.recordLength, s.next = 1, n--;
    }
    for (uint64_t i = 0; i < n; i++, r += s.recordLength) {
        const unsigned context = decodePoint14(k.point);
        putPoint14(k.point.contexts[k.point.current]->last, r);
        if (k.hasRgb)
            putRgb(decodeRgb(k.rgb, context), r + k.rgbAt);
    }
    s.next += (uint32_t)n;
    return checkLayers(k, s.layout.count, why);
}

bool decodeLayeredChunk(const LazVlrItems &vlr, const unsigned char *begin, const unsigned char *end,
                        uint64_t points, uint32_t recordLength, unsigned char *records,
                        uint64_t *decoded, std::string *why)
{
    LazLayeredReader reader;
    if (!reader.begin(vlr, begin, end, 0, points, recordLength, nullptr, why) ||
        !reader.read(reader.count(), records, why))
        return false;
    *decoded = reader.count();
    return true;
}
