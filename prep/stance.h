// SPDX-License-Identifier: BSD-3-Clause
// Which way up the data stands and how the first frame looks at it,
// chosen from what the file says (the rules are listed in prep.h).
#pragma once

#include <string>

#include <pcl/PCLPointCloud2.h>

#include "fields.h"

// How the first frame shows a kind of data: the axis up, the axis the
// view looks along before it tilts, the tilt, and what chose them.
struct Stance {
    int up = 0, ahead = 0;
    double tilt = 0;
    std::string why;
    bool camera = false;  // a camera's frame: coloured by depth, not height
};

// The stance shown: the file's, or the axis --up names, the tilt --tilt
// gives; false with a message for an up the cloud cannot have.
bool chooseStance(const pcl::PCLPointCloud2 &in, const Source &src, const PrepOptions &o,
                  Stance &stance, std::string *error);
