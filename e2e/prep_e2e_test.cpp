// SPDX-License-Identifier: BSD-3-Clause
// quorvel-prep end to end: varied real files (written with PCL's writers,
// PCD and PLY, and a big-endian PLY file by hand) go through the real
// converter, and the real viewer shows the result on
// an X server of the test's own. The first frame must show the cloud:
// the points where a model of the viewer puts them, nearly all of them
// inside the window, around its centre, upright, the up axis told by the
// file alone.
#include <X11/keysym.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <fstream>
#include <functional>
#include <sstream>

#include <pcl/PolygonMesh.h>
#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>

#include "run_program.h"
#include "sample_clouds.h"
#include "viewer_case.h"

struct Box {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    void add(double x, double y)
    {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
};

static std::ostream &operator<<(std::ostream &o, const Box &b)
{
    return o << "(" << b.x0 << ", " << b.y0 << ") to (" << b.x1 << ", " << b.y1 << ")";
}

static Box litBox(const Frame &f)
{
    Box b;
    for (int y = 0; y < f.height; y++)
        for (int x = 0; x < f.width; x++)
            if (f.at(x, y) != 0 && f.at(x, y) != Frame::unknown)
                b.add(x, y);
    return b;
}

static bool litNear(const Frame &f, double x, double y)
{
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            int px = (int)floor(x) + dx, py = (int)floor(y) + dy;
            if (f.inside(px, py) && f.at(px, py) != 0)
                return true;
        }
    return false;
}

// The sample's finite points, in order, as the converter keeps them:
// x y z, or X Y Z when there is no x.
static std::vector<Vec3> finitePoints(const pcl::PCLPointCloud2 &c)
{
    bool lower = std::any_of(c.fields.begin(), c.fields.end(),
                             [](const pcl::PCLPointField &f) { return f.name == "x"; });
    const pcl::PCLPointField &x = fieldNamed(c, lower ? "x" : "X"),
                             &y = fieldNamed(c, lower ? "y" : "Y"),
                             &z = fieldNamed(c, lower ? "z" : "Z");
    std::vector<Vec3> points;
    for (size_t i = 0; i < (size_t)c.width * c.height; i++) {
        Vec3 p = {getValue(c, i, x), getValue(c, i, y), getValue(c, i, z)};
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
            points.push_back(p);
    }
    return points;
}

static double along(const Vec3 &p, const std::string &up)
{
    double v = up[1] == 'x' ? p.x : up[1] == 'y' ? p.y : p.z;
    return up[0] == '-' ? -v : v;
}

// ---- PLY files ----

typedef std::function<bool(const std::string &path, const pcl::PCLPointCloud2 &cloud)> PlyWriter;

struct PlySample {
    Sample sample;
    PlyWriter write;
    const char *file = "in.ply";  // what the converter is given
};

// PCL's writer, binary: a packed rgb goes out as red green blue bytes.
static bool pclBinaryPly(const std::string &path, const pcl::PCLPointCloud2 &cloud)
{
    return pcl::PLYWriter().writeBinary(path, cloud) == 0;
}

// PCL's ascii mesh writer: the vertices, then a face element of triangles.
static bool pclAsciiMesh(const std::string &path, const pcl::PCLPointCloud2 &cloud)
{
    pcl::PolygonMesh mesh;
    mesh.cloud = cloud;
    for (int i = 0; i + 2 < (int)cloud.width; i += 3) {
        pcl::Vertices face;
        face.vertices = {i, i + 1, i + 2};
        mesh.polygons.push_back(face);
    }
    return pcl::io::savePLYFile(path, mesh) == 0;
}

static const char *plyType(uint8_t datatype)
{
    typedef pcl::PCLPointField F;
    switch (datatype) {
    case F::INT8: return "char";
    case F::UINT8: return "uchar";
    case F::INT16: return "short";
    case F::UINT16: return "ushort";
    case F::INT32: return "int";
    case F::UINT32: return "uint";
    case F::FLOAT32: return "float";
    default: return "double";
    }
}

// By hand: binary big-endian, a face element of lists before the vertices.
static bool bigEndianFacesFirst(const std::string &path, const pcl::PCLPointCloud2 &cloud)
{
    const uint32_t faces = cloud.width / 3;
    std::string head = "ply\nformat binary_big_endian 1.0\ncomment by hand\nelement face " +
                       std::to_string(faces) + "\nproperty list uchar uint vertex_indices\n" +
                       "element vertex " + std::to_string(cloud.width) + "\n";
    for (const pcl::PCLPointField &f : cloud.fields)
        head += std::string("property ") + plyType(f.datatype) + " " + f.name + "\n";
    std::ofstream out(path, std::ios::binary);
    out << head << "end_header\n";
    for (uint32_t i = 0; i < faces; i++) {
        out.put(3);
        for (uint32_t k = 0; k < 3; k++) {
            uint32_t id = __builtin_bswap32(3 * i + k);
            out.write((const char *)&id, 4);
        }
    }
    for (size_t i = 0; i < cloud.width; i++)
        for (const pcl::PCLPointField &f : cloud.fields) {
            const uint8_t *p = &cloud.data[i * cloud.point_step + f.offset];
            std::string v(p, p + pcl::getFieldSize(f.datatype));
            std::reverse(v.begin(), v.end());
            out << v;
        }
    return (bool)out;
}

// By hand, as tools that write PCD from LAS or SLAM data do: ascii values
// separated by commas, and WIDTH 0 and HEIGHT 0 with the count in POINTS.
static bool commasWithoutWidth(const std::string &path, const pcl::PCLPointCloud2 &cloud)
{
    std::ofstream out(path);
    out << "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS";
    for (const pcl::PCLPointField &f : cloud.fields)
        out << ' ' << f.name;
    out << "\nSIZE 4 4 4 4\nTYPE F F F F\nCOUNT 1 1 1 1\nWIDTH 0\nHEIGHT 0\nPOINTS " << cloud.width
        << "\nDATA ascii\n";
    out.precision(9);
    for (size_t i = 0; i < cloud.width; i++)
        for (size_t k = 0; k < cloud.fields.size(); k++)
            out << getValue(cloud, i, cloud.fields[k]) << (k + 1 < cloud.fields.size() ? ", " : "\n");
    return (bool)out;
}

// Colour and the colour map from PLY files as scanners and mesh tools write them,
// and PCD files as some other tools write them.
static std::vector<PlySample> plySamples()
{
    typedef pcl::PCLPointField F;
    std::vector<Sample> pcd = varietySamples();
    auto named = [&](const std::string &name) {
        return *std::find_if(pcd.begin(), pcd.end(), [&](const Sample &s) { return s.name == name; });
    };
    const double sensor[3] = {0, 0, 0};
    std::vector<ScanPoint> scan = streetScan(20000, sensor, 0);
    pcl::PCLPointCloud2 c = sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1},
                                         {"z", F::FLOAT32, 1}, {"intensity", F::FLOAT32, 1},
                                         {"rgb", F::FLOAT32, 1}},
                                        (uint32_t)scan.size(), 1);
    for (size_t i = 0; i < scan.size(); i++) {
        const double v[4] = {scan[i].x, scan[i].y, scan[i].z, scan[i].intensity};
        for (int k = 0; k < 4; k++)
            setValue(c, i, c.fields[k], v[k]);
        uint32_t rgb = (uint32_t)(scan[i].intensity * 0x10101) | (uint32_t)(i % 2 ? 0x800000 : 0x80);
        memcpy(&c.data[i * c.point_step + c.fields[4].offset], &rgb, 4);
    }
    Sample mesh = named("normals_curvature");
    mesh.name = "ply_ascii_mesh_normals";
    Sample survey = named("survey_doubles_huge_coordinates");
    survey.name = "ply_big_endian_doubles_faces_first";
    pcl::PCLPointCloud2 grey = sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1},
                                            {"z", F::FLOAT32, 1}, {"intensity", F::FLOAT32, 1}},
                                           (uint32_t)scan.size(), 1);
    for (size_t i = 0; i < scan.size(); i++)
        for (int k = 0; k < 4; k++)
            setValue(grey, i, grey.fields[k], k == 0 ? scan[i].x : k == 1 ? scan[i].y : k == 2 ? scan[i].z : scan[i].intensity);
    return {{{"ply_binary_scan_colour", c, "+z", ""}, pclBinaryPly},
            {mesh, pclAsciiMesh},
            {survey, bigEndianFacesFirst},
            {{"pcd_ascii_commas_width_0", grey, "+z", ""}, commasWithoutWidth, "in.pcd"}};
}

struct PrepCase {
    size_t sample;
    bool colour;
    bool ply;
    const char *name;  // the sample's, which the case checks: the cases are
                       // listed without making the samples, at start-up
};

// The samples' names in order, so that listing the cases makes no cloud.
const char *const kPcdSamples[] = {"lidar_intensity", "lidar_ring_time_far_away", "survey_doubles_huge_coordinates",
                                   "normals_curvature", "int16_millimetres_uint16_intensity",
                                   "int8_uint64_int64_coordinates", "padding_after_xyz_y_down",
                                   "organised_camera_nan_rgb", "colour_rgba_far",
                                   "las_upper_xyz_red_green_blue_16_bit", "upper_xyz_8_bit_values_in_16_bit_fields",
                                   "red_green_blue_alpha_8_bit"};
const char *const kPlySamples[] = {"ply_binary_scan_colour", "ply_ascii_mesh_normals",
                                   "ply_big_endian_doubles_faces_first", "pcd_ascii_commas_width_0"};

class PrepShown : public ViewerTable<PrepCase> {};

TEST_P(PrepShown, FirstFrameShowsTheWholeCloudUprightAroundTheCentre)
{
    static const std::vector<Sample> samples = varietySamples();
    static const std::vector<PlySample> plys = plySamples();
    const bool ply = GetParam().ply;
    ASSERT_EQ(ply ? plys.size() : samples.size(), ply ? std::size(kPlySamples) : std::size(kPcdSamples))
        << "a sample added or taken away: its name goes in the list";
    const Sample &s = ply ? plys[GetParam().sample].sample : samples[GetParam().sample];
    ASSERT_EQ(s.name, GetParam().name) << "the list of names is not the samples' order";
    bool colour = GetParam().colour;
    Mode mode = colour ? Mode::colour : Mode::plain;
    static const char *const encodings[] = {"binary", "binary_compressed", "ascii"};
    const std::string inFile = path(ply ? plys[GetParam().sample].file : "in.pcd");
    if (ply) {
        ASSERT_TRUE(plys[GetParam().sample].write(inFile, s.cloud));
    } else {
        ASSERT_TRUE(writeSample(inFile, s.cloud, encodings[GetParam().sample % 3]));
    }

    // No --up: the converter tells the sample's up axis from the file.
    std::vector<std::string> prep = {QUORVEL_PREP_BIN, "--fit"};
    std::string colourOption = colour ? s.colourOption : "--no-colour";
    if (!colourOption.empty())
        prep.push_back(colourOption);
    prep.insert(prep.end(), {inFile, path("out.pcd")});
    RunResult converted = runProgram(prep);
    ASSERT_EQ(converted.status(), 0) << converted << converted.out;
    EXPECT_NE(converted.out.find("; up " + s.up + " ("), std::string::npos) << converted.out;

    // What the converter wrote, read back by PCL as the viewer reads it.
    pcl::PCLPointCloud2 out;
    ASSERT_EQ(pcl::PCDReader().read(path("out.pcd"), out), 0);
    ASSERT_EQ(pcl::getFieldsList(out), colour ? "x y z rgb" : "x y z");
    std::vector<Vec3> in = finitePoints(s.cloud);
    const size_t n = (size_t)out.width * out.height;
    ASSERT_EQ(n, in.size());
    std::vector<CloudPoint> points(n);
    for (size_t i = 0; i < n; i++)
        memcpy(&points[i], &out.data[i * out.point_step], out.point_step);

    ASSERT_NO_FATAL_FAILURE(show({"out.pcd"}));
    std::ostringstream fields;
    fields << "with the following fields: " << (colour ? "x y z rgb" : "x y z") << "\n";
    EXPECT_NE(run->output().find(fields.str()), std::string::npos) << run->output();

    // The model: where each point lands, and all that is drawn.
    const View view;
    Box model, drawn;
    size_t inside = 0;
    std::vector<Spot> spots(n);
    for (size_t i = 0; i < n; i++) {
        const CloudPoint &p = points[i];
        spots[i] = project(toEye({p.x, p.y, p.z}, mode, view), view);
        model.add(spots[i].x, spots[i].y);
        inside += spots[i].x >= 0 && spots[i].x < 800 && spots[i].y >= 0 && spots[i].y < 600;
    }
    for (const Mark &m : expectedScene({}, mode, view)) {
        Spot a = project(m.a, view), b = project(m.b, view);
        drawn.add(a.x, a.y);
        drawn.add(b.x, b.y);
    }
    drawn.add(model.x0, model.y0);
    drawn.add(model.x1, model.y1);
    EXPECT_GE(inside, n * 99 / 100) << "points outside the window";
    EXPECT_NEAR((model.x0 + model.x1) / 2, 400, 0.2 * 800) << model;
    EXPECT_NEAR((model.y0 + model.y1) / 2, 300, 0.2 * 600) << model;
    EXPECT_TRUE(model.x1 - model.x0 > 0.5 * 800 || model.y1 - model.y0 > 0.5 * 600)
        << "the cloud is small in the window: " << model;

    // The frame agrees: lit where the model puts the points, nothing lit
    // beyond what is drawn, nothing cut off at the window's edges.
    size_t seen = 0, looked = 0;
    for (size_t i = 0; i < n; i += std::max<size_t>(1, n / 500), looked++)
        seen += litNear(first, spots[i].x, spots[i].y);
    EXPECT_GE(seen, looked * 95 / 100) << "of " << looked << " points looked at";
    Box lit = litBox(first);
    EXPECT_NEAR(lit.x0, std::max(0.0, drawn.x0), 3) << "lit " << lit << ", drawn " << drawn;
    EXPECT_NEAR(lit.x1, std::min(799.0, drawn.x1), 3) << "lit " << lit << ", drawn " << drawn;
    EXPECT_NEAR(lit.y0, std::max(0.0, drawn.y0), 3) << "lit " << lit << ", drawn " << drawn;
    EXPECT_NEAR(lit.y1, std::min(599.0, drawn.y1), 3) << "lit " << lit << ", drawn " << drawn;
    EXPECT_TRUE(lit.x0 > 0 && lit.y0 > 0 && lit.x1 < 799 && lit.y1 < 599) << "lit " << lit;

    // Upright: the highest tenth of the points along the named up axis
    // lies above the lowest tenth in the window.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; i++)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return along(in[a], s.up) < along(in[b], s.up); });
    double low = 0, high = 0;
    for (size_t k = 0; k < n / 10; k++) {
        low += spots[order[k]].y;
        high += spots[order[n - 1 - k]].y;
    }
    EXPECT_LT(high / (n / 10), low / (n / 10) - 20) << "the top is not above the bottom";
    ASSERT_NO_FATAL_FAILURE(quitWith(XK_Escape));
}

static std::vector<PrepCase> allCases()
{
    std::vector<PrepCase> cases;
    for (size_t i = 0; i < std::size(kPcdSamples); i++)
        for (bool colour : {false, true})
            cases.push_back({i, colour, false, kPcdSamples[i]});
    for (size_t i = 0; i < std::size(kPlySamples); i++)
        for (bool colour : {false, true})
            cases.push_back({i, colour, true, kPlySamples[i]});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Prep, PrepShown, ::testing::ValuesIn(allCases()), [](const auto &info) {
    return std::string(info.param.name) + (info.param.colour ? "_colour" : "_plain");
});

// A room with 1% far stray returns, converted with --fit and shown: in
// the viewer's first frame the room spans at least 60% of the window
// across or high, lit where the model puts it, and the summary counts
// the strays left outside.
class FarStrays : public ViewerCase {};

TEST_F(FarStrays, LeaveTheRoomFillingTheViewersFirstFrame)
{
    ASSERT_TRUE(writeSample(path("room.pcd"), roomWithStrays(true), "binary"));
    RunResult converted = runProgram({QUORVEL_PREP_BIN, "--fit", path("room.pcd"), path("out.pcd")});
    ASSERT_EQ(converted.status(), 0) << converted << converted.out;
    EXPECT_NE(converted.out.find("far points outside the first frame"), std::string::npos) << converted.out;
    pcl::PCLPointCloud2 out;
    ASSERT_EQ(pcl::PCDReader().read(path("out.pcd"), out), 0);
    ASSERT_EQ(pcl::getFieldsList(out), "x y z rgb");
    ASSERT_NO_FATAL_FAILURE(show({"out.pcd"}));

    const View view;
    Box room;
    size_t seen = 0, looked = 0;
    for (size_t i = 0; i < kRoomPoints; i++) {
        float p[3];
        memcpy(p, &out.data[i * out.point_step], sizeof p);
        const Spot s = project(toEye({p[0], p[1], p[2]}, Mode::colour, view), view);
        room.add(s.x, s.y);
        if (i % 20 == 0)
            seen += litNear(first, s.x, s.y), looked++;
    }
    EXPECT_TRUE(room.x1 - room.x0 >= 0.6 * 800 || room.y1 - room.y0 >= 0.6 * 600) << room;
    EXPECT_TRUE(room.x0 >= 0 && room.x1 < 800 && room.y0 >= 0 && room.y1 < 600) << room;
    EXPECT_GE(seen, looked * 95 / 100) << "of " << looked << " points of the room looked at";
    ASSERT_NO_FATAL_FAILURE(quitWith(XK_Escape));
}
