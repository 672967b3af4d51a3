// libFuzzer target for quorvel-prep's LAS reader: the input bytes are the
// file, read through readLasCloud from an open file as the program reads
// it. A refusal must say why and leave no cloud; an accepted cloud must be
// laid out as promised (x y z as doubles first, fields end to end, one
// value each, the data exactly width x point step, never more than the
// records the file holds), and every byte of it is read, so that
// AddressSanitizer sees any buffer smaller than the layout.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include <pcl/common/io.h>

#include "las_reader.h"

static int fd = -1;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A file in memory, written afresh for every input.
    fd = memfd_create("quorvel-las-fuzz", 0);
    if (fd < 0)
        abort();
    return 0;
}

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "LAS reader broke its promise: %s\n", what);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != (ssize_t)size))
        abort();
    pcl::PCLPointCloud2 cloud;
    std::string why;
    if (!readLasCloud(fd, size, cloud, &why)) {
        check(!why.empty(), "a refusal without a reason");
        check(why.size() < 1024, "a reason longer than a line");
        check(cloud.data.empty() && cloud.fields.empty(), "a refusal that left a cloud");
        return 0;
    }
    check(looksLikeLas(data, size), "accepted without the signature");
    check(cloud.height == 1, "height");
    check(cloud.fields.size() == 6 || cloud.fields.size() == 9, "the count of fields");
    uint32_t offset = 0;
    for (size_t i = 0; i < cloud.fields.size(); i++) {
        const pcl::PCLPointField &f = cloud.fields[i];
        check(f.offset == offset && f.count == 1, "fields not end to end");
        check(pcl::getFieldSize(f.datatype) > 0, "a field of no type");
        check(i >= 3 || (f.datatype == pcl::PCLPointField::FLOAT64 && f.name == std::string(1, "xyz"[i])),
              "x y z not the first three, as doubles");
        offset += pcl::getFieldSize(f.datatype);
    }
    check(cloud.point_step == offset, "point step");
    check(cloud.data.size() == (size_t)cloud.width * cloud.point_step, "data size");
    // Every point a record of at least 20 bytes of the file.
    check((uint64_t)cloud.width * 20 <= size, "more points than the file holds");
    volatile uint8_t sink = 0;
    for (uint8_t b : cloud.data)
        sink = sink ^ b;
    return 0;
}
