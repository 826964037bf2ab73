#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class ViewerPerspectiveEditorState;

// The photo area of the perspective editor (key "perspective-corner-surface"): the photo or the
// rendered preview, the sketch, the plane or the marked edge, the badge, the magnifier, the toggle
// pill and, while the editor is busy, a progress layer that blocks everything beneath it. Presses,
// drags and arrow keys go to the editor state's rules; the canvas keeps no state of its own besides
// its scaled pictures. UI thread.
class ViewerPerspectiveCanvas : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLoupeSize = 132;

    explicit ViewerPerspectiveCanvas(ViewerPerspectiveEditorState *state, QWidget *parent = nullptr);

    // Reads the state again: the pill's buttons, the progress layer, then a repaint.
    void refresh();

    // The magnifier's box in canvas coordinates: the top right corner, or the next corner of the canvas
    // that leaves the magnified point in view.
    QRectF loupeRect() const;
    QWidget *progressLayer() const { return m_progress; }

    QSize sizeHint() const override { return { 900, 640 }; }
    QSize minimumSizeHint() const override { return { 160, 120 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // The picture scaled to `rect` in device pixels; scaled again only when the size or the picture changes.
    const QPixmap &scaledPicture(const QImage &source, const QRectF &rect);
    const QImage &previewImage();
    void paintPicture(QPainter &painter, const QRectF &rect);
    void paintPlane(QPainter &painter, const QRectF &rect) const;
    void paintEdgeGuide(QPainter &painter, const QRectF &rect) const;
    void paintBadge(QPainter &painter) const;
    void paintLoupe(QPainter &painter) const;
    void layoutChildren();

    QPointer<ViewerPerspectiveEditorState> m_state;
    QWidget *m_pill = nullptr;
    QPushButton *m_first = nullptr;
    QPushButton *m_second = nullptr;
    QWidget *m_progress = nullptr;
    QLabel *m_progressText = nullptr;

    std::optional<QPointF> m_pressPosition;
    bool m_dragStarted = false;

    qint64 m_scaledSourceKey = 0;
    QSize m_scaledSize;
    QPixmap m_scaled;
    const char *m_previewBytes = nullptr;
    qsizetype m_previewLength = 0;
    QImage m_previewImage;
};
