// SPDX-License-Identifier: BSD-3-Clause
// COPC, a LAZ 1.4 file whose chunks are the nodes of an octree: the info
// VLR (user "copc", record 1, the first VLR) gives the root page of the
// hierarchy, pages of 32-byte entries that name each node's chunk or a
// child page. Read whole, a COPC file is the LAZ file it is; under a
// bound, its octree is read from the root down, whole levels, so that a
// picture of a file of any size costs what its first levels cost.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <pcl/PCLPointCloud2.h>

#include "bounds.h"
#include "las_records.h"

// The info VLR's data is 160 bytes.
const size_t kCopcInfoBytes = 160;

// The deepest level a node, or a page, may lie at.
const int32_t kCopcMostDepth = 32;

// A node of the octree with points: its key and its chunk.
struct CopcNode {
    int32_t depth, x, y, z;
    uint64_t offset;
    uint32_t bytes, points;
};

// Whether a VLR is the info VLR: user "copc", record 1, 160 bytes of data.
bool isCopcInfoVlr(const unsigned char *userId, uint16_t recordId, uint64_t length);

// The nodes of the hierarchy from its root page, every page held to the
// file (after the header, whole), none visited twice and none deeper than
// kCopcMostDepth; every node's key within its level, its chunk within the
// point data [h.pointOffset + 8, end), and the points of all nodes at
// most the header's count. False with the first fault found.
bool readCopcHierarchy(int fd, uint64_t size, const Header &h, uint64_t end, std::vector<CopcNode> &nodes,
                       std::string *why);

// The nodes of the top levels that the most points allow, whole levels
// from the root: none when the root's level alone holds more.
std::vector<CopcNode> copcTopLevels(const std::vector<CopcNode> &nodes, uint64_t most);

// What readCopcUnderBound did.
enum class CopcRead { read, refused, unused };

// The points of a COPC file (h.copcInfo set) under the bound: the top
// levels' nodes decoded into the cloud, a note in h.note saying how many
// levels; refused, with why, when a node's chunk does not decode; unused,
// with a note saying why, when the hierarchy is damaged or the root's
// level alone passes the bound, for the caller to read the chunks as any
// LAZ file's.
CopcRead readCopcUnderBound(int fd, uint64_t size, Header &h, const CloudBound &bound, pcl::PCLPointCloud2 &c,
                            std::string *why);
