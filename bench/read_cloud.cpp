// SPDX-License-Identifier: BSD-3-Clause
// read_cloud - one read of a file into memory, timed in the process, for
// bench/formats_bench.sh: the readers of LAS, text and ascii PCD files,
// and the floors they are held to.
//
//   read_cloud [-t THREADS] bytes|numbers|memory|las|text|pcd IN
//
// bytes: malloc and read(2) of the whole file, the pages made by the read
// itself (no zero fill before it); numbers: the floor of a text reader,
// every value of the file's lines (after a first line of names, if any)
// parsed to a double by std::from_chars and stored, on as many threads as
// the text reader takes for the file, each reading its own run of lines
// in blocks as the reader does; las: readLasCloud; text: readTextCloud;
// pcd: readPcdCloud as quorvel-prep reads (an ascii body on the
// machine's threads); memory: the cloud's buffer alone, set aside as the
// readers set it aside (setAsideCloud), of the size readTextCloud's
// cloud of the file has (read first, untimed). -t sets the threads of
// numbers, las (a LAZ file's chunks), text and pcd (0, the default: as
// the readers choose). Prints
// "N points|bytes|values S s", and for numbers " on T threads".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "bounds.h"
#include "files.h"
#include "las_reader.h"
#include "line_runs.h"
#include "pcd_reader.h"
#include "text_reader.h"

static double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

/* The whole file into new memory, as a reader's floor: malloc's pages are
 * made as read(2) fills them. */
static bool readBytes(int fd, uint64_t size, uint64_t *count, std::string *why)
{
    char *all = (char *)malloc(size ? size : 1);
    if (!all)
        return *why = "out of memory", false;
    *count = (uint64_t)readAt(fd, all, size, 0);
    volatile char keep = all[size / 2];
    (void)keep;
    free(all);
    return *count == size || (*why = "a short read", false);
}

/* Where the values start: past a first line that does not start a number. */
static uint64_t valuesStart(int fd, uint64_t size)
{
    char first[1 << 12];
    ssize_t got = readAt(fd, first, sizeof first, 0);
    if (got <= 0 || (first[0] >= '0' && first[0] <= '9') || first[0] == '-' || first[0] == '.')
        return 0;
    const char *nl = (const char *)memchr(first, '\n', (size_t)got);
    return nl ? (uint64_t)(nl - first) + 1 : size;
}

/* Every value of the run's bytes into to, from_chars after each run of
 * blanks and line ends; the count stored. */
static uint64_t parseRun(int fd, const LineRun &r, double *to)
{
    const size_t kBlock = 1 << 18;
    std::vector<char> buf(kBlock + 1);
    uint64_t values = 0;
    size_t kept = 0;
    for (uint64_t at = r.from; at < r.to || kept;) {
        ssize_t got = at < r.to ? readAt(fd, buf.data() + kept, (size_t)std::min<uint64_t>(kBlock - kept, r.to - at), at)
                                : 0;
        if (got < 0)
            return values;
        at += (uint64_t)got;
        const char *p = buf.data(), *end = p + kept + got;
        // A value cut by the block's end waits for the next block.
        const char *whole = end;
        if (at < r.to)
            while (whole > p && whole[-1] != ' ' && whole[-1] != '\n')
                whole--;
        while (p < whole) {
            while (p < whole && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r'))
                p++;
            if (p == whole)
                break;
            std::from_chars_result res = std::from_chars(p, whole, to[values]);
            values += res.ec == std::errc();
            p = res.ptr == p ? p + 1 : res.ptr;
        }
        kept = (size_t)(end - whole);
        memmove(buf.data(), whole, kept);
        if (got == 0)
            break;
    }
    return values;
}

/* The numbers floor: runs of lines on threads, each parsed into its own
 * part of one array of doubles (a value takes two bytes at least). */
static bool parseNumbers(int fd, uint64_t size, unsigned *threads, uint64_t *count, std::string *why)
{
    const uint64_t from = valuesStart(fd, size);
    std::vector<LineRun> runs = cutIntoLineRuns(fd, from, size, *threads = lineRunThreads(size - from, *threads));
    std::unique_ptr<double, decltype(&free)> values((double *)malloc((size / 2 + 1) * sizeof(double)), free);
    if (!values)
        return *why = "out of memory", false;
    onEveryLineRun(runs, [&](LineRun &r, size_t) { r.points = parseRun(fd, r, values.get() + (r.from - from) / 2); });
    *count = 0;
    for (const LineRun &r : runs)
        *count += r.points;
    return true;
}

/* The bytes of the text cloud of the file, read before the clock starts. */
static uint64_t textCloudBytes(int fd, uint64_t size, std::string *why)
{
    pcl::PCLPointCloud2 cloud;
    ReadResult result;
    const bool ok = readTextCloud(fd, size, ReadOptions(), cloud, result);
    *why = result.why;
    return ok ? cloud.data.size() : 0;
}

static bool readWith(const std::string &how, unsigned *threads, int fd, uint64_t size, uint64_t *count,
                     std::string *why)
{
    if (how == "memory") {
        std::vector<uint8_t> data;
        return setAsideCloud(data, *count, why);
    }
    if (how == "bytes")
        return readBytes(fd, size, count, why);
    if (how == "numbers")
        return parseNumbers(fd, size, threads, count, why);
    pcl::PCLPointCloud2 cloud;
    ReadOptions options;
    options.threads = *threads;
    ReadResult result;
    const CloudReader read = how == "las" ? readLasCloud : how == "text" ? readTextCloud : readPcdCloud;
    const bool ok = read(fd, size, options, cloud, result);
    *why = result.why;
    *count = (uint64_t)cloud.width * cloud.height;
    return ok;
}

int main(int argc, char **argv)
{
    unsigned threads = 0;
    int arg = 1;
    if (argc > 2 && !strcmp(argv[1], "-t"))
        threads = (unsigned)atoi(argv[2]), arg = 3;
    const std::string how = argc == arg + 2 ? argv[arg] : "";
    if (how != "bytes" && how != "numbers" && how != "memory" && how != "las" && how != "text" && how != "pcd") {
        fputs("usage: read_cloud [-t THREADS] bytes|numbers|memory|las|text|pcd IN\n", stderr);
        return 2;
    }
    uint64_t size = 0, count = 0;
    std::string why;
    int fd = openCloudFile(argv[arg + 1], &size, &why);
    if (fd >= 0 && how == "memory" && !(count = textCloudBytes(fd, size, &why)))
        fd = -1;
    double start = now();
    if (fd < 0 || !readWith(how, &threads, fd, size, &count, &why)) {
        fprintf(stderr, "read_cloud: %s: %s\n", argv[arg + 1], why.c_str());
        return 1;
    }
    const double seconds = now() - start;
    printf("%llu %s %.4f s", (unsigned long long)count,
           how == "bytes" || how == "memory" ? "bytes" : how == "numbers" ? "values" : "points", seconds);
    if (how == "numbers")
        printf(" on %u threads", threads);
    putchar('\n');
    return 0;
}
