// SPDX-License-Identifier: BSD-3-Clause
// Starts a program, watches the X screen until at least MIN pixels are
// lit (not black), which is when the program's window shows its cloud,
// then lets it run SETTLE seconds, samples its resident memory, and ends
// it with SIGTERM.
//
//   first_frame [-m MIN] [-s SETTLE] [-t TIMEOUT] -- COMMAND ARGS...
//
// Prints first_frame_s, settled_rss_kb (VmRSS after the settle time),
// rss_max_kb (the highest VmRSS sampled) and hwm_kb (VmHWM) as name=value
// lines. When COMMAND is a wrapper such as /usr/bin/time, the memory is
// that of the wrapper's last descendant, the program itself. The screen
// must be black before the start (Xvfb -br). Exits 1 when no frame
// appears in time.
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

static double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static void pause_ms(int ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Number of pixels of the root window whose colour is not black.
static long litPixels(Display *dpy)
{
    Window root = DefaultRootWindow(dpy);
    int w = DisplayWidth(dpy, DefaultScreen(dpy)), h = DisplayHeight(dpy, DefaultScreen(dpy));
    XImage *img = XGetImage(dpy, root, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img)
        return 0;
    long lit = 0;
    if (img->bits_per_pixel == 32) {
        for (int y = 0; y < h; y++) {
            const uint32_t *row = (const uint32_t *)(img->data + (long)y * img->bytes_per_line);
            for (int x = 0; x < w; x++)
                lit += (row[x] & 0xffffff) != 0;
        }
    } else {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                lit += XGetPixel(img, x, y) != 0;
    }
    XDestroyImage(img);
    return lit;
}

// The first child of pid listed in /proc, or 0.
static pid_t childOf(pid_t pid)
{
    DIR *d = opendir("/proc");
    if (!d)
        return 0;
    pid_t found = 0;
    for (struct dirent *e; !found && (e = readdir(d));) {
        pid_t p = atoi(e->d_name);
        if (p <= 0)
            continue;
        char path[64], buf[512];
        snprintf(path, sizeof path, "/proc/%d/stat", p);
        FILE *f = fopen(path, "r");
        if (!f)
            continue;
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = 0;
        const char *close = strrchr(buf, ')');
        int ppid;
        if (close && sscanf(close + 2, "%*c %d", &ppid) == 1 && ppid == pid)
            found = p;
    }
    closedir(d);
    return found;
}

static pid_t lastDescendant(pid_t pid)
{
    for (pid_t c; (c = childOf(pid)) != 0;)
        pid = c;
    return pid;
}

// A "VmRSS:" style line of /proc/PID/status, in kB, or -1.
static long statusKb(pid_t pid, const char *key)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    long kb = -1;
    size_t len = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, len) == 0 && line[len] == ':')
            kb = atol(line + len + 1);
    fclose(f);
    return kb;
}

static bool exited(pid_t child)
{
    int status;
    return waitpid(child, &status, WNOHANG) == child;
}

static void usage()
{
    fprintf(stderr, "usage: first_frame [-m MIN] [-s SETTLE] [-t TIMEOUT] -- COMMAND ARGS...\n");
    exit(2);
}

struct Options {
    long minLit = 1000;
    double settle = 2.0, timeout = 300.0;
    char **command = nullptr;
};

static Options parseOptions(int argc, char **argv)
{
    Options o;
    int opt;
    while ((opt = getopt(argc, argv, "m:s:t:")) != -1) {
        switch (opt) {
        case 'm': o.minLit = atol(optarg); break;
        case 's': o.settle = atof(optarg); break;
        case 't': o.timeout = atof(optarg); break;
        default: usage();
        }
    }
    if (optind >= argc)
        usage();
    o.command = argv + optind;
    return o;
}

// The window of a program that has just ended may still be on the screen
// for a moment: waits up to 10 s for the screen to go black.
static bool waitForBlackScreen(Display *dpy)
{
    for (double wait = now() + 10; litPixels(dpy) != 0; pause_ms(20))
        if (now() > wait)
            return false;
    return true;
}

static pid_t startCommand(char **command)
{
    pid_t child = fork();
    if (child == 0) {
        dup2(2, 1);  // the program's output goes with this tool's messages
        execvp(command[0], command);
        _exit(127);
    }
    return child;
}

// Whether minLit pixels were lit before the child ended or the time ran out.
static bool waitForFirstFrame(Display *dpy, pid_t child, long minLit, double start, double timeout)
{
    while (litPixels(dpy) < minLit) {
        if (exited(child) || now() - start > timeout)
            return false;
        pause_ms(5);
    }
    return true;
}

struct Memory {
    long settled = -1, rssMax = -1, hwm = -1;
};

// VmRSS sampled every 50 ms for settle seconds, then VmHWM.
static Memory sampleMemory(pid_t prog, double settle)
{
    Memory m;
    for (double end = now() + settle; now() < end;) {
        long kb = statusKb(prog, "VmRSS");
        if (kb > m.rssMax)
            m.rssMax = kb;
        m.settled = kb;
        pause_ms(50);
    }
    m.hwm = statusKb(prog, "VmHWM");
    return m;
}

int main(int argc, char **argv)
{
    Options o = parseOptions(argc, argv);
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        fprintf(stderr, "first_frame: no X display\n");
        return 2;
    }
    if (!waitForBlackScreen(dpy)) {
        fprintf(stderr, "first_frame: the screen is not black before the start\n");
        return 2;
    }

    double start = now();
    pid_t child = startCommand(o.command);
    bool shown = waitForFirstFrame(dpy, child, o.minLit, start, o.timeout);
    double firstFrame = now() - start;
    if (!shown) {
        fprintf(stderr, "first_frame: no frame with %ld lit pixels\n", o.minLit);
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return 1;
    }

    pid_t prog = lastDescendant(child);
    Memory m = sampleMemory(prog, o.settle);
    kill(prog, SIGTERM);
    waitpid(child, nullptr, 0);
    printf("first_frame_s=%.3f\nsettled_rss_kb=%ld\nrss_max_kb=%ld\nhwm_kb=%ld\n", firstFrame,
           m.settled, m.rssMax, m.hwm);
    return 0;
}
