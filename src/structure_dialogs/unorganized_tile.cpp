#include "src/structure_dialogs/unorganized_tile.h"

#include "src/structure_dialogs/unorganized_glyphs.h"
#include "theme/motion_policy.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>

namespace {

constexpr std::chrono::milliseconds kSelectionDuration { 200 };
constexpr double kPhotoRadius = 11;
constexpr int kCheckMargin = 8;

QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
        float(a.greenF() + (b.greenF() - a.greenF()) * t), float(a.blueF() + (b.blueF() - a.blueF()) * t),
        float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// The part of `image` that fills `box` when scaled to cover it, centred.
QRectF coverSource(const QSize &image, const QSizeF &box)
{
    const double scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    return { (image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(),
        shown.height() };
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
    setFont(viewerTextStyle(viewerOvrikTheme().textTheme.bodyMedium).font());
    m_check = new QCheckBox(this);
    m_check->setObjectName(QStringLiteral("viewer-unorganized-select-") + m_captureId);
    m_check->setAccessibleName(m_name);
    m_check->setCursor(Qt::PointingHandCursor);
    m_check->hide();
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
    m_check->setChecked(selected);
    if (selected == m_selected)
        return;
    m_selected = selected;
    const double target = selected ? 1 : 0;
    const int duration = isVisible() ? MotionPolicy::animationMilliseconds(kSelectionDuration) : 0;
    m_animation->stop();
    if (duration <= 0) {
        m_selection = target;
        update();
        return;
    }
    m_animation->setStartValue(m_selection);
    m_animation->setEndValue(target);
    m_animation->setDuration(duration);
    m_animation->start();
}

void ViewerUnorganizedTile::setSelectable(bool selectable)
{
    m_check->setVisible(selectable);
}

void ViewerUnorganizedTile::setBusy(bool busy)
{
    m_busy = busy;
    m_check->setEnabled(!busy);
    setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

QRectF ViewerUnorganizedTile::photoRect() const
{
    return QRectF(inset, inset, std::max(0, width() - 2 * inset), std::max(0, height() - inset - nameRowHeight));
}

void ViewerUnorganizedTile::paintEvent(QPaintEvent *)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor accentFill = s.primaryContainer.isValid() ? s.primaryContainer : s.primary;
    const QColor fill = mix(s.surface, accentFill, m_selection);
    const QColor border = hasFocus() ? s.primary : mix(withOpacity(s.onSurface, 0.1), s.primary, m_selection);
    const double borderWidth = hasFocus() ? 3 : 1 + m_selection;
    const QRectF box = QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    QPainterPath outline;
    outline.addRoundedRect(box, radius, radius);
    painter.fillPath(outline, fill);
    painter.setPen(QPen(border, borderWidth));
    painter.drawPath(outline);

    const QRectF photo = photoRect();
    if (!photo.isEmpty()) {
        QPainterPath clip;
        clip.addRoundedRect(photo, kPhotoRadius, kPhotoRadius);
        painter.save();
        painter.setClipPath(clip);
        if (m_photoState == PhotoState::shown) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(photo, m_photo, coverSource(m_photo.size(), photo.size()));
        } else {
            painter.fillRect(photo, s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surfaceVariant);
            if (m_photoState == PhotoState::failed) {
                const double size = std::min(40.0, std::min(photo.width(), photo.height()) / 2);
                QRectF glyph(0, 0, size, size);
                glyph.moveCenter(photo.center());
                paintViewerMaterialGlyph(painter, glyph, viewerImageGlyph, viewerMutedColor());
            }
        }
        painter.restore();
    }
    if (m_check->isVisible()) {
        // A light plate under the checkbox keeps it readable on any photo.
        const QRectF plate = QRectF(m_check->geometry()).adjusted(-3, -3, 3, 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(s.surface, 0.85));
        painter.drawRoundedRect(plate, 7, 7);
    }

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
        Q_EMIT clicked(m_captureId, event->modifiers() & ~Qt::KeypadModifier);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ViewerUnorganizedTile::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void ViewerUnorganizedTile::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void ViewerUnorganizedTile::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ViewerUnorganizedTile::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        Q_EMIT clicked(m_captureId, event->modifiers());
}
