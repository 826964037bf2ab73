/*
 * Turns one measured line into a read-only panel, which can also be shown inside a dialog.
 * viewerMeasurementDetailsFor copies the line, its layer and the update time out of the document,
 * and the panel reads that copy once, while it is being constructed. Later changes to the document
 * therefore do not show until a new panel is made. The helpers at the top turn the values into
 * display text, and the laser widgets paint the reference edge for Bluetooth lines.
 */
#include "src/editor/viewer_measurement_details.h"

#include "contract/decimal_format.h"
#include "src/editor/editor_support.h"
#include "src/editor/viewer_editor_icons.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_modal_dialog.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using editor_support::theme;

namespace {

// Plain text format keeps a layer name that contains markup from being rendered as rich text. The
// colour is set in the palette and again in the label's own style sheet, which wins over a colour
// rule inherited from an ancestor; HexArgb keeps the alpha.
QLabel *label(const QString &text, const PelvarTextStyle &textStyle, const QColor &color, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setFont(textStyle.font());
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    result->setPalette(palette);
    result->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    return result;
}

// 2450 → "2450", 2450.5 → "2450,50".
QString plainNumber(double value)
{
    // A whole number goes through an integer because QString::number would write a large double
    // with an exponent: 2450000 would read 2.45e+06.
    if (std::round(value) == value)
        return QString::number(qint64(value));
    return formatFixedDecimal(value, 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Local time as YYYY-MM-DD HH:MM, without seconds.
QString timestamp(const Timestamp &time)
{
    const QDateTime local = time.toLocalDateTime();
    // Pads to two digits with a leading zero, so month 7 becomes "07".
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return QString::number(local.date().year()) + QLatin1Char('-') + two(local.date().month()) + QLatin1Char('-')
        + two(local.date().day()) + QLatin1Char(' ') + two(local.time().hour()) + QLatin1Char(':')
        + two(local.time().minute());
}

// A line without a source has not been measured yet and gets the same waiting text as a missing
// value in the millimetre row.
QString sourceText(const std::optional<MeasurementSource> &source)
{
    if (!source)
        return QStringLiteral("Čaka na meritev");
    switch (*source) {
    case MeasurementSource::manual:
        return QStringLiteral("Ročno");
    case MeasurementSource::bluetooth:
        return QStringLiteral("Bluetooth");
    case MeasurementSource::ar:
        return QStringLiteral("AR");
    }
    // The switch has no default, so a source added to the enum without a case here ends up as an
    // empty text.
    return {};
}

// The label in the small body style and muted colour above the value, selectable, at weight 600.
QWidget *detailRow(const QString &labelText, const QString &valueText)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("measurement-detail-row"));
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 5);
    column->setSpacing(0);
    const PelvarTextStyle small = viewerTextStyle(theme().textTheme.bodySmall);
    QLabel *name = label(labelText, small, viewerMutedColor(), row);
    name->setObjectName(QStringLiteral("measurement-detail-label"));
    // The value takes the small style's own colour where the style defines one, else the theme's
    // text colour for surfaces.
    QLabel *value = label(
        valueText, small.withWeight(600), small.color.isValid() ? small.color : theme().colorScheme.onSurface, row);
    value->setObjectName(QStringLiteral("measurement-detail-row-value"));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The panel's scroll area has no horizontal bar, so a long value, such as a layer name, has to
    // wrap to stay readable.
    value->setWordWrap(true);
    column->addWidget(name);
    column->addWidget(value);
    return row;
}

// The title and description are shown to the user; keyWord only becomes part of the diagram's
// object name, as in "laser-reference-front-icon".
struct LaserReferenceText
{
    QString title;
    QString description;
    QString keyWord;
};

// No reference and the front edge are handled first; what remains is described as the rear or
// bottom edge. LaserReferenceDiagram::paintEvent splits the cases the same way, so a further
// enumerator would need a change in both.
LaserReferenceText laserReferenceText(const std::optional<MeasurementLaserReference> &reference)
{
    if (!reference)
        return { QStringLiteral("Ni podatka"),
            QStringLiteral("Referenčna stran pri tej meritvi ni bila zabeležena. Določi jo v aplikaciji Zorvel."),
            QStringLiteral("unknown") };
    if (*reference == MeasurementLaserReference::front)
        return { QStringLiteral("Sprednja stran"),
            QStringLiteral("Meritev uporablja sprednjo stran laserja kot referenco."), QStringLiteral("front") };
    return { QStringLiteral("Zadnja / spodnja stran"),
        QStringLiteral("Meritev uporablja zadnjo oziroma spodnjo stran laserja kot referenco."),
        QStringLiteral("rear") };
}

// The laser device seen from the side, its beam, and a mark at the edge the distance was measured from.
class LaserReferenceDiagram : public QWidget
{
public:
    LaserReferenceDiagram(
        std::optional<MeasurementLaserReference> reference, QColor accent, QColor muted, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_reference(reference)
        , m_accent(std::move(accent))
        , m_muted(std::move(muted))
    {
        // The drawing uses fixed coordinates made for this size: the device spans x 7 to 43, and
        // its beam ends at 60 - 3 = 57.
        setFixedSize(60, 36);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double w = width();
        // The beam runs along the middle: with a height of 36, c is 18 and the device reaches from
        // y 9 to y 27.
        const double c = height() / 2.0;
        const double top = c - 9;
        const double bottom = c + 9;
        const QRectF body(QPointF(7, top), QPointF(43, bottom));

        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(m_muted, 1.7));
        painter.drawRoundedRect(body, 4, 4);
        QColor display = m_muted;
        // The alpha is multiplied rather than set, so a muted colour that is already translucent
        // becomes fainter still: 0.6 gives 0.42.
        display.setAlphaF(display.alphaF() * 0.7f);
        painter.setPen(QPen(display, 1.3));
        painter.drawRect(QRectF(QPointF(16, top + 5), QPointF(27, top + 11)));

        painter.setPen(QPen(m_accent, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(43, c), QPointF(w - 3, c));
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_accent);
        painter.drawEllipse(QPointF(w - 3, c), 2.2, 2.2);

        // With no recorded reference a dash is drawn inside the device, and the method returns
        // before marking an edge, since either mark would claim something that is not known.
        if (!m_reference) {
            QFont font = viewerTextStyle(theme().textTheme.bodyMedium).font();
            font.setPixelSize(14);
            font.setWeight(QFont::Black);
            painter.setFont(font);
            painter.setPen(m_accent);
            painter.drawText(body, Qt::AlignCenter, QString(QChar(0x2014)));
            return;
        }
        // The front is the edge the beam leaves from, x 43; the rear is the opposite edge, x 7.
        // The mark runs 3 beyond the device above and below, from y 6 to y 30, so it stands out
        // from the outline.
        const double x = *m_reference == MeasurementLaserReference::front ? 43 : 7;
        painter.setPen(QPen(m_accent, 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(x, top - 3), QPointF(x, bottom + 3));
        painter.setPen(Qt::NoPen);
        QPainterPath triangle;
        triangle.moveTo(x, top - 5);
        triangle.lineTo(x - 4, top - 10);
        triangle.lineTo(x + 4, top - 10);
        triangle.closeSubpath();
        painter.fillPath(triangle, m_accent);
    }

private:
    std::optional<MeasurementLaserReference> m_reference;
    QColor m_accent;
    QColor m_muted;
};

// A rounded box in the primary at 9 % with a border at 28 %, behind the diagram and the reference's title.
class LaserReferenceIndicator : public QWidget
{
public:
    explicit LaserReferenceIndicator(std::optional<MeasurementLaserReference> reference, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        const LaserReferenceText text = laserReferenceText(reference);
        setObjectName(QStringLiteral("laser-reference-indicator"));
        // The accessible name carries the full description, while the visible text holds only the
        // short title; the tooltip gives sighted users the same sentence.
        setAccessibleName(QStringLiteral("Referenca laserja. ") + text.description);
        setToolTip(text.description);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        auto *diagram = new LaserReferenceDiagram(reference, theme().colorScheme.primary, viewerMutedColor(), this);
        diagram->setObjectName(QStringLiteral("laser-reference-") + text.keyWord + QStringLiteral("-icon"));
        row->addWidget(diagram);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(label(QStringLiteral("Referenca laserja"),
            viewerTextStyle(theme().textTheme.labelSmall).withWeight(700), viewerMutedColor(), this));
        PelvarTextStyle titleStyle = viewerTextStyle(theme().textTheme.bodyMedium).withWeight(800);
        // The size is changed on this local copy of the style only, after the weight.
        titleStyle.fontSize = 12.5;
        QLabel *title = label(text.title, titleStyle, theme().colorScheme.onSurface, this);
        title->setObjectName(QStringLiteral("laser-reference-title"));
        column->addWidget(title);
        // The texts take all the spare width and the diagram keeps its fixed size. The loop below
        // has to come after this, because findChildren sees only widgets that already exist.
        row->addLayout(column, 1);
        // The whole box is one image for screen readers.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAccessibleName(accessibleName());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The theme is asked again at each paint, whereas the diagram and the labels keep the
        // colours they were given in the constructor.
        const QColor primary = theme().colorScheme.primary;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(withOpacity(primary, 0.09));
        painter.setPen(QPen(withOpacity(primary, 0.28), 1));
        // A 1 px pen is centred on its path, so the inset of 0.5 keeps the whole stroke inside the
        // widget instead of cutting off its outer half.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// The column of header and scrolling rows. Everything is filled in by the constructor; no
// reference to the details is kept, so the caller's object may go away afterwards.
class MeasurementDetailsPanel : public QWidget
{
public:
    MeasurementDetailsPanel(const ViewerMeasurementDetails &details, std::function<void()> onClose)
    {
        setObjectName(QStringLiteral("measurement-details-panel"));
        // A plain QWidget paints its Window colour only with this flag set; without it the surface
        // colour below would have no effect.
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, theme().colorScheme.surface);
        setPalette(palette);

        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);

        auto *header = new QHBoxLayout;
        header->setSpacing(8);
        auto *icon = new QLabel(this);
        icon->setPixmap(
            viewerMaterialIcon(viewer_editor_glyph::ruler, theme().colorScheme.primary, theme().colorScheme.primary)
                .pixmap(QSize(18, 18)));
        header->addWidget(icon);
        header->addWidget(
            label(QStringLiteral("Podrobnosti meritve"), viewerTextStyle(theme().textTheme.titleSmall).withWeight(700),
                theme().colorScheme.onSurface, this),
            1);
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("close-measurement-details"));
        close->setToolTip(QStringLiteral("Počisti izbor"));
        close->setAccessibleName(QStringLiteral("Počisti izbor"));
        close->setIcon(viewerMaterialIcon(viewerCloseGlyph, viewerMutedColor(), withOpacity(viewerMutedColor(), 0.38)));
        close->setIconSize(QSize(18, 18));
        close->setAutoRaise(true);
        // The callback is moved into the connection and lives as long as it does. The check allows
        // an empty function, which would otherwise throw when called; the button then does
        // nothing.
        QObject::connect(close, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
            if (onClose)
                onClose();
        });
        header->addWidget(close);
        column->addLayout(header);

        auto *scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        // The content follows the width of the viewport, so the wrapping values break at the
        // panel's edge and only the height scrolls.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        const QColor thumb = withOpacity(viewerMutedColor(), 0.32);
        // Setting the heights of the line buttons to 0 removes the arrows, which leaves a bare
        // thumb on a transparent track.
        scroll->setStyleSheet(
            QStringLiteral("QScrollArea { background: transparent; }"
                           "QScrollBar:vertical { background: transparent; width: 8px; margin: 0px; }"
                           "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 32px; }"
                           "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }"
                           "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
                .arg(thumb.name(QColor::HexArgb)));
        auto *content = new QWidget;
        auto *rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);

        const MeasurementLine &line = details.line;
        // This is the line's own formatted value; the millimetre row below is formatted separately
        // from valueMm, so the two may look different.
        QLabel *value = label(line.formattedValueWithUnits(details.showMeasurementUnits),
            viewerTextStyle(theme().textTheme.headlineSmall).withWeight(800), theme().colorScheme.primary, content);
        value->setObjectName(QStringLiteral("measurement-detail-value"));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rows->addWidget(value);
        // A line without a source compares unequal here and gets no indicator. A Bluetooth line
        // whose reference was not recorded still gets one, with the title "Ni podatka".
        if (line.source == MeasurementSource::bluetooth) {
            rows->addSpacing(10);
            rows->addWidget(new LaserReferenceIndicator(line.laserReference, content));
        }
        rows->addSpacing(8);

        // The unit is added only to an actual number: 2450.5 gives "2450,50 mm", or "2450,50" with
        // units off, and a missing value gives the waiting text alone.
        const QString millimetres = line.valueMm
            ? plainNumber(*line.valueMm) + (details.showMeasurementUnits ? QStringLiteral(" mm") : QString())
            : QStringLiteral("Čaka na meritev");
        rows->addWidget(detailRow(QStringLiteral("Sloj"), details.layer.name));
        rows->addWidget(detailRow(QStringLiteral("Milimetri"), millimetres));
        rows->addWidget(detailRow(QStringLiteral("Vir"), sourceText(line.source)));
        rows->addWidget(detailRow(QStringLiteral("Zanesljivost"),
            line.isApproximate ? QStringLiteral("Približno (cca.)") : QStringLiteral("Natančno")));
        rows->addWidget(detailRow(QStringLiteral("Posodobljeno"), timestamp(details.updatedAt)));
        rows->addWidget(
            detailRow(QStringLiteral("Zaklenjeno"), line.isLocked ? QStringLiteral("Da") : QStringLiteral("Ne")));
        // Takes up the height left over in a tall panel, so the rows stay together at the top.
        rows->addStretch(1);
        // The content is handed over after its layout has been set: QScrollArea requires that
        // order to show the widget. The scroll area then owns it.
        scroll->setWidget(content);
        column->addWidget(scroll, 1);
    }
};

} // namespace

std::optional<ViewerMeasurementDetails> viewerMeasurementDetailsFor(
    const MeasurementDocument &document, int lineIndex, bool showMeasurementUnits)
{
    // A negative index or one past the end gives no details; for three lines, 0 to 2 are valid.
    if (lineIndex < 0 || lineIndex >= document.lines.size())
        return std::nullopt;
    const MeasurementLine &line = document.lines[lineIndex];
    // The placeholder stays in place when no layer has the line's layerId, so the panel always has
    // a name for the "Sloj" row.
    SketchLayer layer {
        .id = QStringLiteral("unknown"), .name = QStringLiteral("Neznan sloj"), .color = SketchLineColor::teal
    };
    // The first layer with a matching id wins. It is copied, like the line, so the result does not
    // point into the document.
    for (const SketchLayer &candidate : document.layers) {
        if (candidate.id == line.layerId) {
            layer = candidate;
            break;
        }
    }
    return ViewerMeasurementDetails { line, showMeasurementUnits, layer, document.updatedAt };
}

// The panel is returned without a parent: the caller owns it until it puts it into a layout or
// under another widget.
QWidget *createViewerMeasurementDetailsPanel(const ViewerMeasurementDetails &details, std::function<void()> onClose)
{
    return new MeasurementDetailsPanel(details, std::move(onClose));
}

ViewerModalDialog *createViewerMeasurementDetailsDialog(const ViewerMeasurementDetails &details, QWidget *parent)
{
    auto *box = new QWidget;
    // The height is fixed, so longer content scrolls inside the panel instead of making the dialog
    // taller.
    box->setFixedHeight(310);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // The dialog is created around a box that is still empty, because the panel's close callback
    // needs the dialog's pointer; the panel is added to the box's layout afterwards.
    auto *dialog = new ViewerModalDialog({ .title = QStringLiteral("Podrobnosti meritve"),
                                             .icon = viewer_editor_glyph::ruler,
                                             .body = box,
                                             .maxWidth = 500 },
        parent);
    dialog->setObjectName(QStringLiteral("viewer-measurement-details-dialog"));
    // Closing by reject() also deletes the dialog, so callers must not use a plain pointer to it
    // after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    layout->addWidget(createViewerMeasurementDetailsPanel(details, [dialog] { dialog->reject(); }));
    return dialog;
}
