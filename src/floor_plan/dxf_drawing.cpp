#include "src/floor_plan/dxf_drawing.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kLongSide = 2400;
constexpr int kShortSideMin = 900;
constexpr int kLineBatch = 4096;

[[noreturn]] void throwInvalidBounds()
{
    throw FloorPlanImportException(
        FloorPlanImportFailure::unsupportedDxf, QStringLiteral("DXF nima veljavnih meja tlorisa."));
}

// The arc's start and sweep in Qt's degrees. Qt's angles run counter-clockwise on the screen, which
// after the Y flip is the drawing's counter-clockwise: the DXF angles carry over unchanged. Equal
// angles give the full circle.
std::pair<double, double> arcAngles(const DxfPrimitive &arc)
{
    double sweep = arc.endAngle() - arc.startAngle();
    if (!(sweep > 0))
        sweep += 360;
    if (!std::isfinite(sweep) || sweep > 360)
        sweep = 360;
    return { std::fmod(arc.startAngle(), 360.0), sweep };
}

} // namespace

QRectF DxfPrimitive::bounds() const
{
    if (kind == Kind::segment) {
        return QRectF(QPointF(std::min(start.x(), end.x()), std::min(start.y(), end.y())),
            QPointF(std::max(start.x(), end.x()), std::max(start.y(), end.y())));
    }
    return QRectF(QPointF(start.x() - radius, start.y() - radius), QPointF(start.x() + radius, start.y() + radius));
}

QRectF DxfDrawing::bounds() const
{
    double left = std::numeric_limits<double>::infinity();
    double top = left;
    double right = -left;
    double bottom = -left;
    for (const DxfPrimitive &primitive : m_primitives) {
        const QRectF box = primitive.bounds();
        left = std::min(left, box.left());
        top = std::min(top, box.top());
        right = std::max(right, box.right());
        bottom = std::max(bottom, box.bottom());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

DxfTransform DxfDrawing::transformFor(const QRectF &bounds)
{
    const double width = bounds.width();
    const double height = bounds.height();
    if (!std::isfinite(bounds.left()) || !std::isfinite(bounds.top()) || !std::isfinite(width) || !std::isfinite(height)
        || !(width > 0) || !(height > 0))
        throwInvalidBounds();

    const double aspect = width / height;
    QSize canvas;
    if (aspect >= 1)
        canvas = QSize(
            kLongSide, std::max(kShortSideMin, int(std::min(double(kLongSide), std::round(kLongSide / aspect)))));
    else
        canvas = QSize(
            std::max(kShortSideMin, int(std::min(double(kLongSide), std::round(kLongSide * aspect)))), kLongSide);

    const double margins = 2 * DxfTransform::margin;
    const double scale = std::min((canvas.width() - margins) / width, (canvas.height() - margins) / height);
    if (!std::isfinite(scale) || !(scale > 0))
        throwInvalidBounds();

    DxfTransform transform;
    transform.canvasSize = canvas;
    transform.scale = scale;
    transform.penWidth = std::clamp(0.012 * scale, 1.4, 4.0);
    transform.left = bounds.left();
    transform.top = bounds.bottom();
    if (!std::isfinite(transform.top))
        throwInvalidBounds();
    return transform;
}

QImage DxfDrawing::draw() const
{
    const DxfTransform transform = transformFor(bounds());
    QImage image(transform.canvasSize, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    image.fill(QColor::fromRgba(paperColor));

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor::fromRgba(inkColor), transform.penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);

    // Runs of segments go to the painter in batches; circles and arcs keep their place in file order.
    std::vector<QLineF> lines;
    lines.reserve(kLineBatch);
    const auto flushLines = [&] {
        if (!lines.empty())
            painter.drawLines(lines.data(), int(lines.size()));
        lines.clear();
    };
    for (const DxfPrimitive &primitive : m_primitives) {
        switch (primitive.kind) {
        case DxfPrimitive::Kind::segment:
            lines.emplace_back(transform.point(primitive.start), transform.point(primitive.end));
            if (lines.size() == kLineBatch)
                flushLines();
            break;
        case DxfPrimitive::Kind::circle: {
            flushLines();
            const double radius = primitive.radius * transform.scale;
            painter.drawEllipse(transform.point(primitive.start), radius, radius);
            break;
        }
        case DxfPrimitive::Kind::arc: {
            flushLines();
            const double radius = primitive.radius * transform.scale;
            const QPointF center = transform.point(primitive.start);
            const QRectF circle(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
            const auto [start, sweep] = arcAngles(primitive);
            QPainterPath path;
            path.arcMoveTo(circle, start);
            path.arcTo(circle, start, sweep);
            painter.drawPath(path);
            break;
        }
        }
    }
    flushLines();
    painter.end();
    return image;
}

PngImage DxfDrawing::render() const
{
    return pngOrThrow(draw(), QStringLiteral("DXF predogleda ni bilo mogoče pripraviti."));
}
