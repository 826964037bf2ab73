#pragma once

#include <QList>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <array>

class QPainter;

// The application's emblem, its letter and the lockup of the emblem with the word mark. UI thread.

// A closed polygon measured along its length from its first vertex, for outlines that draw themselves.
class ViewerOutlinePath
{
public:
    explicit ViewerOutlinePath(QList<QPointF> vertices);

    const QList<QPointF> &vertices() const { return m_vertices; }
    double length() const { return m_length; }
    // The whole closed outline.
    QPainterPath path() const;
    // The first `fraction` (clamped to 0..1) of the length, from the first vertex; the whole outline, closed,
    // at 1.
    QPainterPath partial(double fraction) const;
    // The point at `fraction` (clamped to 0..1) of the length.
    QPointF pointAt(double fraction) const;

private:
    QList<QPointF> m_vertices;
    QList<double> m_distances; // from the first vertex to each vertex, then to the first again
    double m_length = 0;
};

// The product's initial letter, the Z, as one closed outline with five nodes: N1, N2, N4 and N5 at its
// corners (top left, top right, bottom right, bottom left) and N3 at its outermost point on the right,
// the tip where the top bar turns into the diagonal. The outline starts at N5 and passes N1, N2, N3 and
// N4 in this order before it closes.
class ViewerBrandLetter
{
public:
    enum Node { n1, n2, n3, n4, n5 };

    // Where the letter lies in the emblem, in fractions of the emblem's side.
    static QRectF emblemRegion() { return { 0.2, 0.18, 0.62, 0.66 }; }

    // The outline with the letter's bounding box stretched to `region`.
    static ViewerOutlinePath outlineIn(const QRectF &region);
    // The nodes N1 … N5 (index by `Node`) with the letter stretched to `region`.
    static std::array<QPointF, 5> nodesIn(const QRectF &region);
};

// The emblem: the letter's outline in a warm-to-indigo gradient with five round nodes, drawn in the
// top-left square of its area (the shorter side). Static: painted once per size into its own cache.
// Screen readers see an image labelled "Zorvel Viewer".
class ViewerBrandMark : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerBrandMark(double size, QWidget *parent = nullptr);

    double markSize() const { return m_size; }
    QSize sizeHint() const override;

    // Paints the emblem into the top-left square of `area`'s shorter side, at `area`'s top-left corner.
    static void paint(QPainter &painter, const QRectF &area);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_size;
    QPixmap m_cache;
};

// The emblem at 38 (key "viewer-brand-mark") beside the word mark "ZORVEL" over "VIEWER" and a short
// gradient line. From 180 wide up it shows both, its content as narrow as it needs and placed by the
// content alignment; below 180 only the emblem. The texts are painted, so screen readers see one
// element labelled "Zorvel Viewer". Its object name is the caller's ("viewer-brand-lockup" in the top bar).
class ViewerBrandLockup : public QWidget
{
    Q_OBJECT

public:
    static constexpr double wordMarkFromWidth = 180;
    static constexpr double emblemSize = 38;

    explicit ViewerBrandLockup(QWidget *parent = nullptr);

    // Whether the word mark shows at the current width.
    bool showsWordMark() const;
    // The width of the emblem, the gap and the word mark.
    double naturalWidth() const;
    // Where the content lies across the width: −1 at the start (the default), 0 centred, 1 at the end.
    void setContentAlignment(double horizontal);
    double contentAlignment() const { return m_alignment; }
    ViewerBrandMark *mark() const { return m_mark; }

    // At least 180 wide, so that a layout shows the word mark unless it must squeeze the lockup.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    QPointF contentOrigin() const;

    ViewerBrandMark *m_mark;
    double m_alignment = -1;
};
