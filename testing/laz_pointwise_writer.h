// SPDX-License-Identifier: BSD-3-Clause
// The tests' encoder of one point-wise chunk (LAS 1.0-1.3 items).
#pragma once

#include <stdint.h>

#include <string>

#include "laz_format.h"
#include "laz_writer.h"

// One point-wise chunk of `points` raw LAS records of `recordLength`
// bytes each: the first raw, the rest in one arithmetic stream.
std::string encodePointwiseChunk(const LazVlrItems &items, const unsigned char *records, uint64_t points,
                                 uint32_t recordLength);
