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

#include "bounds.h"

// True when the file starts with the signature "LASF".
bool looksLikeLas(const unsigned char *start, size_t n);

// Reads the point records of the LAS file open on fd (size bytes, a
// regular file) into cloud, laid end to end in the machine's byte order:
//   x y z           FLOAT64, each the record's integer x scale + offset;
//   intensity       UINT16;
//   classification  UINT8 (bits 0-4 of the class byte in formats 0-5);
//   return_number   UINT8;
//   red green blue  UINT16 each, for the formats that hold colour
//                   (2, 3, 5, 7, 8 and 10).
// Width the point count, height 1. The file is read with pread only,
// never past size. False with a reason in *why, cloud left as it was.
// With a bound (bounds.h), every Nth point only is kept. *note, when
// given, says what was taken on trust (a count given only in its legacy
// field), or is emptied. A LAZ file's chunks are decoded on `threads`
// threads, or on as many as the machine has when 0.
bool readLasCloud(int fd, uint64_t size, pcl::PCLPointCloud2 &cloud, std::string *why,
                  const CloudBound &bound = CloudBound(), std::string *note = nullptr,
                  unsigned threads = 0);

// How many points readLasCloud would read, from the header and its
// records alone; false with the reason it would give for a fault there.
bool countLasPoints(int fd, uint64_t size, uint64_t *points, std::string *why);
