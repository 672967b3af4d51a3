// SPDX-License-Identifier: BSD-3-Clause
// The scratch folders every test writes in: where they are made, that
// they go with all they hold and nothing beyond, and that a forked child
// leaving does not take its parent's.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "scratch.h"

namespace fs = std::filesystem;

namespace {

// Sets TMPDIR for the life of the object, or takes it away; then puts
// back what was there.
class TmpdirAs {
public:
    explicit TmpdirAs(const char *value)
    {
        if (const char *old = getenv("TMPDIR"))
            old_ = old;
        if (value)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }
    ~TmpdirAs()
    {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

TEST(ScratchDir, MadeFreshUnderTmpdirOrTmp)
{
    ScratchDir holder;
    struct {
        const char *tmpdir;
        std::string under;
    } cases[] = {{holder.path().c_str(), holder.path() + "/"}, {"", "/tmp/"}, {nullptr, "/tmp/"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        TmpdirAs tmpdir(c.tmpdir);
        ScratchDir a("it's a"), b("it's a");
        EXPECT_EQ(a.path().rfind(c.under + "it's a-", 0), 0u) << a.path();
        EXPECT_NE(a.path(), b.path());
        struct stat st;
        ASSERT_EQ(stat(a.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "others could read or plant files";
        EXPECT_TRUE(fs::is_empty(a.path()));
    }
}

// Folders within folders go, and links go without what they point to.
TEST(ScratchDir, RemovedWithAllInItAndNothingBeyond)
{
    ScratchDir outside;
    std::string kept = outside.makeFile("kept.txt", "kept\n");
    std::string dir;
    {
        ScratchDir d;
        dir = d.path();
        fs::create_directories(d.path("a/b/c"));
        d.makeFile("a/b/c/deep.txt", "x");
        d.makeFile("it's a file.txt", "y");
        fs::create_symlink(kept, d.path("link_to_file"));
        fs::create_directory_symlink(outside.path(), d.path("link_to_folder"));
        ASSERT_EQ(mkfifo(d.path("fifo").c_str(), 0600), 0);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
    EXPECT_TRUE(fs::exists(kept)) << "removed through a link";
    EXPECT_TRUE(fs::exists(outside.path()));
}

// A child forked from the test that ends through exit() runs the
// destructors of static objects: the process's folder must stay.
TEST(ScratchDir, AForkedChildLeavesTheFolderAlone)
{
    const std::string &dir = processScratch().path();
    fflush(nullptr);  // else the child's exit writes the test's output again
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        exit(0);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(fs::is_directory(dir));
}

class Fixture : public ScratchTest {};

// Bytes, not a C string: a NUL is written like any other.
TEST_F(Fixture, FilesHoldTheirBytesWhole)
{
    EXPECT_EQ(makeFile("it's.bin", std::string("a\0b", 3)), dir + "/it's.bin");
    EXPECT_EQ(fs::file_size(dir + "/it's.bin"), 3u);
}

} // namespace
