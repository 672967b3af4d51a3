// SPDX-License-Identifier: BSD-3-Clause
#include "pcd_writer.h"

#include "files.h"
#include "parallel.h"
#include "quoting.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

bool writeCloud(const std::string &path, const pcl::PCLPointCloud2 &cloud, PcdEncoding encoding,
                bool overwrite, std::string *error, PcdWrite kind)
{
    Replacement how;
    how.overwrite = overwrite;
    how.durable = kind == PcdWrite::durable;
    how.existsHint = "--force writes over it";
    return replaceFile(path, how, [&](int fd, std::string *why) { return encodeOnto(fd, cloud, encoding, how.durable, why); },
                       error);
}

// A binary body straight from the cloud, by slices on threads, each at its
// place after the header; the file is sized first, so that the page
// beyond the data that PCL's layout adds is zeros already.
static bool writeBinaryOnto(int fd, const pcl::PCLPointCloud2 &cloud, std::string *why)
{
    pcl::PCDWriter writer;
    std::string header = writer.generateHeaderBinary(cloud, kOrigin, kOrientation);
    if (cloud.fields.empty() || header.empty()) {
        *why = "PCL's writer refuses this cloud";
        return false;
    }
    header += "DATA binary\n";
    const uint64_t body = cloud.data.size();
    if (ftruncate(fd, (off_t)std::max<uint64_t>(header.size() + body, pageSize() + body)) != 0 ||
        pwrite(fd, header.data(), header.size(), 0) != (ssize_t)header.size()) {
        *why = strerror(errno);
        return false;
    }
    std::atomic<int> failed(0);
    const char *data = (const char *)cloud.data.data();
    onSlices((size_t)body, 16u << 20, 1, [&](size_t, size_t begin, size_t end) {
        for (size_t at = begin; at < end && !failed;) {
            ssize_t done = pwrite(fd, data + at, std::min(end - at, kMostPerWrite), (off_t)(header.size() + at));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                failed = done < 0 ? errno : EIO;
            else
                at += (size_t)done;
        }
    });
    if (failed)
        *why = strerror(failed);
    return !failed;
}

bool writeCloudOnto(int fd, const pcl::PCLPointCloud2 &cloud, PcdEncoding encoding, std::string *error)
{
    if (encoding == PcdEncoding::binary)
        return writeBinaryOnto(fd, cloud, error);
    return encodeOnto(fd, cloud, encoding, false, error);
}
