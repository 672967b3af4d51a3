// SPDX-License-Identifier: BSD-3-Clause
// The arcball's helpers and controller, checked bit for bit where the
// arithmetic is exact. The module is compiled into this test so that its
// private helpers and state can be reached.
#include "arcball.cpp"

#include <math.h>
#include <string.h>

#include <limits>
#include <vector>

#include <GL/glut.h>
#include <X11/Xlib.h>
#include <unistd.h>
// X names constants that GoogleTest uses for names of its own.
#undef None
#undef Bool
#undef Status
#include <gtest/gtest.h>

#include "drag_table.h"

// The connection that UseGlContext holds; global, so that the leak check
// counts it as in use.
Display *heldDisplay;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Vec3 {
    float v[3];
};

// Bitwise equality, so that -0 and +0, and NaN patterns, are told apart
// only where the test says so.
::testing::AssertionResult SameFloats(const float *got, const float *want, int n)
{
    for (int i = 0; i < n; i++)
        if (memcmp(&got[i], &want[i], sizeof(float)) != 0 && !(got[i] == 0 && want[i] == 0))
            return ::testing::AssertionFailure()
                   << "element " << i << ": got " << got[i] << ", want " << want[i];
    return ::testing::AssertionSuccess();
}

// ---- helpers: value tables ----

struct UnitaryCase {
    const char *name;
    Vec3 in, want;
};

class VectUnitary : public ::testing::TestWithParam<UnitaryCase> {};

TEST_P(VectUnitary, ScalesToUnitLengthInDouble)
{
    UnitaryCase c = GetParam();
    EXPECT_EQ(0, _glabVectUnitary(c.in.v));
    EXPECT_TRUE(SameFloats(c.in.v, c.want.v, 3));
}

const float kTiny = ldexpf(1.0f, -75);

INSTANTIATE_TEST_SUITE_P(
    Cases, VectUnitary,
    ::testing::Values(
        UnitaryCase{"zero", {{0, 0, 0}}, {{0, 0, 0}}},
        UnitaryCase{"three_four", {{3, 4, 0}}, {{0.6f, 0.8f, 0}}},
        UnitaryCase{"tiny_squares_to_zero", {{kTiny, -kTiny, kTiny}}, {{kTiny, -kTiny, kTiny}}},
        UnitaryCase{"axis", {{0, 0, -20}}, {{0, 0, -1}}}),
    [](const ::testing::TestParamInfo<UnitaryCase> &i) { return std::string(i.param.name); });

TEST(VectUnitaryNaN, SpreadsToEveryComponent)
{
    float v[3] = {1, kNaN, 2};
    _glabVectUnitary(v);
    EXPECT_TRUE(isnan(v[0]) && isnan(v[1]) && isnan(v[2]));
}

struct EqualsCase {
    const char *name;
    Vec3 a, b;
    int want;
};

class VectEquals : public ::testing::TestWithParam<EqualsCase> {};

TEST_P(VectEquals, ComparesExactly)
{
    EqualsCase c = GetParam();
    EXPECT_EQ(c.want, _glabVectEquals(c.a.v, c.b.v));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VectEquals,
    ::testing::Values(
        EqualsCase{"copy", {{0.1f, -2, 3e9f}}, {{0.1f, -2, 3e9f}}, 1},
        EqualsCase{"one_ulp", {{0.1f, -2, 3e9f}}, {{0.1f, nextafterf(-2, 0), 3e9f}}, 0},
        EqualsCase{"signed_zero", {{0, 0, 0}}, {{-0.0f, 0, 0}}, 1},
        EqualsCase{"nan_against_itself", {{1, 1, kNaN}}, {{1, 1, kNaN}}, 0}),
    [](const ::testing::TestParamInfo<EqualsCase> &i) { return std::string(i.param.name); });

TEST(DotAndCross, SmallExactValues)
{
    float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    EXPECT_EQ(32.0f, _glabDotProduct(a, b));

    float x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, out[3] = {9, 9, 9};
    EXPECT_EQ(0, _glabCrossProduct(x, y, out));
    float z[3] = {0, 0, 1};
    EXPECT_TRUE(SameFloats(out, z, 3));

    float p[3] = {2, 4, 6}, zero[3] = {0, 0, 0};
    _glabCrossProduct(a, p, out);
    EXPECT_TRUE(SameFloats(out, zero, 3));
}

TEST(DotProduct, RoundsEachStepInSingle)
{
    // 1 + 2^-24 rounds back to 1 in single precision before 2^-24 is
    // added again; a sum kept wider than single would keep both halves.
    float e = ldexpf(1.0f, -24);
    float a[3] = {1, e, e}, b[3] = {1, 1, 1};
    EXPECT_EQ(1.0f, _glabDotProduct(a, b));
}

TEST(DotProduct, RoundsEachProductBeforeTheSum)
{
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11, so the two
    // products cancel; a multiply fused with the add that takes it keeps
    // the 2^-24 of one of them. Each product's value is read from a
    // volatile of its own, so that the compiler can neither work the sum
    // out nor see the two products cancel before the build's code runs.
    volatile float stored = 1.0f + ldexpf(1.0f, -12);
    float u = stored, v = stored;
    float a[3] = {u, v, 0}, b[3] = {u, -v, 0};
    EXPECT_EQ(0.0f, _glabDotProduct(a, b));
}

TEST(Copies, CountAndIdentity)
{
    float dst[16], src[16];
    for (int i = 0; i < 16; i++) {
        dst[i] = -1;
        src[i] = (float)i;
    }
    _vectCopy(0, dst, src);
    _vectCopy(-3, dst, src);
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(-1, dst[i]);
    _quatcopy(dst, src);
    EXPECT_TRUE(SameFloats(dst, src, 16));

    _quatidentity(dst);
    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_TRUE(SameFloats(dst, id, 16));
}

// ---- quaternion and composition ----

struct MatrixCase {
    const char *name;
    float x, y, z, w;
    std::vector<int> ones; // block elements that must be exactly 1
    std::vector<int> minus_ones;
};

class Quaternion : public ::testing::TestWithParam<MatrixCase> {};

const int kBlock[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};

void ExpectBlock(const float *m, const std::vector<int> &ones, const std::vector<int> &minus)
{
    for (int e : kBlock) {
        float want = 0;
        for (int o : ones)
            if (o == e)
                want = 1;
        for (int o : minus)
            if (o == e)
                want = -1;
        EXPECT_EQ(want, m[e]) << "element " << e;
    }
}

TEST_P(Quaternion, WritesTheRotationBlockOnly)
{
    MatrixCase c = GetParam();
    float m[16];
    for (int i = 0; i < 16; i++)
        m[i] = 7;
    quaternion(m, c.x, c.y, c.z, c.w);
    ExpectBlock(m, c.ones, c.minus_ones);
    for (int e : {3, 7, 11, 12, 13, 14, 15})
        EXPECT_EQ(7, m[e]) << "outer element " << e;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Quaternion,
    ::testing::Values(MatrixCase{"identity", 0, 0, 0, 1, {0, 5, 10}, {}},
                      MatrixCase{"zero_w_only", 0, 0, 0, 0, {0, 5, 10}, {}},
                      MatrixCase{"any_w", 0, 0, 0, -3.5f, {0, 5, 10}, {}},
                      MatrixCase{"third_turn_about_111", 0.5f, 0.5f, 0.5f, 0.5f, {1, 6, 8}, {}}),
    [](const ::testing::TestParamInfo<MatrixCase> &i) { return std::string(i.param.name); });

// Quarter turns about +x and +z as rotation blocks, outer elements 7.
void QuarterX(float *m)
{
    for (int i = 0; i < 16; i++)
        m[i] = (i == 3 || i == 7 || i >= 11) ? 7 : 0;
    m[0] = 1, m[6] = 1, m[9] = -1;
}

void QuarterZ(float *m)
{
    for (int i = 0; i < 16; i++)
        m[i] = (i == 3 || i == 7 || i >= 11) ? 7 : 0;
    m[1] = 1, m[10] = 1, m[4] = -1;
}

TEST(Quatnext, TurnsByAThenByB)
{
    float a[16], b[16], out[16];
    for (int i = 0; i < 16; i++)
        out[i] = 5;
    QuarterX(a);
    QuarterZ(b);
    quatnext(out, a, b);
    ExpectBlock(out, {1, 6, 8}, {});
    EXPECT_EQ(5, out[12]);

    quatnext(out, b, a);
    ExpectBlock(out, {2}, {4, 9});
}

TEST(Quatnext, IdentityOnEitherSideKeepsTheOther)
{
    float id[16], q[16], out[16];
    _quatidentity(id);
    _quatidentity(q);
    quaternion(q, 0.1f, -0.7f, 0.2f, 0.68f);
    quatnext(out, id, q);
    for (int e : kBlock)
        EXPECT_EQ(q[e], out[e]);
    quatnext(out, q, id);
    for (int e : kBlock)
        EXPECT_EQ(q[e], out[e]);
}

// ---- the controller ----

// Puts the module back to its starting state.
void ResetModule()
{
    glArcballReset();
    _quatidentity(_glabM_next);
    const float e[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    _vectCopy(3, _glabV_eye, e);
    _vectCopy(3, _glabV_eyedir, e);
    _vectCopy(3, _glabV_start, e);
    _vectCopy(3, _glabV_curr, e);
    _vectCopy(3, _glabV_up, up);
    _glab_zoom = _glab_zoom2 = _glab_sphere = _glab_sphere2 = _glab_edge = 1;
    _glab_planedist = 0.5f;
    _glab_planar = 0;
    for (int i = 0; i < 16; i++)
        _glabM_glp[i] = (i % 5 == 0);
    const GLint vp[4] = {0, 0, 640, 480};
    memcpy(_glabM_glv, vp, sizeof vp);
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kEye[3] = {0, 0, -20}, kUp[3] = {0, 1, 0};

// A GL context for the projection read-back, on the X server in DISPLAY,
// made by the first test that needs one (the helpers' tests need none).
// Each case runs as a program of its own, so the server may be resetting
// after the last one left: a connection of ours, held to the end, waits
// that out and keeps it from resetting under the test.
void UseGlContext()
{
    static bool made = false;
    if (made)
        return;
    for (int i = 0; i < 400 && !(heldDisplay = XOpenDisplay(nullptr)); i++)
        usleep(25000);
    int argc = 1;
    char name[] = "arcball_test";
    char *argv[] = {name, nullptr};
    glutInitWindowSize(800, 600);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("arcball test");
    made = true;
}

// The viewer's geometry: viewport and perspective of a w x h window, the
// eye at (0, 0, -20) and the aspect as radius.
void ViewerZoom(int w, int h, float radius)
{
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, (double)w / h, 1.0, 100.0);
    glArcballSetZoom(radius, kEye, kUp);
    glMatrixMode(GL_MODELVIEW);
}

void Turn(const float *m, const float *v, float *out)
{
    for (int r = 0; r < 3; r++)
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2];
}

class Controller : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseGlContext();
        ResetModule();
    }
};

TEST_F(Controller, BeforeAnyZoomEveryPointIsTheEye)
{
    const float eye[3] = {0, 0, 1};
    for (int p : {0, 100, 320, 639}) {
        glArcballStart(p, p / 2);
        EXPECT_TRUE(SameFloats(_glabV_start, eye, 3)) << "at " << p;
        glArcballMove(639 - p, p);
        EXPECT_TRUE(SameFloats(_glabV_curr, eye, 3));
        EXPECT_TRUE(SameFloats(_glabM_quat, kIdentity, 16));
    }
}

TEST_F(Controller, ZoomSetsTheViewerGeometry)
{
    ViewerZoom(800, 600, (float)(800.0 / 600.0));
    EXPECT_EQ(20.0f, _glab_zoom);
    EXPECT_EQ(400.0f, _glab_zoom2);
    EXPECT_EQ(1.3333334f, _glab_sphere);
    EXPECT_EQ(1.3333334f * 1.3333334f, _glab_sphere2);
    EXPECT_EQ(_glab_sphere2 / 20.0f, _glab_edge);
    const float dir[3] = {0, 0, -1};
    EXPECT_TRUE(SameFloats(_glabV_eyedir, dir, 3));
    EXPECT_EQ(0, _glab_planar);
    EXPECT_EQ(800, _glabM_glv[2]);
    EXPECT_EQ(600, _glabM_glv[3]);
}

TEST_F(Controller, MoveBackToTheStartUndoesTheDrag)
{
    ViewerZoom(800, 600, 1.3333334f);
    glArcballStart(300, 200);
    glArcballMove(500, 350);
    ASSERT_FALSE(SameFloats(_glabM_quat, kIdentity, 16));
    glArcballMove(300, 200);
    EXPECT_TRUE(SameFloats(_glabM_quat, _glabM_last, 16));
}

TEST_F(Controller, MoveCarriesTheStartPointOntoTheCurrentOne)
{
    ViewerZoom(800, 600, 1.3333334f);
    glArcballStart(399, 300);
    glArcballMove(450, 260);
    EXPECT_NEAR(1.0, _glabDotProduct(_glabV_start, _glabV_start), 1e-6);
    EXPECT_NEAR(1.0, _glabDotProduct(_glabV_curr, _glabV_curr), 1e-6);
    float turned[3];
    Turn(_glabM_next, _glabV_start, turned);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(_glabV_curr[i], turned[i], 1e-6) << i;
    // The point faces the arcball eye at (0, 0, -20).
    EXPECT_LT(_glabV_start[2], 0);
}

TEST_F(Controller, SecondDragContinuesFromTheFirst)
{
    ViewerZoom(800, 600, 1.3333334f);
    glArcballStart(400, 300);
    float first[3];
    _vectCopy(3, first, _glabV_start);
    glArcballMove(470, 300);
    glArcballStart(470, 300);
    glArcballMove(470, 360);
    float end[3];
    _vectCopy(3, end, _glabV_curr);
    float turned[3];
    Turn(_glabM_quat, first, turned);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(end[i], turned[i], 1e-5) << i;
}

TEST_F(Controller, RayThatMissesMapsToTheSilhouette)
{
    // Below a radius of about 0.48 the corners of the window miss.
    ViewerZoom(800, 600, 0.3f);
    glArcballStart(0, 0);
    EXPECT_NEAR(1.0, _glabDotProduct(_glabV_start, _glabV_start), 1e-6);
    // The silhouette circle lies at -r^2/20 along z; as a unit vector
    // its z component is -r/20.
    EXPECT_NEAR(-0.3 / 20, _glabV_start[2], 1e-6);
    EXPECT_TRUE(std::isfinite(_glabV_start[0]) && std::isfinite(_glabV_start[1]));
}

TEST_F(Controller, PlanarModeLeavesTheRotationAlone)
{
    ViewerZoom(800, 600, 1.3333334f);
    glArcballStart(300, 300);
    glArcballMove(420, 330);
    float before[16];
    _quatcopy(before, _glabM_quat);

    ViewerZoom(800, 600, 0.0f);
    EXPECT_EQ(1, _glab_planar);
    EXPECT_EQ(-20.0f, _glab_planedist);
    glArcballStart(100, 100);
    EXPECT_TRUE(SameFloats(_glabM_last, before, 16));
    EXPECT_EQ(0.0f, _glabV_start[2]);
    glArcballMove(600, 500);
    EXPECT_TRUE(SameFloats(_glabM_quat, before, 16));

    ViewerZoom(800, 600, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(0, _glab_planar);
}

TEST_F(Controller, ResetKeepsTheGeometry)
{
    ViewerZoom(800, 600, 1.3333334f);
    glArcballStart(300, 300);
    glArcballMove(420, 330);
    glArcballReset();
    EXPECT_TRUE(SameFloats(_glabM_quat, kIdentity, 16));
    EXPECT_TRUE(SameFloats(_glabM_last, kIdentity, 16));
    EXPECT_EQ(20.0f, _glab_zoom);
    EXPECT_EQ(800, _glabM_glv[2]);
}

TEST_F(Controller, NearlyEqualPointsNeverGiveNaN)
{
    // Two distinct unit vectors a last-place step apart can have a dot
    // product that rounds above 1; find such a pair among real window
    // points, then drag between them.
    ViewerZoom(800, 600, 1.3333334f);
    bool found = false;
    for (int x = 300; x < 500 && !found; x += 7) {
        for (int y = 200; y < 400 && !found; y += 7) {
            glArcballStart(x, y);
            float curr[3];
            _glab_sphere_coords(x, y, curr);
            for (int k = 0; k < 3 && !found; k++) {
                float s[3];
                _vectCopy(3, s, curr);
                s[k] = nextafterf(s[k], s[k] > 0 ? 2.0f : -2.0f);
                if (_glabDotProduct(s, curr) > 1.0f) {
                    _vectCopy(3, _glabV_start, s);
                    glArcballMove(x, y);
                    found = true;
                }
            }
        }
    }
    ASSERT_TRUE(found) << "no pair with a dot product above 1";
    for (int i = 0; i < 16; i++)
        EXPECT_TRUE(std::isfinite(_glabM_quat[i])) << "element " << i;
    for (int e : kBlock)
        EXPECT_NEAR(kIdentity[e], _glabM_quat[e], 1e-3) << "element " << e;
}

TEST_F(Controller, RotateMultipliesTheCurrentMatrix)
{
    ViewerZoom(800, 600, 1.3333334f);
    glArcballStart(350, 300);
    glArcballMove(450, 250);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -3);
    glArcballRotate();
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int e : kBlock)
        EXPECT_EQ(_glabM_quat[e], m[e]);
    EXPECT_EQ(-3.0f, m[14]);
}

// ---- exact matrices after fixed drags ----

// The reference: a drag's steps as the arcball's contract states them,
// written out apart from arcball.cpp. Float unless a step says double;
// every multiply rounds before the add that takes it.
namespace ref {

float dot(const float *a, const float *b)
{
    float ab0 = a[0] * b[0], ab1 = a[1] * b[1], ab2 = a[2] * b[2];
    float sum = ab0 + ab1;
    return sum + ab2;
}

void cross(const float *a, const float *b, float *out)
{
    float p[6] = {a[1] * b[2], a[2] * b[1], a[2] * b[0], a[0] * b[2], a[0] * b[1], a[1] * b[0]};
    out[0] = p[0] - p[1];
    out[1] = p[2] - p[3];
    out[2] = p[4] - p[5];
}

// Length in double, each component divided in double.
void unit(float *v)
{
    double length = sqrt((double)dot(v, v));
    if (length == 0.0)
        return;
    for (int i = 0; i < 3; i++)
        v[i] = (float)((double)v[i] / length);
}

struct Ball {
    GLdouble proj[16];
    GLint viewport[4];
    float eye[3], eyedir[3], zoom, zoom2, sphere2, edge;
    float last[9], quat[9]; // rotation blocks, column by column
    float start[3];
};

// The viewer's window of w x h pixels, read back from GL as the arcball
// reads it.
void zoom(Ball &b, int w, int h)
{
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, (double)w / (double)h, 1.0, 100.0);
    glGetDoublev(GL_PROJECTION_MATRIX, b.proj);
    glGetIntegerv(GL_VIEWPORT, b.viewport);
    glMatrixMode(GL_MODELVIEW);
    float radius = (float)((double)w / (double)h);
    b.eye[0] = 0, b.eye[1] = 0, b.eye[2] = -20;
    b.zoom2 = dot(b.eye, b.eye);
    b.zoom = (float)sqrt((double)b.zoom2);
    b.sphere2 = radius * radius;
    for (int i = 0; i < 3; i++)
        b.eyedir[i] = (float)((double)b.eye[i] * (1.0 / (double)b.zoom));
    b.edge = b.sphere2 / b.zoom;
    for (int i = 0; i < 9; i++)
        b.last[i] = b.quat[i] = i % 4 == 0 ? 1.0f : 0.0f;
}

// Where the ray from the eye along d first meets the sphere; disc is the
// discriminant of the meeting, a = d.d and e = eye.d.
void sphereHit(const Ball &b, const float *d, float a, float e, float disc, float *out)
{
    float t = (float)(((double)(0.0f - e) - sqrt((double)disc)) / (double)a);
    for (int i = 0; i < 3; i++) {
        float dt = d[i] * t;
        out[i] = b.eye[i] + dt;
    }
}

// For a ray along d that misses the sphere: the silhouette point nearest
// to where the ray crosses the silhouette plane.
void silhouettePoint(const Ball &b, const float *d, float *out)
{
    float t = (b.edge - b.zoom) / dot(b.eyedir, d);
    float p[3], q[3];
    for (int i = 0; i < 3; i++) {
        float dt = d[i] * t;
        p[i] = b.eye[i] + dt;
    }
    for (int i = 0; i < 3; i++) {
        float de = b.eyedir[i] * b.edge;
        q[i] = de - p[i];
    }
    float pq = dot(p, q), qq = dot(q, q), pp = dot(p, p);
    float pq2 = pq * pq, rest = (pp - b.sphere2) * qq;
    float under = pq2 - rest;
    float s = (float)(((double)(0.0f - pq) - sqrt((double)under)) / (double)qq);
    for (int i = 0; i < 3; i++) {
        float qs = q[i] * s;
        out[i] = p[i] + qs;
    }
}

// The unit vector of the sphere point under window point (x, y).
void spherePoint(const Ball &b, int x, int y, float *out)
{
    const GLdouble id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GLdouble o[3];
    gluUnProject((double)x, (double)y, 0.0, id, b.proj, b.viewport, &o[0], &o[1], &o[2]);
    float d[3];
    for (int i = 0; i < 3; i++)
        d[i] = (float)o[i] - b.eye[i];
    float a = dot(d, d), e = dot(b.eye, d);
    float ee = e * e, far = (b.zoom2 - b.sphere2) * a;
    float disc = ee - far;
    if (disc > 0 || disc != disc)
        sphereHit(b, d, a, e, disc, out);
    else
        silhouettePoint(b, d, out);
    unit(out);
}

void start(Ball &b, int x, int y)
{
    for (int i = 0; i < 9; i++)
        b.last[i] = b.quat[i];
    spherePoint(b, x, y, b.start);
}

// The quaternion (axis * s, c) as a rotation block, column by column.
void rotationBlock(const float *axis, float s, float c, float *next)
{
    float x = axis[0] * s, y = axis[1] * s, z = axis[2] * s;
    float xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z;
    float wx = c * x, wy = c * y, wz = c * z;
    float yy2 = 2 * yy, zz2 = 2 * zz, xx2 = 2 * xx;
    float xy2 = 2 * xy, xz2 = 2 * xz, yz2 = 2 * yz, wx2 = 2 * wx, wy2 = 2 * wy, wz2 = 2 * wz;
    float one_yy2 = 1 - yy2, one_xx2 = 1 - xx2;
    next[0] = one_yy2 - zz2;
    next[1] = xy2 + wz2;
    next[2] = xz2 - wy2;
    next[3] = xy2 - wz2;
    next[4] = one_xx2 - zz2;
    next[5] = yz2 + wx2;
    next[6] = xz2 + wy2;
    next[7] = yz2 - wx2;
    next[8] = one_xx2 - yy2;
}

void move(Ball &b, int px, int py)
{
    float curr[3];
    spherePoint(b, px, py, curr);
    if (curr[0] == b.start[0] && curr[1] == b.start[1] && curr[2] == b.start[2]) {
        for (int i = 0; i < 9; i++)
            b.quat[i] = b.last[i];
        return;
    }
    float cosine = dot(b.start, curr);
    cosine = cosine > 1.0f ? 1.0f : cosine < -1.0f ? -1.0f : cosine;
    float s = (float)sqrt((1.0 - (double)cosine) * 0.5);
    float c = (float)sqrt(((double)cosine + 1.0) * 0.5);
    float axis[3];
    cross(b.start, curr, axis);
    unit(axis);
    float next[9];
    rotationBlock(axis, s, c, next);
    // quat = next x last: column k of last turned by next.
    for (int k = 0; k < 3; k++)
        for (int r = 0; r < 3; r++) {
            float p0 = b.last[3 * k] * next[r], p1 = b.last[3 * k + 1] * next[3 + r],
                  p2 = b.last[3 * k + 2] * next[6 + r];
            float sum = p0 + p1;
            b.quat[3 * k + r] = sum + p2;
        }
}

} // namespace ref

// The bits of a rotation block, as the table holds them.
std::string Bits(const float *block)
{
    std::string out = "{";
    for (int i = 0; i < 9; i++) {
        uint32_t u;
        memcpy(&u, &block[i], 4);
        char buf[16];
        snprintf(buf, sizeof buf, "0x%08x", u);
        out += (i ? ", " : "") + std::string(buf);
    }
    return out + "}";
}

::testing::AssertionResult SameBlock(const float *got, const uint32_t *want)
{
    if (memcmp(got, want, 9 * sizeof(float)) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << Bits(got);
}

class DragTable : public ::testing::TestWithParam<DragCase> {
protected:
    void SetUp() override
    {
        UseGlContext();
        ResetModule();
    }
};

// The reference must still give the table, which is what makes the table
// independent of arcball.cpp; the arcball must give it bit for bit.
TEST_P(DragTable, ReferenceAndArcballGiveTheTableBitForBit)
{
    const DragCase &c = GetParam();
    ref::Ball b;
    ref::zoom(b, c.w, c.h);
    for (const Drag &d : c.drags) {
        ref::start(b, d.x0, d.y0);
        ref::move(b, d.x1, d.y1);
    }
    EXPECT_TRUE(SameBlock(b.quat, c.block)) << "the reference";

    ViewerZoom(c.w, c.h, (float)((double)c.w / (double)c.h));
    for (const Drag &d : c.drags) {
        glArcballStart(d.x0, d.y0);
        glArcballMove(d.x1, d.y1);
    }
    float block[9];
    for (int i = 0; i < 9; i++)
        block[i] = _glabM_quat[kBlock[i]];
    EXPECT_TRUE(SameBlock(block, c.block)) << "the arcball";
}

INSTANTIATE_TEST_SUITE_P(Cases, DragTable, ::testing::ValuesIn(dragTable()),
                         [](const ::testing::TestParamInfo<DragCase> &i) {
                             return std::string(i.param.name);
                         });
} // namespace
