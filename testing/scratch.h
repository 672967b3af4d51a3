// SPDX-License-Identifier: BSD-3-Clause
// Scratch folders for the tests: made fresh under TMPDIR (or /tmp) and
// removed with everything in them at the end, without a shell.
#pragma once

#include <sys/types.h>

#include <string>

#include <gtest/gtest.h>

class ScratchDir {
public:
    // A new folder named prefix-XXXXXX; throws when none can be made.
    explicit ScratchDir(const std::string &prefix = "quorvel-test");
    // Removes it, unless this is a child forked from the process that
    // made it: the folder is not the child's to take away.
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Writes bytes to the file name in the folder; returns its path.
    std::string makeFile(const std::string &name, const std::string &bytes) const;

private:
    std::string dir_;
    pid_t owner_;
};

// One folder for the whole test process, removed when it exits: for
// helpers outside any fixture.
const ScratchDir &processScratch();

// A test with a folder of its own, made before SetUp and removed after
// TearDown, so that whatever a test leaves behind goes with it.
class ScratchTest : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return scratch.path(name); }
    std::string makeFile(const std::string &name, const std::string &bytes) const
    {
        return scratch.makeFile(name, bytes);
    }

    ScratchDir scratch;
    const std::string &dir = scratch.path();
};
