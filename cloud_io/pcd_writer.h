// SPDX-License-Identifier: BSD-3-Clause
// The safe PCD writer: a cloud written as PCL's PCDWriter lays it out,
// into a new file that takes the name only once it is whole.
#pragma once

#include <stdint.h>

#include <string>

#include <pcl/PCLPointCloud2.h>

enum class PcdEncoding { ascii, binary, binary_compressed };

// "ascii", "binary" or "binary_compressed".
bool parseEncoding(const std::string &name, PcdEncoding *encoding);

// A durable write is on the disk, file and folder, once writeCloud
// returns; a scratch one, for a file that is removed soon after, is left
// to the system to write when it will, and so costs no wait for the disk.
enum class PcdWrite { durable, scratch };

// Writes the cloud to path, byte for byte as PCL's PCDWriter writes that
// encoding, into a new file in the same folder that then takes its name:
// synced (when durable), renamed into place, the folder synced (when
// durable). Only a regular file, or a name not yet taken, is replaced;
// without overwrite only the latter. A failed write leaves path as it was
// and no new file behind, and so does SIGINT, SIGTERM, SIGHUP or SIGQUIT
// during the write (the process then ends by that signal). Returns false
// with a message.
bool writeCloud(const std::string &path, const pcl::PCLPointCloud2 &cloud, PcdEncoding encoding,
                bool overwrite, std::string *error, PcdWrite kind = PcdWrite::durable);

// Writes the cloud onto fd, an empty file open for writing, as writeCloud
// lays it out: a binary body by slices on threads, straight from the
// cloud. For a file that is never renamed into place, such as one made in
// memory to be handed to another program. Returns false with a message.
bool writeCloudOnto(int fd, const pcl::PCLPointCloud2 &cloud, PcdEncoding encoding, std::string *error);
