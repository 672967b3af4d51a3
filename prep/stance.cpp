// SPDX-License-Identifier: BSD-3-Clause
// The up-axis rules (stance.h, listed in prep.h): which way the data
// stands, from the file's format, its fields and the shape of its points.
#include "stance.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "formats.h"
#include "prep.h"

// z up looked down on, never from below or edge on; other axes level.
static const double kLookDown = 45, kLookDownOnMaps = 60;

// Airborne, survey and LAS data: z up, x east, y north; the view looks
// north, so that seen from straight above east is to the right.
static Stance mapStance(const std::string &why)
{
    return {3, 2, kLookDownOnMaps, why};
}

// LiDAR and robot body frames: z up, x forward, looked along.
static Stance lidarStance(const std::string &why)
{
    return {3, 1, kLookDown, why};
}

// Any other data with that axis up: z up as a LiDAR frame; y up a model
// seen from +z (x to the right); y down a camera's frame seen as the
// camera saw it (x right, z ahead); x up looked at along z.
static Stance axisStance(int up, const std::string &why)
{
    if (abs(up) == 3)
        return {up, 1, kLookDown, why};
    return {up, up == 2 ? -3 : 3, 0, why};
}

// The shape of the cloud, from up to kShapeSample evenly spaced points:
// along each axis its robust range (1st to 99th percentile), and the
// shares of the points within a tenth of that range of either end.
struct Shape {
    size_t n = 0;
    double extent[3] = {0, 0, 0}, nearLow[3] = {0, 0, 0}, nearHigh[3] = {0, 0, 0};
    double middle[3] = {0, 0, 0};  // the median along each axis
};

static const size_t kShapeSample = 1 << 16;

static Shape shapeOf(const pcl::PCLPointCloud2 &in, const Source &src)
{
    const size_t n = (size_t)in.width * in.height, stride = std::max<size_t>(1, n / kShapeSample);
    const AnyXyz xyz(src);
    std::vector<double> v[3];
    for (size_t i = 0; i < n; i += stride) {
        double p[3];
        xyz(in.data.data() + i * in.point_step, p);
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
            for (int k = 0; k < 3; k++)
                v[k].push_back(p[k]);
    }
    Shape s;
    s.n = v[0].size();
    for (int k = 0; k < 3 && s.n > 0; k++) {
        std::sort(v[k].begin(), v[k].end());
        double lo = v[k][s.n / 100], hi = v[k][s.n - 1 - s.n / 100], slab = 0.1 * (hi - lo);
        s.extent[k] = hi - lo;
        s.middle[k] = v[k][s.n / 2];
        s.nearLow[k] = (double)(std::upper_bound(v[k].begin(), v[k].end(), lo + slab) - v[k].begin()) / s.n;
        s.nearHigh[k] = (double)(v[k].end() - std::lower_bound(v[k].begin(), v[k].end(), hi - slab)) / s.n;
    }
    return s;
}

// A cloud flat in z, its extent a quarter of the smaller of the others or
// less: ground seen from the air, up away from the end where the ground's
// points crowd. Flat in x or y it may as well be a wall, so that says nothing.
static bool flatStance(const Shape &s, Stance &st)
{
    double across = std::min(s.extent[0], s.extent[1]);
    if (!(across > 0) || s.extent[2] > 0.25 * across)
        return false;
    bool low = s.nearLow[2] >= s.nearHigh[2];
    st = mapStance(std::string("a flat cloud, its ground ") + (low ? "low" : "high") + " in z");
    st.up = low ? 3 : -3;
    return true;
}

// A ground: a quarter of the points or more within a tenth of the range
// of one end of an axis, and half as many or fewer near the other end.
// Only the ups the conventions have: ground low in z (z up), low in y
// (y up), high in y (y down, a camera's frame).
static bool groundStance(const Shape &s, Stance &st)
{
    struct Candidate {
        int up;
        double end, other;
        const char *where;
    } candidates[] = {{3, s.nearLow[2], s.nearHigh[2], "low in z"},
                      {2, s.nearLow[1], s.nearHigh[1], "low in y"},
                      {-2, s.nearHigh[1], s.nearLow[1], "high in y"}};
    const Candidate *best = nullptr;
    for (const Candidate &c : candidates)
        if (c.end >= 0.25 && c.other <= 0.5 * c.end && (!best || c.end > best->end))
            best = &c;
    if (!best)
        return false;
    st = axisStance(best->up, std::string("its ground ") + best->where);
    return true;
}

// A depth camera's organised frame, seen as the camera saw it: y down and
// z ahead when its points lie ahead of it at positive z, as most cameras
// write them; y up and -z ahead when they lie at negative z, as a camera
// that looks along -z writes them (OpenGL's), never from behind.
static Stance cameraStance(const pcl::PCLPointCloud2 &in, const Source &src)
{
    const size_t n = (size_t)in.width * in.height, stride = std::max<size_t>(1, n / kShapeSample);
    const AnyXyz xyz(src);
    size_t behind = 0, ahead = 0;
    for (size_t i = 0; i < n; i += stride) {
        double p[3];
        xyz(in.data.data() + i * in.point_step, p);
        behind += p[2] < 0, ahead += p[2] > 0;
    }
    if (behind > ahead)
        return {2, -3, 0, "an organised cloud, a depth camera's frame looking along -z", true};
    return {-2, 3, 0, "an organised cloud, a depth camera's frame", true};
}

// A room or a street seen from within: its smallest extent along z by a
// clear margin (three fifths of the others or less), and a floor at the
// low end of z, denser than what lies at the high end (a ceiling seen
// from below, treetops): z up.
static bool floorStance(const Shape &s, Stance &st)
{
    const double across = std::min(s.extent[0], s.extent[1]);
    if (!(across > 0) || s.extent[2] > 0.6 * across)
        return false;
    if (!(s.nearLow[2] >= 0.15 && s.nearLow[2] >= 1.2 * s.nearHigh[2]))
        return false;
    st = axisStance(3, "its smallest extent along z, a floor low in z");
    return true;
}

// Coordinates of a projected map: x and y far from the origin (10 km and
// more, and ten times the cloud's width), z spread less than x and y, as
// eastings and northings of UTM or a national grid are: survey data, z up.
static bool mapCoordinatesStance(const Shape &s, Stance &st)
{
    const double across = std::min(s.extent[0], s.extent[1]);
    for (int k = 0; k < 2; k++)
        if (!(fabs(s.middle[k]) >= 1e4 && fabs(s.middle[k]) >= 10 * std::max(s.extent[0], s.extent[1])))
            return false;
    if (!(across > 0) || !(s.extent[2] < across))
        return false;
    st = mapStance("map coordinates, x and y far from the origin");
    return true;
}

// " with NAME", " with NAME and intensity": the fields that told.
static std::string withFields(const pcl::PCLPointCloud2 &in, const Field *f)
{
    const Field *intensity = findField(in, "intensity", true);
    return " with " + f->name + (intensity && intensity != f ? " and " + intensity->name : "");
}

// The stance the file calls for, by the first rule that holds (prep.h).
static Stance fileStance(const pcl::PCLPointCloud2 &in, const Source &src, CloudFormat format)
{
    // A LAZ file is a LAS file compressed: the same survey data.
    if (format == CloudFormat::las || format == CloudFormat::laz)
        return mapStance(format == CloudFormat::laz ? "a LAZ file" : "a LAS file");
    if (const Field *ring = fieldNamedAny(in, {"ring"}))
        return lidarStance("a LiDAR frame" + withFields(in, ring));
    if (in.height > 1)
        return cameraStance(in, src);
    if (const Field *returns = fieldWith(in, {"return"}))
        return mapStance("survey data" + withFields(in, returns));
    if (const Field *time = fieldNamedAny(in, {"t", "time", "timestamp"}))
        return lidarStance("a LiDAR frame" + withFields(in, time));
    const Shape shape = shapeOf(in, src);
    Stance st;
    if (flatStance(shape, st) || groundStance(shape, st) || mapCoordinatesStance(shape, st) ||
        floorStance(shape, st))
        return st;
    if (format == CloudFormat::ply)
        return {2, -3, 0, "a PLY file, a scanned model"};
    st.why = "nothing in the file tells which way is up";
    return st;
}

// The stance shown: the file's, or the axis --up names (seen as the
// file's kind is when that is the same axis), the tilt --tilt gives.
bool chooseStance(const pcl::PCLPointCloud2 &in, const Source &src, const PrepOptions &o,
                         Stance &st, std::string *error)
{
    if (o.up == kUpAsIs) {
        st = Stance();
    } else {
        st = fileStance(in, src, o.format);
        if (o.up != kUpFromFile && o.up != st.up)
            st = axisStance(o.up, "");
    }
    if (!std::isnan(o.tilt)) {
        if (st.up == 0) {
            *error = o.up == kUpAsIs ? "--tilt needs an up axis, not --up=none"
                                     : st.why + ": --tilt needs --up to name the up axis";
            return false;
        }
        st.tilt = o.tilt;
    }
    return true;
}
