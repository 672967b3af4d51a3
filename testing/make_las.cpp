// SPDX-License-Identifier: BSD-3-Clause
// make_las - writes a LAS file of N points for the LAS reader's fuzzer
// seeds and its measurement, through testing/las_sample.
//
//   make_las [-v MINOR] [-f FORMAT] [-e EXTRA] [-r VLRS] [-E EVLRS] OUT.las N
//
// -v the version 1.MINOR (0-4, default 2), -f the point data record
// format (0-10, default 3), -e extra bytes a record, -r and -E the count
// of variable length records and (1.4) extended ones, of 16 bytes each.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "las_sample.h"

static const char kUsage[] =
    "usage: make_las [-v MINOR] [-f FORMAT] [-e EXTRA] [-r VLRS] [-E EVLRS] OUT.las N\n";

static unsigned number(const char *text, unsigned max)
{
    char *end;
    unsigned long v = strtoul(text, &end, 10);
    if (*text < '0' || *text > '9' || *end || v > max) {
        fputs(kUsage, stderr);
        exit(2);
    }
    return (unsigned)v;
}

int main(int argc, char **argv)
{
    LasFile f;
    f.format = 3;
    int opt;
    while ((opt = getopt(argc, argv, "v:f:e:r:E:")) != -1) {
        switch (opt) {
        case 'v': f.minor = number(optarg, 4); break;
        case 'f': f.format = number(optarg, 10); break;
        case 'e': f.extraBytes = number(optarg, 1000); break;
        case 'r': f.vlrs.assign(number(optarg, 1000), 16); break;
        case 'E': f.evlrs.assign(number(optarg, 1000), 16); break;
        default: fputs(kUsage, stderr); return 2;
        }
    }
    if (argc - optind != 2) {
        fputs(kUsage, stderr);
        return 2;
    }
    const unsigned n = number(argv[optind + 1], 4000000000u);
    FILE *out = fopen(argv[optind], "wb");
    if (!out) {
        perror(argv[optind]);
        return 1;
    }
    std::string head = lasHead(f, n);
    fwrite(head.data(), 1, head.size(), out);
    const unsigned chunk = 1u << 16;
    for (unsigned i = 0; i < n; i += chunk) {
        std::vector<LasPoint> points = lasPoints(std::min(chunk, n - i), f.format, i / chunk + 1);
        std::string records;
        for (size_t k = 0; k < points.size(); k++)
            records += lasRecord(f, points[k], i + (uint32_t)k);
        fwrite(records.data(), 1, records.size(), out);
    }
    std::string tail = lasTail(f);
    fwrite(tail.data(), 1, tail.size(), out);
    if (fclose(out) != 0) {
        perror(argv[optind]);
        return 1;
    }
    return 0;
}
