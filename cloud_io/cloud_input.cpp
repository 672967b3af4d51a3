#include "cloud_input.h"

#include <unistd.h>

#include "bytes.h"
#include "formats.h"
#include "pcd_reader.h"
#include "ply_reader.h"

/* The reason for a file of a format that no reader here takes. */
static std::string unreadable(CloudFormat format)
{
    switch (format) {
    case CloudFormat::laz: return "a LAZ file (compressed LAS): decompress it to LAS first";
    case CloudFormat::gzip: return "a gzip-compressed file: decompress it first";
    default: break;
    }
    return std::string(format == CloudFormat::e57 ? "an " : "a ") + formatName(format) +
           " file: quorvel-prep reads PCD and PLY";
}

bool readCloudInput(const std::string &name, pcl::PCLPointCloud2 &cloud, std::string *why,
                    std::string *warning)
{
    uint64_t size;
    int fd = openCloudFile(name.c_str(), &size, why);
    if (fd < 0)
        return false;
    unsigned char start[kFormatProbe];
    ssize_t got = readAt(fd, start, sizeof start, 0);
    CloudFormat format = got > 0 ? formatOf(start, (size_t)got) : CloudFormat::unknown;
    bool ok = false;
    warning->clear();
    if (format == CloudFormat::ply) {
        ok = readPlyCloud(fd, size, cloud, why);
    } else if (format == CloudFormat::pcd || format == CloudFormat::unknown) {
        // The PCD reader names what it finds wrong in a file of no known kind.
        PcdReadOptions options;
        options.zeroSizeAsPoints = true;
        ok = readPcdCloud(fd, size, cloud, options, why, warning);
    } else {
        *why = unreadable(format);
    }
    close(fd);
    return ok;
}
