// SPDX-License-Identifier: BSD-3-Clause
// quorvel-thumbnail - the thumbnail of a cloud file for the desktop's file
// managers, made as freedesktop.org's thumbnail standard has them: the
// first frame that quorvel-prep --show gives, the cloud alone, drawn off
// screen with Mesa, with no display, scaled so that its larger side is SIZE
// pixels, as PNG.
//
//   quorvel-thumbnail [-s SIZE] IN OUT.png
//
// Status 0 with OUT.png written, 1 on a file it cannot read or a
// thumbnail it cannot write (OUT.png is then left as it was), 2 on a
// usage error. OUT.png is written whole or not at all.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <png.h>

#include "bounds.h"
#include "quoting.h"
#include "cli.h"
#include "files.h"
#include "formats.h"
#include "cloud_input.h"
#include "prep.h"
#include "render.h"
#include "version.h"

static const char kProgram[] = "quorvel-thumbnail";
static const char kUsageText[] =
    "usage: quorvel-thumbnail [-s SIZE] IN OUT.png\n"
    "Writes OUT.png, a thumbnail of the cloud IN ({formats}): the first\n"
    "frame that quorvel-prep --show gives, the cloud alone (no axes, no camera\n"
    "box), its larger side SIZE pixels.\n"
    "  -s SIZE        the larger side, 1 to 4096 (default 256)\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n"
    "Exit status: 0 done, 1 a file that cannot be read or written, 2 a usage error.\n";

// The usage text, with the formats read named from their one list.
static const std::string &usageText()
{
    static const std::string text = withReadableFormats(kUsageText);
    return text;
}
static const uint64_t kLargest = 4096;

[[noreturn]] static void fail(const std::string &message)
{
    fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    exit(1);
}

// ---- the PNG, through a temporary file beside OUT.png ----

static void pngError(png_structp png, png_const_charp message)
{
    *(std::string *)png_get_error_ptr(png) = message;
    png_longjmp(png, 1);
}

static void pngWarning(png_structp, png_const_charp) {}

static void pngAppend(png_structp png, png_bytep data, png_size_t n)
{
    std::vector<uint8_t> *bytes = (std::vector<uint8_t> *)png_get_io_ptr(png);
    bytes->insert(bytes->end(), data, data + n);
}

static void pngFlush(png_structp) {}

// The picture as an 8-bit RGB PNG in memory, so that nothing is written
// before the whole file is there; false with libpng's reason.
static bool encodePng(const Picture &picture, std::vector<uint8_t> *bytes, std::string *why)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, why, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *why = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, bytes, pngAppend, pngFlush);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text software = {};
    software.compression = PNG_TEXT_COMPRESSION_NONE;
    software.key = (png_charp) "Software";
    software.text = (png_charp)kProgram;
    png_set_text(png, info, &software, 1);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; y++)
        png_write_row(png, &picture.rgb[(size_t)y * picture.width * 3]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// All of the bytes to fd, then to the disk; false with errno set.
static bool writeAll(int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += (size_t)n;
    }
    return fsync(fd) == 0;
}

// An empty regular file at OUT is the caller's own placeholder: tumbler
// and GNOME's thumbnail factory make OUT with g_file_new_tmp and read the
// thumbnail back through the descriptor they still hold, so a new file
// renamed over the name would never reach them. The whole PNG goes into
// it in place, and on a failure it is cut back to empty, as it was.
static bool fillPlaceholder(const std::string &out, const std::vector<uint8_t> &bytes,
                            std::string *why)
{
    int fd = open(out.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
        *why = fd < 0 ? strerror(errno) : "it changed while the thumbnail was drawn";
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool ok = writeAll(fd, bytes);
    if (!ok) {
        *why = strerror(errno);
        if (ftruncate(fd, 0) != 0) {
            // Nothing better is left to do: the reason stays the write's.
        }
    }
    if (close(fd) != 0 && ok) {
        *why = strerror(errno);
        ok = false;
    }
    return ok;
}

// The PNG in place of OUT, as every file the programs write (files.h):
// a reader of OUT finds the old thumbnail or the whole new one, never
// part of one, and an ending signal leaves nothing behind.
static bool replaceByRename(const std::string &out, const std::vector<uint8_t> &bytes, std::string *error)
{
    return replaceFile(out, Replacement(), [&](int fd, std::string *why) {
        if (writeAll(fd, bytes))
            return true;
        *why = strerror(errno);
        return false;
    }, error);
}

static void writePng(const std::string &out, const Picture &picture)
{
    std::vector<uint8_t> bytes;
    std::string why;
    struct stat st;
    bool placeholder = lstat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    if (!encodePng(picture, &bytes, &why) || (placeholder && !fillPlaceholder(out, bytes, &why)))
        fail("cannot write " + visible(out) + ": " + (why.empty() ? "write failed" : why));
    if (!placeholder && !replaceByRename(out, bytes, &why))
        fail(why);
}

// ---- the command line ----

struct Command {
    int size = 256;
    std::string in, out;
};

[[noreturn]] static void usage(const std::string &message)
{
    usageError(kProgram, usageText().c_str(), message);
}

static Command parseCommand(int argc, char **argv)
{
    enum { VERSION = 256 };
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, VERSION},
                                         {nullptr, 0, nullptr, 0}};
    Command c;
    int opt;
    std::string refused;  // the option refused, named by the messages below
    while ((opt = nextOption(argc, argv, ":hs:", longOptions, &refused)) != -1) {
        switch (opt) {
        case 's': {
            uint64_t size;
            if (!parseCount(optarg, kLargest, &size) || size == 0)
                usage(std::string("-s takes a size of 1 to 4096 pixels, not '") + optarg + "'");
            c.size = (int)size;
            break;
        }
        case 'h': fputs(usageText().c_str(), stdout); exit(0);
        case VERSION: printf("%s %s\n", kProgram, QUORVEL_VERSION); exit(0);
        case ':': usage(refused + " needs a value");
        default: usage("unknown option " + refused);
        }
    }
    if (argc - optind != 2)
        usage("expected IN and OUT.png");
    c.in = argv[optind];
    c.out = argv[optind + 1];
    return c;
}

// A file is thumbnailed unasked, as soon as its folder is opened: a large
// cloud is sampled while it is read (binary PCD, LAS) or refused (the other
// files), so that the whole run stays within 256 MiB. Half a million points
// fill a thumbnail many times over.
static const CloudBound kThumbnailBound = {500000, 64u << 20};

int main(int argc, char **argv)
{
    watchStandardStreams(kProgram);
    Command c = parseCommand(argc, argv);

    // The cloud as quorvel-prep --show makes it by default: fitted to the
    // first frame, the up axis chosen from the file, the default colour.
    pcl::PCLPointCloud2 shown;
    {
        pcl::PCLPointCloud2 in;
        std::string why, warning;
        PrepOptions options;
        if (!readCloudInput(c.in, in, &why, &warning, &options.format, kThumbnailBound))
            fail("cannot read " + visible(c.in) + ": " + why);
        options.fit = true;
        PrepReport report;
        if (!prepareCloud(in, options, shown, report, &why))
            fail(visible(c.in) + ": " + why);
    }
    Picture frame;
    std::string why;
    if (!drawFirstFrame(shown, &frame, &why))
        fail(visible(c.in) + ": " + why);
    writePng(c.out, scaleToFit(frame, c.size));
    return 0;
}
