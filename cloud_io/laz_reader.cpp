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

typedef LazChunk Chunk;

const uint32_t kSlice = 4096;            // records decoded at a time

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

// The bytes of a point-wise stream held at once, and of each layer of a
// layered chunk: what a thread holds of the file, whatever its chunks' size.
const size_t kStreamWindow = 256u << 10;
const size_t kLayerWindow = 64u << 10;

namespace {

// The bytes [from, to) of the file as a stream, read a window at a time.
class FileWindow : public LazByteSource {
public:
    FileWindow(int fd, size_t size) : fd_(fd), size_(size) {}
    // Starts over at `from`, nothing read yet.
    void restart(uint64_t from, uint64_t to)
    {
        next_ = at_ = from, to_ = std::max(from, to), held_ = 0;
        error_.clear();
    }
    // Starts over at `from` with the window there read: false on a read error.
    bool seek(uint64_t from, uint64_t to)
    {
        restart(from, to);
        return fill();
    }
    const unsigned char *data() const { return buf_.data(); }
    const unsigned char *end() const { return buf_.data() + held_; }
    // The offset in the file of p, a byte of the window or its end.
    uint64_t offsetOf(const unsigned char *p) const { return at_ + (uint64_t)(p - buf_.data()); }
    const std::string &error() const { return error_; }
    bool more(const unsigned char **begin, const unsigned char **end) override
    {
        if (next_ >= to_ || !fill() || held_ == 0)
            return false;
        *begin = data(), *end = this->end();
        return true;
    }

private:
    // The window at next_; a file shorter than to_ ends the stream early.
    bool fill()
    {
        buf_.resize(size_);
        const size_t n = (size_t)std::min<uint64_t>(size_, to_ - next_);
        const ssize_t got = n ? readAt(fd_, buf_.data(), n, next_) : 0;
        at_ = next_, held_ = 0;
        if (got < 0) {
            error_ = std::string("read error: ") + strerror(errno);
            to_ = next_;
            return false;
        }
        held_ = (size_t)got, next_ += held_;
        if (held_ < n)
            to_ = next_;
        return true;
    }

    int fd_;
    size_t size_, held_ = 0;
    uint64_t at_ = 0, next_ = 0, to_ = 0;
    std::vector<unsigned char> buf_;
    std::string error_;
};

// The layers of the chunk at `start`, each through a window of its own,
// the windows kept from chunk to chunk.
class LayerWindows : public LazLayerFiles {
public:
    explicit LayerWindows(int fd) : fd_(fd) {}
    void restart(uint64_t start) { start_ = start, used_ = 0; }
    LazByteSource *open(uint64_t at, uint32_t bytes) override
    {
        if (used_ == windows_.size())
            windows_.emplace_back(new FileWindow(fd_, kLayerWindow));
        FileWindow &w = *windows_[used_++];
        w.restart(start_ + at, start_ + at + bytes);
        return &w;
    }
    // The first read error of the chunk's layers, or "".
    std::string error() const
    {
        for (size_t i = 0; i < used_; i++)
            if (!windows_[i]->error().empty())
                return windows_[i]->error();
        return "";
    }

private:
    int fd_;
    uint64_t start_ = 0;
    size_t used_ = 0;
    std::vector<std::unique_ptr<FileWindow>> windows_;
};

// What one thread keeps: its windows on the file and a slice of records.
struct ChunkBuffers {
    explicit ChunkBuffers(int fd) : stream(fd, kStreamWindow), layers(fd) {}
    FileWindow stream;
    LayerWindows layers;
    std::vector<unsigned char> head, records;
};

}  // namespace

// Where a chunk's records go: their place in a cloud laid out for them
// (at), the end of a cloud grown as they are decoded (grown), or nowhere
// (a chunk decoded only to find the next); every `every`th record kept.
struct Into {
    unsigned char *at;
    size_t step;
    pcl::PCLPointCloud2 *grown;
    uint64_t claimed;  // the points the grown cloud's chunks claim in all
    uint64_t every;
};

/* Room for n more points at the end of a cloud grown as they are decoded:
 * its capacity doubled when full, so that it is copied a few times, not
 * once a slice, but never past what its chunks claim, so that a file
 * true to its count ends with the cloud's bytes and no more. Null, with
 * why, when the system cannot give the room. */
static unsigned char *growCloud(pcl::PCLPointCloud2 &c, uint64_t n, uint64_t claimed, std::string *why)
{
    const size_t had = c.data.size();
    const uint64_t need = had + n * c.point_step;
    if (need > c.data.capacity()) {
        const uint64_t doubled = std::min(2 * (uint64_t)c.data.capacity(), claimed * c.point_step);
        std::vector<uint8_t> more;
        if (!setAsideCloud(more, std::max(need, doubled), why))
            return nullptr;
        memcpy(more.data(), c.data.data(), had);
        more.resize(had);
        c.data.swap(more);
    }
    c.data.resize((size_t)need);
    c.width = (uint32_t)(need / c.point_step);
    c.row_step = c.width * c.point_step;
    return c.data.data() + had;
}

// The slice's n records from record i of the chunk to where they go:
// those kept, the chunk's every Mth.
static bool putSlice(const Header &h, const ChunkBuffers &buf, uint64_t i, uint64_t n, const Into &into,
                     std::string *why)
{
    const uint64_t m = into.every, first = keptOf(i, m) * m;
    if (first >= i + n || (!into.at && !into.grown))
        return true;
    const uint64_t kept = keptOf(i + n - first, m);
    unsigned char *d = into.at ? into.at + first / m * into.step : nullptr;
    if (into.grown && !(d = growCloud(*into.grown, kept, into.claimed, why)))
        return false;
    const RecordFormat &f = kFormats[h.format];
    for (uint64_t k = 0; k < kept; k++)
        decodeRecord(buf.records.data() + (first - i + k * m) * h.recordLength, h, f, d + k * into.step);
    return true;
}

/* A layered chunk: its head read, its layers through their windows. */
static bool decodeLayered(int fd, const Header &h, uint64_t start, uint64_t bytes, uint64_t points,
                          const Into &into, ChunkBuffers &buf, uint64_t *next, std::string *why)
{
    const uint64_t head = std::min<uint64_t>(lazLayeredHeadBytes(h.laz, h.recordLength), bytes);
    if (!readBytes(fd, start, head, buf.head, why))
        return false;
    buf.layers.restart(start);
    LazLayeredReader reader;
    if (!reader.begin(h.laz, buf.head.data(), buf.head.data() + head, bytes, points, h.recordLength,
                      &buf.layers, why))
        return false;
    if (reader.count() != points)
        return fail(why, "it holds " + std::to_string(reader.count()) + " points, not " + std::to_string(points));
    for (uint64_t i = 0, n; i < points; i += n) {
        n = std::min<uint64_t>(kSlice, points - i);
        if (!reader.read(n, buf.records.data(), why)) {
            const std::string error = buf.layers.error();
            return error.empty() ? false : fail(why, error);
        }
        if (!putSlice(h, buf, i, n, into, why))
            return false;
    }
    if (next)
        *next = start + reader.bytes();
    return true;
}

/* The records of the chunk at `start` (of `bytes` at most) to `into`, a
 * slice at a time; *next, when asked, is where its bytes ended. */
static bool decodeChunk(int fd, const Header &h, uint64_t start, uint64_t bytes, uint64_t points,
                        const Into &into, ChunkBuffers &buf, uint64_t *next, std::string *why)
{
    buf.records.resize((size_t)kSlice * h.recordLength);
    if (h.laz.compressor == kLazLayeredChunked)
        return decodeLayered(fd, h, start, bytes, points, into, buf, next, why);
    if (!buf.stream.seek(start, start + bytes))
        return fail(why, buf.stream.error());
    LazPointwiseReader reader;
    if (!reader.begin(h.laz, buf.stream.data(), buf.stream.end(), h.recordLength, why, &buf.stream))
        return false;
    for (uint64_t i = 0, n; i < points; i += n) {
        n = std::min<uint64_t>(kSlice, points - i);
        if (!reader.read(n, buf.records.data()))
            return fail(why, !buf.stream.error().empty()
                                 ? buf.stream.error()
                                 : "its compressed points end before its " + std::to_string(points) + " records");
        if (!putSlice(h, buf, i, n, into, why))
            return false;
    }
    if (next)
        *next = buf.stream.offsetOf(reader.position());
    return true;
}

/* Up front, a chunk is believed to hold at most this many points for each
 * of its bytes: real LiDAR takes a byte or more a point. Only points all
 * alike pack tighter; their count is believed as they are decoded, so
 * that a count a few bytes claim costs no more than the points they hold. */
const uint64_t kPointsPerByte = 8;

/* Under a bound of every Nth point, the chunks of a table kept: every
 * Nth too, but at least kSampledChunks of them where the file has as
 * many, so that a file ordered along its scan is pictured across its
 * length, not as a few strips; recordsEvery then thins each. */
const uint64_t kSampledChunks = 64;

static uint64_t chunksEvery(uint64_t every, uint64_t chunks)
{
    return std::max<uint64_t>(1, std::min(every, chunks / kSampledChunks));
}

/* Under a bound of every Nth point, every Mth record of each kept chunk
 * when those chunks hold more points than the bound keeps (a file of a
 * few large chunks, or more chunks kept than every Nth). */
static uint64_t recordsEvery(const Header &h, uint64_t every, uint64_t points)
{
    const uint64_t most = keptOf(h.count, every);
    return every > 1 && points > most ? (points + most - 1) / most : 1;
}

/* Chunks one after another on this thread, into a cloud grown as their
 * points are decoded: the kept ones of a table, or, with no table, chunks
 * of the chunk size each found where the last one's stream (or layers)
 * ended, through the same windows whatever their length; these are all
 * decoded to be found, so all are kept, thinned under a bound. */
static bool decodeInOrder(int fd, const Header &h, const std::vector<Chunk> *table, uint64_t first,
                          uint64_t end, uint64_t every, pcl::PCLPointCloud2 &c, std::string *why)
{
    const uint64_t perChunk = h.laz.compressor == kLazPointwise ? h.count : h.laz.chunkSize;
    const uint64_t count = table ? table->size() : h.count == 0 ? 0 : (h.count + perChunk - 1) / perChunk;
    const uint64_t stride = table ? chunksEvery(every, count) : 1;
    auto claimOf = [&](uint64_t i) { return table ? (*table)[i].points : std::min(perChunk, h.count - i * perChunk); };
    uint64_t points = 0, bytes = table ? 0 : end - std::min(end, first);
    for (uint64_t i = 0; i < count; i += stride)
        points += claimOf(i), bytes += table ? (*table)[i].bytes : 0;
    const uint64_t m = recordsEvery(h, every, points);
    uint64_t kept = 0;
    for (uint64_t i = 0; i < count; i += stride)
        kept += keptOf(claimOf(i), m);
    if (!layOutCloud(h, std::min(kept, kPointsPerByte * bytes), c, why))
        return false;
    c.data.clear();
    ChunkBuffers buf(fd);
    uint64_t pos = first, stop = end;
    for (uint64_t i = 0; i < count; i++) {
        const bool keep = i % stride == 0;
        if (table && !keep)
            continue;
        const uint64_t n = claimOf(i);
        if (table)
            pos = (*table)[i].start, stop = pos + (*table)[i].bytes;
        const Into into = {nullptr, c.point_step, keep ? &c : nullptr, kept, m};
        std::string err;
        if (!decodeChunk(fd, h, pos, stop - std::min(stop, pos), n, into, buf, &pos, &err))
            return fail(why, "the compressed points of " + chunkName(i, count) + ": " + err);
    }
    c.width = (uint32_t)(c.data.size() / c.point_step);
    c.row_step = c.width * c.point_step;
    return true;
}

/* Kept chunks (chunksEvery) on threads, each thread taking the next chunk
 * not yet taken, so that a thread slowed (its core shared) holds no
 * others up; the first failure by chunk order is the reason given.
 * Chunks claiming more points than their bytes make believable are read
 * in order instead, the cloud grown as they decode. */
static bool decodeTabled(int fd, const Header &h, const std::vector<Chunk> &chunks, uint64_t every,
                         unsigned asked, pcl::PCLPointCloud2 &c, std::string *why)
{
    std::vector<size_t> kept, at;
    uint64_t points = 0, bytes = 0;
    const uint64_t stride = chunksEvery(every, chunks.size());
    for (size_t i = 0; i < chunks.size(); i += stride)
        kept.push_back(i), points += chunks[i].points, bytes += chunks[i].bytes;
    if (points > kPointsPerByte * bytes)
        return decodeInOrder(fd, h, &chunks, 0, 0, every, c, why);
    const uint64_t m = recordsEvery(h, every, points);
    points = 0;
    for (size_t i : kept)
        at.push_back(points), points += keptOf(chunks[i].points, m);
    if (!layOutCloud(h, points, c, why))
        return false;
    // A thread for each chunk, but none for fewer than 16384 points: a
    // thread costs more to start than a few chunks take to decode.
    const size_t threads = std::min(threadsFor(kept.size(), 1, asked), threadsFor(points, 16384, asked));
    std::vector<std::string> errors(kept.size());
    std::atomic<size_t> next(0);
    onThreads(threads, [&](size_t) {
        ChunkBuffers buf(fd);
        for (size_t k; (k = next.fetch_add(1)) < kept.size();) {
            const Chunk &ch = chunks[kept[k]];
            const Into into = {c.data.data() + at[k] * c.point_step, c.point_step, nullptr, 0, m};
            std::string e;
            if (!decodeChunk(fd, h, ch.start, ch.bytes, ch.points, into, buf, nullptr, &e))
                errors[k] = "the compressed points of " + chunkName(kept[k], chunks.size()) + ": " + e;
        }
    });
    for (const std::string &e : errors)
        if (!e.empty())
            return fail(why, e);
    return true;
}

bool readLazPoints(int fd, uint64_t size, Header &h, uint64_t every, unsigned threads,
                   pcl::PCLPointCloud2 &c, std::string *why)
{
    const uint64_t end = h.evlrs > 0 ? h.evlrStart : size;
    if (h.count == 0)
        return layOutCloud(h, 0, c, why);
    if (h.laz.compressor == kLazPointwise)
        return decodeInOrder(fd, h, nullptr, h.pointOffset, end, every, c, why);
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
    return decodeInOrder(fd, h, nullptr, first, end, every, c, why);
}

bool readLazChunks(int fd, const Header &h, const std::vector<LazChunk> &chunks, pcl::PCLPointCloud2 &c,
                   std::string *why)
{
    return decodeTabled(fd, h, chunks, 1, 0, c, why);
}
