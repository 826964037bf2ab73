#pragma once

#include "contract/timestamp.h"
#include "contract/zorvel_project.h"
#include "theme/viewer_modal_dialog.h"

#include <QList>
#include <qcorotask.h>

#include <functional>
#include <optional>

// The floor level a floor plan is imported onto, and the project to publish: the open project unchanged
// for an existing level, a copy with the new level after the sorted levels for a new one.
struct FloorPlanLevelChoice
{
    ZorvelFloorLevel level;
    ZorvelProject project;
};

// Either a choice, a refusal for the page's error status, or neither (cancelled).
struct FloorPlanLevelAnswer
{
    std::optional<FloorPlanLevelChoice> choice;
    std::optional<QString> refusal;
};

// A new level named `name` (trimmed) with `id`, after the project's levels sorted by sortOrder and
// numbered after them; a name equal to an existing one in case and outer blanks is refused. No count
// limit applies here: the package builder refuses more than 40 levels.
FloorPlanLevelAnswer floorPlanNewLevel(const ZorvelProject &project, const QString &name, const QString &id);

// Picks a level for a floor plan (key "floor-plan-level-dialog"), titled "Izberi etažo tlorisa", without
// action buttons: one row per level ("floor-plan-level-" + id, layers icon and name) and, last,
// "Dodaj novo etažo" ("floor-plan-level-add"). A press closes the dialog with that pick. UI thread.
class FloorPlanLevelDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    // A level's id, or none for "Dodaj novo etažo".
    struct Pick
    {
        std::optional<QString> levelId;
    };

    FloorPlanLevelDialog(const QList<ZorvelFloorLevel> &levels, QWidget *parent = nullptr);

    static QCoro::Task<std::optional<Pick>> ask(QWidget *parent, QList<ZorvelFloorLevel> levels);

    std::optional<Pick> pick() const;

private:
    std::optional<Pick> m_pick;
};

// The floor-level choice of a floor-plan import over `parent`: the chooser when the project has levels,
// then, without levels or for "Dodaj novo etažo", the "Nova etaža" name dialog. New ids read `clock`
// (Timestamp::now when none). Cancelling gives an empty answer; a clashing name the clash text.
QCoro::Task<FloorPlanLevelAnswer> chooseFloorLevelForImport(
    QWidget *parent, ZorvelProject project, std::function<Timestamp()> clock = {});
