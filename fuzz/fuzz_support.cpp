// SPDX-License-Identifier: BSD-3-Clause
#include "fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <pcl/common/io.h>

// Turns a broken promise into a crash, and hands the input bytes to the readers through a memfd or
// a named file. The checks all end in fuzzCheck, which does nothing when ok holds and otherwise
// prints who and what, then why after a colon if there is one. Failed file set-up aborts too, so
// no reader runs on a half-written input.
void fuzzCheck(bool ok, const char *who, const char *what, const std::string &why)
{
    if (!ok) {
        fprintf(stderr, "%s broke its promise: %s%s%s\n", who, what, why.empty() ? "" : ": ", why.c_str());
        abort();
    }
}

int fuzzMemoryFile(const char *name)
{
    int fd = memfd_create(name, 0);
    if (fd < 0)
        abort();
    return fd;
}

void fuzzPutInput(int fd, const uint8_t *data, size_t size)
{
    // Emptied first, or the tail of a longer earlier input would remain.
    if (ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != (ssize_t)size))
        abort();
}

void fuzzWriteFile(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    // fclose counts as well, since buffered bytes may fail to reach the file only then.
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
        abort();
}

void fuzzCheckReason(const char *who, const std::string &why)
{
    fuzzCheck(!why.empty(), who, "a refusal without a reason");
    fuzzCheck(why.size() < 1024 && why.find('\n') == std::string::npos, who, "a reason longer than a line");
}

void fuzzCheckRefusal(const char *who, const pcl::PCLPointCloud2 &cloud, const std::string &why)
{
    fuzzCheckReason(who, why);
    fuzzCheck(cloud.data.empty() && cloud.fields.empty(), who, "a refusal that left a cloud");
}

void fuzzCheckLayout(const char *who, const pcl::PCLPointCloud2 &cloud)
{
    fuzzCheck(cloud.height == 1, who, "height");
    // Running sum of sizes: three 4-byte fields must sit at 0, 4 and 8, with point step 12.
    uint32_t offset = 0;
    for (const pcl::PCLPointField &f : cloud.fields) {
        fuzzCheck(f.offset == offset && f.count == 1, who, "fields not end to end");
        fuzzCheck(pcl::getFieldSize(f.datatype) > 0, who, "a field of no type");
        offset += pcl::getFieldSize(f.datatype);
    }
    fuzzCheck(cloud.point_step == offset, who, "point step");
    fuzzCheck(cloud.data.size() == (size_t)cloud.width * cloud.point_step, who, "data size");
    // volatile keeps the compiler from dropping the reads.
    volatile uint8_t sink = 0;
    for (uint8_t b : cloud.data)
        sink = sink ^ b;
}
