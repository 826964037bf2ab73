/*
 * Draws one photo tile and reports clicks on it, leaving the decision about selection to its
 * owner. Setters store the photo state and the selection and ask for a repaint; paintEvent then
 * gathers the look into a Frame, takes a ready image of it from a cache shared by the tiles or
 * draws it directly, and adds photo, checkbox plate and name on top. Input handlers only emit
 * signals, and the selected look changes when the owner calls setSelected. A fraction from 0 to 1,
 * driven by the animation, blends the unselected look into the selected one.
 */
#include "src/structure_dialogs/unorganized_tile.h"

#include "src/structure_dialogs/unorganized_glyphs.h"
#include "theme/motion_policy.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

#include <QCache>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QDataStream>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>

namespace {

constexpr std::chrono::milliseconds kSelectionDuration { 200 };
constexpr double kPhotoRadius = 11;
constexpr int kCheckMargin = 8;

// Blends each channel linearly, alpha included: t 0 gives a, 1 gives b. t has to stay within 0 to
// 1 to keep the channels in the range fromRgbF accepts; the OutCubic curve does not overshoot.
QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
        float(a.greenF() + (b.greenF() - a.greenF()) * t), float(a.blueF() + (b.blueF() - a.blueF()) * t),
        float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// The part of `image` that fills `box` when scaled to cover it, centred.
QRectF coverSource(const QSize &image, const QSizeF &box)
{
    // The larger ratio makes both sides reach the box, and the excess of the other side is cut
    // equally at both ends. A 480 x 360 image in a 100 x 100 box scales by 0.278, so the source is
    // 360 x 360 starting at x 60, y 0. Neither size may be empty, as both are divided by or lead
    // to a divisor.
    const double scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    return { (image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(),
        shown.height() };
}

// What the frame of a tile looks like: its fill and border and, while the photo is missing, the
// placeholder in the photo's place.
struct Frame
{
    QSize size;
    qreal ratio = 1;
    QColor fill;
    QColor border;
    double borderWidth = 1;
    QRectF photo;
    ViewerUnorganizedTile::PhotoState state = ViewerUnorganizedTile::PhotoState::loading;
    QColor placeholder;
    QColor glyph = viewerMutedColor();

    // The cache finds frames by these bytes, so every field that paint reads has to be written
    // here. A field left out would let two different looks share one image.
    QByteArray key() const
    {
        QByteArray key;
        QDataStream out(&key, QIODevice::WriteOnly);
        out << size << ratio << fill.rgba() << border.rgba() << borderWidth << photo << int(state)
            << placeholder.rgba() << glyph.rgba();
        return key;
    }

    void paint(QPainter &painter) const
    {
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen is centred on its path, so the outline moves in by half the border to keep the
        // whole stroke inside the tile: a width of 3 insets it by 1.5.
        const QRectF box = QRectF(QPointF(0, 0), QSizeF(size))
                               .adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
        QPainterPath outline;
        outline.addRoundedRect(box, ViewerUnorganizedTile::radius, ViewerUnorganizedTile::radius);
        painter.fillPath(outline, fill);
        painter.setPen(QPen(border, borderWidth));
        painter.drawPath(outline);
        if (photo.isEmpty() || state == ViewerUnorganizedTile::PhotoState::shown)
            return;
        QPainterPath rounded;
        rounded.addRoundedRect(photo, kPhotoRadius, kPhotoRadius);
        painter.fillPath(rounded, placeholder);
        if (state == ViewerUnorganizedTile::PhotoState::failed) {
            // The glyph takes half the shorter side of the photo, up to 40: a photo area 188 x 60
            // gives 30, one 188 x 140 gives 40.
            const double glyphSize = std::min(40.0, std::min(photo.width(), photo.height()) / 2);
            QRectF glyphBox(0, 0, glyphSize, glyphSize);
            glyphBox.moveCenter(photo.center());
            paintViewerMaterialGlyph(painter, glyphBox, viewerImageGlyph, glyph);
        }
    }
};

// Frames drawn once and blitted after: the antialiased fills of a tile's size cost far more than a
// copy, and the tiles of a grid share a few looks. None for a frame too large to keep. UI thread.
const QImage *cachedFrame(const Frame &frame)
{
    // The limit is 16 MiB of pixels at 4 bytes each. A 200 x 200 tile at ratio 2 is 400 x 400
    // pixels and costs 625.
    static QCache<QByteArray, QImage> frames(16 * 1024); // cost in KiB
    const QByteArray key = frame.key();
    if (const QImage *found = frames.object(key))
        return found;
    auto *image = new QImage((QSizeF(frame.size) * frame.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image->setDevicePixelRatio(frame.ratio);
    image->fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image goes to the cache, since insert may
        // delete the image at once and a painter must not outlive its device.
        QPainter painter(image);
        frame.paint(painter);
    }
    const int cost = std::max(1, int(image->sizeInBytes() / 1024));
    // insert takes ownership and deletes an image whose cost exceeds the whole limit, hence the
    // null result. A returned pointer holds only until a later insert evicts it, so it is to be
    // drawn at once and not stored.
    return frames.insert(key, image, cost) ? frames.object(key) : nullptr;
}

} // namespace

ViewerUnorganizedTile::ViewerUnorganizedTile(const ViewerCapture &capture, QWidget *parent)
    : QWidget(parent)
    , m_captureId(capture.capture.id)
    , m_name(capture.capture.displayPhotoName())
{
    setObjectName(QStringLiteral("viewer-unorganized-open-") + m_captureId);
    setAccessibleName(m_name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The frame draws the tile's focus border.
    markViewerOwnFocusIndicator(this);
    setFont(viewerTextStyle(viewerOvrikTheme().textTheme.bodyMedium).font());
    m_check = new QCheckBox(this);
    m_check->setObjectName(QStringLiteral("viewer-unorganized-select-") + m_captureId);
    m_check->setAccessibleName(m_name);
    m_check->setCursor(Qt::PointingHandCursor);
    m_check->hide();
    // clicked comes from the user alone; setChecked does not emit it, so neither the reset here
    // nor setSelected can loop back into this handler.
    connect(m_check, &QCheckBox::clicked, this, [this] {
        // The grid decides; until it does the box shows the selection it had.
        m_check->setChecked(m_selected);
        Q_EMIT checkToggled(m_captureId);
    });
    m_animation = new QVariantAnimation(this);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_selection = value.toDouble();
        update();
    });
}

ViewerUnorganizedTile::~ViewerUnorganizedTile() = default;

void ViewerUnorganizedTile::setPhoto(const QImage &photo)
{
    if (photo.isNull()) {
        setPhotoFailed();
        return;
    }
    m_photo = photo;
    m_photoState = PhotoState::shown;
    update();
}

void ViewerUnorganizedTile::setPhotoFailed()
{
    m_photo = QImage();
    m_photoState = PhotoState::failed;
    update();
}

void ViewerUnorganizedTile::clearPhoto()
{
    m_photo = QImage();
    m_photoState = PhotoState::loading;
    update();
}

void ViewerUnorganizedTile::setSelected(bool selected)
{
    // The box is set even when the selection is unchanged, so it cannot drift from m_selected.
    m_check->setChecked(selected);
    if (selected == m_selected)
        return;
    m_selected = selected;
    const double target = selected ? 1 : 0;
    // A hidden tile jumps to its new look, so tiles built already selected do not animate when
    // they appear.
    const int duration = isVisible() ? MotionPolicy::animationMilliseconds(kSelectionDuration) : 0;
    m_animation->stop();
    if (duration <= 0) {
        m_selection = target;
        update();
        return;
    }
    // Starting from the current fraction keeps a reversal smooth: deselecting at 0.4 runs from 0.4
    // to 0 without a jump to 1 first.
    m_animation->setStartValue(m_selection);
    m_animation->setEndValue(target);
    m_animation->setDuration(duration);
    m_animation->start();
}

void ViewerUnorganizedTile::setSelectable(bool selectable)
{
    m_check->setVisible(selectable);
}

// Busy disables the checkbox and changes the cursor; clicks on the tile are still emitted, and
// ViewerUnorganizedGridSelection::click answers them with ignored.
void ViewerUnorganizedTile::setBusy(bool busy)
{
    m_busy = busy;
    m_check->setEnabled(!busy);
    setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

QRectF ViewerUnorganizedTile::photoRect() const
{
    // The name row takes the place of a bottom inset. A 200 x 180 tile gives a photo of 188 x 140
    // at (6, 6); a tile too small for the insets gives an empty rectangle, which the drawing code
    // skips.
    return QRectF(inset, inset, std::max(0, width() - 2 * inset), std::max(0, height() - inset - nameRowHeight));
}

void ViewerUnorganizedTile::paintEvent(QPaintEvent *)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    QPainter painter(this);

    const QColor accentFill = s.primaryContainer.isValid() ? s.primaryContainer : s.primary;
    Frame frame;
    frame.size = size();
    frame.ratio = devicePixelRatioF();
    frame.fill = mix(s.surface, accentFill, m_selection);
    frame.border = hasFocus() ? s.primary : mix(withOpacity(s.onSurface, 0.1), s.primary, m_selection);
    // The border grows from 1 to 2 with the selection. Focus overrides that with 3, so it remains
    // visible on a selected tile too.
    frame.borderWidth = hasFocus() ? 3 : 1 + m_selection;
    frame.photo = photoRect();
    frame.state = m_photoState;
    frame.placeholder = s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surfaceVariant;
    // A selection on its way animates through many looks: those are drawn, not kept.
    const QImage *cached = m_selection == 0 || m_selection == 1 ? cachedFrame(frame) : nullptr;
    if (cached) {
        painter.drawImage(QPoint(0, 0), *cached);
    } else {
        // Frame::paint changes the pen and render hints, so they are restored before the rest is
        // drawn.
        painter.save();
        frame.paint(painter);
        painter.restore();
    }
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF &photo = frame.photo;
    // The cached frame holds no photo pixels, which lets tiles with different photos share it; the
    // photo is therefore drawn separately, clipped to the same rounded corners.
    if (!photo.isEmpty() && m_photoState == PhotoState::shown) {
        QPainterPath clip;
        clip.addRoundedRect(photo, kPhotoRadius, kPhotoRadius);
        painter.save();
        painter.setClipPath(clip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(photo, m_photo, coverSource(m_photo.size(), photo.size()));
        painter.restore();
    }
    if (m_check->isVisible()) {
        // A light plate under the checkbox keeps it readable on any photo.
        const QRectF plate = QRectF(m_check->geometry()).adjusted(-3, -3, 3, 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(s.surface, 0.85));
        painter.drawRoundedRect(plate, 7, 7);
    }

    // The text starts 4 beyond the inset and ends 4 before it on the other side, so a 200 wide
    // tile leaves 180 for the name before it is elided.
    const QRectF nameBox(inset + 4, height() - nameRowHeight, std::max(0, width() - 2 * inset - 8), nameRowHeight);
    painter.setFont(font());
    painter.setPen(m_selected ? (s.onPrimaryContainer.isValid() ? s.onPrimaryContainer : s.onSurface) : s.onSurface);
    painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
        painter.fontMetrics().elidedText(m_name, Qt::ElideRight, int(nameBox.width())));
}

void ViewerUnorganizedTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCheckBox();
}

void ViewerUnorganizedTile::placeCheckBox()
{
    const QSize size = m_check->sizeHint();
    const QRectF photo = photoRect();
    // The box is placed from its right edge: in a 200 wide tile the photo ends at 194, so a
    // checkbox 18 wide starts at 168 and keeps a margin of 8.
    m_check->setGeometry(
        int(photo.right()) - kCheckMargin - size.width(), int(photo.top()) + kCheckMargin, size.width(), size.height());
}

void ViewerUnorganizedTile::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        event->accept();
        // The keypad's Enter carries KeypadModifier, which is no key held by the user, so it is
        // removed before the modifiers are passed on.
        Q_EMIT clicked(m_captureId, event->modifiers() & ~Qt::KeypadModifier);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ViewerUnorganizedTile::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // paintEvent picks border colour and width from hasFocus, so gaining or losing focus needs a
    // repaint.
    update();
}

void ViewerUnorganizedTile::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void ViewerUnorganizedTile::mousePressEvent(QMouseEvent *event)
{
    // Each press overwrites the flag, so pressing another button while the left one is down
    // cancels the click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ViewerUnorganizedTile::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // The flag is cleared before the signal goes out, so one press yields at most one click, and a
    // release outside the tile yields none.
    m_pressed = false;
    event->accept();
    if (click)
        Q_EMIT clicked(m_captureId, event->modifiers());
}
