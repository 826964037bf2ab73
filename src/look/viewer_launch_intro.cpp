/*
 * Covers an application widget with an overlay that plays a timed brand intro and then uncovers
 * it. One animated value from 0 to 1 drives the drawing, the fades and the flight: each tick
 * measures where the destination widget lies, then lets the overlay place its lockup and set its
 * opacities. The animation's end, the skip button, Escape and reduced motion all meet in
 * setCovering, which hides the overlay and signals the destination to show its child. The
 * destination finds its intro by walking up its parents, so it has to sit inside the covered
 * widget.
 */
#include "src/look/viewer_launch_intro.h"

#include "src/look/viewer_brand_mark.h"
#include "theme/motion_policy.h"
#include "theme/viewer_ovrik_style.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// The timeline, in fractions of the 3.6 s.
constexpr double guidesStart = 0.02, guidesEnd = 0.2;
constexpr double outlineStart = 0.16, outlineEnd = 0.5;
// Node i grows from 0.16 + 0.055 i to 0.23 + 0.055 i, so the fifth runs from 0.38 to 0.45 and is
// done before the outline closes at 0.5.
constexpr double nodeStart = 0.16, nodeEnd = 0.23, nodeStep = 0.055;
constexpr double drawingFadeStart = 0.51, drawingEnd = 0.64;
constexpr double lockupFadeStart = 0.5, lockupFadeEnd = 0.64;
constexpr double backgroundFadeStart = 0.68, backgroundFadeEnd = 0.98;
// The flight lies inside the background's fade, 0.68 to 0.98, so the lockup has docked before the
// overlay is fully transparent.
constexpr double flightStart = 0.7, flightEnd = 0.96;

// The overlay.
constexpr QColor backgroundCentre = pelvarArgb(0xFFFCFAF6);
constexpr QColor backgroundMiddle = pelvarArgb(0xFFF7F0E6);
constexpr QColor backgroundRim = pelvarArgb(0xFFE1D7CB);
constexpr double backgroundRadius = 1.05;
constexpr double drawingSize = 260;
constexpr double startHeight = 70;
constexpr double startMaxWidth = 280;
constexpr double startInset = 24;
constexpr int rowInset = 24;
constexpr QColor taglineColor = pelvarArgb(0xFF575158);

// The construction drawing, in fractions of its square.
constexpr QColor guideColor = pelvarArgb(0xFFE1D7CB);
constexpr QColor measureColor = pelvarArgb(0xFF5D5FEF);
constexpr double guideWidth = 1;
constexpr double measureWidth = 1.4;
constexpr double guideFrom = 0.1, guideTo = 0.9;
const QRectF letterRegion(QPointF(0.22, 0.15), QPointF(0.78, 0.75));
constexpr double constructionMeasureY = 0.85, constructionTickTop = 0.83, constructionTickBottom = 0.87;
constexpr double constructionStroke = 0.014;
constexpr double nodeRadius = 0.024;
constexpr std::array<QColor, 3> outlineColors { pelvarArgb(0xFFD6AA63), pelvarArgb(0xFFC87355),
    pelvarArgb(0xFF5D5FEF) };
constexpr QColor nodeColor = pelvarArgb(0xFFD6AA63);
constexpr QColor tipNodeColor = pelvarArgb(0xFF5D5FEF);

QRectF lerpRect(const QRectF &a, const QRectF &b, double t)
{
    return { lerpDouble(a.left(), b.left(), t), lerpDouble(a.top(), b.top(), t), lerpDouble(a.width(), b.width(), t),
        lerpDouble(a.height(), b.height(), t) };
}

// What covers the application while the intro plays.
class LaunchOverlay : public QWidget
{
public:
    explicit LaunchOverlay(ViewerLaunchIntro *intro)
        : QWidget(intro)
        , m_intro(intro)
        , m_lockup(new ViewerBrandLockup(this))
        , m_row(new QWidget(this))
    {
        setObjectName(QStringLiteral("viewer-launch-intro"));
        setFocusPolicy(Qt::StrongFocus);
        m_lockup->setObjectName(QStringLiteral("viewer-launch-docking-brand"));
        m_lockup->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_lockupOpacity = new QGraphicsOpacityEffect(m_lockup);
        m_lockup->setGraphicsEffect(m_lockupOpacity);

        const PelvarThemeData &theme = viewerOvrikTheme();
        auto *row = new QHBoxLayout(m_row);
        row->setContentsMargins(0, 0, 0, 0);
        auto *tagline = new QLabel(QStringLiteral("Tvoje mere. Tvoj prostor."));
        tagline->setTextFormat(Qt::PlainText);
        const PelvarTextStyle taglineStyle = theme.textTheme.bodyMedium.value_or(PelvarTextStyle {});
        tagline->setFont(taglineStyle.font());
        QPalette palette = tagline->palette();
        palette.setColor(QPalette::WindowText, taglineColor);
        tagline->setPalette(palette);
        row->addWidget(tagline, 1);
        auto *skip = new QPushButton(QStringLiteral("Preskoči"));
        skip->setObjectName(QStringLiteral("viewer-launch-skip"));
        skip->setProperty(viewerButtonVariantProperty, QStringLiteral("text"));
        // Keeps the keyboard focus on the overlay, where Escape is handled.
        skip->setFocusPolicy(Qt::NoFocus);
        skip->setCursor(Qt::PointingHandCursor);
        QObject::connect(skip, &QPushButton::clicked, intro, &ViewerLaunchIntro::finish);
        row->addWidget(skip);
        m_rowOpacity = new QGraphicsOpacityEffect(m_row);
        m_row->setGraphicsEffect(m_rowOpacity);
    }

    ViewerBrandLockup *lockup() const { return m_lockup; }

    // Places the lockup and the bottom row for the intro's current value.
    void sync()
    {
        const double t = m_intro->value();
        const QRectF r = m_intro->dockingRect();
        // The same window as in dockingRect, so the content slides from centred to the start edge,
        // 0 to −1, in step with the lockup's flight.
        const double flight = ViewerLaunchIntro::phase(t, flightStart, flightEnd);
        m_lockup->setGeometry(r.toAlignedRect());
        m_lockup->setContentAlignment(-flight);
        m_lockupOpacity->setOpacity(ViewerLaunchIntro::phase(t, lockupFadeStart, lockupFadeEnd));
        const int rowHeight = m_row->sizeHint().height();
        m_row->setGeometry(rowInset, height() - rowInset - rowHeight, std::max(0, width() - 2 * rowInset), rowHeight);
        const double fade = ViewerLaunchIntro::phase(t, backgroundFadeStart, backgroundFadeEnd);
        m_rowOpacity->setOpacity(1 - fade);
        // Until the background fades, it hides all beneath it: nothing under the overlay is painted.
        setAttribute(Qt::WA_OpaquePaintEvent, fade <= 0);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const double t = m_intro->value();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = rect();
        const QPointF centre = area.center();
        QRadialGradient background(centre, backgroundRadius * std::min(area.width(), area.height()));
        background.setColorAt(0, backgroundCentre);
        background.setColorAt(0.7, backgroundMiddle);
        background.setColorAt(1, backgroundRim);
        painter.setOpacity(1 - ViewerLaunchIntro::phase(t, backgroundFadeStart, backgroundFadeEnd));
        painter.fillRect(area, background);
        if (t < drawingEnd) {
            painter.setOpacity(1 - ViewerLaunchIntro::phase(t, drawingFadeStart, drawingEnd));
            const QRectF square(centre - QPointF(drawingSize / 2, drawingSize / 2), QSizeF(drawingSize, drawingSize));
            ViewerLaunchIntro::paintConstruction(painter, square, t);
        }
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            m_intro->finish();
            return;
        }
        event->accept();
    }

    // The focus stays here while the intro covers the application.
    bool focusNextPrevChild(bool next) override
    {
        // Returning true tells Qt that the focus change is dealt with, so Tab leaves the focus
        // where it is.
        return m_intro->isCovering() ? true : QWidget::focusNextPrevChild(next);
    }
    // Ignored mouse events would travel on to the intro and its parents; accepting them ends them
    // here.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }

private:
    ViewerLaunchIntro *m_intro;
    ViewerBrandLockup *m_lockup;
    QWidget *m_row;
    QGraphicsOpacityEffect *m_lockupOpacity;
    QGraphicsOpacityEffect *m_rowOpacity;
};

// The cast is unchecked. It holds because the constructor puts a LaunchOverlay in m_overlay, so it
// must not be used before that.
LaunchOverlay *overlayOf(QWidget *overlay)
{
    return static_cast<LaunchOverlay *>(overlay);
}

// Holds the application under the intro.
class LaunchContent : public QWidget
{
public:
    LaunchContent(QWidget *child, ViewerLaunchIntro *intro)
        : QWidget(intro)
        , m_intro(intro)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
    }

    bool isCovered() const { return m_intro->isCovering(); }

private:
    ViewerLaunchIntro *m_intro;
};

// While the intro covers the application, assistive technology finds the application invisible and
// empty: none of its widgets can be reached from the window, hit or focused through it.
class LaunchContentAccessible : public QAccessibleWidget
{
public:
    explicit LaunchContentAccessible(LaunchContent *content)
        : QAccessibleWidget(content, QAccessible::Grouping)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (covered()) {
            state.invisible = true;
            state.focusable = false;
            state.focused = false;
        }
        return state;
    }
    // The count, the index and the lookups below must give the same answer, or a client could
    // still reach a widget that the count denies.
    int childCount() const override { return covered() ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface *child(int index) const override
    {
        return covered() ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return covered() ? -1 : QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        return covered() ? nullptr : QAccessibleWidget::childAt(x, y);
    }
    QAccessibleInterface *focusChild() const override
    {
        return covered() ? nullptr : QAccessibleWidget::focusChild();
    }

private:
    bool covered() const { return static_cast<const LaunchContent *>(widget())->isCovered(); }
};

QAccessibleInterface *launchContentAccessible(const QString &, QObject *object)
{
    // LaunchContent has no Q_OBJECT macro, so qobject_cast cannot be used on it.
    if (auto *content = dynamic_cast<LaunchContent *>(object))
        return new LaunchContentAccessible(content);
    return nullptr;
}

} // namespace

// Builds the overlay after the content, so it stacks above it as the later sibling, and leaves it
// out of the layout, which is why resizeEvent sizes it. A null child is replaced by an empty
// widget. With `enabled` false the intro counts as finished from the start and emits no
// coveringChanged.
ViewerLaunchIntro::ViewerLaunchIntro(QWidget *child, bool enabled, QWidget *parent)
    : QWidget(parent)
    , m_child(child ? child : new QWidget)
    , m_content(nullptr)
    , m_overlay(nullptr)
    , m_controller(new QVariantAnimation(this))
    , m_covering(enabled)
{
    static const bool accessibleContent = (QAccessible::installFactory(launchContentAccessible), true);
    Q_UNUSED(accessibleContent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new LaunchContent(m_child, this);
    layout->addWidget(m_content);
    m_overlay = new LaunchOverlay(this);
    // The application cannot take the keyboard focus while it is covered.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Moving the focus to the overlay emits focusChanged again, but the overlay is not inside
        // the content, so the second call does nothing.
        if (m_covering && now && m_content->isAncestorOf(now))
            m_overlay->setFocus(Qt::OtherFocusReason);
    });
    m_controller->setStartValue(0.0);
    m_controller->setEndValue(1.0);
    m_controller->setDuration(int(duration.count()));
    connect(m_controller, &QVariantAnimation::valueChanged, this, [this] { tick(); });
    connect(m_controller, &QVariantAnimation::finished, this, [this] { setCovering(false); });
    connect(&MotionPolicy::instance(), &MotionPolicy::reducedMotionChanged, this, [this] { syncWithMotionPolicy(); });
    m_overlay->setVisible(m_covering);
    // Comes last because with reduced motion it calls setCovering, which uses both m_content and
    // m_overlay.
    syncWithMotionPolicy();
}

ViewerLaunchIntro::~ViewerLaunchIntro()
{
    // Focus moves while the children go; the handler must not see a half-destroyed intro.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    m_controller->stop();
}

// An intro built with `enabled` false reports finished too. While covering, whatever is not
// running counts as notStarted, a paused animation included.
ViewerLaunchIntro::State ViewerLaunchIntro::state() const
{
    if (!m_covering)
        return State::finished;
    return m_controller->state() == QAbstractAnimation::Running ? State::running : State::notStarted;
}

// Works one way: turning reduced motion on ends the intro, turning it off again does not bring it
// back.
void ViewerLaunchIntro::syncWithMotionPolicy()
{
    if (MotionPolicy::instance().reducedMotion()) {
        m_controller->stop();
        setCovering(false);
    }
}

void ViewerLaunchIntro::finish()
{
    // Stopping midway does not emit the animation's finished signal, so the cover has to be lifted
    // here. This works before the start as well, as the pending timer then finds m_covering false.
    m_controller->stop();
    setCovering(false);
}

double ViewerLaunchIntro::value() const
{
    return m_controller->currentValue().toDouble();
}

QAbstractAnimation *ViewerLaunchIntro::animation() const
{
    return m_controller;
}

ViewerBrandLockup *ViewerLaunchIntro::dockingLockup() const
{
    return overlayOf(m_overlay)->lockup();
}

// Maps the window from `start` to `end` onto an eased 0 to 1, held at 0 before it and at 1 after;
// `end` must be greater than `start`. For the flight, 0.7 to 0.96, a t of 0.765 is a quarter of
// the way and the cubic curve gives 4 × 0.25³ = 0.0625.
double ViewerLaunchIntro::phase(double t, double start, double end)
{
    const double linear = std::clamp((t - start) / (end - start), 0.0, 1.0);
    return QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(linear);
}

// Before the flight, and throughout it if no destination has been measured, this is the centred
// start box. At 1000 by 700 that is 280 by 70 at (360, 315). A width of 200 leaves 200 − 2 × 24 =
// 152, below the lockup's 180, so just the emblem shows.
QRectF ViewerLaunchIntro::dockingRect() const
{
    const double w = width();
    const double h = height();
    const double startWidth = std::max(0.0, std::min(w - 2 * startInset, startMaxWidth));
    const QRectF start((w - startWidth) / 2, (h - startHeight) / 2, startWidth, startHeight);
    const QRectF target = m_destinationRect.value_or(start);
    return lerpRect(start, target, phase(value(), flightStart, flightEnd));
}

void ViewerLaunchIntro::paintConstruction(QPainter &painter, const QRectF &area, double t)
{
    const double s = std::min(area.width(), area.height());
    if (s <= 0)
        return;
    auto at = [&](double x, double y) { return area.topLeft() + QPointF(x * s, y * s); };
    const QRectF region(at(letterRegion.left(), letterRegion.top()), at(letterRegion.right(), letterRegion.bottom()));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);

    // Guides through the letter's edges, and the measurement growing between the vertical ones.
    const double a = phase(t, guidesStart, guidesEnd);
    if (a > 0) {
        const double opacity = painter.opacity();
        // Multiplied with the caller's opacity, so the guides also take part in the overlay's fade
        // of the whole drawing.
        painter.setOpacity(opacity * a);
        painter.setPen(QPen(guideColor, guideWidth));
        for (double x : { letterRegion.left(), letterRegion.right() })
            painter.drawLine(at(x, guideFrom), at(x, guideTo));
        for (double y : { letterRegion.top(), letterRegion.bottom() })
            painter.drawLine(at(guideFrom, y), at(guideTo, y));
        // Flat caps end the line exactly at the length reached: at a = 0.5 it runs from 0.22 to
        // 0.50 on its way to 0.78.
        painter.setPen(QPen(measureColor, measureWidth, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(at(letterRegion.left(), constructionMeasureY),
            at(letterRegion.left() + (letterRegion.right() - letterRegion.left()) * a, constructionMeasureY));
        for (double x : { letterRegion.left(), letterRegion.right() })
            painter.drawLine(at(x, constructionTickTop), at(x, constructionTickBottom));
        painter.setOpacity(opacity);
    }

    // The outline, drawn from its start.
    const ViewerOutlinePath outline = ViewerBrandLetter::outlineIn(region);
    const double drawn = phase(t, outlineStart, outlineEnd);
    if (drawn > 0) {
        QLinearGradient gradient(area.topLeft(), area.topRight());
        for (std::size_t i = 0; i < outlineColors.size(); ++i)
            gradient.setColorAt(double(i) / double(outlineColors.size() - 1), outlineColors[i]);
        painter.setPen(QPen(QBrush(gradient), constructionStroke * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(outline.partial(drawn));
    }

    // The nodes in the outline's order: N5, N1, N2, N3 (the tip), N4.
    const std::array<QPointF, 5> nodes = ViewerBrandLetter::nodesIn(region);
    // Reordered so that i follows the outline and sets the start time; the tip is then at index 3,
    // which the colour choice below relies on.
    const std::array<QPointF, 5> ordered { nodes[ViewerBrandLetter::n5], nodes[ViewerBrandLetter::n1],
        nodes[ViewerBrandLetter::n2], nodes[ViewerBrandLetter::n3], nodes[ViewerBrandLetter::n4] };
    painter.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const double grown = phase(t, nodeStart + nodeStep * double(i), nodeEnd + nodeStep * double(i));
        if (grown <= 0)
            continue;
        painter.setBrush(i == 3 ? tipNodeColor : nodeColor);
        const double r = nodeRadius * grown * s;
        painter.drawEllipse(ordered[i], r, r);
    }
    painter.restore();
}

void ViewerLaunchIntro::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A later show must not restart the intro, and one first shown after it was finished stays
    // finished.
    if (!m_covering || m_started)
        return;
    // Started after the first frame, if the intro still covers the application then.
    m_started = true;
    m_overlay->raise();
    m_overlay->setFocus(Qt::OtherFocusReason);
    tick();
    // `this` as context cancels the call if the intro is destroyed first. Both conditions are read
    // when the timer fires, since finish or reduced motion may have come in between.
    QTimer::singleShot(0, this, [this] {
        if (m_covering && m_controller->state() == QAbstractAnimation::Stopped)
            m_controller->start();
    });
}

void ViewerLaunchIntro::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Has to come before the tick, because sync places the row from the overlay's own height.
    m_overlay->setGeometry(rect());
    if (m_covering)
        tick();
}

void ViewerLaunchIntro::tick()
{
    if (!m_covering)
        return;
    // Must precede sync, which reads the destination's rectangle through dockingRect.
    updateDestinationRect();
    overlayOf(m_overlay)->sync();
}

void ViewerLaunchIntro::updateDestinationRect()
{
    // A destination that cannot be measured leaves the last known rectangle in place, so the
    // flight does not jump back. Hiding its child does not hide the destination itself, so it can
    // still be measured during the intro.
    if (!m_destination || !m_destination->isVisible() || m_destination->width() <= 0)
        return;
    const QRectF rect(QPointF(m_destination->mapTo(this, QPoint(0, 0))), QSizeF(m_destination->size()));
    if (rect != m_destinationRect)
        m_destinationRect = rect;
}

void ViewerLaunchIntro::setCovering(bool covering)
{
    if (covering == m_covering)
        return;
    // Set before the overlay is hidden, as hiding it can move the focus: the focusChanged handler
    // must already see false to let the application have it. Slots of coveringChanged and
    // accessibility queries read the new state too.
    m_covering = covering;
    m_overlay->setVisible(covering);
    QAccessible::State changed;
    // In this event a flag marks what has changed, not its new value, so invisible is set in
    // either direction.
    changed.invisible = true;
    QAccessibleStateChangeEvent stateChange(m_content, changed);
    QAccessible::updateAccessibility(&stateChange);
    QAccessibleEvent reorder(m_content, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
    Q_EMIT coveringChanged(covering);
}

void ViewerLaunchIntro::registerDestination(ViewerLaunchDestination *destination)
{
    // The latest registration replaces the one before it, and while covering the tick measures it
    // at once.
    m_destination = destination;
    if (m_covering)
        tick();
}

ViewerLaunchDestination::ViewerLaunchDestination(QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_child(child ? child : new QWidget)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_child);
    QSizePolicy policy = m_child->sizePolicy();
    // Keeps the hidden child's space in the layout, so the destination has its real size for
    // updateDestinationRect and nothing shifts when the child appears.
    policy.setRetainSizeWhenHidden(true);
    m_child->setSizePolicy(policy);
}

void ViewerLaunchDestination::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    attach();
}

bool ViewerLaunchDestination::event(QEvent *event)
{
    // Arrives when this widget itself is reparented; if an ancestor moves instead, the next show
    // walks the parents again.
    if (event->type() == QEvent::ParentChange)
        attach();
    return QWidget::event(event);
}

// Takes the nearest intro above it and can be called repeatedly: with the same intro as before it
// just syncs.
void ViewerLaunchDestination::attach()
{
    ViewerLaunchIntro *intro = nullptr;
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        intro = qobject_cast<ViewerLaunchIntro *>(ancestor);
        if (intro)
            break;
    }
    if (intro != m_intro) {
        // Otherwise the former intro would go on switching the child through coveringChanged.
        if (m_intro)
            disconnect(m_intro, nullptr, this, nullptr);
        m_intro = intro;
        if (intro) {
            connect(intro, &ViewerLaunchIntro::coveringChanged, this, [this] { sync(); });
            intro->registerDestination(this);
        }
    }
    sync();
}

void ViewerLaunchDestination::sync()
{
    // Without an intro the child is shown. During one it stays hidden, since the fading background
    // would reveal it beneath the arriving lockup.
    m_child->setVisible(!(m_intro && m_intro->isCovering()));
}
