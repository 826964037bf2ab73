/*
 * Finds the floor level for an imported floor plan, either an existing one or a new one that is
 * named on the spot. chooseFloorLevelForImport runs the sequence: the chooser if there are levels,
 * the name dialog if a new one is wanted, then floorPlanNewLevel to build the changed project.
 * Nothing is published here; the answer carries the project for the caller.
 */
#include "src/structure_dialogs/floor_plan_level_dialog.h"

#include "contract/text_rules.h"
#include "src/structure_dialogs/floor_level_list_model.h"
#include "src/structure_dialogs/floor_level_name_dialog.h"
#include "src/structure_dialogs/structure_dialog_parts.h"
#include "theme/viewer_modal_ask.h"

#include <QPointer>
#include <QVBoxLayout>
#include <qcorosignal.h>

using namespace structure_dialog_parts;

FloorPlanLevelAnswer floorPlanNewLevel(const ZorvelProject &project, const QString &name, const QString &id)
{
    const QList<ZorvelFloorLevel> sorted = sortedFloorLevels(project.floorLevels);
    const QString trimmed = trimmedText(name);
    if (floorLevelNameExists(sorted, trimmed))
        return { std::nullopt, floorLevelNameClashText };
    // The count serves as the next number: after levels 0, 1 and 2 the new one gets 3.
    const ZorvelFloorLevel level { id, trimmed, sorted.size() };
    QList<ZorvelFloorLevel> levels = sorted;
    levels.append(level);
    // The given project stays as it is; the new level exists only in the copy.
    return { FloorPlanLevelChoice { level, project.copyWith({ .floorLevels = levels }) }, std::nullopt };
}

namespace {

// Leaves the actions empty, because pressing a row is itself the answer.
ViewerModalDialogContent floorPlanLevelContent()
{
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Izberi etažo tlorisa");
    content.icon = tuneGlyph;
    content.maxWidth = 620;
    content.body = new QWidget;
    return content;
}

} // namespace

FloorPlanLevelDialog::FloorPlanLevelDialog(const QList<ZorvelFloorLevel> &levels, QWidget *parent)
    : ViewerModalDialog(floorPlanLevelContent(), parent)
{
    setObjectName(QStringLiteral("floor-plan-level-dialog"));
    setWindowTitle(QStringLiteral("Izberi etažo tlorisa"));
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const auto offer = [this, column](ChoiceRow *row, std::optional<QString> levelId) {
        connect(row, &ChoiceRow::clicked, this, [this, levelId] {
            // Stored before accept(), since pick() is read as soon as the dialog has closed. The
            // id is captured by value because the press comes long after the constructor has
            // returned.
            m_pick = Pick { levelId };
            accept();
        });
        column->addWidget(row);
    };
    for (const ZorvelFloorLevel &level : levels)
        offer(new ChoiceRow(QStringLiteral("floor-plan-level-") + level.id, layersGlyph, level.name, std::nullopt),
            level.id);
    offer(new ChoiceRow(
              QStringLiteral("floor-plan-level-add"), addGlyph, QStringLiteral("Dodaj novo etažo"), std::nullopt),
        std::nullopt);
}

QCoro::Task<std::optional<FloorPlanLevelDialog::Pick>> FloorPlanLevelDialog::ask(
    QWidget *parent, QList<ZorvelFloorLevel> levels)
{
    return askViewerModal(new FloorPlanLevelDialog(levels, parent), &FloorPlanLevelDialog::pick);
}

// Two kinds of none: an empty result means the chooser was dismissed, while a Pick without levelId
// asks for a new level.
std::optional<FloorPlanLevelDialog::Pick> FloorPlanLevelDialog::pick() const
{
    return result() == QDialog::Accepted ? m_pick : std::nullopt;
}

// The project is taken by value, so it lasts in the coroutine's frame through both dialogs.
QCoro::Task<FloorPlanLevelAnswer> chooseFloorLevelForImport(
    QWidget *parent, ZorvelProject project, std::function<Timestamp()> clock)
{
    QPointer<QWidget> owner = parent;
    // Whether the page the dialogs cover has gone meanwhile.
    const auto ownerGone = [&owner, hadOwner = parent != nullptr] { return hadOwner && !owner; };
    const QList<ZorvelFloorLevel> sorted = sortedFloorLevels(project.floorLevels);
    // Without levels the chooser would hold only its add row, so the name is asked for directly.
    if (!sorted.isEmpty()) {
        const std::optional<FloorPlanLevelDialog::Pick> pick = co_await FloorPlanLevelDialog::ask(parent, sorted);
        if (!pick || ownerGone())
            co_return FloorPlanLevelAnswer {};
        if (pick->levelId) {
            for (const ZorvelFloorLevel &level : sorted) {
                if (level.id == *pick->levelId)
                    co_return FloorPlanLevelAnswer { FloorPlanLevelChoice { level, project }, std::nullopt };
            }
            co_return FloorPlanLevelAnswer {};
        }
    }
    const std::optional<QString> name = co_await FloorLevelNameDialog::ask(owner.data());
    if (!name || ownerGone())
        co_return FloorPlanLevelAnswer {};
    // Read after the name is confirmed, so the id carries that time and not the time the import
    // began.
    const Timestamp now = clock ? clock() : Timestamp::now();
    co_return floorPlanNewLevel(project, *name, newFloorLevelId(now, sorted));
}
