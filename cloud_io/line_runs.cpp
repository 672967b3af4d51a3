// SPDX-License-Identifier: BSD-3-Clause
#include "line_runs.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "files.h"
#include "parallel.h"

unsigned lineRunThreads(uint64_t bytes, unsigned asked)
{
    return threadsFor(bytes, 16 << 20, asked);
}

/* The start of the line after offset at (or end): where a run may begin. */
static uint64_t nextLineStart(int fd, uint64_t at, uint64_t end)
{
    char buf[1 << 12];
    while (at < end) {
        ssize_t got = readAt(fd, buf, (size_t)std::min<uint64_t>(sizeof buf, end - at), at);
        // A failed read is not reported here: the run just stretches to end, and countRun reads
        // those bytes again and records a failure it meets.
        if (got <= 0)
            return end;
        const char *nl = (const char *)memchr(buf, '\n', (size_t)got);
        if (nl)
            return at + (uint64_t)(nl - buf) + 1;
        at += (uint64_t)got;
    }
    return end;
}

std::vector<LineRun> cutIntoLineRuns(int fd, uint64_t from, uint64_t end, unsigned n)
{
    std::vector<LineRun> runs;
    const uint64_t start = from;
    for (unsigned i = 0; i < n && from < end; i++) {
        // Each cut aims at an even share, then moves past the next line end: for bytes 0 to 100
        // and n = 4 the first aims at 25, and a line end at 30 makes the run 0 to 31. A long line
        // may carry from beyond the next aim, hence the max, and may leave fewer than n runs. The
        // last run takes what the division drops.
        uint64_t to = i + 1 == n ? end : nextLineStart(fd, std::max(from, start + (end - start) / n * (i + 1)), end);
        if (to <= from)
            continue;
        LineRun r;
        r.from = from, r.to = to;
        runs.push_back(r);
        from = to;
    }
    return runs;
}

static bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

/* Counts the run's line ends and its points. */
static void countRun(int fd, LineRun &r)
{
    const size_t kBlock = 1 << 18;
    std::vector<char> buf((size_t)std::min<uint64_t>(kBlock, r.to - r.from));
    // Kept across blocks, so that a line cut by a block's end counts once. "a\n \nb" gives 2 lines
    // and 2 points.
    bool content = false;
    for (uint64_t at = r.from; at < r.to;) {
        ssize_t got = readAt(fd, buf.data(), (size_t)std::min<uint64_t>(kBlock, r.to - at), at);
        if (got <= 0) {
            r.error = got < 0 ? strerror(errno) : "the file ends before its size";
            return;
        }
        at += (uint64_t)got;
        const char *p = buf.data(), *end = p + got;
        while (p < end) {
            if (!content) {
                while (p < end && isBlank(*p))
                    p++;
                // Only blanks so far: the next block decides whether this line is a point.
                if (p == end)
                    break;
                if (*p == '\n') {
                    r.lines++, p++;
                    continue;
                }
                content = true;
            }
            const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
            if (!nl)
                break;
            r.lines++, r.points++;
            content = false;
            p = nl + 1;
        }
    }
    r.points += content;  // the last line, without a line end
}

bool countLineRuns(int fd, std::vector<LineRun> &runs, std::string *why)
{
    onEveryLineRun(runs, [fd](LineRun &r, size_t) { countRun(fd, r); });
    if (const std::string *e = firstLineRunError(runs))
        return *why = *e, false;
    uint64_t lines = 0, points = 0;
    // Sums in file order: runs of 3 and 2 points start at points 0 and 3.
    for (LineRun &r : runs) {
        r.linesBefore = lines, r.pointsBefore = points;
        lines += r.lines, points += r.points;
    }
    return true;
}

const std::string *firstLineRunError(const std::vector<LineRun> &runs)
{
    for (const LineRun &r : runs)
        if (!r.error.empty())
            return &r.error;
    return nullptr;
}

// An empty buffer could never take a byte, so next() would end with bytes unread.
LineBlocks::LineBlocks(int fd, uint64_t from, uint64_t end, size_t size)
    : fd_(fd), at_(from), end_(end), buf_(std::max<size_t>(size, 1))
{
}

bool LineBlocks::next(const char *keep)
{
    // Taken before len_ changes, as end() depends on it.
    const size_t kept = keep ? (size_t)(end() - keep) : 0;
    // The two ranges may overlap, which memcpy does not allow.
    memmove(buf_.data(), keep ? keep : buf_.data(), kept);
    len_ = kept;
    if (at_ < end_ && len_ < buf_.size()) {
        ssize_t got = readAt(fd_, buf_.data() + len_, (size_t)std::min<uint64_t>(buf_.size() - len_, end_ - at_), at_);
        if (got <= 0) {
            failure_ = got < 0 ? errno : -1;
            // Makes last() true and stops further reads.
            end_ = at_;
        } else {
            at_ += (uint64_t)got;
            len_ += (size_t)got;
        }
    }
    // Kept bytes alone also give true, even after a failed read, so a caller has to ask failure()
    // as well.
    return len_ > 0;
}
