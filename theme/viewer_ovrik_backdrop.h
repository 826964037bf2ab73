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
    // The light gradient under the grid, painted line by line (horizontal lines only when asked).
    static void paintGridLines(QPainter &painter, const QRectF &area, bool horizontal = true);
    // The same pixels as paintGridLines over the whole of `size`, built from one painted row.
    static QImage paintGrid(const QSize &size);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    static QPen gridPen(const QRectF &area, bool major);
    void paintLight(QPainter &painter) const;
    void paintDark(QPainter &painter) const;
    void syncLayerName();

    QWidget *m_layer = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_child;
    mutable QImage m_grid; // paintGrid of the current size
};
