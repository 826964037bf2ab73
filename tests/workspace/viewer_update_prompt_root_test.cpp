// The update prompt at the application root: the offer of the first check shows over the window, and
// "Posodobi zdaj" asks before unsaved edits are lost with the process.

#include "src/update_dialogs/viewer_update_dialog.h"
#include "src/update_dialogs/viewer_update_prompt_host.h"
#include "src/workspace/viewer_discard_changes_dialog.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/viewer_status_snack_bar.h"
#include "src/workspace/zorvel_viewer_app.h"
#include "tests/support/await_blocking.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "update/viewer_update_controller.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using fixtures::PackageFixtureBuilder;

namespace {

// The installed build 66 lies one below the latest, 67, and above the minimum, 60. The installer
// address and digest are only carried along, since the test replaces both the download and the
// launch.
ViewerUpdate rootOffer()
{
    ViewerUpdate update;
    update.channel = QStringLiteral("WORK");
    update.installedBuild = 66;
    update.latestVersion = QStringLiteral("0.9.32");
    update.latestBuild = 67;
    update.minimumBuild = 60;
    update.installerUrl = QUrl(QStringLiteral("https://updates.example/downloads/x.run"));
    update.sha256 = QString(64, u'A');
    update.length = 10;
    update.message = QStringLiteral("Novo.");
    return update;
}

class ViewerUpdatePromptRootTest : public ViewerPageFixture
{
protected:
    // Uses the name for both the project in the manifest and the file, so "Prvi" becomes
    // Prvi.zorvel, and returns the path to open.
    QString writeRootPackage(const QString &name)
    {
        PackageFixtureBuilder builder = photoPackage(hues(2));
        builder.manifest["project"]["name"] = name.toStdString();
        return builder.writeTo(files.path(), name + QStringLiteral(".zorvel"));
    }

    // Finds the first visible dialog of the type under the root. A dialog that exists but is
    // hidden does not count, and null means none is showing, so the result serves as a condition
    // to wait on.
    template <typename T> static T *shown(QWidget &root)
    {
        for (auto *dialog : root.findChildren<T *>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
};

} // namespace

TEST_F(ViewerUpdatePromptRootTest, UpdatingWithUnsavedEditsAsksFirstAndHandsOverTheOpenPaths)
{
    ScopedEnvironmentVariable reducedMotion{"ZORVEL_VIEWER_REDUCED_MOTION", "1"};
    int checks = 0;
    // Answers each check at once with the same offer and counts it. The app gets only a pointer to
    // the controller, so the controller is declared before the app and is destroyed after it.
    ViewerUpdateController controller(
        [&checks]() -> QCoro::Task<ViewerUpdateCheckResult> {
            ++checks;
            co_return ViewerUpdateCheckResult{ ViewerUpdateCheckStatus::updateAvailable,
                QDateTime::currentDateTimeUtc(), rootOffer() };
        },
        QUrl());
    int downloads = 0;
    int exits = 0;
    QStringList reopened;
    // Plays the list of open paths kept outside the app: onOpenPathsChanged fills it and the
    // openPaths callback reads it back. The callbacks hold it by reference, so it too must outlive
    // the app.
    QStringList openPaths;

    ZorvelViewerApp::Values values;
    values.showLaunchIntro = false;
    values.updateController = &controller;
    // Fetches nothing. The returned path only has to reach launchInstaller, which ignores it and
    // records the paths to reopen.
    values.downloadUpdate = [&downloads](ViewerUpdate, std::function<void(ViewerUpdateDownloadProgress)>)
        -> QCoro::Task<QString> {
        ++downloads;
        co_return QStringLiteral("/tmp/installer.run");
    };
    values.launchInstaller = [&reopened](QString, ViewerUpdate, QStringList paths) -> QCoro::Task<bool> {
        reopened = paths;
        co_return true;
    };
    values.openPaths = [&openPaths] { return openPaths; };
    values.onOpenPathsChanged = [&openPaths](const QStringList &paths) { openPaths = paths; };
    // Counts instead of ending the process, so the test can go on and see whether the exit is
    // asked for more than once.
    values.exitApplication = [&exits] { ++exits; };
    auto app = std::make_unique<ZorvelViewerApp>(std::move(values));
    app->resize(1200, 800);

    // Nothing before the window shows.
    settle();
    // The app already exists at this point, so a check started by its constructor would be counted
    // here.
    EXPECT_EQ(checks, 0);
    app->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown<ViewerUpdateDialog>(*app) != nullptr; }, 60000));
    EXPECT_EQ(checks, 1);
    // Puts the first offer away, so that the next visible update dialog is the one from the later
    // check.
    shown<ViewerUpdateDialog>(*app)->findChild<QPushButton *>(QStringLiteral("viewer-update-later"))->click();
    settle();

    ZorvelViewerPageState &state = static_cast<ZorvelViewerPage *>(app->page())->state();
    const QString first = writeRootPackage(QStringLiteral("Prvi"));
    const QString second = writeRootPackage(QStringLiteral("Drugi"));
    // Drugi is opened before Prvi, which leaves Prvi as the active tab and gives the order
    // expected at the hand-over.
    awaitBlocking(state.openPath(second));
    awaitBlocking(state.openPath(first));
    settle();
    // Editor mode comes first, because the next line uses the active editor without checking it
    // for null.
    state.toggleEditorMode();
    state.activeEditor()->addText(NormalizedPoint{0.5, 0.5}, QStringLiteral("Opomba"));
    settle();
    // The question about discarding appears only for unsaved edits, so without this the waits
    // further down would merely time out.
    ASSERT_TRUE(state.hasUnsavedTabs());

    // Offered again by a later check.
    QCoro::Task<std::optional<ViewerUpdate>> again = controller.checkForUpdate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown<ViewerUpdateDialog>(*app) != nullptr; }, 60000));
    ViewerUpdateDialog *dialog = shown<ViewerUpdateDialog>(*app);

    // "Prekliči" returns to the update dialog; nothing is downloaded.
    dialog->findChild<QPushButton *>(QStringLiteral("viewer-update-now"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown<ViewerDiscardChangesDialog>(*app) != nullptr; }, 60000));
    ViewerDiscardChangesDialog *question = shown<ViewerDiscardChangesDialog>(*app);
    // The text must name the update as the reason, since the same dialog class also has to serve
    // other questions.
    EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("viewer-discard-changes-text"))->text(),
        QStringLiteral("Odprti projekti vsebujejo neshranjene uredniške spremembe. Ali jih želiš zavreči in namestiti "
                       "posodobitev?"));
    EXPECT_EQ(question->findChild<QPushButton *>(QStringLiteral("viewer-discard-changes-confirm"))->text(),
        QStringLiteral("Zavrzi in posodobi"));
    question->findChild<QPushButton *>(QStringLiteral("viewer-discard-changes-cancel"))->click();
    // The answer reaches the update dialog through the event loop. The second click on the update
    // button has to wait until the dialog has stopped asking.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isAsking(); }, 60000));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(downloads, 0);

    // "Zavrzi in posodobi" hands over the open paths, the active tab last, and ends once.
    dialog->findChild<QPushButton *>(QStringLiteral("viewer-update-now"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown<ViewerDiscardChangesDialog>(*app) != nullptr; }, 60000));
    shown<ViewerDiscardChangesDialog>(*app)
        ->findChild<QPushButton *>(QStringLiteral("viewer-discard-changes-confirm"))
        ->click();
    // Download, launch and exit follow one another asynchronously, so the exit is the last step to
    // wait for. Once it has come, the download count and the handed-over paths can be read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return exits == 1; }, 60000));
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(reopened, (QStringList{ second, first }));
    // The wait above ends at the first exit. Letting the remaining events run gives a second call
    // the chance to show as 2.
    settle();
    EXPECT_EQ(exits, 1);
}

// Goes through the page's own state rather than building the dialog, so the path from the copy
// button to the page's snack bar is covered as a whole.
TEST_F(ViewerUpdatePromptRootTest, TheAboutDialogOfThePageConfirmsTheCopyWithAnInfoSnackBar)
{
    ScopedEnvironmentVariable reducedMotion{"ZORVEL_VIEWER_REDUCED_MOTION", "1"};
    ViewerUpdateController controller({}, QUrl(QStringLiteral("https://u.example/updates/viewer/work/latest.json")));
    ZorvelViewerApp::Values values;
    values.showLaunchIntro = false;
    values.updateController = &controller;
    auto app = std::make_unique<ZorvelViewerApp>(std::move(values));
    app->resize(1200, 800);
    app->show();
    settle();
    auto *page = static_cast<ZorvelViewerPage *>(app->page());
    page->state().showAboutDiagnostics();
    settle();
    auto *about = page->findChild<ViewerModalDialog *>(QStringLiteral("viewer-about-dialog"));
    // Asserted rather than expected, because the pointer is used right after.
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(about->isVisible());
    about->findChild<QPushButton *>(QStringLiteral("copy-viewer-diagnostics"))->click();
    settle();
    auto *bar = page->findChild<ViewerStatusSnackBar *>(QStringLiteral("viewer-status-info"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->kind(), ViewerStatusSnackBar::Kind::info);
    EXPECT_EQ(bar->text(), QStringLiteral("Diagnostika je kopirana."));
    // The two kinds of bar have separate object names, so this shows that no error bar stands
    // beside the confirmation.
    EXPECT_EQ(page->findChild<ViewerStatusSnackBar *>(QStringLiteral("viewer-status-error")), nullptr);
}
