// SPDX-License-Identifier: BSD-3-Clause
// The conversion (prep.h): one pipeline for one cloud or several joined,
// from the source's fields through the stance, the survey and the writing
// to the output and its report.
#include "prep.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bounds.h"
#include "fields.h"
#include "first_view.h"
#include "parallel.h"
#include "stance.h"
#include "survey.h"
#include "view.h"
#include "write.h"

// The coordinates' types, each named once ("int64" is no part of "uint64").
static std::string coordinateTypes(const Source &src)
{
    std::string types;
    for (int k = 0; k < 3; k++) {
        bool named = false;
        for (int j = 0; j < k; j++)
            named = named || src.xyz[j]->datatype == src.xyz[k]->datatype;
        if (!named)
            types += std::string(types.empty() ? "" : " ") + typeName(src.xyz[k]->datatype);
    }
    return types;
}

static std::vector<std::string> droppedFields(const pcl::PCLPointCloud2 &in, const Source &src)
{
    std::vector<std::string> dropped;
    for (const Field &f : in.fields)
        if (!sourceField(src, &f))
            dropped.push_back(f.name);
    return dropped;
}

// Where the colour comes from. LAS colour is 16-bit, but some writers
// put 8-bit values in 16-bit fields: those are taken as they are.
static void describeColour(const Source &src, Survey &s, PrepReport &report)
{
    report.colour = src.kind;
    if (src.kind == PrepReport::channels) {
        report.colourFrom = src.channel[0]->name + " " + src.channel[1]->name + " " +
                            src.channel[2]->name;
        report.wideChannels = wideChannels(src);
        report.colourShift = report.wideChannels && s.wideMax > 255 ? 8 : 0;
    } else if (!src.height.empty()) {
        report.colourFrom = src.height;
    } else if (src.colour) {
        report.colourFrom = src.colour->name;
    }
    if (src.kind == PrepReport::mapped) {  // the two ends found side by side
        JoinedThreads other;
        other.start([&] { report.low = rankValue(s.sample, 0.01); });
        report.high = rankValue(s.sample, 0.99);
        other.join();
    }
    report.colourPassedOver = src.passedOver;
}

// Only the range mapped, the 16-bit channels' scale and --fit need a look
// at every point before the first is written.
static bool needsSurvey(const PrepOptions &o, const Source &src)
{
    return o.fit || src.kind == PrepReport::mapped || wideChannels(src);
}

static bool holdsEveryPoint(const pcl::PCLPointCloud2 &in, std::string *error)
{
    uint64_t n = (uint64_t)in.width * in.height;
    if (in.data.size() / std::max<uint32_t>(in.point_step, 1) < n) {
        *error = "the data holds fewer points than the header says";
        return false;
    }
    return true;
}

// ---- one cloud or several, through the same steps ----

bool prepareCloud(const pcl::PCLPointCloud2 &in, const PrepOptions &o, pcl::PCLPointCloud2 &out,
                  PrepReport &report, std::string *error)
{
    CloudJoin alone(o, 1);
    alone.reserve((uint64_t)in.width * in.height);
    if (!alone.add(in, o.format, report, error))
        return false;
    alone.finish(out, report);
    return true;
}

CloudJoin::CloudJoin(const PrepOptions &options, size_t clouds)
    : options_(options), alone_(clouds == 1)
{
    for (int k = 0; k < 3; k++)
        lo_[k] = INFINITY, hi_[k] = -INFINITY;
    total_.colour = options.colour ? PrepReport::perFile : PrepReport::none;
    total_.fitted = options.fit;
}

void CloudJoin::reserve(uint64_t points)
{
    reserved_ = points;
}

// The names, each once, in the order first met.
static void addOnce(std::string &list, const std::string &name, const char *between)
{
    std::string padded = between + list + between;
    if (padded.find(between + name + between) == std::string::npos)
        list += (list.empty() ? "" : between) + name;
}

// The first cloud, with the format of its file, chooses the stance for all.
bool CloudJoin::chooseFirstStance(const pcl::PCLPointCloud2 &in, const Source &src,
                                  CloudFormat format, std::string *error)
{
    PrepOptions o = options_;
    o.format = format;
    Stance stance;
    if (!chooseStance(in, src, o, stance, error))
        return false;
    up_ = stance.up, ahead_ = stance.ahead, tilt_ = stance.up ? stance.tilt : 0;
    upWhy_ = stance.why;
    camera_ = stance.camera;
    return true;
}

// Among several, a cloud without colours of its own is drawn in its
// palette colour, and with --colour=file every cloud is, to tell the files
// apart; a cloud alone keeps the colour its source gives.
void CloudJoin::chooseColour(Source &src)
{
    if (!options_.colour)
        return;
    const bool own = src.kind == PrepReport::packed || src.kind == PrepReport::channels;
    const bool palette = !alone_ && (options_.colourBy == PrepOptions::ColourBy::file || !own);
    (palette ? paletteClouds_ : ownColourClouds_)++;
    if (palette) {
        src.kind = PrepReport::palette;
        src.colour = nullptr;
        src.height.clear();
    }
    if (!src.height.empty())  // along the up chosen, or a camera's depth
        takeHeight(up_, src, camera_ && src.heightByDefault ? ahead_ : 0);
}

// What the report says of a cloud's fields and colour, before its points.
static void describeSource(const pcl::PCLPointCloud2 &in, const Source &src, Survey &s,
                           size_t paletteIndex, PrepReport &report)
{
    report = PrepReport();
    report.coordinateNames = src.xyz[0]->name + " " + src.xyz[1]->name + " " + src.xyz[2]->name;
    report.coordinateTypes = coordinateTypes(src);
    report.droppedFields = droppedFields(in, src);
    report.paletteIndex = paletteIndex;
    describeColour(src, s, report);
}

// Own colours most of which would vanish on black: over half of up to
// 2^16 evenly spaced points darker than a quarter of the map's floor, as
// colours of 12 bits written in 16-bit fields come out, or a night scan.
static bool mostlyTooDark(const pcl::PCLPointCloud2 &in, const Source &src, const PrepReport &report)
{
    const bool packed = src.kind == PrepReport::packed;
    if (src.exact || (!packed && src.kind != PrepReport::channels))
        return false;
    const ColourWriter colour(src, report);
    const size_t n = (size_t)in.width * in.height, every = std::max<size_t>(1, n / 65536);
    size_t dark = 0, seen = 0;
    for (size_t i = 0; i < n; i += every, seen++) {
        const uint8_t *point = in.data.data() + i * in.point_step;
        const uint32_t c = packed ? colour.at<PrepReport::packed>(point) : colour.at<PrepReport::channels>(point);
        dark += relativeLuminance(c & 0xffffff) < kMapFloor / 4;
    }
    return dark * 2 > seen;
}

// The power of two nearest the fit of the first cloud's box: points are
// written at that scale until finish() knows the whole box, so that they
// stay within a float's range, and scaling by it changes no bit of them.
static double unitOf(const PrepOptions &o, const Mat &r, const Survey &s)
{
    PrepOptions fit = o;
    fit.fit = true;
    const double scale = placement(fit, r, o.colour, s).scale;
    return scale > 0 && std::isfinite(scale) ? exp2(round(log2(scale))) : 1.0;
}

// Where a cloud's points are written: without a fit, as the turn puts
// them; with one, r (p - origin) at the unit scale, origin the centre of
// the first cloud that has points. The box of all is kept for finish().
Placement CloudJoin::provisional(const Mat &r, const Survey &s)
{
    Placement pl = placement(options_, r, options_.colour, Survey());
    if (!options_.fit)
        return pl;
    if (!originSet_ && s.kept > 0) {
        for (int k = 0; k < 3; k++)
            origin_[k] = 0.5 * s.lo[k] + 0.5 * s.hi[k];
        unit_ = unitOf(options_, r, s);
        originSet_ = true;
    }
    std::copy(origin_, origin_ + 3, pl.centre);
    pl.scale = unit_;
    pl.fit = true;
    for (int k = 0; k < 3; k++) {
        lo_[k] = std::min(lo_[k], s.lo[k]);
        hi_[k] = std::max(hi_[k], s.hi[k]);
        where_[k].insert(where_[k].end(), s.where[k].begin(), s.where[k].end());
    }
    return pl;
}

// With a fit, every how many points of a cloud of n the fit looks at: as
// often in every cloud, so that each counts as much as it has points.
size_t CloudJoin::fitEvery(size_t n) const
{
    if (!options_.fit)
        return 0;
    const uint64_t all = std::max<uint64_t>(reserved_, n);
    return (size_t)std::max<uint64_t>(1, (all + kFitSample - 1) / kFitSample);
}

// The counts of a cloud written after `base` points; a cloud alone keeps
// its rows unless points are dropped, several make one unorganised cloud.
void CloudJoin::shapeAfter(const pcl::PCLPointCloud2 &in, size_t base, size_t usable,
                           PrepReport &report)
{
    if (alone_) {
        outputShape(in, options_, usable, out_, report);
        return;
    }
    const size_t n = (size_t)in.width * in.height;
    report.points = n;
    report.kept = options_.keepNonFinite ? n : usable;
    report.nonFinite = n - usable;
    report.width = (uint32_t)report.kept;
    report.height = 1;
    out_.data.resize((base + report.kept) * out_.point_step);
    out_.width = (uint32_t)(base + report.kept);
    out_.height = 1;
}

bool CloudJoin::add(const pcl::PCLPointCloud2 &in, CloudFormat format, PrepReport &report,
                    std::string *error)
{
    const PrepOptions &o = options_;
    Source src;
    if (!findSource(in, o, src, error) || !holdsEveryPoint(in, error))
        return false;
    if (clouds_ == 0 && !chooseFirstStance(in, src, format, error))
        return false;
    chooseColour(src);
    const size_t n = (size_t)in.width * in.height, base = (size_t)out_.width * out_.height;
    const Mat r = viewTurn(up_, ahead_, tilt_, o.colour, o.up == kUpFromFile);
    const std::vector<size_t> first = runStarts(n, threadCount(n, o.threads));
    // Runs on several threads need the survey's count of each run's
    // points to know where to write theirs.
    std::vector<Survey> runs(needsSurvey(o, src) || first.size() > 2 ? first.size() - 1 : 0);
    JoinedThreads surveys;
    startSurveys(surveys, in, src, r, fitEvery(n), first, runs);
    if (clouds_ == 0) {  // the pages are made meanwhile
        outputHeader(in, o.colour, 0, out_);
        reserveMade(out_.data, std::max<uint64_t>(reserved_, n) * out_.point_step);
    }
    out_.data.resize((base + n) * out_.point_step);
    surveys.join();
    Survey s = merged(runs);

    describeSource(in, src, s, clouds_, report);
    report.colourLifted = mostlyTooDark(in, src, report);
    const Placement pl = provisional(r, s);
    const size_t usable =
        writePoints(in, src, pl, ColourWriter(src, report), o.keepNonFinite, first, runs, out_, base);
    shapeAfter(in, base, usable, report);
    clouds_++;
    total_.points += report.points;
    total_.kept += report.kept;
    total_.nonFinite += report.nonFinite;
    addOnce(total_.coordinateNames, report.coordinateNames, ", ");
    addOnce(total_.coordinateTypes, report.coordinateTypes, " ");
    if (alone_)
        alone_report_ = report;
    return true;
}

// Whether a point, turned and scaled about the turning point (w), is in
// the first frame: ahead of the near plane, short of the far one, within
// the field of view.
static const double kHalfHigh = tan(kFieldOfView / 2 * M_PI / 180.0);
static const double kHalfWide = kHalfHigh * kViewWidth / kViewHeight;

static inline bool inFirstFrame(const double w[3])
{
    const double depth = kViewDistance + w[2];
    return depth >= kNearPlane && depth <= kFarPlane && fabs(w[0]) <= kHalfWide * depth &&
           fabs(w[1]) <= kHalfHigh * depth;
}

// The fit of the framed box, applied to the points as written: each
// becomes scale (r (p - centre)) + shift, from unit r (p - origin). How
// many then lie outside the first frame goes in the report.
void CloudJoin::fitAll(PrepReport &report)
{
    Survey whole;
    whole.kept = total_.kept;
    framedBox(where_, lo_, hi_, whole.lo, whole.hi);
    const Mat r = viewTurn(up_, ahead_, tilt_, options_.colour, options_.up == kUpFromFile);
    const Placement pl = placement(options_, r, options_.colour, whole);
    double away[3], d[3];
    for (int k = 0; k < 3; k++)
        away[k] = pl.centre[k] - origin_[k];
    apply(r, away, d);
    const double by = pl.scale / unit_;
    for (int k = 0; k < 3; k++)
        d[k] *= unit_;
    const uint32_t step = out_.point_step;
    uint8_t *data = out_.data.data();
    size_t outside[kMostThreads] = {};
    onSlices((size_t)out_.width * out_.height, 1 << 16, 1, [&](size_t slice, size_t begin, size_t end) {
        size_t missed = 0;  // counted here, stored once: the slices' counts share a line
        for (size_t i = begin; i < end; i++) {
            double w[3];
            for (int k = 0; k < 3; k++) {
                float v;
                memcpy(&v, data + i * step + 4 * k, 4);
                w[k] = by * ((double)v - d[k]);
                v = (float)(w[k] + pl.shift[k]);
                memcpy(data + i * step + 4 * k, &v, 4);
            }
            missed += std::isfinite(w[0]) && !inFirstFrame(w);
        }
        outside[slice] = missed;
    });
    std::copy(pl.centre, pl.centre + 3, report.centre);
    report.scale = pl.scale;
    report.outsideFirstFrame = 0;
    for (size_t n : outside)
        report.outsideFirstFrame += n;
}

void CloudJoin::setStance(PrepReport &report) const
{
    report.up = up_;
    report.ahead = ahead_;
    report.tilt = tilt_;
    report.upGiven = options_.up != kUpFromFile;
    report.upWhy = upWhy_;
}

void CloudJoin::finish(pcl::PCLPointCloud2 &out, PrepReport &report)
{
    PrepReport &r = alone_ ? alone_report_ : total_;
    setStance(r);
    const size_t n = (size_t)out_.width * out_.height;
    r.fitted = options_.fit && n > total_.nonFinite && originSet_;
    if (r.fitted)
        fitAll(r);
    if (!alone_) {
        out_.row_step = out_.point_step * out_.width;
        out_.is_dense = total_.nonFinite == 0 || !options_.keepNonFinite;
        total_.colourFrom = ownColourClouds_ == 0 ? "" : paletteClouds_ == 0 ? "own" : "mixed";
        total_.width = out_.width;
        total_.height = out_.height;
    }
    report = r;
    out = std::move(out_);
    out_ = pcl::PCLPointCloud2();
}
