// SPDX-License-Identifier: BSD-3-Clause
// A text body cut into runs of whole lines, for parsing on several threads
// at once: each run counted first (its line ends, and its lines that hold
// anything but blanks), so that each knows the line and the point it
// starts at, then parsed into its points' place.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "numbers.h"
#include "parallel.h"

struct LineRun {
    uint64_t from = 0, to = 0;  // its bytes
    uint64_t lines = 0;         // line ends in it
    uint64_t points = 0;        // lines with anything but blanks (space, tab, CR)
    uint64_t linesBefore = 0, pointsBefore = 0;  // in the runs before it
    std::string error;          // a read that failed, or the parse's refusal
};

// Threads for a body of bytes: as many as asked, else one a 16 MiB of it
// (threadsFor, the policy of all work on threads).
unsigned lineRunThreads(uint64_t bytes, unsigned asked);

// The bytes from to end of the file open on fd, cut into at most n runs,
// each starting a line.
std::vector<LineRun> cutIntoLineRuns(int fd, uint64_t from, uint64_t end, unsigned n);

// Counts every run, on a thread each, and numbers them; false with the
// first run's error.
bool countLineRuns(int fd, std::vector<LineRun> &runs, std::string *why);

// Runs f(run, index) on every run, on a thread each but the first (or
// here, when the system gives no more threads).
template <class F> void onEveryLineRun(std::vector<LineRun> &runs, F f)
{
    onThreads(runs.size(), [&](size_t i) { f(runs[i], i); });
}

// The first run's error in the file's order, or null.
const std::string *firstLineRunError(const std::vector<LineRun> &runs);

// The bytes of a run read a block at a time into one buffer, for a
// parser that finds its lines in a block with memchr and carries the
// unfinished end of a block (a value cut by it) into the next.
class LineBlocks {
public:
    // Bytes from to end of the file open on fd, through a buffer of size
    // bytes (one at least).
    LineBlocks(int fd, uint64_t from, uint64_t end, size_t size);

    // The next block: the bytes from keep to the end of this one (none
    // when keep is null, and fewer than the buffer holds) moved to the
    // front, then as many more as fit.
    // False when no byte is left. A read that fails or finds the file
    // ended ends the bytes there: failure() tells, and last() is true.
    bool next(const char *keep);

    const char *begin() const { return buf_.data(); }
    const char *end() const { return buf_.data() + len_; }
    // Whether no bytes come after this block.
    bool last() const { return at_ == end_; }
    // 0; the errno of a read that failed; or -1 when the file ended first.
    int failure() const { return failure_; }

private:
    int fd_;
    uint64_t at_, end_;
    std::vector<char> buf_;
    size_t len_ = 0;
    int failure_ = 0;
};

// The kinds of byte a line of values holds, looked up a byte at a time
// where a value's end is sought.
enum ByteKind : uint8_t { kValueByte, kBlankByte, kSeparatorByte };

struct ByteKinds {
    ByteKind of[256];
    // Blanks (space, tab, CR) and separators (each byte of separators)
    // apart from the bytes of values.
    explicit ByteKinds(const char *separators)
    {
        memset(of, kValueByte, sizeof of);
        of[(unsigned char)' '] = of[(unsigned char)'\t'] = of[(unsigned char)'\r'] = kBlankByte;
        for (const char *s = separators; *s; s++)
            of[(unsigned char)*s] = kSeparatorByte;
    }
    ByteKind operator[](char c) const { return of[(unsigned char)c]; }

    /* The end of the value at p in [p, e), whole when e ends its line: a
     * decimal number (*decimal) ends where its digits do, at a blank, a
     * separator or the line's end, within the longest value; anything
     * else runs to the next byte not of a value, to be checked. */
    const char *valueEnd(const char *p, const char *e, bool whole, bool *decimal) const
    {
        const char *end = decimalPrefix(p, e, decimal);
        *decimal = *decimal && end - p <= (ptrdiff_t)kLongestValue && (end < e ? (*this)[*end] != kValueByte : whole);
        if (!*decimal)
            while (end < e && (*this)[*end] == kValueByte)
                end++;
        return end;
    }
};
