// SPDX-License-Identifier: BSD-3-Clause
#include "cloud_input.h"

#include <strings.h>
#include <unistd.h>

#include "bounds.h"
#include "formats.h"
#include "las_reader.h"
#include "pcd_reader.h"
#include "ply_reader.h"
#include "text_reader.h"

static bool endsInLaz(const std::string &name)
{
    return name.size() >= 4 && !strcasecmp(name.c_str() + name.size() - 4, ".laz");
}

/* The reason for a file of a format that no reader here takes. */
static std::string unreadable(CloudFormat format)
{
    switch (format) {
    case CloudFormat::gzip:
        return "a gzip-compressed file: decompress it first (for example with gunzip); "
               "quorvel-prep reads " + readableFormats() + " point files";
    default: break;
    }
    return std::string(format == CloudFormat::e57 ? "an " : "a ") + formatName(format) +
           " file: quorvel-prep reads " + readableFormats() + " point files";
}

/* The input opened, and its format from its first bytes; -1 with why. */
static int openInput(const std::string &name, uint64_t *size, CloudFormat *format, std::string *why)
{
    int fd = openCloudFile(name.c_str(), size, why);
    if (fd < 0)
        return -1;
    *format = probeFormat(fd, *size);
    // A LAS file named .laz is taken for the compressed kind whose header
    // its compressor failed to mark.
    if (*format == CloudFormat::las && endsInLaz(name))
        *format = CloudFormat::laz;
    return fd;
}

static PcdReadOptions pcdOptions(const CloudBound &bound)
{
    PcdReadOptions options;
    options.zeroSizeAsPoints = true;
    options.asciiThreads = 0;
    options.bound = bound;
    return options;
}

static TextReadOptions textOptions(const std::string &name, const CloudBound &bound)
{
    // The name only tells the column order of a .pts file apart.
    TextReadOptions options;
    options.pts = hasPtsName(name);
    options.bound = bound;
    return options;
}

// Opens the input, asks f(fd, size, format) of it, and closes it.
template <class F> static bool onInput(const std::string &name, std::string *why, F f)
{
    uint64_t size;
    CloudFormat format;
    int fd = openInput(name, &size, &format, why);
    if (fd < 0)
        return false;
    bool ok = f(fd, size, format);
    close(fd);
    return ok;
}

bool readCloudInput(const std::string &name, pcl::PCLPointCloud2 &cloud, std::string *why,
                    std::string *warning, CloudFormat *read, const CloudBound &bound)
{
    warning->clear();
    return onInput(name, why, [&](int fd, uint64_t size, CloudFormat format) {
        bool ok = false;
        if (format == CloudFormat::las || format == CloudFormat::laz)
            ok = readLasCloud(fd, size, cloud, why, bound, warning);
        else if (format == CloudFormat::ply)
            ok = readPlyCloud(fd, size, cloud, why, bound);
        else if (format == CloudFormat::text)
            ok = readTextCloud(fd, size, textOptions(name, bound), cloud, why, warning);
        else if (format == CloudFormat::pcd || format == CloudFormat::unknown)
            // The PCD reader names what it finds wrong in a file of no known kind.
            ok = readPcdCloud(fd, size, cloud, pcdOptions(bound), why, warning);
        else
            *why = unreadable(format);
        if (ok && read)
            *read = format == CloudFormat::unknown ? CloudFormat::pcd : format;
        return ok;
    });
}

bool countCloudInput(const std::string &name, uint64_t *points, std::string *why)
{
    return onInput(name, why, [&](int fd, uint64_t size, CloudFormat format) {
        if (format == CloudFormat::las || format == CloudFormat::laz)
            return countLasPoints(fd, size, points, why);
        if (format == CloudFormat::ply)
            return countPlyPoints(fd, size, points, why);
        if (format == CloudFormat::text)
            return countTextPoints(fd, size, textOptions(name, CloudBound()), points, why);
        if (format == CloudFormat::pcd || format == CloudFormat::unknown)
            return countPcdPoints(fd, size, pcdOptions(CloudBound()), points, why);
        *why = unreadable(format);
        return false;
    });
}
