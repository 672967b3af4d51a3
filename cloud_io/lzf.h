// SPDX-License-Identifier: BSD-3-Clause
// The LZF stream of a PCD file's compressed body, read from the file in
// blocks and unpacked once, straight into the cloud's buffer.
//
// PCL's writer packs the points field by field: every point's first
// field, then every point's second field, and so on, each field all its
// COUNT values together. Unpacking scatters each stretch back into the
// interleaved points. A back-reference reaches at most 8 KiB back, so a
// window of the latest unpacked bytes stands in for the unpacked body,
// which is never held whole.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum class LzfResult {
    ok,
    damaged,    // does not unpack to exactly the size asked, or reaches before its start
    cut_short,  // the file ends (or cannot be read) before the stream does
};

// One field as the packed body holds it: its bytes a point (SIZE x COUNT)
// and where they go in a point of the cloud.
struct LzfField {
    uint64_t offset, size;
};

// Walks the stream of packed bytes at offset `at` of fd, as PCL's
// unpacker walks it, writing nothing: ok only when it unpacks to exactly
// `unpacked` bytes.
LzfResult lzfCheck(int fd, uint64_t at, uint64_t packed, uint64_t unpacked);

// Unpacks the same stream into to: the stretch of field j for points
// 0..points-1, in turn, lands at to + i * stride + fields[j].offset.
// Unpacked bytes past the last field's stretch are dropped. Every check
// of lzfCheck is made again, so a file changed since it was checked
// fails here and writes nothing outside those places.
LzfResult lzfUnpack(int fd, uint64_t at, uint64_t packed, uint64_t unpacked,
                    const std::vector<LzfField> &fields, uint64_t points, uint64_t stride,
                    uint8_t *to);
