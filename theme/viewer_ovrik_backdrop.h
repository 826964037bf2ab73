#pragma once

#include <QImage>
#include <QPen>
#include <QPointer>
#include <QWidget>

class QPainter;
class QVBoxLayout;

// What lies under the whole application: in the light theme a warm horizontal gradient with a fine
// 32-pixel grid and two amber glows, in the dark theme a dark diagonal gradient. Its object name is
// "viewer-ovrik-backdrop"; in the light theme the layer holding the child is
// "viewer-ovrik-warm-amber-backdrop". The backdrop paints only when Qt asks it to. UI thread.
class ViewerOvrikBackdrop : public QWidget
{
    Q_OBJECT

public:
    static constexpr double gridSpacing = 32;
    static constexpr int gridMajorEvery = 4;

    explicit ViewerOvrikBackdrop(QWidget *child = nullptr, QWidget *parent = nullptr);

    // The application's content, filling the backdrop; the backdrop takes ownership and deletes the
    // previous child. Without one the backdrop is empty.
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }

    // The positions of the grid's lines along one side of `length`: 0, 32, … up to and including the length.
    static QList<double> gridLines(double length);
    // Every fourth line, from the first, is a major line.
    static bool isMajorGridLine(double position);
    // The light gradient under the grid, painted line by line (horizontal lines only when asked). With
    // `within`, only the lines that can touch it are stroked: the painter is clipped to it.
    static void paintGridLines(
        QPainter &painter, const QRectF &area, bool horizontal = true, const QRectF &within = QRectF());
    // What the grid of one size is assembled from: its painted row (gradient and vertical lines) and a
    // strip of rows around a major and around a minor horizontal line.
    struct GridParts
    {
        QSize size;
        QImage row;
        QImage majorStrip;
        QImage minorStrip;
    };
    static GridParts gridParts(const QSize &size);
    // The same pixels as paintGridLines over the whole of the parts' size at the painter's origin, copied
    // from the parts (lines the edges cut are painted in place). The painter must be unscaled.
    static void drawGrid(QPainter &painter, const GridParts &parts);
    // drawGrid into an image of `size`.
    static QImage paintGrid(const QSize &size);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    static QPen gridPen(const QRectF &area, bool major);
    void paintLight(QPainter &painter, const QRect &exposed) const;
    void paintDark(QPainter &painter) const;
    void syncLayerName();

    QWidget *m_layer = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_child;
    mutable GridParts m_grid; // the parts of the current size
};
