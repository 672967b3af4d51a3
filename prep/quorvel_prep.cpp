// SPDX-License-Identifier: BSD-3-Clause
// quorvel-prep - makes a PCD file, a PLY file's vertices or a LAS file into one that
// quorvel shows well: x y z as 4-byte floats, then a packed colour (kept
// from rgb or rgba, made of separate colour channels, or a colour map of
// intensity, height or a chosen field), every other field dropped; on
// request centred, scaled and turned for the first frame. Several inputs
// become one cloud, each file in a colour of its own unless it has its
// own colours. With --show it shows the cloud in the quorvel beside it,
// through a copy in memory (show.cpp).
//
//   quorvel-prep [OPTIONS] IN... OUT.pcd      (quorvel-prep --help)
//   quorvel-prep --show [OPTIONS] IN...
//
// Status 0 on success, 1 on a file it cannot read or write, 2 on a usage
// error; with --show, the viewer's status. The input is only read; the
// output is written whole or not at all.
#include <errno.h>
#include <getopt.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>

#include "cli.h"
#include "cloud_input.h"
#include "files.h"
#include "formats.h"
#include "notify.h"
#include "pcd_writer.h"
#include "prep.h"
#include "quoting.h"
#include "show.h"
#include "version.h"

static const char kProgram[] = "quorvel-prep";
static const char kUsageText[] =
    "usage: quorvel-prep [OPTIONS] IN OUT.pcd\n"
    "       quorvel-prep --show [OPTIONS] IN\n"
    "       quorvel-prep [OPTIONS] IN IN... OUT.pcd, or --show [OPTIONS] IN IN...\n"
    "Writes OUT.pcd, a copy of the cloud IN (a {formats} file)\n"
    "that quorvel shows: x y z as floats and a packed colour, every other field\n"
    "dropped. IN is only read.\n"
    "Several inputs make one cloud, fitted as a whole; the last name is OUT.pcd and\n"
    "ends in .pcd. Each file keeps its own colours, or is drawn in a colour of its\n"
    "own: orange, sky blue, pink, lime, coral, lavender, yellow, turquoise.\n"
    "  --show         write no OUT.pcd: show the cloud in quorvel, through a copy\n"
    "                 in memory that goes when the window closes; implies --fit\n"
    "  --fit          move the cloud's centre to the viewer's turning point and\n"
    "                 scale it so that the first frame shows all of it but a\n"
    "                 few far points (at most 1 in 100 along each axis)\n"
    "  --no-fit       no move and no scale (the default without --show); the axes\n"
    "                 are still turned to the chosen up unless --up=none\n"
    "  --up=AXIS      the data's axis that points up, shown up in the first frame:\n"
    "                 +x -x +y -y +z -z, or none to keep the axes as they are\n"
    "                 (default: chosen from the file, as the summary line says:\n"
    "                 LiDAR and survey data +z, camera frames -y, PLY models +y)\n"
    "  --tilt=DEG     look down on the data by DEG degrees, -90 to 90 (default:\n"
    "                 45 on z up, 60 on survey data, 0 on other axes)\n"
    "  --colour=WHAT  the colour: height, intensity, a field's NAME, or none;\n"
    "                 by default keep rgb or rgba, else colour from r g b or red\n"
    "                 green blue, else intensity or a scalar_ field, else height\n"
    "                 (along the up axis). Scalars are drawn through viridis\n"
    "                 above 30% luminance, teal to yellow, so that every point\n"
    "                 shows on black, over their 1st to 99th percentile. With\n"
    "                 several files, only none, or file: each file in its\n"
    "                 palette colour, even one with colours of its own.\n"
    "                 Own colours mostly too dark to see on black are lifted to\n"
    "                 30% luminance where darker; rgb keeps them exactly\n"
    "  --field=NAME   the same as --colour=NAME, also for a field named height\n"
    "                 or none\n"
    "  --no-colour    the same as --colour=none: write x y z only, drawn green\n"
    "  --keep-nan     keep points with a non-finite coordinate, as NaN (default:\n"
    "                 drop them)\n"
    "  --compressed   write binary_compressed (default: binary)\n"
    "  --force        write over an existing OUT.pcd\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n"
    "Exit status: 0 done, 1 a file that cannot be read or written, 2 a usage error;\n"
    "with --show, the viewer's (128+N when it ended by signal N).\n";

// The usage text, with the formats read named from their one list.
static const std::string &usageText()
{
    static const std::string text = withReadableFormats(kUsageText);
    return text;
}

static const char kShortUsage[] =
    "usage: quorvel-prep [OPTIONS] IN... OUT.pcd, or --show [OPTIONS] IN... (--help lists them)\n";

[[noreturn]] static void usage(const std::string &message)
{
    usageError(kProgram, kShortUsage, message);
}

struct Command {
    PrepOptions prep;
    PcdEncoding encoding = PcdEncoding::binary;
    bool force = false;
    bool show = false;
    std::vector<std::string> in;
    std::string out;  // empty with --show
};

static int parseUp(const char *text)
{
    if (!strcmp(text, "none"))
        return kUpAsIs;
    static const char *const names[] = {"-z", "-y", "-x", "", "+x", "+y", "+z"};
    for (int i = 0; i < 7; i++)
        if (i != 3 && !strcmp(text, names[i]))
            return i - 3;
    if (strlen(text) == 1 && strchr("xyz", text[0]))
        return text[0] - 'x' + 1;
    usage(std::string("--up takes +x -x +y -y +z -z or none, not '") + text + "'");
}

static double parseTilt(const char *text)
{
    char *end;
    errno = 0;
    double v = strtod(text, &end);
    if (!*text || *end || errno || !(v >= -90 && v <= 90))
        usage(std::string("--tilt takes degrees between -90 and 90, not '") + text + "'");
    return v;
}

static bool endsInPcd(const std::string &name)
{
    return name.size() > 4 && !strcasecmp(name.c_str() + name.size() - 4, ".pcd");
}

// What the options after them leave to check: the file names, and the
// options that only make sense together. Without --show the last name is
// OUT.pcd, so that IN OUT.pcd means what it always has; with several
// inputs it must end in .pcd, lest a forgotten OUT.pcd make the last
// input the output.
static void checkCommand(int argc, char **argv, bool tilted, Command &c)
{
    int files = argc - optind;
    if (c.show && files == 0)
        usage("expected IN");
    if (!c.show && files < 2)
        usage("expected IN and OUT.pcd");
    if (tilted && c.prep.up == kUpAsIs)
        usage("--tilt needs an up axis, not --up=none");
    c.in.assign(argv + optind, argv + argc - (c.show ? 0 : 1));
    if (!c.show)
        c.out = argv[argc - 1];
    if (c.in.size() > 1 && !c.show && !endsInPcd(c.out))
        usage("with several inputs the last name is OUT.pcd, which ends in .pcd, not " +
              visible(c.out));
    typedef PrepOptions::ColourBy By;
    if (c.in.size() > 1 && (!c.prep.colourField.empty() ||
                            (c.prep.colourBy != By::automatic && c.prep.colourBy != By::file)))
        usage("several files are each drawn in a colour of their own; the colour map "
              "takes one file");
    if (c.in.size() == 1 && c.prep.colourBy == By::file)
        usage("--colour=file draws several files each in a colour of its own; one file is given");
}

// --colour=WHAT, --field=NAME and --no-colour: one choice, which another
// that means something else contradicts (--no-colour and --colour=none
// agree, as do --field=ring and --colour=ring). The first is named.
struct ColourChoice {
    std::string given, meaning;  // as written, and what it asks for
};

static void chooseColour(const std::string &option, const std::string &what, Command &c,
                         ColourChoice &chosen)
{
    typedef PrepOptions::ColourBy By;
    std::string given = option + (option == "--no-colour" ? "" : "=" + what), meaning;
    if (option != "--no-colour" && what.empty())
        usage(option + " needs a value");
    if (option == "--no-colour" || (option == "--colour" && what == "none")) {
        c.prep.colour = false;
        meaning = "none";
    } else if (option == "--colour" && (what == "height" || what == "intensity" || what == "file")) {
        c.prep.colourBy = what == "height" ? By::height : what == "file" ? By::file : By::intensity;
        meaning = what;
    } else {
        c.prep.colourField = what;
        meaning = "field " + what;
    }
    if (!chosen.given.empty() && chosen.meaning != meaning)
        usage(visible(chosen.given) + " and " + visible(given) + " exclude each other");
    if (chosen.given.empty())
        chosen = {given, meaning};
}

static Command parseCommand(int argc, char **argv)
{
    enum { FIT = 256, NO_FIT, UP, TILT, COLOUR, FIELD, NO_COLOUR, KEEP_NAN, COMPRESSED, FORCE, SHOW, VERSION };
    static const option longOptions[] = {
        {"fit", no_argument, nullptr, FIT},           {"no-fit", no_argument, nullptr, NO_FIT},
        {"up", required_argument, nullptr, UP},       {"tilt", required_argument, nullptr, TILT},
        {"colour", required_argument, nullptr, COLOUR}, {"color", required_argument, nullptr, COLOUR},
        {"field", required_argument, nullptr, FIELD}, {"no-colour", no_argument, nullptr, NO_COLOUR},
        {"no-color", no_argument, nullptr, NO_COLOUR}, {"keep-nan", no_argument, nullptr, KEEP_NAN},
        {"compressed", no_argument, nullptr, COMPRESSED}, {"force", no_argument, nullptr, FORCE},
        {"show", no_argument, nullptr, SHOW},         {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, VERSION},   {nullptr, 0, nullptr, 0}};
    Command c;
    bool tilted = false;
    int fit = -1;  // unset: on with --show
    int opt;
    std::string refused;  // the option refused, named by the messages below
    ColourChoice colourChoice;  // the colour option given first
    while ((opt = nextOption(argc, argv, ":h", longOptions, &refused)) != -1) {
        switch (opt) {
        case FIT: fit = 1; break;
        case NO_FIT: fit = 0; break;
        case UP: c.prep.up = parseUp(optarg); break;
        case TILT: c.prep.tilt = parseTilt(optarg); tilted = true; break;
        case COLOUR: chooseColour("--colour", optarg, c, colourChoice); break;
        case FIELD: chooseColour("--field", optarg, c, colourChoice); break;
        case NO_COLOUR: chooseColour("--no-colour", "", c, colourChoice); break;
        case KEEP_NAN: c.prep.keepNonFinite = true; break;
        case COMPRESSED: c.encoding = PcdEncoding::binary_compressed; break;
        case FORCE: c.force = true; break;
        case SHOW: c.show = true; break;
        case 'h': fputs(usageText().c_str(), stdout); exit(0);
        case VERSION: printf("%s %s\n", kProgram, QUORVEL_VERSION); exit(0);
        case ':': usage(refused + " needs a value");
        default: usage("unknown option " + refused);
        }
    }
    checkCommand(argc, argv, tilted, c);
    c.prep.fit = fit == 1 || (fit == -1 && c.show);
    return c;
}

// The output may not be the input under another name.
static bool sameFile(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// For --show started where no one reads standard error (from the
// desktop), what stops it is also shown as a desktop notification, which
// names the input then being read or converted.
static bool tellTheDesktop = false;
static std::string currentInput;

static void tellDesktop(const std::string &reason)
{
    if (tellTheDesktop)
        notifyDesktop("quorvel", "quorvel-prep cannot show " +
                      visible(currentInput.substr(currentInput.find_last_of('/') + 1)), reason);
}

[[noreturn]] static void fail(const std::string &message)
{
    fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    tellDesktop(message);
    exit(1);
}

// The input through the readers every program shares: one open file,
// read within its size, and a reason for every refusal.
static void readInput(const std::string &name, pcl::PCLPointCloud2 &cloud, CloudFormat *format)
{
    currentInput = name;
    std::string why, warning;
    if (!readCloudInput(name, cloud, &why, &warning, format))
        fail("cannot read " + visible(name) + ": " + why);
    if (!warning.empty())
        fprintf(stderr, "%s: %s: %s\n", kProgram, visible(name).c_str(), warning.c_str());
}

static const char *encodingName(PcdEncoding e)
{
    return e == PcdEncoding::binary_compressed ? "binary_compressed" : "binary";
}

// ---- --show: the cloud in the viewer beside this program ----

// The inputs as a shell takes them, after -- when one looks like an option.
static std::string showWords(const std::vector<std::string> &in)
{
    std::string words;
    for (const std::string &name : in)
        if (name[0] == '-')
            words = "-- ";
    for (const std::string &name : in)
        words += shellWord(name) + (&name == &in.back() ? "" : " ");
    return words;
}

// The lines that say what was done: one for each of several inputs, then
// the input (or how many files) -> where it went (encoding): the summary.
static void printSummary(const Command &c, const std::vector<std::string> &fileLines,
                         const std::string &to, const PrepReport &report)
{
    for (const std::string &line : fileLines)
        printf("%s: %s\n", kProgram, line.c_str());
    std::string from = c.in.size() == 1 ? visible(c.in[0]) : std::to_string(c.in.size()) + " files";
    printf("%s: %s -> %s (%s): %s\n", kProgram, from.c_str(), visible(to).c_str(),
           encodingName(c.encoding), summaryLine(report).c_str());
}

// Shows the cloud (show.h) and ends with the viewer's status, or with the
// signal's when one came before the viewer started; a viewer that failed
// on its own is told to the desktop with its reason.
static int showConverted(const Command &c, pcl::PCLPointCloud2 &cloud,
                         const std::vector<std::string> &fileLines, const PrepReport &report)
{
    ShowRequest request;
    request.input = c.in[0];
    request.encoding = c.encoding;
    request.keepViewerErrors = tellTheDesktop;
    request.whenWritten = [&] { printSummary(c, fileLines, "quorvel", report); };
    ShowResult shown;
    std::string why;
    if (!showCloud(cloud, request, shown, &why))
        fail(why);
    if (shown.viewerFailed)
        tellDesktop("the viewer quorvel ended with status " + std::to_string(shown.status) +
                    (shown.reason.empty() ? "; quorvel-prep --show " + showWords(c.in) + " in a terminal says why"
                                          : ": " + shown.reason));
    return shown.status;
}

// Several inputs joined into one cloud, read one at a time: only the one
// being added and the output are held. Any that cannot be read or
// converted refuses the whole run. A line for each says what became of it.
static void joinInputs(const Command &c, pcl::PCLPointCloud2 &out, PrepReport &report,
                       std::vector<std::string> &fileLines)
{
    // Every file's points counted first, from its header or its lines, so
    // that the output is set aside once, at its size: a join costs one
    // input and the output, never a copy of the output as it grows.
    CloudJoin join(c.prep, c.in.size());
    uint64_t total = 0;
    for (const std::string &name : c.in) {
        currentInput = name;
        uint64_t points;
        std::string why;
        if (!countCloudInput(name, &points, &why))
            fail("cannot read " + visible(name) + ": " + why);
        total += points;
    }
    join.reserve(total);
    for (const std::string &name : c.in) {
        pcl::PCLPointCloud2 in;
        CloudFormat format;
        readInput(name, in, &format);
        PrepReport one;
        std::string error;
        if (!join.add(in, format, one, &error))
            fail(visible(name) + ": " + error);
        fileLines.push_back(visible(name) + ": " + summaryLine(one, false));
    }
    join.finish(out, report);
}

static int convert(Command &c);

int main(int argc, char **argv)
{
    watchStandardStreams(kProgram);
    Command c = parseCommand(argc, argv);
    // A conversion the system cannot give the memory for ends as any
    // other failure does, with its reason and its notification.
    try {
        return convert(c);
    } catch (const std::bad_alloc &) {
        fail(visible(currentInput) + ": not enough memory to convert it");
    }
}

static int convert(Command &c)
{
    tellTheDesktop = c.show && desktopWithoutTerminal();
    currentInput = c.in[0];
    for (const std::string &in : c.in)
        if (sameFile(in, c.out))
            usage(visible(c.out) + " is the input file" +
                  (c.in.size() > 1 ? " " + visible(in) : std::string()));

    pcl::PCLPointCloud2 out;
    PrepReport report;
    std::vector<std::string> fileLines;
    if (c.in.size() > 1) {
        joinInputs(c, out, report, fileLines);
    } else {
        pcl::PCLPointCloud2 in;
        readInput(c.in[0], in, &c.prep.format);
        std::string error;
        if (!prepareCloud(in, c.prep, out, report, &error))
            fail(visible(c.in[0]) + ": " + error);
    }  // the input's memory goes back before the writer takes its own
    if (c.show)
        return showConverted(c, out, fileLines, report);

    std::string error;
    if (!writeCloud(c.out, out, c.encoding, c.force, &error))
        fail(error);
    printSummary(c, fileLines, c.out, report);
    return 0;
}
