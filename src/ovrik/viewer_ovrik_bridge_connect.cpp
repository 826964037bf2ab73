// Connect and sync up to the pass over the rooms: a new connection, the checks before the pass, and
// the creation of a new cloud project for a connection.

#include "src/ovrik/viewer_ovrik_bridge_service.h"

#include "cloud/viewer_cloud_project_package_service.h"
#include "src/errors/viewer_failures.h"
#include "src/ovrik/ovrik_connection_records.h"
#include "src/ovrik/ovrik_identifiers.h"
#include "src/ovrik/ovrik_release_guard.h"
#include "src/ovrik/viewer_ovrik_bridge_failures.h"

namespace {

// Rooms a new cloud project can take: the root folder and one folder per room fit in 200.
constexpr qsizetype kMaxRoomsOfNewProject = 199;

// Derived from the id alone, so a repeat arrives at the same result: "r1" becomes "ovrik-r1".
// connect uses it for the id of a new project as well, with the source project id.
QString ovrikSpaceId(const QString &roomId)
{
    return QStringLiteral("ovrik-") + roomId;
}

} // namespace

// Asks the user which project to link and stores the connection, leaving its place in
// state.records and state.record. Nothing is created in the cloud here; prepare does that, and it
// needs both members set.
QCoro::Task<> ViewerOvrikBridgeService::connect(RequestState &state)
{
    const ViewerOvrikRequest &request = state.envelope.request;
    // The connection needs the user's answer in a dialog, which a background request must not
    // raise.
    if (state.background)
        throw ovrik_failures::needsConfirmation();
    requireSameAccount(state);

    QList<ViewerCloudProject> owned;
    for (const ViewerCloudProject &project : state.projects) {
        if (project.latest.userId == state.account.id)
            owned.append(project);
    }
    if (!m_callbacks.confirmConnection)
        throw ovrik_failures::pageBlocked();
    QCoro::Task<std::optional<ViewerOvrikConnectionChoice>> asking = m_callbacks.confirmConnection(request, owned);
    const std::optional<ViewerOvrikConnectionChoice> choice = co_await asking;
    if (!choice)
        throw ovrik_failures::cancelled();
    // The dialog can stay open for long, and the account may have changed while it was awaited.
    requireSameAccount(state);

    // A chosen project must be among the account's own. Without a choice the id is derived and may
    // name a project that does not exist yet, so it is not looked up here.
    const bool existing = choice->zorvelProjectId.has_value();
    const QString projectId = existing ? *choice->zorvelProjectId : ovrikSpaceId(request.sourceProjectId());
    if (existing && !ownProject(state, projectId))
        throw ovrik_failures::foreignProject();

    // Stored before anything happens in the cloud: a repeated connect finds the connection and goes
    // on without the dialog, also when the rest of this request fails. A connection that another
    // viewer made meanwhile is taken instead of a second one.
    qsizetype index = -1;
    bool madeElsewhere = false;
    // The lambda writes to locals by reference, which holds because the task is awaited in this
    // same function. The search runs on the records handed to the change, not on state.records,
    // which may be older.
    QCoro::Task<QList<Json>> saving = m_store->changeGrants([&](QList<Json> &records) {
        index = ovrik_records::findMatching(records, request);
        madeElsewhere = index >= 0;
        if (!madeElsewhere) {
            records.append(
                ovrik_records::newConnection(newOvrikConnectionId(), request, state.account.id, projectId, existing));
            index = records.size() - 1;
        }
    });
    state.records = co_await saving;
    // The index counts in the list that was just saved, so state.records and state.record have to
    // be replaced together.
    state.record = index;
    if (madeElsewhere) {
        const Json &record = state.records.at(state.record);
        if (ovrik_records::isReadOnly(record))
            throw ovrik_failures::readOnly();
        if (ovrik_records::requireText(record, "accountId") != state.account.id)
            throw ovrik_failures::otherAccount();
    }
}

// Runs the checks that can refuse a request, then makes the cloud project if it is missing, passes
// over the rooms and finishes. The refusals for a busy project, a changed request and a stale
// snapshot come before the first cloud write.
QCoro::Task<> ViewerOvrikBridgeService::prepare(RequestState &state)
{
    const ViewerOvrikRequest &request = state.envelope.request;
    {
        const Json &record = state.records.at(state.record);
        state.nameMatching = ovrik_records::hasInitialNameMatching(record);
        state.projectId = ovrik_records::requireText(record, "zorvelProjectId");
    }
    if (isProjectBusy(state.projectId))
        throw ovrik_failures::projectBeingEdited();

    const std::string requestId = request.requestId().toStdString();
    bool repeated = false;
    {
        // The reference stays within this block: it points into state.records and would dangle
        // once that list is replaced.
        const Json &record = state.records.at(state.record);
        state.mappings = ovrik_records::roomMappingsOf(record);
        state.completed = ovrik_records::completedOf(record);
        const auto completedBefore = state.completed.find(requestId);
        repeated = completedBefore != state.completed.end();
        // A request id may come again only with the same file. If id "q1" was completed with one
        // hash and returns with another, it is refused; with the same hash it skips the pass over
        // the rooms and goes on to finish.
        if (repeated && *completedBefore != Json(state.envelope.sha256.toStdString()))
            throw ovrik_failures::changedRequest();
        // A missing or unreadable time never blocks.
        if (const std::optional<Timestamp> last = ovrik_records::lastSnapshotOf(record);
            last && state.envelope.snapshotAt < *last) {
            // Only a strictly earlier snapshot is refused; one of exactly the same time as the
            // last goes on.
            throw ovrik_failures::staleSnapshot();
        }
    }

    state.project = ownProject(state, state.projectId);
    if (!state.project) {
        // A sync expects its project to exist, so a missing one is a failure. Other actions that
        // get here create it.
        if (request.action() == u"sync")
            throw ovrik_failures::linkedProjectUnavailable();
        requireSameAccount(state);
        QCoro::Task<> creating = createProject(state);
        co_await creating;
    }

    if (!repeated) {
        requireSameAccount(state);
        QCoro::Task<> passing = passOverRooms(state);
        co_await passing;
    }
    QCoro::Task<> finishing = finish(state);
    co_await finishing;
}

// Builds a first package with one folder per room, uploads it under state.projectId and reads the
// project back from a new listing.
QCoro::Task<> ViewerOvrikBridgeService::createProject(RequestState &state)
{
    const ViewerOvrikRequest &request = state.envelope.request;
    for (const ViewerOvrikRoom &room : request.rooms())
        state.mappings.set(room.id, ovrikSpaceId(room.id));
    // The root folder counts too: 199 rooms make 200 folders, and 200 rooms would make 201.
    if (request.rooms().size() > kMaxRoomsOfNewProject)
        throw ovrik_failures::tooManyRoomsForNewProject();

    QStringList names;
    ViewerCloudProjectPackageOptions options;
    options.ovrikProjectId = state.projectId;
    // Names, space ids and sort orders are parallel lists filled in one loop, so entry i of each
    // belongs to the same room. The mappings set above guarantee that value() has an id to give.
    options.ovrikSpaceIds.emplace();
    options.ovrikSpaceSortOrders.emplace();
    for (const ViewerOvrikRoom &room : request.rooms()) {
        names.append(room.name);
        options.ovrikSpaceIds->append(*state.mappings.value(room.id));
        options.ovrikSpaceSortOrders->append(room.sortOrder);
    }
    const ViewerCloudProjectPackageService builder(m_clock);
    QCoro::Task<std::shared_ptr<const ViewerCloudInitialProjectArtifact>> building
        = builder.create(request.projectName(), names, options);
    OvrikReleaseGuard<ViewerCloudInitialProjectArtifact> artifact(co_await building);
    checkArtifactSize(artifact->byteLength);
    requireSameAccount(state);

    try {
        QCoro::Task<ViewerCloudBackup> publishing = m_cloud->createProjectPackage(artifact->byteLength, artifact->file,
            state.projectId, request.projectName(), artifact->createdAt, artifact->sha256);
        co_await publishing;
    } catch (const ViewerCloudHeadConflictException &) {
        // The project came into being meanwhile; the listing below finds it.
    }
    // Reached after a successful upload or a head conflict. On another failure the guard's
    // destructor starts the dispose instead.
    QCoro::Task<> releasing = artifact.release();
    co_await releasing;

    // The upload's own result is not used. The project counts as created once the new listing
    // shows it as the account's own, which also covers the conflict case.
    QCoro::Task<QList<ViewerCloudProject>> listing = listProjects(state);
    state.projects = co_await listing;
    state.project = ownProject(state, state.projectId);
    if (!state.project)
        throw ovrik_failures::projectNotVerifiable();
}
