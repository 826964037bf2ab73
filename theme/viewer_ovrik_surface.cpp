#include "theme/viewer_ovrik_surface.h"

#include "theme/motion_policy.h"
#include "theme/viewer_ovrik_blur.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

using C = ViewerOvrikColors;

QPainterPath roundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}

// The rectangle of the shadow of a box `rect`.
QRectF shadowRect(const QRectF &rect, const ViewerOvrikBoxShadow &shadow)
{
    const double s = shadow.spreadRadius;
    return rect.translated(shadow.offset).adjusted(-s, -s, s, s);
}

double shadowRadius(double radius, const ViewerOvrikBoxShadow &shadow)
{
    return std::max(0.0, radius + shadow.spreadRadius);
}

// The scale from logical to device pixels of a painter.
double deviceScale(const QPainter &painter)
{
    const QPaintDevice *device = painter.device();
    const QTransform &transform = painter.worldTransform();
    return (device ? device->devicePixelRatioF() : 1.0)
        * std::max(std::abs(transform.m11()), std::abs(transform.m22()));
}

// Cuts an image to a rounded rectangle with anti-aliased edges; `rect` is in the image's logical pixels.
void maskToRoundedRect(QImage &image, const QRectF &rect, double radius)
{
    // Composition only touches what is drawn, so what lies outside the rectangle is erased.
    QPainterPath outside;
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()).united(rect).adjusted(-1, -1, 1, 1));
    outside.addPath(roundedRect(rect, radius));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(outside, Qt::black);
}

// Drops the least recently used entries of a shared cache (the last ones) while it holds more than
// `maxEntries` or its images more than `maxBytes` (an image larger than that is not shared at all). A
// surface still showing a dropped entry keeps its own reference.
template <typename Entry, typename Bytes>
void trimShared(QList<Entry> &entries, qsizetype maxEntries, qsizetype maxBytes, Bytes bytesOf)
{
    qsizetype held = 0;
    for (const Entry &entry : std::as_const(entries))
        held += bytesOf(entry);
    while (!entries.isEmpty() && (entries.size() > maxEntries || held > maxBytes)) {
        held -= bytesOf(entries.constLast());
        entries.removeLast();
    }
}

qsizetype layerBytes(const QList<ViewerOvrikBlurLayer> &layers)
{
    qsizetype bytes = 0;
    for (const ViewerOvrikBlurLayer &layer : layers)
        bytes += layer.image.sizeInBytes();
    return bytes;
}

// Shadows of a box, each blurred once and kept until the box or its shadows change.
class ShadowCache
{
public:
    void paint(QPainter &painter, const QRectF &rect, const ViewerOvrikDecoration &decoration)
    {
        const double scale = deviceScale(painter);
        if (rect.size() != m_size || decoration.shadows != m_shadows || decoration.radius != m_radius
            || scale != m_scale) {
            rebuild(painter, rect, decoration);
            m_size = rect.size();
            m_shadows = decoration.shadows;
            m_radius = decoration.radius;
            m_scale = scale;
        }
        painter.save();
        painter.translate(rect.topLeft());
        const QList<QRect> pieces = uncoveredPieces(rect.size(), decoration);
        if (pieces.isEmpty()) {
            for (const ViewerOvrikBlurLayer &layer : m_layers)
                layer.draw(painter);
        }
        // What an opaque fill covers (the box between its corners' rows, but a pixel at the edge) is not
        // blended twice: most of a large shadow lies under its surface.
        for (const QRect &piece : pieces) {
            painter.save();
            painter.setClipRect(piece, Qt::IntersectClip);
            for (const ViewerOvrikBlurLayer &layer : m_layers)
                layer.draw(painter);
            painter.restore();
        }
        painter.restore();
    }

private:
    // The parts of the shadows' reach outside what an opaque box covers: the rows of its corners above
    // and below, and the columns beside its edge between them. None when the fill lets shadows through.
    QList<QRect> uncoveredPieces(const QSizeF &size, const ViewerOvrikDecoration &decoration) const
    {
        if (decoration.fill.alpha() != 255 || m_layers.isEmpty())
            return {};
        QRect reach;
        for (const ViewerOvrikBlurLayer &layer : m_layers)
            reach |= layer.target.toAlignedRect();
        const double r = std::clamp(decoration.radius, 0.0, std::min(size.width(), size.height()) / 2);
        const int w = int(std::floor(size.width()));
        const int h = int(std::floor(size.height()));
        const int c = int(std::ceil(r));
        // The covered band: rows c + 1 to h - c - 2, columns 1 to w - 2.
        if (h - 2 * c - 2 <= 0 || w <= 2)
            return {};
        const int coveredTop = c + 1;
        const int coveredBottom = h - c - 2;
        return { QRect(QPoint(reach.left(), reach.top()), QPoint(reach.right(), coveredTop - 1)),
            QRect(QPoint(reach.left(), coveredBottom + 1), QPoint(reach.right(), reach.bottom())),
            QRect(QPoint(reach.left(), coveredTop), QPoint(0, coveredBottom)),
            QRect(QPoint(w - 1, coveredTop), QPoint(reach.right(), coveredBottom)) };
    }

    // Blurred layers shared by every surface: surfaces of one size and look (a row of buttons) blur
    // their shadows once.
    struct Shared
    {
        QSizeF size;
        QList<ViewerOvrikBoxShadow> shadows;
        double radius;
        double scale;
        QList<ViewerOvrikBlurLayer> layers;
    };

    static QList<Shared> &shared()
    {
        static QList<Shared> entries;
        return entries;
    }

    void rebuild(const QPainter &painter, const QRectF &rect, const ViewerOvrikDecoration &decoration)
    {
        const double scale = deviceScale(painter);
        QList<Shared> &entries = shared();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const Shared &entry = entries[i];
            if (entry.size == rect.size() && entry.radius == decoration.radius && entry.scale == scale
                && entry.shadows == decoration.shadows) {
                m_layers = entry.layers;
                entries.move(i, 0);
                return;
            }
        }
        m_layers.clear();
        const QRectF box(QPointF(0, 0), rect.size());
        for (const ViewerOvrikBoxShadow &shadow : decoration.shadows) {
            const QRectF bounds = shadowRect(box, shadow);
            if (bounds.width() <= 0 || bounds.height() <= 0 || shadow.color.alpha() == 0)
                continue;
            const double radius = shadowRadius(decoration.radius, shadow);
            const double sigma = viewerOvrikBlurSigma(shadow.blurRadius);
            m_layers.append(viewerOvrikBlurredLayer(painter, bounds, sigma,
                [&](QPainter &layer) { layer.fillPath(roundedRect(bounds, radius), shadow.color); }));
        }
        entries.prepend({ rect.size(), decoration.shadows, decoration.radius, scale, m_layers });
        trimShared(entries, kSharedEntries, kSharedBytes, [](const Shared &entry) { return layerBytes(entry.layers); });
    }

public:
    static constexpr qsizetype kSharedEntries = 48;
    static constexpr qsizetype kSharedBytes = 1024 * 1024;

    static qsizetype sharedBytes()
    {
        qsizetype bytes = 0;
        for (const Shared &entry : std::as_const(shared()))
            bytes += layerBytes(entry.layers);
        return bytes;
    }

private:

    QSizeF m_size;
    QList<ViewerOvrikBoxShadow> m_shadows;
    double m_radius = -1;
    double m_scale = 0;
    QList<ViewerOvrikBlurLayer> m_layers; // relative to the box's top-left corner
};

// Draws a surface's shadows outside its rectangle, under it.
class SurfaceEffect : public QGraphicsEffect
{
public:
    explicit SurfaceEffect(ViewerOvrikSurface *surface)
        : QGraphicsEffect(surface)
        , m_surface(surface)
    {
    }

    // The shadows changed: they may reach elsewhere.
    void shadowsChanged()
    {
        updateBoundingRect();
        update();
    }

    QRectF boundingRectFor(const QRectF &rect) const override
    {
        QRectF bounds = rect;
        const ViewerOvrikDecoration &decoration = m_surface->decoration();
        for (const ViewerOvrikBoxShadow &shadow : decoration.shadows)
            bounds |= viewerOvrikBlurredBounds(shadowRect(rect, shadow), viewerOvrikBlurSigma(shadow.blurRadius));
        return bounds;
    }

protected:
    void draw(QPainter *painter) override
    {
        // A surface of no size (not laid out yet) has neither shadows nor content to draw.
        if (sourceBoundingRect(Qt::LogicalCoordinates).isEmpty())
            return;
        m_shadows.paint(*painter, sourceBoundingRect(Qt::LogicalCoordinates), m_surface->decoration());
        // The content as a pixmap of its own: surfaces inside surfaces then never paint the same
        // device with two painters.
        const QTransform transform = painter->worldTransform();
        const QPaintDevice *device = painter->device();
        const ContentKey key = ContentKey::of(transform, device ? device->devicePixelRatio() : 1.0);
        // Qt keeps the source's last pixmap in QPixmapCache until the surface or a widget inside it
        // is marked for repainting; while it keeps it, the copy here is shared, and still shows the
        // content. A repaint caused by the widgets below (a canvas frame) reuses it, and so does one
        // after a scroll: a move by whole device pixels moves the same pixels.
        if (m_content.isNull() || m_content.isDetached() || !key.sameContent(m_contentKey)) {
            m_content = sourcePixmap(Qt::DeviceCoordinates, &m_contentOffset, QGraphicsEffect::NoPad);
            m_contentKey = key;
        }
        if (m_content.isNull())
            return;
        painter->setWorldTransform(QTransform());
        viewerOvrikDrawUnscaled(*painter, m_contentOffset + key.shiftFrom(m_contentKey), m_content);
        painter->setWorldTransform(transform);
    }

private:
    // A painter's transform split into its linear part and its translation in whole pixels (none at
    // a fractional pixel ratio, where a whole logical pixel is not a whole device pixel), and the
    // device's pixel ratio.
    struct ContentKey
    {
        QTransform linear;
        QPointF fraction;
        QPoint shift;
        qreal devicePixelRatio = 1;

        static ContentKey of(const QTransform &transform, qreal devicePixelRatio)
        {
            ContentKey key;
            key.linear = QTransform(transform.m11(), transform.m12(), transform.m13(), transform.m21(), transform.m22(),
                transform.m23(), 0, 0, transform.m33());
            const bool whole = devicePixelRatio == std::floor(devicePixelRatio);
            const double dx = whole ? std::floor(transform.dx()) : 0;
            const double dy = whole ? std::floor(transform.dy()) : 0;
            key.fraction = QPointF(transform.dx() - dx, transform.dy() - dy);
            key.shift = QPoint(int(dx), int(dy));
            key.devicePixelRatio = devicePixelRatio;
            return key;
        }
        // The same pixels, perhaps elsewhere.
        bool sameContent(const ContentKey &other) const
        {
            return linear == other.linear && fraction == other.fraction && devicePixelRatio == other.devicePixelRatio;
        }
        QPoint shiftFrom(const ContentKey &other) const { return shift - other.shift; }
    };

    ViewerOvrikSurface *m_surface;
    ShadowCache m_shadows;
    QPixmap m_content;
    QPoint m_contentOffset;
    ContentKey m_contentKey;
};

// The inner edge of inset (a hollow: shadowed upper-left rim, lit lower-right one) and relief surfaces
// (lit upper-left rim, shadowed lower-right one), with an accent stroke when highlighted. Drawn above the
// content; it ignores the pointer and repaints only when its parameters change.
class EdgeLayer : public QWidget
{
public:
    struct Parameters
    {
        ViewerOvrikElevation elevation = ViewerOvrikElevation::inset;
        double radius = 0;
        double depth = 1; // read by relief edges only
        bool highlighted = false;

        bool operator==(const Parameters &) const = default;
    };

    explicit EdgeLayer(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    void setParameters(const Parameters &parameters)
    {
        if (parameters == m_parameters)
            return;
        m_parameters = parameters;
        setObjectName(parameters.elevation == ViewerOvrikElevation::relief ? QStringLiteral("viewer-ovrik-relief-edge")
                                                                           : QStringLiteral("viewer-ovrik-inset-edge"));
        forget();
        update();
    }

protected:
    void resizeEvent(QResizeEvent *) override { forget(); }

    void paintEvent(QPaintEvent *event) override
    {
        if (width() <= 0 || height() <= 0)
            return;
        QPainter painter(this);
        const double scale = deviceScale(painter);
        if (m_cacheScale != scale) {
            forget();
            m_cacheScale = scale;
        }
        const int deviceHeight = int(std::ceil(height() * scale));
        if (deviceHeight <= kBandRows) {
            if (m_cache.isNull())
                m_cache = shared(scale);
            viewerOvrikDrawUnscaled(painter, QPointF(0, 0), m_cache);
            return;
        }
        // A tall surface (a long list's section) renders the bands it shows, not its whole height.
        const QRect exposed = event->rect() & rect();
        const int first = std::max(0, int(std::floor(exposed.top() * scale)) / kBandRows);
        const int last = std::min(deviceHeight - 1, int(std::ceil((exposed.bottom() + 1) * scale)) - 1) / kBandRows;
        for (int band = first; band <= last; ++band) {
            auto found
                = std::find_if(m_bands.begin(), m_bands.end(), [band](const auto &b) { return b.first == band; });
            if (found == m_bands.end()) {
                const int top = band * kBandRows;
                m_bands.prepend({ band, render(scale, top, std::min(deviceHeight, top + kBandRows)) });
                if (m_bands.size() > kKeptBands)
                    m_bands.removeLast();
                found = m_bands.begin();
            }
            viewerOvrikDrawUnscaled(painter, QPointF(0, found->first * kBandRows / scale), found->second);
        }
    }

private:
    static constexpr int kBandRows = 1024; // device pixels
    static constexpr qsizetype kKeptBands = 8;

    struct Stroke
    {
        double inset;
        double width;
        double sigma;
        std::array<std::pair<double, QColor>, 4> stops;
        double accentInset;
        double accentOpacity;
    };

    // Edges shared by every layer: the cards of a grid, of one size and look, render theirs once.
    struct SharedEdge
    {
        QSize size;
        Parameters parameters;
        double scale;
        QImage image;
    };

    static QList<SharedEdge> &sharedEdges()
    {
        static QList<SharedEdge> entries;
        return entries;
    }

    QImage shared(double scale) const
    {
        QList<SharedEdge> &entries = sharedEdges();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].size == size() && entries[i].parameters == m_parameters && entries[i].scale == scale) {
                entries.move(i, 0);
                return entries.first().image;
            }
        }
        QImage image = render(scale, 0, int(std::ceil(height() * scale)));
        entries.prepend({ size(), m_parameters, scale, image });
        trimShared(entries, kSharedEdges, kSharedEdgeBytes, [](const SharedEdge &entry) { return entry.image.sizeInBytes(); });
        return image;
    }

public:
    static constexpr qsizetype kSharedEdges = 32;
    static constexpr qsizetype kSharedEdgeBytes = 512 * 1024;

    static qsizetype sharedBytes()
    {
        qsizetype bytes = 0;
        for (const SharedEdge &entry : std::as_const(sharedEdges()))
            bytes += entry.image.sizeInBytes();
        return bytes;
    }

private:

    void forget()
    {
        m_cache = {};
        m_bands.clear();
    }

    Stroke stroke() const
    {
        if (m_parameters.elevation == ViewerOvrikElevation::relief) {
            const double d = ViewerOvrikNeumorphism::clampDepth(m_parameters.depth);
            return { 1.4, 1.4 * d, 0.35,
                { { { 0, withOpacity(C::paper, 0.6) }, { 0.38, withOpacity(C::paper, 0.14) },
                    { 0.64, withOpacity(C::stone, 0.035) }, { 1, withOpacity(C::stone, 0.12) } } },
                1.1, 0.32 };
        }
        return { 1.4, 2.2, 1.1,
            { { { 0, withOpacity(C::stone, 0.16) }, { 0.34, withOpacity(C::stone, 0.035) },
                { 0.64, withOpacity(C::paper, 0.06) }, { 1, withOpacity(C::paper, 0.6) } } },
            1.2, 0.34 };
    }

    // Rows `top` to `bottom` (device pixels) of the edge; a band is blurred with the rows around it.
    QImage render(double scale, int top, int bottom) const
    {
        const QRectF r(0, 0, width(), height());
        const double radius = m_parameters.radius;
        const Stroke s = stroke();
        const int deviceWidth = int(std::ceil(r.width() * scale));
        const int deviceHeight = int(std::ceil(r.height() * scale));
        const int margin = int(std::ceil(3 * s.sigma * scale)) + 2;
        const int from = std::max(0, top - margin);
        const int to = std::min(deviceHeight, bottom + margin);
        QImage image(QSize(deviceWidth, to - from), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(0, -from);
            painter.scale(scale, scale);
            QLinearGradient gradient(r.topLeft(), r.bottomRight());
            for (const auto &[stop, color] : s.stops)
                gradient.setColorAt(stop, color);
            painter.setPen(QPen(QBrush(gradient), s.width));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(
                roundedRect(r.adjusted(s.inset, s.inset, -s.inset, -s.inset), std::max(0.0, radius - s.inset)));
        }
        image = viewerOvrikBlurred(std::move(image), s.sigma * scale);
        if (from != top || to != bottom)
            image = image.copy(0, top - from, deviceWidth, bottom - top);
        if (m_parameters.highlighted) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(0, -top);
            painter.scale(scale, scale);
            const double a = s.accentInset;
            painter.setPen(QPen(withOpacity(C::indigo, s.accentOpacity), a));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(roundedRect(r.adjusted(a, a, -a, -a), std::max(0.0, radius - a)));
        }
        image.setDevicePixelRatio(scale);
        maskToRoundedRect(image, r.translated(0, -top / scale), radius);
        return image;
    }

    Parameters m_parameters;
    QImage m_cache;
    QList<std::pair<int, QImage>> m_bands; // most recently made first
    double m_cacheScale = 0;
};

// A surface without shadows paints straight into its window; one with shadows (or animating to or
// from them) draws through the effect that puts them outside its rectangle.
void syncShadowEffect(
    ViewerOvrikSurface *surface, const ViewerOvrikDecoration &current, const ViewerOvrikDecoration &target)
{
    const bool wanted = !current.shadows.isEmpty() || !target.shadows.isEmpty();
    if (wanted && !surface->graphicsEffect())
        surface->setGraphicsEffect(new SurfaceEffect(surface));
    else if (!wanted && surface->graphicsEffect())
        surface->setGraphicsEffect(nullptr);
}

void notifyShadowsChanged(ViewerOvrikSurface *surface)
{
    if (auto *effect = dynamic_cast<SurfaceEffect *>(surface->graphicsEffect()))
        effect->shadowsChanged();
}

bool isDarkTheme()
{
    return ViewerOvrikColors::isDark(viewerOvrikTheme());
}

// Holds the content inside the padding and cuts it to the surface's rounded rectangle. The cut is a
// region (whole pixels) one pixel inside the anti-aliased edge: a mask also tells Qt which area opaque
// content covers, so the surface's corners stay for the widgets behind it to paint.
class ContentFrame : public QWidget
{
public:
    explicit ContentFrame(QWidget *parent)
        : QWidget(parent)
    {
    }

    void setClip(bool clip, double radius)
    {
        m_clip = clip;
        m_radius = radius;
        updateMask();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        updateMask();
    }

private:
    void updateMask()
    {
        if (!m_clip || width() <= 2 || height() <= 2) {
            clearMask();
            return;
        }
        const QPainterPath path = roundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), std::max(0.0, m_radius - 1));
        setMask(QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill));
    }

    bool m_clip = true;
    double m_radius = 0;
};

} // namespace

qsizetype viewerOvrikSharedSurfaceBytes()
{
    return ShadowCache::sharedBytes() + EdgeLayer::sharedBytes();
}

qsizetype viewerOvrikSharedSurfaceBudget()
{
    return ShadowCache::kSharedBytes + EdgeLayer::kSharedEdgeBytes;
}

QString toString(ViewerOvrikElevation elevation)
{
    return QStringLiteral("ViewerOvrikElevation.") + enumName(elevation);
}

ViewerOvrikBoxShadow ViewerOvrikBoxShadow::scaled(double factor) const
{
    return { color, offset * factor, blurRadius * factor, spreadRadius * factor };
}

ViewerOvrikBoxShadow ViewerOvrikBoxShadow::lerp(
    const std::optional<ViewerOvrikBoxShadow> &a, const std::optional<ViewerOvrikBoxShadow> &b, double t)
{
    if (!a && !b)
        return {};
    if (!a)
        return b->scaled(t);
    if (!b)
        return a->scaled(1 - t);
    return { lerpColor(a->color, b->color, t), a->offset + (b->offset - a->offset) * t,
        std::max(0.0, lerpDouble(a->blurRadius, b->blurRadius, t)), lerpDouble(a->spreadRadius, b->spreadRadius, t) };
}

ViewerOvrikDecoration ViewerOvrikDecoration::lerp(
    const ViewerOvrikDecoration &a, const ViewerOvrikDecoration &b, double t)
{
    if (t <= 0)
        return a;
    if (t >= 1)
        return b;
    ViewerOvrikDecoration result;
    result.fill = lerpColor(a.fill, b.fill, t);
    result.border = { lerpColor(a.border.color, b.border.color, t), lerpDouble(a.border.width, b.border.width, t) };
    result.radius = lerpDouble(a.radius, b.radius, t);
    const qsizetype count = std::max(a.shadows.size(), b.shadows.size());
    for (qsizetype i = 0; i < count; ++i) {
        const auto from = i < a.shadows.size() ? std::optional(a.shadows[i]) : std::nullopt;
        const auto to = i < b.shadows.size() ? std::optional(b.shadows[i]) : std::nullopt;
        result.shadows.append(ViewerOvrikBoxShadow::lerp(from, to, t));
    }
    return result;
}

double ViewerOvrikNeumorphism::clampDepth(double depth)
{
    return std::clamp(depth, minDepth, maxDepth);
}

ViewerOvrikDecoration ViewerOvrikNeumorphism::decoration(bool highlighted, ViewerOvrikElevation elevation, bool focused,
    bool lifted, std::optional<double> opacity, double depth, double radius)
{
    const double d = clampDepth(depth);
    ViewerOvrikDecoration result;
    result.fill = withOpacity(C::sand, std::clamp(opacity.value_or(1.0), 0.0, 1.0));
    result.radius = radius;

    QColor border;
    if (focused) {
        border = C::indigo;
    } else if (highlighted) {
        border = withOpacity(C::indigo, 0.44);
    } else {
        switch (elevation) {
        case ViewerOvrikElevation::inset:
            border = withOpacity(C::paper, 0.48);
            break;
        case ViewerOvrikElevation::basePlate:
            border = withOpacity(C::paper, 0.54);
            break;
        case ViewerOvrikElevation::relief:
            border = withOpacity(C::paper, 0.72);
            break;
        case ViewerOvrikElevation::raised:
            border = withOpacity(C::paper, lifted ? 0.86 : 0.7);
            break;
        }
    }
    result.border = { border, 1 };

    switch (elevation) {
    case ViewerOvrikElevation::raised:
        if (lifted) {
            result.shadows = { { withOpacity(C::paper, 0.96), { -10 * d, -10 * d }, 28 * d, -6 },
                { withOpacity(C::stone, 0.28), { 13 * d, 14 * d }, 32 * d, -7 } };
        } else {
            result.shadows = { { withOpacity(C::paper, 0.84), { -7 * d, -7 * d }, 18 * d, -5 },
                { withOpacity(C::stone, 0.18), { 8 * d, 9 * d }, 22 * d, -6 } };
        }
        break;
    case ViewerOvrikElevation::inset:
        result.shadows = { { withOpacity(C::stone, 0.075), { 2.2 * d, 2.2 * d }, 7 * d, -2 } };
        break;
    case ViewerOvrikElevation::basePlate:
        break;
    case ViewerOvrikElevation::relief:
        result.shadows = { { withOpacity(C::paper, 0.78), { -1.8 * d, -1.8 * d }, 5 * d, -1.8 },
            { withOpacity(C::stone, 0.13), { 3.2 * d, 3.6 * d }, 9 * d, -2.2 } };
        break;
    }
    if (focused)
        result.shadows.append({ withOpacity(C::indigo, 0.3), { 0, 0 }, 0, 1 });
    return result;
}

ViewerOvrikDecoration ViewerOvrikNeumorphism::decoration(const ViewerOvrikSurfaceLook &look)
{
    return decoration(
        look.highlighted, look.elevation, look.focused, look.lifted, look.opacity, look.depth, look.radius);
}

ViewerOvrikDecoration ViewerOvrikNeumorphism::darkDecoration(const ViewerOvrikSurfaceLook &look)
{
    ViewerOvrikDecoration result;
    result.fill = withOpacity(C::slate, std::clamp(look.opacity.value_or(1.0), 0.0, 1.0));
    result.border = { look.focused ? C::indigoMist : withOpacity(C::paper, 0.12), 1 };
    result.radius = look.radius;
    if (look.elevation != ViewerOvrikElevation::basePlate)
        result.shadows.append({ withOpacity(C::ink, 0.28), { 0, 8 }, 18, 0 });
    if (look.focused)
        result.shadows.append({ withOpacity(C::indigoMist, 0.3), { 0, 0 }, 0, 1 });
    return result;
}

ViewerOvrikDecoration ViewerOvrikNeumorphism::decorationIn(
    const PelvarThemeData &theme, const ViewerOvrikSurfaceLook &look)
{
    return ViewerOvrikColors::isDark(theme) ? darkDecoration(look) : decoration(look);
}

ViewerOvrikSurface::ViewerOvrikSurface(double radius, ViewerOvrikElevation elevation, QWidget *parent)
    : ViewerOvrikSurface(ViewerOvrikSurfaceLook { .radius = radius, .elevation = elevation }, parent)
{
}

ViewerOvrikSurface::ViewerOvrikSurface(const ViewerOvrikSurfaceLook &look, QWidget *parent)
    : QWidget(parent)
    , m_look(look)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new ContentFrame(this);
    outer->addWidget(m_frame);
    m_layout = new QVBoxLayout(m_frame);
    m_animation = new QVariantAnimation(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_current = ViewerOvrikDecoration::lerp(m_from, m_target, value.toDouble());
        static_cast<ContentFrame *>(m_frame)->setClip(m_clip == ViewerOvrikClip::antiAlias, m_current.radius);
        notifyShadowsChanged(this);
        update();
    });
    settle(false);
}

ViewerOvrikSurface::~ViewerOvrikSurface()
{
    // The effect asks the surface for its decoration while it goes: it goes while the surface is whole.
    setGraphicsEffect(nullptr);
}

void ViewerOvrikSurface::setChild(QWidget *child)
{
    if (child == m_child)
        return;
    delete m_child.data();
    m_child = child;
    if (child)
        m_layout->addWidget(child);
    if (m_edgeLayer)
        m_edgeLayer->raise();
}

QMargins ViewerOvrikSurface::padding() const
{
    return m_layout->contentsMargins();
}

void ViewerOvrikSurface::setPadding(const QMargins &padding)
{
    m_layout->setContentsMargins(padding);
}

void ViewerOvrikSurface::setLook(const ViewerOvrikSurfaceLook &look)
{
    if (look == m_look)
        return;
    m_look = look;
    settle(true);
}

void ViewerOvrikSurface::setRadius(double radius)
{
    ViewerOvrikSurfaceLook look = m_look;
    look.radius = radius;
    setLook(look);
}

void ViewerOvrikSurface::setElevation(ViewerOvrikElevation elevation)
{
    ViewerOvrikSurfaceLook look = m_look;
    look.elevation = elevation;
    setLook(look);
}

void ViewerOvrikSurface::setHighlighted(bool highlighted)
{
    ViewerOvrikSurfaceLook look = m_look;
    look.highlighted = highlighted;
    setLook(look);
}

void ViewerOvrikSurface::setFocused(bool focused)
{
    ViewerOvrikSurfaceLook look = m_look;
    look.focused = focused;
    setLook(look);
}

void ViewerOvrikSurface::setLifted(bool lifted)
{
    ViewerOvrikSurfaceLook look = m_look;
    look.lifted = lifted;
    setLook(look);
}

void ViewerOvrikSurface::setOpacity(std::optional<double> opacity)
{
    ViewerOvrikSurfaceLook look = m_look;
    look.opacity = opacity;
    setLook(look);
}

void ViewerOvrikSurface::setDepth(double depth)
{
    ViewerOvrikSurfaceLook look = m_look;
    look.depth = depth;
    setLook(look);
}

void ViewerOvrikSurface::setClipBehavior(ViewerOvrikClip clip)
{
    if (clip == m_clip)
        return;
    m_clip = clip;
    static_cast<ContentFrame *>(m_frame)->setClip(clip == ViewerOvrikClip::antiAlias, m_current.radius);
    update();
}

QSize ViewerOvrikSurface::dropShadowReach() const
{
    double right = 0;
    double bottom = 0;
    for (const ViewerOvrikBoxShadow &shadow : targetDecoration().shadows) {
        if (shadow.offset.x() <= 0 && shadow.offset.y() <= 0)
            continue;
        const double reach = shadow.spreadRadius + 1.5 * viewerOvrikBlurSigma(shadow.blurRadius);
        right = std::max(right, shadow.offset.x() + reach);
        bottom = std::max(bottom, shadow.offset.y() + reach);
    }
    return QSize(int(std::ceil(right)), int(std::ceil(bottom)));
}

ViewerOvrikDecoration ViewerOvrikSurface::targetDecoration() const
{
    return ViewerOvrikNeumorphism::decorationIn(viewerOvrikTheme(), m_look);
}

bool ViewerOvrikSurface::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void ViewerOvrikSurface::settle(bool animate)
{
    m_target = targetDecoration();
    m_animation->stop();
    const int duration = MotionPolicy::animationMilliseconds(animationDuration);
    // A surface that has not been shown yet has nothing to animate from.
    if (animate && isVisible() && duration > 0 && m_current != m_target) {
        m_from = m_current;
        m_animation->setDuration(duration);
        m_animation->start();
    } else {
        m_current = m_target;
    }
    static_cast<ContentFrame *>(m_frame)->setClip(m_clip == ViewerOvrikClip::antiAlias, m_current.radius);
    syncEdgeLayer();
    syncShadowEffect(this, m_current, m_target);
    notifyShadowsChanged(this);
    update();
}

void ViewerOvrikSurface::syncEdgeLayer()
{
    const bool wanted = !isDarkTheme()
        && (m_look.elevation == ViewerOvrikElevation::inset || m_look.elevation == ViewerOvrikElevation::relief);
    if (!wanted) {
        // Deleted later: a change of the application's style reaches here while Qt walks every widget.
        if (m_edgeLayer) {
            m_edgeLayer->hide();
            m_edgeLayer->setObjectName(QString());
            m_edgeLayer->deleteLater();
            m_edgeLayer = nullptr;
        }
        return;
    }
    if (!m_edgeLayer) {
        auto *layer = new EdgeLayer(this);
        layer->setGeometry(rect());
        layer->show();
        m_edgeLayer = layer;
    }
    static_cast<EdgeLayer *>(m_edgeLayer)
        ->setParameters({ m_look.elevation, m_look.radius, m_look.depth, m_look.highlighted });
    m_edgeLayer->raise();
}

void ViewerOvrikSurface::paintEvent(QPaintEvent *event)
{
    const ViewerOvrikDecoration &d = m_current;
    const QRectF whole = rect();
    if (whole.isEmpty())
        return;
    const double radius = std::clamp(d.radius, 0.0, std::min(whole.width(), whole.height()) / 2);
    // Only what is exposed is drawn: the box is cut to it, leaving room for a corner and the border
    // outside it, so a tall surface in a scroll area draws a screen's worth, not its whole height.
    const QRectF exposed = QRectF(event->rect()).adjusted(-radius - 2, -radius - 2, radius + 2, radius + 2);
    const QRectF box = whole & exposed;
    if (box.isEmpty())
        return;
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(box, radius), d.fill);
    if (d.border.width > 0 && d.border.color.alpha() > 0) {
        const double half = d.border.width / 2;
        painter.setPen(QPen(d.border.color, d.border.width));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedRect(box.adjusted(half, half, -half, -half), std::max(0.0, radius - half)));
    }
}

void ViewerOvrikSurface::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_edgeLayer)
        m_edgeLayer->setGeometry(rect());
}

void ViewerOvrikSurface::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange)
        settle(false);
}

bool ViewerOvrikSurface::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // The edge stays above content added later.
    if (event->type() == QEvent::ChildAdded && m_edgeLayer)
        m_edgeLayer->raise();
    return handled;
}

ViewerOvrikPanel::ViewerOvrikPanel(QWidget *child, const QMargins &padding, QWidget *parent)
    : ViewerOvrikSurface(20, ViewerOvrikElevation::basePlate, parent)
{
    setPadding(padding);
    setChild(child);
}
