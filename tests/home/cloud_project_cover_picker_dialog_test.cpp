/*
 * Drives the real cover picker dialog inside a shown window: it writes small photo files, opens
 * the dialog on them, and checks the tiles, the drawn pixels and the choice left behind when the
 * dialog closes. Photos are decoded after opening, so a test that looks at them must first wait on
 * tilePhoto or decodeOrder, which lets the event loop run. Widgets are found by object name, so
 * renaming one breaks these tests. The dialog survives its own closing, and the tests read its
 * choice and result before deleting it.
 */
#include "src/home/cloud_project_cover_picker_dialog.h"

#include "tests/support/drawn_pixels.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screenshot_path.h"
#include "theme/viewer_ovrik_surface.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A capture whose photo is a file of the test's folder: a real JPEG of `color`, or no picture at all.
ViewerCapture capture(const QString &folder, const QString &id, std::optional<QColor> color,
    const QString &photoName = QString(), const QString &roomName = QString())
{
    ViewerCapture capture;
    capture.capture.id = id;
    capture.capture.photoName = photoName;
    capture.capture.roomName = roomName;
    capture.mediaType = QStringLiteral("image/jpeg");
    capture.sourcePath = folder + u'/' + id + QStringLiteral(".jpg");
    // A plain colour at high JPEG quality comes back almost unchanged, which lets the pixel checks
    // below look for it with a small tolerance.
    if (color) {
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(*color);
        image.save(capture.sourcePath, "JPG", 95);
    } else {
        // The file exists and is named .jpg, so it is the decoding that has to fail, not the
        // opening. It is flushed and closed when file leaves this block, before the capture is
        // returned.
        QFile file(capture.sourcePath);
        file.open(QIODevice::WriteOnly);
        file.write("not a picture");
    }
    return capture;
}

// Gives null when there is no such tile. Callers dereference the result at once, so a wrong id
// crashes the test instead of failing it.
QAbstractButton *tile(QWidget &dialog, const QString &id)
{
    return dialog.findChild<QAbstractButton *>(QStringLiteral("cloud-project-cover-option-") + id);
}

TEST(CloudProjectCoverTileLabel, TakesThePhotoNameThenTheRoomNameThenThePosition)
{
    struct Case
    {
        const char *photoName;
        const char *roomName;
        int position;
        const char *label;
    };
    // Names are trimmed before they are judged, so one made only of spaces or a tab counts as
    // missing. The position goes into the last fallback as it is given, without adding one: 3
    // gives "Fotografija 3".
    const Case cases[] = {
        { "  Kuhinja  ", "Dnevna soba", 1, "Kuhinja" },
        { "   ", " Dnevna soba ", 2, "Dnevna soba" },
        { "", "", 3, "Fotografija 3" },
        { " ", "\t", 12, "Fotografija 12" },
    };
    for (const Case &c : cases) {
        ViewerCapture capture;
        capture.capture.photoName = QString::fromUtf8(c.photoName);
        capture.capture.roomName = QString::fromUtf8(c.roomName);
        EXPECT_EQ(cloudProjectCoverTileLabel(capture, c.position), QString::fromUtf8(c.label)) << c.label;
    }
}

class CloudProjectCoverPickerDialogTest : public ::testing::Test
{
protected:
    // Declared before the window and therefore destroyed after it, so the photo files outlast the
    // window.
    ScopedTemporaryFolder folder;
    QWidget window;

    // A fixed size keeps the layout, and with it the number of tiles in view, from depending on
    // the platform's default.
    CloudProjectCoverPickerDialogTest() { window.resize(1440, 900); }

    QList<ViewerCapture> threePhotosAndABrokenOne()
    {
        // The captures cover the label's three sources in turn: c1 has a photo name, c2 only a
        // room name, c3 neither. c4 is the one that cannot be decoded.
        return { capture(folder.path(), QStringLiteral("c1"), QColor(200, 40, 40), QStringLiteral("Kuhinja")),
            capture(folder.path(), QStringLiteral("c2"), QColor(40, 160, 60), QString(), QStringLiteral("Kopalnica")),
            capture(folder.path(), QStringLiteral("c3"), QColor(40, 60, 200)),
            capture(folder.path(), QStringLiteral("c4"), std::nullopt) };
    }
};

TEST_F(CloudProjectCoverPickerDialogTest, TilesShowTheirPhotosMarkTheCurrentChoiceAndCloseWithTheTappedOne)
{
    window.show();
    auto *dialog = new CloudProjectCoverPickerDialog(
        QStringLiteral("Hiša Novak"), threePhotosAndABrokenOne(), QStringLiteral("c2"), &window);
    dialog->open();
    // Waits until no tile is pending rather than until all are shown, since c4 ends as broken and
    // would never reach shown.
    ASSERT_TRUE(waitUntil([&] {
        for (const char *id : { "c1", "c2", "c3", "c4" })
            if (dialog->tilePhoto(QString::fromLatin1(id)) == CloudProjectCoverPickerDialog::TilePhoto::pending)
                return false;
        return true;
    }));
    EXPECT_EQ(dialog->objectName(), QStringLiteral("cloud-project-cover-picker"));
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("viewer-modal-title"))->accessibleName(),
        QStringLiteral("Projektna slika · Hiša Novak"));
    EXPECT_TRUE(dialog->findChild<QScrollArea *>(QStringLiteral("cloud-project-cover-grid")));
    EXPECT_EQ(dialog->tilePhoto(QStringLiteral("c4")), CloudProjectCoverPickerDialog::TilePhoto::broken);
    EXPECT_EQ(tile(*dialog, QStringLiteral("c1"))->accessibleName(), QStringLiteral("Kuhinja"));
    EXPECT_EQ(tile(*dialog, QStringLiteral("c2"))->accessibleName(), QStringLiteral("Kopalnica"));
    // The third of four captures, so the position in the label counts from one.
    EXPECT_EQ(tile(*dialog, QStringLiteral("c3"))->accessibleName(), QStringLiteral("Fotografija 3"));

    // The current choice sits inset and highlighted; every other tile stands in relief.
    for (const char *id : { "c1", "c2", "c3", "c4" }) {
        const QString captureId = QString::fromLatin1(id);
        auto *surface = dialog->findChild<ViewerOvrikSurface *>(QStringLiteral("cloud-project-cover-surface-") + captureId);
        ASSERT_TRUE(surface) << id;
        const bool current = captureId == QStringLiteral("c2");
        EXPECT_EQ(surface->look().elevation, current ? ViewerOvrikElevation::inset : ViewerOvrikElevation::relief) << id;
        EXPECT_EQ(surface->look().highlighted, current) << id;
        // The width may shrink to fit the grid and has only an upper limit, while the height is
        // fixed.
        EXPECT_LE(tile(*dialog, captureId)->width(), CloudProjectCoverPickerDialog::kTileMaxWidth);
        EXPECT_EQ(tile(*dialog, captureId)->height(), CloudProjectCoverPickerDialog::kTileHeight);
    }

    // Each decoded tile shows its own photo; the broken one shows none of them.
    const QImage shot = window.grab().toImage();
    shot.save(screenshotPath(folder.path(), QStringLiteral("cloud-project-cover-picker.png")));
    const struct
    {
        const char *id;
        QColor color;
    } photos[] = { { "c1", QColor(200, 40, 40) }, { "c2", QColor(40, 160, 60) }, { "c3", QColor(40, 60, 200) } };
    for (const auto &photo : photos) {
        const QRect area = drawnRect(shot, window, *tile(*dialog, QString::fromLatin1(photo.id)));
        // A patch 40 wide and 30 high that lies just above the tile's centre: for a centre of
        // (100, 100) it covers x 80 to 119 and y 70 to 99. More than half of its 1200 pixels must
        // be near the photo's colour.
        const QRect middle(area.center() - QPoint(20, 30), QSize(40, 30));
        EXPECT_GT(pixelsNear(shot, middle, photo.color, 24), middle.width() * middle.height() / 2) << photo.id;
    }
    // Here the whole tile is searched and not a single pixel may match, so a photo drawn in the
    // wrong tile is caught even at its edge.
    const QRect brokenArea = drawnRect(shot, window, *tile(*dialog, QStringLiteral("c4")));
    for (const auto &photo : photos)
        EXPECT_EQ(pixelsNear(shot, brokenArea, photo.color, 24), 0) << photo.id;

    QTest::mouseClick(tile(*dialog, QStringLiteral("c3")), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Both optionals are asserted before they are read, because going on with an empty one would
    // be undefined behaviour.
    ASSERT_TRUE(dialog->choice());
    ASSERT_TRUE(dialog->choice()->capture);
    EXPECT_EQ(dialog->choice()->capture->capture.id, QStringLiteral("c3"));
    EXPECT_FALSE(dialog->choice()->useFirstPhoto);
    delete dialog;
}

TEST_F(CloudProjectCoverPickerDialogTest, TheActionsCloseWithTheFirstPhotoOrWithNoResult)
{
    enum class Close { reset, cancel, closeButton, escape };
    // Each way of closing gets a fresh dialog. Nothing waits for the photos here, so the buttons
    // and the Escape key have to work while tiles may still be pending.
    for (const Close how : { Close::reset, Close::cancel, Close::closeButton, Close::escape }) {
        window.show();
        auto *dialog
            = new CloudProjectCoverPickerDialog(QStringLiteral("P"), threePhotosAndABrokenOne(), std::nullopt, &window);
        dialog->open();
        switch (how) {
        case Close::reset:
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cloud-project-cover-reset")), Qt::LeftButton);
            break;
        case Close::cancel:
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cloud-project-cover-cancel")), Qt::LeftButton);
            break;
        case Close::closeButton:
            QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
            break;
        case Close::escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        }
        EXPECT_FALSE(dialog->isVisible()) << int(how);
        // Going back to the first photo is a real choice, with useFirstPhoto set and no capture.
        // The other three ways leave no choice at all, so a caller can tell "reset" from "changed
        // nothing".
        if (how == Close::reset) {
            ASSERT_TRUE(dialog->choice());
            EXPECT_TRUE(dialog->choice()->useFirstPhoto);
            EXPECT_FALSE(dialog->choice()->capture);
        } else {
            EXPECT_FALSE(dialog->choice()) << int(how);
            EXPECT_EQ(dialog->result(), QDialog::Rejected) << int(how);
        }
        // No tile is marked without a current choice.
        for (const char *id : { "c1", "c2", "c3" })
            EXPECT_FALSE(tile(*dialog, QString::fromLatin1(id))->property("selectedCover").toBool());
        // Removes this round's dialog before the next one opens on the same window.
        delete dialog;
    }
}

TEST_F(CloudProjectCoverPickerDialogTest, TheTilesInViewDecodeFirst)
{
    QList<ViewerCapture> captures;
    // Forty photos are enough to overflow the grid. Their hues are 9 degrees apart, from 9 for p1
    // round to 0 for p40.
    for (int index = 1; index <= 40; ++index)
        captures.append(capture(folder.path(), QStringLiteral("p%1").arg(index), QColor::fromHsv(index * 9 % 360, 180, 200)));
    window.show();
    auto *dialog = new CloudProjectCoverPickerDialog(QStringLiteral("P"), captures, std::nullopt, &window);
    dialog->open();
    // Scrolled to the end before the first decode starts.
    QScrollBar *bar = dialog->findChild<QScrollArea *>(QStringLiteral("cloud-project-cover-grid"))->verticalScrollBar();
    // Without a scroll range all tiles would be in view, and the order of decoding would prove
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    // The order must come to list all forty, and p1, far out of view, must still end up shown:
    // tiles in view go first, but the others are not dropped.
    ASSERT_TRUE(waitUntil([&] { return dialog->decodeOrder().size() == 40; }));
    ASSERT_TRUE(waitUntil([&] {
        return dialog->tilePhoto(QStringLiteral("p1")) == CloudProjectCoverPickerDialog::TilePhoto::shown;
    }));
    // The first decodes are of the last tiles, which the grid shows now.
    for (int index = 0; index < 3; ++index) {
        // Dropping the leading "p" turns "p37" into 37. Anything above 28 is among the last twelve
        // tiles, which leaves some room for how many rows are in view.
        const int number = dialog->decodeOrder()[index].mid(1).toInt();
        EXPECT_GT(number, 28) << dialog->decodeOrder().join(u',').toStdString();
    }
    delete dialog;
}

} // namespace
