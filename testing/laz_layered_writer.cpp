// SPDX-License-Identifier: BSD-3-Clause
// The tests' encoder of LASzip's layered compressor (LAS 1.4 point
// formats 6-10): every layer of POINT14, RGB14, RGBNIR14, WAVEPACKET14 and
// BYTE14, versions 3 and 4, so that a decoder that reads every layer
// (laz-perf) reads the chunks back whole.
//
// A layer whose values never change from the first point is left empty
// (its decoder then keeps the first point's), as LASzip's writer leaves
// it; POINT14's first two layers are always written. GPS times are
// compared as bits, not as doubles, so that -0 after 0, or a NaN, is
// coded as it is.
#include "laz_writer.h"

#include "laz_layered.h"

#include <string.h>

#include <memory>
#include <vector>

static void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s += (char)(v >> 8 * i);
}

static int32_t wrapSub(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a - (uint32_t)b);
}

static int32_t wrapMul(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a * (uint32_t)b);
}

// One layer's encoder, and whether its values changed in the chunk.
struct Layer {
    LazEncoder enc;
    bool changed = false;
};

// The context an item after POINT14 codes a point in, as the decoders
// take it: a new channel starts from the last values coded; one seen
// before goes on from its own last values in version 4, from the last
// values coded in 3. Returns the context whose last values predict.
template <class C>
static C *lastOwner(std::unique_ptr<C> (&contexts)[kLazChannels], unsigned &current, unsigned context, bool v4)
{
    C *last = contexts[current].get();
    if (context == current)
        return last;
    current = context;
    if (!contexts[context]) {
        contexts[context].reset(new C(last->last));
        return contexts[context].get();
    }
    return v4 ? contexts[context].get() : last;
}

// ---- POINT14 ----

namespace {

// The GPS time sequences of a channel: up to four interleaved runs of
// times, each with its last time and difference.
struct GpsTimes {
    unsigned last = 0, next = 0;
    uint64_t times[4] = {0, 0, 0, 0};
    int32_t diffs[4] = {0, 0, 0, 0};
    int32_t extremes[4] = {0, 0, 0, 0};  // multipliers out of range in a row
};

struct Point14Coder {
    explicit Point14Coder(const Point14 &from);
    Point14 last;
    LazLazyModel changed[8], channel, returns[16], returnNumber[16], returnNumberSameTime;
    LazIntegerEncoder dx{32, 2}, dy{32, 22}, z{32, 20}, intensity{16, 4}, scanAngle{16, 2}, pointSource{16},
        gps{32, 9};
    laz::Median5 xMedian[12], yMedian[12];
    int32_t lastZ[8];
    uint16_t lastIntensity[8];
    LazLazyModel classification[64], flags[64], userData[64], gpsMulti, gpsZeroDiff;
    GpsTimes times;
};

struct Point14Encoding {
    std::unique_ptr<Point14Coder> contexts[kLazChannels];
    unsigned current = 0;
    bool v4 = false;
    Layer layers[kPoint14Layers];
};

}  // namespace

Point14Coder::Point14Coder(const Point14 &from) : last(from)
{
    last.gpsChanged = false;
    dx.init(), dy.init(), z.init(), intensity.init(), scanAngle.init(), pointSource.init(), gps.init();
    for (int i = 0; i < 8; i++)
        lastZ[i] = from.z, lastIntensity[i] = from.intensity;
    times.times[0] = from.gpsTime;
}

static uint32_t returnKind(uint32_t n, uint32_t r)
{
    return (r == 1 ? 2 : 0) + (r >= n ? 1 : 0);
}

static uint32_t changeContext(const Point14 &last)
{
    return (last.returnNumber == 1) + (last.returnNumber >= last.returns ? 2 : 0) + (last.gpsChanged ? 4 : 0);
}

// How r follows the last return number: same 0, one up 1, one down 2 (mod 16), else 3.
static uint32_t returnChange(uint32_t last, uint32_t r)
{
    return r == last ? 0 : r == (last + 1) % 16 ? 1 : r == (last + 15) % 16 ? 2 : 3;
}

// The seven change bits of p against the last point of its channel.
static uint32_t changeBits(const Point14 &p, const Point14 &last, bool switched)
{
    return (uint32_t)switched << 6 | (uint32_t)(p.pointSource != last.pointSource) << 5 |
           (uint32_t)(p.gpsTime != last.gpsTime) << 4 | (uint32_t)(p.scanAngle != last.scanAngle) << 3 |
           (uint32_t)(p.returns != last.returns) << 2 | returnChange(last.returnNumber, p.returnNumber);
}

static Point14Coder *encodeSwitch(Point14Encoding &s, LazEncoder &xy, unsigned to)
{
    Point14Coder &from = *s.contexts[s.current];
    xy.encodeSymbol(from.channel.of(3), (to + kLazChannels - s.current - 1) % kLazChannels);
    if (!s.contexts[to])
        s.contexts[to].reset(new Point14Coder(from.last));
    s.current = to;
    return s.contexts[to].get();
}

static void encodeReturns(Point14Coder &c, LazEncoder &xy, uint32_t changed, const Point14 &p)
{
    if (changed & 4)
        xy.encodeSymbol(c.returns[c.last.returns].of(16), p.returns);
    if ((changed & 3) != 3)
        return;
    if (changed & 0x10)
        xy.encodeSymbol(c.returnNumber[c.last.returnNumber].of(16), p.returnNumber);
    else
        xy.encodeSymbol(c.returnNumberSameTime.of(13), (p.returnNumber + 16 - c.last.returnNumber + 14) % 16);
}

static void encodeXY(Point14Coder &c, LazEncoder &xy, const Point14 &p, bool timeChanged)
{
    const uint32_t n = p.returns, m = lazReturnMap(n, p.returnNumber) << 1 | timeChanged;
    const int32_t dx = wrapSub(p.x, c.last.x), dy = wrapSub(p.y, c.last.y);
    c.dx.compress(xy, c.xMedian[m].get(), dx, n == 1);
    c.xMedian[m].add(dx);
    const uint32_t k = c.dx.k();
    c.dy.compress(xy, c.yMedian[m].get(), dy, (n == 1) + (k < 20 ? k & ~1u : 20));
    c.yMedian[m].add(dy);
}

static void encodeZ(Point14Coder &c, LazEncoder &e, const Point14 &p)
{
    const uint32_t k = (c.dx.k() + c.dy.k()) / 2, level = lazReturnLevel(p.returns, p.returnNumber);
    c.z.compress(e, c.lastZ[level], p.z, (p.returns == 1) + (k < 18 ? k & ~1u : 18));
    c.lastZ[level] = p.z;
}

// The layers of one byte each: classification, flags, user data.
static void encodeBytes(Point14Coder &c, Layer *layers, const Point14 &p)
{
    const uint32_t at = (c.last.classification & 0x1f) << 1 | (returnKind(p.returns, p.returnNumber) == 3);
    layers[kLayerClassification].enc.encodeSymbol(c.classification[at].of(256), p.classification);
    layers[kLayerClassification].changed |= p.classification != c.last.classification;
    layers[kLayerFlags].enc.encodeSymbol(c.flags[c.last.flags].of(64), p.flags);
    layers[kLayerFlags].changed |= p.flags != c.last.flags;
    layers[kLayerUserData].enc.encodeSymbol(c.userData[c.last.userData / 4].of(256), p.userData);
    layers[kLayerUserData].changed |= p.userData != c.last.userData;
}

static void encodeIntensity(Point14Coder &c, Layer &l, const Point14 &p, bool timeChanged)
{
    const uint32_t kind = returnKind(p.returns, p.returnNumber), at = kind << 1 | timeChanged;
    c.intensity.compress(l.enc, c.lastIntensity[at], p.intensity, kind);
    c.lastIntensity[at] = p.intensity;
    l.changed |= p.intensity != c.last.intensity;
}

// Scan angle and point source, coded only on the points where they change.
static void encodeAngleAndSource(Point14Coder &c, Layer *layers, const Point14 &p, bool timeChanged)
{
    if (p.scanAngle != c.last.scanAngle) {
        c.scanAngle.compress(layers[kLayerScanAngle].enc, c.last.scanAngle, p.scanAngle, timeChanged);
        layers[kLayerScanAngle].changed = true;
    }
    if (p.pointSource != c.last.pointSource) {
        c.pointSource.compress(layers[kLayerPointSource].enc, c.last.pointSource, p.pointSource);
        layers[kLayerPointSource].changed = true;
    }
}

static bool fits32(int64_t d)
{
    return d == (int64_t)(int32_t)d;
}

static int64_t timeDiff(uint64_t a, uint64_t b)
{
    return (int64_t)(a - b);
}

// A time of no sequence near it: the high half predicted by the current
// sequence's, the low half raw; it starts a sequence of its own.
static void startSequence(Point14Coder &c, LazEncoder &e, uint64_t t)
{
    GpsTimes &g = c.times;
    c.gps.compress(e, (int32_t)(g.times[g.last] >> 32), (int32_t)(t >> 32), 8);
    e.writeInt((uint32_t)t);
    g.next = (g.next + 1) & 3;
    g.last = g.next;
    g.diffs[g.last] = 0, g.extremes[g.last] = 0;
    g.times[g.last] = t;
}

// The other sequence (1-3 after the current one) t lies within 32 bits of, or 0.
static unsigned nearSequence(const GpsTimes &g, uint64_t t)
{
    for (unsigned i = 1; i < 4; i++)
        if (fits32(timeDiff(t, g.times[(g.last + i) & 3])))
            return i;
    return 0;
}

static void encodeGpsTime(Point14Coder &c, LazEncoder &e, uint64_t t);

// After a difference of 0: the new difference, another sequence, or a new one.
static void encodeAfterZero(Point14Coder &c, LazEncoder &e, uint64_t t)
{
    GpsTimes &g = c.times;
    const int64_t d = timeDiff(t, g.times[g.last]);
    if (fits32(d)) {
        e.encodeSymbol(c.gpsZeroDiff.of(5), 0);
        c.gps.compress(e, 0, (int32_t)d, 0);
        g.diffs[g.last] = (int32_t)d, g.extremes[g.last] = 0;
        g.times[g.last] = t;
    } else if (unsigned i = nearSequence(g, t)) {
        e.encodeSymbol(c.gpsZeroDiff.of(5), i + 1);
        g.last = (g.last + i) & 3;
        encodeGpsTime(c, e, t);
    } else {
        e.encodeSymbol(c.gpsZeroDiff.of(5), 1);
        startSequence(c, e, t);
    }
}

// A multiplier out of range, or 0: after four in a row their difference
// becomes the sequence's.
static void countExtreme(GpsTimes &g, int32_t d)
{
    if (++g.extremes[g.last] > 3)
        g.diffs[g.last] = d, g.extremes[g.last] = 0;
}

// The difference d as a multiple of the last difference, and its residual.
static void encodeMultiple(Point14Coder &c, LazEncoder &e, int32_t d)
{
    GpsTimes &g = c.times;
    const int32_t was = g.diffs[g.last];
    float ratio = (float)d / (float)was;
    ratio = ratio > 1e6f ? 1e6f : ratio < -1e6f ? -1e6f : ratio;
    const int32_t multi = ratio >= 0 ? (int32_t)(ratio + 0.5) : (int32_t)(ratio - 0.5);
    LazSymbolModel &m = c.gpsMulti.of(515);
    if (multi == 1) {
        e.encodeSymbol(m, 1);
        c.gps.compress(e, was, d, 1);
        g.extremes[g.last] = 0;
    } else if (multi > 1 && multi < 500) {
        e.encodeSymbol(m, (uint32_t)multi);
        c.gps.compress(e, wrapMul(multi, was), d, multi < 10 ? 2 : 3);
    } else if (multi >= 500) {
        e.encodeSymbol(m, 500);
        c.gps.compress(e, wrapMul(500, was), d, 4);
        countExtreme(g, d);
    } else if (multi < 0 && multi > -10) {
        e.encodeSymbol(m, (uint32_t)(500 - multi));
        c.gps.compress(e, wrapMul(multi, was), d, 5);
    } else if (multi < 0) {
        e.encodeSymbol(m, 510);
        c.gps.compress(e, wrapMul(-10, was), d, 6);
        countExtreme(g, d);
    } else {
        e.encodeSymbol(m, 0);
        c.gps.compress(e, 0, d, 7);
        countExtreme(g, d);
    }
}

// After a difference other than 0: a multiple of it, another sequence, or a new one.
static void encodeAfterDiff(Point14Coder &c, LazEncoder &e, uint64_t t)
{
    GpsTimes &g = c.times;
    const int64_t d = timeDiff(t, g.times[g.last]);
    if (fits32(d)) {
        encodeMultiple(c, e, (int32_t)d);
        g.times[g.last] = t;
    } else if (unsigned i = nearSequence(g, t)) {
        e.encodeSymbol(c.gpsMulti.of(515), 511 + i);
        g.last = (g.last + i) & 3;
        encodeGpsTime(c, e, t);
    } else {
        e.encodeSymbol(c.gpsMulti.of(515), 511);
        startSequence(c, e, t);
    }
}

static void encodeGpsTime(Point14Coder &c, LazEncoder &e, uint64_t t)
{
    if (c.times.diffs[c.times.last] == 0)
        encodeAfterZero(c, e, t);
    else
        encodeAfterDiff(c, e, t);
}

// One point into every POINT14 layer; the context the items after it take.
static unsigned encodePoint14(Point14Encoding &s, const Point14 &p)
{
    Point14Coder *c = s.contexts[s.current].get();
    const bool switched = p.channel != s.current;
    const Point14 &last = switched && s.contexts[p.channel] ? s.contexts[p.channel]->last : c->last;
    const uint32_t changed = changeBits(p, last, switched);
    const bool timeChanged = changed & 0x10;
    LazEncoder &xy = s.layers[kLayerReturnsXY].enc;
    xy.encodeSymbol(c->changed[changeContext(c->last)].of(128), changed);
    if (switched)
        c = encodeSwitch(s, xy, p.channel);
    encodeReturns(*c, xy, changed, p);
    encodeXY(*c, xy, p, timeChanged);
    encodeZ(*c, s.layers[kLayerZ].enc, p);
    encodeBytes(*c, s.layers, p);
    encodeIntensity(*c, s.layers[kLayerIntensity], p, timeChanged);
    encodeAngleAndSource(*c, s.layers, p, timeChanged);
    if (timeChanged) {
        encodeGpsTime(*c, s.layers[kLayerGpsTime].enc, p.gpsTime);
        s.layers[kLayerGpsTime].changed = true;
    }
    c->last = p;
    c->last.gpsChanged = timeChanged;
    return s.v4 || switched ? s.current : 0;
}

// ---- RGB14 and RGBNIR14 ----

namespace {

struct RgbCoder {
    explicit RgbCoder(const uint16_t *from) { memcpy(last, from, sizeof last); }
    uint16_t last[4];  // red, green, blue, near infrared
    LazLazyModel used, diff[6], nirUsed, nirDiff[2];
};

}  // namespace

static uint32_t byteAt(uint32_t v, unsigned shift)
{
    return v >> shift & 255;
}

// Which bytes of the colour changed (bits 0-5: red, green, blue low and
// high) and whether green and blue differ from red (bit 6).
static uint32_t colourBits(const uint16_t *rgb, const uint16_t *last)
{
    uint32_t sym = 0;
    for (unsigned i = 0; i < 6; i++)
        sym |= (uint32_t)(byteAt(rgb[i / 2], i % 2 * 8) != byteAt(last[i / 2], i % 2 * 8)) << i;
    return sym | (uint32_t)(rgb[1] != rgb[0] || rgb[2] != rgb[0]) << 6;
}

// Green's and blue's bytes at shift, as corrections of red's change there.
static void encodeGreenBlue(RgbCoder &c, LazEncoder &e, uint32_t sym, const uint16_t *rgb, const uint16_t *last,
                            unsigned shift, int32_t diff)
{
    const uint32_t bit = shift ? 1 : 0;
    const int32_t green = byteAt(rgb[1], shift), blue = byteAt(rgb[2], shift);
    const int32_t lastGreen = byteAt(last[1], shift), lastBlue = byteAt(last[2], shift);
    if (sym & 4u << bit)
        e.encodeSymbol(c.diff[2 + bit].of(256), (uint8_t)(green - lazClampByte(diff + lastGreen)));
    if (sym & 16u << bit) {
        diff = (diff + green - lastGreen) / 2;
        e.encodeSymbol(c.diff[4 + bit].of(256), (uint8_t)(blue - lazClampByte(diff + lastBlue)));
    }
}

static bool encodeColour(RgbCoder &c, LazEncoder &e, const uint16_t *rgb, const uint16_t *last)
{
    const uint32_t sym = colourBits(rgb, last);
    e.encodeSymbol(c.used.of(128), sym);
    int32_t diff[2] = {0, 0};
    for (unsigned bit = 0; bit < 2; bit++)
        if (sym & 1u << bit) {
            diff[bit] = (int32_t)byteAt(rgb[0], 8 * bit) - (int32_t)byteAt(last[0], 8 * bit);
            e.encodeSymbol(c.diff[bit].of(256), (uint8_t)diff[bit]);
        }
    if (sym & 0x40) {
        encodeGreenBlue(c, e, sym, rgb, last, 0, diff[0]);
        encodeGreenBlue(c, e, sym, rgb, last, 8, diff[1]);
    }
    return sym != 0;
}

static bool encodeNir(RgbCoder &c, LazEncoder &e, uint16_t nir, uint16_t last)
{
    const uint32_t sym = (byteAt(nir, 0) != byteAt(last, 0)) | (uint32_t)(byteAt(nir, 8) != byteAt(last, 8)) << 1;
    e.encodeSymbol(c.nirUsed.of(4), sym);
    for (unsigned bit = 0; bit < 2; bit++)
        if (sym & 1u << bit)
            e.encodeSymbol(c.nirDiff[bit].of(256), (uint8_t)(byteAt(nir, 8 * bit) - byteAt(last, 8 * bit)));
    return sym != 0;
}

// ---- WAVEPACKET14 ----

namespace {

struct WaveCoder {
    explicit WaveCoder(const unsigned char *from)
    {
        memcpy(last, from, sizeof last);
        offsetDiff.init(), packetSize.init(), returnPoint.init(), xyz.init();
    }
    unsigned char last[29];
    int32_t lastDiff = 0;
    uint32_t lastOffsetSym = 0;
    LazLazyModel index, offset[4];
    LazIntegerEncoder offsetDiff{32}, packetSize{32}, returnPoint{32}, xyz{32, 3};
};

}  // namespace

// The packet's descriptor index, its offset (same, one packet on, a
// difference, or whole), its size, return point and x y z, each over the last.
static bool encodeWave(WaveCoder &c, LazEncoder &e, const unsigned char *w, const unsigned char *last)
{
    e.encodeSymbol(c.index.of(256), w[0]);
    const int64_t d = (int64_t)(le64(w + 1) - le64(last + 1));
    uint32_t sym = 3;
    if (fits32(d))
        sym = d == 0 ? 0 : (int32_t)d == (int32_t)le32(last + 9) ? 1 : 2;
    e.encodeSymbol(c.offset[c.lastOffsetSym].of(4), sym);
    c.lastOffsetSym = sym;
    if (sym == 2)
        c.offsetDiff.compress(e, c.lastDiff, (int32_t)d), c.lastDiff = (int32_t)d;
    if (sym == 3)
        e.writeInt64(le64(w + 1));
    c.packetSize.compress(e, (int32_t)le32(last + 9), (int32_t)le32(w + 9));
    c.returnPoint.compress(e, (int32_t)le32(last + 13), (int32_t)le32(w + 13));
    for (unsigned k = 0; k < 3; k++)
        c.xyz.compress(e, (int32_t)le32(last + 17 + 4 * k), (int32_t)le32(w + 17 + 4 * k), k);
    return memcmp(w, last, 29) != 0;
}

// ---- BYTE14 ----

namespace {

struct ByteCoder {
    explicit ByteCoder(const std::vector<uint8_t> &from) : last(from), models(from.size()) {}
    std::vector<uint8_t> last;
    std::vector<LazLazyModel> models;
};

}  // namespace

// Each byte as its change from the last, in a layer of its own.
static void encodeExtraBytes(ByteCoder &c, Layer *layers, const unsigned char *b, std::vector<uint8_t> &last)
{
    for (size_t i = 0; i < last.size(); i++) {
        const uint8_t diff = (uint8_t)(b[i] - last[i]);
        layers[i].enc.encodeSymbol(c.models[i].of(256), diff);
        if (diff)
            layers[i].changed = true, last[i] = b[i];
    }
}

// ---- the chunk ----

namespace {

// The encoding of one item after POINT14: its contexts by channel, its layers.
template <class C> struct ItemEncoding {
    std::unique_ptr<C> contexts[kLazChannels];
    unsigned current = 0;
    bool v4 = false;
    std::vector<Layer> layers;
};

struct Chunk {
    Point14Encoding point;
    ItemEncoding<RgbCoder> rgb;
    ItemEncoding<WaveCoder> wave;
    ItemEncoding<ByteCoder> bytes;
    uint32_t rgbAt = 0, waveAt = 0, bytesAt = 0;
    bool hasRgb = false, hasNir = false, hasWave = false, hasBytes = false;
};

}  // namespace

static void colourOf(const unsigned char *r, bool nir, uint16_t *rgb)
{
    for (unsigned i = 0; i < 4; i++)
        rgb[i] = i < 3 || nir ? (uint16_t)(r[2 * i] | r[2 * i + 1] << 8) : 0;
}

// Where each item lies in the record, and its first point's contexts.
static void startChunk(const LazVlrItems &items, const unsigned char *first, Chunk &k)
{
    const Point14 p = point14From(first);
    k.point.v4 = items.items[0].version == 4;
    k.point.current = k.rgb.current = k.wave.current = k.bytes.current = p.channel;
    k.point.contexts[p.channel].reset(new Point14Coder(p));
    uint32_t at = 0;
    for (const LazItem &item : items.items) {
        const bool v4 = item.version == 4;
        if (item.type == kLazRgb14 || item.type == kLazRgbNir14) {
            k.hasRgb = true, k.hasNir = item.type == kLazRgbNir14, k.rgbAt = at, k.rgb.v4 = v4;
            uint16_t rgb[4];
            colourOf(first + at, k.hasNir, rgb);
            k.rgb.contexts[p.channel].reset(new RgbCoder(rgb));
            k.rgb.layers.resize(k.hasNir ? 2 : 1);
        } else if (item.type == kLazWavePacket14) {
            k.hasWave = true, k.waveAt = at, k.wave.v4 = v4;
            k.wave.contexts[p.channel].reset(new WaveCoder(first + at));
            k.wave.layers.resize(1);
        } else if (item.type == kLazByte14) {
            k.hasBytes = true, k.bytesAt = at, k.bytes.v4 = v4;
            k.bytes.contexts[p.channel].reset(new ByteCoder(std::vector<uint8_t>(first + at, first + at + item.size)));
            k.bytes.layers.resize(item.size);
        }
        at += item.size;
    }
}

static void encodeRgbOf(Chunk &k, const unsigned char *r, unsigned context)
{
    RgbCoder *owner = lastOwner(k.rgb.contexts, k.rgb.current, context, k.rgb.v4);
    RgbCoder &c = *k.rgb.contexts[k.rgb.current];
    uint16_t rgb[4];
    colourOf(r + k.rgbAt, k.hasNir, rgb);
    k.rgb.layers[0].changed |= encodeColour(c, k.rgb.layers[0].enc, rgb, owner->last);
    if (k.hasNir)
        k.rgb.layers[1].changed |= encodeNir(c, k.rgb.layers[1].enc, rgb[3], owner->last[3]);
    memcpy(owner->last, rgb, sizeof rgb);
}

static void encodeWaveOf(Chunk &k, const unsigned char *r, unsigned context)
{
    WaveCoder *owner = lastOwner(k.wave.contexts, k.wave.current, context, k.wave.v4);
    WaveCoder &c = *k.wave.contexts[k.wave.current];
    k.wave.layers[0].changed |= encodeWave(c, k.wave.layers[0].enc, r + k.waveAt, owner->last);
    memcpy(owner->last, r + k.waveAt, 29);
}

static void encodePoint(Chunk &k, const unsigned char *r)
{
    const unsigned context = encodePoint14(k.point, point14From(r));
    if (k.hasRgb)
        encodeRgbOf(k, r, context);
    if (k.hasWave)
        encodeWaveOf(k, r, context);
    if (k.hasBytes) {
        ByteCoder *owner = lastOwner(k.bytes.contexts, k.bytes.current, context, k.bytes.v4);
        encodeExtraBytes(*k.bytes.contexts[k.bytes.current], k.bytes.layers.data(), r + k.bytesAt, owner->last);
    }
}

// The layers' bytes in order: POINT14's first two always, the others
// only when their values changed.
static std::vector<std::string> finishLayers(Chunk &k)
{
    std::vector<std::string> out;
    for (unsigned l = 0; l < kPoint14Layers; l++) {
        Layer &layer = k.point.layers[l];
        out.push_back(l <= kLayerZ || layer.changed ? layer.enc.finish() : std::string());
    }
    for (std::vector<Layer> *item : {&k.rgb.layers, &k.wave.layers, &k.bytes.layers})
        for (Layer &layer : *item)
            out.push_back(layer.changed ? layer.enc.finish() : std::string());
    return out;
}

std::string encodeLayeredChunk(const LazVlrItems &items, const unsigned char *records, uint64_t points,
                               uint32_t recordLength)
{
    std::string out((const char *)records, recordLength);
    put32(out, (uint32_t)points);
    Chunk k;
    startChunk(items, records, k);
    for (uint64_t i = 1; i < points; i++)
        encodePoint(k, records + i * recordLength);
    const std::vector<std::string> layers = finishLayers(k);
    for (const std::string &l : layers)
        put32(out, (uint32_t)l.size());
    for (const std::string &l : layers)
        out += l;
    return out;
}
