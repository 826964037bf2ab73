/*
 * Drives the bridge service against the development cloud fixture, one request file at a time.
 * Each test initializes a store under the fixture's root, builds a bridge over it, writes a
 * request as JSON into the store's requests folder and awaits its handling. The outcome is then
 * read from several sides: the receipt beside the request, the store's grant records, the project
 * id passed to the open callback and, where a project is published, the revision in the cloud.
 * Since handling is awaited to its end, the checks that follow see finished effects.
 */
#include "src/ovrik/viewer_ovrik_bridge_service.h"
#include "src/package/package_reader.h"
#include "src/package/sha256_digest.h"
#include "src/teams/viewer_cloud_teams.h"
#include "tests/ovrik/ovrik_bridge_fixture.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"

namespace {

using ovrik_fixture::utf8;

// The ids are fixed because the expected names are built from them: the source id gives the
// project "ovrik-<source id>", and the room id gives the folder "ovrik-folder-<room id>" and the
// space "ovrik-<room id>".
const QString kBridgeRequestId = QStringLiteral("5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f");
const QString kBridgeSourceId = QStringLiteral("7a7a7a7a-1b1b-4c2c-9d3d-4e4e4e4e4e4e");
const QString kBridgeRoomId = QStringLiteral("3c3c3c3c-2d2d-4e4e-8f5f-606060606060");

// The list is taken by value so that the coroutine frame owns it. `offered` is a bare pointer, so
// the list it points to must outlive the task; the test below keeps it as a local while it awaits
// the handling.
QCoro::Task<std::optional<ViewerOvrikConnectionChoice>> chooseNewProject(
    QList<ViewerCloudProject> projects, QStringList *offered)
{
    for (const ViewerCloudProject &project : projects)
        offered->append(project.projectId);
    // An engaged choice that names no project, as opposed to an empty optional. The bridge answers
    // it by creating a project under an id derived from the source project.
    co_return ViewerOvrikConnectionChoice {};
}

// Keeps only the project id, in call order, so a test can tell how often and for which project the
// bridge asked for an open.
QCoro::Task<> noteOpened(ViewerOvrikBridgeResult result, QStringList *opened)
{
    opened->append(result.projectId());
    co_return;
}

// Adds nothing to the demo fixture and only gives these tests a suite of their own; the cloud
// service, server and demo account they use are set up by the base.
class OvrikBridgeDevCloudTest : public DevCloudDemoFixture
{
};

} // namespace

TEST_F(OvrikBridgeDevCloudTest, AConnectToANewProjectPublishesItsFirstRevision)
{
    // canonicalFilePath() gives an empty string for a path that does not exist, so the root folder
    // has to be there before the store is made.
    auto store = std::make_shared<ViewerOvrikBridgeStore>(QFileInfo(root.path()).canonicalFilePath());
    awaitBlocking(store->initialize());
    QStringList offered;
    ViewerOvrikBridgeService::Callbacks callbacks;
    callbacks.isProjectBusy = [](const QString &) { return false; };
    // The lambda is deliberately no coroutine: it forwards to a free function whose parameters
    // live in the coroutine frame. Captures of a coroutine lambda would live in the closure object
    // instead and could be gone after a suspension.
    callbacks.confirmConnection = [&offered](ViewerOvrikRequest, QList<ViewerCloudProject> projects) {
        return chooseNewProject(std::move(projects), &offered);
    };
    QStringList opened;
    callbacks.openRoom = [&opened](ViewerOvrikBridgeResult result) { return noteOpened(std::move(result), &opened); };
    // The callbacks hold references to `offered` and `opened`, which are declared earlier and so
    // are destroyed after this local bridge pointer.
    auto bridge = std::make_shared<ViewerOvrikBridgeService>(store, service, std::move(callbacks));

    // A connect carries no connectionId, because the connection comes into being only when this
    // request is handled.
    const Json request { { "schemaVersion", 1 }, { "requestId", utf8(kBridgeRequestId) }, { "action", "connect" },
        { "companyId", utf8(ovrik_fixture::kCompanyId) }, { "sourceProjectId", utf8(kBridgeSourceId) },
        { "projectName", "Vila Zupan" },
        { "rooms", Json::array({ Json { { "id", utf8(kBridgeRoomId) }, { "name", "Klet" }, { "sortOrder", 5 } } }) } };
    // The request id is also the file's stem: "<id>.json" is the request and "<id>.receipt.json"
    // the answer read further down.
    const QString path = store->requests() + u'/' + kBridgeRequestId + QStringLiteral(".json");
    ovrik_fixture::writeFile(path, ovrik_fixture::bytesOf(request));
    awaitBlocking(bridge->handle(path, false));

    // The demo account's existing project has to be among the offers even though the answer is a
    // new project.
    EXPECT_TRUE(offered.contains(kHouse));
    const QString projectId = QStringLiteral("ovrik-") + kBridgeSourceId;
    std::vector<Json> revisions;
    // The table also holds rows of other projects, so they are filtered by project id. A row
    // without that field reads as an empty string and is passed over instead of throwing.
    for (const Json &row : server->rows(QStringLiteral("zorvel_project_backups"))) {
        if (row.value("project_id", std::string()) == utf8(projectId))
            revisions.push_back(row);
    }
    // An assertion that stops the test, since front() on an empty vector is undefined.
    ASSERT_EQ(revisions.size(), 1u);
    const Json &revision = revisions.front();
    EXPECT_EQ(revision.value("user_id", std::string()), utf8(demo.userId));
    EXPECT_EQ(revision.value("project_name", std::string()), "Vila Zupan");
    // The object is looked up by the path its own row names and hashed again, which ties the
    // stored bytes to the recorded digest.
    const QByteArray bytes = server->objectBytes(QString::fromStdString(revision.value("storage_path", std::string())));
    EXPECT_EQ(Sha256Digest::ofBytes(bytes).toStdString(), revision.value("sha256", std::string()));

    // The revision is the project with its root folder and the room's folder and space.
    const QString copy = root.path() + QStringLiteral("/first.zorvel");
    // The reader opens a file, so the object's bytes go to disk first.
    ovrik_fixture::writeFile(copy, bytes);
    const auto package = ZorvelViewerPackageReader::openBlocking(copy);
    EXPECT_EQ(package->project.id, projectId);
    // The size check protects the index below, which also relies on the root folder coming first
    // and the room's folder second.
    ASSERT_EQ(package->folders.size(), 2);
    EXPECT_EQ(package->folders.at(1).id, QStringLiteral("ovrik-folder-") + kBridgeRoomId);
    ASSERT_EQ(package->spaces.size(), 1);
    EXPECT_EQ(package->spaces.first().id, QStringLiteral("ovrik-") + kBridgeRoomId);
    awaitBlocking(package->dispose());

    // The connection is recorded for the demo account; the pass over the rooms found nothing to change
    // (still one revision) and the project was opened.
    const QList<Json> records = awaitBlocking(store->grants());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().at("accountId"), utf8(demo.userId));
    EXPECT_EQ(records.first().at("zorvelProjectId"), utf8(projectId));
    const Json receipt = Json::parse(
        ovrik_fixture::readFile(store->requests() + u'/' + kBridgeRequestId + QStringLiteral(".receipt.json"))
            .toStdString());
    EXPECT_EQ(receipt.at("status"), "connected");
    EXPECT_EQ(receipt.at("zorvelProjectId"), utf8(projectId));
    EXPECT_EQ(opened, QStringList { projectId });
}

namespace {

// Chooses the existing demo project, so the connect links to it instead of creating one.
QCoro::Task<std::optional<ViewerOvrikConnectionChoice>> chooseHouse()
{
    co_return ViewerOvrikConnectionChoice { kHouse };
}

} // namespace

// Three requests for one room id pass through the same bridge, and their order matters: the
// connect stores the record whose connectionId the sync and the open then quote. The room is
// "Dnevna soba" at the connect and "Spalnica" afterwards.
TEST_F(OvrikBridgeDevCloudTest, AConnectLinksARoomByNameAndASyncRenamesIt)
{
    auto store = std::make_shared<ViewerOvrikBridgeStore>(QFileInfo(root.path()).canonicalFilePath());
    awaitBlocking(store->initialize());
    QStringList opened;
    ViewerOvrikBridgeService::Callbacks callbacks;
    callbacks.isProjectBusy = [](const QString &) { return false; };
    callbacks.confirmConnection = [](ViewerOvrikRequest, QList<ViewerCloudProject>) { return chooseHouse(); };
    callbacks.openRoom = [&opened](ViewerOvrikBridgeResult result) { return noteOpened(std::move(result), &opened); };
    auto bridge = std::make_shared<ViewerOvrikBridgeService>(store, service, std::move(callbacks));

    const QString connectId = QStringLiteral("5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e01");
    const QString syncId = QStringLiteral("5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e02");
    // Writes a request and returns its path, ready for handle(). The base fields suit a connect;
    // the other actions get their extra fields below.
    auto put = [&](const QString &requestId, const char *action, const char *roomName) {
        Json request { { "schemaVersion", 1 }, { "requestId", utf8(requestId) }, { "action", action },
            { "companyId", utf8(ovrik_fixture::kCompanyId) }, { "sourceProjectId", utf8(kBridgeSourceId) },
            { "projectName", "Hiša Novak" },
            { "rooms",
                Json::array({ Json { { "id", utf8(kBridgeRoomId) }, { "name", roomName }, { "sortOrder", 5 } } }) } };
        // Comparing with a std::string compares text; two char pointers would compare addresses.
        // The connectionId is read back from the store, so at least one record must exist by then,
        // as first() needs a list that is not empty.
        if (action != std::string("connect")) {
            const QList<Json> records = awaitBlocking(store->grants());
            request["connectionId"] = records.first().at("connectionId");
        }
        if (action == std::string("open"))
            request["selectedRoomId"] = utf8(kBridgeRoomId);
        const QString path = store->requests() + u'/' + requestId + QStringLiteral(".json");
        ovrik_fixture::writeFile(path, ovrik_fixture::bytesOf(request));
        return path;
    };
    // A receipt without a status yields an empty string, which matches none of the expected words.
    auto receiptStatus = [&](const QString &requestId) {
        return Json::parse(
            ovrik_fixture::readFile(store->requests() + u'/' + requestId + QStringLiteral(".receipt.json"))
                .toStdString())
            .value("status", std::string());
    };
    // Lists the projects anew on each call, so the package is the latest revision at that moment.
    // It is null when the project is not listed, which callers assert against. The last return
    // spells out its type because the lambda's return type is deduced and both returns must agree.
    auto head = [&] {
        const QList<ViewerCloudProject> projects = awaitBlocking(service->listProjects());
        for (const ViewerCloudProject &project : projects) {
            if (project.projectId == kHouse)
                return ZorvelViewerPackageReader::openBlocking(awaitBlocking(service->downloadLatest(project)));
        }
        return std::shared_ptr<const ViewerProjectPackage>();
    };

    awaitBlocking(bridge->handle(put(connectId, "connect", "Dnevna soba"), false));
    EXPECT_EQ(receiptStatus(connectId), "connected");
    EXPECT_EQ(opened, QStringList { kHouse });
    const QString folderId = QStringLiteral("ovrik-folder-") + kBridgeRoomId;
    // Kept outside the block so that the id seen after the connect can be compared with the one
    // after the sync.
    QString spaceId;
    {
        const auto package = head();
        ASSERT_TRUE(package);
        ASSERT_EQ(package->spaces.size(), 1);
        spaceId = package->spaces.first().id;
        // A space created by the bridge would be called "ovrik-<room id>", as in the first test;
        // another id shows that the project's existing space was taken over.
        EXPECT_FALSE(spaceId.startsWith(QStringLiteral("ovrik-"))); // linked by name
        EXPECT_EQ(package->spaces.first().folderId, folderId);
        for (const ViewerCapture &capture : package->captures)
            EXPECT_EQ(capture.capture.folderId, folderId);
        awaitBlocking(package->dispose());
    }

    awaitBlocking(bridge->handle(put(syncId, "sync", "Spalnica"), false));
    EXPECT_EQ(receiptStatus(syncId), "synced");
    const auto package = head();
    ASSERT_TRUE(package);
    ASSERT_EQ(package->spaces.size(), 1);
    // The same id under a new name means the space was renamed in place, not replaced.
    EXPECT_EQ(package->spaces.first().id, spaceId);
    EXPECT_EQ(package->spaces.first().name, QStringLiteral("Spalnica"));
    bool folderRenamed = false;
    for (const ZorvelFolder &folder : package->folders)
        folderRenamed = folderRenamed || (folder.id == folderId && folder.name == u"Spalnica");
    EXPECT_TRUE(folderRenamed);
    // Without this check the loop below would pass on an empty list without comparing anything.
    EXPECT_FALSE(package->captures.isEmpty());
    for (const ViewerCapture &capture : package->captures)
        EXPECT_EQ(capture.capture.roomName, QStringLiteral("Spalnica"));
    awaitBlocking(package->dispose());

    // An open of that room opens the project and keeps the connection's record.
    const QByteArray storeBefore = ovrik_fixture::readFile(store->folder() + QStringLiteral("/connections-v1.json"));
    const QString openId = QStringLiteral("5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e03");
    awaitBlocking(bridge->handle(put(openId, "open", "Spalnica"), false));
    EXPECT_EQ(receiptStatus(openId), "opened");
    // One entry from the connect and one from the open; the sync opens nothing. The extra
    // parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(opened, (QStringList { kHouse, kHouse }));
    EXPECT_EQ(ovrik_fixture::readFile(store->folder() + QStringLiteral("/connections-v1.json")), storeBefore);
}

// No confirmConnection is set, since the request itself names the project and no choice is needed.
// The store starts without records, so the one found at the end comes from this open.
TEST_F(OvrikBridgeDevCloudTest, AnOpenInTheSharedFormOfATeamsProjectMakesAViewOnlyRecord)
{
    // Declared before the bridge and therefore destroyed after it; the last check asks it which
    // shared projects are still open.
    ViewerCloudTeams teams(*service);
    auto store = std::make_shared<ViewerOvrikBridgeStore>(QFileInfo(root.path()).canonicalFilePath());
    awaitBlocking(store->initialize());
    QStringList opened;
    ViewerOvrikBridgeService::Callbacks callbacks;
    callbacks.isProjectBusy = [](const QString &) { return false; };
    callbacks.openRoom = [&opened](ViewerOvrikBridgeResult result) { return noteOpened(std::move(result), &opened); };
    auto bridge = std::make_shared<ViewerOvrikBridgeService>(store, service, std::move(callbacks));

    const QString shared = QStringLiteral("skupni-objekt");
    const QString openId = QStringLiteral("5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e04");
    const QString connectionId = QStringLiteral("5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e05");
    // The shared form adds zorvelProjectId and roomMappings to an open. With them the request
    // describes the whole link, here the room to "space-1", so no earlier connect is required on
    // this side.
    const Json request { { "schemaVersion", 1 }, { "requestId", utf8(openId) }, { "action", "open" },
        { "companyId", utf8(ovrik_fixture::kCompanyId) }, { "sourceProjectId", utf8(kBridgeSourceId) },
        { "connectionId", utf8(connectionId) }, { "projectName", "Skupni objekt" },
        { "rooms", Json::array({ Json { { "id", utf8(kBridgeRoomId) }, { "name", "Klet" }, { "sortOrder", 5 } } }) },
        { "selectedRoomId", utf8(kBridgeRoomId) }, { "zorvelProjectId", utf8(shared) },
        { "roomMappings",
            Json::array({ Json { { "sourceRoomId", utf8(kBridgeRoomId) }, { "zorvelSpaceId", "space-1" } } }) } };
    const QString path = store->requests() + u'/' + openId + QStringLiteral(".json");
    ovrik_fixture::writeFile(path, ovrik_fixture::bytesOf(request));
    awaitBlocking(bridge->handle(path, false));

    const Json receipt = Json::parse(
        ovrik_fixture::readFile(store->requests() + u'/' + openId + QStringLiteral(".receipt.json")).toStdString());
    EXPECT_EQ(receipt.value("status", std::string()), "opened") << receipt.dump();
    // The default is false, so a receipt that lacks the flag fails here too.
    EXPECT_EQ(receipt.value("readOnly", false), true);
    EXPECT_EQ(opened, QStringList { shared });
    const QList<Json> records = awaitBlocking(store->grants());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().at("readOnly"), true);
    EXPECT_EQ(records.first().at("zorvelProjectId"), utf8(shared));
    // The downloaded copy is gone.
    EXPECT_TRUE(teams.openedSharedProjects().empty());
}
