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
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <ext/stdio_filebuf.h>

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
 * bad files, so the loader opens the file once and reads only that open
 * file: it copies and checks the header, gives PCL's header reader that
 * very copy, checks what PCL made of it, and lets PCL's body readers read
 * the same descriptor. A file renamed over the name meanwhile changes
 * nothing. PCL's read() is not called: it opens the file by its name
 * again, and joins the field names for a debug line in time quadratic in
 * their number. */

/* The open file, when it is a regular file with a size; a FIFO or a
 * terminal swapped in for it must not block the open. (/proc/self/mem
 * and the like report no size; past this check, reading nothing, they
 * would still be refused for a header without fields.) */
static int openCloudFile(const char *name, off_t *size)
{
    int fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *size = st.st_size;
    return fd;
}

/* Header entries, in the one order the format gives them. */
enum {
    RANK_COMMENT = -1,
    RANK_VERSION,
    RANK_FIELDS,
    RANK_SIZE,
    RANK_TYPE,
    RANK_COUNT,
    RANK_WIDTH,
    RANK_HEIGHT,
    RANK_VIEWPOINT,
    RANK_POINTS,
    RANK_DATA,
    RANK_NONE
};

/* The entry a line's first word names, as PCL's reader takes it: the word
 * begins with the entry's name (COLUMNS is an old name of FIELDS). Only a
 * word's first nine characters matter. */
static int headerRank(const std::string &word)
{
    static const char *const names[RANK_NONE] = {"VERSION", "FIELDS", "SIZE",      "TYPE",   "COUNT",
                                                 "WIDTH",   "HEIGHT", "VIEWPOINT", "POINTS", "DATA"};
    if (word.compare(0, 1, "#") == 0)
        return RANK_COMMENT;
    if (word.compare(0, 7, "COLUMNS") == 0)
        return RANK_FIELDS;
    for (int rank = 0; rank < RANK_NONE; rank++)
        if (word.compare(0, strlen(names[rank]), names[rank]) == 0)
            return rank;
    return RANK_NONE;
}

/* What a stream skips between words in the classic locale. */
static bool isStreamSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

static bool wordInHeader(const std::string &text, size_t from, size_t to)
{
    return headerRank(text.substr(from, to - from)) != RANK_NONE;
}

/* Whether the line from 'line' to 'end', not yet known to be a header
 * line, ends the header: it is not empty and has no first word ('word' is
 * npos) or one that names no header entry. */
static bool endsHeader(const std::string &text, size_t line, size_t word, size_t end)
{
    return line < end && (word == std::string::npos || !wordInHeader(text, word, end));
}

/* Copies the header from the start of the file: the lines PCL's header
 * reader takes, which end before the first line that is neither empty nor
 * begins with a header word. That line is read only as far as its first
 * word, so a binary body is not read, and nothing past the size the file
 * had when it was opened. False when a read fails. */
static bool readHeaderLines(int fd, off_t fileSize, std::string &header)
{
    const size_t none = std::string::npos;
    char buf[1 << 16];
    size_t line = 0, word = none; // where the line and its first word begin
    bool known = false;           // whether the line is known to be a header line
    header.clear();
    for (;;) {
        size_t left = (size_t)fileSize - header.size();
        ssize_t got = pread(fd, buf, left < sizeof buf ? left : sizeof buf, (off_t)header.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        size_t i = header.size();
        header.append(buf, (size_t)got);
        for (; i < header.size(); i++) {
            char c = header[i];
            if (c == '\n') {
                if (!known && endsHeader(header, line, word, i)) {
                    header.resize(line);
                    return true;
                }
                line = i + 1;
                word = none;
                known = false;
            } else if (!known) {
                if (word == none && !isStreamSpace(c))
                    word = i;
                if (word != none && (isStreamSpace(c) || i + 1 - word == 9)) {
                    if (!wordInHeader(header, word, isStreamSpace(c) ? i : i + 1)) {
                        header.resize(line);
                        return true;
                    }
                    known = true;
                }
            }
        }
        if (got == 0) {
            if (!known && endsHeader(header, line, word, i))
                header.resize(line);
            return true;
        }
    }
}

/* The words of a header line as PCL's reader splits it to count them:
 * runs of anything but space, tab and carriage return (a vertical tab or
 * a form feed, which a stream skips, is part of a word there). Returns
 * their number, and the word numbered 'which' from 0 in *word. */
static size_t pclWords(const std::string &line, size_t which, std::string *word)
{
    size_t n = 0;
    for (size_t i = 0; i < line.size(); n++) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            i++;
        if (i == line.size())
            break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            i++;
        if (n == which && word)
            word->assign(line, start, i - start);
    }
    return n;
}

/* The n numbers of a SIZE or COUNT line, read as PCL reads them: ints
 * from a stream. A number the stream cannot read leaves PCL with a value
 * never set, and one below 0 wraps its sums: either is refused. */
static bool readValues(std::istream &words, size_t n, std::vector<uint64_t> &values)
{
    values.clear();
    for (size_t i = 0; i < n; i++) {
        int v;
        if (!(words >> v) || v < 0)
            return false;
        values.push_back((uint64_t)v);
    }
    return true;
}

/* Bytes of one point as PCL's reader counts them on reading a FIELDS,
 * SIZE or COUNT line: 4 a field, the sum of the sizes, the sum of sizes
 * times counts. PCL sums in an int, so a larger point is refused; that
 * keeps the sums here from wrapping (the fields past the wrap would not
 * fit PCL's point either). */
static bool pointStep(size_t fields, const std::vector<uint64_t> &sizes,
                      const std::vector<uint64_t> *counts, uint64_t *step)
{
    *step = sizes.empty() ? 4 * (uint64_t)fields : 0;
    for (size_t i = 0; i < sizes.size() && *step <= INT_MAX; i++)
        *step += sizes[i] * (!counts ? 1 : i < counts->size() ? (*counts)[i] : 0);
    return *step <= INT_MAX;
}

/* The body's format as PCL's reader takes it from the DATA line's second
 * word: 2 binary_compressed, 1 binary, 0 ascii (and anything else). */
static int dataFormat(const std::string &line)
{
    std::string word;
    pclWords(line, 1, &word);
    if (word.compare(0, 17, "binary_compressed") == 0)
        return 2;
    return word.compare(0, 6, "binary") == 0 ? 1 : 0;
}

/* The most point bytes that rest bytes of body can hold: binary data as
 * many, binary_compressed at most LZF's ratio (88: three bytes for a run
 * of 264), ascii four a character (a value of up to 8 bytes takes at
 * least two). */
static uint64_t dataCanHold(int format, uint64_t rest)
{
    return format == 2 ? 88 * rest : format == 1 ? rest : 4 * (rest + 1);
}

/* PCL's header reader sets aside POINTS x point step bytes as soon as it
 * reads POINTS. The header is read here as PCL reads it (lines, a line's
 * first word from a stream, values from a stream, counts of words split
 * PCL's way), and refused when its entries repeat or stand out of the
 * format's order, when a value cannot be read, or when the points it
 * claims cannot fit in the rest of the file. */
static bool headerFitsFile(const std::string &header, off_t fileSize)
{
    std::istringstream in(header);
    std::string line;
    int last = RANK_COMMENT, format = 0;
    size_t fields = 0;
    unsigned long points = 0; // PCL reads it as a size_t
    std::vector<uint64_t> sizes, counts;
    uint64_t rest = (uint64_t)fileSize, step = 0, bytes;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::istringstream words(line);
        words.imbue(std::locale::classic());
        std::string key;
        words >> key;
        int rank = headerRank(key);
        if (rank == RANK_COMMENT)
            continue;
        if (rank == RANK_NONE)
            break;
        if (rank <= last)
            return false;
        last = rank;
        bool ok = true;
        if (rank == RANK_FIELDS) {
            fields = pclWords(line, 0, NULL) - 1;
            ok = pointStep(fields, sizes, NULL, &step);
        } else if (rank == RANK_SIZE) {
            ok = readValues(words, fields, sizes) && pointStep(fields, sizes, NULL, &step);
        } else if (rank == RANK_COUNT) {
            ok = readValues(words, fields, counts) && pointStep(fields, sizes, &counts, &step);
        } else if (rank == RANK_POINTS) {
            words >> points;
        } else if (rank == RANK_DATA) {
            format = dataFormat(line);
            std::streamoff at = in.tellg();
            rest = at < 0 ? 0 : (uint64_t)(fileSize - at);
        }
        if (!ok)
            return false;
    }
    // A product past 64 bits is refused here, and by PCL too, whose
    // WIDTH x HEIGHT cannot match such a POINTS.
    return !__builtin_mul_overflow(points, step, &bytes) && bytes <= dataCanHold(format, rest);
}

/* PCL's body readers write every field at its offset, point after point,
 * into the buffer of POINTS x point step bytes: a field must fit in its
 * point. (SIZE without TYPE leaves every field a 4-byte float, however
 * small its size.) The buffer's size is a second line of defence: the
 * header's order keeps point step and points as they were at POINTS. */
static bool fieldsFitBuffer(const pcl::PCLPointCloud2 &cloud)
{
    for (const pcl::PCLPointField &f : cloud.fields)
        if (f.offset + (uint64_t)f.count * pcl::getFieldSize(f.datatype) > cloud.point_step)
            return false;
    uint32_t points = cloud.width * cloud.height;
    return cloud.data.size() >= (uint64_t)points * cloud.point_step;
}

/* PCL's header reader on the checked copy of the header, and the checks
 * of what it made of it. */
static bool readCheckedHeader(pcl::PCDReader &pcdr, int fd, off_t fileSize,
                              pcl::PCLPointCloud2 &cloud, int *version, int *dataType,
                              unsigned *dataIdx)
{
    std::string header;
    if (!readHeaderLines(fd, fileSize, header) || !headerFitsFile(header, fileSize))
        return false;
    std::istringstream in(header);
    Eigen::Vector4f origin;
    Eigen::Quaternionf orientation;
    if (pcdr.readHeader(in, cloud, origin, orientation, *version, *dataType, *dataIdx) < 0)
        return false;
    return !cloud.fields.empty() && fieldsFitBuffer(cloud);
}

/* A compressed body starts with its packed and unpacked sizes: the packed
 * bytes must be in the file, and the unpacked size must be the header's,
 * since PCL unpacks as many points as the header claims. The map is
 * private, and the sizes are written back onto themselves before they are
 * read: the page that holds them becomes the program's own copy, so a
 * process writing the file cannot change them between the check and
 * PCL's reading of them (the packed bytes it may change: the unpacker
 * checks every step of them). */
static bool keepOwnCopy(unsigned char *map, unsigned dataIdx)
{
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    unsigned char *from = (unsigned char *)((uintptr_t)(map + dataIdx) & ~(page - 1));
    size_t length = (size_t)(map + dataIdx + 8 - from);
    if (mprotect(from, length, PROT_READ | PROT_WRITE) != 0)
        return false;
    volatile unsigned char *at = map + dataIdx;
    for (int i = 0; i < 8; i++)
        at[i] = at[i];
    return mprotect(from, length, PROT_READ) == 0;
}

static bool compressedSizesFit(unsigned char *map, off_t fileSize, unsigned dataIdx,
                               uint64_t expected)
{
    if ((uint64_t)dataIdx + 8 > (uint64_t)fileSize || !keepOwnCopy(map, dataIdx))
        return false;
    uint32_t sizes[2];
    memcpy(sizes, map + dataIdx, sizeof sizes);
    return sizes[1] == expected && (uint64_t)dataIdx + 8 + sizes[0] <= (uint64_t)fileSize;
}

/* A file cut short while its body is read leaves part of the map without
 * pages, and reading there raises SIGBUS. Within the map that is a failed
 * read: the handler jumps back out of the sizes' check or PCL's copy
 * (memcpy or the LZF unpacker, which hold no lock and leave only the
 * cloud's buffer half filled). Any other SIGBUS keeps its default action. */
static sigjmp_buf mapLost;
static const char *mapStart, *mapEnd;

static void onBusError(int sig, siginfo_t *info, void *context)
{
    (void)context;
    const char *at = (const char *)info->si_addr;
    if (info->si_code == BUS_ADRERR && at >= mapStart && at < mapEnd)
        siglongjmp(mapLost, 1);
    signal(sig, SIG_DFL); // the access faults again, and the default ends the program
}

/* The size checks of PCL's read(), on the map itself: the points must lie
 * in the file, or, compressed, the sizes that start the body must fit. */
static int readCheckedMap(pcl::PCDReader &pcdr, unsigned char *map, size_t size,
                          pcl::PCLPointCloud2 &cloud, int version, bool compressed,
                          unsigned dataIdx)
{
    if (compressed ? !compressedSizesFit(map, (off_t)size, dataIdx, cloud.data.size())
                   : (uint64_t)dataIdx + cloud.data.size() > size)
        return -1;
    return pcdr.readBodyBinary(map, cloud, version, compressed, dataIdx);
}

static int readMappedBody(pcl::PCDReader &pcdr, unsigned char *map, size_t size,
                          pcl::PCLPointCloud2 &cloud, int version, bool compressed, unsigned dataIdx)
{
    struct sigaction busError, saved;
    memset(&busError, 0, sizeof busError);
    busError.sa_sigaction = onBusError;
    busError.sa_flags = SA_SIGINFO;
    sigemptyset(&busError.sa_mask);
    mapStart = (const char *)map;
    mapEnd = (const char *)map + size;
    sigaction(SIGBUS, &busError, &saved);
    int result = sigsetjmp(mapLost, 1) == 0
                     ? readCheckedMap(pcdr, map, size, cloud, version, compressed, dataIdx)
                     : -1;
    sigaction(SIGBUS, &saved, NULL);
    return result;
}

/* PCL's ascii reader sets aside a word for every value of a point before
 * it reads a line, however few points there are: a point may have no more
 * values than the body has characters, and a cloud without points is not
 * read (the reader would read nothing). */
static int readAsciiBody(pcl::PCDReader &pcdr, int fd, off_t fileSize, pcl::PCLPointCloud2 &cloud,
                         int version, unsigned dataIdx)
{
    if (cloud.width * cloud.height == 0)
        return 0;
    uint64_t values = 0, rest = (uint64_t)fileSize > dataIdx ? (uint64_t)fileSize - dataIdx : 0;
    for (const pcl::PCLPointField &f : cloud.fields)
        values += f.count;
    if (values > rest + 1)
        return -1;
    int copy = dup(fd);
    if (copy < 0)
        return -1;
    __gnu_cxx::stdio_filebuf<char> file(copy, std::ios::in);
    std::istream in(&file);
    in.seekg(dataIdx);
    return pcdr.readBodyASCII(in, cloud, version);
}

/* PCL's body readers on the open file: ascii through a stream on it,
 * binary from a private map of it. */
static int readBody(pcl::PCDReader &pcdr, int fd, off_t fileSize, pcl::PCLPointCloud2 &cloud,
                    int version, int dataType, unsigned dataIdx)
{
    if (dataType == 0)
        return readAsciiBody(pcdr, fd, fileSize, cloud, version, dataIdx);
    void *map = mmap(NULL, (size_t)fileSize, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return -1;
    int result = readMappedBody(pcdr, (unsigned char *)map, (size_t)fileSize, cloud, version,
                                dataType == 2, dataIdx);
    munmap(map, (size_t)fileSize);
    return result;
}

/* The reader, made safe: every refusal and every exception is a failed read. */
static int readCloud(pcl::PCDReader &pcdr, int fd, off_t fileSize, pcl::PCLPointCloud2 &cloud)
{
    try {
        int version, dataType;
        unsigned dataIdx;
        if (!readCheckedHeader(pcdr, fd, fileSize, cloud, &version, &dataType, &dataIdx))
            return -1;
        return readBody(pcdr, fd, fileSize, cloud, version, dataType, dataIdx);
    } catch (...) {
        return -1;
    }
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
    off_t fileSize;
    int fd = openCloudFile(dataFileName, &fileSize);
    int result = fd < 0 ? -1 : readCloud(pcdr, fd, fileSize, cloud);
    if (fd >= 0)
        close(fd);
    if (result < 0) {
        printf("test error\n");
        return -1;
    }
    NoPt3D = (GLint)(cloud.width * cloud.height);
    printf("Loaded %d data points \n", NoPt3D);
    printf("in a data vector of %d x %d\n", cloud.width, cloud.height);
    printf("with the following fields: %s\n", fieldNames(cloud).c_str());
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

/* The file name, taken before GLUT sees the command line: the first
 * argument, or the default. Ends the run when it does not fit. */
static void takeFileName(int argc, char **argv)
{
    const char *name = argc > 1 ? argv[1] : "test_pcd.pcd";
    if (strlen(name) >= sizeof dataFileName) {
        printf("ERROR file name longer than %d characters\n", (int)sizeof dataFileName - 1);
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
