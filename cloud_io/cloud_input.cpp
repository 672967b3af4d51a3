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

// The reader of each format that one reads: LAZ is LAS compressed, and
// its reader the LAS reader's; a file of no known format goes to the PCD
// reader, which names what it finds wrong in it.
namespace {
struct FormatReader {
    CloudFormat format;
    CloudReader read;
    PointCounter count;
};
const FormatReader kReaders[] = {
    {CloudFormat::pcd, readPcdCloud, countPcdPoints},
    {CloudFormat::unknown, readPcdCloud, countPcdPoints},
    {CloudFormat::ply, readPlyCloud, countPlyPoints},
    {CloudFormat::las, readLasCloud, countLasPoints},
    {CloudFormat::laz, readLasCloud, countLasPoints},
    {CloudFormat::text, readTextCloud, countTextPoints},
};
}  // namespace

static const FormatReader *readerOf(CloudFormat format)
{
    for (const FormatReader &r : kReaders)
        if (r.format == format)
            return &r;
    return nullptr;
}

// What the converter asks of every reader: the bound given, as many
// threads as the work is worth, PCD's WIDTH 0 with POINTS n as some
// mapping tools write it, and the column order a .pts name tells.
static ReadOptions inputOptions(const std::string &name, const CloudBound &bound)
{
    ReadOptions options;
    options.bound = bound;
    options.zeroSizeAsPoints = true;
    options.pts = hasPtsName(name);
    return options;
}

// Opens the input, asks f(fd, size, reader, format) of it, and closes it;
// a format no reader takes is refused by name.
template <class F> static bool onInput(const std::string &name, std::string *why, F f)
{
    uint64_t size;
    CloudFormat format;
    int fd = openInput(name, &size, &format, why);
    if (fd < 0)
        return false;
    const FormatReader *reader = readerOf(format);
    if (!reader)
        *why = unreadable(format);
    bool ok = reader && f(fd, size, *reader, format);
    close(fd);
    return ok;
}

bool readCloudInput(const std::string &name, pcl::PCLPointCloud2 &cloud, std::string *why,
                    std::string *warning, CloudFormat *read, const CloudBound &bound)
{
    warning->clear();
    return onInput(name, why, [&](int fd, uint64_t size, const FormatReader &reader, CloudFormat format) {
        ReadResult result;
        if (!reader.read(fd, size, inputOptions(name, bound), cloud, result)) {
            *why = result.why;
            return false;
        }
        *warning = result.note;
        if (read)
            *read = format == CloudFormat::unknown ? CloudFormat::pcd : format;
        return true;
    });
}

bool countCloudInput(const std::string &name, uint64_t *points, std::string *why)
{
    return onInput(name, why, [&](int fd, uint64_t size, const FormatReader &reader, CloudFormat) {
        ReadResult result;
        bool ok = reader.count(fd, size, inputOptions(name, CloudBound()), points, result);
        if (!ok)
            *why = result.why;
        return ok;
    });
}
