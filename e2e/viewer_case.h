// SPDX-License-Identifier: BSD-3-Clause
// The fixture that every end-to-end case shares: a scratch folder for
// clouds (the viewer's folder too), the X server, and the viewer started
// on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop.h"
#include "scene_model.h"
#include "scratch.h"
#include "viewer_run.h"

extern const char kTitle[];

// An ascii PCD file with one field per entry of `types` ("F4", "U4", "F8").
std::string asciiPcd(const std::vector<std::string> &names, const std::vector<std::string> &types,
                     const std::vector<std::string> &rows);
std::string plainPcd(const std::vector<CloudPoint> &cloud);
std::string colourPcd(const std::vector<CloudPoint> &cloud);

class ViewerCase : public ScratchTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the viewer with these arguments in the scratch folder.
    void start(const std::vector<std::string> &args);
    // Starts it and waits for the window and its first steady frame.
    void show(const std::vector<std::string> &args);
    // Sends a key and waits for the process to end.
    void quitWith(unsigned long keysym, bool shift = false);
    void drag(int button, int x0, int y0, int x1, int y1, int steps);
    void key(unsigned long keysym, bool shift = false);
    // Wait for the window to show this scene, or this very frame, and
    // fail with what differs when it does not come; return the frame seen.
    Frame expectScene(const std::vector<CloudPoint> &cloud, Mode mode, const View &view);
    Frame expectFrame(const Frame &wanted);

    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<ViewerRun> run;
    Window window = 0;
    Frame first;
};

template <class Param>
class ViewerTable : public ViewerCase, public ::testing::WithParamInterface<Param> {};

// The output of a good load, line by line as the viewer prints it.
std::string summary(int points, int width, int height, const std::string &fields);
