/* Plays another process that writes into the file while the viewer loads
 * it, at the worst moment: right after the viewer first reads the bytes
 * at offset REWRITE_AT, the contents of the file REWRITE_WITH are written
 * there into REWRITE_FILE. Loaded with LD_PRELOAD by rewrite.sh. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static void rewriteFile(off_t at)
{
    char bytes[4096];
    int from = open(getenv("REWRITE_WITH"), O_RDONLY);
    int to = open(getenv("REWRITE_FILE"), O_WRONLY);
    ssize_t n = from >= 0 ? read(from, bytes, sizeof bytes) : -1;
    if (to < 0 || n <= 0 || pwrite(to, bytes, (size_t)n, at) != n)
        _exit(99); /* the test would prove nothing */
    close(from);
    close(to);
}

static ssize_t readThenRewrite(const char *name, int fd, void *buf, size_t n, off_t at)
{
    static int done;
    ssize_t (*real)(int, void *, size_t, off_t) =
        (ssize_t (*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, name);
    ssize_t got = real(fd, buf, n, at);
    const char *where = getenv("REWRITE_AT");
    if (!done && where && at == (off_t)atoll(where)) {
        done = 1;
        rewriteFile(at);
    }
    return got;
}

ssize_t pread(int fd, void *buf, size_t n, off_t at)
{
    return readThenRewrite("pread", fd, buf, n, at);
}

ssize_t pread64(int fd, void *buf, size_t n, off_t at)
{
    return readThenRewrite("pread64", fd, buf, n, at);
}
