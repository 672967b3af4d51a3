/*
 * Opens a cloud file by name and fills the cloud from its descriptor and size.
 */
#include "cloud_input.h"

#include <unistd.h>

#include "pcd_reader.h"

bool readCloudInput(const std::string &name, pcl::PCLPointCloud2 &cloud, std::string *why,
                    std::string *warning)
{
    uint64_t size;
    int fd = openCloudFile(name.c_str(), &size, why);
    if (fd < 0)
        return false;
    PcdReadOptions options;
    options.zeroSizeAsPoints = true;
    bool ok = readPcdCloud(fd, size, cloud, options, why, warning);
    // Comes before the return so that a failed read releases fd too.
    close(fd);
    return ok;
}
