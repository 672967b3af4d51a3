// SPDX-License-Identifier: BSD-3-Clause
// PLY input on real files: written by PCL's own writer and by hand, read by
// readPlyCloud and checked value by value; hostile files refused with their
// reason, in process and through the real quorvel-prep, within a memory
// bound that follows the file's size.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <pcl/PolygonMesh.h>
#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>

#include "formats.h"
#include "ply_reader.h"
#include "run_program.h"
#include "sample_clouds.h"
#include "scratch.h"

// Each case is data: the bytes of a file and either the columns it must yield or a part of the
// refusal's text. Builders return a PlyFile, goodCases lists them, and GoodPly writes each one,
// reads it through readPly and hands the cloud to expectCloud. The table of badCases serves twice:
// BadPly calls the reader directly, while BadPlyCli runs quorvel-prep on the same bytes and
// measures its peak memory. Builders on PCL's writer save to the path they are given and read the
// bytes back; the hand-made ones ignore it. Constant tables built from others must stay below
// them.
typedef pcl::PCLPointField F;

// bin copies a value's bytes as they lie in memory and calls that little-endian; on a big-endian
// machine both of its orders would come out swapped.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the hand-made files assume it");

static void writeFile(const std::string &path, const std::string &bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is whole before a reader opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

static bool readPly(const std::string &path, pcl::PCLPointCloud2 &cloud, std::string *why)
{
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *why = "cannot open " + path;
        return false;
    }
    ReadResult result;
    bool ok = readPlyCloud(fd, (uint64_t)st.st_size, ReadOptions(), cloud, result);
    *why = result.why;
    close(fd);
    return ok;
}

// Bytes of v, little- or big-endian.
template <class T> static std::string bin(T v, bool big = false)
{
    std::string s(sizeof v, '\0');
    // Copied bytewise, so floats and doubles keep their exact bit pattern, a NaN's included. With
    // big set, (uint16_t)3 becomes 00 03; without it, 03 00.
    memcpy(&s[0], &v, sizeof v);
    if (big)
        std::reverse(s.begin(), s.end());
    return s;
}

// Puts end after each line, the last one too, so a body appended to a header starts on the byte
// right after end_header's line end.
static std::string lines(const std::vector<std::string> &ls, const char *end = "\n")
{
    std::string s;
    for (const std::string &l : ls)
        s += l + end;
    return s;
}

// The cloud a file must make: its fields in order, each with its values.
struct Want {
    std::string name;
    // A PCLPointField datatype, compared with the one the reader chose for the property.
    uint8_t type;
    // One value a point, in file order. A double holds every value of the PLY scalar types
    // exactly, the 32-bit integers included, so one column type serves all of them.
    std::vector<double> values;
};

// What a builder returns: the file to write and the cloud it must give. The fields leave out list
// properties and elements other than the vertices, since the reader skips those.
struct PlyFile {
    std::string bytes;
    std::vector<Want> fields;
    // The is_dense flag the cloud must carry. Builders that put a NaN or an infinity among the
    // vertex values set it to false.
    bool dense = true;
};

// NaN is unequal to itself, so two NaNs have to be matched apart; infinities of the same sign
// already compare equal.
static bool same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Checks the layout first and the values last, because getValue relies on the offsets and the data
// size being right. The expected columns must hold at least one field, as the point count comes
// from the first; with zero points the fields and the point step are still checked.
static void expectCloud(const pcl::PCLPointCloud2 &c, const std::vector<Want> &want, bool dense)
{
    // ASSERT, not EXPECT: the loops below index c.fields by the positions in want, so a cloud with
    // fewer fields has to end the check here.
    ASSERT_EQ(c.fields.size(), want.size()) << pcl::getFieldsList(c);
    const size_t n = want[0].values.size();
    // Running sum of the sizes of the fields so far. It proves that they lie end to end without
    // padding: a char, a uchar, a short and a ushort put the next field at 1 + 1 + 2 + 2 = 6,
    // where an int is not aligned.
    uint32_t offset = 0;
    for (size_t k = 0; k < want.size(); k++) {
        const F &f = c.fields[k];
        EXPECT_EQ(f.name, want[k].name);
        EXPECT_EQ((int)f.datatype, (int)want[k].type) << f.name;
        EXPECT_EQ(f.offset, offset) << f.name;
        EXPECT_EQ(f.count, 1u) << f.name;
        offset += pcl::getFieldSize(f.datatype);
    }
    EXPECT_EQ(c.point_step, offset);
    EXPECT_EQ(c.width, n);
    EXPECT_EQ(c.height, 1u);
    EXPECT_EQ(c.row_step, offset * n);
    // Ends the check when the data is short, before the value loop would read beyond it.
    ASSERT_EQ(c.data.size(), (size_t)offset * n);
    EXPECT_EQ((bool)c.is_dense, dense);
    // The cloud is in the machine's order whatever the file's was, so this holds for the
    // big-endian files as well.
    EXPECT_FALSE(c.is_bigendian);
    for (size_t k = 0; k < want.size(); k++)
        for (size_t i = 0; i < n; i++)
            EXPECT_TRUE(same(getValue(c, i, c.fields[k]), want[k].values[i]))
                << want[k].name << " of point " << i << ": " << getValue(c, i, c.fields[k])
                << ", not " << want[k].values[i];
}

// ---- files of PCL's writer ----

static const Eigen::Vector4f kOrigin = Eigen::Vector4f::Zero();
// No rotation, which with the zero origin makes the pose that PCL's writers take as arguments.
static const Eigen::Quaternionf kTurn = Eigen::Quaternionf::Identity();

// Five points of exact values (a few decimal digits, so that PCL's ascii
// writer, at 8 digits, writes them exactly).
static double value(size_t point, size_t field)
{
    // The cast to int comes before the remainder and the subtraction, so the result can go below
    // zero; in size_t it would wrap. Point 0, field 0 gives (0 - 11) * 0.25 + 0 = -2.75, and point
    // 4, field 1 gives (31 % 23 - 11) * 0.25 + 1 = 0.25. From field 3 on no value is negative, as
    // -2.75 + 3 = 0.25, which lets pclDoubles use unsigned fields there.
    return (double)((int)(point * 7 + field * 3) % 23 - 11) * 0.25 + (double)field;
}

// Fills each field of each point with value(point, field), so neighbouring fields and points
// differ and a wrong offset or stride shows up as a wrong number. Callers may overwrite values
// afterwards, and so have to take the expected columns after that.
static pcl::PCLPointCloud2 pclCloud(const std::vector<SampleField> &fields, uint32_t width = 5,
                                    uint32_t height = 1)
{
    pcl::PCLPointCloud2 c = sampleCloud(fields, width, height);
    for (size_t i = 0; i < (size_t)width * height; i++)
        for (size_t k = 0; k < c.fields.size(); k++)
            setValue(c, i, c.fields[k], value(i, k));
    return c;
}

// Reads the expected values back from the cloud given to the writer rather than from value(), so
// whatever storing them in the field's type did to them is already counted. Goes over width times
// height, as the range grid cloud has two rows.
static std::vector<double> column(const pcl::PCLPointCloud2 &c, const std::string &name)
{
    std::vector<double> v;
    for (size_t i = 0; i < (size_t)c.width * c.height; i++)
        v.push_back(getValue(c, i, fieldNamed(c, name)));
    return v;
}

// The packed colour of point i: red, green and blue bytes that differ.
static uint32_t packed(size_t i)
{
    // Red is 40, 90, 140, 190, 240 for points 0 to 4, green falls from 200 to 80 and blue rises
    // from 7 to 51. Point 5 would give red 290, which no longer fits its byte, so clouds coloured
    // with this need to stay within five points.
    return 0xff000000u | (uint32_t)((40 + i * 50) << 16 | (200 - i * 30) << 8 | (7 + i * 11));
}

// Goes over width only, so it is for clouds of one row.
static void setColour(pcl::PCLPointCloud2 &c, const std::string &name)
{
    for (size_t i = 0; i < c.width; i++) {
        uint32_t rgb = packed(i);
        // The bits are copied, not stored as a number: the field is declared FLOAT32, and
        // converting the integer to a float would change them. Point 2, with top byte 255 and red
        // 140, even has the bit pattern of a NaN.
        memcpy(&c.data[i * c.point_step + fieldNamed(c, name).offset], &rgb, 4);
    }
}

// The expected column of one colour: a shift of 16 gives red, 8 green and 0 blue. For point 1
// these are 90, 170 and 18. n must be the number of points that setColour filled.
static std::vector<double> channel(size_t n, int shift)
{
    std::vector<double> v;
    for (size_t i = 0; i < n; i++)
        v.push_back((packed(i) >> shift) & 255);
    return v;
}

// The colour is a single FLOAT32 field here, as PCL keeps it in memory; its PLY writer splits it
// into three uchar properties, which is why the builders that use this expect six fields and not
// four.
static const std::vector<SampleField> kRgb = {
    {"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}, {"z", F::FLOAT32, 1}, {"rgb", F::FLOAT32, 1}};

// The expected cloud stays dense although some packed colours are NaN patterns as floats, since
// the file holds them as separate bytes.
static PlyFile pclRgb(const std::string &path, bool binary)
{
    pcl::PCLPointCloud2 c = pclCloud(kRgb);
    setColour(c, "rgb");
    pcl::PLYWriter w;
    EXPECT_EQ(binary ? w.writeBinary(path, c, kOrigin, kTurn) : w.writeASCII(path, c, kOrigin, kTurn),
              0);
    return {readFile(path),
            {{"x", F::FLOAT32, column(c, "x")},
             {"y", F::FLOAT32, column(c, "y")},
             {"z", F::FLOAT32, column(c, "z")},
             {"red", F::UINT8, channel(5, 16)},
             {"green", F::UINT8, channel(5, 8)},
             {"blue", F::UINT8, channel(5, 0)}}};
}

// PCL writes normal_x as nx, and so on.
static PlyFile pclNormals(const std::string &path, bool binary)
{
    // The order of these fields has to match names below, which pairs them by position.
    pcl::PCLPointCloud2 c = pclCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}, {"z", F::FLOAT32, 1},
                                      {"normal_x", F::FLOAT32, 1}, {"normal_y", F::FLOAT32, 1},
                                      {"normal_z", F::FLOAT32, 1}, {"curvature", F::FLOAT32, 1}});
    pcl::PLYWriter w;
    EXPECT_EQ(binary ? w.writeBinary(path, c, kOrigin, kTurn) : w.writeASCII(path, c, kOrigin, kTurn),
              0);
    std::vector<Want> want;
    const char *names[] = {"x", "y", "z", "nx", "ny", "nz", "curvature"};
    // The name is the one in the file, the values come from the field under PCL's own name:
    // normal_x gives the column expected as nx.
    for (size_t k = 0; k < c.fields.size(); k++)
        want.push_back({names[k], F::FLOAT32, column(c, c.fields[k].name)});
    return {readFile(path), want};
}

// Mixes doubles with a ushort and a uchar, so the vertices are 3 * 8 + 2 + 1 = 27 bytes long and
// the doubles of most points are not aligned in the file. The fields keep their types: doubles
// must not come back as floats.
static PlyFile pclDoubles(const std::string &path, bool binary)
{
    pcl::PCLPointCloud2 c = pclCloud({{"x", F::FLOAT64, 1}, {"y", F::FLOAT64, 1}, {"z", F::FLOAT64, 1},
                                      {"intensity", F::UINT16, 1}, {"ring", F::UINT8, 1}});
    for (size_t i = 0; i < c.width; i++)
        setValue(c, i, c.fields[0], 451234.5 + (double)i);
    pcl::PLYWriter w;
    EXPECT_EQ(binary ? w.writeBinary(path, c, kOrigin, kTurn) : w.writeASCII(path, c, kOrigin, kTurn),
              0);
    return {readFile(path),
            {{"x", F::FLOAT64, column(c, "x")},
             {"y", F::FLOAT64, column(c, "y")},
             {"z", F::FLOAT64, column(c, "z")},
             {"intensity", F::UINT16, column(c, "intensity")},
             {"ring", F::UINT8, column(c, "ring")}}};
}

// An organised cloud without the camera element: obj_info lines, the
// points as vertices (PCL 1.13 writes the NaN one too), and a range_grid
// element of lists after them.
static PlyFile pclRangeGrid(const std::string &path, bool binary)
{
    // Three columns and two rows, yet expected as one row of six points: readPlyCloud gives height
    // 1 whatever the obj_info lines say.
    pcl::PCLPointCloud2 c = pclCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}, {"z", F::FLOAT32, 1}},
                                     3, 2);
    // Only y of the fifth point is NaN. The point must stay in its place with its x and z, and the
    // cloud must lose is_dense, hence the false below.
    setValue(c, 4, c.fields[1], NAN);
    pcl::PLYWriter w;
    // The last false turns the camera element off in both calls; the ascii writer takes the
    // precision before it, so 8 has to be given to reach that argument.
    EXPECT_EQ(binary ? w.writeBinary(path, c, kOrigin, kTurn, false)
                     : w.writeASCII(path, c, kOrigin, kTurn, 8, false),
              0);
    return {readFile(path),
            {{"x", F::FLOAT32, column(c, "x")},
             {"y", F::FLOAT32, column(c, "y")},
             {"z", F::FLOAT32, column(c, "z")}},
            false};
}

// A mesh through savePLYFile: the vertices, then a face element of lists.
static PlyFile pclMesh(const std::string &path, bool binary)
{
    pcl::PolygonMesh mesh;
    mesh.cloud = pclCloud(kRgb, 4);
    setColour(mesh.cloud, "rgb");
    // Faces of three, four and three corners, so the element after the vertices is made of lists
    // of different lengths.
    for (pcl::Indices face : {pcl::Indices{0, 1, 2}, {0, 2, 3, 1}, {3, 2, 1}}) {
        pcl::Vertices v;
        v.vertices = face;
        mesh.polygons.push_back(v);
    }
    EXPECT_EQ(binary ? pcl::io::savePLYFileBinary(path, mesh) : pcl::io::savePLYFile(path, mesh), 0);
    return {readFile(path),
            {{"x", F::FLOAT32, column(mesh.cloud, "x")},
             {"y", F::FLOAT32, column(mesh.cloud, "y")},
             {"z", F::FLOAT32, column(mesh.cloud, "z")},
             {"red", F::UINT8, channel(4, 16)},
             {"green", F::UINT8, channel(4, 8)},
             {"blue", F::UINT8, channel(4, 0)}}};
}

// ---- files made by hand ----

static const std::vector<std::string> kXyzFloat = {"property float x", "property float y",
                                                   "property float z"};

static std::string header(const char *format, const std::vector<std::string> &body,
                          const char *end = "\n")
{
    std::vector<std::string> ls = {"ply", std::string("format ") + format + " 1.0"};
    ls.insert(ls.end(), body.begin(), body.end());
    ls.push_back("end_header");
    return lines(ls, end);
}

// Every PLY type, at its limits, as x y z and five more properties.
static const std::vector<std::string> kEveryType = {
    "element vertex 2",  "property char x",    "property uchar red", "property short y",
    "property ushort green", "property int z", "property uint blue", "property float f",
    "property double d"};
// The same properties, in the same order and under the same names as kEveryType, with the sized
// type names. One table of values can then check both.
static const std::vector<std::string> kEveryAlias = {
    "element vertex 2",     "property int8 x",  "property uint8 red",   "property int16 y",
    "property uint16 green", "property int32 z", "property uint32 blue", "property float32 f",
    "property float64 d"};
// One column a property, in the order of the headers above, which everyTypeBinary relies on when
// it picks columns by number. Integer columns hold a limit of their type: a char read as unsigned
// would give 128 for -128, an int read as uint 2147483648 for the lowest one.
static const std::vector<Want> kEveryTypeValues = {
    {"x", F::INT8, {-128, 127}},
    {"red", F::UINT8, {255, 0}},
    {"y", F::INT16, {-32768, 32767}},
    {"green", F::UINT16, {65535, 1}},
    {"z", F::INT32, {-2147483648.0, 2147483647}},
    {"blue", F::UINT32, {4294967295.0, 2}},
    {"f", F::FLOAT32, {-1.5, 3.25}},
    {"d", F::FLOAT64, {1e300, -2.5e-300}}};

// Turns the columns into two records of 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8 = 26 bytes with nothing
// between the values. Each cast sets how many bytes bin writes, so it has to agree with the
// declared property type.
static std::string everyTypeBinary(bool big)
{
    std::string s;
    for (size_t i = 0; i < 2; i++) {
        const std::vector<Want> &w = kEveryTypeValues;
        s += bin((int8_t)w[0].values[i], big) + bin((uint8_t)w[1].values[i], big) +
             bin((int16_t)w[2].values[i], big) + bin((uint16_t)w[3].values[i], big) +
             bin((int32_t)w[4].values[i], big) + bin((uint32_t)w[5].values[i], big) +
             bin((float)w[6].values[i], big) + bin((double)w[7].values[i], big);
    }
    return s;
}

// Spells the types the short way while everyAliasLittleEndian uses the sized names, so the two
// files cover both spellings and both byte orders.
static PlyFile everyTypeBigEndian(const std::string &)
{
    return {header("binary_big_endian", kEveryType) + everyTypeBinary(true), kEveryTypeValues};
}

static PlyFile everyAliasLittleEndian(const std::string &)
{
    return {header("binary_little_endian", kEveryAlias) + everyTypeBinary(false), kEveryTypeValues};
}

static PlyFile everyTypeAscii(const std::string &)
{
    // The second line writes its numbers in less usual forms that must be accepted: a leading
    // plus, a leading zero, and exponents with e or E. A plus is refused in an element count, as
    // the count_with_sign case shows.
    return {header("ascii", kEveryType) +
                "-128 255 -32768 65535 -2147483648 4294967295 -1.5 1e300\n"
                "+127 0 32767 01 2147483647 2 3.25e0 -2.5E-300\n",
            kEveryTypeValues};
}

// Values a float holds exactly, so they compare equal after the way through the file. Kept as
// columns, the form expectCloud wants.
static const std::vector<Want> kFourVertices = {{"x", F::FLOAT32, {0, 1, 0, 1}},
                                                {"y", F::FLOAT32, {0, 0, 1, 1}},
                                                {"z", F::FLOAT32, {0.5, -0.5, 2, 3}}};

// Writes the columns above point by point as x y z floats: 4 * 12 = 48 bytes, the number that
// several refusals in badCases quote.
static std::string fourVertices(bool big = false)
{
    std::string s;
    for (size_t i = 0; i < 4; i++)
        for (size_t k = 0; k < 3; k++)
            s += bin((float)kFourVertices[k].values[i], big);
    return s;
}

// One list with a uchar length and int items. The length is a single byte and needs no swapping,
// and it limits a face to 255 corners. Three ids make 1 + 12 = 13 bytes.
static std::string face(const std::vector<int32_t> &ids, bool big = false)
{
    std::string s = bin((uint8_t)ids.size());
    for (int32_t id : ids)
        s += bin(id, big);
    return s;
}

static PlyFile meshFacesAfter(const std::string &)
{
    std::vector<std::string> h = {"element vertex 4"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    h.insert(h.end(), {"element face 2", "property list uchar int vertex_indices"});
    return {header("binary_little_endian", h) + fourVertices() + face({0, 1, 2}) + face({1, 3, 2}),
            kFourVertices};
}

// Faces of 3, 4 and no corners and an edge element before the vertices:
// the skip has to read each list's length.
static PlyFile meshFacesBefore(const std::string &)
{
    std::vector<std::string> h = {"element face 3",   "property list uchar int vertex_indices",
                                  "property uchar flags", "element edge 2",
                                  "property int vertex1", "property int vertex2",
                                  "element vertex 4"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    // The faces take 14, 18 and 2 bytes with their flags and the two edges 16, so the vertices
    // start 50 bytes into the body. A skip that took one size for each face would land elsewhere
    // and read wrong coordinates.
    std::string body = face({0, 1, 2}) + bin((uint8_t)1) + face({0, 1, 3, 2}) + bin((uint8_t)2) +
                       face({}) + bin((uint8_t)3) + bin((int32_t)0) + bin((int32_t)1) +
                       bin((int32_t)2) + bin((int32_t)3);
    return {header("binary_little_endian", h) + body + fourVertices(), kFourVertices};
}

// Big-endian list lengths of two bytes: read unswapped, 3 would be 768.
static PlyFile meshFacesBeforeBigEndian(const std::string &)
{
    std::vector<std::string> h = {"element face 2", "property list ushort uint vertex_indices",
                                  "element vertex 4"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    std::string body;
    // Lists of 2 + 3 * 4 = 14 and 2 + 5 * 4 = 22 bytes, so the vertices start at byte 36 of the
    // body. The loop variable's type matters: it makes bin write a length of two bytes.
    for (uint16_t n : {3, 5}) {
        body += bin(n, true);
        for (uint32_t k = 0; k < n; k++)
            body += bin(k, true);
    }
    return {header("binary_big_endian", h) + body + fourVertices(true), kFourVertices};
}

static PlyFile meshFacesBeforeAscii(const std::string &)
{
    std::vector<std::string> h = {"element face 2", "property list uchar int vertex_indices",
                                  "element vertex 4"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    // An element after the vertices as well, whose line (200) must not be taken for a fifth vertex
    // or for data in excess.
    h.insert(h.end(), {"element material 1", "property uchar ambient_red"});
    return {header("ascii", h) + "3 0 1 2\n4 0 1 3 2\n0 0 0.5\n1 0 -0.5\n0 1 2\n1 1 3\n200\n",
            kFourVertices};
}

// A list among the vertex's properties: dropped, the scalars after it kept.
static PlyFile vertexList(bool big)
{
    std::vector<std::string> h = {"element vertex 3", "property float x",
                                  "property list uchar float uv", "property float y",
                                  "property list uint short ids", "property float z",
                                  "property uchar flag"};
    std::string body;
    for (size_t i = 0; i < 3; i++) {
        body += bin((float)i, big) + bin((uint8_t)(i * 2));
        // The items are 9.5 here and -1 in ids, values that no expected column holds, so an item
        // taken for a scalar is noticed.
        for (size_t k = 0; k < i * 2; k++)
            body += bin(9.5f, big);
        body += bin((float)(i + 10), big) + bin((uint32_t)(3 - i), big);
        for (size_t k = 0; k < 3 - i; k++)
            body += bin((int16_t)-1, big);
        body += bin((float)(i + 20), big) + bin((uint8_t)(i + 100));
    }
    return {header(big ? "binary_big_endian" : "binary_little_endian", h) + body,
            {{"x", F::FLOAT32, {0, 1, 2}},
             {"y", F::FLOAT32, {10, 11, 12}},
             {"z", F::FLOAT32, {20, 21, 22}},
             {"flag", F::UINT8, {100, 101, 102}}}};
}

static PlyFile vertexListAscii(const std::string &)
{
    std::vector<std::string> h = {"element vertex 2", "property float x",
                                  "property list uchar float uv", "property float y",
                                  "property float z"};
    // The first line is x = 1, an empty list, y = 2, z = 3; the second is x = 4, a list of three
    // values, y = 5, z = 6. The length has to be read before it is known which word is y.
    return {header("ascii", h) + "1 0 2 3\n4 3 0.5 0.25 0.125 5 6\n",
            {{"x", F::FLOAT32, {1, 4}}, {"y", F::FLOAT32, {2, 5}}, {"z", F::FLOAT32, {3, 6}}}};
}

// Four separate uchar fields must come back, alpha too, and not one packed colour.
static PlyFile rgbaUcharAscii(const std::string &)
{
    std::vector<std::string> h = {"element vertex 2"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    h.insert(h.end(), {"property uchar red", "property uchar green", "property uchar blue",
                       "property uchar alpha"});
    return {header("ascii", h) + "0.5 1.5 2.5 255 128 0 255\n-1 -2 -3 1 2 3 0\n",
            {{"x", F::FLOAT32, {0.5, -1}},
             {"y", F::FLOAT32, {1.5, -2}},
             {"z", F::FLOAT32, {2.5, -3}},
             {"red", F::UINT8, {255, 1}},
             {"green", F::UINT8, {128, 2}},
             {"blue", F::UINT8, {0, 3}},
             {"alpha", F::UINT8, {255, 0}}}};
}

static PlyFile rgbUshortBinary(const std::string &)
{
    std::vector<std::string> h = {"element vertex 2", "property double x", "property double y",
                                  "property double z", "property ushort red",
                                  "property ushort green", "property ushort blue"};
    // Green 256 has a low byte of zero: cut down to eight bits it would read as 0, and 65535 as
    // 255, so the full width of a ushort is checked.
    std::string body = bin(1.0) + bin(2.0) + bin(3.0) + bin((uint16_t)65535) + bin((uint16_t)256) +
                       bin((uint16_t)0) + bin(-1.0) + bin(-2.0) + bin(-3.0) + bin((uint16_t)1) +
                       bin((uint16_t)2) + bin((uint16_t)3);
    return {header("binary_little_endian", h) + body,
            {{"x", F::FLOAT64, {1, -1}},
             {"y", F::FLOAT64, {2, -2}},
             {"z", F::FLOAT64, {3, -3}},
             {"red", F::UINT16, {65535, 1}},
             {"green", F::UINT16, {256, 2}},
             {"blue", F::UINT16, {0, 3}}}};
}

// The field has to keep its PLY name, prefix and capital included; nothing may rename it to
// intensity. ConvertsAPlyFile sends the same bytes through the program.
static PlyFile scalarIntensity(const std::string &)
{
    std::vector<std::string> h = {"element vertex 3"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    h.push_back("property float scalar_Intensity");
    return {header("ascii", h) + "1 2 3 0.5\n4 5 6 1e3\n7 8 9 -2\n",
            {{"x", F::FLOAT32, {1, 4, 7}},
             {"y", F::FLOAT32, {2, 5, 8}},
             {"z", F::FLOAT32, {3, 6, 9}},
             {"scalar_Intensity", F::FLOAT32, {0.5, 1000, -2}}}};
}

// Comments and obj_info lines wherever a line may stand, tabs and runs of
// spaces between words, spaces at line ends, no line end after the last
// value.
static PlyFile commentsAndSpacing(const std::string &)
{
    return {"ply\ncomment before the format\nformat  ascii\t1.0 \ncomment\nobj_info num_cols 2\n"
            "element\tvertex 2\ncomment between properties, of\tany text: 1 2 3\n"
            "property float x\n property  float\ty\nproperty float z\t\nobj_info is_mesh 0\n"
            "comment last\nend_header\n1\t2  3 \n 4 5 6",
            {{"x", F::FLOAT32, {1, 4}}, {"y", F::FLOAT32, {2, 5}}, {"z", F::FLOAT32, {3, 6}}}};
}

static PlyFile crlfAscii(const std::string &)
{
    std::vector<std::string> h = {"comment made on Windows", "element vertex 2"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    h.insert(h.end(), {"element face 1", "property list uchar int vertex_indices"});
    // The carriage return belongs to the line end. Left on the last word it would spoil the
    // property names, end_header and the third value of each line.
    return {header("ascii", h, "\r\n") + "1 2 3\r\n4 5 6\r\n3 0 1 0\r\n",
            {{"x", F::FLOAT32, {1, 4}}, {"y", F::FLOAT32, {2, 5}}, {"z", F::FLOAT32, {3, 6}}}};
}

static PlyFile crlfBinary(const std::string &)
{
    std::vector<std::string> h = {"element vertex 4"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    // The body begins after the line feed of end_header's pair. Taking the carriage return alone
    // as the line end would shift each float by one byte.
    return {header("binary_little_endian", h, "\r\n") + fourVertices(), kFourVertices};
}

static PlyFile nanAndInfinity(const std::string &)
{
    std::vector<std::string> h = {"element vertex 3", "property float x", "property double y",
                                  "property float z"};
    const double inf = std::numeric_limits<double>::infinity();
    // One non-finite value a line, in a different field each time: NaN in a float, minus infinity
    // in a double, infinity in a float. None may be refused, and the cloud must not be marked
    // dense.
    return {header("ascii", h) + "nan 1 2\n3 -inf 4\n5 6 inf\n",
            {{"x", F::FLOAT32, {NAN, 3, 5}}, {"y", F::FLOAT64, {1, -inf, 6}}, {"z", F::FLOAT32, {2, 4, inf}}},
            false};
}

static PlyFile nanBigEndian(const std::string &)
{
    std::vector<std::string> h = {"element vertex 2"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    // With the file's bytes 7f c0 00 00 still unswapped, a little-endian machine sees a tiny
    // finite number, not a NaN. A test for finite values before the swap would wrongly leave the
    // cloud dense.
    return {header("binary_big_endian", h) + bin(1.f, true) + bin(NAN, true) + bin(2.f, true) +
                bin(3.f, true) + bin(4.f, true) + bin(5.f, true),
            {{"x", F::FLOAT32, {1, 3}}, {"y", F::FLOAT32, {NAN, 4}}, {"z", F::FLOAT32, {2, 5}}},
            false};
}

static PlyFile trailingBytes(const std::string &)
{
    std::vector<std::string> h = {"element vertex 4"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    // More bytes than the header accounts for are no fault in a binary file. They must also leave
    // the count of four vertices as it is.
    return {header("binary_little_endian", h) + fourVertices() + std::string(100, '\xee'),
            kFourVertices};
}

// No points is a valid cloud, with its three fields, a point step of 12 and no data. The face
// element has no properties at all, which passes because its count is 0; with members it is
// refused, as in members_without_properties.
static PlyFile zeroVertices(const char *format)
{
    std::vector<std::string> h = {"element vertex 0"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    h.push_back("element face 0");
    return {header(format, h), {{"x", F::FLOAT32, {}}, {"y", F::FLOAT32, {}}, {"z", F::FLOAT32, {}}}};
}

// A header of exactly the most allowed, end_header's line end its last byte.
static PlyFile headerAtTheBound(const std::string &)
{
    std::vector<std::string> h = {"element vertex 4"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    std::string head = header("binary_little_endian", h);
    // Inserted at 4, right after "ply\n". The comment line costs 8 bytes for its keyword and space
    // and 1 for its line end, so taking 9 off makes the whole header exactly kPlyMaxHeader bytes
    // long. The refused twin in badCases takes off 8 and ends up one byte longer.
    head.insert(4, "comment " + std::string(kPlyMaxHeader - head.size() - 9, 'c') + "\n");
    EXPECT_EQ(head.size(), kPlyMaxHeader);
    return {head + fourVertices(), kFourVertices};
}

// Single digits and no line end after the last: the fewest bytes that
// hold two vertices.
static PlyFile asciiAtTheBound(const std::string &)
{
    std::vector<std::string> h = {"element vertex 2"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    // Three digits and three separators make 6 bytes a vertex, and the last separator may be
    // absent: 2 * 6 - 1 = 11 bytes, just what stands here. A bound of a full 6 bytes for the last
    // vertex would refuse this file.
    return {header("ascii", h) + "1 2 3\n4 5 6",
            {{"x", F::FLOAT32, {1, 4}}, {"y", F::FLOAT32, {2, 5}}, {"z", F::FLOAT32, {3, 6}}}};
}

static PlyFile valueOf64Characters(const std::string &)
{
    std::vector<std::string> h = {"element vertex 1"};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    // The characters are 2 + 61 + 1 = 64, the longest value accepted; value_of_65_characters is
    // the one that is refused. The final 1 is far below a float's precision, so the value is 1.
    return {header("ascii", h) + "1." + std::string(61, '0') + "1 2 3\n",
            {{"x", F::FLOAT32, {1}}, {"y", F::FLOAT32, {2}}, {"z", F::FLOAT32, {3}}}};
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores only. make gets the path of the test's input file, for the builders that let PCL
// write it.
struct GoodCase {
    const char *name;
    std::function<PlyFile(const std::string &path)> make;
};

static std::vector<GoodCase> goodCases()
{
    using namespace std::placeholders;
    // The binds fix the last argument of the PCL builders, false for ascii and true for binary,
    // and leave the path open for the test to fill in.
    return {
        {"pcl_ascii_rgb", std::bind(pclRgb, _1, false)},
        {"pcl_binary_rgb", std::bind(pclRgb, _1, true)},
        {"pcl_ascii_normals", std::bind(pclNormals, _1, false)},
        {"pcl_binary_normals", std::bind(pclNormals, _1, true)},
        {"pcl_ascii_doubles", std::bind(pclDoubles, _1, false)},
        {"pcl_binary_doubles", std::bind(pclDoubles, _1, true)},
        {"pcl_ascii_range_grid", std::bind(pclRangeGrid, _1, false)},
        {"pcl_binary_range_grid", std::bind(pclRangeGrid, _1, true)},
        {"pcl_ascii_mesh", std::bind(pclMesh, _1, false)},
        {"pcl_binary_mesh", std::bind(pclMesh, _1, true)},
        {"every_type_big_endian", everyTypeBigEndian},
        {"every_alias_little_endian", everyAliasLittleEndian},
        {"every_type_ascii", everyTypeAscii},
        {"mesh_faces_after", meshFacesAfter},
        {"mesh_faces_before", meshFacesBefore},
        {"mesh_faces_before_big_endian", meshFacesBeforeBigEndian},
        {"mesh_faces_before_ascii", meshFacesBeforeAscii},
        {"vertex_list_little_endian", [](const std::string &) { return vertexList(false); }},
        {"vertex_list_big_endian", [](const std::string &) { return vertexList(true); }},
        {"vertex_list_ascii", vertexListAscii},
        {"rgba_uchar_ascii", rgbaUcharAscii},
        {"rgb_ushort_binary", rgbUshortBinary},
        {"scalar_intensity", scalarIntensity},
        {"comments_and_spacing", commentsAndSpacing},
        {"crlf_ascii", crlfAscii},
        {"crlf_binary", crlfBinary},
        {"nan_and_infinity_ascii", nanAndInfinity},
        {"nan_big_endian", nanBigEndian},
        {"trailing_bytes_after_binary", trailingBytes},
        {"zero_vertices", [](const std::string &) { return zeroVertices("binary_little_endian"); }},
        {"zero_vertices_big_endian", [](const std::string &) { return zeroVertices("binary_big_endian"); }},
        {"zero_vertices_ascii", [](const std::string &) { return zeroVertices("ascii"); }},
        {"header_at_the_bound", headerAtTheBound},
        {"ascii_at_the_bound", asciiAtTheBound},
        {"value_of_64_characters", valueOf64Characters},
    };
}

// Gives the parameterised suites and the plain tests below one fixture, with the scratch folder
// dir that they write to.
class PlyDir : public ScratchTest {};

class GoodPly : public PlyDir, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodPly, ReadsEveryValueUnderItsName)
{
    const std::string path = dir + "/in.ply";
    PlyFile f = GetParam().make(path);
    // For the PCL builders this puts the same bytes back in the file they came from; for the
    // hand-made ones it is what creates the file.
    writeFile(path, f.bytes);
    pcl::PCLPointCloud2 cloud;
    std::string why;
    ASSERT_TRUE(readPly(path, cloud, &why)) << why;
    expectCloud(cloud, f.fields, f.dense);
}

INSTANTIATE_TEST_SUITE_P(Ply, GoodPly, ::testing::ValuesIn(goodCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- hostile files ----

static std::string xyzHeader(const char *format, const std::string &count,
                             const std::vector<std::string> &more = {})
{
    std::vector<std::string> h = {"element vertex " + count};
    h.insert(h.end(), kXyzFloat.begin(), kXyzFloat.end());
    h.insert(h.end(), more.begin(), more.end());
    return header(format, h);
}

struct BadCase {
    const char *name;
    // A function and not a string, so the large files are built only when their case runs and not
    // while the table is made.
    std::function<std::string()> bytes;
    // Only has to occur somewhere in the message, so a case may give just the part that tells its
    // fault from others.
    std::string reason;  // what the refusal says
};

static std::string asciiHeaderWith(const std::vector<std::string> &body)
{
    return header("ascii", body);
}

static const std::string vertex1 = "element vertex 1";
// Cases append which member it was, as in " 3 of 3", counted from 1.
static const std::string ends = "the file ends in element 'vertex'";
// Built before main from kXyzFloat, which therefore has to stay above it in this file: objects of
// one file are set up in the order they stand.
static const std::string ascii3 = xyzHeader("ascii", "3");

static std::vector<BadCase> badCases()
{
    return {
        // Counts that the file cannot hold, refused before anything is set aside.
        {"count_1e9_ascii", [] { return xyzHeader("ascii", "1000000000") + "1 2 3\n"; },
         "1000000000 'vertex' elements of at least 6 bytes each do not fit in the 6 bytes"},
        {"count_1e9_binary", [] { return xyzHeader("binary_little_endian", "1000000000") + fourVertices(); },
         "1000000000 'vertex' elements of at least 12 bytes each do not fit in the 48 bytes"},
        {"count_2p32_minus_1", [] { return xyzHeader("binary_big_endian", "4294967295"); },
         "4294967295 'vertex' elements of at least 12 bytes each do not fit in the 0 bytes"},
        {"count_2p32", [] { return xyzHeader("binary_little_endian", "4294967296"); },
         "4294967296 vertices, more than a cloud holds (4294967295)"},
        {"count_2p64_minus_1", [] { return xyzHeader("ascii", "18446744073709551615"); },
         "18446744073709551615 vertices, more than a cloud holds"},
        {"count_2p64", [] { return xyzHeader("ascii", "18446744073709551616"); },
         "count '18446744073709551616' is not a whole number from 0 to 2^64-1"},
        {"count_negative", [] { return xyzHeader("binary_little_endian", "-1"); },
         "count '-1' is not a whole number"},
        {"count_with_sign", [] { return xyzHeader("binary_little_endian", "+4"); },
         "count '+4' is not a whole number"},
        {"count_hex", [] { return xyzHeader("binary_little_endian", "0x4"); },
         "count '0x4' is not a whole number"},
        // One byte short of the vertices: the bound at its edge.
        {"binary_one_byte_short",
         [] { return xyzHeader("binary_little_endian", "4") + fourVertices().substr(1); },
         "4 'vertex' elements of at least 12 bytes each do not fit in the 47 bytes"},
        {"ascii_one_byte_short", [] { return xyzHeader("ascii", "2") + "1 2 3\n4 5"; },
         "2 'vertex' elements of at least 6 bytes each do not fit in the 9 bytes"},
        {"count_1_empty_body", [] { return xyzHeader("ascii", "1"); },
         "1 'vertex' elements of at least 6 bytes each do not fit in the 0 bytes"},
        {"truncated_ascii", [] { return xyzHeader("ascii", "3") + "100.5 200.5 300.5\n1 2 3\n"; },
         ends + " 3 of 3"},
        {"truncated_ascii_mid_line", [] { return xyzHeader("ascii", "2") + "100.5 200.5 300.5\n1 2"; },
         ends + " 2 of 2"},
        {"truncated_in_vertex_list",
         [] {
             return header("binary_little_endian", {"element vertex 2", "property float x",
                                                    "property float y", "property float z",
                                                    "property list uchar float uv"}) +
                    fourVertices().substr(0, 12) + bin((uint8_t)0) + fourVertices().substr(12, 12) +
                    bin((uint8_t)200) + "abc";
         },
         ends + " 2 of 2"},
        {"truncated_in_faces_before",
         [] {
             return header("binary_little_endian", {"element face 2",
                                                    "property list uchar int vertex_indices",
                                                    "element vertex 1", "property float x",
                                                    "property float y", "property float z"}) +
                    face({0, 1, 2}) + bin((uint8_t)250) + std::string(20, 'f');
         },
         "the file ends in element 'face' 2 of 2"},
        // Header grammar.
        {"no_end_header", [] { return std::string("ply\nformat ascii 1.0\nelement vertex 1\n"); },
         "the header has no end_header line"},
        {"header_line_of_a_mebibyte",
         [] {
             return header("ascii", {"comment " + std::string(1 << 20, 'x'), "element vertex 1",
                                     "property float x", "property float y", "property float z"}) +
                    "1 2 3\n";
         },
         "no end_header line in the first 1048576 bytes"},
        {"header_one_byte_over_the_bound",
         [] {
             std::string head = xyzHeader("binary_little_endian", "4");
             head.insert(4, "comment " + std::string(kPlyMaxHeader - head.size() - 8, 'c') + "\n");
             return head + fourVertices();
         },
         "no end_header line in the first 1048576 bytes"},
        {"unknown_type", [] { return asciiHeaderWith({vertex1, "property float128 x"}); },
         "header line 4: unknown property type 'float128'"},
        {"list_length_float",
         [] { return asciiHeaderWith({vertex1, "property list float int v"}); },
         "a list's length type 'float' is not an integer type"},
        {"list_item_type_unknown",
         [] { return asciiHeaderWith({vertex1, "property list uchar quad v"}); },
         "unknown list item type 'quad'"},
        {"duplicate_property",
         [] { return asciiHeaderWith({vertex1, "property float x", "property double x"}); },
         "header line 5: property 'x' declared twice in element 'vertex'"},
        {"duplicate_element",
         [] { return asciiHeaderWith({vertex1, "property float x", "element vertex 1"}); },
         "element 'vertex' declared twice"},
        {"missing_x", [] { return asciiHeaderWith({vertex1, "property float y", "property float z"}) + "1 2\n"; },
         "the vertex element has no property x"},
        {"z_a_list",
         [] {
             return asciiHeaderWith({vertex1, "property float x", "property float y",
                                     "property list uchar float z"}) + "1 2 1 3\n";
         },
         "the vertex property z is a list"},
        {"no_vertex_element",
         [] { return asciiHeaderWith({"element point 1", "property float x"}) + "1\n"; },
         "the header has no vertex element"},
        {"no_format", [] { return std::string("ply\nend_header\n"); }, "the header has no format line"},
        {"two_formats", [] { return asciiHeaderWith({"format ascii 1.0"}); }, "a second format line"},
        {"version_2", [] { return std::string("ply\nformat ascii 2.0\nend_header\n"); },
         "PLY version '2.0', not 1.0"},
        {"unknown_format", [] { return std::string("ply\nformat binary_middle_endian 1.0\n"); },
         "unknown format 'binary_middle_endian'"},
        {"element_before_format", [] { return std::string("ply\nelement vertex 1\n"); },
         "an element before the format line"},
        {"property_before_element", [] { return asciiHeaderWith({"property float x"}); },
         "a property before any element"},
        {"unknown_keyword", [] { return asciiHeaderWith({"elements vertex 1"}); },
         "unknown keyword 'elements'"},
        {"element_line_short", [] { return asciiHeaderWith({"element vertex"}); },
         "an element line is 'element NAME COUNT'"},
        {"property_line_long", [] { return asciiHeaderWith({vertex1, "property float x y"}); },
         "a property line is 'property TYPE NAME'"},
        {"empty_header_line", [] { return asciiHeaderWith({vertex1, ""}); }, "header line 4: empty"},
        {"end_header_and_more", [] { return std::string("ply\nformat ascii 1.0\nend_header 1\n"); },
         "more after end_header"},
        {"name_not_printable",
         [] { return asciiHeaderWith({vertex1, "property float x\x01"}); },
         "property name 'x\\x01' is not printable"},
        {"not_ply", [] { return std::string("plyformat ascii 1.0\n"); }, "not a PLY file"},
        // Lists of lengths the file cannot hold.
        {"vertex_list_length_2p32_minus_1",
         [] {
             return header("binary_little_endian", {"element vertex 1", "property list uint int big",
                                                    "property float x", "property float y",
                                                    "property float z"}) +
                    bin((uint32_t)0xffffffff) + std::string(64, 'a');
         },
         ends + " 1 of 1"},
        {"vertex_list_negative_length",
         [] {
             return header("binary_big_endian", {"element vertex 1", "property list int int big",
                                                 "property float x", "property float y",
                                                 "property float z"}) +
                    bin((int32_t)-2, true) + std::string(64, 'a');
         },
         "list 'big' of element 'vertex' 1 of 1 has a negative length"},
        {"vertex_list_huge_length_ascii",
         [] {
             return asciiHeaderWith({"element vertex 2", "property list uint int big",
                                     "property float x", "property float y", "property float z"}) +
                    "4000000000 1 2 3\n0 1 2 3\n";
         },
         "line 9 ('vertex' 1 of 2): fewer values than the element has properties"},
        {"list_negative_length_ascii",
         [] {
             return header("ascii", {"element face 1", "property list char int v", "element vertex 1",
                                     "property float x", "property float y", "property float z"}) +
                    "-1 5\n1 2 3\n";
         },
         "list 'v' has a negative length"},
        // Elements that are skipped, of counts that overflow or that no file holds.
        {"face_count_2p64_minus_1_after",
         [] { return xyzHeader("binary_little_endian", "4", {"element face 18446744073709551615",
                                                            "property list uchar int v"}) +
                     fourVertices(); },
         "18446744073709551615 'face' elements of at least 1 bytes each do not fit in the 0 bytes"},
        {"face_count_2p63_before",
         [] {
             return header("binary_little_endian", {"element face 9223372036854775808",
                                                    "property list uint int v", "element vertex 1",
                                                    "property float x", "property float y",
                                                    "property float z"}) + fourVertices();
         },
         "9223372036854775808 'face' elements of at least 4 bytes each do not fit in the 48 bytes"},
        {"counts_that_fit_alone_not_together",
         [] {
             return xyzHeader("binary_little_endian", "4", {"element face 40",
                                                            "property uchar flag"}) + fourVertices() +
                    std::string(39, 'f');
         },
         "40 'face' elements of at least 1 bytes each do not fit in the 39 bytes"},
        {"members_without_properties",
         [] { return xyzHeader("binary_little_endian", "4", {"element nothing 18446744073709551615"}) +
                     fourVertices(); },
         "element 'nothing' has members but no properties"},
        // Ascii bodies that are not the values the header declares.
        {"garbage_after_end_header",
         [] { return xyzHeader("ascii", "2") + std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + "\n1 2 3\n"; },
         "line 8 ('vertex' 1 of 2): '\\x7fELF\\x02\\x01\\x01' is not a value"},
        {"binary_bytes_as_ascii",
         [] { return xyzHeader("ascii", "4") + fourVertices(); },
         "is not a value of type float"},
        {"non_numeric_value", [] { return xyzHeader("ascii", "1") + "1 two 3\n"; },
         "'two' is not a value of type float"},
        {"comma_decimal", [] { return xyzHeader("ascii", "1") + "1,5 2 3\n"; },
         "'1,5' is not a value of type float"},
        // The one grammar of numbers: what a PCD or text file refuses.
        {"hexadecimal_float", [] { return xyzHeader("ascii", "1") + "0x1p3 2 3\n"; },
         "'0x1p3' is not a value of type float"},
        {"float_past_its_range", [] { return xyzHeader("ascii", "1") + "1 1e999 3\n"; },
         "'1e999' is not a value of type float"},
        {"double_past_its_range", [] { return xyzHeader("ascii", "1", {"property double d"}) + "1 2 3 -1e400\n"; },
         "'-1e400' is not a value of type double"},
        {"lone_point", [] { return xyzHeader("ascii", "1") + "1 . 3\n"; }, "'.' is not a value of type float"},
        {"fraction_for_uchar",
         [] { return xyzHeader("ascii", "1", {"property uchar red"}) + "1 2 3 1.5\n"; },
         "'1.5' is not a value of type uchar"},
        {"uchar_256", [] { return xyzHeader("ascii", "1", {"property uchar red"}) + "1 2 3 256\n"; },
         "'256' is not a value of type uchar"},
        {"char_minus_129", [] { return xyzHeader("ascii", "1", {"property char c"}) + "1 2 3 -129\n"; },
         "'-129' is not a value of type char"},
        {"int_2p31", [] { return xyzHeader("ascii", "1", {"property int i"}) + "1 2 3 2147483648\n"; },
         "'2147483648' is not a value of type int"},
        {"uint_minus_1", [] { return xyzHeader("ascii", "1", {"property uint u"}) + "1 2 3 -1\n"; },
         "'-1' is not a value of type uint"},
        {"nan_for_an_integer",
         [] { return xyzHeader("ascii", "1", {"property short s"}) + "1 2 3 nan\n"; },
         "'nan' is not a value of type short"},
        {"value_of_65_characters",
         [] { return xyzHeader("ascii", "1") + "1 2 " + std::string(65, '3') + "\n"; },
         "a value longer than 64 characters"},
        {"too_few_values", [] { return ascii3 + "1 2 3\n40 50\n7 8 9\n"; },
         "line 9 ('vertex' 2 of 3): fewer values than the element has properties"},
        {"too_many_values", [] { return ascii3 + "1 2 3\n4 5 6 7\n8 9 10\n"; },
         "line 9 ('vertex' 2 of 3): more values than the element has properties"},
        {"two_vertices_on_one_line", [] { return ascii3 + "1 2 3 4 5 6\n7 8 9\n0 0 0\n"; },
         "line 8 ('vertex' 1 of 3): more values than the element has properties"},
        {"blank_line_between_vertices", [] { return ascii3 + "1 2 3\n\n4 5 6\n7 8 9\n"; },
         "line 9 ('vertex' 2 of 3): fewer values"},
    };
}

class BadPly : public PlyDir, public ::testing::WithParamInterface<BadCase> {};

// Reads into a fresh cloud and then looks at it again: a refusal must leave no fields and no data
// behind, even when the fault lies in the last vertex.
TEST_P(BadPly, RefusedWithItsReason)
{
    const std::string path = dir + "/in.ply";
    writeFile(path, GetParam().bytes());
    pcl::PCLPointCloud2 cloud;
    std::string why;
    EXPECT_FALSE(readPly(path, cloud, &why));
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
    EXPECT_TRUE(cloud.data.empty() && cloud.fields.empty()) << "a refused read left a cloud";
}

INSTANTIATE_TEST_SUITE_P(Ply, BadPly, ::testing::ValuesIn(badCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A file cut short after its size was taken: the read comes up short and
// is refused, in every body's reading, without a signal.
TEST_F(PlyDir, AFileCutShortAfterItsSizeWasTakenIsRefused)
{
    struct {
        std::string bytes, reason;
    } cases[] = {
        {xyzHeader("binary_little_endian", "1000") + fourVertices(), "the file ends before its 1000 vertices"},
        {header("binary_big_endian", {"element face 1000", "property list uchar int v", "element vertex 1",
                                      "property float x", "property float y", "property float z"}) +
             face({1, 2, 3}, true),
         "the file ends in element 'face' 2 of 1000"},
        {xyzHeader("ascii", "1000") + "1 2 3\n", "the file ends in element 'vertex' 2 of 1000"},
    };
    for (const auto &c : cases) {
        writeFile(dir + "/cut.ply", c.bytes);
        int fd = open((dir + "/cut.ply").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        pcl::PCLPointCloud2 cloud;
        ReadResult result;
        EXPECT_FALSE(readPlyCloud(fd, c.bytes.size() + 12000, ReadOptions(), cloud, result));
        EXPECT_NE(result.why.find(c.reason), std::string::npos) << result.why;
        close(fd);
    }
}

TEST(PlySignature, IsTheMagicLineOnly)
{
    struct {
        const char *start;
        bool ply;
    } cases[] = {{"ply\n", true},   {"ply\r\n", true}, {"ply\nformat", true}, {"ply", false},
                 {"ply\r", false},  {"ply ", false},   {"PLY\n", false},      {"plyx\n", false},
                 {"# .PCD", false}, {"", false}};
    for (const auto &c : cases)
        EXPECT_EQ(hasSignatureOf(CloudFormat::ply, (const unsigned char *)c.start, strlen(c.start)), c.ply) << c.start;
}

// ---- through the real program ----

// quorvel-prep IN out.pcd in the folder, for its status and peak.
// The axes kept as they are unless asked, so that what is written can be
// held to what the file holds.
static RunResult runPrep(const std::string &dir, const std::string &in,
                         const std::string &up = "--up=none")
{
    RunOptions o;
    // Runs in the scratch folder, so the input and out.pcd are given as bare names and the
    // messages can be compared without a path that changes from run to run.
    o.cwd = dir;
    return runMeasured({QUORVEL_PREP_BIN, up, in, "out.pcd"}, o);
}

// Holds a refusal to its whole outward form: exit status 1 without a signal, nothing on standard
// output, one line on standard error, no output file, and a peak memory in step with the size of
// the input.
static void expectRefusal(const std::string &dir, const std::string &bytes, const std::string &reason)
{
    writeFile(dir + "/in.ply", bytes);
    RunResult r = runPrep(dir, "in.ply");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_EQ(r.out, "");
    // rfind with position 0 only looks at the start, so the message has to begin with this text
    // and not merely contain it.
    EXPECT_EQ(r.err.rfind("quorvel-prep: cannot read in.ply: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    // Bytes quoted from the file must not break the line, so unprintable ones have to appear
    // escaped, as the name_not_printable case expects for its property.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.pcd"));
    // 128 MiB for the program itself and four times the file for the cloud. The big ascii file
    // with the bad last value has 12000112 bytes, so its bound is 131072 + 4 * 11718 = 177944 KiB.
    // A small file with a count of a billion gets hardly more than the 128 MiB.
    const long boundKiB = 128 * 1024 + 4 * (long)(bytes.size() / 1024);
    // A peak of 0 would mean that nothing was measured, and the bound below would then hold for no
    // reason.
    EXPECT_GT(r.peakKiB, 0);
    EXPECT_LE(r.peakKiB, boundKiB) << "peak KiB for a file of " << bytes.size() << " bytes";
    ::testing::Test::RecordProperty("peak_kib", std::to_string(r.peakKiB));
}

class BadPlyCli : public PlyDir, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadPlyCli, EndsWithStatus1AndTheReasonInBoundedMemory)
{
    expectRefusal(dir, GetParam().bytes(), GetParam().reason);
}

// The files that make the reader set aside the most before it finds the
// fault: a cloud of four times the ascii body, or of the binary body.
static std::string bigAscii(size_t n, const std::string &last)
{
    std::string s = header("ascii", {"element vertex " + std::to_string(n), "property double x",
                                     "property double y", "property double z"});
    s.reserve(s.size() + n * 6);
    for (size_t i = 0; i + 1 < n; i++)
        s += "0 0 0\n";
    return s + last;
}

// Each point is 24 bytes of coordinates and an empty list's length, 25 in all, the least a vertex
// of this header can take, so the count fits the file exactly. The last length is 255 with no item
// behind it, and the fault is found only at the final point.
static std::string bigBinaryListRunningOut(size_t n)
{
    std::string s = header("binary_little_endian",
                           {"element vertex " + std::to_string(n), "property double x",
                            "property double y", "property double z", "property list uchar float uv"});
    const std::string point = std::string(24, '\0') + bin((uint8_t)0);
    s.reserve(s.size() + n * point.size());
    for (size_t i = 0; i + 1 < n; i++)
        s += point;
    return s + std::string(24, '\0') + bin((uint8_t)255);
}

static std::vector<BadCase> worstCases()
{
    // Takes over the small cases and adds three large ones that fail at their last point, when the
    // whole cloud has already been set aside and the peak is at its highest.
    std::vector<BadCase> cases;
    for (const BadCase &c : badCases())
        if (std::string(c.name) != "not_ply")  // read as PCD
            cases.push_back(c);
    cases.push_back({"big_ascii_last_value_bad", [] { return bigAscii(2000000, "0 0 zero\n"); },
                     "line 2000007 ('vertex' 2000000 of 2000000): 'zero' is not a value of type double"});
    // The spaces pad the line to 9 bytes, so the file is large enough for its count and the
    // missing third value is only noticed when the line is split.
    cases.push_back({"big_ascii_last_line_short", [] { return bigAscii(2000000, "0 0     \n"); },
                     "fewer values than the element has properties"});
    cases.push_back({"big_binary_list_past_the_end", [] { return bigBinaryListRunningOut(1000000); },
                     "the file ends in element 'vertex' 1000000 of 1000000"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ply, BadPlyCli, ::testing::ValuesIn(worstCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Non-finite coordinates are values like any other: read, and the points
// that hold them dropped by the conversion, as for PCD input.
TEST_F(PlyDir, NonFiniteCoordinatesAreDroppedByTheConversion)
{
    // The first three points have their bad value in x, y and z in turn, so each coordinate has to
    // be looked at; only 7 8 9 is kept.
    writeFile(dir + "/in.ply", xyzHeader("ascii", "4") + "nan 1 2\n3 -inf 4\n5 6 inf\n7 8 9\n");
    RunResult r = runPrep(dir, "in.ply");
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("in.ply -> out.pcd (binary): kept 1 of 4 points"), std::string::npos) << r.out;
}

// A PLY file with colour and grey through the whole program: what it
// writes holds the vertices' coordinates as floats.
TEST_F(PlyDir, ConvertsAPlyFile)
{
    // The builder ignores its argument, so the folder is passed just to fill the parameter.
    writeFile(dir + "/in.ply", scalarIntensity(dir).bytes);
    RunResult r = runPrep(dir, "in.ply");
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_NE(r.out.find("kept 3 of 3 points, 3 x 1; x y z from float32"), std::string::npos) << r.out;
    pcl::PCLPointCloud2 out;
    // Read back with PCL's own loader, not with the reader under test, so the output is judged by
    // a second implementation.
    ASSERT_EQ(pcl::io::loadPCDFile(dir + "/out.pcd", out), 0);
    EXPECT_EQ(column(out, "x"), (std::vector<double>{1, 4, 7}));
    EXPECT_EQ(column(out, "z"), (std::vector<double>{3, 6, 9}));
}
