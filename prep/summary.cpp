// SPDX-License-Identifier: BSD-3-Clause
// The summary line of a conversion (prep.h): what was kept, converted
// and dropped, and which way is up.
#include "prep.h"

#include <math.h>
#include <stdio.h>

#include <sstream>
#include <string>

#include "fields.h"
#include "quoting.h"

// The shortest decimal form that reads back as the same double.
static std::string exact(double v)
{
    char text[40];
    for (int digits = 6; digits <= 17; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, v);
        if (strtod(text, nullptr) == v)
            break;
    }
    return text;
}

static std::string number(double v)
{
    std::ostringstream s;
    s.precision(6);
    s << v;
    return s.str();
}

// The range mapped is the values' 1st to 99th percentile.
static std::string mappedPart(const PrepReport &r)
{
    return "colour map from " + r.colourFrom + " over " + number(r.low) + " to " + number(r.high) +
           (r.colourPassedOver.empty() ? "" : " (passed over: " + r.colourPassedOver + ")");
}

// A joined cloud in its palette colour, by name and in hex.
static std::string palettePart(const PrepReport &r)
{
    char hex[8];
    snprintf(hex, sizeof hex, "%06x", (unsigned)paletteColour(r.paletteIndex));
    return std::string("drawn ") + paletteName(r.paletteIndex) + " (#" + hex + ")";
}

// Own colours too dark to see, lifted.
static std::string liftedPart(const PrepReport &r)
{
    return r.colourLifted ? ", mostly too dark to see on black: lifted to 30% luminance where "
                            "darker, hue kept (--colour=rgb keeps them as they are)"
                          : "";
}

static std::string colourPart(const PrepReport &r)
{
    switch (r.colour) {
    case PrepReport::none: return "no colour";
    case PrepReport::packed: return "colour from " + r.colourFrom + liftedPart(r);
    case PrepReport::mapped: return mappedPart(r);
    case PrepReport::palette: return palettePart(r);
    case PrepReport::perFile:
        return r.colourFrom == "own"     ? "each file in its own colours"
               : r.colourFrom == "mixed" ? "each file in a colour of its own or in its own colours"
                                         : "each file in a colour of its own";
    case PrepReport::channels: break;
    }
    std::string s = "colour from " + r.colourFrom;
    if (!r.wideChannels)
        return s + " (8-bit)" + liftedPart(r);
    return s + (r.colourShift ? " (16-bit, scaled to 8)" : " (8-bit values in 16-bit fields)") +
           liftedPart(r);
}

static std::string axisName(int axis)
{
    return std::string(axis > 0 ? "+" : "-") + "xyz"[abs(axis) - 1];
}

// Which axis is shown up and why: chosen from the file, or given.
static std::string upPart(const PrepReport &r)
{
    if (r.up == 0)
        return "the axes as they are (" + (r.upGiven ? std::string("--up=none") : r.upWhy) + ")";
    std::string s = "up " + axisName(r.up) + " (" + (r.upGiven ? "--up" : r.upWhy) + ")";
    if (r.tilt != 0)
        s += ", looked down on by " + number(r.tilt) + " degrees";
    return s;
}

// The far points a fit to the dense part leaves out of the first frame.
static std::string outsidePart(const PrepReport &r)
{
    if (r.outsideFirstFrame == 0)
        return "";
    const size_t n = r.outsideFirstFrame;
    return ", " + std::to_string(n) + (n == 1 ? " far point" : " far points") +
           " outside the first frame (turn or move back to see " + (n == 1 ? "it)" : "them)");
}

std::string summaryLine(const PrepReport &r, bool withUp)
{
    std::ostringstream s;
    s << "kept " << r.kept << " of " << r.points << " points";
    if (r.nonFinite > 0)
        s << " (" << r.nonFinite << " with a non-finite coordinate "
          << (r.kept == r.points ? "kept as NaN" : "dropped") << ")";
    s << ", " << r.width << " x " << r.height << "; " << r.coordinateNames << " from " << r.coordinateTypes << ", "
      << colourPart(r);
    if (!r.droppedFields.empty())
        s << "; dropped fields: "
          << someNames([&](size_t i) { return r.droppedFields[i]; }, r.droppedFields.size());
    if (r.fitted)
        s << "; centre (" << exact(r.centre[0]) << ", " << exact(r.centre[1]) << ", "
          << exact(r.centre[2]) << ") moved to the turning point, scaled by " << exact(r.scale)
          << outsidePart(r);
    if (withUp)
        s << "; " << upPart(r);
    return s.str();
}
