/*
 * Turns command-line text into checked values and writes point clouds as PCD files. The parsers
 * return false on bad text and leave the output untouched, while usageError ends the process
 * instead. writeCloud makes a temporary file beside the target, gives it ordinary permissions,
 * lets PCL fill it by name, and only then renames it over the target, so a failed write removes
 * the temporary file and reports a message.
 */
#include "tool_support.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <pcl/io/pcd_io.h>

void usageError(const char *program, const char *usage, const std::string &message)
{
    fprintf(stderr, "%s: %s\n%s", program, message.c_str(), usage);
    exit(2);
}

bool parseCount(const char *text, uint64_t max, uint64_t *value)
{
    if (!text || !*text)
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        // Both builtins return true when the result does not fit in 64 bits, so v never wraps
        // before it meets max. 18446744073709551616 fails here at its last digit: the
        // multiplication still fits, adding 6 does not.
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, (uint64_t)(*p - '0'), &v))
            return false;
    }
    if (v > max)
        return false;
    *value = v;
    return true;
}

bool parseEncoding(const std::string &name, PcdEncoding *encoding)
{
    if (name == "ascii")
        *encoding = PcdEncoding::ascii;
    else if (name == "binary")
        *encoding = PcdEncoding::binary;
    else if (name == "binary_compressed")
        *encoding = PcdEncoding::binary_compressed;
    else
        return false;
    return true;
}

static int writeWith(const std::string &path, const pcl::PCLPointCloud2 &cloud,
                     PcdEncoding encoding)
{
    pcl::PCDWriter writer;
    const Eigen::Vector4f origin = Eigen::Vector4f::Zero();
    const Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();
    switch (encoding) {
    case PcdEncoding::ascii: return writer.writeASCII(path, cloud, origin, orientation, 8);
    case PcdEncoding::binary: return writer.writeBinary(path, cloud, origin, orientation);
    case PcdEncoding::binary_compressed:
        return writer.writeBinaryCompressed(path, cloud, origin, orientation);
    }
    // Reached only by a value outside the enum; negative, so writeCloud takes it as a failed
    // write.
    return -1;
}

// The new file gets the mode a plain create would give it, not mkstemp's 0600.
static void usualMode(int fd)
{
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // file gets 0644.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

bool writeCloud(const std::string &path, const pcl::PCLPointCloud2 &cloud, PcdEncoding encoding,
                bool overwrite, std::string *error)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing too.
    if (!overwrite && lstat(path.c_str(), &st) == 0) {
        *error = path + " exists; --force writes over it";
        return false;
    }
    std::vector<char> temp(path.begin(), path.end());
    const char suffix[] = ".partXXXXXX";
    // sizeof counts the terminating zero, which mkstemp needs to find the end of its template.
    temp.insert(temp.end(), suffix, suffix + sizeof suffix);
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    usualMode(fd);
    close(fd);
    int rc;
    try {
        rc = writeWith(temp.data(), cloud, encoding);
    } catch (...) {
        // An exception becomes a plain failure, so the temporary file is still removed below.
        rc = -1;
    }
    if (rc < 0 || rename(temp.data(), path.c_str()) != 0) {
        // Saved first, because unlink may change errno before the message is built.
        int saved = errno;
        unlink(temp.data());
        *error = "cannot write " + path + (rc < 0 ? std::string() : std::string(": ") + strerror(saved));
        return false;
    }
    return true;
}
