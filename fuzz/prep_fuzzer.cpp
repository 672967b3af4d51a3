// libFuzzer target for the whole conversion of quorvel-prep: the input
// bytes are written to a file, read as the converter reads its input, and
// converted as it converts, with the view fitted and turned; the output
// cloud must then be one the viewer reads: 12 or 16 bytes a point, as
// many points as it says.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cloud_input.h"
#include "prep.h"

static std::string path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // A name of the same length in every run, as in the loader's target.
    char name[64];
    snprintf(name, sizeof name, "%s/quorvel-prep-fuzz-%010d.in", dir, (int)getpid());
    path = name;
    return 0;
}

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "conversion made a cloud that breaks: %s\n", what);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size))
        abort();
    fclose(f);

    pcl::PCLPointCloud2 in, out;
    std::string why, warning;
    if (!readCloudInput(path, in, &why, &warning)) {
        check(!why.empty(), "a refusal without a reason");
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
    return 0;
}
