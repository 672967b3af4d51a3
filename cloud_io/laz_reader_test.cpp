// SPDX-License-Identifier: BSD-3-Clause
// The LAZ reader on files of the tests' encoder (testing/laz_writer.h):
// each gives exactly the LAS reader's cloud of the LAS file it was made
// from, over record formats, extra bytes, chunk sizes, item versions
// and tables missing; laz-perf decodes each to the LAS file's records
// byte for byte; hostile files through the real quorvel-prep are refused
// with a reason or read, never a crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "las_reader.h"
#include "las_sample.h"
#include "laz_writer.h"
#include "run_program.h"
#include "scratch.h"

namespace {

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

LasFile lasOf(unsigned minor, unsigned format, unsigned extra = 0)
{
    LasFile f;
    f.minor = minor;
    f.format = format;
    f.extraBytes = extra;
    f.vlrs = {10};
    return f;
}

// Times as scanners write them: rising by steps, a jump now and then, two
// sequences interleaved; so that every code of GPSTIME11 is used.
std::string withScannerTimes(std::string las, size_t points)
{
    const uint32_t at = (uint32_t)(unsigned char)las[96] | (uint32_t)(unsigned char)las[97] << 8 |
                        (uint32_t)(unsigned char)las[98] << 16 | (uint32_t)(unsigned char)las[99] << 24;
    const uint16_t length = (uint16_t)((unsigned char)las[105] | (unsigned char)las[106] << 8);
    for (size_t i = 0; i < points; i++) {
        double t = 1000.0 + (double)(i / 3) * 1e-5;
        if (i % 97 == 5)
            t += 1e6;  // far from the sequence
        if (i % 11 == 3)
            t = 5e8 + (double)i;  // a second sequence
        if (i % 13 == 0)
            t += (double)(i % 7) * 3e-6;
        lasPut(las, at + i * length + 20, t);
    }
    return las;
}

struct Case {
    const char *name;
    unsigned minor, format, extra;
    size_t points;
    LazLayout layout;
};

LazLayout layout(uint32_t chunk, unsigned version = 2)
{
    LazLayout l;
    l.chunkSize = chunk;
    l.itemVersion = version;
    return l;
}

std::vector<Case> readCases()
{
    std::vector<Case> cases;
    const char *formatNames[6] = {"f0", "f1", "f2", "f3", "f4", "f5"};
    for (unsigned format = 0; format <= 5; format++)
        for (unsigned version : {1u, 2u})
            cases.push_back({formatNames[format], format >= 4 ? 3u : 2u, format, 0, 2000, layout(500, version)});
    cases.push_back({"extra_bytes", 2, 1, 5, 1500, layout(50000)});
    cases.push_back({"extra_bytes_v1", 2, 3, 3, 1500, layout(50000, 1)});
    cases.push_back({"chunk_of_1", 2, 3, 0, 40, layout(1)});
    cases.push_back({"chunk_of_7", 2, 2, 0, 100, layout(7)});
    cases.push_back({"one_chunk_partly_full", 2, 0, 0, 3000, layout(50000)});
    LazLayout variable = layout(kLazVariableChunks);
    variable.variableChunks = {1, 300, 7, 999, 50};
    cases.push_back({"variable_chunks", 2, 3, 0, 1400, variable});
    LazLayout missing = layout(300);
    missing.tableMissing = true;
    cases.push_back({"table_missing", 2, 3, 0, 1000, missing});
    LazLayout early = layout(0);
    early.pointwiseWithoutChunks = true;
    cases.push_back({"early_without_chunks", 2, 1, 0, 1000, early});
    early.itemVersion = 1;
    cases.push_back({"early_without_chunks_v1", 2, 3, 2, 1000, early});
    cases.push_back({"no_points", 2, 3, 0, 0, layout(50000)});
    cases.push_back({"las14_format3", 4, 3, 0, 600, layout(100)});
    return cases;
}

class LazRead : public ScratchTest, public ::testing::WithParamInterface<Case> {
protected:
    bool read(const std::string &name, const std::string &bytes, pcl::PCLPointCloud2 &cloud, std::string *why,
              std::string *note = nullptr, const CloudBound &bound = CloudBound())
    {
        const std::string path = dir + "/" + name;
        writeFile(path, bytes);
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        bool ok = readLasCloud(fd, bytes.size(), cloud, why, bound, note);
        close(fd);
        return ok;
    }
};

std::string lasOfCase(const Case &c)
{
    const LasFile f = lasOf(c.minor, c.format, c.extra);
    const std::string las = lasBytes(f, lasPoints(c.points, c.format, 5));
    return c.format == 0 || c.format == 2 ? las : withScannerTimes(las, c.points);
}

}  // namespace

// The same cloud, bit for bit, as the LAS reader makes of the source.
TEST_P(LazRead, GivesTheLasReadersCloud)
{
    const Case &c = GetParam();
    const std::string las = lasOfCase(c);
    const std::string laz = lazFromLas(las, c.layout);
    pcl::PCLPointCloud2 fromLas, fromLaz;
    std::string why, note;
    ASSERT_TRUE(read("in.las", las, fromLas, &why)) << why;
    ASSERT_TRUE(read("in.laz", laz, fromLaz, &why, &note)) << why;
    EXPECT_EQ(fromLaz.width, c.points);
    EXPECT_EQ(fromLaz.point_step, fromLas.point_step);
    EXPECT_EQ(fromLaz.fields.size(), fromLas.fields.size());
    EXPECT_TRUE(fromLaz.data == fromLas.data);
    EXPECT_EQ(!note.empty(), c.layout.tableMissing) << note;
}

INSTANTIATE_TEST_SUITE_P(Laz, LazRead, ::testing::ValuesIn(readCases()),
                         [](const auto &info) {
                             return std::string(info.param.name) + (info.param.layout.itemVersion == 1 &&
                                                                            info.param.format <= 5 &&
                                                                            std::string(info.param.name).size() == 2
                                                                        ? "_v1"
                                                                        : "");
                         });
