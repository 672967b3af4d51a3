// SPDX-License-Identifier: BSD-3-Clause
// make_copc - writes a COPC file of N points of testing/las_sample with
// the tests' encoder (testing/copc_writer.h), for the COPC reader's
// measurement.
//
//   make_copc [-f FORMAT] [-p PER_NODE] [-d DEPTH] OUT.copc.laz N
//
// -f the record format (6-8, default 7), -p the points a node keeps
// before its children take the rest (default 50000), -d the deepest
// level (default 10).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "copc_writer.h"

static const char kUsage[] = "usage: make_copc [-f FORMAT] [-p PER_NODE] [-d DEPTH] OUT.copc.laz N\n";

static unsigned long number(const char *text, unsigned long least, unsigned long most)
{
    char *end;
    const unsigned long v = strtoul(text, &end, 10);
    if (*text < '0' || *text > '9' || *end || v < least || v > most) {
        fputs(kUsage, stderr);
        exit(2);
    }
    return v;
}

int main(int argc, char **argv)
{
    CopcLayout layout;
    layout.format = 7, layout.perNode = 50000, layout.maxDepth = 10;
    int opt;
    while ((opt = getopt(argc, argv, "f:p:d:")) != -1) {
        switch (opt) {
        case 'f': layout.format = (unsigned)number(optarg, 6, 8); break;
        case 'p': layout.perNode = (uint32_t)number(optarg, 1, 1000000); break;
        case 'd': layout.maxDepth = (int32_t)number(optarg, 0, 20); break;
        default: fputs(kUsage, stderr); return 2;
        }
    }
    if (argc - optind != 2) {
        fputs(kUsage, stderr);
        return 2;
    }
    const size_t n = number(argv[optind + 1], 0, 100000000);
    const CopcWritten w = copcFromPoints(lasPoints(n, layout.format, 1), layout);
    FILE *out = fopen(argv[optind], "wb");
    if (!out || fwrite(w.bytes.data(), 1, w.bytes.size(), out) != w.bytes.size() || fclose(out) != 0) {
        perror(argv[optind]);
        return 1;
    }
    printf("%s: %zu points in %zu nodes, %zu bytes\n", argv[optind], n, w.nodes.size(), w.bytes.size());
    return 0;
}
