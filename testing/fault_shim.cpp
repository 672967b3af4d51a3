// SPDX-License-Identifier: BSD-3-Clause
// Makes one call of the program fail on purpose, for write_test.cpp.
// Loaded with LD_PRELOAD; QUORVEL_FAULT=CALL:N:WHAT picks the Nth call
// of CALL, one of
//   write   (on a regular file)   close (of a regular file open for writing)
//   fsync   (of anything)         rename (renameat or renameat2)
//   thread  (pthread_create, which returns the error)
// and WHAT it does instead:
//   an errno name (ENOSPC, EIO, EDQUOT, EFBIG, EXDEV, EINTR, EAGAIN): fails with it
//   short: a write of half the bytes asked (at least one)
//   pause: writes a byte to descriptor QUORVEL_FAULT_READY, then waits
//          for a signal for ever (the test sends one)
//   hold:  writes a byte to QUORVEL_FAULT_READY, waits for one on
//          descriptor QUORVEL_FAULT_GO, then makes the call
// Every other call goes through unchanged.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct Fault {
    char call[16];
    long at;
    char what[16];
    long seen;
};

static Fault *fault()
{
    static Fault f;
    static bool parsed = false;
    if (!parsed) {
        parsed = true;
        const char *asked = getenv("QUORVEL_FAULT");
        if (!asked || sscanf(asked, "%15[^:]:%ld:%15s", f.call, &f.at, f.what) != 3)
            f.at = -1;
    }
    return &f;
}

// Whether this is the chosen call of that name.
static bool chosen(const char *call)
{
    Fault *f = fault();
    return f->at > 0 && !strcmp(f->call, call) && ++f->seen == f->at;
}

static int errnoNamed(const char *name)
{
    static const struct { const char *name; int value; } names[] = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
        {"EXDEV", EXDEV},   {"EINTR", EINTR}, {"EAGAIN", EAGAIN}};
    for (const auto &n : names)
        if (!strcmp(n.name, name))
            return n.value;
    return 0;
}

static void tellReady()
{
    const char *ready = getenv("QUORVEL_FAULT_READY");
    if (!ready || write(atoi(ready), "r", 1) != 1)
        _exit(98);
}

// Fails the call as chosen; 0 when it is to go through (perhaps shortened).
static int failure()
{
    const char *what = fault()->what;
    if (!strcmp(what, "pause")) {
        tellReady();
        for (;;)
            pause();
    }
    if (!strcmp(what, "hold")) {
        tellReady();
        char go;
        const char *from = getenv("QUORVEL_FAULT_GO");
        if (!from || read(atoi(from), &go, 1) != 1)
            _exit(98);
    }
    return errnoNamed(what);
}

static void *next(const char *name)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (!f)
        _exit(97);
    return f;
}

static bool regular(int fd, bool forWriting)
{
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
           (!forWriting || (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY));
}

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
    typedef ssize_t (*Write)(int, const void *, size_t);
    static Write real = (Write)next("write");
    if (regular(fd, false) && chosen("write")) {
        if (!strcmp(fault()->what, "short"))
            return real(fd, buf, n > 1 ? n / 2 : n);
        if (int e = failure()) {
            errno = e;
            return -1;
        }
    }
    return real(fd, buf, n);
}

extern "C" int fsync(int fd)
{
    typedef int (*Fsync)(int);
    static Fsync real = (Fsync)next("fsync");
    if (chosen("fsync"))
        if (int e = failure()) {
            errno = e;
            return -1;
        }
    return real(fd);
}

// A close that reports an error has still closed the descriptor.
extern "C" int close(int fd)
{
    typedef int (*Close)(int);
    static Close real = (Close)next("close");
    if (regular(fd, true) && chosen("close"))
        if (int e = failure()) {
            real(fd);
            errno = e;
            return -1;
        }
    return real(fd);
}

extern "C" int renameat(int from, const char *a, int to, const char *b)
{
    typedef int (*Rename)(int, const char *, int, const char *);
    static Rename real = (Rename)next("renameat");
    if (chosen("rename"))
        if (int e = failure()) {
            errno = e;
            return -1;
        }
    return real(from, a, to, b);
}

extern "C" int renameat2(int from, const char *a, int to, const char *b, unsigned flags)
{
    typedef int (*Rename2)(int, const char *, int, const char *, unsigned);
    static Rename2 real = (Rename2)next("renameat2");
    if (chosen("rename"))
        if (int e = failure()) {
            errno = e;
            return -1;
        }
    return real(from, a, to, b, flags);
}

// A thread the system does not give, as under a limit on processes.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    typedef int (*Create)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static Create real = (Create)next("pthread_create");
    if (chosen("thread"))
        if (int e = failure())
            return e;
    return real(thread, attr, start, arg);
}
