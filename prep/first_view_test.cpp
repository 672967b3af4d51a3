// SPDX-License-Identifier: BSD-3-Clause
// The converter's first frame (first_view.h) against the viewer's own
// fixed settings, linked in from the viewer: a change to either shows here
// before clouds are fitted to a frame the viewer no longer draws.
#include <gtest/gtest.h>

#include "first_view.h"
#include "quorvel.h"

TEST(FirstView, IsTheViewersFixedSettings)
{
    EXPECT_EQ(-initdepth, kViewDistance);
    EXPECT_EQ(width, kViewWidth);
    EXPECT_EQ(angle1, kTurnAboutY);
    EXPECT_EQ(angle2, kTurnAboutX);
}
