#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>

// The canvas's minimap (objectName "viewer-minimap"): the photo small, turned like the canvas, with
// the visible part of the canvas framed in the accent colour. Pressing or dragging on it centres the
// canvas on that point. Fits 180 × 130 and 22 % of the visible canvas each side, keeping the canvas's
// proportions. UI thread only.
class ViewerMiniMap : public QWidget
{
    Q_OBJECT

public:
    using Navigate = std::function<void(QPointF canvasPoint)>;

    explicit ViewerMiniMap(Navigate navigate, QWidget *parent = nullptr);

    // The minimap's exact size for a canvas size shown in a view of `viewSize` (its widget size is that,
    // rounded up).
    static QSizeF sizeFor(QSizeF canvasSize, QSizeF viewSize);

    // The photo as the canvas shows it before rotation; `displaySize` is the box it fills.
    void setPhoto(const QImage &photo, QSizeF displaySize);
    void setView(QSizeF canvasSize, QSizeF viewSize, int quarterTurns, const QRectF &visibleCanvasRect);
    void setAccentColor(const QColor &color);

    QSizeF exactSize() const { return m_exactSize; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void navigateTo(QPointF position);
    void paintVisibleRect(QPainter &painter, const QRectF &box) const;

    Navigate m_navigate;
    QImage m_photo;
    QSizeF m_displaySize;
    QSizeF m_canvasSize;
    QSizeF m_viewSize;
    QSizeF m_exactSize;
    int m_quarterTurns = 0;
    QRectF m_visibleCanvasRect;
    QColor m_accentColor;
};
