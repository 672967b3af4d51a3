// SPDX-License-Identifier: BSD-3-Clause
// What a cloud is held to before it is set aside: a caller's bound (a
// picture needs only so many points), the memory the system can give, and
// the finiteness that PCL's readers report.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <pcl/PCLPointCloud2.h>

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
