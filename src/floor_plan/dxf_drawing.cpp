#include "src/floor_plan/dxf_drawing.h"

#include "contract/cancellation_token.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kLongSide = 2400;
constexpr int kShortSideMin = 900;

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

// Qt's anti-aliased rasteriser slows down more than in proportion for one long thin shape (its cell
// buffer overflows and it splits the shape into bands), so a long line is stroked in short pieces;
// their round caps overlap where they meet.
constexpr double kPieceLength = 128;

void drawSegment(QPainter &painter, const QLineF &line)
{
    const double length = line.length();
    if (!(length > kPieceLength) || !std::isfinite(length)) {
        painter.drawLine(line);
        return;
    }
    const int pieces = int(std::ceil(length / kPieceLength));
    QPointF from = line.p1();
    for (int i = 1; i <= pieces; ++i) {
        const QPointF to = i == pieces ? line.p2() : line.pointAt(double(i) / pieces);
        painter.drawLine(QLineF(from, to));
        from = to;
    }
}

// An outline arc of `circle` from `start` over `sweep` degrees, in pieces of about kPieceLength.
void drawArc(QPainter &painter, const QRectF &circle, double start, double sweep)
{
    const double length = sweep * M_PI / 180 * circle.width() / 2;
    const int pieces = std::isfinite(length) ? std::clamp(int(std::ceil(length / kPieceLength)), 1, 1 << 16) : 1;
    const double step = sweep / pieces;
    for (int i = 0; i < pieces; ++i) {
        QPainterPath path;
        path.arcMoveTo(circle, start + i * step);
        path.arcTo(circle, start + i * step, step);
        painter.drawPath(path);
    }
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

double DxfDrawing::inkLength(const DxfTransform &transform) const
{
    double ink = 0;
    for (const DxfPrimitive &primitive : m_primitives) {
        double length = 0;
        switch (primitive.kind) {
        case DxfPrimitive::Kind::segment:
            length = std::hypot(primitive.end.x() - primitive.start.x(), primitive.end.y() - primitive.start.y());
            break;
        case DxfPrimitive::Kind::circle:
            length = 2 * M_PI * primitive.radius;
            break;
        case DxfPrimitive::Kind::arc:
            length = arcAngles(primitive).second * M_PI / 180 * primitive.radius;
            break;
        }
        ink += (std::isfinite(length) ? length : 0) * transform.scale + transform.penWidth;
    }
    return ink;
}

QImage DxfDrawing::draw(const CancelCheck &cancelled) const
{
    const DxfTransform transform = transformFor(bounds());
    if (!(inkLength(transform) <= maxInkLength))
        throw FloorPlanImportException(FloorPlanImportFailure::unreadableFile,
            QStringLiteral("DXF je preveč zapleten za predogled. Izvozi ga kot PDF ali ga poenostavi."));
    QImage image(transform.canvasSize, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    image.fill(QColor::fromRgba(paperColor));

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor::fromRgba(inkColor), transform.penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);

    // One primitive at a time: Qt strokes a batch of lines as one path and fills it as one polygon,
    // whose cost grows with the crossings of the whole batch rather than with the pixels drawn.
    for (const DxfPrimitive &primitive : m_primitives) {
        if (cancelled && cancelled()) {
            painter.end();
            throw OperationCancelledException();
        }
        switch (primitive.kind) {
        case DxfPrimitive::Kind::segment:
            drawSegment(painter, QLineF(transform.point(primitive.start), transform.point(primitive.end)));
            break;
        case DxfPrimitive::Kind::circle: {
            const double radius = primitive.radius * transform.scale;
            const QPointF center = transform.point(primitive.start);
            const QRectF circle(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
            if (2 * M_PI * radius > kPieceLength)
                drawArc(painter, circle, 0, 360);
            else
                painter.drawEllipse(center, radius, radius);
            break;
        }
        case DxfPrimitive::Kind::arc: {
            const double radius = primitive.radius * transform.scale;
            const QPointF center = transform.point(primitive.start);
            const QRectF circle(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
            const auto [start, sweep] = arcAngles(primitive);
            drawArc(painter, circle, start, sweep);
            break;
        }
        }
    }
    painter.end();
    return image;
}

PngImage DxfDrawing::render(const CancelCheck &cancelled) const
{
    QImage image = draw(cancelled);
    if (cancelled && cancelled())
        throw OperationCancelledException();
    return pngOrThrow(image, QStringLiteral("DXF predogleda ni bilo mogoče pripraviti."));
}
