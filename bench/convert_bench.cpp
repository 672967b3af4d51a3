// SPDX-License-Identifier: BSD-3-Clause
// The converter's own cost, in the process: prepareCloud on a cloud read
// once from FILE, with the options of bench/prep_bench.sh (--fit --up=+z)
// and without any, so that its figure stays apart from PCL's reader and
// writer. Each iteration writes a new output record, as the program does
// once; freeing the last one is not timed.
//
//   convert_bench [benchmark flags] FILE...
#include <malloc.h>
#include <stdio.h>

#include <string>

#include <benchmark/benchmark.h>
#include <pcl/io/pcd_io.h>

#include "prep.h"

static void convert(benchmark::State &state, const pcl::PCLPointCloud2 *in, PrepOptions o)
{
    for (auto _ : state) {
        state.PauseTiming();
        pcl::PCLPointCloud2 out;
        PrepReport report;
        std::string error;
        state.ResumeTiming();
        if (!prepareCloud(*in, o, out, report, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(out.data.data());
        state.PauseTiming();
        out = pcl::PCLPointCloud2();
        state.ResumeTiming();
    }
    state.counters["points"] = (double)in->width * in->height;
}

int main(int argc, char **argv)
{
    // Every output buffer in pages of its own, new at each iteration as at
    // the program's one conversion.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: convert_bench [benchmark flags] FILE...\n");
        return 2;
    }
    static std::vector<pcl::PCLPointCloud2> clouds(argc - 1);
    for (int i = 1; i < argc; i++) {
        if (pcl::PCDReader().read(argv[i], clouds[i - 1]) < 0) {
            fprintf(stderr, "convert_bench: cannot read %s\n", argv[i]);
            return 1;
        }
        PrepOptions fitted;
        fitted.fit = true;
        fitted.up = 3;
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        benchmark::RegisterBenchmark(("fit_up_z/" + name).c_str(), convert, &clouds[i - 1], fitted)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("plain/" + name).c_str(), convert, &clouds[i - 1],
                                     PrepOptions())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
