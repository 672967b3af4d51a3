// What the command-line tools share: strict reading of numbers and
// options, the usage-error exit, and PCD output through PCL's writer.
#pragma once

#include <stdint.h>

#include <string>

#include <pcl/PCLPointCloud2.h>

enum class PcdEncoding { ascii, binary, binary_compressed };

// Prints "PROGRAM: MESSAGE" and the usage text on standard error and ends
// the process with status 2, the status of every usage error.
[[noreturn]] void usageError(const char *program, const char *usage, const std::string &message);

// A count written in decimal digits only (no sign, space or suffix), at
// most max; false for anything else.
bool parseCount(const char *text, uint64_t max, uint64_t *value);

// "ascii", "binary" or "binary_compressed".
bool parseEncoding(const std::string &name, PcdEncoding *encoding);

// Writes the cloud to path through PCL's writer, into a new file beside it
// that then takes its name, so that a failed write leaves no half file
// and an existing file is either replaced whole or kept. Without
// overwrite an existing path is refused. Returns false with a message.
bool writeCloud(const std::string &path, const pcl::PCLPointCloud2 &cloud, PcdEncoding encoding,
                bool overwrite, std::string *error);
