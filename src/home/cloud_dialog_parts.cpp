/*
 * Small building blocks for the cloud dialogs: labels and a divider set up from stock widgets, and
 * two widgets that paint themselves, a round badge and a pill with glyph, label and count. The
 * pill measures its text in sizeHint and draws it in paintEvent with the same fonts and spacing
 * constants, so the two must be changed together.
 */
#include "src/home/cloud_dialog_parts.h"

#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"

#include <QFontMetrics>
#include <QPainter>

QLabel *cloudGlyphLabel(char32_t glyph, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(viewerMaterialIcon(glyph, color, color).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

QWidget *cloudDivider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain widget fills itself with its palette's Window colour only when this is on; without
    // it the line would not show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, viewerOvrikTheme().colorScheme.outlineVariant);
    line->setPalette(palette);
    return line;
}

QLabel *cloudBodyText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

CloudRoundBadge::CloudRoundBadge(const QString &text, QColor fill, QColor textColor, int diameter, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_fill(fill)
    , m_textColor(textColor)
{
    // Equal sides make the ellipse drawn in paintEvent a circle.
    setFixedSize(diameter, diameter);
}

void CloudRoundBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawEllipse(QRectF(rect()));
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    painter.setFont(bold);
    // The pen was switched off to fill the disc without an outline; text is drawn with the pen, so
    // it has to be set again.
    painter.setPen(m_textColor);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

namespace {

constexpr int kPillHeight = 32;
constexpr int kPillGlyph = 18;
constexpr int kPillPadding = 12;
constexpr int kPillGap = 6;

QFont boldOf(QFont font)
{
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace

// m_text is joined from m_label and m_count, so both must be declared before it in the class,
// because members are initialised in the order of declaration.
CloudPillLabel::CloudPillLabel(
    char32_t glyph, const QString &label, int count, QColor fill, QColor foreground, QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_label(label + QStringLiteral(": "))
    , m_count(QString::number(count))
    , m_text(m_label + m_count)
    , m_fill(fill)
    , m_foreground(foreground)
{
    setAccessibleName(m_text);
    // Fixed in both directions, so a layout keeps the pill at its size hint and does not stretch
    // or squeeze it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The label is measured in the normal font and the count in bold, as they are painted. The
// constants add 12 + 18 + 6 + 12 = 48 pixels to the two text widths.
QSize CloudPillLabel::sizeHint() const
{
    const int width = kPillPadding + kPillGlyph + kPillGap + QFontMetrics(font()).horizontalAdvance(m_label)
        + QFontMetrics(boldOf(font())).horizontalAdvance(m_count) + kPillPadding;
    return { width, kPillHeight };
}

void CloudPillLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    const QRectF box(rect());
    // Half the height as radius gives fully round ends: 16 at a height of 32.
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    double x = kPillPadding;
    // Centred vertically: at a height of 32 the glyph starts at (32 - 18) / 2 = 7.
    paintViewerMaterialGlyph(
        painter, QRectF(x, (height() - kPillGlyph) / 2.0, kPillGlyph, kPillGlyph), m_glyph, m_foreground);
    // The text starts at 12 + 18 + 6 = 36.
    x += kPillGlyph + kPillGap;
    painter.setPen(m_foreground);
    painter.setFont(font());
    const int labelWidth = QFontMetrics(font()).horizontalAdvance(m_label);
    painter.drawText(QRectF(x, 0, labelWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
    painter.setFont(boldOf(font()));
    // The count's box runs to the right edge, padding included, so a small rounding difference in
    // its measured width does not clip the digits.
    painter.drawText(
        QRectF(x + labelWidth, 0, width() - x - labelWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, m_count);
}
