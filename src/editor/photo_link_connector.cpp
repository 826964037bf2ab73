#include "src/editor/photo_link_connector.h"

#include "theme/motion_policy.h"

#include <QLineF>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr double dashLength = 4;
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

QPainterPath pathPiece(const QPainterPath &path, double from, double to)
{
    QPainterPath piece;
    const int steps = std::max(1, int(std::ceil((to - from) / 1.0)));
    piece.moveTo(path.pointAtPercent(path.percentAtLength(from)));
    for (int i = 1; i <= steps; ++i)
        piece.lineTo(path.pointAtPercent(path.percentAtLength(from + (to - from) * i / steps)));
    return piece;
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

void PhotoLinkConnectorPainter::paint(QPainter &painter) const
{
    if (m_path.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QColor halo(Qt::white);
    halo.setAlphaF(0.65f);
    QColor stroke = m_look.color;
    stroke.setAlphaF(0.85f);
    const double length = m_path.length();
    for (const auto &[from, to] : dashRanges(length, m_look.motion)) {
        const QPainterPath piece = pathPiece(m_path, from, to);
        painter.setPen(QPen(halo, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(piece);
        painter.setPen(QPen(stroke, 1.25, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(piece);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_look.color);
    painter.drawEllipse(m_look.start, 3, 3);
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
    m_motion = new QVariantAnimation(this);
    m_motion->setStartValue(0.0);
    m_motion->setEndValue(1.0);
    m_motion->setDuration(int(motionDuration.count()));
    m_motion->setLoopCount(-1);
    connect(m_motion, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { setMotion(value.toDouble()); });
    connect(&MotionPolicy::instance(), &MotionPolicy::reducedMotionChanged, this, [this] { syncMotion(); });
}

PhotoLinkConnector::~PhotoLinkConnector() = default;

bool PhotoLinkConnector::isMoving() const
{
    return m_motion->state() == QAbstractAnimation::Running;
}

void PhotoLinkConnector::setMotion(double motion)
{
    PhotoLinkConnectorPainter next = m_painter.withMotion(motion);
    if (next.shouldRepaint(m_painter)) {
        m_painter = std::move(next);
        update();
    }
}

void PhotoLinkConnector::setEnds(QPointF start, QPointF end, double endRadius)
{
    PhotoLinkConnectorLook look = m_painter.look();
    if (look.start == start && look.end == end && look.endRadius == endRadius)
        return;
    look.start = start;
    look.end = end;
    look.endRadius = endRadius;
    m_painter = PhotoLinkConnectorPainter(std::move(look));
    update();
    syncMotion();
}

void PhotoLinkConnector::syncMotion()
{
    if (MotionPolicy::instance().reducedMotion() || !isVisible()) {
        m_motion->stop();
        setMotion(0);
    } else if (!isMoving()) {
        m_motion->start();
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
    m_motion->stop();
}

void PhotoLinkConnector::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_painter.paint(painter);
}
