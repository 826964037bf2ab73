#include "src/workspace/viewer_window_placement.h"
#include "src/workspace/zorvel_viewer_app.h"
#include "tests/support/child_test_process.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/workspace/page_test_support.h"

#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTest>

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
    // A maximised window is restored to the available area less the frame.
    const Case cases[] = {
        // A screen the size of the window: the title bar would push its bottom off the screen.
        { QRect(0, 0, 1440, 900), { QRect(8, 40, 1424, 852), true } },
        { QRect(0, 0, 1024, 700), { QRect(8, 40, 1008, 652), true } },
        { QRect(0, 0, 1024, 600), { QRect(8, 40, 1008, 552), true } },
        // A panel at the top leaves less than the screen.
        { QRect(0, 32, 1600, 900), { QRect(8, 72, 1584, 852), true } },
        // Room enough: centred with its frame.
        { QRect(0, 0, 1920, 1080), { QRect(240, 106, 1440, 900), false } },
        { QRect(1920, 0, 2560, 1440), { QRect(1920 + 560, 286, 1440, 900), false } },
        { QRect(0, 0, 1456, 948), { QRect(8, 40, 1440, 900), false } },
        { QRect(0, 0, 1455, 948), { QRect(8, 40, 1439, 900), true } },
    };
    for (const Case &c : cases) {
        const ViewerWindowPlacement placement = viewerWindowPlacement(c.available, preferred, frame);
        EXPECT_EQ(placement, c.placement) << c.available.width() << "x" << c.available.height();
        // The window and its frame lie inside the available area, also once a maximised one is restored.
        EXPECT_TRUE(c.available.contains(placement.geometry.marginsAdded(frame)));
    }
}

constexpr char kScreenChildVariable[] = "ZORVEL_TEST_WINDOW_SCREEN";

// The viewer's window on a screen of the child's size (the offscreen platform's configured screen):
// its frame lies inside the available area as shown, and after the user restores it.
TEST(ViewerWindowPlacementChild, TheFrameLiesInsideTheAvailableAreaShownAndRestored)
{
    const QStringList task = ChildTestProcess::task(kScreenChildVariable);
    if (task.size() != 2)
        return;
    const QSize screenSize(task[0].toInt(), task[1].toInt());
    ZorvelViewerApp::Values values;
    values.showLaunchIntro = false;
    ZorvelViewerApp window(std::move(values));
    showViewerWindow(&window, QSize(1440, 900));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
    const QRect available = window.screen()->availableGeometry();
    ASSERT_EQ(available.size(), screenSize);
    EXPECT_TRUE(available.contains(window.frameGeometry())) << "shown: " << window.frameGeometry().x() << ","
        << window.frameGeometry().y() << " " << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    window.showNormal();
    settle();
    EXPECT_FALSE(window.isMaximized());
    EXPECT_TRUE(available.contains(window.frameGeometry())) << "restored: " << window.frameGeometry().x() << ","
        << window.frameGeometry().y() << " " << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    EXPECT_GE(window.width(), screenSize.width() / 2);
}

TEST(ViewerWindowPlacement, OnEveryScreenSizeTheWindowsFrameLiesInsideTheAvailableArea)
{
    ScopedTemporaryFolder folder;
    for (const QSize &size : { QSize(1024, 600), QSize(1024, 768), QSize(1440, 900), QSize(1920, 1080) }) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        const QString config = QDir(folder.path()).filePath(QStringLiteral("screen-%1.json").arg(size.width() * 10000 + size.height()));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "screen", "x": 0, "y": 0,
            "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                       .arg(size.width())
                       .arg(size.height())
                       .toUtf8());
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        ChildTestProcess child(kScreenChildVariable, "ViewerWindowPlacementChild.*",
            { QString::number(size.width()), QString::number(size.height()) }, environment);
        EXPECT_TRUE(child.succeeded());
    }
}

} // namespace
