/*
 * Paints the application's background and keeps its content in a layer above it. Each paint event
 * reads the theme and takes the dark or the light path. The light path reaches the same picture in
 * two ways: on an unscaled painter it copies pieces cached for the current size, otherwise it
 * strokes the lines one by one. Both take line positions, rank and pens from the same helpers, so
 * a change there reaches both. A style change renames the layer and queues a repaint.
 */
#include "theme/viewer_ovrik_backdrop.h"

#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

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
    // The glow falls off quickly, then trails out: an opacity of 0.52 is down to about 0.114 at
    // half the radius and 0 at the rim.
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
    // Qt does not erase the background before paintEvent, so both paint paths have to cover the
    // exposed area themselves.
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
    // Without the early return, passing the current child again would delete the widget about to
    // be added. The QPointer is null if the child was destroyed elsewhere, and deleting null does
    // nothing.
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

void ViewerOvrikBackdrop::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (ViewerOvrikColors::isDark(viewerOvrikTheme()))
        paintDark(painter);
    else
        paintLight(painter, event->rect());
}

void ViewerOvrikBackdrop::paintLight(QPainter &painter, const QRect &exposed) const
{
    const QRectF area = rect();
    const QPaintDevice *device = painter.device();
    // The cached pieces are copied pixel for pixel, so they fit only a target with one device
    // pixel per unit and no transform.
    if (device && device->devicePixelRatioF() == 1.0 && painter.worldTransform().isIdentity() && width() > 0
        && height() > 0) {
        // A fresh GridParts has an invalid size, so the first paint builds the parts; later ones
        // rebuild them only after a resize.
        if (m_grid.size != size())
            m_grid = gridParts(size());
        drawGrid(painter, m_grid);
    } else {
        paintGridLines(painter, area, true, exposed);
    }

    // 430 across, 110 beyond the right edge and 150 beyond the bottom; 380 across, 120 from the left
    // and 170 above the top.
    paintGlow(painter, QPointF(area.width() + 110 - 430, area.height() + 150 - 430), 430, 0.52);
    paintGlow(painter, QPointF(120, -170), 380, 0.1);
}

namespace {

// A major line centred on y = 2 covers 1.55 to 2.45 and touches rows 1 and 2, leaving rows 0 and 3
// as plain margin. A thicker pen could need more rows.
constexpr int stripRows = 4;
constexpr int lineRow = stripRows / 2;

} // namespace

ViewerOvrikBackdrop::GridParts ViewerOvrikBackdrop::gridParts(const QSize &size)
{
    // The gradient and the vertical lines change along x only: one row painted is every row. A
    // horizontal line touches the same rows around it wherever it lies (every position is a whole
    // pixel), so each kind is painted once into a strip and copied to its places.
    const QRectF area(QPointF(0, 0), QSizeF(size));
    const auto painted = [&](int rows, const std::function<void(QPainter &)> &paint) {
        QImage image(size.width(), rows, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter);
        return image;
    };
    GridParts parts;
    parts.size = size;
    // The area keeps its full height; what lies below the single row is cut off. Horizontal lines
    // are left out because the one at 0 would tint this row, which is repeated down the whole
    // height.
    parts.row = painted(1, [&](QPainter &painter) { paintGridLines(painter, area, false); });
    const auto strip = [&](bool major) {
        return painted(stripRows, [&](QPainter &painter) {
            for (int y = 0; y < stripRows; ++y)
                painter.drawImage(0, y, parts.row);
            // The line is translucent, so the background rows have to be there first;
            // paintGridLines also puts horizontals over verticals.
            painter.setPen(gridPen(area, major));
            painter.drawLine(QPointF(0, lineRow), QPointF(area.width(), lineRow));
        });
    };
    parts.majorStrip = strip(true);
    parts.minorStrip = strip(false);
    return parts;
}

void ViewerOvrikBackdrop::drawGrid(QPainter &painter, const GridParts &parts)
{
    const QSize size = parts.size;
    if (size.isEmpty() || parts.row.isNull())
        return;
    const QRectF area(QPointF(0, 0), QSizeF(size));
    painter.save();
    // The parts are opaque: copied as they are, straight into the target (no full-size image between).
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size), QBrush(parts.row));
    QList<double> edgeLines;
    for (double position : gridLines(area.height())) {
        // With a height of 97, the line at 32 is copied to rows 30 to 33. The one at 0 would start
        // at row −2 and the one at 96 would need row 97, so both become edge lines.
        const int top = int(position) - lineRow;
        // A line the edge cuts rasterizes a little differently: it is painted in place.
        if (top < 0 || top + stripRows > size.height()) {
            edgeLines.append(position);
            continue;
        }
        painter.drawImage(0, top, isMajorGridLine(position) ? parts.majorStrip : parts.minorStrip);
    }
    // Edge lines have to blend: in Source mode their translucent colour would replace the
    // background instead of tinting it.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    for (double position : std::as_const(edgeLines)) {
        painter.setPen(gridPen(area, isMajorGridLine(position)));
        painter.drawLine(QPointF(0, position), QPointF(area.width(), position));
    }
    painter.restore();
}

QImage ViewerOvrikBackdrop::paintGrid(const QSize &size)
{
    // The pixels start uninitialised; drawGrid's row fill overwrites them all before a line is
    // blended in.
    QImage grid(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&grid);
    drawGrid(painter, gridParts(size));
    return grid;
}

QPen ViewerOvrikBackdrop::gridPen(const QRectF &area, bool major)
{
    // The colour depends on x across the whole area, so callers pass the full area even for a
    // single line; a narrower one would shift the colours.
    QLinearGradient gradient(area.topLeft(), area.topRight());
    gradient.setColorAt(0, major ? majorLineStart : minorLineStart);
    gradient.setColorAt(1, major ? majorLineEnd : minorLineEnd);
    return QPen(QBrush(gradient), major ? majorLineWidth : minorLineWidth);
}

void ViewerOvrikBackdrop::paintGridLines(QPainter &painter, const QRectF &area, bool horizontal, const QRectF &within)
{
    painter.fillRect(area, C::linen);

    QLinearGradient warmth(area.topLeft(), area.topRight());
    warmth.setColorAt(0, C::linen);
    warmth.setColorAt(0.4, C::sand);
    warmth.setColorAt(0.72, C::clay);
    warmth.setColorAt(0.9, C::pebble);
    warmth.setColorAt(1, C::stone);
    painter.fillRect(area, warmth);

    // A line's ink reaches less than its width and a pixel of smoothing beyond its position.
    const double reach = majorLineWidth + 1;
    const auto touches = [&](double position, double from, double to) {
        // An exposed span of 98 to 130 skips the line at 96, which reaches 97.9, and strokes the
        // one at 128. An empty `within` lets all lines through.
        return within.isEmpty() || (position + reach >= from && position - reach <= to);
    };
    const QPen major = gridPen(area, true);
    const QPen minor = gridPen(area, false);
    for (double x : gridLines(area.width())) {
        if (!touches(x, within.left(), within.right()))
            continue;
        painter.setPen(isMajorGridLine(x) ? major : minor);
        painter.drawLine(QPointF(x, 0), QPointF(x, area.height()));
    }
    if (!horizontal)
        return;
    for (double y : gridLines(area.height())) {
        if (!touches(y, within.top(), within.bottom()))
            continue;
        painter.setPen(isMajorGridLine(y) ? major : minor);
        painter.drawLine(QPointF(0, y), QPointF(area.width(), y));
    }
}

void ViewerOvrikBackdrop::paintDark(QPainter &painter) const
{
    const QRectF area = rect();
    painter.fillRect(area, C::ink);
    // From alignment (−0.9, −1) to (0.95, 1).
    auto at = [&](double x, double y) {
        return QPointF(area.left() + (x + 1) / 2 * area.width(), area.top() + (y + 1) / 2 * area.height());
    };
    // In an area of 1000 by 800 this runs from (50, 0) to (975, 800).
    QLinearGradient gradient(at(-0.9, -1.0), at(0.95, 1.0));
    gradient.setColorAt(0, C::ink);
    gradient.setColorAt(0.5, C::slate);
    gradient.setColorAt(1, C::stone);
    painter.fillRect(area, gradient);
}

void ViewerOvrikBackdrop::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // After construction, the layer's name follows the theme only through this event; paintEvent
    // reads the theme afresh each time.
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
