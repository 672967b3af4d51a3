// SPDX-License-Identifier: BSD-3-Clause
#include "desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <vector>

#include "clock.h"

// Black and unreadable pixels both count as nothing shown, and a frame without pixels is blank
// too. waitForFrame relies on this to keep waiting while a window is still empty.
bool Frame::blank() const
{
    for (uint32_t p : px)
        if (p != 0 && p != unknown)
            return false;
    return true;
}

size_t Frame::differences(const Frame &o) const
{
    // Besides defining the answer for unequal sizes, this keeps the loop below from indexing past
    // the end of the smaller frame. 800 x 600 against 1000 x 700 gives 700000.
    if (width != o.width || height != o.height)
        return px.size() > o.px.size() ? px.size() : o.px.size();
    size_t n = 0;
    for (size_t i = 0; i < px.size(); i++)
        n += px[i] != o.px[i];
    return n;
}

// A window that goes away between two requests must not end the test
// process, which Xlib's default handler would do.
static int ignoreXError(Display *, XErrorEvent *)
{
    // Xlib ignores this value. The failed request shows up instead as a zero or null result of the
    // call that made it.
    return 0;
}

// Input goes only to an X server started for these tests (testing/own_x.sh
// marks it), never to a user's desktop that DISPLAY happens to name.
static void requireOwnServer()
{
    const char *own = getenv("QUORVEL_OWN_X"), *display = getenv("DISPLAY");
    // The names are compared as text, so ":5" and ":5.0" count as different servers.
    if (!own || !display || strcmp(own, display) != 0)
        throw std::runtime_error("DISPLAY is not a server of the tests' own: run them through "
                                 "ctest or testing/own_x.sh");
}

Desktop::Desktop()
{
    requireOwnServer();
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_)
        throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
    int ev, err, major, minor;
    if (!XTestQueryExtension(dpy_, &ev, &err, &major, &minor))
        throw std::runtime_error("the X server lacks the XTEST extension");
    // The handler applies to the whole process, not just to this connection.
    XSetErrorHandler(ignoreXError);
    // Selecting on the root reports maps of its direct children, which pump counts.
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    // The round trip makes the selection take effect before the constructor returns, so a window
    // mapped afterwards cannot go uncounted.
    XSync(dpy_, False);
}

Desktop::~Desktop()
{
    XCloseDisplay(dpy_);
}

// Reads the events that have arrived, waiting up to `waitMs` for the first.
void Desktop::pump(int waitMs)
{
    XFlush(dpy_);
    // Events may already sit in Xlib's own queue, where poll on the socket would not see them;
    // hence XPending first.
    if (!XPending(dpy_) && waitMs > 0) {
        pollfd p = {ConnectionNumber(dpy_), POLLIN, 0};
        poll(&p, 1, waitMs);
    }
    while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == MapNotify)
            maps_++;
    }
}

int Desktop::mapsSeen()
{
    // After this round trip the events of all maps the server has already handled are queued here,
    // so pump need not wait.
    XSync(dpy_, False);
    pump(0);
    return maps_;
}

std::string Desktop::title(Window w)
{
    Atom netName = XInternAtom(dpy_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    std::string name;
    // The length is in 32-bit units, so up to 4096 bytes are read. A missing property still
    // returns Success, with n at 0.
    if (XGetWindowProperty(dpy_, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after,
                           &data) == Success && data && n > 0)
        name.assign((const char *)data, n);
    if (data)
        XFree(data);
    if (!name.empty())
        return name;
    // Windows without a UTF-8 name fall back to WM_NAME; with neither, the result is empty.
    char *wmName = nullptr;
    if (XFetchName(dpy_, w, &wmName) && wmName) {
        name = wmName;
        XFree(wmName);
    }
    return name;
}

WindowGeometry Desktop::geometry(Window w)
{
    WindowGeometry g;
    XWindowAttributes a;
    // A window that has gone yields the default geometry, not viewable and of zero size.
    if (!XGetWindowAttributes(dpy_, w, &a))
        return g;
    Window child;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame; capture needs it relative to the root.
    XTranslateCoordinates(dpy_, w, a.root, 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    g.viewable = a.map_state == IsViewable;
    return g;
}

// Depth-first walk; under a window manager the viewer's window sits
// inside a frame, without one it is a child of the root.
Window Desktop::findViewable(Window under, const std::string &wanted)
{
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, under, &root, &parent, &kids, &n))
        return 0;
    // Copying the list lets Xlib's memory be freed before the recursion and the early returns.
    std::vector<Window> children(kids, kids + n);
    if (kids)
        XFree(kids);
    for (Window c : children) {
        if (title(c) == wanted && geometry(c).viewable)
            return c;
        if (Window found = findViewable(c, wanted))
            return found;
    }
    return 0;
}

Window Desktop::waitForWindow(const std::string &wanted, double seconds,
                              const std::function<bool()> &giveUp)
{
    Deadline deadline(seconds);
    // maps_ is never negative, so the first pass always walks the tree and finds a window mapped
    // before this call.
    int checkedAt = -1;
    while (!deadline.passed()) {
        // The tree is walked again only after a new map.
        if (maps_ != checkedAt) {
            checkedAt = maps_;
            if (Window w = findViewable(DefaultRootWindow(dpy_), wanted))
                return w;
        }
        if (giveUp())
            return 0;
        pump(20);
    }
    return 0;
}

Frame Desktop::capture(Window w)
{
    Frame f;
    WindowGeometry g = geometry(w);
    if (!g.viewable)
        return f;
    f.width = g.width;
    f.height = g.height;
    f.px.assign((size_t)g.width * g.height, Frame::unknown);
    // Only the part on the screen can be read back.
    int sw = DisplayWidth(dpy_, DefaultScreen(dpy_));
    int sh = DisplayHeight(dpy_, DefaultScreen(dpy_));
    // The readable part in window coordinates, ends exclusive. On a screen 1280 wide, an 800 wide
    // window at x -50 gives 50 to 800, and at x 600 it gives 0 to 680.
    int x0 = g.x < 0 ? -g.x : 0, y0 = g.y < 0 ? -g.y : 0;
    int x1 = g.x + g.width > sw ? sw - g.x : g.width;
    int y1 = g.y + g.height > sh ? sh - g.y : g.height;
    if (x1 <= x0 || y1 <= y0)
        return f;
    // The server rejects a rectangle that reaches off the screen, hence the clipping above.
    XImage *img = XGetImage(dpy_, w, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    if (!img)
        return Frame();
    bool rgb888 = img->red_mask == 0xff0000 && img->green_mask == 0xff00 && img->blue_mask == 0xff;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            unsigned long p = XGetPixel(img, x - x0, y - y0);
            // The image starts at x0, y0 but the frame at the window's corner. The mask drops bits
            // above the colour, so that a pixel cannot be mistaken for `unknown`.
            f.px[(size_t)y * f.width + x] = rgb888 ? (uint32_t)(p & 0xffffff) : Frame::unknown;
        }
    XDestroyImage(img);
    return f;
}

bool Desktop::waitForFrame(Window w, const std::function<bool(const Frame &)> &wanted,
                           Frame &out, double seconds)
{
    Deadline deadline(seconds);
    Frame last = capture(w);
    while (!deadline.passed()) {
        napMs(30);
        Frame now = capture(w);
        if (now == last && !now.blank()) {
            // Stored before `wanted` is asked, so a rejected frame still reaches the caller. If no
            // frame was ever steady, `out` is left untouched.
            out = now;
            if (wanted(now))
                return true;
        }
        last = std::move(now);
    }
    return false;
}

bool Desktop::waitForSteadyFrame(Window w, Frame &out, double seconds)
{
    return waitForFrame(w, [](const Frame &) { return true; }, out, seconds);
}

void Desktop::pointerTo(Window w, int x, int y)
{
    int rx, ry;
    Window child;
    // XTest takes screen positions, so the window's coordinates are translated first.
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy_, -1, rx, ry, CurrentTime);
    XFlush(dpy_);
}

void Desktop::button(int number, bool down)
{
    XTestFakeButtonEvent(dpy_, number, down, CurrentTime);
    XFlush(dpy_);
}

void Desktop::drag(Window w, int number, int x0, int y0, int x1, int y1, int steps)
{
    pointerTo(w, x0, y0);
    button(number, true);
    // Multiplying before dividing makes the last step land exactly on the end point: y 400 to 300
    // in 5 steps gives 380, 360, 340, 320, 300.
    for (int i = 1; i <= steps; i++)
        pointerTo(w, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    button(number, false);
    XSync(dpy_, False);
}

void Desktop::key(Window w, unsigned long keysym, bool shift)
{
    WindowGeometry g = geometry(w);
    pointerTo(w, g.width / 2, g.height / 2);  // without a window manager, focus follows the pointer
    KeyCode shiftCode = XKeysymToKeycode(dpy_, XK_Shift_L);
    // A keycode names a key, not a letter's case, so a capital also needs `shift`.
    KeyCode code = XKeysymToKeycode(dpy_, keysym);
    if (shift)
        XTestFakeKeyEvent(dpy_, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(dpy_, shiftCode, False, CurrentTime);
    XSync(dpy_, False);
}

bool Desktop::resize(Window w, int width, int height, double seconds)
{
    XResizeWindow(dpy_, w, width, height);
    Deadline deadline(seconds);
    while (!deadline.passed()) {
        XSync(dpy_, False);
        WindowGeometry g = geometry(w);
        // Only the size the server reports counts, since a window manager may delay or alter the
        // request. The client may not have redrawn yet when this returns true.
        if (g.width == width && g.height == height)
            return true;
        pump(20);
    }
    return false;
}
