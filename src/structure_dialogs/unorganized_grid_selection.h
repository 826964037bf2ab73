#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>

// What a click on a tile of the unorganized grid does.
enum class ViewerUnorganizedClick { ignored, opened, selected };

// The selection of the unorganized grid without widgets: the selected capture ids and the anchor of
// range selection over the listed ids, in grid order. Callers pass the keyboard modifiers of the
// event that asked (a click passes its event's). UI thread.
class ViewerUnorganizedGridSelection
{
public:
    // The listed ids in grid order, whether the page is busy and whether moving is offered. Keeps
    // only the selected ids that are still listed, drops an anchor that is no longer listed, and
    // clears both when moving is not offered.
    void setInputs(const QStringList &listedIds, bool busy, bool canMove);

    // Toggles the id, or with Shift selects the range from the anchor (adding to the selection
    // when Ctrl is held too). Nothing while busy, when moving is not offered or for an id not listed.
    void select(const QString &id, Qt::KeyboardModifiers modifiers);
    // Selects with Ctrl or Shift held when moving is offered; otherwise the click opens the photo.
    ViewerUnorganizedClick click(const QString &id, Qt::KeyboardModifiers modifiers);
    // Clears the selection when every listed photo is selected; otherwise selects them all with the
    // first one as the anchor. Nothing while busy or when moving is not offered.
    void toggleAll();

    bool isSelected(const QString &id) const { return m_selected.contains(id); }
    bool allSelected() const;
    int selectedCount() const { return int(m_selected.size()); }
    // The selected ids in grid order.
    QStringList selectedInOrder() const;
    const std::optional<QString> &anchor() const { return m_anchor; }
    const QStringList &listedIds() const { return m_listed; }
    bool busy() const { return m_busy; }
    bool canMove() const { return m_canMove; }

private:
    QStringList m_listed;
    bool m_busy = false;
    bool m_canMove = false;
    QSet<QString> m_selected;
    std::optional<QString> m_anchor;
};

// The grid's title: "Neurejeno · <n> fotografij" while nothing is selected, else "Izbrano: <n>".
QString viewerUnorganizedGridTitle(int listedCount, int selectedCount);
