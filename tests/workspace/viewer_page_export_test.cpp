/*
 * Exports photos from a viewer page and checks the menu, the status texts and the files that come
 * out. The fixture replaces the page's choosers with coroutines that answer at once, so an export
 * runs from a menu entry or exportCurrent to a finished file without a dialog. An answer has to be
 * set before the export asks for it. Status changes are collected on the way, because a progress
 * text is soon replaced by the final one. The test of typed names leaves the choosers alone and
 * works the real save dialog.
 */
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/errors/viewer_error_message.h"
#include "src/export/viewer_export_service.h"
#include "src/project_tree/project_tree.h"
#include "src/workspace/project_export_dialog.h"
#include "src/workspace/project_export_result_dialog.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/measurement_fixtures.h"
#include "tests/support/reduced_motion_scope.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPdfDocument>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using Access = ZorvelViewerPageTestAccess;
using fixtures::PackageFixtureBuilder;

namespace {

// An upper bound in milliseconds, not a delay: the waits below end as soon as their condition
// holds.
constexpr int kWaitMs = 60000;

// A file that cannot be opened gives empty bytes, so a missing export fails the callers' check of
// the leading bytes instead of needing one of its own.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the text of the first page only. A file that does not load as a PDF gives an empty string,
// which then fails the callers' contains() checks.
QString pdfText(const QString &path)
{
    QPdfDocument document;
    document.load(path);
    return document.status() == QPdfDocument::Status::Ready ? document.getAllText(0).text() : QString();
}

// Nearly white (a JPEG's white is not exact).
bool isWhitish(QRgb pixel)
{
    // The bound is exclusive and holds for each channel: 236 in all three passes, while a single
    // channel at 235 makes the pixel count as a mark.
    return qRed(pixel) > 235 && qGreen(pixel) > 235 && qBlue(pixel) > 235;
}

// A photo whose left quarter is red and the rest blue.
QByteArray twoColourPhoto(int width, int height)
{
    // The division by 4 is a whole-number one: at a width of 400 the columns 0 to 99 are red and
    // 100 to 399 blue. PNG keeps the edge between them exact.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 4; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Restricts the size of files this process writes, so that a write fails however privileged it is.
class FileSizeLimit
{
public:
    // A write past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write fails with an error instead, and the code under test gets to handle it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler does. In the other order a write between the two
        // steps could still meet the small limit with the default action restored, and end the
        // process.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
};

// The page lives from the construction of the fixture to TearDown, and state refers into it, so
// nothing may use state after the reset there. An ASSERT in one of the helpers leaves just that
// helper; the test itself goes on.
class ViewerPageExportTest : public ViewerPageFixture
{
protected:
    // Declared before the page, so that it is in force while the page is built and outlives it.
    ReducedMotionScope reducedMotion { true };
    std::unique_ptr<ZorvelViewerPage> page = makePage(true);
    ZorvelViewerPageState &state = page->state();
    // What the replaced file chooser was asked, in order. An empty list shows that no export got
    // as far as asking for a file.
    QList<ZorvelViewerPageState::ExportFileRequest> fileRequests;
    // Every status since SetUp, the progress texts included. choose() also uses its length to tell
    // that an export has reported something.
    QStringList statuses;

    void SetUp() override
    {
        QObject::connect(&state, &ZorvelViewerPageState::statusChanged,
            [this](const QString &message) { statuses.append(message); });
    }

    void TearDown() override
    {
        // Members are destroyed in reverse order, so statuses would go before the page whose
        // signal appends to it. Dropping the page here ends that connection while the list still
        // exists.
        page.reset();
        settle();
    }

    // A reference to the tab's live state, not a copy: the hidden-line test changes it directly.
    ViewerTabState &tab() { return Access::workingCopy(state); }
    QString path(const QString &name) const { return QDir(files.path()).filePath(name); }

    // Save dialogs answered with `answer` (none: cancelled); folder dialogs with `folder`.
    void answerDialogs(std::optional<QString> answer, std::optional<QString> folder = std::nullopt)
    {
        // A later call replaces both choosers, so a test can give each export a new answer.
        // Leaving out `folder` makes the folder chooser answer as cancelled.
        Access::setExportFileChooser(state,
            [this, answer](ZorvelViewerPageState::ExportFileRequest request) -> QCoro::Task<std::optional<QString>> {
                fileRequests.append(request);
                co_return std::optional<QString>(answer); // a copy: this QCoro moves out of what co_return names
            });
        Access::setExportFolderChooser(
            state, [folder]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(folder); });
    }

    // The file is closed before it is opened in the viewer, so that all buffered bytes are on disk
    // by then. The check of imagePath stops the helper when the photo did not open as a lone
    // image.
    void openLonePhoto(const QByteArray &bytes = encodedImage(320, 240, "PNG"))
    {
        QFile file(path(QStringLiteral("stena.png")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        awaitBlocking(state.openPath(file.fileName()));
        settle();
        ASSERT_TRUE(tab().imagePath);
    }

    // Takes the builder by value, so the caller's manifest changes have to be made before the
    // call; the package is written from this copy.
    void openPackage(PackageFixtureBuilder builder)
    {
        awaitBlocking(state.openPath(builder.writeTo(files.path(), QStringLiteral("Hiša.zorvel"))));
        settle();
        ASSERT_TRUE(tab().package);
    }

    QMenu *exportMenu() { return page->findChild<QMenu *>(QStringLiteral("viewer-export-menu-list")); }
    QToolButton *exportButton() { return page->findChild<QToolButton *>(QStringLiteral("viewer-export-menu")); }

    // The menu as it opens: each entry's key, "-" for a divider.
    QStringList menuEntries()
    {
        // Emitting the signal runs what the page does on opening the menu, without a popup on the
        // screen that would have to be closed again.
        Q_EMIT exportMenu()->aboutToShow();
        QStringList entries;
        for (QAction *action : exportMenu()->actions())
            entries.append(action->isSeparator() ? QStringLiteral("-") : action->objectName());
        return entries;
    }

    // Chooses a menu entry and waits until the export it started has ended.
    void choose(const QString &value)
    {
        // Called for its effect: the entries are brought up to date with the current tab before
        // one is looked up by key, as when a user opens the menu.
        menuEntries();
        QAction *action = exportMenu()->findChild<QAction *>(QStringLiteral("export-menu-") + value);
        ASSERT_NE(action, nullptr) << value.toStdString();
        // Counted before the trigger, because the first status can arrive while trigger() is still
        // running.
        const int before = statuses.size();
        // Not being busy is not enough, since that also holds before the export has begun; a new
        // status has to have come too. An export that reports nothing would keep this waiting
        // until kWaitMs.
        action->trigger();
        (void)QTest::qWaitFor([&] { return !state.busy() && statuses.size() > before; }, kWaitMs);
        settle();
    }

    // Owns the task while the event loop turns, which the export needs in order to go on. A task
    // is move-only, so a caller that holds one in a variable passes it with std::move.
    void runToEnd(QCoro::Task<> task)
    {
        (void)QTest::qWaitFor([&] { return task.isReady(); }, kWaitMs);
        ASSERT_TRUE(task.isReady());
        settle();
    }
};

} // namespace

TEST_F(ViewerPageExportTest, TheMenuOffersTheProjectEntryOnlyWithAPackageAndIsDisabledWhileBusy)
{
    EXPECT_FALSE(exportButton()->isVisibleTo(page.get())) << "no photo is shown on the home screen";
    const QStringList photoEntries { QStringLiteral("export-menu-png"), QStringLiteral("export-menu-jpg"),
        QStringLiteral("export-menu-crop"), QStringLiteral("export-menu-pdf") };

    openLonePhoto();
    EXPECT_TRUE(exportButton()->isVisibleTo(page.get()));
    EXPECT_EQ(exportButton()->toolTip(), QStringLiteral("Izvozi"));
    EXPECT_EQ(menuEntries(), photoEntries);
    EXPECT_EQ(exportMenu()->actions().constFirst()->text(), QStringLiteral("Fotografija PNG · brez izgub"));

    // The package is opened over the lone photo in the same page, so this also shows that the menu
    // follows the tab's content.
    openPackage(photoPackage(hues(2)));
    const QStringList packageEntries
        = photoEntries + QStringList { QStringLiteral("-"), QStringLiteral("export-menu-project") };
    EXPECT_EQ(menuEntries(), packageEntries);
    EXPECT_EQ(exportMenu()->findChild<QAction *>(QStringLiteral("export-menu-project"))->text(),
        QStringLiteral("Izbrane fotografije in projektno poročilo"));

    EXPECT_TRUE(exportButton()->isEnabled());
    {
        // The busy state lasts as long as this scope object. The button takes it up on a rebuild,
        // hence one rebuild inside the block and another after it.
        BusyScope busy = state.beginBusy();
        state.rebuild();
        EXPECT_FALSE(exportButton()->isEnabled());
        // A choice that arrives while busy is dropped.
        answerDialogs(path(QStringLiteral("izvoz.png")));
        // Triggering the action directly goes past the disabled button, so what is checked is that
        // the entry itself leads to no file question.
        menuEntries();
        exportMenu()->findChild<QAction *>(QStringLiteral("export-menu-png"))->trigger();
        settle();
        EXPECT_TRUE(fileRequests.isEmpty());
    }
    state.rebuild();
    EXPECT_TRUE(exportButton()->isEnabled());
}

TEST_F(ViewerPageExportTest, EachFormatAsksForItsOwnTypeAndReportsWhatItWrote)
{
    openLonePhoto();
    struct Case
    {
        QString format;
        bool viewportOnly;
        QString label;
        QString working;
        QByteArray magic;
    };
    // PNG comes twice, once for the whole photo and once for the visible part. The texts are
    // compared exactly, down to the space before the dots, which the last one does not have.
    const QList<Case> cases {
        { text("png"), false, text("Slika PNG"), text("Izvažam fotografijo z vidnimi meritvami v PNG …"), "\x89PNG" },
        { text("jpg"), false, text("Slika JPG"), text("Izvažam fotografijo z vidnimi meritvami v JPG …"),
            "\xFF\xD8\xFF" },
        { text("pdf"), false, text("Dokument PDF"), text("Izvažam fotografijo z vidnimi meritvami v PDF …"), "%PDF" },
        { text("png"), true, text("Slika PNG"), text("Izvažam trenutno vidni izrez v PNG…"), "\x89PNG" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.working.toStdString());
        // The flag is part of the name so that the two PNG cases do not share a target:
        // izvoz-0-png.png and izvoz-1-png.png. A shared one would let the first file satisfy the
        // second check.
        const QString target = path(QStringLiteral("izvoz-%1-%2.%3").arg(c.viewportOnly).arg(c.format).arg(c.format));
        fileRequests.clear();
        answerDialogs(target);
        // The coroutine starts at once and the replaced chooser answers without suspending, so the
        // request is already recorded when this call returns.
        QCoro::Task<> task = state.exportCurrent(c.format, c.viewportOnly);
        ASSERT_EQ(fileRequests.size(), 1);
        EXPECT_EQ(fileRequests[0].filterLabel, c.label);
        EXPECT_EQ(fileRequests[0].format, c.format);
        // The suggested name ends in eight digits, a dash, six digits and the format's extension,
        // with at least one character between the prefix and the digits.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^zorvel-viewer-.+-\\d{8}-\\d{6}\\.") + c.format + QStringLiteral("$"))
                .match(fileRequests[0].suggestedName)
                .hasMatch())
            << fileRequests[0].suggestedName.toStdString();
        // Read before the event loop turns again, while the export is still under way; after
        // runToEnd the final text stands here.
        EXPECT_EQ(state.statusMessage(), c.working);
        EXPECT_TRUE(state.busy());
        runToEnd(std::move(task));
        EXPECT_EQ(state.statusMessage(),
            QStringLiteral("Datoteka ") + c.format.toUpper() + QStringLiteral(" je shranjena: ") + target);
        EXPECT_FALSE(state.statusIsError());
        EXPECT_FALSE(state.busy());
        EXPECT_TRUE(fileBytes(target).startsWith(c.magic));
    }

    // A cancelled dialog changes nothing.
    answerDialogs(std::nullopt);
    // The status to keep is the success text of the last case, so a cancelled export that cleared
    // it or wrote an error would show.
    const QString before = state.statusMessage();
    runToEnd(state.exportCurrent(QStringLiteral("png")));
    EXPECT_EQ(state.statusMessage(), before);
    EXPECT_FALSE(state.busy());
}

TEST_F(ViewerPageExportTest, TheZoomedViewIsExportedInTheSettingsFormatWithOnlyItsVisiblePart)
{
    // The crop entry names no format, so the setting decides. With jpg set here, a PNG from the
    // menu would fail the label, the status and the leading bytes.
    awaitBlocking(state.applyViewerSettings(
        state.viewerSettings().copyWith({ .imageExportFormat = ViewerImageExportFormat::jpg })));
    openLonePhoto(twoColourPhoto(400, 300));
    auto *canvas = page->findChild<ZorvelViewerCanvasState *>(QStringLiteral("viewer-canvas"));
    ASSERT_NE(canvas, nullptr);
    // The visible part is read from the canvas at export time, so the zoom has to come to rest
    // first.
    canvas->zoomBy(4);
    (void)QTest::qWaitFor([&] { return !canvas->isAnimating(); }, kWaitMs);
    settle();

    const QString target = path(QStringLiteral("izrez.jpg"));
    answerDialogs(target);
    choose(QStringLiteral("crop"));
    ASSERT_EQ(fileRequests.size(), 1);
    EXPECT_EQ(fileRequests[0].filterLabel, QStringLiteral("Slika JPG"));
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Datoteka JPG je shranjena: ") + target);
    // Looked up in the collected statuses, because choose() returns when the final text has
    // already replaced this one.
    EXPECT_TRUE(statuses.contains(QStringLiteral("Izvažam trenutno vidni izrez v JPG…")));

    const QByteArray bytes = fileBytes(target);
    ASSERT_TRUE(bytes.startsWith("\xFF\xD8\xFF"));
    const QImage image = QImage::fromData(bytes, "JPG");
    ASSERT_FALSE(image.isNull());
    // The centre of a fourfold zoom: narrower than the photo, and the red quarter is out of view.
    EXPECT_LT(image.width(), 300);
    // Both ends of the middle row are sampled. Red fills columns 0 to 99 of the photo, so an
    // export of the whole width would be red at its first pixel.
    for (const QPoint point : { QPoint(0, image.height() / 2), QPoint(image.width() - 1, image.height() / 2) }) {
        const QColor pixel = image.pixelColor(point);
        // The source is pure blue, 0, 0, 255; the wide margins leave room for what JPEG does to
        // it.
        EXPECT_GT(pixel.blue(), 180) << point.x();
        EXPECT_LT(pixel.red(), 80) << point.x();
    }
}

TEST_F(ViewerPageExportTest, AViewWithoutCanvasSizeFailsWithTheViewportMessageAndWritesNothing)
{
    page->hide();
    auto hidden = makePage(false);
    ZorvelViewerPageState &other = hidden->state();
    // The lambda runs before openPath is called, and its QFile closes on return, so the viewer
    // finds the complete file.
    awaitBlocking(other.openPath([this] {
        QFile file(path(QStringLiteral("skrit.png")));
        file.open(QIODevice::WriteOnly);
        file.write(encodedImage(200, 100, "PNG"));
        return file.fileName();
    }()));
    settle();
    const QString target = path(QStringLiteral("izrez.png"));
    // This second page has a state of its own, which answerDialogs does not reach.
    Access::setExportFileChooser(
        other, [target](ZorvelViewerPageState::ExportFileRequest) -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(target);
        });

    // The expected text comes from the service itself, called with an empty canvas size, so the
    // test follows the message if its wording changes. If the call did not throw, the string would
    // stay empty and the assertion below would stop the test.
    QString expected;
    try {
        ZorvelViewerExportService().renderViewportPng(Access::workingCopy(other).capture->capture, QSizeF(), {}, 0,
            true, *Access::workingCopy(other).imageBytes, QRectF());
    } catch (const std::exception &error) {
        expected = QStringLiteral("Izvoz ni uspel: ") + viewerErrorMessage(error);
    }
    ASSERT_FALSE(expected.isEmpty());

    runToEnd(other.exportCurrent(QStringLiteral("png"), true));
    EXPECT_EQ(other.statusMessage(), expected);
    EXPECT_TRUE(other.statusIsError());
    EXPECT_FALSE(other.busy());
    EXPECT_FALSE(QFile::exists(target));
    // TearDown resets the fixture's page only, so this one is dropped here.
    hidden.reset();
    settle();
}

TEST_F(ViewerPageExportTest, APdfNamesALonePhotoAndAProjectCaptureDifferently)
{
    struct Case
    {
        bool lone;
        QString badge;
        QString footer;
    };
    // The package case runs second, in the page that still shows the lone photo, so a label left
    // over from the first case would be noticed.
    for (const Case &c : { Case { true, text("FOTOGRAFIJA"), text("Izvorna fotografija · stran 1") },
             Case { false, text("FOTOGRAFIJA Z MERITVAMI"), text("Vidni sloji · stran 1") } }) {
        SCOPED_TRACE(c.footer.toStdString());
        if (c.lone)
            openLonePhoto();
        else
            openPackage(photoPackage(hues(1)));
        const QString target = path(c.lone ? QStringLiteral("sama.pdf") : QStringLiteral("projekt.pdf"));
        answerDialogs(target);
        choose(QStringLiteral("pdf"));
        EXPECT_EQ(state.statusMessage(), QStringLiteral("Datoteka PDF je shranjena: ") + target);
        const QString text = pdfText(target);
        EXPECT_TRUE(text.contains(c.badge)) << text.toStdString();
        EXPECT_TRUE(text.contains(c.footer)) << text.toStdString();
        // The badge cannot tell the two apart, since the longer one contains the shorter. This
        // phrase has to be there for the lone photo and absent for the package.
        EXPECT_EQ(text.contains(QStringLiteral("Izvorna fotografija")), c.lone) << text.toStdString();
    }
}

TEST_F(ViewerPageExportTest, ALineHiddenInTheViewIsMissingFromTheExportedPixels)
{
    // The line comes with the package, as a saved sketch would.
    PackageFixtureBuilder builder = photoPackage({ Qt::white }, 400, 300);
    MeasurementDocument document = fixtures::emptyDocument();
    // The ends are fractions of the photo: at 400 × 300 the line runs from x = 20 to x = 380 at y
    // = 150.
    document.lines.append(fixtures::measuredLine(QStringLiteral("line-1"), { 0.05, 0.5 }, { 0.95, 0.5 }));
    // The default layer is added only when the document has none with that id, so that the id does
    // not occur twice.
    if (std::none_of(document.layers.cbegin(), document.layers.cend(),
            [](const SketchLayer &layer) { return layer.id == kDefaultSketchLayerId; }))
        document.layers.append(fixtures::layer(kDefaultSketchLayerId, QStringLiteral("Mere")));
    // The manifest has to hold the document before openPackage writes the file.
    fixtures::captureEntry(builder.manifest, 0)["document"] = document.toJson();
    openPackage(builder);
    state.rebuild();

    for (const bool hidden : { false, true }) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        if (hidden)
            tab().hiddenLinesByCapture.insert(tab().capture->capture.id, { QStringLiteral("line-1") });
        const QString target = path(hidden ? QStringLiteral("brez.png") : QStringLiteral("z.png"));
        answerDialogs(target);
        choose(QStringLiteral("png"));
        const QImage image = QImage::fromData(fileBytes(target), "PNG");
        // The pixel positions below count on an export at the photo's own size, one pixel for one.
        ASSERT_EQ(image.size(), QSize(400, 300));
        // Columns along the line with any mark in a band around it.
        int marked = 0;
        // Columns 40 to 352 in steps of 8 make 40 samples, all well inside the line's ends. More
        // than 30 of them must be marked when the line is shown, which leaves some room for gaps.
        for (int x = 40; x < 360; x += 8) {
            bool mark = false;
            for (int y = 140; y <= 160; ++y)
                mark = mark || !isWhitish(image.pixel(x, y));
            marked += mark ? 1 : 0;
        }
        if (hidden)
            EXPECT_EQ(marked, 0);
        else
            EXPECT_GT(marked, 30);
    }
}

TEST_F(ViewerPageExportTest, AFailedWriteLeavesTheEarlierFileAsItWasAndNothingElse)
{
    openLonePhoto(encodedImage(640, 480, "PNG"));
    const QString target = path(QStringLiteral("prej.png"));
    // Longer than the limit set below, which does no harm: the limit stops writes past it and
    // leaves existing files alone.
    const QByteArray earlier(2048, 'e');
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    // Hidden files are listed too, so a temporary file left behind under a dotted name would
    // change the list.
    const QStringList before = QDir(files.path()).entryList(QDir::Files | QDir::Hidden);
    answerDialogs(target);
    {
        // The limit holds for the whole process, the test's own output included, so it covers just
        // the export and is gone before the checks report. Sixty-four bytes are too few for this
        // photo as a PNG.
        FileSizeLimit limit(64);
        runToEnd(state.exportCurrent(QStringLiteral("png")));
    }
    EXPECT_TRUE(state.statusMessage().startsWith(QStringLiteral("Izvoz ni uspel: ")))
        << state.statusMessage().toStdString();
    EXPECT_TRUE(state.statusIsError());
    EXPECT_FALSE(state.busy());
    EXPECT_EQ(fileBytes(target), earlier);
    EXPECT_EQ(QDir(files.path()).entryList(QDir::Files | QDir::Hidden), before);
}

// Needs no page, as folderTreeIds is static. From "a" a single scan in list order would meet "c"
// before "b" is known to belong, and miss it. An id that no folder has still gives a set with that
// id in it.
TEST(ViewerPageFolderTreeIds, HoldTheStartAndEveryFolderBelowIt)
{
    const auto folder = [](const char *id, std::optional<QString> parent) {
        return ZorvelFolder { QString::fromLatin1(id), QStringLiteral("p"), QString::fromLatin1(id), parent };
    };
    // Children listed before their parents take more than one pass.
    const ViewerProjectPackage package(QString(), QString(), QString(), ZorvelProject(),
        { folder("c", QStringLiteral("b")), folder("b", QStringLiteral("a")), folder("a", std::nullopt),
            folder("x", std::nullopt), folder("y", QStringLiteral("x")) },
        {}, {});
    struct Case
    {
        QString start;
        QSet<QString> ids;
    };
    const QList<Case> cases {
        { text("a"), { text("a"), text("b"), text("c") } },
        { text("b"), { text("b"), text("c") } },
        { text("c"), { text("c") } },
        { text("x"), { text("x"), text("y") } },
        { text("unknown"), { text("unknown") } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZorvelViewerPageState::folderTreeIds(package, c.start), c.ids) << c.start.toStdString();
}

TEST_F(ViewerPageExportTest, ANameTypedWithAnotherFormatsExtensionIsWrittenUnderTheChosenFormatsOwn)
{
    openLonePhoto();
    struct Case
    {
        QString format;
        QString typed;
        QString written;
        QByteArray magic;
    };
    // The cases cover a foreign extension, one in capitals and none at all: "z.JPG" becomes
    // "z.pdf" and "brez" becomes "brez.jpg". The format changes from one case to the next, so a
    // setting kept from the previous question would show.
    const QList<Case> cases {
        { text("jpg"), text("x.png"), text("x.jpg"), "\xFF\xD8\xFF" },
        { text("png"), text("y.jpeg"), text("y.png"), "\x89PNG" },
        { text("pdf"), text("z.JPG"), text("z.pdf"), "%PDF" },
        { text("jpg"), text("brez"), text("brez.jpg"), "\xFF\xD8\xFF" },
    };
    QPointer<QFileDialog> first;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The viewer's own save dialog, answered as a user types into it; the same one each time, asked
        // for the format of the time.
        QCoro::Task<> task = state.exportCurrent(c.format);
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                dialog = page->findChild<QFileDialog *>(QStringLiteral("viewer-export-file-dialog"));
                return dialog && dialog->isVisible();
            },
            kWaitMs));
        if (!first)
            first = dialog;
        EXPECT_EQ(dialog, first.data());
        // The typed names have no folder, so they are resolved against this directory.
        dialog->setDirectory(files.path());
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(c.typed);
        QTest::keyClick(name, Qt::Key_Return);
        runToEnd(std::move(task));
        EXPECT_EQ(state.statusMessage(),
            QStringLiteral("Datoteka ") + c.format.toUpper() + QStringLiteral(" je shranjena: ") + path(c.written));
        EXPECT_TRUE(fileBytes(path(c.written)).startsWith(c.magic));
        // The name as typed must not exist beside the corrected one, for instance x.png next to
        // x.jpg.
        if (c.typed != c.written) {
            EXPECT_FALSE(QFile::exists(path(c.typed)));
        }
    }
}
