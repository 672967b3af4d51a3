// SPDX-License-Identifier: BSD-3-Clause
#include "cli.h"

#include "numbers.h"
#include "quoting.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void usageError(const char *program, const char *usage, const std::string &message)
{
    // The message quotes the command line, which may hold any bytes.
    fprintf(stderr, "%s: %s\n%s", program, visible(message).c_str(), usage);
    exit(2);
}

int nextOption(int argc, char **argv, const char *shortOptions, const option *longOptions,
               std::string *refused)
{
    opterr = 0;
    int before = optind;
    int opt = getopt_long(argc, argv, shortOptions, longOptions, nullptr);
    if (opt != '?' && opt != ':')
        return opt;
    // A long option is always stepped over, right or wrong; a word of short
    // ones only once its last letter is taken, so a letter refused before
    // that leaves optind where it was.
    if (optind > before && !strncmp(argv[optind - 1], "--", 2))
        *refused = argv[optind - 1];
    else
        *refused = std::string("-") + (char)optopt;
    return opt;
}

bool parseCount(const char *text, uint64_t max, uint64_t *value)
{
    return text && parseDigits(text, strlen(text), max, value);
}

// ---- standard streams ----

static const char *outputOwner = "";

// Flushes and closes standard output at exit; a write that failed makes
// the status 1, whatever it was.
static void closeStandardOutput()
{
    errno = 0;
    bool failed = fflush(stdout) != 0;
    int why = errno;
    failed = ferror(stdout) || failed;
    errno = 0;
    if (fclose(stdout) != 0 && !failed) {
        failed = true;
        why = errno;
    }
    if (!failed)
        return;
    if (why)
        fprintf(stderr, "%s: cannot write standard output: %s\n", outputOwner, strerror(why));
    else
        fprintf(stderr, "%s: cannot write standard output\n", outputOwner);
    _exit(1);
}

void watchStandardStreams(const char *program)
{
    outputOwner = program;
    // A read-only /dev/null in place of a closed output stream fails every
    // write with EBADF, as the closed stream would.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    signal(SIGPIPE, SIG_IGN);
    atexit(closeStandardOutput);
}
