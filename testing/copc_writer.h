// SPDX-License-Identifier: BSD-3-Clause
// COPC files of the tests: known points in a small octree, each node one
// LAZ chunk of the layered compressor, the info VLR first and the
// hierarchy in an EVLR of one page or of a root page and child pages.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "las_sample.h"

struct CopcLayout {
    unsigned format = 6;     // 6, 7 or 8
    uint32_t perNode = 100;  // points a node keeps before its children take the rest
    int32_t maxDepth = 6;    // the deepest level, which keeps whatever reaches it
    int32_t pageDepth = -1;  // nodes from this depth on in child pages; -1: one page
};

// A node as written: its key, its points (indices into the points given)
// and where its chunk lies.
struct CopcWrittenNode {
    int32_t depth, x, y, z;
    std::vector<size_t> points;
    uint64_t offset, bytes;
};

struct CopcWritten {
    std::string bytes;
    std::vector<CopcWrittenNode> nodes;  // in the order of their chunks, level by level
    uint64_t rootPage, rootPageSize;     // the root hierarchy page's offset and bytes
    std::vector<uint64_t> childPages;    // each child page's offset
};

// The offset of the info VLR's data: the root page's offset and size are
// 40 and 48 bytes into it.
const size_t kCopcInfoData = 375 + 54;

// Each point goes to the shallowest node on its way down from the root
// that holds fewer than perNode points, into the cube about the points'
// box; nodes and their chunks are laid out level by level.
CopcWritten copcFromPoints(const std::vector<LasPoint> &points, const CopcLayout &layout);
