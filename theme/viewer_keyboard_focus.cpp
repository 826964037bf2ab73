#include "theme/viewer_keyboard_focus.h"

#include "theme/viewer_application_focus_keeper.h"
#include "theme/viewer_focus_region.h"
#include "theme/viewer_ovrik_style.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QHash>
#include <QKeyEvent>
#include <QLayout>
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
#include <utility>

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
constexpr char focusRegionProperty[] = "viewerFocusRegion";
constexpr char focusQuestionProperty[] = "viewerFocusQuestion";

// The nearest shown, enabled container marked as a focus region around `widget`, inside its dialog or window.
QWidget *holdingRegion(const QWidget *widget)
{
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (w->property(focusRegionProperty).toBool() && w->isVisible() && w->isEnabled())
            return w;
        if (w->isWindow() || qobject_cast<QDialog *>(w))
            break;
    }
    return nullptr;
}

// The key `widget` is found again by: a region that holds the focus passes on the key it holds it for.
QString handedOnKey(const QWidget *widget)
{
    const QString held = widget->property(heldFocusKeyProperty).toString();
    return held.isEmpty() ? viewerFocusKey(widget) : held;
}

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

// As ensureVisible, for a widget given the focus back by a rebuild: content just built is laid out first,
// so that its place is known.
void ensureRebuiltVisible(QWidget *widget)
{
    for (QWidget *w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(w); scroll && scroll->widget() && scroll->widget()->layout()
            && scroll->widget()->isAncestorOf(widget))
            scroll->widget()->layout()->activate();
    }
    ensureVisible(widget);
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

    // `region` holds the focus for the widget keyed `key` (none: for no widget in particular), and gives it
    // back as soon as that widget is shown and enabled inside it.
    void hold(QWidget *region, const QString &key)
    {
        region->setProperty(heldFocusKeyProperty, key.isEmpty() ? QVariant() : QVariant(key));
        if (region->window()->focusWidget() != region)
            region->setFocus(Qt::OtherFocusReason);
        wait(region);
    }

    // `region` waits to give its held focus back; each widget shown or enabled inside it asks again.
    void wait(QWidget *region)
    {
        if (region->property(heldFocusKeyProperty).toString().isEmpty())
            return;
        if (!m_holders.contains(region))
            m_holders.append(region);
        scheduleGiveBack(region);
    }

    // `scope` opened on `placeholder` (its close button, a scroll area, itself) while none of its own stops
    // was there yet (its content still loading); the first such stop that shows or is enabled gets the
    // focus, unless the focus has left `placeholder` meanwhile.
    void awaitFirstStop(QWidget *scope, QWidget *placeholder, const QList<QWidget *> &last)
    {
        m_starts.removeIf([scope](const Start &start) { return !start.scope || start.scope == scope; });
        QList<QPointer<QWidget>> kept;
        for (QWidget *widget : last)
            kept.append(widget);
        m_starts.append({ scope, placeholder, std::move(kept), false });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusAboutToChange:
            noteHandOn(watched);
            break;
        case QEvent::Show:
            if (watched->isWidgetType())
                overlayShown(static_cast<QWidget *>(watched));
            [[fallthrough]];
        case QEvent::EnabledChange:
            if (!m_holders.isEmpty() && watched->isWidgetType())
                widgetReturned(static_cast<QWidget *>(watched));
            if (!m_starts.isEmpty() && watched->isWidgetType())
                stopArrived(static_cast<QWidget *>(watched));
            break;
        case QEvent::Hide:
            if (watched->isWidgetType())
                overlayHidden(static_cast<QWidget *>(watched));
            break;
        default:
            break;
        }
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
            if (watched == QApplication::focusWidget()) {
                if (holdHandedOn(watched))
                    return true;
                focusArrived(static_cast<QWidget *>(watched), static_cast<QFocusEvent *>(event)->reason());
            }
            break;
        case QEvent::FocusOut:
            // The widget Qt handed the focus on to, which never learnt it had it.
            if (watched == m_swallowedFocus)
                return true;
            if (m_handOn.from && watched == m_handOn.from.data())
                handOnLeft();
            if (m_ring && watched == m_ring->target())
                hideRing();
            break;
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

    // The focused widget is about to lose the focus. When it was hidden or disabled (by a rebuild, a publish,
    // a busy phase: the user presses no key on a widget that is not there), Qt is about to hand the focus on
    // along the chain or drop it; the region around the widget takes it instead.
    void noteHandOn(QObject *watched)
    {
        m_handOn = {};
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget != QApplication::focusWidget() || (widget->isVisible() && widget->isEnabled()))
            return;
        // Out of a dialog that closes (hidden or disabled): back to what opened it.
        for (QWidget *w = widget; w && !w->isWindow(); w = w->parentWidget()) {
            if (!isOverlayDialog(w) || (w->isVisible() && w->isEnabled()))
                continue;
            const Opener opener = m_openers.take(w);
            if (!opener.widget) {
                handOnToRebuiltOpener(widget, opener.region, opener.key);
                return;
            }
            if (opener.widget->window() != widget->window() || w->isAncestorOf(opener.widget))
                break;
            // A region that held the focus for a widget when the dialog opened holds it for that again.
            const bool holding = opener.key != viewerFocusKey(opener.widget);
            if (opener.widget->isVisible() && opener.widget->isEnabled())
                m_handOn = { widget, opener.widget, holding ? opener.key : QString(), nullptr };
            else if (QWidget *region = holdingRegion(opener.widget))
                m_handOn = { widget, region, opener.key, nullptr };
            return;
        }
        if (QWidget *region = holdingRegion(widget))
            m_handOn = { widget, region, handedOnKey(widget), nullptr };
    }

    // The widget about to be handed on from has lost the focus: dropped (its parent disabled), the region
    // takes it now; else it takes it from the widget that gets it next.
    void handOnLeft()
    {
        m_handOn.from = nullptr;
        QWidget *next = QApplication::focusWidget();
        if (next) {
            m_handOn.to = next;
            return;
        }
        const HandOn handOn = std::exchange(m_handOn, {});
        if (handOn.region && handOn.region->isVisible() && handOn.region->isEnabled())
            hold(handOn.region, handOn.key);
    }

    // The focus that Qt hands on arrives at `watched`: the region takes it before anyone sees it there.
    bool holdHandedOn(QObject *watched)
    {
        if (!m_handOn.to)
            return false;
        const HandOn handOn = std::exchange(m_handOn, {});
        if (watched != handOn.to.data() || !handOn.region || !handOn.region->isVisible() || !handOn.region->isEnabled())
            return false;
        if (watched == handOn.region.data()) {
            // Qt handed it on to the region itself.
            if (!handOn.key.isEmpty()) {
                handOn.region->setProperty(heldFocusKeyProperty, handOn.key);
                wait(handOn.region);
            }
            return false;
        }
        m_swallowedFocus = static_cast<QWidget *>(watched);
        hold(handOn.region, handOn.key);
        m_swallowedFocus = nullptr;
        return true;
    }

    // A dialog drawn inside its parent's window (no window of its own), or a question shown inline,
    // remembers what had the focus when it opened, and gives the focus back to that when it closes, before
    // Qt would hand it on along the chain.
    static bool isOverlayDialog(const QWidget *widget)
    {
        return (qobject_cast<const QDialog *>(widget) && !widget->isWindow()
                   && widget->property(focusRegionProperty).toBool())
            || widget->property(focusQuestionProperty).toBool();
    }

    void overlayShown(QWidget *widget)
    {
        if (!isOverlayDialog(widget))
            return;
        QWidget *opener = widget->window()->focusWidget();
        if (opener && !widget->isAncestorOf(opener))
            m_openers.insert(widget, { opener, handedOnKey(opener), holdingRegion(opener) });
        else
            m_openers.remove(widget);
    }

    // The opener of a closing dialog went with a rebuild of its region while the dialog was open (a revision
    // that arrived): the region takes the focus from `widget` and gives it to the opener's replacement, the
    // widget with its key, once that is shown.
    void handOnToRebuiltOpener(QWidget *widget, QWidget *region, const QString &key)
    {
        if (region && !key.isEmpty() && region->window() == widget->window() && region->isVisible()
            && region->isEnabled() && !region->isAncestorOf(widget) && !widget->isAncestorOf(region))
            m_handOn = { widget, region, key, nullptr };
    }

    // Its opener waits for the hand-on that follows when the focus is inside (see noteHandOn).
    void overlayHidden(QWidget *widget)
    {
        if (!isOverlayDialog(widget))
            return;
        QWidget *focus = widget->window()->focusWidget();
        if (!focus || !widget->isAncestorOf(focus))
            m_openers.remove(widget);
    }

    void widgetReturned(QWidget *widget)
    {
        for (const QPointer<QWidget> &region : std::as_const(m_holders))
            if (region && region->isAncestorOf(widget))
                scheduleGiveBack(region);
    }

    void scheduleGiveBack(QWidget *region)
    {
        if (region->property(giveBackQueuedProperty).toBool())
            return;
        region->setProperty(giveBackQueuedProperty, true);
        QMetaObject::invokeMethod(
            region, [this, region = QPointer<QWidget>(region)] { giveBack(region); }, Qt::QueuedConnection);
    }

    // Gives the focus `region` holds to its widget when that is back; a region that lost the focus
    // meanwhile waits no more.
    void giveBack(const QPointer<QWidget> &region)
    {
        m_holders.removeAll(nullptr);
        if (!region)
            return;
        region->setProperty(giveBackQueuedProperty, QVariant());
        const QString key = region->property(heldFocusKeyProperty).toString();
        if (key.isEmpty() || region->window()->focusWidget() != region) {
            region->setProperty(heldFocusKeyProperty, QVariant());
            m_holders.removeAll(region);
            return;
        }
        const QList<QWidget *> candidates = region->findChildren<QWidget *>();
        for (QWidget *candidate : candidates) {
            if (candidate->isVisible() && candidate->isEnabled() && candidate->focusPolicy() != Qt::NoFocus
                && viewerFocusKey(candidate) == key) {
                region->setProperty(heldFocusKeyProperty, QVariant());
                m_holders.removeAll(region);
                candidate->setFocus(Qt::OtherFocusReason);
                ensureRebuiltVisible(candidate);
                return;
            }
        }
    }

    void stopArrived(QWidget *widget)
    {
        for (Start &start : m_starts) {
            if (!start.scope || start.queued || !start.scope->isAncestorOf(widget))
                continue;
            start.queued = true;
            QMetaObject::invokeMethod(
                start.scope.data(), [this, scope = start.scope] { giveFirstStop(scope); }, Qt::QueuedConnection);
        }
    }

    // The first stop of `scope`, once there is one, while the focus still waits on the placeholder.
    void giveFirstStop(const QPointer<QWidget> &scope)
    {
        const auto found = std::find_if(
            m_starts.begin(), m_starts.end(), [&scope](const Start &start) { return start.scope == scope; });
        if (!scope || found == m_starts.end())
            return;
        found->queued = false;
        QWidget *placeholder = found->placeholder.data();
        if (!placeholder || !scope->isVisible() || scope->window()->focusWidget() != placeholder) {
            m_starts.erase(found);
            return;
        }
        QList<QWidget *> last;
        for (const QPointer<QWidget> &widget : std::as_const(found->last))
            if (widget)
                last.append(widget);
        QWidget *first = viewerInitialFocus(scope, last);
        if (!first || first == placeholder || last.contains(first) || isScrollContainer(first))
            return;
        m_starts.erase(found);
        first->setFocus(Qt::OtherFocusReason);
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
        // Qt makes only the checked button of an exclusive group a stop, once it has the focus: one
        // chosen by an arrow key is reached by the keyboard too.
        const auto *button = qobject_cast<const QAbstractButton *>(widget);
        const bool grouped = button && button->isCheckable()
            && (button->autoExclusive() || (button->group() && button->group()->exclusive()));
        const bool reachable = (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus
            || (grouped && (widget->focusPolicy() & Qt::StrongFocus) != 0);        if (!m_keyboard || !reachable || isTextField(widget) || widget->property(ownIndicatorProperty).toBool()) {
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

    static constexpr char giveBackQueuedProperty[] = "viewerFocusGiveBackQueued";

    // A focus Qt is handing on from a hidden or disabled widget, and the region that takes it.
    struct HandOn
    {
        QPointer<QWidget> from;
        QPointer<QWidget> region;
        QString key;
        QPointer<QWidget> to;
    };

    bool m_keyboard = false;
    QPointer<FocusRing> m_ring;
    HandOn m_handOn;
    QWidget *m_swallowedFocus = nullptr;
    // Regions holding the focus until their widget is back.
    QList<QPointer<QWidget>> m_holders;
    // What had the focus when each shown dialog drawn in its window opened (the dialog is only compared).
    struct Opener
    {
        QPointer<QWidget> widget;
        QString key;
        // The region around it then, which holds the focus for its key when it is rebuilt.
        QPointer<QWidget> region;
    };
    QHash<const QWidget *, Opener> m_openers;
    // Scopes whose focus waits on a placeholder for their first own stop.
    struct Start
    {
        QPointer<QWidget> scope;
        QPointer<QWidget> placeholder;
        QList<QPointer<QWidget>> last;
        bool queued;
    };
    QList<Start> m_starts;
};

} // namespace

void markViewerFocusRegion(QWidget *container)
{
    container->setProperty(focusRegionProperty, true);
}

void markViewerFocusQuestion(QWidget *part)
{
    part->setProperty(focusQuestionProperty, true);
}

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
    if (region)
        markViewerFocusRegion(region);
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
            ensureRebuiltVisible(candidate);
            return;
        }
        showing = showing || showsWith(candidate, region);
    }
    if (showing && mayWait)
        QMetaObject::invokeMethod(
            region.data(), [region, key] { handFocusBack(region, key, false); }, Qt::QueuedConnection);
    else
        KeyboardFocus::instance()->wait(region);
}

} // namespace

ViewerFocusKeeper::~ViewerFocusKeeper()
{
    if (!m_held || m_key.isEmpty() || !m_region)
        return;
    if (m_focused) {
        QWidget *now = m_region->window()->focusWidget();
        // A widget rebound to other content (a recycled cell) answers to another key: not the one reached.
        if (now == m_focused && m_focused->isVisible() && m_focused->isEnabled() && viewerFocusKey(m_focused) == m_key)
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

void focusViewerInitialStop(QWidget *scope, const QList<QWidget *> &last)
{
    QWidget *start = viewerInitialFocus(scope, last);
    QWidget *placeholder = start ? start : scope;
    placeholder->setFocus(Qt::OtherFocusReason);
    if (!start || last.contains(start) || isScrollContainer(start))
        KeyboardFocus::instance()->awaitFirstStop(scope, placeholder, last);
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
    installViewerApplicationFocusKeeper(app);
}
