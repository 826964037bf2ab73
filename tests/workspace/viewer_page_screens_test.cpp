/*
 * Takes one page through home, a package, presentation and a single photo, and checks by object
 * name which widgets exist and which are visible. A widget that is not found counts as not built,
 * which is told apart from one that is merely hidden. The steps build on each other: widgets found
 * early are compared later by address, to show that screens are reused and not built again.
 */
#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/workspace/viewer_page_fixture.h"

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The page builds home at once and every other screen when it is first shown.
class ViewerPageScreensTest : public ViewerPageFixture
{
protected:
    // Searches the whole tree below the page and finds hidden widgets too. Null means that there
    // is no widget with this name, or that it is not a T.
    template <typename T = QWidget> static T *find(QWidget &page, const char *key)
    {
        return page.findChild<T *>(QString::fromLatin1(key));
    }

    // Serves packages and plain image files alike, since openPath takes both.
    static void open(ZorvelViewerPageState &state, const QString &path)
    {
        awaitBlocking(state.openPath(path));
        settle();
    }

    // Looked up anew on each call, so a check never relies on an old pointer after the screen has
    // changed.
    static ZorvelViewerCanvasState *canvas(QWidget &page)
    {
        return find<ZorvelViewerCanvasState>(page, "viewer-canvas");
    }
};

} // namespace

TEST_F(ViewerPageScreensTest, HomeAloneIsBuiltAtFirstAndEachOtherScreenOnceWhenFirstShown)
{
    auto page = makePage(true);
    ZorvelViewerPageState &state = page->state();
    ASSERT_NE(find(*page, "viewer-welcome-panel"), nullptr);
    EXPECT_TRUE(find(*page, "viewer-welcome-panel")->isVisible());
    for (const char *key : {"viewer-package-workspace", "viewer-standalone-workspace", "viewer-canvas-host",
             "viewer-right-panel", "presentation-mode-surface"})
        EXPECT_EQ(find(*page, key), nullptr) << key;

    // A package: its workspace with the rail, the breadcrumbs and the canvas; nothing else yet.
    fixtures::PackageFixtureBuilder builder = photoPackage(hues(2));
    builder.manifest["project"]["name"] = "Hiša";
    open(state, builder.writeTo(files.path(), QStringLiteral("Hiša.zorvel")));
    QWidget *packageWorkspace = find(*page, "viewer-package-workspace");
    ASSERT_NE(packageWorkspace, nullptr);
    EXPECT_TRUE(packageWorkspace->isVisible());
    for (const char *key : {"viewer-thumbnail-rail", "viewer-project-breadcrumbs", "viewer-breadcrumb-capture",
             "viewer-right-panel"})
        EXPECT_TRUE(find(*page, key) && find(*page, key)->isVisible()) << key;
    ASSERT_NE(canvas(*page), nullptr);
    // isVisibleTo asks whether the canvas would be visible if the given widget were shown; each
    // screen in turn is checked this way.
    EXPECT_TRUE(canvas(*page)->isVisibleTo(packageWorkspace));
    EXPECT_EQ(find(*page, "viewer-standalone-workspace"), nullptr);
    EXPECT_EQ(find(*page, "presentation-mode-surface"), nullptr);

    // Presentation: the photo alone with its own toolbar, whose buttons act on the canvas.
    state.togglePresentationMode();
    settle();
    ASSERT_TRUE(state.presentationMode());
    QWidget *presentation = find(*page, "presentation-mode-surface");
    ASSERT_NE(presentation, nullptr);
    EXPECT_TRUE(presentation->isVisible());
    EXPECT_TRUE(canvas(*page)->isVisibleTo(presentation));
    EXPECT_FALSE(find<QLabel>(*page, "presentation-title")->text().isEmpty());
    const int turns = canvas(*page)->quarterTurns();
    // A real click, to show that the button is connected to the canvas. The turns wrap around:
    // from 3 the next is (3 + 1) % 4 = 0.
    QTest::mouseClick(find<QToolButton>(*page, "presentation-rotate"), Qt::LeftButton);
    EXPECT_EQ(canvas(*page)->quarterTurns(), (turns + 1) % 4);
    // Left by its own button here, and by the toggle further below, so both ways out are used.
    QTest::mouseClick(find<QToolButton>(*page, "exit-presentation-button"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(state.presentationMode());
    EXPECT_TRUE(canvas(*page)->isVisibleTo(packageWorkspace));

    // Shown again, the same presentation view comes back.
    state.togglePresentationMode();
    settle();
    // The address is compared, so a newly built view with the same name would fail.
    EXPECT_EQ(find(*page, "presentation-mode-surface"), presentation);
    // Presentation is left again, so that the photo below opens in the ordinary view.
    state.togglePresentationMode();
    settle();

    // A photo on its own: the standalone workspace with its size; the package workspace stays the one built.
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    const QString photoPath = QDir(files.path()).filePath(QStringLiteral("foto.png"));
    ASSERT_TRUE(photo.save(photoPath));
    open(state, photoPath);
    QWidget *standalone = find(*page, "viewer-standalone-workspace");
    ASSERT_NE(standalone, nullptr);
    EXPECT_TRUE(standalone->isVisible());
    EXPECT_EQ(find<QLabel>(*page, "viewer-standalone-image-size")->text(), QStringLiteral("64×48"));
    EXPECT_TRUE(canvas(*page)->isVisibleTo(standalone));
    EXPECT_EQ(find(*page, "viewer-package-workspace"), packageWorkspace);
    // findChild gives a single match even if there are more, so the widgets are counted to rule
    // out a second copy.
    EXPECT_EQ(page->findChildren<QWidget *>(QStringLiteral("viewer-package-workspace")).size(), 1);
    EXPECT_EQ(page->findChildren<QWidget *>(QStringLiteral("viewer-canvas-host")).size(), 1);
}
