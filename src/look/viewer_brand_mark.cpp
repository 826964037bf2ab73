/*
 * Measures the letter's outline as a closed polygon, paints it as a shaded emblem, and sets that
 * emblem beside two painted words and a short line. One table of ten vertices feeds both the
 * outline and the nodes through the same mapping, so they stay aligned in whatever rectangle is
 * asked for. The mark widget paints the emblem into a cached pixmap, while the lockup holds a mark
 * as a child and works out from its width and alignment where mark and words go. Both install one
 * accessibility factory when built, which presents each as a single named element.
 */
#include "src/look/viewer_brand_mark.h"

#include "pelvar_design_system/src/theme/pelvar_colors.h"
#include "theme/viewer_ovrik_blur.h"
#include "theme/viewer_ovrik_style.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

const QString brandName = QStringLiteral("Zorvel Viewer");

// The letter in fractions of the emblem's side; the outline starts at N5.
constexpr std::array<QPointF, 10> letterOutline { {
    { 0.20, 0.84 }, // N5, bottom left
    { 0.20, 0.69 }, { 0.551, 0.33 }, { 0.20, 0.33 }, { 0.20, 0.18 }, // N1, top left
    { 0.71, 0.18 }, // N2, top right
    { 0.82, 0.28 }, // N3, the tip on the right
    { 0.42, 0.69 }, { 0.80, 0.69 }, { 0.80, 0.84 }, // N4, bottom right
} };
// Indices into letterOutline, so a vertex inserted there shifts them. Index 6, for example, is
// (0.82, 0.28), the tip N3, and index 0 is the outline's start, N5.
constexpr std::array<std::size_t, 5> nodeVertex { 4, 5, 6, 9, 0 }; // N1 … N5

struct NodeLook
{
    QColor highlight;
    QColor base;
    double radius;
};

// Read by the same index as the result of nodesIn, so the order must stay N1 to N5. The third
// entry is the tip, drawn larger than the rest.
constexpr std::array<NodeLook, 5> nodeLooks { {
    { pelvarArgb(0xFFFFF7E6), pelvarArgb(0xFFD6AA63), 0.033 },
    { pelvarArgb(0xFFFFF7E6), pelvarArgb(0xFFD6AA63), 0.033 },
    { pelvarArgb(0xFFD9D9FF), pelvarArgb(0xFF5D5FEF), 0.038 },
    { pelvarArgb(0xFFFADFD2), pelvarArgb(0xFFC87355), 0.033 },
    { pelvarArgb(0xFFFFF7E6), pelvarArgb(0xFFD6AA63), 0.033 },
} };

constexpr QColor shadowColor = pelvarArgb(0x2E7E5B3B);
constexpr double shadowDrop = 0.009;
constexpr double shadowSigma = 0.01;
constexpr double outlineWidth = 0.057;
constexpr double nodeRingWidth = 0.0155;
constexpr double glintRadius = 0.0085;
constexpr QPointF glintOffset { -0.012, -0.014 };
constexpr double glintOpacity = 0.65;

constexpr std::array<std::pair<double, QColor>, 6> outlineStops { {
    { 0, pelvarArgb(0xFFE8C987) },
    { 0.28, pelvarArgb(0xFFD6AA63) },
    { 0.49, pelvarArgb(0xFFC87355) },
    { 0.61, pelvarArgb(0xFF5D5FEF) },
    { 0.72, pelvarArgb(0xFFC87355) },
    { 1, pelvarArgb(0xFFD6AA63) },
} };

// The word mark.
constexpr QColor wordColor = pelvarArgb(0xFF302F34);
constexpr QColor productColor = pelvarArgb(0xFF5D5FEF);
constexpr double emblemGap = 12;
constexpr double wordGap = 4;
constexpr double productRowHeight = 12;
constexpr double lineGap = 7;
constexpr double lineWidth = 30;
constexpr double lineHeight = 2;
constexpr std::array<QColor, 5> lineColors { pelvarArgb(0xFFD6AA63), pelvarArgb(0xFFC87355), pelvarArgb(0xFF5D5FEF),
    pelvarArgb(0xFFC87355), pelvarArgb(0xFFD6AA63) };

// Scales x and y independently, so a target of another shape stretches the letter. `from` needs a
// width and height above zero, as both are divisors. With the emblem's region as `from`, the tip's
// x of 0.82 gives (0.82 − 0.2) / 0.62 = 1, the target's right edge.
QPointF mapBetween(const QPointF &point, const QRectF &from, const QRectF &to)
{
    return { to.left() + (point.x() - from.left()) / from.width() * to.width(),
        to.top() + (point.y() - from.top()) / from.height() * to.height() };
}

// The word mark's text styles: the theme's family, with the mark's own size, weight and spacing.
QFont wordFont(double size, int weight, double letterSpacing)
{
    PelvarTextStyle style = viewerOvrikTheme().textTheme.titleMedium.value_or(PelvarTextStyle {});
    style.fontSize = size;
    style.fontWeight = weight;
    style.letterSpacing = letterSpacing;
    return style.font();
}

QFont zorvelFont()
{
    return wordFont(15, 700, 1.75);
}

QFont viewerFont()
{
    return wordFont(9, 800, 2.1);
}

const QString zorvelWord = QStringLiteral("ZORVEL");
const QString viewerWord = QStringLiteral("VIEWER");

// Draws `text` in a line box `lineHeight` high whose top is at `top`, the glyphs' ascent and descent
// shared out over the box as the toolkit does for a line height of 1.
void drawLine(QPainter &painter, const QFont &font, const QString &text, const QPointF &topLeft, double boxHeight,
    const QColor &color)
{
    const QFontMetricsF metrics(font);
    const double glyphs = metrics.ascent() + metrics.descent();
    // drawText takes the baseline, not the top of the glyphs. An ascent of 12 and a descent of 3
    // in a box 10 high put it 12 / 15 × 10 = 8 below the top.
    const double baseline = topLeft.y() + metrics.ascent() / glyphs * boxHeight;
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(topLeft.x(), baseline), text);
}

class BrandAccessible : public QAccessibleWidget
{
public:
    BrandAccessible(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role, brandName)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? brandName : QAccessibleWidget::text(t);
    }
    // The lockup's emblem and texts are one element.
    int childCount() const override { return 0; }
    // Must agree with the child count of 0; without these overrides the lockup's mark would be
    // reported as a second element with the same name.
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

QAccessibleInterface *brandAccessibleFactory(const QString &, QObject *object)
{
    if (auto *lockup = qobject_cast<ViewerBrandLockup *>(object))
        return new BrandAccessible(lockup, QAccessible::StaticText);
    if (auto *mark = qobject_cast<ViewerBrandMark *>(object))
        return new BrandAccessible(mark, QAccessible::Graphic);
    return nullptr;
}

void installBrandAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(brandAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

// Stores one more distance than there are vertices: the running length at each vertex, then the
// full length on return to the first. A unit square gives 0, 1, 2, 3, 4, so side i spans entry i
// to entry i + 1. With no vertices the list holds just 0 and the length stays 0.
ViewerOutlinePath::ViewerOutlinePath(QList<QPointF> vertices)
    : m_vertices(std::move(vertices))
{
    m_distances.append(0);
    for (qsizetype i = 0; i < m_vertices.size(); ++i) {
        const QPointF from = m_vertices[i];
        const QPointF to = m_vertices[(i + 1) % m_vertices.size()];
        m_length += std::hypot(to.x() - from.x(), to.y() - from.y());
        m_distances.append(m_length);
    }
}

QPainterPath ViewerOutlinePath::path() const
{
    QPainterPath path;
    if (m_vertices.isEmpty())
        return path;
    path.moveTo(m_vertices.first());
    for (qsizetype i = 1; i < m_vertices.size(); ++i)
        path.lineTo(m_vertices[i]);
    path.closeSubpath();
    return path;
}

// Adds whole sides until one reaches the target length, then ends inside it at the point from
// pointAt. On a unit square, 0.375 gives a target of 1.5: the first side ends at 1, the second at
// 2, so the path is one side and half of the next.
QPainterPath ViewerOutlinePath::partial(double fraction) const
{
    const double f = std::clamp(fraction, 0.0, 1.0);
    // The closed path gives the starting corner a join; lines that merely return there would leave
    // two caps.
    if (f >= 1)
        return path();
    QPainterPath result;
    if (m_vertices.isEmpty() || f <= 0)
        return result;
    const double target = f * m_length;
    result.moveTo(m_vertices.first());
    for (qsizetype i = 0; i < m_vertices.size(); ++i) {
        const QPointF to = m_vertices[(i + 1) % m_vertices.size()];
        if (m_distances[i + 1] >= target) {
            result.lineTo(pointAt(f));
            break;
        }
        result.lineTo(to);
    }
    return result;
}

QPointF ViewerOutlinePath::pointAt(double fraction) const
{
    if (m_vertices.isEmpty())
        return {};
    const double target = std::clamp(fraction, 0.0, 1.0) * m_length;
    for (qsizetype i = 0; i < m_vertices.size(); ++i) {
        const double start = m_distances[i];
        const double end = m_distances[i + 1];
        if (target <= end) {
            // Two equal neighbouring vertices make a side of length 0, and the test keeps it from
            // dividing by zero.
            const double t = end > start ? (target - start) / (end - start) : 0;
            const QPointF from = m_vertices[i];
            const QPointF to = m_vertices[(i + 1) % m_vertices.size()];
            return from + (to - from) * t;
        }
    }
    return m_vertices.first();
}

ViewerOutlinePath ViewerBrandLetter::outlineIn(const QRectF &region)
{
    QList<QPointF> vertices;
    for (const QPointF &point : letterOutline)
        vertices.append(mapBetween(point, emblemRegion(), region));
    return ViewerOutlinePath(std::move(vertices));
}

// Uses the same table and mapping as outlineIn, so for an equal region every node lands on its
// outline vertex.
std::array<QPointF, 5> ViewerBrandLetter::nodesIn(const QRectF &region)
{
    std::array<QPointF, 5> nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i] = mapBetween(letterOutline[nodeVertex[i]], emblemRegion(), region);
    return nodes;
}

ViewerBrandMark::ViewerBrandMark(double size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
{
    installBrandAccessibility();
    setFixedSize(QSize(qRound(size), qRound(size)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(brandName);
}

QSize ViewerBrandMark::sizeHint() const
{
    return { qRound(m_size), qRound(m_size) };
}

void ViewerBrandMark::paint(QPainter &painter, const QRectF &area)
{
    const double s = std::min(area.width(), area.height());
    if (s <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(area.topLeft());
    // From here one unit is the emblem's side, so the paths, pen widths and radii below are
    // fractions of it.
    painter.scale(s, s);

    const ViewerOutlinePath outline = ViewerBrandLetter::outlineIn(ViewerBrandLetter::emblemRegion());
    const QPainterPath path = outline.path();

    // The shadow, blurred at the painter's resolution.
    {
        const QPainterPath dropped = path.translated(0, shadowDrop);
        const double width = 1.12 * outlineWidth;
        // The shadow's pen is 0.064 wide and reaches half of that, 0.032, from the path. Growing
        // the bounds by the full width leaves another 0.032 for the blur to spread into.
        const QRectF bounds = dropped.boundingRect().adjusted(-width, -width, width, width);
        viewerOvrikBlurredLayer(painter, bounds, shadowSigma, [&](QPainter &layer) {
            layer.setPen(QPen(shadowColor, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            layer.setBrush(Qt::NoBrush);
            layer.drawPath(dropped);
        }).draw(painter);
    }

    // The outline.
    const QRectF region = ViewerBrandLetter::emblemRegion();
    // Runs along the region's diagonal. The tip at (0.82, 0.28) projects to about 0.55 on it,
    // midway between the stops at 0.49 and 0.61, so the stroke there is already turning indigo.
    QLinearGradient gradient(region.topLeft(), region.bottomRight());
    for (const auto &[stop, color] : outlineStops)
        gradient.setColorAt(stop, color);
    gradient.setSpread(QGradient::PadSpread);
    painter.setPen(QPen(QBrush(gradient), outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    // The nodes, lit from the upper left.
    const std::array<QPointF, 5> nodes = ViewerBrandLetter::nodesIn(region);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const NodeLook &look = nodeLooks[i];
        const QPointF centre = nodes[i];
        const double r = look.radius;
        // The light's centre is moved up and left by 0.54 r, so the far rim lies 1.54 r from it,
        // within the gradient's radius of 1.72 r. The disc ends just short of the base colour, and
        // the ring in the full base colour closes it off.
        QRadialGradient light(centre + QPointF(-0.32 * r, -0.44 * r), 0.86 * 2 * r);
        light.setColorAt(0, look.highlight);
        light.setColorAt(1, look.base);
        painter.setPen(Qt::NoPen);
        painter.setBrush(light);
        painter.drawEllipse(centre, r, r);
        painter.setPen(QPen(look.base, nodeRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, r, r);
    }

    // A glint on the tip.
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(Qt::white, glintOpacity));
    painter.drawEllipse(nodes[ViewerBrandLetter::n3] + glintOffset, glintRadius, glintRadius);
    painter.restore();
}

void ViewerBrandMark::paintEvent(QPaintEvent *)
{
    const double ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    // The ratio is checked along with the size, because the cache holds device pixels: at a size
    // of 38 and a ratio of 2 it is 76 pixels wide.
    if (m_cache.size() != pixels || m_cache.devicePixelRatio() != ratio) {
        m_cache = QPixmap(pixels);
        m_cache.setDevicePixelRatio(ratio);
        m_cache.fill(Qt::transparent);
        QPainter cachePainter(&m_cache);
        paint(cachePainter, QRectF(QPointF(0, 0), QSizeF(size())));
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_cache);
}

ViewerBrandLockup::ViewerBrandLockup(QWidget *parent)
    : QWidget(parent)
    , m_mark(new ViewerBrandMark(emblemSize, this))
{
    installBrandAccessibility();
    m_mark->setObjectName(QStringLiteral("viewer-brand-mark"));
    setAccessibleName(brandName);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    place();
}

bool ViewerBrandLockup::showsWordMark() const
{
    return width() >= wordMarkFromWidth;
}

// The lower row includes the line, and the wider row decides. Words 80 and 50 wide, for instance,
// give 38 + 12 + max(80, 50 + 7 + 30) = 137.
double ViewerBrandLockup::naturalWidth() const
{
    const double zorvel = QFontMetricsF(zorvelFont()).horizontalAdvance(zorvelWord);
    const double viewer = QFontMetricsF(viewerFont()).horizontalAdvance(viewerWord) + lineGap + lineWidth;
    return emblemSize + emblemGap + std::max(zorvel, viewer);
}

void ViewerBrandLockup::setContentAlignment(double horizontal)
{
    m_alignment = std::clamp(horizontal, -1.0, 1.0);
    place();
    update();
}

QSize ViewerBrandLockup::sizeHint() const
{
    return { int(std::ceil(std::max(wordMarkFromWidth, naturalWidth()))), int(emblemSize) };
}

QSize ViewerBrandLockup::minimumSizeHint() const
{
    return { int(emblemSize), int(emblemSize) };
}

QPointF ViewerBrandLockup::contentOrigin() const
{
    const double content = showsWordMark() ? naturalWidth() : emblemSize;
    // Alignment shares out the spare width: 200 wide with content of 140 gives 0 at −1, 30 at 0
    // and 60 at 1. Content wider than the lockup makes the spare negative, so at any alignment but
    // −1 it starts left of the edge.
    const double x = (width() - content) * (1 + m_alignment) / 2;
    // Without the words the emblem stays at the left whatever the alignment.
    return { showsWordMark() ? x : 0.0, (height() - emblemSize) / 2 };
}

void ViewerBrandLockup::place()
{
    m_mark->move(contentOrigin().toPoint());
}

void ViewerBrandLockup::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void ViewerBrandLockup::paintEvent(QPaintEvent *)
{
    if (!showsWordMark())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPointF origin = contentOrigin();
    const double left = origin.x() + emblemSize + emblemGap;
    const QFont zorvel = zorvelFont();
    const QFont viewer = viewerFont();
    // pixelSize is −1 for a font sized in points, so the theme's style has to give pixel sizes for
    // these rows to work out.
    const double zorvelHeight = zorvel.pixelSize();
    const double columnHeight = zorvelHeight + wordGap + productRowHeight;
    // At a height of 38 with a first line of 15, the column is 15 + 4 + 12 = 31 high and starts at
    // 3.5.
    const double top = (height() - columnHeight) / 2;
    drawLine(painter, zorvel, zorvelWord, QPointF(left, top), zorvelHeight, wordColor);

    const double rowTop = top + zorvelHeight + wordGap;
    const double viewerHeight = viewer.pixelSize();
    drawLine(painter, viewer, viewerWord, QPointF(left, rowTop + (productRowHeight - viewerHeight) / 2), viewerHeight,
        productColor);

    const double lineLeft = left + QFontMetricsF(viewer).horizontalAdvance(viewerWord) + lineGap;
    const QRectF line(lineLeft, rowTop + (productRowHeight - lineHeight) / 2, lineWidth, lineHeight);
    QLinearGradient gradient(line.topLeft(), line.topRight());
    for (std::size_t i = 0; i < lineColors.size(); ++i)
        gradient.setColorAt(double(i) / double(lineColors.size() - 1), lineColors[i]);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(line, lineHeight / 2, lineHeight / 2);
}
