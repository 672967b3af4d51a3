// libFuzzer target for quorvel-prep's PLY reader: the input bytes are the
// file, read through readPlyCloud from an open file as the program reads
// it. A refusal must say why and leave no cloud; an accepted cloud must be
// laid out as promised (fields end to end, one value each, the data
// exactly width x point step), and every byte of it is read, so that
// AddressSanitizer sees any buffer smaller than the layout.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include <pcl/common/io.h>

#include "ply_reader.h"

static int fd = -1;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A file in memory, written afresh for every input.
    fd = memfd_create("quorvel-ply-fuzz", 0);
    if (fd < 0)
        abort();
    return 0;
}

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "PLY reader broke its promise: %s\n", what);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != (ssize_t)size))
        abort();
    pcl::PCLPointCloud2 cloud;
    std::string why;
    if (!readPlyCloud(fd, size, cloud, &why)) {
        check(!why.empty(), "a refusal without a reason");
        check(why.size() < 1024, "a reason longer than a line");
        check(cloud.data.empty() && cloud.fields.empty(), "a refusal that left a cloud");
        return 0;
    }
    check(looksLikePly(data, size), "accepted without the magic line");
    check(cloud.height == 1, "height");
    uint32_t offset = 0;
    bool x = false, y = false, z = false;
    for (const pcl::PCLPointField &f : cloud.fields) {
        check(f.offset == offset && f.count == 1, "fields not end to end");
        offset += pcl::getFieldSize(f.datatype);
        check(pcl::getFieldSize(f.datatype) > 0, "a field of no type");
        x |= f.name == "x", y |= f.name == "y", z |= f.name == "z";
    }
    check(x && y && z, "no x, y or z");
    check(cloud.point_step == offset, "point step");
    check(cloud.data.size() == (size_t)cloud.width * cloud.point_step, "data size");
    // A cloud is never bigger than four times the file.
    check(cloud.data.size() <= 4 * (uint64_t)size, "a cloud bigger than the file allows");
    volatile uint8_t sink = 0;
    for (uint8_t b : cloud.data)
        sink = sink ^ b;
    return 0;
}
