// SPDX-License-Identifier: BSD-3-Clause
// One frame of the viewer's drawing written as a flat run of GL calls,
// with none of the viewer's code or state around it: the floor that the
// viewer's frame is measured against. And one frame that sends the same
// points with a single glDrawArrays from client memory: the floor of the
// GL stack itself.
#ifndef QUORVEL_BARE_FRAME_H
#define QUORVEL_BARE_FRAME_H

// Viewport and perspective for a window of width x height, as the
// viewer's reshape sets them (without the arcball's geometry).
void bareProjection(int width, int height);

// The viewer's frame: clear, the view transform at rest, the points one
// vertex call each (12-byte points in green, or 16-byte points with their
// BGR colour bytes), the axes, the camera box, flush and swap.
void bareFrame(const float *points, int count, bool colour);

// The same frame with the points sent by one glDrawArrays from client
// memory, strided over the same buffer.
void drawArraysFrame(const float *points, int count, bool colour);

#endif
