// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target for the loader: the input bytes are written to a file,
// loadPCDFile reads it, and when it accepts the cloud every point is read
// the way draw3DPts reads it, so that AddressSanitizer sees any read past
// the buffer. The same file is also read under a small bound, as the
// thumbnailer reads, which must keep within it.
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <pcl/console/print.h>

#include "fuzz_support.h"
#include "pcd_reader.h"
#include "quorvel.h"

static std::string path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The loader's lines and PCL's complaints would flood the fuzzer's log.
    pcl::console::setVerbosityLevel(pcl::console::L_ALWAYS);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0 && !getenv("QUORVEL_FUZZ_STDOUT"))
        dup2(null, 1);
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // A name of the same length in every run, so that a run on a fixed seed
    // takes the same paths through the loader each time.
    char name[64];
    snprintf(name, sizeof name, "%s/quorvel-fuzz-%010d.pcd", dir, (int)getpid());
    path = name;
    return 0;
}

static void check(bool ok, const char *what)
{
    fuzzCheck(ok, "the loader", what);
}

// The reader under a bound of 3 points and 64 bytes: a sample (or a
// refusal) that keeps within it, laid out as its size says.
static void readBounded()
{
    uint64_t size;
    std::string why, warning;
    int fd = openCloudFile(path.c_str(), &size, &why);
    if (fd < 0)
        return;
    pcl::PCLPointCloud2 cloud;
    ReadOptions options;
    options.threads = 1;
    options.bound = {3, 64};
    ReadResult bounded;
    if (readPcdCloud(fd, size, options, cloud, bounded)) {
        const uint64_t points = (uint64_t)cloud.width * cloud.height;
        check(points <= 3 && cloud.data.size() <= 64, "a bounded read beyond its bound");
        check(cloud.data.size() == points * cloud.point_step, "a bounded read's size");
    }
    close(fd);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzWriteFile(path, data, size);

    NoPt3D = 0;
    cloudColor = 0;
    ptsData = nullptr;
    *cloudtmp = pcl::PCLPointCloud2();
    snprintf(dataFileName, PATH_MAX, "%s", path.c_str());
    int rc = loadPCDFile();
    fflush(stdout);
    readBounded();
    if (rc < 0) {
        check(cloudColor == 0 && ptsData == nullptr, "state set by a failed load");
        return 0;
    }

    check(rc == 0, "result neither 0 nor -1");
    check(cloudColor == 1 || cloudColor == -1, "colour mode");
    check(NoPt3D >= 0, "negative point count");
    check(NoPt3D == 0 || ptsData == (const float *)cloudtmp->data.data(), "ptsData");
    // The drawing's own walk: NoPt3D points of 16 bytes (colour, the
    // fourth float read as bytes) or 12 bytes (plain).
    volatile float sink = 0;
    const float *p = ptsData;
    for (int i = 0; i < NoPt3D; i++) {
        float v[3];
        memcpy(v, p, sizeof v);
        sink = sink + v[0] + v[1] + v[2];
        if (cloudColor > 0) {
            const unsigned char *color = (const unsigned char *)(p + 3);
            sink = sink + color[0] + color[1] + color[2];
            p += 4;
        } else {
            p += 3;
        }
    }
    return 0;
}
