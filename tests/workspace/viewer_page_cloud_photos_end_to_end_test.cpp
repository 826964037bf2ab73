// Adding to an open cloud project with the real cloud service against the loopback back end and its
// demo account: a photo dropped on a space of the tree and a PNG floor plan imported on a new floor
// level each become a new revision, and the tab stays on the project's head.

#include "src/workspace/viewer_page.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;

namespace {

// Adds one helper to the demo account fixture, which draws the pictures the test uploads, so their
// pixel sizes are known and can be compared with what the new revisions hold.
class ViewerPageCloudPhotosEndToEndTest : public DevCloudDemoFixture
{
protected:
    // QImage picks the file format from the extension in `name`, so the same helper makes the JPEG
    // photo and the PNG plan. It does not create folders, so `work` must already exist under the
    // root. A failed save is recorded as a test failure, but the path is still returned.
    QString picture(const QString &name, QSize size, QColor color)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        QPainter painter(&image);
        painter.setPen(QPen(Qt::black, 4));
        // The frame lies 20 pixels inside each edge: an 800 by 600 picture gets a rectangle of 760
        // by 560.
        painter.drawRect(image.rect().adjusted(20, 20, -20, -20));
        painter.end();
        const QString path = root.path() + QStringLiteral("/work/") + name;
        EXPECT_TRUE(image.save(path));
        return path;
    }
};

TEST_F(ViewerPageCloudPhotosEndToEndTest, ADroppedPhotoAndAnImportedPlanBecomeRevisionsOfTheHeadInTheTab)
{
    ZorvelViewerPage::Values values;
    values.cloudService = service;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickPageEnvironment>());
    page.resize(1400, 900);
    page.show();
    ZorvelViewerPageState &state = page.state();
    const auto &cloud = Access::account(state);
    // Held by reference, so the waits below see each package the page puts into the working copy.
    const ViewerTabState &tab = state.workingCopy();
    ASSERT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && !cloud.cloudProjects.isEmpty(); }));
    std::optional<ViewerCloudProject> house = state.currentCloudProject(kHouse);
    ASSERT_TRUE(house);
    // Later checks count from here, so they do not depend on how many revisions the demo project
    // starts with.
    const qsizetype revisionsAtStart = house->revisions.size();

    // Opened from its card, in editor mode.
    state.openCloudProject(*house);
    ASSERT_TRUE(waitUntil([&] { return tab.package && !cloud.openingCloudProjectId && !state.busy(); }))
        << state.statusMessage().toStdString();
    const qsizetype capturesAtStart = tab.package->captures.size();
    // The revision count alone would already match once the project list is refreshed, while the
    // tab could still show the older package. Comparing the hashes ties the tab to the head. The
    // count must match exactly, so one revision too many also makes the wait fail.
    const auto onHead = [&](qsizetype revisions) {
        const std::optional<ViewerCloudProject> current = state.currentCloudProject(kHouse);
        return current && current->revisions.size() == revisions && tab.package
            && tab.package->sha256 == current->latest.sha256 && !state.busy();
    };
    // Toggles only when the mode is off, because a second toggle would leave it. That makes it
    // usable again before the plan import, whatever mode the tab is in by then.
    const auto editorMode = [&] {
        if (!tab.editorMode)
            state.toggleEditorMode();
        return state.isEditing();
    };

    // A photo dropped on the space of the tree.
    ASSERT_TRUE(editorMode());
    QWidget *space = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        space = page.findChild<QWidget *>(QStringLiteral("space-photo-drop-target-space-1"));
        return space && space->isVisible();
    }));
    const QString photo = picture(QStringLiteral("vrata.jpg"), QSize(800, 600), QColor(0x8a, 0x5a, 0x3c));
    // The drop position is given in physical pixels, while mapToGlobal returns logical ones: at a
    // ratio of 1.5, a centre at (400, 300) is passed as (600, 450).
    state.handleDroppedEvent(
        { { photo }, QPointF(space->mapToGlobal(space->rect().center())) * page.devicePixelRatioF() });
    ASSERT_TRUE(waitUntil([&] { return onHead(revisionsAtStart + 1); })) << state.statusMessage().toStdString();
    EXPECT_FALSE(state.statusIsError()) << state.statusMessage().toStdString();
    ASSERT_EQ(tab.package->captures.size(), capturesAtStart + 1);
    // Returns a copy of the first capture with that name, so the result stays usable after the
    // next revision replaces the tab's package.
    const auto named = [&](const QString &name) -> std::optional<ZorvelCapture> {
        for (const ViewerCapture &capture : tab.package->captures)
            if (capture.capture.photoName == name)
                return capture.capture;
        return std::nullopt;
    };
    const std::optional<ZorvelCapture> door = named(QStringLiteral("vrata.jpg"));
    ASSERT_TRUE(door);
    EXPECT_EQ(door->spaceId, QStringLiteral("space-1"));
    EXPECT_EQ(door->imageWidth, 800);
    EXPECT_EQ(door->imageHeight, 600);

    // A PNG floor plan on a new floor level.
    const QString planFile = picture(QStringLiteral("Pritličje tloris.png"), QSize(1200, 900), Qt::white);
    // Stands in for the file chooser and must be set before the import starts. The lambda keeps
    // its own copy of the path.
    Access::setCloudPhotoFileChooser(
        state, [planFile](ZorvelViewerPageState::CloudPhotoFileRequest) -> QCoro::Task<std::optional<QString>> {
            co_return planFile;
        });
    ASSERT_TRUE(editorMode());
    state.importFloorPlanToCloudProject();
    // The import asks for a floor level first; the add button there leads to the name dialog, so
    // the two are driven in this order.
    QDialog *levels = shownPageDialog(page, QStringLiteral("floor-plan-level-dialog"));
    ASSERT_TRUE(levels);
    levels->findChild<QAbstractButton *>(QStringLiteral("floor-plan-level-add"))->click();
    QDialog *name = shownPageDialog(page, QStringLiteral("floor-level-name-dialog"));
    ASSERT_TRUE(name);
    name->findChild<QLineEdit *>(QStringLiteral("floor-level-name"))->setText(QStringLiteral("Klet"));
    name->findChild<QAbstractButton *>(QStringLiteral("floor-level-name-confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return onHead(revisionsAtStart + 2); })) << state.statusMessage().toStdString();
    EXPECT_FALSE(state.statusIsError()) << state.statusMessage().toStdString();
    ASSERT_EQ(tab.package->captures.size(), capturesAtStart + 2);
    // The plan is found without its ".png", whereas the photo above kept its ".jpg" in the name.
    const std::optional<ZorvelCapture> plan = named(QStringLiteral("Pritličje tloris"));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->kind, ZorvelCaptureKind::floorPlan);
    EXPECT_EQ(plan->imageWidth, 1200);
    std::optional<QString> kletId;
    for (const ZorvelFloorLevel &level : tab.package->project.floorLevels)
        if (level.name == QStringLiteral("Klet"))
            kletId = level.id;
    // Checked first, because two empty optionals compare equal and a plan without a level would
    // otherwise pass.
    ASSERT_TRUE(kletId);
    EXPECT_EQ(plan->floorLevelId, kletId);
    page.grab().save(screenshotPath(root.path(), QStringLiteral("cloud-photos-imported-plan.png")));
}

} // namespace
