/*
 * Lets the user pick a space for a photo or a floor plan and skips the question where the answer
 * is already clear. The options pair each space with the name of its folder, and the dialog turns
 * them into rows where one click both chooses and accepts. For photos, photoSpaceDecision first
 * settles, without any dialog, whether there is a space, a refusal or a need to ask;
 * choosePhotoSpace opens the dialog just in that last case. The floor plan path asks only when
 * there are two or more options.
 */
#include "src/structure_dialogs/space_chooser_dialog.h"

#include "src/structure_dialogs/structure_dialog_parts.h"
#include "theme/viewer_modal_ask.h"

#include <QHash>
#include <QPointer>
#include <QVBoxLayout>
#include <qcorosignal.h>

#include <algorithm>

using namespace structure_dialog_parts;

QList<SpaceChooserOption> spaceChooserOptions(const ViewerProjectPackage &package)
{
    QHash<QString, QString> folderNames;
    for (const ZorvelFolder &folder : package.folders) {
        // The first folder with a given id wins; a plain insert would let a later duplicate
        // replace its name.
        if (!folderNames.contains(folder.id))
            folderNames.insert(folder.id, folder.name);
    }
    QList<SpaceChooserOption> options;
    options.reserve(package.spaces.size());
    // A space whose folder id is not among the folders is shown under the project's name instead.
    for (const ZorvelSpace &space : package.spaces)
        options.append({ space.id, space.name, folderNames.value(space.folderId, package.project.name) });
    return options;
}

namespace {

QString spaceChooserTitle(SpaceChooserDialog::Purpose purpose)
{
    return purpose == SpaceChooserDialog::Purpose::photo ? QStringLiteral("Dodaj fotografijo v prostor")
                                                         : QStringLiteral("Prostor za tloris");
}

ViewerModalDialogContent spaceChooserContent(SpaceChooserDialog::Purpose purpose)
{
    ViewerModalDialogContent content;
    content.title = spaceChooserTitle(purpose);
    content.icon = purpose == SpaceChooserDialog::Purpose::photo ? addPhotoGlyph : roomGlyph;
    content.maxWidth = 620;
    content.body = new QWidget;
    // No actions are set, because a click on a row is what accepts the dialog.
    return content;
}

} // namespace

SpaceChooserDialog::SpaceChooserDialog(Purpose purpose, const QList<SpaceChooserOption> &options,
    const std::optional<QString> &markedSpaceId, QWidget *parent)
    : ViewerModalDialog(spaceChooserContent(purpose), parent)
{
    setObjectName(
        purpose == Purpose::photo ? QStringLiteral("space-chooser-dialog") : QStringLiteral("floor-plan-space-dialog"));
    setWindowTitle(spaceChooserTitle(purpose));
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (const SpaceChooserOption &option : options) {
        const bool photo = purpose == Purpose::photo;
        auto *row = new ChoiceRow(QStringLiteral("space-chooser-") + option.spaceId, roomGlyph, option.name,
            photo ? std::optional<QString>(option.folderName) : std::nullopt, photo);
        // The mark is a visual hint and not a choice: m_chosen stays empty until a row is clicked,
        // so closing the dialog does not return the marked space.
        if (photo && markedSpaceId == option.spaceId)
            row->setChecked(true);
        // Copied because the handler runs long after the loop, when the caller's option list may
        // be gone.
        const QString id = option.spaceId;
        connect(row, &ChoiceRow::clicked, this, [this, id] {
            // The id has to be stored before accept(), since chosenSpaceId() is read once the
            // dialog has closed.
            m_chosen = id;
            accept();
        });
        column->addWidget(row);
    }
}

QCoro::Task<std::optional<QString>> SpaceChooserDialog::ask(
    QWidget *parent, Purpose purpose, QList<SpaceChooserOption> options, std::optional<QString> markedSpaceId)
{
    return askViewerModal(
        new SpaceChooserDialog(purpose, options, markedSpaceId, parent), &SpaceChooserDialog::chosenSpaceId);
}

std::optional<QString> SpaceChooserDialog::chosenSpaceId() const
{
    return result() == QDialog::Accepted ? m_chosen : std::nullopt;
}

QCoro::Task<std::optional<QString>> chooseFloorPlanSpace(QWidget *parent, QList<SpaceChooserOption> options)
{
    if (options.isEmpty())
        co_return std::nullopt;
    if (options.size() == 1)
        co_return options.first().spaceId;
    co_return co_await SpaceChooserDialog::ask(parent, SpaceChooserDialog::Purpose::floorPlan, std::move(options));
}

// Sets at most one of the three results: a space to use, a refusal text or the space to mark when
// asking. All three stay empty when there is no target and the project has no spaces.
PhotoSpaceDecision photoSpaceDecision(const QList<ZorvelSpace> &spaces, const std::optional<QString> &targetSpaceId,
    const std::optional<QString> &shownPhotoSpaceId)
{
    const auto holds = [&spaces](const QString &id) {
        return std::any_of(spaces.begin(), spaces.end(), [&id](const ZorvelSpace &space) { return space.id == id; });
    };
    // An explicit target is settled first, so an unknown id is refused even when the project has a
    // single space that could have been used.
    if (targetSpaceId) {
        if (!holds(*targetSpaceId))
            return { std::nullopt, foreignPhotoSpaceText, std::nullopt };
        return { targetSpaceId, std::nullopt, std::nullopt };
    }
    if (spaces.isEmpty())
        return {};
    if (spaces.size() == 1)
        return { spaces.first().id, std::nullopt, std::nullopt };
    // With spaces A, B and C, a shown photo in B marks B; when there is none, or its space is not
    // in the list, A is marked.
    const QString marked = shownPhotoSpaceId && holds(*shownPhotoSpaceId) ? *shownPhotoSpaceId : spaces.first().id;
    return { std::nullopt, std::nullopt, marked };
}

QCoro::Task<PhotoSpaceDecision> choosePhotoSpace(QWidget *parent, const ViewerProjectPackage &package,
    std::optional<QString> targetSpaceId, std::optional<QString> shownPhotoSpaceId)
{
    PhotoSpaceDecision decision = photoSpaceDecision(package.spaces, targetSpaceId, shownPhotoSpaceId);
    if (!decision.askMarking)
        co_return decision;
    // The options are taken before the wait: the package may be released while the dialog is open.
    QList<SpaceChooserOption> options = spaceChooserOptions(package);
    // After a cancel spaceId stays empty while askMarking is still set, which lets the caller tell
    // a dismissed dialog from a project without spaces.
    decision.spaceId = co_await SpaceChooserDialog::ask(
        parent, SpaceChooserDialog::Purpose::photo, std::move(options), decision.askMarking);
    co_return decision;
}
