// SPDX-License-Identifier: BSD-3-Clause
// The survey: a pass over the points before any is written, for the box
// the fit frames, the values the map spans and the 16-bit channels' scale;
// and the runs of points that each thread surveys and writes.
#pragma once

#include <stddef.h>

#include <vector>

#include <pcl/PCLPointCloud2.h>

#include "fields.h"
#include "parallel.h"
#include "view.h"

struct Survey {
    size_t kept = 0;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    std::vector<float> sample;  // the mapped values, for the range mapped
    unsigned wideMax = 0;       // the largest value of the 16-bit colour channels
};

// How many threads convert n points (asked, when not 0).
unsigned threadCount(size_t n, unsigned asked);

// The runs of points, [first[t], first[t + 1]) for thread t.
std::vector<size_t> runStarts(size_t n, unsigned threads);

// Starts the survey of every run, each on a thread of its own, into runs.
void startSurveys(JoinedThreads &threads, const pcl::PCLPointCloud2 &in, const Source &src,
                  const Mat &r, bool fit, const std::vector<size_t> &first, std::vector<Survey> &runs);

// The survey of the whole cloud, from those of its runs in order.
Survey merged(std::vector<Survey> &runs);
