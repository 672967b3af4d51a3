// SPDX-License-Identifier: BSD-3-Clause
// Plays another process that changes the file while a program reads it,
// at a chosen moment: just before the program's read of CHANGE_FILE at
// an offset of CHANGE_AT or more (after CHANGE_SKIP such reads), the file
// is cut to CHANGE_CUT bytes, or CHANGE_RENAME is renamed over its name,
// or the bytes of CHANGE_WITH are written into it at CHANGE_WRITE_AT.
// Then the read runs. Loaded with LD_PRELOAD
// by change_during_read.sh; not built with the sanitizers.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int skipped;
static bool done;

static long long number(const char *name)
{
    const char *v = getenv(name);
    return v ? atoll(v) : -1;
}

static bool isTheFile(int fd)
{
    struct stat a, b;
    const char *path = getenv("CHANGE_FILE");
    return path && fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

static void change()
{
    const char *path = getenv("CHANGE_FILE");
    if (number("CHANGE_CUT") >= 0) {
        if (truncate(path, number("CHANGE_CUT")) != 0)
            _exit(99);  // the test would prove nothing
        return;
    }
    if (const char *other = getenv("CHANGE_RENAME")) {
        if (rename(other, path) != 0)
            _exit(99);
        return;
    }
    char bytes[4096];
    int from = open(getenv("CHANGE_WITH"), O_RDONLY);
    int to = open(path, O_WRONLY);
    ssize_t n = from >= 0 ? read(from, bytes, sizeof bytes) : -1;
    if (to < 0 || n <= 0 || pwrite(to, bytes, (size_t)n, number("CHANGE_WRITE_AT")) != n)
        _exit(99);
    close(from);
    close(to);
}

static ssize_t changeThenRead(const char *symbol, int fd, void *buf, size_t n, off_t offset)
{
    typedef ssize_t (*Pread)(int, void *, size_t, off_t);
    Pread real = (Pread)dlsym(RTLD_NEXT, symbol);
    if (!done && offset >= number("CHANGE_AT") && isTheFile(fd) && skipped++ == number("CHANGE_SKIP")) {
        done = true;
        change();
    }
    return real(fd, buf, n, offset);
}

extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t offset)
{
    return changeThenRead("pread", fd, buf, n, offset);
}

extern "C" ssize_t pread64(int fd, void *buf, size_t n, off_t offset)
{
    return changeThenRead("pread64", fd, buf, n, offset);
}
