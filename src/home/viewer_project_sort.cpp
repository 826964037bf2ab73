/*
 * Gives the sort orders their Slovenian texts, supplies the name rules that the sorted copy of a
 * list relies on, and runs the button that offers the orders. A choice in the menu only emits
 * onSelected; the button's own order and tooltip change through setSort, which the owner calls.
 * Names are trimmed and lower-cased before they are compared, so case and outer spaces do not
 * affect their order.
 */
#include "src/home/viewer_project_sort.h"

#include "contract/text_rules.h"
#include "src/home/home_icons.h"

#include <QActionGroup>
#include <QMenu>

QString viewerProjectSortLabel(ViewerProjectSort sort)
{
    switch (sort) {
    case ViewerProjectSort::newestFirst:
        return QString::fromUtf8("Novejši najprej");
    case ViewerProjectSort::oldestFirst:
        return QString::fromUtf8("Starejši najprej");
    case ViewerProjectSort::nameAscending:
        return QString::fromUtf8("Ime · A–Ž");
    case ViewerProjectSort::nameDescending:
        return QString::fromUtf8("Ime · Ž–A");
    }
    // Reached only by a value outside the four enumerators; the label is then empty.
    return {};
}

QString viewerProjectSortMenuText(ViewerProjectSort sort, bool recentOrder)
{
    if (recentOrder && sort == ViewerProjectSort::newestFirst)
        return QStringLiteral("Nazadnje odprti najprej");
    if (recentOrder && sort == ViewerProjectSort::oldestFirst)
        return QStringLiteral("Najprej odprti najprej");
    return viewerProjectSortLabel(sort);
}

QString ViewerProjectSortPresentation::sortName(const QString &name)
{
    return trimmedText(name).toLower();
}

int ViewerProjectSortPresentation::compareNames(const QString &a, const QString &b)
{
    // " Hiša " and "hiša" both become "hiša" and compare as equal, so a caller that needs a fixed
    // order must break the tie itself.
    return slovenianCompare(sortName(a), sortName(b));
}

bool ViewerProjectSortPresentation::isInboxName(const QString &name)
{
    return trimmedText(name).toLower() == QStringLiteral("neurejeno");
}

ViewerProjectSortButton::ViewerProjectSortButton(
    ViewerProjectSort sort, const QString &sectionId, bool recentOrder, QWidget *parent)
    : QToolButton(parent)
    , m_sort(sort)
    , m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("home-section-") + sectionId + QStringLiteral("-sort"));
    setAutoRaise(true);
    setIcon(homeIcon(HomeGlyph::sort));
    setIconSize(QSize(22, 22));
    setCursor(Qt::PointingHandCursor);
    m_menu->setObjectName(objectName() + QStringLiteral("-menu"));
    auto *group = new QActionGroup(m_menu);
    group->setExclusive(true);
    for (const ViewerProjectSort value : enumValues<ViewerProjectSort>()) {
        QAction *action = m_menu->addAction(viewerProjectSortMenuText(value, recentOrder));
        action->setCheckable(true);
        // syncChecks finds the action to tick by comparing this number with m_sort.
        action->setData(static_cast<int>(value));
        group->addAction(action);
        // triggered follows a user's choice but not setChecked, so syncChecks can move the tick
        // without emitting onSelected.
        connect(action, &QAction::triggered, this, [this, value] { Q_EMIT onSelected(value); });
    }
    connect(this, &QToolButton::clicked, this, &ViewerProjectSortButton::openMenu);
    setSort(sort);
}

void ViewerProjectSortButton::setSort(ViewerProjectSort sort)
{
    m_sort = sort;
    setToolTip(QString::fromUtf8("Vrstni red projektov · ") + viewerProjectSortLabel(sort));
    syncChecks();
}

void ViewerProjectSortButton::syncChecks()
{
    for (QAction *action : m_menu->actions())
        action->setChecked(action->data().toInt() == static_cast<int>(m_sort));
}

void ViewerProjectSortButton::openMenu()
{
    // Qt ticks a chosen action by itself, even if the owner did not follow with setSort; this puts
    // the tick back on m_sort.
    syncChecks();
    // The menu's sheet is set when it first opens: a sheet of its own makes every restyle of the
    // window around it dearer.
    const QString sheet = QStringLiteral("QMenu::item { min-height: 48px; max-height: 48px; padding: 0px 16px; }");
    if (m_menu->styleSheet() != sheet)
        m_menu->setStyleSheet(sheet);
    // Below the button, its left edges aligned; the current order carries the tick.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}
