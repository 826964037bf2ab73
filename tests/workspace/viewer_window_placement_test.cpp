#include "src/workspace/viewer_window_placement.h"

#include <gtest/gtest.h>

namespace {

TEST(ViewerWindowPlacement, OpensAtItsSizeOnlyWhereItFitsWithAFrameElseFillsTheAvailableArea)
{
    const QSize preferred(1440, 900);
    const QMargins frame = viewerWindowFrameAllowance;
    struct Case
    {
        QRect available;
        ViewerWindowPlacement placement;
    };
    const Case cases[] = {
        // A screen the size of the window: the title bar would push its bottom off the screen.
        { QRect(0, 0, 1440, 900), { QRect(0, 0, 1440, 900), true } },
        { QRect(0, 0, 1024, 700), { QRect(0, 0, 1024, 700), true } },
        { QRect(0, 0, 1024, 600), { QRect(0, 0, 1024, 600), true } },
        // A panel at the top leaves less than the screen.
        { QRect(0, 32, 1600, 900), { QRect(0, 32, 1600, 900), true } },
        // Room enough: centred with its frame.
        { QRect(0, 0, 1920, 1080), { QRect(240, 106, 1440, 900), false } },
        { QRect(1920, 0, 2560, 1440), { QRect(1920 + 560, 286, 1440, 900), false } },
        { QRect(0, 0, 1456, 948), { QRect(8, 40, 1440, 900), false } },
        { QRect(0, 0, 1455, 948), { QRect(0, 0, 1455, 948), true } },
    };
    for (const Case &c : cases) {
        const ViewerWindowPlacement placement = viewerWindowPlacement(c.available, preferred, frame);
        EXPECT_EQ(placement, c.placement) << c.available.width() << "x" << c.available.height();
        // The window and its frame lie inside the available area.
        if (!placement.maximized) {
            EXPECT_TRUE(c.available.contains(placement.geometry.marginsAdded(frame)));
        }
    }
}

} // namespace
