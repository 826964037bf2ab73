/*
 * Checks the button that downloads all projects and its progress bar, first as computed values and
 * then on screen. Each table case alters a signed-in section and reads what
 * cloudLibrarySectionView() derives from it, with no widget involved. The second test puts a real
 * section into a panel, passes new values through setValues() and settles before it looks at the
 * button and the bar.
 */
#include "src/home/cloud_library_section.h"

#include "src/home/viewer_welcome_panel.h"
#include "src/look/viewer_loading.h"
#include "tests/home/cloud_library_fixtures.h"
#include "tests/home/home_test_support.h"

#include <QCoreApplication>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace cloud_fixtures;

namespace {

using home_test::settle;

TEST(CloudLibraryDownloadAll, IsOfferedWithAnActiveProjectAndEnabledOnlyWhileNothingElseRuns)
{
    struct Case
    {
        const char *name;
        std::function<void(CloudLibrarySectionValues &)> change;
        bool shown;
        bool enabled;
        // No value means that no bulk download runs; 0.0 is a run whose progress is not known yet.
        std::optional<double> progress;
    };
    const QList<Case> cases {
        { "idle", [](auto &) {}, true, true, std::nullopt },
        { "collapsed", [](auto &v) { v.expanded = false; }, true, true, std::nullopt },
        { "archived projects only",
            [](auto &v) {
                // Copied before the clear, so the archive holds the project and the active list is
                // empty.
                v.archivedProjects = v.activeProjects;
                v.activeProjects.clear();
            },
            false, false, std::nullopt },
        { "loading", [](auto &v) { v.loading = true; }, true, false, std::nullopt },
        { "opening", [](auto &v) { v.openingProjectId = QStringLiteral("p1"); }, true, false, std::nullopt },
        { "card action", [](auto &v) { v.busyProjectId = QStringLiteral("__create__"); }, true, false, std::nullopt },
        { "running, before its first project", [](auto &v) { v.bulkDownloadRunning = true; }, true, false, 0.0 },
        { "running, second of four",
            [](auto &v) {
                v.bulkDownloadRunning = true;
                // Two of four gives 2 / 4 = 0.5, which a double holds exactly, so a plain
                // comparison works.
                v.bulkDownloadProgress = ViewerCloudBulkDownloadProgress { 2, 4, QStringLiteral("Hiša") };
            },
            true, false, 0.5 },
    };
    for (const Case &c : cases) {
        // Each case starts from fresh values, so the changes of one do not carry over to the next.
        CloudLibrarySectionValues values = signedIn();
        values.activeProjects = { project(QStringLiteral("p1"), QStringLiteral("Hiša")) };
        c.change(values);
        const CloudLibrarySectionView view = cloudLibrarySectionView(values);
        EXPECT_EQ(view.showDownloadAll, c.shown) << c.name;
        EXPECT_EQ(view.downloadAllEnabled, c.enabled) << c.name;
        EXPECT_EQ(view.bulkProgress, c.progress) << c.name;
    }
}

TEST(CloudLibraryDownloadAll, TheHeaderButtonStartsItAndTheBarShowsItsShare)
{
    ViewerWelcomePanel panel;
    auto *section = new CloudLibrarySection;
    int started = 0;
    CloudLibrarySectionActions actions;
    actions.downloadAll = [&started] { ++started; };
    section->setActions(std::move(actions));
    panel.setCloudSection(section);
    panel.resize(1176, 900);
    panel.show();

    CloudLibrarySectionValues values = signedIn();
    values.activeProjects = { project(QStringLiteral("p1"), QStringLiteral("Hiša")) };
    section->setValues(values);
    settle();
    auto *button = panel.findChild<QToolButton *>(QStringLiteral("home-cloud-download-all"));
    auto *bar = panel.findChild<ViewerLoadingBar *>(QStringLiteral("home-cloud-download-all-progress"));
    ASSERT_TRUE(button && bar);
    EXPECT_TRUE(button->isVisibleTo(&panel));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Prenesi vse v lokalno"));
    EXPECT_FALSE(bar->isVisibleTo(&panel));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(started, 1);

    values.bulkDownloadRunning = true;
    values.bulkDownloadProgress = ViewerCloudBulkDownloadProgress { 3, 4, QStringLiteral("Hiša") };
    section->setValues(values);
    settle();
    EXPECT_FALSE(button->isEnabled());
    // A disabled button ignores the click, so the count stays at 1 and no second run starts from
    // here.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(started, 1);
    // The band waits while the pointer rests on the home screen, and comes once it leaves.
    EXPECT_FALSE(bar->isVisibleTo(&panel));
    // The pointer leaves the home screen's scroller (the panel has nothing else to move to).
    QEvent leave(QEvent::Leave);
    // No real pointer is moved: the event goes straight to the scroller, and settle() then lets
    // the bar react.
    QCoreApplication::sendEvent(panel.findChild<QWidget *>(QStringLiteral("home-scroller")), &leave);
    settle();
    EXPECT_TRUE(bar->isVisibleTo(&panel));
    EXPECT_EQ(bar->progress(), 0.75);
    EXPECT_EQ(bar->height(), 2);
    // Below the header.
    EXPECT_GT(bar->mapTo(&panel, QPoint()).y(), button->mapTo(&panel, QPoint()).y());

    // The two go away for different reasons: the button because no active project is left, the bar
    // because nothing runs any more.
    values.activeProjects.clear();
    values.bulkDownloadRunning = false;
    values.bulkDownloadProgress.reset();
    section->setValues(values);
    settle();
    EXPECT_FALSE(button->isVisibleTo(&panel));
    EXPECT_FALSE(bar->isVisibleTo(&panel));
}

} // namespace
