#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRegion>
#include <QWidget>

#include <utility>

class QTimer;

// The curve from a tree thumbnail (`start`) to a photo-link marker (`end`): a cubic Bézier that leaves
// and arrives horizontally, bent by sign(dx) × min(|dx| × 0.42, 220), cut where it enters the circle of
// `endRadius` around `end` (negative counts as 0). Empty when `start` lies within that circle.
QPainterPath photoLinkConnectorPath(QPointF end, QPointF start, double endRadius);

// What the connector paints besides its path's end points: the colour and the motion (0..1).
struct PhotoLinkConnectorLook
{
    QPointF start;
    QPointF end;
    double endRadius = 0;
    QColor color;
    double motion = 0;

    friend bool operator==(const PhotoLinkConnectorLook &, const PhotoLinkConnectorLook &) = default;
};

// Paints marching dashes along the path of a look: 4 long every 9, starting at 9φ − 9; each stroked in
// white at 0.65 (2.5 wide) under the colour at 0.85 (1.25 wide), round caps; a dot of radius 3 at the
// start. The path and the arc lengths along it are computed once, at construction.
class PhotoLinkConnectorPainter
{
public:
    explicit PhotoLinkConnectorPainter(PhotoLinkConnectorLook look);

    const PhotoLinkConnectorLook &look() const { return m_look; }
    // The same path at another motion value.
    PhotoLinkConnectorPainter withMotion(double motion) const;
    const QPainterPath &path() const { return m_path; }
    // The pixels `paint` may touch: a band along the path and the start dot, as wide as the halo and
    // its anti-aliasing.
    QRegion paintedRegion() const;
    void paint(QPainter &painter) const { paint(painter, QRectF()); }
    // Only the dashes (and the dot) that reach into `within`; all of them when it is null.
    void paint(QPainter &painter, const QRectF &within) const;
    // True when anything of the look differs from the previous painter's.
    bool shouldRepaint(const PhotoLinkConnectorPainter &previous) const { return !(m_look == previous.m_look); }

    // The arc-length ranges of the dashes along a contour of `length` at motion `phase`.
    static QList<std::pair<double, double>> dashRanges(double length, double phase);

private:
    // The part of the path between two arc lengths.
    QPainterPath piece(double from, double to) const;

    PhotoLinkConnectorLook m_look;
    QPainterPath m_path;
    QList<QPointF> m_corners;
    QList<double> m_arcLengths;
};

// The dashed connector layer (objectName "photo-link-hover-connector"): fills its parent, ignores the
// pointer, and repeats its motion (0 to 1 over 500 ms) while shown; under reduced motion the motion
// stops at 0. The dashes advance by whole logical pixels (9 steps a cycle at every scale), and a timer
// wakes the connector once for each step, never in between. Each step of the motion is drawn at device
// pixels into small pictures covering the band along the path, each drawn when a frame first needs it;
// the steps of a whole cycle are kept while the connector shows and its ends stay, up to a scale of
// about 3 (beyond, only the step shown: each step is drawn anew rather than hold a cycle of very large
// pictures). A frame copies them, and a step repaints only the pixels that differ from the step before
// it. Where it knows what the window painted under the band (the device pixels that a fresh repaint
// there covered whole, learnt whenever it paints over one), a step whose changed pixels are all known
// paints them opaquely from that picture, so nothing under the band repaints; a repaint it did not ask
// for, and the turn of each cycle, repaint the band over what lies under it again. UI thread.
class PhotoLinkConnector : public QWidget
{
    Q_OBJECT

public:
    PhotoLinkConnector(QPointF start, QPointF end, double endRadius, QColor color, QWidget *parent = nullptr);
    ~PhotoLinkConnector() override;

    const PhotoLinkConnectorPainter &painter() const { return m_painter; }
    // Moves the connector's ends; the motion goes on where it is.
    void setEnds(QPointF start, QPointF end, double endRadius);
    double motion() const { return m_painter.look().motion; }
    bool isMoving() const { return m_moving; }
    // Holds the motion at its present time; it goes on when the connector shows again, gets new ends or
    // reduced motion changes.
    void pauseMotion();
    // Moves the motion to `milliseconds` into its cycle (a held motion stays held there).
    void setMotionTime(int milliseconds);
    // What the connector may paint, in this widget's coordinates: within its own rectangle, only the
    // band along the path.
    QRegion paintedRegion() const { return m_painter.paintedRegion(); }
    // The bytes of the pictures it holds: the steps and what lies under the band.
    qsizetype pictureBytes() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // How this widget's coordinates meet device pixels: the scale, and where its origin falls within a
    // device pixel (0 <= offset < 1).
    struct DeviceGrid
    {
        qreal scale = 0;
        QPointF offset;

        friend bool operator==(const DeviceGrid &a, const DeviceGrid &b)
        {
            return a.scale == b.scale && a.offset.x() == b.offset.x() && a.offset.y() == b.offset.y();
        }
    };
    // One step of the motion: a picture for each rectangle of the band in device pixels (counted from
    // the widget's origin on its grid), null until it is drawn.
    struct Frame
    {
        QList<std::pair<QRect, QImage>> tiles;
    };
    // What a step repaints: in this widget's coordinates, and the device pixels that change (as the
    // frames' tiles count them).
    struct Step
    {
        QRegion changed;
        QRegion changedPixels;
    };

    void setMotion(double motion);
    void syncMotion();
    // The time into the cycle now.
    int motionTime() const;
    // Shows the step of the present time and sleeps until the next one.
    void advanceMotion();
    // Stops the motion; it starts from the beginning again.
    void stopMotion();
    // Drops every picture: the steps and what lies under the band.
    void dropPictures();
    // Paints the band opaquely (only this widget repaints there) or over what lies under it.
    void setOpaqueBand(bool opaque);
    // Keeps what the window painted under the band in `device` (the device pixels that the logical
    // `region` covers whole), before this widget paints over it.
    void learnBackground(const QImage &device, QPoint whole, const DeviceGrid &grid, const QRegion &region);
    // The grid of the window's backing store for this widget.
    DeviceGrid windowGrid() const;
    // The step's frame on `grid`, its tiles not drawn yet where it is new.
    Frame &frame(const DeviceGrid &grid, double motion);
    // Draws the tiles of a frame not drawn yet that reach into `within` (device pixels; all when null).
    void drawTiles(Frame &frame, double motion, const QRect &within);
    // Keeps the pictures of the step shown only, unless those of a whole cycle fit the budget.
    void keepFramesWithinBudget();
    // What a step from motion `from` to the present one repaints.
    Step stepRegion(double from);

    PhotoLinkConnectorPainter m_painter;
    QTimer *m_stepTimer = nullptr;
    QElapsedTimer m_clock;
    // Where the present cycle started on `m_clock` while moving; the time into it while held.
    qint64 m_cycleStart = 0;
    int m_heldTime = 0;
    bool m_moving = false;
    QHash<double, Frame> m_frames;
    // What each step repaints coming from the step before it, kept apart from the pictures.
    QHash<double, std::pair<double, Step>> m_steps;
    DeviceGrid m_framesGrid;
    // What lies under the band as the window last painted it: a picture for each rectangle of the
    // band (as the frames' tiles), where that is known (device pixels, as the tiles count them), the steps asked
    // to repaint opaquely and the repaints asked over what lies under the band since the last paint.
    QList<QImage> m_background;
    QRegion m_backgroundKnown;
    QRegion m_opaqueSteps;
    QRegion m_plainRepaints;
    bool m_opaqueBand = false;
    bool m_paintsToWindow = false;
};
