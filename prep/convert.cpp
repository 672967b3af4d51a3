// SPDX-License-Identifier: BSD-3-Clause
// The conversion (prep.h): one pipeline for one cloud or several joined,
// from the source's fields through the stance, the survey and the writing
// to the output and its report.
#include "prep.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fields.h"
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
    if (src.kind == PrepReport::mapped) {
        report.low = rankValue(s.sample, 0.01);
        report.high = rankValue(s.sample, 0.99);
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

bool prepareCloud(const pcl::PCLPointCloud2 &in, const PrepOptions &o, pcl::PCLPointCloud2 &out,
                  PrepReport &report, std::string *error)
{
    Source src;
    if (!findSource(in, o, src, error) || !holdsEveryPoint(in, error))
        return false;
    const size_t n = (size_t)in.width * in.height;
    const bool colour = src.kind != PrepReport::none;
    Stance stance;
    if (!chooseStance(in, src, o, stance, error))
        return false;
    if (!src.height.empty())
        takeHeight(stance.up, src, stance.camera && src.heightByDefault ? stance.ahead : 0);  // along the up chosen
    const Mat r = viewTurn(stance.up, stance.ahead, stance.tilt, colour, o.up == kUpFromFile);
    const unsigned threads = threadCount(n, o.threads);
    const std::vector<size_t> first = runStarts(n, threads);
    // Runs on several threads need the survey's count of each run's
    // points to know where to write theirs.
    std::vector<Survey> runs(needsSurvey(o, src) || threads > 1 ? threads : 0);
    JoinedThreads surveys;
    startSurveys(surveys, in, src, r, o.fit, first, runs);
    outputHeader(in, colour, n, out);  // the pages are set to zero meanwhile
    surveys.join();
    Survey s = merged(runs);

    report = PrepReport();
    report.coordinateNames = src.xyz[0]->name + " " + src.xyz[1]->name + " " + src.xyz[2]->name;
    report.coordinateTypes = coordinateTypes(src);
    report.droppedFields = droppedFields(in, src);
    describeColour(src, s, report);
    const Placement pl = placement(o, r, colour, s);
    report.fitted = o.fit && s.kept > 0;
    std::copy(pl.centre, pl.centre + 3, report.centre);
    report.scale = pl.scale;
    report.up = stance.up;
    report.ahead = stance.ahead;
    report.tilt = stance.up ? stance.tilt : 0;
    report.upGiven = o.up != kUpFromFile;
    report.upWhy = stance.why;

    size_t usableCount =
        writePoints(in, src, pl, ColourWriter(src, report), o.keepNonFinite, first, runs, out);
    outputShape(in, o, usableCount, out, report);
    return true;
}

CloudJoin::CloudJoin(const PrepOptions &options) : options_(options)
{
    // Each cloud is placed alone, unfitted; finish() fits the whole.
    options_.fit = false;
    for (int k = 0; k < 3; k++)
        lo_[k] = INFINITY, hi_[k] = -INFINITY;
    total_.colour = options.colour ? PrepReport::perFile : PrepReport::none;
    total_.fitted = options.fit;
}

// The names, each once, in the order first met.
static void addOnce(std::string &list, const std::string &name, const char *between)
{
    std::string padded = between + list + between;
    if (padded.find(between + name + between) == std::string::npos)
        list += (list.empty() ? "" : between) + name;
}

void CloudJoin::reserve(uint64_t points)
{
    reserved_ = points;
}

bool CloudJoin::add(const pcl::PCLPointCloud2 &in, CloudFormat format, PrepReport &report,
                    std::string *error)
{
    PrepOptions &o = options_;
    Source src;
    if (!findSource(in, o, src, error) || !holdsEveryPoint(in, error))
        return false;
    if (clouds_ == 0) {
        Stance stance;
        o.format = format;
        if (!chooseStance(in, src, o, stance, error))
            return false;
        up_ = stance.up, ahead_ = stance.ahead, tilt_ = stance.up ? stance.tilt : 0;
        upWhy_ = stance.why;
    }
    // A cloud without colours of its own is drawn in its palette colour,
    // and with --colour=file every cloud is, to tell the files apart.
    const bool palette = o.colourBy == PrepOptions::ColourBy::file ||
                         (src.kind != PrepReport::packed && src.kind != PrepReport::channels);
    if (o.colour)
        (palette ? paletteClouds_ : ownColourClouds_)++;
    if (o.colour && palette) {
        src.kind = PrepReport::palette;
        src.colour = nullptr;
        src.height.clear();
    }
    const size_t n = (size_t)in.width * in.height, base = (size_t)out_.width * out_.height;
    const bool colour = o.colour;
    const Mat r = viewTurn(up_, ahead_, tilt_, colour, o.up == kUpFromFile);
    const unsigned threads = threadCount(n, o.threads);
    const std::vector<size_t> first = runStarts(n, threads);
    const bool fit = total_.fitted;
    std::vector<Survey> runs(fit || needsSurvey(o, src) || threads > 1 ? threads : 0);
    JoinedThreads surveys;
    startSurveys(surveys, in, src, r, fit, first, runs);
    if (clouds_ == 0) {
        outputHeader(in, colour, 0, out_);
        out_.data.reserve(reserved_ * out_.point_step);
    }
    out_.data.resize((base + n) * out_.point_step);
    surveys.join();
    Survey s = merged(runs);

    report = PrepReport();
    report.coordinateNames = src.xyz[0]->name + " " + src.xyz[1]->name + " " + src.xyz[2]->name;
    report.coordinateTypes = coordinateTypes(src);
    report.droppedFields = droppedFields(in, src);
    report.paletteIndex = clouds_;
    describeColour(src, s, report);
    // With a fit every point is written less the first cloud's centre, so
    // that map coordinates keep their detail as floats until finish().
    Placement pl = placement(o, r, colour, s);
    if (fit) {
        if (clouds_ == 0 && s.kept > 0)
            for (int k = 0; k < 3; k++)
                origin_[k] = 0.5 * s.lo[k] + 0.5 * s.hi[k];
        std::copy(origin_, origin_ + 3, pl.centre);
        pl.fit = true;
        for (int k = 0; k < 3; k++) {
            lo_[k] = std::min(lo_[k], s.lo[k]);
            hi_[k] = std::max(hi_[k], s.hi[k]);
        }
    }
    size_t usable = writePoints(in, src, pl, ColourWriter(src, report), o.keepNonFinite, first,
                                runs, out_, base);
    report.points = n;
    report.kept = o.keepNonFinite ? n : usable;
    report.nonFinite = n - usable;
    report.width = (uint32_t)report.kept;
    report.height = 1;
    out_.data.resize((base + report.kept) * out_.point_step);
    out_.width = (uint32_t)(base + report.kept);
    out_.height = 1;
    clouds_++;

    total_.points += report.points;
    total_.kept += report.kept;
    total_.nonFinite += report.nonFinite;
    addOnce(total_.coordinateNames, report.coordinateNames, ", ");
    addOnce(total_.coordinateTypes, report.coordinateTypes, " ");
    return true;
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
    setStance(total_);
    const size_t n = (size_t)out_.width * out_.height;
    total_.fitted = total_.fitted && n > total_.nonFinite;
    if (total_.fitted) {
        // The fit of the whole box, as prepareCloud makes it of one cloud's,
        // applied to the points as written: r (p - origin).
        Survey whole;
        whole.kept = n;
        std::copy(lo_, lo_ + 3, whole.lo);
        std::copy(hi_, hi_ + 3, whole.hi);
        PrepOptions o = options_;
        o.fit = true;
        const Mat r = viewTurn(up_, ahead_, tilt_, o.colour, o.up == kUpFromFile);
        const Placement pl = placement(o, r, o.colour, whole);
        double away[3], d[3];
        for (int k = 0; k < 3; k++)
            away[k] = pl.centre[k] - origin_[k];
        apply(r, away, d);
        for (size_t i = 0; i < n; i++) {
            uint8_t *p = out_.data.data() + i * out_.point_step;
            for (int k = 0; k < 3; k++) {
                float v;
                memcpy(&v, p + 4 * k, 4);
                v = (float)(pl.scale * ((double)v - d[k]) + pl.shift[k]);
                memcpy(p + 4 * k, &v, 4);
            }
        }
        std::copy(pl.centre, pl.centre + 3, total_.centre);
        total_.scale = pl.scale;
    }
    out_.row_step = out_.point_step * out_.width;
    out_.is_dense = total_.nonFinite == 0 || !options_.keepNonFinite;
    total_.colourFrom = ownColourClouds_ == 0 ? "" : paletteClouds_ == 0 ? "own" : "mixed";
    total_.width = out_.width;
    total_.height = out_.height;
    report = total_;
    out = std::move(out_);
    out_ = pcl::PCLPointCloud2();
}
