// SPDX-License-Identifier: BSD-3-Clause
#include "formats.h"

#include <string.h>

#include "files.h"

#include <string>
#include <vector>

/* The lines of the probe that it holds whole, without their line ends;
 * and the start of the line it cuts, when it has one. */
static std::vector<std::string> wholeLines(const unsigned char *start, size_t n, std::string *cut)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t i = 0; i < n; i++) {
        if (start[i] != '\n')
            continue;
        size_t end = i > from && start[i - 1] == '\r' ? i - 1 : i;
        lines.emplace_back((const char *)start + from, end - from);
        from = i + 1;
    }
    cut->assign((const char *)start + from, n - from);
    return lines;
}

static bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == ';';
}

/* The words of a line between separators. */
static std::vector<std::string> wordsOf(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSeparator(line[i]))
            i++;
        size_t from = i;
        while (i < line.size() && !isSeparator(line[i]))
            i++;
        if (i > from)
            words.push_back(line.substr(from, i - from));
    }
    return words;
}

/* A decimal number: sign, digits with at most one point, an exponent. */
static bool isNumber(const std::string &w)
{
    size_t i = w[0] == '+' || w[0] == '-' ? 1 : 0, digits = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9')
        i++, digits++;
    if (i < w.size() && w[i] == '.')
        for (i++; i < w.size() && w[i] >= '0' && w[i] <= '9'; i++)
            digits++;
    if (digits > 0 && i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        i += i + 1 < w.size() && (w[i + 1] == '+' || w[i + 1] == '-') ? 2 : 1;
        size_t from = i;
        while (i < w.size() && w[i] >= '0' && w[i] <= '9')
            i++;
        if (i == from)
            return false;
    }
    return digits > 0 && i == w.size();
}

/* 0 when not all words are numbers, else how many there are. */
static size_t numbersOn(const std::string &line)
{
    std::vector<std::string> words = wordsOf(line);
    for (const std::string &w : words)
        if (!isNumber(w))
            return 0;
    return words.size();
}

static bool isComment(const std::string &line)
{
    size_t i = line.find_first_not_of(" \t");
    return i == std::string::npos || line[i] == '#' || line.compare(i, 2, "//") == 0;
}

/* One unsigned integer alone on its line. */
static bool isCount(const std::string &line)
{
    std::vector<std::string> words = wordsOf(line);
    return words.size() == 1 && words[0].find_first_not_of("0123456789") == std::string::npos;
}

/* A line of three or more numbers, after comments, at most one point
 * count and at most one line of column names (and a UTF-8 byte order
 * mark); no control character but line ends and tabs. A first line of
 * values that the probe cuts counts by the numbers before the cut. */
static bool isTextOfNumbers(const unsigned char *start, size_t n)
{
    if (n >= 3 && !memcmp(start, "\xef\xbb\xbf", 3))
        start += 3, n -= 3;
    for (size_t i = 0; i < n; i++)
        if (start[i] == 0 || (start[i] < 0x20 && start[i] != '\n' && start[i] != '\r' && start[i] != '\t'))
            return false;
    std::string cut;
    std::vector<std::string> lines = wholeLines(start, n, &cut);
    if (!cut.empty())
        lines.push_back(cut);
    size_t names = 0, counts = 0;
    for (size_t k = 0; k < lines.size(); k++) {
        const std::string &line = lines[k];
        const bool whole = k + 1 < lines.size() || cut.empty();
        if (isComment(line))
            continue;
        size_t v = numbersOn(whole ? line : line.substr(0, line.find_last_of(" \t,;") + 1));
        if (!whole)
            return v >= 3;  // values up to where the probe ends
        if (v == 1 && names == 0 && counts++ == 0 && isCount(line))
            continue;  // the point count a .pts file starts with
        if (v == 0 && names++ == 0)
            continue;  // column names
        // The first line of values decides; a later line that strays is
        // the text reader's to name by its number.
        return v >= 3;
    }
    return false;
}

/* A PCD header's first word: an entry, or the comment PCL writes. */
static bool isPcd(const unsigned char *start, size_t n)
{
    static const char *const starts[] = {"# .PCD", "VERSION", "FIELDS", "COLUMNS"};
    for (const char *s : starts)
        if (n >= strlen(s) && memcmp(start, s, strlen(s)) == 0)
            return true;
    return false;
}

static bool hasLasSignature(const unsigned char *start, size_t n)
{
    return n >= 4 && !memcmp(start, "LASF", 4);
}

// LASzip marks its files by the top bits of the record format.
static bool isLaz(const unsigned char *start, size_t n)
{
    return hasLasSignature(start, n) && n > 104 && (start[104] & 0xc0);
}

static bool isLas(const unsigned char *start, size_t n)
{
    return hasLasSignature(start, n) && !isLaz(start, n);
}

static bool isPly(const unsigned char *start, size_t n)
{
    return (n >= 4 && !memcmp(start, "ply\n", 4)) || (n >= 5 && !memcmp(start, "ply\r\n", 5));
}

static bool isE57(const unsigned char *start, size_t n)
{
    return n >= 8 && !memcmp(start, "ASTM-E57", 8);
}

static bool isGzip(const unsigned char *start, size_t n)
{
    return n >= 2 && start[0] == 0x1f && start[1] == 0x8b;
}

namespace {

// Every format the programs know, once: its name, how its first bytes
// show it, whether quorvel-prep reads it and the word its list of
// formats names it by. Tried in this order (a text of numbers last), and
// listed in it.
struct KnownFormat {
    CloudFormat format;
    const char *name;
    bool (*recognise)(const unsigned char *start, size_t n);
    const char *readAs;  // in the list of formats read, or nullptr
};

const KnownFormat kKnown[] = {
    {CloudFormat::pcd, "PCD", isPcd, "PCD"},
    {CloudFormat::ply, "PLY", isPly, "PLY"},
    {CloudFormat::las, "LAS", isLas, "LAS"},
    {CloudFormat::laz, "LAZ", isLaz, "LAZ"},
    {CloudFormat::e57, "E57", isE57, nullptr},
    {CloudFormat::gzip, "gzip", isGzip, nullptr},
    {CloudFormat::text, "text of numbers", isTextOfNumbers, "text"},
};

}  // namespace

CloudFormat formatOf(const unsigned char *start, size_t n)
{
    for (const KnownFormat &f : kKnown)
        if (f.recognise(start, n))
            return f.format;
    return CloudFormat::unknown;
}

const char *formatName(CloudFormat format)
{
    for (const KnownFormat &f : kKnown)
        if (f.format == format)
            return f.name;
    return "unknown";
}

bool hasSignatureOf(CloudFormat format, const unsigned char *start, size_t n)
{
    if (format == CloudFormat::las)
        return hasLasSignature(start, n);  // LAZ included: its header is LAS's
    for (const KnownFormat &f : kKnown)
        if (f.format == format)
            return f.recognise(start, n);
    return false;
}

std::string readableFormats(const char *last)
{
    std::vector<const char *> names;
    for (const KnownFormat &f : kKnown)
        if (f.readAs)
            names.push_back(f.readAs);
    std::string list;
    for (size_t i = 0; i < names.size(); i++)
        list += std::string(i == 0 ? "" : i + 1 == names.size() ? std::string(" ") + last + " " : ", ") + names[i];
    return list;
}

std::string withReadableFormats(const char *text)
{
    const std::string marker = "{formats}", list = readableFormats("or");
    std::string out = text;
    for (size_t at; (at = out.find(marker)) != std::string::npos;)
        out.replace(at, marker.size(), list);
    return out;
}

CloudFormat probeFormat(int fd, uint64_t size)
{
    std::vector<unsigned char> start(kFormatProbe);
    ssize_t got = readAt(fd, start.data(), start.size(), 0);
    if (got <= 0)
        return CloudFormat::unknown;
    CloudFormat format = formatOf(start.data(), (size_t)got);
    if (format != CloudFormat::unknown || size <= kFormatProbe)
        return format;
    // Names, comments and a first line of values may be longer than the
    // first bytes: a text is looked at as far as its reader's limits.
    start.resize((size_t)std::min<uint64_t>(size, kTextProbe));
    got = readAt(fd, start.data(), start.size(), 0);
    return got > 0 && isTextOfNumbers(start.data(), (size_t)got) ? CloudFormat::text : CloudFormat::unknown;
}
