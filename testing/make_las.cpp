// SPDX-License-Identifier: BSD-3-Clause
// make_las - writes a LAS file of N points for the LAS reader's fuzzer
// seeds and its measurement, through testing/las_sample.
//
//   make_las [-s] [-v MINOR] [-f FORMAT] [-e EXTRA] [-r VLRS] [-E EVLRS] OUT.las N
//
// -v the version 1.MINOR (0-4, default 2), -f the point data record
// format (0-10, default 3), -e extra bytes a record, -r and -E the count
// of variable length records and (1.4) extended ones, of 16 bytes each.
// Every field is at random, unless -s: the points of a survey (below).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "las_sample.h"

static const char kUsage[] =
    "usage: make_las [-s] [-v MINOR] [-f FORMAT] [-e EXTRA] [-r VLRS] [-E EVLRS] OUT.las N\n";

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

/* Point i as an airborne survey lays it: lines of 600 points across
 * ground sloping gently, a few centimetres of noise, one or two returns,
 * mostly ground, time rising point by point, colours changing slowly. */
static std::string surveyRecord(const LasFile &f, uint32_t i, std::mt19937 &rng)
{
    const uint32_t line = i / 600, along = i % 600;
    LasPoint p;
    p.x = (int32_t)(along * 100) + (int32_t)(rng() % 7) - 3;
    p.y = (int32_t)(line * 25) + (int32_t)(rng() % 5) - 2;
    p.z = 100000 + p.x / 100 + p.y / 500 + (int32_t)(rng() % 17) - 8;
    p.intensity = (uint16_t)(200 + rng() % 61);
    const uint8_t returns = rng() % 5 == 0 ? 2 : 1;
    p.returnNumber = returns == 2 && rng() % 2 ? 2 : 1;
    const uint32_t c = rng() % 10;
    p.classification = c < 7 ? 2 : c < 9 ? 5 : 6;
    p.red = (uint16_t)(p.x >> 4), p.green = (uint16_t)(p.y >> 2), p.blue = (uint16_t)(p.z * 3);
    std::string r = lasRecord(f, p, i);
    const double t = 1000.0 + i * 1e-5;
    if (f.format >= 6) {
        r[14] = (char)(p.returnNumber | returns << 4);
        r[15] = (char)((line & 1) << 6);
        r[17] = 0;
        lasPut(r, 18, (int16_t)((int)(along / 15) * 100 - 2000));
        lasPut(r, 20, (uint16_t)7);
        lasPut(r, 22, t);
    } else {
        r[14] = (char)(p.returnNumber | returns << 3 | (line & 1) << 6);
        r[16] = (char)(int8_t)((int)(along / 15) - 20);
        r[17] = 0;
        lasPut(r, 18, (uint16_t)7);
        if (f.format == 1 || f.format >= 3)
            lasPut(r, 20, t);
    }
    return r;
}

int main(int argc, char **argv)
{
    LasFile f;
    f.format = 3;
    bool survey = false;
    int opt;
    while ((opt = getopt(argc, argv, "sv:f:e:r:E:")) != -1) {
        switch (opt) {
        case 's': survey = true; break;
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
    std::mt19937 rng(5);
    for (unsigned i = 0; i < n; i += chunk) {
        std::string records;
        if (survey) {
            for (unsigned k = i; k < std::min(n, i + chunk); k++)
                records += surveyRecord(f, k, rng);
        } else {
            std::vector<LasPoint> points = lasPoints(std::min(chunk, n - i), f.format, i / chunk + 1);
            for (size_t k = 0; k < points.size(); k++)
                records += lasRecord(f, points[k], i + (uint32_t)k);
        }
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
