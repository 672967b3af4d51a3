// SPDX-License-Identifier: BSD-3-Clause
// The PLY reader of quorvel-prep: the vertex element of a PLY file (ascii,
// binary little- or big-endian, version 1.0) as a PCL cloud, read from one
// open file to a strict grammar, in time and memory bounded by the file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <pcl/PCLPointCloud2.h>

#include "reading.h"

// The most header a file may have, end_header included.
const size_t kPlyMaxHeader = 1u << 20;

// Reads the vertex element of the PLY file open on fd (size bytes, a
// regular file) into cloud: one field a scalar vertex property, under its
// PLY name, in the matching PCL datatype, in the machine's byte order,
// laid end to end; list properties and other elements skipped. Width the
// vertex count, height 1. The file is read with pread only, never past
// size (reading.h). With options.bound, a cloud beyond it is refused
// before its points are set aside.
bool readPlyCloud(int fd, uint64_t size, const ReadOptions &options, pcl::PCLPointCloud2 &cloud,
                  ReadResult &result);

// How many points readPlyCloud would read, from the header alone.
bool countPlyPoints(int fd, uint64_t size, const ReadOptions &options, uint64_t *points,
                    ReadResult &result);
