#include "src/editor/photo_link_connector.h"

#include "theme/motion_policy.h"

#include <QLineF>
#include <QBackingStore>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double dashLength = 4;
constexpr double haloWidth = 2.5;
constexpr double dotRadius = 3;
// The arc length of path that one rectangle of the repainted region covers.
constexpr double regionStep = 48;
constexpr double dashPeriod = 9;
constexpr int bisectionSteps = 24;
constexpr std::chrono::milliseconds motionDuration { 500 };

// The part of `path` from arc length 0 to `length`, as a polyline fine enough for a dashed stroke.
QPainterPath pathPrefix(const QPainterPath &path, double length)
{
    QPainterPath result;
    const double total = path.length();
    if (total <= 0)
        return result;
    const int steps = std::max(2, int(std::ceil(length / 2)));
    result.moveTo(path.pointAtPercent(0));
    for (int i = 1; i <= steps; ++i)
        result.lineTo(path.pointAtPercent(path.percentAtLength(length * i / steps)));
    return result;
}

} // namespace

QPainterPath photoLinkConnectorPath(QPointF end, QPointF start, double endRadius)
{
    const double r = std::max(0.0, endRadius);
    if (QLineF(start, end).length() <= r)
        return {};
    const double dx = end.x() - start.x();
    const double bend = (dx > 0 ? 1 : dx < 0 ? -1 : 0) * std::min(std::abs(dx) * 0.42, 220.0);
    QPainterPath curve(start);
    curve.cubicTo(QPointF(start.x() + bend, start.y()), QPointF(end.x() - bend, end.y()), end);
    double lo = 0;
    double hi = curve.length();
    for (int i = 0; i < bisectionSteps; ++i) {
        const double mid = (lo + hi) / 2;
        const QPointF point = curve.pointAtPercent(curve.percentAtLength(mid));
        if (QLineF(point, end).length() > r)
            lo = mid;
        else
            hi = mid;
    }
    return pathPrefix(curve, lo);
}

PhotoLinkConnectorPainter::PhotoLinkConnectorPainter(PhotoLinkConnectorLook look)
    : m_look(std::move(look))
    , m_path(photoLinkConnectorPath(m_look.end, m_look.start, m_look.endRadius))
{
    // The path is a polyline: its corners with the arc length up to each, so that a frame finds its
    // dashes without measuring the path again.
    m_corners.reserve(m_path.elementCount());
    m_arcLengths.reserve(m_path.elementCount());
    for (int i = 0; i < m_path.elementCount(); ++i) {
        const QPointF corner = m_path.elementAt(i);
        m_arcLengths.append(m_corners.isEmpty() ? 0 : m_arcLengths.last() + QLineF(m_corners.last(), corner).length());
        m_corners.append(corner);
    }
}

QPainterPath PhotoLinkConnectorPainter::piece(double from, double to) const
{
    const auto pointAt = [this](qsizetype segment, double length) {
        const double a = m_arcLengths[segment];
        const double b = m_arcLengths[segment + 1];
        const double t = b > a ? (length - a) / (b - a) : 0;
        return m_corners[segment] + (m_corners[segment + 1] - m_corners[segment]) * t;
    };
    // The segment that holds an arc length: the last corner at or before it.
    const auto segmentOf = [this](double length) {
        const auto after = std::upper_bound(m_arcLengths.cbegin(), m_arcLengths.cend(), length);
        return std::clamp<qsizetype>(after - m_arcLengths.cbegin() - 1, 0, m_arcLengths.size() - 2);
    };
    QPainterPath result;
    if (m_corners.size() < 2)
        return result;
    const qsizetype first = segmentOf(from);
    const qsizetype last = segmentOf(to);
    result.moveTo(pointAt(first, from));
    for (qsizetype corner = first + 1; corner <= last; ++corner)
        result.lineTo(m_corners[corner]);
    result.lineTo(pointAt(last, to));
    return result;
}

PhotoLinkConnectorPainter PhotoLinkConnectorPainter::withMotion(double motion) const
{
    PhotoLinkConnectorPainter copy = *this;
    copy.m_look.motion = motion;
    return copy;
}

QList<std::pair<double, double>> PhotoLinkConnectorPainter::dashRanges(double length, double phase)
{
    QList<std::pair<double, double>> ranges;
    for (int i = 0;; ++i) {
        const double t = dashPeriod * phase - dashPeriod + dashPeriod * i;
        if (t >= length)
            break;
        if (t + dashLength <= 0)
            continue;
        ranges.append({ std::max(t, 0.0), std::min(t + dashLength, length) });
    }
    return ranges;
}

QRegion PhotoLinkConnectorPainter::paintedRegion() const
{
    if (m_corners.isEmpty())
        return {};
    // Half the halo's width reaches past the path, anti-aliasing a pixel more, and a pixel beyond that
    // leaves the device pixels on the band's edge (which a repaint may not cover whole) without ink.
    const double margin = haloWidth / 2 + 2;
    const auto grown = [margin](const QRectF &rect) {
        return rect.adjusted(-margin, -margin, margin, margin).toAlignedRect();
    };
    QRegion region(grown(QRectF(m_look.start - QPointF(dotRadius, dotRadius), QSizeF(2 * dotRadius, 2 * dotRadius))));
    // A band along the path: the bounds of each run of corners about `regionStep` long.
    qsizetype first = 0;
    for (qsizetype i = 1; i < m_corners.size(); ++i) {
        if (m_arcLengths[i] - m_arcLengths[first] < regionStep && i + 1 < m_corners.size())
            continue;
        QPointF low = m_corners[first];
        QPointF high = low;
        for (qsizetype j = first + 1; j <= i; ++j) {
            low = QPointF(std::min(low.x(), m_corners[j].x()), std::min(low.y(), m_corners[j].y()));
            high = QPointF(std::max(high.x(), m_corners[j].x()), std::max(high.y(), m_corners[j].y()));
        }
        region += grown(QRectF(low, high));
        first = i;
    }
    return region;
}

void PhotoLinkConnectorPainter::paint(QPainter &painter, const QRectF &within) const
{
    if (m_path.isEmpty())
        return;
    // What a stroke or the dot may touch around its geometry: half the halo and the anti-aliasing.
    const double margin = std::max(haloWidth / 2, dotRadius) + 1;
    const auto reaches = [&within, margin](const QRectF &bounds) {
        return within.isNull() || bounds.adjusted(-margin, -margin, margin, margin).intersects(within);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QColor halo(Qt::white);
    halo.setAlphaF(0.65f);
    QColor stroke = m_look.color;
    stroke.setAlphaF(0.85f);
    const double length = m_arcLengths.isEmpty() ? 0 : m_arcLengths.last();
    for (const auto &[from, to] : dashRanges(length, m_look.motion)) {
        const QPainterPath piece = this->piece(from, to);
        if (!reaches(piece.controlPointRect()))
            continue;
        painter.setPen(QPen(halo, haloWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        painter.drawPath(piece);
        painter.setPen(QPen(stroke, 1.25, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        painter.drawPath(piece);
    }
    if (reaches(QRectF(m_look.start, m_look.start))) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_look.color);
        painter.drawEllipse(m_look.start, dotRadius, dotRadius);
    }
    painter.restore();
}

PhotoLinkConnector::PhotoLinkConnector(QPointF start, QPointF end, double endRadius, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_painter(PhotoLinkConnectorLook { start, end, endRadius, std::move(color), 0 })
{
    setObjectName(QStringLiteral("photo-link-hover-connector"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    if (parent)
        setGeometry(parent->rect());
    m_stepTimer = new QTimer(this);
    m_stepTimer->setSingleShot(true);
    // Never early: a wake before the step's time would show nothing new.
    m_stepTimer->setTimerType(Qt::PreciseTimer);
    connect(m_stepTimer, &QTimer::timeout, this, [this] { advanceMotion(); });
    m_clock.start();
    connect(&MotionPolicy::instance(), &MotionPolicy::reducedMotionChanged, this, [this] { syncMotion(); });
    // Only the band is this widget's: outside it the widgets under it paint as if it were not there.
    setMask(m_painter.paintedRegion());
}

PhotoLinkConnector::~PhotoLinkConnector() = default;

int PhotoLinkConnector::motionTime() const
{
    if (!m_moving)
        return m_heldTime;
    return int((m_clock.elapsed() - m_cycleStart) % motionDuration.count());
}

void PhotoLinkConnector::advanceMotion()
{
    const int duration = int(motionDuration.count());
    const int time = motionTime();
    setMotion(double(time) / duration);
    if (!m_moving)
        return;
    // The next step's time, or the turn of the cycle, whichever comes first.
    const double steps = dashPeriod;
    const double next = std::min<double>(duration, (std::floor(time * steps / duration) + 1) * duration / steps);
    m_stepTimer->start(std::max(1, int(std::ceil(next - time))));
}

void PhotoLinkConnector::stopMotion()
{
    m_moving = false;
    m_heldTime = 0;
    m_stepTimer->stop();
}

void PhotoLinkConnector::pauseMotion()
{
    const int time = motionTime();
    stopMotion();
    m_heldTime = time;
}

void PhotoLinkConnector::setMotionTime(int milliseconds)
{
    const int duration = int(motionDuration.count());
    const int time = ((milliseconds % duration) + duration) % duration;
    m_heldTime = time;
    m_cycleStart = m_clock.elapsed() - time;
    advanceMotion();
}

void PhotoLinkConnector::setMotion(double motion)
{
    // The dashes advance by whole logical pixels, the same number of steps at every scale.
    motion = std::floor(motion * dashPeriod) / dashPeriod;
    PhotoLinkConnectorPainter next = m_painter.withMotion(motion);
    if (next.shouldRepaint(m_painter)) {
        const double from = m_painter.look().motion;
        m_painter = std::move(next);
        const auto [changed, changedPixels] = stepRegion(from);
        // At the turn of a cycle the band repaints whole over what lies under it, which keeps the
        // picture of that current.
        const bool turned = motion < from;
        const bool opaque = m_paintsToWindow && !turned && m_plainRepaints.isEmpty()
            && (changedPixels - m_backgroundKnown).isEmpty();
        setOpaqueBand(opaque);
        if (opaque) {
            m_opaqueSteps += changed;
            update(changed);
        } else {
            const QRegion asked = turned ? paintedRegion() : changed;
            m_plainRepaints += asked;
            update(asked);
        }
        keepFramesWithinBudget();
    }
}

void PhotoLinkConnector::setOpaqueBand(bool opaque)
{
    if (opaque != m_opaqueBand) {
        m_opaqueBand = opaque;
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    }
}

void PhotoLinkConnector::dropPictures()
{
    m_frames.clear();
    m_steps.clear();
    m_background.clear();
    m_backgroundKnown = QRegion();
    setOpaqueBand(false);
}

void PhotoLinkConnector::setEnds(QPointF start, QPointF end, double endRadius)
{
    PhotoLinkConnectorLook look = m_painter.look();
    if (look.start == start && look.end == end && look.endRadius == endRadius)
        return;
    look.start = start;
    look.end = end;
    look.endRadius = endRadius;
    update(m_painter.paintedRegion());
    m_painter = PhotoLinkConnectorPainter(std::move(look));
    dropPictures();
    setMask(m_painter.paintedRegion());
    m_plainRepaints += m_painter.paintedRegion();
    update(m_painter.paintedRegion());
    syncMotion();
}

void PhotoLinkConnector::syncMotion()
{
    if (MotionPolicy::instance().reducedMotion() || !isVisible()) {
        stopMotion();
        setMotion(0);
    } else if (!m_moving) {
        // A held motion goes on from where it stood.
        m_cycleStart = m_clock.elapsed() - m_heldTime;
        m_moving = true;
        advanceMotion();
    }
}

void PhotoLinkConnector::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncMotion();
}

void PhotoLinkConnector::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    stopMotion();
    dropPictures();
}

namespace {

// A point of the device: the whole device pixels and the grid's offset within one (in 256ths, so
// that the same place reached by other arithmetic gives the same grid).
std::pair<QPointF, QPoint> splitDevicePoint(QPointF device)
{
    const auto split = [](double value) {
        const double whole = std::floor(value + 1.0 / 512);
        return std::pair(std::round((value - whole) * 256) / 256, int(whole));
    };
    const auto [x, wholeX] = split(device.x());
    const auto [y, wholeY] = split(device.y());
    return { QPointF(std::max(0.0, x), std::max(0.0, y)), QPoint(wholeX, wholeY) };
}

// The bytes of a row of `width` premultiplied pixels.
constexpr int kPixelBytes = 4;

// The device pixels that a rectangle of the widget touches at `scale`, counted from the whole device
// pixel its origin lies in, `offset` into it.
QRect touchedPixels(const QRect &rect, qreal scale, QPointF offset)
{
    return QRectF(rect.x() * scale + offset.x(), rect.y() * scale + offset.y(), rect.width() * scale,
        rect.height() * scale)
        .toAlignedRect();
}

QRegion touchedPixels(const QRegion &region, qreal scale, QPointF offset)
{
    QRegion pixels;
    for (const QRect &rect : region)
        pixels += touchedPixels(rect, scale, offset);
    return pixels;
}

// The device pixels that a region of the widget covers whole: those a repaint of it is sure to reach,
// however the window rounds its edges (all that it touches save those that reach outside it).
QRegion coveredPixels(const QRegion &region, qreal scale, QPointF offset)
{
    const QRegion outside = QRegion(region.boundingRect().adjusted(-1, -1, 1, 1)) - region;
    return touchedPixels(region, scale, offset) - touchedPixels(outside, scale, offset);
}

} // namespace

PhotoLinkConnector::DeviceGrid PhotoLinkConnector::windowGrid() const
{
    const qreal scale = devicePixelRatioF();
    const QPointF origin = QPointF(mapTo(window(), QPoint(0, 0))) * scale;
    return { scale, splitDevicePoint(origin).first };
}

PhotoLinkConnector::Frame &PhotoLinkConnector::frame(const DeviceGrid &grid, double motion)
{
    if (!(grid == m_framesGrid)) {
        dropPictures();
        m_framesGrid = grid;
    }
    if (const auto found = m_frames.find(motion); found != m_frames.end())
        return *found;
    // The band in device pixels, as rectangles that do not overlap; each drawn when first needed.
    QRegion band;
    for (const QRect &rect : m_painter.paintedRegion())
        band += touchedPixels(rect, grid.scale, grid.offset);
    Frame drawn;
    for (const QRect &rect : band)
        drawn.tiles.append({ rect, QImage() });
    return *m_frames.insert(motion, std::move(drawn));
}

void PhotoLinkConnector::drawTiles(Frame &frame, double motion, const QRect &within)
{
    const qreal scale = m_framesGrid.scale;
    const QPointF offset = m_framesGrid.offset;
    const PhotoLinkConnectorPainter step = m_painter.withMotion(motion);
    for (auto &[rect, picture] : frame.tiles) {
        if (!picture.isNull() || (!within.isNull() && !within.intersects(rect)))
            continue;
        QImage tile(rect.size(), QImage::Format_ARGB32_Premultiplied);
        tile.fill(Qt::transparent);
        QPainter painter(&tile);
        painter.setTransform(QTransform(scale, 0, 0, scale, offset.x() - rect.x(), offset.y() - rect.y()));
        step.paint(painter,
            QRectF((rect.x() - offset.x()) / scale, (rect.y() - offset.y()) / scale, rect.width() / scale,
                rect.height() / scale));
        painter.end();
        picture = std::move(tile);
    }
}

PhotoLinkConnector::Step PhotoLinkConnector::stepRegion(double from)
{
    if (!isVisible())
        return { m_painter.paintedRegion(), {} };
    const DeviceGrid grid = windowGrid();
    const double to = motion();
    if (const auto known = m_steps.constFind(to); known != m_steps.cend() && known->first == from)
        return known->second;
    drawTiles(frame(grid, from), from, QRect());
    drawTiles(frame(grid, to), to, QRect());
    const Frame previous = frame(grid, from);
    const Frame next = frame(grid, to);
    QRegion band;
    for (const auto &[rect, tile] : next.tiles)
        band += rect;
    const Step whole { m_painter.paintedRegion(), band };
    if (previous.tiles.size() != next.tiles.size())
        return whole;
    // Blocks of a few device pixels in which any pixel differs, as rectangles of this widget.
    const int cell = 4 * int(std::ceil(grid.scale));
    const bool fractional = grid.scale != std::floor(grid.scale);
    QRegion changed;
    QRegion changedPixels;
    const auto add = [&](const QRect &device) {
        QRect logical = QRectF((device.x() - grid.offset.x()) / grid.scale, (device.y() - grid.offset.y()) / grid.scale,
            device.width() / grid.scale, device.height() / grid.scale)
                            .toAlignedRect();
        // A repainted rectangle reaches device pixels rounded from its edges: at a fractional scale one
        // more pixel around it covers those it only touches.
        if (fractional)
            logical.adjust(-1, -1, 1, 1);
        changed += logical;
    };
    for (qsizetype i = 0; i < next.tiles.size(); ++i) {
        const auto &[rect, after] = next.tiles[i];
        const QImage &before = previous.tiles[i].second;
        if (previous.tiles[i].first != rect)
            return whole;
        // The bounds of the pixels that differ within a block.
        const auto differing = [&before, &after](int left, int top, int width, int rows) {
            QRect found;
            for (int y = top; y < top + rows; ++y) {
                const auto *a = reinterpret_cast<const quint32 *>(before.constScanLine(y)) + left;
                const auto *b = reinterpret_cast<const quint32 *>(after.constScanLine(y)) + left;
                for (int x = 0; x < width; ++x) {
                    if (a[x] != b[x])
                        found |= QRect(left + x, y, 1, 1);
                }
            }
            return found;
        };
        for (int top = 0; top < rect.height(); top += cell) {
            const int rows = std::min(cell, rect.height() - top);
            int runStart = -1;
            // One step past the last block closes a run that reaches the right edge.
            for (int left = 0; left < rect.width() + cell; left += cell) {
                bool differs = false;
                if (left < rect.width()) {
                    const int width = std::min(cell, rect.width() - left);
                    for (int y = top; y < top + rows && !differs; ++y)
                        differs = std::memcmp(before.constScanLine(y) + left * kPixelBytes,
                                      after.constScanLine(y) + left * kPixelBytes, std::size_t(width * kPixelBytes))
                            != 0;
                    if (differs)
                        changedPixels += differing(left, top, width, rows).translated(rect.topLeft());
                }
                if (differs && runStart < 0)
                    runStart = left;
                if (!differs && runStart >= 0) {
                    add(QRect(rect.x() + runStart, rect.y() + top, std::min(left, rect.width()) - runStart, rows));
                    runStart = -1;
                }
            }
        }
    }
    changed &= m_painter.paintedRegion();
    m_steps.insert(to, { from, Step { changed, changedPixels } });
    return { changed, changedPixels };
}

qsizetype PhotoLinkConnector::pictureBytes() const
{
    qsizetype bytes = 0;
    for (const Frame &drawn : m_frames) {
        for (const auto &[rect, tile] : drawn.tiles)
            bytes += tile.sizeInBytes();
    }
    for (const QImage &picture : m_background)
        bytes += picture.sizeInBytes();
    return bytes;
}

void PhotoLinkConnector::keepFramesWithinBudget()
{
    const auto shown = m_frames.constFind(motion());
    if (shown == m_frames.cend() || m_frames.size() < 2)
        return;
    qint64 pixels = 0;
    for (const auto &[rect, tile] : shown->tiles)
        pixels += qint64(rect.width()) * rect.height();
    qint64 logical = 0;
    for (const QRect &rect : m_painter.paintedRegion())
        logical += qint64(rect.width()) * rect.height();
    // A cycle's pictures are kept up to a scale of about 3 (drawing each step anew costs more than
    // the wakes it saves); beyond, only the step shown.
    if (pixels <= 10 * logical)
        return;
    Frame kept = *shown;
    const double at = shown.key();
    m_frames.clear();
    m_frames.insert(at, std::move(kept));
}

void PhotoLinkConnector::learnBackground(
    const QImage &device, QPoint whole, const DeviceGrid &grid, const QRegion &region)
{
    const Frame &band = frame(grid, motion());
    if (m_background.size() != band.tiles.size()) {
        m_background.clear();
        for (const auto &[rect, tile] : band.tiles) {
            QImage picture(rect.size(), QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            m_background.append(picture);
        }
        m_backgroundKnown = QRegion();
    }
    // The window's pixels one for one (the store's own picture may carry its scale).
    const QImage pixelsOfWindow(device.constBits(), device.width(), device.height(), device.bytesPerLine(), device.format());
    const QRegion learnt = coveredPixels(region, grid.scale, grid.offset);
    for (qsizetype i = 0; i < band.tiles.size(); ++i) {
        const QRect &tile = band.tiles[i].first;
        const QRegion part = learnt & tile;
        if (part.isEmpty())
            continue;
        QPainter painter(&m_background[i]);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setClipRegion(part.translated(-tile.topLeft()));
        painter.drawImage(QPoint(0, 0), pixelsOfWindow, tile.translated(whole));
    }
    m_backgroundKnown += learnt;
}

void PhotoLinkConnector::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QTransform device = painter.deviceTransform();
    // Anything but a plain scale and move (a turned painter) is drawn directly.
    if (device.type() > QTransform::TxScale || device.m11() != device.m22() || device.m11() <= 0) {
        m_painter.paint(painter);
        return;
    }
    const auto [offset, whole] = splitDevicePoint(QPointF(device.dx(), device.dy()));
    const DeviceGrid grid { device.m11(), offset };
    // The window's own picture: what it painted under the band can be learnt there.
    QPaintDevice *target = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    QBackingStore *store = backingStore();
    const bool toWindow = target && store && target == store->paintDevice() && target->devType() == QInternal::Image
        && grid == windowGrid();
    const QRegion asked = event->region();
    if (m_opaqueBand && toWindow) {
        // Nothing painted under the band: a repaint this widget did not ask for shows the picture of
        // what lay under it once, and repaints over what lies there at the next frame.
        const QRegion foreign = asked - m_opaqueSteps;
        if (!foreign.isEmpty()) {
            m_backgroundKnown -= touchedPixels(foreign, grid.scale, grid.offset);
            setOpaqueBand(false);
            m_plainRepaints += foreign;
            update(foreign);
        }
    } else if (toWindow) {
        learnBackground(*static_cast<QImage *>(target), whole, grid, asked);
    }
    const bool paintBackground = m_opaqueBand;
    m_opaqueSteps = QRegion();
    m_plainRepaints -= asked;
    m_paintsToWindow = toWindow;

    Frame &drawn = frame(grid, motion());
    const QRect askedDevice = touchedPixels(event->rect(), grid.scale, offset).adjusted(-1, -1, 1, 1);
    drawTiles(drawn, motion(), askedDevice);
    // The pictures are copied pixel for pixel: device pixels from the widget's whole device pixel on.
    painter.setWorldTransform(QTransform::fromTranslate(whole.x(), whole.y()) * device.inverted());
    // Over the pictures of what lies under the band, only where those are known: the step's changed
    // pixels all are, and the window's pixels elsewhere already show this step.
    if (paintBackground)
        painter.setClipRegion(m_backgroundKnown);
    for (qsizetype i = 0; i < drawn.tiles.size(); ++i) {
        const auto &[rect, tile] = drawn.tiles[i];
        if (!askedDevice.intersects(rect))
            continue;
        if (paintBackground && i < m_background.size()) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(rect.topLeft(), m_background[i]);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        painter.drawImage(rect.topLeft(), tile);
    }
    painter.end();
    keepFramesWithinBudget();
}
