/*
 * Drives a real viewer page and checks its home screen from two sides: the recent-file list and
 * preferences stored under the test's data folder, and the cards built from them. The tests write
 * packages, open them through the page state and wait for the stored entry before they go to the
 * project library. The local section has to be expanded before a card can be found. Saving happens
 * off the UI thread, so stored results are polled with a time limit.
 */
#include "src/home/recent_files_store.h"
#include "src/home/viewer_home_section_preferences.h"
#include "src/home/viewer_library_widgets.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/color_assertions.h"
#include "tests/workspace/viewer_page_fixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

using fixtures::PackageFixtureBuilder;

namespace {

class ViewerPageHomeTest : public ViewerPageFixture
{
protected:
    // The name goes into the manifest's project name and into the file name, so packages written
    // in one test need different names. The photo is 640 × 480, from which the 320 × 240 thumbnail
    // size checked below follows.
    QString writePackage(const QString &name)
    {
        PackageFixtureBuilder builder = photoPackage({Qt::darkCyan}, 640, 480);
        builder.manifest["project"]["name"] = name.toStdString();
        return builder.writeTo(files.path(), name + QStringLiteral(".zorvel"));
    }

    // Reads through a newly made store on each call, so the answer comes from the data folder and
    // not from the page's own objects.
    QList<ViewerRecentFile> stored() const
    {
        ViewerRecentFilesStore store(data.path());
        return awaitBlocking(store.load());
    }

    // Opens the file and waits until its entry on disk carries its thumbnail.
    void openAndRecord(ZorvelViewerPageState &state, const QString &path)
    {
        awaitBlocking(state.openPath(path));
        settle();
        // An entry without a thumbnail does not count yet. The wait keeps the event loop running,
        // so the page can finish its work between two looks at the list.
        const bool recorded = QTest::qWaitFor([&] {
            for (const ViewerRecentFile &file : stored()) {
                if (file.path == path && file.thumbnailPath)
                    return true;
            }
            return false;
        }, 60000);
        ASSERT_TRUE(recorded) << path.toStdString();
        settle();
    }

    // Clicks the toggle, which flips the section: call it once per page while the section is
    // collapsed, since a second call would close it again. ASSERT_NE needs a function that returns
    // void.
    static void expandLocalSection(ZorvelViewerPage &page)
    {
        auto *toggle = page.findChild<QAbstractButton *>(QStringLiteral("home-section-local-toggle"));
        ASSERT_NE(toggle, nullptr);
        toggle->click();
        settle();
    }

    static QString labelText(QWidget *card, const char *name)
    {
        const auto *label = card->findChild<ViewerElidedLabel *>(QString::fromUtf8(name));
        return label ? label->text() : QStringLiteral("<none>");
    }

    // The object name sits on an inner surface; its parent is the card that carries the tooltip
    // and takes the click. Null means that no card is built for the path, which is how a collapsed
    // section is recognised.
    static QWidget *card(ZorvelViewerPage &page, const QString &path)
    {
        QWidget *surface = page.findChild<QWidget *>(QStringLiteral("recent-file-") + path);
        return surface ? surface->parentWidget() : nullptr;
    }
};

} // namespace

TEST_F(ViewerPageHomeTest, OpeningAPackageRecordsItWithAThumbnailAndItsCardShowsAtHome)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    const QString path = writePackage(QStringLiteral("Hiša"));
    openAndRecord(state, path);

    const QList<ViewerRecentFile> files = stored();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].displayName, QStringLiteral("Hiša"));
    EXPECT_EQ(files[0].kind, ViewerRecentFileKind::zorvel);
    EXPECT_EQ(files[0].origin, ViewerRecentFileOrigin::local);
    EXPECT_FALSE(files[0].isFavorite);
    const QImage thumbnail(*files[0].thumbnailPath);
    ASSERT_FALSE(thumbnail.isNull());
    // Half of the 640 × 480 photo in both directions, so the 4:3 shape is kept.
    EXPECT_EQ(thumbnail.width(), 320);
    EXPECT_EQ(thumbnail.height(), 240);
    // It shows the package's dark cyan photo.
    EXPECT_TRUE(colorNear(thumbnail.pixelColor(160, 120), QColor(Qt::darkCyan), 12));

    // The card date of the open project is its creation date.
    QFile dates(QDir(data.path()).filePath(QStringLiteral("Merovan/ZorvelViewer/card-dates-v1.json")));
    // The dates file is written separately from the recent list, so a recorded entry does not mean
    // that it is there already.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dates.exists(); }, 60000));
    ASSERT_TRUE(dates.open(QIODevice::ReadOnly));
    EXPECT_TRUE(dates.readAll().contains(QStringLiteral("local:%1").arg(path).toUtf8()));

    state.showProjectLibrary();
    settle();
    EXPECT_TRUE(state.showingHome());
    // The local section starts collapsed; expanding it shows the card and is remembered.
    EXPECT_EQ(card(*page, path), nullptr);
    expandLocalSection(*page);
    QWidget *shown = card(*page, path);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->toolTip().startsWith(QStringLiteral("Ustvarjeno: "))) << shown->toolTip().toStdString();
    EXPECT_EQ(labelText(shown, "recent-file-title"), QStringLiteral("Hiša"));
    ViewerHomeSectionStore sections(
        QDir(data.path()).filePath(QStringLiteral("Merovan/ZorvelViewer/home-sections-v1")));
    // The preference is saved after the click, so it is read repeatedly until the expanded state
    // arrives. The cloud section was not touched and has to stay collapsed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return awaitBlocking(sections.load(std::nullopt)).localExpanded; }, 60000));
    EXPECT_FALSE(awaitBlocking(sections.load(std::nullopt)).cloudExpanded);

    // A new page reads the list and the expanded section back.
    page.reset();
    auto again = makePage();
    // The section is not expanded here: the card can appear only if the new page read back both
    // the list and the expanded state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card(*again, path) != nullptr; }, 60000));
}

TEST_F(ViewerPageHomeTest, ClickingARecentCardOpensItsFile)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    const QString first = writePackage(QStringLiteral("Prvi"));
    const QString second = writePackage(QStringLiteral("Drugi"));
    openAndRecord(state, first);
    openAndRecord(state, second);
    // The second file is the one shown, so the click on the first file's card below has to change
    // something to pass.
    ASSERT_EQ(state.workingCopy().package->path, second);

    state.showProjectLibrary();
    settle();
    expandLocalSection(*page);
    QWidget *target = card(*page, first);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    // Opening is asynchronous. Waiting for both conditions avoids reading the working copy while
    // the page is still busy or still at home.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.busy() && !state.showingHome(); }, 60000));
    settle();
    EXPECT_EQ(state.workingCopy().package->path, first);
    // The first file was opened as session 0 and the second as session 1, so index 0 means that
    // the card chose the tab already open for its file.
    EXPECT_EQ(state.activeSessionIndex(), 0);
}

TEST_F(ViewerPageHomeTest, TogglingAFavouriteMovesItFirstAndIsKept)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    const QString older = writePackage(QStringLiteral("Starejši"));
    const QString newer = writePackage(QStringLiteral("Novejši"));
    openAndRecord(state, older);
    openAndRecord(state, newer);
    // Without favourites the latest opened file comes first; this is the order that the star has
    // to overturn.
    ASSERT_EQ(stored()[0].path, newer);

    state.showProjectLibrary();
    settle();
    expandLocalSection(*page);
    auto *star = page->findChild<QAbstractButton *>(QStringLiteral("recent-favorite-") + older);
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(star->toolTip(), QStringLiteral("Dodaj med priljubljene"));
    star->click();
    // The list is written off the UI thread; the card follows once it is.
    const auto starTip = [&] {
        // Looks the button up anew on each poll, so the check does not depend on the clicked
        // button surviving an update of the list. An empty text means that there is no button at
        // the moment.
        auto *button = page->findChild<QAbstractButton *>(QStringLiteral("recent-favorite-") + older);
        return button ? button->toolTip() : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return starTip() == QStringLiteral("Odstrani iz priljubljenih"); }, 60000));

    QList<ViewerRecentFile> files = stored();
    ASSERT_EQ(files.size(), 2);
    // The older file now leads although it was opened first: being a favourite outranks the time.
    EXPECT_EQ(files[0].path, older);
    EXPECT_TRUE(files[0].isFavorite);
    EXPECT_FALSE(files[1].isFavorite);
    star = page->findChild<QAbstractButton *>(QStringLiteral("recent-favorite-") + older);
    ASSERT_NE(star, nullptr);

    // Pressing the star again gives the list back its order by time.
    star->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return starTip() == QStringLiteral("Dodaj med priljubljene"); }, 60000));
    files = stored();
    EXPECT_EQ(files[0].path, newer);
    EXPECT_FALSE(files[1].isFavorite);
}

TEST_F(ViewerPageHomeTest, AFileGoneSinceItsCardWasBuiltIsShownAsMissingOnReturnAndDoesNotOpen)
{
    auto page = makePage();
    ZorvelViewerPageState &state = page->state();
    const QString path = writePackage(QStringLiteral("Izgubljen"));
    openAndRecord(state, path);
    state.showProjectLibrary();
    settle();
    expandLocalSection(*page);
    QWidget *shown = card(*page, path);
    ASSERT_NE(shown, nullptr);
    // Taken while the file still exists, so that the text found later is known to come from the
    // removal.
    EXPECT_NE(labelText(shown, "recent-file-time"),
        QStringLiteral("Datoteka ni več na voljo"));

    // Leaves the home screen before the file is removed, so that coming back to it is what has to
    // notice the loss.
    state.activateSession(0);
    settle();
    ASSERT_FALSE(state.showingHome());
    ASSERT_TRUE(QFile::remove(path));
    state.showProjectLibrary();
    settle();
    shown = card(*page, path);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(labelText(shown, "recent-file-time"),
        QStringLiteral("Datoteka ni več na voljo"));
    // The click must have no effect: the page stays at home and no opening is left running.
    QTest::mouseClick(shown, Qt::LeftButton, {}, shown->rect().center());
    settle();
    EXPECT_TRUE(state.showingHome());
    EXPECT_FALSE(state.busy());
}
