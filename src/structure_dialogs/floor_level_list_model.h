#pragma once

#include "contract/timestamp.h"
#include "contract/zorvel_project.h"
#include "src/package/viewer_models.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// Floor-level rules and the working list of the floor-level manager, without widgets.

inline constexpr int maxFloorLevels = 40;
inline constexpr int maxFloorLevelNameLength = 60;

inline const QString floorLevelNameClashText = QStringLiteral("Etaža s tem imenom že obstaja.");
inline const QString floorLevelLimitText = QStringLiteral("Projekt lahko vsebuje največ 40 etaž.");
inline const QString floorLevelInUseText = QStringLiteral("Etaža vsebuje zajeme");

// "floor-" and the microseconds since the epoch of `now`; a later microsecond when that id is taken.
QString newFloorLevelId(Timestamp now, const QList<ZorvelFloorLevel> &taken = {});

// Whether a level other than the one with `exceptId` has `name`, both trimmed and lower-cased.
bool floorLevelNameExists(
    const QList<ZorvelFloorLevel> &levels, const QString &name, const std::optional<QString> &exceptId = std::nullopt);

// The levels by sortOrder ascending; levels of equal sortOrder keep their order.
QList<ZorvelFloorLevel> sortedFloorLevels(QList<ZorvelFloorLevel> levels);

// The levels in their order, each with sortOrder = its index.
QList<ZorvelFloorLevel> numberedFloorLevels(const QList<ZorvelFloorLevel> &levels);

// The ids of the floor levels that at least one of the captures uses.
QSet<QString> usedFloorLevelIds(const QList<ViewerCapture> &captures);

// Whether `result` is `stored` unchanged: as many levels, and at each index the same id, name and
// sortOrder. Such a result publishes nothing.
bool floorLevelsUnchanged(const QList<ZorvelFloorLevel> &stored, const QList<ZorvelFloorLevel> &result);

// The floor-level manager's working list: the project's levels sorted by sortOrder, changed by add,
// rename, move and remove. A refused change sets the error text and changes nothing; every change made
// clears it.
class FloorLevelListModel
{
public:
    FloorLevelListModel(const QList<ZorvelFloorLevel> &floorLevels, QSet<QString> usedFloorLevelIds);

    const QList<ZorvelFloorLevel> &levels() const { return m_levels; }
    const std::optional<QString> &error() const { return m_error; }
    bool isUsed(const QString &id) const { return m_used.contains(id); }
    int indexOf(const QString &id) const;

    bool canMoveUp(int index) const { return index > 0 && index < m_levels.size(); }
    bool canMoveDown(int index) const { return index >= 0 && index + 1 < m_levels.size(); }
    // A level that a capture uses cannot be removed.
    bool canRemove(const QString &id) const { return indexOf(id) >= 0 && !isUsed(id); }

    // Before asking for a new name: false, with the limit text, at 40 levels or more.
    bool beginAdd();
    // Appends a level with `id` and the trimmed name; refuses the limit and a clash in case or outer blanks.
    bool add(const QString &name, const QString &id);
    // Renames the level with `id`; a new case of its own name is accepted, another level's name refused.
    // A blank name or an unknown id changes nothing and sets no error.
    bool rename(const QString &id, const QString &name);
    // Moves the level at `index` one place by `step` (-1 or +1) when the target lies inside the list.
    bool move(int index, int step);
    // Removes the level with `id` unless a capture uses it.
    bool remove(const QString &id);

    // The working list numbered 0, 1, 2, … in its order: what the dialog closes with.
    QList<ZorvelFloorLevel> result() const { return numberedFloorLevels(m_levels); }

private:
    void changed() { m_error.reset(); }

    QList<ZorvelFloorLevel> m_levels;
    QSet<QString> m_used;
    std::optional<QString> m_error;
};
