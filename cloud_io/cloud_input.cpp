#include "cloud_input.h"

#include <unistd.h>

#include "pcd_reader.h"
#include "ply_reader.h"

bool readCloudInput(const std::string &name, pcl::PCLPointCloud2 &cloud, std::string *why,
                    std::string *warning)
{
    uint64_t size;
    int fd = openCloudFile(name.c_str(), &size, why);
    if (fd < 0)
        return false;
    unsigned char start[5];
    ssize_t got = pread(fd, start, sizeof start, 0);
    bool ok;
    warning->clear();
    if (got > 0 && looksLikePly(start, (size_t)got)) {
        ok = readPlyCloud(fd, size, cloud, why);
    } else {
        PcdReadOptions options;
        options.zeroSizeAsPoints = true;
        ok = readPcdCloud(fd, size, cloud, options, why, warning);
    }
    close(fd);
    return ok;
}
