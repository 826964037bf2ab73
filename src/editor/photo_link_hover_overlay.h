#pragma once

#include "src/editor/photo_link_hover_data.h"
#include "src/package/viewer_models.h"
#include "theme/viewer_ovrik_blur.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class PhotoLinkConnector;
class ZorvelCaptureThumbnail;

// The status text of a photo link whose target is not in the open project (or is hidden in it).
inline const QString kPhotoLinkMissingTargetMessage = QStringLiteral("Povezana fotografija v tem projektu ne obstaja.");

// Where following a photo link leads: the first capture with the target id that may be shown, or the
// error text to show (as an error) instead.
struct PhotoLinkTarget
{
    std::optional<ViewerCapture> capture;
    // Empty when `capture` is set.
    QString errorMessage;

    bool found() const { return capture.has_value(); }
};

// Looks `targetCaptureId` up among `captures` (first match). A missing capture, and one that
// `isVisible` refuses (an archived photo of a shared project), give kPhotoLinkMissingTargetMessage.
// Without `isVisible` every capture counts as visible. Pure.
PhotoLinkTarget resolvePhotoLinkTarget(const QList<ViewerCapture> &captures, const QString &targetCaptureId,
    const std::function<bool(const ViewerCapture &)> &isVisible = {});

// The card's rectangle and its thumbnail's height for an anchor inside a canvas rectangle (both in
// the workspace's coordinates): inside the canvas inset by 12, width 80..248, thumbnail height
// (inset height − 48) in 48..172 plus a 38-high caption row; 26 right of the anchor (else left of it)
// and 26 above it (else below it).
struct PhotoLinkHoverCardGeometry
{
    QRectF card;
    double thumbnailHeight = 0;
};
PhotoLinkHoverCardGeometry photoLinkHoverCardGeometry(QPointF anchor, const QRectF &canvasRect);

// What the overlay shows; all points in the workspace's coordinates.
struct PhotoLinkHoverOverlayValues
{
    // "photo-link-overlay-" + the hovered marker's id, or + the capture's id without a marker hover.
    QString key;
    // The previewed capture as currently edited.
    ViewerCapture capture;
    QPointF anchor;
    double anchorRadius = 0;
    // The right-centre of the capture's tree thumbnail; only with both a thumbnail in view and a
    // marker hover (then a connector runs from it to the anchor).
    std::optional<QPointF> treeAnchor;
    QRectF canvasRect;
};

// What the page knows when it builds the card.
struct PhotoLinkHoverOverlaySources
{
    // The marker hover that counts: for a hovered tree capture the canvas's marker that links to it,
    // else the page's active hover.
    std::optional<PhotoLinkHoverData> hover;
    // The capture whose tree thumbnail is hovered and the pointer's global position reported with it.
    std::optional<ViewerCapture> railHoverCapture;
    std::optional<QPointF> railHoverAnchor;
    // The captures of the open package, in package order.
    QList<ViewerCapture> captures;
    // False for a capture hidden in a shared project; none: every capture is visible.
    std::function<bool(const ViewerCapture &)> isVisible;
    // The global rectangle of a capture's thumbnail in the tree, or none when not in view.
    std::function<std::optional<QRectF>(const QString &captureId)> thumbnailBounds;
    // Global to workspace coordinates.
    std::function<QPointF(QPointF)> mapFromGlobal;
    // The canvas's rectangle in workspace coordinates; none while the workspace or canvas has no box.
    std::optional<QRectF> canvasRect;
    // The capture as currently edited; none: the capture itself.
    std::function<ViewerCapture(const ViewerCapture &)> effectiveCapture;
};

// The values of the card, or none when nothing is to be shown: neither a hover nor a tree anchor, no
// capture to preview, a hidden capture, or no canvas box. Pure.
std::optional<PhotoLinkHoverOverlayValues> planPhotoLinkHoverOverlay(const PhotoLinkHoverOverlaySources &sources);

// The floating preview of a linked capture over the workspace. It fills its parent (the workspace
// stack) and follows its size, ignores the pointer, and fades in over 160 ms when first shown
// (at once under reduced motion). It holds the card (objectName "photo-link-hover-preview": the
// capture's thumbnail, whole inside, with its caption under a photo-library icon) and, with a tree
// anchor, the dashed connector under it. Its objectName is the values' key. Holds no state beyond
// what it was given and its fade: the page makes a new one for a new key. UI thread.
class PhotoLinkHoverOverlay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int fadeMilliseconds = 160;

    explicit PhotoLinkHoverOverlay(PhotoLinkHoverOverlayValues values, QWidget *parent = nullptr);
    ~PhotoLinkHoverOverlay() override;

    const PhotoLinkHoverOverlayValues &values() const { return m_values; }
    // New values under the same key: the card moves, the connector follows or comes and goes; the
    // card's content is made again only for another capture (or revision) or another card size.
    void setValues(PhotoLinkHoverOverlayValues values);
    PhotoLinkHoverCardGeometry cardGeometry() const;
    QWidget *card() const { return m_card; }
    ZorvelCaptureThumbnail *thumbnail() const { return m_thumbnail; }
    // None without a tree anchor.
    PhotoLinkConnector *connector() const { return m_connector; }
    // The overlay's opacity now (1 once the fade has ended).
    double opacity() const;
    // How often the card's shadows were blurred: once per card place and colour.
    int shadowBlurs() const { return m_shadowBlurs; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fillParent();
    void placeCard();

    PhotoLinkHoverOverlayValues m_values;
    QWidget *m_card = nullptr;
    ZorvelCaptureThumbnail *m_thumbnail = nullptr;
    PhotoLinkConnector *m_connector = nullptr;
    QGraphicsOpacityEffect *m_fade = nullptr;
    QPropertyAnimation *m_fadeAnimation = nullptr;
    bool m_shown = false;
    QList<ViewerOvrikBlurLayer> m_shadows;
    QRectF m_shadowCard;
    QColor m_shadowColor;
    double m_shadowScale = 0;
    int m_shadowBlurs = 0;
};
