// The open action: one room of the account's own linked project, or of a project a team shares with
// the user, shown in the viewer without changing anything in the cloud.

#include "src/ovrik/viewer_ovrik_bridge_service.h"

#include "cloud/viewer_cloud_service.h"
#include "contract/model_errors.h"
#include "src/ovrik/ovrik_connection_records.h"
#include "src/ovrik/ovrik_release_guard.h"
#include "src/ovrik/viewer_ovrik_bridge_failures.h"
#include "src/package/package_reader.h"
#include "src/teams/viewer_cloud_teams.h"
#include "src/teams/viewer_team_gateways.h"
#include "src/teams/viewer_team_service.h"

namespace {

// Holds an opened shared project until it is released: release() awaits its dispose(); a holder
// left without release starts the dispose as it goes.
class OpenedSharedProjectGuard
{
public:
    explicit OpenedSharedProjectGuard(std::shared_ptr<ViewerTeamOpenedProject> held)
        : m_held(std::move(held))
    {
    }
    // Two holders of one project would each dispose it, so the guard cannot be copied.
    OpenedSharedProjectGuard(const OpenedSharedProjectGuard &) = delete;
    OpenedSharedProjectGuard &operator=(const OpenedSharedProjectGuard &) = delete;
    // A destructor cannot await, so the dispose is started and its task dropped. This is the way
    // out when an exception leaves openReadOnly.
    ~OpenedSharedProjectGuard()
    {
        if (m_held) {
            [[maybe_unused]] QCoro::Task<> releasing = disposeOf(std::exchange(m_held, nullptr));
        }
    }

    // Must not be used after release(), which leaves the pointer null.
    const ViewerTeamOpenedProject *operator->() const { return m_held.get(); }

    QCoro::Task<> release()
    {
        // Emptying the member before the await makes a second release() do nothing and keeps the
        // destructor from disposing again.
        if (std::shared_ptr<ViewerTeamOpenedProject> held = std::exchange(m_held, nullptr)) {
            QCoro::Task<> disposing = disposeOf(std::move(held));
            co_await disposing;
        }
    }

private:
    // Static and with the pointer by value: the coroutine keeps its own share of the project and
    // does not touch the guard, which may be gone before the dispose ends.
    static QCoro::Task<> disposeOf(std::shared_ptr<ViewerTeamOpenedProject> held)
    {
        QCoro::Task<> disposing = held->dispose();
        co_await disposing;
    }

    std::shared_ptr<ViewerTeamOpenedProject> m_held;
};

// An absent member or one of another kind counts as unequal and does not throw, so a damaged
// record is passed over in a search.
bool textEquals(const nlohmann::ordered_json &record, const char *key, const QString &value)
{
    const std::optional<QString> text = ovrik_records::textOf(record, key);
    return text && *text == value;
}

} // namespace

// Called again after awaits, since the user may sign out or switch accounts, or the service may
// close, while a task is under way. Closing is tested first and reported as an interruption; being
// signed out counts as a changed account.
void ViewerOvrikBridgeService::requireSameAccountWhileOpening(const RequestState &state) const
{
    if (m_closed)
        throw ovrik_failures::interrupted();
    const std::optional<ViewerCloudAccount> current = m_cloud ? m_cloud->account() : std::nullopt;
    if (!current || current->id != state.account.id)
        throw ovrik_failures::accountChangedWhileOpening();
}

// A gateway set on this object goes first. Otherwise the cloud object must really be a
// ViewerCloudService with teams; if not, the result is null and the caller has to test it.
ViewerTeamGateway *ViewerOvrikBridgeService::openingTeamGateway() const
{
    if (m_teamGateway)
        return m_teamGateway.get();
    // The cloud service's own, which lives as long as the service this object holds.
    if (const auto *cloud = dynamic_cast<const ViewerCloudService *>(m_cloud.get())) {
        if (ViewerCloudTeams *teams = ViewerCloudTeams::of(*cloud))
            return &teams->teamGateway();
    }
    return nullptr;
}

// Follows the same order as openingTeamGateway but is resolved apart from it, so one can be null
// while the other is not.
ViewerTeamDownloadGateway *ViewerOvrikBridgeService::openingDownloadGateway() const
{
    if (m_teamDownloadGateway)
        return m_teamDownloadGateway.get();
    if (const auto *cloud = dynamic_cast<const ViewerCloudService *>(m_cloud.get()))
        return ViewerCloudTeams::of(*cloud);
    return nullptr;
}

// Finds the project and the room's space, gets the package file, checks that the room is in it,
// shows it, and only then records the connection and answers. A failure before the page has opened
// the room therefore leaves the connection store as it was.
QCoro::Task<> ViewerOvrikBridgeService::openReadOnly(RequestState &state)
{
    const ViewerOvrikRequest &request = state.envelope.request;
    // A request that names the project brings its own room mappings, and the stored record is not
    // consulted for them. Otherwise both come from the record, which must then belong to the
    // signed-in account.
    const bool sharedForm = request.zorvelProjectId().has_value();
    if (!sharedForm && state.record >= 0
        && ovrik_records::requireText(state.records.at(state.record), "accountId") != state.account.id) {
        throw ovrik_failures::otherAccount();
    }

    QString projectId;
    ViewerOvrikRoomMappings mappings;
    if (sharedForm) {
        projectId = *request.zorvelProjectId();
        for (const ViewerOvrikRoomMapping &mapping : request.roomMappings())
            mappings.set(mapping.sourceRoomId, mapping.zorvelSpaceId);
    } else if (state.record >= 0) {
        projectId = ovrik_records::requireText(state.records.at(state.record), "zorvelProjectId");
        mappings = ovrik_records::roomMappingsOf(state.records.at(state.record));
    }
    if (projectId.isEmpty())
        throw ovrik_failures::noSharedConnection();
    // A request without a selected room is treated like a room without a mapping.
    const std::optional<QString> spaceId
        = request.selectedRoomId() ? mappings.value(*request.selectedRoomId()) : std::nullopt;
    if (!spaceId)
        throw ovrik_failures::roomNotLinked();

    QCoro::Task<QList<ViewerCloudProject>> listing = m_cloud->listProjects();
    state.projects = co_await listing;
    const std::optional<ViewerCloudProject> own = ownProject(state, projectId);
    requireSameAccountWhileOpening(state);

    std::optional<ViewerTeamSharedProject> sharedProject;
    std::optional<OpenedSharedProjectGuard> opened;
    QString file;
    // An own project is downloaded directly. Any other has to be found among the projects shared
    // by teams, and its opened form must be held for as long as its file is in use.
    if (own) {
        QCoro::Task<QString> downloading = m_cloud->downloadLatest(*own);
        file = co_await downloading;
    } else {
        ViewerTeamGateway *teams = openingTeamGateway();
        // The team gateway keeps an account of its own, which has to be the one this request
        // started with; otherwise the list would show another user's access.
        if (!teams || teams->currentAccountId() != std::optional<QString>(state.account.id))
            throw ovrik_failures::noProjectAccess();
        QCoro::Task<QList<ViewerTeamSharedProject>> sharing = teams->listSharedProjects();
        const QList<ViewerTeamSharedProject> shared = co_await sharing;
        QList<ViewerTeamSharedProject> matching;
        for (const ViewerTeamSharedProject &project : shared) {
            if (project.project.projectId == projectId)
                matching.append(project);
        }
        requireSameAccountWhileOpening(state);
        // Exactly one match is needed. If two teams share the project, size() is 2 and nothing
        // tells which access to use, so it is refused just like 0.
        if (matching.size() != 1)
            throw ovrik_failures::noUniqueAccess();
        sharedProject = matching.first();
        // A missing gateway at this point is a StateError and not a bridge failure: shared
        // projects could be listed but not downloaded.
        ViewerTeamDownloadGateway *download = openingDownloadGateway();
        if (!download)
            throw StateError(QStringLiteral("No gateway downloads shared projects."));
        QCoro::Task<std::shared_ptr<ViewerTeamOpenedProject>> downloading = download->openSharedProject(*sharedProject);
        opened.emplace(co_await downloading);
        file = (*opened)->file();
    }

    requireSameAccountWhileOpening(state);
    {
        const ZorvelViewerPackageReader reader;
        QCoro::Task<std::shared_ptr<const ViewerProjectPackage>> reading = reader.open(file);
        OvrikReleaseGuard<ViewerProjectPackage> package(co_await reading);
        // A package of another project fails at once; the spaces are searched only when the
        // project id agrees.
        bool hasRoom = package->project.id == projectId;
        if (hasRoom) {
            hasRoom = std::any_of(package->spaces.cbegin(), package->spaces.cend(),
                [&](const ZorvelSpace &space) { return space.id == *spaceId; });
        }
        // Released before the result is judged, so the package is disposed with an await in both
        // outcomes and is no longer held when the page opens the room.
        QCoro::Task<> releasing = package.release();
        co_await releasing;
        if (!hasRoom)
            throw ovrik_failures::roomNotInRevision();
    }

    requireSameAccountWhileOpening(state);
    // Tested this late because the project may have become busy during the download and the
    // reading.
    if (isProjectBusy(projectId))
        throw ovrik_failures::projectInUseByViewer();
    if (!m_callbacks.openRoom)
        throw ovrik_failures::pageBlocked();
    // `sharedProject` is empty for an own project and `own` is empty for a shared one, so exactly
    // one of the two is set.
    QCoro::Task<> opening = m_callbacks.openRoom(ViewerOvrikBridgeResult { request, own, mappings, sharedProject });
    co_await opening;
    requireSameAccountWhileOpening(state);
    // Held until the page has finished opening, then disposed. `opened` is empty for an own
    // project.
    if (opened) {
        QCoro::Task<> releasing = opened->release();
        co_await releasing;
    }

    // The record to keep: the account's own connection when it agrees, else a view-only one. Chosen
    // and changed in the store as it is now, under its lock.
    qsizetype kept = -1;
    ViewerOvrikRoomMappings merged;
    QCoro::Task<QList<Json>> saving = m_store->changeGrants([&](QList<Json> &records) {
        // Set again inside the change, so that the choice rests only on the records handed in
        // here.
        kept = -1;
        // A shared project does not use the connection search: for it only view-only records come
        // into question.
        const qsizetype matching = own ? ovrik_records::findMatching(records, request) : -1;
        if (matching >= 0) {
            const Json &record = records.at(matching);
            const ViewerOvrikRoomMappings recorded = ovrik_records::roomMappingsOf(record);
            // Each mapping used for this opening must stand in the record with the same space. If
            // the request maps room "r1" to "s1" and the record has "s2" or nothing for it, the
            // own connection is left untouched and a view-only record is used.
            bool agrees = true;
            for (const ViewerOvrikRoomMapping &mapping : mappings.entries())
                agrees = agrees && recorded.value(mapping.sourceRoomId) == mapping.zorvelSpaceId;
            if (textEquals(record, "accountId", state.account.id) && textEquals(record, "zorvelProjectId", projectId)
                && !ovrik_records::isReadOnly(record) && agrees) {
                kept = matching;
            }
        }
        // Runs only while nothing is chosen and stops at the first match. The connection id is not
        // compared, so opening the same project again under another id reuses the record and does
        // not add a second one.
        for (qsizetype index = 0; kept < 0 && index < records.size(); ++index) {
            const Json &record = records.at(index);
            if (textEquals(record, "accountId", state.account.id)
                && textEquals(record, "companyId", request.companyId())
                && textEquals(record, "sourceProjectId", request.sourceProjectId())
                && textEquals(record, "zorvelProjectId", projectId) && ovrik_records::isReadOnly(record)) {
                kept = index;
            }
        }
        if (kept < 0) {
            // The new record needs the id, and throwing here leaves the change unfinished.
            if (!request.connectionId())
                throw StateError(QStringLiteral("An open request carries its connection id."));
            records.append(Json { { "connectionId", request.connectionId()->toStdString() },
                { "companyId", request.companyId().toStdString() },
                { "sourceProjectId", request.sourceProjectId().toStdString() },
                { "accountId", state.account.id.toStdString() }, { "zorvelProjectId", projectId.toStdString() },
                { "readOnly", true }, { "roomMappings", Json::object() } });
            kept = records.size() - 1;
        }
        // Starts from the mappings already in the record, so rooms opened earlier stay linked when
        // this opening brings only its own. For an own connection that agrees, the added mappings
        // are ones it already has.
        merged = ovrik_records::roomMappingsOf(records.at(kept));
        for (const ViewerOvrikRoomMapping &mapping : mappings.entries())
            merged.set(mapping.sourceRoomId, mapping.zorvelSpaceId);
        records[kept]["roomMappings"] = merged.toJson();
    });
    state.records = co_await saving;

    // `kept` counts in the list as it was saved, so it is valid for state.records only after the
    // assignment above.
    const Json &record = state.records.at(kept);
    Json receiptMappings = Json::array();
    // The store keeps all merged mappings, while the receipt is built from the entries for the
    // rooms of this request.
    for (const ViewerOvrikRoomMapping &mapping : merged.entriesOf(request.rooms())) {
        receiptMappings.push_back(Json { { "sourceRoomId", mapping.sourceRoomId.toStdString() },
            { "zorvelSpaceId", mapping.zorvelSpaceId.toStdString() } });
    }
    // The connection id and "readOnly" are taken from the kept record, not from the request: a
    // reused view-only record can carry an older id than the one the request sent.
    Json fields { { "status", "opened" }, { "connectionId", record.at("connectionId") },
        { "zorvelProjectId", projectId.toStdString() }, { "roomMappings", std::move(receiptMappings) },
        { "readOnly", ovrik_records::isReadOnly(record) },
        { "message", "Prostor je odprt za ogled v Zorvel Viewerju." } };
    QCoro::Task<> writing = answer(state, std::move(fields));
    co_await writing;
}
