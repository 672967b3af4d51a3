// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target for quorvel-prep's PLY reader: the input bytes are the
// file, read through readPlyCloud from an open file as the program reads
// it. A refusal must say why and leave no cloud; an accepted cloud must be
// laid out as promised (fuzz_support.h), hold x, y and z, and be no larger
// than four times the file.
#include <string>

#include "fuzz_support.h"
#include "formats.h"
#include "ply_reader.h"

static int fd = -1;
static const char kWho[] = "PLY reader";

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fd = fuzzMemoryFile("quorvel-ply-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzPutInput(fd, data, size);
    pcl::PCLPointCloud2 cloud;
    ReadResult read;
    if (!readPlyCloud(fd, size, ReadOptions(), cloud, read)) {
        fuzzCheckRefusal(kWho, cloud, read.why);
        return 0;
    }
    fuzzCheck(hasSignatureOf(CloudFormat::ply, data, size), kWho, "accepted without the magic line");
    bool x = false, y = false, z = false;
    for (const pcl::PCLPointField &f : cloud.fields)
        x |= f.name == "x", y |= f.name == "y", z |= f.name == "z";
    fuzzCheck(x && y && z, kWho, "no x, y or z");
    fuzzCheck(cloud.data.size() <= 4 * (uint64_t)size, kWho, "a cloud bigger than the file allows");
    fuzzCheckLayout(kWho, cloud);
    return 0;
}
