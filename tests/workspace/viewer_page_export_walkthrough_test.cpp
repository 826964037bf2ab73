// The sample project exported through the real menu and dialogs, as a user would: a project report
// and one folder's JPEGs. Pictures of the menu, the dialogs and the outputs go to screenshotPath.

#include "contract/viewer_count_texts.h"
#include "src/project_tree/project_tree.h"
#include "src/workspace/project_export_dialog.h"
#include "src/workspace/project_export_result_dialog.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/screenshot_path.h"
#include "tests/workspace/viewer_page_fixture.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPdfDocument>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// An upper bound for each single wait, twice that of the other export tests, as whole projects are
// exported here.
constexpr int kWalkthroughWaitMs = 120000;

// Unlike the other export tests, this fixture leaves the choosers as they are. An export waits at
// its folder dialog and again at its result, so the helpers have to be called in that order:
// chooseFolderInDialog, then finishWithResult.
class ViewerPageExportWalkthroughTest : public ViewerPageFixture
{
protected:
    std::unique_ptr<ZorvelViewerPage> page = makePage(true);
    ZorvelViewerPageState &state = page->state();

    void TearDown() override
    {
        // After this, state refers to a page that is gone.
        page.reset();
        settle();
    }

    void shoot(QWidget *widget, const QString &name)
    {
        settle();
        // grab() draws the widget and its child widgets. A popup menu is a window of its own and
        // would be missing, which is why the test paints it in separately.
        widget->grab().save(screenshotPath(files.path(), name));
    }

    // The whole window with its overlays (dialogs are children of the page).
    void shootPage(const QString &name) { shoot(page.get(), name); }

    // Answers the folder dialog that the export opened with `folder`.
    void chooseFolderInDialog(const QString &folder)
    {
        // Looked up anew on every turn of the wait, because the dialog need not exist yet when the
        // helper is called.
        QFileDialog *dialog = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                dialog = page->findChild<QFileDialog *>(QStringLiteral("viewer-export-folder-dialog"));
                return dialog && dialog->isVisible();
            },
            kWalkthroughWaitMs);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Izberi mapo za izvoz"));
        dialog->setDirectory(folder);
        // Selects the folder itself, so that accepting has a choice to return and not just a place
        // to browse.
        dialog->selectFile(folder);
        // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
        // possible, and as the method is virtual, QFileDialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
    }

    // Waits for the result dialog, checks it, pictures it and closes it; the folder it names.
    QString finishWithResult(const QString &shotName, int files)
    {
        // In this method `files` is the expected number of files and hides the fixture's member of
        // the same name.
        ProjectExportResultDialog *result = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                result = page->findChild<ProjectExportResultDialog *>(QStringLiteral("project-export-result-dialog"));
                return result != nullptr;
            },
            kWalkthroughWaitMs);
        EXPECT_NE(result, nullptr) << state.statusMessage().toStdString();
        // An ASSERT cannot be used in a method that returns a value, so a missing dialog is
        // reported above and an empty folder name returned here.
        if (!result)
            return {};
        EXPECT_EQ(result->findChild<QLabel *>(QStringLiteral("project-export-result-count"))->text(),
            exportCreatedFilesText(files));
        // Read before the click below, which ends the dialog.
        const QString folder = result->findChild<QLabel *>(QStringLiteral("project-export-result-path"))->text();
        shootPage(shotName);
        result->findChild<QPushButton *>(QStringLiteral("project-export-result-done"))->click();
        (void)QTest::qWaitFor([&] { return !state.busy(); }, kWalkthroughWaitMs);
        settle();
        return folder;
    }
};

} // namespace

TEST_F(ViewerPageExportWalkthroughTest, TheSampleProjectIsExportedAsAReportAndAsOneFoldersPhotos)
{
    awaitBlocking(state.openPath(builtSampleProject()));
    settle();
    ASSERT_TRUE(state.workingCopy().package);
    const auto package = state.workingCopy().package;
    const QString exports = QDir(files.path()).filePath(QStringLiteral("izvozi"));
    ASSERT_TRUE(QDir().mkpath(exports));

    // The menu as it drops down from the top bar.
    auto *button = page->findChild<QToolButton *>(QStringLiteral("viewer-export-menu"));
    ASSERT_TRUE(button && button->isVisible());
    QMenu *menu = button->menu();
    // popup() returns at once, where exec() would block the test until the menu closed.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    settle();
    ASSERT_TRUE(menu->isVisible());
    QImage frame = page->grab().toImage();
    {
        QPainter painter(&frame);
        // The menu's position is in screen coordinates and has to be mapped into the page. The
        // block ends the painter before the image is saved.
        painter.drawPixmap(page->mapFromGlobal(menu->pos()), menu->grab());
    }
    frame.save(screenshotPath(files.path(), QStringLiteral("export-menu.png")));
    QAction *project = menu->findChild<QAction *>(QStringLiteral("export-menu-project"));
    ASSERT_NE(project, nullptr);
    // The menu is closed first, as it would be after a real choice, so that it does not lie over
    // the dialog that follows.
    menu->hide();
    project->trigger();
    settle();

    // The whole project as one report.
    ProjectExportDialog *dialog = page->findChild<ProjectExportDialog *>(QStringLiteral("project-export-dialog"));
    ASSERT_NE(dialog, nullptr);
    shootPage(QStringLiteral("project-export-dialog.png"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("export-mode-report")), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("project-export-confirm")), Qt::LeftButton);
    chooseFolderInDialog(exports);
    // The folder comes from the result dialog, not from the chosen one, so the checks look where
    // the user is told to look.
    const QString reportFolder = finishWithResult(QStringLiteral("project-export-result.png"), 1);
    const QStringList reports = QDir(reportFolder).entryList({ QStringLiteral("*.pdf") }, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("zorvel-report-"))) << reports[0].toStdString();

    // Its first page, rendered as a reader would show it: the project's name and a drawn photo.
    QPdfDocument pdf;
    pdf.load(QDir(reportFolder).filePath(reports[0]));
    ASSERT_EQ(pdf.status(), QPdfDocument::Status::Ready);
    const QSizeF points = pdf.pagePointSize(0);
    // One and a half pixels for each point: a page of 600 × 800 points becomes 900 × 1200 pixels.
    QImage first = pdf.render(0, (points * 1.5).toSize());
    // The rendered page can have a transparent background, so it is laid on white before its
    // colours are judged.
    QImage onWhite(first.size(), QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    QPainter(&onWhite).drawImage(0, 0, first);
    onWhite.save(screenshotPath(files.path(), QStringLiteral("project-report-page-1.png")));
    EXPECT_TRUE(pdf.getAllText(0).text().contains(package->project.name)) << pdf.getAllText(0).text().toStdString();
    int coloured = 0;
    // Every ninth pixel in both directions is enough: 900 × 1200 gives 100 × 134 samples. Black,
    // grey and white have a saturation of 0, so plain text does not count towards the 50.
    for (int y = 0; y < onWhite.height(); y += 9)
        for (int x = 0; x < onWhite.width(); x += 9)
            coloured += QColor(onWhite.pixel(x, y)).saturation() > 60 ? 1 : 0;
    EXPECT_GT(coloured, 50) << "the page shows photos";

    // One folder from the tree's menu, as JPEGs.
    const ZorvelFolder *chosen = nullptr;
    qsizetype expected = 0;
    for (const ZorvelFolder &folder : package->folders) {
        if (folder.isProjectRoot)
            continue;
        // Photos in folders below count as well, so a folder with none of its own can still be
        // chosen.
        const QSet<QString> ids = ZorvelViewerPageState::folderTreeIds(*package, folder.id);
        const qsizetype inside
            = std::count_if(package->captures.cbegin(), package->captures.cend(), [&ids](const ViewerCapture &capture) {
                  // A capture without a folder is passed over before its id is read.
                  return capture.capture.folderId && ids.contains(*capture.capture.folderId);
              });
        // The first folder with photos is kept; later ones change neither the choice nor the
        // expected number.
        if (inside > 0 && !chosen) {
            chosen = &folder;
            expected = inside;
        }
    }
    ASSERT_NE(chosen, nullptr);
    auto *tree = page->findChild<ZorvelProjectTree *>(QStringLiteral("viewer-project-tree"));
    ASSERT_NE(tree, nullptr);
    // Emits the tree's signal directly, so the context menu itself is not opened.
    Q_EMIT tree->exportFolder(*chosen);
    settle();
    // Looked up again, since the pointer from the report export may no longer be valid.
    dialog = page->findChild<ProjectExportDialog *>(QStringLiteral("project-export-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Izvoz mape »") + chosen->name + QStringLiteral("«"));
    shootPage(QStringLiteral("folder-export-dialog.png"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("export-mode-jpgs")), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("project-export-confirm")), Qt::LeftButton);
    chooseFolderInDialog(exports);
    const QString jpegFolder = finishWithResult(QStringLiteral("folder-export-result.png"), int(expected));
    // Sorted by name, so that the file numbered 001 comes first for the check below.
    const QStringList jpegs = QDir(jpegFolder).entryList({ QStringLiteral("*.jpg") }, QDir::Files, QDir::Name);
    // One JPEG for each photo counted above, including those in the folders below the chosen one.
    ASSERT_EQ(jpegs.size(), expected);
    EXPECT_TRUE(jpegs[0].startsWith(QStringLiteral("001-"))) << jpegs[0].toStdString();
    const QImage photo(QDir(jpegFolder).filePath(jpegs[0]));
    ASSERT_FALSE(photo.isNull());
    photo.save(screenshotPath(files.path(), QStringLiteral("folder-export-first.jpg")));
    EXPECT_GT(photo.width(), 200);
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Izvožene datoteke: %1. Mapa: ").arg(expected) + jpegFolder);
}
