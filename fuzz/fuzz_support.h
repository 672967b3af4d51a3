// SPDX-License-Identifier: BSD-3-Clause
// What the fuzz targets share: the input as a file, and the promises that
// every reader keeps about the cloud it gives or the refusal it makes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <pcl/PCLPointCloud2.h>

// Names the broken promise and aborts, so that libFuzzer keeps the input.
void fuzzCheck(bool ok, const char *who, const char *what, const std::string &why = "");

// A file in memory (memfd), and the input written over it afresh.
int fuzzMemoryFile(const char *name);
void fuzzPutInput(int fd, const uint8_t *data, size_t size);
// The input written to a file by PATH, replacing what was there.
void fuzzWriteFile(const std::string &path, const uint8_t *data, size_t size);

// A refusal's reason: not empty, and one line.
void fuzzCheckReason(const char *who, const std::string &why);
// A refusal of the converter's readers: the reason, and no cloud left
// behind (the PCD reader, whose caller drops the cloud, does not promise it).
void fuzzCheckRefusal(const char *who, const pcl::PCLPointCloud2 &cloud, const std::string &why);

// An accepted cloud laid out as promised: one row, fields end to end of
// one value each and of known types, the point step their sum, the data
// exactly width x point step; then every byte of it is read, so that
// AddressSanitizer sees any buffer smaller than that.
void fuzzCheckLayout(const char *who, const pcl::PCLPointCloud2 &cloud);
