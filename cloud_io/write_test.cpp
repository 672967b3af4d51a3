// SPDX-License-Identifier: BSD-3-Clause
// What the tools write: whole, in place, or not at all. writeCloud is
// called in process for what it writes and what it refuses; make_cloud
// and quorvel-prep run as processes on a full disk, with calls made to
// fail on purpose (fault_shim.cpp), under signals in the middle of a
// write and with broken standard streams.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>

#include "pcd_writer.h"
#include "run_program.h"
#include "sample_clouds.h"
#include "scratch.h"

typedef pcl::PCLPointField F;

static std::set<std::string> listing(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename());
    return names;
}

static bool isRoot() { return geteuid() == 0; }

// x y z rgb and fields of other types, padding between them, a NaN and
// values that need all eight digits: what PCL's writers format or skip.
static pcl::PCLPointCloud2 mixedCloud()
{
    pcl::PCLPointCloud2 c = sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1},
                                         {"z", F::FLOAT32, 1}, {"rgb", F::FLOAT32, 1},
                                         {"i8", F::INT8, 1}, {"u8", F::UINT8, 2},
                                         {"d", F::FLOAT64, 1}, {"u16", F::UINT16, 1}},
                                        5, 2, 3, 4);
    for (size_t i = 0; i < 10; i++)
        for (const F &f : c.fields)
            setValue(c, i, f, f.name == "rgb" ? 0x00ff8040 + i : (double)i * -12.345678 + 0.1);
    float nan = NAN;
    memcpy(&c.data[3 * c.point_step], &nan, 4);
    return c;
}

// 200,000 points: more than the writer buffers at once.
static pcl::PCLPointCloud2 largeCloud()
{
    pcl::PCLPointCloud2 c =
        sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}, {"z", F::FLOAT32, 1}}, 200000, 1);
    for (size_t i = 0; i < 200000; i++)
        for (const F &f : c.fields)
            setValue(c, i, f, sin((double)i * (f.offset + 1)));
    return c;
}

// A scratch folder under the usual umask; a file system mounted in it
// is let go before the folder is removed.
class Writes : public ScratchTest {
protected:
    void SetUp() override { umask(022); }
    void TearDown() override
    {
        if (!mounted.empty())
            umount2(mounted.c_str(), MNT_DETACH);
    }

    std::string mounted;
};

// ---- in process: what is written, and where ----

class SameBytes : public Writes, public ::testing::WithParamInterface<PcdEncoding> {};

// What PCL's writer makes of the cloud, with the tools' ASCII precision.
static bool writeWithPcl(const std::string &path, const pcl::PCLPointCloud2 &cloud, PcdEncoding e)
{
    pcl::PCDWriter w;
    const Eigen::Vector4f o = Eigen::Vector4f::Zero();
    const Eigen::Quaternionf q = Eigen::Quaternionf::Identity();
    switch (e) {
    case PcdEncoding::ascii: return w.writeASCII(path, cloud, o, q, 8) == 0;
    case PcdEncoding::binary: return w.writeBinary(path, cloud, o, q) == 0;
    case PcdEncoding::binary_compressed: return w.writeBinaryCompressed(path, cloud, o, q) == 0;
    }
    return false;
}

// What writeCloudOnto writes onto a file in memory.
static std::string writtenOntoMemory(const pcl::PCLPointCloud2 &cloud, PcdEncoding e)
{
    int fd = memfd_create("cloud.pcd", MFD_CLOEXEC);
    EXPECT_GE(fd, 0) << strerror(errno);
    std::string error;
    EXPECT_TRUE(writeCloudOnto(fd, cloud, e, &error)) << error;
    std::string bytes(4096, 0), all;
    for (ssize_t got; (got = pread(fd, &bytes[0], bytes.size(), (off_t)all.size())) > 0;)
        all.append(bytes, 0, (size_t)got);
    close(fd);
    return all;
}

// The file is the one PCL's own writer makes, padding and all, for a
// cloud within one buffer and for one beyond it.
TEST_P(SameBytes, AsPclsWriter)
{
    for (const pcl::PCLPointCloud2 &cloud : {mixedCloud(), largeCloud()}) {
        SCOPED_TRACE(cloud.width);
        std::string error;
        ASSERT_TRUE(writeCloud(path("ours.pcd"), cloud, GetParam(), true, &error)) << error;
        ASSERT_TRUE(writeWithPcl(path("pcl.pcd"), cloud, GetParam()));
        std::string ours = readFile(path("ours.pcd")), pcl = readFile(path("pcl.pcd"));
        EXPECT_EQ(ours.size(), pcl.size());
        EXPECT_TRUE(ours == pcl) << "the files differ";
        EXPECT_TRUE(writtenOntoMemory(cloud, GetParam()) == pcl) << "the file in memory differs";
    }
}

// A cloud of no points, its data no buffer at all (a null pointer), is
// the header alone and PCL's padding, and reads back as that cloud.
TEST_P(SameBytes, EvenForAnEmptyCloud)
{
    const pcl::PCLPointCloud2 cloud =
        sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}, {"z", F::FLOAT32, 1}}, 0, 1);
    ASSERT_EQ(cloud.data.data(), nullptr) << "the case to try is an empty buffer";
    std::string error;
    ASSERT_TRUE(writeCloud(path("ours.pcd"), cloud, GetParam(), true, &error)) << error;
    ASSERT_TRUE(writeWithPcl(path("pcl.pcd"), cloud, GetParam()));
    EXPECT_TRUE(readFile(path("ours.pcd")) == readFile(path("pcl.pcd"))) << "the files differ";
    EXPECT_TRUE(writtenOntoMemory(cloud, GetParam()) == readFile(path("pcl.pcd"))) << "the file in memory differs";
    pcl::PCLPointCloud2 back;
    ASSERT_EQ(pcl::PCDReader().read(path("ours.pcd"), back), 0);
    EXPECT_EQ(back.width * back.height, 0u);
    EXPECT_EQ(pcl::getFieldsList(back), "x y z");
}

INSTANTIATE_TEST_SUITE_P(Encodings, SameBytes,
                         ::testing::Values(PcdEncoding::ascii, PcdEncoding::binary,
                                           PcdEncoding::binary_compressed));

enum class Kind { none, regular, folder, fifo, socket, link_to_file, dangling_link, device };

struct TargetCase {
    const char *name;
    Kind kind;
    bool overwrite;
    std::string message;  // "" when the cloud is written
    const char *suffix = "";  // appended to the target's path
};

class Targets : public Writes, public ::testing::WithParamInterface<TargetCase> {
protected:
    // Makes the thing at path; false when this machine cannot.
    bool make(Kind kind, const std::string &p)
    {
        switch (kind) {
        case Kind::none: return true;
        case Kind::regular: std::ofstream(p) << "old\n"; return true;
        case Kind::folder: return mkdir(p.c_str(), 0755) == 0;
        case Kind::fifo: return mkfifo(p.c_str(), 0644) == 0;
        case Kind::socket: {
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
            bool ok = s >= 0 && bind(s, (sockaddr *)&a, sizeof a) == 0;
            close(s);
            return ok;
        }
        case Kind::link_to_file:
            std::ofstream(path("aim.pcd")) << "aim\n";
            return symlink("aim.pcd", p.c_str()) == 0;
        case Kind::dangling_link: return symlink("nowhere.pcd", p.c_str()) == 0;
        // /dev/full's numbers: were it ever opened, a write would fail.
        case Kind::device: return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
        }
        return false;
    }
};

// Only a regular file or a free name is written; anything else is
// refused before any file is made, and stays as it was, even when
// overwriting is asked for.
TEST_P(Targets, OnlyRegularFilesAreReplaced)
{
    const TargetCase &c = GetParam();
    std::string target = path("out.pcd");
    if (c.kind == Kind::device && !isRoot())
        GTEST_SKIP() << "mknod needs root";
    if (!make(c.kind, target))
        GTEST_SKIP() << "cannot make the target here: " << strerror(errno);
    struct stat before = {}, after = {};
    lstat(target.c_str(), &before);
    std::set<std::string> names = listing(dir);

    std::string error;
    bool written = writeCloud(target + c.suffix, mixedCloud(), PcdEncoding::binary, c.overwrite,
                              &error);
    EXPECT_EQ(written, c.message.empty()) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    if (c.message.empty()) {
        EXPECT_EQ(readFile(target).compare(0, 7, "# .PCD "), 0);
        names.insert("out.pcd");
    } else {
        ASSERT_EQ(lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(after.st_size, before.st_size);
    }
    EXPECT_EQ(listing(dir), names) << "a file was left behind or taken away";
    if (c.kind == Kind::link_to_file) {
        EXPECT_EQ(readFile(path("aim.pcd")), "aim\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Targets,
    ::testing::Values(
        TargetCase{"free_name", Kind::none, false, ""},
        TargetCase{"regular_file", Kind::regular, true, ""},
        TargetCase{"regular_file_kept", Kind::regular, false, "out.pcd exists; --force writes over it"},
        TargetCase{"folder", Kind::folder, true, "it is a folder; only a regular file is written over"},
        TargetCase{"fifo", Kind::fifo, true, "it is a FIFO"},
        TargetCase{"fifo_kept", Kind::fifo, false, "it is a FIFO"},
        TargetCase{"socket", Kind::socket, true, "it is a socket"},
        TargetCase{"link_to_a_file", Kind::link_to_file, true, "it is a symbolic link"},
        TargetCase{"dangling_link", Kind::dangling_link, true, "it is a symbolic link"},
        TargetCase{"device", Kind::device, true, "it is a device"},
        TargetCase{"name_ending_in_a_slash", Kind::regular, true, "it names a folder", "/"},
        TargetCase{"name_in_a_file", Kind::regular, true, "Not a directory", "/x.pcd"}),
    [](const auto &info) { return std::string(info.param.name); });

// The system's own device is refused by its kind before anything is
// made beside it; tried only once a private node of the same numbers has
// been refused.
TEST_F(Writes, TheSystemsFullDeviceIsRefused)
{
    if (!isRoot())
        GTEST_SKIP() << "as another user /dev cannot be written in anyway";
    std::string node = path("full");
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod: " << strerror(errno);
    std::string error;
    ASSERT_FALSE(writeCloud(node, mixedCloud(), PcdEncoding::binary, true, &error));
    struct stat st;
    ASSERT_TRUE(lstat(node.c_str(), &st) == 0 && S_ISCHR(st.st_mode));

    struct stat before, after;
    ASSERT_EQ(lstat("/dev/full", &before), 0);
    ASSERT_TRUE(S_ISCHR(before.st_mode));
    std::set<std::string> devices = listing("/dev");
    EXPECT_FALSE(writeCloud("/dev/full", mixedCloud(), PcdEncoding::binary, true, &error));
    EXPECT_EQ(error, "cannot write /dev/full: it is a device; only a regular file is written over");
    ASSERT_EQ(lstat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode) && after.st_ino == before.st_ino &&
                after.st_rdev == before.st_rdev);
    EXPECT_EQ(listing("/dev"), devices);
}

// Names up to the longest a folder holds are written, and replaced; the
// temporary file's name is cut to fit, also within a UTF-8 character.
TEST_F(Writes, LongestNamesAreWritten)
{
    std::vector<std::string> names;
    for (size_t length = 245; length <= 255; length++)
        names.push_back(std::string(length - 4, 'n') + ".pcd");
    std::string wide;
    while (wide.size() < 250)
        wide += "\xc3\xa9";  // é
    names.push_back(wide + ".pcd");
    for (const std::string &name : names) {
        SCOPED_TRACE(name.size());
        std::string error;
        ASSERT_TRUE(writeCloud(path(name), mixedCloud(), PcdEncoding::binary, false, &error)) << error;
        ASSERT_TRUE(writeCloud(path(name), mixedCloud(), PcdEncoding::ascii, true, &error)) << error;
        EXPECT_NE(readFile(path(name)).find("DATA ascii"), std::string::npos);
        EXPECT_EQ(listing(dir), std::set<std::string>{name});
        std::filesystem::remove(path(name));
    }
    std::string error;
    EXPECT_FALSE(writeCloud(path(std::string(256, 'n')), mixedCloud(), PcdEncoding::binary, true,
                            &error));
    EXPECT_NE(error.find("File name too long"), std::string::npos) << error;
    EXPECT_TRUE(listing(dir).empty());
}

// A new file gets the mode any new file gets under the umask, whether it
// replaces an older one of another mode or not, and no setgid bit in a
// setgid folder.
TEST_F(Writes, ModeIsANewFilesUnderTheUmask)
{
    ASSERT_EQ(chmod(dir.c_str(), 02777), 0);
    std::ofstream(path("old.pcd")) << "old\n";
    ASSERT_EQ(chmod(path("old.pcd").c_str(), 0600), 0);
    for (mode_t mask : {022, 077, 002, 0}) {
        SCOPED_TRACE(mask);
        umask(mask);
        std::string error;
        for (const char *name : {"old.pcd", "new.pcd"}) {
            ASSERT_TRUE(writeCloud(path(name), mixedCloud(), PcdEncoding::binary, true, &error));
            struct stat st;
            ASSERT_EQ(stat(path(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name;
        }
        std::filesystem::remove(path("new.pcd"));
    }
    umask(022);
}

// ---- in process: durable and scratch writes ----

// Every sync this process asks of the system, counted on its way there.
static int syncCalls = 0;

template <class F> static F nextCall(const char *name)
{
    return (F)dlsym(RTLD_NEXT, name);
}

extern "C" int fsync(int fd)
{
    static auto real = nextCall<int (*)(int)>("fsync");
    syncCalls++;
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    static auto real = nextCall<int (*)(int)>("fdatasync");
    syncCalls++;
    return real(fd);
}

extern "C" int sync_file_range(int fd, off64_t at, off64_t n, unsigned flags)
{
    static auto real = nextCall<int (*)(int, off64_t, off64_t, unsigned)>("sync_file_range");
    syncCalls++;
    return real(fd, at, n, flags);
}

// A scratch write asks for no sync, a durable one does; the files are the
// same, and nothing is left beside them.
TEST_F(Writes, OnlyDurableWritesSync)
{
    const pcl::PCLPointCloud2 cloud = largeCloud();
    for (PcdEncoding e : {PcdEncoding::ascii, PcdEncoding::binary, PcdEncoding::binary_compressed}) {
        SCOPED_TRACE((int)e);
        std::string error;
        syncCalls = 0;
        ASSERT_TRUE(writeCloud(path("durable.pcd"), cloud, e, true, &error)) << error;
        EXPECT_GT(syncCalls, 0);
        syncCalls = 0;
        ASSERT_TRUE(writeCloud(path("scratch.pcd"), cloud, e, true, &error, PcdWrite::scratch))
            << error;
        EXPECT_EQ(syncCalls, 0);
        EXPECT_TRUE(readFile(path("durable.pcd")) == readFile(path("scratch.pcd")))
            << "the files differ";
        EXPECT_EQ(listing(dir), (std::set<std::string>{"durable.pcd", "scratch.pcd"}));
    }
}

// Beyond the file size limit a write fails, durable or scratch, and
// leaves neither the file nor its temporary file.
TEST_F(Writes, AFailedWriteLeavesNoFileWhetherDurableOrNot)
{
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    for (PcdWrite kind : {PcdWrite::durable, PcdWrite::scratch}) {
        SCOPED_TRACE((int)kind);
        struct rlimit small = {64 << 10, before.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string error;
        bool written =
            writeCloud(path("out.pcd"), largeCloud(), PcdEncoding::binary, true, &error, kind);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
        EXPECT_FALSE(written);
        EXPECT_EQ(error, "cannot write " + path("out.pcd") + ": File too large");
        EXPECT_TRUE(listing(dir).empty());
    }
}

// ---- as processes: faults, signals and standard streams ----

static const char *const kMakeCloud = MAKE_CLOUD_BIN;
static const char *const kPrep = QUORVEL_PREP_BIN;

struct Launch {
    std::vector<std::string> args;  // args[0] is the program
    std::string fault;              // QUORVEL_FAULT, "" for none
    Output stdoutTo = Output::file("/dev/null");
    bool closeStderr = false;       // else it is captured
    rlim_t fileSizeLimit = RLIM_INFINITY;
    int readyFd = -1;  // given to the shim as QUORVEL_FAULT_READY
    int goFd = -1;     // and QUORVEL_FAULT_GO
    std::map<std::string, std::string> env = {};  // more of the environment
};

class Tools : public Writes {
protected:
    void SetUp() override
    {
        Writes::SetUp();
        RunResult r = runProgram({kMakeCloud, "-c", path("in.pcd"), "100000"});
        ASSERT_EQ(r.status(), 0) << r;
        makeFile("out.pcd", "old\n");
    }

    // Starts the program in the scratch folder, the fault shim preloaded
    // before whatever else is, with the descriptors of its pipes.
    std::unique_ptr<Program> start(const Launch &l)
    {
        RunOptions o;
        o.cwd = dir;
        o.out = l.stdoutTo;
        if (l.closeStderr)
            o.err = Output::closed();
        o.fileSizeLimit = l.fileSizeLimit;
        if (!l.fault.empty()) {
            std::string preload = FAULT_SHIM;
            if (const char *others = getenv("LD_PRELOAD"))
                preload += std::string(":") + others;
            o.setEnv = {{"LD_PRELOAD", preload},
                        {"QUORVEL_FAULT", l.fault},
                        {"QUORVEL_FAULT_READY", std::to_string(l.readyFd)},
                        {"QUORVEL_FAULT_GO", std::to_string(l.goFd)}};
        }
        o.setEnv.insert(l.env.begin(), l.env.end());
        return std::make_unique<Program>(l.args, o);
    }
    // Waits for it to end; a sanitizer's report fails the case whatever
    // the status.
    RunResult finish(Program &p)
    {
        RunResult r = p.finish();
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        return r;
    }
    RunResult run(const Launch &l) { return finish(*start(l)); }
    // Checks that the run ended with status 1 and said why, leaving the
    // folder as it was: out.pcd old, no temporary file.
    void expectRefused(const RunResult &r, const std::string &message,
                       const std::set<std::string> &names)
    {
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(readFile(path("out.pcd")), "old\n");
        EXPECT_EQ(listing(dir), names) << "a file was left behind";
    }
};

static std::vector<std::string> cloudArgs(const char *format)
{
    return {kMakeCloud, "-f", format, "out.pcd", "100000"};
}

static std::vector<std::string> prepArgs(bool compressed)
{
    std::vector<std::string> a = {kPrep, "--force", "in.pcd", "out.pcd"};
    if (compressed)
        a.insert(a.begin() + 1, "--compressed");
    return a;
}

struct FaultCase {
    const char *name;
    std::vector<std::string> args;
    std::string fault;
    std::string message;  // "" when the fault is one to write through
};

class Faults : public Tools, public ::testing::WithParamInterface<FaultCase> {};

// A failed call is a message and status 1, never a signal; out.pcd keeps
// its old contents and nothing is left beside it. A short or interrupted
// write is carried on to the same file as without it.
TEST_P(Faults, FailWholeOrWriteWhole)
{
    const FaultCase &c = GetParam();
    std::set<std::string> names = listing(dir);
    Launch l;
    l.args = c.args;
    l.fault = c.fault;
    RunResult r = run(l);
    if (!c.message.empty()) {
        expectRefused(r, c.message, names);
        return;
    }
    EXPECT_EQ(r.exitCode, 0) << r;
    std::string faulted = readFile(path("out.pcd"));
    l.fault = "";
    ASSERT_EQ(run(l).exitCode, 0);
    EXPECT_TRUE(faulted == readFile(path("out.pcd"))) << "not the file written without the fault";
    EXPECT_EQ(listing(dir), names);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Faults,
    ::testing::Values(
        FaultCase{"cloud_header_on_a_full_disk", cloudArgs("binary"), "write:1:ENOSPC",
                  "make_cloud: cannot write out.pcd: No space left on device"},
        FaultCase{"cloud_points_on_a_full_disk", cloudArgs("binary"), "write:2:ENOSPC",
                  "No space left on device"},
        FaultCase{"cloud_padding_io_error", cloudArgs("binary"), "write:3:EIO", "Input/output error"},
        FaultCase{"cloud_compressed_io_error", cloudArgs("binary_compressed"), "write:1:EIO",
                  "Input/output error"},
        FaultCase{"cloud_ascii_over_quota", cloudArgs("ascii"), "write:3:EDQUOT",
                  "Disk quota exceeded"},
        FaultCase{"cloud_sync_fails", cloudArgs("binary"), "fsync:1:EIO", "Input/output error"},
        FaultCase{"cloud_close_fails", cloudArgs("binary"), "close:1:EIO", "Input/output error"},
        FaultCase{"cloud_rename_fails", cloudArgs("binary"), "rename:1:EXDEV",
                  "Invalid cross-device link"},
        FaultCase{"prep_points_on_a_full_disk", prepArgs(false), "write:2:ENOSPC",
                  "quorvel-prep: cannot write out.pcd: No space left on device"},
        FaultCase{"prep_compressed_over_quota", prepArgs(true), "write:1:EDQUOT",
                  "Disk quota exceeded"},
        FaultCase{"prep_sync_fails", prepArgs(false), "fsync:1:EIO", "Input/output error"},
        FaultCase{"cloud_short_write", cloudArgs("binary"), "write:2:short", ""},
        FaultCase{"cloud_interrupted_write", cloudArgs("ascii"), "write:1:EINTR", ""},
        FaultCase{"prep_compressed_short_write", prepArgs(true), "write:1:short", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A thread the system will not give (a limit on processes) is work done
// on a thread it has: an ascii body of several runs of lines, read and
// checked with each of its threads refused in turn, makes the very file
// it makes with all of them.
TEST_F(Tools, AThreadRefusedIsWorkDoneOnAnother)
{
    ASSERT_EQ(runProgram({kMakeCloud, "-f", "ascii", path("big.pcd"), "1500000"}).status(), 0);
    ASSERT_GT(readFile(path("big.pcd")).size(), 32u << 20) << "too small for three runs of lines";
    Launch l;
    l.args = {kPrep, "--force", "big.pcd", "out.pcd"};
    ASSERT_EQ(run(l).exitCode, 0);
    const std::string whole = readFile(path("out.pcd"));
    for (int n = 1; n <= 8; n++) {
        SCOPED_TRACE("thread " + std::to_string(n) + " refused");
        l.fault = "thread:" + std::to_string(n) + ":EAGAIN";
        RunResult r = run(l);
        ASSERT_EQ(r.exitCode, 0) << r;
        EXPECT_TRUE(readFile(path("out.pcd")) == whole) << "not the file made with every thread";
    }
}

// The copy --show makes is deleted once the window closes, so it is never
// synced: with every sync failing, it still reaches the viewer (which then
// finds no display to open), and nothing is left in TMPDIR.
TEST_F(Tools, TheCopyShownIsNeverSynced)
{
    std::filesystem::create_directory(path("tmp"));
    Launch l;
    l.args = {kPrep, "--show", "in.pcd"};
    l.env = {{"DISPLAY", ":"}, {"TMPDIR", path("tmp")}};
    for (const char *fault : {"fsync:1:EIO", "fsync:2:EIO"}) {
        SCOPED_TRACE(fault);
        l.fault = fault;
        RunResult r = run(l);
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_NE(r.err.find("failed to open display"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Input/output error"), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(path("tmp")));
    }
}

// Once the file has its name, a folder that cannot be synced is still
// reported: the status says the write is not known to be lasting.
TEST_F(Tools, AFolderThatCannotBeSyncedIsReported)
{
    std::set<std::string> names = listing(dir);
    RunResult r = run({cloudArgs("binary"), "fsync:2:EIO"});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_NE(r.err.find("out.pcd is written, but its folder could not be synced: Input/output error"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(path("out.pcd")).compare(0, 7, "# .PCD "), 0);
    EXPECT_EQ(listing(dir), names);
}

// Beyond the file size limit a write fails with EFBIG, which is status 1,
// not the SIGXFSZ that would end the process.
TEST_F(Tools, FileSizeLimitIsAFailedWrite)
{
    std::set<std::string> names = listing(dir);
    for (const auto &args : {cloudArgs("binary"), cloudArgs("ascii"), prepArgs(true)}) {
        SCOPED_TRACE(args[0]);
        Launch l;
        l.args = args;
        l.fileSizeLimit = 64 << 10;
        expectRefused(run(l), "cannot write out.pcd: File too large", names);
    }
}

// A small tmpfs filled up for real: PCL's own writer dies of SIGBUS on
// it (binary) or writes a cut file (ascii).
TEST_F(Tools, AFullDiskIsAFailedWrite)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    std::string small = path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "mount: " << strerror(errno);
    mounted = small;
    std::ofstream(small + "/out.pcd") << "old\n";
    for (const auto &args : {cloudArgs("binary"), cloudArgs("ascii"), cloudArgs("binary_compressed"),
                             prepArgs(false), prepArgs(true)}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Launch l;
        l.args = args;
        for (std::string &a : l.args)
            if (a == "out.pcd")
                a = "small/out.pcd";
        RunResult r = run(l);
        EXPECT_EQ(r.exitCode, 1) << r;
        EXPECT_NE(r.err.find("cannot write small/out.pcd: No space left on device"), std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(small + "/out.pcd"), "old\n");
        EXPECT_EQ(listing(small), std::set<std::string>{"out.pcd"});
    }
}

struct ChangeCase {
    const char *name;
    std::vector<std::string> args;
    bool outExists;  // out.pcd is there at the start
    Kind becomes;    // what out.pcd is made into during the write
    std::string message;
    const char *when = "write:2:hold";  // the call held while out.pcd changes
};

class Changes : public Tools, public ::testing::WithParamInterface<ChangeCase> {};

// What is at OUT is looked at again once the file is written: something
// put there in the meantime that may not be replaced stays, the status is
// 1 and the temporary file goes.
TEST_P(Changes, TargetChangedDuringTheWrite)
{
    const ChangeCase &c = GetParam();
    if (!c.outExists)
        std::filesystem::remove(path("out.pcd"));
    std::set<std::string> names = listing(dir);
    names.insert("out.pcd");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    Launch l;
    l.args = c.args;
    l.fault = c.when;
    l.readyFd = ready[1];
    l.goFd = go[0];
    std::unique_ptr<Program> program = start(l);
    close(ready[1]);
    close(go[0]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the program ended before the call held (" << c.when << ")";
    close(ready[0]);
    std::filesystem::remove(path("out.pcd"));
    if (c.becomes == Kind::fifo) {
        ASSERT_EQ(mkfifo(path("out.pcd").c_str(), 0644), 0);
    } else {
        std::ofstream(path("out.pcd")) << "old\n";
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    RunResult r = finish(*program);
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(path("out.pcd").c_str(), &st), 0);
    EXPECT_EQ(c.becomes == Kind::fifo, S_ISFIFO(st.st_mode));
    if (c.becomes == Kind::regular) {
        EXPECT_EQ(readFile(path("out.pcd")), "old\n");
    }
    EXPECT_EQ(listing(dir), names) << "the temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    During, Changes,
    ::testing::Values(
        ChangeCase{"cloud_out_made_a_fifo", cloudArgs("binary"), true, Kind::fifo,
                   "make_cloud: cannot write out.pcd: it is a FIFO"},
        ChangeCase{"prep_out_made_a_fifo", prepArgs(false), true, Kind::fifo,
                   "quorvel-prep: cannot write out.pcd: it is a FIFO"},
        ChangeCase{"prep_name_taken", {kPrep, "in.pcd", "out.pcd"}, false, Kind::regular,
                   "quorvel-prep: out.pcd exists; --force writes over it"},
        // Taken after the last look at the name, as the rename starts: only
        // the rename's own refusal to replace keeps it.
        ChangeCase{"prep_name_taken_at_the_rename", {kPrep, "in.pcd", "out.pcd"}, false, Kind::regular,
                   "quorvel-prep: out.pcd exists; --force writes over it", "rename:1:hold"}),
    [](const auto &info) { return std::string(info.param.name); });

struct SignalCase {
    const char *name;
    std::vector<std::string> args;
    int signal;
};

// No lead byte without all its continuation bytes, and none astray.
static bool validUtf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char b = (unsigned char)s[i];
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; k++)
            if (((unsigned char)s[i + k] & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// A name of 254 bytes, mostly two-byte characters from the second byte
// on: the temporary file's name must be cut, and not inside a character.
static std::string wideName()
{
    std::string name = "a";
    while (name.size() < 249)
        name += "\xc3\xa9";
    return name + "x.pcd";
}

class Signals : public Tools, public ::testing::WithParamInterface<SignalCase> {};

// The program is held inside its second write to the temporary file, the
// file there with a new file's mode, then signalled: the temporary file
// goes and the process ends by that signal.
TEST_P(Signals, RemoveTheTemporaryFile)
{
    const SignalCase &c = GetParam();
    std::set<std::string> names = listing(dir);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    Launch l;
    l.args = c.args;
    l.fault = "write:2:pause";
    l.readyFd = ready[1];
    std::unique_ptr<Program> program = start(l);
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the program ended before its second write";
    close(ready[0]);

    std::set<std::string> during = listing(dir);
    std::vector<std::string> fresh;
    for (const std::string &n : during)
        if (!names.count(n))
            fresh.push_back(n);
    ASSERT_EQ(fresh.size(), 1u);
    const std::string &out = c.args[c.args.size() - 2 + (c.args[0] == kPrep)];
    std::string prefix = fresh[0].substr(0, fresh[0].size() - 11);
    EXPECT_EQ((out + ".part").rfind(prefix, 0), 0u) << fresh[0];
    EXPECT_EQ(fresh[0].compare(fresh[0].size() - 11, 5, ".part"), 0) << fresh[0];
    EXPECT_LE(fresh[0].size(), 255u);
    EXPECT_TRUE(validUtf8(fresh[0])) << fresh[0];
    struct stat st;
    ASSERT_EQ(lstat(path(fresh[0]).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_GT(st.st_size, 0);

    ASSERT_EQ(kill(program->pid(), c.signal), 0);
    RunResult r = finish(*program);
    EXPECT_EQ(r.signal, c.signal) << r;
    EXPECT_EQ(listing(dir), names) << "the temporary file was left behind";
    EXPECT_EQ(readFile(path("out.pcd")), "old\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ending, Signals,
    ::testing::Values(SignalCase{"cloud_interrupted", cloudArgs("binary"), SIGINT},
                      SignalCase{"cloud_terminated", cloudArgs("ascii"), SIGTERM},
                      SignalCase{"cloud_hung_up", cloudArgs("binary_compressed"), SIGHUP},
                      SignalCase{"prep_interrupted", prepArgs(false), SIGINT},
                      SignalCase{"prep_terminated", prepArgs(true), SIGTERM},
                      SignalCase{"cloud_long_name", {kMakeCloud, wideName(), "100000"}, SIGINT}),
    [](const auto &info) { return std::string(info.param.name); });

// With standard output and error closed, no file the program opens takes
// their numbers: PCL's warning about an empty cloud would be written into
// the cloud's own file. The summary is lost, and the status says so.
TEST_F(Tools, ClosedStreamsDoNotLandInTheFile)
{
    pcl::PCLPointCloud2 c =
        sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}, {"z", F::FLOAT32, 1}}, 3, 1);
    for (size_t i = 0; i < 3; i++)
        setValue(c, i, c.fields[0], NAN);
    ASSERT_TRUE(writeSample(path("nan.pcd"), c, "binary"));
    Launch l;
    l.args = {kPrep, "--compressed", "--force", "nan.pcd", "out.pcd"};
    l.stdoutTo = Output::closed();
    l.closeStderr = true;
    RunResult r = run(l);
    EXPECT_EQ(r.exitCode, 1) << r;
    std::string out = readFile(path("out.pcd"));
    EXPECT_EQ(out.compare(0, 7, "# .PCD "), 0) << out.substr(0, 80);
    pcl::PCLPointCloud2 back;
    EXPECT_EQ(pcl::PCDReader().read(path("out.pcd"), back), 0);
    EXPECT_EQ(back.width * back.height, 0u);
}

struct StreamCase {
    const char *name;
    std::vector<std::string> args;
    Output stdoutTo;
    int status;
    std::string message;  // on standard error, "" for none
};

class Streams : public Tools, public ::testing::WithParamInterface<StreamCase> {};

// The summary that cannot be written is reported and makes the status 1;
// the cloud is written all the same. make_cloud prints nothing.
TEST_P(Streams, AFailedSummaryIsReported)
{
    const StreamCase &c = GetParam();
    Launch l;
    l.args = c.args;
    l.stdoutTo = c.stdoutTo;
    RunResult r = run(l);
    EXPECT_EQ(r.exitCode, c.status) << r;
    if (c.message.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    if (c.args.back() == "out.pcd" || c.args[0] == kMakeCloud) {
        EXPECT_EQ(readFile(path("out.pcd")).compare(0, 7, "# .PCD "), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Output, Streams,
    ::testing::Values(
        StreamCase{"prep_to_a_full_device", prepArgs(false), Output::file("/dev/full"), 1,
                   "quorvel-prep: cannot write standard output: No space left on device"},
        StreamCase{"prep_closed", prepArgs(false), Output::closed(), 1,
                   "quorvel-prep: cannot write standard output: Bad file descriptor"},
        StreamCase{"prep_to_a_closed_pipe", prepArgs(true), Output::unreadPipe(), 1,
                   "quorvel-prep: cannot write standard output: Broken pipe"},
        StreamCase{"prep_help_to_a_full_device", {kPrep, "--help"}, Output::file("/dev/full"), 1,
                   "cannot write standard output: No space left on device"},
        StreamCase{"prep_written", prepArgs(false), Output::file("/dev/null"), 0, ""},
        StreamCase{"cloud_to_a_full_device", cloudArgs("binary"), Output::file("/dev/full"), 0, ""},
        StreamCase{"cloud_to_a_closed_pipe", cloudArgs("binary"), Output::unreadPipe(), 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });
