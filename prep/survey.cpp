// SPDX-License-Identifier: BSD-3-Clause
// The survey (survey.h): the pass over the points before any is written,
// run by several threads, each over a run of points of its own.
#include "survey.h"

#include <float.h>
#include <math.h>

#include <stdint.h>

#include <algorithm>

// At most a million evenly spaced values set the range mapped.
static const size_t kSample = 1000000;

// The largest value of the point's 16-bit channels.
static unsigned wideValue(const uint8_t *point, const Source &src)
{
    unsigned most = 0;
    for (const Field *c : src.channel)
        if (c->datatype == Field::UINT16) {
            uint16_t v;
            memcpy(&v, point + c->offset, 2);
            most = std::max<unsigned>(most, v);
        }
    return most;
}

// The survey of points begin to end of n; it sees them turned but not
// yet moved. With a fit, every fitEvery-th point's coordinates are kept.
template <class Xyz>
static void surveyWith(const Xyz &xyz, const pcl::PCLPointCloud2 &in, const Source &src,
                       const Mat &r, size_t fitEvery, size_t n, size_t begin, size_t end, Survey &s)
{
    Placement turn;
    turn.r = r;
    turn.fit = fitEvery > 0;
    size_t untilKept = fitEvery ? (fitEvery - begin % fitEvery) % fitEvery : SIZE_MAX;
    const bool mapped = src.kind == PrepReport::mapped, wide = wideChannels(src);
    const ReadValue readMapped = mapped ? readerFor(src.colour->datatype) : nullptr;
    const size_t stride = n > kSample ? (n + kSample - 1) / kSample : 1;
    if (mapped)
        s.sample.reserve((end - begin) / stride + 1);
    const uint8_t *point = in.data.data() + begin * in.point_step;
    size_t untilSample = (stride - begin % stride) % stride;
    for (size_t i = begin; i < end; i++, point += in.point_step, untilSample--, untilKept--) {
        // Every stride-th point is sampled, counted down, not divided.
        if (untilSample == 0)
            untilSample = stride;
        if (untilKept == 0)
            untilKept = fitEvery;
        double p[3], q[3];
        xyz(point, p);
        if (!turnPoint(turn, p, q))
            continue;
        s.kept++;
        for (int k = 0; k < 3; k++) {
            s.lo[k] = std::min(s.lo[k], p[k]);
            s.hi[k] = std::max(s.hi[k], p[k]);
        }
        if (untilKept == fitEvery)
            for (int k = 0; k < 3; k++)
                s.where[k].push_back(p[k]);
        if (mapped && untilSample == stride) {
            double v = src.sign * readMapped(point + src.colour->offset);
            // A double beyond the float range counts at its end.
            if (std::isfinite(v))
                s.sample.push_back((float)std::max<double>(-FLT_MAX, std::min<double>(FLT_MAX, v)));
        }
        if (wide)
            s.wideMax = std::max(s.wideMax, wideValue(point, src));
    }
}

// Large clouds are converted by several threads, each a run of points
// of its own; a point comes out the same whichever thread makes it.
static const size_t kPointsPerThread = 1 << 16;

unsigned threadCount(size_t n, unsigned asked)
{
    return threadsFor(n, kPointsPerThread, asked);
}

// The runs of points, [first[t], first[t + 1]) for thread t.
std::vector<size_t> runStarts(size_t n, unsigned threads)
{
    std::vector<size_t> first(threads + 1);
    for (unsigned t = 0; t <= threads; t++)
        first[t] = n / threads * t + std::min<size_t>(t, n % threads);
    return first;
}

static void surveyRun(const pcl::PCLPointCloud2 &in, const Source &src, const Mat &r, size_t fitEvery,
                      size_t n, size_t begin, size_t end, Survey *s)
{
    if (floatCoordinates(src))
        surveyWith(FloatXyz(src), in, src, r, fitEvery, n, begin, end, *s);
    else
        surveyWith(AnyXyz(src), in, src, r, fitEvery, n, begin, end, *s);
}

// Starts the survey of every run, each on a thread of its own.
void startSurveys(JoinedThreads &threads, const pcl::PCLPointCloud2 &in, const Source &src,
                  const Mat &r, size_t fitEvery, const std::vector<size_t> &first, std::vector<Survey> &runs)
{
    const size_t n = first.back();
    for (size_t t = 0; t < runs.size(); t++) {
        Survey *s = &runs[t];
        const size_t begin = first[t], end = first[t + 1];
        threads.start([&in, &src, &r, fitEvery, n, begin, end, s] {
            surveyRun(in, src, r, fitEvery, n, begin, end, s);
        });
    }
}

// The survey of the whole cloud, from those of its runs in order.
Survey merged(std::vector<Survey> &runs)
{
    Survey s;
    for (Survey &run : runs) {
        s.kept += run.kept;
        for (int k = 0; k < 3; k++) {
            s.lo[k] = std::min(s.lo[k], run.lo[k]);
            s.hi[k] = std::max(s.hi[k], run.hi[k]);
        }
        s.sample.insert(s.sample.end(), run.sample.begin(), run.sample.end());
        std::vector<float>().swap(run.sample);
        for (int k = 0; k < 3; k++) {
            s.where[k].insert(s.where[k].end(), run.where[k].begin(), run.where[k].end());
            std::vector<double>().swap(run.where[k]);
        }
        s.wideMax = std::max(s.wideMax, run.wideMax);
    }
    return s;
}

// The shortest run of the sorted values that holds all but a hundredth of
// them (none left out of fewer than a hundred): the part of an axis the
// dense part of the cloud takes, whichever end its few far points are at.
static void denseRun(std::vector<double> &v, double *lo, double *hi)
{
    const size_t out = v.size() / 100, span = v.size() - 1 - out;
    // Only the out + 1 lowest and highest values take part, each end sorted.
    std::nth_element(v.begin(), v.begin() + (long)out, v.end());
    if (span > out)
        std::nth_element(v.begin() + (long)out + 1, v.begin() + (long)span, v.end());
    std::sort(v.begin(), v.begin() + (long)out + 1);
    std::sort(v.begin() + (long)std::max(span, out + 1), v.end());
    size_t best = 0;
    for (size_t i = 1; i <= out; i++)
        if (v[i + span] - v[i] < v[best + span] - v[best])
            best = i;
    *lo = v[best];
    *hi = v[best + span];
}

void framedBox(std::vector<double> where[3], const double lo[3], const double hi[3],
               double framedLo[3], double framedHi[3])
{
    for (int k = 0; k < 3; k++) {
        framedLo[k] = lo[k], framedHi[k] = hi[k];
        if (!where[k].empty())
            denseRun(where[k], &framedLo[k], &framedHi[k]);
    }
}
