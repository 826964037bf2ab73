/*
 * Checks what a viewer page shows and reports after files are opened or captures and spaces are
 * selected. The tests write their input into the fixture's folder, await the page state's
 * coroutine, and then compare sessions, the working copy, the status text and widgets found by
 * object name. A package gets a tab showing its first capture if it has one, a lone photo gets a
 * standalone capture, and a refused file leaves only an error text. Later tests cover overlapping
 * loads, derived views around an edit, and breadcrumb widgets kept across rebuilds.
 */
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/workspace/viewer_page_fixture.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using Access = ZorvelViewerPageTestAccess;
using fixtures::PackageFixtureBuilder;

namespace {

class ViewerPageOpeningTest : public ViewerPageFixture
{
protected:
    // A package whose photos are real 64 × 48 JPEGs; `recordedWidth` overrides the recorded size.
    QString writePackage(const QString &name, int photos, std::optional<int> recordedWidth = std::nullopt)
    {
        PackageFixtureBuilder builder = photoPackage(hues(photos));
        // The override goes into the manifest entry of every capture while the photo bytes stay as
        // they are, so the record and the picture disagree on purpose.
        if (recordedWidth) {
            for (int index = 0; index < photos; ++index)
                fixtures::captureEntry(builder.manifest, index)["imageWidth"] = *recordedWidth;
        }
        // The name serves as project title and as file name, so a test can compare titles and
        // reopen the file by name. toStdString() yields UTF-8, which keeps a name such as "Hiša"
        // intact in the JSON.
        builder.manifest["project"]["name"] = name.toStdString();
        return builder.writeTo(files.path(), name + QStringLiteral(".zorvel"));
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(files.path()).filePath(name);
        QFile file(path);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
        // function that returns a path. The QFile closes when the function returns, so the bytes
        // are written out before a caller opens the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Blocks until the opening coroutine has finished and then settles the page, so a test can
    // check state and widgets on its next line.
    static void open(ZorvelViewerPageState &state, const QString &path)
    {
        awaitBlocking(state.openPath(path));
        settle();
    }
};

} // namespace

TEST_F(ViewerPageOpeningTest, APackageOpensIntoANewTabShowingItsFirstCapture)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    const QString path = writePackage(QStringLiteral("Hiša"), 2);
    open(state, path);

    // ASSERT, because the checks below index into the list and would read past its end if no tab
    // had been made.
    ASSERT_EQ(state.sessions().size(), 1);
    EXPECT_EQ(state.activeSessionIndex(), 0);
    EXPECT_EQ(state.sessions()[0]->title, QStringLiteral("Hiša"));
    const ViewerTabState &tab = state.workingCopy();
    ASSERT_TRUE(tab.package);
    ASSERT_TRUE(tab.capture);
    ASSERT_TRUE(tab.imageBytes);
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Preverjen vir je prikazan."));
    EXPECT_FALSE(state.statusIsError());
    EXPECT_FALSE(state.busy());
    // Layer visibility is kept per capture id, so opening has to add an entry for the capture it
    // shows.
    EXPECT_TRUE(tab.visibleLayerIds.contains(tab.capture->capture.id));

    // The frame shows the project: its title, the breadcrumb of the capture and the canvas.
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("viewer-project-title"))->text(), QStringLiteral("Hiša"));
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("viewer-breadcrumb-capture")), nullptr);
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("viewer-canvas")), nullptr);

    // The same file again only activates its tab; a different spelling of the folder is the same file.
    open(state, QDir(files.path()).filePath(QStringLiteral("./Hiša.zorvel")));
    // Still one session: the path with "./" in it differs as a string, so the match cannot rest on
    // comparing the raw text.
    EXPECT_EQ(state.sessions().size(), 1);
}

TEST_F(ViewerPageOpeningTest, ALongProjectTitleEndsInAnEllipsisBeforeTheTopBarsButtonsAt1024Pixels)
{
    auto page = makePage(true);
    page->resize(1024, 768);
    ZorvelViewerPageState &state = page->state();
    const QString name = QStringLiteral("Obnova stanovanjske hiše z vrtom, garažo, kletjo in podstrešjem na Gorenjskem");
    open(state, writePackage(name, 1));
    auto *title = page->findChild<QLabel *>(QStringLiteral("viewer-project-title"));
    ASSERT_NE(title, nullptr);
    // isVisible() holds only when all ancestors are shown too, so the geometry below is taken from
    // a label that is really on screen.
    ASSERT_TRUE(title->isVisible());
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    // Without the final ellipsis the rest must be an exact beginning of the name: the text is cut
    // at its end, not in the middle.
    EXPECT_TRUE(name.startsWith(title->text().chopped(1)));
    // The tooltip keeps the whole name reachable while the label shows only part of it.
    EXPECT_EQ(title->toolTip(), name);
    // The text stops before the first button of the row.
    const int textRight = title->mapTo(page.get(), QPoint(title->fontMetrics().horizontalAdvance(title->text()), 0)).x();
    // Starts at the page's right edge, so hidden buttons are ignored and the text must at least
    // stay inside the page when none is visible.
    int firstButton = page->width();
    for (const QString &key : {QStringLiteral("viewer-zoom-out-surface"), QStringLiteral("viewer-settings-button-surface")}) {
        const auto *button = page->findChild<QWidget *>(key);
        ASSERT_NE(button, nullptr);
        if (button->isVisible())
            firstButton = std::min(firstButton, button->mapTo(page.get(), QPoint()).x());
    }
    // Compares the end of the drawn text, which is the label's left edge plus the advance of its
    // text. The label's own width would not do, as a label can be wider than what it shows.
    EXPECT_LT(textRight, firstButton);

    // Wide enough, the whole name shows.
    page->resize(2400, 900);
    settle();
    // The full name has to come back, so shortening may affect only the shown text and must not
    // replace the stored title.
    EXPECT_EQ(title->text(), name);
}

TEST_F(ViewerPageOpeningTest, FilesOfOtherKindsAndBrokenPackagesAreRefusedWithTheirTexts)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    open(state, writeFile(QStringLiteral("notes.txt"), "hello"));
    // The kind is decided before the content matters: a text file gets the general refusal,
    // without the "cannot open" prefix of the two cases below.
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Vrsta datoteke ni podprta. Uporabi .zorvel, JPG, PNG ali WebP."));
    EXPECT_TRUE(state.statusIsError());

    open(state, writeFile(QStringLiteral("broken.ZORVEL"), "not a zip"));
    // The project prefix shows that the upper-case extension was recognised as a package. Only the
    // beginning is compared, since the rest carries the reader's own reason.
    EXPECT_TRUE(state.statusMessage().startsWith(QStringLiteral("Projekta ni mogoče odpreti: "))) << state.statusMessage().toStdString();
    EXPECT_TRUE(state.statusIsError());
    EXPECT_TRUE(state.sessions().isEmpty());

    open(state, QDir(files.path()).filePath(QStringLiteral("missing.JPG")));
    // A missing file is still treated as a photo because of its name, so the answer tells of the
    // absent photo and not of an unsupported kind.
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Fotografije ni mogoče odpreti: Izbrana fotografija ne obstaja."));
    EXPECT_TRUE(state.sessions().isEmpty());
    // A failed opening has to release the busy state as well, or the page would stay blocked after
    // an error.
    EXPECT_FALSE(state.busy());
}

TEST_F(ViewerPageOpeningTest, PhotoSizeLimitsAreExact)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    const QString empty = writeFile(QStringLiteral("empty.png"), {});
    open(state, empty);
    // An empty file and one that is too large share the same text, so the user sees one rule for
    // both ends of the range.
    EXPECT_EQ(state.statusMessage(),
        QStringLiteral("Fotografije ni mogoče odpreti: Fotografija je prazna ali presega varnostno omejitev 200 MB."));

    // A sparse file one byte over the limit is refused before anything is read.
    const QString large = writeFile(QStringLiteral("large.jpg"), "x");
    // The file holds one byte and is then extended to 200 × 1024 × 1024 + 1 = 209,715,201 bytes,
    // without the test having to write them.
    ASSERT_TRUE(QFile::resize(large, 200LL * 1024 * 1024 + 1));
    open(state, large);
    EXPECT_EQ(state.statusMessage(),
        QStringLiteral("Fotografije ni mogoče odpreti: Fotografija je prazna ali presega varnostno omejitev 200 MB."));
    EXPECT_TRUE(state.sessions().isEmpty());
}

TEST_F(ViewerPageOpeningTest, APhotoOpensAsAStandaloneCaptureBesideAnOpenPackage)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    open(state, writePackage(QStringLiteral("Projekt"), 1));
    const QString photo = writeFile(QStringLiteral("Slika.PNG"), encodedImage(30, 20, "PNG"));
    open(state, photo);

    ASSERT_EQ(state.sessions().size(), 2);
    // The photo gets its own tab; the package tab must keep its package and capture although the
    // working copy now belongs to the photo.
    EXPECT_TRUE(state.sessions()[0]->state.package);
    EXPECT_TRUE(state.sessions()[0]->state.capture);
    const ViewerTabState &tab = state.workingCopy();
    // No package stands behind a lone photo, so code that works on the tab must cope with a
    // capture whose package is empty.
    EXPECT_FALSE(tab.package);
    ASSERT_TRUE(tab.capture);
    EXPECT_EQ(tab.capture->capture.id, QStringLiteral("standalone-image"));
    EXPECT_EQ(tab.capture->capture.roomName, QStringLiteral("Samostojna fotografija"));
    // With no manifest to record a size, width and height have to come from the encoded picture,
    // here 30 × 20.
    EXPECT_EQ(tab.capture->capture.imageWidth, 30);
    EXPECT_EQ(tab.capture->capture.imageHeight, 20);
    EXPECT_EQ(tab.capture->mediaType, QStringLiteral("image/png"));
    // A SHA-256 digest has 32 bytes, written as two hex digits each: 64 characters.
    EXPECT_EQ(tab.capture->sha256.size(), 64);
    // Only the dimensions layer starts out visible for a standalone photo.
    EXPECT_EQ(tab.visibleLayerIds.value(QStringLiteral("standalone-image")),
        QSet<QString>{QStringLiteral("layer-dimensions")});
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Fotografija je odprta. Za odpiranje naslednje spusti novo datoteko."));
    EXPECT_EQ(state.sessions()[1]->title, QStringLiteral("Slika.PNG"));
    // A standalone photo has its own breadcrumb key, distinct from the "viewer-breadcrumb-capture"
    // of a package's photo.
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("viewer-breadcrumb-standalone-image")), nullptr);
}

TEST_F(ViewerPageOpeningTest, APhotoWhoseSizeDiffersFromItsRecordIsNotShown)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    // The record says 65 where the JPEG is 64 wide: one pixel of difference is enough for the
    // refusal.
    open(state, writePackage(QStringLiteral("Napačno"), 1, 65));
    ASSERT_EQ(state.sessions().size(), 1);
    // The package still opens and the capture is selected. Only the picture is withheld, so a tab
    // can have a capture without image bytes.
    EXPECT_TRUE(state.workingCopy().capture);
    EXPECT_FALSE(state.workingCopy().imageBytes);
    EXPECT_EQ(state.statusMessage(),
        QStringLiteral("Fotografije ni mogoče prikazati: Dimenzije fotografije se ne ujemajo s podatki projekta. "
                       "Ponovno odpri preverjeno kopijo projekta."));
    EXPECT_TRUE(state.statusIsError());
}

TEST_F(ViewerPageOpeningTest, ALaterChoiceWinsOverAnEarlierLoad)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    open(state, writePackage(QStringLiteral("Dve"), 2));
    // Taken once, so both selections below name captures of the same package whatever happens to
    // the working copy meanwhile.
    const auto package = state.workingCopy().package;
    // Both tasks are created before either is awaited. A QCoro task starts running at once, so the
    // two loads overlap.
    auto first = state.selectCapture(package->captures[0]);
    auto second = state.selectCapture(package->captures[1]);
    awaitBlocking(std::move(second));
    // The older task is awaited as well, so its outcome is already in when the checks run and
    // would show if it had replaced the later choice.
    awaitBlocking(std::move(first));
    settle();
    EXPECT_EQ(state.workingCopy().capture->capture.id, QStringLiteral("capture-2"));
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Preverjen vir je prikazan."));
    // Two overlapping loads must leave the busy state cleared, whichever of them ends last.
    EXPECT_FALSE(state.busy());
}

TEST_F(ViewerPageOpeningTest, DerivedViewsKeepTheirIdentityUntilADocumentChanges)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    open(state, writePackage(QStringLiteral("Identiteta"), 2));
    const auto package = state.workingCopy().package;
    const auto display = state.displayPackage(package);
    // The same object comes back while no document has changed, so callers may compare by identity
    // to see whether anything is new.
    EXPECT_EQ(state.displayPackage(package), display);
    // The display package is replaced after an edit, as shown below, so it must not be the owner
    // of the extraction folder.
    EXPECT_FALSE(display->ownsExtractionDirectory());
    const auto visible = state.visibleCapture();
    EXPECT_EQ(state.visibleCapture(), visible);

    state.toggleEditorMode();
    ASSERT_TRUE(state.isEditing());
    ViewerEditController *editor = state.activeEditor();
    ASSERT_NE(editor, nullptr);
    editor->addText(NormalizedPoint{0.5, 0.5}, QStringLiteral("Opomba"));
    EXPECT_NE(state.displayPackage(package), display);
    // After the edit there is a new object, and it is stable again: it is not rebuilt on each
    // call.
    EXPECT_EQ(state.displayPackage(package), state.displayPackage(package));
    EXPECT_NE(state.visibleCapture(), visible);
    EXPECT_EQ(state.visibleCapture()->document.textNotes.size(), 1);
    // The note lands only in the active capture: the first has one, the second still has none.
    EXPECT_EQ(state.effectiveCapture(package->captures[0]).capture.document.textNotes.size(), 1);
    EXPECT_EQ(state.effectiveCapture(package->captures[1]).capture.document.textNotes.size(), 0);
    EXPECT_TRUE(state.hasDirtyEdits());
    // Only the beginning is compared, as the text goes on with a revision.
    EXPECT_TRUE(state.statusMessage().startsWith(QStringLiteral("Neshranjene spremembe · revizija ")));

    // Hiding a layer in the view changes what is drawn, not the document.
    Access::workingCopy(state).visibleLayerIds[package->captures[0].capture.id] = {};
    // With an empty set of visible layers the drawn capture has its first layer hidden, while the
    // effective capture still has it visible. Code that needs the real document must therefore use
    // the effective one.
    EXPECT_FALSE(state.visibleCapture()->document.layers.first().isVisible);
    EXPECT_TRUE(state.effectiveCapture(package->captures[0]).capture.document.layers.first().isVisible);
}

TEST_F(ViewerPageOpeningTest, AnEmptySpaceIsShownWithItsName)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    // The builder is used without photos, so the package has a space but no capture to show.
    PackageFixtureBuilder builder;
    builder.manifest["project"]["name"] = "Prazen";
    open(state, builder.writeTo(files.path(), QStringLiteral("prazen.zorvel")));
    ASSERT_EQ(state.sessions().size(), 1);
    EXPECT_FALSE(state.workingCopy().capture);
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Projekt je preverjen in pripravljen."));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("viewer-canvas-empty-title"))->text(),
        QStringLiteral("Projekt je pripravljen za fotografije"));

    // Copied by value, so the space stays valid for the later checks even if the selection
    // replaces the working copy.
    const ZorvelSpace space = state.workingCopy().package->spaces.first();
    awaitBlocking(state.selectSpaceFromTree(space));
    settle();
    EXPECT_EQ(state.workingCopy().selectedSpaceId, space.id);
    EXPECT_EQ(state.statusMessage(),
        QStringLiteral("Prostor ") + space.name + QStringLiteral(" je pripravljen za fotografije in meritve."));
    // The empty canvas first speaks for the project and, once a space is selected, carries the
    // name of that space.
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("viewer-canvas-empty-title"))->text(), space.name);
}

TEST_F(ViewerPageOpeningTest, BreadcrumbEntriesSurviveRebuildsThatKeepThePathAndFollowANewOne)
{
    auto page = makePage(true);
    ZorvelViewerPageState &state = page->state();
    open(state, writePackage(QStringLiteral("Hiša"), 2));
    const auto entry = [&](const QString &key) { return page->findChild<QWidget *>(key); };
    // QPointer turns null when its widget is destroyed, which is how the test notices an entry
    // that was rebuilt instead of kept.
    const QPointer<QWidget> home = entry(QStringLiteral("viewer-breadcrumb-home"));
    const QPointer<QWidget> projects = entry(QStringLiteral("viewer-breadcrumb-projects"));
    const QPointer<QWidget> capture = entry(QStringLiteral("viewer-breadcrumb-capture"));
    ASSERT_TRUE(home && projects && capture);
    // The entry's caption follows its icon.
    const auto caption = [](const QWidget *entry) { return entry->findChildren<QLabel *>().constLast()->text(); };
    const QString firstName = caption(capture);
    EXPECT_EQ(firstName, state.workingCopy().package->captures.at(0).capture.displayPhotoName());

    for (int round = 0; round < 3; ++round) {
        state.rebuild();
        settle();
    }
    EXPECT_TRUE(home && projects && capture);
    // A fresh lookup has to find the very widget held before, not a second one under the same
    // name.
    EXPECT_EQ(entry(QStringLiteral("viewer-breadcrumb-home")), home.data());
    EXPECT_EQ(entry(QStringLiteral("viewer-breadcrumb-capture")), capture.data());

    // Another photo: the path shows its name.
    awaitBlocking(state.selectCapture(state.workingCopy().package->captures.at(1)));
    settle();
    QWidget *shown = entry(QStringLiteral("viewer-breadcrumb-capture"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(caption(shown), state.workingCopy().package->captures.at(1).capture.displayPhotoName());
    // Makes sure the two photos have different names; otherwise the check above would also pass
    // with a stale caption.
    EXPECT_NE(caption(shown), firstName);

    // A kept entry runs the page's action of the latest rebuild.
    state.rebuild();
    settle();
    auto *button = qobject_cast<QPushButton *>(entry(QStringLiteral("viewer-breadcrumb-projects")));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    // The entry was made before several rebuilds, so a click that still leads home shows that its
    // action works after them.
    button->click();
    settle();
    EXPECT_TRUE(state.showingHome());
}
