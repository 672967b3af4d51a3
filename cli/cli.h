// SPDX-License-Identifier: BSD-3-Clause
// What the command-line programs share: the usage-error exit, strict
// counts in options, and the standard streams.
#pragma once

#include <getopt.h>
#include <stdint.h>

#include <string>

// Prints "PROGRAM: MESSAGE" (made visible, as every message is) and the usage text on standard error and ends
// the process with status 2, the status of every usage error.
[[noreturn]] void usageError(const char *program, const char *usage, const std::string &message);

// getopt_long, with its own messages off, that also names the option it
// refuses (returning '?', or ':' for a missing value) as it was written:
// a long one whole, "--name" or "--name=value"; a short one as "-c", also
// when it is one of several letters after one dash (-in.pcd refuses -i).
int nextOption(int argc, char **argv, const char *shortOptions, const option *longOptions,
               std::string *refused);

// A count written in decimal digits only (no sign, space or suffix), at
// most max; false for anything else.
bool parseCount(const char *text, uint64_t max, uint64_t *value);

// Called first in main. A closed standard stream is held by a descriptor
// that refuses writes, so that no file the program opens takes its number
// (PCL's warnings would go into it). A closed pipe makes writes fail with
// EPIPE instead of raising SIGPIPE. At exit, standard output is flushed and
// closed, and if that fails "PROGRAM: cannot write standard output: WHY"
// goes to standard error and the status becomes 1.
void watchStandardStreams(const char *program);
