/*
 * Builds the widgets of a page's frame and fills them from a configuration passed in by value. The
 * top-bar button spreads over two widgets: an outer one that holds the place in the layout, and a
 * surface, usually its sibling, that is drawn on top and contains the real tool button. Mouse and
 * focus events are caught by an event filter on that inner button, kept as flags and turned into
 * one surface look by syncLook. The two headers translate their configuration into breadcrumb
 * items and hand them to a ViewerBreadcrumbPath, which keeps the list and looks up an entry's
 * action at the moment of the click. Constructors only lay out empty widgets, so setConfig has to
 * follow before anything useful shows.
 */
#include "src/workspace/viewer_page_frame.h"

#include "src/workspace/viewer_workspace_style.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_plain_tool_tip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace {

// Falls back to the plain on-surface colour when the scheme carries no valid variant, so callers
// get a usable colour without checking.
QColor onSurfaceVariant()
{
    return scheme().onSurfaceVariant.isValid() ? scheme().onSurfaceVariant : scheme().onSurface;
}

// Replaces the colour's alpha instead of multiplying it: a colour already at 0.5 comes back at
// 0.42 when 0.42 is asked for. The argument is a copy, so the caller's colour is unchanged.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The pixmap is rendered once in the given colour. The label does not follow a later colour
// change; it has to be made anew.
QLabel *iconLabel(char32_t glyph, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(viewerFrameIcon(glyph, color).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

} // namespace

QIcon viewerFrameIcon(char32_t glyph, const QColor &color)
{
    // The third colour does not depend on the color argument: it is the neutral variant at 42 %,
    // so a primary-coloured icon shares it with a grey one.
    return viewerMaterialIcon(glyph, color, withAlpha(onSurfaceVariant(), 0.42));
}

ViewerTopbarActionButton::ViewerTopbarActionButton(QWidget *parent) : QWidget(parent)
{
    setFixedSize(48, 48);
    // Keyboard focus belongs to the inner tool button alone; this outer widget would otherwise be
    // a second, invisible tab stop.
    setFocusPolicy(Qt::NoFocus);
    // The surface is made beside this button (see hostSurface) and the inner button in the surface's
    // content frame (its first child), so that neither is moved once built.
    m_surface = new ViewerOvrikSurface(18, ViewerOvrikElevation::raised, parent ? parent : this);
    if (parent)
        m_surface->setVisible(!isHidden());
    // A provisional place at the origin; hostSurface at the end of the constructor moves the
    // surface over the button.
    m_surface->setGeometry(0, 0, 48, 48);
    m_button = new QToolButton(m_surface->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    m_button->setAutoRaise(true);
    m_button->setFixedSize(48, 48);
    m_button->setIconSize(QSize(20, 20));
    m_button->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"));
    m_surface->setChild(m_button);
    // The surface covers this widget, so hover, press and focus reach the inner button first. The
    // filter is how this class learns of them.
    m_button->installEventFilter(this);
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_config.onPressed) {
            // The action is copied before it runs because it may lead to setConfig, which replaces
            // m_config.onPressed. Calling the member directly could destroy the function while it
            // is still executing.
            const auto action = m_config.onPressed;
            action();
        }
    });
    m_dot = new QWidget(m_surface);
    m_dot->setFixedSize(8, 8);
    // The 20-pixel icon is centred in 48 pixels and so spans 14 to 34 both ways. The dot covers x
    // 30 to 38 and y 10 to 18, overlapping the icon's upper right corner.
    m_dot->move(30, 10);
    m_dot->hide();
    m_badge = new QLabel(m_surface);
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setMinimumSize(16, 16);
    m_badge->move(28, 6);
    m_badge->hide();
    hostSurface();
}

// The surface is held by a QPointer because its host may delete it first. The inner button lives
// inside it, so when the pointer is null m_button must not be touched either.
ViewerTopbarActionButton::~ViewerTopbarActionButton()
{
    // The surface (and the inner button in it) goes with this button, which no longer follows it.
    // The surface comes after this button among the parent's children, so it is still whole here.
    if (!m_surface)
        return;
    // Taking the surface down can still send the inner button leave or focus events; without the
    // filter they no longer end in syncLook on a button that is being destroyed.
    m_button->removeEventFilter(this);
    // A surface that is this button's own child is deleted by the QWidget destructor. Only one
    // hosted in the parent needs deleting here.
    if (m_surface->parent() != this)
        delete m_surface.data();
}

// Brings the surface back in line with the button's current parent and rectangle. It can be
// repeated at will: the surface is reparented only when the host really differs.
void ViewerTopbarActionButton::hostSurface()
{
    if (!m_surface)
        return;
    QWidget *host = parentWidget() ? parentWidget() : this;
    if (m_surface->parentWidget() != host) {
        // QWidget::setParent hides the widget, so the visibility must be set again afterwards.
        // Inside this button the surface can simply be shown, as it appears and vanishes with it;
        // in the parent it has to copy the button's own hidden state.
        m_surface->setParent(host);
        m_surface->setVisible(host == this || !isHidden());
    }
    // The two hosts use different coordinates. A button at (100, 20) in its parent gives the
    // surface (100, 20, 48, 48) there, but (0, 0, 48, 48) when the button hosts it itself.
    m_surface->setGeometry(host == this ? rect() : geometry());
    m_surface->raise();
}

// Qt sends these parent, move and resize events after the change is made, so hostSurface reads the
// new values. Nothing is swallowed: the base class handles every event afterwards.
bool ViewerTopbarActionButton::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
        hostSurface();
        break;
    // Shown or hidden explicitly (hiding an ancestor hides the surface by itself).
    case QEvent::ShowToParent:
        // Only a sibling surface needs this; one inside the button is shown along with it.
        if (m_surface && m_surface->parent() != this) {
            m_surface->show();
            m_surface->raise();
        }
        break;
    case QEvent::HideToParent:
        if (m_surface && m_surface->parent() != this)
            m_surface->hide();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ViewerTopbarActionButton::setConfig(Config config)
{
    const bool hadAction = static_cast<bool>(m_config.onPressed);
    const bool first = !m_configured;
    // The old configuration is kept whole so that each block below can compare its own fields.
    // From here on m_config, and so isEnabledButton, describes the new state.
    const Config previous = std::exchange(m_config, std::move(config));
    m_configured = true;
    // Losing the action must clear the flags here, since setHovered and setPressed ignore changes
    // while the button is disabled. A leave event during that time would go unnoticed and the old
    // hover would reappear once an action is set again.
    if (hadAction && !m_config.onPressed) {
        m_hovered = false;
        m_focused = false;
        m_pressed = false;
    }
    // Only what differs is given to the widgets: icons and style sheets are costly to set again.
    if (first || previous.surfaceKey != m_config.surfaceKey)
        m_surface->setObjectName(m_config.surfaceKey);
    if (first || previous.buttonKey != m_config.buttonKey)
        m_button->setObjectName(m_config.buttonKey);
    if (first || previous.tooltip != m_config.tooltip) {
        m_button->setToolTip(m_config.tooltip);
        m_button->setAccessibleName(m_config.tooltip);
    }
    // A click flips a checkable button by itself, so the checked state is set from the
    // configuration each time. setChecked does not emit clicked, so this cannot run the action.
    m_button->setCheckable(true);
    m_button->setChecked(m_config.selected);
    m_button->setEnabled(isEnabledButton());
    if (first || hadAction != isEnabledButton())
        m_button->setCursor(isEnabledButton() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const QColor color = m_config.selected ? scheme().primary : onSurfaceVariant();
    // The colour is compared separately because the scheme can change while glyph and selection
    // stay the same; the icon would then keep its old colour.
    if (first || previous.glyph != m_config.glyph || previous.selected != m_config.selected || color != m_iconColor) {
        m_iconColor = color;
        // Settings, information, the account and the pencil (while editing is off) are outlined.
        const bool outlined = !m_config.selected
            && (m_config.glyph == ViewerFrameGlyph::settings || m_config.glyph == ViewerFrameGlyph::info
                || m_config.glyph == ViewerFrameGlyph::edit || m_config.glyph == ViewerFrameGlyph::personOutline);
        m_button->setIcon(viewerMaterialIcon(m_config.glyph, color, withAlpha(onSurfaceVariant(), 0.42),
            outlined ? ViewerMaterialIconFamily::outlined : ViewerMaterialIconFamily::round));
    }
    if (m_config.dot) {
        if (first || previous.dot != m_config.dot)
            m_dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(m_config.dot->name()));
        m_dot->show();
    } else {
        m_dot->hide();
    }
    if (first || previous.badgeKey != m_config.badgeKey)
        m_badge->setObjectName(m_config.badgeKey);
    // The text is set for a count of 0 too, but the badge stays hidden then; it shows for positive
    // counts only.
    m_badge->setText(QString::number(m_config.badgeCount));
    // The badge's sheet is set before it is first shown: a sheet on a hidden badge only costs its polish.
    if (m_config.badgeCount > 0) {
        const QString badgeStyle = QStringLiteral("background: %1; color: white; border-radius: 8px; "
                                                  "font-size: 10px; font-weight: 700; padding: 0 4px;")
                                       .arg(scheme().primary.name());
        // Compared with the sheet in use, not with the previous configuration, so that a changed
        // primary colour is picked up even when the count is the same.
        if (m_badge->styleSheet() != badgeStyle)
            m_badge->setStyleSheet(badgeStyle);
    }
    // The badge has no layout: it takes the size of its number (at least a 16-pixel circle).
    m_badge->adjustSize();
    // A width hint of 12 becomes 16, which with the 8-pixel radius is a circle; a hint of 25 stays
    // 25 and gives a pill. The height is 16 in both cases.
    m_badge->resize(std::max(16, m_badge->sizeHint().width()), 16);
    m_badge->setVisible(m_config.badgeCount > 0);
    // Has to come after the marks are shown or hidden and before nothing else that adds children,
    // as it works purely on the order of the surface's children.
    raiseMarks();
    syncLook();
}

void ViewerTopbarActionButton::raiseMarks()
{
    // Raising a shown widget repaints the whole surface (its effect is drawn anew), so only marks out
    // of place are raised.
    const QObjectList &children = m_surface->children();
    const qsizetype count = children.size();
    // Qt paints later children on top, so the marks are in place when the dot is second to last
    // and the badge last.
    if (count >= 2 && children[count - 2] == m_dot && children[count - 1] == m_badge)
        return;
    // raise() moves a widget to the end of its parent's children. The dot goes first so that the
    // badge ends up above it.
    m_dot->raise();
    m_badge->raise();
}

// Only observes: the base implementation's result is returned, so the inner button still receives
// each event and emits its clicks.
bool ViewerTopbarActionButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_button) {
        switch (event->type()) {
        case QEvent::Enter: setHovered(true); break;
        // Leaving ends the pressed look as well, so it cannot linger when the pointer goes away
        // without a release being seen.
        case QEvent::Leave:
            setHovered(false);
            setPressed(false);
            break;
        case QEvent::MouseButtonPress: setPressed(true); break;
        case QEvent::MouseButtonRelease: setPressed(false); break;
        // The focused look, as the ring, shows for the keyboard's focus only.
        case QEvent::FocusIn: setFocused(viewerKeyboardInUse()); break;
        case QEvent::FocusOut: setFocused(false); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ViewerTopbarActionButton::setHovered(bool hovered)
{
    if (!isEnabledButton() || m_hovered == hovered)
        return;
    m_hovered = hovered;
    syncLook();
}

// Unlike hover and press, focus is recorded even while the button is disabled; syncLook masks it
// until there is an action.
void ViewerTopbarActionButton::setFocused(bool focused)
{
    if (m_focused == focused)
        return;
    m_focused = focused;
    syncLook();
}

void ViewerTopbarActionButton::setPressed(bool pressed)
{
    if (!isEnabledButton() || m_pressed == pressed)
        return;
    m_pressed = pressed;
    syncLook();
}

// Derives the whole look from the configuration and the three flags, so any change to one of them
// must be followed by this call. It needs a live surface.
void ViewerTopbarActionButton::syncLook()
{
    const bool enabled = isEnabledButton();
    const bool hovered = enabled && m_hovered;
    const bool focused = enabled && m_focused;
    const bool pressed = enabled && m_pressed;
    // Starting from the current look keeps the fields that are not set here.
    ViewerOvrikSurfaceLook look = m_surface->look();
    look.radius = 18;
    look.elevation = m_config.selected || pressed ? ViewerOvrikElevation::inset : ViewerOvrikElevation::raised;
    look.highlighted = m_config.selected || focused;
    look.focused = focused;
    look.lifted = hovered;
    // Pressed wins over hovered and focused. A selected button under the pointer is inset,
    // highlighted and lifted at depth 0.88; while it is pressed the depth drops to 0.54, and at
    // rest it is 0.72.
    look.depth = pressed ? 0.54 : (hovered || focused ? 0.88 : 0.72);
    m_surface->setLook(look);
}

ViewerBreadcrumbPath::ViewerBreadcrumbPath(QWidget *parent) : QWidget(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(2);
}

void ViewerBreadcrumbPath::setItems(QList<ViewerBreadcrumbItem> next)
{
    // The same entries again (texts, icons, keys, enabled states): the widgets stay, only the
    // actions are new.
    const auto sameEntry = [](const ViewerBreadcrumbItem &a, const ViewerBreadcrumbItem &b) {
        // std::function objects cannot be compared, so only the presence of an action counts. That
        // is also what decides whether an entry is enabled.
        return a.label == b.label && a.icon == b.icon && a.key == b.key
            && static_cast<bool>(a.onPressed) == static_cast<bool>(b.onPressed);
    };
    // Lists of different length compare as unequal here. m_built forces the first build even for
    // an empty list, which would otherwise equal the empty m_items.
    if (m_built && std::equal(next.cbegin(), next.cend(), m_items.cbegin(), m_items.cend(), sameEntry)) {
        // Replacing the list is enough to renew the actions, because the click handlers read
        // m_items by index when they run.
        m_items = std::move(next);
        return;
    }
    m_built = true;
    m_items = std::move(next);
    // Lives until the method returns, so it is created before the old entries go and destroyed
    // after the new ones are in place.
    const ViewerFocusKeeper keeper(this);
    // The layout items do not own their widgets, so both are disposed of. Widgets go through
    // deleteLater because this may run inside the click handler of one of these very buttons;
    // hiding them first keeps them from showing until the event loop deletes them. The trailing
    // stretch has no widget.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QList<ViewerBreadcrumbItem> &items = m_items;
    for (qsizetype index = 0; index < items.size(); ++index) {
        const ViewerBreadcrumbItem &item = items[index];
        if (index > 0)
            m_layout->addWidget(iconLabel(ViewerFrameGlyph::chevronRight, 17, onSurfaceVariant(), this));
        const bool isLast = index == items.size() - 1;
        // The last entry stands for the current place and ignores any action it has. Three items
        // give button, chevron, button, chevron, text; a single item gives only text.
        if (isLast) {
            auto *entry = new QWidget(this);
            entry->setObjectName(item.key);
            auto *row = new QHBoxLayout(entry);
            row->setContentsMargins(8, 7, 8, 7);
            row->setSpacing(6);
            if (item.icon)
                row->addWidget(iconLabel(*item.icon, 17, scheme().onSurface, entry));
            auto *label = new QLabel(entry);
            label->setTextFormat(Qt::PlainText);
            QFont font = label->font();
            font.setPixelSize(14);
            font.setWeight(QFont::Bold);
            label->setFont(font);
            label->setMaximumWidth(260);
            // The font is set before this line because the text is measured with the label's own
            // metrics. A name wider than 260 pixels is cut with an ellipsis, and the tool tip
            // carries the full one.
            label->setText(label->fontMetrics().elidedText(item.label, Qt::ElideRight, 260));
            label->setToolTip(viewerPlainToolTip(item.label));
            row->addWidget(label);
            m_layout->addWidget(entry);
        } else {
            auto *button = new QPushButton(item.label, this);
            button->setObjectName(item.key);
            // A compact text button: primary text without a border.
            button->setProperty(viewerButtonVariantProperty, QStringLiteral("text"));
            button->setFlat(true);
            button->setMinimumHeight(32);
            button->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 7px; min-height: 32px; }"));
            if (item.icon) {
                button->setIcon(viewerFrameIcon(*item.icon, scheme().primary));
                button->setIconSize(QSize(17, 17));
            }
            button->setEnabled(static_cast<bool>(item.onPressed));
            if (item.onPressed) {
                button->setCursor(Qt::PointingHandCursor);
                // Captures the position, not the item, so that actions swapped in later are used.
                // The bounds check covers a list that has since become shorter, and the action is
                // copied because it may call setItems and replace the one being run.
                connect(button, &QPushButton::clicked, this, [this, index] {
                    if (index < m_items.size() && m_items[index].onPressed) {
                        const auto action = m_items[index].onPressed;
                        action();
                    }
                });
            }
            m_layout->addWidget(button);
        }
    }
    // Takes up the spare width, keeping the entries together at the leading edge.
    m_layout->addStretch(1);
}

namespace {

// The label appears only as the chip's tool tip; the visible text is the number, which the caller
// fills in later through valueOut.
QWidget *metricChip(char32_t glyph, const QString &label, QLabel **valueOut, QWidget *parent)
{
    auto *chip = new QWidget(parent);
    chip->setToolTip(label);
    chip->setAttribute(Qt::WA_StyledBackground);
    QColor fill = scheme().surfaceContainerHighest.isValid() ? scheme().surfaceContainerHighest : scheme().surface;
    fill.setAlphaF(0.62f);
    chip->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border-radius: 10px;")
                            .arg(fill.red())
                            .arg(fill.green())
                            .arg(fill.blue())
                            .arg(fill.alphaF()));
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    row->addWidget(iconLabel(glyph, 15, onSurfaceVariant(), chip));
    auto *value = new QLabel(chip);
    value->setTextFormat(Qt::PlainText);
    // The chip's sheet has no selector and so reaches its children too. Without a transparent
    // background the number would get a second layer of the translucent fill.
    value->setStyleSheet(QStringLiteral("background: transparent; font-weight: 700;"));
    row->addWidget(value);
    *valueOut = value;
    return chip;
}

QScrollArea *breadcrumbStrip(ViewerBreadcrumbPath *path, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The path fills the strip when there is room. When its entries need more, it keeps its
    // minimum width and the strip scrolls sideways.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(path);
    // Must follow setWidget, which switches the widget's background filling on.
    path->setAutoFillBackground(false);
    scroll->setMinimumHeight(40);
    return scroll;
}

} // namespace

ViewerProjectHeader::ViewerProjectHeader(QWidget *parent) : QWidget(parent)
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *surface = new ViewerOvrikSurface(12, ViewerOvrikElevation::relief, this);
    surface->setObjectName(QStringLiteral("viewer-project-breadcrumbs"));
    surface->setDepth(1);
    surface->setPadding(QMargins(10, 4, 10, 4));
    surface->setMinimumHeight(48);
    outer->addWidget(surface);
    // Made without a parent; setChild at the end hands it to the surface once it is filled.
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_path = new ViewerBreadcrumbPath;
    row->addWidget(breadcrumbStrip(m_path, content), 1);
    // The order here fixes the positions in m_metricValues that setConfig writes to by index;
    // change both together.
    const std::array<std::pair<char32_t, QString>, 3> metrics{{
        {ViewerFrameGlyph::folder, QStringLiteral("Mape")},
        {ViewerFrameGlyph::meetingRoom, QStringLiteral("Prostori")},
        {ViewerFrameGlyph::photo, QStringLiteral("Fotografije in tlorisi")},
    }};
    for (const auto &[glyph, label] : metrics) {
        QLabel *value = nullptr;
        QWidget *chip = metricChip(glyph, label, &value, content);
        row->addWidget(chip);
        m_metrics.append(chip);
        m_metricValues.append(value);
    }
    surface->setChild(content);
}

// Builds the trail from the outside in. A capture on a known floor gives home, projects, project,
// floor and capture; without a package it ends after the first two. While busy, no entry gets an
// action, so the path shows its buttons disabled.
QList<ViewerBreadcrumbItem> ViewerProjectHeader::breadcrumbItems(const Config &config)
{
    QList<ViewerBreadcrumbItem> items;
    const bool busy = config.busy;
    items.append({QStringLiteral("Domov"), ViewerFrameGlyph::home, QStringLiteral("viewer-breadcrumb-home"),
        busy ? nullptr : config.onOpenHome});
    items.append({QStringLiteral("Projekti"), std::nullopt, QStringLiteral("viewer-breadcrumb-projects"),
        busy ? nullptr : config.onOpenProjects});
    if (!config.package)
        return items;
    // The project leads somewhere only from within a capture; otherwise it is the last entry, the
    // current place.
    items.append({config.package->project.name, std::nullopt, QStringLiteral("viewer-breadcrumb-project"),
        config.capture && !busy ? config.onOpenProjectOverview : nullptr});
    // A floor id that matches no level of the project adds no entry, and the trail goes straight
    // from project to capture.
    if (config.capture && config.capture->capture.floorLevelId) {
        const QString floorId = *config.capture->capture.floorLevelId;
        for (const auto &level : config.package->project.floorLevels) {
            if (level.id != floorId)
                continue;
            std::function<void()> open;
            // Wrapping an unset callback would give a non-empty function: the button would be
            // enabled and the click would throw. So open stays empty in that case. The callback
            // and the id are captured by value because the item outlives this configuration.
            if (!busy && config.onOpenFloorOverview)
                open = [callback = config.onOpenFloorOverview, floorId] { callback(floorId); };
            items.append({level.name, std::nullopt, QStringLiteral("viewer-breadcrumb-floor"), open});
            break;
        }
    }
    if (config.capture) {
        const ZorvelCapture &capture = config.capture->capture;
        items.append({capture.displayPhotoName(),
            capture.kind == ZorvelCaptureKind::floorPlan ? ViewerFrameGlyph::map : ViewerFrameGlyph::photo,
            QStringLiteral("viewer-breadcrumb-capture"), nullptr});
    }
    return items;
}

// A change of busy turns set actions into empty ones or back, which setItems sees as a difference
// and answers by rebuilding the entries.
void ViewerProjectHeader::setConfig(Config config)
{
    m_path->setItems(breadcrumbItems(config));
    if (config.package) {
        // Positions 0, 1 and 2 follow the folder, room and photo order of the chips built in the
        // constructor.
        m_metricValues[0]->setText(QString::number(config.package->folders.size()));
        m_metricValues[1]->setText(QString::number(config.package->spaces.size()));
        m_metricValues[2]->setText(QString::number(config.package->captures.size()));
    }
}

ViewerStandaloneImageHeader::ViewerStandaloneImageHeader(QWidget *parent) : QWidget(parent)
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *surface = new ViewerOvrikSurface(16, ViewerOvrikElevation::relief, this);
    surface->setDepth(1);
    surface->setPadding(QMargins(10, 0, 10, 0));
    surface->setFixedHeight(54);
    outer->addWidget(surface);
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_path = new ViewerBreadcrumbPath;
    row->addWidget(breadcrumbStrip(m_path, content), 1);
    m_size = new QLabel(content);
    m_size->setTextFormat(Qt::PlainText);
    m_size->setObjectName(QStringLiteral("viewer-standalone-image-size"));
    row->addWidget(m_size);
    row->addSpacing(4);
    surface->setChild(content);
}

void ViewerStandaloneImageHeader::setConfig(Config config)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    // Splits at both slash and backslash, so "C:\photos\a.jpg" and "/photos/a.jpg" both give
    // "a.jpg". An empty path still splits into one empty part, so constLast has an element to
    // return.
    const QString name = config.imagePath.split(separators).constLast();
    // The photo's name comes last and is therefore plain text; home is the only entry that can be
    // clicked, and not while busy.
    m_path->setItems({
        {QStringLiteral("Domov"), ViewerFrameGlyph::home, QStringLiteral("viewer-breadcrumb-home"),
            config.busy ? nullptr : config.onOpenHome},
        {name, ViewerFrameGlyph::image, QStringLiteral("viewer-breadcrumb-standalone-image"), nullptr},
    });
    // Shows the dimensions stored in the capture, for example "4000×3000"; the image itself is not
    // read here.
    m_size->setText(QString::number(config.capture.imageWidth) + QStringLiteral("×")
        + QString::number(config.capture.imageHeight));
}
