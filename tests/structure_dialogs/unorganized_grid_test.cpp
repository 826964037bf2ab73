/*
 * Drives the unorganized photo grid as a real widget: its tile geometry, selection by mouse and
 * keyboard, header buttons, notice, drawing, and the building and releasing of tiles while
 * scrolling. The fixture writes small picture files, wraps them in an input and shows a grid whose
 * callbacks only record what was opened or moved. Tests then act on child widgets found by object
 * name and compare the records, the title and the grid's selection. Photos are decoded while the
 * event loop runs, so tests wait for a tile's photo state before they look at pixels.
 */
#include "src/structure_dialogs/unorganized_grid.h"

#include "src/structure_dialogs/unorganized_tile.h"
#include "src/structure_dialogs/unorganized_tile_area.h"
#include "src/structure_dialogs/unorganized_tile_layout.h"
#include "tests/support/color_assertions.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/reduced_motion_scope.h"
#include "tests/support/screenshot_path.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Both have 64 characters, the length of a SHA-256 in hexadecimal. They differ so that a test can
// present the same photos as another revision.
const QString kFirstSha = QString(64, QLatin1Char('a'));
const QString kSecondSha = QString(64, QLatin1Char('b'));

class UnorganizedGridTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    // A capture with a photo file of one colour; `color` invalid writes a file that is no picture.
    ViewerCapture capture(const QString &id, const QString &name, const QColor &color = QColor(200, 30, 30))
    {
        // The file is named after the id, so making the same capture again rewrites the same path.
        // Both kinds of file end in .png and are declared image/png, so an unreadable one is told
        // apart only by its content.
        ViewerCapture made;
        made.capture.id = id;
        made.capture.photoName = name;
        made.sourcePath = folder.filePath(id + QStringLiteral(".png"));
        if (color.isValid()) {
            QImage image(640, 480, QImage::Format_RGB32);
            image.fill(color);
            EXPECT_TRUE(image.save(made.sourcePath, "PNG"));
        } else {
            QFile file(made.sourcePath);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not a picture");
        }
        made.mediaType = QStringLiteral("image/png");
        return made;
    }

    QList<ViewerCapture> threeCaptures()
    {
        return { capture(QStringLiteral("c1"), QStringLiteral("Kuhinja")),
            capture(QStringLiteral("c2"), QStringLiteral("Dnevna soba")),
            capture(QStringLiteral("c3"), QStringLiteral("Kopalnica")) };
    }

    // A second call replaces and destroys the earlier grid, so tiles and buttons taken from that
    // one must not be used afterwards. Both callbacks append to the fixture's lists, which keep
    // growing for the whole test.
    ViewerUnorganizedGrid *show(ViewerUnorganizedGridInput input, QSize size = QSize(1100, 760))
    {
        ViewerUnorganizedGridActions actions;
        actions.onOpenCapture = [this](const ViewerCapture &opened) { this->opened.append(opened.capture.id); };
        actions.onMoveCaptures = [this](const QStringList &ids) { moved.append(ids); };
        grid = std::make_unique<ViewerUnorganizedGrid>(std::move(input), std::move(actions));
        grid->resize(size);
        grid->show();
        // Lets the show and resize events take effect, so the tests start from a laid-out grid.
        QApplication::processEvents();
        return grid.get();
    }

    // `count` photos "p0", "p1", … of distinct colours.
    QList<ViewerCapture> manyPhotos(int count)
    {
        QList<ViewerCapture> made;
        for (int index = 0; index < count; ++index)
            made.append(capture(QStringLiteral("p%1").arg(index), QStringLiteral("Foto %1").arg(index),
                QColor::fromHsv(index * 6 % 360, 200, 200)));
        return made;
    }

    // The struct takes busy before canMove, the reverse of this helper's parameters. The empty
    // last field is the recheck callback, without which the notice stays hidden.
    ViewerUnorganizedGridInput input(QList<ViewerCapture> captures, bool canMove = true, bool busy = false)
    {
        return { std::move(captures), kFirstSha, busy, canMove, {} };
    }

    template <typename T> T *key(const QString &name) const { return grid->findChild<T *>(name); }
    // Null when the tile is not built at the moment. Tiles exist only near the viewport, so in a
    // long grid a listed photo may have none.
    ViewerUnorganizedTile *tile(const char *id) const
    {
        return key<ViewerUnorganizedTile>(QStringLiteral("viewer-unorganized-open-") + QString::fromLatin1(id));
    }
    QString title() const { return key<QLabel>(QStringLiteral("viewer-unorganized-title"))->text(); }
    QPushButton *selectAll() const { return key<QPushButton>(QStringLiteral("viewer-unorganized-select-all")); }
    QPushButton *moveButton() const { return key<QPushButton>(QStringLiteral("viewer-unorganized-move")); }
    // The event goes straight to the tile, not to its checkbox. A failed assertion here leaves
    // only this helper, and the calling test runs on.
    void click(const char *id, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ViewerUnorganizedTile *target = tile(id);
        ASSERT_NE(target, nullptr) << id;
        QTest::mouseClick(target, Qt::LeftButton, modifiers, target->rect().center());
    }

    // Members are destroyed in reverse order, so reduced motion holds from before the grid is
    // built until after it is gone.
    ReducedMotionScope reduced { true };
    // Declared before the grid so that the photo files still exist for as long as the grid may
    // read them.
    QTemporaryDir folder;
    std::unique_ptr<ViewerUnorganizedGrid> grid;
    QStringList opened;
    QList<QStringList> moved;
};

} // namespace

TEST(UnorganizedTileLayout, TilesAreAtMost280WideWith14BetweenAndKeepTheirShape)
{
    struct Case
    {
        double width;
        int columns;
    };
    // The widths sit on the edges where a column is added. Each column needs at most 280 plus a
    // gap of 14, and the last one has no gap, so the count is (width + 14) / 294 rounded up. 574
    // gives 588 / 294 = 2, and 575 already needs 3.
    for (const Case &c : { Case { 100, 1 }, Case { 280, 1 }, Case { 281, 2 }, Case { 574, 2 }, Case { 575, 3 },
             Case { 1068, 4 }, Case { 1100, 4 } }) {
        const ViewerUnorganizedTileLayout layout = ViewerUnorganizedTileLayout::of(c.width);
        EXPECT_EQ(layout.columns, c.columns) << c.width;
        EXPECT_LE(layout.tileWidth, 280.0 + 1e-9) << c.width;
        EXPECT_NEAR(layout.tileWidth / layout.tileHeight, 1.18, 1e-9);
        // The last tile of the first row must end at the full width: tiles shrink below 280 to
        // fill the row and leave no space at the right.
        EXPECT_NEAR(layout.tileRect(c.columns - 1).right(), c.width, 1e-6) << c.width;
        if (c.columns > 1) {
            EXPECT_NEAR(layout.tileRect(1).left() - layout.tileRect(0).right(), 14, 1e-9);
        }
        // The index equal to the column count is the first tile of the second row, so this
        // measures the gap between rows.
        EXPECT_NEAR(layout.tileRect(c.columns).top() - layout.tileRect(0).bottom(), 14, 1e-9);
    }
    // At 1100 the tiles are (1100 - 3 * 14) / 4 = 264.5 wide and about 224.2 high.
    const ViewerUnorganizedTileLayout four = ViewerUnorganizedTileLayout::of(1100);
    // Without tiles the height is 0, with no stray gap. Five tiles take two rows and the one gap
    // between them.
    EXPECT_EQ(four.height(0), 0);
    EXPECT_NEAR(four.height(5), 2 * four.tileHeight + 14, 1e-9);
    // The result is a half-open index range made of whole rows, so half of the first row's height
    // gives 0 to 4, meaning tiles 0 to 3.
    EXPECT_EQ(four.indicesBetween(0, four.tileHeight / 2, 10), std::make_pair(0, 4));
    // The second row starts at the tile height plus 14, so a strip from 20 to 30 below the first
    // row's end touches only tiles 4 to 7.
    EXPECT_EQ(four.indicesBetween(four.tileHeight + 20, four.tileHeight + 30, 10), std::make_pair(4, 8));
    // Ten tiles fill two rows and half of a third, so the end is cut at the count 10 and not
    // rounded up to 12.
    EXPECT_EQ(four.indicesBetween(0, 10000, 10), std::make_pair(0, 10));
}

TEST_F(UnorganizedGridTest, ModifiedClicksSelectWithoutOpeningAndPlainClicksOpen)
{
    show(input(threeCaptures()));
    EXPECT_EQ(grid->objectName(), QStringLiteral("viewer-unorganized-") + kFirstSha);
    EXPECT_EQ(title(), QStringLiteral("Neurejeno · 3 fotografije"));
    EXPECT_FALSE(moveButton()->isEnabled());

    click("c1", Qt::ControlModifier);
    EXPECT_EQ(grid->selection().selectedInOrder(), QStringList { QStringLiteral("c1") });
    EXPECT_EQ(title(), QStringLiteral("Izbrano: 1"));
    EXPECT_TRUE(tile("c1")->isSelected());
    EXPECT_TRUE(tile("c1")->checkBox()->isChecked());
    EXPECT_TRUE(moveButton()->isEnabled());

    // Shift from the anchor c1 to c3 selects the range; Ctrl+Shift from the anchor adds to it.
    click("c3", Qt::ShiftModifier);
    EXPECT_EQ(title(), QStringLiteral("Izbrano: 3"));
    // This switches c2 off and makes it the anchor. Ctrl+Shift on c1 then adds c1 to c2 and keeps
    // c3, so all three are selected again.
    click("c2", Qt::ControlModifier);
    click("c1", Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(grid->selection().selectedInOrder(),
        (QStringList { QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3") }));
    EXPECT_TRUE(opened.isEmpty());

    // A plain click opens the photo even while photos are selected, and leaves the selection.
    click("c2");
    EXPECT_EQ(opened, QStringList { QStringLiteral("c2") });
    EXPECT_EQ(grid->selection().selectedCount(), 3);
    // From the keyboard: Ctrl+Space toggles, Enter opens.
    tile("c3")->setFocus(Qt::TabFocusReason);
    // c3 is selected at this point, so the toggle takes it out and the count falls from 3 to 2.
    QTest::keyClick(tile("c3"), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(title(), QStringLiteral("Izbrano: 2"));
    QTest::keyClick(tile("c3"), Qt::Key_Return);
    EXPECT_EQ(opened, (QStringList { QStringLiteral("c2"), QStringLiteral("c3") }));
}

TEST_F(UnorganizedGridTest, WithoutMovingTheToolsAreHiddenAndCtrlClickOpens)
{
    show(input(threeCaptures(), false));
    EXPECT_FALSE(selectAll()->isVisible());
    EXPECT_FALSE(moveButton()->isVisible());
    EXPECT_FALSE(tile("c1")->checkBox()->isVisible());
    // Without the moving permission the modifiers lose their meaning, and both clicks open their
    // photo.
    click("c1", Qt::ControlModifier);
    click("c3", Qt::ShiftModifier);
    EXPECT_EQ(opened, (QStringList { QStringLiteral("c1"), QStringLiteral("c3") }));
    EXPECT_EQ(grid->selection().selectedCount(), 0);
}

TEST_F(UnorganizedGridTest, SelectAllTurnsIntoClearSelectionAndMoveSendsTheGridOrder)
{
    show(input(threeCaptures()));
    EXPECT_EQ(selectAll()->text(), QStringLiteral("Izberi vse"));
    QTest::mouseClick(selectAll(), Qt::LeftButton);
    EXPECT_EQ(selectAll()->text(), QStringLiteral("Počisti izbor"));
    EXPECT_EQ(title(), QStringLiteral("Izbrano: 3"));
    QTest::mouseClick(moveButton(), Qt::LeftButton);
    // moved gets one entry per callback, so a size of 1 proves that the three photos went out in
    // one call and not one by one.
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0], (QStringList { QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3") }));

    // With everything selected, the same button now clears, and the title and the move button must
    // follow.
    QTest::mouseClick(selectAll(), Qt::LeftButton);
    EXPECT_EQ(selectAll()->text(), QStringLiteral("Izberi vse"));
    EXPECT_EQ(title(), QStringLiteral("Neurejeno · 3 fotografije"));
    EXPECT_FALSE(tile("c2")->isSelected());
    EXPECT_FALSE(moveButton()->isEnabled());
}

TEST_F(UnorganizedGridTest, TheCheckboxTogglesAPhotoAndMoveKeepsGridOrder)
{
    show(input(threeCaptures()));
    // The boxes are ticked from c3 to c1, against the grid order, so the list that is moved shows
    // which order wins.
    QTest::mouseClick(tile("c3")->checkBox(), Qt::LeftButton);
    QTest::mouseClick(tile("c1")->checkBox(), Qt::LeftButton);
    EXPECT_TRUE(tile("c3")->checkBox()->isChecked());
    // A click on the checkbox must not reach the tile as a plain click, which would open the
    // photo.
    EXPECT_TRUE(opened.isEmpty());
    QTest::mouseClick(moveButton(), Qt::LeftButton);
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0], (QStringList { QStringLiteral("c1"), QStringLiteral("c3") }));
    // Unticking also moves the anchor: c3 is now unselected but is where the next range starts,
    // while c1 stays selected.
    QTest::mouseClick(tile("c3")->checkBox(), Qt::LeftButton);
    EXPECT_FALSE(tile("c3")->checkBox()->isChecked());
    EXPECT_EQ(title(), QStringLiteral("Izbrano: 1"));

    // With Shift held, the checkbox selects the range from the anchor, c3 (the last one toggled).
    QTest::mouseClick(tile("c1")->checkBox(), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(title(), QStringLiteral("Izbrano: 3"));
    EXPECT_TRUE(tile("c2")->checkBox()->isChecked());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UnorganizedGridTest, ANewRevisionClearsTheSelectionAndAVanishedPhotoLeavesIt)
{
    QList<ViewerCapture> captures = threeCaptures();
    show(input(captures));
    click("c1", Qt::ControlModifier);
    click("c3", Qt::ControlModifier);

    // Same revision, c3 archived: c1 stays selected.
    ViewerUnorganizedGridInput fewer = input(captures.mid(0, 2));
    grid->setInput(fewer);
    EXPECT_EQ(grid->selection().selectedInOrder(), QStringList { QStringLiteral("c1") });
    // The lookup goes through the grid's children, so the dropped tile must be out of the grid as
    // soon as setInput() returns.
    EXPECT_EQ(tile("c3"), nullptr);
    EXPECT_TRUE(tile("c1")->isSelected());

    // Another revision with the same photos starts with nothing selected.
    ViewerUnorganizedGridInput next = input(captures);
    // Only the revision differs, and c1 is still listed. The selection therefore empties because
    // of the new revision, not because a photo vanished.
    next.packageSha256 = kSecondSha;
    grid->setInput(next);
    EXPECT_EQ(grid->objectName(), QStringLiteral("viewer-unorganized-") + kSecondSha);
    EXPECT_EQ(grid->selection().selectedCount(), 0);
    EXPECT_EQ(grid->selection().anchor(), std::nullopt);
    EXPECT_EQ(title(), QStringLiteral("Neurejeno · 3 fotografije"));
    EXPECT_FALSE(tile("c1")->isSelected());
}

TEST_F(UnorganizedGridTest, WhileBusyEveryControlIsDisabledAndClicksDoNothing)
{
    show(input(threeCaptures()));
    // Selected before the grid becomes busy, so that the end of the test can show that the
    // selection survived unchanged.
    click("c2", Qt::ControlModifier);
    ViewerUnorganizedGridInput busy = input(threeCaptures(), true, true);
    // Supplies the callback so that the recheck button belongs to a present notice. Moving stays
    // allowed in this input, so it is busy alone that disables the controls.
    busy.onRecheckMove = [] {};
    grid->setInput(busy);
    EXPECT_FALSE(selectAll()->isEnabled());
    EXPECT_FALSE(moveButton()->isEnabled());
    EXPECT_FALSE(key<QPushButton>(QStringLiteral("viewer-unorganized-recheck-move"))->isEnabled());
    EXPECT_FALSE(tile("c1")->checkBox()->isEnabled());
    // A plain click would open and a Ctrl-click would select; while busy, both must do nothing.
    click("c1");
    click("c1", Qt::ControlModifier);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(grid->selection().selectedInOrder(), QStringList { QStringLiteral("c2") });
}

TEST_F(UnorganizedGridTest, TheNoticeOfAnUnconfirmedMoveRechecksOnlyWhilePresent)
{
    show(input(threeCaptures()));
    // The notice is found even while hidden, so the same pointer serves before and after the new
    // input.
    auto *notice = key<QWidget>(QStringLiteral("viewer-unorganized-notice"));
    EXPECT_FALSE(notice->isVisible());
    int rechecks = 0;
    ViewerUnorganizedGridInput pending = input(threeCaptures(), false);
    // Setting this callback is what brings the notice up; the first input had none.
    pending.onRecheckMove = [&rechecks] { ++rechecks; };
    grid->setInput(pending);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(key<QLabel>(QStringLiteral("viewer-unorganized-notice-text"))->text(),
        QStringLiteral("Izid premika še ni potrjen. Ponovno pošiljanje čaka na preverjanje obeh projektov."));
    auto *recheck = key<QPushButton>(QStringLiteral("viewer-unorganized-recheck-move"));
    EXPECT_EQ(recheck->text(), QStringLiteral("Preveri izid"));
    QTest::mouseClick(recheck, Qt::LeftButton);
    EXPECT_EQ(rechecks, 1);
}

TEST_F(UnorganizedGridTest, AnEmptyProjectSaysSoUnderAHeaderCountingNothing)
{
    show(input({}));
    EXPECT_EQ(title(), QStringLiteral("Neurejeno · 0 fotografij"));
    auto *empty = key<QLabel>(QStringLiteral("viewer-unorganized-empty"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("V Neurejeno ni fotografij."));
    // The tile area gives way to the message, so that the two are never shown together.
    EXPECT_FALSE(key<QWidget>(QStringLiteral("viewer-unorganized-grid"))->isVisible());
    // An empty grid does not count as fully selected, so the button keeps its select text.
    EXPECT_EQ(selectAll()->text(), QStringLiteral("Izberi vse"));
}

TEST_F(UnorganizedGridTest, ButtonsShareTheTitleRowFrom700AndSitBelowItUnder)
{
    // One width on each side of the limit of 700. Each round shows a fresh grid of that size.
    for (const int width : { 1000, 600 }) {
        show(input(threeCaptures()), QSize(width, 700));
        // Both positions are mapped to the grid, because positions relative to different parents
        // could not be compared.
        const QPoint titleAt = key<QLabel>(QStringLiteral("viewer-unorganized-title"))->mapTo(grid.get(), QPoint(0, 0));
        const QPoint moveAt = moveButton()->mapTo(grid.get(), QPoint(0, 0));
        if (width >= 700) {
            // In one row the tops may still differ through vertical centring, so any difference
            // below the button's height counts as the same row.
            EXPECT_LT(std::abs(moveAt.y() - titleAt.y()), moveButton()->height()) << width;
        } else {
            // In whole pixels, being greater than the title's last row means the button starts at
            // the title's bottom edge or lower.
            EXPECT_GT(moveAt.y(), titleAt.y() + key<QLabel>(QStringLiteral("viewer-unorganized-title"))->height() - 1)
                << width;
        }
    }
}

TEST_F(UnorganizedGridTest, TilesDrawTheirPhotoAPlaceholderAndTheSelectionColour)
{
    // The invalid colour of the third capture makes the helper write text in place of a picture.
    QList<ViewerCapture> captures { capture(QStringLiteral("red"), QStringLiteral("Rdeča"), QColor(220, 20, 20)),
        capture(QStringLiteral("blue"), QStringLiteral("Modra"), QColor(20, 40, 220)),
        capture(QStringLiteral("broken"), QStringLiteral("Pokvarjena"), QColor()) };
    show(input(captures));
    // Decoding finishes at different times for each tile, so all three must reach their final
    // state first. The broken file has to end as failed, not stay loading.
    ASSERT_TRUE(waitUntil([&] {
        return tile("red")->photoState() == ViewerUnorganizedTile::PhotoState::shown
            && tile("blue")->photoState() == ViewerUnorganizedTile::PhotoState::shown
            && tile("broken")->photoState() == ViewerUnorganizedTile::PhotoState::failed;
    }));
    click("blue", Qt::ControlModifier);
    QApplication::processEvents();

    // grab() draws the tile into an image, so the checks read what is really painted and not a
    // property.
    const auto pixelAt
        = [](ViewerUnorganizedTile *shown, QPointF at) { return shown->grab().toImage().pixelColor(at.toPoint()); };
    ViewerUnorganizedTile *red = tile("red");
    EXPECT_TRUE(colorNear(pixelAt(red, red->photoRect().center()), QColor(220, 20, 20), 3));
    ViewerUnorganizedTile *blue = tile("blue");
    EXPECT_TRUE(colorNear(pixelAt(blue, blue->photoRect().center()), QColor(20, 40, 220), 3));
    // Under the photo, beside the name: the surface colour, or the accent container colour when selected.
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    // The point is worked out from the red tile but used for the blue one as well, which holds
    // because all tiles have the same size.
    const QPointF besideName(red->width() - 10, red->height() - 6);
    EXPECT_TRUE(colorNear(pixelAt(red, besideName), s.surface, 2));
    EXPECT_TRUE(colorNear(pixelAt(blue, besideName), s.primaryContainer, 2));
    // The unreadable photo shows the placeholder, neither red nor blue.
    ViewerUnorganizedTile *broken = tile("broken");
    const QColor placeholder = pixelAt(broken, broken->photoRect().topLeft() + QPointF(20, 20));
    // The expected colour follows the theme: surfaceVariant stands in when the scheme has no valid
    // surfaceContainerHighest.
    EXPECT_TRUE(
        colorNear(placeholder, s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surfaceVariant, 2));

    QTemporaryDir shots;
    // Checks only that the drawn grid can be saved as a file; the picture itself is not compared
    // with anything.
    EXPECT_TRUE(grid->grab().save(screenshotPath(shots.path(), QStringLiteral("unorganized-grid.png"))));
}

TEST_F(UnorganizedGridTest, TheTilesInSightComeAtOnceAndTheRowsNearThemAfterTheFrame)
{
    const QList<ViewerCapture> captures = manyPhotos(60);
    show(input(captures), QSize(600, 500));
    ViewerUnorganizedTileArea *area = grid->tileArea();
    QScrollBar *bar = area->verticalScrollBar();
    // Scrolls to the middle, where rows lie both above and below the viewport. Nothing processes
    // events between here and the last line, so the checks see what the scroll built by itself.
    bar->setValue(bar->maximum() / 2);

    const int top = bar->value();
    const int height = area->viewport()->height();
    // Works out the layout again from the viewport's width, which gives the tile indices that
    // should be in sight without asking the area.
    const ViewerUnorganizedTileLayout layout = ViewerUnorganizedTileLayout::of(area->viewport()->width());
    const auto [firstInSight, endInSight] = layout.indicesBetween(top, top + height, int(captures.size()));
    // The second value is an exclusive end, so subtracting 1 gives the last tile that starts
    // within one viewport height below the visible part.
    const int lastNear = layout.indicesBetween(top, top + 2 * height, int(captures.size())).second - 1;
    // Without this gap the tile would itself be in sight, and expecting it to be missing below
    // would contradict the loop.
    ASSERT_GT(lastNear, endInSight);
    for (int index = firstInSight; index < endInSight; ++index)
        EXPECT_NE(area->tile(QStringLiteral("p%1").arg(index)), nullptr) << index;
    // This must come before any wait: waitUntil() runs the event loop, in which the nearby rows
    // are built.
    EXPECT_EQ(area->tile(QStringLiteral("p%1").arg(lastNear)), nullptr);
    ASSERT_TRUE(waitUntil([&] { return area->tile(QStringLiteral("p%1").arg(lastNear)) != nullptr; }));
}

TEST_F(UnorganizedGridTest, TilesComeNearTheViewportAndFarPhotosAreReleasedBeyondTheBudget)
{
    const QList<ViewerCapture> captures = manyPhotos(60);
    show(input(captures), QSize(600, 500));
    ViewerUnorganizedTileArea *area = grid->tileArea();
    // The small budget makes scrolling to the far end enough to push the first photos out.
    area->setPhotoBudget(6);
    // Fewer than half of the sixty tiles may exist after showing, so building all of them at once
    // would fail here.
    EXPECT_LT(area->builtCount(), 30);
    EXPECT_EQ(tile("p59"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return tile("p0")->photoState() == ViewerUnorganizedTile::PhotoState::shown; }));

    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(bar->maximum());
    // There is no wait after the scroll, so the tile must be built at once; only its photo may
    // come later.
    ASSERT_NE(tile("p59"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return tile("p59")->photoState() == ViewerUnorganizedTile::PhotoState::shown; }));
    // The top rows are far now: their photos went back to the placeholder.
    ASSERT_TRUE(waitUntil([&] { return area->decodesInFlight() == 0; }));
    // Only the photo is released. The tile widget stays, which is why p0 can still be asked for
    // its state.
    EXPECT_EQ(tile("p0")->photoState(), ViewerUnorganizedTile::PhotoState::loading);
    // The limit is looser than the budget of 6. What it demands is that far fewer than the sixty
    // photos stay decoded.
    EXPECT_LT(area->decodedPhotoCount(), 20);

    // Back at the top the photo is decoded again.
    bar->setValue(0);
    ASSERT_TRUE(waitUntil([&] { return tile("p0")->photoState() == ViewerUnorganizedTile::PhotoState::shown; }));
    // p0 was written with hue 0, so the colour proves that its own file was decoded again and not
    // another tile's photo reused.
    EXPECT_TRUE(colorNear(tile("p0")->grab().toImage().pixelColor(tile("p0")->photoRect().center().toPoint()),
        QColor::fromHsv(0, 200, 200), 3));
}
