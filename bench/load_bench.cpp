// SPDX-License-Identifier: BSD-3-Clause
// The cost of loading one cloud, in the process: the viewer's loadPCDFile
// beside PCL's bare PCDReader::read of the same file and beside reading
// the file's bytes. Each iteration starts from a new, empty cloud record,
// as the program does once; making and dropping the records is not timed.
// Every benchmark reports the size of the buffer it filled and the minor
// page faults per iteration: a fault for every page that a new buffer
// touches first, none for a pass over pages already in place.
//
//   load_bench [benchmark flags] FILE...
//
// The loader beside read alone is also timed in turns (pair_loader/),
// for their ratio.
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <pcl/io/pcd_io.h>

#include "quorvel.h"

using Cloud = pcl::PCLPointCloud2;

static void fail(benchmark::State &state, const std::string &what)
{
    state.SkipWithError(what.c_str());
}

static long minorFaults()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

// Sets the two counters; faultsBefore is minorFaults() before the loop.
static void report(benchmark::State &state, size_t bufferBytes, long faultsBefore)
{
    state.counters["buffer_bytes"] = (double)bufferBytes;
    state.counters["minor_faults"] =
        state.iterations() ? (double)(minorFaults() - faultsBefore) / state.iterations() : 0;
}

static void viewerLoad(benchmark::State &state, std::string path)
{
    snprintf(dataFileName, PATH_MAX, "%s", path.c_str());
    long faults = minorFaults();
    for (auto _ : state) {
        state.PauseTiming();
        cloudtmp.reset(new Cloud());
        state.ResumeTiming();
        if (loadPCDFile() < 0)
            return fail(state, "loadPCDFile failed");
    }
    report(state, cloudtmp->data.size(), faults);
}

// Times f(reader, cloud) on a new record each iteration.
template <class F> static void onNewRecord(benchmark::State &state, F f)
{
    std::unique_ptr<Cloud> cloud;
    long faults = minorFaults();
    for (auto _ : state) {
        state.PauseTiming();
        cloud.reset(new Cloud());
        pcl::PCDReader reader;
        state.ResumeTiming();
        if (f(reader, *cloud) < 0)
            return fail(state, "PCL reader failed");
    }
    report(state, cloud->data.size(), faults);
}

static int readOnly(pcl::PCDReader &r, const std::string &path, Cloud &c)
{
    return r.read(path, c);
}

static void pclRead(benchmark::State &state, std::string path)
{
    onNewRecord(state, [&](pcl::PCDReader &r, Cloud &c) { return readOnly(r, path, c); });
}

// The file's bytes into a new buffer of the file's size.
static void fileBytes(benchmark::State &state, std::string path)
{
    size_t total = 0;
    long faults = minorFaults();
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0)
            return fail(state, "cannot open " + path);
        char *buf = (char *)malloc(st.st_size ? st.st_size : 1);
        total = 0;
        for (ssize_t got; total < (size_t)st.st_size; total += got) {
            got = read(fd, buf + total, st.st_size - total);
            if (got <= 0)
                break;
        }
        close(fd);
        benchmark::DoNotOptimize(buf[0]);
        state.PauseTiming();
        free(buf);
        state.ResumeTiming();
    }
    report(state, total, faults);
}

static double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of one viewer load, from a new record.
static double timeLoader(const std::string &path)
{
    snprintf(dataFileName, PATH_MAX, "%s", path.c_str());
    cloudtmp.reset(new Cloud());
    auto start = std::chrono::steady_clock::now();
    int rc = loadPCDFile();
    double t = secondsSince(start);
    return rc < 0 ? -1 : t;
}

// Seconds of f(reader, record) on a new record.
template <class F> static double timeOnNewRecord(F f)
{
    std::unique_ptr<Cloud> cloud(new Cloud());
    pcl::PCDReader reader;
    auto start = std::chrono::steady_clock::now();
    int rc = f(reader, *cloud);
    double t = secondsSince(start);
    return rc < 0 ? -1 : t;
}

// Two loads of the same file in turns (first a then b, then b then a), so
// that a change in the machine's load falls on both alike; a_over_b is the
// ratio of their summed times. The time of an iteration is the pair.
template <class A, class B> static void inTurns(benchmark::State &state, A a, B b)
{
    double sumA = 0, sumB = 0;
    bool aFirst = true;
    long faults = minorFaults();
    for (auto _ : state) {
        double ta, tb;
        if (aFirst) {
            ta = a();
            tb = b();
        } else {
            tb = b();
            ta = a();
        }
        if (ta < 0 || tb < 0)
            return fail(state, "load failed");
        aFirst = !aFirst;
        sumA += ta;
        sumB += tb;
        state.SetIterationTime(ta + tb);
    }
    state.counters["a_over_b"] = sumB > 0 ? sumA / sumB : 0;
    report(state, 0, faults);
}

// loadPCDFile beside PCDReader::read.
static void loaderBesideRead(benchmark::State &state, std::string path)
{
    inTurns(
        state, [&] { return timeLoader(path); },
        [&] { return timeOnNewRecord([&](pcl::PCDReader &r, Cloud &c) { return readOnly(r, path, c); }); });
}

// "dir/binary_1000000.pcd" gives "binary/1000000".
static std::string label(const std::string &path)
{
    std::string base = path.substr(path.find_last_of('/') + 1);
    base = base.substr(0, base.size() - 4);
    size_t cut = base.find_last_of('_');
    return base.substr(0, cut) + "/" + base.substr(cut + 1);
}

int main(int argc, char **argv)
{
    // A fixed threshold keeps every points buffer in pages of its own, new
    // at each load as at the program's one load; glibc would otherwise
    // raise it after the first free and hand later loads pages already
    // touched.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: load_bench [benchmark flags] FILE...\n");
        return 2;
    }
    for (int i = 1; i < argc; i++) {
        std::string path = argv[i], tail = "/" + label(path);
        for (auto *b : {benchmark::RegisterBenchmark(("loader" + tail).c_str(), viewerLoad, path),
                        benchmark::RegisterBenchmark(("read" + tail).c_str(), pclRead, path),
                        benchmark::RegisterBenchmark(("bytes" + tail).c_str(), fileBytes, path)})
            b->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("pair_loader" + tail).c_str(), loaderBesideRead, path)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
