// SPDX-License-Identifier: BSD-3-Clause
// las_to_laz - compresses a LAS file of testing/las_sample (make_las) into
// LAZ with the tests' encoder, for the LAZ reader's measurement.
//
//   las_to_laz [-c CHUNK] [-i VERSION] IN.las OUT.laz
//
// -c the points of each chunk (default 50000), -i the item version (3 or 4
// for formats 6-10, 1 or 2 for the others; default 3 and 2).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "laz_writer.h"

static const char kUsage[] = "usage: las_to_laz [-c CHUNK] [-i VERSION] IN.las OUT.laz\n";

static unsigned number(const char *text, unsigned least, unsigned most)
{
    char *end;
    const unsigned long v = strtoul(text, &end, 10);
    if (*text < '0' || *text > '9' || *end || v < least || v > most) {
        fputs(kUsage, stderr);
        exit(2);
    }
    return (unsigned)v;
}

int main(int argc, char **argv)
{
    LazLayout layout;
    unsigned version = 0;
    int opt;
    while ((opt = getopt(argc, argv, "c:i:")) != -1) {
        switch (opt) {
        case 'c': layout.chunkSize = number(optarg, 1, 100000000); break;
        case 'i': version = number(optarg, 1, 4); break;
        default: fputs(kUsage, stderr); return 2;
        }
    }
    if (argc - optind != 2) {
        fputs(kUsage, stderr);
        return 2;
    }
    std::ifstream in(argv[optind], std::ios::binary);
    const std::string las((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || las.size() < 375 || las.compare(0, 4, "LASF") != 0) {
        fprintf(stderr, "las_to_laz: %s: not a LAS file\n", argv[optind]);
        return 1;
    }
    const bool layered = (unsigned char)las[104] >= 6;
    layout.itemVersion = version ? version : layered ? 3 : 2;
    const std::string laz = lazFromLas(las, layout);
    FILE *out = fopen(argv[optind + 1], "wb");
    if (!out || fwrite(laz.data(), 1, laz.size(), out) != laz.size() || fclose(out) != 0) {
        perror(argv[optind + 1]);
        return 1;
    }
    return 0;
}
