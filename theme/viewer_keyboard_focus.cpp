#include "theme/viewer_keyboard_focus.h"

#include "theme/viewer_ovrik_style.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTextEdit>

#include <algorithm>

namespace {

constexpr char ownIndicatorProperty[] = "viewerOwnFocusIndicator";
// Blocks whose tops lie above the middle of a row's first block (at most this tall) belong to that row.
constexpr int rowReach = 48;
constexpr double ringOuterWidth = 2;
constexpr double ringInnerWidth = 2;
constexpr double ringMaxRadius = 12;

// A scroll area takes the focus itself, but what it holds is the better place to start.
bool isScrollContainer(const QWidget *widget)
{
    return qobject_cast<const QAbstractScrollArea *>(widget) && !qobject_cast<const QAbstractItemView *>(widget)
        && !qobject_cast<const QTextEdit *>(widget) && !qobject_cast<const QPlainTextEdit *>(widget);
}

constexpr char focusKeyProperty[] = "viewerFocusKey";
// On a region holding the focus: the key of the widget it waits to give the focus back to.
constexpr char heldFocusKeyProperty[] = "viewerHeldFocusKey";
constexpr char scrollFocusPolicyProperty[] = "viewerScrollFocusPolicy";

bool isStop(const QWidget *widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy() && widget->isEnabled();
}

// A scroll area whose content holds stops is no stop itself (its content is scrolled into view as the
// focus moves through it); one whose content holds none keeps its own policy, so the keyboard can scroll it.
void settleScrollStop(QWidget *widget, bool contentHoldsStops)
{
    if (!isScrollContainer(widget))
        return;
    const QVariant saved = widget->property(scrollFocusPolicyProperty);
    if (contentHoldsStops && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
        widget->setProperty(scrollFocusPolicyProperty, int(widget->focusPolicy()));
        widget->setFocusPolicy(Qt::FocusPolicy(widget->focusPolicy() & ~Qt::TabFocus));
    } else if (!contentHoldsStops && saved.isValid()) {
        widget->setFocusPolicy(Qt::FocusPolicy(saved.toInt()));
        widget->setProperty(scrollFocusPolicyProperty, QVariant());
    }
}

// A child of a widget with the stops it holds (itself first when it is one), in screen order.
struct Block
{
    QRect rect;
    QList<QWidget *> stops;
};

// Rows from top to bottom, left to right inside a row.
void orderBlocks(QList<Block> &blocks)
{
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block &a, const Block &b) {
        return a.rect.top() != b.rect.top() ? a.rect.top() < b.rect.top() : a.rect.left() < b.rect.left();
    });
    QList<Block> ordered;
    qsizetype rowStart = 0;
    while (rowStart < blocks.size()) {
        const Block &first = blocks[rowStart];
        const int middle = first.rect.top() + std::min(first.rect.height(), rowReach) / 2;
        qsizetype rowEnd = rowStart + 1;
        while (rowEnd < blocks.size() && blocks[rowEnd].rect.top() < middle)
            ++rowEnd;
        QList<Block> row = blocks.mid(rowStart, rowEnd - rowStart);
        std::stable_sort(row.begin(), row.end(), [](const Block &a, const Block &b) {
            return a.rect.left() < b.rect.left();
        });
        ordered += row;
        rowStart = rowEnd;
    }
    blocks = ordered;
}

// The stops inside `parent` in screen order: its children as blocks in reading order, each walked whole.
// `place`, when given, is listed where it lies as if it were a stop.
QList<QWidget *> collect(QWidget *parent, const QWidget *place = nullptr)
{
    QList<Block> blocks;
    for (QObject *object : parent->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        // A window or dialog inside has its own order.
        if (!child || child->isWindow() || qobject_cast<QDialog *>(child) || !child->isVisible())
            continue;
        QList<QWidget *> stops = collect(child, place);
        settleScrollStop(child, !stops.isEmpty());
        if (isStop(child) || child == place)
            stops.prepend(child);
        if (!stops.isEmpty())
            blocks.append({ child->geometry(), std::move(stops) });
    }
    orderBlocks(blocks);
    QList<QWidget *> stops;
    for (const Block &block : std::as_const(blocks))
        stops += block.stops;
    return stops;
}

bool isTextField(const QWidget *widget)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(widget))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(widget))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return !plain->isReadOnly();
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->isEditable();
    return qobject_cast<const QAbstractSpinBox *>(widget) != nullptr;
}

// The scope whose order Tab walks from `widget`: the nearest dialog around it, else its window.
QWidget *tabScope(QWidget *widget)
{
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (w->isWindow() || qobject_cast<QDialog *>(w))
            return w;
    }
    return widget->window();
}

void ensureVisible(QWidget *widget)
{
    QWidget *inner = widget;
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(w); scroll && scroll->widget() && scroll->widget()->isAncestorOf(inner))
            scroll->ensureWidgetVisible(inner, 8, 8);
        if (w->isWindow())
            break;
    }
}

// The widget the ring of `target` is drawn in: the target itself, or, when the inner edge of an inset or
// relief surface is drawn over the target, that surface, so that the edge does not veil the ring.
QWidget *ringHost(QWidget *target)
{
    QWidget *host = target;
    for (QWidget *branch = target; !branch->isWindow() && branch->parentWidget(); branch = branch->parentWidget()) {
        QWidget *parent = branch->parentWidget();
        const QRect place(target->mapTo(parent, QPoint(0, 0)), target->size());
        bool above = false;
        for (QObject *child : parent->children()) {
            if (child == branch) {
                above = true;
                continue;
            }
            const auto *sibling = qobject_cast<QWidget *>(child);
            if (above && sibling && !sibling->isHidden() && sibling->geometry().intersects(place)
                && (sibling->objectName() == u"viewer-ovrik-relief-edge"
                    || sibling->objectName() == u"viewer-ovrik-inset-edge"))
                host = parent;
        }
    }
    return host;
}

// The ring along the edge of the widget that has the keyboard focus; a child of that widget (or of the
// surface around it, see ringHost), above its content, transparent to the pointer.
class FocusRing : public QWidget
{
public:
    FocusRing(QWidget *target, QWidget *host)
        : QWidget(host)
        , m_target(target)
    {
        setObjectName(QStringLiteral("viewer-focus-ring"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // A ring drawn in a surface around the target goes with the target.
        connect(target, &QObject::destroyed, this, &QWidget::hide);
        place();
        raise();
    }

    QWidget *target() const { return m_target; }

    // Over the target's rectangle.
    void place()
    {
        if (m_target)
            setGeometry(QRect(m_target->mapTo(parentWidget(), QPoint(0, 0)), m_target->size()));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = std::min(ringMaxRadius, std::min(width(), height()) / 2.0);
        const QRectF outer = QRectF(rect()).adjusted(
            ringOuterWidth / 2, ringOuterWidth / 2, -ringOuterWidth / 2, -ringOuterWidth / 2);
        const QRectF inner = outer.adjusted(ringOuterWidth / 2 + ringInnerWidth / 2,
            ringOuterWidth / 2 + ringInnerWidth / 2, -ringOuterWidth / 2 - ringInnerWidth / 2,
            -ringOuterWidth / 2 - ringInnerWidth / 2);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(s.surface.isValid() ? s.surface : QColor(Qt::white), ringInnerWidth));
        const double innerRadius = std::max(0.0, radius - ringOuterWidth);
        painter.drawRoundedRect(inner, innerRadius, innerRadius);
        painter.setPen(QPen(s.primary, ringOuterWidth));
        painter.drawRoundedRect(outer, radius, radius);
    }

private:
    QPointer<QWidget> m_target;
};

class KeyboardFocus : public QObject
{
public:
    static KeyboardFocus *instance()
    {
        static QPointer<KeyboardFocus> keyboard;
        if (!keyboard)
            keyboard = new KeyboardFocus(qApp);
        return keyboard;
    }

    QWidget *ringTarget() const { return m_ring && m_ring->isVisible() ? m_ring->target() : nullptr; }
    bool keyboardInUse() const { return m_keyboard; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            return keyPressed(watched, static_cast<QKeyEvent *>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (m_keyboard) {
                m_keyboard = false;
                hideRing();
            }
            break;
        case QEvent::FocusIn:
            if (watched == QApplication::focusWidget())
                focusArrived(static_cast<QWidget *>(watched), static_cast<QFocusEvent *>(event)->reason());
            break;
        case QEvent::FocusOut:
        case QEvent::Hide:
            if (m_ring && watched == m_ring->target())
                hideRing();
            break;
        case QEvent::Resize:
        case QEvent::Move:
            // The target, or a widget between it and the ring's host (content scrolled in a surface).
            if (m_ring && m_ring->isVisible() && m_ring->target() && watched->isWidgetType()
                && (watched == m_ring->target() || static_cast<QWidget *>(watched)->isAncestorOf(m_ring->target())))
                m_ring->place();
            break;
        default:
            break;
        }
        return false;
    }

private:
    explicit KeyboardFocus(QObject *parent)
        : QObject(parent)
    {
    }

    bool keyPressed(QObject *watched, QKeyEvent *event)
    {
        // Only the widget with its window's focus, the key's first receiver; a key passed on to a parent
        // is not pressed again.
        auto *focus = qobject_cast<QWidget *>(watched);
        if (!focus || focus->window()->focusWidget() != focus)
            return false;
        m_keyboard = true;
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        const int key = event->key();
        if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
            QWidget *scope = tabScope(focus);
            applyViewerTabOrder(scope);
            return !isStop(focus) && tabFromPlace(scope, focus, key == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier && !event->isAutoRepeat())
            return returnPressed(focus);
        return false;
    }

    // Tab from a focused widget that is no stop (a region holding the focus while its content was
    // replaced, a widget focused by a click only) goes on from where it lies on the screen.
    static bool tabFromPlace(QWidget *scope, QWidget *focus, bool forward)
    {
        if (focus == scope)
            return false;
        const QList<QWidget *> order = collect(scope, focus);
        const qsizetype at = order.indexOf(focus);
        if (at < 0 || order.size() < 2)
            return false;
        const qsizetype count = order.size();
        QWidget *next = order[(at + (forward ? 1 : count - 1)) % count];
        next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    static bool returnPressed(QWidget *focus)
    {
        auto *button = qobject_cast<QAbstractButton *>(focus);
        if (!button || !button->isEnabled() || qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button))
            return false;
        // A dialog's push buttons click on Return themselves.
        if (auto *push = qobject_cast<QPushButton *>(button); push && push->autoDefault())
            return false;
        button->click();
        return true;
    }

    void focusArrived(QWidget *widget, Qt::FocusReason reason)
    {
        // A scroll area whose content holds stops passes a focus handed on along the chain (by Qt, when the
        // focused widget hides) on to its content.
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && isScrollContainer(widget)) {
            const QList<QWidget *> inside = collect(widget);
            settleScrollStop(widget, !inside.isEmpty());
            if (!inside.isEmpty()) {
                QWidget *next = reason == Qt::BacktabFocusReason ? inside.last() : inside.first();
                QMetaObject::invokeMethod(
                    next, [next = QPointer<QWidget>(next), widget = QPointer<QWidget>(widget), reason] {
                        if (next && widget && widget->window()->focusWidget() == widget)
                            next->setFocus(reason);
                    }, Qt::QueuedConnection);
            }
        }
        // Tab and Backtab count only after a key press: Qt also hands the focus on with them when a focused
        // widget is hidden (a closing intro or dialog), where no key was pressed.
        if (reason == Qt::ShortcutFocusReason)
            m_keyboard = true;
        else if (reason == Qt::MouseFocusReason)
            m_keyboard = false;
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
            ensureVisible(widget);
        // A widget the keyboard cannot reach (focused by a click only) shows no ring, also when the focus
        // comes back to it after a dialog.
        const bool reachable = (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
        if (!m_keyboard || !reachable || isTextField(widget) || widget->property(ownIndicatorProperty).toBool()) {
            hideRing();
            return;
        }
        QWidget *host = ringHost(widget);
        if (!m_ring || m_ring->target() != widget || m_ring->parentWidget() != host) {
            if (m_ring) {
                m_ring->hide();
                m_ring->deleteLater();
            }
            m_ring = new FocusRing(widget, host);
        }
        m_ring->place();
        m_ring->raise();
        m_ring->show();
    }

    void hideRing()
    {
        if (m_ring)
            m_ring->hide();
    }

    bool m_keyboard = false;
    QPointer<FocusRing> m_ring;
};

} // namespace

void markViewerOwnFocusIndicator(QWidget *widget)
{
    widget->setProperty(ownIndicatorProperty, true);
}

void setViewerFocusKey(QWidget *widget, const QString &key)
{
    widget->setProperty(focusKeyProperty, key);
}

QString viewerFocusKey(const QWidget *widget)
{
    const QVariant key = widget->property(focusKeyProperty);
    return key.isValid() ? key.toString() : widget->objectName();
}

ViewerFocusKeeper::ViewerFocusKeeper(QWidget *region, bool holdFirst)
    : m_region(region)
{
    QWidget *focus = region ? region->window()->focusWidget() : nullptr;
    if (focus && focus == region) {
        // Still held from an earlier rebuild that left the widget disabled or gone.
        m_key = region->property(heldFocusKeyProperty).toString();
        m_held = !m_key.isEmpty();
        return;
    }
    if (!focus || !region->isAncestorOf(focus) || !region->isEnabled())
        return;
    m_key = viewerFocusKey(focus);
    m_held = true;
    if (holdFirst)
        region->setFocus(Qt::OtherFocusReason);
    else
        m_focused = focus;
}

namespace {

// Whether `widget` shows once `region` does: nothing between them was hidden on purpose. A widget just
// added to a shown layout is shown by Qt after the current event.
bool showsWith(const QWidget *widget, const QWidget *region)
{
    for (const QWidget *w = widget; w && w != region; w = w->parentWidget()) {
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return false;
    }
    return true;
}

// Gives the focus held by `region` to its widget keyed `key`; when that widget shows only after the
// current event, once more then.
void handFocusBack(const QPointer<QWidget> &region, const QString &key, bool mayWait)
{
    if (!region || region->window()->focusWidget() != region)
        return;
    // Until the widget is back (shown and enabled), the region remembers whom it holds the focus for.
    region->setProperty(heldFocusKeyProperty, key);
    bool showing = false;
    const QList<QWidget *> candidates = region->findChildren<QWidget *>();
    for (QWidget *candidate : candidates) {
        if (!candidate->isEnabled() || candidate->focusPolicy() == Qt::NoFocus || viewerFocusKey(candidate) != key)
            continue;
        if (candidate->isVisible()) {
            region->setProperty(heldFocusKeyProperty, QVariant());
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
        showing = showing || showsWith(candidate, region);
    }
    if (showing && mayWait)
        QMetaObject::invokeMethod(
            region.data(), [region, key] { handFocusBack(region, key, false); }, Qt::QueuedConnection);
}

} // namespace

ViewerFocusKeeper::~ViewerFocusKeeper()
{
    if (!m_held || m_key.isEmpty() || !m_region)
        return;
    if (m_focused) {
        QWidget *now = m_region->window()->focusWidget();
        if (now == m_focused && m_focused->isVisible() && m_focused->isEnabled())
            return;
        if (m_region->isEnabled())
            m_region->setFocus(Qt::OtherFocusReason);
    }
    handFocusBack(m_region, m_key, true);
}

QList<QWidget *> viewerTabStops(QWidget *scope)
{
    return scope && scope->isVisible() ? collect(scope) : QList<QWidget *>();
}

void applyViewerTabOrder(QWidget *scope)
{
    const QList<QWidget *> stops = viewerTabStops(scope);
    for (qsizetype i = 1; i < stops.size(); ++i) {
        if (stops[i - 1]->window() == stops[i]->window())
            QWidget::setTabOrder(stops[i - 1], stops[i]);
    }
    // A widget that hands its focus on to a child (Qt's button box) is no stop, but Tab takes it as one and
    // lands on that child: where the relinking left it (after the file type of a file dialog), Tab would go
    // back to the dialog's buttons. Set again, its proxy links it in front of its children, as Qt has it.
    for (QWidget *stop : stops) {
        for (QWidget *w = stop->parentWidget(); w && w != scope; w = w->parentWidget()) {
            if (QWidget *proxy = w->focusProxy(); proxy && w->isAncestorOf(proxy) && !isStop(w))
                w->setFocusProxy(proxy);
        }
    }
}

QWidget *viewerInitialFocus(QWidget *scope, const QList<QWidget *> &last)
{
    const QList<QWidget *> stops = viewerTabStops(scope);
    for (QWidget *stop : stops) {
        if (isTextField(stop))
            return stop;
    }
    for (QWidget *stop : stops) {
        if (auto *push = qobject_cast<QPushButton *>(stop); push && push->isDefault())
            return stop;
    }
    // A scroll area is a stop too, but what it holds comes first.
    for (QWidget *stop : stops) {
        if (!last.contains(stop) && !isScrollContainer(stop))
            return stop;
    }
    for (QWidget *stop : stops) {
        if (!last.contains(stop))
            return stop;
    }
    return stops.isEmpty() ? nullptr : stops.first();
}

bool viewerKeyboardInUse()
{
    return KeyboardFocus::instance()->keyboardInUse();
}

QWidget *viewerFocusRingTarget()
{
    return KeyboardFocus::instance()->ringTarget();
}

void installViewerKeyboardFocus(QApplication &app)
{
    KeyboardFocus *keyboard = KeyboardFocus::instance();
    app.removeEventFilter(keyboard);
    app.installEventFilter(keyboard);
}
