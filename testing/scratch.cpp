// SPDX-License-Identifier: BSD-3-Clause
#include "scratch.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

// Makes a uniquely named folder with mkdtemp and notes which process made it, so that the
// destructor removes the tree in that process alone. An empty TMPDIR counts as unset.
ScratchDir::ScratchDir(const std::string &prefix) : owner_(getpid())
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
    dir_ = name.data();
}

ScratchDir::~ScratchDir()
{
    if (getpid() != owner_)
        return;
    // With an error_code, remove_all reports filesystem errors here instead of throwing out of a
    // destructor.
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
    if (error)
        fprintf(stderr, "cannot remove %s: %s\n", dir_.c_str(), error.message().c_str());
}

std::string ScratchDir::makeFile(const std::string &name, const std::string &bytes) const
{
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

const ScratchDir &processScratch()
{
    // Made on the first call, and destroyed with the other statics at normal exit.
    static const ScratchDir dir;
    return dir;
}
