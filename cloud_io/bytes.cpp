// SPDX-License-Identifier: BSD-3-Clause
#include "bytes.h"

#include <errno.h>
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

ssize_t readAt(int fd, void *to, size_t n, uint64_t offset)
{
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, (char *)to + done, n - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        // Zero from pread is the end of the file, so the short count goes back as a success and
        // the caller must compare it with n.
        if (got == 0)
            break;
        done += (size_t)got;
    }
    return (ssize_t)done;
}

bool parseDigits(const char *text, size_t n, uint64_t max, uint64_t *value)
{
    // The largest 64-bit value has 20 digits, so longer text is refused even when it is only
    // leading zeros.
    if (n == 0 || n > 20)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        // The digit test comes first, so the subtraction yields 0 to 9; an overflow in either step
        // refuses the text, and *value is written only on success.
        if (c < '0' || c > '9' || __builtin_mul_overflow(v, 10u, &v) ||
            __builtin_add_overflow(v, (uint64_t)(c - '0'), &v))
            return false;
    }
    if (v > max)
        return false;
    *value = v;
    return true;
}

uint64_t keepEvery(uint64_t points, uint64_t step, const CloudBound &bound)
{
    if (bound.bytes && step > bound.bytes)
        return 0;
    uint64_t every = 1;
    // Rounding up keeps the result within the bound: 1000 points under a bound of 300 give 4,
    // which keeps 250, where 3 would keep 334.
    if (bound.points && points > bound.points)
        every = (points + bound.points - 1) / bound.points;
    const uint64_t fit = bound.bytes && step ? bound.bytes / step : 0;
    // The byte bound can only widen the step: 1000 points of 16 bytes under 1600 bytes fit 100, so
    // a step of 4 becomes 10.
    if (fit && keptOf(points, every) > fit)
        every = (points + fit - 1) / fit;
    return every;
}

std::string beyondBound(uint64_t points, uint64_t step, const CloudBound &bound)
{
    std::string most = bound.points ? std::to_string(bound.points) + " points" : "";
    // MiB is used only for an exact multiple, so the limit is never shown rounded: 2097152 reads
    // as 2 MiB, 2097153 as bytes.
    if (bound.bytes)
        most += (most.empty() ? "" : " or ") +
                (bound.bytes % (1 << 20) ? std::to_string(bound.bytes) + " bytes"
                                         : std::to_string(bound.bytes >> 20) + " MiB");
    return std::to_string(points) + " points of " + std::to_string(step) +
           " bytes, more than the " + most + " read for a picture of it";
}

uint64_t memoryAvailable()
{
    FILE *f = fopen("/proc/meminfo", "re");
    if (!f)
        return UINT64_MAX;
    char line[128];
    uint64_t available = UINT64_MAX, swap = 0, kib;
    while (fgets(line, sizeof line, f)) {
        if (sscanf(line, "MemAvailable: %" SCNu64 " kB", &kib) == 1)
            available = kib * 1024;
        else if (sscanf(line, "SwapFree: %" SCNu64 " kB", &kib) == 1)
            swap = kib * 1024;
    }
    fclose(f);
    return available == UINT64_MAX ? UINT64_MAX : available + swap;
}

static std::string gigabytes(uint64_t bytes)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f GB", (double)bytes / 1e9);
    return text;
}

std::string beyondMemory(uint64_t n)
{
    const uint64_t memory = memoryAvailable();
    if (n <= memory)
        return "";
    return "its points need " + gigabytes(n) + ", more than the " + gigabytes(memory) +
           " of memory this machine has free";
}

bool setAsideCloud(std::vector<uint8_t> &data, uint64_t n, std::string *why)
{
    std::string beyond = beyondMemory(n);
    if (!beyond.empty()) {
        *why = beyond;
        return false;
    }
    try {
        reserveMade(data, (size_t)n);
        data.resize((size_t)n);
    } catch (const std::bad_alloc &) {
        *why = "its points need " + gigabytes(n) + ", more memory than this machine gives";
        return false;
    }
    return true;
}

void reserveMade(std::vector<uint8_t> &data, size_t n)
{
    data.reserve(n);
#ifdef MADV_POPULATE_WRITE
    // Made on several threads: each page's clearing is the kernel's work.
    // Huge pages were tried too: faster when the program runs again at
    // once, but slower at a first start, when the kernel has none ready.
    const uintptr_t page = 4096, at = (uintptr_t)data.data();
    // The start rounds up and the end down, so only pages wholly inside the reservation are
    // touched: a start of 0x1010 becomes 0x2000.
    const uintptr_t from = (at + page - 1) & ~(page - 1), to = (at + n) & ~(page - 1);
    if (to > from + (1u << 20))
        onSlices(to - from, 32u << 20, page, [from](size_t, size_t b, size_t e) {
            madvise((void *)(from + b), e - b, MADV_POPULATE_WRITE);
        });
#endif
}

/* Whether points [begin, end) of the cloud hold only finite floats. */
static bool finiteIn(const pcl::PCLPointCloud2 &cloud, size_t begin, size_t end)
{
    for (const pcl::PCLPointField &f : cloud.fields) {
        // Size 0 marks a field of another type, and the loop below then skips it without touching
        // its data.
        const unsigned size = f.datatype == pcl::PCLPointField::FLOAT32   ? 4
                              : f.datatype == pcl::PCLPointField::FLOAT64 ? 8
                                                                          : 0;
        for (size_t i = begin; size && i < end; i++) {
            const uint8_t *p = &cloud.data[i * cloud.point_step + f.offset];
            for (unsigned c = 0; c < f.count; c++, p += size) {
                double v;
                if (size == 4) {
                    float x;
                    memcpy(&x, p, 4);
                    v = x;
                } else {
                    memcpy(&v, p, 8);
                }
                if (!isfinite(v))
                    return false;
            }
        }
    }
    return true;
}

bool allFinite(const pcl::PCLPointCloud2 &cloud)
{
    // A large cloud is looked at in slices on several threads: alone, this
    // pass over every byte is a tenth of a fast read.
    char finite[kMostSlices];
    // Each slice writes only its own element, so no lock is needed; elements past the returned
    // count stay unset and must not be searched.
    size_t slices = onSlices((size_t)cloud.width * cloud.height, 1 << 19, 1,
                             [&](size_t i, size_t b, size_t e) { finite[i] = finiteIn(cloud, b, e); });
    return std::find(finite, finite + slices, 0) == finite + slices;
}

/* ---- quoting ---- */

/* Whether the three bytes c d e of a character are one that turns or
 * hides text as a terminal or a notification shows it: the zero-width
 * and direction marks U+200B..U+200F, the separators and embeddings
 * U+2028..U+202E, the invisible operators and isolates U+2060..U+206F,
 * and the byte order mark U+FEFF. */
static bool isFormatCharacter(unsigned char c, unsigned char d, unsigned char e)
{
    return (c == 0xe2 && d == 0x80 && ((e >= 0x8b && e <= 0x8f) || (e >= 0xa8 && e <= 0xae))) ||
           (c == 0xe2 && d == 0x81 && e >= 0xa0 && e <= 0xaf) || (c == 0xef && d == 0xbb && e == 0xbf);
}

/* The length of the character that starts at s[i] when it may be shown as
 * it is: 1 for printable ASCII, 2 to 4 for valid UTF-8 that is neither a
 * C1 control nor a format character, 0 for a byte that must be escaped. */
static size_t shownLength(const std::string &s, size_t i)
{
    const unsigned char c = (unsigned char)s[i];
    if (c >= 0x20 && c < 0x7f)
        return 1;
    size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; k++)
        if (((unsigned char)s[i + k] & 0xc0) != 0x80)
            return 0;
    const unsigned char d = (unsigned char)s[i + 1];
    if ((c == 0xc2 && d < 0xa0) ||                 // U+0080..U+009F, the C1 controls
        (c == 0xe0 && d < 0xa0) ||                 // overlong
        (c == 0xed && d > 0x9f) ||                 // UTF-16 surrogates
        (c == 0xf0 && d < 0x90) || (c == 0xf4 && d > 0x8f) ||  // overlong, past U+10FFFF
        (len == 3 && isFormatCharacter(c, d, (unsigned char)s[i + 2])))
        return 0;
    return len;
}

static void appendEscaped(std::string &out, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

std::string visible(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len = shownLength(text, i);
        // Only one byte is passed over after a failure, so a valid character right behind a bad
        // byte is still shown as it is.
        if (len == 0)
            appendEscaped(out, (unsigned char)text[i++]);
        else
            out.append(text, i, len), i += len;
    }
    return out;
}

bool isVisible(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        size_t len = shownLength(text, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string quotedWord(const std::string &word)
{
    const size_t kMost = 40;
    size_t end = 0;
    while (end < word.size()) {
        size_t len = shownLength(word, end);
        // A byte to be escaped counts as one here, so the limit applies to the word's own bytes
        // and the escaped text can be up to four times as long.
        len = len ? len : 1;
        if (end + len > kMost)
            break;
        end += len;
    }
    return "'" + visible(word.substr(0, end)) + (end < word.size() ? "...'" : "'");
}

std::string shellWord(const std::string &name)
{
    std::string word;
    if (isVisible(name)) {
        word = "'";
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        for (char c : name)
            word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return word + "'";
    }
    word = "$'";
    for (size_t i = 0; i < name.size();) {
        size_t len = shownLength(name, i);
        if (len == 0) {
            appendEscaped(word, (unsigned char)name[i++]);
            continue;
        }
        // Inside $'...' a bare quote would end the word and a bare backslash would start an
        // escape, so both get a backslash in front.
        if (name[i] == '\'' || name[i] == '\\')
            word += '\\';
        word.append(name, i, len);
        i += len;
    }
    return word + "'";
}
