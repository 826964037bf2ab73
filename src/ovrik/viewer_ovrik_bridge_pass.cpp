// Connect and sync from the pass over the rooms on: bringing the cloud project's folders, spaces and
// captures into step with the rooms, publishing with retries against a moving head, and finishing.

#include "src/ovrik/viewer_ovrik_bridge_service.h"

#include "src/ovrik/ovrik_release_guard.h"
#include "src/ovrik/viewer_ovrik_bridge_failures.h"
#include "src/package/package_reader.h"
#include "src/package/viewer_edited_package_service.h"

#include <QHash>
#include <QSet>

namespace {

// Publish attempts of one pass: the first and two retries against a newer head.
constexpr int kPassAttempts = 3;
// Folders a project may hold, its root folder included.
constexpr qsizetype kMaxProjectFolders = 200;
// Completed request ids a connection remembers.
constexpr std::size_t kMaxCompletedRequests = 64;

QString passSpaceIdOf(const QString &roomId)
{
    return QStringLiteral("ovrik-") + roomId;
}

QString passFolderIdOf(const QString &roomId)
{
    return QStringLiteral("ovrik-folder-") + roomId;
}

} // namespace

QCoro::Task<> ViewerOvrikBridgeService::passOverRooms(RequestState &state)
{
    bool nameMatching = state.nameMatching;
    for (int attempt = 1;; ++attempt) {
        QCoro::Task<bool> attempting = passAttempt(state, nameMatching);
        const bool lostToNewerHead = co_await attempting;
        if (!lostToNewerHead)
            co_return;
        if (attempt == kPassAttempts)
            throw ovrik_failures::headConflict();
        QCoro::Task<QList<ViewerCloudProject>> listing = listProjects(state);
        state.projects = co_await listing;
        state.project = ownProject(state, state.projectId);
        if (!state.project)
            throw ovrik_failures::projectVanished();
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
    if (package->project.id != state.projectId)
        throw ovrik_failures::foreignPackage();

    const Timestamp now = m_clock();
    const QString &projectId = state.projectId;

    QList<ZorvelFolder> folders = package->folders;
    bool changed = package->project.name != projectName || state.project->projectName != projectName;
    for (ZorvelFolder &folder : folders) {
        if (folder.isProjectRoot && folder.name != projectName) {
            folder = folder.copyWith(projectName, now);
            changed = true;
        }
    }
    QList<ZorvelSpace> spaces = package->spaces;

    // Lookups, built once per attempt and kept up to date as the lists change.
    QHash<QString, qsizetype> folderIndex;
    for (qsizetype i = 0; i < folders.size(); ++i)
        folderIndex.insert(folders.at(i).id, i);
    QHash<QString, qsizetype> spaceIndex;
    QMultiHash<QString, qsizetype> spacesByName;
    for (qsizetype i = 0; i < spaces.size(); ++i) {
        if (!spaceIndex.contains(spaces.at(i).id))
            spaceIndex.insert(spaces.at(i).id, i);
        spacesByName.insert(spaces.at(i).name, i);
    }
    // Of the downloaded package: spaces per folder, and the folders that hold folders.
    QHash<QString, qsizetype> spacesInFolder;
    for (const ZorvelSpace &space : package->spaces)
        ++spacesInFolder[space.folderId];
    QSet<QString> parentFolders;
    for (const ZorvelFolder &folder : package->folders) {
        if (folder.parentFolderId)
            parentFolders.insert(*folder.parentFolderId);
    }
    QHash<QString, int> roomNameCount;
    for (const ViewerOvrikRoom &room : request.rooms())
        ++roomNameCount[room.name];
    QSet<QString> mappedSpaces;
    for (const ViewerOvrikRoomMapping &mapping : state.mappings.entries())
        mappedSpaces.insert(mapping.zorvelSpaceId);

    for (const ViewerOvrikRoom &room : request.rooms()) {
        std::optional<QString> spaceId = state.mappings.value(room.id);
        if (!spaceId && nameMatching && roomNameCount.value(room.name) == 1) {
            const QList<qsizetype> named = spacesByName.values(room.name);
            if (named.size() == 1 && !mappedSpaces.contains(spaces.at(named.first()).id))
                spaceId = spaces.at(named.first()).id;
        }
        if (!spaceId)
            spaceId = passSpaceIdOf(room.id);
        state.mappings.set(room.id, *spaceId);
        mappedSpaces.insert(*spaceId);

        const qsizetype spaceAt = spaceIndex.value(*spaceId, -1);
        const qsizetype folderAt = spaceAt >= 0 ? folderIndex.value(spaces.at(spaceAt).folderId, -1) : -1;
        const bool ownFolder = folderAt >= 0 && !folders.at(folderAt).isProjectRoot
            && spacesInFolder.value(folders.at(folderAt).id) == 1 && !parentFolders.contains(folders.at(folderAt).id);

        QString folderId;
        if (ownFolder) {
            const ZorvelFolder &folder = folders.at(folderAt);
            folderId = folder.id;
            if (folder.name != room.name || folder.sortOrder != room.sortOrder || folder.parentFolderId) {
                folders[folderAt] = ZorvelFolder { folder.id, projectId, room.name, std::nullopt, false, room.sortOrder,
                    folder.createdAt, now };
                changed = true;
            }
        } else {
            folderId = passFolderIdOf(room.id);
            if (folderIndex.contains(folderId))
                throw ovrik_failures::folderTaken();
            if (folders.size() >= kMaxProjectFolders)
                throw ovrik_failures::noRoomForFolders();
            folders.append(
                ZorvelFolder { folderId, projectId, room.name, std::nullopt, false, room.sortOrder, now, now });
            folderIndex.insert(folderId, folders.size() - 1);
            changed = true;
        }

        if (spaceAt >= 0) {
            const ZorvelSpace &space = spaces.at(spaceAt);
            if (space.name != room.name || space.folderId != folderId || space.sortOrder != room.sortOrder) {
                spacesByName.remove(space.name, spaceAt);
                spaces[spaceAt] = space.copyWith(folderId, now, { .name = room.name, .sortOrder = room.sortOrder });
                spacesByName.insert(room.name, spaceAt);
                changed = true;
            }
        } else {
            spaces.append(
                ZorvelSpace { *spaceId, projectId, folderId, room.name, QString(), {}, room.sortOrder, now, now });
            spaceIndex.insert(*spaceId, spaces.size() - 1);
            spacesByName.insert(room.name, spaces.size() - 1);
            changed = true;
        }
    }

    // The rooms' spaces stay recorded even when the publish below fails.
    {
        Json &record = state.records[state.record];
        record["roomMappings"] = state.mappings.toJson();
        record["initialNameMatching"] = false;
    }
    QCoro::Task<> saving = m_store->saveGrants(state.records);
    co_await saving;
    if (!changed) {
        QCoro::Task<> releasing = package.release();
        co_await releasing;
        co_return false;
    }
    requireSameAccount(state);

    QHash<QString, QString> roomNameOfSpace;
    for (const ViewerOvrikRoom &room : request.rooms())
        roomNameOfSpace.insert(*state.mappings.value(room.id), room.name);
    QHash<QString, QString> folderOfSpace;
    for (const ZorvelSpace &space : spaces)
        folderOfSpace.insert(space.id, space.folderId);
    QList<ViewerCapture> captures = package->captures;
    for (ViewerCapture &capture : captures) {
        if (!capture.capture.spaceId)
            continue;
        const auto roomName = roomNameOfSpace.constFind(*capture.capture.spaceId);
        if (roomName == roomNameOfSpace.cend())
            continue;
        const QString folderId = folderOfSpace.value(*capture.capture.spaceId);
        if (capture.capture.roomName != *roomName || capture.capture.folderId != folderId) {
            capture.capture
                = capture.capture.copyWith({ .folderId = folderId, .roomName = *roomName, .updatedAt = now });
        }
    }

    ViewerEditedPackageOverrides overrides;
    overrides.projectOverride = package->project.copyWith({ .name = projectName, .updatedAt = now });
    overrides.foldersOverride = std::move(folders);
    overrides.spacesOverride = std::move(spaces);
    overrides.capturesOverride = std::move(captures);
    const ViewerEditedPackageService writer([now] { return now; });
    QCoro::Task<std::shared_ptr<const ViewerCloudRevisionArtifact>> building
        = writer.create(package.get(), {}, projectId, std::move(overrides));
    OvrikReleaseGuard<ViewerCloudRevisionArtifact> artifact(co_await building);
    checkArtifactSize(artifact->byteLength);
    requireSameAccount(state);

    bool lostToNewerHead = false;
    try {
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

QCoro::Task<> ViewerOvrikBridgeService::finish(RequestState &state)
{
    const ViewerOvrikRequest &request = state.envelope.request;
    requireSameAccount(state);
    {
        Json &record = state.records[state.record];
        record["roomMappings"] = state.mappings.toJson();
        record["lastSnapshotAt"] = state.envelope.snapshotAt.toIso8601Utc().toStdString();
        // A request completed again keeps its place; the oldest entries go first.
        state.completed[request.requestId().toStdString()] = state.envelope.sha256.toStdString();
        while (state.completed.size() > kMaxCompletedRequests)
            state.completed.erase(state.completed.begin());
        record["completed"] = state.completed;
    }
    QCoro::Task<> saving = m_store->saveGrants(state.records);
    co_await saving;

    QCoro::Task<QList<ViewerCloudProject>> listing = listProjects(state);
    state.projects = co_await listing;
    state.project = ownProject(state, state.projectId);
    if (!state.project)
        throw ovrik_failures::projectNotVerifiable();
    requireSameAccount(state);

    const bool connecting = request.action() == u"connect";
    if (connecting && !state.background) {
        if (!m_callbacks.openRoom)
            throw ovrik_failures::pageBlocked();
        QCoro::Task<> opening
            = m_callbacks.openRoom(ViewerOvrikBridgeResult { request, state.project, state.mappings, {} });
        co_await opening;
        requireSameAccount(state);
    }

    Json mappings = Json::array();
    for (const ViewerOvrikRoomMapping &mapping : state.mappings.entriesOf(request.rooms())) {
        mappings.push_back(Json { { "sourceRoomId", mapping.sourceRoomId.toStdString() },
            { "zorvelSpaceId", mapping.zorvelSpaceId.toStdString() } });
    }
    const Json &record = state.records.at(state.record);
    Json fields { { "status", connecting ? "connected" : "synced" }, { "connectionId", record.at("connectionId") },
        { "zorvelProjectId", state.projectId.toStdString() }, { "roomMappings", std::move(mappings) },
        { "message", "Projekt in prostori so usklajeni z Zorvel Cloud." } };
    QCoro::Task<> writing = m_store->receipt(state.envelope, std::move(fields));
    co_await writing;
}
