// The structure of a cloud project with the real cloud service against the loopback back end and its
// demo account: a folder created from the tree, a floor level added in the manager and the folder
// deleted after its confirmation each become a new revision, and the tab follows to every head.

#include "src/workspace/viewer_page.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/screen_capture.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"
#include "theme/viewer_ovrik_style.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

using ViewerPageStructureEndToEndTest = DevCloudDemoFixture;

// The tab shows the library's head of the house, which has `revisions` revisions.
bool tabOnHead(ZorvelViewerPageState &state, int revisions)
{
    return waitUntil([&] {
        const std::optional<ViewerCloudProject> house = state.currentCloudProject(kHouse);
        return !state.busy() && house && house->revisions.size() == revisions && state.workingCopy().package
            && state.workingCopy().package->sha256 == house->latest.sha256;
    });
}

TEST_F(ViewerPageStructureEndToEndTest, AFolderAFloorLevelAndADeleteEachBecomeTheHead)
{
    ZorvelViewerPage::Values values;
    values.cloudService = service;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickPageEnvironment>());
    page.resize(1400, 900);
    page.show();
    ZorvelViewerPageState &state = page.state();
    const auto &cloud = Access::account(state);
    // A periodic refresh may bring the new head in after the success text: every text counts.
    QStringList statuses;
    QObject::connect(&state, &ZorvelViewerPageState::statusChanged, &state,
        [&statuses](const QString &message) { statuses.append(message); });
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && state.currentCloudProject(kHouse); }));
    const int revisions = int(state.currentCloudProject(kHouse)->revisions.size());

    // Opened from its card, then edited in editor mode.
    state.openCloudProject(*state.currentCloudProject(kHouse));
    ASSERT_TRUE(tabOnHead(state, revisions)) << state.statusMessage().toStdString();
    EXPECT_EQ(state.workingCopy().cloudProjectId, kHouse);
    state.toggleEditorMode();
    ASSERT_TRUE(state.workingCopy().editorMode);

    // A folder from the tree's tool strip.
    QToolButton *create = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        create = page.findChild<QToolButton *>(QStringLiteral("viewer-create-folder"));
        return create && create->isVisible();
    }));
    QTest::mouseClick(create, Qt::LeftButton);
    QDialog *naming = shownPageDialog(page, QStringLiteral("viewer-folder-name-dialog"));
    ASSERT_TRUE(naming);
    QTest::keyClicks(naming->findChild<QLineEdit *>(QStringLiteral("viewer-folder-name")), QStringLiteral("Terasa"));
    QTest::keyClick(naming->findChild<QLineEdit *>(QStringLiteral("viewer-folder-name")), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return statuses.contains(QStringLiteral("Nova mapa je sinhronizirana z Zorvel Cloud.")); }))
        << state.statusMessage().toStdString();
    ASSERT_TRUE(tabOnHead(state, revisions + 1));
    std::optional<ZorvelFolder> terrace;
    for (const ZorvelFolder &folder : state.workingCopy().package->folders)
        if (folder.name == QStringLiteral("Terasa"))
            terrace = folder;
    ASSERT_TRUE(terrace);

    // A floor level from the tree's manager; the dialog as the user sees it.
    // The new head comes in as another revision, which leaves editor mode.
    if (!state.workingCopy().editorMode)
        state.toggleEditorMode();
    QToolButton *manage = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        manage = page.findChild<QToolButton *>(QStringLiteral("viewer-manage-floor-levels"));
        return manage && manage->isVisible();
    }));
    QTest::mouseClick(manage, Qt::LeftButton);
    QDialog *levels = shownPageDialog(page, QStringLiteral("floor-level-manager-dialog"));
    ASSERT_TRUE(levels);
    const int levelsBefore = int(state.workingCopy().package->project.floorLevels.size());
    QTest::mouseClick(levels->findChild<QPushButton *>(QStringLiteral("floor-level-add")), Qt::LeftButton);
    QDialog *levelName = shownPageDialog(page, QStringLiteral("floor-level-name-dialog"));
    ASSERT_TRUE(levelName);
    QTest::keyClicks(levelName->findChild<QLineEdit *>(QStringLiteral("floor-level-name")), QStringLiteral("Mansarda"));
    QTest::mouseClick(levelName->findChild<QPushButton *>(QStringLiteral("floor-level-name-confirm")), Qt::LeftButton);
    QLabel *added = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QLabel *label : levels->findChildren<QLabel *>(QStringLiteral("floor-level-name-label")))
            if (label->isVisible() && label->text() == QStringLiteral("Mansarda"))
                added = label;
        return added != nullptr;
    }));
    QImage image = page.grab().toImage();
    image.save(screenshotPath(root.path(), QStringLiteral("structure-floor-levels.png")));
    captureScreenIfAsked(QStringLiteral("structure-floor-levels.png"));
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    // The new level's row lies on its own container colour.
    const QRect rowRect = drawnRect(image, page, *added->parentWidget());
    ASSERT_FALSE(rowRect.isEmpty());
    EXPECT_GT(pixelsNear(image, rowRect, scheme.surfaceContainerLow, 6), rowRect.width() * rowRect.height() / 3);
    QTest::mouseClick(levels->findChild<QPushButton *>(QStringLiteral("floor-level-save")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return statuses.contains(QStringLiteral("Struktura etaž je sinhronizirana z Zorvel Cloud.")); }))
        << state.statusMessage().toStdString();
    ASSERT_TRUE(tabOnHead(state, revisions + 2));
    const QList<ZorvelFloorLevel> &published = state.workingCopy().package->project.floorLevels;
    ASSERT_EQ(published.size(), levelsBefore + 1);
    EXPECT_EQ(published.last().name, QStringLiteral("Mansarda"));
    EXPECT_EQ(published.last().sortOrder, levelsBefore);

    // The folder deleted after its confirmation, which names what goes with it.
    if (!state.workingCopy().editorMode)
        state.toggleEditorMode();
    state.deleteProjectFolder(*terrace);
    QDialog *confirm = shownPageDialog(page, QStringLiteral("viewer-delete-folder-dialog"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->findChild<QLabel *>(QStringLiteral("viewer-delete-folder-text"))->text(),
        QStringLiteral("Mapa »Terasa« vsebuje 0 podmap in 0 fotografij z meritvami. Izbris bo objavljen kot nova "
                       "revizija; prejšnja revizija ostane v zgodovini."));
    auto *remove = confirm->findChild<QPushButton *>(QStringLiteral("viewer-delete-folder-confirm"));
    image = page.grab().toImage();
    image.save(screenshotPath(root.path(), QStringLiteral("structure-delete-folder.png")));
    captureScreenIfAsked(QStringLiteral("structure-delete-folder.png"));
    const QRect removeRect = drawnRect(image, page, *remove);
    ASSERT_FALSE(removeRect.isEmpty());
    // The confirming button is drawn in the red of the error colours.
    int reddish = 0;
    for (int y = removeRect.top(); y <= removeRect.bottom(); ++y)
        for (int x = removeRect.left(); x <= removeRect.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            reddish += pixel.red() > pixel.green() + 60 && pixel.red() > pixel.blue() + 60 ? 1 : 0;
        }
    EXPECT_GT(reddish, removeRect.width() * removeRect.height() / 3);
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return statuses.contains(QStringLiteral("Mapa je izbrisana in sprememba je sinhronizirana.")); }))
        << state.statusMessage().toStdString();
    ASSERT_TRUE(tabOnHead(state, revisions + 3));
    for (const ZorvelFolder &folder : state.workingCopy().package->folders)
        EXPECT_NE(folder.id, terrace->id);
}

} // namespace
