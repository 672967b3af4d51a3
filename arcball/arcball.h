// SPDX-License-Identifier: BSD-3-Clause
/*
 * arcball.h - a rotation controller that turns pointer drags into a
 * rotation matrix, for a fixed-function OpenGL viewer.
 *
 * There is one arcball per process. Its geometry lives in eye
 * coordinates: a sphere of a given radius around the eye-space origin,
 * seen from an "arcball eye". A window point is unprojected through the
 * projection and viewport cached by glArcballSetZoom; the pick ray from
 * the arcball eye through it meets the sphere at the point under the
 * pointer. A drag turns the scene by the rotation that carries the start
 * point onto the current point, after the rotation that stood when the
 * drag began.
 *
 * Vectors are three floats; matrices are sixteen floats in OpenGL
 * column-major order, as glMultMatrixf takes them. Arithmetic is single
 * precision except where the code says double.
 */
#ifndef QUORVEL_ARCBALL_H
#define QUORVEL_ARCBALL_H

/* Resets the rotation (glArcballReset); returns 0. */
int glArcballInit(void);

/* Sets the current rotation and the rotation at drag start to the
 * identity. Makes no GL call, so it may run before a context exists.
 * Returns 0. */
int glArcballReset(void);

/* Sets the geometry: sphere radius, arcball eye, up vector (planar mode
 * only). A radius of 0 or less selects planar mode, where drags do not
 * turn anything. Reads back GL's current projection matrix and viewport,
 * so call it after every change of either, with a context current. */
void glArcballSetZoom(float radius, const float *eye, const float *up);

/* Begins a drag at window point (x, y), in GL's convention (y grows
 * upward, relative to the cached viewport). Returns 0. */
int glArcballStart(int x, int y);

/* Continues the drag to window point (x, y): the rotation becomes the one
 * at drag start followed by the turn from the start point to this one.
 * Does nothing in planar mode. Returns 0. */
int glArcballMove(int x, int y);

/* Multiplies the current GL matrix on the right by the rotation. */
void glArcballRotate(void);

/* 1 when the vectors are exactly equal component by component, else 0.
 * No tolerance; a NaN equals nothing. */
int _glabVectEquals(const float *a, const float *b);

/* (a0*b0 + a1*b1) + a2*b2, in single precision. */
float _glabDotProduct(const float *a, const float *b);

/* out = a x b; out must not overlap a or b. Returns 0. */
int _glabCrossProduct(const float *a, const float *b, float *out);

/* Scales v in place to unit length (length and divisions in double);
 * a zero vector is left as it is. Returns 0. */
int _glabVectUnitary(float *v);

#endif
