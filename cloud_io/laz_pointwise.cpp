// SPDX-License-Identifier: BSD-3-Clause
// The point-wise compressor of LAS 1.0-1.3 items.
#include "laz_format.h"

bool decodePointwiseChunk(const LazVlrItems &, const unsigned char *, const unsigned char *, uint64_t,
                          uint32_t, unsigned char *, std::string *why)
{
    *why = "the point-wise compressor is not read yet";
    return false;
}
