// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target for quorvel-prep's LAS reader: the input bytes are the
// file, read through readLasCloud from an open file as the program reads
// it. A refusal must say why and leave no cloud; an accepted cloud must be
// laid out as promised (fuzz_support.h), with x y z as doubles first, 6 or
// 9 fields, and never more points than the 20-byte records the file holds.
#include <string>

#include <pcl/PCLPointField.h>

#include "fuzz_support.h"
#include "formats.h"
#include "las_reader.h"

static int fd = -1;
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
    fuzzCheck((uint64_t)cloud.width * 20 <= size, kWho, "more points than the file holds");
    fuzzCheckLayout(kWho, cloud);
    return 0;
}
