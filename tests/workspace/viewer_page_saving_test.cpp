/*
 * Saves edited packages through a viewer page and checks the status text, the files on disk and
 * the editor's dirty state after each outcome. Most tests call openEdited, which leaves one
 * unsaved note in a two-photo package, then save, which answers the file chooser with a fixed path
 * and blocks until the save coroutine ends. Successful saves are mostly read back with the package
 * reader, so the written file is judged and not the page's memory of it. Packages and results lie
 * in `files`, whose listing shows whether a save added, replaced or left anything there.
 */
#include "src/workspace/viewer_page.h"
#include "src/package/package_reader.h"
#include "tests/support/await_blocking.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;
using fixtures::PackageFixtureBuilder;

namespace {

// The target path or the reason for the failure follows these prefixes, and the tests compare the
// whole text, so a right prefix with a wrong path still fails.
const QString kSaved = QStringLiteral("Nova preverjena revizija je shranjena: ");
const QString kFailed = QStringLiteral("Urejene revizije ni bilo mogoče shraniti: ");
// Also the cue on which save runs its callback: it must equal the page's text character for
// character, or the callback never runs.
const QString kPreparing = QStringLiteral("Preverjam spremembe in pripravljam novo V4/V7 revizijo…");

// A file that cannot be opened fails the test without stopping it; the result is then an empty
// array. EXPECT is used because ASSERT cannot return from a function that has a result.
QByteArray checkedFileBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Matches the capture by id, not by position. An unknown id and a capture without notes both give
// an empty list.
QStringList textsOf(const ViewerProjectPackage &package, const QString &captureId)
{
    QStringList texts;
    for (const ViewerCapture &capture : package.captures)
        if (capture.capture.id == captureId)
            for (const SketchTextNote &note : capture.capture.document.textNotes)
                texts.append(note.text);
    return texts;
}

class ViewerPageSavingTest : public ViewerPageFixture
{
protected:
    // Must stay declared before `state`, which refers into the page: members are initialised in
    // the order of their declaration.
    std::unique_ptr<ZorvelViewerPage> page = makePage();
    ZorvelViewerPageState &state = page->state();
    // The names the page suggested, one per save that reached the chooser.
    QStringList suggestedNames;

    // The name goes into the manifest only; the file is called project.zorvel whatever the name. A
    // suggestion starting with "Hiša" therefore cannot have come from the file name. A second call
    // in one test writes to the same path.
    QString writePackage(const QString &name)
    {
        PackageFixtureBuilder builder = photoPackage(hues(2));
        builder.manifest["project"]["name"] = name.toStdString();
        return builder.writeTo(files.path(), QStringLiteral("project.zorvel"));
    }

    // Opens a package and adds a text note to its first capture in editor mode.
    ViewerEditController &openEdited()
    {
        awaitBlocking(state.openPath(writePackage(QStringLiteral("Hiša"))));
        settle();
        // The mode is switched on before the editor is asked for; the note is then added through
        // the editor that the page itself will save.
        state.toggleEditorMode();
        ViewerEditController *editor = state.activeEditor();
        EXPECT_NE(editor, nullptr);
        editor->addText(NormalizedPoint{0.5, 0.5}, QStringLiteral("Opomba"));
        settle();
        EXPECT_TRUE(editor->isDirty());
        return *editor;
    }

    // Saves with the dialog answered by `answer`; `whileBuilding` runs once the revision is being built: as
    // the page says so, before the writer starts (a result that is ready at once comes back without a pass
    // of the event loop, so a posted call could come after it).
    void save(std::optional<QString> answer, std::function<void()> whileBuilding = {})
    {
        // Takes the place of the dialog and stays installed after this call. The suggestion is
        // recorded before the answer is given, so an empty suggestedNames shows that a save
        // stopped before it asked for a target.
        Access::setSaveTargetChooser(state, [this, answer](QString suggested)
                                                -> QCoro::Task<std::optional<QString>> {
            suggestedNames.append(suggested);
            co_return answer;
        });
        // Declared outside the handler so that the handler can cut its own connection through the
        // reference.
        QMetaObject::Connection building;
        if (whileBuilding)
            building = QObject::connect(&state, &ZorvelViewerPageState::statusChanged, &state,
                [&building, whileBuilding](const QString &message) {
                    // Other status messages pass by, so the callback cannot run before the page
                    // announces the build.
                    if (message != kPreparing)
                        return;
                    // Cut before the callback runs, so that it runs once at most, even if the same
                    // message is sent again during or after it.
                    QObject::disconnect(building);
                    whileBuilding();
                });
        awaitBlocking(state.saveEditedPackageLocally());
        // Needed when the awaited message never came: the handler refers to the local `building`,
        // which is gone after the return. On an empty or already cut connection this does nothing.
        QObject::disconnect(building);
        settle();
    }

    QString path(const QString &name) const { return QDir(files.path()).filePath(name); }

    QStringList folderEntries() const
    {
        // Hidden files are listed too, so that a leftover whose name starts with a dot is noticed.
        // Folders are not listed.
        QStringList entries = QDir(files.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        // Puts the names in a fixed order, because the tests compare whole lists; expected lists
        // have to be written sorted.
        entries.sort();
        return entries;
    }

    // Nothing of the written revision's temporary folder is left (TMPDIR points at `data`).
    void expectNoBuiltRevisionLeft() const
    {
        EXPECT_TRUE(data.folders(QStringLiteral("zorvel-viewer-edited-revision-*")).isEmpty());
    }
};

} // namespace

// The chosen name has no extension, so the expected target also shows that ".zorvel" is appended:
// "kopija" becomes "kopija.zorvel".
TEST_F(ViewerPageSavingTest, ASavedRevisionCarriesTheEditsAndLeavesTheEditorsClean)
{
    ViewerEditController &editor = openEdited();
    // Package and file bytes are taken before the save, to show afterwards that the tab was not
    // switched to the new file and that the opened file was not rewritten.
    const auto package = state.workingCopy().package;
    const QByteArray original = checkedFileBytes(package->path);

    save(path(QStringLiteral("kopija")));

    const QString target = path(QStringLiteral("kopija.zorvel"));
    ASSERT_EQ(suggestedNames.size(), 1);
    // The digits are checked by their number only, eight and then four; the rest of the name must
    // match exactly.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Hiša-urejeno-\\d{8}-\\d{4}\\.zorvel$")).match(suggestedNames[0]).hasMatch())
        << suggestedNames[0].toStdString();
    EXPECT_EQ(state.statusMessage(), kSaved + target);
    EXPECT_FALSE(state.statusIsError());
    EXPECT_FALSE(state.busy());
    EXPECT_FALSE(editor.isDirty());
    EXPECT_FALSE(state.hasDirtyEdits());

    // The new file is a valid package with the edit; the open tab and its file are as they were.
    const auto saved = ZorvelViewerPackageReader::openBlocking(target);
    EXPECT_EQ(textsOf(*saved, QStringLiteral("capture-1")), QStringList{QStringLiteral("Opomba")});
    // The note must go to its own capture only, so the second one is checked to be empty.
    EXPECT_TRUE(textsOf(*saved, QStringLiteral("capture-2")).isEmpty());
    EXPECT_EQ(saved->project.name, QStringLiteral("Hiša"));
    EXPECT_EQ(state.workingCopy().package, package);
    EXPECT_TRUE(state.workingCopy().editorMode);
    EXPECT_EQ(state.workingCopy().capture->capture.id, QStringLiteral("capture-1"));
    EXPECT_EQ(checkedFileBytes(package->path), original);
    EXPECT_EQ(folderEntries(), (QStringList{QStringLiteral("kopija.zorvel"), QStringLiteral("project.zorvel")}));
    expectNoBuiltRevisionLeft();
    awaitBlocking(saved->dispose());
}

// The extension is compared without regard to case and only at the end of the name. "prva.ZORVEL"
// is kept as it is, while "druga.zorvel.bak" has it in the middle and becomes
// "druga.zorvel.bak.zorvel".
TEST_F(ViewerPageSavingTest, TheExtensionIsAddedOnlyWhenTheChosenNameLacksIt)
{
    openEdited();
    save(path(QStringLiteral("prva.ZORVEL")));
    EXPECT_EQ(state.statusMessage(), kSaved + path(QStringLiteral("prva.ZORVEL")));
    // Saving again without changes still writes a new, valid revision.
    save(path(QStringLiteral("druga.zorvel.bak")));
    EXPECT_EQ(state.statusMessage(), kSaved + path(QStringLiteral("druga.zorvel.bak.zorvel")));
    EXPECT_EQ(folderEntries(), (QStringList{QStringLiteral("druga.zorvel.bak.zorvel"), QStringLiteral("project.zorvel"),
                                   QStringLiteral("prva.ZORVEL")}));
    awaitBlocking(ZorvelViewerPackageReader::openBlocking(path(QStringLiteral("druga.zorvel.bak.zorvel")))->dispose());
}

// The only test here that goes through the real dialog: it installs no chooser and so does not use
// save.
TEST_F(ViewerPageSavingTest, TheSaveDialogOffersTheRevisionAndCancellingItChangesNothing)
{
    ViewerEditController &editor = openEdited();
    const QString statusBefore = state.statusMessage();
    const int serialBefore = state.statusSerial();

    // Started but not yet awaited: the coroutine waits for the dialog, and blocking on it here
    // would leave nobody to answer.
    QCoro::Task<> saving = state.saveEditedPackageLocally();
    settle();
    auto *dialog = page->findChild<QFileDialog *>(QStringLiteral("viewer-save-revision-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Shrani novo revizijo"));
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Projekt Zorvel (*.zorvel)")});
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_TRUE(dialog->selectedFiles().constFirst().contains(QStringLiteral("Hiša-urejeno-")));
    // Having the dialog open does not count as busy; the page is busy only once the revision is
    // being prepared.
    EXPECT_FALSE(state.busy());
    dialog->reject();
    // The rejected dialog lets the coroutine finish. The task is moved because it cannot be
    // copied.
    awaitBlocking(std::move(saving));
    settle();

    // Kept hidden for the next save.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(state.statusMessage(), statusBefore);
    EXPECT_EQ(state.statusSerial(), serialBefore);
    EXPECT_TRUE(editor.isDirty());
    EXPECT_FALSE(state.busy());
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("project.zorvel")});
}

// The answer is the path of the opened package itself, so source and target are the same file,
// twice in a row.
TEST_F(ViewerPageSavingTest, SavingOverTheOpenPackageLeavesAValidPackageThatCanBeSavedAgain)
{
    ViewerEditController &editor = openEdited();
    const auto package = state.workingCopy().package;

    save(package->path);
    EXPECT_EQ(state.statusMessage(), kSaved + package->path);
    EXPECT_FALSE(editor.isDirty());
    auto reopened = ZorvelViewerPackageReader::openBlocking(package->path);
    EXPECT_EQ(textsOf(*reopened, QStringLiteral("capture-1")), QStringList{QStringLiteral("Opomba")});
    awaitBlocking(reopened->dispose());

    // The tab keeps the package it was opened from; its photos still serve the next save.
    EXPECT_EQ(state.workingCopy().package, package);
    // The second save starts from the editor's document, which still holds the first note, so the
    // file read back below must have two notes and not just the new one.
    editor.addText(NormalizedPoint{0.25, 0.25}, QStringLiteral("Druga"));
    save(package->path);
    EXPECT_EQ(state.statusMessage(), kSaved + package->path);
    reopened = ZorvelViewerPackageReader::openBlocking(package->path);
    EXPECT_EQ(textsOf(*reopened, QStringLiteral("capture-1")).size(), 2);
    awaitBlocking(reopened->dispose());
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("project.zorvel")});
}

// The existing target is plain text, not a package: its exact bytes are what must survive.
TEST_F(ViewerPageSavingTest, AFailedSaveLeavesAnExistingTargetUntouchedAndTheEditorsDirty)
{
    ViewerEditController &editor = openEdited();
    const QString target = path(QStringLiteral("obstojeca.zorvel"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an older revision");
    }

    // A photo of the open package no longer matches what was verified: the writer refuses.
    const QString photo = state.workingCopy().package->captures[1].sourcePath;
    // The photo belongs to the second capture, while the edit is in the first, so this also shows
    // that photos of unedited captures are verified before writing.
    ASSERT_TRUE(QFile::remove(photo));
    {
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A readable JPEG with other content: the refusal has to come from the checksum and not
        // from a broken image.
        file.write(encodedImage(64, 48, "JPG", Qt::red));
    }
    save(target);
    EXPECT_EQ(state.statusMessage(), kFailed + QStringLiteral("Fotografija projekta ne prestane ponovnega SHA-256 preverjanja."));
    EXPECT_TRUE(state.statusIsError());
    EXPECT_FALSE(state.busy());
    EXPECT_TRUE(editor.isDirty());
    EXPECT_EQ(checkedFileBytes(target), QByteArray("an older revision"));
    EXPECT_EQ(folderEntries(), (QStringList{QStringLiteral("obstojeca.zorvel"), QStringLiteral("project.zorvel")}));
    expectNoBuiltRevisionLeft();
}

// The folder "manjka" is never created, so the target cannot be written although package and edit
// are in order. The edit must stay dirty, or it would be taken for saved.
TEST_F(ViewerPageSavingTest, AFolderThatCannotBeWrittenIsReportedWithTheFileSystemText)
{
    ViewerEditController &editor = openEdited();
    save(path(QStringLiteral("manjka/kopija.zorvel")));
    EXPECT_EQ(state.statusMessage(), kFailed + QStringLiteral("Datoteka ali mapa ne obstaja več. Ponovno jo izberi."));
    EXPECT_TRUE(state.statusIsError());
    EXPECT_FALSE(state.busy());
    EXPECT_TRUE(editor.isDirty());
    expectNoBuiltRevisionLeft();
}

// The documents are taken before the page announces the build. An edit made in the callback comes
// too late for the file, which has one note while the editor has two, so the editor must not be
// marked as saved.
TEST_F(ViewerPageSavingTest, AnEditMadeWhileTheRevisionIsBuiltIsNotWrittenAndStaysDirty)
{
    ViewerEditController &editor = openEdited();
    save(path(QStringLiteral("kopija.zorvel")), [&] {
        EXPECT_EQ(state.statusMessage(), kPreparing);
        EXPECT_TRUE(state.busy());
        editor.addText(NormalizedPoint{0.25, 0.25}, QStringLiteral("Med shranjevanjem"));
    });
    EXPECT_EQ(state.statusMessage(), kSaved + path(QStringLiteral("kopija.zorvel")));
    EXPECT_TRUE(editor.isDirty());
    const auto saved = ZorvelViewerPackageReader::openBlocking(path(QStringLiteral("kopija.zorvel")));
    EXPECT_EQ(textsOf(*saved, QStringLiteral("capture-1")), QStringList{QStringLiteral("Opomba")});
    awaitBlocking(saved->dispose());
}

// Stopping quietly means neither a success nor a failure text: the preparing message stays as the
// last one, busy is cleared, and no target or temporary folder remains.
TEST_F(ViewerPageSavingTest, LeavingEditorModeDuringTheSaveStopsItQuietly)
{
    ViewerEditController &editor = openEdited();
    // Sets the flag directly through the test access instead of toggling the mode, so nothing but
    // the flag tells the running save to stop.
    save(path(QStringLiteral("kopija.zorvel")), [&] { Access::workingCopy(state).editorMode = false; });
    EXPECT_EQ(state.statusMessage(), kPreparing);
    EXPECT_FALSE(state.statusIsError());
    EXPECT_FALSE(state.busy());
    EXPECT_TRUE(editor.isDirty());
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("project.zorvel")});
    expectNoBuiltRevisionLeft();
}

// Covers two refusals that come before the chooser: no editor, then an editor with the page busy.
// The list of suggestions is never reset, so its second check covers both saves.
TEST_F(ViewerPageSavingTest, NothingHappensWithoutAnEditorOrWhileBusy)
{
    awaitBlocking(state.openPath(writePackage(QStringLiteral("Hiša"))));
    settle();
    // No editor yet: the chooser is never asked.
    save(path(QStringLiteral("kopija.zorvel")));
    EXPECT_TRUE(suggestedNames.isEmpty());

    state.toggleEditorMode();
    // Keeps the page busy through the whole second save; without it the save would have an editor
    // and reach the chooser.
    BusyScope busy = state.beginBusy();
    save(path(QStringLiteral("kopija.zorvel")));
    EXPECT_TRUE(suggestedNames.isEmpty());
    busy.end();
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("project.zorvel")});
}

TEST_F(ViewerPageSavingTest, APendingCorrectedPhotoIsWrittenInPlaceOfTheStoredOneAndCountsAsSaved)
{
    ViewerEditController &editor = openEdited();
    const QByteArray png = encodedImage(64, 48, "PNG", Qt::magenta);
    const QString pngPath = QDir(data.path()).filePath(QStringLiteral("corrected.png"));
    {
        QFile file(pngPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
    }
    // A copy of the open capture is altered, not the capture itself. Path, media type, length,
    // checksum and asset name must all describe the same PNG bytes, since photos are verified
    // again when a revision is written.
    ViewerCapture capture = *state.workingCopy().capture;
    capture.sourcePath = pngPath;
    capture.mediaType = QStringLiteral("image/png");
    capture.byteLength = png.size();
    capture.sha256 = PackageFixtureBuilder::sha256Hex(png);
    capture.capture.imageAssetName = QStringLiteral("captures/capture-1/source.png");
    capture.capture.document = editor.document();
    editor.applyPhotoCorrection(editor.document(), *state.workingCopy().imageBytes, ViewerPhotoEdit{capture, png});
    settle();
    ASSERT_TRUE(editor.isDirty());

    save(path(QStringLiteral("kopija.zorvel")));
    EXPECT_EQ(state.statusMessage(), kSaved + path(QStringLiteral("kopija.zorvel")));
    EXPECT_FALSE(editor.isDirty());
    const auto saved = ZorvelViewerPackageReader::openBlocking(path(QStringLiteral("kopija.zorvel")));
    EXPECT_EQ(saved->captures[0].sha256, capture.sha256);
    EXPECT_EQ(saved->captures[0].mediaType, QStringLiteral("image/png"));
    EXPECT_EQ(checkedFileBytes(saved->captures[0].sourcePath), png);
    // The uncorrected second photo must keep its stored checksum, which shows that the correction
    // replaced one photo only.
    EXPECT_EQ(saved->captures[1].sha256, state.workingCopy().package->captures[1].sha256);
    awaitBlocking(saved->dispose());
}

// The drag is never ended by the test. The note starts at (0.5, 0.5), where it is grabbed, and is
// pulled to (0.7, 0.6); the save has to commit that position before it copies the documents.
TEST_F(ViewerPageSavingTest, ADragStillHeldIsCommittedBeforeTheDocumentsAreTaken)
{
    ViewerEditController &editor = openEdited();
    const SketchSelection note{.kind = SketchElementKind::text, .index = 0};
    ASSERT_TRUE(editor.beginDrag(ViewerEditDragTarget{.selection = note}, NormalizedPoint{0.5, 0.5}));
    editor.updateDrag(NormalizedPoint{0.7, 0.6});

    save(path(QStringLiteral("kopija")));

    EXPECT_EQ(state.statusMessage(), kSaved + path(QStringLiteral("kopija.zorvel")));
    // No origin means no drag is in progress: the save ended it rather than writing a document in
    // mid-drag.
    EXPECT_EQ(editor.dragOrigin(), nullptr);
    EXPECT_FALSE(editor.isDirty());
    const auto saved = ZorvelViewerPackageReader::openBlocking(path(QStringLiteral("kopija.zorvel")));
    for (const ViewerCapture &capture : saved->captures) {
        if (capture.capture.id != QStringLiteral("capture-1"))
            continue;
        ASSERT_EQ(capture.capture.document.textNotes.size(), 1);
        // A small tolerance, because a position worked out from a movement, such as 0.5 + 0.2,
        // need not be exactly 0.7 in floating point.
        EXPECT_NEAR(capture.capture.document.textNotes[0].position.x, 0.7, 1e-9);
        EXPECT_NEAR(capture.capture.document.textNotes[0].position.y, 0.6, 1e-9);
        // The written document has the revision the editor holds after the commit, so later
        // changes start from the state that was saved.
        EXPECT_EQ(capture.capture.document.revision, editor.document().revision);
    }
    awaitBlocking(saved->dispose());
}
