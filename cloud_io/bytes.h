// SPDX-License-Identifier: BSD-3-Clause
// What every reader and writer of cloud files shares, written once: the
// read at an offset, counts in decimal digits, the finiteness of a cloud,
// and the one quoting of untrusted text for every message.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pcl/PCLPointCloud2.h>

// Reads n bytes at offset, fewer only where the file ends; retries after
// a signal. The count read, or -1 with errno set.
ssize_t readAt(int fd, void *to, size_t n, uint64_t offset);

// A count written in decimal digits only (no sign, space or suffix), at
// most max; false for anything else, an empty text included.
bool parseDigits(const char *text, size_t n, uint64_t max, uint64_t *value);

// How much of a cloud a reader keeps, for a caller that needs only a
// picture of it (the thumbnailer): at most `points` points and `bytes`
// bytes of them, 0 for no bound. A reader that can sample keeps every
// Nth point; the others refuse a cloud beyond the bound before they set
// anything aside.
struct CloudBound {
    uint64_t points = 0, bytes = 0;
};

// The N for a cloud of `points` points of `step` bytes under the bound:
// 1 to keep every point, 0 when not even one point fits.
uint64_t keepEvery(uint64_t points, uint64_t step, const CloudBound &bound);

// How many points keeping every Nth of `points` keeps.
inline uint64_t keptOf(uint64_t points, uint64_t every)
{
    return every ? (points + every - 1) / every : 0;
}

// The reason a reader that cannot sample gives for a cloud beyond the bound.
std::string beyondBound(uint64_t points, uint64_t step, const CloudBound &bound);

const size_t kMostSlices = 8;

// Threads joined however the scope that holds them ends, so that an
// exception thrown while they run (a failed allocation) unwinds past them
// instead of ending the program. start runs f here when the system gives
// no thread (a limit on processes, say).
class JoinedThreads {
public:
    JoinedThreads() = default;
    JoinedThreads(const JoinedThreads &) = delete;
    JoinedThreads &operator=(const JoinedThreads &) = delete;
    ~JoinedThreads() { join(); }

    template <class F> void start(F f)
    {
        try {
            threads_.emplace_back(f);
        } catch (const std::system_error &) {
            f();
        }
    }

    void join()
    {
        for (std::thread &t : threads_)
            if (t.joinable())
                t.join();
        threads_.clear();
    }

private:
    std::vector<std::thread> threads_;
};

// f(i) for each i below count, on a thread each but the first, or here
// when the system gives no thread.
template <class F> void onThreads(size_t count, F f)
{
    JoinedThreads threads;
    for (size_t i = 1; i < count; i++)
        threads.start([&f, i] { f(i); });
    if (count > 0)
        f(0);
}

// [0, n) cut into slices of at least `least` items (each but the last a
// multiple of `align` long), at most kMostSlices or the machine's count;
// f(i, begin, end) runs for each, as onThreads runs it. Returns how many
// slices there were.
template <class F> size_t onSlices(size_t n, size_t least, size_t align, F f)
{
    const size_t most = std::min<size_t>(kMostSlices, std::max(1u, std::thread::hardware_concurrency()));
    const size_t count = std::max<size_t>(1, std::min(most, n / std::max<size_t>(least, 1)));
    const size_t each = (n / count + align - 1) / align * align;
    onThreads(count, [&](size_t i) {
        f(i, std::min(n, i * each), i + 1 == count ? n : std::min(n, (i + 1) * each));
    });
    return count;
}

// The memory the system can give now, in bytes: its available memory
// plus its free swap, as /proc/meminfo says at the time of the call;
// UINT64_MAX when it cannot tell.
uint64_t memoryAvailable();

// The reason for a cloud of n bytes that the system cannot give now, or
// "" when it can.
std::string beyondMemory(uint64_t n);

// Sets a cloud's n bytes aside (reserveMade, then sized to n) when the
// system can give them now; otherwise false, and why says how much the
// points need against the memory there is, so that a claim the kernel
// would grant but RAM cannot hold is refused, not killed for later. A
// failed allocation is the same refusal, never an exception.
bool setAsideCloud(std::vector<uint8_t> &data, uint64_t n, std::string *why);

// Sets n bytes aside in data, unwritten, with their pages made in one call:
// a fault for every 4 KiB of a large cloud can take longer than reading
// it. A later resize to n or less writes into pages that are there. Where
// the kernel cannot, they are made at their first write, as without it.
void reserveMade(std::vector<uint8_t> &data, size_t n);

// True when no FLOAT32 or FLOAT64 value of the cloud is a NaN or an
// infinity: what PCL's readers set is_dense to.
bool allFinite(const pcl::PCLPointCloud2 &cloud);

// Text from a file, a file's name or a field's name as every message
// shows it, on one line: printable ASCII and valid UTF-8 stay as they are;
// C0 controls, DEL, C1 controls (raw or as UTF-8) and bytes that are not
// valid UTF-8 are written as \xHH, so that no byte of it reaches a
// terminal as a control.
std::string visible(const std::string &text);

// True when visible(text) would leave text as it is.
bool isVisible(const std::string &text);

// A word of a file as a reason quotes it: its first 40 bytes (never half
// a character), made visible, in single quotes, with "..." when cut.
std::string quotedWord(const std::string &word);

// The name as one shell word that a user can paste and run: '...' when
// the name is visible, else bash's $'...' with the other bytes as \xHH.
std::string shellWord(const std::string &name);
