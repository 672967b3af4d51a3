// libFuzzer target for quorvel-prep's text reader: the input bytes are the
// file, read through readTextCloud from an open file as the program reads
// it, on one thread and on three, which must agree. A refusal must say
// why and leave no cloud; an accepted cloud must be laid out as promised
// (a field named x, y or z in any case a double, fields end to end, one
// value each, the data exactly width x point step, never more
// points than the file has lines), and every byte of it is read, so that
// AddressSanitizer sees any buffer smaller than the layout.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <pcl/common/io.h>

#include "text_reader.h"

static int fd = -1;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A file in memory, written afresh for every input.
    fd = memfd_create("quorvel-text-fuzz", 0);
    if (fd < 0)
        abort();
    return 0;
}

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "text reader broke its promise: %s\n", what);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != (ssize_t)size))
        abort();
    TextReadOptions one, three;
    one.threads = 1;
    three.threads = 3;
    three.pts = one.pts = size > 0 && data[0] == '1';  // both column orders
    pcl::PCLPointCloud2 cloud, other;
    std::string why, note, otherWhy, otherNote;
    bool ok = readTextCloud(fd, size, one, cloud, &why, &note);
    bool otherOk = readTextCloud(fd, size, three, other, &otherWhy, &otherNote);
    check(ok == otherOk && why == otherWhy && note == otherNote, "three threads read otherwise than one");
    if (!ok) {
        check(!why.empty(), "a refusal without a reason");
        check(why.size() < 1024, "a reason longer than a line");
        check(cloud.data.empty() && cloud.fields.empty(), "a refusal that left a cloud");
        return 0;
    }
    check(cloud.data == other.data, "three threads made other bytes than one");
    check(!note.empty(), "no note on the columns");
    check(cloud.height == 1 && cloud.fields.size() >= 3, "height or fields");
    uint32_t offset = 0;
    for (size_t i = 0; i < cloud.fields.size(); i++) {
        const pcl::PCLPointField &f = cloud.fields[i];
        check(f.offset == offset && f.count == 1, "fields not end to end");
        check(pcl::getFieldSize(f.datatype) > 0, "a field of no type");
        bool coordinate = f.name.size() == 1 && strchr("xyzXYZ", f.name[0]);
        check(!coordinate || f.datatype == pcl::PCLPointField::FLOAT64, "a coordinate not a double");
        offset += pcl::getFieldSize(f.datatype);
    }
    check(cloud.point_step == offset, "point step");
    check(cloud.data.size() == (size_t)cloud.width * cloud.point_step, "data size");
    check(cloud.width <= (size_t)std::count(data, data + size, '\n') + 1, "more points than lines");
    volatile uint8_t sink = 0;
    for (uint8_t b : cloud.data)
        sink = sink ^ b;
    return 0;
}
