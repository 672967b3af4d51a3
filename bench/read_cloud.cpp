// SPDX-License-Identifier: BSD-3-Clause
// read_cloud - one read of a file into memory, timed in the process, for
// bench/formats_bench.sh: the readers of LAS, text and ascii PCD files,
// and the floor they are held to, a plain read of the file's bytes.
//
//   read_cloud bytes|las|text|pcd IN [THREADS]
//
// bytes: read(2) of the whole file into a new buffer; las: readLasCloud
// (a LAZ file's chunks on THREADS threads, the machine's when not given);
// text: readTextCloud; pcd: readPcdCloud as quorvel-prep reads (an ascii
// body on the machine's threads). Prints "N points|bytes S s".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "las_reader.h"
#include "pcd_reader.h"
#include "text_reader.h"

static double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static bool readWith(const std::string &how, int fd, uint64_t size, unsigned threads, uint64_t *count,
                     std::string *why)
{
    if (how == "bytes") {
        std::vector<char> all(size);
        *count = (uint64_t)readAt(fd, all.data(), size, 0);
        return *count == size || (*why = "a short read", false);
    }
    pcl::PCLPointCloud2 cloud;
    std::string note;
    bool ok = false;
    if (how == "las") {
        ok = readLasCloud(fd, size, cloud, why, CloudBound(), nullptr, threads);
    } else if (how == "text") {
        ok = readTextCloud(fd, size, TextReadOptions(), cloud, why, &note);
    } else {
        PcdReadOptions options;
        options.asciiThreads = 0;
        ok = readPcdCloud(fd, size, cloud, options, why, &note);
    }
    *count = (uint64_t)cloud.width * cloud.height;
    return ok;
}

int main(int argc, char **argv)
{
    const std::string how = argc == 3 || argc == 4 ? argv[1] : "";
    const long threads = argc == 4 ? strtol(argv[3], nullptr, 10) : 0;
    if ((how != "bytes" && how != "las" && how != "text" && how != "pcd") || threads < 0 || threads > 1024) {
        fputs("usage: read_cloud bytes|las|text|pcd IN [THREADS]\n", stderr);
        return 2;
    }
    uint64_t size = 0, count = 0;
    std::string why;
    int fd = openCloudFile(argv[2], &size, &why);
    double start = now();
    if (fd < 0 || !readWith(how, fd, size, (unsigned)threads, &count, &why)) {
        fprintf(stderr, "read_cloud: %s: %s\n", argv[2], why.c_str());
        return 1;
    }
    printf("%llu %s %.4f s\n", (unsigned long long)count, how == "bytes" ? "bytes" : "points", now() - start);
    return 0;
}
