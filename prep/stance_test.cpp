// SPDX-License-Identifier: BSD-3-Clause
// The up axis chosen from what the file says, and the first frame each
// kind of data is shown in.
#include "prep_test_support.h"

// ---- the up axis chosen from what the file says ----

// n points evenly over a sphere of radius r about c, squashed by s along
// each axis.
static std::vector<std::vector<double>> ellipsoid(size_t n, const double c[3], double r,
                                                  const double s[3])
{
    std::vector<std::vector<double>> p;
    for (size_t i = 0; i < n; i++) {
        double z = 1 - 2 * (i + 0.5) / (double)n, rho = sqrt(1 - z * z), a = 2.39996323 * (double)i;
        const double u[3] = {rho * cos(a), z, rho * sin(a)};
        std::vector<double> q(3);
        for (int k = 0; k < 3; k++)
            q[k] = c[k] + r * s[k] * u[k];
        p.push_back(q);
    }
    return p;
}

static std::vector<std::vector<double>> sphere()
{
    const double c[3] = {0.3, -0.2, 0.1}, s[3] = {1, 1, 1};
    return ellipsoid(4000, c, 1, s);
}

// A scanned animal as a PLY file holds it, y up: a round body and a head
// ahead and above, no flat side to stand on.
static std::vector<std::vector<double>> bunnyBlob()
{
    const double body[3] = {0, 0, 0}, bodyShape[3] = {1, 0.8, 0.7};
    const double head[3] = {0.6, 0.75, 0}, round[3] = {1, 1, 1};
    std::vector<std::vector<double>> p = ellipsoid(4000, body, 1, bodyShape),
                                     h = ellipsoid(1000, head, 0.35, round);
    p.insert(p.end(), h.begin(), h.end());
    return p;
}

// An airborne tile, 300 by 300 in survey coordinates: ground with its
// small rises, and the roofs of houses 4 to 12 above it; upside down
// when flipped.
static std::vector<std::vector<double>> airborneTile(bool flipped)
{
    std::vector<std::vector<double>> p;
    for (int i = 0; i < 150; i++)
        for (int j = 0; j < 150; j++) {
            double x = 2.0 * i, y = 2.0 * j, z = 0.5 * sin(x / 40) + 0.3 * cos(y / 25);
            bool roof = (i / 10) % 3 == 1 && (j / 10) % 3 == 1;
            if (roof)
                z += 4 + (i / 30 + j / 30) % 9;
            p.push_back({451000 + x, 5412000 + y, 230 + (flipped ? -z : z)});
        }
    return p;
}

// The street scan's points, without the fields that came with them.
static std::vector<std::vector<double>> streetPoints()
{
    const double at[3] = {0, 0, 0};
    std::vector<std::vector<double>> p;
    for (const ScanPoint &s : streetScan(20000, at, 0))
        p.push_back({s.x, s.y, s.z});
    return p;
}

// A depth camera's view: a wall 3 ahead, a ball before it; rows of 80.
static std::vector<std::vector<double>> depthView()
{
    std::vector<std::vector<double>> p;
    for (int r = 0; r < 60; r++)
        for (int c = 0; c < 80; c++) {
            double dx = (c - 40) / 40.0 * 0.6, dy = (r - 30) / 30.0 * 0.45;
            double depth = hypot(dx, dy + 0.1) < 0.2 ? 2 : 3;
            p.push_back({dx * depth, dy * depth, depth});
        }
    return p;
}

// A depth camera's frame without colour is coloured by depth: the ball
// before the wall takes another colour than the wall beside it, at the
// same height; a frame at negative z by its depth along -z.
TEST_F(Prep, ACameraFrameWithoutColourIsColouredByDepth)
{
    for (bool negative : {false, true}) {
        SCOPED_TRACE(negative ? "at negative z" : "at positive z");
        std::vector<std::vector<double>> p = depthView();
        pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT32), 80, 60);
        for (size_t i = 0; i < p.size(); i++)
            for (int k = 0; k < 3; k++)
                setValue(cloud, i, cloud.fields[k], negative && k > 0 ? -p[i][k] : p[i][k]);
        PrepReport r;
        pcl::PCLPointCloud2 out = prepare(cloud, PrepOptions(), &r);
        const std::string line = summaryLine(r);
        EXPECT_NE(line.find(negative ? "colour map from depth -z" : "colour map from depth z"), std::string::npos)
            << line;
        // Row 30, the ball's middle: the ball at column 40, the wall at 5.
        const size_t ball = 30 * 80 + 40, wall = 30 * 80 + 5;
        ASSERT_EQ(p[ball][2], 2.0);
        ASSERT_EQ(p[wall][2], 3.0);
        EXPECT_NE(colourAt(out, ball), colourAt(out, wall));
    }
}

// Nothing tells which way is up: the first frame shows the axes as the
// plain viewer does, y up (and x across the same way), in the colour mode
// the conversion's colour map puts the viewer in (which turns a cloud
// half about z) as in the plain one: a y-up model stored as x y z comes up
// upright, not upside down.
TEST_F(Prep, WithNothingToTellTheFirstFrameShowsTheAxesAsThePlainViewer)
{
    double across[2];
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "coloured by height" : "no colour");
        std::vector<std::vector<double>> p = sphere();
        p[0] = {0.3, -0.2, 0.1}, p[1] = {0.5, -0.2, 0.1}, p[2] = {0.3, 0, 0.1};  // the middle, right, up
        pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT32), (uint32_t)p.size(), 1);
        for (size_t i = 0; i < p.size(); i++)
            for (int k = 0; k < 3; k++)
                setValue(cloud, i, cloud.fields[k], p[i][k]);
        PrepOptions o;
        o.fit = true;
        o.colour = colour;
        PrepReport r;
        pcl::PCLPointCloud2 out = prepare(cloud, o, &r);
        ASSERT_EQ(r.up, 0) << summaryLine(r);
        double w[3][2];
        for (int i = 0; i < 3; i++) {
            double e[3];
            toEye(pointAt(out, i), colour, e);
            ASSERT_TRUE(toWindow(e, &w[i][0], &w[i][1]));
        }
        EXPECT_LT(w[2][1], w[0][1] - 5) << "y up (window rows grow downwards)";
        across[colour] = w[1][0] - w[0][0];
        EXPECT_GT(fabs(across[colour]), 5) << "x across the window";
    }
    EXPECT_EQ(across[0] > 0, across[1] > 0) << "x across the same way in both modes";
}

enum class Written { pcd, ply, las };

static const double kStep = 0.05;

struct UpFileCase {
    const char *name;
    std::vector<std::vector<double>> (*points)();
    std::vector<SampleField> more;  // after x y z, each set to the point's number
    uint32_t rows;                  // > 1: organised, in rows of width points / rows
    Written as;
    int up, ahead;
    const char *why;  // the summary's up clause
};

class UpFromFile : public Prep, public ::testing::WithParamInterface<UpFileCase> {
protected:
    // The case's cloud written as its file, read back through the reader
    // every program shares, which reports the format.
    pcl::PCLPointCloud2 written(const UpFileCase &c, CloudFormat *format)
    {
        std::vector<std::vector<double>> p = c.points();
        // The middle of the cloud's box, and small steps from it along x,
        // y and z, as its first points: they show where the axes go,
        // about the window's centre, where --fit puts that middle.
        std::vector<double> lo = p[0], hi = p[0];
        for (const std::vector<double> &q : p)
            for (int k = 0; k < 3; k++)
                lo[k] = std::min(lo[k], q[k]), hi[k] = std::max(hi[k], q[k]);
        for (size_t k = 0; k < 4; k++) {
            for (int j = 0; j < 3; j++)
                p[k][j] = 0.5 * lo[j] + 0.5 * hi[j];
            if (k > 0)
                p[k][k - 1] += kStep;
        }
        const uint32_t rows = std::max(c.rows, 1u), width = (uint32_t)p.size() / rows;
        std::string file = path(c.as == Written::las ? "in.las" : c.as == Written::ply ? "in.ply" : "in.pcd");
        if (c.as == Written::las) {
            LasFile f;
            f.offset[0] = 451000, f.offset[1] = 5412000, f.offset[2] = 200;
            std::vector<LasPoint> points(p.size());
            for (size_t i = 0; i < p.size(); i++) {
                points[i] = LasPoint();
                points[i].x = (int32_t)lround((p[i][0] - f.offset[0]) / f.scale[0]);
                points[i].y = (int32_t)lround((p[i][1] - f.offset[1]) / f.scale[1]);
                points[i].z = (int32_t)lround((p[i][2] - f.offset[2]) / f.scale[2]);
            }
            makeFile("in.las", lasBytes(f, points));
        } else {
            pcl::PCLPointCloud2 cloud = sampleCloud(xyz(F::FLOAT64, c.more), width, rows);
            for (size_t i = 0; i < (size_t)width * rows; i++)
                for (size_t k = 0; k < cloud.fields.size(); k++)
                    setValue(cloud, i, cloud.fields[k], k < 3 ? p[i][k] : (double)(i % 64));
            if (c.as == Written::ply)
                EXPECT_EQ(pcl::PLYWriter().writeBinary(file, cloud), 0);
            else
                EXPECT_TRUE(writeSample(file, cloud, "binary"));
        }
        pcl::PCLPointCloud2 in;
        std::string why, warning;
        EXPECT_TRUE(readCloudInput(file, in, &why, &warning, format)) << why;
        return in;
    }
};

TEST_P(UpFromFile, IsTheOneItsKindOfDataHas)
{
    const UpFileCase &c = GetParam();
    PrepOptions o;
    pcl::PCLPointCloud2 in = written(c, &o.format);
    EXPECT_EQ(o.format, c.as == Written::las ? CloudFormat::las
                        : c.as == Written::ply ? CloudFormat::ply : CloudFormat::pcd);
    PrepReport r;
    prepare(in, o, &r);
    EXPECT_EQ(r.up, c.up);
    if (c.up != 0) {
        EXPECT_EQ(r.ahead, c.ahead);
    }
    EXPECT_FALSE(r.upGiven);
    const std::string line = summaryLine(r);
    EXPECT_NE(line.find(std::string("; ") + c.why), std::string::npos) << line;
    // --up names another axis, and the file's reason is no longer given.
    o.up = c.up == 2 ? 3 : 2;
    prepare(in, o, &r);
    EXPECT_EQ(r.up, o.up);
    EXPECT_TRUE(r.upGiven);
    EXPECT_NE(summaryLine(r).find(std::string("; up ") + (o.up == 2 ? "+y" : "+z") + " (--up)"),
              std::string::npos)
        << summaryLine(r);
}

static const std::vector<SampleField> kIntensity = {{"intensity", F::FLOAT32, 1}};

INSTANTIATE_TEST_SUITE_P(
    Prep, UpFromFile,
    ::testing::Values(
        UpFileCase{"lidar_frame_with_ring", streetPoints,
                   {{"intensity", F::FLOAT32, 1}, {"ring", F::UINT16, 1}}, 1, Written::pcd, 3, 1,
                   "up +z (a LiDAR frame with ring and intensity), looked down on by 45 degrees"},
        // The ring comes before the rows: an organised spinning LiDAR.
        UpFileCase{"organised_lidar_with_ring", sphere, {{"ring", F::UINT8, 1}}, 40, Written::pcd,
                   3, 1, "up +z (a LiDAR frame with ring)"},
        UpFileCase{"lidar_frame_with_point_times", sphere, {{"t", F::FLOAT64, 1}}, 1, Written::pcd,
                   3, 1, "up +z (a LiDAR frame with t)"},
        UpFileCase{"lidar_frame_x_y_z_intensity", streetPoints, kIntensity, 1, Written::pcd, 3, 1,
                   "up +z (its ground low in z), looked down on by 45 degrees"},
        UpFileCase{"airborne_tile", [] { return airborneTile(false); }, kIntensity, 1,
                   Written::pcd, 3, 2, "up +z (a flat cloud, its ground low in z), looked down on by 60 degrees"},
        UpFileCase{"airborne_tile_upside_down", [] { return airborneTile(true); }, {}, 1,
                   Written::pcd, -3, 2, "up -z (a flat cloud, its ground high in z)"},
        // A LAS file is survey data whatever its shape.
        UpFileCase{"las_file", sphere, {}, 1, Written::las, 3, 2,
                   "up +z (a LAS file), looked down on by 60 degrees"},
        UpFileCase{"survey_returns", sphere, {{"NumberOfReturns", F::UINT8, 1}}, 1, Written::pcd,
                   3, 2, "up +z (survey data with NumberOfReturns)"},
        UpFileCase{"depth_camera_frame", depthView, {{"rgb", F::FLOAT32, 1}}, 60, Written::pcd, -2,
                   3, "up -y (an organised cloud, a depth camera's frame)"},
        // A camera that looks along -z: seen from its side, y up.
        UpFileCase{"depth_camera_frame_at_negative_z", [] {
                       std::vector<std::vector<double>> p = depthView();
                       for (std::vector<double> &q : p)
                           q[1] = -q[1], q[2] = -q[2];
                       return p;
                   }, {{"rgb", F::FLOAT32, 1}}, 60, Written::pcd, 2, -3,
                   "up +y (an organised cloud, a depth camera's frame looking along -z)"},
        // A hilly survey patch in UTM, neither flat nor with a ground: its
        // eastings and northings tell.
        UpFileCase{"utm_patch_of_hills", [] {
                       std::vector<std::vector<double>> p;
                       for (int i = 0; i < 100; i++)
                           for (int j = 0; j < 100; j++)
                               p.push_back({512000 + 2.0 * i, 5403000 + 2.0 * j,
                                            150 + 50 * sin(i * 0.07) * cos(j * 0.05)});
                       return p;
                   }, {}, 1, Written::pcd, 3, 2,
                   "up +z (map coordinates, x and y far from the origin), looked down on by 60 degrees"},
        // A room of 6 x 5 x 2.5 scanned from within: walls, a floor, and a
        // ceiling too dense for the floor to count as a ground alone.
        UpFileCase{"room_scan", [] {
                       std::vector<std::vector<double>> p;
                       for (int i = 0; i <= 60; i++)
                           for (int j = 0; j <= 50; j++) {
                               p.push_back({0.1 * i, 0.1 * j, 0});
                               if ((i * 51 + j) % 10 < 7)
                                   p.push_back({0.1 * i, 0.1 * j, 2.5});
                           }
                       for (int i = 0; i <= 60; i++)
                           for (int h = 1; h < 25; h++) {
                               p.push_back({0.1 * i, 0, 0.1 * h});
                               p.push_back({0.1 * i, 5, 0.1 * h});
                           }
                       return p;
                   }, {}, 1, Written::pcd, 3, 1, "up +z (its smallest extent along z, a floor low in z)"},
        UpFileCase{"ply_bunny_y_up", bunnyBlob, kIntensity, 1, Written::ply, 2, -3,
                   "up +y (a PLY file, a scanned model)"},
        // The same in a PCD file says nothing, nor does a sphere.
        UpFileCase{"pcd_bunny", bunnyBlob, kIntensity, 1, Written::pcd, 0, 0,
                   "the axes as they are (nothing in the file tells which way is up)"},
        UpFileCase{"ambiguous_sphere", sphere, {}, 1, Written::pcd, 0, 0,
                   "the axes as they are (nothing in the file tells which way is up)"},
        // A PLY file of ground is taken as the ground it is.
        UpFileCase{"ply_terrain", [] { return airborneTile(false); }, {}, 1, Written::ply, 3, 2,
                   "up +z (a flat cloud, its ground low in z)"}),
    [](const auto &info) { return std::string(info.param.name); });

// The clouds the other tests and the README use, each with the axis that
// is up in it: the file tells it without --up.
TEST_F(Prep, VarietySamplesComeUpAsTheyAre)
{
    for (const Sample &s : varietySamples()) {
        PrepOptions o;
        PrepReport r;
        prepare(s.cloud, o, &r);
        std::string up = r.up == 0 ? "none" : std::string(r.up > 0 ? "+" : "-") + "xyz"[abs(r.up) - 1];
        EXPECT_EQ(up, s.up) << s.name << ": " << summaryLine(r);
    }
}

// ---- the first frame each kind of data is shown in ----

// Which way a data axis shows in the first frame: right (or left), up (or
// down) on the screen, 0 neither way, 2 either.
struct ScreenStep {
    int right, up;
};

struct KindViewCase {
    const char *name;
    UpFileCase file;
    double tilt;            // --tilt, or NaN
    ScreenStep step[3];     // of +x, +y, +z
    double downLo, downHi;  // how far the view looks down on the z = 0 plane, or NaN
};

class KindView : public Prep, public ::testing::WithParamInterface<std::tuple<KindViewCase, bool>> {};

// A step's way on the screen; a part under a tenth of the step's length
// in pixels is neither way.
static int way(double d, double length)
{
    return fabs(d) < 0.1 * length ? 0 : d > 0 ? 1 : -1;
}

// The case's file, converted with --fit as --show does; its first point
// and the steps from it along the axes, placed by the model of the first
// frame.
TEST_P(KindView, ShowsTheDataAsItsKindIsSeen)
{
    const KindViewCase &c = std::get<0>(GetParam());
    const bool colour = std::get<1>(GetParam());
    struct Reader : UpFromFile {
        void TestBody() override {}
        using UpFromFile::written;
    };
    Reader reader;
    PrepOptions o;
    pcl::PCLPointCloud2 in = reader.written(c.file, &o.format);
    o.colour = colour;
    o.tilt = c.tilt;
    o.fit = true;
    PrepReport r;
    pcl::PCLPointCloud2 out = prepare(in, o, &r);
    ASSERT_EQ(r.up, c.file.up) << summaryLine(r);
    ASSERT_EQ(pcl::getFieldsList(out).find("rgb") != std::string::npos, colour);
    double origin[3], w0[2];
    toEye(pointAt(out, 0), colour, origin);
    ASSERT_TRUE(toWindow(origin, &w0[0], &w0[1]));
    double axis[3][3];
    for (int k = 0; k < 3; k++) {
        double e[3], w[2];
        toEye(pointAt(out, k + 1), colour, e);
        ASSERT_TRUE(toWindow(e, &w[0], &w[1]));
        for (int j = 0; j < 3; j++)
            axis[k][j] = e[j] - origin[j];
        double dx = w[0] - w0[0], dy = w0[1] - w[1], length = hypot(dx, dy);
        SCOPED_TRACE(std::string("+") + "xyz"[k] + ", " + summaryLine(r));
        if (c.step[k].right != 2) {
            EXPECT_EQ(way(dx, length), c.step[k].right) << dx << ", " << dy << " pixels";
        }
        if (c.step[k].up != 2) {
            EXPECT_EQ(way(dy, length), c.step[k].up) << dx << ", " << dy << " pixels";
        }
    }
    // Turned, never mirrored.
    const double *a = axis[0], *b = axis[1], *z = axis[2];
    EXPECT_GT(a[0] * (b[1] * z[2] - b[2] * z[1]) - a[1] * (b[0] * z[2] - b[2] * z[0]) +
                  a[2] * (b[0] * z[1] - b[1] * z[0]), 0);
    if (!std::isnan(c.downLo)) {
        // Seen from above: the eye, at the eye space's origin, on the +z
        // side of the ground through the box's middle; the view, along -z
        // of eye space, down onto it by the angle asked.
        double n = sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        EXPECT_GT(-(origin[0] * z[0] + origin[1] * z[1] + origin[2] * z[2]), 0) << "seen from below";
        double down = asin(z[2] / n) * 180 / M_PI;
        // The floats of the output hold the angle to a few thousandths.
        EXPECT_GE(down, c.downLo - 1e-3);
        EXPECT_LE(down, c.downHi + 1e-3);
    }
}

static const UpFileCase kLidar = {"", streetPoints, {{"intensity", F::FLOAT32, 1}, {"ring", F::UINT16, 1}},
                                  1, Written::pcd, 3, 1, ""};
static const UpFileCase kTile = {"", [] { return airborneTile(false); }, kIntensity, 1,
                                 Written::pcd, 3, 2, ""};
static const UpFileCase kLas = {"", [] { return airborneTile(false); }, {}, 1, Written::las, 3, 2, ""};
static const UpFileCase kCamera = {"", depthView, {{"rgb", F::FLOAT32, 1}}, 60, Written::pcd, -2, 3, ""};
static const UpFileCase kModel = {"", bunnyBlob, kIntensity, 1, Written::ply, 2, -3, ""};

INSTANTIATE_TEST_SUITE_P(
    Prep, KindView,
    ::testing::Combine(
        ::testing::Values(
            // Looked along x, forward, from above: ahead goes up the
            // screen, y (left) to the left, z up.
            KindViewCase{"lidar_frame", kLidar, NAN, {{0, 1}, {-1, 0}, {0, 1}}, 30, 60},
            KindViewCase{"lidar_frame_straight_down", kLidar, 90, {{0, 1}, {-1, 0}, {2, 2}}, 89.9, 90},
            // Looked at northwards: east to the right, north and z up.
            KindViewCase{"airborne_tile", kTile, NAN, {{1, 0}, {0, 1}, {0, 1}}, 30, 60},
            KindViewCase{"las_file", kLas, NAN, {{1, 0}, {0, 1}, {0, 1}}, 30, 60},
            KindViewCase{"las_file_straight_down", kLas, 90, {{1, 0}, {0, 1}, {2, 2}}, 89.9, 90},
            // As the camera saw it: x right, y down, z straight ahead.
            KindViewCase{"depth_camera", kCamera, NAN, {{1, 0}, {0, -1}, {2, 2}}, NAN, NAN},
            // A model upright, seen from +z: x right, y up.
            KindViewCase{"ply_model", kModel, NAN, {{1, 0}, {0, 1}, {2, 2}}, NAN, NAN}),
        ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_colour" : "_plain");
    });
