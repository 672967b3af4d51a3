// SPDX-License-Identifier: BSD-3-Clause
// The cost of one frame, in the process, on a real 800 x 600 GLUT window:
// the viewer's RenderScene beside the bare loop of the same GL calls and
// beside one glDrawArrays of the same buffer (viewer/, bare/, drawarrays/),
// and the viewer and the bare loop drawn in turns for their ratio (pair/).
// Every frame ends with glFinish, so the time is what the GL stack took.
//
//   frame_bench [benchmark flags] DIR N...
//
// DIR holds plain_N.pcd (x y z) and colour_N.pcd (x y z rgb), binary,
// for every N; each is loaded through the viewer's own loadPCDFile.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include "arcball.h"
#include "bare_frame.h"
#include "quorvel.h"

static bool windowShown;

static void noteShown()
{
    windowShown = true;
}

// The window as the viewer's main makes it, then the first reshape and
// the GL state that main sets.
static void openWindow(int *argc, char **argv)
{
    glutInitWindowSize(800, 600);
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glArcballReset();
    glutCreateWindow("quorvel frame bench");
    glutDisplayFunc(noteShown);
    while (!windowShown)
        glutMainLoopEvent();
    OnSize(800, 600);
    glEnable(GL_DEPTH_TEST);
    depth = initdepth;
}

// Each cloud is loaded once through the viewer's loader, into a record of
// its own, and kept: the benchmarks run in random order, and switching
// clouds then only puts the loader's outputs back in place.
struct LoadedCloud {
    boost::shared_ptr<pcl::PCLPointCloud2> record;
    GLint count;
    float *points;
    int colour;
};

static void useCloud(const std::string &path)
{
    static std::map<std::string, LoadedCloud> loaded;
    auto it = loaded.find(path);
    if (it == loaded.end()) {
        snprintf(dataFileName, PATH_MAX, "%s", path.c_str());
        cloudtmp.reset(new pcl::PCLPointCloud2());
        if (loadPCDFile() < 0) {
            fprintf(stderr, "frame_bench: cannot load %s\n", path.c_str());
            exit(1);
        }
        it = loaded.emplace(path, LoadedCloud{cloudtmp, NoPt3D, ptsData, cloudColor}).first;
    }
    cloudtmp = it->second.record;
    NoPt3D = it->second.count;
    ptsData = it->second.points;
    cloudColor = it->second.colour;
}

static void countPoints(benchmark::State &state)
{
    state.counters["points"] = NoPt3D;
    state.SetItemsProcessed(state.iterations() * (int64_t)NoPt3D);
}

// Times frames of one kind, each finished by glFinish, after a first one
// that warms the caches.
static void timeFrames(benchmark::State &state, const std::string &path, void (*frame)())
{
    useCloud(path);
    frame();
    glFinish();
    for (auto _ : state) {
        frame();
        glFinish();
    }
    countPoints(state);
}

// The two floors, on the loaded cloud.
static void bareOnce()
{
    bareFrame(ptsData, NoPt3D, cloudColor > 0);
}

static void drawArraysOnce()
{
    drawArraysFrame(ptsData, NoPt3D, cloudColor > 0);
}

static void viewerFrame(benchmark::State &state, std::string path)
{
    timeFrames(state, path, RenderScene);
}

static void bareLoop(benchmark::State &state, std::string path)
{
    timeFrames(state, path, bareOnce);
}

static void oneDrawArrays(benchmark::State &state, std::string path)
{
    timeFrames(state, path, drawArraysOnce);
}

static double secondsOf(void (*frame)())
{
    auto start = std::chrono::steady_clock::now();
    frame();
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The viewer's frame and the bare loop's frame, one after the other in
// turns (viewer first, then bare first), so that a change in the
// machine's load between them touches both alike: viewer_over_bare is
// the ratio of their summed times. The time of an iteration is the pair.
static void viewerBesideBare(benchmark::State &state, std::string path)
{
    useCloud(path);
    secondsOf(RenderScene);
    secondsOf(bareOnce);
    double viewer = 0, bare = 0;
    bool viewerFirst = true;
    for (auto _ : state) {
        double v, b;
        if (viewerFirst) {
            v = secondsOf(RenderScene);
            b = secondsOf(bareOnce);
        } else {
            b = secondsOf(bareOnce);
            v = secondsOf(RenderScene);
        }
        viewerFirst = !viewerFirst;
        viewer += v;
        bare += b;
        state.SetIterationTime(v + b);
    }
    state.counters["viewer_over_bare"] = bare > 0 ? viewer / bare : 0;
}

// Names read kind/mode/N; the three kinds of one cloud run one after the
// other, so that a drift in the machine's load touches all three alike.
static void registerFrames(const std::string &dir, const std::vector<std::string> &counts)
{
    for (const std::string &n : counts) {
        for (const char *mode : {"plain", "colour"}) {
            std::string path = dir + "/" + mode + "_" + n + ".pcd";
            std::string tail = std::string("/") + mode + "/" + n;
            for (auto *b : {benchmark::RegisterBenchmark(("viewer" + tail).c_str(), viewerFrame, path),
                            benchmark::RegisterBenchmark(("bare" + tail).c_str(), bareLoop, path),
                            benchmark::RegisterBenchmark(("drawarrays" + tail).c_str(),
                                                         oneDrawArrays, path)})
                b->UseRealTime()->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("pair" + tail).c_str(), viewerBesideBare, path)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    openWindow(&argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: frame_bench [benchmark flags] DIR N...\n");
        return 2;
    }
    printf("GL_RENDERER %s\n", (const char *)glGetString(GL_RENDERER));
    registerFrames(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
