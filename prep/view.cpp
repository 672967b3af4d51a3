// SPDX-License-Identifier: BSD-3-Clause
// The view of the first frame (view.h): the turn that shows the data as
// its kind is seen, and the scale that fits its box into the frame.
#include "view.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "first_view.h"
#include "prep.h"

static const double kPlainTurn[3] = {turningX(false), 0.0, 0.0};
static const double kColourTurn[3] = {turningX(true), 0.0, 0.0};

const double *turningPoint(bool colour)
{
    return colour ? kColourTurn : kPlainTurn;
}

static_assert(kTurnAboutY == 180 && kTurnAboutX == 0,
              "viewTurn takes the first frame's turns to be a half turn about y");

// The unit vector along a signed axis, +-1..3 for x, y, z.
static void axisVector(int axis, double v[3])
{
    v[0] = v[1] = v[2] = 0;
    v[abs(axis) - 1] = axis > 0 ? 1 : -1;
}

// The viewer looks along +z of the cloud, with +y up for plain clouds and
// -y up for colour clouds, which it turns half about z; right is -x and +x.
// The rows of the turn are those directions in the data: up as named, the
// view along `ahead` (another axis), tilted down by `tilt` degrees. A
// proper turn, so nothing is mirrored; the colour mode's half turn is
// undone by its rows, so both modes show the same picture.
// With no up axis, nothing is turned; but when nothing in the file told
// one (plainPicture), the picture is the one the plain viewer shows, x
// right and y up, in either mode: the colour mode's half turn about z is
// undone. --up=none keeps the data's axes exactly as they are.
Mat viewTurn(int upAxis, int aheadAxis, double tilt, bool colour, bool plainPicture)
{
    Mat r = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    if (upAxis == 0) {
        if (colour && plainPicture)
            r.m[0][0] = r.m[1][1] = -1;
        return r;
    }
    double up[3], ahead[3];
    axisVector(upAxis, up);
    axisVector(aheadAxis, ahead);
    double t = tilt * M_PI / 180.0, c = cos(t), s = sin(t);
    double f[3], u[3];
    for (int i = 0; i < 3; i++) {
        f[i] = c * ahead[i] - s * up[i];
        u[i] = s * ahead[i] + c * up[i];
    }
    double right[3] = {f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2],
                       f[0] * u[1] - f[1] * u[0]};
    double side = colour ? 1 : -1;
    for (int i = 0; i < 3; i++) {
        r.m[0][i] = side * right[i];
        r.m[1][i] = -side * u[i];
        r.m[2][i] = f[i];
    }
    return r;
}

// The largest scale at which every corner of the box (half-extents h about
// its centre, turned by r) lies within 90% of the first frame's half-width
// and half-height (first_view.h), and at least 0.2 beyond the near plane.
double fitScale(const Mat &r, const double h[3])
{
    const double t = 0.9 * tan(kFieldOfView / 2 * M_PI / 180.0);
    const double a = (double)kViewWidth / kViewHeight, away = kViewDistance;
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
        limit(fabs(v[0]) - a * t * v[2], away * a * t);
        limit(fabs(v[1]) - t * v[2], away * t);
        limit(-v[2], away - (kNearPlane + 0.2));
    }
    return std::isfinite(best) ? best : 1.0;
}
