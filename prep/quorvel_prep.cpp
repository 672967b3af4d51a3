// quorvel-prep - makes any PCD file that PCL reads into one that quorvel
// shows well: x y z as 4-byte floats, then a packed colour (kept from rgb
// or rgba, or grey levels from intensity or a chosen field), every other
// field dropped; on request centred, scaled and turned for the first frame.
//
//   quorvel-prep [OPTIONS] IN.pcd OUT.pcd      (quorvel-prep --help)
//
// Status 0 on success, 1 on a file it cannot read or write, 2 on a usage
// error. The input is only read; the output is written whole or not at all.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>

#include "prep.h"
#include "tool_support.h"

static const char kProgram[] = "quorvel-prep";
static const char kUsage[] =
    "usage: quorvel-prep [OPTIONS] IN.pcd OUT.pcd\n"
    "Writes OUT.pcd, a copy of IN.pcd that quorvel shows: x y z as floats and a\n"
    "packed colour, every other field dropped. IN.pcd is only read.\n"
    "  --fit          move the cloud's centre to the viewer's turning point and\n"
    "                 scale it so that the first frame shows all of it\n"
    "  --up=AXIS      the data's axis that points up, shown up in the first frame:\n"
    "                 +x -x +y -y +z -z (LiDAR and survey data +z, camera frames -y)\n"
    "  --tilt=DEG     with --up, look down on the data by DEG degrees (default 0)\n"
    "  --field=NAME   grey levels from this field (default: keep rgb or rgba,\n"
    "                 else grey from intensity, else no colour)\n"
    "  --no-colour    write x y z only, drawn green\n"
    "  --keep-nan     keep points with a non-finite coordinate, as NaN (default:\n"
    "                 drop them)\n"
    "  --compressed   write binary_compressed (default: binary)\n"
    "  --force        write over an existing OUT.pcd\n"
    "  -h, --help     show this text\n"
    "Exit status: 0 done, 1 a file that cannot be read or written, 2 a usage error.\n";

[[noreturn]] static void usage(const std::string &message)
{
    usageError(kProgram, "usage: quorvel-prep [OPTIONS] IN.pcd OUT.pcd (--help lists them)\n",
               message);
}

struct Command {
    PrepOptions prep;
    PcdEncoding encoding = PcdEncoding::binary;
    bool force = false;
    std::string in, out;
};

static int parseUp(const char *text)
{
    static const char *const names[] = {"-z", "-y", "-x", "", "+x", "+y", "+z"};
    for (int i = 0; i < 7; i++)
        if (i != 3 && !strcmp(text, names[i]))
            return i - 3;
    if (strlen(text) == 1 && strchr("xyz", text[0]))
        return text[0] - 'x' + 1;
    usage(std::string("--up takes +x -x +y -y +z or -z, not '") + text + "'");
}

static double parseTilt(const char *text)
{
    char *end;
    errno = 0;
    double v = strtod(text, &end);
    if (!*text || *end || errno || !(v > -90 && v < 90))
        usage(std::string("--tilt takes degrees between -90 and 90, not '") + text + "'");
    return v;
}

static Command parseCommand(int argc, char **argv)
{
    enum { FIT = 256, UP, TILT, FIELD, NO_COLOUR, KEEP_NAN, COMPRESSED, FORCE };
    static const option longOptions[] = {
        {"fit", no_argument, nullptr, FIT},           {"up", required_argument, nullptr, UP},
        {"tilt", required_argument, nullptr, TILT},   {"field", required_argument, nullptr, FIELD},
        {"no-colour", no_argument, nullptr, NO_COLOUR}, {"no-color", no_argument, nullptr, NO_COLOUR},
        {"keep-nan", no_argument, nullptr, KEEP_NAN}, {"compressed", no_argument, nullptr, COMPRESSED},
        {"force", no_argument, nullptr, FORCE},       {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    Command c;
    bool tilted = false;
    int opt;
    opterr = 0;  // the messages below say what was wrong
    while ((opt = getopt_long(argc, argv, ":h", longOptions, nullptr)) != -1) {
        switch (opt) {
        case FIT: c.prep.fit = true; break;
        case UP: c.prep.up = parseUp(optarg); break;
        case TILT: c.prep.tilt = parseTilt(optarg); tilted = true; break;
        case FIELD: c.prep.colourField = optarg; break;
        case NO_COLOUR: c.prep.colour = false; break;
        case KEEP_NAN: c.prep.keepNonFinite = true; break;
        case COMPRESSED: c.encoding = PcdEncoding::binary_compressed; break;
        case FORCE: c.force = true; break;
        case 'h': fputs(kUsage, stdout); exit(0);
        case ':': usage(std::string(argv[optind - 1]) + " needs a value");
        default: usage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (argc - optind != 2)
        usage("expected IN.pcd and OUT.pcd");
    if (tilted && c.prep.up == 0)
        usage("--tilt needs --up");
    if (!c.prep.colour && !c.prep.colourField.empty())
        usage("--field and --no-colour exclude each other");
    c.in = argv[optind];
    c.out = argv[optind + 1];
    return c;
}

// The output may not be the input under another name.
static bool sameFile(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// PCL's header reader sets aside POINTS x point step bytes, whatever the
// file holds, so a header of a hundred bytes could take gigabytes. While
// the input is read no single allocation may exceed what a file of its
// size can hold: LZF packs at most 88 bytes into one, and PCL's ascii
// reader sets aside less than that per character. No header is parsed
// for this, so no reading of one can disagree with PCL's.
static const size_t kReadFloor = 64u << 20;
static const size_t kMostPerFileByte = 88;
static size_t readBudget = SIZE_MAX;
static bool overBudget = false;

void *operator new(size_t n)
{
    if (n > readBudget) {
        overBudget = true;
        throw std::bad_alloc();
    }
    for (;;) {
        if (void *p = malloc(n ? n : 1))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }

static size_t budgetFor(off_t fileSize)
{
    if ((uint64_t)fileSize > (SIZE_MAX - kReadFloor) / kMostPerFileByte)
        return SIZE_MAX;
    return kReadFloor + (size_t)fileSize * kMostPerFileByte;
}

[[noreturn]] static void fail(const std::string &message)
{
    fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    exit(1);
}

// PCL's body reader crashes on some headers that its header reader
// accepts (a text file passes as a cloud without fields), and reads past
// the data on others, so the header is looked at first: fields that fit
// the point, and data that the file can hold.
static bool bodyFitsHeader(const std::string &name, off_t fileSize)
{
    pcl::PCDReader reader;
    pcl::PCLPointCloud2 cloud;
    Eigen::Vector4f origin;
    Eigen::Quaternionf orientation;
    int version, type;
    unsigned dataIdx;
    if (reader.readHeader(name, cloud, origin, orientation, version, type, dataIdx) < 0 ||
        cloud.fields.empty() || cloud.point_step == 0)
        return false;
    for (const pcl::PCLPointField &f : cloud.fields)
        if (f.offset + (uint64_t)f.count * pcl::getFieldSize(f.datatype) > cloud.point_step)
            return false;
    uint64_t bytes = (uint64_t)cloud.width * cloud.height * cloud.point_step;
    if (type == 1)
        return dataIdx + bytes <= (uint64_t)fileSize;
    if (type == 2) {
        uint32_t sizes[2];
        int fd = open(name.c_str(), O_RDONLY);
        bool got = fd >= 0 && pread(fd, sizes, sizeof sizes, dataIdx) == (ssize_t)sizeof sizes;
        if (fd >= 0)
            close(fd);
        return got && sizes[1] == bytes && dataIdx + 8 + (uint64_t)sizes[0] <= (uint64_t)fileSize;
    }
    return true;
}

// PCL's reader says little about why it fails, so the usual reasons are
// looked at first.
static void readInput(const std::string &name, pcl::PCLPointCloud2 &cloud)
{
    int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0)
        fail("cannot read " + name + ": " + strerror(errno));
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular)
        fail("cannot read " + name + ": not a regular file");
    int rc;
    readBudget = budgetFor(st.st_size);
    try {
        if (!bodyFitsHeader(name, st.st_size))
            fail("cannot read " + name + ": not a PCD file that PCL reads");
        pcl::PCDReader reader;
        rc = reader.read(name, cloud);
    } catch (const std::exception &e) {
        if (overBudget)
            fail("cannot read " + name + ": its header claims more data than the file holds");
        fail("cannot read " + name + ": " + e.what());
    }
    readBudget = SIZE_MAX;
    if (rc < 0)
        fail("cannot read " + name + ": not a PCD file that PCL reads");
}

static const char *encodingName(PcdEncoding e)
{
    return e == PcdEncoding::binary_compressed ? "binary_compressed" : "binary";
}

int main(int argc, char **argv)
{
    watchStandardStreams(kProgram);
    Command c = parseCommand(argc, argv);
    if (sameFile(c.in, c.out))
        usage(c.out + " is the input file");

    pcl::PCLPointCloud2 out;
    PrepReport report;
    {
        pcl::PCLPointCloud2 in;
        readInput(c.in, in);
        std::string error;
        if (!prepareCloud(in, c.prep, out, report, &error))
            fail(c.in + ": " + error);
    }  // the input's memory goes back before the writer takes its own

    std::string error;
    if (!writeCloud(c.out, out, c.encoding, c.force, &error))
        fail(error);
    printf("%s: %s -> %s (%s): %s\n", kProgram, c.in.c_str(), c.out.c_str(),
           encodingName(c.encoding), summaryLine(report).c_str());
    return 0;
}
