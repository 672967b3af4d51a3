// SPDX-License-Identifier: BSD-3-Clause
#include "copc.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <set>

#include "files.h"

namespace {

// Four 32-bit key fields, a 64-bit offset, a 32-bit size and a 32-bit count: 16 + 8 + 4 + 4.
const size_t kEntry = 32;

bool fail(std::string *why, const std::string &reason)
{
    *why = reason;
    return false;
}

uint64_t le64(const unsigned char *p)
{
    // The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return (uint64_t)lasLe32(p) | (uint64_t)lasLe32(p + 4) << 32;
}

// A page still to read: where, how long, and the depth of the entry that
// named it (-1 for the root page).
struct Page {
    // Both as the file gives them, unchecked until readPage.
    uint64_t offset, bytes;
    int32_t depth;
};

std::string at(uint64_t offset)
{
    return "at " + std::to_string(offset);
}

// One page's bytes, held to the file after the header.
bool readPage(int fd, uint64_t size, const Header &h, const Page &p, std::vector<unsigned char> &b,
              std::string *why)
{
    if (p.bytes == 0 || p.bytes % kEntry)
        return fail(why, "a COPC hierarchy page " + at(p.offset) + " of " + std::to_string(p.bytes) +
                             " bytes, not a whole number of 32-byte entries");
    // The offset is held to size first, so that size - p.offset cannot wrap; a sum of offset and
    // bytes could overflow.
    if (p.offset < h.pointOffset || p.offset > size || p.bytes > size - p.offset)
        return fail(why, "a COPC hierarchy page " + at(p.offset) + " of " + std::to_string(p.bytes) +
                             " bytes lies outside the file's " + std::to_string(size) + " bytes after its header");
    // Sized only after the checks above, so a false claim never sets aside more than the file's
    // own size.
    b.resize((size_t)p.bytes);
    const ssize_t got = readAt(fd, b.data(), b.size(), p.offset);
    if (got < 0)
        return fail(why, std::string("read error: ") + strerror(errno));
    if ((uint64_t)got != p.bytes)
        return fail(why, "the file ends inside a COPC hierarchy page " + at(p.offset));
    return true;
}

std::string keyName(int32_t d, int32_t x, int32_t y, int32_t z)
{
    return std::to_string(d) + "-" + std::to_string(x) + "-" + std::to_string(y) + "-" + std::to_string(z);
}

// One entry: a node, an empty node, or a child page to visit.
bool takeEntry(const unsigned char *e, const Page &from, const Header &h, uint64_t end, std::vector<CopcNode> &nodes,
               std::deque<Page> &pages, uint64_t *points, std::string *why)
{
    const int32_t d = (int32_t)lasLe32(e), x = (int32_t)lasLe32(e + 4), y = (int32_t)lasLe32(e + 8),
                  z = (int32_t)lasLe32(e + 12);
    const uint64_t offset = le64(e + 16);
    const int32_t bytes = (int32_t)lasLe32(e + 24), count = (int32_t)lasLe32(e + 28);
    const std::string name = "COPC node " + keyName(d, x, y, z);
    // The root page's -1 lets depth 0 in; a page named at depth 2 may hold depths 2 to 32. A
    // negative depth must be refused before the shift below.
    if (d < 0 || d > kCopcMostDepth || d < from.depth)
        return fail(why, name + " lies at depth " + std::to_string(d) + ", not " + std::to_string(std::max(0, from.depth)) +
                             " to " + std::to_string(kCopcMostDepth));
    // A level has 2^d cells a side, so at depth 1 a key of 2 is refused. The cap at 31 loses
    // nothing: no int32_t reaches 2^31.
    const int64_t cells = (int64_t)1 << std::min(d, 31);
    if (x < 0 || y < 0 || z < 0 || x >= cells || y >= cells || z >= cells)
        return fail(why, name + " lies outside its level's " + std::to_string(cells) + " cells a side");
    // A count of -1 marks a child page, so this comes before the refusal of negative counts. The
    // size goes through uint32_t so that a set top bit is not sign-extended to 64 bits.
    if (count == -1) {
        pages.push_back({offset, (uint64_t)(uint32_t)bytes, d});
        return true;
    }
    if (count < -1 || bytes < 0)
        return fail(why, name + " gives " + std::to_string(count) + " points in " + std::to_string(bytes) + " bytes");
    if (count == 0)
        return true;
    // In a LAZ file the 8 bytes at pointOffset give the chunk table's position; chunks follow
    // them.
    const uint64_t first = (uint64_t)h.pointOffset + 8;
    if (offset < first || offset > end || (uint64_t)bytes > end - offset || bytes == 0)
        return fail(why, name + "'s chunk of " + std::to_string(bytes) + " bytes " + at(offset) +
                             " lies outside the point data, " + std::to_string(first) + " to " + std::to_string(end));
    // Compressed points take less room than raw ones, bar a few bytes of
    // the chunk's own: so no node's bytes are read beyond its points'.
    if ((uint64_t)bytes > 2 * (uint64_t)count * h.recordLength + 4096)
        return fail(why, name + "'s chunk of " + std::to_string(bytes) + " bytes is more than its " +
                             std::to_string(count) + " points could take");
    *points += (uint64_t)count;
    if (*points > h.count)
        return fail(why, "the COPC hierarchy's nodes hold more points than the header's " + std::to_string(h.count));
    nodes.push_back({d, x, y, z, offset, (uint32_t)bytes, (uint32_t)count});
    return true;
}

}  // namespace

bool isCopcInfoVlr(const unsigned char *userId, uint16_t recordId, uint64_t length)
{
    // The array's zero padding is compared too, so a longer id that merely starts with these
    // letters does not match.
    static const char kId[16] = "copc";
    return !memcmp(userId, kId, 16) && recordId == 1 && length == kCopcInfoBytes;
}

bool readCopcHierarchy(int fd, uint64_t size, const Header &h, uint64_t end, std::vector<CopcNode> &nodes,
                       std::string *why)
{
    // Guards the reads at 40 and 48 below, which would otherwise run past a shorter vector.
    if (h.copcInfo.size() != kCopcInfoBytes)
        return fail(why, "no COPC info VLR");
    std::deque<Page> pages = {{le64(h.copcInfo.data() + 40), le64(h.copcInfo.data() + 48), -1}};
    std::set<uint64_t> seen;
    // Pages laid end to end hold at most a file's worth of entries.
    uint64_t entries = 0, points = 0;
    std::vector<unsigned char> b;
    while (!pages.empty()) {
        const Page p = pages.front();
        pages.pop_front();
        // Stops a page that names itself or an ancestor from being walked for ever.
        if (!seen.insert(p.offset).second)
            return fail(why, "the COPC hierarchy names the page " + at(p.offset) + " twice");
        if (!readPage(fd, size, h, p, b, why))
            return false;
        entries += p.bytes / kEntry;
        // Pages that overlap at different offsets pass the check above; this total bounds them. A
        // file of 6400 bytes allows 200 entries.
        if (entries > size / kEntry)
            return fail(why, "the COPC hierarchy's pages hold more entries than the file has room for");
        for (size_t i = 0; i < b.size(); i += kEntry)
            if (!takeEntry(b.data() + i, p, h, end, nodes, pages, &points, why))
                return false;
    }
    return true;
}

std::vector<CopcNode> copcTopLevels(const std::vector<CopcNode> &nodes, uint64_t most)
{
    std::vector<CopcNode> sorted = nodes;
    // Stable, so nodes of one level keep the hierarchy's order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CopcNode &a, const CopcNode &b) { return a.depth < b.depth; });
    size_t kept = 0;
    uint64_t points = 0;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        uint64_t level = 0;
        for (; j < sorted.size() && sorted[j].depth == sorted[i].depth; j++)
            level += sorted[j].points;
        // With levels of 100, 400 and 900 points and most 600, the total goes 100, 500, then 1400
        // would pass it: the first two levels are kept.
        if (points + level > most)
            break;
        points += level, kept = j, i = j;
    }
    sorted.resize(kept);
    return sorted;
}

static void addNote(Header &h, const std::string &note)
{
    h.note += (h.note.empty() ? "" : "; ") + note;
}

CopcRead readCopcUnderBound(int fd, uint64_t size, Header &h, const CloudBound &bound, pcl::PCLPointCloud2 &c,
                            std::string *why)
{
    // Chunks must end before the extended VLRs, where there are some.
    const uint64_t end = h.evlrs > 0 ? h.evlrStart : size;
    std::vector<CopcNode> nodes;
    // Kept apart from why, since a damaged hierarchy is noted and not a refusal.
    std::string fault;
    if (!readCopcHierarchy(fd, size, h, end, nodes, &fault)) {
        addNote(h, fault + ": its chunks were read as a LAZ file's");
        return CopcRead::unused;
    }
    // Laid out for no points, only to learn point_step.
    pcl::PCLPointCloud2 shape;
    layOutCloud(h, 0, shape, why);
    uint64_t most = bound.points ? bound.points : UINT64_MAX;
    // The tighter bound wins: 3200 bytes at a step of 32 allow 100 points, whatever larger count
    // was given.
    if (bound.bytes)
        most = std::min<uint64_t>(most, bound.bytes / shape.point_step);
    const std::vector<CopcNode> top = copcTopLevels(nodes, most);
    if (top.empty())
        return CopcRead::unused;
    std::vector<LazChunk> chunks;
    uint64_t points = 0;
    for (const CopcNode &n : top) {
        // The last value is the number of points before this chunk: nodes of 100, 50 and 70 points
        // get 0, 100 and 150.
        chunks.push_back({n.offset, n.bytes, n.points, points});
        points += n.points;
    }
    if (!readLazChunks(fd, h, chunks, c, why))
        return CopcRead::refused;
    // The nodes are sorted by depth, so the last is the deepest; the root is depth 0, hence the +
    // 1.
    addNote(h, "a COPC file: the top " + std::to_string(top.back().depth + 1) + " levels of its octree read, " +
                   std::to_string(points) + " of " + std::to_string(h.count) + " points");
    return CopcRead::read;
}
