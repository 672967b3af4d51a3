// SPDX-License-Identifier: BSD-3-Clause
// A text body cut into runs of whole lines, for parsing on several threads
// at once: each run counted first (its line ends, and its lines that hold
// anything but blanks), so that each knows the line and the point it
// starts at, then parsed into its points' place.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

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
