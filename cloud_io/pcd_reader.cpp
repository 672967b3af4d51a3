// SPDX-License-Identifier: BSD-3-Clause
#include "pcd_reader.h"

#include "files.h"
#include "numbers.h"
#include "bounds.h"
#include "parallel.h"
#include "quoting.h"
#include "line_runs.h"
#include "lzf.h"
#include "numbers.h"

#include <errno.h>
#include <fcntl.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>
#include <type_traits>
#include <vector>

#include <pcl/common/io.h>
#include <pcl/console/print.h>
#include <pcl/io/pcd_io.h>

/* ---- the open file ---- */

int openCloudFile(const char *name, uint64_t *size, std::string *why)
{
    int fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ENOENT ? "not found" : strerror(errno);
        return -1;
    }
    struct stat st;
    const char *bad = fstat(fd, &st) != 0      ? strerror(errno)
                      : !S_ISREG(st.st_mode) ? "not a regular file"
                      : st.st_size <= 0      ? "empty"
                                             : NULL;
    if (bad) {
        *why = bad;
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *size = (uint64_t)st.st_size;
    return fd;
}

/* ---- the header, parsed ---- */

/* Entries in the one order the format gives them; each at most once. */
enum Entry { VERSION, FIELDS, SIZE, TYPE, COUNT, WIDTH, HEIGHT, VIEWPOINT, POINTS, DATA, ENTRIES };
static const char *const kEntryName[ENTRIES] = {"VERSION", "FIELDS", "SIZE",      "TYPE",   "COUNT",
                                                "WIDTH",   "HEIGHT", "VIEWPOINT", "POINTS", "DATA"};
enum Format { ASCII, BINARY, COMPRESSED };
static const char *const kFormatName[] = {"ascii", "binary", "binary_compressed"};

struct Field {
    std::string name;
    unsigned size = 4, count = 1;
    char type = 'F';
};

// Each reader has a Header of its own: kept to this file.
namespace {
struct Header {
    bool seen[ENTRIES] = {};
    int last = -1;                  // the latest entry read
    std::vector<Field> fields;
    uint64_t width = 0, height = 0, points = 0;
    std::string viewpoint;          // its seven numbers as written, when given
    Format format = ASCII;
    uint64_t dataIdx = 0;           // where the body starts
    uint64_t headerLines = 0;       // lines before it, for the body's line numbers
    uint64_t step = 0;              // bytes a point
};
}  // namespace

static std::string lineError(uint64_t line, const std::string &what)
{
    return "line " + std::to_string(line) + ": " + what;
}

/* What a header may hold, so that its memory and time stay small whatever
 * the file says: fields in a cloud, bytes in a field's name, and bytes in
 * a line (every field's name and a separator, with room to spare). */
static const size_t kMostFields = 65535, kLongestName = 255;
static const size_t kLongestLine = (kMostFields + 1) * (kLongestName + 1);

/* The words of a line, split at spaces and tabs; false for any other
 * control character, which PCL's reader and a stream split differently,
 * or for more words than an entry of the most fields has. */
static bool splitWords(const std::string &line, std::vector<std::string> &words, std::string *why)
{
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        if (words.size() > kMostFields)
            return *why = "more than " + std::to_string(kMostFields) + " fields", false;
        unsigned char c = (unsigned char)line[i];
        if (c == ' ' || c == '\t') {
            i++;
            continue;
        }
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            unsigned char d = (unsigned char)line[i];
            if (d < 0x20 || d == 0x7f)
                return *why = "a control character", false;
            i++;
        }
        words.push_back(line.substr(start, i - start));
    }
    return true;
}

/* A count in decimal digits only, at most max. */
static bool parseNumber(const std::string &word, uint64_t max, uint64_t *value)
{
    return parseDigits(word.data(), word.size(), max, value);
}

static bool isVersion(const std::string &w)
{
    return w.find_first_not_of("0123456789.") == std::string::npos &&
           w.find_first_of("0123456789") != std::string::npos;
}

/* The entry a line's first word names; COLUMNS is an old name of FIELDS. */
static int entryOf(const std::string &word)
{
    if (word == "COLUMNS")
        return FIELDS;
    for (int e = 0; e < ENTRIES; e++)
        if (word == kEntryName[e])
            return e;
    return -1;
}

/* One value a field, as the entry lists them. */
static bool fieldValues(Header &h, int entry, const std::vector<std::string> &w, std::string *why)
{
    if (w.size() - 1 != h.fields.size()) {
        *why = std::string(kEntryName[entry]) + " has " + std::to_string(w.size() - 1) +
               " values for " + std::to_string(h.fields.size()) + " fields";
        return false;
    }
    for (size_t i = 0; i < h.fields.size(); i++) {
        Field &f = h.fields[i];
        const std::string &v = w[i + 1];
        uint64_t n;
        if (entry == SIZE) {
            if (!parseNumber(v, 8, &n) || (n != 1 && n != 2 && n != 4 && n != 8)) {
                *why = "SIZE " + quotedWord(v) + " is not 1, 2, 4 or 8";
                return false;
            }
            f.size = (unsigned)n;
        } else if (entry == TYPE) {
            if (v != "I" && v != "U" && v != "F") {
                *why = "TYPE " + quotedWord(v) + " is not I, U or F";
                return false;
            }
            f.type = v[0];
            if (f.type == 'F' && f.size != 4 && f.size != 8) {
                *why = "TYPE F with SIZE " + std::to_string(f.size) + " (a float is 4 or 8 bytes)";
                return false;
            }
        } else {
            if (!parseNumber(v, UINT32_MAX, &n) || n < 1) {
                *why = "COUNT " + quotedWord(v) + " is not a count of 1 or more";
                return false;
            }
            f.count = (unsigned)n;
        }
    }
    return true;
}

static bool oneNumber(const std::vector<std::string> &w, uint64_t *value, std::string *why)
{
    if (w.size() != 2 || !parseNumber(w[1], UINT32_MAX, value)) {
        *why = w[0] + " takes one count of 0 to " + std::to_string(UINT32_MAX);
        return false;
    }
    return true;
}

static bool readViewpoint(Header &h, const std::vector<std::string> &w, std::string *why)
{
    if (w.size() != 8)
        return *why = "VIEWPOINT takes seven numbers", false;
    for (size_t i = 1; i < 8; i++) {
        if (!isDecimal(w[i].data(), w[i].data() + w[i].size()))
            return *why = "VIEWPOINT takes seven numbers", false;
        h.viewpoint += (i > 1 ? " " : "") + w[i];
    }
    return true;
}

static bool readFormat(Header &h, const std::vector<std::string> &w, std::string *why)
{
    for (int f = ASCII; f <= COMPRESSED; f++)
        if (w.size() == 2 && w[1] == kFormatName[f]) {
            h.format = (Format)f;
            return true;
        }
    return *why = "DATA takes ascii, binary or binary_compressed", false;
}

/* What one entry's line says, into h. */
static bool readEntry(Header &h, int entry, const std::vector<std::string> &w, std::string *why)
{
    switch (entry) {
    case VERSION:
        if (w.size() != 2 || !isVersion(w[1]))
            return *why = "VERSION takes one version number", false;
        return true;
    case FIELDS:
        if (w.size() < 2)
            return *why = "FIELDS names no field", false;
        // A name is printed as the file gives it, so it must be text that
        // shows as itself: no C1 control and no byte that is not UTF-8.
        h.fields.resize(w.size() - 1);
        for (size_t i = 1; i < w.size(); i++) {
            if (w[i].size() > kLongestName)
                return *why = "field name " + quotedWord(w[i]) + " is longer than " +
                              std::to_string(kLongestName) + " bytes", false;
            if (!isVisible(w[i]))
                return *why = "field name " + quotedWord(w[i]) + " is not printable UTF-8", false;
            h.fields[i - 1].name = w[i];
        }
        return true;
    case SIZE:
    case TYPE:
    case COUNT:
        if (!h.seen[FIELDS])
            return *why = std::string(kEntryName[entry]) + " without FIELDS before it", false;
        if (entry == TYPE && !h.seen[SIZE])
            return *why = "TYPE without SIZE before it", false;
        return fieldValues(h, entry, w, why);
    case WIDTH: return oneNumber(w, &h.width, why);
    case HEIGHT: return oneNumber(w, &h.height, why);
    case POINTS: return oneNumber(w, &h.points, why);
    case VIEWPOINT: return readViewpoint(h, w, why);
    case DATA: return readFormat(h, w, why);
    }
    return false;
}

/* One header line: a comment, an empty line or an entry, in order. */
static bool readHeaderLine(Header &h, std::string line, uint64_t number, std::string *why)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#')
        return true;
    std::vector<std::string> w;
    std::string bad;
    if (!splitWords(line, w, &bad))
        return *why = lineError(number, bad), false;
    int entry = entryOf(w[0]);
    std::string what;
    if (entry < 0)
        what = quotedWord(w[0]) + " is not a header entry";
    else if (h.seen[entry])
        what = std::string("a second ") + kEntryName[entry] + " line";
    else if (entry < h.last)
        what = std::string(kEntryName[entry]) + " after " + kEntryName[h.last];
    else if (!readEntry(h, entry, w, &what))
        ;
    else {
        h.seen[entry] = true;
        h.last = entry;
        return true;
    }
    *why = lineError(number, what);
    return false;
}

/* Reads and parses the header from the start of the file, to the end of
 * its DATA line, where the body begins. */
static bool readHeader(int fd, uint64_t size, Header &h, std::string *why)
{
    char buf[1 << 16];
    std::string line;
    uint64_t at = 0, number = 1;
    while (at < size) {
        ssize_t got = readAt(fd, buf, (size_t)std::min<uint64_t>(sizeof buf, size - at), at);
        if (got <= 0)
            return *why = got < 0 ? strerror(errno) : "the file ends inside its header", false;
        for (ssize_t i = 0; i < got; i++) {
            if (buf[i] != '\n') {
                if (line.size() == kLongestLine)
                    return *why = lineError(number, "more than " + std::to_string(kLongestLine) +
                                                        " bytes on one line"), false;
                line += buf[i];
                continue;
            }
            if (!readHeaderLine(h, line, number++, why))
                return false;
            line.clear();
            if (h.seen[DATA]) {
                h.dataIdx = at + (uint64_t)i + 1;
                h.headerLines = number - 1;
                return true;
            }
        }
        at += (uint64_t)got;
    }
    // A header cut short, or a DATA line that ends the file without its
    // newline, as PCL's writer never leaves it.
    if (!readHeaderLine(h, line, number, why))
        return false;
    *why = h.seen[DATA] ? "no newline after the DATA line" : "no DATA line";
    return false;
}

/* The entries that may be left out take PCL's defaults: SIZE 4 and TYPE F
 * (only for fields of 4 bytes: PCL would read any other size as a 4-byte
 * float), COUNT 1, and WIDTH and HEIGHT from POINTS. */
static bool completeHeader(Header &h, const ReadOptions &o, std::string *why, std::string *warning)
{
    if (!h.seen[FIELDS])
        return *why = "no FIELDS line", false;
    if (!h.seen[POINTS])
        return *why = "no POINTS line", false;
    if (!h.seen[TYPE])
        for (const Field &f : h.fields)
            if (f.size != 4)
                return *why = "SIZE " + std::to_string(f.size) + " without a TYPE line", false;
    if (!h.seen[WIDTH] && !h.seen[HEIGHT]) {
        h.width = h.points;
        h.height = 1;
    } else if (!h.seen[HEIGHT]) {
        h.height = 1;
        if (h.width == 0)
            h.width = h.points;
    } else if (!h.seen[WIDTH] && h.points != 0) {
        return *why = "HEIGHT without WIDTH", false;
    } else if (h.width == 0 && h.height == 0 && h.points != 0 && o.zeroSizeAsPoints) {
        h.width = h.points;
        h.height = 1;
        *warning = "WIDTH 0 and HEIGHT 0 with POINTS " + std::to_string(h.points) + ": read as " +
                   std::to_string(h.points) + " x 1 points";
    }
    if (h.width * h.height != h.points)
        return *why = "WIDTH " + std::to_string(h.width) + " x HEIGHT " + std::to_string(h.height) +
                      " is not POINTS " + std::to_string(h.points), false;
    // PCL sums a point's bytes in an int.
    for (const Field &f : h.fields)
        if ((h.step += (uint64_t)f.size * f.count) > INT_MAX)
            return *why = "a point of more than " + std::to_string(INT_MAX) + " bytes", false;
    return true;
}

/* ---- PCL's cloud, from a header written here ---- */

static std::string canonicalHeader(const Header &h)
{
    std::ostringstream s;
    s << "VERSION 0.7\nFIELDS";
    for (const Field &f : h.fields)
        s << ' ' << f.name;
    s << "\nSIZE";
    for (const Field &f : h.fields)
        s << ' ' << f.size;
    s << "\nTYPE";
    for (const Field &f : h.fields)
        s << ' ' << f.type;
    s << "\nCOUNT";
    for (const Field &f : h.fields)
        s << ' ' << f.count;
    s << "\nWIDTH " << h.width << "\nHEIGHT " << h.height << "\n";
    if (!h.viewpoint.empty())
        s << "VIEWPOINT " << h.viewpoint << "\n";
    s << "POINTS " << h.points << "\nDATA " << kFormatName[h.format] << "\n";
    return s.str();
}

static uint8_t datatypeOf(const Field &f)
{
    return (uint8_t)pcl::getFieldType((int)f.size, f.type);
}

/* PCL's cloud must be laid out as the header here says: fields end to end
 * and a buffer of POINTS x point step bytes. (A second line of defence:
 * the canonical header leaves PCL no other reading.) */
static bool sameLayout(const Header &h, const pcl::PCLPointCloud2 &cloud)
{
    if (cloud.fields.size() != h.fields.size() || cloud.point_step != h.step ||
        cloud.width != h.width || cloud.height != h.height ||
        cloud.data.size() != h.points * h.step)
        return false;
    uint64_t offset = 0;
    for (size_t i = 0; i < h.fields.size(); i++) {
        const pcl::PCLPointField &f = cloud.fields[i];
        if (f.name != h.fields[i].name || f.offset != offset || f.count != h.fields[i].count ||
            f.datatype != datatypeOf(h.fields[i]))
            return false;
        offset += (uint64_t)h.fields[i].size * h.fields[i].count;
    }
    return true;
}

/* PCL's header reader on the canonical header: it sets up the fields and
 * sets aside the cloud's buffer. */
static bool makeCloud(pcl::PCDReader &reader, const Header &h, pcl::PCLPointCloud2 &cloud,
                      int *version, std::string *why)
{
    std::istringstream in(canonicalHeader(h));
    Eigen::Vector4f origin;
    Eigen::Quaternionf orientation;
    int type;
    unsigned idx;
    if (!setAsideCloud(cloud.data, h.points * h.step, why))
        return false;
    if (reader.readHeader(in, cloud, origin, orientation, *version, type, idx) < 0 ||
        !sameLayout(h, cloud))
        return *why = "PCL reads the header otherwise", false;
    return true;
}

/* ---- the bodies ---- */

static std::string claimsMore(const Header &h, uint64_t rest)
{
    return "its header claims " + std::to_string(h.points) + " points of " + std::to_string(h.step) +
           " bytes, more than the " + std::to_string(rest) + " bytes after it can hold";
}

/* Binary: the points are read straight into the cloud's buffer, a large
 * body in slices on several threads, as the page cache gives them at
 * once. A file that grew shorter since it was opened is a short read. */
static bool readBinary(pcl::PCDReader &reader, int fd, uint64_t size, const Header &h,
                       pcl::PCLPointCloud2 &cloud, std::string *why)
{
    uint64_t rest = size - h.dataIdx, bytes = h.points * h.step;
    if (bytes > rest)
        return *why = claimsMore(h, rest), false;
    int version;
    if (!makeCloud(reader, h, cloud, &version, why))
        return false;
    int failed[kMostThreads] = {};  // an errno, or -1 for a short read
    size_t slices = onSlices((size_t)bytes, 16u << 20, 4096, [&](size_t i, size_t b, size_t e) {
        ssize_t got = readAt(fd, cloud.data.data() + b, e - b, h.dataIdx + b);
        failed[i] = got == (ssize_t)(e - b) ? 0 : got < 0 ? errno : -1;
    });
    for (size_t i = 0; i < slices; i++)
        if (failed[i])
            return *why = failed[i] > 0 ? strerror(failed[i]) : "the file ends inside its points", false;
    cloud.is_dense = allFinite(cloud);
    return true;
}

/* An organised cloud sampled as a grid: every sth point of every sth row,
 * s the least that keeps within the bound, each point read alone. */
static bool readBinaryGrid(pcl::PCDReader &reader, int fd, const Header &h, uint64_t every,
                           const CloudBound &bound, pcl::PCLPointCloud2 &cloud, std::string *why)
{
    uint64_t s = (uint64_t)ceil(sqrt((double)every));
    while (keepEvery(keptOf(h.width, s) * keptOf(h.height, s), h.step, bound) > 1)
        s++;
    Header kept = h;
    kept.width = keptOf(h.width, s), kept.height = keptOf(h.height, s);
    kept.points = kept.width * kept.height;
    int version;
    if (!makeCloud(reader, kept, cloud, &version, why))
        return false;
    uint8_t *to = cloud.data.data();
    for (uint64_t r = 0; r < h.height; r += s)
        for (uint64_t c = 0; c < h.width; c += s, to += h.step) {
            ssize_t got = readAt(fd, to, (size_t)h.step, h.dataIdx + (r * h.width + c) * h.step);
            if (got != (ssize_t)h.step)
                return *why = got < 0 ? strerror(errno) : "the file ends inside its points", false;
        }
    cloud.is_dense = allFinite(cloud);
    return true;
}

/* Binary, every Nth point only: an organised cloud as a grid, any other
 * as one row, runs of its points read through a block (or each kept
 * point alone where they lie far apart), so that the time stays that of
 * reading the file. */
static bool readBinaryEvery(pcl::PCDReader &reader, int fd, uint64_t size, const Header &h,
                            uint64_t every, const CloudBound &bound, pcl::PCLPointCloud2 &cloud,
                            std::string *why)
{
    uint64_t rest = size - h.dataIdx;
    if (h.points * h.step > rest)
        return *why = claimsMore(h, rest), false;
    if (h.height > 1)
        return readBinaryGrid(reader, fd, h, every, bound, cloud, why);
    Header kept = h;
    kept.points = kept.width = keptOf(h.points, every);
    kept.height = 1;
    int version;
    if (!makeCloud(reader, kept, cloud, &version, why))
        return false;
    // Kept points a page or more apart are read alone: a picture of a huge
    // file reads what it keeps, not the pages between.
    const uint64_t group = every * h.step, kBlock = 1 << 20;
    const bool alone = group >= 4096;
    const uint64_t groups = alone ? 1 : kBlock / group;
    std::vector<uint8_t> block(alone ? 0 : (size_t)(groups * group));
    uint8_t *to = cloud.data.data();
    for (uint64_t i = 0; i < kept.points;) {
        const uint64_t n = std::min(groups, kept.points - i), at = h.dataIdx + i * group;
        // The last group may hold fewer than `every` points: its first is enough.
        const uint64_t want = block.empty() ? h.step : std::min(n * group, (h.points - i * every) * h.step);
        ssize_t got = readAt(fd, block.empty() ? to : block.data(), (size_t)want, at);
        if (got != (ssize_t)want)
            return *why = got < 0 ? strerror(errno) : "the file ends inside its points", false;
        for (uint64_t j = 0; !block.empty() && j < n; j++)
            memcpy(to + j * h.step, block.data() + j * group, h.step);
        to += (block.empty() ? 1 : n) * h.step;
        i += block.empty() ? 1 : n;
    }
    cloud.is_dense = allFinite(cloud);
    return true;
}

/* Compressed: the LZF stream is walked first, writing nothing, so that a
 * damaged stream or a file cut short is refused before the cloud's
 * buffer is set aside; then it is unpacked once more, straight into the
 * cloud, as PCL's reader lays it out: fields named _ are not in the
 * stream, and each point's fields follow on from the last point's at the
 * stride of the fields that are. The second pass checks every instruction
 * again, so a file changed between the passes is a failed read. */
static bool readCompressed(pcl::PCDReader &reader, int fd, uint64_t size, const Header &h,
                           pcl::PCLPointCloud2 &cloud, std::string *why)
{
    uint64_t rest = size - h.dataIdx, bytes = h.points * h.step;
    uint32_t sizes[2];
    if (bytes > UINT32_MAX)
        return *why = "a compressed body of more than 4 GiB", false;
    if (rest < 8 || readAt(fd, sizes, 8, h.dataIdx) != 8)
        return *why = "the file ends before its compressed sizes", false;
    if (sizes[1] != bytes)
        return *why = "the compressed body unpacks to " + std::to_string(sizes[1]) +
                      " bytes, not the header's " + std::to_string(bytes), false;
    if (sizes[0] > rest - 8)
        return *why = "the compressed body runs past the end of the file", false;
    int version;
    if (bytes == 0)
        return makeCloud(reader, h, cloud, &version, why);
    // Refused before the stream is walked, as again when the cloud is made.
    if (!(*why = beyondMemory(bytes)).empty())
        return false;
    // PCL's reader puts the fields of point i at i x (their total size),
    // not i x the point's size: with _ between two fields, one point's
    // fields would land on the next one's, which no layout of the cloud
    // can mean.
    std::vector<LzfField> fields;
    uint64_t stride = 0, offset = 0;
    bool gap = false;
    for (const Field &f : h.fields) {
        uint64_t fieldSize = (uint64_t)f.size * f.count;
        if (f.name != "_") {
            gap = gap || (!fields.empty() && fields.back().offset + fields.back().size != offset);
            fields.push_back({offset, fieldSize});
            stride += fieldSize;
        }
        offset += fieldSize;
    }
    if (gap && h.points > 1)
        return *why = "padding between the fields of a compressed body", false;
    LzfResult r = lzfCheck(fd, h.dataIdx + 8, sizes[0], bytes);
    if (r == LzfResult::ok) {
        if (!makeCloud(reader, h, cloud, &version, why))
            return false;
        r = lzfUnpack(fd, h.dataIdx + 8, sizes[0], bytes, fields, h.points, stride, cloud.data.data());
    }
    if (r != LzfResult::ok)
        return *why = r == LzfResult::cut_short ? "the file ends inside its compressed body"
                                                : "the compressed body is damaged", false;
    cloud.is_dense = allFinite(cloud);
    return true;
}

/* The ascii body, read here in one pass straight into the cloud's buffer:
 * one line a point, of exactly as many values as the fields hold, each a
 * decimal number, nan or inf of at most kLongestValue characters, held to
 * its field's type (numbers.h). Values are separated by blanks, tabs or commas (a
 * comma only between two values), a line may end in CRLF, empty lines are
 * skipped, and the reading stops after the last point, so padding after
 * the data is never read. The file is read in blocks; a value is taken
 * where it lies in the block, so memory is the cloud and one block,
 * however many values a point holds. */
/* How one field's values are stored. PCL skips the values of a field
 * named "_" (padding) and leaves its bytes zero; so does this reader, once
 * each value is checked to be a number. */
enum class Kind : uint8_t { Skip, F4, F8, I1, I2, I4, I8, U1, U2, U4, U8 };

struct Column {
    Kind kind;
    unsigned size;
    uint64_t count;
};

static Kind kindOf(const Field &f)
{
    if (f.name == "_")
        return Kind::Skip;
    static const Kind kSigned[] = {Kind::I1, Kind::I2, Kind::I4, Kind::I8};
    static const Kind kUnsigned[] = {Kind::U1, Kind::U2, Kind::U4, Kind::U8};
    int log = f.size == 1 ? 0 : f.size == 2 ? 1 : f.size == 4 ? 2 : 3;
    return f.type == 'F' ? (f.size == 4 ? Kind::F4 : Kind::F8) : f.type == 'I' ? kSigned[log] : kUnsigned[log];
}

/* The type as the header spells it, a letter and its size: "U1", "F8". */
static std::string typeName(const Field &f)
{
    return f.type + std::to_string(f.size);
}

template <typename T>
static bool toFloat(const char *p, const char *end, uint8_t *to)
{
    T v;
    if (!parseFloat(p, end, &v))
        return false;
    memcpy(to, &v, sizeof v);
    return true;
}

/* A 4-byte float as PCL's reader makes every value of a body but its
 * first: read to a double, then rounded to a float (PCL's stream is left
 * at its end by the first value, and each later read falls back to atof).
 * A double that rounds to an infinity is too large for the type. */
static bool toFloatThroughDouble(const char *p, const char *end, uint8_t *to)
{
    double d;
    if (!parseFloat(p, end, &d))
        return false;
    const double roundsToInfinity = 0x1.ffffffp+127;  // FLT_MAX and half its last place
    float v = d;
    if (std::isfinite(d)) {
        if (fabs(d) >= roundsToInfinity)
            return false;
        v = fabs(d) > FLT_MAX ? copysignf(FLT_MAX, (float)(d < 0 ? -1 : 1)) : (float)d;
    }
    memcpy(to, &v, sizeof v);
    return true;
}

/* An integer of the field's type, within the type's range. */
template <typename T>
static bool toInteger(const char *p, const char *end, uint8_t *to)
{
    T v;
    if (!parseInteger(p, end, &v))
        return false;
    memcpy(to, &v, sizeof v);
    return true;
}

/* The value into to. first is true for the first value PCL's reader
 * would take through its stream, which alone it reads straight to a float. */
static bool storeValue(Kind kind, bool first, const char *p, const char *end, uint8_t *to)
{
    switch (kind) {
    case Kind::Skip: return true;
    case Kind::F4: return first ? toFloat<float>(p, end, to) : toFloatThroughDouble(p, end, to);
    case Kind::F8: return toFloat<double>(p, end, to);
    case Kind::I1: return toInteger<int8_t>(p, end, to);
    case Kind::I2: return toInteger<int16_t>(p, end, to);
    case Kind::I4: return toInteger<int32_t>(p, end, to);
    case Kind::I8: return toInteger<int64_t>(p, end, to);
    case Kind::U1: return toInteger<uint8_t>(p, end, to);
    case Kind::U2: return toInteger<uint16_t>(p, end, to);
    case Kind::U4: return toInteger<uint32_t>(p, end, to);
    case Kind::U8: return toInteger<uint64_t>(p, end, to);
    }
    return false;
}

/* What a value of the field must be, for the reason that refuses one. */
static std::string rangeOf(const Field &f)
{
    if (f.type == 'F')
        return "beyond the range of " + typeName(f);
    std::string least = f.type == 'U' ? "0" : "-" + std::to_string(1ull << (8 * f.size - 1));
    std::string most = std::to_string(f.type == 'U' ? ~0ull >> (64 - 8 * f.size)
                                                    : ~0ull >> (65 - 8 * f.size));
    return std::string(f.type == 'I' ? "not an " : "not a ") + typeName(f) + " value (an integer from " + least + " to " + most + ")";
}

/* The lines of an ascii body read a block at a time: each line end found
 * by memchr, each value's end by the kind of its bytes; a line longer
 * than a block is read as far as its last whole value, the rest carried
 * into the next block. */
class AsciiBody {
public:
    /* The body's lines from byte from to end, after lineBefore lines of
     * the file, hold its points from firstPoint on, at most points of
     * them; first says whether a value before them was read as PCL's
     * stream reads the first. */
    AsciiBody(int fd, uint64_t from, uint64_t end, const Header &h, pcl::PCLPointCloud2 &cloud,
              uint64_t lineBefore, uint64_t firstPoint, uint64_t points, bool first)
        : h_(h), step_(h.step), data_(cloud.data.data() + firstPoint * h.step), points_(points),
          lineNumber_(lineBefore + 1),
          first_(first), kinds_(","), in_(fd, from, end, kBlock)
    {
        for (const Field &f : h.fields) {
            columns_.push_back(Column{kindOf(f), f.size, f.count});
            values_ += f.count;
        }
        startLine();
    }

    /* Its points into the cloud; false with the reason in *why. */
    bool read(std::string *why)
    {
        if (!readLines())
            return *why = error_, false;
        if (read_ < points_)
            return *why = "the file ends after " + std::to_string(read_) + " of " +
                          std::to_string(points_) + " points", false;
        return true;
    }
    /* Whether every value so far was one PCL's stream does not read. */
    bool stillFirst() const { return first_; }

private:
    static const size_t kBlock = 1 << 16;

    /* The lines block by block until the last point or the end of the
     * bytes; a read that fails keeps its own reason. */
    bool readLines()
    {
        for (const char *keep = nullptr; read_ < points_;) {
            in_.next(keep);
            if (in_.failure() > 0)
                return error_ = strerror(in_.failure()), false;
            const char *p = in_.begin(), *e = in_.end();
            for (const char *nl; read_ < points_ && (nl = (const char *)memchr(p, '\n', (size_t)(e - p))); p = nl + 1)
                if (!scan(p, nl, true) || !endLine())
                    return false;
            if (read_ == points_)
                return true;
            if (in_.last())
                return scan(p, e, true) && endLine();
            if (!(keep = scan(p, e, false)))
                return false;
        }
        return true;
    }

    bool fail(const std::string &what)
    {
        if (error_.empty())
            error_ = lineError(lineNumber_, what);
        return false;
    }

    const char *refuse(const std::string &what)
    {
        fail(what);
        return nullptr;
    }

    void startLine()
    {
        to_ = data_ + read_ * step_;
        values_read_ = 0, column_ = 0, comma_ = false;
        left_ = columns_.empty() ? 0 : columns_[0].count;
    }

    /* The values of the line in [p, e), after those of it already read;
     * whole says the line ends at e. Where it stopped: e, or the start of
     * a value e cuts (not whole); null on a refusal. */
    const char *scan(const char *p, const char *e, bool whole)
    {
        while (p < e) {
            const ByteKind k = kinds_[*p];
            if (k != kValueByte) {
                if (k == kSeparatorByte && (comma_ || values_read_ == 0))
                    return refuse("an empty value between commas");
                comma_ = comma_ || k == kSeparatorByte;
                p++;
                continue;
            }
            if (values_read_ == values_)
                return refuse("more than the " + std::to_string(values_) + " values of a point");
            bool decimal;
            const char *end = kinds_.valueEnd(p, e, whole, &decimal);
            if (!decimal) {
                if (end - p > (ptrdiff_t)kLongestValue)
                    return refuse("a value of more than " + std::to_string(kLongestValue) + " characters");
                if (end == e && !whole)
                    return p;
                if (!isDecimal(p, end))
                    return refuse(quotedWord(std::string(p, end)) + " is not a number");
            }
            const Column &col = columns_[column_];
            if (!storeValue(col.kind, first_, p, end, to_))
                return refuse(quotedWord(std::string(p, end)) + " is " + rangeOf(h_.fields[column_]));
            // PCL takes "nan" (in any case) before its stream, and skips "_".
            first_ = first_ && (col.kind == Kind::Skip || (end - p == 3 && !strncasecmp(p, "nan", 3)));
            to_ += col.size;
            ++values_read_;
            comma_ = false;
            if (--left_ == 0 && ++column_ < columns_.size())
                left_ = columns_[column_].count;
            p = end;
        }
        return p;
    }

    /* The checks at the end of a line, and the next line. */
    bool endLine()
    {
        if (comma_)
            return fail("a comma at the end of the line");
        if (values_read_ != 0 && values_read_ != values_)
            return fail(std::to_string(values_read_) + " values, not the " + std::to_string(values_) +
                        " of a point");
        read_ += values_read_ > 0;
        lineNumber_++;
        startLine();
        return true;
    }

    const Header &h_;
    const uint64_t step_;  // h_.step, held here: the header is shared by every thread
    uint8_t *data_;
    uint64_t points_, read_ = 0;
    std::vector<Column> columns_;
    uint64_t values_ = 0, lineNumber_;
    bool first_;  // no value yet that PCL's stream would read
    // The line being read: where its point goes, its values so far, the
    // field they are of and how many of its count are left, a comma after
    // the last.
    uint8_t *to_ = nullptr;
    uint64_t values_read_ = 0, left_ = 0;
    size_t column_ = 0;
    bool comma_ = false;
    ByteKinds kinds_;
    LineBlocks in_;
    std::string error_;
};

/* ---- an ascii body on several threads ---- */

/* The body cut into runs of its lines, counted, then parsed where their
 * points go; the first refusal in the file's order is the one given, as
 * one thread would give it. *done is false when one thread must read it
 * after all: when the first run holds no value PCL's stream reads, the
 * next run's first value would be the body's first. */
static bool readAsciiRuns(int fd, uint64_t size, const Header &h, pcl::PCLPointCloud2 &cloud,
                          unsigned threads, bool *done, std::string *why)
{
    std::vector<LineRun> runs = cutIntoLineRuns(fd, h.dataIdx, size, threads);
    if (!countLineRuns(fd, runs, why))
        return false;
    std::vector<char> stillFirst(runs.size());
    onEveryLineRun(runs, [&](LineRun &r, size_t i) {
        if (r.pointsBefore >= h.points)
            return;  // padding after the last point is never read
        uint64_t want = std::min(r.points, h.points - r.pointsBefore);
        AsciiBody body(fd, r.from, r.to, h, cloud, h.headerLines + r.linesBefore, r.pointsBefore, want,
                       i == 0);
        if (!body.read(&r.error) && r.error.empty())
            r.error = "the file ends inside its points";
        stillFirst[i] = body.stillFirst();
    });
    if (const std::string *e = firstLineRunError(runs))
        return *why = *e, false;
    const uint64_t points = runs.empty() ? 0 : runs.back().pointsBefore + runs.back().points;
    if (points < h.points)
        return *why = "the file ends after " + std::to_string(points) + " of " +
                      std::to_string(h.points) + " points", false;
    *done = !stillFirst[0];
    return true;
}

/* Ascii: a value of up to 8 bytes takes at least two characters, so the
 * points a body can hold take at most 4 bytes a character; the header's
 * claim is held to that before PCL sets its buffer aside. */
static bool readAscii(pcl::PCDReader &reader, int fd, uint64_t size, const Header &h,
                      pcl::PCLPointCloud2 &cloud, unsigned threadsAsked, std::string *why)
{
    uint64_t rest = size - h.dataIdx;
    if (h.points * h.step > 4 * (rest + 1))
        return *why = claimsMore(h, rest), false;
    int version;
    if (!makeCloud(reader, h, cloud, &version, why))
        return false;
    if (h.points == 0)
        return true;
    const unsigned threads = lineRunThreads(size - h.dataIdx, threadsAsked);
    bool done = false;
    if (threads > 1 && !readAsciiRuns(fd, size, h, cloud, threads, &done, why))
        return false;
    if (!done) {
        AsciiBody body(fd, h.dataIdx, size, h, cloud, h.headerLines, 0, h.points, true);
        if (!body.read(why))
            return false;
    }
    cloud.is_dense = allFinite(cloud);
    return true;
}

/* ---- the whole read ---- */

/* PCL's messages stay quiet while it reads what was checked here: every
 * refusal has its own reason. */
class QuietPcl {
public:
    QuietPcl() : saved_(pcl::console::getVerbosityLevel()) { pcl::console::setVerbosityLevel(pcl::console::L_ALWAYS); }
    ~QuietPcl() { pcl::console::setVerbosityLevel(saved_); }

private:
    pcl::console::VERBOSITY_LEVEL saved_;
};

static bool readBody(int fd, uint64_t size, const Header &h, pcl::PCLPointCloud2 &cloud,
                     const ReadOptions &options, std::string *why)
{
    QuietPcl quiet;
    pcl::PCDReader reader;
    const uint64_t every = keepEvery(h.points, h.step, options.bound);
    if (every == 0 || (every > 1 && h.format != BINARY))
        return *why = beyondBound(h.points, h.step, options.bound), false;
    switch (h.format) {
    case BINARY:
        return every > 1 ? readBinaryEvery(reader, fd, size, h, every, options.bound, cloud, why)
                         : readBinary(reader, fd, size, h, cloud, why);
    case COMPRESSED: return readCompressed(reader, fd, size, h, cloud, why);
    case ASCII: return readAscii(reader, fd, size, h, cloud, options.threads, why);
    }
    return false;
}

bool readPcdCloud(int fd, uint64_t size, const ReadOptions &options, pcl::PCLPointCloud2 &cloud,
                  ReadResult &result)
{
    std::string *why = &result.why, *warning = &result.note;
    warning->clear();
    try {
        Header h;
        return readHeader(fd, size, h, why) && completeHeader(h, options, why, warning) &&
               readBody(fd, size, h, cloud, options, why);
    } catch (const std::bad_alloc &) {
        *why = "not enough memory for its points";
    } catch (...) {
        *why = "PCL failed to read it";
    }
    return false;
}

bool countPcdPoints(int fd, uint64_t size, const ReadOptions &options, uint64_t *points,
                    ReadResult &result)
{
    std::string *why = &result.why, warning;
    try {
        Header h;
        if (!readHeader(fd, size, h, why) || !completeHeader(h, options, why, &warning))
            return false;
        *points = h.points;
        return true;
    } catch (const std::bad_alloc &) {
        *why = "not enough memory for its header";
    }
    return false;
}
