/*
 * Holds an ordered list of floor levels while it is edited, with free functions for new ids, name
 * clashes, sorting, numbering and comparing. The model sorts its input once and then treats list
 * position as the order. Each edit checks first and changes the list last, calling changed() only
 * after it succeeded; a full list or a name clash also leaves a text in m_error.
 */
#include "src/structure_dialogs/floor_level_list_model.h"

#include "contract/text_rules.h"

#include <algorithm>

namespace {

// Used for comparing only; names are stored trimmed but with their case kept.
QString comparable(const QString &name)
{
    return trimmedText(name).toLower();
}

} // namespace

// The id is the clock's microseconds, counted up until free: if floor-1000 and floor-1001 are
// taken, the result is floor-1002.
QString newFloorLevelId(Timestamp now, const QList<ZorvelFloorLevel> &taken)
{
    qint64 micros = now.microsecondsSinceEpoch();
    const auto isTaken = [&taken](const QString &id) {
        return std::any_of(taken.begin(), taken.end(), [&id](const ZorvelFloorLevel &level) { return level.id == id; });
    };
    QString id = QStringLiteral("floor-") + QString::number(micros);
    while (isTaken(id))
        id = QStringLiteral("floor-") + QString::number(++micros);
    return id;
}

// A rename passes its own id as `exceptId`, so a level does not clash with itself; without it
// every level counts.
bool floorLevelNameExists(
    const QList<ZorvelFloorLevel> &levels, const QString &name, const std::optional<QString> &exceptId)
{
    const QString wanted = comparable(name);
    return std::any_of(levels.begin(), levels.end(), [&](const ZorvelFloorLevel &level) {
        return (!exceptId || level.id != *exceptId) && comparable(level.name) == wanted;
    });
}

// The sort is stable, so levels with equal sort orders keep the order they came in.
QList<ZorvelFloorLevel> sortedFloorLevels(QList<ZorvelFloorLevel> levels)
{
    std::stable_sort(levels.begin(), levels.end(),
        [](const ZorvelFloorLevel &a, const ZorvelFloorLevel &b) { return a.sortOrder < b.sortOrder; });
    return levels;
}

// Replaces the stored orders with positions: 0, 4, 9 become 0, 1, 2.
QList<ZorvelFloorLevel> numberedFloorLevels(const QList<ZorvelFloorLevel> &levels)
{
    QList<ZorvelFloorLevel> numbered;
    numbered.reserve(levels.size());
    for (qsizetype i = 0; i < levels.size(); ++i)
        numbered.append(ZorvelFloorLevel { levels[i].id, levels[i].name, i });
    return numbered;
}

QSet<QString> usedFloorLevelIds(const QList<ViewerCapture> &captures)
{
    QSet<QString> used;
    for (const ViewerCapture &capture : captures) {
        if (capture.capture.floorLevelId)
            used.insert(*capture.capture.floorLevelId);
    }
    return used;
}

// Compares position by position, so the same levels in another sequence count as a change.
bool floorLevelsUnchanged(const QList<ZorvelFloorLevel> &stored, const QList<ZorvelFloorLevel> &result)
{
    if (stored.size() != result.size())
        return false;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored[i].id != result[i].id || stored[i].name != result[i].name
            || stored[i].sortOrder != result[i].sortOrder)
            return false;
    }
    return true;
}

FloorLevelListModel::FloorLevelListModel(const QList<ZorvelFloorLevel> &floorLevels, QSet<QString> usedFloorLevelIds)
    : m_levels(sortedFloorLevels(floorLevels))
    , m_used(std::move(usedFloorLevelIds))
{
}

int FloorLevelListModel::indexOf(const QString &id) const
{
    for (qsizetype i = 0; i < m_levels.size(); ++i) {
        if (m_levels[i].id == id)
            return int(i);
    }
    return -1;
}

bool FloorLevelListModel::beginAdd()
{
    if (m_levels.size() >= maxFloorLevels) {
        m_error = floorLevelLimitText;
        return false;
    }
    return true;
}

// An empty name returns false without setting an error text. The limit is checked again here, so
// add() holds it even without a beginAdd() call before it.
bool FloorLevelListModel::add(const QString &name, const QString &id)
{
    const QString trimmed = trimmedText(name);
    if (trimmed.isEmpty())
        return false;
    if (!beginAdd())
        return false;
    if (floorLevelNameExists(m_levels, trimmed)) {
        m_error = floorLevelNameClashText;
        return false;
    }
    m_levels.append(ZorvelFloorLevel { id, trimmed, m_levels.size() });
    changed();
    return true;
}

bool FloorLevelListModel::rename(const QString &id, const QString &name)
{
    const QString trimmed = trimmedText(name);
    const int index = indexOf(id);
    if (trimmed.isEmpty() || index < 0)
        return false;
    if (floorLevelNameExists(m_levels, trimmed, id)) {
        m_error = floorLevelNameClashText;
        return false;
    }
    m_levels[index] = m_levels[index].copyWith({ .name = trimmed });
    changed();
    return true;
}

// `target` is the final index, also when moving down: in A, B, C, D, moving index 0 by 2 takes A
// out and inserts it at 2, giving B, C, A, D. Steps past either end are refused, not clamped.
bool FloorLevelListModel::move(int index, int step)
{
    const int target = index + step;
    if (index < 0 || index >= m_levels.size() || target < 0 || target >= m_levels.size() || step == 0)
        return false;
    const ZorvelFloorLevel level = m_levels.takeAt(index);
    m_levels.insert(target, level);
    changed();
    return true;
}

bool FloorLevelListModel::remove(const QString &id)
{
    if (!canRemove(id))
        return false;
    m_levels.removeAt(indexOf(id));
    changed();
    return true;
}
