// SPDX-License-Identifier: BSD-3-Clause
// The colour map as the loops over the points call it, inlined.
#pragma once

#include <math.h>
#include <stdint.h>

#include "prep.h"

// The loops call this one, inlined; mappedColour is the same for the tests.
inline uint32_t mapOf(double v, double low, double high)
{
    double t;
    if (!std::isfinite(v))
        t = 0;
    else if (high > low)
        t = (v - low) / (high - low);
    else
        t = v >= low ? 1 : 0;
    return mapColour(t);
}
