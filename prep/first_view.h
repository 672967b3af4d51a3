// SPDX-License-Identifier: BSD-3-Clause
// The viewer's first frame, which --fit and --up place the cloud for. The
// viewer fixes it in viewer/quorvel.cpp: the fixed settings initdepth,
// width, angle1 and angle2 at its top, glutInitWindowSize in openWindow,
// gluPerspective in OnSize and the turns of RenderScene. It is stated
// once here for the converter and its tests; first_view_test.cpp holds
// it to the viewer's globals.
#pragma once

// The window as glutInitWindowSize opens it; the global width is its width.
constexpr int kViewWidth = 800, kViewHeight = 600;

// gluPerspective(45.0, aspect, 1.0, 100.0): the vertical field of view in
// degrees and the near and far planes' distances from the eye.
constexpr double kFieldOfView = 45.0, kNearPlane = 1.0, kFarPlane = 100.0;

// -initdepth: how far ahead of the eye the arcball turns the scene.
constexpr double kViewDistance = 3.0;

// RenderScene after the arcball: glTranslatef(kViewShift, 0, 0), then the
// turns about y by angle1 and about x by angle2, and for colour clouds a
// half turn about z.
constexpr double kViewShift = -0.7;
constexpr double kTurnAboutY = 180.0, kTurnAboutX = 0.0;

// The turning point's x (its y and z are 0): the cloud point that those
// turns and the shift put where the arcball turns. The half turn about y
// negates x, and the colour clouds' half turn about z negates it again.
constexpr double turningX(bool colour)
{
    return colour ? -kViewShift : kViewShift;
}
