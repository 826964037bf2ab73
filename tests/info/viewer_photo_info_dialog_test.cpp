/*
 * Opens the photo information dialog on an annotated capture, works its sections, notes, markers
 * and links with clicks, and checks the texts and the callbacks. The input is built by
 * annotatedInput or standaloneInput, and the callbacks collect in a Calls object that the tests
 * read afterwards. Sections start collapsed but already contain their labels, so texts can be read
 * without opening them, whereas clicking a note or a marker needs its section opened first. Object
 * names contain the capture or element id, so they change with the fixture data.
 */
#include "src/info/viewer_photo_info_dialog.h"
#include "tests/info/info_fixtures.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/scoped_environment.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"

#include <QAbstractButton>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QRawFont>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A missing label yields a text that names its key. The comparison then fails with a useful
// message, where using the null pointer would crash the test run.
QString labelText(const QWidget *root, const QString &key)
{
    const auto *label = root->findChild<QLabel *>(key);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(key);
}

// A capture with a text note and two markers, one linking to another capture, and a selected line.
ViewerPhotoInfoInput annotatedInput()
{
    // The annotations are set on the input's own document. The capture inside the package keeps
    // its original one, so the panel has to read the former to pass these tests.
    ViewerPhotoInfoInput input
        = info_fixtures::packageInput(fixtures::capture(), info_fixtures::fullMetadata(), QStringLiteral("image/jpeg"));
    input.document.textNotes = { fixtures::textNote(QStringLiteral("note-1"), QStringLiteral("Preveri vlago")) };
    SketchMarker link = fixtures::marker(QStringLiteral("marker-1"));
    link.symbol = SketchMarkerSymbol::photoLink;
    link.position = { 0.25, 0.75 };
    link.targetCaptureId = QStringLiteral("capture-2");
    // The linking marker is second, so a click on it must report index 1, and a mix-up with the
    // first marker shows.
    input.document.markers = { fixtures::marker(QStringLiteral("marker-0")), link };
    input.document.lines = { fixtures::measuredLine(QStringLiteral("line-1")) };
    // Selects the first line, "line-1", which is where the measurement section takes its id from.
    input.selection = SketchSelection { SketchElementKind::line, 0 };
    return input;
}

// Records what the dialog reports. The callbacks hold a pointer to this object, so it must stay in
// place for as long as a dialog can call them.
struct Calls
{
    QList<std::pair<SketchSelection, NormalizedPoint>> focused;
    QStringList opened;

    ViewerPhotoInfoActions actions()
    {
        return ViewerPhotoInfoActions {
            .focusAnnotation =
                [this](const SketchSelection &s, const NormalizedPoint &p) {
                    focused.append({ s, p });
                },
            .openPhotoLink = [this](const QString &id) { opened.append(id); },
        };
    }
};

class PhotoInfoDialog : public ::testing::Test
{
protected:
    // The members declared below are ready before this body runs, and the time zone comes first
    // among them, so it is set before the window is shown.
    PhotoInfoDialog()
    {
        window.resize(1000, 800);
        window.show();
    }

    ScopedTimeZone zone { "UTC" };
    QWidget window;
    Calls calls;
};

TEST_F(PhotoInfoDialog, IsTheCommonFrameWithTheTitleAndABodyOfTheWindowsHeight)
{
    auto *dialog = ViewerPhotoInfoDialog::showFor(&window, annotatedInput(), calls.actions());
    QPointer<ViewerPhotoInfoDialog> guard(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));

    EXPECT_EQ(dialog->objectName(), QStringLiteral("viewer-photo-info-dialog"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("viewer-modal-title"))->accessibleName(),
        QStringLiteral("Informacije o fotografiji"));
    ASSERT_NE(dialog->closeButton(), nullptr);
    EXPECT_TRUE(dialog->closeButton()->isEnabled());
    EXPECT_LE(dialog->surface()->width(), 650);
    // 65 per cent of the window's height of 800.
    EXPECT_EQ(dialog->body()->height(), 520);
    EXPECT_NE(dialog->findChild<QScrollArea *>(QStringLiteral("photo-info-panel")), nullptr);

    // The dialog stays open and has to follow the window. 65 per cent of 2000 would be 1300, so
    // the upper limit of 650 applies. The wait lets pending events through before the height is
    // read.
    window.resize(1000, 2000);
    QTest::qWait(0);
    EXPECT_EQ(dialog->body()->height(), 650);

    dialog->closeButton()->click();
    QTRY_VERIFY(guard.isNull());
}

TEST(PhotoInfoDialogBody, TakesTwoThirdsOfTheWindowWithinLimits)
{
    // The values fit 65 per cent, kept between 160 and 650: 200 gives 130 and is raised to 160,
    // 800 gives 520, 1000 just reaches the limit, and 1400 would give 910 and is cut.
    const struct
    {
        int window;
        int body;
    } cases[] = { { 0, 160 }, { 200, 160 }, { 800, 520 }, { 1000, 650 }, { 1400, 650 } };
    for (const auto &c : cases)
        EXPECT_EQ(ViewerPhotoInfoDialog::bodyHeightFor(c.window), c.body) << c.window;
}

TEST_F(PhotoInfoDialog, SectionsStartCollapsedAndOpenOnTheirHeader)
{
    // Built on the stack and opened with open(), so the test owns it and can look at it until the
    // end of the scope. A dialog from showFor deletes itself on closing.
    ViewerPhotoInfoDialog dialog(annotatedInput(), calls.actions(), &window);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    const QStringList sections { QStringLiteral("photograph"), QStringLiteral("camera"), QStringLiteral("location"),
        QStringLiteral("project-context"), QStringLiteral("annotations"), QStringLiteral("measurement-metadata"),
        QStringLiteral("integrity") };
    for (const QString &id : sections) {
        const QString key = QStringLiteral("photo-info-section-capture-1-") + id;
        ASSERT_NE(dialog.findChild<QWidget *>(key), nullptr) << key.toStdString();
        // The window is on screen, so a false isVisible here means that the section hides its
        // children and not that a parent is hidden.
        EXPECT_FALSE(dialog.findChild<QWidget *>(key + QStringLiteral("-children"))->isVisible());
    }

    auto *header = dialog.findChild<QAbstractButton *>(QStringLiteral("photo-info-section-capture-1-camera-header"));
    QWidget *children = dialog.findChild<QWidget *>(QStringLiteral("photo-info-section-capture-1-camera-children"));
    header->click();
    EXPECT_TRUE(children->isVisible());
    EXPECT_EQ(labelText(&dialog, QStringLiteral("photo-info-device")), QStringLiteral("Canon EOS R6"));
    header->click();
    EXPECT_FALSE(children->isVisible());
    // Collapsing keeps the children.
    EXPECT_EQ(labelText(&dialog, QStringLiteral("photo-info-device")), QStringLiteral("Canon EOS R6"));

    // This section was never opened. The time is the one from the EXIF data, an hour before the
    // capture's own, and the suffix names the source.
    EXPECT_EQ(labelText(&dialog, QStringLiteral("photo-info-captured")), QStringLiteral("05.03.2024 06:08:09 · EXIF"));
    EXPECT_EQ(labelText(&dialog, QStringLiteral("photo-info-location")), QStringLiteral("46.056900, 14.505800"));
    EXPECT_EQ(labelText(&dialog, QStringLiteral("photo-info-measurement-id")), QStringLiteral("line-1"));
    const QLabel *id = dialog.findChild<QLabel *>(QStringLiteral("photo-info-measurement-id"));
    EXPECT_TRUE(id->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    // Compared with the system's fixed font and not with true, because a test machine may lack a
    // font of fixed pitch.
    EXPECT_EQ(QFontInfo(id->font()).fixedPitch(),
        QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).fixedPitch());
}

TEST_F(PhotoInfoDialog, NotesAndMarkersFocusOnClickAndLinksOpenWhileTheDialogStaysOpen)
{
    ViewerPhotoInfoDialog dialog(annotatedInput(), calls.actions(), &window);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The rows are hidden until their section is open, and a hidden row has no place on screen to
    // click.
    dialog.findChild<QAbstractButton *>(QStringLiteral("photo-info-section-capture-1-annotations-header"))->click();

    auto *note = dialog.findChild<QAbstractButton *>(QStringLiteral("photo-info-text-note-note-1"));
    ASSERT_NE(note, nullptr);
    QTest::mouseClick(note, Qt::LeftButton);
    auto *marker = dialog.findChild<QAbstractButton *>(QStringLiteral("photo-info-marker-marker-1"));
    ASSERT_NE(marker, nullptr);
    // Clicks near the left end, so that the marker's row is hit and not the link button it also
    // holds.
    QTest::mouseClick(marker, Qt::LeftButton, {}, QPoint(20, marker->height() / 2));

    ASSERT_EQ(calls.focused.size(), 2);
    // A note is reported as a text element and a marker as a marker element. Each carries its
    // index in its own list and its position on the photo.
    EXPECT_EQ(calls.focused[0].first, (SketchSelection { SketchElementKind::text, 0 }));
    EXPECT_EQ(calls.focused[0].second.x, 0.3);
    EXPECT_EQ(calls.focused[1].first, (SketchSelection { SketchElementKind::marker, 1 }));
    EXPECT_EQ(calls.focused[1].second.x, 0.25);
    EXPECT_EQ(calls.focused[1].second.y, 0.75);
    EXPECT_TRUE(calls.opened.isEmpty());

    auto *open = dialog.findChild<QToolButton *>(QStringLiteral("photo-info-marker-marker-1-open-link"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->toolTip(), QStringLiteral("Odpri povezano fotografijo"));
    QTest::mouseClick(open, Qt::LeftButton);
    // The callback receives the id of the linked capture, not the id of the marker.
    EXPECT_EQ(calls.opened, QStringList { QStringLiteral("capture-2") });
    // The link button does not also focus the marker.
    EXPECT_EQ(calls.focused.size(), 2);
    // The first marker links nowhere, so its row has no button for it.
    EXPECT_EQ(dialog.findChild<QToolButton *>(QStringLiteral("photo-info-marker-marker-0-open-link")), nullptr);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(PhotoInfoDialog, AStandalonePhotoHasNoProjectSection)
{
    // The dialog is never shown here. Its sections and labels exist as soon as it is constructed.
    ViewerPhotoInfoDialog dialog(info_fixtures::standaloneInput(), calls.actions(), &window);
    EXPECT_EQ(dialog.findChild<QWidget *>(QStringLiteral("photo-info-section-photo-1-project-context")), nullptr);
    EXPECT_NE(dialog.findChild<QWidget *>(QStringLiteral("photo-info-section-photo-1-integrity")), nullptr);
    // With empty metadata the capture's own date is used, and the text says that it is the file's
    // date. The device row stays and says that nothing is recorded.
    EXPECT_EQ(labelText(&dialog, QStringLiteral("photo-info-captured")),
        QStringLiteral("05.03.2024 07:08:09 · datum datoteke"));
    EXPECT_EQ(labelText(&dialog, QStringLiteral("photo-info-device")), QStringLiteral("Ni zapisano v fotografiji"));
}

TEST(PhotoInfoPanel, WithoutACaptureSaysNoPhotoIsSelected)
{
    // The panel is created without a parent, so the test has to delete it. With no capture it is a
    // bare label and not the scrolling panel.
    std::unique_ptr<QWidget> panel(buildPhotoInfoPanel(std::nullopt, {}));
    const auto *label = qobject_cast<QLabel *>(panel.get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Nobena fotografija ni izbrana"));
    EXPECT_TRUE(label->alignment().testFlag(Qt::AlignHCenter));
}

TEST(PhotoInfoIcons, AreAllInTheBundledIconFont)
{
    // If the family is not available, Qt may pick another font, which would most likely lack these
    // symbols and fail the check.
    const QRawFont font = QRawFont::fromFont(QFont(QStringLiteral("Material Icons Round")));
    // The icons are listed by hand, so a new one is checked after it has been added here. A
    // failure prints its code point in hexadecimal.
    for (const char32_t glyph : { photo_info_icons::info, photo_info_icons::photo, photo_info_icons::camera,
             photo_info_icons::location, photo_info_icons::folder, photo_info_icons::comment, photo_info_icons::data,
             photo_info_icons::shield, photo_info_icons::text, photo_info_icons::addPhoto, photo_info_icons::stickyNote,
             photo_info_icons::pin, photo_info_icons::openInNew, photo_info_icons::expand })
        EXPECT_TRUE(font.supportsCharacter(uint(glyph))) << std::hex << uint(glyph);
}

TEST_F(PhotoInfoDialog, RendersOffscreen)
{
    ViewerPhotoInfoDialog dialog(annotatedInput(), calls.actions(), &window);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Both section headers are clicked so that the picture shows opened content, not just a column
    // of collapsed headers.
    for (const QString &id : { QStringLiteral("photograph"), QStringLiteral("annotations") })
        dialog.findChild<QAbstractButton *>(QStringLiteral("photo-info-section-capture-1-%1-header").arg(id))->click();
    // Gives the opened sections time to be laid out and painted before the picture is taken.
    QTest::qWait(200);
    const QImage image = dialog.grab().toImage();
    ASSERT_FALSE(image.isNull());
    if (const QByteArray folder = qgetenv("ZORVEL_TEST_RENDER_DIR"); !folder.isEmpty())
        image.save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("photo-info-dialog.png")));
    // The opened section's header: its icon in the primary colour, its title in the text colour.
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    const auto *header = dialog.findChild<QWidget *>(QStringLiteral("photo-info-section-capture-1-photograph-header"));
    ASSERT_NE(header, nullptr);
    const QRect headerArea = drawnRect(image, dialog, *header);
    // An empty area would mean that the header lies outside the picture, and the pixel counts
    // below would then say nothing.
    ASSERT_FALSE(headerArea.isEmpty());
    EXPECT_GE(pixelsNear(image, headerArea, scheme.primary, 24), 10);
    EXPECT_GE(pixelsNear(image, headerArea, scheme.onSurface, 24), 10);
}

} // namespace
