// SPDX-License-Identifier: BSD-3-Clause
// The writing of the points (write.h): each run on a thread of its own,
// one loop for each way of reading coordinates and each kind of colour.
#include "write.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "bounds.h"
#include "first_view.h"

Placement placement(const PrepOptions &o, const Mat &r, bool colour, const Survey &s)
{
    Placement pl;
    pl.r = r;
    pl.fit = o.fit;
    if (!o.fit || s.kept == 0)
        return pl;
    double h[3];
    for (int k = 0; k < 3; k++) {
        pl.centre[k] = 0.5 * s.lo[k] + 0.5 * s.hi[k];
        h[k] = 0.5 * s.hi[k] - 0.5 * s.lo[k];
        pl.shift[k] = turningPoint(colour)[k];
    }
    pl.scale = fitScale(r, h);
    return pl;
}

// Writes the points, keeping the unusable ones as NaN with keepBad, and
// returns how many were usable. One loop for each way of reading the
// coordinates and each kind of colour, so that neither is looked at again
// for every point.
template <class Xyz, PrepReport::Colour K>
static size_t writeWith(const Xyz &xyz, const pcl::PCLPointCloud2 &in, const Placement &pl,
                        const ColourWriter &colour, bool keepBad, size_t begin, size_t end,
                        uint8_t *dst, uint32_t step)
{
    const uint8_t *point = in.data.data() + begin * in.point_step;
    size_t usableCount = 0;
    for (size_t i = begin; i < end; i++, point += in.point_step) {
        double p[3], q[3];
        xyz(point, p);
        bool good = turnPoint(pl, p, q);
        usableCount += good;
        if (!good && !keepBad)
            continue;
        // Each value stored on its own: a copy of the three at once would
        // wait for the three stores before it.
        for (int k = 0; k < 3; k++) {
            float v = good ? (float)(pl.scale * q[k] + pl.shift[k]) : NAN;
            memcpy(dst + 4 * k, &v, 4);
        }
        if (K != PrepReport::none) {
            uint32_t c = colour.at<K>(point);
            memcpy(dst + 12, &c, 4);
        }
        dst += step;
    }
    return usableCount;
}

// One run of points, written from dst on.
struct WriteRun {
    size_t begin, end;
    uint8_t *dst;
    size_t usable;
};

template <class Xyz>
static void writeColoured(const Xyz &xyz, const pcl::PCLPointCloud2 &in, const Placement &pl,
                          const ColourWriter &colour, bool keepBad, uint32_t step, WriteRun *run)
{
    const size_t b = run->begin, e = run->end;
    uint8_t *d = run->dst;
    switch (colour.kind) {
    case PrepReport::packed:
        run->usable = writeWith<Xyz, PrepReport::packed>(xyz, in, pl, colour, keepBad, b, e, d, step);
        break;
    case PrepReport::channels:
        run->usable = writeWith<Xyz, PrepReport::channels>(xyz, in, pl, colour, keepBad, b, e, d, step);
        break;
    case PrepReport::mapped:
        run->usable = writeWith<Xyz, PrepReport::mapped>(xyz, in, pl, colour, keepBad, b, e, d, step);
        break;
    case PrepReport::palette:
    case PrepReport::perFile:
        run->usable = writeWith<Xyz, PrepReport::palette>(xyz, in, pl, colour, keepBad, b, e, d, step);
        break;
    case PrepReport::none:
        run->usable = writeWith<Xyz, PrepReport::none>(xyz, in, pl, colour, keepBad, b, e, d, step);
        break;
    }
}

static void writeRun(const pcl::PCLPointCloud2 &in, const Source &src, const Placement &pl,
                     const ColourWriter &colour, bool keepBad, uint32_t step, WriteRun *run)
{
    if (floatCoordinates(src))
        writeColoured(FloatXyz(src), in, pl, colour, keepBad, step, run);
    else
        writeColoured(AnyXyz(src), in, pl, colour, keepBad, step, run);
}

// Writes every run, each on a thread of its own, from where the points
// kept before it end, after the first `base` points of out; returns how
// many were usable.
size_t writePoints(const pcl::PCLPointCloud2 &in, const Source &src, const Placement &pl,
                          const ColourWriter &colour, bool keepBad,
                          const std::vector<size_t> &first, const std::vector<Survey> &runs,
                          pcl::PCLPointCloud2 &out, size_t base)
{
    std::vector<WriteRun> jobs(first.size() - 1);
    size_t at = base;
    for (size_t t = 0; t < jobs.size(); t++) {
        jobs[t] = {first[t], first[t + 1], out.data.data() + at * out.point_step, 0};
        at += keepBad || runs.empty() ? first[t + 1] - first[t] : runs[t].kept;
    }
    JoinedThreads threads;
    const uint32_t step = out.point_step;
    for (WriteRun &job : jobs) {
        WriteRun *w = &job;
        threads.start([&in, &src, &pl, &colour, keepBad, step, w] { writeRun(in, src, pl, colour, keepBad, step, w); });
    }
    threads.join();
    size_t usable = 0;
    for (const WriteRun &job : jobs)
        usable += job.usable;
    return usable;
}

static Field outField(const char *name, uint32_t offset)
{
    Field f;
    f.name = name;
    f.offset = offset;
    f.datatype = Field::FLOAT32;
    f.count = 1;
    return f;
}

// x y z as floats, then the packed colour when there is one; room for
// `points` points.
void outputHeader(const pcl::PCLPointCloud2 &in, bool colour, size_t points,
                         pcl::PCLPointCloud2 &out)
{
    out = pcl::PCLPointCloud2();
    out.header = in.header;
    out.fields = {outField("x", 0), outField("y", 4), outField("z", 8)};
    if (colour)
        out.fields.push_back(outField("rgb", 12));
    out.point_step = colour ? 16 : 12;
    out.is_bigendian = false;
    reserveMade(out.data, points * out.point_step);
    out.data.resize(points * out.point_step);
}

// Organised clouds keep their rows unless points are dropped.
void outputShape(const pcl::PCLPointCloud2 &in, const PrepOptions &o, size_t usableCount,
                        pcl::PCLPointCloud2 &out, PrepReport &report)
{
    size_t n = (size_t)in.width * in.height;
    report.points = n;
    report.kept = o.keepNonFinite ? n : usableCount;
    report.nonFinite = n - usableCount;
    bool whole = report.kept == n;
    out.width = whole ? in.width : (uint32_t)report.kept;
    out.height = whole ? in.height : 1;
    out.row_step = out.point_step * out.width;
    out.is_dense = report.nonFinite == 0 || !o.keepNonFinite;
    out.data.resize(report.kept * out.point_step);
    report.width = out.width;
    report.height = out.height;
}
