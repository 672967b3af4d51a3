// SPDX-License-Identifier: BSD-3-Clause
#include "sample_clouds.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>

// Lays out point clouds as raw bytes, fills them with made-up scenes and writes them as PCD.
// sampleCloud turns a field list into zeroed points; setValue then stores numbers at the offsets
// those fields carry, and getValue reads them back the same way. Positions come from a ray caster,
// whose shapes compete for the nearest hit along one direction, or from formulas for a stand
// model, a camera frame and a room. Nothing draws on a clock or outside randomness, so changing a
// formula or the order of random draws changes the sample data.
typedef pcl::PCLPointField Field;

pcl::PCLPointCloud2 sampleCloud(const std::vector<SampleField> &fields, uint32_t width,
                                uint32_t height, uint32_t gap, size_t gapAfter)
{
    pcl::PCLPointCloud2 c;
    uint32_t offset = 0;
    for (size_t i = 0; i < fields.size(); i++) {
        // The gap goes in before field number gapAfter: with four float32 fields, gap 4 and
        // gapAfter 3, the last field lands at offset 16 and a point takes 20 bytes. An index at or
        // past the field count adds no gap.
        if (gap && i == gapAfter)
            offset += gap;
        Field f;
        f.name = fields[i].name;
        f.datatype = fields[i].type;
        f.count = fields[i].count;
        f.offset = offset;
        offset += pcl::getFieldSize(f.datatype) * f.count;
        c.fields.push_back(f);
    }
    c.width = width;
    c.height = height;
    // By now offset is the sum of all fields and the gap, so it is the size of one point. Rows
    // carry no padding, which lets setValue and getValue reach point i without knowing its row.
    c.point_step = offset;
    c.row_step = offset * width;
    c.is_dense = 1;
    // Bytes that no setter touches, such as padding and gaps, stay zero, so they do not vary
    // between runs.
    c.data.assign((size_t)offset * width * height, 0);
    return c;
}

// The reference points into cloud.fields, so it holds only while the cloud lives and its field
// list is unchanged. Names match by exact case, and the first of two equal names wins.
const Field &fieldNamed(const pcl::PCLPointCloud2 &cloud, const std::string &name)
{
    for (const Field &f : cloud.fields)
        if (f.name == name)
            return f;
    throw std::runtime_error("no field " + name);
}

// Copies through memcpy because a field may start at an unaligned offset: in a float32 scanCloud
// the double t sits at byte 18. Integer types drop the fraction, and v must then fit T, since an
// out-of-range conversion is undefined.
template <class T> static void put(uint8_t *p, double v)
{
    T t = (T)v;
    memcpy(p, &t, sizeof t);
}

// The mirror of put. A 64-bit integer above 2^53 may come back rounded, as a double has no room
// for all its digits.
template <class T> static double take(const uint8_t *p)
{
    T t;
    memcpy(&t, p, sizeof t);
    return (double)t;
}

// The index is flat, row * width + column, and is not checked against the cloud. The field must
// come from a cloud of the same layout, as only its offset and datatype are used.
void setValue(pcl::PCLPointCloud2 &cloud, size_t i, const Field &f, double v)
{
    uint8_t *p = &cloud.data[i * cloud.point_step + f.offset];
    switch (f.datatype) {
    case Field::INT8: put<int8_t>(p, v); break;
    case Field::UINT8: put<uint8_t>(p, v); break;
    case Field::INT16: put<int16_t>(p, v); break;
    case Field::UINT16: put<uint16_t>(p, v); break;
    case Field::INT32: put<int32_t>(p, v); break;
    case Field::UINT32: put<uint32_t>(p, v); break;
    case Field::INT64: put<int64_t>(p, v); break;
    case Field::UINT64: put<uint64_t>(p, v); break;
    case Field::FLOAT32: put<float>(p, v); break;
    case Field::FLOAT64: put<double>(p, v); break;
    default: throw std::runtime_error("no such type");
    }
}

double getValue(const pcl::PCLPointCloud2 &cloud, size_t i, const Field &f)
{
    const uint8_t *p = &cloud.data[i * cloud.point_step + f.offset];
    switch (f.datatype) {
    case Field::INT8: return take<int8_t>(p);
    case Field::UINT8: return take<uint8_t>(p);
    case Field::INT16: return take<int16_t>(p);
    case Field::UINT16: return take<uint16_t>(p);
    case Field::INT32: return take<int32_t>(p);
    case Field::UINT32: return take<uint32_t>(p);
    case Field::INT64: return take<int64_t>(p);
    case Field::UINT64: return take<uint64_t>(p);
    case Field::FLOAT32: return take<float>(p);
    case Field::FLOAT64: return take<double>(p);
    }
    throw std::runtime_error("no such type");
}

// An encoding other than the two compared here is written as plain binary. The viewpoint is the
// origin without rotation, and ASCII gets precision 10, so a coordinate such as 5412345.21 keeps
// its decimals.
bool writeSample(const std::string &path, const pcl::PCLPointCloud2 &cloud,
                 const std::string &encoding)
{
    pcl::PCDWriter w;
    const Eigen::Vector4f o = Eigen::Vector4f::Zero();
    const Eigen::Quaternionf q = Eigen::Quaternionf::Identity();
    if (encoding == "ascii")
        return w.writeASCII(path, cloud, o, q, 10) == 0;
    if (encoding == "binary_compressed")
        return w.writeBinaryCompressed(path, cloud, o, q) == 0;
    return w.writeBinary(path, cloud, o, q) == 0;
}

// ---- the street: a ray caster over a few shapes ----

// A deterministic generator, so that the same arguments give the same file.
static uint32_t nextRandom(uint64_t &s)
{
    // Unsigned overflow wraps, which serves as the modulus of this linear congruential step. The
    // caller owns the state, so the sequence depends on nothing but the seed and the number of
    // calls made.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The upper 31 bits are used because the low bits of such a generator repeat after short
    // cycles.
    return (uint32_t)(s >> 33);
}

static double uniform(uint64_t &s)
{
    // Dividing 31 bits by 2^31 gives a value from 0 up to, but not including, 1.
    return nextRandom(s) / 2147483648.0;
}

// The nearest hit so far along one ray, with infinity for none. A shape overwrites it only when
// its own t is smaller. Directions have unit length, so t is also the distance from the sensor.
struct Hit {
    double t = INFINITY;
    double reflect = 0;  // 0 to 1
};

static const double kGround = -1.8;

// The sensor is the origin, so the point at distance t is t * d. A ray going down by 0.1 per unit
// meets the plane at -1.8 / -0.1 = 18. Level and rising rays leave first, which also avoids
// dividing by zero.
static void ground(const double d[3], Hit &h)
{
    if (d[2] >= 0)
        return;
    double t = kGround / d[2];
    double x = t * d[0], y = t * d[1];
    if (t >= h.t || t > 70 || x < -12)
        return;
    // Asphalt, a dashed centre line, and the kerbs at the pavement edges.
    double r = 0.08;
    // Adding 200 keeps fmod's argument positive for x down to -12, so the dashes stay regular
    // across zero: x = -1 gives 199 mod 6 = 1, which is painted. Each dash is 3 long with a gap of
    // 3.
    if (fabs(y - 0.5) < 0.08 && fmod(x + 200, 6) < 3)
        r = 0.9;
    if (fabs(fabs(y - 0.5) - 5.5) < 0.15)
        r = 0.35;
    if (fabs(y - 0.5) > 5.65)
        r = 0.18;
    h.t = t;
    h.reflect = r;
}

// A facade at y = wy, from x0 to x1, up to height top, with windows.
static void facade(const double d[3], double wy, double x0, double x1, double top, Hit &h)
{
    // A ray almost parallel to the wall would divide by nearly zero. For other rays a negative t
    // means that the wall lies behind.
    if (fabs(d[1]) < 1e-9)
        return;
    double t = wy / d[1];
    if (t <= 0 || t >= h.t)
        return;
    double x = t * d[0], z = t * d[2];
    if (x < x0 || x > x1 || z < kGround || z > kGround + top)
        return;
    // Windows repeat every 4 along x and every 3.2 upwards, starting above height 3. At x = 1 the
    // remainder is 1, which is wall; at x = 2 it is 2, which may be glass.
    bool window = fmod(x + 200, 4) > 1.2 && fmod(z - kGround, 3.2) > 1.0 && z - kGround > 3;
    h.t = t;
    h.reflect = window ? 0.04 : 0.3;
}

static void box(const double d[3], const double lo[3], const double hi[3], double r, Hit &h)
{
    // t0 is the latest entry and t1 the earliest exit over the three pairs of planes, so the ray
    // is inside the box only between them. Since t0 starts at 0, a box behind the sensor or around
    // it gives no hit.
    double t0 = 0, t1 = INFINITY;
    for (int k = 0; k < 3; k++) {
        // A ray parallel to this pair of planes never crosses them: it misses if the origin lies
        // outside the pair, and otherwise the pair sets no limit.
        if (fabs(d[k]) < 1e-12) {
            if (0 < lo[k] || 0 > hi[k])
                return;
            continue;
        }
        double a = lo[k] / d[k], b = hi[k] / d[k];
        // A ray in the negative direction meets the hi plane first; the swap keeps a as the entry.
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    if (t0 < t1 && t0 > 0 && t0 < h.t) {
        h.t = t0;
        h.reflect = r;
    }
}

// An upright cylinder at (cx, cy), radius rad, from z0 to z1.
static void pole(const double d[3], double cx, double cy, double rad, double z0, double z1,
                 double r, Hit &h)
{
    // Putting t * d into the circle about (cx, cy), with height ignored, gives a*t^2 + b*t + c =
    // 0.
    double a = d[0] * d[0] + d[1] * d[1];
    double b = -2 * (d[0] * cx + d[1] * cy);
    double c = cx * cx + cy * cy - rad * rad;
    double disc = b * b - 4 * a * c;
    // A vertical ray has a near zero and would break the division below; a negative discriminant
    // means the ray passes beside the pole.
    if (a < 1e-12 || disc < 0)
        return;
    // The smaller root is the near side. Only that point is tested against the height range, so
    // the ends of the cylinder are open and cannot be hit.
    double t = (-b - sqrt(disc)) / (2 * a);
    double z = t * d[2];
    if (t > 0 && t < h.t && z >= z0 && z <= z1) {
        h.t = t;
        h.reflect = r;
    }
}

static void ball(const double d[3], const double c[3], double rad, double r, Hit &h)
{
    // The pole's quadratic in three dimensions, with the factor of t^2 taken as 1. That holds only
    // for a direction of unit length.
    double b = -2 * (d[0] * c[0] + d[1] * c[1] + d[2] * c[2]);
    double cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2] - rad * rad;
    double disc = b * b - 4 * cc;
    if (disc < 0)
        return;
    double t = (-b - sqrt(disc)) / 2;
    if (t > 0 && t < h.t) {
        h.t = t;
        h.reflect = r;
    }
}

// An end wall across the street at x = wx, between the facades.
static void endWall(const double d[3], double wx, double top, Hit &h)
{
    if (fabs(d[0]) < 1e-9)
        return;
    double t = wx / d[0];
    double y = t * d[1], z = t * d[2];
    if (t > 0 && t < h.t && y > -8.5 && y < 7.5 && z >= kGround && z <= kGround + top) {
        h.t = t;
        h.reflect = 0.3;
    }
}

// Tries the shapes in turn on one Hit. As each keeps only a nearer hit, their order matters for
// nothing but ties. The direction must have unit length, for ball and for the distance limits.
static Hit castRay(const double d[3])
{
    Hit h;
    ground(d, h);
    facade(d, 7.5, -12, 45, 14, h);
    facade(d, -8.5, -12, 45, 10, h);
    endWall(d, 45, 16, h);
    const double carLo[3] = {5.5, -4.3, kGround + 0.25}, carHi[3] = {9.9, -2.5, kGround + 1.45};
    const double roofLo[3] = {6.6, -4.2, kGround + 1.45}, roofHi[3] = {8.9, -2.6, kGround + 1.95};
    box(d, carLo, carHi, 0.6, h);
    box(d, roofLo, roofHi, 0.25, h);
    const double vanLo[3] = {16, 2.6, kGround + 0.3}, vanHi[3] = {21.5, 4.6, kGround + 2.6};
    box(d, vanLo, vanHi, 0.5, h);
    for (double x : {-4.0, 12.0, 28.0, 42.0})
        pole(d, x, 5.6, 0.12, kGround, kGround + 7, 0.7, h);
    for (double x : {2.0, 17.0, 33.0}) {
        // The trunk ends 2.5 above the ground and the crown, of radius 2 about 4.2, starts at 2.2,
        // so the two overlap without a gap.
        pole(d, x, -6.4, 0.25, kGround, kGround + 2.5, 0.2, h);
        const double crown[3] = {x, -6.4, kGround + 4.2};
        ball(d, crown, 2.0, 0.15, h);
    }
    return h;
}

// Casts rays with the sensor at the origin, then turns each hit by yaw and moves it to `at`, so
// placement does not change what is seen. The result can hold fewer than n points if eight passes
// do not find enough.
std::vector<ScanPoint> streetScan(size_t n, const double at[3], double yaw)
{
    const int rings = 32;
    std::vector<ScanPoint> scan;
    scan.reserve(n);
    uint64_t seed = 12345;
    // About two thirds of the rays come back; the turn is cut so that n fit.
    const size_t steps = std::max<size_t>(1, n * 3 / 2 / rings + 1);
    const double cy = cos(yaw * M_PI / 180), sy = sin(yaw * M_PI / 180);
    // A further pass runs only if the turn before left the scan short. Each pass is shifted by
    // 0.37 of a step, so its rays fall between the earlier ones instead of repeating them.
    for (size_t pass = 0; scan.size() < n && pass < 8; pass++)
        for (size_t s = 0; s < steps && scan.size() < n; s++) {
            double az = 2 * M_PI * ((double)s + 0.37 * (double)pass) / (double)steps;
            for (int ring = 0; ring < rings && scan.size() < n; ring++) {
                // Ring 0 looks 25 degrees down and ring 31 looks 15 degrees up, about 1.29 degrees
                // apart.
                double el = (-25.0 + 40.0 * ring / (rings - 1)) * M_PI / 180;
                double d[3] = {cos(el) * cos(az), cos(el) * sin(az), sin(el)};
                Hit h = castRay(d);
                if (!std::isfinite(h.t) || h.t > 80)
                    continue;
                // Shifts the range by up to 0.1% either way, 0.02 at 20. This draw comes before
                // the one for intensity, and rays without a return draw nothing; altering either
                // changes all later points.
                double range = h.t * (1 + 0.002 * (uniform(seed) - 0.5));
                double x = range * d[0], y = range * d[1], z = range * d[2];
                // Brightness falls with distance and is halved at 40: there a reflectance of 0.9
                // gives about 69 to 115, depending on the random factor.
                double v = 255 * h.reflect * (0.6 + 0.4 * uniform(seed)) / (1 + range / 40);
                ScanPoint p;
                p.x = at[0] + cy * x - sy * y;
                p.y = at[1] + sy * x + cy * y;
                p.z = at[2] + z;
                p.intensity = (float)std::min(255.0, v);
                p.ring = (uint16_t)ring;
                // All rings of one step share a time, from 0 up to just under 0.1. A second pass
                // starts again from 0.
                p.t = 0.1 * (double)s / (double)steps;
                scan.push_back(p);
            }
        }
    return scan;
}

pcl::PCLPointCloud2 scanCloud(const std::vector<ScanPoint> &scan, uint8_t coordType)
{
    pcl::PCLPointCloud2 c = sampleCloud({{"x", coordType, 1}, {"y", coordType, 1},
                                         {"z", coordType, 1}, {"intensity", Field::FLOAT32, 1},
                                         {"ring", Field::UINT16, 1}, {"t", Field::FLOAT64, 1}},
                                        (uint32_t)scan.size(), 1);
    const Field *f[6];
    const char *names[6] = {"x", "y", "z", "intensity", "ring", "t"};
    // Looks the fields up once rather than for every point. The pointers lead into c.fields, so c
    // must not gain or lose fields while they are in use.
    for (int k = 0; k < 6; k++)
        f[k] = &fieldNamed(c, names[k]);
    for (size_t i = 0; i < scan.size(); i++) {
        const ScanPoint &p = scan[i];
        const double v[6] = {p.x, p.y, p.z, p.intensity, (double)p.ring, p.t};
        for (int k = 0; k < 6; k++)
            setValue(c, i, *f[k], v[k]);
    }
    return c;
}

// ---- the varied set ----

// A model on a stand, y up: a ball over a thin post on a square base,
// so that up and down differ; n points, centred at (cx, cy, cz), size s.
static void standPoint(size_t i, size_t n, double s, double out[3])
{
    // u picks the part: half of the points go to the ball, a fifth to the post and the rest to the
    // base. Turning by the golden angle at each point keeps them from lining up.
    double u = (double)i / (double)n, a = 2.39996323 * (double)i;
    if (u < 0.5) {  // the ball, radius 0.5 at height 1.2
        // Equal steps in z, from 1 down to -1, cover equal areas of a sphere, so the ball is
        // evenly dense. The max keeps a rounding error from reaching sqrt as a negative number.
        double z = 1 - 4 * u, r = sqrt(std::max(0.0, 1 - z * z));
        out[0] = 0.5 * r * cos(a), out[1] = 1.2 + 0.5 * z, out[2] = 0.5 * r * sin(a);
    } else if (u < 0.7) {  // the post
        // The height runs from 0 to 0.7, where the ball's lowest point is.
        out[0] = 0.05 * cos(a), out[1] = 0.7 * (u - 0.5) / 0.2, out[2] = 0.05 * sin(a);
    } else {  // the base, 1.6 wide
        // u from 0.7 to 1 gives -0.8 to 0.8 in depth, while the fractional part scatters the
        // points across the width.
        out[0] = 1.6 * (fmod(a * 0.618, 1.0) - 0.5), out[1] = 0, out[2] = 1.6 * (u - 0.85) / 0.3;
    }
    for (int k = 0; k < 3; k++)
        out[k] *= s;
}

static std::vector<SampleField> fields(std::initializer_list<SampleField> list)
{
    return std::vector<SampleField>(list);
}

// The stand model in fields of the given type, placed at c, y up (or
// y down when flip), scaled by s; v (0 to 1 along the model) in `value`.
static pcl::PCLPointCloud2 standCloud(const std::vector<SampleField> &fs, size_t n,
                                      const double c[3], double s, bool flip,
                                      const std::string &value = "")
{
    pcl::PCLPointCloud2 cloud = sampleCloud(fs, (uint32_t)n, 1);
    // The first field decides the case of all three names, so the list must not be empty and must
    // start with x or X.
    bool upper = fs[0].name == "X";
    const Field &x = fieldNamed(cloud, upper ? "X" : "x"), &y = fieldNamed(cloud, upper ? "Y" : "y"),
                &z = fieldNamed(cloud, upper ? "Z" : "z");
    for (size_t i = 0; i < n; i++) {
        double p[3];
        standPoint(i, n, s, p);
        setValue(cloud, i, x, c[0] + p[0]);
        // The flip mirrors the model about its base, not the centre: with c[1] = -1 and scale 1
        // the top at 1.7 lands at -2.7.
        setValue(cloud, i, y, c[1] + (flip ? -p[1] : p[1]));
        setValue(cloud, i, z, c[2] + p[2]);
        if (!value.empty())
            setValue(cloud, i, fieldNamed(cloud, value), 100.0 * (double)i / (double)n);
    }
    return cloud;
}

// Colour channels named red, green and blue in the cloud's own case: a
// hue along the model (0 to 1 in t), each channel 40 to 255 so that
// every point shows, times `scale` (256 for LAS's 16-bit colour).
static void colourChannels(pcl::PCLPointCloud2 &c, const std::string &names, double scale)
{
    std::string name[3];
    // Names are split at spaces and must come in the order red, green, blue, because the position
    // sets the phase of each channel.
    std::istringstream(names) >> name[0] >> name[1] >> name[2];
    size_t n = (size_t)c.width * c.height;
    for (size_t i = 0; i < n; i++) {
        double t = (double)i / (double)n;
        for (int k = 0; k < 3; k++) {
            // The three cosines are a third of a turn apart. At t = 0 the first channel is 255 and
            // the other two are 93.75, floored to 93.
            double v = 40 + 215 * (0.5 + 0.5 * cos(2 * M_PI * (t + k / 3.0)));
            // The floor comes before the scale, so 16-bit colours are whole multiples of 256, at
            // most 255 * 256 = 65280, which fits the field.
            setValue(c, i, fieldNamed(c, name[k]), floor(v) * scale);
        }
    }
}

// A depth camera's organised frame, y down, looking along +z at a wall
// 4 away with the stand model in front; rows beyond the wall's edges see
// nothing (NaN). Point layout as PCL's x y z rgb points: padding after z.
static pcl::PCLPointCloud2 cameraFrame(uint32_t w, uint32_t h)
{
    pcl::PCLPointCloud2 c = sampleCloud(fields({{"x", Field::FLOAT32, 1}, {"y", Field::FLOAT32, 1},
                                                {"z", Field::FLOAT32, 1}, {"rgb", Field::FLOAT32, 1}}),
                                        w, h, 4, 3);
    // Tells readers that some points are NaN.
    c.is_dense = 0;
    const Field &x = fieldNamed(c, "x"), &y = fieldNamed(c, "y"), &z = fieldNamed(c, "z");
    const Field &rgb = fieldNamed(c, "rgb");
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t col = 0; col < w; col++) {
            size_t i = (size_t)r * w + col;
            // Slopes of the viewing ray: column 0 of 160 gives -0.6 and column 80 gives 0.
            // Multiplying by depth later turns them into positions.
            double dx = ((double)col - w / 2.0) / (w / 2.0) * 0.6, dy = ((double)r - h / 2.0) / (h / 2.0) * 0.45;
            // The model: a ball in the upper middle (y down), at depth 2.5.
            bool onBall = hypot(dx, dy + 0.15) < 0.2, onWall = fabs(dx) < 0.5;
            double depth = onBall ? 2.5 : 4.0;
            double nan = NAN;
            bool seen = onBall || onWall;
            setValue(c, i, x, seen ? dx * depth : nan);
            setValue(c, i, y, seen ? dy * depth : nan);
            setValue(c, i, z, seen ? depth : nan);
            uint32_t colour = onBall ? 0xe04020u : 0x6080a0u + (r % 8) * 0x010101u;
            // The field is declared float32 but holds packed colour bits. They are copied as they
            // are, since setValue would convert the number to a float and so change the bits.
            memcpy(&c.data[i * c.point_step + rgb.offset], &colour, 4);
        }
    return c;
}

std::vector<Sample> varietySamples()
{
    typedef Field F;
    std::vector<Sample> s;
    const double sensor[3] = {0, 0, 0}, car[3] = {-37.2, -65.1, 0.4},
                 survey[3] = {451234.57, 5412345.21, 231.4};
    {
        std::vector<ScanPoint> scan = streetScan(20000, sensor, 0);
        pcl::PCLPointCloud2 c = sampleCloud(fields({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1},
                                                    {"z", F::FLOAT32, 1}, {"intensity", F::FLOAT32, 1}}),
                                            (uint32_t)scan.size(), 1);
        for (size_t i = 0; i < scan.size(); i++) {
            const double v[4] = {scan[i].x, scan[i].y, scan[i].z, scan[i].intensity};
            // Fields are taken by index here, so the order of v must match the field list above.
            for (int k = 0; k < 4; k++)
                setValue(c, i, c.fields[k], v[k]);
        }
        s.push_back({"lidar_intensity", c, "+z", ""});
    }
    s.push_back({"lidar_ring_time_far_away", scanCloud(streetScan(20000, car, 30), F::FLOAT32),
                 "+z", ""});
    {
        std::vector<ScanPoint> scan = streetScan(20000, survey, -60);
        // Doubles matter at this place: near 5412345 neighbouring float32 values are 0.5 apart,
        // which would flatten the scan's detail.
        s.push_back({"survey_doubles_huge_coordinates", scanCloud(scan, F::FLOAT64), "+z", ""});
    }
    const double at[3] = {2.0, -1.0, 3.0}, mm[3] = {-1500, 800, 4000}, above[3] = {2, 5, 3};
    s.push_back({"normals_curvature",
                 standCloud(fields({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}, {"z", F::FLOAT32, 1},
                                    {"normal_x", F::FLOAT32, 1}, {"normal_y", F::FLOAT32, 1},
                                    {"normal_z", F::FLOAT32, 1}, {"curvature", F::FLOAT32, 1}}),
                            5000, at, 1, false, "curvature"),
                 "+y", "--field=curvature"});
    // The scale of 1000 turns the model's units into whole millimetres; unscaled, truncation to
    // int16 would leave only a few distinct positions.
    s.push_back({"int16_millimetres_uint16_intensity",
                 standCloud(fields({{"x", F::INT16, 1}, {"y", F::INT16, 1}, {"z", F::INT16, 1},
                                    {"intensity", F::UINT16, 1}}),
                            5000, mm, 1000, false, "intensity"),
                 "+y", ""});
    // Centre and scale keep each coordinate inside its type: x spans about -30 to 34 for int8, and
    // y runs from 5 to 73, never below zero for uint64.
    s.push_back({"int8_uint64_int64_coordinates",
                 standCloud(fields({{"x", F::INT8, 1}, {"y", F::UINT64, 1}, {"z", F::INT64, 1},
                                    {"reflectance", F::UINT8, 1}}),
                            5000, above, 40, false, "reflectance"),
                 "+y", "--field=reflectance"});
    s.push_back({"padding_after_xyz_y_down",
                 standCloud(fields({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}, {"z", F::FLOAT32, 1},
                                    {"_", F::UINT8, 4}, {"intensity", F::FLOAT32, 1}}),
                            5000, at, 1, true, "intensity"),
                 "-y", ""});
    s.push_back({"organised_camera_nan_rgb", cameraFrame(160, 120), "-y", ""});
    {
        const double far[3] = {10, -3, 40};
        pcl::PCLPointCloud2 c = standCloud(fields({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1},
                                                   {"z", F::FLOAT32, 1}, {"rgba", F::UINT32, 1}}),
                                           5000, far, 2, false);
        const Field &rgba = fieldNamed(c, "rgba");
        // The last OR keeps each channel at 64 or more, so no point is near black, and alpha is
        // full: i = 1 gives 0xff414345. A double holds any 32-bit value exactly, so passing
        // through setValue loses nothing.
        for (size_t i = 0; i < 5000; i++)
            setValue(c, i, rgba, (double)(0xff000000u | (uint32_t)(i * 0x10305u % 0xffffff) | 0x404040u));
        s.push_back({"colour_rgba_far", c, "+y", ""});
    }
    {
        // As tools that convert LAS data write it: upper-case X Y Z in
        // doubles, survey coordinates, 16-bit Red Green Blue.
        std::vector<ScanPoint> scan = streetScan(20000, survey, 75);
        pcl::PCLPointCloud2 c = sampleCloud(
            fields({{"X", F::FLOAT64, 1}, {"Y", F::FLOAT64, 1}, {"Z", F::FLOAT64, 1},
                    {"Intensity", F::UINT16, 1}, {"ReturnNumber", F::UINT8, 1},
                    {"Red", F::UINT16, 1}, {"Green", F::UINT16, 1}, {"Blue", F::UINT16, 1}}),
            (uint32_t)scan.size(), 1);
        for (size_t i = 0; i < scan.size(); i++) {
            // An intensity of at most 255 times 256 stays within 16 bits. These five values fill
            // the first five fields; colourChannels fills the rest.
            const double v[5] = {scan[i].x, scan[i].y, scan[i].z, 256.0 * scan[i].intensity, 1};
            for (int k = 0; k < 5; k++)
                setValue(c, i, c.fields[k], v[k]);
        }
        colourChannels(c, "Red Green Blue", 256);
        s.push_back({"las_upper_xyz_red_green_blue_16_bit", c, "+z", ""});
    }
    {
        pcl::PCLPointCloud2 c = standCloud(
            fields({{"X", F::FLOAT32, 1}, {"Y", F::FLOAT32, 1}, {"Z", F::FLOAT32, 1},
                    {"Red", F::UINT16, 1}, {"Green", F::UINT16, 1}, {"Blue", F::UINT16, 1}}),
            5000, at, 1, false);
        // Scale 1 leaves values of 40 to 255 in fields that could hold 65535, so the type alone
        // does not tell the colour's range.
        colourChannels(c, "Red Green Blue", 1);
        s.push_back({"upper_xyz_8_bit_values_in_16_bit_fields", c, "+y", ""});
    }
    {
        // As a PLY scan's vertices come: normals, 8-bit colour and alpha.
        pcl::PCLPointCloud2 c = standCloud(
            fields({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}, {"z", F::FLOAT32, 1},
                    {"nx", F::FLOAT32, 1}, {"ny", F::FLOAT32, 1}, {"nz", F::FLOAT32, 1},
                    {"red", F::UINT8, 1}, {"green", F::UINT8, 1}, {"blue", F::UINT8, 1},
                    {"alpha", F::UINT8, 1}}),
            5000, above, 3, false);
        colourChannels(c, "red green blue", 1);
        s.push_back({"red_green_blue_alpha_8_bit", c, "+y", ""});
    }
    return s;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // If the file did not open or is empty, this inserts nothing and only marks s as failed; str()
    // still returns an empty string.
    s << in.rdbuf();
    return s.str();
}

pcl::PCLPointCloud2 roomWithStrays(bool oneSide)
{
    const size_t room = kRoomPoints, strays = 100;
    pcl::PCLPointCloud2 cloud = sampleCloud({{"x", pcl::PCLPointField::FLOAT32, 1}, {"y", pcl::PCLPointField::FLOAT32, 1},
                                             {"z", pcl::PCLPointField::FLOAT32, 1}},
                                            room + strays, 1);
    for (size_t i = 0; i < room + strays; i++) {
        double p[3];
        if (i < room) {  // the walls and floor of a 6 x 4 x 2.5 room
            // A grid of 99 columns by 100 rows, which makes exactly 9900 points. Both u and v
            // reach 1 at the last index, so these divisors must change along with kRoomPoints.
            const double u = (double)(i % 99) / 98, v = (double)(i / 99) / 99;
            // Surface 0 is the floor, 1 the wall at y = 0 and 2 the wall at x = 0. As 99 is a
            // multiple of 3, a column stays on one surface.
            const int wall = i % 3;
            p[0] = wall == 0 ? 6 * u : wall == 1 ? 6 * v : 0;
            p[1] = wall == 0 ? 4 * v : wall == 1 ? 0 : 4 * u;
            p[2] = wall == 0 ? 0 : 2.5 * (wall == 1 ? u : v);
        } else {  // far returns, 30 to 80 m out
            // Distances run from 30 to 79, and the 100 strays go through them twice. With oneSide,
            // x is 33 to 82 and y strays by no more than a fifth of r.
            const double a = 2.399963 * (double)i, r = 30 + (double)(i % 50);
            p[0] = 3 + r * (oneSide ? 1.0 : cos(a));
            p[1] = 2 + r * (oneSide ? 0.2 * sin(a) : sin(a));
            p[2] = 1 + r * 0.1 * cos(3 * a);
        }
        for (int k = 0; k < 3; k++)
            setValue(cloud, i, cloud.fields[k], p[k]);
    }
    return cloud;
}
