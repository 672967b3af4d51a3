// SPDX-License-Identifier: BSD-3-Clause
// The converter's input: any cloud file it reads, from one open file.
#pragma once

#include <string>

#include <pcl/PCLPointCloud2.h>

#include "bounds.h"
#include "formats.h"

// Reads the cloud file name into cloud from one open file, by the reader
// of the format its first bytes show (formats.h): a LAS file through the
// LAS reader (LAZ when its header or a .laz name says so), a PLY file
// through the PLY reader, a text of numbers through the text reader
// (its note on how the columns were taken in *warning); a PCD file, or one of no known format, through the PCD
// reader shared by every program, which here takes WIDTH 0 and HEIGHT 0
// with POINTS n as n x 1 points, as some mapping tools write them; any
// other format refused, named. False with the reason in *why; a warning
// about a header read leniently in *warning. The format read, when format
// is given: the converter takes the data's conventions from it. With a
// bound (bounds.h), as much of the cloud as a picture needs: binary PCD and
// LAS points sampled, any other cloud beyond it refused.
bool readCloudInput(const std::string &name, pcl::PCLPointCloud2 &cloud, std::string *why,
                    std::string *warning, CloudFormat *format = nullptr,
                    const CloudBound &bound = CloudBound());

// How many points readCloudInput would read from the file, as far as its
// header (for a text, its count of lines) tells; false with the reason it
// would give for a fault found there. The converter sets a join's output
// aside once, at the size this gives.
bool countCloudInput(const std::string &name, uint64_t *points, std::string *why);
