// SPDX-License-Identifier: BSD-3-Clause
// The view of the first frame: the turn that shows the data's up axis up,
// seen as its kind is seen, and the fit of its box into the frame.
#pragma once

#include <float.h>
#include <math.h>

#include <cmath>

struct Mat {
    double m[3][3];
};

inline void apply(const Mat &r, const double p[3], double q[3])
{
    for (int i = 0; i < 3; i++)
        q[i] = r.m[i][0] * p[0] + r.m[i][1] * p[1] + r.m[i][2] * p[2];
}

// The turn whose rows are the viewer's right, up and view directions in
// the data (see view.cpp).
Mat viewTurn(int upAxis, int aheadAxis, double tilt, bool colour, bool plainPicture = false);

// The largest scale at which the box of half-extents h, turned by r, fits
// the first frame.
double fitScale(const Mat &r, const double h[3]);

// How the kept coordinates become the output's: q = r (p - centre), then
// scale * q + shift; without --fit, the turn alone.
struct Placement {
    Mat r;
    double centre[3] = {0, 0, 0}, scale = 1, shift[3] = {0, 0, 0};
    bool fit = false;
};

// Turns the point; false when it is not kept: a non-finite coordinate, or
// without --fit, one that as a float would be infinite once turned.
inline bool turnPoint(const Placement &pl, const double p[3], double q[3])
{
    double d[3] = {p[0] - pl.centre[0], p[1] - pl.centre[1], p[2] - pl.centre[2]};
    apply(pl.r, d, q);
    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])))
        return false;
    return pl.fit || (fabs(q[0]) <= FLT_MAX && fabs(q[1]) <= FLT_MAX && fabs(q[2]) <= FLT_MAX);
}
