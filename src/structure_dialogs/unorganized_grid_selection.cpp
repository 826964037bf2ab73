/*
 * Keeps which listed photos are selected and turns clicks into toggles, ranges or a request to
 * open. setInputs supplies the list and the two gates, busy and movable, that select and toggleAll
 * test before they change anything. Each new list prunes the selection and the anchor to ids it
 * still holds, so the count and the title need no filtering.
 */
#include "src/structure_dialogs/unorganized_grid_selection.h"

#include "contract/viewer_count_texts.h"

#include <algorithm>

void ViewerUnorganizedGridSelection::setInputs(const QStringList &listedIds, bool busy, bool canMove)
{
    m_listed = listedIds;
    m_busy = busy;
    m_canMove = canMove;
    if (!canMove) {
        m_selected.clear();
        m_anchor.reset();
        return;
    }
    const QSet<QString> listed(listedIds.cbegin(), listedIds.cend());
    m_selected.intersect(listed);
    if (m_anchor && !listed.contains(*m_anchor))
        m_anchor.reset();
}

void ViewerUnorganizedGridSelection::select(const QString &id, Qt::KeyboardModifiers modifiers)
{
    if (m_busy || !m_canMove)
        return;
    const qsizetype clicked = m_listed.indexOf(id);
    if (clicked < 0)
        return;
    // The anchor is kept as an id and looked up on each call, so the range follows the current
    // order even after the list was rearranged.
    const qsizetype anchor = m_anchor ? m_listed.indexOf(*m_anchor) : -1;
    if (!modifiers.testFlag(Qt::ShiftModifier)) {
        if (!m_selected.remove(id))
            m_selected.insert(id);
        m_anchor = id;
        return;
    }
    // With a, b, c, d, e listed and the anchor on d, Shift on b runs from 1 to 3 and selects b, c
    // and d; the anchor stays on d as the pivot of the next range.
    if (!modifiers.testFlag(Qt::ControlModifier))
        m_selected.clear();
    const qsizetype from = anchor < 0 ? clicked : std::min(anchor, clicked);
    const qsizetype to = anchor < 0 ? clicked : std::max(anchor, clicked);
    for (qsizetype index = from; index <= to; ++index)
        m_selected.insert(m_listed[index]);
    if (anchor < 0)
        m_anchor = id;
}

ViewerUnorganizedClick ViewerUnorganizedGridSelection::click(const QString &id, Qt::KeyboardModifiers modifiers)
{
    if (m_busy)
        return ViewerUnorganizedClick::ignored;
    if (m_canMove && (modifiers & (Qt::ControlModifier | Qt::ShiftModifier))) {
        select(id, modifiers);
        return ViewerUnorganizedClick::selected;
    }
    return ViewerUnorganizedClick::opened;
}

void ViewerUnorganizedGridSelection::toggleAll()
{
    if (m_busy || !m_canMove)
        return;
    if (allSelected()) {
        m_selected.clear();
        m_anchor.reset();
        return;
    }
    for (const QString &id : std::as_const(m_listed))
        m_selected.insert(id);
    if (!m_listed.isEmpty())
        m_anchor = m_listed.first();
}

bool ViewerUnorganizedGridSelection::allSelected() const
{
    // all_of is true for an empty list, so emptiness is tested first.
    return !m_listed.isEmpty() && std::all_of(m_listed.cbegin(), m_listed.cend(), [this](const QString &id) {
        return m_selected.contains(id);
    });
}

QStringList ViewerUnorganizedGridSelection::selectedInOrder() const
{
    QStringList ids;
    for (const QString &id : m_listed) {
        if (m_selected.contains(id))
            ids.append(id);
    }
    return ids;
}

QString viewerUnorganizedGridTitle(int listedCount, int selectedCount)
{
    return selectedCount > 0 ? QStringLiteral("Izbrano: %1").arg(selectedCount) : unorganizedPhotosTitle(listedCount);
}
