// SPDX-License-Identifier: BSD-3-Clause
#include "text_reader.h"

#include <errno.h>
#include <math.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include "files.h"
#include "numbers.h"
#include "bounds.h"
#include "quoting.h"
#include "line_runs.h"
#include "numbers.h"

typedef pcl::PCLPointField PointField;

bool hasPtsName(const std::string &name)
{
    // The size test keeps the pointer from starting before the name; a name that is just ".pts"
    // passes.
    return name.size() >= 4 && !strcasecmp(name.c_str() + name.size() - 4, ".pts");
}

static std::string lineError(uint64_t line, const std::string &what)
{
    return "line " + std::to_string(line) + ": " + what;
}

static bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The reader's own types, apart from the PCD reader's of the same names.
namespace {

/* ---- the lines before the data ---- */

/* The longest line held whole: a line before the data, and the first
 * data line, which sets the columns (a names line of the most columns of
 * long names fits). Later data lines are read value by value, however
 * long. */
static const size_t kLongestHeldLine = 1 << 20;
static const size_t kMostColumns = 65535, kLongestName = 255;

/* The file's lines from its start, one at a time, each held up to
 * kLongestHeldLine bytes. */
class LineReader {
public:
    // From offset `from` on (past a byte order mark).
    LineReader(int fd, uint64_t size, uint64_t from) : fd_(fd), size_(size), at_(from) {}

    /* The next line without its line end; false at the end of the file
     * or on a failed read (*error set). *cut when it was longer than
     * kLongestHeldLine. */
    bool next(std::string *line, bool *cut, std::string *error)
    {
        line->clear();
        *cut = false;
        // The end is the size given by the caller, not what the file may have grown to since.
        if (offset() >= size_)
            return false;
        for (;;) {
            // at_ is the file offset of buf_[0], so offset() stays right only if at_ moves by the
            // whole buffer before pos_ and len_ go back to 0.
            if (pos_ == len_) {
                // A last line without a line end leaves the loop here and is still returned as a
                // line.
                if (at_ + len_ >= size_)
                    break;
                at_ += len_;
                pos_ = len_ = 0;
                ssize_t got = readAt(fd_, buf_, (size_t)std::min<uint64_t>(sizeof buf_, size_ - at_), at_);
                if (got <= 0) {
                    *error = got < 0 ? strerror(errno) : "the file ends before its size";
                    return false;
                }
                len_ = (size_t)got;
            }
            const char *from = buf_ + pos_, *nl = (const char *)memchr(from, '\n', len_ - pos_);
            size_t n = nl ? (size_t)(nl - from) : len_ - pos_;
            // What does not fit is dropped but still consumed below, so the next call starts at a
            // true line start and the caller's line numbers hold. With 1048576 bytes already held
            // room is 0, and one more byte sets *cut.
            size_t room = kLongestHeldLine - std::min(kLongestHeldLine, line->size());
            *cut = *cut || n > room;
            line->append(from, std::min(n, room));
            pos_ += n + (nl != nullptr);
            if (nl)
                break;
        }
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
        return true;
    }

    /* Where the next line starts. */
    uint64_t offset() const { return at_ + pos_; }

private:
    int fd_;
    uint64_t size_, at_ = 0;
    char buf_[1 << 16];
    size_t pos_ = 0, len_ = 0;
};

/* The words of a line between blanks, commas and semicolons. */
static std::vector<std::string> wordsOf(const std::string &line, size_t from = 0)
{
    std::vector<std::string> words;
    size_t i = from;
    // The limit lets one word too many through, 65536, so that the caller can tell a line beyond
    // the limit from one exactly at it.
    while (i < line.size() && words.size() <= kMostColumns) {
        // Separators in a row count as one here, so "1,,2" gives two words. The stricter rule is
        // applied when RunParser reads the first data line again.
        while (i < line.size() && (isBlank(line[i]) || line[i] == ',' || line[i] == ';'))
            i++;
        size_t start = i;
        while (i < line.size() && !isBlank(line[i]) && line[i] != ',' && line[i] != ';')
            i++;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

static bool isNumber(const std::string &w)
{
    return isDecimal(w.data(), w.data() + w.size());
}

static bool allNames(const std::vector<std::string> &words)
{
    return std::none_of(words.begin(), words.end(), isNumber);
}

static bool isComment(const std::string &line, size_t *marker)
{
    size_t i = line.find_first_not_of(" \t");
    // *marker is the index just after the marker, so "  //X Y Z" gives 4 and the caller's substr
    // starts at the X.
    if (i != std::string::npos && (line[i] == '#' || line.compare(i, 2, "//") == 0)) {
        *marker = i + (line[i] == '#' ? 1 : 2);
        return true;
    }
    return false;
}

/* ---- the columns ---- */

enum class Kind : uint8_t { F8, F4, Byte, Word, Unit };  // colour 0-255, 0-65535, 0-1

// offset counts bytes from the start of a point, and values may lie unaligned there.
struct Column {
    std::string name;
    Kind kind;
    uint32_t offset;
};

enum Separator { kBlanks, kComma, kSemicolon };

// Filled by readLayout and setColumns, then shared by the parsers of all runs through a const
// reference, so it must outlive them. step is the sum of the column sizes without padding: x y z r
// g b take 3 * 8 + 3 = 27 bytes.
struct Layout {
    Separator separator = kBlanks;
    std::vector<Column> columns;
    uint32_t step = 0;
    uint64_t dataStart = 0;  // the offset of the first data line
    uint64_t dataLine = 0;   // its number
    bool counted = false;    // a point count line
    uint64_t count = 0, countLine = 0;
    std::string note;
};

static bool named(const std::string &name, std::initializer_list<const char *> any)
{
    for (const char *a : any)
        if (!strcasecmp(name.c_str(), a))
            return true;
    return false;
}

static bool isColourName(const std::string &n)
{
    return named(n, {"r", "g", "b", "red", "green", "blue"});
}

/* A value written as an integer 0 to 255. */
static bool isByte(const std::string &w)
{
    uint8_t v;
    return parseInteger(w.data(), w.data() + w.size(), &v);
}

/* A value written as an integer 0 to 65535. */
static bool isWord(const std::string &w)
{
    uint16_t v;
    return parseInteger(w.data(), w.data() + w.size(), &v);
}

/* The names of the columns, by their count, from the first data line's
 * values (see text_reader.h). */
static std::vector<std::string> namesByCount(const std::vector<std::string> &v, bool pts)
{
    std::vector<std::string> n = {"x", "y", "z"};
    // Needs from + 2 to be a valid index, so bytes(4) may be asked only of seven values.
    auto bytes = [&](size_t from) { return isByte(v[from]) && isByte(v[from + 1]) && isByte(v[from + 2]); };
    if (v.size() == 4) {
        n.push_back("intensity");
    } else if (v.size() == 6) {
        bool colour = bytes(3);
        // The letters r, g and b stand for positions 4 to 6; without colour they turn into nx, ny
        // and nz.
        for (const char *c : {"r", "g", "b"})
            n.push_back(colour ? c : std::string("n") + "xyz"[c[0] == 'r' ? 0 : c[0] == 'g' ? 1 : 2]);
    } else if (v.size() == 7 && (bytes(3) || bytes(4))) {
        // Both orders are written: x y z i r g b by the PTS format, x y z
        // r g b i by CloudCompare, under any name.
        bool intensityFirst = bytes(4) && (pts || !bytes(3));
        // "1 2 3 5 10 20 30" has integers in range in both places, so a .pts file takes 5 as
        // intensity and another file takes 5 10 20 as colour. With -5 in place of 5 only columns 5
        // to 7 fit, and intensity comes first under any name.
        if (intensityFirst)
            n.push_back("intensity");
        n.insert(n.end(), {"r", "g", "b"});
        if (!intensityFirst)
            n.push_back("intensity");
    }
    // Fills up whatever the cases above left unnamed, such as five columns, or seven without a
    // colour. The number is the column's place from 1, so the first one added after x y z is
    // scalar_4.
    while (n.size() < v.size())
        n.push_back("scalar_" + std::to_string(n.size() + 1));
    return n;
}

static std::string someNames(const std::vector<Column> &c)
{
    std::string s;
    for (size_t i = 0; i < c.size() && i < 8; i++)
        s += (i ? " " : "") + c[i].name;
    if (c.size() > 8)
        s += " and " + std::to_string(c.size() - 8) + " more";
    return s;
}

/* The fields, their kinds and offsets, from the names and the first data
 * line's values; the colour columns take 0 to 255 when the first data
 * line writes them all as integers of 8 bits, 0 to 65535 when of 16 bits
 * (as LAS and 16-bit images hold colour), else 0 to 1. */
static bool setColumns(Layout &l, const std::vector<std::string> &names, const std::vector<std::string> &first,
                       std::string *why)
{
    bool bytes = true, words = true;
    for (size_t i = 0; i < names.size(); i++)
        if (isColourName(names[i]))
            bytes = bytes && isByte(first[i]), words = words && isWord(first[i]);
    const Kind colour = bytes ? Kind::Byte : words ? Kind::Word : Kind::Unit;
    for (size_t i = 0; i < names.size(); i++) {
        const std::string &n = names[i];
        if (n.size() > kLongestName)
            return *why = "column name " + quotedWord(n) + " is longer than " + std::to_string(kLongestName) +
                          " bytes", false;
        if (!isVisible(n))
            return *why = "column name " + quotedWord(n) + " is not printable UTF-8", false;
        for (size_t j = 0; j < i; j++)
            if (names[j] == n)
                return *why = "column name " + quotedWord(n) + " twice", false;
        Kind k = named(n, {"x", "y", "z"}) ? Kind::F8
                 : isColourName(n)         ? colour
                 : named(n, {"intensity"}) ? Kind::F4
                                           : Kind::F8;
        l.columns.push_back(Column{n, k, l.step});
        l.step += k == Kind::F8 ? 8 : k == Kind::F4 ? 4 : k == Kind::Word ? 2 : 1;
    }
    return true;
}

/* A names line's word without the double quotes a spreadsheet puts round it. */
static std::string unquoted(const std::string &w)
{
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    return w.size() >= 2 && w.front() == '"' && w.back() == '"' ? w.substr(1, w.size() - 2) : w;
}

/* Reads the lines before the data and the first data line: the
 * separator, the columns and where the data starts. */
static bool readLayout(int fd, uint64_t size, bool pts, Layout &l, std::string *why)
{
    // A byte order mark, as spreadsheets write UTF-8, is no part of the
    // first line.
    unsigned char mark[3];
    const bool bom = readAt(fd, mark, 3, 0) == 3 && !memcmp(mark, "\xef\xbb\xbf", 3);
    LineReader in(fd, size, bom ? 3 : 0);
    std::string line, comment, error;
    std::vector<std::string> names;
    uint64_t number = 0, namesLine = 0, commentLine = 0;
    bool cut;
    for (;;) {
        uint64_t start = in.offset();
        if (!in.next(&line, &cut, &error)) {
            if (!error.empty())
                return *why = error, false;
            return *why = namesLine ? "column names but no line of values" : "no line of values", false;
        }
        number++;
        size_t marker;
        if (isComment(line, &marker)) {
            if (!cut)
                comment = line.substr(marker), commentLine = number;
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        if (cut)
            return *why = lineError(number, "more than " + std::to_string(kLongestHeldLine) +
                                                " bytes on a line before the data or on its first line"), false;
        std::vector<std::string> words = wordsOf(line);
        if (words.size() > kMostColumns)
            return *why = lineError(number, "more than " + std::to_string(kMostColumns) + " columns"), false;
        // A point count: one unsigned integer, before the names and the data.
        if (!l.counted && !namesLine && words.size() == 1 &&
            words[0].find_first_not_of("0123456789") == std::string::npos) {
            if (!parseDigits(words[0].data(), words[0].size(), UINT64_MAX, &l.count))
                return *why = lineError(number, "the point count " + quotedWord(words[0]) + " is too large"), false;
            l.counted = true;
            l.countLine = number;
            continue;
        }
        if (!namesLine && allNames(words)) {
            for (const std::string &w : words)
                names.push_back(unquoted(w));
            namesLine = number;
            continue;
        }
        // The first data line: it sets the separator and the columns.
        l.dataStart = start;
        l.dataLine = number;
        l.separator = line.find(';') != std::string::npos   ? kSemicolon
                      : line.find(',') != std::string::npos ? kComma
                                                            : kBlanks;
        if (words.size() < 3)
            return *why = lineError(number, std::to_string(words.size()) + (words.size() == 1 ? " value" : " values") +
                                                "; a point takes at least three, x y z"), false;
        std::string how;
        if (namesLine) {
            if (names.size() != words.size())
                return *why = lineError(number, std::to_string(words.size()) + " values, not the " +
                                                    std::to_string(names.size()) + " columns that line " +
                                                    std::to_string(namesLine) + " names"), false;
            how = "named by line " + std::to_string(namesLine);
        } else {
            std::vector<std::string> c = wordsOf(comment);
            if (commentLine + 1 == number && c.size() == words.size() && allNames(c) && named(c[0], {"x"}) &&
                named(c[1], {"y"}) && named(c[2], {"z"})) {
                names = c;
                how = "named by line " + std::to_string(commentLine);
            } else {
                names = namesByCount(words, pts);
                how = "by their count, without a names line";
            }
        }
        if (!setColumns(l, names, words, &error))
            return *why = lineError(namesLine ? namesLine : commentLine, error), false;
        l.note = "columns " + someNames(l.columns) + ", " + how;
        if (std::any_of(l.columns.begin(), l.columns.end(), [](const Column &c) { return c.kind == Kind::Unit; }))
            l.note += "; colour 0 to 1, scaled to 0 to 255";
        if (std::any_of(l.columns.begin(), l.columns.end(), [](const Column &c) { return c.kind == Kind::Word; }))
            l.note += "; colour of 16 bits, 0 to 65535";
        if (bom)
            l.note += "; a UTF-8 byte order mark before them skipped";
        return true;
    }
}

/* ---- the data ---- */

static const size_t kBlock = 1 << 18;

/* Parses a run's lines into the cloud, a block at a time (no larger than
 * the run, and never smaller than a value and the byte after it): each
 * line end found by memchr, each value's end by the kind of its bytes. A
 * line longer than a block is parsed as far as its last whole value, the
 * rest carried into the next block. */
class RunParser {
public:
    RunParser(int fd, const Layout &l, LineRun &r, uint8_t *data)
        : l_(l), run_(r), columns_(l.columns.data()), n_(l.columns.size()), step_(l.step),
          firstPoint_(r.pointsBefore), counted_(r.points), data_(data), line_(l.dataLine + r.linesBefore),
          sep_(l.separator == kComma ? ',' : l.separator == kSemicolon ? ';' : '\0'),
          kinds_(l.separator == kComma ? "," : l.separator == kSemicolon ? ";" : ""),
          in_(fd, r.from, r.to, std::max<size_t>(kLongestValue + 1, (size_t)std::min<uint64_t>(kBlock, r.to - r.from)))
    {
    }

    /* The run's points into their place in the cloud; a refusal, or a
     * read that failed, in the run's error. */
    void parse()
    {
        for (const char *keep = nullptr;;) {
            in_.next(keep);
            if (in_.failure()) {
                if (run_.error.empty())
                    run_.error = in_.failure() > 0 ? strerror(in_.failure()) : "the file ends before its size";
                return;
            }
            const char *p = in_.begin(), *e = in_.end();
            for (const char *nl; (nl = (const char *)memchr(p, '\n', (size_t)(e - p))); p = nl + 1)
                if (!scan(p, nl, true) || !endLine())
                    return;
            if (in_.last()) {
                if (scan(p, e, true) && endLine() && point_ < counted_)
                    fail("a line fewer than were counted: the file changed while it was read");
                return;
            }
            keep = scan(p, e, false);
            if (!keep)
                return;
        }
    }

    /* Whether every float and double it read is finite. */
    bool finite() const { return finite_; }

private:
    bool fail(const std::string &what)
    {
        // The first error stays. A failed read may cut a value short, and the complaint about that
        // piece must not hide the real cause.
        if (run_.error.empty())
            run_.error = lineError(line_, what);
        return false;
    }

    const char *refuse(const std::string &what)
    {
        fail(what);
        return nullptr;
    }

    std::string separatorName() const { return sep_ == ',' ? "comma" : "semicolon"; }

    /* Where the point of the line goes, or null past the counted points. */
    uint8_t *to() const { return point_ < counted_ ? data_ + (firstPoint_ + point_) * step_ : nullptr; }

    /* A colour value as an integer of the column's width, 0 to its largest. */
    template <class T> bool storeColourInteger(const Column &c, const char *p, const char *end, uint8_t *to)
    {
        T v;
        if (!parseInteger(p, end, &v))
            return fail(quotedWord(std::string(p, end)) + " is not a colour value, an integer from 0 to " +
                        std::to_string(std::numeric_limits<T>::max()) + " (as on line " +
                        std::to_string(l_.dataLine) + ")");
        if (to)
            memcpy(to + c.offset, &v, sizeof v);
        return true;
    }

    /* The value [p, end) of column c into to; decimal says it is known to
     * be a decimal number (isDecimal). */
    bool store(const Column &c, const char *p, const char *end, uint8_t *to, bool decimal)
    {
        if (!decimal && !isDecimal(p, end))
            return fail(quotedWord(std::string(p, end)) + " is not a number");
        bool ok = true;
        switch (c.kind) {
        case Kind::F8: {
            double v;
            ok = parseFloat(p, end, &v);
            finite_ = finite_ && std::isfinite(v);
            if (ok && to)
                memcpy(to + c.offset, &v, 8);
            break;
        }
        case Kind::F4: {
            float v;
            ok = parseFloat(p, end, &v);
            finite_ = finite_ && std::isfinite(v);
            if (ok && to)
                memcpy(to + c.offset, &v, 4);
            break;
        }
        case Kind::Byte: return storeColourInteger<uint8_t>(c, p, end, to);
        case Kind::Word: return storeColourInteger<uint16_t>(c, p, end, to);
        case Kind::Unit: {
            double v;
            if (!parseFloat(p, end, &v) || !(v >= 0 && v <= 1))
                return fail(quotedWord(std::string(p, end)) + " is not a colour value, a number from 0 to 1 (as on line " +
                            std::to_string(l_.dataLine) + ")");
            if (to)
                to[c.offset] = (uint8_t)floor(v * 255 + 0.5);
            return true;
        }
        }
        if (!ok)
            return fail(quotedWord(std::string(p, end)) + " is beyond the range of " +
                        (c.kind == Kind::F8 ? "float64" : "float32"));
        return true;
    }

    /* The values of the line in [p, e), after those of it already read;
     * whole says the line ends at e. Where it stopped: e, or the start of
     * a value e cuts (not whole); null on a refusal. */
    const char *scan(const char *p, const char *e, bool whole)
    {
        const size_t n = n_;
        uint8_t *to = this->to();
        while (p < e) {
            const ByteKind k = kinds_[*p];
            if (k == kBlankByte) {
                p++;
                continue;
            }
            if (k == kSeparatorByte) {
                if (separated_ || values_ == 0)
                    return refuse("an empty value before a " + separatorName());
                separated_ = true;
                p++;
                continue;
            }
            if (sep_ && values_ > 0 && !separated_)
                return refuse("two values without a " + separatorName() + " between them");
            if (values_ == n)
                return refuse("more than the " + std::to_string(n) + " values of line " + std::to_string(l_.dataLine));
            bool decimal;
            const char *end = kinds_.valueEnd(p, e, whole, &decimal);
            if (!decimal) {
                if (end - p > (ptrdiff_t)kLongestValue)
                    return refuse("a value of more than " + std::to_string(kLongestValue) + " characters");
                if (end == e && !whole)
                    return p;
            }
            if (!store(columns_[values_], p, end, to, decimal))
                return nullptr;
            p = end;
            values_++;
            separated_ = false;
        }
        return p;
    }

    /* The checks at the end of a line, and the next line. */
    bool endLine()
    {
        if (separated_)
            return fail("a " + separatorName() + " at the end of the line");
        const size_t n = n_;
        if (values_ != 0 && values_ != n)
            return fail(std::to_string(values_) + (values_ == 1 ? " value" : " values") + ", not the " +
                        std::to_string(n) + " of line " + std::to_string(l_.dataLine));
        if (values_ > 0 && ++point_ > counted_)
            return fail("a line more than were counted: the file changed while it was read");
        values_ = 0;
        line_++;
        return true;
    }

    const Layout &l_;
    LineRun &run_;
    // The layout's and the run's figures read on every line, held here
    // apart from what other threads write near them.
    const Column *columns_;
    size_t n_;
    uint64_t step_, firstPoint_, counted_;
    uint8_t *data_;
    uint64_t line_, point_ = 0;
    size_t values_ = 0;     // of the line so far
    bool separated_ = false;  // a separator after its last value
    bool finite_ = true;
    char sep_;
    ByteKinds kinds_;
    LineBlocks in_;
};

/* The data's runs of lines, counted, and the points they hold, within
 * what a point count line says and a cloud holds. */
static bool countData(int fd, uint64_t size, const Layout &l, const ReadOptions &o, std::vector<LineRun> &runs,
                      uint64_t *count, std::string *why)
{
    runs = cutIntoLineRuns(fd, l.dataStart, size, lineRunThreads(size - l.dataStart, o.threads));
    if (!countLineRuns(fd, runs, why))
        return false;
    const uint64_t points = runs.empty() ? 0 : runs.back().pointsBefore + runs.back().points;
    if (l.counted && l.count != points)
        return *why = lineError(l.countLine, "a point count of " + std::to_string(l.count) + ", but the file holds " +
                                                 std::to_string(points) + (points == 1 ? " point" : " points")), false;
    if (points > UINT32_MAX)
        return *why = "more than " + std::to_string(UINT32_MAX) + " points", false;
    *count = points;
    return true;
}

/* The data into the cloud, on a thread a run; is_dense set as the values
 * are read, without a pass of its own. */
static bool readData(int fd, uint64_t size, const Layout &l, const ReadOptions &o, pcl::PCLPointCloud2 &cloud,
                     std::string *why)
{
    std::vector<LineRun> runs;
    uint64_t points;
    if (!countData(fd, size, l, o, runs, &points, why))
        return false;
    if (keepEvery(points, l.step, o.bound) != 1)
        return *why = beyondBound(points, l.step, o.bound), false;
    if (!setAsideCloud(cloud.data, points * l.step, why))
        return false;
    std::vector<char> finite(runs.size());
    onEveryLineRun(runs, [&](LineRun &r, size_t i) {
        RunParser parser(fd, l, r, cloud.data.data());
        parser.parse();
        finite[i] = parser.finite();
    });
    if (const std::string *e = firstLineRunError(runs))
        return *why = *e, false;
    cloud.is_dense = std::all_of(finite.begin(), finite.end(), [](char f) { return f != 0; });
    cloud.width = (uint32_t)points;
    return true;
}

}  // namespace

bool readTextCloud(int fd, uint64_t size, const ReadOptions &options, pcl::PCLPointCloud2 &out,
                   ReadResult &result)
{
    std::string *why = &result.why, *note = &result.note;
    try {
        Layout l;
        if (!readLayout(fd, size, options.pts, l, why))
            return false;
        pcl::PCLPointCloud2 cloud;
        cloud.height = 1;
        cloud.is_bigendian = false;
        cloud.point_step = l.step;
        for (const Column &c : l.columns) {
            PointField f;
            f.name = c.name;
            f.offset = c.offset;
            f.datatype = c.kind == Kind::F8     ? PointField::FLOAT64
                         : c.kind == Kind::F4   ? PointField::FLOAT32
                         : c.kind == Kind::Word ? PointField::UINT16
                                                : PointField::UINT8;
            f.count = 1;
            cloud.fields.push_back(f);
        }
        if (!readData(fd, size, l, options, cloud, why))
            return false;
        cloud.row_step = cloud.width * cloud.point_step;
        out = std::move(cloud);
        *note = l.note;
        return true;
    } catch (const std::bad_alloc &) {
        *why = "not enough memory for its points";
    }
    return false;
}

bool countTextPoints(int fd, uint64_t size, const ReadOptions &options, uint64_t *points,
                     ReadResult &result)
{
    std::string *why = &result.why;
    try {
        Layout l;
        std::vector<LineRun> runs;
        return readLayout(fd, size, options.pts, l, why) && countData(fd, size, l, options, runs, points, why);
    } catch (const std::bad_alloc &) {
        *why = "not enough memory to count its points";
    }
    return false;
}
