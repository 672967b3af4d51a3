// SPDX-License-Identifier: BSD-3-Clause
// Files as every program reads and writes them: read at an offset,
// within the size they had when they were opened; written whole or not at
// all, whatever signals come.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>

// Reads n bytes at offset, fewer only where the file ends; retries after
// a signal. The count read, or -1 with errno set.
ssize_t readAt(int fd, void *to, size_t n, uint64_t offset);

// How replaceFile puts a file in place: over a regular file that is
// there, or never over anything (then the rename itself refuses a name
// taken meanwhile, where the file system can; existsHint is said after
// "PATH exists"); synced to the disk, file and folder, or not.
struct Replacement {
    bool overwrite = true;
    bool durable = true;
    std::string existsHint;
};

// Writes PATH whole or not at all: a new temporary file beside it, filled
// by fill(fd, why) (false with the reason), synced when durable, closed,
// then renamed over PATH, which must be nothing or a regular file (never
// followed if a link). Until the rename, SIGINT, SIGTERM, SIGHUP and
// SIGQUIT remove the temporary file before the process ends by them, and
// SIGXFSZ is ignored, so that a file past the size limit is a write that
// fails with EFBIG. False with the message to show ("cannot write PATH:
// REASON") and nothing left behind.
bool replaceFile(const std::string &path, const Replacement &how,
                 const std::function<bool(int fd, std::string *why)> &fill, std::string *error);
