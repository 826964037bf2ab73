#include "theme/viewer_ovrik_backdrop.h"

#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <cmath>

namespace {

using C = ViewerOvrikColors;

// The grid's strokes: a left-to-right gradient across the whole area, ink to paper.
constexpr QColor majorLineStart = pelvarArgb(0x1B302F34);
constexpr QColor majorLineEnd = pelvarArgb(0x22FFFDF8);
constexpr QColor minorLineStart = pelvarArgb(0x11302F34);
constexpr QColor minorLineEnd = pelvarArgb(0x16FFFDF8);
constexpr double majorLineWidth = 0.9;
constexpr double minorLineWidth = 0.65;

// An amber glow: a circle of `diameter` whose top-left corner is at `topLeft`.
void paintGlow(QPainter &painter, const QPointF &topLeft, double diameter, double opacity)
{
    const double radius = diameter / 2;
    const QPointF centre = topLeft + QPointF(radius, radius);
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0, withOpacity(C::amber, opacity));
    gradient.setColorAt(0.5, withOpacity(C::amber, 0.22 * opacity));
    gradient.setColorAt(1, withOpacity(C::amber, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
}

} // namespace

ViewerOvrikBackdrop::ViewerOvrikBackdrop(QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_layer(new QWidget(this))
{
    setObjectName(QStringLiteral("viewer-ovrik-backdrop"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_layer);
    m_layout = new QVBoxLayout(m_layer);
    m_layout->setContentsMargins(0, 0, 0, 0);
    syncLayerName();
    setChild(child);
}

void ViewerOvrikBackdrop::setChild(QWidget *child)
{
    if (child == m_child)
        return;
    delete m_child.data();
    m_child = child;
    if (child)
        m_layout->addWidget(child);
}

QList<double> ViewerOvrikBackdrop::gridLines(double length)
{
    QList<double> lines;
    for (int i = 0; i * gridSpacing <= length; ++i)
        lines.append(i * gridSpacing);
    return lines;
}

bool ViewerOvrikBackdrop::isMajorGridLine(double position)
{
    return std::lround(position / gridSpacing) % gridMajorEvery == 0;
}

void ViewerOvrikBackdrop::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (ViewerOvrikColors::isDark(viewerOvrikTheme()))
        paintDark(painter);
    else
        paintLight(painter);
}

void ViewerOvrikBackdrop::paintLight(QPainter &painter) const
{
    const QRectF area = rect();
    painter.fillRect(area, C::linen);

    QLinearGradient warmth(area.topLeft(), area.topRight());
    warmth.setColorAt(0, C::linen);
    warmth.setColorAt(0.4, C::sand);
    warmth.setColorAt(0.72, C::clay);
    warmth.setColorAt(0.9, C::pebble);
    warmth.setColorAt(1, C::stone);
    painter.fillRect(area, warmth);

    auto stroke = [&](bool major) {
        QLinearGradient gradient(area.topLeft(), area.topRight());
        gradient.setColorAt(0, major ? majorLineStart : minorLineStart);
        gradient.setColorAt(1, major ? majorLineEnd : minorLineEnd);
        return QPen(QBrush(gradient), major ? majorLineWidth : minorLineWidth);
    };
    const QPen major = stroke(true);
    const QPen minor = stroke(false);
    for (double x : gridLines(area.width())) {
        painter.setPen(isMajorGridLine(x) ? major : minor);
        painter.drawLine(QPointF(x, 0), QPointF(x, area.height()));
    }
    for (double y : gridLines(area.height())) {
        painter.setPen(isMajorGridLine(y) ? major : minor);
        painter.drawLine(QPointF(0, y), QPointF(area.width(), y));
    }

    // 430 across, 110 beyond the right edge and 150 beyond the bottom; 380 across, 120 from the left
    // and 170 above the top.
    paintGlow(painter, QPointF(area.width() + 110 - 430, area.height() + 150 - 430), 430, 0.52);
    paintGlow(painter, QPointF(120, -170), 380, 0.1);
}

void ViewerOvrikBackdrop::paintDark(QPainter &painter) const
{
    const QRectF area = rect();
    painter.fillRect(area, C::ink);
    // From alignment (−0.9, −1) to (0.95, 1).
    auto at = [&](double x, double y) {
        return QPointF(area.left() + (x + 1) / 2 * area.width(), area.top() + (y + 1) / 2 * area.height());
    };
    QLinearGradient gradient(at(-0.9, -1.0), at(0.95, 1.0));
    gradient.setColorAt(0, C::ink);
    gradient.setColorAt(0.5, C::slate);
    gradient.setColorAt(1, C::stone);
    painter.fillRect(area, gradient);
}

void ViewerOvrikBackdrop::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange) {
        syncLayerName();
        update();
    }
}

void ViewerOvrikBackdrop::syncLayerName()
{
    m_layer->setObjectName(
        ViewerOvrikColors::isDark(viewerOvrikTheme()) ? QString() : QStringLiteral("viewer-ovrik-warm-amber-backdrop"));
}
