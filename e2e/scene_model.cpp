// SPDX-License-Identifier: BSD-3-Clause
#include "scene_model.h"

#include <math.h>

#include <sstream>

// Predicts a frame by arithmetic alone and compares captured pixels with the prediction. A cloud
// point goes through toEye into eye space and project then takes it to window pixels;
// expectedScene stores its marks in eye space, so the view's turn and depth are already in them.
// missingMarks looks from the marks to the pixels and strayPixels from the pixels to the marks, so
// a frame is right only when both return empty strings. Both must get the same View that built the
// scene.
static const double kPi = 3.14159265358979323846;

Mat3 Mat3::identity()
{
    return Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

Vec3 Mat3::operator*(const Vec3 &v) const
{
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
            m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

Mat3 Mat3::operator*(const Mat3 &o) const
{
    // The braces zero every element, which the sums below rely on.
    Mat3 r{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++)
                r.m[i][j] += m[i][k] * o.m[k][j];
    return r;
}

static Vec3 cross(const Vec3 &a, const Vec3 &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

static double dot(const Vec3 &a, const Vec3 &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// v must have a length above zero, since 0 / 0 would turn the result into NaN.
static Vec3 unit(const Vec3 &v)
{
    double n = sqrt(dot(v, v));
    return {v.x / n, v.y / n, v.z / n};
}

// The fixed part of the view: a half turn about y (and, for colour
// clouds, a half turn about z before it), then 0.7 to the left.
static Vec3 fixedPlacement(const Vec3 &p, Mode mode)
{
    if (mode == Mode::plain)
        return {-p.x - 0.7, p.y, -p.z};
    // The two half turns together negate y and z and leave x alone. The shift comes after them, so
    // it is to the left in both modes.
    return {p.x - 0.7, -p.y, -p.z};
}

Vec3 toEye(const Vec3 &p, Mode mode, const View &view)
{
    // Depth is added after the turn, so the turn pivots about a point 0.7 to the right of the
    // cloud's origin. With the default view that origin lands at (-0.7, 0, -3).
    Vec3 r = view.turn * fixedPlacement(p, mode);
    return {r.x, r.y, r.z + view.depth};
}

static double focal()
{
    // Half of the 45-degree field of view goes into the cotangent, giving about 2.414.
    return 1.0 / tan(22.5 * kPi / 180.0);
}

Spot project(const Vec3 &e, const View &view)
{
    // The eye looks along -z, so e.z must be negative. ny grows upwards and is flipped for window
    // rows: eye point (-0.7, 0, -3) gives nx of about -0.42 and lands near (231, 300) at 800 x
    // 600.
    double aspect = (double)view.width / view.height;
    double nx = focal() / aspect * e.x / -e.z;
    double ny = focal() * e.y / -e.z;
    return {(nx + 1) * view.width / 2, view.height - (ny + 1) * view.height / 2};
}

// Where the arcball's pick ray through window point (x, y) meets its
// sphere: radius the aspect (4/3 at 800 x 600) about the origin, seen from
// (0, 0, -20) through the near plane of the projection.
static Vec3 spherePoint(int x, int y, const View &view)
{
    const double width = view.width, height = view.height, aspect = width / height;
    const double radius = aspect;
    // This undoes project at depth 1, except that y is not flipped: a larger y means a higher
    // point here.
    Vec3 nearPt = {(2 * x / width - 1) * aspect / focal(), (2 * y / height - 1) / focal(), -1};
    Vec3 eye = {0, 0, -20};
    Vec3 d = {nearPt.x - eye.x, nearPt.y - eye.y, nearPt.z - eye.z};
    double a = dot(d, d), b = dot(eye, d), c = dot(eye, eye) - radius * radius;
    // The smaller root is the side of the sphere facing the eye. The window centre (400, 300)
    // gives t of about 0.98 and z of about -1.33, so the unit vector is (0, 0, -1).
    double t = (-b - sqrt(b * b - a * c)) / a;
    return unit({eye.x + d.x * t, eye.y + d.y * t, eye.z + d.z * t});
}

// The rotation that carries unit vector `from` onto unit vector `to`.
static Mat3 turnBetween(const Vec3 &from, const Vec3 &to)
{
    Vec3 k = unit(cross(from, to));
    // The axis from the cross product already carries the sense of the turn, so the angle lies
    // between 0 and 180 degrees and the positive root is the right sine.
    double c = dot(from, to), s = sqrt(1 - c * c), v = 1 - c;
    return Mat3{{{c + k.x * k.x * v, k.x * k.y * v - k.z * s, k.x * k.z * v + k.y * s},
                 {k.y * k.x * v + k.z * s, c + k.y * k.y * v, k.y * k.z * v - k.x * s},
                 {k.z * k.x * v - k.y * s, k.z * k.y * v + k.x * s, c + k.z * k.z * v}}};
}

Mat3 dragTurn(int x0, int y0, int x1, int y1, const View &view)
{
    return turnBetween(spherePoint(800 - x0 - 1, y0, view), spherePoint(800 - x1 - 1, y1, view));
}


std::vector<Mark> expectedScene(const std::vector<CloudPoint> &cloud, Mode mode,
                                const View &view)
{
    std::vector<Mark> marks;
    for (const CloudPoint &p : cloud) {
        Vec3 e = toEye({p.x, p.y, p.z}, mode, view);
        // The mask drops the unused top byte, because frame pixels are compared with rgb exactly.
        marks.push_back({e, e, mode == Mode::plain ? 0x00ff00u : (p.rgb & 0xffffffu), Mark::point});
    }
    auto at = [&](double x, double y, double z) { return toEye({x, y, z}, mode, view); };
    // The origin goes in as end b of each axis; missingMarks measures its three quarters from
    // there.
    Vec3 o = at(0, 0, 0);
    marks.push_back({at(0.2, 0, 0), o, 0xff0000, Mark::axis});
    marks.push_back({at(0, 0.2, 0), o, 0x00ff00, Mark::axis});
    marks.push_back({at(0, 0, 0.5), o, 0x0000ff, Mark::axis});
    // The camera box: two squares of half-side 0.05 at z 0 and -0.2,
    // joined at their corners.
    const double h = 0.05, corners[4][2] = {{h, h}, {-h, h}, {-h, -h}, {h, -h}};
    for (int i = 0; i < 4; i++) {
        // The modulo joins the last corner back to the first.
        const double *c = corners[i], *n = corners[(i + 1) % 4];
        marks.push_back({at(c[0], c[1], 0), at(n[0], n[1], 0), 0xff0000, Mark::edge});
        marks.push_back({at(c[0], c[1], -0.2), at(n[0], n[1], -0.2), 0xff0000, Mark::edge});
        marks.push_back({at(c[0], c[1], -0.2), at(c[0], c[1], 0), 0xff0000, Mark::edge});
    }
    return marks;
}

static bool colourNear(const Frame &f, double x, double y, int reach, uint32_t rgb)
{
    // floor picks the pixel that contains the spot; a reach of 1 then searches 3 x 3 pixels.
    int cx = (int)floor(x), cy = (int)floor(y);
    for (int dy = -reach; dy <= reach; dy++)
        for (int dx = -reach; dx <= reach; dx++)
            if (f.inside(cx + dx, cy + dy) && f.at(cx + dx, cy + dy) == rgb)
                return true;
    return false;
}

// True when some other line passes over eye point s on the screen, nearer
// to the eye: the depth test then keeps s out of the picture.
static bool hidden(const Vec3 &s, const Mark &self, const std::vector<Mark> &scene,
                   const View &view)
{
    Spot at = project(s, view);
    for (const Mark &m : scene) {
        // The mark itself is recognised by address, so self must be an element of scene and not a
        // copy.
        if (&m == &self || m.kind == Mark::point)
            continue;
        for (int i = 0; i <= 200; i++) {
            double t = i / 200.0;
            Vec3 q = {m.a.x + t * (m.b.x - m.a.x), m.a.y + t * (m.b.y - m.a.y),
                      m.a.z + t * (m.b.z - m.a.z)};
            Spot p = project(q, view);
            // Eye z is negative in front of the eye, so the greater z is nearer. The 0.01 margin
            // keeps lines at practically the same depth from counting as hiding s.
            if (hypot(p.x - at.x, p.y - at.y) < 3 && q.z > s.z + 0.01)
                return true;
        }
    }
    return false;
}

std::string missingMarks(const Frame &f, const std::vector<Mark> &scene, const View &view)
{
    std::ostringstream out;
    for (const Mark &m : scene) {
        if (m.kind == Mark::edge)
            continue;  // the box edges cross the axes near the origin
        // An axis is looked for three quarters of the way out, clear of
        // the box, unless another axis hides it there.
        Vec3 e = m.a;
        if (m.kind == Mark::axis) {
            e = {m.b.x + 0.75 * (m.a.x - m.b.x), m.b.y + 0.75 * (m.a.y - m.b.y),
                 m.b.z + 0.75 * (m.a.z - m.b.z)};
            if (hidden(e, m, scene, view))
                continue;
        }
        Spot s = project(e, view);
        if (!colourNear(f, s.x, s.y, m.kind == Mark::axis ? 2 : 1, m.rgb))
            out << (m.kind == Mark::axis ? "axis" : "point") << " #" << std::hex << m.rgb
                << std::dec << " missing near (" << s.x << ", " << s.y << ")\n";
    }
    return out.str();
}

static double distanceToSegment(double px, double py, Spot a, Spot b)
{
    double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    // A point mark has a == b and so zero length; t = 0 then gives the plain distance to the
    // point. Clamping t keeps the nearest spot within the segment.
    double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
    return sqrt(ex * ex + ey * ey);
}

std::string strayPixels(const Frame &f, const std::vector<Mark> &scene, const View &view)
{
    // Projected once here, with indices matching scene, instead of again for each lit pixel.
    std::vector<Spot> a, b;
    for (const Mark &m : scene) {
        a.push_back(project(m.a, view));
        b.push_back(project(m.b, view));
    }
    std::ostringstream out;
    int strays = 0;
    for (int y = 0; y < f.height; y++)
        for (int x = 0; x < f.width; x++) {
            uint32_t p = f.at(x, y);
            if (p == 0 || p == Frame::unknown)
                continue;
            bool explained = false;
            // Distance is measured from the pixel's centre, hence the 0.5. Lines get a wider
            // tolerance than points.
            for (size_t i = 0; i < scene.size() && !explained; i++)
                explained = scene[i].rgb == p &&
                            distanceToSegment(x + 0.5, y + 0.5, a[i], b[i]) <=
                                (scene[i].kind == Mark::point ? 1.6 : 2.6);
            // The count goes up for each unexplained pixel, but only the first ten are described,
            // which keeps a badly wrong frame's report short.
            if (!explained && strays++ < 10)
                out << "pixel #" << std::hex << p << std::dec << " at (" << x << ", " << y
                    << ") lies on nothing drawn\n";
        }
    if (strays > 10)
        out << "... " << strays << " stray pixels in all\n";
    return out.str();
}

int litSpan(const Frame &f)
{
    // The bounds start crossed, so a frame with nothing lit is recognised at the end and gives 0.
    // Lit columns 5 and 9 give 5, the gap included.
    int lo = f.width, hi = -1;
    for (int y = 0; y < f.height; y++)
        for (int x = 0; x < f.width; x++) {
            uint32_t p = f.at(x, y);
            if (p != 0 && p != Frame::unknown) {
                lo = x < lo ? x : lo;
                hi = x > hi ? x : hi;
            }
        }
    return hi < lo ? 0 : hi - lo + 1;
}
