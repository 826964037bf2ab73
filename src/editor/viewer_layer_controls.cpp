/*
 * Shows a layer as a coloured swatch and turns mouse, keyboard and screen reader input into the
 * callbacks held in its parameters. Hover, keyboard focus and isolation together decide whether it
 * is emphasised; a change of any of them moves one progress value between 0 and 1, directly or
 * through an animation. A child surface reads that value on each paint to work out scale, glow and
 * border. Double click, Enter or Space and the accessible press action share one activation path,
 * while a long press and the menu keys share the edit path.
 */
#include "src/editor/viewer_layer_controls.h"

#include "contract/viewer_count_texts.h"
#include "theme/motion_policy.h"
#include "theme/viewer_ovrik_style.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>
#include <mutex>

namespace {

constexpr double borderWidth = 1.5;
constexpr double glowOpacity = 0.35;
constexpr double glowBlur = 9;
constexpr double glowSpread = 1;
// A press that moves further than this is no long press.
constexpr int longPressSlop = 6;

} // namespace

// The painted square; it ignores the pointer, the swatch around it takes every event.
class ViewerLayerSwatchSurface : public QWidget
{
public:
    explicit ViewerLayerSwatchSurface(ViewerLayerSwatch *swatch)
        : QWidget(swatch)
        , m_swatch(swatch)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const double t = m_swatch->m_progress;
        const QColor primary = viewerOvrikTheme().colorScheme.primary;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The square grows from the centre of the box, and its corners grow with it: at full
        // emphasis the side is 26 × 1.08 = 28.08 and the radius 8.64.
        const double side = ViewerLayerSwatch::squareSize * m_swatch->currentScale();
        const QRectF square(QPointF(width() / 2.0 - side / 2, height() / 2.0 - side / 2), QSizeF(side, side));
        const double radius = ViewerLayerSwatch::squareRadius * m_swatch->currentScale();

        QPainterPath path;
        path.addRoundedRect(square, radius, radius);
        // The glow: the square grown by the spread, blurred outwards in fading rings, never under the square,
        // so that a translucent layer colour shows the same with and without it.
        if (t > 0) {
            const QRectF grown = square.adjusted(-glowSpread, -glowSpread, glowSpread, glowSpread);
            const int rings = int(glowBlur);
            // The rings overlap: each one fills everything from its outer edge to the square, so a
            // pixel next to the square is covered by all nine and one far out by few. That
            // build-up makes the glow fade outwards. At full progress the alpha of a single ring
            // runs from about 0.01 at reach 9 to about 0.11 at reach 1.
            for (int i = rings; i >= 1; --i) {
                const double reach = double(i);
                const double fade = std::exp(-2.5 * (reach / glowBlur) * (reach / glowBlur));
                QColor ring = primary;
                ring.setAlphaF(float(glowOpacity * t * fade / 3));
                QPainterPath halo;
                halo.addRoundedRect(grown.adjusted(-reach, -reach, reach, reach), radius + glowSpread + reach,
                    radius + glowSpread + reach);
                painter.fillPath(halo.subtracted(path), ring);
            }
        }

        painter.fillPath(path, m_swatch->m_parameters.color);
        // Both ends have the same red, green and blue, so the border fades in by alpha alone.
        const QColor border = lerpColor(withAlpha(primary, 0), primary, t);
        if (border.alpha() > 0) {
            QPen pen(border, borderWidth);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // A pen is centred on its path, so the path moves in by half the width, 0.75, to keep
            // the whole stroke inside the square. The radius shrinks by the same amount to stay
            // concentric with the fill.
            const double inset = borderWidth / 2;
            painter.drawRoundedRect(square.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
        }
    }

private:
    static QColor withAlpha(QColor color, int alpha)
    {
        color.setAlpha(alpha);
        return color;
    }

    // The parent widget, not owned; it deletes this surface along with its other children.
    ViewerLayerSwatch *m_swatch;
};

// Screen readers see the swatch as a button labelled with the layer's name, selected when isolated.
class ViewerLayerSwatchAccessible : public QAccessibleWidget
{
public:
    explicit ViewerLayerSwatchAccessible(ViewerLayerSwatch *swatch)
        : QAccessibleWidget(swatch, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("destroyed()"));
    }

    ViewerLayerSwatch *swatch() const { return static_cast<ViewerLayerSwatch *>(widget()); }

    // Reads the parameters at the time of the query, so a renamed layer is reported correctly
    // without touching this object.
    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return swatch()->m_parameters.name;
        case QAccessible::Description:
            return QStringLiteral("Enter ali preslednica: izoliraj sloj. Shift F10: uredi sloj.");
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = swatch()->m_parameters.isolated;
        return s;
    }

    // Replaces the base class's list, so pressing is the only action offered; doAction ignores any
    // other name.
    QStringList actionNames() const override { return { pressAction() }; }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction())
            swatch()->activate();
    }
};

namespace {

// Qt asks this for objects of other classes too; returning null lets it go on to its other
// factories.
QAccessibleInterface *swatchAccessibleFactory(const QString &, QObject *object)
{
    if (auto *swatch = qobject_cast<ViewerLayerSwatch *>(object))
        return new ViewerLayerSwatchAccessible(swatch);
    return nullptr;
}

} // namespace

ViewerLayerSwatch::ViewerLayerSwatch(Parameters parameters, QWidget *parent)
    : QWidget(parent)
    , m_parameters(std::move(parameters))
{
    // The factory serves the whole process, so it is installed with the first swatch and not again
    // for later ones.
    static std::once_flag factoryInstalled;
    std::call_once(factoryInstalled, [] { QAccessible::installFactory(swatchAccessibleFactory); });

    setFixedSize(boxSize, boxSize);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Right-button presses and releases come to the mouse handlers, never as a context menu event.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAttribute(Qt::WA_Hover);

    // The surface must exist before applyParameters runs below, because that names it.
    m_surface = new ViewerLayerSwatchSurface(this);
    m_surface->setGeometry(rect());

    m_animation = new QVariantAnimation(this);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        m_surface->update();
    });

    // Started by a left press and stopped by release, by too much movement or by a double click,
    // so the edit runs only when the button is held almost still for 500 ms.
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(longPressDuration);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        m_longPressFired = true;
        edit();
    });

    applyParameters();
    // Set directly, so a swatch created for an isolated layer appears emphasised at once instead
    // of animating in.
    m_progress = isEmphasised() ? 1 : 0;
}

ViewerLayerSwatch::~ViewerLayerSwatch() = default;

// The callbacks are left out of the comparison because std::function objects cannot be compared;
// they are replaced in both branches.
void ViewerLayerSwatch::setParameters(Parameters parameters)
{
    // The same look again (the rail is given its layers on every page rebuild): only the actions
    // are new, and the surface is not painted again.
    const Parameters &shown = m_parameters;
    if (parameters.layerId == shown.layerId && parameters.name == shown.name && parameters.color == shown.color
        && parameters.elementCount == shown.elementCount && parameters.isolated == shown.isolated) {
        m_parameters = std::move(parameters);
        return;
    }
    m_parameters = std::move(parameters);
    // The new parameters are already stored here, since updateEmphasis reads the isolated flag
    // from them.
    applyParameters();
    updateEmphasis();
    m_surface->update();
}

void ViewerLayerSwatch::applyParameters()
{
    setObjectName(QStringLiteral("layer-double-click-") + m_parameters.layerId);
    m_surface->setObjectName(QStringLiteral("layer-swatch-surface-") + m_parameters.layerId);
    setToolTip(tooltipText());
    setAccessibleName(m_parameters.name);
    setAccessibleDescription(QStringLiteral("Enter ali preslednica: izoliraj sloj. Shift F10: uredi sloj."));
}

double ViewerLayerSwatch::currentScale() const
{
    // Reduced motion holds the size at 1 while glow and border still follow the progress.
    // Otherwise the scale is linear in it: progress 0.5 gives 1 + 0.08 × 0.5 = 1.04.
    if (MotionPolicy::instance().reducedMotion())
        return 1;
    return 1 + (emphasisScale - 1) * m_progress;
}

// The double click line names what the next activation will do, so it changes with the isolated
// flag; setParameters refreshes the tool tip for that reason.
QString ViewerLayerSwatch::tooltipText() const
{
    return m_parameters.name + QStringLiteral(" · ") + layerElementCountText(m_parameters.elementCount)
        + QStringLiteral("\nDvojni klik: ")
        + (m_parameters.isolated ? QStringLiteral("obnovi prikaz") : QStringLiteral("izoliraj sloj"))
        + QStringLiteral("\nDesni klik: možnosti sloja");
}

void ViewerLayerSwatch::updateEmphasis()
{
    const double target = isEmphasised() ? 1 : 0;
    const int duration = MotionPolicy::animationMilliseconds(animationDuration);
    m_animation->stop();
    // A hidden swatch takes its final look immediately, so no animation is left to play when it is
    // shown.
    if (duration == 0 || !isVisible() || m_progress == target) {
        m_progress = target;
        m_surface->update();
        return;
    }
    m_animation->setDuration(duration);
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    m_animation->start();
}

void ViewerLayerSwatch::activate()
{
    // A copy: the callback may give the swatch new parameters.
    if (const auto action = m_parameters.onActivate)
        action();
}

void ViewerLayerSwatch::edit()
{
    // Copied for the call, as in activate, because the callback may replace the parameters that
    // hold it.
    if (const auto action = m_parameters.onEdit)
        action();
}

void ViewerLayerSwatch::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    updateEmphasis();
    QWidget::enterEvent(event);
}

void ViewerLayerSwatch::leaveEvent(QEvent *event)
{
    m_hovered = false;
    updateEmphasis();
    QWidget::leaveEvent(event);
}

// Every reason except the mouse counts, so focus set from code with another reason is highlighted
// too.
void ViewerLayerSwatch::focusInEvent(QFocusEvent *event)
{
    // The focus highlight shows for keyboard navigation, not for a click.
    m_focusHighlight = event->reason() != Qt::MouseFocusReason;
    updateEmphasis();
    QWidget::focusInEvent(event);
}

void ViewerLayerSwatch::focusOutEvent(QFocusEvent *event)
{
    m_focusHighlight = false;
    updateEmphasis();
    QWidget::focusOutEvent(event);
}

void ViewerLayerSwatch::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Holding the key activates once: the repeats fall through to the base class.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && !event->isAutoRepeat()) {
        event->accept();
        activate();
        return;
    }
    // F10 needs Shift and no other modifier, while the menu key works with any.
    if ((key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) || key == Qt::Key_Menu) {
        event->accept();
        edit();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ViewerLayerSwatch::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // A right press is accepted and nothing more, so that its release arrives here, where the
    // context menu is requested.
    if (event->button() != Qt::LeftButton)
        return;
    // The mouse reason tells focusInEvent not to show the keyboard highlight.
    setFocus(Qt::MouseFocusReason);
    m_pressPosition = event->position().toPoint();
    m_longPressFired = false;
    m_longPress->start();
}

void ViewerLayerSwatch::mouseMoveEvent(QMouseEvent *event)
{
    // The distance is the sum of both axes: a move of (3, 3) gives 6 and keeps the timer, (4, 3)
    // gives 7 and stops it. Moving back does not start it again; that takes a new press.
    if (m_longPress->isActive() && (event->position().toPoint() - m_pressPosition).manhattanLength() > longPressSlop)
        m_longPress->stop();
    event->accept();
}

void ViewerLayerSwatch::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton) {
        m_longPress->stop();
        return;
    }
    // Dragging off the swatch before releasing cancels the request. The callback is a copy, so it
    // may replace the parameters while it runs.
    const auto action = m_parameters.onContextMenu;
    if (event->button() == Qt::RightButton && rect().contains(event->position().toPoint()) && action)
        action(event->globalPosition().toPoint());
}

// Qt delivers the second press of a double click here instead of to mousePressEvent, so that press
// starts no long press, and holding it does not edit after activating.
void ViewerLayerSwatch::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    m_longPress->stop();
    activate();
}
