// Moving photos out of the unorganized project: when moving is offered, the grid that shows the
// inbox, the move action with its pending record per account, and the closing of tabs whose
// project a settled move changed.

#include "src/workspace/viewer_page.h"

#include "cloud/viewer_cloud_capture_move.h"
#include "cloud/viewer_cloud_project_package_service.h"
#include "contract/model_errors.h"
#include "contract/slovenian_text.h"
#include "contract/viewer_count_texts.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_error_message.h"
#include "src/package/package_reader.h"
#include "src/structure/viewer_capture_move_planner.h"
#include "src/structure/viewer_capture_move_service.h"
#include "src/structure_dialogs/move_destination_dialog.h"
#include "src/structure_dialogs/unorganized_grid.h"
#include "src/teams/viewer_team_models.h"
#include "src/workspace/viewer_page_layout.h"

#include <QPointer>

#include <algorithm>

namespace {

// Moves captures from the unorganized project to another cloud project and shows the grid they are
// picked from. updateUnorganizedGrid feeds the grid, whose move action calls
// moveUnorganizedCaptures; that method asks for a destination, loads or builds the target,
// prepares both new revisions, records the move as pending and publishes it. The pending record,
// one per account, keeps canMoveUnorganizedCaptures false until it is removed, so an unconfirmed
// move is not sent again. Because the page can change during a co_await, the scope checks are
// repeated after waits. On success the inactive, unedited tabs of the target are closed.
const QString kDirtyText = QStringLiteral("Pred premikom fotografij najprej shrani ali zavrzi spremembe meritev.");
const QString kTargetDirtyText
    = QStringLiteral("Ciljni projekt vsebuje neshranjene spremembe. Najprej jih shrani ali zavrzi.");
const QString kTargetMismatchText = QStringLiteral("Ciljni projekt se ne ujema s preverjeno Cloud revizijo.");
const QString kUnconfirmedText = QStringLiteral(
    "Izid premika še ni potrjen. Ponovno pošiljanje je ustavljeno, dokler povezava ne omogoči preverjanja obeh projektov.");
const QString kFailurePrefix = QStringLiteral("Premika ni bilo mogoče potrditi: ");
const QString kFailureSuffix = QStringLiteral(" Preveri osvežena projekta pred ponovnim poskusom.");
const QString kGridText = QStringLiteral("Neurejene fotografije so prikazane v mreži.");
const QString kInboxName = QStringLiteral("neurejeno");
const QString kNewProjectSpace = QStringLiteral("Fotografije");

// Ends a move quietly once it holds the page: the clean-up runs, no message follows.
struct MoveLeftBehind
{
};

// Rethrowing is the way to learn the type behind an exception_ptr. A null pointer must not be
// passed; the caller returns earlier if there was no failure.
bool isUncertain(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ViewerCloudCaptureMoveUncertainException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The committed row is the prepared revision of that project, owned by the account.
bool describes(const ViewerCloudBackup &committed, const QString &projectId, const QString &ownerId,
    const QString &sha256)
{
    return committed.projectId == projectId && committed.userId == ownerId && committed.sha256 == sha256;
}

} // namespace

bool ZorvelViewerPageState::isUnorganizedPackage() const
{
    if (!m_tab.package)
        return false;
    const ZorvelProject &project = m_tab.package->project;
    // The name counts too: " Neurejeno " is trimmed and lowered to "neurejeno" and matches even
    // where isInbox is false.
    return project.isInbox || project.name.trimmed().toLower() == kInboxName;
}

// Clears the chosen capture together with its image, metadata and selection, since
// updateUnorganizedGrid shows the grid only while m_tab.capture is empty.
void ZorvelViewerPageState::showUnorganizedGrid()
{
    if (!isMounted() || !isUnorganizedPackage())
        return;
    ++m_view.selectionGeneration;
    m_tab.capture.reset();
    m_tab.imageBytes.reset();
    m_tab.photoMetadata = ViewerPhotoMetadata::empty;
    m_tab.selection.reset();
    m_tab.selectedLineIndices = {};
    m_view.floorPlanBackStack.clear();
    status(kGridText);
    m_tab.statusIsError = false;
    saveActiveSession();
    rebuild();
}

bool ZorvelViewerPageState::canMoveUnorganizedCaptures() const
{
    // The account is dereferenced further down without a check of its own, so
    // canMutateCloudProject has to be false when nobody is signed in.
    if (!isUnorganizedPackage() || !canMutateCloudProject())
        return false;
    if (!std::dynamic_pointer_cast<ViewerCloudCaptureMovePublisher>(cloudService()))
        return false;
    // A library from the cache, or not loaded yet, cannot show whether the open package is still
    // the newest revision.
    if (m_account.cloudLibraryFromCache || !m_account.cloudLibraryLoaded)
        return false;
    if (m_publishing.pendingCaptureMoves.contains(m_account.account->id))
        return false;
    const std::optional<ViewerCloudProject> record = openCloudProjectRecord();
    return record && hasCurrentCloudHead(*m_tab.package, *record);
}

// Brings the grid in line with the page. The widget is created at its first showing and given new
// input later, so its callbacks are set once and have to stay valid for whatever project is shown
// afterwards.
void ZorvelViewerPageState::updateUnorganizedGrid()
{
    ViewerPageWidgets &w = *m_widgets;
    const bool shown = isUnorganizedPackage() && !m_tab.capture;
    if (!shown) {
        w.packageBody->setCurrentWidget(w.packageColumns);
        return;
    }
    ViewerUnorganizedGridInput input;
    const QSet<QString> archived = currentArchivedPhotoIds();
    for (const ViewerCapture &capture : effectiveCaptures())
        if (!archived.contains(capture.capture.id))
            input.captures.append(capture);
    input.packageSha256 = m_tab.package->sha256;
    input.busy = busy();
    input.canMove = canMoveUnorganizedCaptures();
    // Set only while this account has a pending move, the state in which canMove above is false.
    if (m_account.account && m_publishing.pendingCaptureMoves.contains(m_account.account->id))
        input.onRecheckMove = [this] { refreshCloudProjects(); };
    if (!w.unorganizedGrid) {
        ViewerUnorganizedGridActions actions;
        actions.onOpenCapture = [this](const ViewerCapture &capture) { selectCapture(capture); };
        actions.onMoveCaptures = [this](const QStringList &ids) { moveUnorganizedCaptures(ids); };
        w.unorganizedGrid = new ViewerUnorganizedGrid(std::move(input), std::move(actions), w.packageBody);
        w.packageBody->addWidget(w.unorganizedGrid);
    } else {
        w.unorganizedGrid->setInput(std::move(input));
    }
    w.packageBody->setCurrentWidget(w.unorganizedGrid);
}

// The work runs inside one try block and the outcome is kept in moved and failure, because C++
// does not allow co_await inside a catch handler and both the clean-up and the refresh have to
// wait.
QCoro::Task<> ZorvelViewerPageState::moveUnorganizedCaptures(QStringList selectedCaptureIds)
{
    const std::shared_ptr<const ViewerProjectPackage> package = m_tab.package;
    const std::optional<ViewerCloudProject> record = openCloudProjectRecord();
    const std::optional<ViewerCloudAccount> account = m_account.account;
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    const auto publisher = std::dynamic_pointer_cast<ViewerCloudCaptureMovePublisher>(service);
    if (!isMounted() || busy() || !package || !record || !account || !canMoveUnorganizedCaptures() || !publisher)
        co_return;
    const auto refuse = [this](const QString &text) {
        status(text);
        m_tab.statusIsError = true;
        rebuild();
    };
    if (hasDirtyEdits()) {
        refuse(kDirtyText);
        co_return;
    }

    QPointer<ZorvelViewerPageState> self(this);
    const int accountGeneration = m_account.accountGeneration;
    const int tabIndex = m_tabs.activeSessionIndex;
    // Each start takes a new number, so an older move still waiting fails sameScope and leaves
    // page and messages to the newer one.
    const int generation = ++m_publishing.captureMoveGeneration;
    const QString accountId = account->id;
    const bool verified = account->verification == ViewerSessionVerification::verified;
    // Three checks build on each other: sameScope asks for the same page, account and move,
    // current also for the same tab, package and project and for edit rights, ownsUi for this move
    // holding the busy state. self is tested first, as the members may only be read while the page
    // lives.
    const auto sameScope = [&] {
        return self && isMounted() && m_account.accountGeneration == accountGeneration && m_account.account
            && m_account.account->id == accountId && m_publishing.captureMoveGeneration == generation;
    };
    const auto current = [&] {
        return sameScope() && verified && canEdit() && m_tab.package == package
            && m_tabs.activeSessionIndex == tabIndex && m_tab.cloudProjectId == record->projectId;
    };
    const auto ownsUi = [&] { return sameScope() && m_publishing.captureMoveOwner == generation; };

    bool tookPage = false;
    bool moved = false;
    std::shared_ptr<const ViewerProjectPackage> target;
    std::shared_ptr<const ViewerCloudInitialProjectArtifact> initial;
    std::shared_ptr<const ViewerPreparedCaptureMove> prepared;
    std::optional<QString> requestId;
    QString targetProjectId;
    QString targetName;
    qsizetype movedCount = 0;
    std::exception_ptr failure;
    try {
        const ViewerCaptureMovePlanner planner;
        // The connected set is what moves, not the bare selection: with 2 picked and 5 connected,
        // the dialog is given both 2 and 5 and the messages speak of 5.
        const QSet<QString> connected = planner.connectedCaptureIds(selectedCaptureIds, *package);
        movedCount = connected.size();

        // Offered targets are the account's own projects, without the source and without projects
        // that have the inbox name. Sorting uses Slovenian order, and the stable sort keeps equal
        // names in library order.
        QList<ViewerCloudProject> candidates;
        for (const ViewerCloudProject &project : std::as_const(m_account.cloudProjects))
            if (project.projectId != record->projectId && project.latest.userId == accountId
                && project.projectName.trimmed().toLower() != kInboxName)
                candidates.append(project);
        std::stable_sort(candidates.begin(), candidates.end(), [](const auto &left, const auto &right) {
            return slovenianCompare(left.projectName, right.projectName) < 0;
        });
        QList<ViewerCaptureMoveCandidate> listed;
        for (const ViewerCloudProject &project : std::as_const(candidates))
            listed.append(ViewerCaptureMoveCandidate { project.projectId, project.projectName });

        auto asking = ViewerCaptureMoveDestinationDialog::ask(
            m_page, listed, int(selectedCaptureIds.size()), int(connected.size()));
        const std::optional<ViewerCaptureMoveDestination> destination = co_await asking;
        if (!destination || !current())
            co_return;
        std::optional<ViewerCloudProject> existing;
        if (destination->project)
            for (const ViewerCloudProject &project : std::as_const(candidates))
                if (project.projectId == destination->project->projectId)
                    existing = project;
        if (!existing && !destination->newProjectName)
            co_return;
        if (existing) {
            for (int index = 0; index < m_tabs.sessions.size(); ++index) {
                // The active tab's newest state is in m_tab; the copy in its session may be older
                // and miss unsaved edits.
                const ViewerTabState &tab = index == m_tabs.activeSessionIndex ? m_tab : m_tabs.sessions[index]->state;
                if (tab.cloudProjectId != existing->projectId)
                    continue;
                if (std::any_of(tab.editors.cbegin(), tab.editors.cend(),
                        [](const auto &editor) { return editor && editor->isDirty(); })) {
                    refuse(kTargetDirtyText);
                    co_return;
                }
            }
        }

        // From here the page is busy and packages may be open, so an early exit throws
        // MoveLeftBehind to reach the clean-up; a plain co_return would leave the page busy.
        tookPage = true;
        m_publishing.captureMoveOwner = generation;
        m_publishing.captureMoveBusy = beginPublishingBusy();
        status(captureMovePreparingText(movedCount));
        m_tab.statusIsError = false;
        rebuild();

        if (existing) {
            auto downloading = service->downloadLatest(*existing);
            const QString file = co_await downloading;
            ZorvelViewerPackageReader reader;
            auto reading = reader.open(file);
            target = co_await reading;
            // The package must be the project and the revision the library named; otherwise the
            // move would be prepared on a head that does not match the request.
            if (target->project.id != existing->projectId || target->sha256 != existing->latest.sha256)
                throw FormatException(kTargetMismatchText);
        } else {
            const ViewerCloudProjectPackageService packages;
            const QStringList spaces { kNewProjectSpace };
            auto building = packages.create(*destination->newProjectName, spaces);
            initial = co_await building;
            ZorvelViewerPackageReader reader;
            auto reading = reader.open(initial->file);
            target = co_await reading;
        }
        targetProjectId = target->project.id;
        targetName = target->project.name;
        // Edits made during the download are not in the package held above, so the move stops
        // rather than leave them out.
        if (!current() || hasDirtyEdits())
            throw MoveLeftBehind {};

        const ViewerCaptureMoveService moves;
        auto preparing = moves.prepare(selectedCaptureIds, package, target);
        prepared = co_await preparing;
        if (!current())
            throw MoveLeftBehind {};

        // Stored before anything is sent: if the answer is lost, the record remains and blocks a
        // second sending. It keeps the heads before the move and the hashes of both prepared
        // revisions, the two states a later check can compare; targetHeadKey stays empty for a new
        // project.
        ViewerPendingCaptureMove pending;
        pending.requestId = ViewerCaptureMoveService::createRequestId();
        pending.accountId = accountId;
        pending.sourceProjectId = record->projectId;
        pending.targetProjectId = targetProjectId;
        pending.sourceHeadKey = record->latest.sha256;
        if (existing)
            pending.targetHeadKey = existing->latest.sha256;
        pending.sourcePublishedKey = prepared->sourceArtifact->sha256;
        pending.targetPublishedKey = prepared->targetArtifact->sha256;
        pending.libraryGeneration = m_account.libraryGeneration;
        requestId = pending.requestId;
        m_publishing.pendingCaptureMoves.insert(accountId, pending);

        ViewerCloudCaptureMoveRequest request;
        request.captureIds = prepared->plan.connectedCaptureIds;
        request.requestId = pending.requestId;
        request.sourceProject = *record;
        request.sourceRevision = prepared->sourceRevision();
        request.targetProject = existing;
        request.targetProjectId = targetProjectId;
        request.targetProjectName = targetName;
        request.targetRevision = prepared->targetRevision();
        auto publishing = publisher->publishCaptureMove(std::move(request));
        const ViewerCloudCaptureMoveResult result = co_await publishing;
        // An answer that names other revisions proves nothing about the outcome, so it is treated
        // as uncertain and keeps the pending record.
        if (!describes(result.sourceRevision, record->projectId, accountId, pending.sourcePublishedKey)
            || !describes(result.targetRevision, targetProjectId, accountId, pending.targetPublishedKey))
            throw ViewerCloudCaptureMoveUncertainException();
        if (self) {
            auto &records = m_publishing.pendingCaptureMoves;
            if (records.contains(accountId) && records.value(accountId).requestId == *requestId)
                records.remove(accountId);
        }
        moved = true;
    } catch (const MoveLeftBehind &) {
    } catch (...) {
        failure = std::current_exception();
    }

    if (tookPage) {
        // Released whether the move succeeded or not, and even if the page is gone; prepared goes
        // before the target it was made from.
        if (prepared) {
            auto releasing = prepared->dispose();
            co_await releasing;
        }
        if (target) {
            auto releasing = target->dispose();
            co_await releasing;
        }
        if (initial) {
            auto releasing = initial->dispose();
            co_await releasing;
        }
        // After a change of account or a newer move, the busy state is no longer this move's to
        // end.
        if (ownsUi()) {
            m_publishing.captureMoveOwner.reset();
            m_publishing.captureMoveBusy.end();
            rebuild();
        }
    }
    if (!self)
        co_return;

    if (moved) {
        if (!current())
            co_return;
        const QString success = captureMovedText(movedCount, targetName);
        status(success);
        m_tab.statusIsError = false;
        rebuild();
        // The page is free again, so the head refresh brings the new inbox revision into the tab.
        if (!sameScope())
            co_return;
        auto refreshing = refreshCloudProjects();
        co_await refreshing;
        // The refresh may have replaced the package, so current() could fail here; the project id
        // is enough. The message is written again because showUnorganizedGrid puts its own in the
        // status line.
        if (sameScope() && m_tab.cloudProjectId == record->projectId) {
            showUnorganizedGrid();
            status(success);
            m_tab.statusIsError = false;
            rebuild();
        }
        // Other tabs of the target still hold its previous revision.
        if (sameScope()) {
            auto closing = closeInactiveCaptureMoveTabs(accountId, QSet<QString> { targetProjectId });
            co_await closing;
        }
        co_return;
    }
    if (!failure)
        co_return;

    // A failure of any other kind counts as not committed: its record goes, so moving can be
    // offered again. An uncertain one keeps its record.
    if (!isUncertain(failure) && requestId) {
        auto &records = m_publishing.pendingCaptureMoves;
        if (records.contains(accountId) && records.value(accountId).requestId == *requestId)
            records.remove(accountId);
    }
    if (!sameScope())
        co_return;
    auto refreshing = refreshCloudProjects(true);
    co_await refreshing;
    if (!sameScope())
        co_return;
    // Chosen after the refresh, by whether a record is still pending for the account: with one,
    // the text says that sending is stopped, without one it gives the cause.
    refuse(m_publishing.pendingCaptureMoves.contains(accountId)
            ? kUnconfirmedText
            : kFailurePrefix + viewerErrorMessage(failure) + kFailureSuffix);
}

QCoro::Task<> ZorvelViewerPageState::closeInactiveCaptureMoveTabs(QString accountId, QSet<QString> projectIds)
{
    // Gathered first, since closing a tab changes the list. Tabs of a shared project are left
    // alone.
    QList<std::shared_ptr<ViewerSession>> candidates;
    for (const std::shared_ptr<ViewerSession> &session : std::as_const(m_tabs.sessions)) {
        const ViewerTabState &tab = session->state;
        if (tab.cloudProjectId && projectIds.contains(*tab.cloudProjectId) && tab.cloudOwnerId == accountId
            && !tab.sharedProject)
            candidates.append(session);
    }
    QPointer<ZorvelViewerPageState> self(this);
    for (const std::shared_ptr<ViewerSession> &session : std::as_const(candidates)) {
        if (!self || !isMounted() || !m_account.account || m_account.account->id != accountId || busy())
            co_return;
        // Looked up afresh, as a close shifts the tabs behind it; -1 means that the tab is gone
        // already.
        const int index = int(m_tabs.sessions.indexOf(session));
        if (index < 0 || index == m_tabs.activeSessionIndex || session->isDirty())
            continue;
        auto closing = closeSession(index);
        co_await closing;
    }
}
