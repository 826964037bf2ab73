/*
 * Draws a scaled-down photo with a frame around the part in view, and turns presses and drags on
 * it into canvas positions for the navigate callback. The map never moves the view itself: its
 * frame changes only when setView brings a new visible rectangle. Painting and navigation both
 * rely on the exact size that setView computes, and each setter skips the repaint when nothing has
 * changed.
 */
#include "src/editor/viewer_mini_map.h"

#include "src/editor/editor_support.h"
#include "src/editor/viewer_canvas_geometry.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using editor_support::withAlpha;

namespace {

constexpr double kMaxWidth = 180;
constexpr double kMaxHeight = 130;
// In a small view the map keeps to this share of each of its sides, so that it never hides much of the photo.
constexpr double kMaxShare = 0.22;
// The first byte is the alpha, 221 of 255; the colour has to be read with QColor::fromRgba, since
// the plain QRgb constructor ignores it.
constexpr QRgb kBackground = 0xDD0A0F12;
constexpr double kOuterCornerRadius = 7;
constexpr double kInnerCornerRadius = 6;
constexpr double kBorderOpacity = 0.7;

} // namespace

ViewerMiniMap::ViewerMiniMap(Navigate navigate, QWidget *parent)
    : QWidget(parent)
    , m_navigate(std::move(navigate))
{
    setObjectName(QStringLiteral("viewer-minimap"));
    setAccessibleName(QStringLiteral("Photograph minimap"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(withAlpha(Qt::black, 0.54));
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);
}

// The smaller factor keeps the canvas proportions within both limits. A 4000 x 3000 canvas in a
// 1000 x 800 view is limited by 130, giving about 173.3 x 130; in a 500 x 400 view it is limited
// by the share, giving 110 x 82.5. The negated comparisons also reject NaN.
QSizeF ViewerMiniMap::sizeFor(QSizeF canvasSize, QSizeF viewSize)
{
    if (!(canvasSize.width() > 0) || !(canvasSize.height() > 0) || !(viewSize.width() > 0)
        || !(viewSize.height() > 0))
        return {};
    const double width = std::min(kMaxWidth, kMaxShare * viewSize.width());
    const double height = std::min(kMaxHeight, kMaxShare * viewSize.height());
    return canvasSize * std::min(width / canvasSize.width(), height / canvasSize.height());
}

void ViewerMiniMap::setPhoto(const QImage &photo, QSizeF displaySize)
{
    // The canvas passes its photo again on every change of its parameters.
    if (photo.cacheKey() == m_photo.cacheKey() && photo.isNull() == m_photo.isNull() && displaySize == m_displaySize)
        return;
    m_photo = photo;
    m_displaySize = displaySize;
    update();
}

void ViewerMiniMap::setView(QSizeF canvasSize, QSizeF viewSize, int quarterTurns, const QRectF &visibleCanvasRect)
{
    if (canvasSize != m_canvasSize || viewSize != m_viewSize) {
        m_canvasSize = canvasSize;
        m_viewSize = viewSize;
        m_exactSize = sizeFor(canvasSize, viewSize);
        // Widget sizes are whole pixels, so 173.3 becomes 174; drawing and navigation go on using
        // the exact size.
        resize(int(std::ceil(m_exactSize.width())), int(std::ceil(m_exactSize.height())));
    } else if (quarterTurns == m_quarterTurns && visibleCanvasRect == m_visibleCanvasRect)
        return;
    m_quarterTurns = quarterTurns;
    m_visibleCanvasRect = visibleCanvasRect;
    update();
}

void ViewerMiniMap::setAccentColor(const QColor &color)
{
    if (color == m_accentColor)
        return;
    m_accentColor = color;
    update();
}

void ViewerMiniMap::paintEvent(QPaintEvent *)
{
    if (m_exactSize.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF outer(QPointF(0, 0), m_exactSize);
    QPainterPath outerPath;
    outerPath.addRoundedRect(outer, kOuterCornerRadius, kOuterCornerRadius);
    painter.fillPath(outerPath, QColor::fromRgba(kBackground));

    // The border is 1 px wide; the content lies inside it.
    const QRectF inner = outer.adjusted(1, 1, -1, -1);
    // The clip to the rounded inside holds only until the matching restore, so it does not cut the
    // border drawn last.
    painter.save();
    QPainterPath innerPath;
    innerPath.addRoundedRect(inner, kInnerCornerRadius, kInnerCornerRadius);
    painter.setClipPath(innerPath);
    if (!m_photo.isNull() && !m_displaySize.isEmpty() && !m_canvasSize.isEmpty()) {
        painter.save();
        // Qt applies the leftmost transform first: the photo is turned onto the canvas, scaled to
        // the inner box, then moved past the border. The final true combines this with the
        // painter's current transform instead of replacing it.
        painter.setTransform(viewerSourceToCanvas(m_displaySize, m_quarterTurns)
                * QTransform::fromScale(inner.width() / m_canvasSize.width(), inner.height() / m_canvasSize.height())
                * QTransform::fromTranslate(inner.left(), inner.top()),
            true);
        painter.drawImage(QRectF(QPointF(0, 0), m_displaySize), m_photo);
        painter.restore();
    }
    paintVisibleRect(painter, inner);
    painter.restore();

    painter.setPen(QPen(withAlpha(Qt::white, kBorderOpacity), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), kOuterCornerRadius, kOuterCornerRadius);
}

void ViewerMiniMap::paintVisibleRect(QPainter &painter, const QRectF &box) const
{
    const QRectF &visible = m_visibleCanvasRect;
    if (!(m_canvasSize.width() > 0) || !(m_canvasSize.height() > 0) || visible.left() >= visible.right()
        || visible.top() >= visible.bottom())
        return;
    // Canvas units are scaled to the inner box. A rectangle reaching beyond the canvas is cut by
    // the clip that paintEvent has set.
    const double sx = box.width() / m_canvasSize.width();
    const double sy = box.height() / m_canvasSize.height();
    const QRectF scaled(
        box.left() + visible.left() * sx, box.top() + visible.top() * sy, visible.width() * sx, visible.height() * sy);
    painter.fillRect(scaled, withAlpha(m_accentColor, 0.2));
    painter.setPen(QPen(m_accentColor, 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 px wide, so an inset of 1 keeps the frame inside the filled area.
    painter.drawRect(scaled.adjusted(1, 1, -1, -1));
}

void ViewerMiniMap::mousePressEvent(QMouseEvent *event)
{
    navigateTo(event->position());
    event->accept();
}

void ViewerMiniMap::mouseMoveEvent(QMouseEvent *event)
{
    // Moves without a pressed button do not navigate; they are still accepted, so they do not
    // reach the parent.
    if (event->buttons() != Qt::NoButton)
        navigateTo(event->position());
    event->accept();
}

void ViewerMiniMap::navigateTo(QPointF position)
{
    if (!m_navigate || m_exactSize.isEmpty())
        return;
    // The fraction of the map becomes the same fraction of the canvas: the middle of the map gives
    // (2000, 1500) on a 4000 x 3000 canvas. A drag that leaves the map yields positions outside
    // the canvas, which are passed on unclamped.
    m_navigate(QPointF(position.x() / m_exactSize.width() * m_canvasSize.width(),
        position.y() / m_exactSize.height() * m_canvasSize.height()));
}
