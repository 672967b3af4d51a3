// SPDX-License-Identifier: BSD-3-Clause
// Start-up, keyboard, menu, reshape, mouse and one frame of the viewer,
// run in this process on the X server in DISPLAY with a real GL context.
#include "test_support.h"

#include <math.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include "arcball.h"
#include "bare_frame.h"
#include "drag_table.h"
#include "run_program.h"

namespace {

// ---- start-up, in a child process ----

// Runs the program in directory dir with args after its name, with no
// display, for its exit status and standard output. Without a display a
// window cannot open, so these tests see what the program prints and its
// status; that no window opens on a failed load is the end-to-end tests'
// to see (e2e Refuses), on a real X server.
RunResult runMain(const std::string &dir, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {QUORVEL};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    o.cwd = dir;
    o.unsetEnv = {"DISPLAY"};
    return runProgram(argv, o);
}

// Two fields: the file loads and is then refused before any window, so
// the summary shows which file was read.
std::string twoFieldCloud(const std::string &name, int points)
{
    std::string body;
    for (int i = 0; i < points; i++)
        body += "1 2\n";
    return writeFixture(name, "VERSION 0.7\nFIELDS x y\nSIZE 4 4\nTYPE F F\nCOUNT 1 1\nWIDTH " +
                                  std::to_string(points) + "\nHEIGHT 1\nPOINTS " +
                                  std::to_string(points) + "\nDATA ascii\n" + body);
}

std::string refusedSummary(int points)
{
    return "Loaded " + std::to_string(points) + " data points \nin a data vector of " +
           std::to_string(points) + " x 1\nwith the following fields: x y\n"
           "Fields in cloudmsg  2 \nERROR PCD->fields option not yet implemented\n";
}

TEST(StartUp, FailedLoadEndsWithStatusOne)
{
    RunResult r = runMain(scratchDir(), {"no_such_file.pcd"});
    EXPECT_EQ(1, r.status()) << r;
    EXPECT_EQ("test error\n", r.out);
}

TEST(StartUp, WithoutArgumentsTheDefaultFileLoads)
{
    std::string dir = scratchDir() + "/default";
    mkdir(dir.c_str(), 0700);
    twoFieldCloud("default/test_pcd.pcd", 7);
    RunResult r = runMain(dir, {});
    EXPECT_EQ(1, r.status()) << r;
    EXPECT_EQ(refusedSummary(7), r.out);
}

TEST(StartUp, OnlyTheFirstArgumentCounts)
{
    std::string first = twoFieldCloud("first.pcd", 5);
    RunResult r = runMain(scratchDir(), {first, "no_such_file.pcd", "-display", ":99"});
    EXPECT_EQ(1, r.status()) << r;
    EXPECT_EQ(refusedSummary(5), r.out);
}

TEST(StartUp, NamesLongerThanAPathAreRefusedUncopied)
{
    std::string longest(PATH_MAX - 1, 'a'), tooLong(PATH_MAX, 'a');
    RunResult r = runMain(scratchDir(), {tooLong});
    EXPECT_EQ(1, r.status()) << r;
    EXPECT_EQ("ERROR file name longer than " + std::to_string(PATH_MAX - 1) + " characters\n",
              r.out);
    // One character less fits, and is an ordinary missing file.
    r = runMain(scratchDir(), {longest});
    EXPECT_EQ(1, r.status()) << r;
    EXPECT_EQ("test error\n", r.out);
}

// ---- keys and menu ----

// The paths that end the process run as death tests, in a child that
// ends with a status of its own when the call returns instead. The
// program is started afresh for the child: the GL stack runs threads of
// its own and the X connection is not to be shared with a fork. A path
// that must return and ends the process instead fails its test through
// the launcher (testing/gtest_case.sh).
const int kReturned = 97;

class Quit : public ::testing::TestWithParam<unsigned char> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(Quit, KeyEndsWithStatusZero)
{
    EXPECT_EXIT((keyboard(GetParam(), 10, 10), exit(kReturned)), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, Quit, ::testing::Values(27, 'q', 'Q'));

TEST(Menu, SevenEndsWithStatusZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((Menu(7), exit(kReturned)), ::testing::ExitedWithCode(0), "");
}

TEST(Menu, OtherEntriesReturn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int sel : {0, 6, 8, -7})
        EXPECT_EXIT((Menu(sel), exit(kReturned)), ::testing::ExitedWithCode(kReturned), "") << "entry " << sel;
}

TEST(Keys, HResetsDepthAndOthersChangeNothing)
{
    for (unsigned char key : {'h', 'H'}) {
        depth = 12.5f;
        keyboard(key, 0, 0);
        EXPECT_EQ(-3.0f, depth);
    }
    for (unsigned char key : {'a', 'j', ' ', '\r', 'x', '\0', '\xff'}) {
        depth = 1.25f;
        keyboard(key, 0, 0);
        EXPECT_EQ(1.25f, depth) << (int)key;
    }
}

// ---- depth drags ----

class DepthDrag : public ::testing::Test {
protected:
    void SetUp() override
    {
        depth = initdepth;
        arcballState = 0;
        initYMouseCoord = 0;
    }
};

struct DepthCase {
    int from;
    std::vector<int> moves;
    double want;
};

class DepthSteps : public DepthDrag, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DepthSteps, EachMotionStepsByATenthRoundedToSingle)
{
    const DepthCase &c = GetParam();
    OnButtonDown(GLUT_RIGHT_BUTTON, GLUT_DOWN, 100, c.from);
    for (int y : c.moves)
        OnMouseMove(100, y);
    EXPECT_EQ((float)c.want, depth);
    EXPECT_EQ(c.want, (double)depth);
}

std::vector<int> upward(int n)
{
    std::vector<int> ys;
    for (int i = 1; i <= n; i++)
        ys.push_back(300 - i);
    return ys;
}

INSTANTIATE_TEST_SUITE_P(Table, DepthSteps,
                         ::testing::Values(DepthCase{300, {250}, -2.9000000953674316},
                                           DepthCase{300, {301}, -3.0999999046325684},
                                           DepthCase{300, {300, 300}, -3.0},
                                           DepthCase{300, upward(10), -2.0000009536743164},
                                           DepthCase{300, upward(30), -6.124377023297711e-07}));

TEST_F(DepthDrag, OnlyYCountsAndHPutsItBack)
{
    OnButtonDown(GLUT_RIGHT_BUTTON, GLUT_DOWN, 100, 300);
    OnMouseMove(400, 300);
    EXPECT_EQ(-3.0f, depth);
    for (int y = 299; y > 280; y--)
        OnMouseMove(100, y);
    EXPECT_NE(-3.0f, depth);
    keyboard('h', 0, 0);
    EXPECT_EQ(-3.0f, depth);
}

TEST_F(DepthDrag, MiddleButtonStartsFromTheLastRecordedY)
{
    // Nothing recorded yet: the first motion compares with 0.
    OnButtonDown(GLUT_MIDDLE_BUTTON, GLUT_DOWN, 50, 200);
    OnMouseMove(50, 200);
    EXPECT_EQ((float)(-3.0 - 0.1), depth);
    EXPECT_EQ(200, initYMouseCoord);
}

TEST_F(DepthDrag, LeftButtonTurnsInsteadOfMoving)
{
    OnButtonDown(GLUT_RIGHT_BUTTON, GLUT_DOWN, 100, 300);
    OnButtonDown(GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 300);
    EXPECT_EQ(1, arcballState);
    OnMouseMove(100, 200);
    EXPECT_EQ(-3.0f, depth);
    EXPECT_EQ(300, initYMouseCoord);
    OnButtonDown(GLUT_LEFT_BUTTON, GLUT_UP, 100, 200);
    EXPECT_EQ(0, arcballState);
    OnMouseMove(100, 250); // measured from 300, recorded before the turn
    EXPECT_EQ((float)(-3.0 + 0.1), depth);
    EXPECT_EQ(800, width);
}

// ---- reshape and frames, in a real window ----

// The viewer's window, made as main makes it by the first test that
// draws, with the loop pumped until the X server has mapped it.
bool exposed = false;

void showWindow()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    holdXServer();
    int argc = 1;
    char name[] = "viewer_test";
    char *argv[] = {name, nullptr};
    glutInitWindowSize(800, 600);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glArcballReset();
    glutCreateWindow("3D Ostravine");
    glutDisplayFunc([] { exposed = true; });
    glutReshapeFunc(OnSize);
    glEnable(GL_DEPTH_TEST);
    // Pixels of a window that is not mapped yet are never drawn.
    for (int i = 0; i < 10000 && !exposed; i++) {
        glutMainLoopEvent();
        usleep(1000);
    }
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream &operator<<(std::ostream &os, const Rgb &c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

const Rgb kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

// The frame just drawn, bottom row first. Mesa's software renderer
// copies the back buffer to the window on a swap and keeps it, so the
// back buffer still holds the frame.
class Frame {
public:
    Frame() : px_(800 * 600 * 3)
    {
        glFinish();
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 800, 600, GL_RGB, GL_UNSIGNED_BYTE, px_.data());
    }
    Rgb at(int x, int y) const
    {
        const unsigned char *p = &px_[3 * (y * 800 + x)];
        return {p[0], p[1], p[2]};
    }
    // Whether colour c appears within r pixels of (x, y).
    bool near(int x, int y, Rgb c, int r = 1) const
    {
        for (int j = y - r; j <= y + r; j++)
            for (int i = x - r; i <= x + r; i++)
                if (i >= 0 && i < 800 && j >= 0 && j < 600 && at(i, j) == c)
                    return true;
        return false;
    }
    size_t differences(const Frame &o) const
    {
        size_t n = 0;
        for (size_t i = 0; i < px_.size(); i += 3)
            n += memcmp(&px_[i], &o.px_[i], 3) != 0;
        return n;
    }
    size_t count(Rgb c) const
    {
        size_t n = 0;
        for (int y = 0; y < 600; y++)
            for (int x = 0; x < 800; x++)
                n += at(x, y) == c;
        return n;
    }

private:
    std::vector<unsigned char> px_;
};

// Where an eye-space point lands in the window, by the projection in force.
void project(double x, double y, double z, int *wx, int *wy)
{
    GLdouble proj[16], id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GLint vp[4];
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetIntegerv(GL_VIEWPORT, vp);
    GLdouble ox, oy, oz;
    gluProject(x, y, z, id, proj, vp, &ox, &oy, &oz);
    *wx = (int)floor(ox);
    *wy = (int)floor(oy);
}

class Scene : public ::testing::Test {
protected:
    void SetUp() override
    {
        showWindow();
        ASSERT_TRUE(exposed) << "the window was never shown";
        OnSize(800, 600);
        ASSERT_EQ("", drainGlErrors()) << "GL errors by the reshape to 800x600";
        glArcballReset();
        depth = initdepth;
        displayPoints = 1;
    }
    // Whatever else the case called (reading pixels, the bare frame).
    void TearDown() override { EXPECT_EQ("", drainGlErrors()) << "GL errors in the case"; }
    void show(std::vector<float> pts, int color)
    {
        pts_ = std::move(pts);
        ptsData = pts_.data();
        cloudColor = color;
        NoPt3D = (GLint)(pts_.size() / (color > 0 ? 4 : 3));
        RenderScene();
        ASSERT_EQ("", drainGlErrors()) << "GL errors in the frame";
    }
    static float packed(unsigned char b0, unsigned char b1, unsigned char b2)
    {
        unsigned char bytes[4] = {b0, b1, b2, 0};
        float f;
        memcpy(&f, bytes, 4);
        return f;
    }
    std::vector<float> pts_;
};

TEST_F(Scene, ReshapeSetsViewportProjectionAndModelview)
{
    GLint vp[4], mode;
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(0, vp[0]);
    EXPECT_EQ(0, vp[1]);
    EXPECT_EQ(800, vp[2]);
    EXPECT_EQ(600, vp[3]);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(GL_MODELVIEW, mode);
    GLint buffer;
    glGetIntegerv(GL_DRAW_BUFFER, &buffer);
    EXPECT_EQ(GL_BACK, buffer);

    double f = 1.0 / tan(M_PI / 8); // 45 degrees vertical
    GLdouble p[16];
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    EXPECT_NEAR(f / (800.0 / 600.0), p[0], 1e-6);
    EXPECT_NEAR(f, p[5], 1e-6);
    EXPECT_NEAR(-101.0 / 99.0, p[10], 1e-6);
    EXPECT_NEAR(-200.0 / 99.0, p[14], 1e-6);
}

TEST_F(Scene, ZeroSizedWindowsKeepAFiniteViewAndATurningArcball)
{
    for (auto size : {std::make_pair(800, 0), std::make_pair(0, 600), std::make_pair(0, 0)}) {
        OnSize(size.first, size.second);
        ASSERT_EQ("", drainGlErrors()) << "GL errors by the reshape to " << size.first << "x"
                                       << size.second;
        GLdouble p[16];
        glGetDoublev(GL_PROJECTION_MATRIX, p);
        for (double e : p)
            ASSERT_TRUE(std::isfinite(e)) << size.first << "x" << size.second;
        // A width of 0 must not select the arcball's planar mode, where
        // drags do nothing.
        glArcballReset();
        glArcballStart(0, 0);
        glArcballMove(1, 1);
        glLoadIdentity();
        glArcballRotate();
        float m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        bool turned = false;
        for (int i = 0; i < 16; i++) {
            ASSERT_TRUE(std::isfinite(m[i]));
            turned |= m[i] != (i % 5 == 0 ? 1.0f : 0.0f);
        }
        EXPECT_TRUE(turned) << size.first << "x" << size.second;
    }
}

TEST_F(Scene, PlainPointsAreGreenWhereTheViewPutsThem)
{
    // Eye coordinates of a plain point: (-x - 0.7, y, -z - 3).
    show({-0.7f, 0, 0, -1.7f, 0.5f, 0, 0.3f, -0.6f, 0.2f}, -1);
    Frame f;
    int x, y;
    project(0, 0, -3, &x, &y);
    EXPECT_TRUE(f.near(x, y, kGreen)) << x << "," << y;
    project(1.0, 0.5, -3, &x, &y);
    EXPECT_TRUE(f.near(x, y, kGreen)) << x << "," << y;
    project(-1.0, -0.6, -3.2, &x, &y);
    EXPECT_TRUE(f.near(x, y, kGreen)) << x << "," << y;
    EXPECT_EQ(kBlack, f.at(700, 100));
}

TEST_F(Scene, ColourPointsTakeTheirStoredBytes)
{
    // Colour mode turns half about z: eye coordinates (x - 0.7, -y, -z - 3).
    show({0.7f, 0, 0, packed(0x10, 0x20, 0x30), 1.5f, 0.4f, 0, packed(0xff, 0x00, 0x80)}, 1);
    Frame f;
    int x, y;
    project(0, 0, -3, &x, &y);
    EXPECT_TRUE(f.near(x, y, Rgb{0x30, 0x20, 0x10})) << f.at(x, y);
    project(0.8, -0.4, -3, &x, &y);
    EXPECT_TRUE(f.near(x, y, Rgb{0x80, 0x00, 0xff})) << f.at(x, y);
}

struct AxisCase {
    const char *name;
    int color; // colour mode or plain
    double ex, ey, ez; // an eye-space point on the axis, past the camera box
    Rgb want;
};

class Axes : public Scene, public ::testing::WithParamInterface<AxisCase> {};

TEST_P(Axes, DrawnFromTheCloudOrigin)
{
    const AxisCase &c = GetParam();
    show({}, c.color); // no points: only the axes and the box
    Frame f;
    int x, y;
    project(c.ex, c.ey, c.ez, &x, &y);
    EXPECT_TRUE(f.near(x, y, c.want, 2)) << c.name << " at " << x << "," << y << ": " << f.at(x, y);
    GLfloat lw;
    glGetFloatv(GL_LINE_WIDTH, &lw);
    EXPECT_EQ(2.0f, lw);
}

// The origin sits at eye (-0.7, 0, -3); the box reaches 0.05 around it.
INSTANTIATE_TEST_SUITE_P(
    Table, Axes,
    ::testing::Values(AxisCase{"plain_x_points_left", -1, -0.85, 0, -3, kRed},
                      AxisCase{"plain_y_points_up", -1, -0.7, 0.15, -3, kGreen},
                      AxisCase{"plain_z_points_away", -1, -0.7, 0, -3.4, kBlue},
                      AxisCase{"colour_x_points_right", 1, -0.55, 0, -3, kRed},
                      AxisCase{"colour_y_points_down", 1, -0.7, -0.15, -3, kGreen},
                      // The z axis keeps its way, so the nearer x axis now
                      // covers it: depth testing applies to lines too.
                      AxisCase{"colour_x_covers_z", 1, -0.7, 0, -3.4, kRed}),
    [](const ::testing::TestParamInfo<AxisCase> &i) { return std::string(i.param.name); });

TEST_F(Scene, EmptyCloudDrawsOnlyAxesAndBox)
{
    show({}, -1);
    Frame f;
    EXPECT_GT(f.count(kGreen), 0u) << "the green y axis is missing";
    int x, y;
    project(0, 0, -3, &x, &y);
    EXPECT_FALSE(f.near(x, y, kGreen, 3));
    // The box: red lines 0.05 to the right of the origin.
    project(-0.65, 0, -3, &x, &y);
    EXPECT_TRUE(f.near(x, y, kRed, 2));
}

TEST_F(Scene, PointSwitchHidesPoints)
{
    displayPoints = 0;
    show({-0.7f, 0, 0}, -1);
    Frame f;
    int x, y;
    project(0, 0, -3, &x, &y);
    EXPECT_FALSE(f.near(x, y, kGreen, 2));
}

TEST_F(Scene, FrameLeavesTheViewTransform)
{
    show({}, -1);
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_EQ(-0.7f, m[12]);
    EXPECT_EQ(-3.0f, m[14]);
    EXPECT_NEAR(-1.0, m[0], 1e-6);
    EXPECT_NEAR(-1.0, m[10], 1e-6);
}

TEST_F(Scene, DepthBringsTheCloudNearer)
{
    std::vector<float> ring;
    for (int i = 0; i < 360; i++)
        ring.insert(ring.end(), {-0.7f + 0.3f * cosf(i * 0.01745f), 0.3f * sinf(i * 0.01745f), 0});
    show(ring, -1);
    size_t far = Frame().count(kGreen);
    depth = -2.0f;
    show(ring, -1);
    Frame nearFrame;
    int x, y;
    project(0.3, 0, -2, &x, &y); // the ring's edge at the new depth
    EXPECT_TRUE(nearFrame.near(x, y, kGreen, 1));
    EXPECT_GT(nearFrame.count(kGreen), far);
}

// The viewer hands the arcball GLUT's y as it is and x mirrored about the
// nominal width as width - x - 1, so pixel x = 0 is the arcball's 799: a
// left drag from (799 - x0, y0) to (799 - x1, y1) turns exactly as the
// arcball's drag from (x0, y0) to (x1, y1) in the table.
TEST_F(Scene, LeftDragsTurnAsTheArcballWithXMirroredToTheLastPixel)
{
    int checked = 0;
    for (const DragCase &c : dragTable()) {
        if (c.w != 800 || c.h != 600)
            continue;
        glArcballReset();
        for (const Drag &d : c.drags) {
            OnButtonDown(GLUT_LEFT_BUTTON, GLUT_DOWN, 799 - d.x0, d.y0);
            OnMouseMove(799 - d.x1, d.y1);
            OnButtonDown(GLUT_LEFT_BUTTON, GLUT_UP, 799 - d.x1, d.y1);
        }
        glLoadIdentity();
        glArcballRotate();
        float m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        const int block[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
        for (int i = 0; i < 9; i++) {
            float want;
            memcpy(&want, &c.block[i], sizeof want);
            EXPECT_EQ(want, m[block[i]]) << c.name << ", element " << block[i];
        }
        checked++;
    }
    EXPECT_GT(checked, 0);
}

// The benchmarks hold the viewer's frame against the bare loop of
// testing/bare_frame.cpp, a flat copy of its GL calls; the two must draw the
// same pixels, or the floor measures some other frame.
TEST_F(Scene, BareFrameOfTheBenchmarksDrawsTheSamePixels)
{
    for (int color : {-1, 1}) {
        std::vector<float> cloud;
        unsigned seed = 12345;
        for (int i = 0; i < 3000; i++) {
            float p[3];
            for (float &v : p) {
                seed = seed * 1103515245u + 12345u;
                v = (float)((seed >> 8) % 20001) / 10000.0f - 1.0f;
            }
            cloud.insert(cloud.end(), p, p + 3);
            if (color > 0)
                cloud.push_back(packed((unsigned char)i, (unsigned char)(i * 7), (unsigned char)(i * 13)));
        }
        show(cloud, color);
        Frame viewer;
        bareFrame(ptsData, NoPt3D, cloudColor > 0);
        Frame bare;
        EXPECT_GT(viewer.count(kBlack), 0u);
        EXPECT_EQ(0u, viewer.differences(bare)) << (color > 0 ? "colour" : "plain") << " cloud";
    }
}

} // namespace
