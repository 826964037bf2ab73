// Connect and sync from the pass over the rooms on: bringing the cloud project's folders, spaces and
// captures into step with the rooms, publishing with retries against a moving head, and finishing.

#include "src/ovrik/viewer_ovrik_bridge_service.h"

#include "src/ovrik/ovrik_connection_records.h"
#include "src/ovrik/ovrik_release_guard.h"
#include "src/ovrik/viewer_ovrik_bridge_failures.h"
#include "src/ovrik/viewer_ovrik_room_pass.h"
#include "src/package/package_reader.h"
#include "src/package/viewer_edited_package_service.h"


namespace {

// Publish attempts of one pass: the first and two retries against a newer head.
constexpr int kPassAttempts = 3;
// Completed request ids a connection remembers.
constexpr std::size_t kMaxCompletedRequests = 64;

// The stored mappings with the working ones over them: rooms that another viewer mapped meanwhile stay.
ViewerOvrikRoomMappings mergedMappings(const nlohmann::ordered_json &record, const ViewerOvrikRoomMappings &working)
{
    // Starts from the record as stored, so working entries win where both have a room. Stored A to
    // 1 and B to 2 with a working B to 3 give A to 1 and B to 3.
    ViewerOvrikRoomMappings merged = ovrik_records::roomMappingsOf(record);
    for (const ViewerOvrikRoomMapping &mapping : working.entries())
        merged.set(mapping.sourceRoomId, mapping.zorvelSpaceId);
    return merged;
}

} // namespace

QCoro::Task<> ViewerOvrikBridgeService::passOverRooms(RequestState &state)
{
    // A local copy, so a retry can switch name matching off without touching the request's state.
    bool nameMatching = state.nameMatching;
    // The loop has no condition of its own: it ends by co_return when an attempt did not lose to a
    // newer head, or by an exception.
    for (int attempt = 1;; ++attempt) {
        QCoro::Task<bool> attempting = passAttempt(state, nameMatching);
        const bool lostToNewerHead = co_await attempting;
        if (!lostToNewerHead)
            co_return;
        // With three attempts, a loss in the first or second goes on to the refresh below; a loss
        // in the third ends the request with the conflict.
        if (attempt == kPassAttempts)
            throw ovrik_failures::headConflict();
        // The head that won is known only to the cloud, so the projects are listed again. The next
        // attempt downloads and publishes from state.project; with the old entry it would work
        // from the same outdated head.
        QCoro::Task<QList<ViewerCloudProject>> listing = listProjects(state);
        state.projects = co_await listing;
        state.project = ownProject(state, state.projectId);
        if (!state.project)
            throw ovrik_failures::projectVanished();
        // The attempt that lost has already recorded the rooms' spaces in state.mappings, so a
        // retry goes by those and not by names.
        nameMatching = false;
    }
}

QCoro::Task<bool> ViewerOvrikBridgeService::passAttempt(RequestState &state, bool nameMatching)
{
    const ViewerOvrikRequest &request = state.envelope.request;
    const QString &projectName = request.projectName();
    requireSameAccount(state);

    // A file of the package cache: opened, never changed.
    QCoro::Task<QString> downloading = m_cloud->downloadLatest(*state.project);
    const QString file = co_await downloading;
    const ZorvelViewerPackageReader reader;
    QCoro::Task<std::shared_ptr<const ViewerProjectPackage>> opening = reader.open(file);
    OvrikReleaseGuard<ViewerProjectPackage> package(co_await opening);
    // Checked before the package is used for anything: its content must belong to the project the
    // request is about, or the rooms would be worked into another project.
    if (package->project.id != state.projectId)
        throw ovrik_failures::foreignPackage();

    // One time for the whole attempt: the room pass, the captures, the project's updatedAt and the
    // package writer get the same value.
    const Timestamp now = m_clock();
    const QString &projectId = state.projectId;

    ViewerOvrikRoomPass pass = viewerOvrikPassOverRooms(
        *package, request, state.project->projectName, projectId, state.mappings, nameMatching, now);

    // The rooms' spaces stay recorded even when the publish below fails.
    QCoro::Task<> saving = changeRecord(state, [&state](Json &record) {
        // `record` is the stored one, read under the store's lock. The merged result also goes
        // back into the state, so the captures below and the receipt later use the same mappings
        // as the store.
        state.mappings = mergedMappings(record, state.mappings);
        record["roomMappings"] = state.mappings.toJson();
        record["initialNameMatching"] = false;
    });
    co_await saving;
    // Nothing to publish, so no head can be lost: the package is released and false ends the loop
    // in passOverRooms().
    if (!pass.changed) {
        QCoro::Task<> releasing = package.release();
        co_await releasing;
        co_return false;
    }
    // Saving suspended this coroutine, and the user may have signed out or switched accounts
    // meanwhile.
    requireSameAccount(state);

    // Built before the overrides, because it reads pass.spaces, which is moved away below.
    QList<ViewerCapture> captures
        = viewerOvrikCapturesOfRooms(*package, request, state.mappings, pass.spaces, now);

    ViewerEditedPackageOverrides overrides;
    overrides.projectOverride = package->project.copyWith({ .name = projectName, .updatedAt = now });
    overrides.foldersOverride = std::move(pass.folders);
    overrides.spacesOverride = std::move(pass.spaces);
    overrides.capturesOverride = std::move(captures);
    // The writer's clock returns the fixed `now` by value, so it needs nothing from this frame
    // when it is called on the worker thread.
    const ViewerEditedPackageService writer([now] { return now; });
    QCoro::Task<std::shared_ptr<const ViewerCloudRevisionArtifact>> building
        = writer.create(package.get(), {}, projectId, std::move(overrides));
    OvrikReleaseGuard<ViewerCloudRevisionArtifact> artifact(co_await building);
    // An empty or oversized artifact ends the request here, before any upload.
    checkArtifactSize(artifact->byteLength);
    requireSameAccount(state);

    // A catch block may not contain co_await, so the conflict is noted in a flag and the releases
    // follow after the block. Other exceptions pass through and become the failure receipt in
    // handleRequest().
    bool lostToNewerHead = false;
    try {
        // Publishes against the head listed in state.project, with the request's project name in
        // place of the listed one.
        QCoro::Task<ViewerCloudBackup> publishing = m_cloud->publishPackage(artifact->byteLength, artifact->file,
            state.project->withProjectName(projectName), artifact->projectUpdatedAt, artifact->sha256);
        co_await publishing;
    } catch (const ViewerCloudHeadConflictException &) {
        lostToNewerHead = true;
    }
    // At most one package and one artifact exist at a time: both go before another attempt.
    QCoro::Task<> releasingArtifact = artifact.release();
    co_await releasingArtifact;
    QCoro::Task<> releasingPackage = package.release();
    co_await releasingPackage;
    co_return lostToNewerHead;
}

// Saves the outcome in the connection record, verifies the project, opens the room if wanted, and
// writes the success receipt last. A failure after the save changes the receipt, not the saved
// record.
QCoro::Task<> ViewerOvrikBridgeService::finish(RequestState &state)
{
    const ViewerOvrikRequest &request = state.envelope.request;
    requireSameAccount(state);
    QCoro::Task<> saving = changeRecord(state, [&state, &request](Json &record) {
        state.mappings = mergedMappings(record, state.mappings);
        record["roomMappings"] = state.mappings.toJson();
        // A newer snapshot that another viewer finished meanwhile stays.
        if (const std::optional<Timestamp> last = ovrik_records::lastSnapshotOf(record);
            !last || !(state.envelope.snapshotAt < *last)) {
            // Reached when no time is stored or the request's is not older. With 10:00 stored, a
            // snapshot of 09:00 leaves it alone, and one of 10:00 or 11:00 is written.
            record["lastSnapshotAt"] = state.envelope.snapshotAt.toIso8601Utc().toStdString();
        }
        // A request completed again keeps its place; the oldest entries go first.
        state.completed = ovrik_records::completedOf(record);
        state.completed[request.requestId().toStdString()] = state.envelope.sha256.toStdString();
        // ordered_json keeps insertion order, so begin() is the oldest entry. With 64 ids stored,
        // a new one makes 65 and one is erased.
        while (state.completed.size() > kMaxCompletedRequests)
            state.completed.erase(state.completed.begin());
        record["completed"] = state.completed;
    });
    co_await saving;

    // The project is looked up afresh, so that success is reported only for one the account still
    // owns, and openRoom gets its current entry.
    QCoro::Task<QList<ViewerCloudProject>> listing = listProjects(state);
    state.projects = co_await listing;
    state.project = ownProject(state, state.projectId);
    if (!state.project)
        throw ovrik_failures::projectNotVerifiable();
    requireSameAccount(state);

    const bool connecting = request.action() == u"connect";
    // A background launch has no visible window, so its connect gets the receipt without opening a
    // room.
    if (connecting && !state.background) {
        if (!m_callbacks.openRoom)
            throw ovrik_failures::pageBlocked();
        // The last field, the shared project, stays empty: this is the account's own project.
        QCoro::Task<> opening
            = m_callbacks.openRoom(ViewerOvrikBridgeResult { request, state.project, state.mappings, {} });
        co_await opening;
        requireSameAccount(state);
    }

    Json mappings = Json::array();
    // The receipt names the mappings of this request's rooms, while the record may hold more.
    for (const ViewerOvrikRoomMapping &mapping : state.mappings.entriesOf(request.rooms())) {
        mappings.push_back(Json { { "sourceRoomId", mapping.sourceRoomId.toStdString() },
            { "zorvelSpaceId", mapping.zorvelSpaceId.toStdString() } });
    }
    // changeRecord() has set state.record to the record's place in the list as written, so the
    // index fits state.records here.
    const Json &record = state.records.at(state.record);
    Json fields { { "status", connecting ? "connected" : "synced" }, { "connectionId", record.at("connectionId") },
        { "zorvelProjectId", state.projectId.toStdString() }, { "roomMappings", std::move(mappings) },
        { "message", "Projekt in prostori so usklajeni z Zorvel Cloud." } };
    QCoro::Task<> writing = answer(state, std::move(fields));
    co_await writing;
}
