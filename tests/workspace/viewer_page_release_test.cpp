// What outlives the page: work still running when the page goes, and the window's close with
// unsaved edits; and what the page lets go once its last tab has closed.

#include "contract/viewer_worker_pool.h"
#include "src/editor/zorvel_capture_thumbnail.h"
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_discard_changes_dialog.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/zorvel_viewer_app.h"
#include "tests/support/await_blocking.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/visible_child.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPixmapCache>
#include <QPushButton>
#include <QSemaphore>
#include <QThreadPool>
#include <QTest>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;
using fixtures::PackageFixtureBuilder;

namespace {

class ViewerPageReleaseTest : public ViewerPageFixture
{
protected:
    QString writePackage(const QString &name, int photos = 2)
    {
        PackageFixtureBuilder builder = photoPackage(hues(photos));
        builder.manifest["project"]["name"] = name.toStdString();
        return builder.writeTo(files.path(), name + QStringLiteral(".zorvel"));
    }

    QString writePhoto()
    {
        const QString path = QDir(files.path()).filePath(QStringLiteral("fotografija.png"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encodedImage(80, 60, "PNG"));
        return path;
    }

    // Every extraction and revision folder made for the page is gone (TMPDIR points at `data`).
    bool nothingLeftBehind() const
    {
        return QTest::qWaitFor([&] { return data.folders(QStringLiteral("zorvel-viewer-*")).isEmpty(); }, 60000);
    }
};

// The application's surroundings with the page's timers a hundred times shorter, noting what the page
// held each time it gave freed memory back.
class MemoryReleaseEnvironment : public ViewerPageEnvironment
{
public:
    // Short waits go by quickly; the half-minute idle rest stays longer than a test, so only closing rests.
    std::chrono::milliseconds duration(std::chrono::milliseconds nominal) const override
    {
        return nominal >= std::chrono::seconds(30) ? nominal : nominal / 100;
    }
    void returnFreedMemory() override
    {
        releases.append(held ? held() : QString());
        ViewerPageEnvironment::returnFreedMemory();
    }
    std::function<QString()> held;
    QStringList releases;
};

// The decoded photos the page's canvases hold, as "width x height" texts.
QStringList decodedPhotos(const QWidget &page)
{
    QStringList photos;
    for (const auto *canvas : page.findChildren<ZorvelViewerCanvasState *>()) {
        const QSize size = canvas->photoPixelSize();
        if (!size.isEmpty())
            photos.append(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
    }
    return photos;
}

ViewerDiscardChangesDialog *discardDialog(QWidget &root)
{
    for (auto *dialog : root.findChildren<ViewerDiscardChangesDialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

TEST_F(ViewerPageReleaseTest, WorkRunningWhenThePageGoesEndsWithoutTouchingItAndLeavesNothing)
{
    const QString package = writePackage(QStringLiteral("Hiša"));
    const QString photo = writePhoto();
    const QString target = QDir(files.path()).filePath(QStringLiteral("kopija.zorvel"));

    struct Kind
    {
        const char *name;
        std::function<void(ZorvelViewerPageState &)> prepare;
        std::function<QCoro::Task<>(ZorvelViewerPageState &)> start;
    };
    const auto openPackage = [&](ZorvelViewerPageState &state) {
        awaitBlocking(state.openPath(package));
        settle();
    };
    const std::vector<Kind> kinds{
        {"opening a package", {}, [&](ZorvelViewerPageState &state) { return state.openPath(package); }},
        {"opening a photo", {}, [&](ZorvelViewerPageState &state) { return state.openPath(photo); }},
        {"loading a capture", openPackage,
            [&](ZorvelViewerPageState &state) {
                return state.selectCapture(state.workingCopy().package->captures.last());
            }},
        {"saving",
            [&](ZorvelViewerPageState &state) {
                openPackage(state);
                state.toggleEditorMode();
                state.activeEditor()->addText(NormalizedPoint{0.5, 0.5}, QStringLiteral("Opomba"));
                Access::setSaveTargetChooser(
                    state, [target](QString) -> QCoro::Task<std::optional<QString>> { co_return target; });
            },
            [&](ZorvelViewerPageState &state) { return state.saveEditedPackageLocally(); }},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        auto page = makePage();
        QPointer<ZorvelViewerPageState> state(&page->state());
        if (kind.prepare)
            kind.prepare(*state);

        // The shared workers are held, so the work surely waits when the page goes. Work left by earlier
        // tests ends first, so that every worker is one of the holders.
        for (QThreadPool *pool : {QThreadPool::globalInstance(), viewerWorkerPool()})
            pool->waitForDone();
        QSemaphore release;
        int blockers = 0;
        for (QThreadPool *pool : {QThreadPool::globalInstance(), viewerWorkerPool()}) {
            for (int index = 0; index < pool->maxThreadCount(); ++index, ++blockers)
                pool->start([&release] { release.acquire(); });
        }
        QCoro::Task<> running = kind.start(*state);
        EXPECT_TRUE(state->busy());
        page.reset();
        EXPECT_TRUE(state.isNull());
        release.release(blockers);

        awaitBlocking(std::move(running));
        settle();
        EXPECT_TRUE(nothingLeftBehind());
        // Every holder has taken its release before the semaphore goes.
        for (QThreadPool *pool : {QThreadPool::globalInstance(), viewerWorkerPool()})
            pool->waitForDone();
    }
}

TEST_F(ViewerPageReleaseTest, ClosingTheActiveTabTakesItsWayBackWithIt)
{
    PackageFixtureBuilder linked = photoPackage(hues(2));
    fixtures::captureEntry(linked.manifest, 0)["document"]["markers"].push_back(
        SketchMarker{.id = QStringLiteral("link"), .position = {0.5, 0.5}, .label = QStringLiteral("Povezava"),
            .note = {}, .kind = SketchMarkerKind::point, .symbol = SketchMarkerSymbol::photoLink,
            .targetCaptureId = QStringLiteral("capture-2"), .layerId = kDefaultSketchLayerId}
            .toJson());
    const QString first = writePackage(QStringLiteral("Prvi"));
    const QString second = linked.writeTo(files.path(), QStringLiteral("Drugi.zorvel"));

    auto page = makePage(true);
    ZorvelViewerPageState &state = page->state();
    awaitBlocking(state.openPath(first));
    awaitBlocking(state.openPath(second));
    awaitBlocking(state.openPhotoLink(QStringLiteral("capture-2")));
    settle();
    ASSERT_EQ(Access::floorPlanBackStack(state), QStringList{QStringLiteral("capture-1")});

    awaitBlocking(state.closeSession(1));
    settle();
    ASSERT_EQ(state.sessions().size(), 1);
    EXPECT_EQ(state.workingCopy().package->project.name, QStringLiteral("Prvi"));
    EXPECT_TRUE(Access::floorPlanBackStack(state).isEmpty());
    const auto *back = page->findChild<QPushButton *>(QStringLiteral("floor-plan-navigation-back"));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->isVisibleTo(page.get()));
}

TEST_F(ViewerPageReleaseTest, OnceNoTabShowsAPhotoItsDecodedPicturesGoAndTheFreedMemoryGoesBack)
{
    // Photos of a camera's size, as the canvas decodes them in full.
    const QString photo = QDir(files.path()).filePath(QStringLiteral("fotografija.jpg"));
    {
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encodedImage(3000, 2000, "JPG"));
    }
    const QString package = photoPackage(hues(2), 3000, 2000).writeTo(files.path(), QStringLiteral("Hiša.zorvel"));

    for (const QString &path : {photo, package}) {
        SCOPED_TRACE(path.toStdString());
        auto environment = std::make_shared<MemoryReleaseEnvironment>();
        auto page = std::make_unique<ZorvelViewerPage>(ZorvelViewerPage::Values{}, nullptr, environment);
        page->resize(1400, 900);
        page->show();
        settle();
        ZorvelViewerPageState &state = page->state();
        environment->held = [&] {
            return QStringLiteral("%1 tabs, photos: %2").arg(state.sessions().size()).arg(decodedPhotos(*page).join(u','));
        };
        awaitBlocking(state.openPath(path));
        ASSERT_TRUE(waitUntil([&] { return decodedPhotos(*page) == QStringList{QStringLiteral("3000 x 2000")}; }));

        // The home screen over an open tab: the tab still shows its photo.
        state.showProjectLibrary();
        settle();
        EXPECT_EQ(decodedPhotos(*page), QStringList{QStringLiteral("3000 x 2000")});

        state.activateSession(0);
        settle();
        ASSERT_TRUE(waitUntil([&] { return decodedPhotos(*page) == QStringList{QStringLiteral("3000 x 2000")}; }));
        // A file dialog asked and cancelled is kept hidden for the next question, until the page rests.
        QCoro::Task<> choosing = state.chooseFile();
        QPointer<QFileDialog> dialog
            = waitForVisibleChild<QFileDialog>(page.get(), QStringLiteral("viewer-open-file-dialog"), 60000);
        ASSERT_TRUE(dialog);
        dialog->reject();
        awaitBlocking(std::move(choosing));
        ASSERT_TRUE(dialog);
        EXPECT_FALSE(dialog->isVisible());
        const qsizetype releasesBefore = environment->releases.size();
        // What a style drew for a dialog that is gone, under a key nothing asks for again.
        const QString leftBehind = QStringLiteral("viewer-test-closed-dialog-header");
        QPixmapCache::insert(leftBehind, QPixmap(64, 16));
        awaitBlocking(state.closeSession(0));
        settle();
        EXPECT_EQ(decodedPhotos(*page), QStringList{});
        // Nor does the closed package's tree keep its thumbnails.
        for (const auto *thumbnail : page->findChildren<ZorvelCaptureThumbnail *>())
            EXPECT_TRUE(thumbnail->decodedSize().isEmpty()) << thumbnail->capture().id.toStdString();
        ASSERT_TRUE(waitUntil([&] { return environment->releases.size() > releasesBefore; }));
        EXPECT_EQ(environment->releases.at(releasesBefore), QStringLiteral("0 tabs, photos: "));
        QPixmap kept;
        EXPECT_FALSE(QPixmapCache::find(leftBehind, &kept));
        EXPECT_TRUE(dialog.isNull());
    }
}

TEST_F(ViewerPageReleaseTest, ClosingTheWindowWithUnsavedEditsAsksAndStaysOpenUnlessTheyAreDiscarded)
{
    ScopedEnvironmentVariable reducedMotion{"ZORVEL_VIEWER_REDUCED_MOTION", "1"};
    ZorvelViewerApp::Values values;
    values.showLaunchIntro = false;
    auto app = std::make_unique<ZorvelViewerApp>(std::move(values));
    QPointer<ZorvelViewerApp> window(app.get());
    app->resize(1200, 800);
    app->show();
    settle();
    ZorvelViewerPageState &state = static_cast<ZorvelViewerPage *>(app->page())->state();

    // Nothing unsaved: the window closes at once.
    EXPECT_TRUE(app->close());
    EXPECT_FALSE(app->isVisible());
    app->show();
    settle();

    awaitBlocking(state.openPath(writePackage(QStringLiteral("Hiša"))));
    settle();
    state.toggleEditorMode();
    state.activeEditor()->addText(NormalizedPoint{0.5, 0.5}, QStringLiteral("Opomba"));
    settle();

    // Cancelled with "Prekliči", then closed from the dialog's frame: the window stays.
    for (const bool useCancelButton : {true, false}) {
        EXPECT_FALSE(app->close());
        settle();
        ViewerDiscardChangesDialog *dialog = discardDialog(*app);
        ASSERT_NE(dialog, nullptr);
        if (useCancelButton)
            dialog->findChild<QPushButton *>(QStringLiteral("viewer-discard-changes-cancel"))->click();
        else
            dialog->close();
        settle();
        EXPECT_TRUE(app->isVisible());
        EXPECT_TRUE(state.hasUnsavedTabs());
    }

    // A second close while the question is open asks nothing more.
    EXPECT_FALSE(app->close());
    EXPECT_FALSE(app->close());
    settle();
    EXPECT_EQ(app->findChildren<ViewerDiscardChangesDialog *>().size(), 1);
    discardDialog(*app)->findChild<QPushButton *>(QStringLiteral("viewer-discard-changes-confirm"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->isVisible(); }, 60000));
    EXPECT_FALSE(window.isNull());
}
