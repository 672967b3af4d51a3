#include "prep.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <sstream>

#include <pcl/common/io.h>

typedef pcl::PCLPointField Field;

static const double kPlainTurn[3] = {-0.7, 0.0, 0.0};
static const double kColourTurn[3] = {0.7, 0.0, 0.0};

const double *turningPoint(bool colour)
{
    return colour ? kColourTurn : kPlainTurn;
}

// ---- fields ----

static const char *typeName(uint8_t type)
{
    switch (type) {
    case Field::BOOL: return "bool";
    case Field::INT8: return "int8";
    case Field::UINT8: return "uint8";
    case Field::INT16: return "int16";
    case Field::UINT16: return "uint16";
    case Field::INT32: return "int32";
    case Field::UINT32: return "uint32";
    case Field::INT64: return "int64";
    case Field::UINT64: return "uint64";
    case Field::FLOAT32: return "float32";
    case Field::FLOAT64: return "float64";
    }
    return nullptr;
}

template <class T> static double as(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return (double)v;
}

// The first value of a field, as a double, whatever its type.
static double valueAt(const uint8_t *p, uint8_t type)
{
    switch (type) {
    case Field::BOOL: return *p != 0;
    case Field::INT8: return as<int8_t>(p);
    case Field::UINT8: return as<uint8_t>(p);
    case Field::INT16: return as<int16_t>(p);
    case Field::UINT16: return as<uint16_t>(p);
    case Field::INT32: return as<int32_t>(p);
    case Field::UINT32: return as<uint32_t>(p);
    case Field::INT64: return as<int64_t>(p);
    case Field::UINT64: return as<uint64_t>(p);
    case Field::FLOAT32: return as<float>(p);
    case Field::FLOAT64: return as<double>(p);
    }
    return NAN;
}

// A field found by name, holding at least one value of a known type
// within the point.
static const Field *findField(const pcl::PCLPointCloud2 &cloud, const std::string &name)
{
    for (const Field &f : cloud.fields)
        if (f.name == name && f.count >= 1 && typeName(f.datatype) &&
            f.offset + (uint64_t)f.count * pcl::getFieldSize(f.datatype) <= cloud.point_step)
            return &f;
    return nullptr;
}

static bool packedColour(const Field &f)
{
    return (f.name == "rgb" || f.name == "rgba") && pcl::getFieldSize(f.datatype) == 4;
}

struct Source {
    const Field *xyz[3] = {nullptr, nullptr, nullptr};
    const Field *colour = nullptr;
    bool packed = false;
};

static bool findSource(const pcl::PCLPointCloud2 &in, const PrepOptions &o, Source &src,
                       std::string *error)
{
    static const char *const names[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; k++)
        if (!(src.xyz[k] = findField(in, names[k]))) {
            *error = std::string("no numeric ") + names[k] + " field (fields: " +
                     pcl::getFieldsList(in) + ")";
            return false;
        }
    if (!o.colour)
        return true;
    if (!o.colourField.empty()) {
        src.colour = findField(in, o.colourField);
        if (!src.colour) {
            *error = "no numeric field " + o.colourField + " (fields: " + pcl::getFieldsList(in) + ")";
            return false;
        }
    } else {
        for (const char *name : {"rgb", "rgba", "intensity"})
            if ((src.colour = findField(in, name)) &&
                (packedColour(*src.colour) || !strcmp(name, "intensity")))
                break;
            else
                src.colour = nullptr;
    }
    src.packed = src.colour && packedColour(*src.colour);
    return true;
}

// ---- the view: which way the data faces in the first frame ----

struct Mat {
    double m[3][3];
};

static void apply(const Mat &r, const double p[3], double q[3])
{
    for (int i = 0; i < 3; i++)
        q[i] = r.m[i][0] * p[0] + r.m[i][1] * p[1] + r.m[i][2] * p[2];
}

// The viewer looks along +z of the cloud, with +y up for plain clouds and
// -y up for colour clouds, which it turns half about z; right is -x and +x.
// The rows of the turn are those directions in the data: up as named, the
// view along z (along x when z is up), tilted down by `tilt` degrees.
static Mat viewTurn(const PrepOptions &o)
{
    Mat r = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    if (o.up == 0)
        return r;
    int axis = abs(o.up) - 1;
    double up[3] = {0, 0, 0}, ahead[3] = {0, 0, 0};
    up[axis] = o.up > 0 ? 1 : -1;
    ahead[axis == 2 ? 0 : 2] = 1;
    double t = o.tilt * M_PI / 180.0, c = cos(t), s = sin(t);
    double f[3], u[3];
    for (int i = 0; i < 3; i++) {
        f[i] = c * ahead[i] - s * up[i];
        u[i] = s * ahead[i] + c * up[i];
    }
    double right[3] = {f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2],
                       f[0] * u[1] - f[1] * u[0]};
    double side = o.colour ? 1 : -1;
    for (int i = 0; i < 3; i++) {
        r.m[0][i] = side * right[i];
        r.m[1][i] = -side * u[i];
        r.m[2][i] = f[i];
    }
    return r;
}

// The largest scale at which every corner of the box (half-extents h about
// its centre, turned by r) lies within 90% of the first frame's half-width
// and half-height, at 800 x 600 under the 45-degree perspective from 3
// units away, and no nearer than 1.2 to the eye (the near plane is at 1).
static double fitScale(const Mat &r, const double h[3])
{
    const double t = 0.9 * tan(22.5 * M_PI / 180.0), a = 800.0 / 600.0;
    double best = INFINITY;
    auto limit = [&](double coefficient, double bound) {
        if (coefficient > 0)
            best = std::min(best, bound / coefficient);
    };
    for (int corner = 0; corner < 8; corner++) {
        double d[3], v[3];
        for (int k = 0; k < 3; k++)
            d[k] = (corner >> k & 1) ? h[k] : -h[k];
        apply(r, d, v);
        limit(fabs(v[0]) - a * t * v[2], 3 * a * t);
        limit(fabs(v[1]) - t * v[2], 3 * t);
        limit(-v[2], 1.8);
    }
    return std::isfinite(best) ? best : 1.0;
}

// ---- the points ----

static bool coordinates(const uint8_t *point, const Source &src, double p[3])
{
    for (int k = 0; k < 3; k++)
        p[k] = valueAt(point + src.xyz[k]->offset, src.xyz[k]->datatype);
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Without --fit the coordinates are only turned, and must still be finite
// as floats; with it every finite point is brought near the turning point.
static bool usable(const double p[3], const Mat &r, bool fit)
{
    if (fit)
        return true;
    double q[3];
    apply(r, p, q);
    for (double v : q)
        if (!(fabs(v) <= FLT_MAX))
            return false;
    return true;
}

double rankValue(std::vector<float> &values, double q)
{
    if (values.empty())
        return 0;
    size_t i = (size_t)floor(q * (double)(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + i, values.end());
    return values[i];
}

uint8_t greyLevel(double v, double low, double high)
{
    double t;
    if (!std::isfinite(v))
        t = 0;
    else if (high > low)
        t = std::min(1.0, std::max(0.0, (v - low) / (high - low)));
    else
        t = v >= low ? 1 : 0;
    return (uint8_t)lround(64 + t * (255 - 64));
}

// What the first pass over the points finds.
struct Survey {
    size_t kept = 0;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    std::vector<float> sample;  // colour field values, for the grey range
};

// At most a million evenly spaced values set the grey range.
static const size_t kSample = 1000000;

static Survey survey(const pcl::PCLPointCloud2 &in, const Source &src, const Mat &r, bool fit,
                     size_t n)
{
    Survey s;
    size_t stride = n > kSample ? (n + kSample - 1) / kSample : 1;
    for (size_t i = 0; i < n; i++) {
        const uint8_t *point = &in.data[i * in.point_step];
        double p[3];
        if (!coordinates(point, src, p) || !usable(p, r, fit))
            continue;
        s.kept++;
        for (int k = 0; k < 3; k++) {
            s.lo[k] = std::min(s.lo[k], p[k]);
            s.hi[k] = std::max(s.hi[k], p[k]);
        }
        if (src.colour && !src.packed && i % stride == 0) {
            double v = valueAt(point + src.colour->offset, src.colour->datatype);
            if (std::isfinite(v))
                s.sample.push_back((float)v);
        }
    }
    return s;
}

static Field outField(const char *name, uint32_t offset)
{
    Field f;
    f.name = name;
    f.offset = offset;
    f.datatype = Field::FLOAT32;
    f.count = 1;
    return f;
}

static std::string coordinateTypes(const Source &src)
{
    std::string types;
    for (int k = 0; k < 3; k++) {
        std::string t = typeName(src.xyz[k]->datatype);
        if (types.find(t) == std::string::npos)
            types += (types.empty() ? "" : " ") + t;
    }
    return types;
}

static std::vector<std::string> droppedFields(const pcl::PCLPointCloud2 &in, const Source &src)
{
    std::vector<std::string> dropped;
    for (const Field &f : in.fields)
        if (&f != src.xyz[0] && &f != src.xyz[1] && &f != src.xyz[2] && &f != src.colour)
            dropped.push_back(f.name);
    return dropped;
}

bool prepareCloud(const pcl::PCLPointCloud2 &in, const PrepOptions &o, pcl::PCLPointCloud2 &out,
                  PrepReport &report, std::string *error)
{
    Source src;
    if (!findSource(in, o, src, error))
        return false;
    uint64_t n = (uint64_t)in.width * in.height;
    if (in.data.size() / std::max<uint32_t>(in.point_step, 1) < n) {
        *error = "the data holds fewer points than the header says";
        return false;
    }
    bool colour = src.colour != nullptr;
    PrepOptions turned = o;
    turned.colour = colour;
    const Mat r = viewTurn(turned);
    Survey s = survey(in, src, r, o.fit, n);

    report = PrepReport();
    report.points = n;
    report.kept = o.keepNonFinite ? n : s.kept;
    report.nonFinite = n - s.kept;
    report.coordinateTypes = coordinateTypes(src);
    report.droppedFields = droppedFields(in, src);
    if (colour) {
        report.colourFrom = src.colour->name;
        report.grey = !src.packed;
        report.low = rankValue(s.sample, 0.01);
        report.high = rankValue(s.sample, 0.99);
    }

    double centre[3] = {0, 0, 0}, scale = 1;
    const double *turn = turningPoint(colour);
    if (o.fit && s.kept > 0) {
        double h[3];
        for (int k = 0; k < 3; k++) {
            centre[k] = 0.5 * s.lo[k] + 0.5 * s.hi[k];
            h[k] = 0.5 * s.hi[k] - 0.5 * s.lo[k];
        }
        scale = fitScale(r, h);
        report.fitted = true;
        std::copy(centre, centre + 3, report.centre);
        report.scale = scale;
    }

    // Organised clouds keep their rows unless points are dropped.
    bool whole = report.kept == n;
    out = pcl::PCLPointCloud2();
    out.header = in.header;
    out.width = whole ? in.width : (uint32_t)report.kept;
    out.height = whole ? in.height : 1;
    out.fields = {outField("x", 0), outField("y", 4), outField("z", 8)};
    if (colour)
        out.fields.push_back(outField("rgb", 12));
    out.point_step = colour ? 16 : 12;
    out.row_step = out.point_step * out.width;
    out.is_bigendian = false;
    out.is_dense = report.nonFinite == 0 || !o.keepNonFinite;
    out.data.resize((size_t)report.kept * out.point_step);
    report.width = out.width;
    report.height = out.height;

    uint8_t *dst = out.data.data();
    for (size_t i = 0; i < n; i++) {
        const uint8_t *point = &in.data[i * in.point_step];
        double p[3], q[3];
        bool good = coordinates(point, src, p) && usable(p, r, o.fit);
        if (!good && !o.keepNonFinite)
            continue;
        float xyz[3];
        for (int k = 0; k < 3; k++)
            p[k] -= centre[k];
        apply(r, p, q);
        for (int k = 0; k < 3; k++)
            xyz[k] = good ? (float)(scale * q[k] + (o.fit ? turn[k] : 0)) : NAN;
        memcpy(dst, xyz, sizeof xyz);
        if (src.packed) {
            memcpy(dst + 12, point + src.colour->offset, 4);
        } else if (colour) {
            uint32_t g = greyLevel(valueAt(point + src.colour->offset, src.colour->datatype),
                                   report.low, report.high);
            uint32_t rgb = g << 16 | g << 8 | g;
            memcpy(dst + 12, &rgb, 4);
        }
        dst += out.point_step;
    }
    return true;
}

static std::string number(double v)
{
    std::ostringstream s;
    s.precision(6);
    s << v;
    return s.str();
}

std::string summaryLine(const PrepReport &r)
{
    std::ostringstream s;
    s << "kept " << r.kept << " of " << r.points << " points";
    if (r.nonFinite > 0)
        s << " (" << r.nonFinite << " with a non-finite coordinate "
          << (r.kept == r.points ? "kept as NaN" : "dropped") << ")";
    s << ", " << r.width << " x " << r.height << "; x y z from " << r.coordinateTypes;
    if (r.colourFrom.empty())
        s << ", no colour";
    else if (r.grey)
        s << ", grey from " << r.colourFrom << " over " << number(r.low) << " to " << number(r.high);
    else
        s << ", colour from " << r.colourFrom;
    if (!r.droppedFields.empty()) {
        s << "; dropped fields:";
        for (const std::string &f : r.droppedFields)
            s << ' ' << f;
    }
    if (r.fitted)
        s << "; centre (" << number(r.centre[0]) << ", " << number(r.centre[1]) << ", "
          << number(r.centre[2]) << ") moved to the turning point, scaled by " << number(r.scale);
    return s.str();
}
