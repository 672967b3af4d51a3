// SPDX-License-Identifier: BSD-3-Clause
// The one shape of every reader here (PCD, PLY, LAS and LAZ, text): how it
// is asked to read, and what it says besides the cloud. Each reader takes
// the options that concern its format and leaves the others.
#pragma once

#include <stdint.h>

#include <string>

#include <pcl/PCLPointCloud2.h>

#include "bounds.h"

struct ReadOptions {
    // At most this much of the cloud kept (bounds.h): a reader that can
    // sample keeps every Nth point, the others refuse a cloud beyond it
    // before they set anything aside.
    CloudBound bound;
    // Threads a large file is read on: 0 for as many as the work is worth
    // (parallel.h), 1 for this thread alone. The cloud is the same, and so
    // is the reason of a refusal, whatever the number.
    unsigned threads = 0;
    // PCD: WIDTH 0 and HEIGHT 0 with POINTS n, as some mapping tools write
    // them, read as n x 1 points with a note (PCL refuses them).
    bool zeroSizeAsPoints = false;
    // Text: the file is named .pts, so that 7 columns are rather x y z
    // intensity r g b (hasPtsName).
    bool pts = false;
};

struct ReadResult {
    std::string why;   // the reason, when the read failed
    std::string note;  // on success, what was read leniently or taken on trust,
                       // or how a text's columns were taken; else empty
};

// A reader: the file open on fd, of size bytes (a regular file), read with
// pread only and never past size, into cloud; false with result.why, the
// cloud then left as it was.
typedef bool (*CloudReader)(int fd, uint64_t size, const ReadOptions &options,
                            pcl::PCLPointCloud2 &cloud, ReadResult &result);

// How many points the reader would read, from as little of the file as
// tells it; false with the reason it would give for a fault found there.
typedef bool (*PointCounter)(int fd, uint64_t size, const ReadOptions &options, uint64_t *points,
                             ReadResult &result);
