// SPDX-License-Identifier: BSD-3-Clause
// The text point file reader of quorvel-prep (.xyz, .txt, .csv, .asc,
// .pts): lines of numbers, one point a line, read to a strict grammar
// from one open file into a PCL cloud.
//
// The file: comment lines (# or //), empty lines, an optional point count
// (a line of one unsigned integer, as .pts files start), an optional line
// of column names (x,y,z,r,g,b or X Y Z Intensity; also a // or # comment
// right before the data whose words are as many as its columns and start
// with x y z), then the data: every line the same number of values, three
// or more, separated as the first data line is: by blanks (spaces, tabs),
// or by one comma, or by one semicolon between two values (blanks around
// them allowed). A line may end in CRLF; empty lines are skipped. Each
// value is a decimal number (numbers.h), as in an ascii PCD body.
//
// The columns: named by the names line, else by their count:
//   3  x y z
//   4  x y z intensity
//   6  x y z r g b when the first data line holds integers 0 to 255 in
//      columns 4 to 6, else x y z nx ny nz
//   7  x y z r g b intensity when the first data line holds integers 0
//      to 255 in columns 4 to 6, else x y z intensity r g b when it does
//      in columns 5 to 7 (when in both, a .pts file takes the second, the
//      order of that format), else x y z scalar_4 ... scalar_7
//   other  x y z scalar_4 ... (each by its column's number)
// The fields: x y z (any case) FLOAT64; r g b or red green blue (any case)
// UINT8, from integers 0 to 255, or UINT16 when the first data line
// writes them as integers and one is above 255 (colour of 16 bits, as in
// LAS), or else from numbers 0 to 1 times 255, rounded to the nearest
// (halves up); intensity (any case) FLOAT32; any other column FLOAT64
// under its name. Fields end to end in the machine's byte order, width the
// point count, height 1.
//
// Memory: the cloud, plus a block a thread. The lines are counted first,
// then parsed into the cloud; a large file on several threads, each a run
// of whole lines, with the very bytes one thread makes. Time linear in
// the file's size.
#pragma once

#include <stdint.h>

#include <string>

#include <pcl/PCLPointCloud2.h>

#include "reading.h"

// True when the name ends in .pts, in any case.
bool hasPtsName(const std::string &name);

// Reads the text point file open on fd, of size bytes, into cloud
// (reading.h): options.pts, options.threads (0: one a 16 MiB of data, at
// most 16 or the machine's), options.bound (a cloud beyond it refused once
// counted). A refusal names a line of the file by its number, from 1 at
// its first line; on success result.note says how the columns were
// taken, for the converter to show.
bool readTextCloud(int fd, uint64_t size, const ReadOptions &options, pcl::PCLPointCloud2 &cloud,
                   ReadResult &result);

// How many points readTextCloud would read, from the columns and the
// count of the data's lines alone.
bool countTextPoints(int fd, uint64_t size, const ReadOptions &options, uint64_t *points,
                     ReadResult &result);
