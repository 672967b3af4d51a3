// SPDX-License-Identifier: BSD-3-Clause
// What a cloud file is, told by its first bytes, never by its name: so
// that each program can name the format it was given, and the converter
// can choose its reader.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

enum class CloudFormat { unknown, pcd, ply, las, laz, e57, gzip, text };

// How many bytes of the file's start formatOf wants to see (fewer when
// the file is shorter).
const size_t kFormatProbe = 512;

// The format whose signature the first n bytes carry: PLY ("ply" on its
// own line), LAS ("LASF"; LAZ when its record format has the compression
// bits), E57 ("ASTM-E57"), gzip (1f 8b), PCD (a header entry or the
// comment PCL writes on its first line), or a text of numbers (a first
// line of three or more numbers, after comments, a point count and a line
// of column names).
CloudFormat formatOf(const unsigned char *start, size_t n);

// How far a text of numbers is looked at: a names line and a first line
// of values of up to the text reader's 1 MiB each, after comments.
const size_t kTextProbe = 4u << 20;

// The format of the open file of `size` bytes: formatOf its first bytes,
// and for what they do not tell, a text of numbers as far as kTextProbe.
CloudFormat probeFormat(int fd, uint64_t size);

// "PCD", "PLY", "LAS", "LAZ", "E57", "gzip", "text of numbers", "unknown".
const char *formatName(CloudFormat format);

// Whether the first n bytes carry the format's signature (LAS's for LAZ
// too): the one place each signature is written, which the readers ask.
bool hasSignatureOf(CloudFormat format, const unsigned char *start, size_t n);

// The formats quorvel-prep reads, for every message, usage text and page:
// "PCD, PLY, LAS, LAZ and text" (or, with last "or", "PCD, PLY, LAS, LAZ or text").
std::string readableFormats(const char *last = "and");

// The text with each "{formats}" in it replaced by readableFormats("or"):
// the usage texts name the formats from the one list.
std::string withReadableFormats(const char *text);
