// SPDX-License-Identifier: BSD-3-Clause
// The layered chunks of LAS 1.4: not written yet, so an empty chunk,
// which the reader refuses by name.
#include "laz_writer.h"

std::string encodeLayeredChunk(const LazVlrItems &, const unsigned char *, uint64_t, uint32_t)
{
    return std::string();
}
