// SPDX-License-Identifier: BSD-3-Clause
/*
 * pcd_reader.h - the one reader of PCD files of every program here.
 *
 * A PCD file is read from one open descriptor, never again by name. Its
 * header is parsed here to a strict grammar; PCL's header reader is then
 * given only a canonical header written from the parsed values, so that
 * PCL's cloud and this reader agree on every field, offset and size by
 * construction. The body is read within the size the file had when it was
 * opened:
 *
 *   binary             pread straight into the cloud's buffer;
 *   binary_compressed  the packed bytes pread in blocks, their LZF stream
 *                      walked to the exact unpacked size before anything
 *                      is set aside, then unpacked once more by the
 *                      reader's own decoder (lzf.h) straight into the
 *                      cloud, laid out as PCL's reader lays it out;
 *   ascii              parsed here in one pass, in blocks, straight into
 *                      the cloud PCL's header reader laid out: one line a
 *                      point of as many values as the fields hold,
 *                      separated by blanks, tabs or commas; floats the
 *                      very bits PCL's reader makes of them; integers
 *                      decimal and within their type, else refused.
 *
 * Guarantees, for any bytes and any other process writing the file:
 *   - no read or write outside a buffer, no signal, nothing thrown;
 *   - time linear in the file's size, and memory at most the cloud (never
 *     more than 4 bytes a byte of ascii body, 1 of binary, and the size a
 *     valid LZF stream unpacks to, refused beyond the machine's memory and
 *     swap) plus the file's header: a compressed file costs the cloud it
 *     truly holds, plus its packed bytes, plus a constant, never an
 *     unpacked copy of its body; ascii takes the cloud and one block of
 *     64 KiB, however many values a point holds;
 *   - a file cut short or rewritten while it is read is a failed read;
 *   - on failure a reason in a few words, naming the header line refused
 *     or, ascii, the line of the body and the value.
 */
#ifndef PCD_READER_H
#define PCD_READER_H

#include <stdint.h>

#include <string>

#include "reading.h"

#include <pcl/PCLPointCloud2.h>


/* Opens name for reading: a regular file that is not empty. A FIFO or a
 * terminal swapped in for it does not block the open. Returns the
 * descriptor and its size, or -1 with the reason ("not found", "not a
 * regular file", "empty", or the system's words). */
int openCloudFile(const char *name, uint64_t *size, std::string *why);

/* Reads the PCD file open on fd, of size bytes, into cloud (reading.h):
 * options.zeroSizeAsPoints, options.threads for a large ascii body (each
 * a run of its lines), options.bound (a binary body sampled, every Nth
 * point read as one WIDTH x 1 row; an ascii or compressed body beyond it
 * refused). A header read leniently is said in result.note. */
bool readPcdCloud(int fd, uint64_t size, const ReadOptions &options, pcl::PCLPointCloud2 &cloud,
                  ReadResult &result);

/* How many points readPcdCloud would read, from the header alone. */
bool countPcdPoints(int fd, uint64_t size, const ReadOptions &options, uint64_t *points,
                    ReadResult &result);

#endif
