// SPDX-License-Identifier: BSD-3-Clause
// The layered compressor of LAS 1.4 (point formats 6 to 10): refused by
// name until its decoder is written.
#include "laz_format.h"

bool decodeLayeredChunk(const LazVlrItems &, const unsigned char *, const unsigned char *, uint64_t,
                        uint32_t, unsigned char *, uint64_t *decoded, std::string *why)
{
    *decoded = 0;
    *why = "the layered compressor of LAS 1.4 (point formats 6 to 10) is not read yet";
    return false;
}
