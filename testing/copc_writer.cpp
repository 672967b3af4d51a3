// SPDX-License-Identifier: BSD-3-Clause
#include "copc_writer.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "laz_writer.h"

namespace {

// Builds a COPC file in memory from known points. Each point is placed in an octree node, the
// nodes are flattened in key order so that each becomes one LAZ chunk, and the LAS bytes made from
// them are compressed. Sizes of the info and hierarchy records are fixed before compression, but
// chunk offsets are known only after it, so the records are reserved first and filled in later.
// Depth leads the key, which makes the map's order level by level.
typedef std::tuple<int32_t, int32_t, int32_t, int32_t> Key;  // depth, x, y, z

// The cube of the octree about the points' box, in record units.
struct Cube {
    double low[3], size;
};

// The edge is the longest extent plus 1, so the largest value stays inside: x from 0 to 9 as the
// longest gives an edge of 10 from -0.5 to 9.5. Without points the cube has edge 1 and its corner
// at 0.
Cube cubeOf(const std::vector<LasPoint> &points)
{
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const LasPoint &p : points) {
        const double v[3] = {(double)p.x, (double)p.y, (double)p.z};
        for (int k = 0; k < 3; k++)
            lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
    }
    Cube c;
    c.size = 1;
    for (int k = 0; k < 3; k++)
        c.size = std::max(c.size, hi[k] - lo[k] + 1);
    for (int k = 0; k < 3; k++)
        c.low[k] = points.empty() ? 0 : (lo[k] + hi[k]) / 2 - c.size / 2;
    return c;
}

// Scales the position to 2^depth cells a side and clamps it to them. In a cube from -0.5 with edge
// 10, x = 9 at depth 2 gives 9.5 / 10 * 4 = 3.8, cell 3. Depth must stay below 31 for the shift.
Key keyAt(const Cube &c, const LasPoint &p, int32_t depth)
{
    const double v[3] = {(double)p.x, (double)p.y, (double)p.z};
    int32_t cell[3];
    const int32_t cells = 1 << depth;
    for (int k = 0; k < 3; k++)
        cell[k] = std::min(cells - 1, std::max(0, (int32_t)((v[k] - c.low[k]) / c.size * cells)));
    return Key(depth, cell[0], cell[1], cell[2]);
}

// Clears the field first because lasBytes has already put a longer name there: "copc" over
// "quorvel" would otherwise read "copcvel".
void putText(std::string &s, size_t at, const char *text, size_t room)
{
    memset(&s[at], 0, room);
    memcpy(&s[at], text, std::min(strlen(text), room));
}

template <class T> T leAt(const std::string &s, size_t at)
{
    T v;
    unsigned char b[sizeof v];
    for (size_t i = 0; i < sizeof v; i++)
        b[i] = (unsigned char)s[at + i];
    memcpy(&v, b, sizeof v);
    return v;
}

// One hierarchy entry.
std::string entry(const Key &k, uint64_t offset, int32_t bytes, int32_t points)
{
    std::string e(32, '\0');
    lasPut(e, 0, std::get<0>(k));
    lasPut(e, 4, std::get<1>(k));
    lasPut(e, 8, std::get<2>(k));
    lasPut(e, 12, std::get<3>(k));
    lasPut(e, 16, offset);
    lasPut(e, 24, bytes);
    lasPut(e, 28, points);
    return e;
}

// Whether b lies in the subtree of a.
bool within(const Key &a, const Key &b)
{
    // Dropping the low bits of a cell gives its ancestor's: (3, 5, 2, 7) shifted by 2 is (1, 1, 0,
    // 1). A node is within itself, and a shallower b is turned away before any shift by a negative
    // count.
    const int32_t up = std::get<0>(b) - std::get<0>(a);
    return up >= 0 && std::get<1>(b) >> up == std::get<1>(a) && std::get<2>(b) >> up == std::get<2>(a) &&
           std::get<3>(b) >> up == std::get<3>(a);
}

}  // namespace

CopcWritten copcFromPoints(const std::vector<LasPoint> &points, const CopcLayout &layout)
{
    const Cube cube = cubeOf(points);
    std::map<Key, std::vector<size_t>> nodes;  // ordered by depth, then x, y, z
    for (size_t i = 0; i < points.size(); i++)
        for (int32_t d = 0;; d++) {
            const Key k = keyAt(cube, points[i], d);
            std::vector<size_t> &n = nodes[k];
            // A full node passes the point on to its child, so with perNode 100 the 101st point
            // leaves the root. Coinciding points never part, and maxDepth is what ends their
            // descent.
            if (n.size() < layout.perNode || d == layout.maxDepth) {
                n.push_back(i);
                break;
            }
        }
    CopcWritten out;
    std::vector<LasPoint> ordered;
    LazLayout laz;
    laz.chunkSize = kLazVariableChunks;
    laz.itemVersion = 3;
    for (const auto &n : nodes) {
        // Node i, chunk i and variableChunks[i] share one index, which the offsets from lazFromLas
        // rely on below.
        out.nodes.push_back({std::get<0>(n.first), std::get<1>(n.first), std::get<2>(n.first),
                             std::get<3>(n.first), n.second, 0, 0});
        for (size_t i : n.second)
            ordered.push_back(points[i]);
        laz.variableChunks.push_back((uint32_t)n.second.size());
    }
    // The pages: the root's entries, then one page for each subtree that
    // starts at pageDepth.
    std::vector<std::vector<size_t>> pages(1);
    std::vector<size_t> pageOf;  // the node each child page starts at
    for (size_t i = 0; i < out.nodes.size(); i++) {
        const CopcWrittenNode &n = out.nodes[i];
        const Key k(n.depth, n.x, n.y, n.z);
        if (layout.pageDepth < 0 || n.depth < layout.pageDepth) {
            pages[0].push_back(i);
            continue;
        }
        size_t p = 0;
        // Page 0 is the root's, so p = 0 can mean not found; child page p starts at node pageOf[p
        // - 1].
        for (size_t j = 0; j < pageOf.size() && !p; j++) {
            const CopcWrittenNode &top = out.nodes[pageOf[j]];
            if (within(Key(top.depth, top.x, top.y, top.z), k))
                p = j + 1;
        }
        // Nodes come level by level, and a child exists only once its parent was tried, so the
        // first node met of a subtree is its top.
        if (!p) {
            pageOf.push_back(i);
            pages.push_back({});
            p = pages.size() - 1;
        }
        pages[p].push_back(i);
    }
    // An entry takes 32 bytes, and the root page has one more for each child page: one root node
    // and 8 child pages make 288 bytes.
    const uint64_t rootBytes = 32 * (pages[0].size() + pageOf.size());
    uint64_t hierarchy = rootBytes;
    for (size_t p = 1; p < pages.size(); p++)
        hierarchy += 32 * pages[p].size();

    LasFile f;
    f.minor = 4;
    f.format = layout.format;
    f.vlrs = {160};
    f.evlrs = {hierarchy};
    f.offset[0] = 451000, f.offset[1] = 5412000, f.offset[2] = 200;
    std::string las = lasBytes(f, ordered);
    putText(las, 375 + 2, "copc", 16);
    lasPut(las, 375 + 18, (uint16_t)1);
    putText(las, 375 + 22, "COPC info", 32);
    // The root page's offset and size, at 40 and 48, wait until compression has settled where the
    // EVLR lies.
    std::string info(160, '\0');
    for (int k = 0; k < 3; k++)
        lasPut(info, 8 * k, (cube.low[k] + cube.size / 2) * f.scale[k] + f.offset[k]);
    lasPut(info, 24, cube.size / 2 * f.scale[0]);
    lasPut(info, 32, cube.size * f.scale[0] / 16);
    las.replace(kCopcInfoData, 160, info);

    std::vector<uint64_t> starts, bytes;
    out.bytes = lazFromLas(las, laz, &starts, &bytes);
    for (size_t i = 0; i < out.nodes.size(); i++)
        out.nodes[i].offset = starts[i], out.nodes[i].bytes = bytes[i];
    // The compressed points end elsewhere than the plain ones, so the EVLR's start is read back
    // from the new header.
    const uint64_t evlr = leAt<uint64_t>(out.bytes, kLasEvlrStart);
    putText(out.bytes, evlr + 2, "copc", 16);
    lasPut(out.bytes, evlr + 18, (uint16_t)1000);
    putText(out.bytes, evlr + 28, "COPC hierarchy", 32);
    out.rootPage = evlr + 60, out.rootPageSize = rootBytes;
    std::string data;
    auto node = [&](size_t i) {
        const CopcWrittenNode &n = out.nodes[i];
        return entry(Key(n.depth, n.x, n.y, n.z), n.offset, (int32_t)n.bytes, (int32_t)n.points.size());
    };
    for (size_t i : pages[0])
        data += node(i);
    uint64_t at = out.rootPage + rootBytes;
    for (size_t p = 1; p < pages.size(); p++) {
        const CopcWrittenNode &top = out.nodes[pageOf[p - 1]];
        // A point count of -1 marks an entry that leads to a child page, with that page's offset
        // and size in place of a chunk's.
        data += entry(Key(top.depth, top.x, top.y, top.z), at, (int32_t)(32 * pages[p].size()), -1);
        out.childPages.push_back(at);
        at += 32 * pages[p].size();
    }
    // Must run in the same page order as the loop above, which has already given out the offsets.
    for (size_t p = 1; p < pages.size(); p++)
        for (size_t i : pages[p])
            data += node(i);
    // The data is exactly as long as the space reserved for it, so nothing after it moves.
    out.bytes.replace(out.rootPage, data.size(), data);
    lasPut(out.bytes, kCopcInfoData + 40, out.rootPage);
    lasPut(out.bytes, kCopcInfoData + 48, rootBytes);
    return out;
}
