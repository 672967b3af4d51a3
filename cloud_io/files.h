// SPDX-License-Identifier: BSD-3-Clause
// Files read by every program: at an offset, within the size they had
// when they were opened, whatever signals come.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Reads n bytes at offset, fewer only where the file ends; retries after
// a signal. The count read, or -1 with errno set.
ssize_t readAt(int fd, void *to, size_t n, uint64_t offset);
