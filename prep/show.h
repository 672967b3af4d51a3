// SPDX-License-Identifier: BSD-3-Clause
// --show: the converted cloud shown in the quorvel beside this program,
// which is waited for, every signal that would end this program passed on
// to it.
#pragma once

#include <functional>
#include <string>

#include <pcl/PCLPointCloud2.h>

#include "pcd_writer.h"

struct ShowRequest {
    std::string input;                  // the first input's name, for the copy's
    PcdEncoding encoding = PcdEncoding::binary;
    bool keepViewerErrors = false;      // the viewer's standard error kept, to quote its reason
    std::function<void()> whenWritten;  // says what was done, once the copy is made
};

struct ShowResult {
    int status = 1;             // as a shell gives it: the viewer's, or 128 + a signal's
    bool viewerFailed = false;  // ended badly on its own, not by a signal passed on
    std::string reason;         // with keepViewerErrors, the viewer's last line, quoted and cut
};

// Makes a copy of the cloud in memory in the encoding asked, lets go of
// the cloud (while the user looks only the viewer holds the points), and
// shows the copy in the viewer beside this program, waiting for it to
// end. False with the reason when the viewer is not there or the copy
// cannot be made; the cloud is let go of all the same.
bool showCloud(pcl::PCLPointCloud2 &cloud, const ShowRequest &request, ShowResult &result,
               std::string *why);
