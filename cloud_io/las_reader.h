// SPDX-License-Identifier: BSD-3-Clause
// The LAS reader of quorvel-prep: the point records of a LAS file
// (versions 1.0 to 1.4, point data record formats 0 to 10) as a PCL cloud,
// read from one open file, every header field checked, in time and memory
// bounded by the file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <pcl/PCLPointCloud2.h>

#include "reading.h"

// Reads the point records of the LAS file open on fd (size bytes, a
// regular file) into cloud, laid end to end in the machine's byte order:
//   x y z           FLOAT64, each the record's integer x scale + offset;
//   intensity       UINT16;
//   classification  UINT8 (bits 0-4 of the class byte in formats 0-5);
//   return_number   UINT8;
//   red green blue  UINT16 each, for the formats that hold colour
//                   (2, 3, 5, 7, 8 and 10).
// Width the point count, height 1. The file is read with pread only,
// never past size (reading.h). With options.bound, every Nth point only
// is kept (every Nth chunk of a LAZ file; of a COPC file, the top levels
// of its octree that fit, cloud_io/copc.h). result.note says what was
// taken on trust (a count given only in its legacy field). A LAZ file's
// chunks are decoded on options.threads threads (0: as the work is worth).
bool readLasCloud(int fd, uint64_t size, const ReadOptions &options, pcl::PCLPointCloud2 &cloud,
                  ReadResult &result);

// How many points readLasCloud would read, from the header and its
// records alone.
bool countLasPoints(int fd, uint64_t size, const ReadOptions &options, uint64_t *points,
                    ReadResult &result);
