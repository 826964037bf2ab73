// The structure of an owned cloud project through a fake gateway: folder actions and their
// confirmation, the floor-level manager with its publish, archiving a photo and a verified local
// copy of a photo.

#include "src/workspace/viewer_page.h"

#include "src/editor/viewer_edit_controller.h"
#include "src/package/package_reader.h"
#include "src/package/viewer_photo_edit.h"
#include "src/settings/viewer_settings_store.h"
#include "tests/support/await_blocking.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_cloud_gateway.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using Access = ZorvelViewerPageTestAccess;
using Json = nlohmann::ordered_json;

namespace {

// Builds one folder entry for the manifest. A missing parent is written as an explicit JSON null,
// so the key is present for top-level folders too. `isProjectRoot` is fixed to false, so these
// entries sit beside the root folder that the package builder already supplies.
Json folderJson(const char *id, const char *name, std::optional<const char *> parent, int sortOrder)
{
    return Json { { "id", id }, { "projectId", "project-1" }, { "name", name },
        { "parentFolderId", parent ? Json(*parent) : Json(nullptr) }, { "isProjectRoot", false },
        { "sortOrder", sortOrder }, { "createdAt", kTime }, { "updatedAt", kTime } };
}

// The space names its folder by id, so the folder entry must be in the same manifest. A capture
// placed in this space also has to carry the same folder id; `package()` keeps the two in step.
Json spaceJson(const char *id, const char *folderId, const char *name)
{
    return Json { { "id", id }, { "projectId", "project-1" }, { "folderId", folderId }, { "name", name },
        { "notes", "" }, { "tags", Json::array() }, { "sortOrder", 0 }, { "createdAt", kTime },
        { "updatedAt", kTime } };
}

// Keeps the entries in the order given and does not sort them by `sortOrder`. The save test relies
// on that to store a list whose array order and numbers disagree.
Json levelsJson(const QList<std::pair<QString, int>> &levels)
{
    Json array = Json::array();
    for (const auto &[name, sortOrder] : levels) {
        // Ids follow from names, so the tests can address a row without looking it up: "Klet"
        // becomes `level-klet` and "E1" becomes `level-e1`. "Pritličje" is the exception and keeps
        // `level-1`, the level on which the package's captures stand.
        const QString id = name == QStringLiteral("Pritličje") ? QStringLiteral("level-1")
                                                               : QStringLiteral("level-") + name.toLower();
        array.push_back(Json { { "id", id.toStdString() }, { "name", name.toStdString() }, { "sortOrder", sortOrder } });
    }
    return array;
}

// Fixture that lets a test act on a real page and then inspect what reached the fake gateway. A
// test normally calls `openCloudTab(package())`, triggers an action on `state()`, answers its
// dialog, and then reads `publishCalls` or `lastPublished()`. Gateway and environment live through
// the whole test, while the page is rebuilt on each `openCloudTab`, so anything set on the gateway
// carries over into the next case of a loop unless it is reset.
class ViewerPageStructureTest : public ViewerPageFixture
{
public:
    ScopedTemporaryFolder published;
    ScopedTemporaryFolder saved;
    std::shared_ptr<FakeCloudGateway> gateway = std::make_shared<FakeCloudGateway>();
    // Reads `data`, a member of the base fixture. Base members are constructed first, so its path
    // is ready here.
    std::shared_ptr<SettingsEnvironment> environment = std::make_shared<SettingsEnvironment>(data.path());
    std::unique_ptr<ZorvelViewerPage> page;
    // Gives each package its own file name, so a later case in a loop does not write over the file
    // that an earlier case opened.
    int packages = 0;

    ZorvelViewerPageState &state() { return page->state(); }
    // Looks the tab up again on each call. Fetch it afresh after an action instead of holding the
    // reference, because a publish or an account change can replace or close what it shows.
    ViewerTabState &tab() { return Access::workingCopy(page->state()); }

    void SetUp() override { gateway->publishFolder = published.path(); }
    // The page goes first and the event loop then runs once more, so work it left queued finishes
    // while the gateway, the environment and the temporary folders still exist.
    void TearDown() override { page.reset(); settle(); }

    // Six photos: capture-1 in the root space; "Kuhinja" (folder-a) holds capture-2 and 3, its
    // subfolder "Omare" (folder-b) capture-4 and that one's subfolder "Predali" (folder-c) capture-5
    // and 6. `edit` patches the manifest before it is written.
    QString package(const std::function<void(Json &)> &edit = {})
    {
        // The builder brings the root folder and `space-1` along with six captures; only the three
        // nested folders and their spaces are added below.
        fixtures::PackageFixtureBuilder builder = photoPackage(hues(6));
        // A reference, so the edits land in the builder's own manifest, which `writeTo` then
        // writes. Changes to a copy would be lost.
        Json &manifest = builder.manifest;
        manifest["folders"].push_back(folderJson("folder-a", "Kuhinja", std::nullopt, 1));
        manifest["folders"].push_back(folderJson("folder-b", "Omare", "folder-a", 0));
        manifest["folders"].push_back(folderJson("folder-c", "Predali", "folder-b", 0));
        manifest["spaces"].push_back(spaceJson("space-a", "folder-a", "Kuhinja"));
        manifest["spaces"].push_back(spaceJson("space-b", "folder-b", "Omare"));
        manifest["spaces"].push_back(spaceJson("space-c", "folder-c", "Predali"));
        // The position is the capture's index, so entry 0 places `capture-1` and entry 3 places
        // `capture-4` in `folder-b` with `space-b`. Each pair must name a space that lies in that
        // folder. Counted below "Kuhinja", this gives 2 + 1 + 2 = 5 photos, the number the delete
        // confirmation is checked against.
        const QList<std::pair<const char *, const char *>> places { { "folder-root", "space-1" },
            { "folder-a", "space-a" }, { "folder-a", "space-a" }, { "folder-b", "space-b" },
            { "folder-c", "space-c" }, { "folder-c", "space-c" } };
        for (int index = 0; index < places.size(); ++index) {
            fixtures::captureEntry(manifest, index)["folderId"] = places[index].first;
            fixtures::captureEntry(manifest, index)["spaceId"] = places[index].second;
        }
        // Runs after the standard layout is in place, so a test can override any part of it. The
        // check is needed because calling an empty `std::function` throws.
        if (edit)
            edit(manifest);
        return builder.writeTo(files.path(), QStringLiteral("head-%1.zorvel").arg(++packages));
    }

    // A signed-in page showing `file` as the head of the owner's cloud project, in editor mode.
    void openCloudTab(const QString &file)
    {
        // The old page is gone before the library and the account change underneath it, so it
        // cannot react to the data of the next case.
        page.reset();
        settle();
        ViewerCloudBackup head;
        head.id = QStringLiteral("r1");
        head.revisionKey = head.id;
        head.userId = kOwner;
        head.projectId = kProjectId;
        head.projectName = QStringLiteral("Stanovanje Novak");
        // Size and hash come from the file itself. The page decides whether the tab is on the head
        // by comparing hashes, so an invented value here would make the edit actions refuse.
        head.byteLength = QFileInfo(file).size();
        head.sha256 = fixtures::PackageFixtureBuilder::sha256Hex(readAll(file));
        ViewerCloudProject project;
        project.projectId = kProjectId;
        project.projectName = head.projectName;
        project.latest = head;
        project.revisions = { head };
        // The library is replaced as a whole below, but the archived ids are carried across. Tests
        // set them before calling `openCloudTab` and expect to find them afterwards.
        const QMap<QString, QSet<QString>> archived = gateway->library.archivedPhotoIds;
        gateway->library = ViewerCloudLibrary {};
        gateway->library.projects = { project };
        gateway->library.archivedPhotoIds = archived;
        // The call logs start empty for each opened tab, so a size of 1 later means one call in
        // this case and not a total over the loop.
        gateway->publishCalls.clear();
        gateway->photoArchiveCalls.clear();
        // Signing in before the page is built means the page starts with this account and loads
        // its library straight away.
        gateway->setAccount(
            ViewerCloudAccount { kOwner, QStringLiteral("ana@primer.si"), ViewerSessionVerification::verified });
        ZorvelViewerPage::Values values;
        values.cloudService = gateway;
        page = std::make_unique<ZorvelViewerPage>(std::move(values), nullptr, environment);
        page->resize(1400, 900);
        // Dialogs open over the shown page.
        page->show();
        settle();
        // The library has to be loaded before the file is opened, since the edit actions compare
        // the tab with the library's newest revision. ASSERT macros return from the enclosing
        // function, which is why the helpers using them return void.
        ASSERT_TRUE(waitUntil([&] { return Access::account(state()).cloudLibraryLoaded; }));
        // The owner and project ids tie the opened file to the cloud project. Its hash equals
        // `head.sha256`, so the tab counts as being on the newest revision.
        awaitBlocking(state().openPath(file, { .cloudOwnerId = kOwner, .cloudProjectId = kProjectId }));
        settle();
        ASSERT_TRUE(tab().package);
        state().toggleEditorMode();
        ASSERT_TRUE(tab().editorMode);
    }

    // The reference points into the package the tab shows now. Copy the folder if it has to
    // outlast a publish, a reopened tab or an account change.
    const ZorvelFolder &folder(const QString &id)
    {
        for (const ZorvelFolder &candidate : tab().package->folders)
            if (candidate.id == id)
                return candidate;
        // A function that returns a reference cannot use ASSERT. The exception ends the test with
        // a message instead of handing back an invalid folder.
        throw std::runtime_error("no such folder");
    }

    // Same lifetime rule as `folder()`: the result belongs to the current package. The late-click
    // test copies it for that reason before the tab closes.
    const ViewerCapture &capture(const QString &id)
    {
        for (const ViewerCapture &candidate : tab().package->captures)
            if (candidate.capture.id == id)
                return candidate;
        throw std::runtime_error("no such capture");
    }

    // The dialog `key` once it is shown over the page.
    QDialog *shownDialog(const QString &key)
    {
        QDialog *dialog = nullptr;
        waitUntil([&] {
            // Cleared on each poll so that a dialog seen earlier but hidden since is not returned.
            // The visibility filter below also skips a closed dialog that still exists as a child
            // of the page.
            dialog = nullptr;
            for (QDialog *candidate : page->findChildren<QDialog *>(key))
                if (candidate->isVisible())
                    dialog = candidate;
            return dialog != nullptr;
        });
        // Null when the wait timed out, because the result of `waitUntil` is not passed on.
        // Callers must check the pointer before using it.
        return dialog;
    }

    // A dialog counts as gone once it is hidden, even if its object still exists. The answer is
    // also true when no such dialog was ever opened, so call it only after `shownDialog` has found
    // one.
    bool dialogGone(const QString &key)
    {
        return waitUntil([&] {
            for (QDialog *candidate : page->findChildren<QDialog *>(key))
                if (candidate->isVisible())
                    return false;
            return true;
        });
    }

    // Types `text` into the folder-name dialog and confirms it.
    void answerFolderName(const QString &text)
    {
        QDialog *dialog = shownDialog(QStringLiteral("viewer-folder-name-dialog"));
        ASSERT_TRUE(dialog);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("viewer-folder-name"));
        ASSERT_TRUE(field);
        // `setText` replaces the whole field, including the current name that a rename puts there.
        // Blanks around `text` are kept, so the trimming is left to the page.
        field->setText(text);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("viewer-folder-name-confirm")), Qt::LeftButton);
    }

    // The last published revision, opened.
    std::shared_ptr<const ViewerProjectPackage> lastPublished()
    {
        if (gateway->publishCalls.isEmpty())
            return nullptr;
        // The published file is found by the hash that the last publish call recorded. The result
        // is null when nothing was published or no file is known for that hash. The caller owns
        // the opened package and disposes of it after its checks.
        const QString file = gateway->publishedFiles.value(gateway->publishCalls.last()->sha256);
        return file.isEmpty() ? nullptr : ZorvelViewerPackageReader::openBlocking(file);
    }

    // Both conditions must hold in the same poll, so a text that appears while work is still
    // running does not count. The text must match exactly; on a timeout the callers print the
    // status that was really shown.
    bool idleWith(const QString &status)
    {
        return waitUntil([&] { return !state().busy() && state().statusMessage() == status; });
    }
};

// Runs the folder actions through one table. An accepted edit must publish exactly one revision
// with the change in it; a refused one must show the action's own prefix followed by the editor's
// reason, and leave the gateway untouched.
TEST_F(ViewerPageStructureTest, FolderActionsPublishTheEditorsDraftOrRefuseBehindTheirPrefix)
{
    struct Case
    {
        const char *name;
        std::function<void(ViewerPageStructureTest &)> act;
        QString status;
        bool error;
        // Left empty for the refused cases. The loop moves on before it would be called, so a new
        // case with `error` false must supply a check.
        std::function<void(const ViewerProjectPackage &)> check;
    };
    // The actions receive the fixture and run only after `openCloudTab`, because the folders and
    // captures they look up belong to the page opened for that case.
    const QList<Case> cases {
        { "a folder at the top level",
            [](ViewerPageStructureTest &t) {
                t.state().createProjectFolder(std::nullopt);
                t.answerFolderName(QStringLiteral("  Terasa "));
            },
            QStringLiteral("Nova mapa je sinhronizirana z Zorvel Cloud."), false,
            [](const ViewerProjectPackage &revision) {
                // The lookup uses the bare name although "  Terasa " was typed, so it also proves
                // that the blanks were trimmed before publishing.
                const auto created = std::find_if(revision.folders.cbegin(), revision.folders.cend(),
                    [](const ZorvelFolder &f) { return f.name == QStringLiteral("Terasa"); });
                ASSERT_NE(created, revision.folders.cend());
                EXPECT_FALSE(created->parentFolderId);
                // The root, the three folders added by `package()` and the new one make five.
                EXPECT_EQ(revision.folders.size(), 5);
            } },
        { "a subfolder",
            [](ViewerPageStructureTest &t) {
                // `folder-c` is already the third level, below "Kuhinja" and "Omare", so the new
                // folder also shows that a deeper level is accepted.
                t.state().createProjectFolder(QStringLiteral("folder-c"));
                t.answerFolderName(QStringLiteral("Spodnji"));
            },
            QStringLiteral("Nova mapa je sinhronizirana z Zorvel Cloud."), false,
            [](const ViewerProjectPackage &revision) {
                const auto created = std::find_if(revision.folders.cbegin(), revision.folders.cend(),
                    [](const ZorvelFolder &f) { return f.name == QStringLiteral("Spodnji"); });
                ASSERT_NE(created, revision.folders.cend());
                EXPECT_EQ(created->parentFolderId, QStringLiteral("folder-c"));
            } },
        { "a rename",
            [](ViewerPageStructureTest &t) {
                t.state().renameProjectFolder(t.folder(QStringLiteral("folder-a")));
                t.answerFolderName(QStringLiteral("Jedilnica"));
            },
            QStringLiteral("Ime mape je sinhronizirano z Zorvel Cloud."), false,
            [](const ViewerProjectPackage &revision) {
                for (const ZorvelFolder &f : revision.folders) {
                    if (f.id == QStringLiteral("folder-a")) {
                        EXPECT_EQ(f.name, QStringLiteral("Jedilnica"));
                    }
                }
            } },
        { "a move of a capture with its space",
            [](ViewerPageStructureTest &t) {
                // `capture-1` is the only capture in `space-1`. Moving it takes the space along,
                // so the check looks at the folder of the space.
                t.state().moveCaptureToFolder(t.capture(QStringLiteral("capture-1")), QStringLiteral("folder-b"));
            },
            QStringLiteral("Meritev je premaknjena in sinhronizirana z napravami."), false,
            [](const ViewerProjectPackage &revision) {
                for (const ZorvelSpace &space : revision.spaces) {
                    if (space.id == QStringLiteral("space-1")) {
                        EXPECT_EQ(space.folderId, QStringLiteral("folder-b"));
                    }
                }
            } },
        { "a sibling's name in another case, refused by the editor",
            [](ViewerPageStructureTest &t) {
                t.state().createProjectFolder(std::nullopt);
                // After trimming and ignoring case, this is the name of `folder-a`, which also has
                // no parent. The clash is judged among folders with the same parent.
                t.answerFolderName(QStringLiteral("kuhinja "));
            },
            QStringLiteral("Mape ni bilo mogoče ustvariti: Mapa s tem imenom na tej ravni že obstaja."), true, {} },
        { "a blank name, refused by the editor",
            [](ViewerPageStructureTest &t) {
                t.state().renameProjectFolder(t.folder(QStringLiteral("folder-b")));
                // Nothing is left after trimming. The refusal uses the same text as the limit of
                // 80 characters.
                t.answerFolderName(QStringLiteral("   "));
            },
            QStringLiteral("Mape ni bilo mogoče preimenovati: Ime mape mora vsebovati največ 80 znakov."), true, {} },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        openCloudTab(package());
        test.act(*this);
        ASSERT_TRUE(idleWith(test.status)) << state().statusMessage().toStdString();
        EXPECT_EQ(state().statusIsError(), test.error);
        if (test.error) {
            // A refusal has to happen before the gateway is called, not as a failed publish.
            EXPECT_TRUE(gateway->publishCalls.isEmpty());
            continue;
        }
        ASSERT_EQ(gateway->publishCalls.size(), 1);
        const auto revision = lastPublished();
        ASSERT_TRUE(revision);
        test.check(*revision);
        // The tab follows its own publish to the new head.
        EXPECT_TRUE(waitUntil([&] { return tab().package->sha256 == revision->sha256; }));
        // Disposed of only now, because the check and the hash comparison still read from the
        // opened package.
        awaitBlocking(revision->dispose());
    }
}

TEST_F(ViewerPageStructureTest, ARenameToTheSameTrimmedNamePublishesNothing)
{
    openCloudTab(package());
    // The status left by opening the tab. Finding it unchanged at the end shows that the rename
    // ended without reporting success or an error.
    const QString before = state().statusMessage();
    state().renameProjectFolder(folder(QStringLiteral("folder-a")));
    QDialog *dialog = shownDialog(QStringLiteral("viewer-folder-name-dialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("viewer-folder-name"))->text(), QStringLiteral("Kuhinja"));
    answerFolderName(QStringLiteral("  Kuhinja  "));
    ASSERT_TRUE(dialogGone(QStringLiteral("viewer-folder-name-dialog")));
    // Lets queued work run first. Without this, a publish that had merely not started yet would
    // pass as no publish.
    settle();
    EXPECT_TRUE(gateway->publishCalls.isEmpty());
    EXPECT_FALSE(state().busy());
    EXPECT_EQ(state().statusMessage(), before);
}

TEST_F(ViewerPageStructureTest, TheDeleteConfirmationCountsTheSubtreeAndOnlyItsConfirmationDeletes)
{
    // Both `folder-b` and the nested `folder-c` count as subfolders of "Kuhinja", and the photos
    // are those of the whole subtree: 2 + 1 + 2 = 5. The noun follows the number, so "podmapi" is
    // the form for two.
    const QString text = QStringLiteral("Mapa »Kuhinja« vsebuje 2 podmapi in 5 fotografij z meritvami. Izbris bo "
                                        "objavljen kot nova revizija; prejšnja revizija ostane v zgodovini.");
    struct Case
    {
        const char *name;
        std::function<void(QDialog *)> answer;
        bool deletes;
    };
    // Only the confirm button may delete. Escape rejects a `QDialog`, so closing the dialog has to
    // end the same way as cancelling it.
    const QList<Case> cases {
        { "cancelled",
            [](QDialog *dialog) {
                QTest::mouseClick(
                    dialog->findChild<QPushButton *>(QStringLiteral("viewer-delete-folder-cancel")), Qt::LeftButton);
            },
            false },
        { "closed without a choice", [](QDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }, false },
        { "confirmed",
            [](QDialog *dialog) {
                QTest::mouseClick(
                    dialog->findChild<QPushButton *>(QStringLiteral("viewer-delete-folder-confirm")), Qt::LeftButton);
            },
            true },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        openCloudTab(package());
        const QString before = state().statusMessage();
        state().deleteProjectFolder(folder(QStringLiteral("folder-a")));
        QDialog *dialog = shownDialog(QStringLiteral("viewer-delete-folder-dialog"));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("viewer-delete-folder-text"))->text(), text);
        test.answer(dialog);
        if (!test.deletes) {
            ASSERT_TRUE(dialogGone(QStringLiteral("viewer-delete-folder-dialog")));
            settle();
            EXPECT_TRUE(gateway->publishCalls.isEmpty());
            EXPECT_EQ(state().statusMessage(), before);
            continue;
        }
        ASSERT_TRUE(idleWith(QStringLiteral("Mapa je izbrisana in sprememba je sinhronizirana.")))
            << state().statusMessage().toStdString();
        const auto revision = lastPublished();
        ASSERT_TRUE(revision);
        // Deleting `folder-a` takes `folder-b` and `folder-c` with it, so of four folders only the
        // root remains, and of six captures only the one in the root space.
        EXPECT_EQ(revision->folders.size(), 1);
        ASSERT_EQ(revision->captures.size(), 1);
        EXPECT_EQ(revision->captures.first().capture.id, QStringLiteral("capture-1"));
        awaitBlocking(revision->dispose());
    }
}

TEST_F(ViewerPageStructureTest, AFolderEditIsRefusedWhileTheTabIsNotTheHead)
{
    openCloudTab(package());
    // Another device published meanwhile; the library knows, the tab does not yet.
    gateway->library.projects[0].latest.sha256 = QString(64, u'a');
    // Changing the fake library alone does not reach the page; the refresh brings the new hash
    // into the state that the folder action checks.
    awaitBlocking(state().refreshCloudProjects(true));
    // Can be awaited to its end because the refusal comes before the name dialog is opened, so
    // there is nothing to answer.
    awaitBlocking(state().createProjectFolder(std::nullopt));
    EXPECT_EQ(state().statusMessage(), QStringLiteral("Pred urejanjem map odpri najnovejšo Cloud revizijo."));
    EXPECT_FALSE(page->findChild<QDialog *>(QStringLiteral("viewer-folder-name-dialog")));
    EXPECT_TRUE(gateway->publishCalls.isEmpty());
}

// --- Floor levels ---

class FloorLevelDialogDriver
{
public:
    // Keeps a plain pointer and does not own the dialog, which is a child of the page. Use the
    // driver only while that page and its dialog exist.
    explicit FloorLevelDialogDriver(QDialog *dialog) : m_dialog(dialog) {}

    QDialog *dialog() const { return m_dialog; }

    // The object name is the prefix plus the full id, so `level-1` is looked up as
    // `floor-level-level-1`. Pending events are handled first and hidden rows are skipped, so call
    // this again after a change instead of keeping the row. Null when no visible row matches.
    QWidget *row(const QString &id) const
    {
        settle();
        for (QWidget *candidate : m_dialog->findChildren<QWidget *>(QStringLiteral("floor-level-") + id))
            if (candidate->parentWidget() && candidate->isVisibleTo(m_dialog))
                return candidate;
        return nullptr;
    }

    // Returns the visible names in the order the child search yields them, which the tests compare
    // with the expected order of levels.
    QStringList names() const
    {
        settle();
        QStringList names;
        for (QLabel *label : m_dialog->findChildren<QLabel *>(QStringLiteral("floor-level-name-label")))
            if (label->isVisibleTo(m_dialog))
                names.append(label->text());
        return names;
    }

    // An absent label and a hidden one both give an empty string, which is what cases without an
    // expected error compare against.
    QString error() const
    {
        auto *label = m_dialog->findChild<QLabel *>(QStringLiteral("floor-level-error"));
        return label && label->isVisibleTo(m_dialog) ? label->text() : QString();
    }

    // The rows share button names such as `floor-level-rename`, so `within` decides which level is
    // meant: pass the row for an action on one level and the dialog for its own buttons. It must
    // not be null, so the row has to exist.
    void click(QWidget *within, const QString &key) const
    {
        auto *button = within->findChild<QAbstractButton *>(key);
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Answers the name dialog, which must be shown.
    void answerName(const QString &name) const
    {
        QDialog *asking = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            asking = m_dialog->findChild<QDialog *>(QStringLiteral("floor-level-name-dialog"));
            return asking && asking->isVisible();
        }));
        asking->findChild<QLineEdit *>(QStringLiteral("floor-level-name"))->setText(name);
        QTest::mouseClick(asking->findChild<QPushButton *>(QStringLiteral("floor-level-name-confirm")), Qt::LeftButton);
        // The manager handles the answer before the caller reads the error or the names.
        settle();
    }

    // Pending events are handled first, so a false result means the click did not open the dialog,
    // not that it was still about to.
    bool nameDialogShown() const
    {
        settle();
        auto *asking = m_dialog->findChild<QDialog *>(QStringLiteral("floor-level-name-dialog"));
        return asking && asking->isVisible();
    }

private:
    QDialog *m_dialog;
};

// Exercises the limits and name rules inside the manager, then discards the dialog. Even the
// accepted changes stay local to it, so no case may publish.
TEST_F(ViewerPageStructureTest, TheFloorLevelManagerKeepsItsRulesOnThePage)
{
    QList<std::pair<QString, int>> forty;
    forty.append({ QStringLiteral("Pritličje"), 0 });
    // The ground floor plus E1 to E39 gives exactly 40 levels, the most a project may hold, so the
    // next add must be refused.
    for (int index = 1; index < 40; ++index)
        forty.append({ QStringLiteral("E%1").arg(index), index });
    const QList<std::pair<QString, int>> two { { QStringLiteral("Pritličje"), 0 }, { QStringLiteral("Klet"), 1 } };
    struct Case
    {
        const char *name;
        QList<std::pair<QString, int>> levels;
        std::function<void(FloorLevelDialogDriver &)> act;
        QString error;
        // Empty means that only the number of rows is checked, which the loop then takes to be 40.
        QStringList names;
    };
    const QList<Case> cases {
        { "a 41st level", forty,
            [](FloorLevelDialogDriver &d) {
                d.click(d.dialog(), QStringLiteral("floor-level-add"));
                // The limit is checked as soon as add is clicked, before a name is asked for.
                EXPECT_FALSE(d.nameDialogShown());
            },
            QStringLiteral("Projekt lahko vsebuje največ 40 etaž."), {} },
        { "a new level clashing in case and blanks", two,
            [](FloorLevelDialogDriver &d) {
                d.click(d.dialog(), QStringLiteral("floor-level-add"));
                d.answerName(QStringLiteral("  KLET "));
            },
            QStringLiteral("Etaža s tem imenom že obstaja."), { QStringLiteral("Pritličje"), QStringLiteral("Klet") } },
        { "a rename to another level's name", two,
            [](FloorLevelDialogDriver &d) {
                d.click(d.row(QStringLiteral("level-1")), QStringLiteral("floor-level-rename"));
                d.answerName(QStringLiteral("klet"));
            },
            QStringLiteral("Etaža s tem imenom že obstaja."), { QStringLiteral("Pritličje"), QStringLiteral("Klet") } },
        { "a rename to a new case of its own name", two,
            [](FloorLevelDialogDriver &d) {
                // The level being renamed is left out of the search for duplicates. Otherwise
                // "KLET" would clash with its own old name "Klet".
                d.click(d.row(QStringLiteral("level-klet")), QStringLiteral("floor-level-rename"));
                d.answerName(QStringLiteral("KLET"));
            },
            QString(), { QStringLiteral("Pritličje"), QStringLiteral("KLET") } },
        { "a new level", two,
            [](FloorLevelDialogDriver &d) {
                d.click(d.dialog(), QStringLiteral("floor-level-add"));
                d.answerName(QStringLiteral(" Mansarda "));
            },
            QString(), { QStringLiteral("Pritličje"), QStringLiteral("Klet"), QStringLiteral("Mansarda") } },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Replaces the builder's whole list of levels. Each list used here contains "Pritličje",
        // so the captures keep a level to stand on.
        openCloudTab(package([&](Json &manifest) { manifest["project"]["floorLevels"] = levelsJson(test.levels); }));
        state().manageFloorLevels();
        QDialog *dialog = shownDialog(QStringLiteral("floor-level-manager-dialog"));
        ASSERT_TRUE(dialog);
        FloorLevelDialogDriver driver(dialog);
        // Every capture stands on the ground floor: its level cannot be deleted.
        auto *remove = driver.row(QStringLiteral("level-1"))->findChild<QAbstractButton *>(QStringLiteral("floor-level-delete"));
        EXPECT_FALSE(remove->isEnabled());
        EXPECT_EQ(remove->toolTip(), QStringLiteral("Etaža vsebuje zajeme"));
        test.act(driver);
        EXPECT_EQ(driver.error(), test.error);
        const qsizetype expectedRows = test.names.isEmpty() ? 40 : test.names.size();
        EXPECT_EQ(driver.names().size(), expectedRows);
        if (!test.names.isEmpty()) {
            EXPECT_EQ(driver.names(), test.names);
        }
        // Rejecting drops the manager's edits; publishing happens only through its save button.
        dialog->reject();
        ASSERT_TRUE(dialogGone(QStringLiteral("floor-level-manager-dialog")));
        settle();
        EXPECT_TRUE(gateway->publishCalls.isEmpty());
    }
}

// Saving compares the list with what is stored, not with whether the user touched anything. A list
// that merely needs renumbering or reordering is therefore published too.
TEST_F(ViewerPageStructureTest, SavingTheFloorLevelsPublishesOnlyAChangedOrRenumberedList)
{
    struct Case
    {
        const char *name;
        QList<std::pair<QString, int>> stored;
        std::function<void(FloorLevelDialogDriver &)> act;
        // Ids and sortOrders published in order; empty: nothing published.
        QList<std::pair<QString, int>> published;
    };
    // The published numbers always run from 0 without gaps. Stored numbers 3 and 9 become 0 and 1
    // without any edit. When "Klet" with 1 is stored before "Pritličje" with 0, the list is
    // ordered by number and published as `level-1`, `level-klet`.
    const QList<Case> cases {
        { "numbered levels unchanged", { { QStringLiteral("Pritličje"), 0 }, { QStringLiteral("Klet"), 1 } }, {}, {} },
        { "levels with gaps", { { QStringLiteral("Pritličje"), 3 }, { QStringLiteral("Klet"), 9 } }, {},
            { { QStringLiteral("level-1"), 0 }, { QStringLiteral("level-klet"), 1 } } },
        { "levels stored out of order", { { QStringLiteral("Klet"), 1 }, { QStringLiteral("Pritličje"), 0 } }, {},
            { { QStringLiteral("level-1"), 0 }, { QStringLiteral("level-klet"), 1 } } },
        { "a level moved down", { { QStringLiteral("Pritličje"), 0 }, { QStringLiteral("Klet"), 1 } },
            [](FloorLevelDialogDriver &d) {
                // The two levels swap places and take the numbers of their new positions. Having
                // captures prevents deleting `level-1` but not moving it.
                d.click(d.row(QStringLiteral("level-1")), QStringLiteral("floor-level-move-down"));
            },
            { { QStringLiteral("level-klet"), 0 }, { QStringLiteral("level-1"), 1 } } },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        openCloudTab(package([&](Json &manifest) { manifest["project"]["floorLevels"] = levelsJson(test.stored); }));
        const QString before = state().statusMessage();
        state().manageFloorLevels();
        QDialog *dialog = shownDialog(QStringLiteral("floor-level-manager-dialog"));
        ASSERT_TRUE(dialog);
        FloorLevelDialogDriver driver(dialog);
        if (test.act)
            test.act(driver);
        driver.click(dialog, QStringLiteral("floor-level-save"));
        if (test.published.isEmpty()) {
            ASSERT_TRUE(dialogGone(QStringLiteral("floor-level-manager-dialog")));
            settle();
            EXPECT_TRUE(gateway->publishCalls.isEmpty());
            EXPECT_EQ(state().statusMessage(), before);
            continue;
        }
        ASSERT_TRUE(idleWith(QStringLiteral("Struktura etaž je sinhronizirana z Zorvel Cloud.")))
            << state().statusMessage().toStdString();
        const auto revision = lastPublished();
        ASSERT_TRUE(revision);
        QList<std::pair<QString, int>> levels;
        // Collects id and number together in list order, so the comparison catches a wrong
        // position as well as a wrong number.
        for (const ZorvelFloorLevel &level : revision->project.floorLevels)
            levels.append({ level.id, int(level.sortOrder) });
        EXPECT_EQ(levels, test.published);
        awaitBlocking(revision->dispose());
    }
}

// Each case breaks one condition for opening the manager and expects no dialog. The first two
// report why; after the account change there is no tab left, so the page stays at its idle status.
TEST_F(ViewerPageStructureTest, TheFloorLevelManagerOpensOnlyForTheCleanHeadOfAnOwnedProject)
{
    struct Case
    {
        const char *name;
        std::function<void(ViewerPageStructureTest &)> arrange;
        QString status;
    };
    const QList<Case> cases {
        { "unsaved sketch edits",
            [](ViewerPageStructureTest &t) {
                ViewerEditController *editor = t.state().activeEditor();
                ASSERT_TRUE(editor);
                // Leaves an unsaved sketch change in the editor that `openCloudTab` activated by
                // entering editor mode.
                editor->addText({ 0.2, 0.2 }, QStringLiteral("Okno"));
            },
            QStringLiteral("Pred urejanjem etaž najprej shrani uredniške spremembe.") },
        { "a head published elsewhere",
            [](ViewerPageStructureTest &t) {
                // The library now names another hash as the newest revision, so the tab is
                // outdated once the refresh has run.
                t.gateway->library.projects[0].latest.sha256 = QString(64, u'b');
                awaitBlocking(t.state().refreshCloudProjects(true));
            },
            QStringLiteral("Etaže lahko ureja lastnik najnovejše Cloud revizije.") },
        // The tab of the old account's project closes with it: nothing is left to manage.
        { "another account signed in",
            [](ViewerPageStructureTest &t) {
                t.gateway->setAccount(ViewerCloudAccount {
                    kStranger, QStringLiteral("bor@primer.si"), ViewerSessionVerification::verified });
                settle();
                EXPECT_TRUE(t.state().sessions().isEmpty());
            },
            ZorvelViewerPageState::kIdleStatus },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        openCloudTab(package());
        test.arrange(*this);
        awaitBlocking(state().manageFloorLevels());
        EXPECT_EQ(state().statusMessage(), test.status);
        // The idle status is the only expected text that is not an error, so the flag is derived
        // from it.
        EXPECT_EQ(state().statusIsError(), test.status != ZorvelViewerPageState::kIdleStatus);
        EXPECT_FALSE(page->findChild<QDialog *>(QStringLiteral("floor-level-manager-dialog")));
    }
}

// --- Photo archive ---

TEST_F(ViewerPageStructureTest, ArchivingAPhotoReportsItsOutcomeAndRefreshesTheLibrary)
{
    struct Case
    {
        const char *name;
        bool archived;
        bool failing;
        QString status;
        bool archivedAfter;
    };
    const QList<Case> cases {
        { "archived", true, false, QStringLiteral("Fotografija je arhivirana."), true },
        { "restored", false, false, QStringLiteral("Fotografija je obnovljena iz arhiva."), false },
        { "refused by the server", true, true,
            QStringLiteral(
                "Osvežitev projektov ni uspela. Poskusi znova; če se težava ponovi, preveri posodobitve Viewerja."),
            false },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // `openCloudTab` carries the archived ids over, so leftovers from the previous case must
        // go before this one sets its own.
        gateway->library.archivedPhotoIds.clear();
        if (!test.archived)
            gateway->library.archivedPhotoIds[kProjectId] = { QStringLiteral("capture-2") };
        // The gateway is shared by the loop, so a failing handler would otherwise stay installed
        // for later cases.
        gateway->onSetPhotoArchived = nullptr;
        if (test.failing)
            gateway->onSetPhotoArchived = [](bool, QString, QString) -> QCoro::Task<> {
                throw std::runtime_error("archive refused");
                // Never reached, but it makes the lambda a coroutine. The exception is then stored
                // in the task and thrown where the page awaits it, as with a failing request,
                // instead of escaping from the call itself.
                co_return;
            };
        openCloudTab(package());
        // The photo starts in the opposite state to the one requested, so the later check can only
        // pass if something changed.
        EXPECT_EQ(state().currentArchivedPhotoIds().contains(QStringLiteral("capture-2")), !test.archived);
        awaitBlocking(state().setCloudPhotoArchived(capture(QStringLiteral("capture-2")), test.archived));
        // In the refused case the user sees a general text; the wording of the exception is not
        // shown.
        EXPECT_EQ(state().statusMessage(), test.status);
        EXPECT_EQ(state().statusIsError(), test.failing);
        // The refused request is logged as well, so the failure comes from the gateway's answer
        // and not from a request that was never made.
        ASSERT_EQ(gateway->photoArchiveCalls.size(), 1);
        EXPECT_EQ(gateway->photoArchiveCalls[0].archived, test.archived);
        EXPECT_EQ(gateway->photoArchiveCalls[0].captureId, QStringLiteral("capture-2"));
        EXPECT_EQ(gateway->photoArchiveCalls[0].projectId, kProjectId);
        if (!test.failing) {
            EXPECT_EQ(state().currentArchivedPhotoIds().contains(QStringLiteral("capture-2")), test.archivedAfter);
        }
    }
}

TEST_F(ViewerPageStructureTest, ALateArchiveClickAfterAnAccountChangeDoesNothing)
{
    openCloudTab(package());
    const QString before = state().statusMessage();
    // Taken while shown: the account change closes the project's tab.
    const ViewerCapture late = capture(QStringLiteral("capture-2"));
    gateway->setAccount(
        ViewerCloudAccount { kStranger, QStringLiteral("bor@primer.si"), ViewerSessionVerification::verified });
    settle();
    awaitBlocking(state().setCloudPhotoArchived(late, true));
    EXPECT_TRUE(gateway->photoArchiveCalls.isEmpty());
    // Both success texts, for archiving and for restoring, begin with this word, so neither may
    // appear.
    EXPECT_FALSE(state().statusMessage().startsWith(QStringLiteral("Fotografija")));
}

TEST_F(ViewerPageStructureTest, ASpaceChosenInTheTreeSkipsItsArchivedPhotos)
{
    // Set before the tab is opened, because `openCloudTab` hands the archived ids on to the new
    // library.
    gateway->library.archivedPhotoIds[kProjectId] = { QStringLiteral("capture-2") };
    openCloudTab(package());
    ZorvelSpace kitchen;
    for (const ZorvelSpace &space : tab().package->spaces)
        if (space.id == QStringLiteral("space-a"))
            kitchen = space;
    awaitBlocking(state().selectSpaceFromTree(kitchen));
    ASSERT_TRUE(tab().capture);
    // `space-a` holds `capture-2` and `capture-3`. The first is archived, so the selection moves
    // on to the next one.
    EXPECT_EQ(tab().capture->capture.id, QStringLiteral("capture-3"));
    EXPECT_EQ(tab().selectedSpaceId, QStringLiteral("space-a"));
}

// --- A local copy of a photo ---

TEST_F(ViewerPageStructureTest, SavingAPhotoNamesItByItsTypeAndVerifiesTheCopy)
{
    // A PNG on purpose: a corrected photo must be saved under the ending of its new type and not
    // under that of the original file name.
    const QByteArray corrected = encodedImage(32, 24, "PNG", Qt::magenta);
    // `typed` is the name the chooser returns and `written` the file expected on disk. An empty
    // `written` means the copy must fail and leave nothing behind; otherwise `status` is only the
    // start of the text and the path follows.
    struct Case
    {
        const char *name;
        QString originalFileName;
        bool correct;
        bool damageSource;
        QString typed;
        QString suggested;
        QString written;
        QString status;
    };
    const QString ok = QStringLiteral("Fotografija je shranjena lokalno: ");
    // A known ending is offered in lower case, so ".JPEG" gives "jpeg", while an unknown one such
    // as ".heic" falls back to "jpg". A name typed without an ending gets the offered one:
    // "kopija" becomes "kopija.jpg". A fitting ending is left as typed, so "kopija.JPG" keeps its
    // capitals.
    const QList<Case> cases {
        { "a .JPEG original", QStringLiteral("IMG_0042.JPEG"), false, false, QStringLiteral("kopija.jpeg"),
            QStringLiteral("Fotografija capture-1.jpeg"), QStringLiteral("kopija.jpeg"), ok },
        { "a typed name without its extension", QStringLiteral("IMG_0042.jpg"), false, false, QStringLiteral("kopija"),
            QStringLiteral("Fotografija capture-1.jpg"), QStringLiteral("kopija.jpg"), ok },
        { "an unknown ending", QStringLiteral("IMG_0042.heic"), false, false, QStringLiteral("kopija.JPG"),
            QStringLiteral("Fotografija capture-1.jpg"), QStringLiteral("kopija.JPG"), ok },
        { "a corrected photo", QStringLiteral("IMG_0042.jpg"), true, false, QStringLiteral("popravljena"),
            QStringLiteral("Fotografija capture-1.png"), QStringLiteral("popravljena.png"), ok },
        { "a source that no longer matches its SHA-256", QStringLiteral("IMG_0042.jpg"), false, true,
            QStringLiteral("kopija.jpg"), QStringLiteral("Fotografija capture-1.jpg"), QString(),
            QStringLiteral("Shranjevanje fotografije ni uspelo: Fotografija ni prestala preverjanja SHA-256.") },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        openCloudTab(package([&](Json &manifest) {
            fixtures::captureEntry(manifest, 0)["source"]["originalFileName"] = test.originalFileName.toStdString();
        }));
        ASSERT_TRUE(tab().capture);
        // A copy of the original description. It is passed to the save even when a correction was
        // applied, so the page has to find the corrected photo in the editor by itself.
        const ViewerCapture shown = *tab().capture;
        QByteArray expected = readAll(shown.sourcePath);
        if (test.correct) {
            const QString file = files.path() + QStringLiteral("/corrected.png");
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(corrected);
            out.close();
            ViewerCapture photo = shown;
            photo.sourcePath = file;
            photo.mediaType = QStringLiteral("image/png");
            // Length and hash must describe the corrected bytes, since the copy is verified
            // against the SHA-256 before it is kept.
            photo.byteLength = corrected.size();
            photo.sha256 = fixtures::PackageFixtureBuilder::sha256Hex(corrected);
            ViewerEditController *editor = state().activeEditor();
            ASSERT_TRUE(editor);
            // `expected` still holds the original photo's bytes here; it is switched to the
            // corrected bytes only after the call.
            editor->applyPhotoCorrection(editor->document(), expected, ViewerPhotoEdit { photo, corrected });
            expected = corrected;
        }
        if (test.damageSource) {
            QFile source(shown.sourcePath);
            ASSERT_TRUE(source.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The replacement has the same length as the original, so a size comparison would not
            // notice it and only the hash can.
            source.write(QByteArray(int(shown.byteLength), 'x'));
        }
        QString suggested;
        QString extension;
        // A folder per case, named after it, so the directory listings below see only this case's
        // files.
        const QString folder = saved.path() + u'/' + QString::fromLatin1(test.name);
        QDir().mkpath(folder);
        // Stands in for the file dialog and records what the page offers. Capturing by reference
        // works because `awaitBlocking` finishes the save while these locals still exist.
        Access::setPhotoSaveFileChooser(state(),
            [&, folder](QString name, QString offered) -> QCoro::Task<std::optional<QString>> {
                suggested = name;
                extension = offered;
                co_return folder + u'/' + test.typed;
            });
        awaitBlocking(state().saveCloudPhotoLocally(shown));
        EXPECT_EQ(suggested, test.suggested);
        // The ending is offered without its dot, as `suffix()` returns it: "jpeg" for "Fotografija
        // capture-1.jpeg".
        EXPECT_EQ(extension, QFileInfo(test.suggested).suffix());
        if (test.written.isEmpty()) {
            EXPECT_EQ(state().statusMessage(), test.status);
            EXPECT_TRUE(state().statusIsError());
            // Hidden files are listed too, so a partly written temporary copy would also be
            // noticed.
            EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
            continue;
        }
        const QString target = folder + u'/' + test.written;
        // The status names the file really written, including an added extension, and not the name
        // that was typed.
        EXPECT_EQ(state().statusMessage(), test.status + target);
        EXPECT_FALSE(state().statusIsError());
        EXPECT_EQ(readAll(target), expected);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList { test.written });
    }
}

TEST_F(ViewerPageStructureTest, AnExistingFileNamedByTheAddedExtensionIsReplacedOnlyAfterTheQuestion)
{
    for (const bool replace : { false, true }) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        openCloudTab(package());
        const ViewerCapture shown = *tab().capture;
        const QString folder = saved.path() + (replace ? QStringLiteral("/replaced") : QStringLiteral("/kept"));
        QDir().mkpath(folder);
        const QString existing = folder + QStringLiteral("/kopija.jpg");
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("prej");
        file.close();
        // The returned name has no extension, so the clash with `kopija.jpg` arises only after the
        // page adds one. A file dialog could not have asked about it, and the page must ask
        // itself.
        Access::setPhotoSaveFileChooser(state(), [folder](QString, QString) -> QCoro::Task<std::optional<QString>> {
            co_return folder + QStringLiteral("/kopija");
        });
        // Deliberately not awaited: the save can finish only once the question is answered, and
        // the answer comes further down. A blocking wait here would never reach the click.
        state().saveCloudPhotoLocally(shown);
        QDialog *question = shownDialog(QStringLiteral("cloud-replace-file-dialog"));
        ASSERT_TRUE(question);
        QTest::mouseClick(question->findChild<QPushButton *>(replace ? QStringLiteral("cloud-replace-file-confirm")
                                                                     : QStringLiteral("cloud-replace-file-cancel")),
            Qt::LeftButton);
        if (replace) {
            ASSERT_TRUE(idleWith(QStringLiteral("Fotografija je shranjena lokalno: ") + existing));
            EXPECT_EQ(readAll(existing), readAll(shown.sourcePath));
        } else {
            ASSERT_TRUE(dialogGone(QStringLiteral("cloud-replace-file-dialog")));
            // Gives a write that ignored the answer time to happen before the old content is
            // checked.
            settle();
            EXPECT_EQ(readAll(existing), QByteArray("prej"));
        }
    }
}

} // namespace
