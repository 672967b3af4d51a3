// The cost of one frame, in the process, on a real 800 x 600 GLUT window:
// the viewer's RenderScene beside the bare loop of the same GL calls and
// beside one glDrawArrays of the same buffer. Every frame ends with
// glFinish, so the time is what the GL stack took to draw it.
//
//   frame_bench [benchmark flags] DIR N...
//
// DIR holds plain_N.pcd (x y z) and colour_N.pcd (x y z rgb), binary,
// for every N; each is loaded through the viewer's own loadPCDFile.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include "arcball.h"
#include "bare_frame.h"
#include "test_support.h"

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

// Loads path through the viewer's loader unless it is the cloud in place.
static void useCloud(const std::string &path)
{
    if (path == dataFileName)
        return;
    snprintf(dataFileName, PATH_MAX, "%s", path.c_str());
    if (loadPCDFile() < 0) {
        fprintf(stderr, "frame_bench: cannot load %s\n", path.c_str());
        exit(1);
    }
}

static void countPoints(benchmark::State &state)
{
    state.counters["points"] = NoPt3D;
    state.SetItemsProcessed(state.iterations() * (int64_t)NoPt3D);
}

static void viewerFrame(benchmark::State &state, std::string path)
{
    useCloud(path);
    RenderScene();
    glFinish();
    for (auto _ : state) {
        RenderScene();
        glFinish();
    }
    countPoints(state);
}

static void bareLoop(benchmark::State &state, std::string path)
{
    useCloud(path);
    const float *points = ptsData;
    int count = NoPt3D;
    bool colour = cloudColor > 0;
    bareFrame(points, count, colour);
    glFinish();
    for (auto _ : state) {
        bareFrame(points, count, colour);
        glFinish();
    }
    countPoints(state);
}

static void oneDrawArrays(benchmark::State &state, std::string path)
{
    useCloud(path);
    const float *points = ptsData;
    int count = NoPt3D;
    bool colour = cloudColor > 0;
    drawArraysFrame(points, count, colour);
    glFinish();
    for (auto _ : state) {
        drawArraysFrame(points, count, colour);
        glFinish();
    }
    countPoints(state);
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
