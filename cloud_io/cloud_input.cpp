#include "cloud_input.h"

#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "las_reader.h"
#include "pcd_reader.h"
#include "ply_reader.h"

static bool endsInLaz(const std::string &name)
{
    return name.size() >= 4 && !strcasecmp(name.c_str() + name.size() - 4, ".laz");
}

// The formats that are known by their first bytes but not read: the
// reason names the format, where the PCD reader would only say that the
// bytes are not a PCD header.
static const char *refusedFormat(const std::string &name, const unsigned char *start, size_t n)
{
    if (looksLikeLas(start, n) && endsInLaz(name))
        return kLazRefusal;
    if (n >= 8 && !memcmp(start, "ASTM-E57", 8))
        return "an E57 file: quorvel-prep reads PCD, PLY and LAS";
    if (n >= 2 && start[0] == 0x1f && start[1] == 0x8b)
        return "a gzip-compressed file: decompress it first (for example with gunzip); "
               "quorvel-prep reads PCD, PLY and LAS";
    return nullptr;
}

bool readCloudInput(const std::string &name, pcl::PCLPointCloud2 &cloud, std::string *why,
                    std::string *warning)
{
    uint64_t size;
    int fd = openCloudFile(name.c_str(), &size, why);
    if (fd < 0)
        return false;
    unsigned char start[8];
    ssize_t read = pread(fd, start, sizeof start, 0);
    const size_t got = read > 0 ? (size_t)read : 0;
    bool ok;
    warning->clear();
    if (const char *refusal = refusedFormat(name, start, got)) {
        *why = refusal;
        ok = false;
    } else if (looksLikeLas(start, got)) {
        ok = readLasCloud(fd, size, cloud, why);
    } else if (looksLikePly(start, got)) {
        ok = readPlyCloud(fd, size, cloud, why);
    } else {
        PcdReadOptions options;
        options.zeroSizeAsPoints = true;
        ok = readPcdCloud(fd, size, cloud, options, why, warning);
    }
    close(fd);
    return ok;
}
