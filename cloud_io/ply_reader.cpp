// SPDX-License-Identifier: BSD-3-Clause
// The PLY reader of quorvel-prep.
//
// PCL's PLYReader is not used: it cannot read these files soundly.
// - It opens the file by name, and its parser opens it by name once more
//   for a binary body, so another file renamed over the name is read.
// - It sets aside vertex count x point step bytes as soon as the header
//   is parsed, before any byte of the body is seen: a header of 120 bytes
//   claiming 2 x 10^8 vertices takes 2.4 GB (PCL 1.13).
// - It stores the vertex count in 32 bits, dropping the high bits of a
//   count of 2^32 or more, and loops count times over an element that has
//   no properties, reading nothing: a header of 150 bytes claiming 10^11
//   such members keeps it in that loop 10^11 times, on a file with no body.
// - It renames and repacks properties (red green blue into one packed rgb,
//   uchar intensity into a float, nx into normal_x), so the fields do not
//   keep their PLY names and types, and a lone green or blue property
//   writes 4 bytes at an offset no field describes.
// - It calls a std::function for every value, where here the body is
//   copied into the cloud as it lies (bench/results/ply.md has the cost).
// So the header is parsed here to a strict grammar, every count is checked
// against the bytes that follow before anything is set aside, and the body
// is read with pread from the one open file.
#include "ply_reader.h"

#include "files.h"
#include "formats.h"
#include "numbers.h"
#include "bounds.h"
#include "quoting.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include <pcl/common/io.h>

typedef pcl::PCLPointField Field;

namespace {

enum class Format { none, ascii, little, big };

struct PlyType {
    const char *name, *alias;
    uint8_t datatype;
    uint8_t size;
    bool integer;
};

const PlyType kTypes[] = {
    {"char", "int8", Field::INT8, 1, true},       {"uchar", "uint8", Field::UINT8, 1, true},
    {"short", "int16", Field::INT16, 2, true},    {"ushort", "uint16", Field::UINT16, 2, true},
    {"int", "int32", Field::INT32, 4, true},      {"uint", "uint32", Field::UINT32, 4, true},
    {"float", "float32", Field::FLOAT32, 4, false}, {"double", "float64", Field::FLOAT64, 8, false},
};

struct Property {
    std::string name;
    const PlyType *type;       // the value's, or a list's items'
    const PlyType *countType;  // a list's length; null for a scalar
};

struct Element {
    std::string name;
    uint64_t count;
    std::vector<Property> properties;
};

// Each reader has a Header of its own: kept to this file.
namespace {
struct Header {
    Format format = Format::none;
    std::vector<Element> elements;
    uint64_t bodyStart = 0;
    uint64_t lines = 0;  // of the header, for the line numbers of an ascii body
};
}  // namespace

// The body, read forward in blocks of up to kBlock bytes.
struct Body {
    int fd;
    uint64_t pos, end;  // the next byte of the file to read; the file's size
    std::vector<unsigned char> block;
    size_t at, len;     // the unread part of the block
    int error;          // errno of a failed read, or 0
};

// An ascii body, word by word.
struct Text {
    Body *body;
    const Element *element;
    uint64_t index;  // of the element being read
    uint64_t line;   // of the file
    char word[65];
    size_t len;
};

enum class Token { word, newline, end, tooLong };

}  // namespace

static const size_t kBlock = 1u << 20;
static const size_t kMaxWord = 64;

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
static const Format kHostFormat = Format::big;
#else
static const Format kHostFormat = Format::little;
#endif

static bool fail(std::string *why, const std::string &reason)
{
    *why = reason;
    return false;
}


// ---- the header ----

// The words of a header line, up to six: no line of the grammar has more
// than five.
static std::vector<std::string> words(const char *p, const char *end)
{
    std::vector<std::string> w;
    while (p < end && w.size() < 6) {
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        const char *start = p;
        while (p < end && *p != ' ' && *p != '\t')
            p++;
        if (p > start)
            w.emplace_back(start, p);
    }
    return w;
}

// A comment or obj_info line, whatever follows its first word.
static bool isComment(const char *p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    const char *word = p;
    while (p < end && *p != ' ' && *p != '\t')
        p++;
    const std::string first(word, p);
    return first == "comment" || first == "obj_info";
}

static const PlyType *typeNamed(const std::string &name)
{
    for (const PlyType &t : kTypes)
        if (name == t.name || name == t.alias)
            return &t;
    return nullptr;
}

static bool printable(const std::string &name)
{
    for (char c : name)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

// A count: decimal digits only, below 2^64.
static bool parseCount(const std::string &s, uint64_t *v)
{
    return parseDigits(s.data(), s.size(), UINT64_MAX, v);
}

static bool formatLine(const std::vector<std::string> &w, Header &h, const std::string &at,
                       std::string *why)
{
    if (h.format != Format::none)
        return fail(why, at + "a second format line");
    if (w.size() != 3)
        return fail(why, at + "a format line is 'format ENCODING 1.0'");
    if (w[1] == "ascii")
        h.format = Format::ascii;
    else if (w[1] == "binary_little_endian")
        h.format = Format::little;
    else if (w[1] == "binary_big_endian")
        h.format = Format::big;
    else
        return fail(why, at + "unknown format " + quotedWord(w[1]));
    if (w[2] != "1.0")
        return fail(why, at + "PLY version " + quotedWord(w[2]) + ", not 1.0");
    return true;
}

static bool elementLine(const std::vector<std::string> &w, Header &h,
                        std::set<std::string> &elementNames, const std::string &at,
                        std::string *why)
{
    if (h.format == Format::none)
        return fail(why, at + "an element before the format line");
    if (w.size() != 3)
        return fail(why, at + "an element line is 'element NAME COUNT'");
    if (!printable(w[1]))
        return fail(why, at + "element name " + quotedWord(w[1]) + " is not printable");
    if (!elementNames.insert(w[1]).second)
        return fail(why, at + "element " + quotedWord(w[1]) + " declared twice");
    Element e;
    e.name = w[1];
    if (!parseCount(w[2], &e.count))
        return fail(why, at + "element " + quotedWord(w[1]) + " count " + quotedWord(w[2]) +
                             " is not a whole number from 0 to 2^64-1");
    h.elements.push_back(e);
    return true;
}

static bool propertyLine(const std::vector<std::string> &w, Header &h,
                         std::set<std::string> &propertyNames, const std::string &at,
                         std::string *why)
{
    if (h.elements.empty())
        return fail(why, at + "a property before any element");
    Property p;
    p.countType = nullptr;
    if (w.size() == 3) {
        p.type = typeNamed(w[1]);
        if (!p.type)
            return fail(why, at + "unknown property type " + quotedWord(w[1]));
    } else if (w.size() == 5 && w[1] == "list") {
        p.countType = typeNamed(w[2]);
        if (!p.countType || !p.countType->integer)
            return fail(why, at + "a list's length type " + quotedWord(w[2]) + " is not an integer type");
        p.type = typeNamed(w[3]);
        if (!p.type)
            return fail(why, at + "unknown list item type " + quotedWord(w[3]));
    } else {
        return fail(why, at + "a property line is 'property TYPE NAME' or "
                              "'property list LENGTHTYPE TYPE NAME'");
    }
    p.name = w.back();
    if (!printable(p.name))
        return fail(why, at + "property name " + quotedWord(p.name) + " is not printable");
    if (!propertyNames.insert(p.name).second)
        return fail(why, at + "property " + quotedWord(p.name) + " declared twice in element " +
                             quotedWord(h.elements.back().name));
    h.elements.back().properties.push_back(p);
    return true;
}

// The header lines after the magic line, up to end_header, from the
// first n bytes of the file (capped: the file goes on beyond them).
static bool parseHeader(const char *buf, size_t n, bool capped, Header &h, std::string *why)
{
    size_t pos = buf[3] == '\r' ? 5 : 4;
    h.lines = 1;
    std::set<std::string> elementNames, propertyNames;
    for (;;) {
        const char *start = buf + pos;
        const char *nl = (const char *)memchr(start, '\n', n - pos);
        if (!nl)
            return fail(why, capped ? "no end_header line in the first " +
                                          std::to_string(kPlyMaxHeader) + " bytes"
                                    : std::string("the header has no end_header line"));
        const char *end = nl > start && nl[-1] == '\r' ? nl - 1 : nl;
        pos = (size_t)(nl - buf) + 1;
        h.lines++;
        const std::string at = "header line " + std::to_string(h.lines) + ": ";
        if (isComment(start, end))
            continue;
        std::vector<std::string> w = words(start, end);
        if (w.empty())
            return fail(why, at + "empty");
        if (w[0] == "end_header") {
            if (w.size() != 1)
                return fail(why, at + "more after end_header");
            h.bodyStart = pos;
            return true;
        }
        bool ok;
        if (w[0] == "format") {
            ok = formatLine(w, h, at, why);
        } else if (w[0] == "element") {
            ok = elementLine(w, h, elementNames, at, why);
            propertyNames.clear();
        } else if (w[0] == "property") {
            ok = propertyLine(w, h, propertyNames, at, why);
        } else {
            ok = fail(why, at + "unknown keyword " + quotedWord(w[0]));
        }
        if (!ok)
            return false;
    }
}

static bool readHeader(int fd, uint64_t size, Header &h, std::string *why)
{
    std::vector<char> buf((size_t)std::min<uint64_t>(size, kPlyMaxHeader));
    ssize_t read = readAt(fd, buf.data(), buf.size(), 0);
    if (read < 0)
        return fail(why, std::string("read error: ") + strerror(errno));
    const size_t got = (size_t)read;
    if (!hasSignatureOf(CloudFormat::ply, (const unsigned char *)buf.data(), got))
        return fail(why, "not a PLY file: no 'ply' line");
    return parseHeader(buf.data(), got, got == kPlyMaxHeader && size > kPlyMaxHeader, h, why);
}

static size_t vertexIndex(const Header &h)
{
    for (size_t i = 0; i < h.elements.size(); i++)
        if (h.elements[i].name == "vertex")
            return i;
    return h.elements.size();
}

// A format, a vertex element with scalar x, y and z, and properties for
// every element that has members.
static bool checkHeader(const Header &h, std::string *why)
{
    if (h.format == Format::none)
        return fail(why, "the header has no format line");
    size_t v = vertexIndex(h);
    if (v == h.elements.size())
        return fail(why, "the header has no vertex element");
    for (const Element &e : h.elements)
        if (e.count > 0 && e.properties.empty())
            return fail(why, "element " + quotedWord(e.name) + " has members but no properties");
    for (const char *name : {"x", "y", "z"}) {
        const std::vector<Property> &ps = h.elements[v].properties;
        auto p = std::find_if(ps.begin(), ps.end(), [&](const Property &q) { return q.name == name; });
        if (p == ps.end())
            return fail(why, std::string("the vertex element has no property ") + name);
        if (p->countType)
            return fail(why, std::string("the vertex property ") + name + " is a list");
    }
    if (h.elements[v].count > UINT32_MAX)
        return fail(why, std::to_string(h.elements[v].count) + " vertices, more than a cloud holds (" +
                             std::to_string(UINT32_MAX) + ")");
    return true;
}

// The fewest bytes one member of the element takes: its scalars and each
// list's length (binary), or two characters a value (ascii: a digit and a
// space or line end).
static uint64_t leastBytes(const Element &e, Format f)
{
    uint64_t n = 0;
    for (const Property &p : e.properties)
        n += f == Format::ascii ? 2 : p.countType ? p.countType->size : p.type->size;
    return n;
}

// Every element's members, at their fewest bytes, within what follows the
// header: so nothing is set aside for data the file cannot hold, and the
// reading takes time in proportion to the file.
static bool fitsInFile(const Header &h, uint64_t size, std::string *why)
{
    // The file's last ascii value needs no line end after it.
    const uint64_t slack = h.format == Format::ascii ? 1 : 0;
    uint64_t left = size - h.bodyStart + slack;
    for (const Element &e : h.elements) {
        if (e.count == 0)
            continue;
        uint64_t least = leastBytes(e, h.format);
        if (e.count > left / least)
            return fail(why, std::to_string(e.count) + " " + quotedWord(e.name) + " elements of at least " +
                                 std::to_string(least) + " bytes each do not fit in the " +
                                 std::to_string(std::max(left, slack) - slack) +
                                 " bytes left after the header");
        left -= e.count * least;
    }
    return true;
}

// The cloud's fields: the vertex element's scalars, end to end; room for
// its points when `room`, false with why when the system cannot give it.
static bool layOut(const Element &v, pcl::PCLPointCloud2 &cloud, std::string *why, bool room = true)
{
    uint32_t offset = 0;
    for (const Property &p : v.properties) {
        if (p.countType)
            continue;
        Field f;
        f.name = p.name;
        f.offset = offset;
        f.datatype = p.type->datatype;
        f.count = 1;
        cloud.fields.push_back(f);
        offset += p.type->size;
    }
    cloud.width = (uint32_t)v.count;
    cloud.height = 1;
    cloud.point_step = offset;
    cloud.row_step = offset * cloud.width;
    cloud.is_bigendian = kHostFormat == Format::big;
    return !room || setAsideCloud(cloud.data, v.count * offset, why);
}

// ---- the body ----

static Body openBody(int fd, uint64_t start, uint64_t size)
{
    Body b;
    b.fd = fd;
    b.pos = start;
    b.end = size;
    b.block.resize((size_t)std::min<uint64_t>(kBlock, std::max<uint64_t>(size - start, 1)));
    b.at = b.len = 0;
    b.error = 0;
    return b;
}

// The next block of the file; false at its end or on an error.
static bool refill(Body &b)
{
    size_t want = (size_t)std::min<uint64_t>(b.block.size(), b.end - b.pos);
    if (want == 0)
        return false;
    ssize_t read = readAt(b.fd, b.block.data(), want, b.pos);
    if (read < 0) {
        b.error = errno;
        return false;
    }
    const size_t got = (size_t)read;
    b.pos += got;
    b.at = 0;
    b.len = got;
    return got > 0;
}

// The next n bytes of the body into dst; a long run goes straight from
// the file. False where the file ends first.
static bool take(Body &b, void *dst, size_t n)
{
    if (n == 0)
        return true;
    unsigned char *d = (unsigned char *)dst;
    size_t first = std::min(n, b.len - b.at);
    memcpy(d, b.block.data() + b.at, first);
    b.at += first, d += first, n -= first;
    if (n >= b.block.size()) {
        if (n > b.end - b.pos)
            return false;
        ssize_t got = readAt(b.fd, d, n, b.pos);
        if (got < 0) {
            b.error = errno;
            return false;
        }
        b.pos += (size_t)got;
        return (size_t)got == n;
    }
    while (n > 0) {
        if (!refill(b))
            return false;
        size_t k = std::min(n, b.len);
        memcpy(d, b.block.data(), k);
        b.at = k, d += k, n -= k;
    }
    return true;
}

static bool skip(Body &b, uint64_t n)
{
    uint64_t first = std::min<uint64_t>(n, b.len - b.at);
    b.at += first, n -= first;
    if (n > b.end - b.pos)
        return false;
    b.pos += n;
    return true;
}

static std::string member(const Element &e, uint64_t i)
{
    return quotedWord(e.name) + " " + std::to_string(i + 1) + " of " + std::to_string(e.count);
}

static std::string endsIn(const Body &b, const Element &e, uint64_t i)
{
    if (b.error)
        return std::string("read error: ") + strerror(b.error);
    return "the file ends in element " + member(e, i);
}

// An integer of type t from its bytes in the machine's order.
static int64_t integerAt(const unsigned char *p, const PlyType &t)
{
    switch (t.datatype) {
    case Field::INT8: { int8_t v; memcpy(&v, p, 1); return v; }
    case Field::UINT8: return *p;
    case Field::INT16: { int16_t v; memcpy(&v, p, 2); return v; }
    case Field::UINT16: { uint16_t v; memcpy(&v, p, 2); return v; }
    case Field::INT32: { int32_t v; memcpy(&v, p, 4); return v; }
    default: { uint32_t v; memcpy(&v, p, 4); return v; }
    }
}

static void swapValue(unsigned char *p, size_t size)
{
    std::reverse(p, p + size);
}

// A binary list, skipped: its length, then length x item size bytes.
static bool skipList(Body &b, const Property &p, bool swap, const Element &e, uint64_t i,
                     std::string *why)
{
    unsigned char c[4];
    if (!take(b, c, p.countType->size))
        return fail(why, endsIn(b, e, i));
    if (swap)
        swapValue(c, p.countType->size);
    int64_t n = integerAt(c, *p.countType);
    if (n < 0)
        return fail(why, "list " + quotedWord(p.name) + " of element " + member(e, i) +
                             " has a negative length");
    if (!skip(b, (uint64_t)n * p.type->size))
        return fail(why, endsIn(b, e, i));
    return true;
}

static bool fixedSize(const Element &e)
{
    for (const Property &p : e.properties)
        if (p.countType)
            return false;
    return true;
}

static bool skipBinary(Body &b, const Element &e, Format f, std::string *why)
{
    if (fixedSize(e)) {
        uint64_t bytes = e.count * leastBytes(e, f);  // within the file: fitsInFile
        return skip(b, bytes) || fail(why, "the file ends in element " + quotedWord(e.name));
    }
    for (uint64_t i = 0; i < e.count; i++)
        for (const Property &p : e.properties) {
            if (p.countType && !skipList(b, p, f != kHostFormat, e, i, why))
                return false;
            if (!p.countType && !skip(b, p.type->size))
                return fail(why, endsIn(b, e, i));
        }
    return true;
}

// Big-endian values to the machine's order, or the other way round.
static void swapFields(pcl::PCLPointCloud2 &c)
{
    const size_t n = (size_t)c.width * c.height;
    if (n == 0)
        return;
    for (const Field &f : c.fields) {
        size_t size = pcl::getFieldSize(f.datatype);
        unsigned char *p = c.data.data() + f.offset;
        for (size_t i = 0; size > 1 && i < n; i++, p += c.point_step)
            swapValue(p, size);
    }
}

// The vertices: without lists, the records are the cloud's points byte for
// byte and go straight from the file into the cloud.
static bool readBinaryVertices(Body &b, const Element &v, Format f, pcl::PCLPointCloud2 &cloud,
                               std::string *why)
{
    if (fixedSize(v)) {
        if (!take(b, cloud.data.data(), cloud.data.size()))
            return fail(why, b.error ? endsIn(b, v, 0)
                                     : "the file ends before its " + std::to_string(v.count) +
                                           " vertices");
    } else {
        unsigned char *d = cloud.data.data();
        for (uint64_t i = 0; i < v.count; i++)
            for (const Property &p : v.properties) {
                if (p.countType) {
                    if (!skipList(b, p, f != kHostFormat, v, i, why))
                        return false;
                } else {
                    if (!take(b, d, p.type->size))
                        return fail(why, endsIn(b, v, i));
                    d += p.type->size;
                }
            }
    }
    if (f != kHostFormat)
        swapFields(cloud);
    return true;
}

static bool readBinary(Body &b, const Header &h, pcl::PCLPointCloud2 &cloud, std::string *why)
{
    size_t v = vertexIndex(h);
    for (size_t i = 0; i < v; i++)
        if (!skipBinary(b, h.elements[i], h.format, why))
            return false;
    return readBinaryVertices(b, h.elements[v], h.format, cloud, why);
}

// ---- an ascii body ----

static int peekByte(Body &b)
{
    if (b.at == b.len && !refill(b))
        return -1;
    return b.block[b.at];
}

static bool blank(int c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The next word of the line, or its end, or the file's.
static Token nextToken(Text &t)
{
    int c;
    while (blank(c = peekByte(*t.body)))
        t.body->at++;
    if (c < 0)
        return Token::end;
    t.body->at++;
    if (c == '\n')
        return Token::newline;
    t.len = 0;
    for (;;) {
        if (t.len == kMaxWord)
            return Token::tooLong;
        t.word[t.len++] = (char)c;
        c = peekByte(*t.body);
        if (c < 0 || c == '\n' || blank(c))
            break;
        t.body->at++;
    }
    t.word[t.len] = 0;
    return Token::word;
}

// An integer: an optional sign and decimal digits.
static bool parseInteger(const char *w, size_t len, int64_t *v)
{
    size_t i = w[0] == '-' || w[0] == '+' ? 1 : 0;
    if (i == len)
        return false;
    uint64_t n = 0;
    for (; i < len; i++) {
        if (w[i] < '0' || w[i] > '9' || n > ((uint64_t)1 << 40))
            return false;
        n = n * 10 + (uint64_t)(w[i] - '0');
    }
    *v = w[0] == '-' ? -(int64_t)n : (int64_t)n;
    return true;
}

static bool inRange(int64_t v, uint8_t datatype)
{
    switch (datatype) {
    case Field::INT8: return v >= INT8_MIN && v <= INT8_MAX;
    case Field::UINT8: return v >= 0 && v <= UINT8_MAX;
    case Field::INT16: return v >= INT16_MIN && v <= INT16_MAX;
    case Field::UINT16: return v >= 0 && v <= UINT16_MAX;
    case Field::INT32: return v >= INT32_MIN && v <= INT32_MAX;
    default: return v >= 0 && v <= UINT32_MAX;
    }
}

// The word as a value of type t, in the machine's order, into out. A
// float is read by the one grammar of numbers of every text the programs
// read (numbers.h), so that a value means the same in a PLY, PCD or text
// file: no hexadecimal, and none beyond the type's range.
static bool parseValue(const char *w, size_t len, const PlyType &t, unsigned char *out)
{
    if (t.datatype == Field::FLOAT32 || t.datatype == Field::FLOAT64) {
        if (!isDecimal(w, w + len))
            return false;
        float f;
        double d;
        if (t.datatype == Field::FLOAT32 ? !parseFloat(w, w + len, &f) : !parseFloat(w, w + len, &d))
            return false;
        if (t.datatype == Field::FLOAT32)
            memcpy(out, &f, 4);
        else
            memcpy(out, &d, 8);
        return true;
    }
    int64_t v;
    if (!parseInteger(w, len, &v) || !inRange(v, t.datatype))
        return false;
    int8_t i8 = (int8_t)v;
    int16_t i16 = (int16_t)v;
    int32_t i32 = (int32_t)v;
    uint32_t u32 = (uint32_t)v;
    switch (t.size) {
    case 1: memcpy(out, &i8, 1); break;
    case 2: memcpy(out, &i16, 2); break;
    default: memcpy(out, t.datatype == Field::INT32 ? (const void *)&i32 : &u32, 4); break;
    }
    return true;
}

static std::string onLine(const Text &t)
{
    return "line " + std::to_string(t.line) + " (" + member(*t.element, t.index) + "): ";
}

// The next value of the line, of type t, into out.
static bool asciiValue(Text &t, const PlyType &type, unsigned char *out, std::string *why)
{
    switch (nextToken(t)) {
    case Token::word: break;
    case Token::newline:
        return fail(why, onLine(t) + "fewer values than the element has properties");
    case Token::end:
        return fail(why, endsIn(*t.body, *t.element, t.index));
    case Token::tooLong:
        return fail(why, onLine(t) + "a value longer than " + std::to_string(kMaxWord) +
                             " characters");
    }
    if (!parseValue(t.word, t.len, type, out))
        return fail(why, onLine(t) + quotedWord(t.word) + " is not a value of type " + type.name);
    return true;
}

// One member of the element, one line: the scalars into dst when set, in
// order; lists read and dropped.
static bool asciiMember(Text &t, unsigned char *dst, std::string *why)
{
    unsigned char scratch[8];
    for (const Property &p : t.element->properties) {
        if (!p.countType) {
            if (!asciiValue(t, *p.type, dst ? dst : scratch, why))
                return false;
            if (dst)
                dst += p.type->size;
            continue;
        }
        if (!asciiValue(t, *p.countType, scratch, why))
            return false;
        int64_t n = integerAt(scratch, *p.countType);
        if (n < 0)
            return fail(why, onLine(t) + "list " + quotedWord(p.name) + " has a negative length");
        for (int64_t k = 0; k < n; k++)
            if (!asciiValue(t, *p.type, scratch, why))
                return false;
    }
    Token end = nextToken(t);
    if (end == Token::word || end == Token::tooLong)
        return fail(why, onLine(t) + "more values than the element has properties");
    return true;
}

static bool readAscii(Body &b, const Header &h, pcl::PCLPointCloud2 &cloud, std::string *why)
{
    size_t v = vertexIndex(h);
    Text t;
    t.body = &b;
    t.line = h.lines + 1;
    for (size_t i = 0; i <= v; i++) {
        t.element = &h.elements[i];
        unsigned char *d = i == v ? cloud.data.data() : nullptr;
        for (t.index = 0; t.index < t.element->count; t.index++, t.line++) {
            if (!asciiMember(t, d, why))
                return false;
            if (d)
                d += cloud.point_step;
        }
    }
    return true;
}

static bool readPly(int fd, uint64_t size, pcl::PCLPointCloud2 &cloud, std::string *why,
                    const CloudBound &bound)
{
    Header h;
    if (!readHeader(fd, size, h, why) || !checkHeader(h, why) || !fitsInFile(h, size, why))
        return false;
    const Element &v = h.elements[vertexIndex(h)];
    pcl::PCLPointCloud2 c;
    layOut(v, c, why, false);
    if (keepEvery(v.count, c.point_step, bound) != 1)
        return fail(why, beyondBound(v.count, c.point_step, bound));
    c = pcl::PCLPointCloud2();
    if (!layOut(v, c, why))
        return false;
    Body b = openBody(fd, h.bodyStart, size);
    if (!(h.format == Format::ascii ? readAscii(b, h, c, why) : readBinary(b, h, c, why)))
        return false;
    c.is_dense = allFinite(c);
    cloud = std::move(c);
    return true;
}

// Any allocation that fails on the way is a refusal with a reason: a
// claim the file's size allows is not always memory the system gives.
bool readPlyCloud(int fd, uint64_t size, const ReadOptions &options, pcl::PCLPointCloud2 &cloud,
                  ReadResult &result)
{
    std::string *why = &result.why;
    result.note.clear();
    try {
        return readPly(fd, size, cloud, why, options.bound);
    } catch (const std::bad_alloc &) {
        return fail(why, "not enough memory to read it");
    }
}

bool countPlyPoints(int fd, uint64_t size, const ReadOptions &, uint64_t *points, ReadResult &result)
{
    std::string *why = &result.why;
    try {
        Header h;
        if (!readHeader(fd, size, h, why) || !checkHeader(h, why) || !fitsInFile(h, size, why))
            return false;
        *points = h.elements[vertexIndex(h)].count;
        return true;
    } catch (const std::bad_alloc &) {
        return fail(why, "not enough memory to read it");
    }
}
