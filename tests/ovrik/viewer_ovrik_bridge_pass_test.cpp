/*
 * Runs sync and connect requests through the bridge service against a fake cloud and checks what a
 * pass over the rooms leaves behind: the published package, the receipt and the connection store.
 * A test sets the cloud's package with putHead and the connections with saveRecords, then handle()
 * runs one request and gives back its receipt's outcome. Table tests share one fixture, so they
 * set the head and the records again and remove the request file between cases. Tests that must
 * look in the middle of a request, or handle one file twice, call the service themselves. A
 * package taken from published() is disposed by the test.
 */
#include "tests/ovrik/ovrik_pass_fixture.h"

using namespace ovrik_pass_fixture;

TEST_F(OvrikPassTest, AConnectToAnExistingProjectLinksUniqueNamesAndMovesThemIntoFoldersOfTheirOwn)
{
    // Kuhinja sits in a folder of its own, Hodnik in the root folder; Dnevna soba has no space.
    putHead({ rootFolder(), passFolder(QStringLiteral("f-kuhinja"), QStringLiteral("Kuhinja"), 20) },
        { passSpace(QStringLiteral("s-kuhinja"), QStringLiteral("f-kuhinja"), QStringLiteral("Kuhinja"), 20),
            passSpace(QStringLiteral("s-hodnik"), QStringLiteral("root"), QStringLiteral("Hodnik"), 10) },
        { { QStringLiteral("s-hodnik"), QStringLiteral("Hodnik") } });
    // The dialog answers with the id of an existing project, so the connect links that project and
    // its spaces can be matched by name.
    dialog = [](const QList<ViewerCloudProject> &) { return std::optional<Choice>(Choice { kLinkedProjectId }); };

    ASSERT_EQ(handle(connectRequest()), kConnected);
    const Json record = records().first();
    // Matching by name happens once. With the flag off, later syncs go by the stored mappings, so
    // a space that is renamed to a room's name later is not picked up.
    EXPECT_EQ(record.at("initialNameMatching"), false);
    // Two rooms find a space of their name. The living room finds none and gets a new space whose
    // id is "ovrik-" followed by the room id.
    const Json expectedMappings { { utf8(kKitchenId), "s-kuhinja" }, { utf8(kHallId), "s-hodnik" },
        { utf8(kLivingRoomId), utf8(QStringLiteral("ovrik-") + kLivingRoomId) } };
    EXPECT_EQ(record.at("roomMappings"), expectedMappings);
    const Json receipt = receiptFor(kRequestId);
    // The store keeps the mappings as an object keyed by room id, while the receipt lists them as
    // an array of pairs; the hall is its second entry.
    EXPECT_EQ(receipt.at("roomMappings").size(), 3u);
    EXPECT_EQ(receipt.at("roomMappings").at(1),
        (Json { { "sourceRoomId", utf8(kHallId) }, { "zorvelSpaceId", "s-hodnik" } }));

    ASSERT_EQ(cloud->publishCalls.size(), 1);
    const auto package = published();
    // The root, the kitchen's own folder, and one new folder each for the hall and the living
    // room: 1 + 1 + 2 = 4.
    ASSERT_EQ(package->folders.size(), 4);
    EXPECT_EQ(package->folders.at(1).id, QStringLiteral("f-kuhinja")); // own folder kept
    // A folder that already fits keeps its old time. A new time here would mean the pass rewrites
    // folders it has no reason to touch.
    EXPECT_EQ(package->folders.at(1).updatedAt, kBuilt);
    EXPECT_EQ(package->folders.at(2).id, QStringLiteral("ovrik-folder-") + kHallId);
    EXPECT_EQ(package->folders.at(2).createdAt, kNow);
    EXPECT_EQ(package->folders.at(3).id, QStringLiteral("ovrik-folder-") + kLivingRoomId);
    ASSERT_EQ(package->spaces.size(), 3);
    // The hall's space leaves the root folder, where it had no folder of its own. Its id and notes
    // stay, and its time moves to the time of the pass.
    EXPECT_EQ(package->spaces.at(1).folderId, QStringLiteral("ovrik-folder-") + kHallId);
    EXPECT_EQ(package->spaces.at(1).notes, QStringLiteral("opombe"));
    EXPECT_EQ(package->spaces.at(1).updatedAt, kNow);
    EXPECT_EQ(package->spaces.at(2).id, QStringLiteral("ovrik-") + kLivingRoomId);
    EXPECT_EQ(package->spaces.at(2).name, QStringLiteral("Dnevna soba"));
    ASSERT_EQ(package->captures.size(), 1);
    // A capture stores a folder id of its own, so it has to move together with its space;
    // otherwise it would still point to the root folder.
    EXPECT_EQ(package->captures.first().capture.folderId, QStringLiteral("ovrik-folder-") + kHallId);
    awaitBlocking(package->dispose());

    // The visible connect opened the project with the mappings.
    ASSERT_EQ(openedResults.size(), 1);
    EXPECT_EQ(openedResults.first().projectId(), kLinkedProjectId);
    EXPECT_EQ(openedResults.first().roomMappings.value(kKitchenId), QStringLiteral("s-kuhinja"));
    EXPECT_FALSE(openedResults.first().sharedProject.has_value());
}

// Each case ends as synced with the matching switched off; what differs is the kitchen's space.
// "s-kuhinja" means that it was linked by name, "ovrik-" plus the room id that a new space was
// made because the name was no sure sign.
TEST_F(OvrikPassTest, NameMatchingLinksNeitherDuplicateRoomNamesNorSpacesAlreadyMapped)
{
    const ZorvelFolder kitchenFolder = passFolder(QStringLiteral("f-kuhinja"), QStringLiteral("Kuhinja"), 20);
    const ZorvelSpace kitchen
        = passSpace(QStringLiteral("s-kuhinja"), QStringLiteral("f-kuhinja"), QStringLiteral("Kuhinja"), 20);
    struct Case
    {
        const char *name;
        Json request;
        Json record;
        QString kitchenSpace;
    };
    Json initial = linkedTo({});
    initial["initialNameMatching"] = true;
    // The hall already holds the kitchen's space. Linking it by name as well would leave two rooms
    // sharing one space.
    Json alreadyMapped = linkedTo({ { kHallId, QStringLiteral("s-kuhinja") } });
    alreadyMapped["initialNameMatching"] = true;
    const std::vector<Case> cases {
        { "unique", kitchenSync(), initial, QStringLiteral("s-kuhinja") },
        { "two rooms of one name",
            requestWithRooms("sync", { { kKitchenId, "Kuhinja", 20 }, { kLivingRoomId, "Kuhinja", 30 } }), initial,
            QStringLiteral("ovrik-") + kKitchenId },
        { "space already mapped", kitchenSync(), alreadyMapped, QStringLiteral("ovrik-") + kKitchenId },
        { "matching off", kitchenSync(), linkedTo({}), QStringLiteral("ovrik-") + kKitchenId },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putHead({ rootFolder(), kitchenFolder }, { kitchen });
        // The fresh record has no completed requests, so the request id that the cases share
        // counts as new each time.
        saveRecords({ c.record });
        EXPECT_EQ(handle(c.request), kSynced);
        const Json stored = records().first();
        EXPECT_EQ(stored.at("roomMappings").at(utf8(kKitchenId)), utf8(c.kitchenSpace));
        // The matching is over even when it linked nothing, so an ambiguous name is not tried
        // again by the next sync.
        EXPECT_EQ(stored.at("initialNameMatching"), false);
        QFile::remove(requestFile(c.request));
    }
}

// A folder counts as the room's own when it is not the root, holds no other space and has no
// subfolders. Such a folder is kept and, if needed, renamed or moved to the top level. Otherwise
// the room gets a new folder and the old one stays for the rest of its contents.
TEST_F(OvrikPassTest, ARoomGetsAFolderOfItsOwnUnlessItsSpaceAlreadyHasOne)
{
    // The id of a new folder follows from the room id alone, so a foreign folder may already have
    // it. The last case shows that the pass then refuses and does not take that folder over.
    const QString kitchenFolderId = QStringLiteral("ovrik-folder-") + kKitchenId;
    struct Case
    {
        const char *name;
        QList<ZorvelFolder> folders;
        QList<ZorvelSpace> spaces;
        QString expected;
        // The kitchen's folder afterwards (none when nothing is published).
        QString folderId;
        std::optional<QString> folderName;
    };
    // Name and sort order 20 are those of the room in kitchenSync(), so the space itself needs no
    // change and the cases differ by their folders. In the first case nothing differs at all, and
    // nothing is published.
    const ZorvelSpace inOwn = passSpace(QStringLiteral("s1"), QStringLiteral("f1"), QStringLiteral("Kuhinja"), 20);
    const ZorvelSpace inRoot = passSpace(QStringLiteral("s1"), QStringLiteral("root"), QStringLiteral("Kuhinja"), 20);
    // A second space in "f1" makes that folder a shared one, which may not be renamed or moved for
    // the kitchen.
    const ZorvelSpace other = passSpace(QStringLiteral("s2"), QStringLiteral("f1"), QStringLiteral("Shramba"), 5);
    const std::vector<Case> cases {
        { "own folder as the room", { rootFolder(), passFolder(QStringLiteral("f1"), QStringLiteral("Kuhinja"), 20) },
            { inOwn }, kSynced, {}, std::nullopt },
        { "own folder renamed", { rootFolder(), passFolder(QStringLiteral("f1"), QStringLiteral("Stara"), 20) },
            { inOwn }, kSynced, QStringLiteral("f1"), QStringLiteral("Kuhinja") },
        { "own folder nested",
            { rootFolder(), passFolder(QStringLiteral("top"), QStringLiteral("Nadstropje"), 1),
                passFolder(QStringLiteral("f1"), QStringLiteral("Kuhinja"), 20, QStringLiteral("top")) },
            { inOwn }, kSynced, QStringLiteral("f1"), QStringLiteral("Kuhinja") },
        { "space in the root folder", { rootFolder() }, { inRoot }, kSynced, kitchenFolderId,
            QStringLiteral("Kuhinja") },
        { "shared folder", { rootFolder(), passFolder(QStringLiteral("f1"), QStringLiteral("Kuhinja"), 20) },
            { inOwn, other }, kSynced, kitchenFolderId, QStringLiteral("Kuhinja") },
        { "folder with subfolders",
            { rootFolder(), passFolder(QStringLiteral("f1"), QStringLiteral("Kuhinja"), 20),
                passFolder(QStringLiteral("sub"), QStringLiteral("Omara"), 1, QStringLiteral("f1")) },
            { inOwn }, kSynced, kitchenFolderId, QStringLiteral("Kuhinja") },
        { "folder id taken", { rootFolder(), passFolder(kitchenFolderId, QStringLiteral("Tuja"), 3) }, { inRoot },
            error("invalid_project",
                u"Mapa za povezani prostor je že uporabljena. Obstoječe vsebine ni mogoče samodejno premakniti."),
            {}, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putHead(c.folders, c.spaces);
        saveRecords({ linkedTo({ { kKitchenId, QStringLiteral("s1") } }) });
        const QByteArray before = storeBytes();
        cloud->publishCalls.clear();
        EXPECT_EQ(handle(kitchenSync()), c.expected);
        QFile::remove(requestFile(kitchenSync()));
        if (c.folderId.isEmpty()) {
            EXPECT_TRUE(cloud->publishCalls.isEmpty());
            // A sync without a publish still writes its completion into the record, so the store
            // is compared byte for byte just for the refused case.
            if (c.expected != kSynced) {
                EXPECT_EQ(storeBytes(), before);
            }
            continue;
        }
        ASSERT_EQ(cloud->publishCalls.size(), 1);
        const auto package = published();
        const auto space = std::find_if(
            package->spaces.begin(), package->spaces.end(), [](const ZorvelSpace &s) { return s.id == u"s1"; });
        // Stops the test here if the space is missing, since the lines below read through the
        // iterator.
        ASSERT_NE(space, package->spaces.end());
        EXPECT_EQ(space->folderId, c.folderId);
        // The request says nothing about tags, so they have to survive the move to another folder.
        EXPECT_EQ(space->tags, QStringList { QStringLiteral("oznaka") });
        for (const ZorvelFolder &folder : package->folders) {
            // Other folders, such as the root, the former parent or the folder that was shared,
            // are not checked here.
            if (folder.id != c.folderId)
                continue;
            // The name may be read without a check: the two cases without one have an empty
            // folderId too and have left the loop body above.
            EXPECT_EQ(folder.name, *c.folderName);
            EXPECT_EQ(folder.sortOrder, 20);
            // This is what the nested case is about: "f1" started under "top" and must end without
            // a parent.
            EXPECT_FALSE(folder.parentFolderId.has_value());
            EXPECT_FALSE(folder.isProjectRoot);
            EXPECT_EQ(folder.updatedAt, kNow);
            // A folder that is reused keeps its creation time and changes just its update time; a
            // new one has the time of the pass in both.
            EXPECT_EQ(folder.createdAt, c.folderId == u"f1" ? kBuilt : kNow);
        }
        awaitBlocking(package->dispose());
    }
}

TEST_F(OvrikPassTest, APassNeedingThe201stFolderOrGivenAnotherProjectsPackageChangesNothing)
{
    QList<ZorvelFolder> full { rootFolder() };
    // The root and "f1" to "f199" make exactly 200 folders, so the one folder the kitchen needs
    // would be the 201st.
    for (int index = 1; index < 200; ++index)
        full.append(passFolder(QStringLiteral("f%1").arg(index), QStringLiteral("Mapa %1").arg(index), index));
    putHead(full, {});
    saveRecords({ linkedTo({}) });
    const QByteArray before = storeBytes();
    EXPECT_EQ(handle(kitchenSync()),
        error("folder_limit",
            u"Projekt Zorvel lahko vsebuje največ 200 map. Za povezane prostore ni dovolj prostora; obstoječe mape so "
            u"ohranjene."));
    // The pass normally stores its mappings before it publishes. Equal bytes show that the limit
    // is checked before that write, so a refused sync leaves no mapping to a space that does not
    // exist.
    EXPECT_EQ(storeBytes(), before);
    EXPECT_TRUE(cloud->publishCalls.isEmpty());

    // The package now belongs to the project "drugi", while the record links another one. The pass
    // must stop before it changes a foreign project's rooms.
    putHead({ ZorvelFolder { QStringLiteral("root"), QStringLiteral("drugi"), QStringLiteral("Drugi"), std::nullopt,
                true, 0, kBuilt, kBuilt } },
        {}, {}, QStringLiteral("drugi"));
    EXPECT_EQ(handle(kitchenSync("Kuhinja", 20, kOtherRequestId)),
        error("invalid_project", u"Cloud paket ne pripada povezavi Ovrik."));
    EXPECT_EQ(storeBytes(), before);
    EXPECT_TRUE(cloud->publishCalls.isEmpty());
}

TEST_F(OvrikPassTest, RenamingARoomAndTheProjectChangesEverythingInOneRevision)
{
    // Two captures of the same space, so that a rename which reaches just the first one is
    // noticed.
    putHead({ rootFolder(), passFolder(QStringLiteral("f1"), QStringLiteral("Kuhinja"), 20) },
        { passSpace(QStringLiteral("s1"), QStringLiteral("f1"), QStringLiteral("Kuhinja"), 20) },
        { { QStringLiteral("s1"), QStringLiteral("Kuhinja") }, { QStringLiteral("s1"), QStringLiteral("Kuhinja") } });
    saveRecords({ linkedTo({ { kKitchenId, QStringLiteral("s1") } }) });
    // The new name fits no space. The room is still found, because its stored mapping goes by id
    // and not by name.
    Json value = kitchenSync("Jedilnica", 20);
    value["projectName"] = "Vila Novak";

    EXPECT_EQ(handle(value), kSynced);
    ASSERT_EQ(cloud->publishCalls.size(), 1);
    EXPECT_EQ(cloud->publishCalls.first()->project.projectName, QStringLiteral("Vila Novak"));
    const auto package = published();
    EXPECT_EQ(package->project.name, QStringLiteral("Vila Novak"));
    // The root folder bears the project's name, so renaming the project has to change it as well.
    EXPECT_EQ(package->folders.at(0).name, QStringLiteral("Vila Novak"));
    EXPECT_EQ(package->folders.at(1).name, QStringLiteral("Jedilnica"));
    EXPECT_EQ(package->spaces.at(0).name, QStringLiteral("Jedilnica"));
    ASSERT_EQ(package->captures.size(), 2);
    for (const ViewerCapture &capture : package->captures) {
        // Captures hold a copy of the room's name, which would go stale if only the space were
        // renamed.
        EXPECT_EQ(capture.capture.roomName, QStringLiteral("Jedilnica"));
        EXPECT_EQ(capture.capture.updatedAt, kNow);
    }
    awaitBlocking(package->dispose());
}

TEST_F(OvrikPassTest, NothingChangedPublishesNothingAndTheSameFileTwiceDownloadsNothing)
{
    putHead({ rootFolder(), passFolder(QStringLiteral("f1"), QStringLiteral("Kuhinja"), 20) },
        { passSpace(QStringLiteral("s1"), QStringLiteral("f1"), QStringLiteral("Kuhinja"), 20) });
    saveRecords({ linkedTo({ { kKitchenId, QStringLiteral("s1") } }) });
    const Json value = kitchenSync();
    const QString path = put(value);
    makeService();
    // The service is called directly because the same file goes through it twice below.
    awaitBlocking(service->handle(path, false));
    EXPECT_EQ(receiptOutcome(value), kSynced);
    EXPECT_TRUE(cloud->publishCalls.isEmpty());
    // One download is needed to find out that nothing has changed.
    EXPECT_EQ(cloud->downloads.size(), 1);
    const QByteArray receipt
        = ovrik_fixture::readFile(store->requests() + u'/' + kRequestId + QStringLiteral(".receipt.json"));
    const Json record = records().first();
    // The digest of the file's bytes is stored under the request id. It tells a repeated file,
    // which is answered again, from another content under a used id, which is refused.
    EXPECT_EQ(record.at("completed").at(utf8(kRequestId)), utf8(Sha256Digest::ofBytes(ovrik_fixture::readFile(path))));
    EXPECT_TRUE(record.contains("lastSnapshotAt"));

    // Without the receipt the second run has to write it anew. It does so from the record: the
    // bytes are the same, and the download count stays at 1.
    QFile::remove(store->requests() + u'/' + kRequestId + QStringLiteral(".receipt.json"));
    awaitBlocking(service->handle(path, false));
    EXPECT_EQ(
        ovrik_fixture::readFile(store->requests() + u'/' + kRequestId + QStringLiteral(".receipt.json")), receipt);
    EXPECT_EQ(cloud->downloads.size(), 1);
    EXPECT_TRUE(cloud->publishCalls.isEmpty());
}

TEST_F(OvrikPassTest, TheMappingsAreStoredBeforeAPublishThatFails)
{
    putHead(
        { rootFolder() }, { passSpace(QStringLiteral("s1"), QStringLiteral("root"), QStringLiteral("Kuhinja"), 20) });
    Json initial = linkedTo({});
    initial["initialNameMatching"] = true;
    saveRecords({ initial });
    // The publish hangs until the test ends it, so the store can be read at the moment between the
    // two writes.
    cloud->holdPublishes = true;
    EXPECT_FALSE(cloud->publishFolder.isEmpty());
    makeService();
    QStringList ends;
    [[maybe_unused]] QCoro::Task<> running
        = noteEnd(service->handle(put(kitchenSync()), false), &ends, QStringLiteral("done"));
    ASSERT_TRUE(waitUntil([&] { return cloud->publishCalls.size() == 1; }));
    const Json atPublish = records().first();
    EXPECT_EQ(atPublish.at("roomMappings").at(utf8(kKitchenId)), "s1");
    EXPECT_EQ(atPublish.at("initialNameMatching"), false);
    // The request is marked as completed only after its publish. If the mark were written earlier,
    // a repeated request would be answered as done although the cloud never got the change.
    EXPECT_FALSE(atPublish.contains("completed"));
    const QString built = cloud->publishCalls.first()->file;
    cloud->publishCalls.first()->fail(std::make_exception_ptr(std::runtime_error("upload failed")));
    ASSERT_TRUE(waitUntil([&] { return !ends.isEmpty(); }));
    EXPECT_EQ(receiptOutcome(kitchenSync()), kCloudUnavailable);
    // The mapping outlives the failure, so a repetition finds the same space although the matching
    // by name is already off.
    EXPECT_EQ(records().first().at("roomMappings").at(utf8(kKitchenId)), "s1");
    // The file of the built revision may go a little after the request has ended, so its removal
    // is waited for.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(built); }));
}

TEST_F(OvrikPassTest, AHeadMovingDuringThePublishIsRetriedTwice)
{
    struct Case
    {
        const char *name;
        int moves;
        bool archived;
        QString expected;
        int publishes;
    };
    // One attempt and at most two retries make three publishes. A head that moves once costs one
    // extra publish, 2 in all; one that moves three times uses up all 3 and ends as pending. A
    // project archived in the meantime is not tried again, so it stays at 1.
    const std::vector<Case> cases {
        { "once", 1, false, kSynced, 2 },
        { "three times", 3, false,
            pending("conflict", u"Projekt se hkrati spreminja na drugi napravi. Ovrik bo usklajevanje ponovil."), 3 },
        { "project gone", 1, true, pending("project_unavailable", u"Povezani projekt ni več na voljo."), 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putHead({ rootFolder() },
            { passSpace(QStringLiteral("s1"), QStringLiteral("root"), QStringLiteral("Kuhinja"), 20) });
        // The case of the vanished project archives it in this shared library, so each case starts
        // with none archived.
        cloud->library.archivedProjects.clear();
        saveRecords({ linkedTo({ { kKitchenId, QStringLiteral("s1") } }) });
        cloud->publishCalls.clear();
        cloud->downloads.clear();
        moveHeadOnDownload(c.moves, c.archived);
        EXPECT_EQ(handle(kitchenSync()), c.expected);
        QFile::remove(requestFile(kitchenSync()));
        EXPECT_EQ(cloud->publishCalls.size(), c.publishes);
        // Each attempt downloads the head again and builds on it. Publishing the old build once
        // more would meet the same conflict or drop the other device's change.
        EXPECT_EQ(cloud->downloads.size(), c.publishes);
        // Every built revision is gone.
        for (const auto &call : cloud->publishCalls)
            EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(call->file); }));
        EXPECT_EQ(records().first().at("roomMappings").at(utf8(kKitchenId)), "s1");
    }
}

TEST_F(OvrikPassTest, ACompletedMapKeepsThe64NewestInTheOrderTheyWereAdded)
{
    putHead({ rootFolder(), passFolder(QStringLiteral("f1"), QStringLiteral("Kuhinja"), 20) },
        { passSpace(QStringLiteral("s1"), QStringLiteral("f1"), QStringLiteral("Kuhinja"), 20) });
    Json record = linkedTo({ { kKitchenId, QStringLiteral("s1") } });
    // Fills the map to its limit with ids 1 to 64. The request below adds id 100 as the 65th, so
    // id 1 has to go and id 2 becomes the first.
    for (int index = 1; index <= 64; ++index)
        record["completed"][utf8(numberedUuid(index))] = std::string(64, 'a');
    saveRecords({ record });

    EXPECT_EQ(handle(kitchenSync("Kuhinja", 20, numberedUuid(100))), kSynced);
    Json completed = records().first().at("completed");
    ASSERT_EQ(completed.size(), 64u);
    EXPECT_EQ(completed.begin().key(), utf8(numberedUuid(2)));
    EXPECT_EQ((--completed.end()).key(), utf8(numberedUuid(100)));

    // Completed again: it keeps its place.
    QFile::remove(store->requests() + u'/' + numberedUuid(100) + QStringLiteral(".receipt.json"));
    // The same bytes under a completed id are answered from the record, so the id is not added a
    // second time and the count stays at 64.
    EXPECT_EQ(handle(kitchenSync("Kuhinja", 20, numberedUuid(100))), kSynced);
    completed = records().first().at("completed");
    EXPECT_EQ(completed.size(), 64u);
    EXPECT_EQ((--completed.end()).key(), utf8(numberedUuid(100)));
}

TEST_F(OvrikPassTest, ASyncOf500RoomsStopsAtTheFolderLimit)
{
    putHead({ rootFolder() }, {});
    saveRecords({ linkedTo({}) });
    const QByteArray before = storeBytes();
    Json value = kitchenSync();
    Json rooms = Json::array();
    // Ids and names all differ, so each room needs a folder of its own: with the root that would
    // be 501 against a limit of 200.
    for (int index = 1; index <= 500; ++index)
        rooms.push_back(room(numberedUuid(index), ("Prostor " + std::to_string(index)).c_str(), index));
    value["rooms"] = std::move(rooms);
    EXPECT_EQ(handle(value),
        error("folder_limit",
            u"Projekt Zorvel lahko vsebuje največ 200 map. Za povezane prostore ni dovolj prostora; obstoječe mape so "
            u"ohranjene."));
    // The sync is refused as a whole. It does not link the first 199 rooms that would still fit,
    // which would leave the project half done.
    EXPECT_EQ(storeBytes(), before);
    EXPECT_TRUE(cloud->publishCalls.isEmpty());
}
