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
    std::vector<double> where[3];  // with a fit, evenly spaced points' x, y and z
    unsigned wideMax = 0;       // the largest value of the 16-bit colour channels
};

// How many threads convert n points (asked, when not 0).
unsigned threadCount(size_t n, unsigned asked);

// The runs of points, [first[t], first[t + 1]) for thread t.
std::vector<size_t> runStarts(size_t n, unsigned threads);

// Starts the survey of every run, each on a thread of its own, into runs;
// with a fit (fitEvery not 0) each keeps every fitEvery-th point's place.
void startSurveys(JoinedThreads &threads, const pcl::PCLPointCloud2 &in, const Source &src,
                  const Mat &r, size_t fitEvery, const std::vector<size_t> &first,
                  std::vector<Survey> &runs);

// How many points' places the fit looks at, at most, over all the clouds.
const size_t kFitSample = 1 << 17;

// The box the fit frames: along each axis, the shortest run of the places
// kept that holds all but a hundredth of them, so that a few far points do
// not shrink the rest; the whole box lo to hi where none were kept. Sorts
// where.
void framedBox(std::vector<double> where[3], const double lo[3], const double hi[3],
               double framedLo[3], double framedHi[3]);

// The survey of the whole cloud, from those of its runs in order.
Survey merged(std::vector<Survey> &runs);
