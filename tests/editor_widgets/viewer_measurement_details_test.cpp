/*
 * Builds the details of a measured line from a one-line document, shows them in a panel or a modal
 * dialog, and reads the result back from child widgets found by object name. The fixture fixes the
 * theme, the time zone and the update time, so texts and pixel colours come out the same on any
 * machine. Most tests go through showPanel() and then compare value() and rows(). The layer test
 * checks the details without a widget, and the dialog test hosts the panel in a window to check
 * its size, closing and deletion.
 */
#include "src/editor/viewer_measurement_details.h"

#include "tests/support/color_assertions.h"
#include "tests/support/measurement_fixtures.h"
#include "tests/support/scoped_environment.h"
#include "theme/viewer_modal_dialog.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Rows = QList<std::pair<QString, QString>>;

class MeasurementDetails : public testing::Test
{
protected:
    // Runs once, before the first test of the suite. The pixel checks below read their accent from
    // viewerOvrikTheme(), so the theme must be in place before a panel is built.
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    // 5 March 2024, 09:07:59 in Ljubljana.
    static Timestamp updatedAt() { return *Timestamp::parseIso8601(u"2024-03-05T08:07:59.500Z"); }

    // The measured line sits at index 0, the index the tests pass for a valid lookup. The update
    // time is fixed because the panel prints it.
    static MeasurementDocument documentWith(const MeasurementLine &line)
    {
        MeasurementDocument document = fixtures::emptyDocument();
        document.updatedAt = updatedAt();
        document.lines = { line };
        return document;
    }

    // Replaces the panel of an earlier call and deletes it, so widget pointers taken from the old
    // panel must not be used after calling this again, as the loops below do.
    QWidget &showPanel(const MeasurementLine &line, bool units = true)
    {
        const std::optional<ViewerMeasurementDetails> details
            = viewerMeasurementDetailsFor(documentWith(line), 0, units);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return a reference.
        EXPECT_TRUE(details.has_value());
        panel.reset(createViewerMeasurementDetailsPanel(*details, [this] { ++closes; }));
        // 310 is also the height that the dialog test expects around the panel.
        panel->resize(452, 310);
        panel->show();
        QApplication::processEvents();
        return *panel;
    }

    // Label and value pairs in the order findChildren() meets the rows. Tests index into it: 0
    // layer, 1 millimetres, 2 source, 3 reliability, 4 update time, 5 locked.
    Rows rows() const
    {
        Rows result;
        for (const QWidget *row : panel->findChildren<QWidget *>(QStringLiteral("measurement-detail-row"))) {
            const auto *label = row->findChild<QLabel *>(QStringLiteral("measurement-detail-label"));
            const auto *value = row->findChild<QLabel *>(QStringLiteral("measurement-detail-row-value"));
            result.append({ label->text(), value->text() });
        }
        return result;
    }

    // The value shown apart from the rows. It follows the line's display unit, while row 1 stays
    // in millimetres.
    QString value() const { return panel->findChild<QLabel *>(QStringLiteral("measurement-detail-value"))->text(); }

    // Declared before the panel, so it is destroyed after it and the zone holds for the panel's
    // whole life. Without it the 08:07 UTC update time would not reliably print as 09:07.
    ScopedTimeZone zone { "Europe/Ljubljana" };
    std::unique_ptr<QWidget> panel;
    // Counts the calls of the panel's close callback.
    int closes = 0;
};

TEST_F(MeasurementDetails, ManualLineShowsItsValueAndRowsInOrderWithoutALaserIndicator)
{
    // 1200 mm with centimetres as display unit gives "120 cm" as the value, while the millimetre
    // row keeps "1200 mm". The update time drops its 59.5 seconds instead of rounding up to 09:08.
    MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-1"), { 0.1, 0.1 }, { 0.5, 0.1 }, 1200);
    line.displayUnit = MeasurementUnit::centimeter;
    showPanel(line);
    EXPECT_EQ(panel->objectName(), QStringLiteral("measurement-details-panel"));
    EXPECT_EQ(value(), QStringLiteral("120 cm"));
    EXPECT_EQ(rows(),
        (Rows { { QStringLiteral("Sloj"), QStringLiteral("Dimenzije") },
            { QStringLiteral("Milimetri"), QStringLiteral("1200 mm") },
            { QStringLiteral("Vir"), QStringLiteral("Ročno") },
            { QStringLiteral("Zanesljivost"), QStringLiteral("Natančno") },
            { QStringLiteral("Posodobljeno"), QStringLiteral("2024-03-05 09:07") },
            { QStringLiteral("Zaklenjeno"), QStringLiteral("Ne") } }));
    EXPECT_EQ(panel->findChild<QWidget *>(QStringLiteral("laser-reference-indicator")), nullptr);
}

TEST_F(MeasurementDetails, MillimetresAreAPlainNumberWithTheUnitOnlyWhenUnitsAreShown)
{
    struct Case
    {
        double valueMm;
        bool units;
        QString millimetres;
        QString shown;
    };
    // Whole numbers have no decimals and others get two with a comma, while the value above the
    // rows is rounded to whole millimetres: 2450.5 gives "2450,50" and "2451", 0.125 gives "0,13"
    // and "0". Hiding units drops " mm" from both texts.
    for (const Case &c : { Case { 1200, true, QStringLiteral("1200 mm"), QStringLiteral("1200 mm") },
             Case { 1200, false, QStringLiteral("1200"), QStringLiteral("1200") },
             Case { 2450.5, true, QStringLiteral("2450,50 mm"), QStringLiteral("2451 mm") },
             Case { 0.125, false, QStringLiteral("0,13"), QStringLiteral("0") } }) {
        MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-1"), { 0.1, 0.1 }, { 0.5, 0.1 }, c.valueMm);
        // The last case also covers an approximate line. Comparing doubles with == holds here
        // because both sides are the same literal, and 0.125 is exact in binary.
        line.isApproximate = c.valueMm == 0.125;
        showPanel(line, c.units);
        EXPECT_EQ(rows()[1].second, c.millimetres) << c.valueMm;
        EXPECT_EQ(value(), (line.isApproximate ? QStringLiteral("Cca. ") : QString()) + c.shown);
        EXPECT_EQ(
            rows()[3].second, line.isApproximate ? QStringLiteral("Približno (cca.)") : QStringLiteral("Natančno"));
    }
}

TEST_F(MeasurementDetails, PendingLineWaitsForItsMeasurementInValueMillimetresAndSource)
{
    // Without a measurement, value, millimetres and source share one waiting text. The lock is
    // independent of that and still reads "Da".
    MeasurementLine line = fixtures::pendingLine(QStringLiteral("line-1"));
    line.isLocked = true;
    showPanel(line);
    EXPECT_EQ(value(), QStringLiteral("Čaka na meritev"));
    EXPECT_EQ(rows()[1].second, QStringLiteral("Čaka na meritev"));
    EXPECT_EQ(rows()[2].second, QStringLiteral("Čaka na meritev"));
    EXPECT_EQ(rows()[5].second, QStringLiteral("Da"));
}

TEST_F(MeasurementDetails, BluetoothLineShowsWhichEdgeOfTheLaserItWasMeasuredFrom)
{
    struct Case
    {
        // Empty when no reference side was recorded with the measurement. The indicator is still
        // shown then, with its own title and text.
        std::optional<MeasurementLaserReference> reference;
        QString keyWord;
        QString title;
        QString description;
    };
    for (const Case &c :
        {
            Case { MeasurementLaserReference::front, QStringLiteral("front"), QStringLiteral("Sprednja stran"),
                QStringLiteral("Meritev uporablja sprednjo stran laserja kot referenco.") },
            Case { MeasurementLaserReference::rear, QStringLiteral("rear"), QStringLiteral("Zadnja / spodnja stran"),
                QStringLiteral("Meritev uporablja zadnjo oziroma spodnjo stran laserja kot referenco.") },
            Case { std::nullopt, QStringLiteral("unknown"), QStringLiteral("Ni podatka"),
                QStringLiteral("Referenčna stran pri tej meritvi ni bila zabeležena. Določi jo v aplikaciji Zorvel.") },
        }) {
        MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-1"));
        line.source = MeasurementSource::bluetooth;
        line.laserReference = c.reference;
        showPanel(line);
        const QWidget *indicator = panel->findChild<QWidget *>(QStringLiteral("laser-reference-indicator"));
        ASSERT_NE(indicator, nullptr) << c.keyWord.toStdString();
        EXPECT_EQ(indicator->accessibleName(), QStringLiteral("Referenca laserja. ") + c.description);
        EXPECT_EQ(indicator->toolTip(), c.description);
        EXPECT_EQ(indicator->findChild<QLabel *>(QStringLiteral("laser-reference-title"))->text(), c.title);
        // The key word is part of the diagram's object name, for example
        // "laser-reference-front-icon", so finding the child also proves that the right drawing
        // was chosen.
        QWidget *diagram
            = indicator->findChild<QWidget *>(QStringLiteral("laser-reference-") + c.keyWord + QStringLiteral("-icon"));
        ASSERT_NE(diagram, nullptr) << c.keyWord.toStdString();
        // The pixel positions below hold for this size alone.
        EXPECT_EQ(diagram->size(), QSize(60, 36));
        EXPECT_EQ(rows()[2].second, QStringLiteral("Bluetooth"));

        // The reference bar stands at the front (x 43) or rear (x 7) edge above the body (top 9).
        QImage image(diagram->size(), QImage::Format_ARGB32);
        // A new QImage has undefined contents. DrawChildren without the window background then
        // leaves unpainted pixels transparent, so they cannot pass for the accent.
        image.fill(Qt::transparent);
        diagram->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor accent = viewerOvrikTheme().colorScheme.primary;
        const bool front = c.reference == MeasurementLaserReference::front;
        const bool rear = c.reference == MeasurementLaserReference::rear;
        // Row 7 lies above the body's top at 9, so an accent pixel there belongs to a reference
        // bar. With no reference both samples must miss the accent.
        EXPECT_EQ(colorNear(image.pixelColor(43, 7), accent, 8), front) << c.keyWord.toStdString();
        EXPECT_EQ(colorNear(image.pixelColor(7, 7), accent, 8), rear) << c.keyWord.toStdString();
        // The beam ends in a dot near the right edge.
        EXPECT_TRUE(colorNear(image.pixelColor(57, 18), accent, 8));
        // Without a reference, a dash in the accent inside the body.
        int accentInBody = 0;
        // Scans 31 by 15 pixels inside the body, clear of the bars at x 7 and 43. The wide
        // tolerance of 40 takes in blended edge pixels, and the threshold of 5 forgives a few
        // stray matches when a reference is known.
        for (int y = 11; y <= 25; ++y) {
            for (int x = 10; x <= 40; ++x)
                accentInBody += colorNear(image.pixelColor(x, y), accent, 40) ? 1 : 0;
        }
        EXPECT_EQ(accentInBody > 5, !c.reference) << c.keyWord.toStdString() << " " << accentInBody;
    }
}

TEST_F(MeasurementDetails, LineOnAMissingLayerShowsThePlaceholderLayer)
{
    MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-1"));
    line.layerId = QStringLiteral("layer-gone");
    const std::optional<ViewerMeasurementDetails> details = viewerMeasurementDetailsFor(documentWith(line), 0, true);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->layer.id, QStringLiteral("unknown"));
    EXPECT_EQ(details->layer.name, QStringLiteral("Neznan sloj"));
    EXPECT_EQ(details->layer.color, SketchLineColor::teal);
    EXPECT_TRUE(details->layer.isVisible);
    EXPECT_FALSE(details->layer.isLocked);
    EXPECT_EQ(details->layer.opacity, 1.0);
    EXPECT_EQ(details->updatedAt, updatedAt());
    EXPECT_FALSE(viewerMeasurementDetailsFor(documentWith(line), 1, true));
    EXPECT_FALSE(viewerMeasurementDetailsFor(documentWith(line), -1, true));
}

TEST_F(MeasurementDetails, DialogHoldsThePanelAndItsCloseButtonClosesWithoutAResult)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    const auto details
        = viewerMeasurementDetailsFor(documentWith(fixtures::measuredLine(QStringLiteral("l"))), 0, true);
    ViewerModalDialog *dialog = createViewerMeasurementDetailsDialog(*details, &window);
    // Turns null when the dialog is deleted, which lets the end of the test look at its fate
    // without touching freed memory.
    QPointer<ViewerModalDialog> guard = dialog;
    dialog->open();
    QApplication::processEvents();
    EXPECT_EQ(dialog->surface()->width(), 500);
    auto *panelInDialog = dialog->findChild<QWidget *>(QStringLiteral("measurement-details-panel"));
    ASSERT_NE(panelInDialog, nullptr);
    EXPECT_EQ(panelInDialog->parentWidget()->height(), 310);
    auto *close = dialog->findChild<QToolButton *>(QStringLiteral("close-measurement-details"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Počisti izbor"));
    close->click();
    // A fresh QDialog also reports Rejected, so it is the visibility check that shows the click
    // closed it.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    // processEvents() does not carry out deferred deletions, so they are sent explicitly. The
    // window is still alive here, so the deletion comes from the dialog and not from its parent.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(MeasurementDetails, PanelCloseButtonRunsOnClose)
{
    showPanel(fixtures::measuredLine(QStringLiteral("line-1")));
    panel->findChild<QToolButton *>(QStringLiteral("close-measurement-details"))->click();
    EXPECT_EQ(closes, 1);
}

} // namespace
