// SPDX-License-Identifier: BSD-3-Clause
// The PLY reader of quorvel-prep: the vertex element of a PLY file (ascii,
// binary little- or big-endian, version 1.0) as a PCL cloud, read from one
// open file to a strict grammar, in time and memory bounded by the file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <pcl/PCLPointCloud2.h>

#include "bounds.h"

// The most header a file may have, end_header included.
const size_t kPlyMaxHeader = 1u << 20;

// True when the file starts with "ply\n" or "ply\r\n".
bool looksLikePly(const unsigned char *start, size_t n);

// Reads the vertex element of the PLY file open on fd (size bytes, a
// regular file) into cloud: one field a scalar vertex property, under its
// PLY name, in the matching PCL datatype, in the machine's byte order,
// laid end to end; list properties and other elements skipped. Width the
// vertex count, height 1. The file is read with pread only, never past
// size. False with a reason in *why.
// With a bound (bounds.h), a cloud beyond it is refused before its points
// are set aside.
bool readPlyCloud(int fd, uint64_t size, pcl::PCLPointCloud2 &cloud, std::string *why,
                  const CloudBound &bound = CloudBound());

// How many points readPlyCloud would read, from the header alone; false
// with the reason it would give for a fault in the header.
bool countPlyPoints(int fd, uint64_t size, uint64_t *points, std::string *why);
