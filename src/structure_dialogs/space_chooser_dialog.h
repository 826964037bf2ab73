#pragma once

#include "src/package/viewer_models.h"
#include "theme/viewer_modal_dialog.h"

#include <QList>
#include <qcorotask.h>

#include <optional>

// One space offered by a space chooser: its id, its name and the name of the folder it is filed in.
struct SpaceChooserOption
{
    QString spaceId;
    QString name;
    QString folderName;
};

// The package's spaces in package order, each with the name of the folder whose id is the space's
// folder id, or the project's name when no folder has it.
QList<SpaceChooserOption> spaceChooserOptions(const ViewerProjectPackage &package);

// Picks a space, without action buttons: a press on an option closes the dialog with that space's id;
// every other way of closing gives none. UI thread.
//  - photo: "Dodaj fotografijo v prostor" (key "space-chooser-dialog"), one radio row per space titled with
//    its name and subtitled with its folder's name, the marked space checked;
//  - floor plan: "Prostor za tloris" (key "floor-plan-space-dialog"), one row per space with a room icon
//    and its name.
// Rows are keyed "space-chooser-" + space id.
class SpaceChooserDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    enum class Purpose { photo, floorPlan };

    SpaceChooserDialog(Purpose purpose, const QList<SpaceChooserOption> &options,
        const std::optional<QString> &markedSpaceId = std::nullopt, QWidget *parent = nullptr);

    // Opens the dialog over `parent`, waits until it closes and deletes it: the chosen space id or none.
    static QCoro::Task<std::optional<QString>> ask(QWidget *parent, Purpose purpose, QList<SpaceChooserOption> options,
        std::optional<QString> markedSpaceId = std::nullopt);

    // The space chosen by a press; none before one and unless the dialog was accepted.
    std::optional<QString> chosenSpaceId() const;

private:
    std::optional<QString> m_chosen;
};

// The space of a new floor plan: none without spaces, the only space without asking, else the
// "Prostor za tloris" chooser over `parent`.
QCoro::Task<std::optional<QString>> chooseFloorPlanSpace(QWidget *parent, QList<SpaceChooserOption> options);

// Where an added photo goes, before any dialog: a refusal for a target that is not a space of the package,
// the target itself, the only space when no target was given, or else the chooser with the space of
// the photo shown (or the first space) marked.
struct PhotoSpaceDecision
{
    std::optional<QString> spaceId;
    std::optional<QString> refusal;
    // Ask with this space marked.
    std::optional<QString> askMarking;
};

inline const QString foreignPhotoSpaceText = QStringLiteral("Izbrani prostor ne pripada odprtemu Cloud projektu.");

PhotoSpaceDecision photoSpaceDecision(const QList<ZorvelSpace> &spaces, const std::optional<QString> &targetSpaceId,
    const std::optional<QString> &shownPhotoSpaceId);

// The space of an added photo: the decision above, with the "Dodaj fotografijo v prostor" chooser over
// `parent` where it asks. The answer's spaceId is none when refused or closed without a choice.
QCoro::Task<PhotoSpaceDecision> choosePhotoSpace(QWidget *parent, const ViewerProjectPackage &package,
    std::optional<QString> targetSpaceId, std::optional<QString> shownPhotoSpaceId);
