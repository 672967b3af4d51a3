// SPDX-License-Identifier: BSD-3-Clause
/*
 * quorvel - shows one point cloud from a PCD file in an OpenGL window.
 *
 *   quorvel [FILE.pcd]      (default "test_pcd.pcd")
 *
 * Left drag turns the scene (arcball), right or middle drag moves it
 * nearer or farther, h puts the distance back, Esc or q quits.
 * Exit status: 0 after a quit, 1 when the file cannot be shown.
 */
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <boost/shared_ptr.hpp>
#include <pcl/PCLPointCloud2.h>

#include <GL/glut.h>

#include "arcball.h"
#include "quoting.h"
#include "formats.h"
#include "pcd_reader.h"
#include "quorvel.h"
#include "version.h"

/* ---- program-wide state ---- */

/* Fixed settings. */
float initdepth = -3.0f;
float veye[3] = {0.0f, 0.0f, -20.0f};
float vup[3] = {0.0f, 1.0f, 0.0f};
int width = 800;
float angle1 = 180.0f;
float angle2;
int displayPoints = 1;

/* The cloud record, created empty before main and released at exit. */
boost::shared_ptr<pcl::PCLPointCloud2> cloudtmp(new pcl::PCLPointCloud2());

/* Run-time state. */
char dataFileName[PATH_MAX];
GLint NoPt3D;
float *ptsData;
int cloudColor;
float depth;
int arcballState;
GLint initYMouseCoord;

/* The one callback that quorvel.h does not declare. */
static void keyboard(unsigned char key, int x, int y);

/* ---- loading ---- */

/* The file is read by the PCD reader that all the programs share
 * (pcd_reader.h): it parses the header itself, gives PCL's readers only
 * what it checked, and reads one open file within its size. A refusal
 * keeps the described line on standard output and adds one on standard
 * error that names the file and the reason. */

/* The file's name may hold any bytes: it is shown as every message shows
 * untrusted text, so that none of them reaches the terminal as a control. */
static void reportOnFile(const std::string &why)
{
    fprintf(stderr, "quorvel: %s: %s\n", visible(dataFileName).c_str(), why.c_str());
}

/* The converter as the user can run it from here: by its name when it is
 * on PATH, else the one installed beside this program. */
static std::string converterCommand()
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t from = 0; from <= dirs.size();) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos)
            to = dirs.size();
        std::string dir = to > from ? dirs.substr(from, to - from) : ".";
        if (dir[0] == '/' && access((dir + "/quorvel-prep").c_str(), X_OK) == 0)
            return "quorvel-prep";
        from = to + 1;
    }
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, (size_t)n);
        beside = beside.substr(0, beside.rfind('/') + 1) + "quorvel-prep";
        if (access(beside.c_str(), X_OK) == 0)
            return shellWord(beside);
    }
    return "quorvel-prep";
}

/* The command that shows this file through the converter. It runs as
 * printed, whatever the name: "--" keeps a name that starts with '-'
 * from being read as an option. */
static std::string showCommand()
{
    return converterCommand() + " --show " + (dataFileName[0] == '-' ? "-- " : "") +
           shellWord(dataFileName);
}

/* A cloud the drawing cannot read as it is: the converter makes it one. */
static void pointToConverter(const std::string &why)
{
    reportOnFile(why + "; quorvel shows 3 fields (x y z) or 4 (x y z rgb) of 4 bytes: " +
                   showCommand() + " shows this file");
}

/* A file of another format than PCD, told by its first bytes: its format
 * named, and how to see it, in place of what the PCD grammar found. */
static std::string otherFormat(int fd, uint64_t size, const std::string &why)
{
    CloudFormat format = probeFormat(fd, size);
    std::string name = formatName(format);
    switch (format) {
    case CloudFormat::ply:
    case CloudFormat::las:
        return "a " + name + " file, not PCD: " + showCommand() + " shows it";
    case CloudFormat::text:
        return "a text of numbers, not PCD: " + showCommand() + " shows it";
    case CloudFormat::laz:
        return "a LAZ file (compressed LAS), not PCD: decompress it to LAS, then " +
               converterCommand() + " --show shows it";
    case CloudFormat::e57:
        return "an E57 file, not PCD: quorvel reads PCD files";
    case CloudFormat::gzip:
        return "a gzip-compressed file: decompress it first";
    case CloudFormat::pcd:
    case CloudFormat::unknown:
        break;
    }
    return why;
}

static int readCloud(pcl::PCLPointCloud2 &cloud)
{
    uint64_t size;
    std::string why;
    int fd = openCloudFile(dataFileName, &size, &why);
    ReadOptions oneThread;  // the viewer reads as PCL would, on its own thread
    oneThread.threads = 1;
    ReadResult read;
    bool ok = fd >= 0 && readPcdCloud(fd, size, oneThread, cloud, read);
    if (fd >= 0 && !ok)
        why = read.why;
    if (!ok && fd >= 0)
        why = otherFormat(fd, size, why);
    if (fd >= 0)
        close(fd);
    if (!ok)
        reportOnFile(why);
    return ok ? 0 : -1;
}

/* Four fields are drawn as x y z and a packed colour, whatever the fourth
 * is; when it is not a colour the picture is rarely what the user wants. */
static void warnOfFourthField(const pcl::PCLPointCloud2 &cloud)
{
    const std::string &fourth = cloud.fields[3].name;
    if (fourth == "rgb" || fourth == "rgba")
        return;
    reportOnFile("the fourth field, " + fourth + ", is drawn as a packed colour; " + showCommand() +
                   " shows it as a scalar");
}

/* The field names joined by single spaces, as pcl::getFieldsList joins
 * them, in time linear in their length: getFieldsList copies the list so
 * far for every name it adds. */
static std::string fieldNames(const pcl::PCLPointCloud2 &cloud)
{
    std::string names;
    for (size_t i = 0; i < cloud.fields.size(); i++) {
        if (i > 0)
            names += ' ';
        names += cloud.fields[i].name;
    }
    return names;
}

/* The drawing reads NoPt3D points of 12 or 16 bytes straight from the
 * buffer, so the cloud must be laid out that way. (The buffer's size is a
 * second line of defence: it holds POINTS x point step bytes, and POINTS
 * is WIDTH x HEIGHT, or the count is refused as too many.) */
static bool layoutFits(const pcl::PCLPointCloud2 &cloud, int fields)
{
    unsigned expected = fields == 4 ? 16 : 12;
    if (cloud.point_step != expected) {
        printf("ERROR PCD->layout %u bytes per point found, %u expected\n",
               cloud.point_step, expected);
        pointToConverter(std::to_string(cloud.point_step) + " bytes a point");
        return false;
    }
    uint64_t points = (uint64_t)cloud.width * cloud.height;
    if (points > INT_MAX) {
        printf("ERROR PCD->layout %u x %u points are too many\n", cloud.width, cloud.height);
        reportOnFile("more than " + std::to_string(INT_MAX) + " points");
        return false;
    }
    if (cloud.data.size() < points * expected) {
        printf("ERROR PCD->layout %zu data bytes found, %llu expected (%u bytes per point)\n",
               cloud.data.size(), (unsigned long long)(points * expected), expected);
        reportOnFile("fewer data bytes than points");
        return false;
    }
    return true;
}

int loadPCDFile()
{
    if (readCloud(*cloudtmp) < 0) {
        printf("test error\n");
        return -1;
    }
    return takeCloud();
}

int takeCloud()
{
    pcl::PCLPointCloud2 &cloud = *cloudtmp;
    NoPt3D = (GLint)(cloud.width * cloud.height);
    printf("Loaded %d data points \n", NoPt3D);
    printf("in a data vector of %d x %d\n", cloud.width, cloud.height);
    printf("with the following fields: %s\n", fieldNames(cloud).c_str());
    printf("Fields in cloudmsg  %d \n", (int)cloud.fields.size());

    int _mult = (int)cloud.fields.size();
    if (_mult != 3 && _mult != 4) {
        printf("ERROR PCD->fields option not yet implemented\n");
        pointToConverter(std::to_string(_mult) + (_mult == 1 ? " field" : " fields"));
        return -1;
    }
    if (!layoutFits(cloud, _mult))
        return -1;
    if (_mult == 4)
        warnOfFourthField(cloud);
    cloudColor = _mult == 4 ? 1 : -1;
    ptsData = (float *)cloud.data.data();
    return 0;
}

/* ---- the first view, checked ---- */

/* Where a point lies in the eye's frame at start: the frame's transforms
 * in the order the first frame applies them (the arcball's rotation is
 * the identity then), innermost first. */
static void toFirstEye(const float *p, double e[3])
{
    const double kDegree = 3.14159265358979323846 / 180.0;
    double x = p[0], y = p[1], z = p[2];
    if (cloudColor > 0)
        x = -x, y = -y;  // the colour mode's half turn about z
    double c = cos(angle2 * kDegree), s = sin(angle2 * kDegree), t;
    t = c * y - s * z, z = s * y + c * z, y = t;  // about x
    c = cos(angle1 * kDegree), s = sin(angle1 * kDegree);
    t = c * x + s * z, z = -s * x + c * z, x = t;  // about y
    e[0] = x - 0.7, e[1] = y, e[2] = z + initdepth;
}

/* Inside the first frame's frustum: 45 degrees high, 800 by 600, from 1
 * to 100 in front of the eye. */
static bool inFirstView(const float *p)
{
    const double kHalfHigh = tan(22.5 * 3.14159265358979323846 / 180.0), kAspect = 800.0 / 600.0;
    double e[3];
    toFirstEye(p, e);
    double ahead = -e[2];
    return ahead > 1.0 && ahead < 100.0 && fabs(e[1]) <= ahead * kHalfHigh &&
           fabs(e[0]) <= ahead * kHalfHigh * kAspect;
}

/* A cloud with no point in the first view is a black window with no word
 * of why: say where the cloud lies, and how to see it whole. */
static void warnWhenNothingInView()
{
    const int stride = cloudColor > 0 ? 4 : 3;
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (GLint i = 0; i < NoPt3D; i++) {
        const float *p = ptsData + (size_t)i * stride;
        if (inFirstView(p))
            return;
        for (int k = 0; k < 3; k++)
            lo[k] = fminf(lo[k], p[k]), hi[k] = fmaxf(hi[k], p[k]);
    }
    if (NoPt3D == 0 || !(lo[0] <= hi[0]))
        return;  // nothing to show, or no finite point
    char where[256];
    snprintf(where, sizeof where, "no point lies in the first view: the cloud spans x %g to %g, y %g to %g, "
             "z %g to %g", lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
    reportOnFile(std::string(where) + "; " + showCommand() + " shows it whole");
}

/* ---- start-up: main, keyboard, menu, idle ---- */

/* Descriptors 0, 1 and 2 open, to /dev/null where they were closed:
 * otherwise the next file opened takes the number, and whatever is written
 * to that stream lands in it (a closed standard error would make the X
 * connection descriptor 2, and Mesa's messages would go into it). */
static void openStandardDescriptors()
{
    for (;;) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            return;
        if (fd > 2) {
            close(fd);
            return;
        }
    }
}

static const char kUsageText[] =
    "usage: quorvel [FILE.pcd [GLUT options...]]   (default FILE: test_pcd.pcd)\n"
    "Shows the point cloud of a PCD file of 3 fields (x y z) or 4 (x y z rgb).\n"
    "  left drag             turns the scene\n"
    "  right or middle drag  up: nearer, down: farther\n"
    "  h                     puts the distance back\n"
    "  Esc or q              quits\n"
    "Exit status: 0 after a quit, 1 when the file cannot be shown.\n"
    "Any other cloud file ({formats}): quorvel-prep --show FILE.\n";

// The usage text, with the formats read named from their one list.
static const std::string &usageText()
{
    static const std::string text = withReadableFormats(kUsageText);
    return text;
}

/* --help, -h and --version answer only when no file has that name: the
 * first argument is always the file when there is one. */
static void answerHelpOrVersion(const char *arg)
{
    bool help = !strcmp(arg, "--help") || !strcmp(arg, "-h"), version = !strcmp(arg, "--version");
    if ((!help && !version) || access(arg, F_OK) == 0)
        return;
    fputs(help ? usageText().c_str() : "quorvel " QUORVEL_VERSION "\n", stdout);
    exit(0);
}

/* The file name, taken before GLUT sees the command line: the first
 * argument, or the default. Ends the run when it does not fit. */
static void takeFileName(int argc, char **argv)
{
    if (argc > 1)
        answerHelpOrVersion(argv[1]);
    const char *name = argc > 1 ? argv[1] : "test_pcd.pcd";
    if (strlen(name) >= sizeof dataFileName) {
        printf("ERROR file name longer than %d characters\n", (int)sizeof dataFileName - 1);
        fprintf(stderr, "quorvel: a file name longer than %d characters\n", (int)sizeof dataFileName - 1);
        exit(1);
    }
    strcpy(dataFileName, name);
}

/* GLUT, with its own options from the command line, the window and its
 * menu. */
static void openWindow(int *argc, char **argv)
{
    depth = initdepth;
    glutInitWindowSize(800, 600);
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glArcballReset();
    glutCreateWindow("3D Ostravine");
    glutCreateMenu(Menu);
    glutAddMenuEntry("Exit", 7);
}

static void setCallbacks()
{
    glutDisplayFunc(RenderScene);
    glutMouseFunc(OnButtonDown);
    glutMotionFunc(OnMouseMove);
    glutReshapeFunc(OnSize);
    glutKeyboardFunc(keyboard);
    glutIdleFunc(IsWaiting);
}

int main(int argc, char **argv)
{
    // Standard input, output and error open, before anything else; each
    // line reaches a file or a pipe as it is printed, so that a log holds
    // the summary while the window is open and after a signal.
    openStandardDescriptors();
    setvbuf(stdout, NULL, _IOLBF, 0);

    takeFileName(argc, argv);
    // Without a cloud no window opens.
    if (loadPCDFile() < 0)
        exit(1);
    warnWhenNothingInView();
    openWindow(&argc, argv);
    setCallbacks();

    // Depth testing, then the event loop, which does not return.
    glEnable(GL_DEPTH_TEST);
    glutMainLoop();
    return 0;
}

static void keyboard(unsigned char key, int x, int y)
{
    (void)x;
    (void)y;
    switch (key) {
    case 27:
    case 'Q':
    case 'q':
        exit(0);
    case 'H':
    case 'h':
        depth = initdepth;
        break;
    }
}

void Menu(int sel)
{
    if (sel == 7)
        exit(0);
}

void IsWaiting()
{
    glutPostRedisplay();
}

/* ---- reshape and mouse ---- */

void OnSize(int width, int height)
{
    /* A minimised window reports 0; take it as one pixel so that the
     * aspect stays finite and positive. */
    if (width < 1)
        width = 1;
    if (height < 1)
        height = 1;
    double gldAspect = (double)width / (double)height;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, gldAspect, 1.0, 100.0);
    glArcballSetZoom((float)gldAspect, veye, vup);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDrawBuffer(GL_BACK);
}

void OnButtonDown(int button, int state, int x, int y)
{
    int invert_x = width - x - 1;
    if (button == GLUT_LEFT_BUTTON) {
        if (state == GLUT_DOWN) {
            arcballState = 1;
            glArcballStart(invert_x, y);
        } else {
            arcballState = 0;
        }
    } else if (button == GLUT_RIGHT_BUTTON) {
        initYMouseCoord = y;
    }
}

void OnMouseMove(int x, int y)
{
    int invert_x = width - x - 1;
    if (arcballState == 1) {
        glArcballMove(invert_x, y);
        return;
    }
    int diffY = initYMouseCoord - y;
    if (diffY != 0)
        depth = (float)(depth + (diffY * 0.1) / abs(diffY));
    initYMouseCoord = y;
}

/* ---- one frame ---- */

void draw3DPts()
{
    glPointSize(1.0f);
    glBegin(GL_POINTS);
    if (cloudColor > 0) {
        const float *p = ptsData;
        for (int i = 0; i < NoPt3D; i++, p += 4) {
            const GLubyte *color = (const GLubyte *)(p + 3);
            glColor3ub(color[2], color[1], color[0]);
            glVertex3fv(p);
        }
    } else {
        glColor3f(0.0f, 1.0f, 0.0f);
        const float *p = ptsData;
        for (int i = 0; i < NoPt3D; i++, p += 3)
            glVertex3fv(p);
    }
    glEnd();
}

void drawAxes()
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
}

/* A square of half-side 0.05 around the z axis at height z. */
static void drawCamSquare(float z)
{
    glBegin(GL_LINE_LOOP);
    glVertex3f(0.05f, 0.05f, z);
    glVertex3f(-0.05f, 0.05f, z);
    glVertex3f(-0.05f, -0.05f, z);
    glVertex3f(0.05f, -0.05f, z);
    glEnd();
}

void drawRobotCam()
{
    glColor3f(1.0f, 0.0f, 0.0f);
    drawCamSquare(0.0f);
    drawCamSquare(-0.2f);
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
}

void RenderScene()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, depth);
    glArcballRotate();
    glTranslatef(-0.7f, 0.0f, 0.0f);
    glRotatef(angle1, 0.0f, 1.0f, 0.0f);
    glRotatef(angle2, 1.0f, 0.0f, 0.0f);
    if (cloudColor > 0)
        glRotatef(180.0f, 0.0f, 0.0f, 1.0f);
    glPushMatrix();
    if (displayPoints > 0 && NoPt3D != 0)
        draw3DPts();
    drawAxes();
    drawRobotCam();
    glPopMatrix();
    glFlush();
    glutSwapBuffers();
}
