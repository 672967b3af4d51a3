// SPDX-License-Identifier: BSD-3-Clause
// The floor for the viewer's memory: a program that reads the same file
// with PCL and draws it every frame with the same GL calls, and nothing
// else (no checks, no summary, no arcball).
//
//   bare_viewer FILE.pcd
#include <stdio.h>
#include <stdlib.h>

#include <GL/glut.h>
#include <pcl/io/pcd_io.h>

#include "bare_frame.h"

static pcl::PCLPointCloud2 cloud;
static const float *points;
static int count;
static bool colour;

static void display()
{
    bareFrame(points, count, colour);
}

static void idle()
{
    glutPostRedisplay();
}

static void key(unsigned char k, int, int)
{
    if (k == 'q' || k == 27)
        exit(0);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bare_viewer FILE.pcd\n");
        return 2;
    }
    pcl::PCDReader reader;
    if (reader.read(argv[1], cloud) < 0)
        return 1;
    points = (const float *)cloud.data.data();
    count = (int)(cloud.width * cloud.height);
    colour = cloud.fields.size() == 4;

    glutInitWindowSize(800, 600);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("bare viewer");
    glutDisplayFunc(display);
    glutReshapeFunc(bareProjection);
    glutKeyboardFunc(key);
    glutIdleFunc(idle);
    glEnable(GL_DEPTH_TEST);
    glutMainLoop();
    return 0;
}
