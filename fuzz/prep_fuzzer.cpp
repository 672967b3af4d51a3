// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target for the whole conversion of quorvel-prep: the input
// bytes are written to a file, read as the converter reads its input, and
// converted as it converts, with the view fitted and turned; the output
// cloud must then be one the viewer reads: 12 or 16 bytes a point, as
// many points as it says. It is written as the converter writes it, in an
// encoding the input's size picks, into a scratch folder, and must read
// back as that many points.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cloud_input.h"
#include "fuzz_support.h"
#include "pcd_writer.h"
#include "prep.h"

static std::string path, folder, written;

static void removeScratch()
{
    unlink(written.c_str());
    rmdir(folder.c_str());
    unlink(path.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // A name of the same length in every run, as in the loader's target.
    char name[64];
    snprintf(name, sizeof name, "%s/quorvel-prep-fuzz-%010d.in", dir, (int)getpid());
    path = name;
    snprintf(name, sizeof name, "%s/quorvel-prep-fuzz-%010d.out", dir, (int)getpid());
    folder = name;
    written = folder + "/out.pcd";
    // One left by a run of the same process number that crashed is taken.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        abort();
    atexit(removeScratch);
    return 0;
}

static void check(bool ok, const char *what, const std::string &why = "")
{
    fuzzCheck(ok, "the conversion", what, why);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzWriteFile(path, data, size);

    pcl::PCLPointCloud2 in, out;
    std::string why, warning;
    if (!readCloudInput(path, in, &why, &warning)) {
        fuzzCheckReason("the converter's reading", why);
        return 0;
    }
    check(in.data.size() == (size_t)in.width * in.height * in.point_step, "the input's buffer");
    PrepOptions options;
    options.fit = true;
    options.up = 3;
    PrepReport report;
    if (!prepareCloud(in, options, out, report, &why))
        return 0;
    check(out.point_step == 12 || out.point_step == 16, "point step");
    check(out.fields.size() == out.point_step / 4, "fields");
    check(out.data.size() == (size_t)out.width * out.height * out.point_step, "the output's buffer");
    (void)summaryLine(report);

    static const PcdEncoding encodings[] = {PcdEncoding::binary, PcdEncoding::binary_compressed,
                                            PcdEncoding::ascii};
    const PcdEncoding encoding = encodings[size % 3];
    check(writeCloud(written, out, encoding, true, &why, PcdWrite::scratch),
          "the writer refuses it", why);
    pcl::PCLPointCloud2 back;
    check(readCloudInput(written, back, &why, &warning), "the file written does not read back",
          why);
    check((uint64_t)back.width * back.height == (uint64_t)out.width * out.height,
          "the file written reads back as another number of points");
    // ASCII holds 8 digits of each value; the binary encodings every byte.
    check(encoding == PcdEncoding::ascii || back.data == out.data,
          "the file written reads back as other points");
    return 0;
}
