// SPDX-License-Identifier: BSD-3-Clause
// The LASzip VLR: compressor, coder, version, options, chunk size, the
// special EVLRs, then the items, 6 bytes each (type, size, version).
// Every item is checked against what its decoder reads, so that a
// decoder never meets an item it does not know.
#include "laz_format.h"

namespace {

// Turns the raw bytes of a LASzip VLR into a LazVlrItems, refusing it with a worded reason at the
// first thing that does not fit. parseLazVlr drives: it reads the fixed fields, has
// checkCompression judge them, then passes each item through checkItem, which looks its type up in
// the constant table kItems. Failures leave through fail, which fills the caller's string and
// yields the false that is handed up. lazRecordLength then sums the item sizes of a parsed result.
struct KnownItem {
    uint16_t type;
    const char *name;
    uint16_t size;              // 0: any size from 1 (the extra bytes)
    uint16_t least, most;       // the versions described
    bool layered;               // of LAS 1.4's layered compressor
};

const KnownItem kItems[] = {
    {kLazByte, "BYTE", 0, 1, 2, false},
    {kLazPoint10, "POINT10", 20, 1, 2, false},
    {kLazGpsTime11, "GPSTIME11", 8, 1, 2, false},
    {kLazRgb12, "RGB12", 6, 1, 2, false},
    {kLazWavePacket13, "WAVEPACKET13", 29, 1, 1, false},
    {kLazPoint14, "POINT14", 30, 3, 4, true},
    {kLazRgb14, "RGB14", 6, 3, 4, true},
    {kLazRgbNir14, "RGBNIR14", 8, 3, 4, true},
    {kLazWavePacket14, "WAVEPACKET14", 29, 3, 4, true},
    {kLazByte14, "BYTE14", 0, 3, 4, true},
};

}  // namespace

// Returns false so that a check can report and leave in one statement. The string is written
// without a null test, so callers must pass a real one.
static bool fail(std::string *why, const std::string &reason)
{
    *why = reason;
    return false;
}

// Reads n bytes, lowest first, by shifting in from the last one down: 0x22 0x01 gives 0x01, then
// 0x0122, which is 290. n may be at most 8, the width of the result.
static uint64_t le(const unsigned char *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

static const KnownItem *knownItem(uint16_t type)
{
    for (const KnownItem &k : kItems)
        if (k.type == type)
            return &k;
    return nullptr;
}

static std::string itemName(size_t i, size_t n)
{
    return "item " + std::to_string(i + 1) + " of " + std::to_string(n) + " of the LASzip VLR";
}

/* One item against the table of items: its type, size and version. */
static bool checkItem(const LazItem &item, size_t i, size_t n, bool layered, std::string *why)
{
    const KnownItem *k = knownItem(item.type);
    if (!k)
        return fail(why, itemName(i, n) + " is of type " + std::to_string(item.type) +
                             ", not an item LAZ describes");
    const std::string name = itemName(i, n) + " (" + k->name + ")";
    // A table size of 0 turns the exact match into a test for at least 1 byte.
    if (k->size ? item.size != k->size : item.size == 0)
        return fail(why, name + " is " + std::to_string(item.size) + " bytes long, not " +
                             (k->size ? std::to_string(k->size) : std::string("1 or more")));
    if (k->size == 0 && item.size > kLazMostExtraBytes)
        return fail(why, name + " holds " + std::to_string(item.size) + " extra bytes a record, more than the " +
                             std::to_string(kLazMostExtraBytes) + " the reader decodes");
    if (item.version < k->least || item.version > k->most)
        return fail(why, name + " is of version " + std::to_string(item.version) + ", not " +
                             std::to_string(k->least) + " to " + std::to_string(k->most));
    if (k->layered != layered)
        return fail(why, name + (layered ? " is not an item of the layered compressor of LAS 1.4"
                                         : " is an item of LAS 1.4's layered compressor, not of the point-wise one"));
    return true;
}

/* The compressor, the coder and the chunk size, before the items. */
static bool checkCompression(const LazVlrItems &v, std::string *why)
{
    if (v.compressor < kLazPointwise || v.compressor > kLazLayeredChunked)
        return fail(why, "the LASzip VLR names compressor " + std::to_string(v.compressor) +
                             ", not 1 (point-wise), 2 (point-wise in chunks) or 3 (layered in chunks)");
    if (v.coder != 0)
        return fail(why, "the LASzip VLR names coder " + std::to_string(v.coder) +
                             ", not 0 (the arithmetic coder)");
    // The plain point-wise compressor is one stream without chunks, so 0 passes there.
    // kLazVariableChunks passes for the others.
    if (v.compressor != kLazPointwise && v.chunkSize == 0)
        return fail(why, "the LASzip VLR gives a chunk size of 0 points");
    return true;
}

bool parseLazVlr(const unsigned char *data, size_t n, LazVlrItems &vlr, std::string *why)
{
    // Has to come before the field reads, the last of which takes bytes 32 and 33.
    if (n < kLazVlrFixed)
        return fail(why, "the LASzip VLR is " + std::to_string(n) + " bytes long, cut short of its " +
                             std::to_string(kLazVlrFixed) + " bytes before the items");
    LazVlrItems v;
    v.compressor = (uint16_t)le(data, 2), v.coder = (uint16_t)le(data + 2, 2);
    v.major = data[4], v.minor = data[5], v.revision = (uint16_t)le(data + 6, 2);
    v.options = (uint32_t)le(data + 8, 4), v.chunkSize = (uint32_t)le(data + 12, 4);
    // Eight bytes of 0xff become -1, the value these fields also have by default.
    v.evlrCount = (int64_t)le(data + 16, 8), v.evlrOffset = (int64_t)le(data + 24, 8);
    const size_t items = (size_t)le(data + 32, 2);
    if (!checkCompression(v, why))
        return false;
    if (items == 0)
        return fail(why, "the LASzip VLR lists no items");
    // The count is 16 bits, so the sum is at most 34 + 6 x 65535 = 393244 and cannot overflow.
    // Bytes beyond the last item are accepted and ignored.
    if (n < kLazVlrFixed + 6 * items)
        return fail(why, "the LASzip VLR is " + std::to_string(n) + " bytes long, cut short of the " +
                             std::to_string(kLazVlrFixed + 6 * items) + " its " + std::to_string(items) +
                             " items take");
    const bool layered = v.compressor == kLazLayeredChunked;
    for (size_t i = 0; i < items; i++) {
        const unsigned char *p = data + kLazVlrFixed + 6 * i;
        const LazItem item = {(uint16_t)le(p, 2), (uint16_t)le(p + 2, 2), (uint16_t)le(p + 4, 2)};
        if (!checkItem(item, i, items, layered, why))
            return false;
        v.items.push_back(item);
    }
    // Index 0 exists because an empty list was refused above.
    const uint16_t first = v.items[0].type;
    if (first != (layered ? kLazPoint14 : kLazPoint10))
        return fail(why, itemName(0, items) + " is not " + (layered ? "POINT14" : "POINT10") +
                             ", which every record starts with");
    // The caller's vlr is assigned only here, so a failed parse leaves it as it was.
    vlr = std::move(v);
    return true;
}

// POINT10, GPSTIME11 and RGB12 give 20 + 8 + 6 = 34. For a parsed VLR the sum stays far inside 32
// bits: at most 65535 items of up to 1024 bytes each.
uint32_t lazRecordLength(const LazVlrItems &vlr)
{
    uint32_t n = 0;
    for (const LazItem &item : vlr.items)
        n += item.size;
    return n;
}
