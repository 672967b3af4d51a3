// SPDX-License-Identifier: BSD-3-Clause
// The X server as a user meets it: windows found by title, input sent
// through XTest, and what a window shows read back with XGetImage.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a window shows, as 0xRRGGBB per pixel, row 0 at the top. Pixels
// that lie off the screen cannot be read and hold `unknown`.
struct Frame {
    static constexpr uint32_t unknown = 0xff000000u;
    int width = 0, height = 0;
    std::vector<uint32_t> px;

    uint32_t at(int x, int y) const { return px[(size_t)y * width + x]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    bool operator==(const Frame &o) const
    {
        return width == o.width && height == o.height && px == o.px;
    }
    bool operator!=(const Frame &o) const { return !(*this == o); }
    bool blank() const;
    // Number of pixels that differ (all of them when the sizes differ).
    size_t differences(const Frame &o) const;
};

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

class Desktop {
public:
    Desktop();  // the tests' own display (testing/own_x.sh); throws on any other
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    // Waits for a window with this title to be mapped; 0 when `seconds`
    // pass or `giveUp` says so first.
    Window waitForWindow(const std::string &title, double seconds,
                         const std::function<bool()> &giveUp);
    // Top-level windows mapped since this object was made.
    int mapsSeen();
    std::string title(Window w);
    WindowGeometry geometry(Window w);

    Frame capture(Window w);
    // Waits for a steady frame (two captures in a row agree and show
    // something) that is `wanted`. `out` gets the last steady frame, so
    // that a caller can say what was wrong with it after a time-out.
    bool waitForFrame(Window w, const std::function<bool(const Frame &)> &wanted, Frame &out,
                      double seconds);
    bool waitForSteadyFrame(Window w, Frame &out, double seconds);

    // Input, in window coordinates (x from the left, y from the top).
    void pointerTo(Window w, int x, int y);
    void button(int number, bool down);
    void drag(Window w, int number, int x0, int y0, int x1, int y1, int steps);
    void key(Window w, unsigned long keysym, bool shift = false);

    // Resizes the window and waits until the server reports the new size.
    bool resize(Window w, int width, int height, double seconds);

private:
    void pump(int waitMs);
    Window findViewable(Window under, const std::string &title);

    Display *dpy_;
    int maps_ = 0;
};
