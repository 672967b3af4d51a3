/*
 * quorvel - shows one point cloud from a PCD file in an OpenGL window.
 *
 *   quorvel [FILE.pcd]      (default "test_pcd.pcd")
 *
 * Left drag turns the scene (arcball), right or middle drag moves it
 * nearer or farther, h puts the distance back, Esc or q quits.
 * Exit status: 0 after a quit, 1 when the file cannot be shown.
 */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <pcl/PCLPointCloud2.h>
#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>

#include <GL/glut.h>

#include "arcball.h"
#include "quorvel.h"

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

/* PCL's reader crashes, hangs, overflows or allocates gigabytes on some
 * bad files, so the file is looked at before the reader gets it: it must
 * be a regular file whose header claims no more points than it can hold,
 * the header must parse with at least one field that fits its point, and
 * a compressed body must state sizes that agree with the header and fit
 * in the file. */
static bool regularFile(const char *name, off_t *size)
{
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = st.st_size;
    return true;
}

static bool compressedSizesFit(const char *name, off_t fileSize, unsigned dataIdx,
                               uint64_t expected)
{
    uint32_t sizes[2];
    int fd = open(name, O_RDONLY);
    if (fd < 0)
        return false;
    ssize_t got = pread(fd, sizes, sizeof sizes, dataIdx);
    close(fd);
    if (got != (ssize_t)sizeof sizes)
        return false;
    return sizes[1] == expected && (uint64_t)dataIdx + 8 + sizes[0] <= (uint64_t)fileSize;
}

/* PCL's header reader sets aside POINTS x point step bytes on reading the
 * POINTS line, before it looks at the file's size, so a short header that
 * claims 10^9 points costs gigabytes. A look at the header lines refuses
 * claims that no file of this size can hold; the file is left to PCL's
 * reader when they fit. */
static bool isHeaderLine(const std::string &key)
{
    static const char *const keys[] = {"#", "VERSION", "FIELDS", "COLUMNS", "SIZE", "TYPE",
                                       "COUNT", "WIDTH", "HEIGHT", "VIEWPOINT", "POINTS", "DATA"};
    for (const char *k : keys)
        if (key.compare(0, strlen(k), k) == 0)
            return true;
    return false;
}

/* The values of a SIZE or COUNT line (or, as 0s, the names of a FIELDS
 * line). PCL reads them as ints and its sums wrap, so a value below 0 or
 * beyond an int is refused. */
static bool readHeaderValues(std::istringstream &words, bool names, std::vector<uint64_t> &values)
{
    std::string word;
    while (words >> word) {
        long long v = names ? 0 : strtoll(word.c_str(), NULL, 10);
        if (v < 0 || v > INT_MAX)
            return false;
        values.push_back((uint64_t)v);
    }
    return true;
}

/* Bytes of one point, the sum of SIZE x COUNT; false when it overflows. */
static bool pointStep(const std::vector<uint64_t> &sizes, const std::vector<uint64_t> &counts,
                      uint64_t *step)
{
    *step = 0;
    for (size_t i = 0; i < sizes.size(); i++) {
        uint64_t bytes, count = i < counts.size() ? counts[i] : 0;
        if (__builtin_mul_overflow(sizes[i], count, &bytes) ||
            __builtin_add_overflow(*step, bytes, step))
            return false;
    }
    return true;
}

/* Whether rest bytes of data can hold claimed bytes of points: binary data
 * takes all of them, binary_compressed at least 1/88 (LZF's best), ascii
 * two characters for each value of at most 8 bytes. */
static bool claimFitsData(const std::string &format, uint64_t claimed, uint64_t rest)
{
    if (format.compare(0, 17, "binary_compressed") == 0)
        return claimed <= 88 * rest;
    if (format.compare(0, 6, "binary") == 0)
        return claimed <= rest;
    return claimed <= 4 * (rest + 1);
}

/* Reads the header lines as PCL does, on past DATA until a line that is
 * no header line; FIELDS alone makes every field a 4-byte value. */
static bool claimsFitFile(const char *name, off_t fileSize)
{
    std::ifstream in(name, std::ios::binary);
    std::vector<uint64_t> sizes, counts;
    uint64_t step = 0, largest = 0, rest = (uint64_t)fileSize;
    std::string line, key, format = "ascii";
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::istringstream words(line);
        key.clear();
        words >> key;
        if (!isHeaderLine(key))
            break;
        bool names = key.compare(0, 6, "FIELDS") == 0 || key.compare(0, 7, "COLUMNS") == 0;
        if (names || key.compare(0, 4, "SIZE") == 0 || key.compare(0, 5, "COUNT") == 0) {
            std::vector<uint64_t> values;
            if (!readHeaderValues(words, names, values))
                return false;
            if (names)
                sizes.assign(values.size(), 4);
            else if (key[0] == 'S')
                sizes = values;
            counts = names || key[0] == 'S' ? std::vector<uint64_t>(sizes.size(), 1) : values;
            if (!pointStep(sizes, counts, &step))
                return false;
        } else if (key.compare(0, 6, "POINTS") == 0) {
            std::string word;
            words >> word;
            uint64_t bytes, points = strtoull(word.c_str(), NULL, 10);
            if (__builtin_mul_overflow(points, step, &bytes))
                return false;
            largest = bytes > largest ? bytes : largest;
        } else if (key.compare(0, 4, "DATA") == 0) {
            format.clear();
            words >> format;
            std::streamoff at = in.tellg();
            rest = at < 0 ? 0 : (uint64_t)(fileSize - at);
        }
    }
    return claimFitsData(format, largest, rest);
}

/* PCL's body readers write every field at its offset, point after point,
 * into the buffer that the header reader set aside; a SIZE or COUNT line
 * after POINTS, or a SIZE after COUNT, leaves fields or buffer too short. */
static bool fieldsFitBuffer(const pcl::PCLPointCloud2 &cloud)
{
    for (const pcl::PCLPointField &f : cloud.fields)
        if (f.offset + (uint64_t)f.count * pcl::getFieldSize(f.datatype) > cloud.point_step)
            return false;
    uint32_t points = cloud.width * cloud.height;
    return cloud.data.size() >= (uint64_t)points * cloud.point_step;
}

static bool headerLooksReadable(pcl::PCDReader &pcdr, const std::string &name,
                                pcl::PCLPointCloud2 &cloud)
{
    off_t fileSize;
    if (!regularFile(name.c_str(), &fileSize) || !claimsFitFile(name.c_str(), fileSize))
        return false;
    Eigen::Vector4f origin;
    Eigen::Quaternionf orientation;
    int version, dataType;
    unsigned dataIdx;
    if (pcdr.readHeader(name, cloud, origin, orientation, version, dataType, dataIdx) < 0)
        return false;
    if (cloud.fields.empty() || !fieldsFitBuffer(cloud))
        return false;
    if (dataType == 2) {
        uint64_t expected = (uint64_t)cloud.width * cloud.height * cloud.point_step;
        return compressedSizesFit(name.c_str(), fileSize, dataIdx, expected);
    }
    return true;
}

/* The reader, made safe: every refusal and every exception is a failed read. */
static int readCloud(pcl::PCDReader &pcdr, const std::string &name, pcl::PCLPointCloud2 &cloud)
{
    try {
        if (!headerLooksReadable(pcdr, name, cloud))
            return -1;
        return pcdr.read(name, cloud);
    } catch (...) {
        return -1;
    }
}

/* The drawing reads NoPt3D points of 12 or 16 bytes straight from the
 * buffer, so the cloud must be laid out that way. */
static bool layoutFits(const pcl::PCLPointCloud2 &cloud, int fields)
{
    unsigned expected = fields == 4 ? 16 : 12;
    if (cloud.point_step != expected) {
        printf("ERROR PCD->layout %u bytes per point found, %u expected\n",
               cloud.point_step, expected);
        return false;
    }
    uint64_t points = (uint64_t)cloud.width * cloud.height;
    if (points > INT_MAX) {
        printf("ERROR PCD->layout %u x %u points are too many\n", cloud.width, cloud.height);
        return false;
    }
    if (cloud.data.size() < points * expected) {
        printf("ERROR PCD->layout %zu data bytes found, %llu expected (%u bytes per point)\n",
               cloud.data.size(), (unsigned long long)(points * expected), expected);
        return false;
    }
    return true;
}

int loadPCDFile()
{
    pcl::PCDReader pcdr;
    pcl::PCLPointCloud2 &cloud = *cloudtmp;
    if (readCloud(pcdr, std::string(dataFileName), cloud) < 0) {
        printf("test error\n");
        return -1;
    }
    NoPt3D = (GLint)(cloud.width * cloud.height);
    printf("Loaded %d data points \n", NoPt3D);
    printf("in a data vector of %d x %d\n", cloud.width, cloud.height);
    printf("with the following fields: %s\n", pcl::getFieldsList(cloud).c_str());
    printf("Fields in cloudmsg  %d \n", (int)cloud.fields.size());

    int _mult = (int)cloud.fields.size();
    if (_mult != 3 && _mult != 4) {
        printf("ERROR PCD->fields option not yet implemented\n");
        return -1;
    }
    if (!layoutFits(cloud, _mult))
        return -1;
    cloudColor = _mult == 4 ? 1 : -1;
    ptsData = (float *)cloud.data.data();
    return 0;
}

/* ---- start-up: main, keyboard, menu, idle ---- */

int main(int argc, char **argv)
{
    // 1. The file name, taken before GLUT sees the command line.
    const char *name = argc > 1 ? argv[1] : "test_pcd.pcd";
    if (strlen(name) >= sizeof dataFileName) {
        printf("ERROR file name longer than %d characters\n", (int)sizeof dataFileName - 1);
        exit(1);
    }
    strcpy(dataFileName, name);

    // 2. The cloud; without one no window opens.
    if (loadPCDFile() < 0)
        exit(1);

    // 3. GLUT, the window and its menu.
    depth = initdepth;
    glutInitWindowSize(800, 600);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glArcballReset();
    glutCreateWindow("3D Ostravine");
    glutCreateMenu(Menu);
    glutAddMenuEntry("Exit", 7);

    // 4. The callbacks.
    glutDisplayFunc(RenderScene);
    glutMouseFunc(OnButtonDown);
    glutMotionFunc(OnMouseMove);
    glutReshapeFunc(OnSize);
    glutKeyboardFunc(keyboard);
    glutIdleFunc(IsWaiting);

    // 5. Depth testing, then the event loop, which does not return.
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
