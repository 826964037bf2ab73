/*
 * Turns folder, space and photo descriptions into a real package file that the fake gateway lists
 * and serves as the project's head. putHead writes that file and registers it under its digest; a
 * test then handles a request through the base fixture, and published() looks up the last publish
 * call's digest in the same map to read the result back. moveHeadOnDownload replaces the gateway's
 * download answer, so that the head changes while a request is under way.
 */
#pragma once

// The bridge service over a fake gateway whose linked project "hisa-novak" has a head package of a
// structure the test gives; published revisions are downloadable.

#include "src/package/package_reader.h"
#include "src/package/sha256_digest.h"
#include "src/package/viewer_edited_package_service.h"
#include "tests/ovrik/ovrik_service_fixture.h"
#include "tests/support/jpeg_photo_fixture.h"
#include "tests/support/package_fixture_builder.h"

namespace ovrik_pass_fixture {

using namespace ovrik_service_fixture;

// Earlier than the service's clock kNow, so a time taken from that clock differs from one the head
// came with.
inline const Timestamp kBuilt = Timestamp::parseIso8601(u"2025-01-02T03:04:05.000Z").value();

inline ZorvelFolder passFolder(const QString &id, const QString &name, qint64 sortOrder,
    std::optional<QString> parent = std::nullopt, bool root = false)
{
    return ZorvelFolder { id, kLinkedProjectId, name, std::move(parent), root, sortOrder, kBuilt, kBuilt };
}

inline ZorvelSpace passSpace(const QString &id, const QString &folderId, const QString &name, qint64 sortOrder)
{
    // The note and the tag have no counterpart in a request's rooms, which carry only an id, a
    // name and a sort order.
    return ZorvelSpace { id, kLinkedProjectId, folderId, name, QStringLiteral("opombe"), { QStringLiteral("oznaka") },
        sortOrder, kBuilt, kBuilt };
}

inline ZorvelFolder rootFolder(const QString &name = QStringLiteral("Hiša Novak"))
{
    return passFolder(QStringLiteral("root"), name, 0, std::nullopt, true);
}

// A request of the action with the given rooms (id, name, sortOrder).
inline Json requestWithRooms(const char *action, const QList<std::tuple<QString, const char *, int>> &rooms,
    const QString &requestId = kRequestId)
{
    // Compared as std::string, since == on two char pointers would compare addresses. Any action
    // other than "connect" gives a sync request, which carries a connection id.
    Json value = action == std::string("connect") ? connectRequest(requestId) : syncRequest(requestId);
    Json list = Json::array();
    for (const auto &[id, name, sortOrder] : rooms)
        list.push_back(room(id, name, sortOrder));
    // Replaces the three standard rooms; an empty list gives a request without rooms.
    value["rooms"] = std::move(list);
    return value;
}

// The defaults equal the kitchen entry of the standard request, so a test states only what
// differs.
inline Json kitchenSync(const char *name = "Kuhinja", int sortOrder = 20, const QString &requestId = kRequestId)
{
    return requestWithRooms("sync", { { kKitchenId, name, sortOrder } }, requestId);
}

inline Json linkedTo(const QList<std::pair<QString, QString>> &mappings)
{
    Json record = connection();
    // A room given twice keeps the last space, since the second assignment overwrites the first.
    for (const auto &[roomId, spaceId] : mappings)
        record["roomMappings"][utf8(roomId)] = utf8(spaceId);
    return record;
}

// The linked project "hisa-novak" in the fake library, its head a package of the given structure;
// published revisions are downloadable.
class OvrikPassTest : public OvrikServiceTest
{
protected:
    struct Photo
    {
        QString spaceId;
        QString roomName;
    };

    // Writes the head: the folders and spaces given, one photo per entry of `photos` in its space.
    void putHead(const QList<ZorvelFolder> &folders, const QList<ZorvelSpace> &spaces, const QList<Photo> &photos = {},
        const QString &projectId = kLinkedProjectId, const QString &projectName = QStringLiteral("Hiša Novak"))
    {
        // The base package supplies the photo files, one per entry of `photos`. The folders,
        // spaces and photo placement are laid over it below by writing an edited package.
        const QString base = fixtures::writeProjectPackage(heads.path(), QStringLiteral("base.zorvel"), projectId,
            projectName, fixtures::colouredJpegPhotos(int(photos.size()), QStringLiteral("photo-")));
        const auto opened = ZorvelViewerPackageReader::openBlocking(base);
        ViewerEditedPackageOverrides overrides;
        // Every record of the package belongs to its project.
        QList<ZorvelFolder> ownFolders = folders;
        for (ZorvelFolder &folder : ownFolders)
            folder.projectId = projectId;
        QList<ZorvelSpace> ownSpaces = spaces;
        for (ZorvelSpace &space : ownSpaces)
            space.projectId = projectId;
        overrides.foldersOverride = ownFolders;
        overrides.spacesOverride = ownSpaces;
        QList<ViewerCapture> captures = opened->captures;
        // Captures and `photos` are matched by position, so the base must not hold more captures
        // than there are entries.
        for (qsizetype index = 0; index < captures.size(); ++index) {
            ZorvelCapture &capture = captures[index].capture;
            capture.spaceId = photos.at(index).spaceId;
            capture.roomName = photos.at(index).roomName;
            // The folder follows from the space. A photo whose space is not among those given
            // keeps the folder id of the base package.
            for (const ZorvelSpace &space : spaces) {
                if (space.id == photos.at(index).spaceId)
                    capture.folderId = space.folderId;
            }
        }
        overrides.capturesOverride = captures;
        const ViewerEditedPackageService writer([] { return kBuilt; });
        const auto artifact = writer.createBlocking(*opened, {}, projectId, overrides);
        // The number keeps a second head in the same test from meeting the first file, as
        // QFile::copy does not overwrite. The copy is taken before the artifact is disposed of.
        headFile = heads.path() + QStringLiteral("/head-%1.zorvel").arg(++headCount);
        EXPECT_TRUE(QFile::copy(artifact->file, headFile));
        awaitBlocking(artifact->dispose());
        awaitBlocking(opened->dispose());

        // The listing keeps kLinkedProjectId and its name whatever project id and name the package
        // itself was given.
        ViewerCloudProject project
            = ovrik_service_fixture::cloudProject(kLinkedProjectId, QStringLiteral("Hiša Novak"));
        // The digest is taken from the copied file and must be set before `latest` goes into the
        // revisions, which hold a copy of it.
        project.latest.sha256 = Sha256Digest::ofBytes(ovrik_fixture::readFile(headFile));
        project.revisions = { project.latest };
        // Replaces the whole library, while files registered for earlier heads stay in
        // publishedFiles.
        cloud->library.projects = { project };
        cloud->publishedFiles.insert(project.latest.sha256, headFile);
    }

    // The package of the last publish.
    std::shared_ptr<const ViewerProjectPackage> published()
    {
        // Needs at least one publish call, since last() must not be used on an empty list.
        const QString file = cloud->publishedFiles.value(cloud->publishCalls.last()->sha256);
        return ZorvelViewerPackageReader::openBlocking(file);
    }

    // A download that lets another device publish first, the first `times` times.
    void moveHeadOnDownload(int times, bool thenArchive = false)
    {
        // The lambda is not a coroutine itself. It passes its captures by value to movingHead,
        // whose frame keeps them across suspension.
        cloud->onDownloadBackup = [this, times, thenArchive](ViewerCloudBackup revision) {
            return movingHead(std::move(revision), times, thenArchive);
        };
    }
    QCoro::Task<QString> movingHead(ViewerCloudBackup revision, int times, bool thenArchive)
    {
        QString file = cloud->publishedFiles.value(revision.sha256);
        // With `times` = 1, one recorded download moves the head and two do not.
        if (cloud->downloads.size() <= times) {
            ViewerCloudBackup moved = revision;
            moved.id = revision.projectId + QStringLiteral("-other-%1").arg(cloud->downloads.size());
            // An invented digest of 64 equal digits, such as all "1" when one download is
            // recorded. The same file is registered under it, so the new head differs in id and
            // digest but not in content.
            moved.sha256 = QString(64, QLatin1Char('0' + char(cloud->downloads.size())));
            cloud->publishedFiles.insert(moved.sha256, file);
            cloud->commitRevision(moved);
            if (thenArchive) {
                // Archiving comes after the commit and empties the list of live projects.
                cloud->library.archivedProjects = cloud->library.projects;
                cloud->library.projects.clear();
            }
        }
        // The file is that of the revision asked for, so the download succeeds although the head
        // may have moved on.
        co_return file;
    }

    QTemporaryDir heads;
    QString headFile;
    int headCount = 0;
};

} // namespace ovrik_pass_fixture
