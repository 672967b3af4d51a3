// SPDX-License-Identifier: BSD-3-Clause
#include "bare_frame.h"

#include <GL/glut.h>

// Draws a frame in fixed-function GL in two ways: bareFrame sends each point in a call of its own,
// drawArraysFrame sends them all in one. Both put their points between beginScene and endScene,
// which share the matrix stack and finish with the buffer swap. bareProjection must run before the
// first frame, as it leaves the modelview matrix selected and the back buffer as target; height
// must not be 0, since the aspect ratio divides by it.
void bareProjection(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, (double)width / (double)height, 1.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDrawBuffer(GL_BACK);
}

static const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// GL applies the last transform to a vertex first. With colour, the half turns about z and y add
// up to one about x: (1, 2, 3) turns to (1, -2, -3) and lands at (0.3, -2, -6). The push here is
// undone by the pop in endScene.
static void beginScene(bool colour)
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -3.0f);
    glMultMatrixf(identity);
    glTranslatef(-0.7f, 0.0f, 0.0f);
    glRotatef(180.0f, 0.0f, 1.0f, 0.0f);
    glRotatef(0.0f, 1.0f, 0.0f, 0.0f);
    if (colour)
        glRotatef(180.0f, 0.0f, 0.0f, 1.0f);
    glPushMatrix();
}

static void endScene()
{
    glLineWidth(2.0f);
    glBegin(GL_LINES);
    glColor3f(1.0f, 0.0f, 0.0f);
    glVertex3f(0.2f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    glVertex3f(0.0f, 0.2f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glColor3f(0.0f, 0.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 0.5f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glEnd();

    glColor3f(1.0f, 0.0f, 0.0f);
    const float zs[2] = {0.0f, -0.2f};
    for (float z : zs) {
        glBegin(GL_LINE_LOOP);
        glVertex3f(0.05f, 0.05f, z);
        glVertex3f(-0.05f, 0.05f, z);
        glVertex3f(-0.05f, -0.05f, z);
        glVertex3f(0.05f, -0.05f, z);
        glEnd();
    }
    glBegin(GL_LINES);
    glVertex3f(0.05f, 0.05f, -0.2f);
    glVertex3f(0.05f, 0.05f, 0.0f);
    glVertex3f(-0.05f, 0.05f, -0.2f);
    glVertex3f(-0.05f, 0.05f, 0.0f);
    glVertex3f(-0.05f, -0.05f, -0.2f);
    glVertex3f(-0.05f, -0.05f, 0.0f);
    glVertex3f(0.05f, -0.05f, -0.2f);
    glVertex3f(0.05f, -0.05f, 0.0f);
    glEnd();

    glPopMatrix();
    glFlush();
    glutSwapBuffers();
}

void bareFrame(const float *points, int count, bool colour)
{
    beginScene(colour);
    if (count != 0) {
        glPointSize(1.0f);
        glBegin(GL_POINTS);
        if (colour) {
            for (int i = 0; i < count; i++, points += 4) {
                // The fourth float carries colour bytes, not a number: stored bytes 10, 20, 30
                // become glColor3ub(30, 20, 10).
                const GLubyte *c = (const GLubyte *)(points + 3);
                glColor3ub(c[2], c[1], c[0]);
                glVertex3fv(points);
            }
        } else {
            glColor3f(0.0f, 1.0f, 0.0f);
            for (int i = 0; i < count; i++, points += 3)
                glVertex3fv(points);
        }
        glEnd();
    }
    endScene();
}

void drawArraysFrame(const float *points, int count, bool colour)
{
    beginScene(colour);
    if (count != 0) {
        glPointSize(1.0f);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, colour ? 16 : 12, points);
        if (colour) {
            // GL_BGRA as the size reads the bytes blue, green, red, as
            // the cloud stores them (ARB_vertex_array_bgra).
            glEnableClientState(GL_COLOR_ARRAY);
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, 16, points + 3);
        } else {
            glColor3f(0.0f, 1.0f, 0.0f);
        }
        glDrawArrays(GL_POINTS, 0, count);
        // Disabling the colour array does no harm when it was not enabled. A draw with it leaves
        // the current colour undefined, so endScene sets its own before its first vertex.
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    endScene();
}
