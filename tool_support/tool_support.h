// What the command-line tools share: strict reading of numbers and
// options, the usage-error exit, the standard streams, and PCD output.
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

// Called first in main. A closed standard stream is held by a descriptor
// that refuses writes, so that no file the program opens takes its number
// (PCL's warnings would go into it). A closed pipe makes writes fail with
// EPIPE instead of raising SIGPIPE. At exit, standard output is flushed and
// closed, and if that fails "PROGRAM: cannot write standard output: WHY"
// goes to standard error and the status becomes 1.
void watchStandardStreams(const char *program);

// Writes the cloud to path, byte for byte as PCL's PCDWriter writes that
// encoding, into a new file in the same folder that then takes its name:
// synced, renamed into place, the folder synced. Only a regular file, or a
// name not yet taken, is replaced; without overwrite only the latter. A
// failed write leaves path as it was and no new file behind, and so does
// SIGINT, SIGTERM, SIGHUP or SIGQUIT during the write (the process then
// ends by that signal). Returns false with a message.
bool writeCloud(const std::string &path, const pcl::PCLPointCloud2 &cloud, PcdEncoding encoding,
                bool overwrite, std::string *error);
