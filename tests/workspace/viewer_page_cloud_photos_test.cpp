// Adding photos, linked photos and floor plans to the open cloud project through a fake gateway: the
// refusals, the space choice, the detail photo's name, moving a link, the floor-plan import with its
// floor level, space and PDF page, the drops that start them and the canvas drop target.

#include "src/workspace/viewer_page.h"

#include "contract/viewer_worker_pool.h"
#include "src/floor_plan/floor_plan_import_service.h"
#include "src/floor_plan/pdf_page_worker.h"
#include "src/package/package_reader.h"
#include "src/settings/viewer_settings_store.h"
#include "src/structure_dialogs/space_chooser_dialog.h"
#include "tests/floor_plan/dxf_fixtures.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/color_assertions.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_cloud_gateway.h"
#include "tests/support/python_fixture.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <cmath>
#include <condition_variable>
#include <mutex>

using Access = ZorvelViewerPageTestAccess;
using Json = nlohmann::ordered_json;

namespace {

// This id belongs to the first capture of a built project, which projectBuilder turns into a floor
// plan when asked to. In a project built without a plan the same id is an ordinary photo.
const QString kPlanId = QStringLiteral("capture-1");
// The page's environment is built with this fixed time, which makes the id of a newly made floor
// level predictable: the new-level test computes its expected id from this constant instead of
// from the clock.
const QDateTime kNow = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30), Qt::UTC);

// The package as a published revision holds it.
struct PublishedPackage
{
    // The destructor disposes this package, so a copy of the struct would dispose it a second
    // time. lastPublished returns the struct as a temporary, which C++17 builds straight in the
    // caller's variable without copying.
    std::shared_ptr<const ViewerProjectPackage> package;
    // Waits until the disposal has ended. The pointers handed out by capture() and added() lead
    // into this package, so they must not be used after the struct has gone out of scope.
    ~PublishedPackage()
    {
        if (package)
            awaitBlocking(package->dispose());
    }
    // Returns a pointer into the package's own list, or null when no capture has the id. It is
    // good for as long as this struct lives.
    const ViewerCapture *capture(const QString &id) const
    {
        for (const ViewerCapture &capture : package->captures)
            if (capture.capture.id == id)
                return &capture;
        return nullptr;
    }
    // The capture that `before` did not hold.
    const ViewerCapture *added(const QStringList &before) const
    {
        // The first capture with an unknown id wins, and null means that nothing was added. Take
        // `before` ahead of the action: after the publish the tab is refreshed to the new head,
        // whose ids already include the new capture.
        for (const ViewerCapture &capture : package->captures)
            if (!before.contains(capture.capture.id))
                return &capture;
        return nullptr;
    }
    // Keeps the order of the sketch document, which lets a test take the last link as the newest
    // one. An unknown capture gives an empty list too, so a count of zero does not prove that the
    // plan exists.
    QList<SketchMarker> photoLinks(const QString &captureId) const
    {
        QList<SketchMarker> links;
        if (const ViewerCapture *plan = capture(captureId))
            for (const SketchMarker &marker : plan->capture.document.markers)
                if (marker.symbol == SketchMarkerSymbol::photoLink)
                    links.append(marker);
        return links;
    }
};

// Members are destroyed in reverse order of declaration, so the page goes before the environment,
// the gateway and the temporary folders it works with. Keep the page declared below them. A
// typical test writes a package, opens it with openCloudTab, starts an action, answers its dialogs
// by object name and then reads the published file back through lastPublished.
class ViewerPageCloudPhotosTest : public ViewerPageFixture
{
protected:
    ScopedTemporaryFolder published;
    ScopedTemporaryFolder temporary;
    // Must stand after `temporary`, whose path it reads while it is being initialised. With TMPDIR
    // pointing there, the folders an import creates for its work can be counted by
    // floorPlanFoldersLeft.
    ScopedEnvironmentVariable temporaryRoot { "TMPDIR", temporary.path().toUtf8() };
    std::shared_ptr<FakeCloudGateway> gateway = std::make_shared<FakeCloudGateway>();
    // Shared by the pages a test opens one after another, so a later case starts with the same
    // environment as the one before it.
    std::shared_ptr<SettingsEnvironment> environment = std::make_shared<SettingsEnvironment>(data.path(), kNow);
    std::unique_ptr<ZorvelViewerPage> page;
    // Collects the status messages in the order they were sent. Progress texts are soon replaced
    // by the next one, so tests look for them here and use statusMessage() for the text that
    // stays.
    QStringList statuses;
    QList<ZorvelViewerPageState::CloudPhotoFileRequest> fileRequests;
    // The answer of the fake file chooser, read at the moment the page asks. Set it before
    // starting the action. closePage leaves it as it is, so a later case must set its own file.
    std::optional<QString> chosenFile;

    ZorvelViewerPageState &state() { return page->state(); }
    // Ask again after each step instead of keeping the reference's contents: a publish is followed
    // by a refresh that replaces the package in the tab, and pointers into the old one are then
    // stale.
    ViewerTabState &tab() { return Access::workingCopy(page->state()); }

    void SetUp() override
    {
        gateway->publishFolder = published.path();
        // The refusal test switches this off to get the message about an installation without the
        // service. With it off the page refuses to add a photo, so the publishing tests need it
        // on.
        gateway->realService = true;
        // PDF floor plans are rendered by the worker this build made.
        ViewerPdfWorkerSettings worker;
        // The time limit keeps its default here. Some tests install a shorter or longer one, and
        // since SetUp runs before each test, their settings do not carry over into the next.
        worker.program = builtPdfWorkerProgram();
        setViewerPdfWorkerSettings(worker);
    }

    // Photos "capture-1" … in "space-1"; with `floorPlan` the first is a PNG floor plan on "level-1".
    // `extraSpaces` are added after "space-1" in its folder, named after their ids.
    static fixtures::PackageFixtureBuilder projectBuilder(int captures, bool floorPlan, QStringList extraSpaces = {})
    {
        QList<fixtures::PackageFixtureCapture> entries;
        for (int index = 0; index < captures; ++index) {
            // At most one plan is made, and it is the capture at index 0. The plan is a PNG and
            // the others are JPGs, and the hue moves by 40 degrees per index, so the pictures
            // differ from each other.
            const bool plan = floorPlan && index == 0;
            entries.append({ .id = QStringLiteral("capture-%1").arg(index + 1),
                .image = encodedImage(64, 48, plan ? "PNG" : "JPG", QColor::fromHsv(index * 40, 200, 200)),
                .extension = plan ? QStringLiteral("png") : QStringLiteral("jpg"),
                .kind = plan ? QStringLiteral("floorPlan") : QStringLiteral("photo"),
                .sortOrder = index });
        }
        fixtures::PackageFixtureBuilder builder(entries);
        for (int index = 0; index < captures; ++index) {
            // The manifest must state the size of the picture encoded above, 64 x 48. Change both
            // places together.
            fixtures::captureEntry(builder.manifest, index)["imageWidth"] = 64;
            fixtures::captureEntry(builder.manifest, index)["imageHeight"] = 48;
        }
        for (const QString &id : extraSpaces) {
            // Takes a copy of the first space, not a reference: push_back may move the array's
            // elements. The copy keeps the remaining fields of "space-1", among them its folder,
            // and then gets its own id and name.
            Json space = builder.manifest["spaces"][0];
            space["id"] = id.toStdString();
            space["name"] = id.toStdString();
            builder.manifest["spaces"].push_back(space);
        }
        return builder;
    }

    // Tests that need two packages at the same time pass a second name, because both would
    // otherwise go to the same path in the same folder.
    QString write(const fixtures::PackageFixtureBuilder &builder, const QString &name = QStringLiteral("head.zorvel"))
    {
        return builder.writeTo(files.path(), name);
    }

    // Size and hash come from the real bytes of the file. The hash is what ties an opened file to
    // the listed head: open one file while another one is listed, and the page treats the tab as
    // an older revision.
    static ViewerCloudBackup revisionOf(const QString &file, const QString &id)
    {
        ViewerCloudBackup revision;
        revision.id = id;
        revision.revisionKey = id;
        revision.userId = kOwner;
        revision.projectId = kProjectId;
        revision.projectName = QStringLiteral("Stanovanje Novak");
        revision.byteLength = QFileInfo(file).size();
        revision.sha256 = fileSha256(file);
        return revision;
    }

    // Replaces the whole library with one project holding one revision, so that revision is both
    // the latest and the complete history. Call it before the page is opened, since the page reads
    // the library from the gateway.
    void setLibrary(const ViewerCloudBackup &head)
    {
        ViewerCloudProject project;
        project.projectId = head.projectId;
        project.projectName = head.projectName;
        project.latest = head;
        project.revisions = { head };
        gateway->library = ViewerCloudLibrary {};
        gateway->library.projects = { project };
    }

    // A shown, signed-in page with `file` open as the owner's cloud project and listed as its head.
    void openCloudTab(const QString &file, std::optional<QString> owner = kOwner, bool listed = true)
    {
        // Pass `listed` as false when the test has filled the library itself. Otherwise this call
        // would overwrite it and list the opened file as the head, and an opened older revision
        // would look like the newest.
        if (listed)
            setLibrary(revisionOf(file, QStringLiteral("r1")));
        // The account is set before the page exists, so the page finds the signed-in owner from
        // its start.
        gateway->setAccount(ViewerCloudAccount { kOwner, QStringLiteral("ana@primer.si"), ViewerSessionVerification::verified });
        ZorvelViewerPage::Values values;
        values.cloudService = gateway;
        page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, environment);
        page->resize(1400, 900);
        page->show();
        settle();
        // Connected after the page has settled, so messages from its start are not collected, but
        // before openPath, so those from opening the package are.
        QObject::connect(&state(), &ZorvelViewerPageState::statusChanged, &state(),
            [this](const QString &message) { statuses.append(message); });
        // Replaces the file chooser, so that no dialog waits for a user. It records what the page
        // asked for and answers with chosenFile; an empty value stands for a chooser closed
        // without a choice.
        Access::setCloudPhotoFileChooser(state(),
            [this](ZorvelViewerPageState::CloudPhotoFileRequest request) -> QCoro::Task<std::optional<QString>> {
                fileRequests.append(request);
                co_return chosenFile;
            });
        // The owner written on the tab may differ from the signed-in account. The refusal test
        // passes a stranger here, while the account above remains kOwner.
        awaitBlocking(state().openPath(file, { .cloudOwnerId = owner, .cloudProjectId = kProjectId }));
        settle();
        // A failed ASSERT leaves this helper but not the test that called it, and it compiles in
        // void functions only. Helpers with a result therefore report success through their return
        // value.
        ASSERT_TRUE(tab().package);
    }

    // The page goes first, so messages it sends while closing are still cleared away below.
    // Emptying the publish calls lets the next case count from zero again, which
    // publishedAndIdle(1) relies on. The published files stay.
    void closePage()
    {
        page.reset();
        statuses.clear();
        fileRequests.clear();
        gateway->publishCalls.clear();
    }

    void showCapture(const QString &id)
    {
        // An unknown id selects nothing. The checks at the end then report it, because the capture
        // shown before is still the one in the tab.
        for (const ViewerCapture &capture : tab().package->captures)
            if (capture.capture.id == id)
                awaitBlocking(state().selectCapture(capture));
        settle();
        ASSERT_TRUE(tab().capture);
        ASSERT_EQ(tab().capture->capture.id, id);
    }

    // Toggles only when the mode is off, so calling it twice does not leave the mode again. The
    // tests that link several photos in a row depend on this.
    void enterEditorMode()
    {
        if (!tab().editorMode)
            state().toggleEditorMode();
        settle();
        ASSERT_TRUE(state().isEditing());
    }

    // Makes the tab dirty: the line from 0.1 to 0.8 of the picture's width is committed to the
    // sketch but not published. The tests use it to reach the refusals about unsaved changes. A
    // capture must be open for editing.
    void drawLine()
    {
        enterEditorMode();
        ViewerEditController *editor = state().activeEditor();
        ASSERT_TRUE(editor);
        editor->setTool(ViewerEditorTool::line);
        editor->beginLineDraft({ 0.1, 0.5 });
        editor->updateLineDraft({ 0.8, 0.5 });
        ASSERT_TRUE(editor->commitLineDraft());
    }

    // The encoding follows the file name: names ending in lower-case ".png" get PNG data, any
    // other name gets JPG data, whatever its extension says. The file is closed when the function
    // returns, so its bytes are on disk before the path is used.
    QString photoFile(const QString &name, int width = 30, int height = 20)
    {
        const QString path = files.path() + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encodedImage(width, height, name.endsWith(QStringLiteral(".png")) ? "PNG" : "JPG"));
        return path;
    }

    // A PDF whose pages are portrait, landscape, portrait …
    QString pdfFile(const QString &name, int pages)
    {
        const QString path = files.path() + u'/' + name;
        QPdfWriter writer(path);
        // At 72 dots per inch one painter unit is one point, so the rectangle below is 100 points
        // wide.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A6));
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            if (page > 0) {
                // The orientation applies to the page begun next, so it must be set before
                // newPage(). The loop counts from 0: index 1, the second page, is the first
                // landscape one.
                writer.setPageOrientation(page % 2 ? QPageLayout::Landscape : QPageLayout::Portrait);
                writer.newPage();
            } else {
                writer.setPageOrientation(QPageLayout::Portrait);
            }
            painter.drawRect(QRect(10, 10, 100, 100));
        }
        // Ending the painter finishes the document. The file must be complete before its path is
        // handed out.
        painter.end();
        return path;
    }

    // A PDF of at least `bytes`, written by hand: first a stream of random bytes that nothing refers to
    // (the size of a plan with scanned pictures), then the pages, 298 x 420 points: on page k a square
    // outline 100 points wide whose left side runs at 10 + 20 k points, 60 points below the top. Its
    // pages lie beyond the first 64 KiB, so a reader that stops early finds none.
    QString largePdfFile(const QString &name, int pages, qsizetype bytes)
    {
        QByteArray pdf = "%PDF-1.4\n";
        // Holds the byte position of each object, in the order of their numbers: object n stands
        // at index n - 1. The cross-reference table at the end is written from it.
        QList<qsizetype> offsets;
        // Notes the position before writing, so the list's new length is the object's number.
        // Numbers therefore follow the order of the calls: 1 is the noise, 2 the catalog, 3 the
        // page tree, then a page and its content in turn. The references written below rest on
        // this order.
        const auto object = [&](const QByteArray &body) {
            offsets.append(pdf.size());
            pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
        };
        const auto stream = [](const QByteArray &data) {
            return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
        };
        QByteArray noise(bytes, Qt::Uninitialized);
        // Seeded with the size, so the same arguments give the same file on each run. The buffer
        // is filled in whole 4-byte words, so `bytes` should be a multiple of 4, as 1200 x 1024
        // and 5 x 1024 x 1024 are; a remainder would stay uninitialised.
        QRandomGenerator random { quint32(bytes) };
        random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        object(stream(noise));
        object("<< /Type /Catalog /Pages 3 0 R >>");
        // Pages take the even numbers from 4 on, since a content stream follows each of them:
        // three pages give "4 0 R 6 0 R 8 0 R".
        QByteArray kids;
        for (int page = 0; page < pages; ++page)
            kids += QByteArray::number(4 + 2 * page) + " 0 R ";
        object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
        for (int page = 1; page <= pages; ++page) {
            // Here pages count from 1. Page 2 becomes object 6 and refers to object 5 + 2 x 1 = 7,
            // which the next call writes.
            object("<< /Type /Page /Parent 3 0 R /MediaBox [0 0 298 420] /Contents "
                + QByteArray::number(5 + 2 * (page - 1)) + " 0 R >>");
            // PDF measures from the bottom: the square reaches from 260 to 360 points, so its top
            // edge lies 420 - 360 = 60 points below the top of the page. On page 1 its left side
            // is at 30 points, on page 5 at 110.
            object(stream("2 w " + QByteArray::number(10 + 20 * page) + " 260 100 100 re S"));
        }
        // The position of the table itself, taken before it is written, because the end of the
        // file must point back to it.
        const qsizetype xref = pdf.size();
        // The count is one more than the number of objects, because entry 0 is the head of the
        // free list. Each entry must be exactly 20 bytes long, so the space before the line break
        // has to stay.
        pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (const qsizetype offset : offsets)
            pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 2 0 R >>\nstartxref\n"
            + QByteArray::number(xref) + "\n%%EOF\n";
        const QString path = files.path() + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(pdf), pdf.size());
        return path;
    }

    // Waits until the page is idle after `publishes` publish calls: no busy phase, and the library refresh
    // that brings the new revision in has ended.
    bool publishedAndIdle(int publishes)
    {
        // Compares for equality, so one publish too many makes the wait fail just as a missing one
        // does. The count runs from the last closePage, not from the last action: a test that
        // publishes four times on one page waits for 1, 2, 3 and then 4.
        return waitUntil([&] {
            return gateway->publishCalls.size() == publishes && !state().busy()
                && !Access::account(state()).cloudLibraryLoading;
        });
    }

    PublishedPackage lastPublished()
    {
        // Needs at least one publish call. The file is found by the hash sent with the last call
        // and opened as a package of its own, so the tests look at what was really published and
        // not at the tab's copy.
        const QString file = gateway->publishedFiles.value(gateway->publishCalls.last()->sha256);
        return PublishedPackage { ZorvelViewerPackageReader::openBlocking(file) };
    }

    // A snapshot of the tab as it is now. Tests take it before an action and give it to
    // PublishedPackage::added afterwards.
    QStringList captureIds()
    {
        QStringList ids;
        for (const ViewerCapture &capture : tab().package->captures)
            ids.append(capture.capture.id);
        return ids;
    }

    QStringList floorPlanFoldersLeft()
    {
        // Sees just the folders below the fixture's own TMPDIR. Clearing up may run a little after
        // the page is idle, so most callers wait for the list to become empty instead of checking
        // it once.
        return QDir(temporary.path()).entryList({ QStringLiteral("zorvel-viewer-floor-plan-*") }, QDir::Dirs);
    }

    // The shown dialog `key`, its button `button` clicked.
    bool clickIn(const QString &dialogKey, const QString &button)
    {
        // False means that the dialog is not shown or has no such button, so callers assert on the
        // result. A disabled button still gives true, because click() on it does nothing.
        QDialog *dialog = shownPageDialog(*page, dialogKey);
        auto *target = dialog ? dialog->findChild<QAbstractButton *>(button) : nullptr;
        if (!target)
            return false;
        target->click();
        return true;
    }

    // A new tab of a one-photo project in editor mode that imports `file` onto "level-1".
    struct StartedImport
    {
        // Taken before the import starts; with it the tests pick out the new plan in the published
        // revision.
        QStringList before; // the captures before the import
        bool levelChosen = false;
    };
    // Returns a flag instead of asserting, because ASSERT needs a void function. Callers must
    // assert levelChosen themselves. Call closePage between two uses within one test, so that the
    // publish count starts at zero.
    StartedImport importIntoNewTab(const QString &file)
    {
        openCloudTab(write(projectBuilder(1, false)));
        enterEditorMode();
        chosenFile = file;
        StartedImport started { captureIds() };
        // The task is not awaited here: it stops at the level question, which the next line
        // answers, so waiting for its end at this point would wait forever. Its further course is
        // followed through the page's state.
        state().importFloorPlanToCloudProject();
        started.levelChosen
            = clickIn(QStringLiteral("floor-plan-level-dialog"), QStringLiteral("floor-plan-level-level-1"));
        return started;
    }

    // Types `page` into the shown PDF page dialog and imports it: the published plan's picture, null
    // (with the failure added) when the import did not end well.
    QImage importPdfPage(int page, const QStringList &before)
    {
        // The steps run from left to right and stop at the first failure: type, confirm, wait for
        // one publish, look for an error. The wait for exactly one publish needs a tab that has
        // published nothing before.
        if (!typeIn(QStringLiteral("pdf-page-dialog"), QStringLiteral("pdf-page"), QString::number(page))
            || !clickIn(QStringLiteral("pdf-page-dialog"), QStringLiteral("pdf-page-confirm")) || !publishedAndIdle(1)
            || state().statusIsError()) {
            ADD_FAILURE() << "page " << page << ": " << state().statusMessage().toStdString();
            return {};
        }
        const PublishedPackage revision = lastPublished();
        const ViewerCapture *plan = revision.added(before);
        // The picture is loaded while the return value is made, before `revision` is destroyed and
        // its package disposed.
        return plan ? QImage(plan->sourcePath) : QImage();
    }

    // Replaces the field's text without confirming; the test clicks the button separately. False
    // means that the dialog or the field was not found.
    bool typeIn(const QString &dialogKey, const QString &field, const QString &text)
    {
        QDialog *dialog = shownPageDialog(*page, dialogKey);
        auto *edit = dialog ? dialog->findChild<QLineEdit *>(field) : nullptr;
        if (!edit)
            return false;
        edit->setText(text);
        return true;
    }
};

// Each case spoils one condition and leaves the others in order, so the expected text shows which
// check answered. The refusals end without a dialog, which is why the task can simply be awaited.
TEST_F(ViewerPageCloudPhotosTest, AddingAPhotoIsRefusedWithTheFirstFailingCheckAndPublishesNothing)
{
    // With two spaces and none passed in, an accepted photo would lead to the question for the
    // space. The refusal has to come before that question.
    const QString head = write(projectBuilder(2, false, { QStringLiteral("space-2") }));
    // A third capture gives this package other bytes and so another hash than the head's, and that
    // is what makes it an older revision for the page.
    const QString older = write(projectBuilder(3, false), QStringLiteral("older.zorvel"));
    const QString photo = photoFile(QStringLiteral("kuhinja.jpg"));
    struct Case
    {
        const char *name;
        QString opened;
        std::optional<QString> owner;
        bool realService;
        bool dirty;
        QString path;
        std::optional<QString> space;
        QString expected;
    };
    const QList<Case> cases {
        { "another owner's project", head, kStranger, true, false, photo, std::nullopt,
            QStringLiteral("Za dodajanje fotografije se prijavi v račun, ki je lastnik projekta.") },
        { "no cloud service of its own", head, kOwner, false, false, photo, std::nullopt,
            QStringLiteral("Cloud dodajanje fotografij v tej namestitvi ni na voljo.") },
        { "an older revision than the head", older, kOwner, true, false, photo, std::nullopt,
            QStringLiteral("Pred dodajanjem fotografije odpri najnovejšo Cloud revizijo.") },
        { "unsaved sketch edits", head, kOwner, true, true, photo, std::nullopt,
            QStringLiteral("Pred dodajanjem fotografije najprej objavi ali zavrzi neshranjene spremembe.") },
        { "a file that is not a photo", head, kOwner, true, false, files.path() + QStringLiteral("/opis.txt"),
            std::nullopt, QStringLiteral("Spusti fotografijo JPG, PNG ali WebP.") },
        { "a space of another project", head, kOwner, true, false, photo, QStringLiteral("space-elsewhere"),
            QStringLiteral("Izbrani prostor ne pripada odprtemu Cloud projektu.") },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Set on each round, because an earlier case may have switched the service off. The
        // library is filled here with the head, and openCloudTab is told not to list the opened
        // file over it.
        gateway->realService = test.realService;
        setLibrary(revisionOf(head, QStringLiteral("r1")));
        openCloudTab(test.opened, test.owner, false);
        if (test.dirty)
            drawLine();
        awaitBlocking(state().addPhotoToCloudProject(test.path, test.space));
        EXPECT_EQ(state().statusMessage(), test.expected);
        EXPECT_TRUE(state().statusIsError());
        EXPECT_TRUE(gateway->publishCalls.isEmpty());
        EXPECT_FALSE(state().busy());
        closePage();
    }
}

// With one space there is nothing to choose, so the click on the button runs through to the
// publish without a dialog to answer.
TEST_F(ViewerPageCloudPhotosTest, TheToolbarAddsAPhotoToTheOnlySpaceWithoutAskingAndShowsItFromTheNewHead)
{
    openCloudTab(write(projectBuilder(2, false)));
    enterEditorMode();
    const QStringList before = captureIds();
    chosenFile = photoFile(QStringLiteral("Kopalnica.png"), 30, 20);

    // The search starts at the toolbar's slot because the empty canvas has an add button with the
    // same object name.
    auto *toolbarSlot = page->findChild<QWidget *>(QStringLiteral("viewer-editor-toolbar-slot"));
    ASSERT_TRUE(toolbarSlot);
    auto *add = toolbarSlot->findChild<QAbstractButton *>(QStringLiteral("cloud-add-photo-button"));
    ASSERT_TRUE(add && add->isVisible() && add->isEnabled());
    add->click();
    ASSERT_TRUE(publishedAndIdle(1)) << state().statusMessage().toStdString();

    ASSERT_EQ(fileRequests.size(), 1);
    EXPECT_EQ(fileRequests[0].filterLabel, QStringLiteral("Fotografije"));
    EXPECT_EQ(fileRequests[0].acceptLabel, QStringLiteral("Izberi fotografijo"));
    EXPECT_EQ(fileRequests[0].extensions,
        (QStringList { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp") }));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Preverjam fotografijo in jo dodajam v prostor Dnevna soba…")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Fotografija je varno dodana. Odpiram novo Cloud revizijo…")));
    EXPECT_FALSE(state().statusIsError()) << state().statusMessage().toStdString();

    const PublishedPackage revision = lastPublished();
    const ViewerCapture *added = revision.added(before);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->capture.spaceId, QStringLiteral("space-1"));
    EXPECT_EQ(added->capture.folderId, QStringLiteral("folder-root"));
    EXPECT_EQ(added->capture.kind, ZorvelCaptureKind::photo);
    EXPECT_EQ(added->capture.imageWidth, 30);
    EXPECT_EQ(added->capture.imageHeight, 20);
    // A photo added to a space gets no floor level. One dropped on a plan takes the level of that
    // plan, as the linking test checks.
    EXPECT_FALSE(added->capture.floorLevelId);
    // The tab holds the new head and shows the new photo, once chosen after the refresh.
    EXPECT_EQ(tab().package->sha256, gateway->publishCalls.last()->sha256);
    EXPECT_TRUE(waitUntil([&] { return tab().capture && tab().capture->capture.id == added->capture.id; }));
}

// In a 1024 × 600 window the toolbar of the owner's cloud project (two items more than a local one's)
// keeps every action whole in view and under the pointer at its centre, "Objavi" and "Končano" too.
TEST_F(ViewerPageCloudPhotosTest, AtTenTwentyFourBySixHundredEveryToolbarActionOfACloudProjectIsInReach)
{
    openCloudTab(write(projectBuilder(2, false)));
    page->resize(1024, 600);
    settle();
    enterEditorMode();
    // Further turns of the event loop let the toolbar's layout come to rest after the resize and
    // the change of mode, before positions are measured.
    for (int round = 0; round < 3; ++round)
        settle();
    auto *photo = page->findChild<QWidget *>(QStringLiteral("viewer-canvas-photo"));
    auto *toolbarSlot = page->findChild<QWidget *>(QStringLiteral("viewer-editor-toolbar-slot"));
    ASSERT_TRUE(photo && toolbarSlot);
    QList<QAbstractButton *> actions;
    // isVisibleTo asks whether the toolbar itself hides the button, whatever happens above the
    // slot. Buttons hidden on purpose are left out, while one that merely got lost from view is
    // kept and fails the checks below.
    for (QAbstractButton *button : toolbarSlot->findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(toolbarSlot))
            actions.append(button);
    }
    // The exact number guards the loop below: if an action vanished from the toolbar, the
    // remaining ones would still pass. Adjust it when an action is added or removed.
    ASSERT_EQ(actions.size(), 14);
    const QRect area(photo->mapTo(page.get(), QPoint(0, 0)), photo->size());
    for (QAbstractButton *button : actions) {
        const QString name = button->objectName().isEmpty() ? button->toolTip() : button->objectName();
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(button->isVisible());
        // The visible region equals the full rectangle only if no parent clips the button and
        // nothing covers a part of it.
        EXPECT_EQ(button->visibleRegion(), QRegion(button->rect()));
        const QRect at(button->mapTo(page.get(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(area.contains(at));
        // childAt gives the innermost widget at the point, which may be a part inside the button,
        // so descendants of the button count as well.
        QWidget *under = page->childAt(at.center());
        EXPECT_TRUE(under == button || button->isAncestorOf(under));
    }
    auto *done = toolbarSlot->findChild<QAbstractButton *>(QStringLiteral("editor-done"));
    ASSERT_NE(done, nullptr);
    QTest::mouseClick(done, Qt::LeftButton, Qt::NoModifier, done->rect().center());
    settle();
    EXPECT_FALSE(state().isEditing());
}

// In both cases the space that is clicked differs from the one marked in advance, so the photo's
// final space proves that the choice was followed: space-2 is marked and space-3 chosen, or
// space-1 is marked and space-2 chosen.
TEST_F(ViewerPageCloudPhotosTest, WithSeveralSpacesTheChooserMarksTheShownPhotosSpaceOrTheFirst)
{
    struct Case
    {
        const char *name;
        std::optional<QString> shown;
        QString marked;
        QString chosen;
    };
    const QList<Case> cases {
        { "a photo of the second space shown", QStringLiteral("capture-2"), QStringLiteral("space-2"),
            QStringLiteral("space-3") },
        { "no photo shown", std::nullopt, QStringLiteral("space-1"), QStringLiteral("space-2") },
    };
    const QString photo = photoFile(QStringLiteral("detajl.jpg"));
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        fixtures::PackageFixtureBuilder builder
            = projectBuilder(2, false, { QStringLiteral("space-2"), QStringLiteral("space-3") });
        // Moves the second photo to the second space. Without this both photos would be in
        // "space-1", and the marked row would be the first one in either case.
        fixtures::captureEntry(builder.manifest, 1)["spaceId"] = "space-2";
        openCloudTab(write(builder));
        if (test.shown)
            showCapture(*test.shown);
        else
            tab().capture.reset();
        const QStringList before = captureIds();

        // Not awaited, since the task waits for the choice made further down.
        state().addPhotoToCloudProject(photo);
        QDialog *dialog = shownPageDialog(*page, QStringLiteral("space-chooser-dialog"));
        ASSERT_TRUE(dialog);
        for (const QString &space : { QStringLiteral("space-1"), QStringLiteral("space-2"), QStringLiteral("space-3") }) {
            auto *row = dialog->findChild<QAbstractButton *>(QStringLiteral("space-chooser-") + space);
            ASSERT_TRUE(row);
            EXPECT_EQ(row->isChecked(), space == test.marked) << space.toStdString();
        }
        // While the question is open the page does not count as busy; the work begins after the
        // answer.
        EXPECT_FALSE(state().busy());
        // The body's scroll bar follows its range a turn of the event loop after the dialog is laid out;
        // three rows fit, so it ends hidden.
        auto *body = dialog->findChild<QScrollArea *>();
        ASSERT_TRUE(body);
        EXPECT_TRUE(waitUntil([&] { return !body->verticalScrollBar()->isVisible(); }));
        dialog->grab().save(screenshotPath(files.path(), QStringLiteral("space-chooser-dialog.png")));
        ASSERT_TRUE(clickIn(QStringLiteral("space-chooser-dialog"), QStringLiteral("space-chooser-") + test.chosen));
        ASSERT_TRUE(publishedAndIdle(1)) << state().statusMessage().toStdString();
        const PublishedPackage revision = lastPublished();
        const ViewerCapture *added = revision.added(before);
        ASSERT_TRUE(added);
        EXPECT_EQ(added->capture.spaceId, test.chosen);
        closePage();
    }
}

// The tab passes the page's own check for the newest revision, because the page has not yet heard
// of the newer one. The conflict therefore shows only when publishing, unlike in the refusal
// tests, where nothing is sent at all.
TEST_F(ViewerPageCloudPhotosTest, AHeadMovedElsewhereEndsWithTheRefreshRequestAndABackgroundRefresh)
{
    const QString photo = photoFile(QStringLiteral("detajl.jpg"));
    const QString elsewhere = write(projectBuilder(4, true), QStringLiteral("elsewhere.zorvel"));
    struct Case
    {
        const char *name;
        bool linked;
        QString suffix;
    };
    const QList<Case> cases {
        { "a photo", false, QStringLiteral(" Osveži projekt in poskusi znova.") },
        { "a linked photo", true, QStringLiteral(" Osveži projekt in ponovno spusti fotografijo.") },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        openCloudTab(write(projectBuilder(2, true)));
        showCapture(kPlanId);
        // Puts a newer head into the gateway behind the page's back. It has to come after the tab
        // is opened, or the page would already know it.
        gateway->commitRevision(revisionOf(elsewhere, QStringLiteral("r2")), nullptr, elsewhere);
        // Counted right before the action, so that the library calls made while opening do not
        // pass for the background refresh.
        const qsizetype loadsBefore = gateway->libraryCalls.size();
        if (test.linked)
            awaitBlocking(state().addLinkedPhotoToFloorPlan(photo, { 0.5, 0.5 }));
        else
            awaitBlocking(state().addPhotoToCloudProject(photo, QStringLiteral("space-1")));
        // The background refresh may already have moved the status on.
        EXPECT_TRUE(std::any_of(statuses.cbegin(), statuses.cend(), [&](const QString &text) {
            // The longer length shows that a reason stands in front of the advice, not the advice
            // alone.
            return text.endsWith(test.suffix) && text.size() > test.suffix.size();
        })) << statuses.join(u'|').toStdString();
        // One attempt was made and not repeated. The call is recorded even though the gateway
        // turned it down.
        ASSERT_EQ(gateway->publishCalls.size(), 1);
        EXPECT_TRUE(waitUntil([&] { return gateway->libraryCalls.size() > loadsBefore; }));
        // The background refresh brings the newer head into the tab.
        EXPECT_TRUE(waitUntil([&] { return tab().package->sha256 == fileSha256(elsewhere) && !state().busy(); }));
        closePage();
        // closePage keeps the published files, so they are cleared here before the next case
        // commits the same newer revision again.
        gateway->publishedFiles.clear();
    }
}

TEST_F(ViewerPageCloudPhotosTest, RelinkingMovesTheOneMarkerAndTheNextDetailPhotoIsNumberThreeAndLeadsBack)
{
    openCloudTab(write(projectBuilder(3, true)));
    // `publishes` is the total since the page was opened, not the number for this link. The plan
    // is shown again each time, because linking works on the shown capture.
    const auto link = [&](const QString &photoId, NormalizedPoint point, int publishes) {
        showCapture(kPlanId);
        enterEditorMode();
        // Looked up anew on each call: the publish before it has replaced the tab's package, and a
        // pointer kept from the last round would lead into the old one.
        const ViewerCapture *dragged = nullptr;
        for (const ViewerCapture &capture : tab().package->captures)
            if (capture.capture.id == photoId)
                dragged = &capture;
        ASSERT_TRUE(dragged);
        awaitBlocking(state().linkExistingCaptureToFloorPlan(point, *dragged));
        ASSERT_TRUE(publishedAndIdle(publishes)) << state().statusMessage().toStdString();
    };
    link(QStringLiteral("capture-2"), { 0.2, 0.2 }, 1);
    link(QStringLiteral("capture-2"), { 0.6, 0.7 }, 2);
    {
        // Kept in a block of its own so that this package is disposed before the next publish and
        // the names can be used again below.
        const PublishedPackage revision = lastPublished();
        const QList<SketchMarker> links = revision.photoLinks(kPlanId);
        // Linking the same photo twice leaves one marker at the second point, 0.6 and 0.7; the
        // first one at 0.2 and 0.2 is gone.
        ASSERT_EQ(links.size(), 1);
        EXPECT_EQ(links[0].targetCaptureId, QStringLiteral("capture-2"));
        EXPECT_DOUBLE_EQ(links[0].position.x, 0.6);
        EXPECT_DOUBLE_EQ(links[0].position.y, 0.7);
    }
    link(QStringLiteral("capture-3"), { 0.3, 0.4 }, 3);
    EXPECT_TRUE(statuses.contains(QStringLiteral("Fotografija je zasidrana na tloris in sinhronizirana.")));

    // A dropped photo needs no editor mode.
    showCapture(kPlanId);
    if (tab().editorMode)
        state().toggleEditorMode();
    const QStringList before = captureIds();
    awaitBlocking(state().addLinkedPhotoToFloorPlan(photoFile(QStringLiteral("detajl.jpg")), { 0.5, 0.25 }));
    ASSERT_TRUE(publishedAndIdle(4)) << state().statusMessage().toStdString();
    EXPECT_TRUE(statuses.contains(QStringLiteral("Povezana fotografija je dodana. Odpiram novo revizijo…")));
    const PublishedPackage revision = lastPublished();
    const ViewerCapture *added = revision.added(before);
    ASSERT_TRUE(added);
    // The name is made of the plan's name and the next number. The plan already has two links, to
    // capture-2 and capture-3, so the new photo becomes "detajl 3".
    EXPECT_EQ(added->capture.photoName, QStringLiteral("Fotografija capture-1 · detajl 3"));
    EXPECT_EQ(added->capture.floorLevelId, QStringLiteral("level-1"));
    EXPECT_EQ(added->capture.spaceId, QStringLiteral("space-1"));
    const QList<SketchMarker> links = revision.photoLinks(kPlanId);
    ASSERT_EQ(links.size(), 3);
    // New links go to the end of the document's markers, after the two made before.
    EXPECT_EQ(links.last().targetCaptureId, added->capture.id);
    EXPECT_DOUBLE_EQ(links.last().position.x, 0.5);
    EXPECT_DOUBLE_EQ(links.last().position.y, 0.25);

    // The new photo is shown, and back leads to the floor plan.
    ASSERT_TRUE(tab().capture);
    EXPECT_EQ(tab().capture->capture.id, added->capture.id);
    // Showing the new photo puts the plan on the back stack, which is what the back button below
    // uses.
    EXPECT_EQ(Access::floorPlanBackStack(state()), QStringList { kPlanId });
    auto *back = page->findChild<QAbstractButton *>(QStringLiteral("floor-plan-navigation-back"));
    ASSERT_TRUE(back && back->isVisible());
    back->click();
    ASSERT_TRUE(waitUntil([&] { return tab().capture && tab().capture->capture.id == kPlanId && !state().busy(); }));
}

TEST_F(ViewerPageCloudPhotosTest, ALinkedPhotoIsNamedAfterThePlanCutTo80OrRefusedBeforeAnythingIsBuilt)
{
    // The suffix " · detajl 1" has 11 characters, so the full name would have 78 + 11 = 89. Cut to
    // 80 it keeps the 78 letters, a space and the dot, and loses the word and the number.
    const QString longName = QString(78, u'N');
    const QString refusalPlan = QStringLiteral("Izbrani zajem ni veljaven tloris z dodeljeno etažo.");
    struct Case
    {
        const char *name;
        QString planName;
        bool planHasLevel;
        QString shown;
        bool stale;
        bool dirty;
        // Empty means that the photo must be added under expectedName. Otherwise this is the text
        // of the refusal, and nothing may be published.
        std::optional<QString> refusal;
        QString expectedName;
    };
    const QList<Case> cases {
        { "a name over 80 characters loses its end and the number", longName, true, kPlanId, false, false,
            std::nullopt, (longName + QStringLiteral(" · detajl 1")).left(80) },
        { "a plan without floor level", QStringLiteral("Tloris"), false, kPlanId, false, false, refusalPlan, {} },
        { "a photo shown instead of a plan", QStringLiteral("Tloris"), true, QStringLiteral("capture-2"), false,
            false, refusalPlan, {} },
        { "an older revision", QStringLiteral("Tloris"), true, kPlanId, true, false,
            QStringLiteral("Pred povezovanjem odpri najnovejšo Cloud revizijo."), {} },
        { "unsaved edits", QStringLiteral("Tloris"), true, kPlanId, false, true,
            QStringLiteral("Pred povezovanjem najprej objavi ali zavrzi neshranjene spremembe."), {} },
    };
    const QString photo = photoFile(QStringLiteral("detajl.jpg"));
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        fixtures::PackageFixtureBuilder builder = projectBuilder(2, true);
        fixtures::captureEntry(builder.manifest, 0)["photoName"] = test.planName.toStdString();
        if (!test.planHasLevel)
            fixtures::captureEntry(builder.manifest, 0)["floorLevelId"] = nullptr;
        const QString file = write(builder);
        const QString newer = write(projectBuilder(3, true), QStringLiteral("newer.zorvel"));
        // A stale case lists the package with three captures while the tab opens the one with two.
        // The hashes differ, so the tab no longer holds the head.
        setLibrary(revisionOf(test.stale ? newer : file, QStringLiteral("r1")));
        openCloudTab(file, kOwner, false);
        showCapture(test.shown);
        if (test.dirty)
            drawLine();
        const QStringList before = captureIds();
        awaitBlocking(state().addLinkedPhotoToFloorPlan(photo, { 0.5, 0.5 }));
        if (test.refusal) {
            EXPECT_EQ(state().statusMessage(), *test.refusal);
            EXPECT_TRUE(state().statusIsError());
            EXPECT_TRUE(gateway->publishCalls.isEmpty());
        } else {
            ASSERT_TRUE(publishedAndIdle(1)) << state().statusMessage().toStdString();
            const PublishedPackage revision = lastPublished();
            const ViewerCapture *added = revision.added(before);
            ASSERT_TRUE(added);
            EXPECT_EQ(added->capture.photoName, test.expectedName);
        }
        EXPECT_FALSE(state().busy());
        closePage();
    }
}

// The level question is skipped when there is no level to offer, and the dialog for a new level's
// name comes at once.
TEST_F(ViewerPageCloudPhotosTest, AProjectWithoutLevelsGoesStraightToTheNewLevelAndShowsTheImportedPlan)
{
    fixtures::PackageFixtureBuilder builder = projectBuilder(1, false);
    builder.manifest["project"]["floorLevels"] = Json::array();
    // The photo must let go of its level too, or it would refer to one that the emptied list no
    // longer holds.
    fixtures::captureEntry(builder.manifest, 0)["floorLevelId"] = nullptr;
    openCloudTab(write(builder));
    enterEditorMode();
    const QStringList before = captureIds();
    chosenFile = photoFile(QStringLiteral("Prizemlje.png"), 120, 80);

    state().importFloorPlanToCloudProject();
    // The blanks around the name are typed on purpose: the level has to be stored as "Klet".
    ASSERT_TRUE(typeIn(QStringLiteral("floor-level-name-dialog"), QStringLiteral("floor-level-name"),
        QStringLiteral("  Klet ")));
    EXPECT_FALSE(page->findChild<QDialog *>(QStringLiteral("floor-plan-level-dialog")));
    ASSERT_TRUE(clickIn(QStringLiteral("floor-level-name-dialog"), QStringLiteral("floor-level-name-confirm")));
    ASSERT_TRUE(publishedAndIdle(1)) << state().statusMessage().toStdString();

    ASSERT_EQ(fileRequests.size(), 1);
    EXPECT_EQ(fileRequests[0].filterLabel, QStringLiteral("Tlorisi"));
    EXPECT_EQ(fileRequests[0].acceptLabel, QStringLiteral("Uvozi tloris"));
    EXPECT_TRUE(fileRequests[0].extensions.contains(QStringLiteral("dxf")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Pripravljam in preverjam tloris…")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Tloris je uvožen. Odpiram novo Cloud revizijo…")));

    const PublishedPackage revision = lastPublished();
    // The id is made from the environment's time in microseconds, hence the factor 1000 on the
    // milliseconds. For kNow it is "floor-1772619630000000".
    const QString levelId = QStringLiteral("floor-%1").arg(kNow.toMSecsSinceEpoch() * 1000);
    ASSERT_EQ(revision.package->project.floorLevels.size(), 1);
    EXPECT_EQ(revision.package->project.floorLevels[0].id, levelId);
    EXPECT_EQ(revision.package->project.floorLevels[0].name, QStringLiteral("Klet"));
    EXPECT_EQ(revision.package->project.floorLevels[0].sortOrder, 0);
    const ViewerCapture *plan = revision.added(before);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->capture.kind, ZorvelCaptureKind::floorPlan);
    EXPECT_EQ(plan->capture.floorLevelId, levelId);
    // The plan is named after the file without its extension, while the original file name is kept
    // whole.
    EXPECT_EQ(plan->capture.photoName, QStringLiteral("Prizemlje"));
    EXPECT_EQ(plan->capture.originalFileName, QStringLiteral("Prizemlje.png"));
    EXPECT_EQ(plan->capture.imageWidth, 120);
    EXPECT_EQ(plan->capture.imageHeight, 80);

    ASSERT_TRUE(tab().capture);
    EXPECT_EQ(tab().capture->capture.id, plan->capture.id);
    // A newly imported plan is not reached from another plan, so there is nothing to go back to,
    // unlike after linking a photo.
    EXPECT_TRUE(Access::floorPlanBackStack(state()).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return floorPlanFoldersLeft().isEmpty(); }));
}

// The two refusals come at different moments. A name that clashes is turned down before the file
// is touched; too many levels are noticed after the preparation has begun.
TEST_F(ViewerPageCloudPhotosTest, ANewLevelThatClashesOrExceedsFortyEndsTheImportWithItsText)
{
    struct Case
    {
        const char *name;
        int levels;
        QString newName;
        QString expected;
        // Tells whether the import gets as far as reading, which shows in the preparation's status
        // text. When it is false, chosenFile names a file that does not exist.
        bool readsFile;
    };
    const QList<Case> cases {
        // The file does not exist: a read would end with another text.
        { "a name like an existing level's", 1, QStringLiteral("  PRITLIČJE "),
            QStringLiteral("Etaža s tem imenom že obstaja."), false },
        { "a 41st level", 40, QStringLiteral("Podstrešje"),
            QStringLiteral("Tlorisa ni bilo mogoče uvoziti: Struktura etaž ni veljavna."), true },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        fixtures::PackageFixtureBuilder builder = projectBuilder(1, false);
        // Starts at 1 because the project already has one level. For 40 levels the loop adds
        // level-2 to level-40 with sort orders 1 to 39, and the import would then make the 41st.
        for (int index = 1; index < test.levels; ++index)
            builder.manifest["project"]["floorLevels"].push_back(Json { { "id", "level-" + std::to_string(index + 1) },
                { "name", "Nadstropje " + std::to_string(index) }, { "sortOrder", index } });
        openCloudTab(write(builder));
        enterEditorMode();
        chosenFile = test.readsFile ? photoFile(QStringLiteral("tloris.png"))
                                    : files.path() + QStringLiteral("/manjka.png");
        state().importFloorPlanToCloudProject();
        ASSERT_TRUE(clickIn(QStringLiteral("floor-plan-level-dialog"), QStringLiteral("floor-plan-level-add")));
        ASSERT_TRUE(typeIn(QStringLiteral("floor-level-name-dialog"), QStringLiteral("floor-level-name"), test.newName));
        ASSERT_TRUE(clickIn(QStringLiteral("floor-level-name-dialog"), QStringLiteral("floor-level-name-confirm")));
        ASSERT_TRUE(waitUntil([&] { return state().statusMessage() == test.expected && !state().busy(); }))
            << state().statusMessage().toStdString();
        EXPECT_TRUE(state().statusIsError());
        EXPECT_EQ(statuses.contains(QStringLiteral("Pripravljam in preverjam tloris…")), test.readsFile);
        EXPECT_TRUE(gateway->publishCalls.isEmpty());
        EXPECT_TRUE(waitUntil([&] { return floorPlanFoldersLeft().isEmpty(); }));
        closePage();
    }
}

// Two ways to the same end: the token is cancelled before the import begins, and then by closing
// the page in the middle of it. The drawing of 200 lines is valid, so without the cancelling it
// would have something to import.
TEST_F(ViewerPageCloudPhotosTest, AFloorPlanImportStopsOnThePagesTokenWhichClosingThePageCancels)
{
    QStringList body;
    for (int i = 0; i < 200; ++i)
        body += dxf_fixtures::line(0, i, 100, 200 - i);
    const QString dxf = files.path() + QStringLiteral("/Tloris.dxf");
    {
        QFile out(dxf);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(dxf_fixtures::drawing(body)), dxf_fixtures::drawing(body).size());
    }

    // The import stops on the page's token: once it is cancelled nothing is published.
    openCloudTab(write(projectBuilder(1, false)));
    enterEditorMode();
    chosenFile = dxf;
    // The copy shares its state with the page's token, so cancelling the copy cancels the page's
    // work.
    const CancellationToken cancelled = Access::longWork(state());
    cancelled.cancel();
    // The task is kept so that it can be awaited once the level is chosen. After that the import
    // has run to its end, and the checks below need no further waiting.
    QCoro::Task<> stopped = state().importFloorPlanToCloudProject();
    ASSERT_TRUE(clickIn(QStringLiteral("floor-plan-level-dialog"), QStringLiteral("floor-plan-level-level-1")));
    awaitBlocking(std::move(stopped));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Pripravljam in preverjam tloris…")));
    EXPECT_TRUE(gateway->publishCalls.isEmpty());
    EXPECT_FALSE(state().busy());
    EXPECT_TRUE(floorPlanFoldersLeft().isEmpty());
    closePage();

    // Closing the page while the import reads its file cancels the token; the import ends without
    // publishing and without touching the page again.
    openCloudTab(write(projectBuilder(1, false)));
    enterEditorMode();
    chosenFile = dxf;
    // This copy outlives the page, so the test can still read it after the page is gone.
    const CancellationToken pageWork = Access::longWork(state());
    // Posted when the reading starts, so it runs before the page hears that the file was read.
    QObject closer;
    bool closed = false;
    QObject::connect(&state(), &ZorvelViewerPageState::statusChanged, &closer, [&](const QString &message) {
        if (message != QStringLiteral("Pripravljam in preverjam tloris…"))
            return;
        // Queued because closing the page right here would destroy the state object while it is
        // still sending this signal.
        QMetaObject::invokeMethod(
            &closer,
            [&] {
                EXPECT_FALSE(pageWork.isCancelled());
                closePage();
                closed = true;
            },
            Qt::QueuedConnection);
    });
    QCoro::Task<> importing = state().importFloorPlanToCloudProject();
    ASSERT_TRUE(clickIn(QStringLiteral("floor-plan-level-dialog"), QStringLiteral("floor-plan-level-level-1")));
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(pageWork.isCancelled());
    // Awaited after the page was destroyed: the import must still come to its end, and without
    // using the page.
    awaitBlocking(std::move(importing));
    EXPECT_TRUE(gateway->publishCalls.isEmpty());
    EXPECT_TRUE(floorPlanFoldersLeft().isEmpty());
}

TEST_F(ViewerPageCloudPhotosTest, APdfPageOutsideTheDocumentKeepsTheDialogOpenAndTheChosenPageIsImported)
{
    const StartedImport started = importIntoNewTab(pdfFile(QStringLiteral("Načrt.pdf"), 3));
    ASSERT_TRUE(started.levelChosen);
    const QStringList &before = started.before;
    QDialog *pages = shownPageDialog(*page, QStringLiteral("pdf-page-dialog"));
    ASSERT_TRUE(pages);
    // The numbers just outside the three pages, one on each side.
    for (const QString &typed : { QStringLiteral("0"), QStringLiteral("4") }) {
        SCOPED_TRACE(typed.toStdString());
        ASSERT_TRUE(typeIn(QStringLiteral("pdf-page-dialog"), QStringLiteral("pdf-page"), typed));
        ASSERT_TRUE(clickIn(QStringLiteral("pdf-page-dialog"), QStringLiteral("pdf-page-confirm")));
        settle();
        EXPECT_TRUE(pages->isVisible());
        EXPECT_TRUE(gateway->publishCalls.isEmpty());
    }
    ASSERT_TRUE(typeIn(QStringLiteral("pdf-page-dialog"), QStringLiteral("pdf-page"), QStringLiteral("2")));
    ASSERT_TRUE(clickIn(QStringLiteral("pdf-page-dialog"), QStringLiteral("pdf-page-confirm")));
    ASSERT_TRUE(publishedAndIdle(1)) << state().statusMessage().toStdString();
    const PublishedPackage revision = lastPublished();
    const ViewerCapture *plan = revision.added(before);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->capture.photoName, QStringLiteral("Načrt"));
    // The second page is the landscape one.
    EXPECT_GT(plan->capture.imageWidth, plan->capture.imageHeight);
    EXPECT_EQ(plan->capture.floorLevelId, QStringLiteral("level-1"));
    EXPECT_TRUE(waitUntil([&] { return floorPlanFoldersLeft().isEmpty(); }));
}

// The viewer hands a PDF to its worker through a pipe: plans of megabytes arrive whole, whichever page.
TEST_F(ViewerPageCloudPhotosTest, PdfPlansOfMegabytesImportThroughTheWorkerAtTheirFirstAndLastPage)
{
    struct Case
    {
        const char *name;
        int pages;
        qsizetype bytes;
    };
    // Both files are much larger than 64 KiB, and the useful objects come after the noise, so a
    // PDF handed over in part would have no pages to show.
    const Case cases[] = { { "Načrt 1 MB.pdf", 3, qsizetype(1200) * 1024 }, { "Načrt 5 MB.pdf", 5, qsizetype(5) * 1024 * 1024 } };
    for (const Case &test : cases) {
        const QString pdf = largePdfFile(QString::fromUtf8(test.name), test.pages, test.bytes);
        ASSERT_GE(QFileInfo(pdf).size(), test.bytes);
        // The last page's objects lie nearest to the end of the file, so they would be the first
        // to be lost.
        for (const int pageNumber : { 1, test.pages }) {
            SCOPED_TRACE(std::string(test.name) + ", page " + std::to_string(pageNumber));
            const StartedImport started = importIntoNewTab(pdf);
            ASSERT_TRUE(started.levelChosen);
            const QStringList &before = started.before;
            const QImage image = importPdfPage(pageNumber, before);
            ASSERT_FALSE(image.isNull());
            // The page drawn at 4 pixels a point: the square's left side of this page at 10 + 20 k points,
            // the other pages' sides paper; inside the square paper too.
            const double scale = image.width() / 298.0;
            EXPECT_NEAR(scale, 4, 0.05);
            // Samples one row 110 points below the top, halfway down the square, which reaches
            // from 60 to 160. The row crosses the two upright sides and misses the others. For
            // page 1 the left side lies at 30 points, so near pixel 120.
            const auto ink = [&image, scale](double points) {
                return image.pixelColor(int(std::lround(points * scale)), int(std::lround(110 * scale))).lightness() < 128;
            };
            EXPECT_TRUE(ink(10 + 20 * pageNumber));
            // Other pages would have their left sides at other columns: on page 1 of three, 50 and
            // 70 points must be paper. A wrong page or two pages drawn over each other would show
            // up here.
            for (int other = 1; other <= test.pages; ++other) {
                if (other != pageNumber) {
                    EXPECT_FALSE(ink(10 + 20 * other)) << "page " << other;
                }
            }
            // Fifty points to the right of the left side is the middle of the square, which is an
            // outline and not filled.
            EXPECT_FALSE(ink(10 + 20 * pageNumber + 50));
            closePage();
        }
    }
}

// A 200-page PDF written by cairo whose first page is too heavy to render: the page is asked first,
// the chosen page alone is rendered, and the heavy page chosen on its own gets its own text.
TEST_F(ViewerPageCloudPhotosTest, ALongPdfAsksForThePageFirstAndRendersOnlyTheChosenOne)
{
    const QString pdf = files.path() + QStringLiteral("/Načrti.pdf");
    ASSERT_FALSE(pythonFixture(QStringLiteral("heavy_first_page_pdf.py"), { QStringLiteral("200"), QStringLiteral("6") }, pdf)
                     .isEmpty())
        << "python3-cairo writes the PDF";
    const StartedImport started = importIntoNewTab(pdf);
    ASSERT_TRUE(started.levelChosen);
    const QStringList &before = started.before;
    QDialog *pages = shownPageDialog(*page, QStringLiteral("pdf-page-dialog"));
    ASSERT_TRUE(pages);
    auto *count = pages->findChild<QLabel *>(QStringLiteral("pdf-page-count"));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->text(), QStringLiteral("PDF vsebuje 200 strani."));
    // The number of pages is known already, yet no worker runs while the question is open, so the
    // heavy first page costs nothing.
    EXPECT_EQ(runningViewerPdfWorkers(), 0) << "no page is rendered while the page is asked";
    const QImage image = importPdfPage(137, before);
    // The long edge becomes 3200 pixels. For a sheet of 842 x 595 points the short one is 3200 x
    // 595 / 842, rounded to 2261.
    ASSERT_EQ(image.size(), QSize(3200, 2261));
    // The frame of the sheet at 40 points, paper inside it.
    EXPECT_LT(qGray(image.pixel(int(40 * 3200.0 / 842), 1130)), 128);
    EXPECT_EQ(image.pixel(1600, 1800), qRgb(255, 255, 255));
    closePage();

    // The limit is the subject here, so it is short: page 1 outlives it (an ordinary page keeps the
    // usual limit above, however slow the machine).
    ViewerPdfWorkerSettings worker;
    worker.program = builtPdfWorkerProgram();
    worker.timeLimit = std::chrono::seconds(3);
    setViewerPdfWorkerSettings(worker);
    ASSERT_TRUE(importIntoNewTab(pdf).levelChosen);
    // Nothing is typed, so the page the dialog starts with is confirmed, and that is the heavy
    // first one.
    ASSERT_TRUE(clickIn(QStringLiteral("pdf-page-dialog"), QStringLiteral("pdf-page-confirm")));
    ASSERT_TRUE(waitUntil([&] { return !state().busy() && state().statusIsError(); }));
    EXPECT_EQ(state().statusMessage(),
        QStringLiteral("PDF stran je preveč zapletena za uvoz. Izvozi jo kot sliko ali jo poenostavi."));
    EXPECT_TRUE(gateway->publishCalls.isEmpty());
    EXPECT_EQ(runningViewerPdfWorkers(), 0);
}

// CAD drawings with strays far away: a short line, or a line drawn to a far point and a large circle
// beside a georeferenced plan whose layout sheet lies in paper space. The flat fills the plan and the
// status says what was left out; the sheet is neither drawn nor counted.
TEST_F(ViewerPageCloudPhotosTest, ADxfWithStraysImportsTheFlatAndTellsWhatWasLeftOut)
{
    struct Case
    {
        QStringList arguments;
        // The middle part of the status text. Its wording changes with the number, one form for 1
        // and another for 2, so each has its case. The second drawing has two strays and a sheet,
        // and the number must stay 2.
        QString leftOut;
    };
    const Case cases[] = {
        { { QStringLiteral("flat"), QStringLiteral("--unit"), QStringLiteral("mm"), QStringLiteral("--stray-line") },
            QStringLiteral(" brez 1 oddaljenega elementa DXF") },
        { { QStringLiteral("flat"), QStringLiteral("--georeferenced"), QStringLiteral("--a0-sheet"),
              QStringLiteral("--stray-long-line"), QStringLiteral("--stray-big-circle") },
            QStringLiteral(" brez 2 oddaljenih elementov DXF") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const QString dxf = files.path() + QStringLiteral("/Stanovanje.dxf");
        ASSERT_FALSE(pythonFixture(QStringLiteral("dxf_plans.py"), c.arguments, dxf).isEmpty())
            << "python3-ezdxf writes the drawing";
        const StartedImport started = importIntoNewTab(dxf);
        ASSERT_TRUE(started.levelChosen);
        const QStringList &before = started.before;
        ASSERT_TRUE(publishedAndIdle(1)) << state().statusMessage().toStdString();
        EXPECT_FALSE(page->findChild<QDialog *>(QStringLiteral("pdf-page-dialog")));
        // The text is put together from three parts; this is the version shown while the new
        // revision is being opened. The one awaited below ends after the part about the strays.
        EXPECT_TRUE(statuses.contains(QStringLiteral("Tloris je uvožen") + c.leftOut + QStringLiteral(". Odpiram novo Cloud revizijo…")))
            << statuses.join(QLatin1Char('\n')).toStdString();
        // Still in view once the plan is shown (the import's last step, after the refresh).
        EXPECT_TRUE(waitUntil([&] {
            return state().statusMessage() == QStringLiteral("Tloris je uvožen") + c.leftOut + QStringLiteral(".");
        })) << state().statusMessage().toStdString();
        EXPECT_FALSE(state().statusIsError());
        const PublishedPackage revision = lastPublished();
        const ViewerCapture *plan = revision.added(before);
        ASSERT_TRUE(plan);
        EXPECT_EQ(QSize(plan->capture.imageWidth, plan->capture.imageHeight), QSize(2400, 1920));
        // The flat's outer wall on the margin, 10 x 8 m at 222 pixels a metre.
        const QImage image(plan->sourcePath);
        // The walls stand 10 x 222 = 2220 pixels apart, the left one at 72 and the right one at
        // 2292. Row 960 is half of the height of 1920.
        EXPECT_LT(qGray(image.pixel(72, 960)), 128);
        EXPECT_LT(qGray(image.pixel(2292, 960)), 128);
        closePage();
    }
}

// A DXF the import cannot draw tells the user what is wrong with it, each cause in its own words.
TEST_F(ViewerPageCloudPhotosTest, ARefusedDxfTellsTheUserItsOwnReason)
{
    struct Case
    {
        QStringList arguments;
        QString text;
    };
    const Case cases[] = {
        { { QStringLiteral("flat"), QStringLiteral("--binary") },
            QStringLiteral("Binarni DXF ni podprt. Izvozi ga kot ASCII DXF ali PDF.") },
        { { QStringLiteral("hatch-only") },
            QStringLiteral("DXF vsebuje samo šrafure, brez črt tlorisa. V programu CAD izvozi tloris s črtami 2D kot "
                           "ASCII DXF ali kot PDF.") },
        { { QStringLiteral("text-only") },
            QStringLiteral("DXF vsebuje samo besedilo, brez črt tlorisa. V programu CAD izvozi tloris s črtami 2D kot "
                           "ASCII DXF ali kot PDF.") },
    };
    // The level is chosen before the drawing is read, so a refusal shows up as an error status
    // after that answer, and nothing is published.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const QString dxf = files.path() + QStringLiteral("/Tloris.dxf");
        ASSERT_FALSE(pythonFixture(QStringLiteral("dxf_plans.py"), c.arguments, dxf).isEmpty())
            << "python3-ezdxf writes the drawing";
        ASSERT_TRUE(importIntoNewTab(dxf).levelChosen);
        ASSERT_TRUE(waitUntil([&] { return !state().busy() && state().statusIsError(); }))
            << state().statusMessage().toStdString();
        EXPECT_EQ(state().statusMessage(), c.text);
        EXPECT_TRUE(gateway->publishCalls.isEmpty());
        closePage();
    }
}

// The page question answered with "Prekliči", or the long work stopped with the status line's
// "Ustavi" while a worker renders: nothing is imported, the preparation's text leaves the status line,
// and the worker is gone at once.
TEST_F(ViewerPageCloudPhotosTest, ACancelledPageQuestionOrAStoppedRenderImportsNothingAndLeavesNoProgressText)
{
    const QString pages = files.path() + QStringLiteral("/Načrti.pdf");
    const QString onePage = files.path() + QStringLiteral("/Težka stran.pdf");
    ASSERT_FALSE(pythonFixture(QStringLiteral("heavy_first_page_pdf.py"), { QStringLiteral("200"), QStringLiteral("6") }, pages)
                     .isEmpty())
        << "python3-cairo writes the PDF";
    ASSERT_FALSE(pythonFixture(QStringLiteral("heavy_first_page_pdf.py"), { QStringLiteral("1"), QStringLiteral("6") }, onePage)
                     .isEmpty());
    // Only the stop ends these renders.
    ViewerPdfWorkerSettings worker;
    worker.program = builtPdfWorkerProgram();
    // Long enough that the worker's own limit cannot end the render and be mistaken for the effect
    // of the stop button.
    worker.timeLimit = std::chrono::minutes(10);
    setViewerPdfWorkerSettings(worker);
    // Looks the button up on each use, because each case has a page of its own and the button may
    // not exist at the moment.
    const auto stopButton = [&] { return page->findChild<QPushButton *>(QStringLiteral("viewer-status-stop")); };
    // A stop by the user is not an error: the status line must end up empty, without the
    // preparation's text and without an error mark. The number of workers is checked once, right
    // after the page is free, so a worker that lingers fails here.
    const auto endedQuietly = [&](const char *name) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(waitUntil([&] { return !state().busy(); }));
        EXPECT_NE(state().statusMessage(), QStringLiteral("Pripravljam in preverjam tloris…"));
        EXPECT_TRUE(state().statusMessage().isEmpty()) << state().statusMessage().toStdString();
        EXPECT_FALSE(state().statusIsError());
        EXPECT_TRUE(gateway->publishCalls.isEmpty());
        EXPECT_EQ(runningViewerPdfWorkers(), 0);
        EXPECT_TRUE(!stopButton() || !stopButton()->isVisible());
    };

    ASSERT_TRUE(importIntoNewTab(pdfFile(QStringLiteral("Načrt.pdf"), 3)).levelChosen);
    ASSERT_TRUE(clickIn(QStringLiteral("pdf-page-dialog"), QStringLiteral("pdf-page-cancel")));
    endedQuietly("the page question cancelled");
    closePage();

    struct Case
    {
        const char *name;
        QString file;
        // The file with one page skips the question, so its worker starts as soon as the level is
        // chosen.
        bool asksThePage;
    };
    const Case cases[] = { { "page 1 of 200 stopped while it renders", pages, true },
        { "a one-page file stopped while it is counted and rendered", onePage, false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(importIntoNewTab(c.file).levelChosen);
        if (c.asksThePage) {
            ASSERT_TRUE(clickIn(QStringLiteral("pdf-page-dialog"), QStringLiteral("pdf-page-confirm")));
        }
        // Waits for both, the worker and the visible button, so the click is sure to fall into a
        // running render.
        ASSERT_TRUE(waitUntil([&] { return runningViewerPdfWorkers() == 1 && stopButton() && stopButton()->isVisible(); }));
        EXPECT_TRUE(state().busy());
        EXPECT_EQ(state().statusMessage(), QStringLiteral("Pripravljam in preverjam tloris…"));
        ASSERT_TRUE(stopButton()->isEnabled());
        stopButton()->click();
        endedQuietly(c.name);
        closePage();
    }
}

namespace {

// Holds a floor-plan import at one step. On a worker thread the step waits there until the test
// lets it go, as a decoder that cannot be interrupted would; on the UI thread the stop is pressed as
// the step begins. Every step heard is kept.
class ImportStepHold
{
public:
    // The probe keeps a pointer to this object, so it must stay in place until the destructor has
    // taken the probe away. Create it before the import starts, or the first steps go unheard.
    explicit ImportStepHold(FloorPlanImportStep step, std::function<void()> pressStop)
        : m_step(step)
        , m_pressStop(std::move(pressStop))
    {
        setFloorPlanImportProbe([this](FloorPlanImportStep reached) { heard(reached); });
    }
    ~ImportStepHold()
    {
        // The order matters. A held worker must be let go first, or waitForDone would wait for it
        // forever. The probe is then removed, and the wait lets a worker still inside heard()
        // finish with the mutex before it is destroyed. This also covers a test that an ASSERT
        // ends early.
        release();
        setFloorPlanImportProbe({});
        // A step may still be in the probe.
        viewerWorkerPool()->waitForDone();
    }

    bool reached() const
    {
        const std::lock_guard lock(m_mutex);
        return m_reached;
    }
    // Whether the held step ran on a worker thread (it waits for release).
    bool onWorker() const
    {
        const std::lock_guard lock(m_mutex);
        return m_onWorker;
    }
    // May be called more than once and before the step is reached: the flag stays set, so a worker
    // arriving later does not wait.
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }
    std::vector<FloorPlanImportStep> heardSteps() const
    {
        // Returns a copy made under the lock, since a worker may still add steps.
        const std::lock_guard lock(m_mutex);
        return m_heard;
    }

private:
    // Runs on whichever thread takes the step. Each step is noted first; after that only the first
    // arrival at the chosen step is held, and the others pass straight through.
    void heard(FloorPlanImportStep step)
    {
        const bool uiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        std::unique_lock lock(m_mutex);
        m_heard.push_back(step);
        if (step != m_step || m_reached)
            return;
        m_reached = true;
        m_onWorker = !uiThread;
        if (uiThread) {
            // The lock is not recursive. Pressing stop runs page code on this thread, and a call
            // to reached() or heard() from there would block forever if the lock were still held.
            lock.unlock();
            // The UI thread cannot wait as a worker does, because the test that would release it
            // runs on the same thread. The stop is therefore pressed from inside the step.
            m_pressStop();
            return;
        }
        // The condition is checked before sleeping and after each wake-up, so an early release is
        // not missed and a chance wake-up does not let the step go.
        m_wake.wait(lock, [this] { return m_released; });
    }

    const FloorPlanImportStep m_step;
    const std::function<void()> m_pressStop;
    // Guards the flags and the list below, which are shared by the UI thread and the workers. It
    // is mutable because the const readers lock it too.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_reached = false;
    bool m_onWorker = false;
    bool m_released = false;
    std::vector<FloorPlanImportStep> m_heard;
};

} // namespace

// "Ustavi" stops a picture, a PDF and a DXF drawing at every step until the publish, each stopped as
// the import reaches it: the page is free at once even while a worker cannot be interrupted (it is
// held at its step here), nothing is published then or after the worker ends, no temporary folder
// stays, and a worker that can look at the stop takes no further step.
TEST_F(ViewerPageCloudPhotosTest, UstaviStopsEveryKindOfImportAtEveryStepAndNothingIsImportedAfterIt)
{
    using Step = FloorPlanImportStep;
    // Large on purpose, in contrast to the small default pictures of the other tests.
    const QString picture = photoFile(QStringLiteral("Tloris.png"), 4000, 3000);
    const QString onePage = pdfFile(QStringLiteral("Tloris.pdf"), 1);
    const QString pages = pdfFile(QStringLiteral("Načrti.pdf"), 3);
    QStringList body;
    for (int i = 0; i < 200; ++i)
        body += dxf_fixtures::line(0, i, 100, 200 - i);
    const QString drawing = files.path() + QStringLiteral("/Tloris.dxf");
    {
        QFile out(drawing);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(dxf_fixtures::drawing(body)), dxf_fixtures::drawing(body).size());
    }
    ViewerPdfWorkerSettings worker;
    worker.program = builtPdfWorkerProgram();
    setViewerPdfWorkerSettings(worker);
    struct Case
    {
        const char *name;
        QString file;
        Step step;
        // Set for the file with several pages; the import then goes on only after the page dialog
        // is confirmed.
        bool asksThePage = false;
    };
    const Case cases[] = {
        { "a picture while its file is read", picture, Step::reading },
        { "a picture while it is decoded", picture, Step::decoding },
        { "a picture while it is encoded", picture, Step::encoding },
        { "a picture while its PNG is written", picture, Step::writing },
        { "a picture while the revision is built", picture, Step::building },
        { "a one-page PDF while it is counted and rendered", onePage, Step::counting },
        { "a one-page PDF while the revision is built", onePage, Step::building },
        { "a PDF of three pages while the chosen page renders", pages, Step::rendering, true },
        { "a drawing while its file is read", drawing, Step::reading },
        { "a drawing while it is read", drawing, Step::dxfReading },
        { "a drawing while its clusters are judged", drawing, Step::dxfBody },
        { "a drawing while its cost is counted", drawing, Step::dxfCost },
        { "a drawing while it is drawn", drawing, Step::dxfDrawing },
        { "a drawing while it is encoded", drawing, Step::encoding },
        { "a drawing while its PNG is written", drawing, Step::writing },
        { "a drawing while the revision is built", drawing, Step::building },
    };
    const auto stopButton = [&] { return page->findChild<QPushButton *>(QStringLiteral("viewer-status-stop")); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and before the import. At the end of the round the page is
        // closed first, and then the destructor releases and waits for whatever is still running.
        ImportStepHold hold(c.step, [&] {
            ASSERT_TRUE(stopButton() && stopButton()->isVisible() && stopButton()->isEnabled());
            stopButton()->click();
        });
        ASSERT_TRUE(importIntoNewTab(c.file).levelChosen);
        if (c.asksThePage) {
            ASSERT_TRUE(clickIn(QStringLiteral("pdf-page-dialog"), QStringLiteral("pdf-page-confirm")));
        }
        ASSERT_TRUE(waitUntil([&] { return hold.reached(); }));
        // For a step on a worker the stop is pressed here, while that worker is held. For a step
        // on the UI thread the callback above has pressed it already, and a second click must not
        // follow.
        if (hold.onWorker()) {
            ASSERT_TRUE(waitUntil([&] { return stopButton() && stopButton()->isVisible(); }));
            ASSERT_TRUE(stopButton()->isEnabled());
            stopButton()->click();
        }
        // The page is free while the worker is still held at its step.
        ASSERT_TRUE(waitUntil([&] { return !state().busy(); }));
        EXPECT_TRUE(statuses.contains(QStringLiteral("Pripravljam in preverjam tloris…")));
        EXPECT_TRUE(state().statusMessage().isEmpty()) << state().statusMessage().toStdString();
        EXPECT_FALSE(state().statusIsError());
        EXPECT_TRUE(!stopButton() || !stopButton()->isVisible());
        if (c.file == picture && c.step == Step::decoding)
            page->grab().save(screenshotPath(files.path(), QStringLiteral("stopped-picture.png")));
        // Up to here the worker was stuck. Now it runs to its end, and the checks are made once
        // more to see that its late finish neither publishes nor writes a status.
        hold.release();
        // Clearing up belongs to the end of the work, so the temporary folder can be expected to
        // vanish only after the release.
        ASSERT_TRUE(waitUntil([&] {
            return viewerWorkerPool()->activeThreadCount() == 0 && runningViewerPdfWorkers() == 0
                && floorPlanFoldersLeft().isEmpty();
        }));
        EXPECT_TRUE(gateway->publishCalls.isEmpty());
        EXPECT_TRUE(state().statusMessage().isEmpty()) << state().statusMessage().toStdString();
        const std::vector<Step> heard = hold.heardSteps();
        ASSERT_FALSE(heard.empty());
        // The held step must be the last one heard. For a picture stopped while decoding, a later
        // encoding step would mean that the worker went on in spite of the stop.
        EXPECT_EQ(heard.back(), c.step) << "no step after the stop";
        EXPECT_EQ(std::count(heard.begin(), heard.end(), Step::publishing), 0);
        closePage();
    }
}

// A one-page PDF is counted and rendered by one run of the worker.
TEST_F(ViewerPageCloudPhotosTest, AOnePagePdfIsCountedAndRenderedByOneWorkerRun)
{
    const QString pdf = files.path() + QStringLiteral("/Stanovanja.pdf");
    ASSERT_FALSE(pythonFixture(QStringLiteral("apartment_plan_pdf.py"), { QStringLiteral("6") }, pdf).isEmpty())
        << "python3-matplotlib writes the PDF";
    // The built worker behind a script that notes each start.
    const QString runs = files.path() + QStringLiteral("/runs.log");
    const QString noting = files.path() + QStringLiteral("/noting-worker");
    {
        QFile script(noting);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Writes one line per start and then becomes the real worker through exec, which keeps the
        // process, its pipes and, with "$@", its arguments. The page cannot tell the difference.
        script.write("#!/bin/sh\necho run >> '" + runs.toUtf8() + "'\nexec '" + builtPdfWorkerProgram().toUtf8()
            + "' \"$@\"\n");
        // Closed before it is used, so the text is on disk and the file is no longer open for
        // writing when it is started. It also needs the permission to run, set in the next line.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ViewerPdfWorkerSettings worker;
    worker.program = noting;
    setViewerPdfWorkerSettings(worker);

    const StartedImport started = importIntoNewTab(pdf);
    ASSERT_TRUE(started.levelChosen);
    ASSERT_TRUE(publishedAndIdle(1)) << state().statusMessage().toStdString();
    EXPECT_FALSE(state().statusIsError()) << state().statusMessage().toStdString();
    const PublishedPackage revision = lastPublished();
    const ViewerCapture *plan = revision.added(started.before);
    ASSERT_TRUE(plan);
    // A3 landscape at a long edge of 3200 pixels.
    EXPECT_EQ(plan->capture.imageWidth, 3200);
    QFile noted(runs);
    ASSERT_TRUE(noted.open(QIODevice::ReadOnly));
    // A separate run for counting would have left a second line here.
    EXPECT_EQ(noted.readAll(), QByteArray("run\n"));
}

TEST_F(ViewerPageCloudPhotosTest, AOnePagePdfNamedOnlyByItsExtensionImportsAsTlorisWithoutThePageDialog)
{
    // Nothing remains of this name once the extension is taken off, so the plan gets the general
    // name "Tloris". The original file name stays ".pdf".
    const StartedImport started = importIntoNewTab(pdfFile(QStringLiteral(".pdf"), 1));
    ASSERT_TRUE(started.levelChosen);
    const QStringList &before = started.before;
    ASSERT_TRUE(publishedAndIdle(1)) << state().statusMessage().toStdString();
    EXPECT_FALSE(page->findChild<QDialog *>(QStringLiteral("pdf-page-dialog")));
    const PublishedPackage revision = lastPublished();
    const ViewerCapture *plan = revision.added(before);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->capture.photoName, QStringLiteral("Tloris"));
    EXPECT_EQ(plan->capture.originalFileName, QStringLiteral(".pdf"));
}

TEST_F(ViewerPageCloudPhotosTest, TheImportButtonOnTheDarkCanvasReadsWithTheCanvassOwnContrast)
{
    // Under the application's style sheet, which draws outlined buttons for light surfaces.
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
    fixtures::PackageFixtureBuilder builder = projectBuilder(0, false);
    builder.manifest["spaces"] = Json::array();
    openCloudTab(write(builder));
    enterEditorMode();
    auto *import = page->findChild<QAbstractButton *>(QStringLiteral("viewer-empty-import-floor-plan"));
    ASSERT_TRUE(import && import->isVisible() && import->isEnabled());
    auto *empty = page->findChild<QWidget *>(QStringLiteral("viewer-canvas-empty"));
    ASSERT_TRUE(empty);
    const QImage image = empty->grab().toImage();
    // A point near the corner stands for the bare canvas.
    const QColor canvas = image.pixelColor(4, 4);
    // Expressed in the coordinates of the grabbed widget, since the pixels are read from its
    // picture.
    const QRect button(import->mapTo(empty, QPoint()), import->size());
    // The label's strongest pixel against the canvas.
    double strongest = 1;
    for (int y = button.top(); y <= button.bottom(); ++y) {
        for (int x = button.left(); x <= button.right(); ++x)
            strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), canvas));
    }
    EXPECT_GE(strongest, 7.0);
}

// The levels are left in place, so the import still asks for one. It then finds no space for the
// plan and ends with no message, no further dialog and no publish.
TEST_F(ViewerPageCloudPhotosTest, AnEmptyProjectWithoutSpacesOffersTheButtonsAndEndsTheImportSilently)
{
    fixtures::PackageFixtureBuilder builder = projectBuilder(0, false);
    builder.manifest["spaces"] = Json::array();
    openCloudTab(write(builder));
    enterEditorMode();
    auto *import = page->findChild<QAbstractButton *>(QStringLiteral("viewer-empty-import-floor-plan"));
    ASSERT_TRUE(import && import->isVisible() && import->isEnabled());
    // The add button is the design system's filled one, the import button its outlined one.
    auto *empty = page->findChild<QWidget *>(QStringLiteral("viewer-empty-actions"));
    ASSERT_TRUE(empty);
    // Searched inside the empty state, because the toolbar has a button with the same object name.
    auto *add = empty->findChild<QAbstractButton *>(QStringLiteral("cloud-add-photo-button"));
    ASSERT_TRUE(add);
    EXPECT_EQ(add->property(viewerButtonVariantProperty).toString(), QStringLiteral("filled"));
    EXPECT_FALSE(import->property(viewerButtonVariantProperty).isValid());
    // Silent means that the status is the same as before the click, whatever it was, so it is
    // noted here and compared at the end.
    const QString before = state().statusMessage();
    chosenFile = photoFile(QStringLiteral("tloris.png"));
    import->click();
    ASSERT_TRUE(clickIn(QStringLiteral("floor-plan-level-dialog"), QStringLiteral("floor-plan-level-level-1")));
    // The dialog must be gone and the page settled before the checks below. They look for things
    // that should not happen, and would pass too easily if made too early.
    ASSERT_TRUE(waitUntil([&] { return !page->findChild<QDialog *>(QStringLiteral("floor-plan-level-dialog")); }));
    settle();
    EXPECT_FALSE(page->findChild<QDialog *>(QStringLiteral("floor-plan-space-dialog")));
    EXPECT_EQ(state().statusMessage(), before);
    EXPECT_FALSE(state().busy());
    EXPECT_TRUE(gateway->publishCalls.isEmpty());
    // The chooser was asked once: the file is requested before it turns out that there is no
    // space.
    EXPECT_EQ(fileRequests.size(), 1);

    // Outside editor mode the empty state offers nothing.
    state().toggleEditorMode();
    settle();
    EXPECT_FALSE(import->isVisible());
}

TEST_F(ViewerPageCloudPhotosTest, DropsLinkOnTheFloorPlanFileOnTreeSpacesAndOpenEverywhereElse)
{
    const QString photo = photoFile(QStringLiteral("spusti.jpg"));
    const QString other = photoFile(QStringLiteral("druga.jpg"));
    const QString text = files.path() + QStringLiteral("/opis.txt");
    const QString zorvel = write(projectBuilder(1, false), QStringLiteral("drugi.zorvel"));
    enum class Where { floorPlan, spaceTile, nowhere };
    struct Case
    {
        const char *name;
        QStringList paths;
        Where where;
        std::optional<QString> error;
        std::optional<QString> addedSpace;
        bool linked;
        // The number of open tabs at the end. A package dropped without a position opens beside
        // the current project, which makes two.
        int tabs;
    };
    // The place decides as much as the files do. A text file next to a photo is passed over, but
    // alone it is refused; a package opens when dropped without a position, but is refused on a
    // space of the tree.
    const QList<Case> cases {
        { "two photos on the floor plan", { photo, other }, Where::floorPlan,
            QStringLiteral("Na tloris spusti eno fotografijo JPG, PNG ali WebP naenkrat."), {}, false, 1 },
        { "a photo and a text file on the floor plan", { photo, text }, Where::floorPlan, std::nullopt,
            QStringLiteral("space-1"), true, 1 },
        { "a package on a space of the tree", { zorvel }, Where::spaceTile,
            QStringLiteral("Za dodajanje v projekt ali mapo spusti eno fotografijo naenkrat."), {}, false, 1 },
        { "a photo on a space of the tree", { photo }, Where::spaceTile, std::nullopt, QStringLiteral("space-2"),
            false, 1 },
        { "a text file alone", { text }, Where::floorPlan,
            QStringLiteral("Med spuščenimi datotekami ni podprte datoteke. Uporabi .zorvel ali sliko."), {}, false, 1 },
        { "a package without a position", { zorvel }, Where::nowhere, std::nullopt, {}, false, 2 },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        openCloudTab(write(projectBuilder(2, true, { QStringLiteral("space-2") })));
        showCapture(kPlanId);
        // The drop targets of the tree are looked for in editor mode; the floor plan takes a
        // dropped photo without it.
        if (test.where == Where::spaceTile)
            enterEditorMode();
        settle();
        const QStringList before = captureIds();
        const qreal ratio = page->devicePixelRatioF();
        WindowsDropEvent event { test.paths, std::nullopt };
        QWidget *target = nullptr;
        if (test.where == Where::floorPlan)
            target = page->findChild<QWidget *>(QStringLiteral("viewer-canvas"));
        else if (test.where == Where::spaceTile)
            target = page->findChild<QWidget *>(QStringLiteral("space-photo-drop-target-space-2"));
        if (test.where != Where::nowhere) {
            ASSERT_TRUE(target && target->isVisible());
            // The event carries physical pixels, while Qt maps in logical ones, hence the factor.
            // With a ratio of 1.5 the logical point (200, 100) becomes (300, 150).
            event.position = QPointF(target->mapToGlobal(target->rect().center())) * ratio;
        }
        // Holds back the gateway's answer in the one case that adds a photo through the tree,
        // because the highlight exists only while the publish is under way.
        gateway->holdPublishes = test.where == Where::spaceTile && test.addedSpace.has_value();
        state().handleDroppedEvent(event);
        if (gateway->holdPublishes) {
            // The tree highlights the target while the photo is added.
            ASSERT_TRUE(waitUntil([&] { return gateway->publishCalls.size() == 1; }));
            ASSERT_TRUE(state().activePhotoDropTarget());
            EXPECT_EQ(state().activePhotoDropTarget()->spaceId, QStringLiteral("space-2"));
            // Switched off before the held call is answered, so that publishes after it are
            // answered in the usual way.
            gateway->holdPublishes = false;
            gateway->publishCalls.last()->answer();
        }
        if (test.error) {
            EXPECT_EQ(state().statusMessage(), *test.error);
            EXPECT_TRUE(state().statusIsError());
            // Gives a publish that was started by mistake the time to show up before its absence
            // is checked.
            settle();
            EXPECT_TRUE(gateway->publishCalls.isEmpty());
        }
        if (test.addedSpace) {
            ASSERT_TRUE(publishedAndIdle(1)) << state().statusMessage().toStdString();
            const PublishedPackage revision = lastPublished();
            const ViewerCapture *added = revision.added(before);
            ASSERT_TRUE(added);
            EXPECT_EQ(added->capture.spaceId, *test.addedSpace);
            EXPECT_EQ(revision.photoLinks(kPlanId).size(), test.linked ? 1 : 0);
            EXPECT_TRUE(waitUntil([&] { return !state().activePhotoDropTarget(); }));
        }
        EXPECT_TRUE(waitUntil([&] { return state().sessions().size() == test.tabs && !state().busy(); }));
        closePage();
    }
}

TEST_F(ViewerPageCloudPhotosTest, TheShownFloorPlanTakesOnlyOtherPhotosDraggedFromTheTree)
{
    openCloudTab(write(projectBuilder(3, true)));
    showCapture(kPlanId);
    auto *hint = page->findChild<QWidget *>(QStringLiteral("floor-plan-drop-hint"));
    ASSERT_TRUE(hint && hint->isVisible());
    auto *hintText = hint->findChild<QLabel *>(QStringLiteral("floor-plan-drop-hint-text"));
    ASSERT_TRUE(hintText);
    EXPECT_EQ(hintText->text(), QStringLiteral("Spusti novo ali obstoječo fotografijo na tloris"));
    enterEditorMode();

    auto *stack = page->findChild<QWidget *>(QStringLiteral("viewer-canvas-photo"));
    auto *canvas = page->findChild<QWidget *>(QStringLiteral("viewer-canvas"));
    ASSERT_TRUE(stack && canvas);
    EXPECT_FALSE(hint->isVisible());
    // The events are sent to the surrounding stack, so the canvas centre has to be given in the
    // stack's coordinates.
    const QPoint centre = stack->mapFromGlobal(canvas->mapToGlobal(canvas->rect().center()));
    struct Case
    {
        const char *name;
        QString dragged;
        bool accepted;
    };
    // The accepted photo comes last, since it starts a publish that replaces the package. The wait
    // for exactly one publish after the loop also proves that the two refused drops started none.
    const QList<Case> cases {
        { "the shown floor plan itself", kPlanId, false },
        { "a capture of another project", QStringLiteral("capture-elsewhere"), false },
        { "another photo", QStringLiteral("capture-3"), true },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QMimeData mime;
        mime.setData(QStringLiteral("application/x-zorvel-viewer-capture"), test.dragged.toUtf8());
        // The event is made by hand and delivered directly, so no real drag is running. The
        // dragged capture is known by the id in the mime data alone.
        QDragEnterEvent enter(centre, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(stack, &enter);
        EXPECT_EQ(enter.isAccepted(), test.accepted);
        auto *border = page->findChild<QWidget *>(QStringLiteral("floor-plan-drop-border"));
        ASSERT_TRUE(border);
        EXPECT_EQ(border->isVisible(), test.accepted);
        if (test.accepted) {
            // Faded in: the left edge is drawn in the primary colour.
            const QRgb primary = viewerOvrikTheme().colorScheme.primary.rgb();
            EXPECT_TRUE(waitUntil([&] {
                const QImage drawn = border->grab().toImage();
                return drawn.pixel(1, drawn.height() / 2) == primary;
            }));
        }
        // Sent in the refused cases as well: even if a drop arrives there, it must have no effect.
        QDropEvent drop(QPointF(centre), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(stack, &drop);
        // It fades out, then hides.
        EXPECT_TRUE(waitUntil([&] { return !border->isVisible(); }));
    }
    ASSERT_TRUE(publishedAndIdle(1)) << state().statusMessage().toStdString();
    const PublishedPackage revision = lastPublished();
    const QList<SketchMarker> links = revision.photoLinks(kPlanId);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].targetCaptureId, QStringLiteral("capture-3"));
    // The drop hit the middle of the canvas, so the link belongs at about 0.5 in both directions.
    // The tolerance allows for rounding to whole pixels on the way.
    EXPECT_NEAR(links[0].position.x, 0.5, 0.05);
    EXPECT_NEAR(links[0].position.y, 0.5, 0.05);
}

} // namespace
