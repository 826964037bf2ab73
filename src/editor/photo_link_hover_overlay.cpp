/*
 * Finds the capture a photo link leads to and draws its floating preview over the workspace.
 * planPhotoLinkHoverOverlay turns the page's hover state into plain values,
 * photoLinkHoverCardGeometry places the card from them, and the overlay widget keeps card,
 * connector and shadows in step. The constructor and setValues both go through placeCard, while
 * paintEvent works out the same geometry again, so shadows and card agree. The shadows are painted
 * by the overlay because a child widget cannot draw outside its own rectangle.
 */
#include "src/editor/photo_link_hover_overlay.h"

#include "src/editor/editor_support.h"
#include "src/editor/photo_link_connector.h"
#include "src/editor/zorvel_capture_thumbnail.h"
#include "theme/motion_policy.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_blur.h"
#include "theme/viewer_ovrik_style.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

using editor_support::theme;
using editor_support::withAlpha;

namespace {

constexpr double canvasInset = 12;
constexpr double minCardWidth = 80;
constexpr double maxCardWidth = 248;
constexpr double minThumbnailHeight = 48;
constexpr double maxThumbnailHeight = 172;
constexpr double captionHeight = 38;
constexpr double anchorGap = 26;
constexpr double cardRadius = 12;
constexpr double captionPaddingX = 10;
constexpr double captionIconSize = 16;
constexpr double captionGap = 7;
constexpr double brokenImageIconSize = 32;
constexpr char32_t photoLibraryGlyph = 0xE413;
constexpr char32_t brokenImageGlyph = 0xE3AD;

QPainterPath cardPath(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, cardRadius, cardRadius);
    return path;
}

// The card: the thumbnail (rendered by a hidden ZorvelCaptureThumbnail) and the caption row, clipped to
// the rounded rectangle, with the border over them.
class HoverCard : public QWidget
{
public:
    HoverCard(const ViewerCapture &capture, double width, double thumbnailHeight, QWidget *parent)
        : QWidget(parent)
        , m_caption(capture.capture.displayPhotoName())
        , m_thumbnailHeight(thumbnailHeight)
    {
        setObjectName(QStringLiteral("photo-link-hover-preview"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(m_caption);
        const QColor muted = theme().colorScheme.onSurfaceVariant;
        // A child of the card, so Qt deletes it with the card. The callback centres the glyph in
        // the box it is given and holds the colour by value, so it keeps the colour of the moment
        // the card was made.
        m_thumbnail = new ZorvelCaptureThumbnail(
            capture.capture, capture.sourcePath, width, thumbnailHeight, ZorvelCaptureThumbnail::Fit::contain,
            [muted](QPainter &painter, const QRectF &box) {
                const QRectF icon(0, 0, brokenImageIconSize, brokenImageIconSize);
                paintViewerMaterialGlyph(
                    painter, icon.translated(box.center() - icon.center()), brokenImageGlyph, muted);
            },
            this);
        m_thumbnail->setObjectName(QStringLiteral("photo-link-hover-thumbnail"));
        // Hidden so that it does not paint itself over the caption and border; paintEvent takes
        // its picture with grab(), which renders a hidden widget too.
        m_thumbnail->hide();
        // Dropping the kept picture makes the next paint grab the thumbnail again; without this
        // the card would go on showing the state of its first paint.
        connect(m_thumbnail, &ZorvelCaptureThumbnail::photoStateChanged, this, [this] {
            m_thumbnailImage = QImage();
            update();
        });
    }

    ZorvelCaptureThumbnail *thumbnail() const { return m_thumbnail; }
    const QString &caption() const { return m_caption; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PelvarColorScheme &s = theme().colorScheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box(rect());
        const QPainterPath clip = cardPath(box);
        painter.fillPath(clip, s.surface);

        painter.save();
        painter.setClipPath(clip);
        // Grabbed once and kept until the photo state changes, so repaints during the fade do not
        // render the thumbnail again. The resize has to come first because grab() renders at the
        // widget's current size.
        if (m_thumbnailImage.isNull()) {
            m_thumbnail->resize(width(), int(std::round(m_thumbnailHeight)));
            m_thumbnailImage = m_thumbnail->grab().toImage();
        }
        painter.drawImage(QRectF(0, 0, width(), m_thumbnailHeight), m_thumbnailImage);

        const QRectF row(0, m_thumbnailHeight, width(), captionHeight);
        const QRectF icon(
            row.left() + captionPaddingX, row.center().y() - captionIconSize / 2, captionIconSize, captionIconSize);
        paintViewerMaterialGlyph(painter, icon, photoLibraryGlyph, s.primary);
        const PelvarTextStyle style = theme().textTheme.labelMedium.value_or(PelvarTextStyle { .fontSize = 12 });
        painter.setFont(style.font());
        painter.setPen(style.color.isValid() ? style.color : s.onSurface);
        const double textLeft = icon.right() + captionGap;
        // At the smallest card width, 80, the text starts at 10 + 16 + 7 = 33 and ends at 70,
        // which leaves 37 for the caption. The lower bound of 0 keeps a still narrower widget from
        // giving a negative width.
        const QRectF text(textLeft, row.top(), std::max(0.0, row.right() - captionPaddingX - textLeft), row.height());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
            painter.fontMetrics().elidedText(m_caption, Qt::ElideRight, int(text.width())));
        painter.restore();

        // Drawn after restore() so that the clip does not cut into the line. The inset of 0.5
        // keeps the 1-wide pen wholly inside the widget; on the bare edge its outer half would be
        // lost.
        painter.setPen(QPen(withAlpha(s.primary, 0.8), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(cardPath(box.adjusted(0.5, 0.5, -0.5, -0.5)));
    }

private:
    QString m_caption;
    double m_thumbnailHeight;
    ZorvelCaptureThumbnail *m_thumbnail = nullptr;
    QImage m_thumbnailImage;
};

} // namespace

PhotoLinkTarget resolvePhotoLinkTarget(const QList<ViewerCapture> &captures, const QString &targetCaptureId,
    const std::function<bool(const ViewerCapture &)> &isVisible)
{
    const auto it = std::find_if(captures.cbegin(), captures.cend(),
        [&](const ViewerCapture &capture) { return capture.capture.id == targetCaptureId; });
    // Only the first match is judged: if it is hidden, a later capture with the same id is not
    // tried.
    if (it == captures.cend() || (isVisible && !isVisible(*it)))
        return PhotoLinkTarget { .capture = std::nullopt, .errorMessage = kPhotoLinkMissingTargetMessage };
    return PhotoLinkTarget { .capture = *it, .errorMessage = {} };
}

// Example: anchor (100, 300) in an 800 x 600 canvas at the origin gives the inset area 12..788 by
// 12..588, a width of 248, a thumbnail height of 172 and a card height of 210. The card goes to x
// = 126 and y = 300 - 210 - 26 = 64. With the anchor at x = 700 the right side would reach 974, so
// x flips to 700 - 248 - 26 = 426.
PhotoLinkHoverCardGeometry photoLinkHoverCardGeometry(QPointF anchor, const QRectF &canvasRect)
{
    const QRectF r = canvasRect.adjusted(canvasInset, canvasInset, -canvasInset, -canvasInset);
    const double w = std::clamp(r.width(), minCardWidth, maxCardWidth);
    // Between the two limits the card ends up 10 lower than the inset area: 200 gives a thumbnail
    // of 152 and, with the caption, a card of 190.
    const double h = std::clamp(r.height() - 48, minThumbnailHeight, maxThumbnailHeight);
    const double cardHeight = h + captionHeight;

    double x = anchor.x() + anchorGap;
    if (x + w > r.right())
        x = anchor.x() - w - anchorGap;
    // std::clamp needs its lower bound not above its upper one, which the max() ensures when the
    // card is wider than the inset area. Such a card is pinned to the left edge and sticks out on
    // the right; the vertical clamp below does the same with the top edge.
    x = std::clamp(x, r.left(), std::max(r.left(), r.right() - w));

    double y = anchor.y() - cardHeight - anchorGap;
    if (y < r.top())
        y = anchor.y() + anchorGap;
    y = std::clamp(y, r.top(), std::max(r.top(), r.bottom() - cardHeight));
    return PhotoLinkHoverCardGeometry { .card = QRectF(x, y, w, cardHeight), .thumbnailHeight = h };
}

std::optional<PhotoLinkHoverOverlayValues> planPhotoLinkHoverOverlay(const PhotoLinkHoverOverlaySources &sources)
{
    const std::optional<PhotoLinkHoverData> &hover = sources.hover;
    // The capture hovered in the tree wins over the marker's target; the marker is followed only
    // when there is none.
    std::optional<ViewerCapture> capture = sources.railHoverCapture;
    if (!capture && hover) {
        const auto it = std::find_if(sources.captures.cbegin(), sources.captures.cend(),
            [&](const ViewerCapture &c) { return c.capture.id == hover->targetCaptureId; });
        if (it != sources.captures.cend())
            capture = *it;
    }
    // A marker hover or a tree pointer position is required besides the capture, since the anchor
    // is taken from one of them below.
    if ((!hover && !sources.railHoverAnchor) || !capture || !sources.canvasRect)
        return std::nullopt;
    if (sources.isVisible && !sources.isVisible(*capture))
        return std::nullopt;

    const auto toWorkspace
        = [&](QPointF global) { return sources.mapFromGlobal ? sources.mapFromGlobal(global) : global; };
    // Asked for the previewed capture, whichever hover it came from. The rectangle is global, so
    // its anchor point still goes through toWorkspace.
    const std::optional<QRectF> thumbnail
        = sources.thumbnailBounds ? sources.thumbnailBounds(capture->capture.id) : std::nullopt;
    const std::optional<QPointF> thumbnailAnchor
        = thumbnail ? std::optional<QPointF>(QPointF(thumbnail->right(), thumbnail->center().y())) : std::nullopt;

    PhotoLinkHoverOverlayValues values;
    // The marker's id comes first, so two markers that link to the same capture still get
    // different keys.
    values.key = QStringLiteral("photo-link-overlay-") + (hover ? hover->markerId : capture->capture.id);
    // The marker is preferred, then the tree thumbnail, then the pointer. The last branch may
    // dereference railHoverAnchor: without a marker hover the check above has already returned
    // unless it is set.
    if (hover)
        values.anchor = toWorkspace(hover->globalPosition);
    else if (thumbnailAnchor)
        values.anchor = toWorkspace(*thumbnailAnchor);
    else
        values.anchor = toWorkspace(*sources.railHoverAnchor);
    values.anchorRadius = hover ? hover->radius : 0;
    // Without a marker hover the anchor is this very point, and a connector would have no length.
    if (hover && thumbnailAnchor)
        values.treeAnchor = toWorkspace(*thumbnailAnchor);
    values.canvasRect = *sources.canvasRect;
    // Swapped in last: the lookup, the visibility test and the thumbnail bounds work with the
    // capture as the sources gave it.
    values.capture = sources.effectiveCapture ? sources.effectiveCapture(*capture) : *capture;
    return values;
}

PhotoLinkHoverOverlay::PhotoLinkHoverOverlay(PhotoLinkHoverOverlayValues values, QWidget *parent)
    : QWidget(parent)
    , m_values(std::move(values))
{
    setObjectName(m_values.key);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // The card has to exist before the overlay is shown. A connector made here gets the overlay's
    // present size, and fillParent() below stretches both to the parent.
    placeCard();
    if (parent) {
        parent->installEventFilter(this);
        fillParent();
    }
}

PhotoLinkHoverOverlay::~PhotoLinkHoverOverlay() = default;

void PhotoLinkHoverOverlay::setValues(PhotoLinkHoverOverlayValues values)
{
    // Taken before m_values is replaced, because cardGeometry() reads it. The comparison below
    // also has to finish before the move, as `was` refers into m_values and `now` into `values`.
    const PhotoLinkHoverCardGeometry before = cardGeometry();
    const ZorvelCapture &was = m_values.capture.capture;
    const ZorvelCapture &now = values.capture.capture;
    const bool sameContent = was.id == now.id && m_values.capture.sha256 == values.capture.sha256
        && m_values.capture.sourcePath == values.capture.sourcePath
        && was.displayPhotoName() == now.displayPhotoName() && was.document.revision == now.document.revision;
    m_values = std::move(values);
    setObjectName(m_values.key);
    const PhotoLinkHoverCardGeometry after = cardGeometry();
    if (!sameContent || before.card.size() != after.card.size() || before.thumbnailHeight != after.thumbnailHeight) {
        // Another photo or size: the card's content is made again.
        if (m_card) {
            m_card->hide();
            // Hidden at once but deleted only from the event loop, so a call made while the card
            // is handling an event does not destroy it under that event.
            m_card->deleteLater();
        }
        // A null card makes placeCard() build a new one. The thumbnail is the card's child and
        // goes with it, so its pointer is cleared too.
        m_card = nullptr;
        m_thumbnail = nullptr;
    }
    placeCard();
    update();
}

// Brings the child widgets in line with m_values and can be called repeatedly: it updates what
// exists, makes what is lacking and drops a connector that has lost its tree anchor.
void PhotoLinkHoverOverlay::placeCard()
{
    if (m_values.treeAnchor) {
        if (m_connector) {
            m_connector->setEnds(*m_values.treeAnchor, m_values.anchor, m_values.anchorRadius);
        } else {
            m_connector = new PhotoLinkConnector(
                *m_values.treeAnchor, m_values.anchor, m_values.anchorRadius, theme().colorScheme.primary, this);
            // Covers the whole overlay, because both ends are in workspace coordinates and may lie
            // anywhere in it.
            m_connector->setGeometry(rect());
            // The card may already exist when setValues() brings a tree anchor, and a new child is
            // stacked on top; lowering it puts the line under the card.
            m_connector->lower();
            m_connector->show();
        }
    } else if (m_connector) {
        m_connector->hide();
        m_connector->deleteLater();
        m_connector = nullptr;
    }
    const PhotoLinkHoverCardGeometry geometry = cardGeometry();
    if (!m_card) {
        auto *card = new HoverCard(m_values.capture, geometry.card.width(), geometry.thumbnailHeight, this);
        m_card = card;
        m_thumbnail = card->thumbnail();
        // Qt does not show a child added to an already visible parent by itself, which is the case
        // when setValues() replaces the card.
        m_card->show();
    }
    m_card->setGeometry(geometry.card.toRect());
}

PhotoLinkHoverCardGeometry PhotoLinkHoverOverlay::cardGeometry() const
{
    return photoLinkHoverCardGeometry(m_values.anchor, m_values.canvasRect);
}

// Also 1 before the first show and when motion is reduced, since no effect exists then.
double PhotoLinkHoverOverlay::opacity() const
{
    return m_fade ? m_fade->opacity() : 1.0;
}

void PhotoLinkHoverOverlay::fillParent()
{
    if (!parentWidget())
        return;
    setGeometry(parentWidget()->rect());
    if (m_connector)
        m_connector->setGeometry(rect());
}

bool PhotoLinkHoverOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The parent's size changes without the overlay being told, hence the filter. The event is
    // passed on, so the parent still handles it.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fillParent();
    return QWidget::eventFilter(watched, event);
}

void PhotoLinkHoverOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    // Set before the duration is looked at, so the fade is tried only on the first show; hiding
    // and showing again does not replay it.
    m_shown = true;
    const int duration = MotionPolicy::animationMilliseconds(std::chrono::milliseconds(fadeMilliseconds));
    if (duration <= 0)
        return;
    m_fade = new QGraphicsOpacityEffect(this);
    // Zero before the effect is installed, so no fully opaque frame appears first. The effect
    // covers the card and the connector as well, being their parent's.
    m_fade->setOpacity(0);
    setGraphicsEffect(m_fade);
    m_fadeAnimation = new QPropertyAnimation(m_fade, "opacity", this);
    m_fadeAnimation->setStartValue(0.0);
    m_fadeAnimation->setEndValue(1.0);
    m_fadeAnimation->setDuration(duration);
    connect(m_fadeAnimation, &QPropertyAnimation::finished, this, [this] {
        // Drawing without the effect once it is fully opaque.
        m_fadeAnimation = nullptr;
        // Cleared before setGraphicsEffect(nullptr), which deletes the effect, so that opacity()
        // does not read a dead object. The animation deletes itself through DeleteWhenStopped, so
        // its pointer is dropped too.
        m_fade = nullptr;
        setGraphicsEffect(nullptr);
    });
    m_fadeAnimation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PhotoLinkHoverOverlay::paintEvent(QPaintEvent *event)
{
    // The card's two shadows: black at 0.22 moved down by 6 (blur 22), and the primary at 0.2 (blur 14),
    // blurred once for a card place and colour and kept; a repaint beside them draws nothing.
    const QRectF card = cardGeometry().card;
    const QColor primary = theme().colorScheme.primary;
    QPainter painter(this);
    const double scale = devicePixelRatioF();
    // The pixel ratio is part of the key because a layer blurred for one ratio does not fit a
    // screen with another.
    if (card != m_shadowCard || primary != m_shadowColor || scale != m_shadowScale || m_shadows.isEmpty()) {
        struct Shadow
        {
            QColor color;
            QPointF offset;
            double blur;
        };
        m_shadows.clear();
        // The order is the drawing order: the primary glow lies over the black shadow.
        for (const Shadow &shadow : { Shadow { withAlpha(Qt::black, 0.22), QPointF(0, 6), 22 },
                 Shadow { withAlpha(primary, 0.2), QPointF(0, 0), 14 } }) {
            const double sigma = viewerOvrikBlurSigma(shadow.blur);
            const QRectF shape = card.translated(shadow.offset);
            m_shadows.append(
                viewerOvrikBlurredLayer(painter, viewerOvrikBlurredBounds(shape, sigma), sigma, [&](QPainter &p) {
                    p.setRenderHint(QPainter::Antialiasing);
                    p.fillPath(cardPath(shape), shadow.color);
                }));
        }
        m_shadowCard = card;
        m_shadowColor = primary;
        m_shadowScale = scale;
        ++m_shadowBlurs;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    for (const ViewerOvrikBlurLayer &layer : std::as_const(m_shadows)) {
        // toAlignedRect() rounds outwards, so a repaint that touches only a partly covered edge
        // pixel still draws the layer.
        if (event->region().intersects(layer.target.toAlignedRect()))
            layer.draw(painter);
    }
}
