// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target for quorvel-prep's LAS reader: the input bytes are the
// file, read through readLasCloud from an open file as the program reads
// it. A refusal must say why and leave no cloud; an accepted cloud must be
// laid out as promised (fuzz_support.h), with x y z as doubles first, 6 or
// 9 fields, and never more points than the 20-byte records the file holds
// (for LAZ, than its header counts); read again under a bound of 16
// points, never more than read whole, and a COPC file's top levels
// within the bound.
#include <algorithm>
#include <string>

#include <pcl/PCLPointField.h>

#include "fuzz_support.h"
#include "formats.h"
#include "las_reader.h"

static int fd = -1;

// The compression bits of the record format byte, as LASzip sets them.
static bool isCompressed(const uint8_t *data, size_t size)
{
    return size > 104 && (data[104] & 0xc0);
}

static uint64_t le(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// The larger of the legacy count and, in a 1.4 header, the 64-bit one.
static uint64_t headerCount(const uint8_t *data, size_t size)
{
    const uint64_t legacy = size >= 111 ? le(data + 107, 4) : 0;
    return std::max(legacy, size >= 255 && data[25] == 4 ? le(data + 247, 8) : 0);
}
static const char kWho[] = "LAS reader";

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fd = fuzzMemoryFile("quorvel-las-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzPutInput(fd, data, size);
    pcl::PCLPointCloud2 cloud;
    ReadResult read;
    if (!readLasCloud(fd, size, ReadOptions(), cloud, read)) {
        fuzzCheckRefusal(kWho, cloud, read.why);
        return 0;
    }
    fuzzCheck(hasSignatureOf(CloudFormat::las, data, size), kWho, "accepted without the signature");
    fuzzCheck(cloud.fields.size() == 6 || cloud.fields.size() == 9, kWho, "the count of fields");
    for (size_t i = 0; i < 3 && i < cloud.fields.size(); i++)
        fuzzCheck(cloud.fields[i].datatype == pcl::PCLPointField::FLOAT64 &&
                      cloud.fields[i].name == std::string(1, "xyz"[i]),
                  kWho, "x y z not the first three, as doubles");
    // A LAZ stream may hold a point in less than a byte: its bound is
    // the header's count, a LAS file's the 20-byte records it holds.
    if (isCompressed(data, size))
        fuzzCheck(cloud.width <= headerCount(data, size), kWho, "more points than the header counts");
    else
        fuzzCheck((uint64_t)cloud.width * 20 <= size, kWho, "more points than the file holds");
    fuzzCheckLayout(kWho, cloud);
    // Under a thumbnail's kind of bound: every Nth point or chunk, or a
    // COPC file's top levels, never more points than the bound.
    pcl::PCLPointCloud2 few;
    ReadOptions bounded;
    bounded.bound = CloudBound{16, 0};
    ReadResult sampled;
    if (!readLasCloud(fd, size, bounded, few, sampled)) {
        fuzzCheckRefusal(kWho, few, sampled.why);
        return 0;
    }
    fuzzCheck(few.width <= cloud.width, kWho, "more points under a bound than read whole");
    if (sampled.note.find("a COPC file: ") != std::string::npos)
        fuzzCheck(few.width <= 16, kWho, "a COPC file's top levels beyond the bound");
    fuzzCheckLayout(kWho, few);
    return 0;
}
