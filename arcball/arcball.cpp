// SPDX-License-Identifier: BSD-3-Clause
/*
 * arcball.cpp - the arcball controller and its vector and matrix helpers.
 * See arcball.h for the public operations.
 *
 * Every formula is written in the order in which it must round: single
 * precision unless a step widens to double. The build turns off fused
 * multiply-add so that the results are the same on every machine.
 */
#include "arcball.h"

#include <math.h>

#include <GL/gl.h>
#include <GL/glu.h>

/* ---- module state ---- */

static float _glabM_quat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
static float _glabM_last[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
static float _glabM_next[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

static float _glab_zoom = 1.0f;
static float _glab_zoom2 = 1.0f;
static float _glab_sphere = 1.0f;
static float _glab_sphere2 = 1.0f;
static float _glab_edge = 1.0f;
static float _glab_planedist = 0.5f;

static float _glabV_start[3] = {0, 0, 1};
static float _glabV_curr[3] = {0, 0, 1};
static float _glabV_eye[3] = {0, 0, 1};
static float _glabV_eyedir[3] = {0, 0, 1};
static float _glabV_up[3] = {0, 1, 0};
static float _glabV_out[3] = {1, 0, 0};

static GLdouble _glabM_glp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
/* Unprojection always uses the identity, so window points land in eye space. */
static const GLdouble _glabM_glm[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
static GLint _glabM_glv[4] = {0, 0, 640, 480};

static int _glab_planar = 0;

/* ---- vector and matrix helpers ---- */

static void _vectCopy(int count, float *dst, const float *src)
{
    for (int i = 0; i < count; i++)
        dst[i] = src[i];
}

static void _quatcopy(float *dst, const float *src)
{
    _vectCopy(16, dst, src);
}

int _glabVectEquals(const float *a, const float *b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

static void _quatidentity(float *m)
{
    for (int i = 0; i < 16; i++)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

float _glabDotProduct(const float *a, const float *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

int _glabCrossProduct(const float *a, const float *b, float *out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
    return 0;
}

int _glabVectUnitary(float *v)
{
    double len = sqrt((double)_glabDotProduct(v, v));
    if (len == 0.0)
        return 0;
    for (int i = 0; i < 3; i++)
        v[i] = (float)(v[i] / len);
    return 0;
}

/* Rotation block of m from the quaternion (x, y, z, w), not normalised;
 * the outer elements of m are left alone. */
static void quaternion(float *m, float x, float y, float z, float w)
{
    float xx = x * x, yy = y * y, zz = z * z;
    float xy = x * y, xz = x * z, yz = y * z;
    float wx = w * x, wy = w * y, wz = w * z;

    m[0] = 1 - 2 * yy - 2 * zz;
    m[1] = 2 * xy + 2 * wz;
    m[2] = 2 * xz - 2 * wy;
    m[4] = 2 * xy - 2 * wz;
    m[5] = 1 - 2 * xx - 2 * zz;
    m[6] = 2 * yz + 2 * wx;
    m[8] = 2 * xz + 2 * wy;
    m[9] = 2 * yz - 2 * wx;
    m[10] = 1 - 2 * xx - 2 * yy;
}

/* Rotation block of out = b * a (column-major): turn by a, then by b. */
static void quatnext(float *out, const float *a, const float *b)
{
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++)
            out[4 * c + r] = a[4 * c] * b[r] + a[4 * c + 1] * b[4 + r] + a[4 * c + 2] * b[8 + r];
}

/* ---- mapping window points onto the sphere ---- */

/* Direction d of the pick ray from the arcball eye through window point
 * (mx, my) on the near plane; not normalised. */
static void _glabPickRay(double mx, double my, float *d)
{
    GLdouble ox, oy, oz;
    gluUnProject(mx, my, 0.0, _glabM_glm, _glabM_glp, _glabM_glv, &ox, &oy, &oz);
    d[0] = (float)ox - _glabV_eye[0];
    d[1] = (float)oy - _glabV_eye[1];
    d[2] = (float)oz - _glabV_eye[2];
}

/* A ray that misses the sphere: the silhouette point nearest to where it
 * crosses the silhouette plane, as a unit vector. */
static int _glabEdgeCoords(const float *d, float *out)
{
    float t = (_glab_edge - _glab_zoom) / _glabDotProduct(_glabV_eyedir, d);
    float p[3], q[3];
    for (int i = 0; i < 3; i++)
        p[i] = _glabV_eye[i] + d[i] * t;
    for (int i = 0; i < 3; i++)
        q[i] = _glabV_eyedir[i] * _glab_edge - p[i];
    float pq = _glabDotProduct(p, q);
    float qq = _glabDotProduct(q, q);
    float pp = _glabDotProduct(p, p);
    float under = pq * pq - (pp - _glab_sphere2) * qq;
    float s = (float)(((double)(0 - pq) - sqrt((double)under)) / qq);
    for (int i = 0; i < 3; i++)
        out[i] = p[i] + q[i] * s;
    _glabVectUnitary(out);
    return 0;
}

/* Window point to the unit vector of the sphere point under it: the
 * nearer hit, on the side that faces the arcball eye. */
static int _glab_sphere_coords(double mx, double my, float *out)
{
    float d[3];
    _glabPickRay(mx, my, d);
    float a = _glabDotProduct(d, d);
    float b = _glabDotProduct(_glabV_eye, d);
    float disc = b * b - (_glab_zoom2 - _glab_sphere2) * a;
    if (disc <= 0)
        return _glabEdgeCoords(d, out);
    float t = (float)(((double)(0 - b) - sqrt((double)disc)) / a);
    for (int i = 0; i < 3; i++)
        out[i] = _glabV_eye[i] + d[i] * t;
    _glabVectUnitary(out);
    return 0;
}

/* Planar mode's start point: where the ray meets the plane at
 * _glab_planedist along the eye direction, its first two coordinates
 * swapped. */
static int _planar_coords(double mx, double my, float *out)
{
    float d[3], P[3];
    _glabPickRay(mx, my, d);
    float t = (_glab_planedist - _glab_zoom) / _glabDotProduct(_glabV_eyedir, d);
    for (int i = 0; i < 3; i++)
        P[i] = _glabV_eye[i] + d[i] * t;
    out[0] = P[1];
    out[1] = P[0];
    out[2] = 0;
    return 0;
}

/* ---- public operations ---- */

int glArcballReset(void)
{
    _quatidentity(_glabM_quat);
    _quatidentity(_glabM_last);
    return 0;
}

int glArcballInit(void)
{
    return glArcballReset();
}

void glArcballSetZoom(float radius, const float *eye, const float *up)
{
    _vectCopy(3, _glabV_eye, eye);
    _glab_zoom2 = _glabDotProduct(_glabV_eye, _glabV_eye);
    _glab_zoom = (float)sqrt((double)_glab_zoom2);
    _glab_sphere = radius;
    _glab_sphere2 = radius * radius;
    for (int i = 0; i < 3; i++)
        _glabV_eyedir[i] = (float)(_glabV_eye[i] * (1.0 / _glab_zoom));
    _glab_edge = _glab_sphere2 / _glab_zoom;
    if (radius <= 0) {
        _glab_planar = 1;
        _vectCopy(3, _glabV_up, up);
        _glabCrossProduct(_glabV_eyedir, _glabV_up, _glabV_out);
        _glab_planedist = (float)((0.0 - radius) - _glab_zoom);
    } else {
        _glab_planar = 0;
    }
    glGetDoublev(GL_PROJECTION_MATRIX, _glabM_glp);
    glGetIntegerv(GL_VIEWPORT, _glabM_glv);
}

int glArcballStart(int x, int y)
{
    _quatcopy(_glabM_last, _glabM_quat);
    if (_glab_planar)
        _planar_coords((double)x, (double)y, _glabV_start);
    else
        _glab_sphere_coords((double)x, (double)y, _glabV_start);
    return 0;
}

int glArcballMove(int x, int y)
{
    if (_glab_planar)
        return 0;
    _glab_sphere_coords((double)x, (double)y, _glabV_curr);
    if (_glabVectEquals(_glabV_curr, _glabV_start)) {
        _vectCopy(16, _glabM_quat, _glabM_last);
        return 0;
    }
    /* Rounding can push the dot of two close unit vectors past 1; clamp
     * it so that the square roots below never see a negative number. */
    float dot = _glabDotProduct(_glabV_start, _glabV_curr);
    if (dot > 1.0f)
        dot = 1.0f;
    else if (dot < -1.0f)
        dot = -1.0f;
    float s = (float)sqrt((1.0 - dot) * 0.5);
    float c = (float)sqrt((dot + 1.0) * 0.5);
    float axis[3];
    _glabCrossProduct(_glabV_start, _glabV_curr, axis);
    _glabVectUnitary(axis);
    quaternion(_glabM_next, axis[0] * s, axis[1] * s, axis[2] * s, c);
    quatnext(_glabM_quat, _glabM_last, _glabM_next);
    return 0;
}

void glArcballRotate(void)
{
    glMultMatrixf(_glabM_quat);
}
