/*
 * Supplies an icon, a text clamped to a number of lines and a caption above a selectable value.
 * The clamped text paints itself: its height and its painting both go through visibleLines() and
 * lineHeight(), so the room asked for at a width matches the lines drawn there. The row is made of
 * ordinary labels, coloured through style sheets from the theme.
 */
#include "src/info/viewer_info_widgets.h"

#include "theme/viewer_clamped_text.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"

#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

ViewerInfoGlyph::ViewerInfoGlyph(char32_t codePoint, int size, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_codePoint(codePoint)
    , m_color(std::move(color))
{
    setFixedSize(size, size);
    // Clicks pass through to the widget beneath, so a glyph laid over a clickable widget does not
    // swallow them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ViewerInfoGlyph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintViewerMaterialGlyph(painter, QRectF(rect()), m_codePoint, m_color);
}

ViewerInfoClampedText::ViewerInfoClampedText(const QString &text, PelvarTextStyle style, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_style(std::move(style))
    , m_maxLines(maxLines)
{
    setFont(m_style.font());
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

int ViewerInfoClampedText::lineHeight() const
{
    // The style's height is rounded up and never falls below the font's own, so lines do not
    // overlap: 19.2 gives 20, but a font 22 high gives 22.
    return std::max(int(std::ceil(m_style.lineHeight())), QFontMetrics(font()).height());
}

QStringList ViewerInfoClampedText::visibleLines(int width) const
{
    return viewerClampedTextLines(m_text, font(), width, m_maxLines);
}

int ViewerInfoClampedText::heightForWidth(int width) const
{
    // An empty text still takes one line of height. Three visible lines of 20 give 60.
    return int(std::max<qsizetype>(1, visibleLines(width).size())) * lineHeight();
}

QSize ViewerInfoClampedText::sizeHint() const
{
    // A short text asks for its width on one line. One that would run to 900 asks for 400 and the
    // height it has when wrapped there.
    const int width = std::min(QFontMetrics(font()).horizontalAdvance(m_text), 400);
    return { width, heightForWidth(std::max(1, width)) };
}

QSize ViewerInfoClampedText::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout make the text narrower than its hint, down to one line of
    // height.
    return { 0, lineHeight() };
}

void ViewerInfoClampedText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(m_style.color);
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    // Centres the glyphs in the line. With a line height of 20, an ascent of 12 and a descent of
    // 4, the first baseline is at (20 - 16) / 2 + 12 = 14 and the second at 34.
    const double baseline = (lineHeight() - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    const QStringList lines = visibleLines(width());
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(0, i * lineHeight() + baseline), lines[i]);
}

PelvarTextStyle viewerInfoLabelStyle()
{
    const PelvarThemeData &theme = viewerOvrikTheme();
    PelvarTextStyle style = theme.textTheme.labelSmall.value_or(PelvarTextStyle { .fontSize = 11 });
    // A theme may leave the muted colour unset; the normal text colour then stands in for it.
    const QColor muted = theme.colorScheme.onSurfaceVariant.isValid() ? theme.colorScheme.onSurfaceVariant
                                                                      : theme.colorScheme.onSurface;
    return style.withColor(muted);
}

namespace {

QString colorSheet(const QColor &color)
{
    // The form with alpha keeps a translucent theme colour translucent in the style sheet.
    return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb));
}

} // namespace

ViewerInfoRow::ViewerInfoRow(
    const QString &label, const QString &value, const QString &valueKey, const QFont &valueFont, QWidget *parent)
    : QWidget(parent)
{
    const PelvarThemeData &theme = viewerOvrikTheme();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    const PelvarTextStyle labelStyle = viewerInfoLabelStyle();
    m_label = new QLabel(label);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(labelStyle.font());
    m_label->setStyleSheet(colorSheet(labelStyle.color));
    m_label->setWordWrap(true);
    layout->addWidget(m_label);

    m_value = new QLabel(value);
    // Names may contain markup characters; as plain text, "<b>" is shown as typed and not read as
    // formatting.
    m_value->setTextFormat(Qt::PlainText);
    m_value->setWordWrap(true);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_value->setCursor(Qt::IBeamCursor);
    m_value->setFont(valueFont);
    m_value->setStyleSheet(colorSheet(theme.colorScheme.onSurface));
    if (!valueKey.isEmpty())
        m_value->setObjectName(valueKey);
    layout->addWidget(m_value);
}
