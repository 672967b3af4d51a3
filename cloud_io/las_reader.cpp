// SPDX-License-Identifier: BSD-3-Clause
// The LAS reader of quorvel-prep.
//
// The public header block is read whole and checked field by field before
// anything else: signature, version, header size, the offset to the point
// data, the record format and length, the counts, scales, offsets and
// extents. The variable length records between the header and the point
// data, and the extended ones after it (1.4), are walked by their lengths,
// each within the file. Only then, with count x record length held to the
// bytes the point data can take, is the cloud set aside, and the records
// are read forward in blocks with pread from the one open file.
#include "las_reader.h"
#include "las_records.h"
#include "little_endian.h"
#include "copc.h"

#include "files.h"
#include "formats.h"
#include "bounds.h"
#include "quoting.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

typedef pcl::PCLPointField Field;

namespace {
// The public header block's size in each version, 1.0 to 1.4.
const uint16_t kHeaderSize[5] = {227, 227, 227, 235, 375};

const size_t kVlrHeader = 54;   // of a variable length record, before its data
const size_t kEvlrHeader = 60;  // of an extended one
const size_t kBlock = 1u << 20;
const size_t kRecordBlock = 64u << 10;  // read at a time when walking records
const uint32_t kMostRecords = 65535;    // VLRs, and EVLRs, walked at most
}  // namespace

static bool fail(std::string *why, const std::string &reason)
{
    *why = reason;
    return false;
}

// Reads little-endian values one after another from a block of bytes,
// so that each field's place is the sum of those before it.
class LeCursor {
public:
    explicit LeCursor(const unsigned char *p) : p_(p) {}
    uint8_t u8() { return *p_++; }
    uint16_t u16() { return take(le16(p_), 2); }
    uint32_t u32() { return take(le32(p_), 4); }
    uint64_t u64() { return take(le64(p_), 8); }
    double f64() { return take(leDouble(p_), 8); }
    void bytes(void *to, size_t n) { memcpy(to, p_, n), p_ += n; }

private:
    template <class T> T take(T v, size_t n) { return p_ += n, v; }
    const unsigned char *p_;
};

namespace {

// The public header block, field by field as the file holds it: 227 bytes
// in 1.0 to 1.2, then 1.3's start of the waveform data (235), then 1.4's
// extended records and 64-bit counts (375).
struct LasFields {
    char signature[4];
    uint16_t sourceId, globalEncoding;
    unsigned char guid[16];
    uint8_t versionMajor, versionMinor;
    char systemId[32], software[32];
    uint16_t creationDay, creationYear, headerSize;
    uint32_t pointOffset, vlrCount;
    uint8_t format;
    uint16_t recordLength;
    uint32_t legacyCount, legacyCountByReturn[5];
    double scale[3], offset[3];
    double extent[6];  // max x, min x, max y, min y, max z, min z
    uint64_t waveformStart;
    uint64_t evlrStart;
    uint32_t evlrCount;
    uint64_t count, countByReturn[15];
};

// The header of a variable length record (54 bytes) or of an extended
// one (60: its length takes 8 bytes).
struct RecordFields {
    uint16_t reserved;
    unsigned char userId[16];
    uint16_t recordId;
    uint64_t length;
    char description[32];
};

}  // namespace

// The fields of the 375 bytes at b (those past a shorter header are
// whatever follows it, and read only for the versions that have them).
static LasFields readFields(const unsigned char *b)
{
    LasFields f;
    LeCursor c(b);
    c.bytes(f.signature, 4);
    f.sourceId = c.u16(), f.globalEncoding = c.u16();
    c.bytes(f.guid, 16);
    f.versionMajor = c.u8(), f.versionMinor = c.u8();
    c.bytes(f.systemId, 32), c.bytes(f.software, 32);
    f.creationDay = c.u16(), f.creationYear = c.u16(), f.headerSize = c.u16();
    f.pointOffset = c.u32(), f.vlrCount = c.u32();
    f.format = c.u8(), f.recordLength = c.u16();
    f.legacyCount = c.u32();
    for (uint32_t &n : f.legacyCountByReturn)
        n = c.u32();
    for (double &v : f.scale)
        v = c.f64();
    for (double &v : f.offset)
        v = c.f64();
    for (double &v : f.extent)
        v = c.f64();
    f.waveformStart = c.u64();
    f.evlrStart = c.u64(), f.evlrCount = c.u32();
    f.count = c.u64();
    for (uint64_t &n : f.countByReturn)
        n = c.u64();
    return f;
}

static RecordFields readRecordFields(const unsigned char *r, bool extended)
{
    RecordFields f;
    LeCursor c(r);
    f.reserved = c.u16();
    c.bytes(f.userId, 16);
    f.recordId = c.u16();
    f.length = extended ? c.u64() : c.u16();
    c.bytes(f.description, 32);
    return f;
}

static std::string readError()
{
    return std::string("read error: ") + strerror(errno);
}

static std::string number(double v)
{
    char text[32];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

static std::string bytes(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// ---- the public header block ----

static bool checkNumbers(const LasFields &f, Header &h, std::string *why)
{
    static const char *const axis[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; k++) {
        h.scale[k] = f.scale[k];
        h.offset[k] = f.offset[k];
        if (!isfinite(h.scale[k]) || h.scale[k] == 0)
            return fail(why, std::string("the ") + axis[k] + " scale factor " + number(h.scale[k]) +
                                 " is not a finite number other than 0");
        if (!isfinite(h.offset[k]))
            return fail(why, std::string("the ") + axis[k] + " offset " + number(h.offset[k]) +
                                 " is not a finite number");
    }
    // Max x, min x, max y, min y, max z, min z: not used, since the
    // converter finds the extent itself, but a file whose extents are not
    // numbers is not a sound one.
    for (int k = 0; k < 6; k++)
        if (!isfinite(f.extent[k]))
            return fail(why, std::string("the ") + (k % 2 ? "min " : "max ") + axis[k / 2] +
                                 " of the header is not a finite number");
    return true;
}

static bool parseHeader(const unsigned char *b, size_t got, uint64_t size, Header &h,
                        std::string *why)
{
    if (!hasSignatureOf(CloudFormat::las, b, got))
        return fail(why, "not a LAS file: it starts " +
                             quotedWord(std::string((const char *)b, std::min<size_t>(got, 4))) +
                             ", not 'LASF'");
    if (got < 26)
        return fail(why, "the file ends after " + bytes(size) + ", before the LAS version");
    const LasFields f = readFields(b);
    const unsigned major = f.versionMajor;
    h.minor = f.versionMinor;
    if (major != 1 || h.minor > 4)
        return fail(why, "LAS version " + std::to_string(major) + "." + std::to_string(h.minor) +
                             ", not 1.0 to 1.4");
    const uint16_t least = kHeaderSize[h.minor];
    if (size < least)
        return fail(why, "the file ends after " + bytes(size) + ", inside the LAS 1." +
                             std::to_string(h.minor) + " header of " + bytes(least));
    h.headerSize = f.headerSize;
    if (h.headerSize < least)
        return fail(why, "header size " + std::to_string(h.headerSize) + " is less than the " +
                             bytes(least) + " of a LAS 1." + std::to_string(h.minor) + " header");
    if (h.headerSize > size)
        return fail(why, "header size " + std::to_string(h.headerSize) + " is more than the file's " +
                             bytes(size));
    h.pointOffset = f.pointOffset;
    if (h.pointOffset < h.headerSize)
        return fail(why, "the point data offset " + std::to_string(h.pointOffset) +
                             " lies inside the header of " + bytes(h.headerSize));
    if (h.pointOffset > size)
        return fail(why, "the point data offset " + std::to_string(h.pointOffset) +
                             " lies past the end of the file (" + bytes(size) + ")");
    h.vlrs = f.vlrCount;
    const unsigned format = f.format & 0x3f;
    // LASzip marks its files by setting the top bits of the format.
    h.compressed = (f.format & 0xc0) != 0;
    if ((format & 0x3f) > 10)
        return fail(why, "point data record format " + std::to_string(format) + " is not 0 to 10");
    h.format = format;
    h.recordLength = f.recordLength;
    if (h.recordLength < kFormats[format].length)
        return fail(why, "point data record length " + std::to_string(h.recordLength) +
                             " is less than the " + bytes(kFormats[format].length) +
                             " of record format " + std::to_string(format));
    const uint32_t legacy = f.legacyCount;
    h.count = legacy;
    h.evlrStart = 0;
    h.evlrs = 0;
    if (h.minor == 4) {
        h.evlrStart = f.evlrStart;
        h.evlrs = f.evlrCount;
        h.count = f.count;
        // Some writers of 1.4 fill in the legacy count alone: it is then
        // the count, and the reader says so.
        if (h.count == 0 && legacy != 0) {
            h.count = legacy;
            h.note = "a LAS 1.4 file with no 64-bit point count: read by its legacy count of " +
                     std::to_string(legacy);
        }
        if (legacy != 0 && legacy != h.count)
            return fail(why, "the legacy point count " + std::to_string(legacy) +
                                 " is not the point count " + std::to_string(h.count));
    }
    return checkNumbers(f, h, why);
}

// ---- the variable length records ----

static bool isLaszip(const unsigned char *userId)
{
    static const char kId[16] = "laszip encoded";
    return !memcmp(userId, kId, 16);
}

static std::string ofCount(const char *what, uint64_t i, uint64_t n)
{
    return std::string(what) + " " + std::to_string(i + 1) + " of " + std::to_string(n);
}

// The headers of records laid end to end, read through one block, so that
// a run of small records costs one read and not one each.
struct RecordCursor {
    int fd;
    std::vector<unsigned char> block = std::vector<unsigned char>(kRecordBlock);
    uint64_t start = 0, len = 0;  // the file's bytes [start, start + len) are in block

    // n bytes (at most a block) at pos into to: how many the file has, or -1.
    ssize_t read(unsigned char *to, size_t n, uint64_t pos)
    {
        if (pos < start || pos + n > start + len) {
            ssize_t got = readAt(fd, block.data(), block.size(), pos);
            if (got < 0)
                return -1;
            start = pos, len = (uint64_t)got;
        }
        const size_t have = (size_t)std::min<uint64_t>(n, start + len - pos);
        if (have)  // a record of no bytes may give no buffer to copy to
            memcpy(to, block.data() + (pos - start), have);
        return (ssize_t)have;
    }
};

// The LASzip VLR's data, parsed: what the compressed points need.
static bool readLaszipVlr(RecordCursor &records, uint64_t at, uint64_t length, Header &h, std::string *why)
{
    std::vector<unsigned char> data((size_t)length);
    ssize_t got = records.read(data.data(), std::min<size_t>(data.size(), kRecordBlock), at);
    if (got < 0)
        return fail(why, readError());
    if ((size_t)got < data.size())
        return fail(why, "the file ends inside the LASzip VLR");
    if (!parseLazVlr(data.data(), data.size(), h.laz, why))
        return false;
    h.laszip = true;
    return true;
}

// The COPC info VLR's data, kept for a reader under a bound.
static bool readCopcInfoVlr(RecordCursor &records, uint64_t at, Header &h, std::string *why)
{
    h.copcInfo.resize(kCopcInfoBytes);
    ssize_t got = records.read(h.copcInfo.data(), h.copcInfo.size(), at);
    if (got < 0)
        return fail(why, readError());
    if ((size_t)got < h.copcInfo.size())
        return fail(why, "the file ends inside the COPC info VLR");
    return true;
}

// Too many records to walk: real files have a few, and a walk of millions
// of empty ones leads nowhere but takes the time of their reads.
static bool tooManyRecords(uint32_t n, const char *what, std::string *why)
{
    if (n <= kMostRecords)
        return false;
    fail(why, std::to_string(n) + " " + what + ", more than the " + std::to_string(kMostRecords) +
                  " a file is read with");
    return true;
}

// The records between the header and the point data, by their lengths.
// One that would run past the point data ends the walk, with a note: the
// points are read where the header puts them, as other readers do.
static bool walkVlrs(int fd, uint64_t size, Header &h, std::string *why)
{
    const uint64_t room = h.pointOffset - h.headerSize;
    if (h.vlrs > room / kVlrHeader)
        return fail(why, std::to_string(h.vlrs) + " variable length records of at least " +
                             bytes(kVlrHeader) + " each do not fit in the " + bytes(room) +
                             " between the header and the point data");
    if (tooManyRecords(h.vlrs, "variable length records", why))
        return false;
    RecordCursor records{fd};
    uint64_t pos = h.headerSize;
    for (uint32_t i = 0; i < h.vlrs; i++) {
        unsigned char r[kVlrHeader];
        ssize_t got = records.read(r, sizeof r, pos);
        if (got < 0)
            return fail(why, readError());
        if (got != (ssize_t)sizeof r)
            return fail(why, "the file ends in " + ofCount("variable length record", i, h.vlrs));
        const RecordFields record = readRecordFields(r, false);
        if (isLaszip(record.userId) && record.recordId == 22204 &&
            !readLaszipVlr(records, pos + kVlrHeader, record.length, h, why))
            return false;
        // COPC's info VLR comes first, right after the 1.4 header.
        if (i == 0 && h.minor == 4 && isCopcInfoVlr(record.userId, record.recordId, record.length) &&
            !readCopcInfoVlr(records, pos + kVlrHeader, h, why))
            return false;
        const uint64_t end = pos + kVlrHeader + record.length;
        if (end > h.pointOffset) {
            h.note += (h.note.empty() ? "" : "; ") + ofCount("variable length record", i, h.vlrs) + ", of " +
                      bytes(record.length) + " from offset " + std::to_string(pos + kVlrHeader) + ", runs past " +
                      (end > size ? "the end of the file (" + bytes(size) + ")"
                                  : "the start of the point data at " + std::to_string(h.pointOffset)) +
                      ": the records end there, the points are read where the header puts them";
            return true;
        }
        pos = end;
    }
    return true;
}

// The extended records of 1.4, after the point data, each within the file.
static bool walkEvlrs(int fd, uint64_t size, const Header &h, std::string *why)
{
    const uint64_t room = size - h.evlrStart;  // evlrStart <= size: checked before
    if (h.evlrs > room / kEvlrHeader)
        return fail(why, std::to_string(h.evlrs) + " extended variable length records of at least " +
                             bytes(kEvlrHeader) + " each do not fit in the " + bytes(room) +
                             " after their start at " + std::to_string(h.evlrStart));
    if (tooManyRecords(h.evlrs, "extended variable length records", why))
        return false;
    RecordCursor records{fd};
    uint64_t pos = h.evlrStart;
    for (uint32_t i = 0; i < h.evlrs; i++) {
        unsigned char r[kEvlrHeader];
        ssize_t got = records.read(r, sizeof r, pos);
        if (got < 0)
            return fail(why, readError());
        if (got != (ssize_t)sizeof r)
            return fail(why, "the file ends in " + ofCount("extended variable length record", i, h.evlrs));
        const uint64_t length = readRecordFields(r, true).length;
        if (length > size - pos - kEvlrHeader)
            return fail(why, ofCount("extended variable length record", i, h.evlrs) + ", of " +
                                 bytes(length) + " from offset " + std::to_string(pos + kEvlrHeader) +
                                 ", runs past the end of the file (" + bytes(size) + ")");
        pos += kEvlrHeader + length;
    }
    return true;
}

// The point records within the bytes after the point data offset (up to
// the extended records, when there are any): so nothing is set aside for
// points the file cannot hold, and the reading takes time in proportion
// to the file.
static bool checkPointData(uint64_t size, const Header &h, std::string *why)
{
    uint64_t end = size;
    if (h.evlrs > 0) {
        if (h.evlrStart < h.pointOffset || h.evlrStart > size)
            return fail(why, "the extended variable length records start at " +
                                 std::to_string(h.evlrStart) + ", outside the point data offset " +
                                 std::to_string(h.pointOffset) + " to the end of the file (" +
                                 bytes(size) + ")");
        end = h.evlrStart;
    }
    if (h.compressed)
        return checkLazPoints(h, end, why);
    const uint64_t room = end - h.pointOffset;
    if (h.count > room / h.recordLength)
        return fail(why, std::to_string(h.count) + " point records of " + bytes(h.recordLength) +
                             " do not fit in the " + bytes(room) + " after the point data offset " +
                             std::to_string(h.pointOffset) +
                             (h.evlrs > 0 ? " and before the extended variable length records" : ""));
    if (h.count > UINT32_MAX)
        return fail(why, std::to_string(h.count) + " points, more than a cloud holds (" +
                             std::to_string(UINT32_MAX) + ")");
    return true;
}

// ---- the points ----

static void addField(pcl::PCLPointCloud2 &c, const char *name, uint32_t offset, uint8_t type)
{
    Field f;
    f.name = name;
    f.offset = offset;
    f.datatype = type;
    f.count = 1;
    c.fields.push_back(f);
}

bool layOutCloud(const Header &h, uint64_t points, pcl::PCLPointCloud2 &c, std::string *why)
{
    addField(c, "x", kX, Field::FLOAT64);
    addField(c, "y", kX + 8, Field::FLOAT64);
    addField(c, "z", kX + 16, Field::FLOAT64);
    addField(c, "intensity", kIntensity, Field::UINT16);
    addField(c, "classification", kClass, Field::UINT8);
    addField(c, "return_number", kReturn, Field::UINT8);
    uint32_t step = kRed;
    if (kFormats[h.format].rgb) {
        addField(c, "red", kRed, Field::UINT16);
        addField(c, "green", kRed + 2, Field::UINT16);
        addField(c, "blue", kRed + 4, Field::UINT16);
        step += 6;
    }
    c.width = (uint32_t)points;
    c.height = 1;
    c.point_step = step;
    c.row_step = step * c.width;
    c.is_bigendian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    return setAsideCloud(c.data, points * step, why);
}

/* Every Nth record alone, for kept records a page or more apart: a
 * picture of a large file reads only what it keeps. */
static bool readEveryNth(int fd, const Header &h, uint64_t every, pcl::PCLPointCloud2 &c, std::string *why)
{
    const RecordFormat &f = kFormats[h.format];
    std::vector<unsigned char> r(h.recordLength);
    unsigned char *d = c.data.data();
    for (uint64_t i = 0; i < h.count; i += every, d += c.point_step) {
        ssize_t got = readAt(fd, r.data(), r.size(), h.pointOffset + i * h.recordLength);
        if (got < 0)
            return fail(why, readError());
        if ((size_t)got != r.size())
            return fail(why, "the file ends in " + ofCount("point record", i, h.count));
        decodeRecord(r.data(), h, f, d);
    }
    return true;
}

/* Every record, in blocks; every Nth decoded into the cloud. */
static bool readPoints(int fd, const Header &h, uint64_t every, pcl::PCLPointCloud2 &c, std::string *why)
{
    if (h.count == 0)
        return true;
    if (every * h.recordLength >= 4096)
        return readEveryNth(fd, h, every, c, why);
    const RecordFormat &f = kFormats[h.format];
    const size_t perBlock = std::max<size_t>(1, kBlock / h.recordLength);
    std::vector<unsigned char> block((size_t)std::min<uint64_t>(perBlock, h.count) * h.recordLength);
    unsigned char *d = c.data.data();
    for (uint64_t i = 0; i < h.count;) {
        const size_t n = (size_t)std::min<uint64_t>(perBlock, h.count - i);
        const size_t want = n * h.recordLength;
        ssize_t got = readAt(fd, block.data(), want, h.pointOffset + i * h.recordLength);
        if (got < 0)
            return fail(why, readError());
        if ((size_t)got != want)
            return fail(why, "the file ends in " +
                                 ofCount("point record", i + (size_t)got / h.recordLength, h.count));
        const unsigned char *r = block.data();
        for (size_t k = 0; k < n; k++, r += h.recordLength)
            if ((i + k) % every == 0) {
                decodeRecord(r, h, f, d);
                d += c.point_step;
            }
        i += n;
    }
    return true;
}

/* The header, its records and where the points lie, all checked. */
static bool readLasHeader(int fd, uint64_t size, Header &h, std::string *why)
{
    unsigned char b[375];
    memset(b, 0, sizeof b);
    ssize_t got = readAt(fd, b, (size_t)std::min<uint64_t>(size, sizeof b), 0);
    if (got < 0)
        return fail(why, readError());
    if ((uint64_t)got < std::min<uint64_t>(size, sizeof b))
        return fail(why, "the file ends after " + bytes((uint64_t)got) + ", inside the LAS header");
    return parseHeader(b, (size_t)got, size, h, why) && walkVlrs(fd, size, h, why) &&
           checkPointData(size, h, why) && (h.evlrs == 0 || walkEvlrs(fd, size, h, why));
}

/* True when every coordinate a record can give is finite: scale and
 * offset keep the widest integer's well within the doubles, so that no
 * pass over the cloud is needed to tell. */
static bool coordinatesAlwaysFinite(const Header &h)
{
    for (int k = 0; k < 3; k++)
        if (!(fabs(h.scale[k]) * 2147483648.0 + fabs(h.offset[k]) < DBL_MAX / 2))
            return false;
    return true;
}

static bool readLas(int fd, uint64_t size, pcl::PCLPointCloud2 &cloud, std::string *why,
                    const CloudBound &bound, std::string *note, unsigned threads)
{
    Header h;
    if (!readLasHeader(fd, size, h, why))
        return false;
    pcl::PCLPointCloud2 c;
    layOutCloud(h, 0, c, why);
    const uint64_t every = keepEvery(h.count, c.point_step, bound);
    if (every == 0)
        return fail(why, beyondBound(h.count, c.point_step, bound));
    c = pcl::PCLPointCloud2();
    // A COPC file under a bound: the top levels of its octree, unless its
    // hierarchy cannot say which they are.
    const CopcRead copc = h.compressed && every > 1 && !h.copcInfo.empty()
                              ? readCopcUnderBound(fd, size, h, bound, c, why) : CopcRead::unused;
    if (copc == CopcRead::refused)
        return false;
    if (copc == CopcRead::unused) {
        c = pcl::PCLPointCloud2();
        if (h.compressed ? !readLazPoints(fd, size, h, every, threads, c, why)
                         : !layOutCloud(h, keptOf(h.count, every), c, why) || !readPoints(fd, h, every, c, why))
            return false;
    }
    c.is_dense = coordinatesAlwaysFinite(h) || allFinite(c);
    cloud = std::move(c);
    if (note)
        *note = h.note;
    return true;
}

// Any allocation that fails on the way is a refusal with a reason: a
// claim the file's size allows is not always memory the system gives.
bool readLasCloud(int fd, uint64_t size, const ReadOptions &options, pcl::PCLPointCloud2 &cloud,
                  ReadResult &result)
{
    std::string *why = &result.why;
    try {
        return readLas(fd, size, cloud, why, options.bound, &result.note, options.threads);
    } catch (const std::bad_alloc &) {
        return fail(why, "not enough memory to read it");
    }
}

bool countLasPoints(int fd, uint64_t size, const ReadOptions &, uint64_t *points, ReadResult &result)
{
    std::string *why = &result.why;
    try {
        Header h;
        if (!readLasHeader(fd, size, h, why))
            return false;
        *points = h.count;
        return true;
    } catch (const std::bad_alloc &) {
        return fail(why, "not enough memory to read it");
    }
}
