// SPDX-License-Identifier: BSD-3-Clause
// --show (show.h): the converted cloud handed to the viewer in a file in
// memory, and the wait for the viewer, every ending signal passed on.
#include "show.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "quoting.h"

// The quorvel in the folder of this program's own file: build/ in the
// build tree, /usr/bin once installed.
static bool findViewer(std::string &viewer, std::string *why)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        *why = std::string("--show: cannot find this program's own file: ") + strerror(errno);
        return false;
    }
    self[n] = 0;
    viewer = std::string(dirname(self)) + "/quorvel";
    if (access(viewer.c_str(), X_OK) != 0) {
        *why = "--show: no viewer " + visible(viewer) + ": " + strerror(errno);
        return false;
    }
    return true;
}

// Whether the signal's default action ends the process (Term or Core in
// signal(7)): every one, real-time ones included, but these.
static bool endsByDefault(int sig)
{
    for (int other : {SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH})
        if (sig == other)
            return false;
    return true;
}

static bool ignored(int sig)
{
    struct sigaction action;
    return sigaction(sig, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) &&
           action.sa_handler == SIG_IGN;
}

// The signals that would end this program while it waits for the viewer:
// held from before the viewer starts until it ends, so that each is passed
// on to it.
// Not SIGKILL, which nothing holds, nor one ignored (SIGPIPE, say), which
// ends nothing; the C library refuses those it keeps for itself. A fault
// while they are held still ends the process at once, as the kernel does.
static sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && endsByDefault(sig) && !ignored(sig))
            sigaddset(&set, sig);
    return set;
}

// An ending signal that came while they were held, or 0.
static int heldStop(const sigset_t &ending)
{
    sigset_t pending;
    sigpending(&pending);
    for (int sig = 1; sig < NSIG; sig++)
        if (sigismember(&ending, sig) == 1 && sigismember(&pending, sig) == 1)
            return sig;
    return 0;
}

// Waits for the viewer, passing on to it every ending signal this program
// gets meanwhile (a terminal's Ctrl-C reaches both); SIGCHLD says that it
// ended. Returns its wait status.
static int waitForViewer(pid_t pid, const sigset_t &signals)
{
    for (;;) {
        int status;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return -1;
        siginfo_t info;
        int sig = sigwaitinfo(&signals, &info);
        if (sig > 0 && sig != SIGCHLD)
            kill(pid, sig);
    }
}

// Starts the viewer on the file in memory, by the name it has in the
// viewer's own process, with the signals as they were, and waits for it;
// the signals stay held here, to be passed on. The viewer's wait status,
// or -1 when it could not be started.
static int runViewer(const std::string &viewer, int cloudFile, const sigset_t &before,
                     const sigset_t &held, int errorFile)
{
    const std::string path = "/proc/self/fd/" + std::to_string(cloudFile);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (errorFile >= 0)
            dup2(errorFile, 2);
        fcntl(cloudFile, F_SETFD, 0);  // the one file the viewer keeps open across exec
        execl(viewer.c_str(), viewer.c_str(), path.c_str(), (char *)nullptr);
        fprintf(stderr, "quorvel-prep: cannot start %s: %s\n", visible(viewer).c_str(), strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        fprintf(stderr, "quorvel-prep: cannot start %s: %s\n", visible(viewer).c_str(), strerror(errno));
        return -1;
    }
    return waitForViewer(pid, held);
}

// Where the viewer's standard error goes when the desktop is to be told
// of its failure: a file in memory, so that its last line can be quoted;
// -1 to leave it on this program's own.
static int viewerErrorFile(bool kept)
{
    return kept ? memfd_create("quorvel-viewer-stderr", MFD_CLOEXEC) : -1;
}

// What the viewer wrote to the file, passed on to this program's standard
// error, and its last line, made visible and cut to a notification's
// length: the viewer's own reason, the file in memory called by the
// input's name.
static std::string viewerReason(int errorFile, int cloudFile, const std::string &input)
{
    if (errorFile < 0)
        return "";
    std::string text;
    char block[4096];
    for (uint64_t at = 0;;) {
        ssize_t got = readAt(errorFile, block, sizeof block, at);
        if (got <= 0)
            break;
        text.append(block, (size_t)got), at += (uint64_t)got;
        if (text.size() > (1u << 20))
            text.erase(0, text.size() - (64u << 10));  // only its end is said
    }
    close(errorFile);
    if (!text.empty() && fwrite(text.data(), 1, text.size(), stderr) != text.size())
        return "";
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::string last = text.substr(text.find_last_of('\n') + 1);
    const std::string byNumber = "/proc/self/fd/" + std::to_string(cloudFile);
    for (size_t at; (at = last.find(byNumber)) != std::string::npos;)
        last.replace(at, byNumber.size(), input);
    last = visible(last);
    return last.size() > 200 ? last.substr(0, 200) + "..." : last;
}

// The status a shell gives a command that ended so.
static int exitStatus(int waitStatus)
{
    if (waitStatus == -1)
        return 1;
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}

// The converter lets go of the cloud it made once the copy is made:
// while the user looks, only the viewer holds the points, and the process
// that waits for it (to pass signals on, to clean up, to tell the desktop
// of a failure) holds little more than its code. The heap's free pages go
// back to the system too, not only the cloud's own mapping.
static void letGoOf(pcl::PCLPointCloud2 &cloud)
{
    cloud = pcl::PCLPointCloud2();
    malloc_trim(0);
}

// The name of the file in memory, which /proc and the viewer's messages
// show: the input's, ending in .pcd, cut short to the 249 bytes such a
// name may have, between UTF-8 characters unless the name has no such
// place.
static std::string shownName(const std::string &in)
{
    std::string base = in.substr(in.find_last_of('/') + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        base.erase(dot);
    const std::string extension = ".pcd";
    const size_t most = 249 - extension.size();
    size_t keep = std::min(base.size(), most), cut = keep;
    while (cut > 0 && cut < base.size() && ((unsigned char)base[cut] & 0xC0) == 0x80)
        cut--;
    base.erase(cut > 0 ? cut : keep);
    return base + extension;
}

// The copy is made in memory (memfd_create), not in a temporary folder:
// written by slices on threads at memory speed, nothing goes to a disk,
// and nothing is left behind whatever ends this program, SIGKILL
// included, since the file goes when the last process holding it ends.
// The viewer opens it as any file, by its /proc/self/fd name.
static int copyInMemory(const pcl::PCLPointCloud2 &cloud, const ShowRequest &r, std::string *why)
{
    int fd = memfd_create(shownName(r.input).c_str(), MFD_CLOEXEC);
    if (fd < 0) {
        *why = std::string("--show: cannot make a file in memory: ") + strerror(errno);
        return -1;
    }
    if (!writeCloudOnto(fd, cloud, r.encoding, why)) {
        *why = "--show: cannot write the copy in memory: " + *why;
        close(fd);
        return -1;
    }
    return fd;
}

bool showCloud(pcl::PCLPointCloud2 &cloud, const ShowRequest &r, ShowResult &result, std::string *why)
{
    std::string viewer;
    if (!findViewer(viewer, why))
        return false;
    sigset_t ending = endingSignals(), held = ending, before;
    sigaddset(&held, SIGCHLD);
    sigprocmask(SIG_BLOCK, &held, &before);
    const int cloudFile = copyInMemory(cloud, r, why);
    letGoOf(cloud);
    if (cloudFile < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return false;
    }
    if (r.whenWritten)
        r.whenWritten();
    const int stop = heldStop(ending);
    const int errorFile = stop ? -1 : viewerErrorFile(r.keepViewerErrors);
    const int viewerStatus = stop ? 0 : runViewer(viewer, cloudFile, before, held, errorFile);
    result.reason = viewerReason(errorFile, cloudFile, r.input);
    close(cloudFile);
    result.status = stop ? 128 + stop : exitStatus(viewerStatus);
    // A viewer ended by a signal passed on to it did what it was told.
    const bool told = WIFSIGNALED(viewerStatus) && sigismember(&ending, WTERMSIG(viewerStatus));
    result.viewerFailed = !stop && result.status != 0 && !told;
    return true;
}
