/*
 * Sends connect requests through the bridge service and judges them by the receipt, the stored
 * connection and the calls the fake gateway saw. A first connect asks the dialog; its answer names
 * one of the account's projects or, left empty, asks for a new one. The connection is stored
 * before a new project is created, then the library is listed again and the pass over the rooms
 * runs. The tests end that path at different points and check what stays stored, because a
 * repeated connect continues from the stored record.
 */
#include "tests/ovrik/ovrik_service_fixture.h"

#include "src/errors/viewer_failures.h"
#include "src/ovrik/ovrik_identifiers.h"
#include "src/ovrik/viewer_ovrik_bridge_failures.h"
#include "src/package/package_reader.h"
#include "src/package/sha256_digest.h"

using namespace ovrik_service_fixture;

namespace {

const QString kAccountChanged = pending("account_mismatch", u"Račun Zorvel se je spremenil. Povezavo ponovno preveri.");
// The same answer serves a project missing from the listing and one that belongs to another
// account.
const QString kNotVerifiable = pending("project_unavailable", u"Povezanega projekta ni mogoče preveriti.");

QStringList projectIds(const QList<ViewerCloudProject> &projects)
{
    QStringList ids;
    for (const ViewerCloudProject &project : projects)
        ids.append(project.projectId);
    return ids;
}

// A connect request for `count` rooms named "Prostor <n>", sorted backwards.
Json connectWithRooms(int count)
{
    Json value = connectRequest();
    Json rooms = Json::array();
    // Room 1 gets sort order 999 and room 199 gets 801, so the order in the request and the sort
    // order run against each other.
    for (int index = 1; index <= count; ++index)
        rooms.push_back(room(numberedUuid(index), ("Prostor " + std::to_string(index)).c_str(), 1000 - index));
    value["rooms"] = std::move(rooms);
    return value;
}

} // namespace

TEST_F(OvrikServiceTest, TheDialogOffersTheAccountsOwnProjectsAndADismissalStoresNothing)
{
    // The middle project belongs to another account. The dialog must get the other two, still in
    // listing order.
    cloud->library.projects = { cloudProject(QStringLiteral("atelje"), QStringLiteral("Atelje")),
        cloudProject(QStringLiteral("tuji"), QStringLiteral("Tuji"), kOtherAccountId),
        cloudProject(kLinkedProjectId, QStringLiteral("Hiša")) };
    // An empty optional is a dismissal, whereas a Choice without a project id asks for a new
    // project.
    dialog = [](const QList<ViewerCloudProject> &) { return std::optional<Choice>(); };

    EXPECT_EQ(handle(connectRequest()), pending("cancelled", u"Povezava projekta ni bila potrjena."));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(projectIds(dialogs.first()), (QStringList { QStringLiteral("atelje"), kLinkedProjectId }));
    // The store file is not created at all, not even with an empty list.
    EXPECT_FALSE(QFileInfo::exists(storeFile()));
    EXPECT_TRUE(cloud->createCalls.isEmpty());
}

TEST_F(OvrikServiceTest, AnAccountSwitchWhileTheDialogIsOpenStoresNothing)
{
    // The switch happens while the service waits for the answer. The answer itself is a valid
    // confirmation, so only the changed account can end the request.
    dialog = [this](const QList<ViewerCloudProject> &) {
        cloud->setAccount(account(kOtherAccountId));
        return std::optional<Choice>(Choice {});
    };
    EXPECT_EQ(handle(connectRequest()), kAccountChanged);

    // Signing out counts the same.
    dialog = [this](const QList<ViewerCloudProject> &) {
        cloud->setAccount(std::nullopt);
        return std::optional<Choice>(Choice {});
    };
    // The first half left the other account signed in, so the original one must return before the
    // second request.
    cloud->setAccount(account(kAccountId));
    EXPECT_EQ(handle(connectRequest(kOtherRequestId)), kAccountChanged);
    EXPECT_FALSE(QFileInfo::exists(storeFile()));
    EXPECT_TRUE(cloud->createCalls.isEmpty());
}

TEST_F(OvrikServiceTest, AChosenProjectMustBeOneOfTheAccountsOwn)
{
    cloud->library.projects = { cloudProject(QStringLiteral("tuji"), QStringLiteral("Tuji"), kOtherAccountId) };
    // "tuji" is in the listing but has another owner, "neznan" is not listed at all. Both get the
    // same refusal.
    for (const QString &chosen : { QStringLiteral("tuji"), QStringLiteral("neznan") }) {
        SCOPED_TRACE(chosen.toStdString());
        dialog = [chosen](const QList<ViewerCloudProject> &) { return std::optional<Choice>(Choice { chosen }); };
        EXPECT_EQ(
            handle(connectRequest()), pending("access_denied", u"Izbrani projekt ne pripada prijavljenemu računu."));
        EXPECT_FALSE(QFileInfo::exists(storeFile()));
    }
}

TEST_F(OvrikServiceTest, APageThatCannotShowTheDialogAnswersBusy)
{
    makeService();
    ViewerOvrikBridgeService::Callbacks callbacks;
    callbacks.confirmConnection
        = [](ViewerOvrikRequest, QList<ViewerCloudProject>) -> QCoro::Task<std::optional<ViewerOvrikConnectionChoice>> {
        // The co_return after the throw makes this lambda a coroutine, so the exception surfaces
        // when the task is awaited and not at the call.
        throw ovrik_failures::pageBlocked();
        co_return std::nullopt;
    };
    // Set here so that handle() uses this service and does not make one with the recording
    // callbacks.
    service = std::make_shared<ViewerOvrikBridgeService>(store, cloud, std::move(callbacks));
    EXPECT_EQ(handle(connectRequest()),
        pending("busy", u"Najprej zaključi odprto okno Viewerja, nato poskusi znova v Ovriku."));
    EXPECT_FALSE(QFileInfo::exists(storeFile()));
}

TEST_F(OvrikServiceTest, ChoosingAnExistingProjectRecordsTheConnectionWithNameMatching)
{
    cloud->library.projects = { cloudProject(kLinkedProjectId, QStringLiteral("Hiša")) };
    dialog = [](const QList<ViewerCloudProject> &) { return std::optional<Choice>(Choice { kLinkedProjectId }); };

    // Nothing needs creating: the request goes on to the pass over the rooms, whose download has no
    // file here and ends the request as a cloud failure.
    EXPECT_EQ(handle(connectRequest()), kCloudUnavailable);
    EXPECT_TRUE(cloud->createCalls.isEmpty());
    const QList<Json> stored = records();
    ASSERT_EQ(stored.size(), 1);
    const Json &record = stored.first();
    EXPECT_TRUE(isOvrikUuid(QString::fromStdString(record.at("connectionId").get<std::string>())));
    Json expected = connection(kAccountId, kLinkedProjectId);
    // The connection id is random, so it is copied over before comparing. The comparison is on the
    // JSON text of an ordered type, so the order of the keys counts as well.
    expected["connectionId"] = record.at("connectionId");
    // Only a connection to a project that already existed starts with name matching; the test for
    // a new project expects false.
    expected["initialNameMatching"] = true;
    EXPECT_EQ(record.dump(), expected.dump());
    // The page is asked about the chosen project, and just once for this request.
    EXPECT_EQ(busyQuestions, QStringList { kLinkedProjectId });

    // A repeated connect finds the connection and asks no more.
    EXPECT_EQ(handle(connectRequest(kOtherRequestId)), kCloudUnavailable);
    EXPECT_EQ(dialogs.size(), 1);
    EXPECT_EQ(records().size(), 1);
}

TEST_F(OvrikServiceTest, ConnectingToANewProjectRecordsItFirstAndCreatesItsFirstRevision)
{
    // Lets a created project appear in the fake library, where the listing after the create must
    // find it.
    acceptCreates();
    EXPECT_EQ(handle(connectRequest()), kConnected);

    // The record was stored before the create call, without name matching.
    ASSERT_EQ(cloud->createCalls.size(), 1);
    // This copy of the store was taken inside the create call. Reading the file afterwards could
    // not show which of the two came first.
    const Json atCreate = Json::parse(storeAtCreate.toStdString());
    ASSERT_EQ(atCreate.at("connections").size(), 1u);
    const Json &record = atCreate.at("connections").at(0);
    Json expected = connection(kAccountId, kNewProjectId);
    expected["connectionId"] = record.at("connectionId");
    EXPECT_EQ(record.dump(), expected.dump());
    EXPECT_TRUE(isOvrikUuid(QString::fromStdString(record.at("connectionId").get<std::string>())));

    const FakeCloudGateway::CreateCall &call = cloud->createCalls.first();
    EXPECT_EQ(call.projectId, kNewProjectId);
    EXPECT_EQ(call.projectName, QStringLiteral("Hiša Novak"));
    // The update time comes from the clock given to the service.
    EXPECT_EQ(call.projectUpdatedAt, kNow);
    // Read from the fixture's copy, because the built file is gone by now.
    const QByteArray bytes = readFile(createdCopy);
    EXPECT_EQ(call.byteLength, bytes.size());
    EXPECT_EQ(call.sha256, Sha256Digest::ofBytes(bytes));
    // The built file is released once the project is created.
    EXPECT_FALSE(QFileInfo::exists(call.file));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(call.file).path()));
    // Listed again after the create, to find the new project, and once more when finishing.
    EXPECT_EQ(cloud->libraryLoads, 3);

    const auto package = ZorvelViewerPackageReader::openBlocking(createdCopy);
    EXPECT_EQ(package->project.id, kNewProjectId);
    EXPECT_EQ(package->project.name, QStringLiteral("Hiša Novak"));
    // One root folder plus one folder for each of the three rooms.
    ASSERT_EQ(package->folders.size(), 4);
    const ZorvelFolder &rootFolder = package->folders.first();
    EXPECT_TRUE(rootFolder.isProjectRoot);
    EXPECT_EQ(rootFolder.name, QStringLiteral("Hiša Novak"));
    // Listed in the order of the request, not by sort order: the kitchen with 20 stands before the
    // hall with 10. The package must keep that order and carry the sort order as a plain value.
    const struct
    {
        QString roomId;
        QString name;
        qint64 sortOrder;
    } rooms[] = { { kKitchenId, QStringLiteral("Kuhinja"), 20 }, { kHallId, QStringLiteral("Hodnik"), 10 },
        { kLivingRoomId, QStringLiteral("Dnevna soba"), 30 } };
    ASSERT_EQ(package->spaces.size(), 3);
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        // The offset skips the root folder at index 0.
        const ZorvelFolder &folder = package->folders.at(index + 1);
        EXPECT_EQ(folder.id, QStringLiteral("ovrik-folder-") + rooms[index].roomId);
        EXPECT_EQ(folder.name, rooms[index].name);
        EXPECT_EQ(folder.sortOrder, rooms[index].sortOrder);
        // A room's folder names no parent, although the package has a root folder.
        EXPECT_FALSE(folder.parentFolderId.has_value());
        EXPECT_FALSE(folder.isProjectRoot);
        const ZorvelSpace &space = package->spaces.at(index);
        EXPECT_EQ(space.id, QStringLiteral("ovrik-") + rooms[index].roomId);
        EXPECT_EQ(space.folderId, folder.id);
        EXPECT_EQ(space.name, rooms[index].name);
        EXPECT_EQ(space.sortOrder, rooms[index].sortOrder);
    }
    EXPECT_TRUE(package->captures.isEmpty());
    awaitBlocking(package->dispose());

    // The pass found the new project as the rooms want it: nothing published. The record now holds
    // the rooms' spaces and the completed request; the visible connect opened the project.
    EXPECT_TRUE(cloud->publishCalls.isEmpty());
    const QList<Json> stored = records();
    ASSERT_EQ(stored.size(), 1);
    // Each room id maps to a space id made of "ovrik-" and that room id.
    for (const auto &entry : rooms)
        EXPECT_EQ(
            stored.first().at("roomMappings").at(utf8(entry.roomId)), utf8(QStringLiteral("ovrik-") + entry.roomId));
    EXPECT_EQ(stored.first().at("completed").size(), 1u);
    EXPECT_EQ(opened, QStringList { kNewProjectId });
}

TEST_F(OvrikServiceTest, ANewProjectTakesAtMost199Rooms)
{
    acceptCreates();
    // 199 rooms and the root folder make exactly the 200 folders allowed.
    EXPECT_EQ(handle(connectWithRooms(199)), kConnected);
    EXPECT_TRUE(cloud->publishCalls.isEmpty());
    ASSERT_EQ(cloud->createCalls.size(), 1);
    const auto package = ZorvelViewerPackageReader::openBlocking(createdCopy);
    EXPECT_EQ(package->folders.size(), 200);
    EXPECT_EQ(package->spaces.size(), 199);
    EXPECT_EQ(package->folders.last().id, QStringLiteral("ovrik-folder-") + numberedUuid(199));
    // The last room's sort order is 1000 - 199 = 801.
    EXPECT_EQ(package->folders.last().sortOrder, 801);
    awaitBlocking(package->dispose());

    // Without the stored connection and the created project, the second connect starts from the
    // beginning like the first.
    QFile::remove(storeFile());
    cloud->library.projects.clear();
    EXPECT_EQ(handle(connectWithRooms(200)),
        error("folder_limit",
            u"Projekt Zorvel lahko vsebuje največ 200 map, vključno s korensko mapo. Zmanjšaj število prostorov za "
            u"povezavo."));
    // Still the one call of the first half: the 200 rooms were refused before the gateway was
    // asked.
    EXPECT_EQ(cloud->createCalls.size(), 1);
    // The connection itself stays recorded.
    EXPECT_EQ(records().size(), 1);
}

TEST_F(OvrikServiceTest, AHeadConflictOnCreateIsSwallowedAndTheNextListingDecides)
{
    acceptCreates();
    const ViewerCloudProject other = cloudProject(kNewProjectId, QStringLiteral("Hiša Novak"), kOtherAccountId);
    struct Case
    {
        const char *name;
        QList<ViewerCloudProject> listedAfter;
        QString expected;
    };
    const std::vector<Case> cases {
        // Another device created it meanwhile: the request goes on with it (to a download without a file).
        { "listed", { cloudProject(kNewProjectId, QStringLiteral("Hiša Novak")) }, kCloudUnavailable },
        { "absent", {}, kNotVerifiable },
        { "another owner's", { other }, kNotVerifiable },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a connection, a project or an earlier create call, so the
        // counts below belong to that case alone.
        QFile::remove(storeFile());
        cloud->library.projects.clear();
        cloud->createCalls.clear();
        // The callback outlives this turn of the loop, so it captures its own copy of the list.
        const QList<ViewerCloudProject> listedAfter = c.listedAfter;
        // The exception leaves the fake before it would add the project itself, so the next
        // listing shows exactly what the case prescribes.
        onCreate = [this, listedAfter](const FakeCloudGateway::CreateCall &) {
            cloud->library.projects = listedAfter;
            throw ViewerCloudHeadConflictException();
        };
        EXPECT_EQ(handle(connectRequest()), c.expected);
        ASSERT_EQ(cloud->createCalls.size(), 1);
        // The built package is released although the create did not succeed.
        EXPECT_FALSE(QFileInfo::exists(cloud->createCalls.first().file));
        // The connection is kept in all three cases, also where the request ends without a usable
        // project.
        EXPECT_EQ(records().size(), 1);
    }
}

TEST_F(OvrikServiceTest, AFailingCreateKeepsTheConnectionAndARepeatedConnectTriesAgain)
{
    acceptCreates();
    // Thrown before the project reaches the library. An ordinary runtime error ends the request
    // with the same answer as a cloud failure.
    createFailure = std::make_exception_ptr(std::runtime_error("upload failed"));
    EXPECT_EQ(handle(connectRequest()), kCloudUnavailable);
    ASSERT_EQ(cloud->createCalls.size(), 1);
    // Released on the failure's way out, on a worker.
    const QString built = cloud->createCalls.first().file;
    // The removal runs beside the request, so the test waits for it and does not check at once.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(QFileInfo(built).path()); }));
    // Kept to compare the connection id after the repeated connect.
    const QByteArray stored = storeBytes();
    ASSERT_EQ(records().size(), 1);
    EXPECT_EQ(records().first().at("zorvelProjectId"), utf8(kNewProjectId));

    // Ovrik repeats: no dialog, the same project id, created this time.
    createFailure = nullptr;
    EXPECT_EQ(handle(connectRequest(kOtherRequestId)), kConnected);
    EXPECT_EQ(dialogs.size(), 1);
    ASSERT_EQ(cloud->createCalls.size(), 2);
    EXPECT_EQ(cloud->createCalls.last().projectId, kNewProjectId);
    ASSERT_EQ(records().size(), 1);
    // An equal id shows that the repeat used the stored record and did not write a new one.
    EXPECT_EQ(records().first().at("connectionId"),
        Json::parse(stored.toStdString()).at("connections").at(0).at("connectionId"));
}

TEST_F(OvrikServiceTest, AnAccountSwitchDuringTheCreateEndsTheRequest)
{
    acceptCreates();
    // The create itself succeeds, but the account has changed by the time it returns, and that
    // decides the outcome.
    onCreate = [this](const FakeCloudGateway::CreateCall &) { cloud->setAccount(account(kOtherAccountId)); };
    EXPECT_EQ(handle(connectRequest()), kAccountChanged);
    EXPECT_EQ(cloud->createCalls.size(), 1);
}

// A connect whose recorded project is gone creates it again under its id; the builder takes only ids
// of the form "ovrik-" + UUID, and its refusal ends the request as an unexpected failure.
TEST_F(OvrikServiceTest, AConnectWhoseProjectIsGoneCreatesItAgainUnderTheSameId)
{
    acceptCreates();
    // The library is empty, so the recorded project is missing from the listing. The stored
    // connection makes the dialog unnecessary.
    saveRecords({ connection(kAccountId, kNewProjectId) });
    EXPECT_EQ(handle(connectRequest()), kConnected);
    ASSERT_EQ(cloud->createCalls.size(), 1);
    EXPECT_EQ(cloud->createCalls.first().projectId, kNewProjectId);
    EXPECT_TRUE(dialogs.isEmpty());

    // This project id lacks the "ovrik-" form. The builder refuses it before any upload, so the
    // number of create calls stays at one and the record keeps its id.
    saveRecords({ connection(kAccountId, kLinkedProjectId) });
    EXPECT_EQ(handle(connectRequest(kOtherRequestId)), kCloudUnavailable);
    EXPECT_EQ(cloud->createCalls.size(), 1);
    EXPECT_EQ(records().first().at("zorvelProjectId"), utf8(kLinkedProjectId));
}

TEST_F(OvrikServiceTest, ACompletedRequestWithTheSameBytesNeedsNoNewProjectCheck)
{
    // The file's own digest in the completed map: the request was completed before.
    acceptCreates();
    cloud->library.projects = { cloudProject(kLinkedProjectId, QStringLiteral("Hiša")) };
    const Json value = syncRequest();
    // Written first, because the digest recorded below is that of the file's bytes on disk.
    const QString path = put(value);
    Json linked = connection();
    // The map leads from the request id to the digest of the request file. Both must match for the
    // request to count as completed.
    linked["completed"] = Json { { utf8(kRequestId), utf8(Sha256Digest::ofBytes(readFile(path))) } };
    saveRecords({ linked });
    makeService();
    // Called with the file already in place, since the fixture's handle() would write it again.
    awaitBlocking(service->handle(path, false));
    EXPECT_EQ(receiptOutcome(value), kSynced);
    EXPECT_TRUE(cloud->createCalls.isEmpty());
    // Nothing downloaded or published again.
    EXPECT_TRUE(cloud->downloads.isEmpty());
    EXPECT_TRUE(cloud->publishCalls.isEmpty());
}
