// SPDX-License-Identifier: BSD-3-Clause
#include "pcd_writer.h"

#include "quoting.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <locale>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <vector>

#include <boost/algorithm/string/trim.hpp>
#include <pcl/io/file_io.h>
#include <pcl/io/pcd_io.h>

bool parseEncoding(const std::string &name, PcdEncoding *encoding)
{
    if (name == "ascii")
        *encoding = PcdEncoding::ascii;
    else if (name == "binary")
        *encoding = PcdEncoding::binary;
    else if (name == "binary_compressed")
        *encoding = PcdEncoding::binary_compressed;
    else
        return false;
    return true;
}

// ---- writing a file through checked writes ----

// One write call at most this long, so that a signal is handled soon
// even when the kernel holds a writer back on a slow disk.
static const size_t kMostPerWrite = 8u << 20;

// Writes all n bytes, which go at offset at in the file, through short
// writes and interruptions; false with errno set when a write fails. With
// durable, the disk is given each piece at once (sync_file_range only
// starts that), so that the sync at the end has little left to wait for.
static bool writeAll(int fd, const char *p, size_t n, uint64_t at, bool durable)
{
    while (n > 0) {
        ssize_t done = write(fd, p, n < kMostPerWrite ? n : kMostPerWrite);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            return false;
        }
        if (durable)
            sync_file_range(fd, (off64_t)at, done, SYNC_FILE_RANGE_WRITE);
        p += done;
        n -= (size_t)done;
        at += (uint64_t)done;
    }
    return true;
}

// A stream buffer on a file descriptor that checks every write. After the
// first failure it writes nothing more and the stream goes bad; error()
// is that failure's errno.
class FileSink : public std::streambuf {
public:
    FileSink(int fd, bool durable) : fd_(fd), durable_(durable), buffer_(1u << 20) { reset(); }
    int error() const { return error_; }
    uint64_t size() const { return flushed_ + (uint64_t)(pptr() - pbase()); }

protected:
    int_type overflow(int_type c) override
    {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    // An empty cloud's points come as no bytes from a null pointer, which
    // memcpy may not be given even for nothing.
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        if (n <= 0)
            return 0;
        if (n > epptr() - pptr()) {
            if (!drain())
                return 0;
            if (n >= epptr() - pptr())
                return put(s, (size_t)n) ? n : 0;
        }
        memcpy(pptr(), s, (size_t)n);
        pbump((int)n);
        return n;
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    void reset() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    bool put(const char *s, size_t n)
    {
        if (error_)
            return false;
        if (!writeAll(fd_, s, n, flushed_, durable_)) {
            error_ = errno;
            return false;
        }
        flushed_ += n;
        return true;
    }
    bool drain()
    {
        bool ok = put(pbase(), (size_t)(pptr() - pbase()));
        reset();
        return ok;
    }

    int fd_;
    bool durable_;
    int error_ = 0;
    uint64_t flushed_ = 0;
    std::vector<char> buffer_;
};

// ---- the three encodings, as PCL's PCDWriter lays them out ----

static const Eigen::Vector4f kOrigin = Eigen::Vector4f::Zero();
static const Eigen::Quaternionf kOrientation = Eigen::Quaternionf::Identity();

// PCL stretches a binary file to one page beyond its data, and a
// compressed one to whole pages; the same zeros keep the files alike.
static void padTo(std::ostream &os, uint64_t size, uint64_t want)
{
    static const char zeros[4096] = {};
    while (size < want && os) {
        size_t n = want - size < sizeof zeros ? (size_t)(want - size) : sizeof zeros;
        os.write(zeros, (std::streamsize)n);
        size += n;
    }
}

static uint64_t pageSize()
{
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? (uint64_t)page : 4096;
}

static int encodeBinary(std::ostream &os, const pcl::PCLPointCloud2 &cloud)
{
    pcl::PCDWriter writer;
    std::string header = writer.generateHeaderBinary(cloud, kOrigin, kOrientation);
    if (cloud.fields.empty() || header.empty())
        return -1;
    header += "DATA binary\n";
    os.write(header.data(), (std::streamsize)header.size());
    os.write((const char *)cloud.data.data(), (std::streamsize)cloud.data.size());
    padTo(os, header.size() + cloud.data.size(), pageSize() + cloud.data.size());
    return 0;
}

static int encodeCompressed(std::ostream &os, const FileSink &sink, const pcl::PCLPointCloud2 &cloud)
{
    pcl::PCDWriter writer;
    int rc = writer.writeBinaryCompressed(os, cloud, kOrigin, kOrientation);
    uint64_t page = pageSize();
    if (rc == 0)
        padTo(os, sink.size(), (sink.size() + page - 1) / page * page);
    return rc;
}

// One value as PCL's ASCII writer prints it: bytes as numbers, a float
// rgb as the unsigned integer it packs.
static void printValue(std::ostream &line, const pcl::PCLPointCloud2 &cloud, int point, int pointSize,
                       unsigned field, unsigned k)
{
    typedef pcl::PCLPointField F;
    switch (cloud.fields[field].datatype) {
    case F::BOOL: pcl::copyValueString<bool>(cloud, point, pointSize, field, k, line); break;
    case F::INT8: pcl::copyValueString<int8_t>(cloud, point, pointSize, field, k, line); break;
    case F::UINT8: pcl::copyValueString<uint8_t>(cloud, point, pointSize, field, k, line); break;
    case F::INT16: pcl::copyValueString<int16_t>(cloud, point, pointSize, field, k, line); break;
    case F::UINT16: pcl::copyValueString<uint16_t>(cloud, point, pointSize, field, k, line); break;
    case F::INT32: pcl::copyValueString<int32_t>(cloud, point, pointSize, field, k, line); break;
    case F::UINT32: pcl::copyValueString<uint32_t>(cloud, point, pointSize, field, k, line); break;
    case F::INT64: pcl::copyValueString<int64_t>(cloud, point, pointSize, field, k, line); break;
    case F::UINT64: pcl::copyValueString<uint64_t>(cloud, point, pointSize, field, k, line); break;
    case F::FLOAT64: pcl::copyValueString<double>(cloud, point, pointSize, field, k, line); break;
    case F::FLOAT32:
        if (cloud.fields[field].name == "rgb")
            pcl::copyValueString<uint32_t>(cloud, point, pointSize, field, k, line);
        else
            pcl::copyValueString<float>(cloud, point, pointSize, field, k, line);
        break;
    default: break;
    }
}

// PCL 1.13 writes ASCII only into a file that it opens itself, without
// checking its writes, so its loop is repeated here onto the stream:
// the same header, values, separators and trimming.
static int encodeAscii(std::ostream &os, const pcl::PCLPointCloud2 &cloud)
{
    if (cloud.fields.empty())
        return -1;
    pcl::PCDWriter writer;
    os << writer.generateHeaderASCII(cloud, kOrigin, kOrientation) << "DATA ascii\n";
    int points = (int)(cloud.width * cloud.height);
    int pointSize = points == 0 ? 0 : (int)(cloud.data.size() / (size_t)points);
    const unsigned fields = (unsigned)cloud.fields.size();
    std::ostringstream line;
    line.precision(8);
    line.imbue(std::locale::classic());
    for (int i = 0; i < points && os; i++) {
        for (unsigned d = 0; d < fields; d++) {
            const pcl::PCLPointField &f = cloud.fields[d];
            if (f.name == "_")
                continue;
            int count = f.count == 0 ? 1 : (int)f.count;
            for (int c = 0; c < count; c++) {
                printValue(line, cloud, i, pointSize, d, (unsigned)c);
                if (d < fields - 1 || c < (int)f.count - 1)
                    line << " ";
            }
        }
        std::string text = line.str();
        boost::trim(text);
        line.str("");
        os << text << "\n";
    }
    return 0;
}

// Writes the whole file onto fd; false with the reason.
static bool encodeOnto(int fd, const pcl::PCLPointCloud2 &cloud, PcdEncoding encoding,
                       bool durable, std::string *why)
{
    FileSink sink(fd, durable);
    std::ostream os(&sink);
    os.imbue(std::locale::classic());
    int rc = -1;
    try {
        switch (encoding) {
        case PcdEncoding::ascii: rc = encodeAscii(os, cloud); break;
        case PcdEncoding::binary: rc = encodeBinary(os, cloud); break;
        case PcdEncoding::binary_compressed: rc = encodeCompressed(os, sink, cloud); break;
        }
        os.flush();
    } catch (const std::bad_alloc &) {
        *why = "not enough memory";
        return false;
    } catch (const std::exception &e) {
        *why = e.what();
        return false;
    }
    if (sink.error())
        *why = strerror(sink.error());
    else if (rc == -2)
        *why = "too many points for binary_compressed";
    else if (rc < 0 || !os)
        *why = "PCL's writer refuses this cloud";
    else
        return true;
    return false;
}

// ---- where the file goes ----

// OUT's folder and the name in it; false when OUT names a folder.
static bool splitPath(const std::string &path, std::string *folder, std::string *name)
{
    size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    return !name->empty() && *name != "." && *name != "..";
}

static const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a regular file";
}

// Whether what name holds now may be replaced: nothing, or a regular
// file when overwrite. A symbolic link is not followed, nor replaced.
static bool mayReplace(int folder, const std::string &name, const std::string &path,
                       bool overwrite, std::string *error)
{
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        *error = "cannot write " + visible(path) + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "cannot write " + visible(path) + ": it is " + kindOf(st.st_mode) +
                 "; only a regular file is written over";
        return false;
    }
    if (!overwrite) {
        *error = visible(path) + " exists; --force writes over it";
        return false;
    }
    return true;
}

// ---- the temporary file ----

// "NAME.part" cut short (never inside a UTF-8 character) so that with
// six more characters it fits the folder's longest name.
static std::string tempPrefix(int folder, const std::string &name)
{
    long most = fpathconf(folder, _PC_NAME_MAX);
    if (most <= 0 || most > NAME_MAX)
        most = NAME_MAX;
    const std::string suffix = ".part";
    size_t room = (size_t)most > suffix.size() + 6 ? (size_t)most - suffix.size() - 6 : 0;
    size_t keep = name.size() < room ? name.size() : room;
    while (keep > 0 && keep < name.size() && ((unsigned char)name[keep] & 0xC0) == 0x80)
        keep--;
    return name.substr(0, keep) + suffix;
}

static std::string randomTag()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != (ssize_t)sizeof bytes) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        uint64_t v = (uint64_t)t.tv_nsec * 2654435761u ^ (uint64_t)getpid() << 20 ^ (uint64_t)t.tv_sec;
        for (unsigned char &b : bytes) {
            b = (unsigned char)v;
            v = v >> 8 | v << 56;
        }
    }
    std::string tag;
    for (unsigned char b : bytes)
        tag += letters[b % (sizeof letters - 1)];
    return tag;
}

// A new file of that prefix, made by this call alone (O_EXCL), with the
// mode any new file gets: 0666 less the umask, or the folder's default ACL.
static int createTemp(int folder, const std::string &prefix, std::string *temp)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        *temp = prefix + randomTag();
        int fd = openat(folder, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// ---- signals during the write ----

// The file that SIGINT, SIGTERM, SIGHUP or SIGQUIT removes before the
// process ends by that signal, while armed.
static const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static const int kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
static volatile sig_atomic_t tempArmed = 0;
static int tempFolder = -1;
static char tempName[NAME_MAX + 1];
static struct sigaction savedActions[kSignalCount], savedFileSizeAction;

static void removeTempAndEnd(int sig)
{
    if (tempArmed)
        unlinkat(tempFolder, tempName, 0);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

static sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals)
        sigaddset(&set, sig);
    return set;
}

// Called with the ending signals blocked. A signal that was ignored stays
// ignored. SIGXFSZ is ignored, so that a file beyond the size limit is a
// write that fails with EFBIG.
static void armSignals(int folder, const std::string &temp)
{
    tempFolder = folder;
    memcpy(tempName, temp.c_str(), temp.size() + 1);
    tempArmed = 1;
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = removeTempAndEnd;
    sigfillset(&act.sa_mask);
    for (int i = 0; i < kSignalCount; i++) {
        sigaction(kEndingSignals[i], nullptr, &savedActions[i]);
        if (savedActions[i].sa_handler != SIG_IGN)
            sigaction(kEndingSignals[i], &act, nullptr);
    }
    act.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &act, &savedFileSizeAction);
}

// Called with the ending signals blocked.
static void disarmSignals()
{
    tempArmed = 0;
    for (int i = 0; i < kSignalCount; i++)
        sigaction(kEndingSignals[i], &savedActions[i], nullptr);
    sigaction(SIGXFSZ, &savedFileSizeAction, nullptr);
}

// ---- the whole write ----

// Syncs (when durable) and closes the written file; false with errno set.
// A file system that cannot sync (EINVAL) holds the data all the same.
static bool syncAndClose(int fd, bool durable)
{
    bool synced = !durable || fsync(fd) == 0 || errno == EINVAL;
    int saved = errno;
    bool closed = close(fd) == 0 || errno == EINTR;
    if (!synced)
        errno = saved;
    return synced && closed;
}

// Gives the temporary file the name. Without overwrite the name must
// still be free, checked by the rename itself where the file system can.
static bool putInPlace(int folder, const std::string &temp, const std::string &name, bool overwrite)
{
    if (!overwrite) {
        if (renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
    }
    return renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
}

static int openFolder(const std::string &folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)  // a folder one may write in but not list
        fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// Writes, syncs and closes the temporary file; false with the reason.
static bool writeTemp(int fd, const pcl::PCLPointCloud2 &cloud, PcdEncoding encoding,
                      bool durable, std::string *why)
{
    if (!encodeOnto(fd, cloud, encoding, durable, why)) {
        close(fd);
        return false;
    }
    if (!syncAndClose(fd, durable)) {
        *why = strerror(errno);
        return false;
    }
    return true;
}

// What is at the name is looked at again just before the rename. A
// device, FIFO or folder put there in between the two would lose its
// name (never its contents): only someone who may already rename entries
// in this folder can do that.
static bool replaceWith(int folder, const std::string &temp, const std::string &name,
                        const std::string &path, bool overwrite, std::string *error)
{
    if (!mayReplace(folder, name, path, overwrite, error))
        return false;
    if (putInPlace(folder, temp, name, overwrite))
        return true;
    *error = !overwrite && errno == EEXIST ? visible(path) + " exists; --force writes over it"
                                           : "cannot write " + visible(path) + ": " + strerror(errno);
    return false;
}

static bool writeInFolder(int folder, const std::string &name, const std::string &path,
                          const pcl::PCLPointCloud2 &cloud, PcdEncoding encoding, bool overwrite,
                          bool durable, std::string *error)
{
    if (!mayReplace(folder, name, path, overwrite, error))
        return false;
    const sigset_t ending = endingSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    std::string temp;
    int fd = createTemp(folder, tempPrefix(folder, name), &temp);
    if (fd >= 0)
        armSignals(folder, temp);
    else
        *error = "cannot write " + visible(path) + ": " + strerror(errno);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0)
        return false;

    std::string why;
    bool written = writeTemp(fd, cloud, encoding, durable, &why);
    if (!written)
        *error = "cannot write " + visible(path) + ": " + why;
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    bool ok = written && replaceWith(folder, temp, name, path, overwrite, error);
    if (!ok)
        unlinkat(folder, temp.c_str(), 0);
    disarmSignals();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (ok && durable && fsync(folder) != 0 && errno != EINVAL && errno != EBADF) {
        *error = visible(path) + " is written, but its folder could not be synced: " + strerror(errno);
        return false;
    }
    return ok;
}

bool writeCloud(const std::string &path, const pcl::PCLPointCloud2 &cloud, PcdEncoding encoding,
                bool overwrite, std::string *error, PcdWrite kind)
{
    std::string folderName, name;
    if (!splitPath(path, &folderName, &name)) {
        *error = "cannot write " + visible(path) + ": it names a folder";
        return false;
    }
    int folder = openFolder(folderName);
    if (folder < 0) {
        *error = "cannot write " + visible(path) + ": " + strerror(errno);
        return false;
    }
    bool ok = writeInFolder(folder, name, path, cloud, encoding, overwrite,
                            kind == PcdWrite::durable, error);
    close(folder);
    return ok;
}
