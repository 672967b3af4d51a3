// SPDX-License-Identifier: BSD-3-Clause
// Colour: the ranks that set the range mapped, the colour map, and the
// palette that joined clouds are drawn in.
#include "colour.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

// The bins of each histogram that rankValue counts in.
static const size_t kBins = 1 << 16;

double rankValue(const std::vector<float> &values, double q)
{
    // Infinities rank below and above every finite value; NaN not at all.
    float lo = INFINITY, hi = -INFINITY;
    size_t ranked = 0, below = 0, finite = 0;
    for (float v : values) {
        if (std::isnan(v))
            continue;
        ranked++;
        if (std::isfinite(v))
            lo = std::min(lo, v), hi = std::max(hi, v), finite++;
        else
            below += v < 0;
    }
    if (ranked == 0)
        return 0;
    const size_t rank = (size_t)floor(q * (double)(ranked - 1));
    if (rank < below)
        return -INFINITY;
    if (rank >= below + finite)
        return INFINITY;
    // Each pass counts the values of [lo, hi] into bins, in order, with
    // each bin's least and greatest value; the bin where the counts pass
    // the rank holds its value, and the next pass looks inside that bin
    // alone. One far outlier makes the first bins wide; the next pass
    // spreads what fell into one of them. A bin of one value ends it, in
    // a pass or two for real data; a float range shrinks by 65536 a pass,
    // so a few more passes at most.
    std::vector<uint32_t> count(kBins);
    std::vector<float> least(kBins), most(kBins);
    for (int pass = 0; pass < 8 && hi > lo; pass++) {
        std::fill(count.begin(), count.end(), 0);
        std::fill(least.begin(), least.end(), hi);
        std::fill(most.begin(), most.end(), lo);
        const double perBin = (double)kBins / ((double)hi - lo);
        size_t seen = 0;  // the values below lo
        for (float v : values) {
            if (v < lo) {
                seen++;
            } else if (v <= hi) {
                size_t b = std::min(kBins - 1, (size_t)(((double)v - lo) * perBin));
                count[b]++;
                least[b] = std::min(least[b], v);
                most[b] = std::max(most[b], v);
            }
        }
        size_t b = 0;
        while (b + 1 < kBins && seen + count[b] <= rank)
            seen += count[b++];
        lo = least[b], hi = most[b];
    }
    return lo;
}

// viridis from matplotlib (lib/matplotlib/_cm_listed.py, _viridis_data,
// by Stéfan van der Walt and Nathaniel Smith), its 256 entries rounded
// to 8 bits: entries 153 to 255, from the first whose relative luminance
// (sRGB made linear, 0.2126 R + 0.7152 G + 0.0722 B) is 30%, 0x22a884,
// to its yellow end. These keep what makes viridis a good map:
// luminance rises all the way, so that higher values look brighter also
// to colour-blind eyes and in grey, and equal steps look alike.
static const uint32_t kViridisUpper[] = {
    0x22a884, 0x23a983, 0x24aa83, 0x25ab82, 0x25ac82, 0x26ad81, 0x27ad81, 0x28ae80, 0x29af7f,
    0x2ab07f, 0x2cb17e, 0x2db27d, 0x2eb37c, 0x2fb47c, 0x31b57b, 0x32b67a, 0x34b679, 0x35b779,
    0x37b878, 0x38b977, 0x3aba76, 0x3bbb75, 0x3dbc74, 0x3fbc73, 0x40bd72, 0x42be71, 0x44bf70,
    0x46c06f, 0x48c16e, 0x4ac16d, 0x4cc26c, 0x4ec36b, 0x50c46a, 0x52c569, 0x54c568, 0x56c667,
    0x58c765, 0x5ac864, 0x5cc863, 0x5ec962, 0x60ca60, 0x63cb5f, 0x65cb5e, 0x67cc5c, 0x69cd5b,
    0x6ccd5a, 0x6ece58, 0x70cf57, 0x73d056, 0x75d054, 0x77d153, 0x7ad151, 0x7cd250, 0x7fd34e,
    0x81d34d, 0x84d44b, 0x86d549, 0x89d548, 0x8bd646, 0x8ed645, 0x90d743, 0x93d741, 0x95d840,
    0x98d83e, 0x9bd93c, 0x9dd93b, 0xa0da39, 0xa2da37, 0xa5db36, 0xa8db34, 0xaadc32, 0xaddc30,
    0xb0dd2f, 0xb2dd2d, 0xb5de2b, 0xb8de29, 0xbade28, 0xbddf26, 0xc0df25, 0xc2df23, 0xc5e021,
    0xc8e020, 0xcae11f, 0xcde11d, 0xd0e11c, 0xd2e21b, 0xd5e21a, 0xd8e219, 0xdae319, 0xdde318,
    0xdfe318, 0xe2e418, 0xe5e419, 0xe7e419, 0xeae51a, 0xece51b, 0xefe51c, 0xf1e51d, 0xf4e61e,
    0xf6e620, 0xf8e621, 0xfbe723, 0xfde725
};
static const size_t kMapSize = sizeof kViridisUpper / sizeof kViridisUpper[0];

uint32_t mapColour(double t)
{
    if (!(t > 0))
        return kViridisUpper[0];
    if (t >= 1)
        return kViridisUpper[kMapSize - 1];
    // The nearest entry: no blend of two can fall below either's luminance.
    return kViridisUpper[(size_t)floor(t * (double)(kMapSize - 1) + 0.5)];
}

uint32_t mappedColour(double v, double low, double high)
{
    return mapOf(v, low, high);
}

// Bright colours far apart in hue, each of at least 30% relative
// luminance, so that every joined cloud shows on black as the map does.
static const struct {
    uint32_t rgb;
    const char *name;
} kPalette[] = {{0xff9f1c, "orange"}, {0x4cc9f0, "sky blue"}, {0xff66d9, "pink"},
                {0x9ef01a, "lime"},   {0xff6b6b, "coral"},    {0xb79cff, "lavender"},
                {0xffe14d, "yellow"}, {0x2ee6c5, "turquoise"}};

size_t paletteSize()
{
    return sizeof kPalette / sizeof kPalette[0];
}

uint32_t paletteColour(size_t i)
{
    return kPalette[i % paletteSize()].rgb;
}

const char *paletteName(size_t i)
{
    return kPalette[i % paletteSize()].name;
}

// sRGB's 8-bit values made linear, once.
static const double *linearTable()
{
    static double table[256];
    static bool made = false;
    if (!made) {
        for (int i = 0; i < 256; i++) {
            const double v = i / 255.0;
            table[i] = v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
        }
        made = true;
    }
    return table;
}

static const double *const kLinear = linearTable();

// The 8-bit sRGB value nearest above a linear one: the first whose linear
// value reaches it, found by halving.
static unsigned toSrgb(double linear)
{
    unsigned lo = 0, hi = 255;
    while (lo < hi) {
        const unsigned mid = (lo + hi) / 2;
        if (kLinear[mid] >= linear)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

double relativeLuminance(uint32_t rgb)
{
    return 0.2126 * kLinear[rgb >> 16 & 0xff] + 0.7152 * kLinear[rgb >> 8 & 0xff] +
           0.0722 * kLinear[rgb & 0xff];
}

uint32_t liftedColour(uint32_t rgb, double floor)
{
    const double l = relativeLuminance(rgb);
    if (l >= floor)
        return rgb;
    double c[3] = {kLinear[rgb >> 16 & 0xff], kLinear[rgb >> 8 & 0xff], kLinear[rgb & 0xff]};
    const double gain = l > 0 ? floor / l : 0;
    double top = 0;
    for (double &v : c)
        top = std::max(top, v *= gain);
    if (l == 0 || top > 1) {
        // Scaled as far as the brightest channel goes, then mixed with white.
        const double scale = l == 0 ? 0 : 1 / top;
        for (double &v : c)
            v *= scale;
        const double lit = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        const double t = (floor - lit) / (1 - lit);
        for (double &v : c)
            v += t * (1 - v);
    }
    return toSrgb(c[0]) << 16 | toSrgb(c[1]) << 8 | toSrgb(c[2]);
}
