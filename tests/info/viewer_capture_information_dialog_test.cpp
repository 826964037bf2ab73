/*
 * Checks the capture information in two stages: first the rows computed from a capture and its
 * package, then the dialog that displays them. Most tests change a standard capture and compare
 * labels and values, so a row that is missing, extra or out of order fails. The dialog test finds
 * each value by a key derived from its label, then checks its text, its drawn pixels and that
 * closing deletes the dialog. Times are expected in UTC unless a test sets another zone.
 */
#include "src/info/viewer_capture_information_dialog.h"
#include "tests/info/info_fixtures.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/scoped_environment.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Row = CaptureInformationRow;

// The flag, not the id or the name, marks this folder as the project root. A capture placed
// directly in it gets no folder row.
ZorvelFolder rootFolder()
{
    ZorvelFolder root = fixtures::folder(QStringLiteral("root"));
    root.name = QStringLiteral("Projekt");
    root.isProjectRoot = true;
    return root;
}

// The marker's id is made from the target, so links to different captures do not share an id.
SketchMarker photoLinkTo(const QString &target)
{
    SketchMarker marker = fixtures::marker(QStringLiteral("link-") + target);
    marker.symbol = SketchMarkerSymbol::photoLink;
    marker.targetCaptureId = target;
    return marker;
}

class CaptureInformation : public ::testing::Test
{
protected:
    ScopedTimeZone zone { "UTC" };
};

TEST_F(CaptureInformation, ACaptureInAFolderRoomAndFloorListsEveryRow)
{
    // The floor row needs both sides: the level in the project and its id on the capture. The name
    // shown comes from the project.
    ZorvelProject project = fixtures::project();
    project.floorLevels
        = { ZorvelFloorLevel { .id = QStringLiteral("level-1"), .name = QStringLiteral("Pritličje"), .sortOrder = 0 } };
    ZorvelCapture capture = fixtures::capture();
    capture.floorLevelId = QStringLiteral("level-1");
    capture.document.lines
        = { fixtures::measuredLine(QStringLiteral("l1")), fixtures::measuredLine(QStringLiteral("l2")) };
    capture.document.areas = { fixtures::area(QStringLiteral("a1")) };
    capture.document.textNotes = { fixtures::textNote(QStringLiteral("n1")) };
    // Appended to the layer the standard document already has, which makes the "2" in the layers
    // row.
    capture.document.layers.append(fixtures::layer(QStringLiteral("layer-2"), QStringLiteral("Elektrika")));
    const ViewerCapture shown = info_fixtures::viewerCapture(capture);
    const auto package = info_fixtures::package({ shown }, { fixtures::folder(QStringLiteral("folder-1")) }, project);

    // The last argument says whether the capture is archived. With false there is no status row,
    // and the creation time comes last. The element counts match the two lines, one area and one
    // note set above, and zero markers are still listed.
    EXPECT_EQ(captureInformationRows(shown, *package, false),
        (QList<Row> {
            { QStringLiteral("Opis"), QStringLiteral("Fotografija") },
            { QStringLiteral("Projekt"), QStringLiteral("Stanovanje Novak") },
            { QStringLiteral("Mapa"), QStringLiteral("Pritličje") },
            { QStringLiteral("Prostor"), QStringLiteral("Kuhinja") },
            { QStringLiteral("Etaža"), QStringLiteral("Pritličje") },
            { QStringLiteral("Datoteka"), QStringLiteral("IMG_0001.jpg") },
            { QStringLiteral("Velikost"), QStringLiteral("4000 × 3000 px") },
            { QStringLiteral("Sloji"), QStringLiteral("2") },
            { QStringLiteral("Elementi"), QStringLiteral("2 črti · 1 površina · 1 opomba · 0 oznak") },
            { QStringLiteral("Ustvarjeno"), captureInformationCreatedText(fixtures::fixedTime()) },
        }));
}

TEST_F(CaptureInformation, OptionalRowsFollowTheData)
{
    ZorvelCapture capture = fixtures::capture();
    // Each of these three values drops one row: the root folder the "Mapa" row, a room name of
    // spaces the "Prostor" row, and a level the project does not know the "Etaža" row.
    capture.folderId = QStringLiteral("root");
    capture.roomName = QStringLiteral("   ");
    capture.floorLevelId = QStringLiteral("level-unknown");
    const ViewerCapture shown = info_fixtures::viewerCapture(capture);
    const auto package = info_fixtures::package({ shown }, { rootFolder() });

    QStringList labels;
    for (const Row &row : captureInformationRows(shown, *package, true))
        labels.append(row.label);
    // Of the ten rows in the full case three are gone, and the archived state adds one at the end,
    // which leaves eight.
    EXPECT_EQ(labels,
        (QStringList { QStringLiteral("Opis"), QStringLiteral("Projekt"), QStringLiteral("Datoteka"),
            QStringLiteral("Velikost"), QStringLiteral("Sloji"), QStringLiteral("Elementi"),
            QStringLiteral("Ustvarjeno"), QStringLiteral("Stanje") }));
    EXPECT_EQ(captureInformationRows(shown, *package, true).last().value, QStringLiteral("Arhivirana fotografija"));
}

TEST_F(CaptureInformation, TheDescriptionTellsFloorPlansAndLinkedPhotosApart)
{
    ZorvelCapture plan = fixtures::capture(QStringLiteral("plan"));
    plan.kind = ZorvelCaptureKind::floorPlan;
    // The plan links to another photo and also to itself. The second link shows that a floor plan
    // keeps its own description even when it counts as linked.
    plan.document.markers = { photoLinkTo(QStringLiteral("linked")), photoLinkTo(QStringLiteral("plan")) };
    ZorvelCapture linked = fixtures::capture(QStringLiteral("linked"));
    ZorvelCapture plain = fixtures::capture(QStringLiteral("plain"));
    // A marker that names a capture but is not a photo link does not link it.
    SketchMarker pin = photoLinkTo(QStringLiteral("plain"));
    // The target stays set while the symbol changes, so the test fails if the target id alone were
    // taken as a link.
    pin.symbol = SketchMarkerSymbol::pin;
    linked.document.markers = { pin };
    const QList<ViewerCapture> captures { info_fixtures::viewerCapture(plan), info_fixtures::viewerCapture(linked),
        info_fixtures::viewerCapture(plain) };
    const auto package = info_fixtures::package(captures);

    const QStringList expected { QStringLiteral("Tloris"),
        QStringLiteral("Povezana fotografija · klikni oznako na tlorisu"), QStringLiteral("Fotografija") };
    // Captures and expected texts are matched by index. The index is printed on failure to tell
    // which one differs.
    for (int i = 0; i < captures.size(); ++i)
        EXPECT_EQ(captureInformationRows(captures[i], *package, false).first().value, expected[i]) << i;
    EXPECT_TRUE(isCaptureLinked(*package, QStringLiteral("plan")));
    EXPECT_FALSE(isCaptureLinked(*package, QStringLiteral("plain")));
}

TEST_F(CaptureInformation, TheCreationTimeIsTheSlovenianMediumDateAndTheTimeOfDay)
{
    EXPECT_EQ(captureInformationCreatedText(fixtures::fixedTime()), QStringLiteral("5. mar. 2024 07:08"));
    // Overrides the fixture's zone for the rest of this test. The same instant moves from 07:08 to
    // 08:08.
    ScopedTimeZone ljubljana("Europe/Ljubljana");
    EXPECT_EQ(captureInformationCreatedText(fixtures::fixedTime()), QStringLiteral("5. mar. 2024 08:08"));
}

TEST_F(CaptureInformation, TheDialogShowsTheRowsAndCloses)
{
    QWidget window;
    window.resize(900, 700);
    window.show();
    ZorvelCapture capture = fixtures::capture();
    const ViewerCapture shown = info_fixtures::viewerCapture(capture);
    const auto package = info_fixtures::package({ shown });

    // showFor returns while the dialog is still open. The dialog deletes itself after closing, so
    // the test does not own it and watches it through a QPointer.
    auto *dialog = ViewerCaptureInformationDialog::showFor(&window, shown, *package, true);
    QPointer<ViewerCaptureInformationDialog> guard(dialog);
    QSignalSpy finished(dialog, &QDialog::finished);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));

    EXPECT_EQ(dialog->objectName(), QStringLiteral("capture-information-dialog-capture-1"));
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("viewer-modal-title"))->accessibleName(),
        QStringLiteral("Severna stena"));
    EXPECT_LE(dialog->surface()->width(), 520);
    ASSERT_NE(dialog->closeButton(), nullptr);
    // A choice of rows, used twice below: for the texts and then for the drawn pixels. The last
    // one appears because the dialog was opened as archived.
    const struct
    {
        const char *label;
        QString value;
    } rows[] = {
        { "Opis", QStringLiteral("Fotografija") },
        { "Mapa", QStringLiteral("Pritličje") },
        { "Stanje", QStringLiteral("Arhivirana fotografija") },
    };
    for (const auto &row : rows) {
        const QString key = ViewerCaptureInformationDialog::rowKey(QString::fromUtf8(row.label));
        const auto *label = dialog->findChild<QLabel *>(key);
        ASSERT_NE(label, nullptr) << key.toStdString();
        EXPECT_EQ(label->text(), row.value);
        EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    }
    // The key is lower case and free of diacritics, so "Etaža" ends in "etaza". The lookups above
    // rely on the same rule.
    EXPECT_EQ(ViewerCaptureInformationDialog::rowKey(QStringLiteral("Etaža")),
        QStringLiteral("capture-information-row-etaza"));

    const QImage image = dialog->grab().toImage();
    ASSERT_FALSE(image.isNull());
    // Saves the picture when a folder is given, which must exist already. An unset variable
    // changes nothing in the test.
    if (const QByteArray folder = qgetenv("ZORVEL_TEST_RENDER_DIR"); !folder.isEmpty())
        image.save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("capture-information-dialog.png")));
    // Each value is written in the text colour on the dialog's surface.
    const QColor ink = viewerOvrikTheme().colorScheme.onSurface;
    for (const auto &row : rows) {
        const auto *label
            = dialog->findChild<QLabel *>(ViewerCaptureInformationDialog::rowKey(QString::fromUtf8(row.label)));
        ASSERT_NE(label, nullptr) << row.label;
        const QRect area = drawnRect(image, *dialog, *label);
        ASSERT_FALSE(area.isEmpty()) << row.label;
        // Ten pixels close to the ink colour are enough to show that text was drawn, without tying
        // the test to a font's exact shapes.
        EXPECT_GE(pixelsNear(image, area, ink, 24), 10) << row.label;
    }

    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("capture-information-close"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Zapri"));
    close->click();
    EXPECT_EQ(finished.size(), 1);
    // Deletion happens in the event loop after the click has returned, so this waits for it. An
    // immediate check could still find the dialog alive.
    QTRY_VERIFY(guard.isNull());
}

} // namespace
