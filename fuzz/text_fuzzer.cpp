// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target for quorvel-prep's text reader: the input bytes are the
// file, read through readTextCloud from an open file as the program reads
// it, on one thread and on three, which must agree to the byte. A refusal
// must say why and leave no cloud; an accepted cloud must be laid out as
// promised (fuzz_support.h), with a note on its columns, a field named x,
// y or z in any case a double, and never more points than the file has
// lines.
#include <string.h>

#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "text_reader.h"

static int fd = -1;
static const char kWho[] = "text reader";

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fd = fuzzMemoryFile("quorvel-text-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzPutInput(fd, data, size);
    ReadOptions one, three;
    one.threads = 1;
    three.threads = 3;
    three.pts = one.pts = size > 0 && data[0] == '1';  // both column orders
    pcl::PCLPointCloud2 cloud, other;
    ReadResult read, otherRead;
    bool ok = readTextCloud(fd, size, one, cloud, read);
    bool otherOk = readTextCloud(fd, size, three, other, otherRead);
    const std::string &why = read.why, &note = read.note;
    fuzzCheck(ok == otherOk && why == otherRead.why && note == otherRead.note, kWho,
              "three threads read otherwise than one");
    if (!ok) {
        fuzzCheckRefusal(kWho, cloud, why);
        return 0;
    }
    fuzzCheck(cloud.data == other.data, kWho, "three threads made other bytes than one");
    fuzzCheck(!note.empty(), kWho, "no note on the columns");
    fuzzCheck(cloud.fields.size() >= 3, kWho, "fewer than three fields");
    for (const pcl::PCLPointField &f : cloud.fields) {
        bool coordinate = f.name.size() == 1 && strchr("xyzXYZ", f.name[0]);
        fuzzCheck(!coordinate || f.datatype == pcl::PCLPointField::FLOAT64, kWho, "a coordinate not a double");
    }
    fuzzCheck(cloud.width <= (size_t)std::count(data, data + size, '\n') + 1, kWho, "more points than lines");
    fuzzCheckLayout(kWho, cloud);
    return 0;
}
