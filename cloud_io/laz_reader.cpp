// SPDX-License-Identifier: BSD-3-Clause
// The LAZ reader: the compressed points of a LAS file whose format byte
// carries LASzip's bits, into the same cloud the LAS reader makes. The
// chunk table (its offset the first 8 bytes of the point data) says
// where each chunk lies and, for chunks of varying size, how many points
// each holds; every count is held to the header's and to the file before
// anything is set aside. Chunks are decoded on threads, each into a
// buffer of its thread and from there into its place in the cloud.
#include "las_records.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "bounds.h"
#include "files.h"
#include "laz_coder.h"
#include "laz_layered.h"
#include "parallel.h"

namespace {

struct Chunk {
    uint64_t start, bytes, points;
    uint64_t first;  // the index of its first point
};

const uint32_t kSlice = 4096;            // records decoded at a time
const uint64_t kMostChunkBytes = 1u << 30;  // read at once

bool fail(std::string *why, const std::string &reason)
{
    *why = reason;
    return false;
}

// The items each record format holds, point-wise (1.0-1.3 formats).
bool itemsFitFormat(const Header &h, std::string *why)
{
    const LazVlrItems &v = h.laz;
    const bool layered = h.format >= 6;
    if (layered != (v.compressor == kLazLayeredChunked))
        return fail(why, "record format " + std::to_string(h.format) + " with LASzip compressor " +
                             std::to_string(v.compressor) + (layered ? ", not the layered one (3) LAS 1.4's formats take"
                                                                     : ", which is LAS 1.4's layered one"));
    if (lazRecordLength(v) != h.recordLength)
        return fail(why, "the LASzip items make records of " + std::to_string(lazRecordLength(v)) +
                             " bytes, not the header's " + std::to_string(h.recordLength));
    return true;
}

uint64_t le64At(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

std::string chunkName(size_t i, size_t n)
{
    return "chunk " + std::to_string(i + 1) + " of " + std::to_string(n);
}

}  // namespace

bool checkLazPoints(const Header &h, uint64_t end, std::string *why)
{
    if (!h.laszip)
        return fail(why, "a LAZ file (its record format's compression bits set) without the LASzip VLR");
    if (!itemsFitFormat(h, why))
        return false;
    // A chunk holds its first record raw and a stream of 4 bytes at
    // least: so many chunks fit in the point data, so many points.
    const uint64_t room = end - std::min(end, (uint64_t)h.pointOffset);
    const uint64_t chunks = room / (h.recordLength + 4u);
    const uint64_t perChunk = h.laz.compressor == kLazPointwise ? UINT64_MAX : h.laz.chunkSize;
    if (h.count > 0 && (chunks == 0 || (perChunk != UINT64_MAX && h.count > chunks * perChunk)))
        return fail(why, std::to_string(h.count) + " compressed points do not fit in the " +
                             std::to_string(room) + " bytes of the point data");
    if (h.count > UINT32_MAX)
        return fail(why, std::to_string(h.count) + " points, more than a cloud holds (" +
                             std::to_string(UINT32_MAX) + ")");
    return true;
}

// ---- the chunk table ----

// Reads n bytes at pos into a buffer.
static bool readBytes(int fd, uint64_t pos, uint64_t n, std::vector<unsigned char> &to, std::string *why)
{
    to.resize((size_t)n);
    ssize_t got = n ? readAt(fd, to.data(), to.size(), pos) : 0;
    if (got < 0)
        return fail(why, std::string("read error: ") + strerror(errno));
    if ((uint64_t)got != n)
        return fail(why, "the file ends inside the compressed points");
    return true;
}

/* The table at `at`, within [first, end): its entries decoded and held to
 * the point data and the header's count. False when it is damaged. */
static bool readTable(int fd, const Header &h, uint64_t first, uint64_t at, uint64_t end,
                      std::vector<Chunk> &chunks)
{
    std::string why;
    std::vector<unsigned char> t;
    if (at < first || at > end || end - at < 8 || !readBytes(fd, at, std::min<uint64_t>(end - at, 1u << 26), t, &why))
        return false;
    const uint32_t version = (uint32_t)le64At(t.data()) & 0xffffffffu, n = (uint32_t)(le64At(t.data()) >> 32);
    const bool variable = h.laz.chunkSize == kLazVariableChunks;
    if (version != 0 || n > (at - first) / (h.recordLength + 4u) + 1 || (n == 0 && h.count > 0))
        return false;
    LazDecoder dec(t.data() + 8, t.data() + t.size());
    dec.start();
    LazIntegerDecoder ic(32, 2);
    uint64_t pos = first, points = 0, lastPoints = 0, lastBytes = 0;
    for (uint32_t i = 0; i < n; i++) {
        Chunk c;
        c.points = variable ? (uint32_t)ic.decompress(dec, (int32_t)lastPoints, 0)
                            : std::min<uint64_t>(h.laz.chunkSize, h.count - std::min(h.count, points));
        c.bytes = (uint32_t)ic.decompress(dec, (int32_t)lastBytes, 1);
        lastPoints = c.points, lastBytes = c.bytes;
        if (c.bytes > at - pos || c.points > h.count - points || c.points == 0)
            return false;
        c.start = pos, c.first = points;
        pos += c.bytes, points += c.points;
        chunks.push_back(c);
    }
    return !dec.overran() && points == h.count;
}

// ---- decoding ----

// What one thread keeps: the bytes of its chunk and a slice of records.
struct ChunkBuffers {
    std::vector<unsigned char> bytes, records;
};

/* The records of one chunk into the cloud from point `into`: point-wise
 * through a slice of records, layered whole. *stop, when asked, is where
 * its bytes ended. */
static bool decodeChunk(const Header &h, const unsigned char *b, const unsigned char *e, uint64_t points,
                        unsigned char *into, size_t step, ChunkBuffers &buf, const unsigned char **stop,
                        std::string *why)
{
    const RecordFormat &f = kFormats[h.format];
    if (h.laz.compressor == kLazLayeredChunked) {
        buf.records.resize((size_t)points * h.recordLength);
        uint64_t decoded = 0;
        if (!decodeLayeredChunk(h.laz, b, e, points, h.recordLength, buf.records.data(), &decoded, why))
            return false;
        if (decoded != points)
            return fail(why, "it holds " + std::to_string(decoded) + " points, not " + std::to_string(points));
        // A layered chunk's end is in its layers' byte counts.
        uint64_t bytes = 0;
        if (stop && !layeredChunkBytes(h.laz, b, e, h.recordLength, &bytes, why))
            return false;
        if (stop)
            *stop = b + bytes;
        for (uint64_t i = 0; i < points; i++)
            decodeRecord(buf.records.data() + i * h.recordLength, h, f, into + i * step);
        return true;
    }
    LazPointwiseReader reader;
    if (!reader.begin(h.laz, b, e, h.recordLength, why))
        return false;
    buf.records.resize((size_t)kSlice * h.recordLength);
    for (uint64_t i = 0; i < points;) {
        const uint64_t n = std::min<uint64_t>(kSlice, points - i);
        if (!reader.read(n, buf.records.data()))
            return fail(why, "its compressed points end before its " + std::to_string(points) + " records");
        for (uint64_t k = 0; k < n; k++)
            decodeRecord(buf.records.data() + k * h.recordLength, h, f, into + (i + k) * step);
        i += n;
    }
    if (stop)
        *stop = reader.position();
    return true;
}

/* Kept chunks (every Nth) on threads, each thread taking the next chunk
 * not yet taken, so that a thread slowed (its core shared) holds no
 * others up; the first failure by chunk order is the reason given. */
static bool decodeTabled(int fd, const Header &h, const std::vector<Chunk> &chunks, uint64_t every,
                         unsigned asked, pcl::PCLPointCloud2 &c, std::string *why)
{
    std::vector<size_t> kept, at;
    uint64_t points = 0;
    for (size_t i = 0; i < chunks.size(); i += every)
        kept.push_back(i), at.push_back(points), points += chunks[i].points;
    if (!layOutCloud(h, points, c, why))
        return false;
    const size_t threads = threadsFor(kept.size(), 1, asked);
    std::vector<std::string> errors(kept.size());
    std::atomic<size_t> next(0);
    onThreads(threads, [&](size_t) {
        ChunkBuffers buf;
        for (size_t k; (k = next.fetch_add(1)) < kept.size();) {
            const Chunk &ch = chunks[kept[k]];
            std::string e;
            if (!readBytes(fd, ch.start, std::min(ch.bytes, kMostChunkBytes), buf.bytes, &e) ||
                !decodeChunk(h, buf.bytes.data(), buf.bytes.data() + buf.bytes.size(), ch.points,
                             c.data.data() + at[k] * c.point_step, c.point_step, buf, nullptr, &e))
                errors[k] = "the compressed points of " + chunkName(kept[k], chunks.size()) + ": " + e;
        }
    });
    for (const std::string &e : errors)
        if (!e.empty())
            return fail(why, e);
    return true;
}

/* Without a table: chunks of the chunk size one after another, each
 * found where the last one's stream (or layers) ended; every Nth kept. */
static bool decodeInOrder(int fd, const Header &h, uint64_t first, uint64_t end, uint64_t every,
                          pcl::PCLPointCloud2 &c, std::string *why)
{
    const uint64_t perChunk = h.laz.compressor == kLazPointwise ? h.count : h.laz.chunkSize;
    const uint64_t count = h.count == 0 ? 0 : (h.count + perChunk - 1) / perChunk;
    uint64_t points = 0;
    for (uint64_t i = 0; i < count; i += every)
        points += std::min(perChunk, h.count - i * perChunk);
    if (!layOutCloud(h, points, c, why))
        return false;
    ChunkBuffers buf;
    if (!readBytes(fd, first, end - first, buf.bytes, why))
        return false;
    const unsigned char *b = buf.bytes.data(), *e = b + buf.bytes.size();
    std::vector<unsigned char> scratch((size_t)std::min<uint64_t>(perChunk, kSlice) * c.point_step);
    unsigned char *into = c.data.data();
    for (uint64_t i = 0; i < count; i++) {
        const uint64_t n = std::min(perChunk, h.count - i * perChunk);
        const bool keep = i % every == 0;
        // A chunk not kept is decoded all the same, to find the next.
        std::vector<unsigned char> skipped(keep ? 0 : (size_t)n * c.point_step);
        std::string err;
        if (!decodeChunk(h, b, e, n, keep ? into : skipped.data(), c.point_step, buf, &b, &err))
            return fail(why, "the compressed points of " + chunkName(i, count) + ": " + err);
        if (keep)
            into += n * c.point_step;
    }
    return true;
}

bool readLazPoints(int fd, uint64_t size, Header &h, uint64_t every, unsigned threads,
                   pcl::PCLPointCloud2 &c, std::string *why)
{
    const uint64_t end = h.evlrs > 0 ? h.evlrStart : size;
    if (h.count == 0)
        return layOutCloud(h, 0, c, why);
    if (h.laz.compressor == kLazPointwise)
        return decodeInOrder(fd, h, h.pointOffset, end, every, c, why);
    std::vector<unsigned char> offset;
    if (!readBytes(fd, h.pointOffset, 8, offset, why))
        return false;
    const uint64_t first = h.pointOffset + 8;
    uint64_t at = le64At(offset.data());
    if (at == UINT64_MAX && end >= first + 8) {  // written at the end by a writer that could not seek
        std::vector<unsigned char> last;
        if (readBytes(fd, end - 8, 8, last, why))
            at = le64At(last.data());
    }
    std::vector<Chunk> chunks;
    if (readTable(fd, h, first, at, end, chunks))
        return decodeTabled(fd, h, chunks, every, threads, c, why);
    if (h.laz.chunkSize == kLazVariableChunks)
        return fail(why, "the chunk table of the compressed points is missing or damaged, and "
                         "chunks of varying size cannot be found without it");
    h.note += (h.note.empty() ? "" : "; ") + std::string("the chunk table of the compressed points is missing or "
              "damaged: the chunks were read one after another, each found where the one before ended");
    return decodeInOrder(fd, h, first, end, every, c, why);
}
