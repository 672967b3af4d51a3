// SPDX-License-Identifier: BSD-3-Clause
#include "bounds.h"

#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>

#include "parallel.h"

uint64_t keepEvery(uint64_t points, uint64_t step, const CloudBound &bound)
{
    // With a byte bound set, a point wider than the whole bound leaves nothing to keep, and
    // passing this check also means the division below gives at least 1.
    if (bound.bytes && step > bound.bytes)
        return 0;
    uint64_t every = 1;
    // Rounds up so that the points kept never exceed the bound: 1000 points under a bound of 300
    // give 1299 / 300 = 4, which keeps 250.
    if (bound.points && points > bound.points)
        every = (points + bound.points - 1) / bound.points;
    // 0 stands for no byte limit here, and a step of 0 never reaches the division.
    const uint64_t fit = bound.bytes && step ? bound.bytes / step : 0;
    // The byte bound can only widen the spacing: in that example, room for 200 points turns 4 into
    // 1199 / 200 = 5, which keeps 200.
    if (fit && keptOf(points, every) > fit)
        every = (points + fit - 1) / fit;
    return every;
}

std::string beyondBound(uint64_t points, uint64_t step, const CloudBound &bound)
{
    std::string most = bound.points ? std::to_string(bound.points) + " points" : "";
    // Only a whole number of MiB is shown as MiB, so the figure is never rounded: 67108864 reads
    // "64 MiB", 1500000 stays in bytes.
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
    // Without a MemAvailable line the answer stays unknown; adding swap to UINT64_MAX would wrap
    // to a small number.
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
    // Read once, so the figure in the message is the one compared. An unknown amount, UINT64_MAX,
    // lets every n pass.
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
        // The capacity is already there, so this moves nothing; it sets the new bytes to zero.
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
    // Rounded inward to whole pages inside the buffer: at 0x1234 with n 0x5000 gives 0x2000 to
    // 0x6000. The partial pages at both ends are made when first written.
    const uintptr_t from = (at + page - 1) & ~(page - 1), to = (at + n) & ~(page - 1);
    // Adding to from, not subtracting from to, keeps a small buffer, where to may lie below from,
    // from wrapping.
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
        // Size 0 skips the field: the other types are integers, which hold no NaN or infinity.
        const unsigned size = f.datatype == pcl::PCLPointField::FLOAT32   ? 4
                              : f.datatype == pcl::PCLPointField::FLOAT64 ? 8
                                                                          : 0;
        for (size_t i = begin; size && i < end; i++) {
            const uint8_t *p = &cloud.data[i * cloud.point_step + f.offset];
            for (unsigned c = 0; c < f.count; c++, p += size) {
                double v;
                if (size == 4) {
                    // Copied out because a field's offset need not be aligned for its type.
                    float x;
                    memcpy(&x, p, 4);
                    // Widening keeps NaN and infinity, so one test serves both sizes.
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
    char finite[kMostThreads];
    // Widened before multiplying, since 70000 by 70000 points overflows 32 bits. Each slice writes
    // only its own element, so the threads need no lock.
    size_t slices = onSlices((size_t)cloud.width * cloud.height, 1 << 19, 1,
                             [&](size_t i, size_t b, size_t e) { finite[i] = finiteIn(cloud, b, e); });
    // Only the first slices elements were written; the rest are uninitialized and must not be
    // searched.
    return std::find(finite, finite + slices, 0) == finite + slices;
}
