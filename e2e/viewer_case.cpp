// SPDX-License-Identifier: BSD-3-Clause
#include "viewer_case.h"

#include <X11/keysym.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

// Builds small ASCII PCD clouds and the load report expected for them, runs the viewer on them in
// an X display, and judges the frames it draws. SetUp opens the desktop; show then starts the run
// and sets window and first, so it must come before key, drag, quitWith or the expect calls. The
// expect calls poll until a frame matches, so a test can send input and check the result with no
// sleep of its own.
const char kTitle[] = "3D Ostravine";

std::string asciiPcd(const std::vector<std::string> &names, const std::vector<std::string> &types,
                     const std::vector<std::string> &rows)
{
    std::ostringstream h;
    // Loops over names alone, so types needs at least as many entries, and each row must already
    // hold one value per name.
    auto each = [&](const char *key, auto part) {
        h << key;
        for (size_t i = 0; i < names.size(); i++)
            h << ' ' << part(i);
        h << '\n';
    };
    h << "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n";
    each("FIELDS", [&](size_t i) { return names[i]; });
    // "F4" is split in two: size 4 here, type F on the next line.
    each("SIZE", [&](size_t i) { return types[i].substr(1); });
    each("TYPE", [&](size_t i) { return types[i].substr(0, 1); });
    each("COUNT", [&](size_t) { return std::string("1"); });
    h << "WIDTH " << rows.size() << "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " << rows.size()
      << "\nDATA ascii\n";
    for (const std::string &r : rows)
        h << r << '\n';
    return h.str();
}

static std::string row(const CloudPoint &p, bool colour)
{
    std::ostringstream s;
    // Streams keep six significant digits by default, so a coordinate that needs more is rounded
    // in the file.
    s << p.x << ' ' << p.y << ' ' << p.z;
    if (colour)
        s << ' ' << p.rgb;
    return s.str();
}

std::string plainPcd(const std::vector<CloudPoint> &cloud)
{
    std::vector<std::string> rows;
    for (const CloudPoint &p : cloud)
        rows.push_back(row(p, false));
    return asciiPcd({"x", "y", "z"}, {"F4", "F4", "F4"}, rows);
}

// The colour field is written as an unsigned integer so that its four
// bytes reach the viewer exactly as given.
std::string colourPcd(const std::vector<CloudPoint> &cloud)
{
    std::vector<std::string> rows;
    for (const CloudPoint &p : cloud)
        rows.push_back(row(p, true));
    return asciiPcd({"x", "y", "z", "rgb"}, {"F4", "F4", "F4", "U4"}, rows);
}

// The field count comes from the spaces: "x y z rgb" has three, which gives 4, so names must be
// parted by exactly one space.
std::string summary(int points, int width, int height, const std::string &fields)
{
    std::ostringstream s;
    s << "Loaded " << points << " data points \n"
      << "in a data vector of " << width << " x " << height << "\n"
      << "with the following fields: " << fields << "\n"
      << "Fields in cloudmsg  " << std::count(fields.begin(), fields.end(), ' ') + 1 << " \n";
    return s.str();
}

void ViewerCase::SetUp()
{
    desktop.reset(new Desktop());
}

// The viewer ends before its folder goes.
void ViewerCase::TearDown()
{
    // Null when the case ended before start was called.
    if (run)
        run->stop();
    run.reset();
    desktop.reset();
}

void ViewerCase::start(const std::vector<std::string> &args)
{
    run.reset(new ViewerRun(QUORVEL_BIN, args, dir));
}

void ViewerCase::show(const std::vector<std::string> &args)
{
    start(args);
    // The callback lets the wait end once the viewer has exited, instead of running the full 15
    // seconds.
    window = desktop->waitForWindow(kTitle, 15, [&] { return !run->running(); });
    // A failed ASSERT returns from this function only; callers wrap show in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_NE(window, 0u) << "no window appeared; output:\n" << run->output() << run->errors();
    ASSERT_TRUE(desktop->waitForSteadyFrame(window, first, 10)) << "the window shows nothing";
}

void ViewerCase::quitWith(unsigned long keysym, bool shift)
{
    desktop->key(window, keysym, shift);
    ASSERT_TRUE(run->waitExit(5)) << "still running after the key";
}

void ViewerCase::drag(int button, int x0, int y0, int x1, int y1, int steps)
{
    desktop->drag(window, button, x0, y0, x1, y1, steps);
}

void ViewerCase::key(unsigned long keysym, bool shift)
{
    desktop->key(window, keysym, shift);
}

// Input takes effect some frames later; a frame that does not match yet
// is looked at again until the time-out.
Frame ViewerCase::expectScene(const std::vector<CloudPoint> &cloud, Mode mode, const View &view)
{
    std::vector<Mark> scene = expectedScene(cloud, mode, view);
    auto shows = [&](const Frame &f) {
        return missingMarks(f, scene, view).empty() && strayPixels(f, scene, view).empty();
    };
    Frame f;
    // On a time-out both checks run again on f, so the failure text lists what is missing or
    // stray; EXPECT still lets the frame be returned.
    if (!desktop->waitForFrame(window, shows, f, 5)) {
        EXPECT_EQ(missingMarks(f, scene, view), "");
        EXPECT_EQ(strayPixels(f, scene, view), "");
    }
    return f;
}

Frame ViewerCase::expectFrame(const Frame &wanted)
{
    Frame f;
    bool same = desktop->waitForFrame(window, [&](const Frame &g) { return g == wanted; }, f, 5);
    EXPECT_TRUE(same) << f.differences(wanted) << " pixels differ from the frame expected";
    return f;
}
