// SPDX-License-Identifier: BSD-3-Clause
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "quoting.h"

ssize_t readAt(int fd, void *to, size_t n, uint64_t offset)
{
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, (char *)to + done, n - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += (size_t)got;
    }
    return (ssize_t)done;
}

/* ---- a file replaced whole ---- */

// ---- where the file goes ----

// OUT's folder and the name in it; false when OUT names a folder.
static bool splitPath(const std::string &path, std::string *folder, std::string *name)
{
    size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    return !name->empty() && *name != "." && *name != "..";
}

static const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a regular file";
}

// Whether what name holds now may be replaced: nothing, or a regular
// file when overwrite. A symbolic link is not followed, nor replaced.
static bool mayReplace(int folder, const std::string &name, const std::string &path,
                       bool overwrite, const std::string &hint, std::string *error)
{
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        *error = "cannot write " + visible(path) + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "cannot write " + visible(path) + ": it is " + kindOf(st.st_mode) +
                 "; only a regular file is written over";
        return false;
    }
    if (!overwrite) {
        *error = visible(path) + " exists" + (hint.empty() ? "" : "; " + hint);
        return false;
    }
    return true;
}

// ---- the temporary file ----

// "NAME.part" cut short (never inside a UTF-8 character) so that with
// six more characters it fits the folder's longest name.
static std::string tempPrefix(int folder, const std::string &name)
{
    long most = fpathconf(folder, _PC_NAME_MAX);
    if (most <= 0 || most > NAME_MAX)
        most = NAME_MAX;
    const std::string suffix = ".part";
    size_t room = (size_t)most > suffix.size() + 6 ? (size_t)most - suffix.size() - 6 : 0;
    size_t keep = name.size() < room ? name.size() : room;
    while (keep > 0 && keep < name.size() && ((unsigned char)name[keep] & 0xC0) == 0x80)
        keep--;
    return name.substr(0, keep) + suffix;
}

static std::string randomTag()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != (ssize_t)sizeof bytes) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        uint64_t v = (uint64_t)t.tv_nsec * 2654435761u ^ (uint64_t)getpid() << 20 ^ (uint64_t)t.tv_sec;
        for (unsigned char &b : bytes) {
            b = (unsigned char)v;
            v = v >> 8 | v << 56;
        }
    }
    std::string tag;
    for (unsigned char b : bytes)
        tag += letters[b % (sizeof letters - 1)];
    return tag;
}

// A new file of that prefix, made by this call alone (O_EXCL), with the
// mode any new file gets: 0666 less the umask, or the folder's default ACL.
static int createTemp(int folder, const std::string &prefix, std::string *temp)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        *temp = prefix + randomTag();
        int fd = openat(folder, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// ---- signals during the write ----

// The file that SIGINT, SIGTERM, SIGHUP or SIGQUIT removes before the
// process ends by that signal, while armed.
static const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static const int kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
static volatile sig_atomic_t tempArmed = 0;
static int tempFolder = -1;
static char tempName[NAME_MAX + 1];
static struct sigaction savedActions[kSignalCount], savedFileSizeAction;

static void removeTempAndEnd(int sig)
{
    if (tempArmed)
        unlinkat(tempFolder, tempName, 0);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

static sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals)
        sigaddset(&set, sig);
    return set;
}

// Called with the ending signals blocked. A signal that was ignored stays
// ignored. SIGXFSZ is ignored, so that a file beyond the size limit is a
// write that fails with EFBIG.
static void armSignals(int folder, const std::string &temp)
{
    tempFolder = folder;
    memcpy(tempName, temp.c_str(), temp.size() + 1);
    tempArmed = 1;
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = removeTempAndEnd;
    sigfillset(&act.sa_mask);
    for (int i = 0; i < kSignalCount; i++) {
        sigaction(kEndingSignals[i], nullptr, &savedActions[i]);
        if (savedActions[i].sa_handler != SIG_IGN)
            sigaction(kEndingSignals[i], &act, nullptr);
    }
    act.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &act, &savedFileSizeAction);
}

// Called with the ending signals blocked.
static void disarmSignals()
{
    tempArmed = 0;
    for (int i = 0; i < kSignalCount; i++)
        sigaction(kEndingSignals[i], &savedActions[i], nullptr);
    sigaction(SIGXFSZ, &savedFileSizeAction, nullptr);
}

// ---- the whole write ----

// Syncs (when durable) and closes the written file; false with errno set.
// A file system that cannot sync (EINVAL) holds the data all the same.
static bool syncAndClose(int fd, bool durable)
{
    bool synced = !durable || fsync(fd) == 0 || errno == EINVAL;
    int saved = errno;
    bool closed = close(fd) == 0 || errno == EINTR;
    if (!synced)
        errno = saved;
    return synced && closed;
}

// Gives the temporary file the name. Without overwrite the name must
// still be free, checked by the rename itself where the file system can.
static bool putInPlace(int folder, const std::string &temp, const std::string &name, bool overwrite)
{
    if (!overwrite) {
        if (renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
    }
    return renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
}

static int openFolder(const std::string &folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)  // a folder one may write in but not list
        fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// What is at the name is looked at again just before the rename. A
// device, FIFO or folder put there in between the two would lose its
// name (never its contents): only someone who may already rename entries
// in this folder can do that.
static bool replaceWith(int folder, const std::string &temp, const std::string &name,
                        const std::string &path, const Replacement &how, std::string *error)
{
    if (!mayReplace(folder, name, path, how.overwrite, how.existsHint, error))
        return false;
    if (putInPlace(folder, temp, name, how.overwrite))
        return true;
    *error = !how.overwrite && errno == EEXIST
                 ? visible(path) + " exists" + (how.existsHint.empty() ? "" : "; " + how.existsHint)
                 : "cannot write " + visible(path) + ": " + strerror(errno);
    return false;
}

static bool replaceInFolder(int folder, const std::string &name, const std::string &path,
                            const Replacement &how, const std::function<bool(int, std::string *)> &fill,
                            std::string *error)
{
    if (!mayReplace(folder, name, path, how.overwrite, how.existsHint, error))
        return false;
    const sigset_t ending = endingSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    std::string temp;
    int fd = createTemp(folder, tempPrefix(folder, name), &temp);
    if (fd >= 0)
        armSignals(folder, temp);
    else
        *error = "cannot write " + visible(path) + ": " + strerror(errno);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0)
        return false;

    std::string why;
    bool written = fill(fd, &why);
    if (!written)
        close(fd);
    else if (!syncAndClose(fd, how.durable))
        written = false, why = strerror(errno);
    if (!written)
        *error = "cannot write " + visible(path) + ": " + why;
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    bool ok = written && replaceWith(folder, temp, name, path, how, error);
    if (!ok)
        unlinkat(folder, temp.c_str(), 0);
    disarmSignals();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (ok && how.durable && fsync(folder) != 0 && errno != EINVAL && errno != EBADF) {
        *error = visible(path) + " is written, but its folder could not be synced: " + strerror(errno);
        return false;
    }
    return ok;
}

bool replaceFile(const std::string &path, const Replacement &how,
                 const std::function<bool(int fd, std::string *why)> &fill, std::string *error)
{
    std::string folderName, name;
    if (!splitPath(path, &folderName, &name)) {
        *error = "cannot write " + visible(path) + ": it names a folder";
        return false;
    }
    int folder = openFolder(folderName);
    if (folder < 0) {
        *error = "cannot write " + visible(path) + ": " + strerror(errno);
        return false;
    }
    bool ok = replaceInFolder(folder, name, path, how, fill, error);
    close(folder);
    return ok;
}
