/*
 * Drives the viewer page's project export from its start to the files on disk: the choice dialog,
 * the folder chooser, the status messages and the result dialog. The fixture answers the folder
 * chooser with a folder below its temporary files and records the status messages in order, so the
 * tests can find dialogs by object name, click them and then compare texts, files and the busy
 * flag. A test starts the export, looks up the dialog, confirms or leaves it, and expects the task
 * to be ready once the last dialog has closed. The last two tests need no page: one checks the
 * result titles by mode, the other grabs a bare dialog and compares pixels.
 */
#include "src/project_tree/project_tree.h"
#include "src/workspace/project_export_dialog.h"
#include "src/workspace/project_export_result_dialog.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/color_assertions.h"
#include "tests/theme/color_blend.h"
#include "theme/viewer_ovrik_style.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;
using fixtures::PackageFixtureBuilder;
using Json = nlohmann::ordered_json;

namespace {

// An upper bound, not a delay: qWaitFor returns as soon as its condition holds. Its result is
// dropped, so the assertions after each wait are what report a timeout.
constexpr int kProjectExportWaitMs = 60000;
// Adds a folder with a space of its own (a capture's space lies in the capture's folder).
void addFolder(
    PackageFixtureBuilder &builder, const std::string &id, const std::string &name, std::optional<std::string> parent)
{
    // The size is read before the push, so with n folders present the new one gets sort order n
    // and lands behind them. A folder without a parent gets an explicit JSON null, the key is not
    // left out.
    builder.manifest["folders"].push_back(Json { { "id", id }, { "projectId", "project-1" }, { "name", name },
        { "parentFolderId", parent ? Json(*parent) : Json(nullptr) }, { "isProjectRoot", false },
        { "sortOrder", builder.manifest["folders"].size() }, { "createdAt", kTime }, { "updatedAt", kTime } });
    // The space id is derived from the folder id, "stene" giving "space-stene". fileCapture builds
    // the same string, so the two must change together.
    builder.manifest["spaces"].push_back(Json { { "id", "space-" + id }, { "projectId", "project-1" },
        { "folderId", id }, { "name", name }, { "notes", "" }, { "tags", Json::array() }, { "sortOrder", 0 },
        { "createdAt", kTime }, { "updatedAt", kTime } });
}

// Moves the capture at the zero-based `index` into a folder, so index 0 is capture-1. The folder
// must come from addFolder, which also creates the space named here.
void fileCapture(PackageFixtureBuilder &builder, int index, const std::string &folderId)
{
    // Folder and space change together, since a capture's space has to lie in the capture's own
    // folder.
    fixtures::captureEntry(builder.manifest, index)["folderId"] = folderId;
    fixtures::captureEntry(builder.manifest, index)["spaceId"] = "space-" + folderId;
}

class ViewerPageProjectExportTest : public ViewerPageFixture
{
protected:
    // Declared before `state`, which binds to a part of this page while the fixture is
    // constructed.
    std::unique_ptr<ZorvelViewerPage> page = makePage(true);
    // Dangles once TearDown has reset the page, so nothing may read it after that.
    ZorvelViewerPageState &state = page->state();
    QStringList statuses;
    // The folder the chooser hands out. An export writes into a subfolder of it, and the path is
    // read when the chooser runs, not when it is installed.
    QString target = QDir(files.path()).filePath(QStringLiteral("izvoz"));

    void SetUp() override
    {
        // The connection has no context object and ends with its sender, the page's state. It
        // stays valid because TearDown destroys the page while `statuses` still exists.
        QObject::connect(&state, &ZorvelViewerPageState::statusChanged,
            [this](const QString &message) { statuses.append(message); });
        // Replaces the folder question with an immediate answer, so confirming the dialog leads
        // straight on to the export.
        Access::setExportFolderChooser(state, [this]() -> QCoro::Task<std::optional<QString>> {
            // A copy: this QCoro moves out of what co_return names.
            co_return std::optional<QString>(target);
        });
    }

    void TearDown() override
    {
        // The page goes first, while the members its callbacks use are alive. Left to the
        // destructor, it would outlive `statuses` and `target`, which are declared after it.
        page.reset();
        settle();
    }

    ViewerTabState &tab() { return Access::workingCopy(state); }

    // Opens the built package and lets the event loop settle. The fatal assertion ends this helper
    // and not the calling test.
    void openPackage(const PackageFixtureBuilder &builder)
    {
        awaitBlocking(state.openPath(builder.writeTo(files.path(), QStringLiteral("Hiša.zorvel"))));
        settle();
        ASSERT_TRUE(tab().package);
    }

    // Stene (capture-3) holds Okna (capture-1); Strop holds capture-2; capture-4 lies in the root;
    // Prazna holds nothing.
    PackageFixtureBuilder folderPackage()
    {
        // Four photos with indexes 0 to 3. The last one is not filed below and so keeps the folder
        // the builder gave it.
        PackageFixtureBuilder builder = photoPackage(hues(4));
        addFolder(builder, "stene", "Stene", std::nullopt);
        addFolder(builder, "okna", "Okna", "stene");
        addFolder(builder, "strop", "Strop", std::nullopt);
        addFolder(builder, "prazna", "Prazna", std::nullopt);
        fileCapture(builder, 0, "okna");
        fileCapture(builder, 1, "strop");
        fileCapture(builder, 2, "stene");
        return builder;
    }

    // Null while no export dialog exists. After closing one, the tests call settle() before they
    // expect null.
    ProjectExportDialog *dialog()
    {
        return page->findChild<ProjectExportDialog *>(QStringLiteral("project-export-dialog"));
    }
    // Searches the whole subtree by type and object name and returns null when either does not
    // match.
    template <typename T> T *in(QWidget *parent, const QString &key) { return parent->findChild<T *>(key); }

    // Capture ids of the offered rows in child order, taken from the check boxes' object names.
    // "project-export-capture-capture-1" becomes "capture-1".
    QStringList rowIds(ProjectExportDialog *shown)
    {
        QStringList ids;
        for (QCheckBox *check : shown->findChildren<QCheckBox *>())
            ids.append(check->objectName().remove(QStringLiteral("project-export-capture-")));
        return ids;
    }

    // Emits the tree's signal directly in place of a menu click. An id that matches no folder
    // emits nothing, and the test then finds no dialog.
    void exportFolderFromTree(const QString &folderId)
    {
        auto *tree = page->findChild<ZorvelProjectTree *>(QStringLiteral("viewer-project-tree"));
        ASSERT_NE(tree, nullptr);
        for (const ZorvelFolder &folder : tab().package->folders)
            if (folder.id == folderId)
                Q_EMIT tree->exportFolder(folder);
    }

    // The label reads "chosen/offered", so "(1/2)" means one of two captures is ticked.
    QString count(ProjectExportDialog *shown)
    {
        return in<QLabel>(shown, QStringLiteral("project-export-count"))->text();
    }
};

} // namespace

TEST_F(ViewerPageProjectExportTest, AFolderExportOffersItsSubtreeInPackageOrder)
{
    openPackage(folderPackage());
    exportFolderFromTree(QStringLiteral("stene"));
    ProjectExportDialog *shown = dialog();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowTitle(), text("Izvoz mape »Stene«"));
    // Okna lies inside Stene, so its capture-1 belongs to the export. A walk that starts at Stene
    // itself would give capture-3 first; the expected order is that of the package's capture list.
    EXPECT_EQ(rowIds(shown), (QStringList { QStringLiteral("capture-1"), QStringLiteral("capture-3") }));
    EXPECT_EQ(count(shown), QStringLiteral("Fotografije (2/2)"));
    in<QPushButton>(shown, QStringLiteral("project-export-cancel"))->click();
    settle();
    EXPECT_EQ(dialog(), nullptr);
    // The signal path hands the test no task to look at, so the busy flag shows that the cancelled
    // export has ended.
    EXPECT_FALSE(state.busy());

    // The whole project: every capture, under the project title.
    QCoro::Task<> whole = state.exportProject();
    // The dialog is there as soon as exportProject() returns, without a turn of the event loop,
    // because the coroutine runs up to its first wait within the call.
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->windowTitle(), text("Izvoz fotografij in projektnega poročila"));
    // Counts capture-4 as well, which lies in the root and is not part of the Stene export.
    EXPECT_EQ(rowIds(dialog()).size(), 4);
    dialog()->reject();
    settle();
    EXPECT_TRUE(whole.isReady());
}

TEST_F(ViewerPageProjectExportTest, AFolderWithoutCapturesReportsItWithoutADialog)
{
    openPackage(folderPackage());
    exportFolderFromTree(QStringLiteral("prazna"));
    settle();
    EXPECT_EQ(dialog(), nullptr);
    // With nothing to offer, the export ends with an error status before any choice is shown, and
    // it must give up the busy flag on that way out too.
    EXPECT_EQ(state.statusMessage(), text("Izbrana mapa nima fotografij ali meritev za izvoz."));
    EXPECT_TRUE(state.statusIsError());
    EXPECT_FALSE(state.busy());
}

TEST_F(ViewerPageProjectExportTest, TheDialogStartsOnTheSettingsFormatAndTheChipsAndRowsChangeTheChoice)
{
    openPackage(photoPackage(hues(2)));
    for (const auto &[format, chipKey] : { std::pair { ViewerImageExportFormat::png, text("export-mode-pngs") },
             std::pair { ViewerImageExportFormat::jpg, text("export-mode-jpgs") } }) {
        SCOPED_TRACE(chipKey.toStdString());
        // The setting is applied before the dialog opens, because the test expects the starting
        // chip to follow the value in force at that moment.
        awaitBlocking(state.applyViewerSettings(state.viewerSettings().copyWith({ .imageExportFormat = format })));
        QCoro::Task<> task = state.exportProject();
        ProjectExportDialog *shown = dialog();
        ASSERT_NE(shown, nullptr);
        // Checks the five chips one by one, so a second checked chip fails as surely as a wrong
        // one.
        for (const QString &key : { text("export-mode-pngs"), text("export-mode-pdfs"), text("export-mode-jpgs"),
                 text("export-mode-report"), text("export-mode-folder-reports") })
            EXPECT_EQ(in<QPushButton>(shown, key)->isChecked(), key == chipKey) << key.toStdString();
        // Closing the window has to end the waiting task just like the cancel button or reject(),
        // or the next round would start on a page that is still exporting.
        shown->close();
        settle();
        EXPECT_TRUE(task.isReady());
    }

    // The loop ended on the JPG setting, so this dialog starts with the JPG chip checked. The last
    // check of that chip relies on it.
    QCoro::Task<> task = state.exportProject();
    ProjectExportDialog *shown = dialog();
    ASSERT_NE(shown, nullptr);
    auto *confirm = in<QPushButton>(shown, QStringLiteral("project-export-confirm"));
    EXPECT_EQ(confirm->text(), QStringLiteral("Izberi mapo in izvozi"));
    // The shown capture's row carries the eye.
    QLabel *eye = in<QLabel>(shown, QStringLiteral("project-export-current"));
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Trenutno odprta fotografija"));
    // Eye and check box share a parent, the row widget. That ties the eye to the row of the open
    // capture and not merely to the dialog.
    EXPECT_EQ(eye->parentWidget(),
        in<QCheckBox>(shown, QStringLiteral("project-export-capture-") + tab().capture->capture.id)->parentWidget());
    EXPECT_EQ(shown->findChildren<QLabel *>(QStringLiteral("project-export-current")).size(), 1);

    // The count runs from 0/2 over 1/2 to 2/2, and the confirm button must be off exactly at zero,
    // since there would be nothing to export.
    in<QPushButton>(shown, QStringLiteral("project-export-clear-all"))->click();
    EXPECT_EQ(count(shown), QStringLiteral("Fotografije (0/2)"));
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_TRUE(shown->selectedCaptureIds().isEmpty());
    in<QCheckBox>(shown, QStringLiteral("project-export-capture-capture-2"))->click();
    EXPECT_EQ(count(shown), QStringLiteral("Fotografije (1/2)"));
    EXPECT_TRUE(confirm->isEnabled());
    in<QPushButton>(shown, QStringLiteral("project-export-select-all"))->click();
    EXPECT_EQ(count(shown), QStringLiteral("Fotografije (2/2)"));
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_TRUE(in<QCheckBox>(shown, QStringLiteral("project-export-capture-capture-1"))->isChecked());

    // A chip chosen twice stays chosen.
    auto *report = in<QPushButton>(shown, QStringLiteral("export-mode-report"));
    // The second click must not toggle the chip off, which would leave the dialog without a mode.
    report->click();
    report->click();
    EXPECT_TRUE(report->isChecked());
    EXPECT_EQ(shown->mode(), ViewerProjectExportMode::projectReport);
    EXPECT_FALSE(in<QPushButton>(shown, QStringLiteral("export-mode-jpgs"))->isChecked());
    shown->reject();
    settle();
    EXPECT_TRUE(task.isReady());
}

TEST_F(ViewerPageProjectExportTest, AnExportReportsItsProgressAndStaysBusyUntilTheResultIsClosed)
{
    openPackage(photoPackage(hues(2)));
    const QString firstName = tab().package->captures[0].capture.displayPhotoName();
    // One export run: the chip to click, the number of files two photos give, the result's two
    // texts and the extension of the written files.
    struct Case
    {
        QString chip;
        int files;
        QString countText;
        QString title;
        QString extension;
    };
    // Two photos give two JPGs but a single report. The texts differ in grammar as well, the dual
    // "2 datoteki" against the singular "1 datoteko".
    const QList<Case> cases {
        { text("export-mode-jpgs"), 2, text("Izvoz je ustvaril 2 datoteki."), text("Izvoz je zaključen"),
            text(".jpg") },
        { text("export-mode-report"), 1, text("Izvoz je ustvaril 1 datoteko."),
            text("Projektno poročilo je pripravljeno"), text(".pdf") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chip.toStdString());
        // The first wait ends as soon as the list is not empty, and the first entry is compared
        // below, so messages of the previous round must be gone.
        statuses.clear();
        QCoro::Task<> task = state.exportProject();
        ASSERT_NE(dialog(), nullptr);
        in<QPushButton>(dialog(), c.chip)->click();
        in<QPushButton>(dialog(), QStringLiteral("project-export-confirm"))->click();
        (void)QTest::qWaitFor([&] { return !statuses.isEmpty(); }, kProjectExportWaitMs);
        EXPECT_TRUE(state.busy());
        ProjectExportResultDialog *result = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // Looked up again on each poll, since the result dialog appears only after the
                // files are written. On a timeout the pointer stays null and the assertion prints
                // the last status.
                result = page->findChild<ProjectExportResultDialog *>(QStringLiteral("project-export-result-dialog"));
                return result != nullptr;
            },
            kProjectExportWaitMs);
        ASSERT_NE(result, nullptr) << state.statusMessage().toStdString();
        const QString folder = in<QLabel>(result, QStringLiteral("project-export-result-path"))->text();
        ASSERT_FALSE(statuses.isEmpty());
        EXPECT_EQ(statuses.constFirst(), QStringLiteral("Pripravljam 2 fotografiji za izvoz …"));
        EXPECT_TRUE(statuses.contains(QStringLiteral("Izvažam 1/2: ") + firstName + QStringLiteral("…")))
            << statuses.join(QStringLiteral(" | ")).toStdString();
        // The closing status names the same folder as the result's label, so the page and the
        // dialog cannot disagree about where the files are.
        EXPECT_EQ(statuses.constLast(), QStringLiteral("Izvožene datoteke: %1. Mapa: ").arg(c.files) + folder);
        EXPECT_EQ(result->windowTitle(), c.title);
        EXPECT_EQ(in<QLabel>(result, QStringLiteral("project-export-result-count"))->text(), c.countText);
        EXPECT_TRUE(folder.startsWith(target + QStringLiteral("/zorvel-export-"))) << folder.toStdString();
        // Both rounds share `target`, yet the report round must find one file and not the two JPGs
        // beside it. Each run therefore needs a subfolder of its own.
        const QStringList written = QDir(folder).entryList(QDir::Files);
        EXPECT_EQ(written.size(), c.files);
        for (const QString &name : written)
            EXPECT_TRUE(name.endsWith(c.extension)) << name.toStdString();

        // Still busy while the result is shown.
        settle();
        // The export holds the page until the result is dismissed. Only the click on the done
        // button lets the coroutine finish and release the busy flag.
        EXPECT_TRUE(state.busy());
        EXPECT_FALSE(task.isReady());
        in<QPushButton>(result, QStringLiteral("project-export-result-done"))->click();
        settle();
        EXPECT_TRUE(task.isReady());
        EXPECT_FALSE(state.busy());
        EXPECT_FALSE(state.statusIsError());
    }
}

TEST_F(ViewerPageProjectExportTest, AFailedExportReportsTheErrorAndShowsNoResult)
{
    openPackage(photoPackage(hues(2)));
    // The second photo changes on disk after the package was checked.
    const QString source = tab().package->captures[1].sourcePath;
    {
        // The block closes the file before the export starts, so the changed bytes are flushed to
        // disk.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // XOR with a nonzero value always changes the byte, and the length stays the same, so the
        // damage cannot be noticed by file size.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
        // readAll() left the position at the end. Without the seek the write would append a second
        // copy instead of replacing the bytes.
        file.seek(0);
        file.write(bytes);
    }
    QCoro::Task<> task = state.exportProject();
    ASSERT_NE(dialog(), nullptr);
    in<QPushButton>(dialog(), QStringLiteral("project-export-confirm"))->click();
    (void)QTest::qWaitFor([&] { return task.isReady(); }, kProjectExportWaitMs);
    ASSERT_TRUE(task.isReady());
    settle();
    // Only the fixed prefix is compared, the rest depends on the error. The status is also the one
    // place that tells of the failure, as no result dialog may appear.
    EXPECT_TRUE(state.statusMessage().startsWith(QStringLiteral("Izvoz projekta ni uspel: ")))
        << state.statusMessage().toStdString();
    EXPECT_TRUE(state.statusIsError());
    EXPECT_FALSE(state.busy());
    EXPECT_EQ(page->findChild<ProjectExportResultDialog *>(), nullptr);
    // The first photo is intact, yet nothing of the run may remain in the chosen folder. A folder
    // that was never created gives an empty list too.
    EXPECT_TRUE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(ProjectExportResultDialogTitle, FollowsTheMode)
{
    // The three modes that write one file per photo share a title; the two report modes have their
    // own, in the singular and the plural.
    const QList<std::pair<ViewerProjectExportMode, QString>> cases {
        { ViewerProjectExportMode::annotatedPngs, text("Izvoz je zaključen") },
        { ViewerProjectExportMode::annotatedJpgs, text("Izvoz je zaključen") },
        { ViewerProjectExportMode::individualPdfs, text("Izvoz je zaključen") },
        { ViewerProjectExportMode::projectReport, text("Projektno poročilo je pripravljeno") },
        { ViewerProjectExportMode::folderReports, text("Poročila map so pripravljena") },
    };
    for (const auto &[mode, title] : cases)
        EXPECT_EQ(ProjectExportResultDialog::titleFor(mode), title);
}

// The dialog on its own, for what it draws.
TEST(ProjectExportDialogLook, DrawsItsHairlinesInTheOutlineColourWithItsAlphaAndRoundsItsChipsFully)
{
    ProjectExportDialog::Values values;
    for (const QString &id : {QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")}) {
        ViewerCapture capture;
        capture.capture.id = id;
        capture.capture.photoName = QStringLiteral("Fotografija ") + id;
        capture.capture.roomName = QStringLiteral("Dnevna soba");
        values.captures.append(capture);
    }
    values.imageExportFormat = QStringLiteral("png");
    ProjectExportDialog dialog(values, nullptr);
    // A fixed size keeps the layout, and with it the sampled points, the same from run to run.
    dialog.resize(900, 860);
    dialog.show();
    QApplication::processEvents();
    // The points below come from mapTo in widget coordinates and are used as image pixels, which
    // holds at a device pixel ratio of 1.
    const QImage image = dialog.grab().toImage();
    const QColor hairline = viewerOvrikTheme().colorScheme.outlineVariant;
    // An opaque hairline would blend to its own colour over any surface, and the comparisons could
    // not tell whether the alpha is applied.
    ASSERT_LT(hairline.alpha(), 255);
    const auto blended = [&](QPoint below) {
        // What the hairline leaves of the surface it lies on, read one pixel above it.
        return theme_test::over(image.pixelColor(below - QPoint(0, 1)), hairline);
    };

    // Row dividers: 1 px lines inside the list.
    auto *list = dialog.findChild<QWidget *>(QStringLiteral("project-export-capture-list"));
    ASSERT_NE(list, nullptr);
    int dividers = 0;
    // QLabel is a QFrame as well, so the search stays with direct children and then keeps only
    // visible ones 1 px high.
    for (QFrame *line : list->findChildren<QFrame *>(Qt::FindDirectChildrenOnly)) {
        if (line->height() != 1 || !line->isVisible())
            continue;
        ++dividers;
        const QPoint at = line->mapTo(&dialog, QPoint(line->width() / 2, 0));
        EXPECT_TRUE(colorNear(image.pixelColor(at), blended(at))) << "divider " << dividers;
    }
    // Three captures have two gaps between them. The count also keeps the loop from passing
    // without having compared a line.
    EXPECT_EQ(dividers, 2);

    // The list's frame: its top edge, away from the rounded corners.
    auto *frame = dialog.findChild<QWidget *>(QStringLiteral("project-export-captures"));
    ASSERT_NE(frame, nullptr);
    const QPoint top = frame->mapTo(&dialog, QPoint(frame->width() / 2, 0));
    EXPECT_TRUE(colorNear(image.pixelColor(top), blended(top)));

    // A chip is fully rounded: near its corner lies what lies beside it.
    auto *chip = dialog.findChild<QWidget *>(QStringLiteral("export-mode-pdfs"));
    ASSERT_NE(chip, nullptr);
    // For a corner radius r, pixel (3, 3) lies outside the arc when (r - 3) times the square root
    // of 2 exceeds r, so from a radius of about 10.3 on. It then shows the surface beside the
    // chip, not its fill.
    const QPoint corner = chip->mapTo(&dialog, QPoint(3, 3));
    const QPoint beside = chip->mapTo(&dialog, QPoint(-3, chip->height() / 2));
    EXPECT_TRUE(colorNear(image.pixelColor(corner), image.pixelColor(beside), 3));
    // Its outline lies over its own fill (and, antialiased, a little over what lies beside it).
    const QPoint edge = chip->mapTo(&dialog, QPoint(chip->width() / 2, 0));
    // Three pixels below the top edge lies the chip's own fill, clear of the outline. Blending the
    // hairline over it gives one limit, blending over the surface above the chip gives the other.
    const QColor inner = theme_test::over(image.pixelColor(edge + QPoint(0, 3)), hairline);
    const QColor outer = blended(edge);
    const QColor drawn = image.pixelColor(edge);
    // Either limit may be the lighter one, so they are sorted first, and 2 steps of rounding are
    // allowed: limits 200 and 180 accept 178 to 202.
    const auto between = [](int value, int a, int b) { return value >= std::min(a, b) - 2 && value <= std::max(a, b) + 2; };
    EXPECT_TRUE(between(drawn.red(), inner.red(), outer.red()) && between(drawn.green(), inner.green(), outer.green())
        && between(drawn.blue(), inner.blue(), outer.blue()))
        << "the chip's outline " << ::testing::PrintToString(drawn);
}
