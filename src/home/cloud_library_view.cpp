/*
 * Computes from one set of values what the cloud section shows, without touching widgets or
 * keeping state. cloudLibrarySectionView first settles the header's buttons and progress, then the
 * notices and boxes, and last has cardView build a card for each sorted project. It stops early
 * when there is no account and again when the section is collapsed, leaving the remaining fields
 * at their defaults. The other functions supply the Slovenian texts, the sort order and the grid
 * columns.
 */
#include "src/home/cloud_library_view.h"

#include "contract/slovenian_text.h"

#include <QStringList>

#include <cstdlib>

namespace {

CloudCardView cardView(const ViewerCloudProject &project, bool archived, bool enabled,
    const CloudLibrarySectionValues &values)
{
    const QString id = project.projectId;
    CloudCardView card;
    card.project = project;
    card.key = QStringLiteral("home-cloud-project-") + id;
    card.semanticsKey = QStringLiteral("home-cloud-project-semantics-") + id;
    card.semanticsLabel = QStringLiteral("Odpri projekt ") + project.projectName;
    card.ownerId = project.latest.userId;
    card.inbox = ViewerCloudProject::isInboxName(project.projectName);
    card.archived = archived;
    card.enabled = enabled;
    card.fromCache = values.fromCache;
    // A card shows one activity at a time: opening comes before another action, and a download
    // counts only if neither applies. The progress below is chosen in the same order, so label and
    // progress belong to the same work. A project that is being opened and downloaded shows
    // "Odpiram projekt" with the opening progress.
    card.busyLabel = cloudCardBusyLabel(id, values.openingProjectId, values.busyProjectId);
    if (values.openingProjectId == id)
        card.busyProgress = values.openingProgress;
    else if (values.busyProjectId == id)
        card.busyProgress = values.busyProgress;
    if (const auto download = values.downloads.constFind(id); !card.busyLabel && download != values.downloads.cend()) {
        card.busyLabel = QStringLiteral("Prenašam projekt");
        card.busyProgress = *download;
    }
    card.previewLoading = values.previewLoadingIds.contains(id);
    const auto preview = values.previews.constFind(id);
    const auto cover = values.covers.constFind(id);
    // A cover that is present but empty counts as none, and the preview's image is used instead.
    // The photo count comes from the preview even when the cover supplies the image.
    if (cover != values.covers.constEnd() && !cover->isEmpty())
        card.imageBytes = *cover;
    else if (preview != values.previews.constEnd())
        card.imageBytes = preview->imageBytes;
    if (preview != values.previews.constEnd())
        card.photoCount = preview->captureCount;
    // Archived cards have no access button. With cached data the button stays visible but
    // disabled.
    card.hasAccessButton = !archived && values.hasProjectAccess;
    card.accessEnabled = card.hasAccessButton && enabled && !values.fromCache;

    // With account actions the menu has four entries: project image, history, download and archive
    // or restore. Without them history and download remain. With cached data the two account
    // entries stay in place, disabled, and their labels say that a connection is needed.
    if (values.accountActionsEnabled) {
        card.menu.append({ CloudContextAction::chooseProjectImage, QStringLiteral("cloud-choose-cover-") + id,
            values.fromCache ? QStringLiteral("Izbira projektne slike zahteva povezavo")
                             : QStringLiteral("Izberi projektno sliko"),
            !values.fromCache });
    }
    card.menu.append({ CloudContextAction::history, QStringLiteral("cloud-history-") + id,
        QStringLiteral("Zgodovina različic (%1)").arg(project.revisions.size()), true });
    card.menu.append({ CloudContextAction::downloadLocal, QStringLiteral("cloud-download-local-") + id,
        QStringLiteral("Prenesi v lokalno"), true });
    if (values.accountActionsEnabled) {
        CloudMenuEntry entry { CloudContextAction::toggleArchive,
            (archived ? QStringLiteral("cloud-restore-") : QStringLiteral("cloud-archive-")) + id,
            archived ? QStringLiteral("Obnovi iz arhiva") : QStringLiteral("Arhiviraj"), !values.fromCache };
        // Replaces both labels, so with cached data an archived card shows this text instead of
        // the one for restoring.
        if (values.fromCache)
            entry.label = QStringLiteral("Arhiviranje zahteva povezavo");
        card.menu.append(entry);
    }
    return card;
}

} // namespace

QList<ViewerCloudProject> sortedCloudProjects(const QList<ViewerCloudProject> &projects, ViewerProjectSort sort)
{
    return ViewerProjectSortPresentation::sorted(
        projects, sort, [](const ViewerCloudProject &project) { return project.projectName; },
        [](const ViewerCloudProject &project) { return project.latest.projectUpdatedAt; },
        [](const ViewerCloudProject &project) { return project.projectId; });
}

CloudLibrarySectionView cloudLibrarySectionView(const CloudLibrarySectionValues &values)
{
    CloudLibrarySectionView view;
    // A default view stands for the signed-out state, so nothing needs to be set before returning
    // it.
    if (!values.account)
        return view;
    view.signedOut = false;
    view.expanded = values.expanded;
    // One project being opened or acted on disables all cards, not just its own; a bulk download
    // does the same.
    const bool cardsEnabled
        = !values.openingProjectId && !values.busyProjectId && !values.bulkDownloadRunning;
    view.showCreate = values.canCreate;
    view.createEnabled = values.canCreate && !values.loading && !values.fromCache && cardsEnabled;
    // Opening a project does not block a refresh, while creating and downloading all do wait for
    // it. Creating also needs fresh data, which downloading all does not ask for.
    view.refreshEnabled = !values.loading && !values.bulkDownloadRunning;
    view.showDownloadAll = !values.activeProjects.isEmpty();
    view.downloadAllEnabled
        = view.showDownloadAll && view.refreshEnabled && !values.openingProjectId && !values.busyProjectId;
    if (values.bulkDownloadRunning) {
        const auto &progress = values.bulkDownloadProgress;
        // The cast makes this a floating-point division: position 3 of 4 gives 0.75, where
        // integers would give 0. Missing progress or a count of 0 gives 0.0, which also avoids
        // dividing by zero.
        view.bulkProgress = progress && progress->count > 0 ? double(progress->position) / progress->count : 0.0;
    }
    // The fields set so far are those the section shows while collapsed. Cards and notices are
    // left out.
    if (!values.expanded)
        return view;

    const bool anyProjects = !values.activeProjects.isEmpty() || !values.archivedProjects.isEmpty();
    view.email = values.account->email;
    // The notice speaks of saved copies on show, so it needs at least one project, active or
    // archived.
    view.offlineNotice = values.fromCache && anyProjects;
    if (!values.unavailableProjects.isEmpty())
        view.unavailableNotice = cloudUnavailableProjectsText(values.unavailableProjects);
    view.loadingStatus = values.loading;
    // An earlier issue is hidden while a new load runs and comes back if it is still set
    // afterwards.
    if (!values.loading && values.loadIssue) {
        view.issueBox = CloudErrorBoxView { QStringLiteral("home-cloud-load-issue"),
            cloudLibraryErrorText(*values.loadIssue), *values.loadIssue == ViewerCloudLoadIssue::signInRequired };
    }
    // A message that says what the issue box says already is not shown twice.
    if (values.libraryMessage && !(view.issueBox && view.issueBox->message == *values.libraryMessage))
        view.messageBox = CloudErrorBoxView { QStringLiteral("home-cloud-library-message"), *values.libraryMessage, false };
    // The account is called empty only after a completed load without an issue, message or cached
    // data. Unavailable projects rule it out too, since they exist but cannot be shown.
    view.emptyState = !values.loading && !values.libraryMessage && values.loaded && !values.loadIssue
        && !values.fromCache && !anyProjects && values.unavailableProjects.isEmpty();
    // The offline and unavailable notices alone do not ask for the extra space.
    view.spaceAboveCards = view.loadingStatus || view.messageBox || view.issueBox;

    for (const ViewerCloudProject &project : sortedCloudProjects(values.activeProjects, values.sort))
        view.activeCards.append(cardView(project, false, cardsEnabled, values));
    // The archived cards are built even if the archive is collapsed, as its expansion is kept by
    // the widget and is not known here.
    view.showArchive = !values.archivedProjects.isEmpty();
    if (view.showArchive) {
        view.archiveTitle = QStringLiteral("Arhiv Zorvel Cloud (%1)").arg(values.archivedProjects.size());
        for (const ViewerCloudProject &project : sortedCloudProjects(values.archivedProjects, values.sort))
            view.archivedCards.append(cardView(project, true, cardsEnabled, values));
    }
    return view;
}

QString slovenianPhotoCountLabel(qint64 count)
{
    return slovenianCount(count, slovenianPhotos());
}

QString cloudLibraryErrorText(ViewerCloudLoadIssue issue)
{
    // There is no default case: `unexpected` and any value not listed reach the general text at
    // the end.
    switch (issue) {
    case ViewerCloudLoadIssue::signInRequired:
        return QStringLiteral("Prijava ni več veljavna. Za osvežitev projektov se znova prijavi v Zorvel Cloud.");
    case ViewerCloudLoadIssue::accountBlocked:
        return QStringLiteral("Dostop tega računa do Zorvel Clouda je blokiran. Obrni se na skrbnika.");
    case ViewerCloudLoadIssue::unavailable:
        return QStringLiteral("Projektov trenutno ni mogoče osvežiti. Preveri povezavo in poskusi znova.");
    case ViewerCloudLoadIssue::integrity:
        return QStringLiteral("Podatkov projektov ni mogoče varno prebrati. Osveži seznam ali preveri posodobitve.");
    case ViewerCloudLoadIssue::unexpected:
        break;
    }
    return QStringLiteral(
        "Osvežitev projektov ni uspela. Poskusi znova; če se težava ponovi, preveri posodobitve Viewerja.");
}

QString cloudUnavailableProjectsText(const QList<ViewerCloudUnavailableProject> &projects)
{
    QString text;
    // One project is named in a singular sentence. Several are counted and listed, so A and B give
    // the count for 2, then "(A, B)" and the verb. An empty list would take the second branch with
    // a count of 0; cloudLibrarySectionView does not call this for one.
    if (projects.size() == 1) {
        text = QStringLiteral("Projekt ") + projects.first().projectName + QStringLiteral(" čaka");
    } else {
        QStringList names;
        for (const ViewerCloudUnavailableProject &project : projects)
            names.append(project.projectName);
        // Slovenian verbs differ for one, two and more, so the verb form is chosen by the count as
        // well.
        text = slovenianCount(projects.size(), slovenianProjects()) + QStringLiteral(" (") + names.join(QStringLiteral(", "))
            + QStringLiteral(") ") + slovenianWaits().of(projects.size());
    }
    return text + QStringLiteral(" na varno Cloud uskladitev. Ostali preverjeni projekti ostajajo na voljo.");
}

CloudGridColumns cloudActiveGridColumns(int width)
{
    // With n columns there are n - 1 gaps, so three columns share the width less two spacings. A
    // width of 979 still gives two columns, 980 gives three. The division is in floating point, so
    // no fraction of a pixel is lost here.
    if (width >= 980)
        return { 3, (width - 2.0 * kCloudCardSpacing) / 3.0 };
    if (width >= 640)
        return { 2, (width - double(kCloudCardSpacing)) / 2.0 };
    return { 1, double(width) };
}

CloudGridColumns cloudArchiveGridColumns(int width)
{
    // The archive has its own limit and at most two columns: at a width of 660 the active grid has
    // two columns and the archive one.
    if (width >= 700)
        return { 2, (width - double(kCloudCardSpacing)) / 2.0 };
    return { 1, double(width) };
}

std::optional<QString> cloudCardBusyLabel(
    const QString &projectId, const std::optional<QString> &openingId, const std::optional<QString> &busyId)
{
    // An empty optional equals no string, not even an empty one, so no card is marked while
    // nothing is being opened. Opening is tested first and wins if both ids name the same project.
    if (openingId == projectId)
        return QStringLiteral("Odpiram projekt");
    if (busyId == projectId)
        return QStringLiteral("Izvajam dejanje");
    return std::nullopt;
}
