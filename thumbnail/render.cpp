// SPDX-License-Identifier: BSD-3-Clause
#include "render.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <GL/osmesa.h>
#include <GL/gl.h>

// The viewer's settings at start (viewer/quorvel.cpp): the depth of the
// scene, the turn of the first frame, the arcball at rest.
static const float kDepth = -3.0f;
static const float kAngle1 = 180.0f, kAngle2 = 0.0f;
static const GLfloat kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// gluPerspective(45, aspect, 1, 100) as the viewer's reshape sets it,
// written out so that nothing but Mesa's own GL is linked.
static void perspective(double fovy, double aspect, double zNear, double zFar)
{
    // Half the angle in radians, hence 360 rather than 180: 45 degrees gives f = 1 / tan(22.5
    // degrees), about 2.414.
    double f = 1.0 / tan(fovy * M_PI / 360.0);
    // Laid out column by column, as OpenGL reads it; the -1 puts -z into w for the perspective
    // divide. With planes at 1 and 100, z = -1 maps to depth -1 and z = -100 to 1.
    GLdouble m[16] = {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (zFar + zNear) / (zNear - zFar), -1,
                      0, 0, 2 * zFar * zNear / (zNear - zFar), 0};
    glMultMatrixd(m);
}

static void projection(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    perspective(45.0, (double)width / (double)height, 1.0, 100.0);
    // Left selected on return, because renderScene loads and multiplies matrices without choosing
    // a mode.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The viewer's draw3DPts: one vertex call a point, in the colour of its
// bytes blue, green, red, or green for a cloud without colour.
static void drawPoints(const float *p, int count, bool colour)
{
    glPointSize(1.0f);
    glBegin(GL_POINTS);
    if (colour) {
        for (int i = 0; i < count; i++, p += 4) {
            const GLubyte *c = (const GLubyte *)(p + 3);
            glColor3ub(c[2], c[1], c[0]);
            glVertex3fv(p);
        }
    } else {
        glColor3f(0.0f, 1.0f, 0.0f);
        for (int i = 0; i < count; i++, p += 3)
            glVertex3fv(p);
    }
    glEnd();
}

// The viewer's RenderScene at start, the cloud alone: the axes and the
// camera box, drawn over the data, say nothing of a file at a thumbnail's
// size.
static void renderScene(const float *points, int count, bool colour)
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, kDepth);
    glMultMatrixf(kIdentity);
    glTranslatef(-0.7f, 0.0f, 0.0f);
    glRotatef(kAngle1, 0.0f, 1.0f, 0.0f);
    glRotatef(kAngle2, 1.0f, 0.0f, 0.0f);
    if (colour)
        glRotatef(180.0f, 0.0f, 0.0f, 1.0f);
    glPushMatrix();
    if (count != 0)
        drawPoints(points, count, colour);
    glPopMatrix();
    glFinish();
}

bool drawFirstFrame(const pcl::PCLPointCloud2 &cloud, Picture *frame, std::string *why)
{
    bool colour = cloud.fields.size() == 4;
    unsigned step = colour ? 16 : 12;
    uint64_t count = (uint64_t)cloud.width * cloud.height;
    if (cloud.point_step != step || cloud.data.size() < count * step || count > INT32_MAX) {
        *why = "the converted cloud is not laid out as the viewer reads it";
        return false;
    }
    // Mesa keeps compiled shaders in the user's cache folder unless told
    // not to; a thumbnailer writes nothing but its PNG (it may run
    // outside any sandbox, on every file a folder shows).
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    setenv("MESA_GLSL_CACHE_DISABLE", "true", 1);
    // RGBA with a depth buffer, as the viewer's GLUT_RGB | GLUT_DEPTH.
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!context) {
        *why = "Mesa gives no off-screen GL context";
        return false;
    }
    std::vector<uint8_t> rgba((size_t)kFrameWidth * kFrameHeight * 4);
    if (!OSMesaMakeCurrent(context, rgba.data(), GL_UNSIGNED_BYTE, kFrameWidth, kFrameHeight)) {
        OSMesaDestroyContext(context);
        *why = "Mesa cannot draw into a frame of 800 x 600";
        return false;
    }
    projection(kFrameWidth, kFrameHeight);
    glEnable(GL_DEPTH_TEST);
    renderScene((const float *)cloud.data.data(), (int)count, colour);
    OSMesaDestroyContext(context);

    // GL's rows go bottom to top.
    frame->width = kFrameWidth;
    frame->height = kFrameHeight;
    frame->rgb.resize((size_t)kFrameWidth * kFrameHeight * 3);
    for (int y = 0; y < kFrameHeight; y++) {
        const uint8_t *from = &rgba[(size_t)(kFrameHeight - 1 - y) * kFrameWidth * 4];
        uint8_t *to = &frame->rgb[(size_t)y * kFrameWidth * 3];
        for (int x = 0; x < kFrameWidth; x++, from += 4, to += 3)
            memcpy(to, from, 3);
    }
    return true;
}

Picture scaleToFit(const Picture &frame, int size)
{
    Picture out;
    int longer = std::max(frame.width, frame.height);
    // A frame of 800 x 600 at size 256 gives 256 x 192; the minimum of 1 keeps a very long, thin
    // frame from losing a side.
    out.width = std::max(1, (int)((int64_t)frame.width * size / longer));
    out.height = std::max(1, (int)((int64_t)frame.height * size / longer));
    out.rgb.assign((size_t)out.width * out.height * 3, 0);
    for (int y = 0; y < out.height; y++) {
        // The source rows and columns this pixel covers, at least one.
        int y0 = (int)((int64_t)y * frame.height / out.height);
        // From 600 rows to 192, row 1 covers source rows 3 to 5. Enlarged to 768, rows 0 and 1
        // both take source row 0.
        int y1 = std::max(y0 + 1, (int)((int64_t)(y + 1) * frame.height / out.height));
        for (int x = 0; x < out.width; x++) {
            int x0 = (int)((int64_t)x * frame.width / out.width);
            int x1 = std::max(x0 + 1, (int)((int64_t)(x + 1) * frame.width / out.width));
            uint8_t *to = &out.rgb[((size_t)y * out.width + x) * 3];
            for (int sy = y0; sy < y1; sy++)
                for (int sx = x0; sx < x1; sx++) {
                    const uint8_t *from = &frame.rgb[((size_t)sy * frame.width + sx) * 3];
                    // Keeps the brightest value of each channel rather than a mean, so a lone
                    // point on black is not dimmed; the three channels may come from different
                    // source pixels.
                    for (int c = 0; c < 3; c++)
                        to[c] = std::max(to[c], from[c]);
                }
        }
    }
    return out;
}
