/*
 * Checks the bridge service around the pass over the rooms: which receipt a request gets when it
 * ends early, how requests wait for one another, and what becomes of them when the service or the
 * process goes away. A request is a file in the store's requests folder, and its receipt is
 * written next to it under the same id. The tests share that folder, the connection store and a
 * fake cloud. Holding the cloud's library loads stops a request halfway, so a test can look at
 * those behind it. The fixture's cloud and store have to be set up before makeService() builds a
 * service on them.
 */
#include "tests/ovrik/ovrik_service_fixture.h"

#include "contract/file_system_exception.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/ovrik/viewer_ovrik_bridge_failures.h"
#include "src/ovrik/viewer_ovrik_receipt.h"

#include <QDir>

using namespace ovrik_service_fixture;

namespace {

// Takes the record by value, so the shared records in the tests stay as they are. An existing
// member is replaced and a missing one is added.
Json withMember(Json value, const char *key, Json member)
{
    value[key] = std::move(member);
    return value;
}

} // namespace

// Every request that ends before the pass over the rooms gets its exact receipt; none of them shows
// the dialog or changes the connection store.
TEST_F(OvrikServiceTest, EveryEarlyOutcomeHasItsReceiptAndLeavesTheStoreAsItWas)
{
    const QString readOnly
        = pending("read_only", u"Ta povezava omogoča ogled. Prostore iz Ovrika usklajuje lastnik projekta.");
    const QString otherAccount = pending("account_mismatch",
        u"Ta Ovrik projekt je povezan z drugim računom Zorvel. Prijavi se v račun, ki ga je povezal.");
    const QString unknown = pending("unknown_connection", u"Projekt najprej izrecno poveži v Zorvel Viewerju.");
    const QString unavailable
        = pending("project_unavailable", u"Povezani projekt Zorvel ni na voljo. Preveri Cloud in povezavo.");
    const QString signIn = pending("needs_sign_in", u"Za povezavo Ovrik se prijavi v Zorvel Cloud in ponovi zahtevo.");
    const Json viewOnly = withMember(connection(), "readOnly", true);
    const Json linked = connection();

    struct Case
    {
        const char *name;
        Json request;
        // Runs after the reset for the case and before the store's bytes are taken, so whatever it
        // writes counts as the starting state.
        std::function<void()> arrange;
        QString expected;
        // Most rows leave both flags at their defaults, a visible request with a cloud. The
        // members are filled in order, so a row that sets withCloud has to give background too.
        bool background = false;
        bool withCloud = true;
    };
    // The arrange functions refer to the records above by reference; they are called in the loop
    // below, while those records still exist.
    const std::vector<Case> cases {
        { "open in the background", openRoomRequest(), [] {},
            pending("requires_interaction", u"Odpiranje prostora zahteva vidno okno Viewerja."), true },
        { "no cloud", connectRequest(), [] {}, signIn, false, false },
        { "signed out", syncRequest(), [this] { cloud->setAccount(std::nullopt); }, signIn },
        { "connect on a view-only record", connectRequest(), [&] { saveRecords({ viewOnly }); }, readOnly },
        { "sync on a view-only record", syncRequest(), [&] { saveRecords({ viewOnly }); }, readOnly },
        { "connect on another account's record", connectRequest(),
            [&] { saveRecords({ connection(kOtherAccountId) }); }, otherAccount },
        { "sync on another account's record", syncRequest(), [&] { saveRecords({ connection(kOtherAccountId) }); },
            otherAccount },
        { "sync without a record", syncRequest(), [] {}, unknown },
        { "sync whose connection id is not recorded", withConnection(request("sync"), kOtherRequestId),
            [&] { saveRecords({ linked }); }, unknown },
        { "connect in the background", connectRequest(), [] {},
            pending("needs_confirmation", u"Povezavo projekta potrdi v Zorvel Viewerju."), true },
        { "a failing listing", connectRequest(),
            [this] {
                cloud->onLoadLibrary = []() -> QCoro::Task<ViewerCloudLibrary> {
                    throw std::runtime_error("network down");
                    // This line is not reached, but it makes the lambda a coroutine. The exception
                    // then comes out of the awaited task, as from a real failing listing, and not
                    // out of the call itself.
                    co_return ViewerCloudLibrary {};
                };
            },
            kCloudUnavailable },
        { "a cached listing", connectRequest(),
            [this] {
                // The project is in the list, but the list comes from the cache. A connect must
                // not decide on old data, so this ends like a cloud that cannot be reached.
                cloud->library.projects = { cloudProject(kLinkedProjectId, QStringLiteral("Hiša")) };
                cloud->library.fromCache = true;
                cloud->library.loadIssue = ViewerCloudLoadIssue::unavailable;
            },
            kCloudUnavailable },
        { "the account changing during the listing", connectRequest(),
            [this] {
                // The account changes while the service waits for the list. The expected receipt
                // requires that the account is compared again after the wait; otherwise the
                // project could be linked to the wrong account.
                cloud->onLoadLibrary = [this]() -> QCoro::Task<ViewerCloudLibrary> {
                    cloud->setAccount(account(kOtherAccountId));
                    co_return ViewerCloudLibrary {};
                };
            },
            pending("account_mismatch", u"Račun Zorvel se je spremenil. Povezavo ponovno preveri.") },
        { "a store that is not JSON", connectRequest(), [this] { writeFile(storeFile(), "{\"schemaVersion\":1,"); },
            kCloudUnavailable },
        { "a store with a record that is not an object", connectRequest(),
            [this] { writeFile(storeFile(), R"({"schemaVersion":1,"connections":[[]]})"); }, kCloudUnavailable },
        { "a record whose account is not a text", connectRequest(),
            [&] { saveRecords({ withMember(linked, "accountId", 7) }); }, kCloudUnavailable },
        { "a store of another version", connectRequest(),
            [this] { writeFile(storeFile(), R"({"schemaVersion":2,"connections":[]})"); },
            pending("invalid_store", u"Lokalna evidenca povezave Ovrik ni veljavna.") },
        { "a project being edited", syncRequest(),
            [&] {
                // The cloud lists no project in this case, yet the answer is "busy" and not
                // "project_unavailable": the question about open editing comes before the look at
                // the list.
                saveRecords({ linked });
                busyProjects.insert(kLinkedProjectId);
            },
            pending("busy", u"Projekt ima odprto urejanje. Shrani spremembe; Ovrik bo usklajevanje ponovil.") },
        { "a completed request id with other bytes", syncRequest(),
            [&] {
                // The record has the request id as completed, but with a digest that is not that
                // of the request file. An id stands for one content, so this is a final error and
                // not a repetition.
                saveRecords({ withMember(linked, "completed", Json { { utf8(kRequestId), std::string(64, '0') } }) });
            },
            error("invalid_request", u"Že uporabljena zahteva Ovrik ne sme spremeniti vsebine.") },
        { "a request older than the last completed one", syncRequest(),
            [&] { saveRecords({ withMember(linked, "lastSnapshotAt", "2999-01-01T00:00:00.000Z") }); },
            pending("stale_snapshot", u"Starejša zahteva Ovrik je preskočena; novejša struktura je že usklajena.") },
        { "sync of a project that is not listed", syncRequest(), [&] { saveRecords({ linked }); }, unavailable },
        { "sync of a listed project of another owner", syncRequest(),
            [&] {
                // The project has the right id but another owner. Being listed is not enough for a
                // sync; the project must also belong to the account.
                saveRecords({ linked });
                cloud->library.projects = { cloudProject(kLinkedProjectId, QStringLiteral("Hiša"), kOtherAccountId) };
            },
            unavailable },
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the store file and one request id. A record left from the case before
        // could decide this one, and an old receipt could pass for its answer.
        QFile::remove(storeFile());
        QFile::remove(store->requests() + u'/' + kRequestId + QStringLiteral(".receipt.json"));
        // A new gateway also drops the listing hooks that some cases install. It has to be in
        // place before arrange() changes it and makeService() hands it to the service.
        cloud = std::make_shared<FakeCloudGateway>();
        cloud->setAccount(account(kAccountId));
        busyProjects.clear();
        dialogs.clear();
        c.arrange();
        const QByteArray storeBefore = storeBytes();
        makeService(c.withCloud);

        EXPECT_EQ(handle(c.request, c.background), c.expected);
        EXPECT_TRUE(dialogs.isEmpty());
        EXPECT_EQ(storeBytes(), storeBefore);
        // Connect requests are among the cases, so this shows that none of them made a cloud
        // project before it was turned away.
        EXPECT_TRUE(cloud->createCalls.isEmpty());
    }
}

TEST_F(OvrikServiceTest, RequestsThatWouldNeedAnUnavailableStepEndAsUnexpectedFailures)
{
    // The linked project is listed; a readable and an unreadable last snapshot time alike let a
    // sync through to the pass over the rooms, and a visible open reaches the open action.
    cloud->library.projects = { cloudProject(kLinkedProjectId, QStringLiteral("Hiša")) };
    // The first time lies before the request's own. The second is no time at all and must not
    // block the sync: it counts as if no earlier snapshot were known.
    for (const char *lastSnapshotAt : { "2001-01-01T00:00:00.000Z", "včeraj" }) {
        SCOPED_TRACE(lastSnapshotAt);
        Json linked = connection();
        linked["lastSnapshotAt"] = lastSnapshotAt;
        saveRecords({ linked });
        EXPECT_EQ(handle(syncRequest()), kCloudUnavailable);
        // The last question about open editing was for the linked project, so the sync got past
        // the earlier checks. With no question asked, value() gives an empty text and the check
        // fails without reading outside the list.
        EXPECT_EQ(busyQuestions.value(busyQuestions.size() - 1), kLinkedProjectId);
    }
    // (The sync's download has no file here.) The open finds no space for the selected room.
    EXPECT_EQ(handle(openRoomRequest(kOtherRequestId)),
        pending("room_unavailable", u"Izbrani prostor še ni povezan. Lastnik naj najprej uskladi prostore."));
    // The open was refused for the missing space, so the page was not asked to show a project.
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(OvrikServiceTest, AFileThatCannotBeReadAsARequestIsRejected)
{
    const QString outOfShape = error("invalid_request", u"Zahteva povezave Ovrik ni veljavna.");
    struct Case
    {
        const char *name;
        QString fileName;
        QByteArray bytes;
        QString expected;
    };
    Json wrongVersion = connectRequest();
    wrongVersion["schemaVersion"] = 2;
    // These files are refused for what they contain, so the receipts are errors; repeating the
    // same file would not help. A sync without a connection id is an error here, while one whose
    // id is merely not in the store is pending, as tested above. In the last row the file is named
    // after one id and holds another.
    const std::vector<Case> cases {
        { "not JSON", kRequestId + QStringLiteral(".json"), "{\"schemaVersion\":", outOfShape },
        { "not UTF-8", kRequestId + QStringLiteral(".json"), "{\"projectName\":\"\xff\xfe\"}", outOfShape },
        { "not an object", kRequestId + QStringLiteral(".json"), "[1]", outOfShape },
        { "another version", kRequestId + QStringLiteral(".json"), bytesOf(wrongVersion),
            error("invalid_request", u"Različica povezave Ovrik ni podprta.") },
        { "a sync without connection", kRequestId + QStringLiteral(".json"), bytesOf(request("sync")),
            error("unknown_connection", u"Projekt najprej poveži v Zorvel Viewerju.") },
        { "a name that is not its id", kOtherRequestId + QStringLiteral(".json"), bytesOf(connectRequest()),
            error("invalid_request", u"Ime zahteve ne ustreza njeni identiteti.") },
    };
    makeService();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = store->requests() + u'/' + c.fileName;
        writeFile(path, c.bytes);
        // Held from the moment it was taken, as the channel does; refused, its claim goes with its answer.
        EXPECT_TRUE(store->hold(path));
        awaitBlocking(service->handle(path, false));
        // The receipt goes by the file's name without its ".json", which is 5 characters. This
        // holds for the last case too, where the content names a different id, so the answer lands
        // where the sender of that file looks.
        EXPECT_EQ(outcomeOfReceipt(receiptFor(c.fileName.chopped(5))), c.expected);
        // The filter takes in special files as well, so a claim left behind would show whatever
        // kind of entry it is.
        EXPECT_EQ(QDir(store->folder()).entryList({ QStringLiteral("request-*.lock") }, QDir::AllEntries | QDir::System),
            QStringList {});
        // Most cases use the same file name, so both the request and its answer must go before the
        // next one.
        QFile::remove(path);
        QFile::remove(store->requests() + u'/' + c.fileName.chopped(5) + QStringLiteral(".receipt.json"));
    }
    // The content of a file is judged before the cloud is asked for anything.
    EXPECT_EQ(cloud->libraryLoads, 0);

    // Taken, then gone before it was read: nothing to answer, and nothing stays held.
    const QString gone = store->requests() + u'/' + kRequestId + QStringLiteral(".json");
    // The file must exist when it is taken; it is removed afterwards, so the service meets a claim
    // without a request.
    writeFile(gone, bytesOf(connectRequest()));
    EXPECT_TRUE(store->hold(gone));
    QFile::remove(gone);
    awaitBlocking(service->handle(gone, false));
    EXPECT_EQ(QDir(store->folder()).entryList({ QStringLiteral("request-*.lock") }, QDir::AllEntries | QDir::System),
        QStringList {});

    // A file outside the requests folder gets no receipt, and the request still ends.
    const QString elsewhere = root + u'/' + kRequestId + QStringLiteral(".json");
    writeFile(elsewhere, bytesOf(connectRequest()));
    awaitBlocking(service->handle(elsewhere, false));
    // The loop and the step above have emptied this folder, so a receipt written here for the
    // outside file would show up as an entry.
    EXPECT_EQ(QDir(store->requests()).entryList(QDir::Files), QStringList {});
    EXPECT_FALSE(QFileInfo::exists(root + u'/' + kRequestId + QStringLiteral(".receipt.json")));
}

TEST_F(OvrikServiceTest, RequestsRunOneAfterAnotherInTheOrderTheyArrived)
{
    saveRecords({ connection() });
    cloud->library.projects = { cloudProject(kLinkedProjectId, QStringLiteral("Hiša")) };
    cloud->holdLibraryLoads = true;
    makeService();
    const QString third = numberedUuid(3);
    const QString unreadable = store->requests() + u'/' + third + QStringLiteral(".json");
    // Neither this broken file nor the background open needs the cloud. Both could be answered at
    // once, so if they still wait, it is the queue that holds them back.
    writeFile(unreadable, "{");

    QStringList ends;
    QCoro::Task<> first = noteEnd(service->handle(put(syncRequest()), false), &ends, QStringLiteral("sync"));
    QCoro::Task<> second
        = noteEnd(service->handle(put(openRoomRequest(kOtherRequestId)), true), &ends, QStringLiteral("open"));
    QCoro::Task<> thirdEnd = noteEnd(service->handle(unreadable, false), &ends, QStringLiteral("unreadable"));

    // The first waits for its listing; the others have not started.
    ASSERT_EQ(cloud->libraryCalls.size(), 1);
    EXPECT_TRUE(ends.isEmpty());
    EXPECT_TRUE(receiptFor(kOtherRequestId).is_null());
    EXPECT_TRUE(receiptFor(third).is_null());

    // Lets the first request go on. It ends at its download, which has no file, and that ending
    // must start the next one just as a success would.
    cloud->libraryCalls.first()->answer(cloud->library);
    ASSERT_TRUE(waitUntil([&] { return ends.size() == 3; }));
    EXPECT_EQ(ends, (QStringList { QStringLiteral("sync"), QStringLiteral("open"), QStringLiteral("unreadable") }));
    EXPECT_EQ(receiptOutcome(syncRequest()), kCloudUnavailable);
    EXPECT_EQ(receiptOutcome(openRoomRequest(kOtherRequestId)),
        pending("requires_interaction", u"Odpiranje prostora zahteva vidno okno Viewerja."));
    EXPECT_EQ(outcomeOfReceipt(receiptFor(third)), error("invalid_request", u"Zahteva povezave Ovrik ni veljavna."));

    // The queue starts again for a later request.
    cloud->holdLibraryLoads = false;
    EXPECT_EQ(handle(syncRequest(numberedUuid(4))), kCloudUnavailable);
}

TEST_F(OvrikServiceTest, AReceiptThatCannotBeWrittenFailsOnlyItsOwnRequest)
{
    // Without an account a connect ends right away with a receipt, so writing that receipt is the
    // one thing that can fail here.
    cloud->setAccount(std::nullopt);
    makeService();
    // A folder in the receipt's place: the rename over it fails.
    ASSERT_TRUE(QDir(store->requests()).mkdir(kRequestId + QStringLiteral(".receipt.json")));
    QStringList ends;
    QCoro::Task<> first = noteEnd(service->handle(put(connectRequest()), false), &ends, QStringLiteral("first"));
    QCoro::Task<> second
        = noteEnd(service->handle(put(connectRequest(kOtherRequestId)), false), &ends, QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { return ends.size() == 2; }));
    // The caller of the first request learns of the failure, and the queue still goes on to the
    // second.
    EXPECT_EQ(ends, (QStringList { QStringLiteral("first failed"), QStringLiteral("second") }));
    // The three files counted below are the two requests and this one receipt; the folder in the
    // place of the first receipt is no file.
    EXPECT_EQ(receiptOutcome(connectRequest(kOtherRequestId)),
        pending("needs_sign_in", u"Za povezavo Ovrik se prijavi v Zorvel Cloud in ponovi zahtevo."));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(store->requests()).entryList(QDir::Files).size(), 3);

    // A failing handle() of an unowned service also says so.
    ViewerOvrikBridgeService unowned(store, cloud, {});
    // The queue keeps a service alive by sharing its ownership, which is impossible for one that
    // lives on the stack. The call is therefore refused with an error and does not run on an
    // object that may vanish.
    EXPECT_THROW(awaitBlocking(unowned.handle(put(connectRequest()), false)), StateError);
}

// The page may let go of the service while a request waits: the queue holds the service until the
// receipt is written, also for a request whose task nobody awaits.
TEST_F(OvrikServiceTest, TheQueueKeepsTheServiceUntilTheLastReceiptIsWritten)
{
    saveRecords({ connection() });
    cloud->library.projects = { cloudProject(kLinkedProjectId, QStringLiteral("Hiša")) };
    cloud->holdLibraryLoads = true;
    // Watches the service without keeping it alive, so the test can tell when the last owner has
    // let go.
    std::weak_ptr<ViewerOvrikBridgeService> watched = makeService();

    QStringList ends;
    QCoro::Task<> awaited = noteEnd(service->handle(put(syncRequest()), false), &ends, QStringLiteral("awaited"));
    {
        // Dropped at once: the request still runs.
        QCoro::Task<> dropped = service->handle(put(syncRequest(kOtherRequestId)), false);
    }
    // Drops the fixture's ownership while one request waits for its listing and another has not
    // started. From here on the queue alone keeps the service.
    service.reset();
    ASSERT_FALSE(watched.expired());
    ASSERT_EQ(cloud->libraryCalls.size(), 1);

    cloud->libraryCalls.first()->answer(cloud->library);
    // The second listing is asked for only after the first request has ended, which shows that the
    // dropped request was still in the queue.
    ASSERT_TRUE(waitUntil([&] { return cloud->libraryCalls.size() == 2; }));
    EXPECT_FALSE(watched.expired());
    cloud->libraryCalls.last()->answer(cloud->library);
    ASSERT_TRUE(waitUntil([&] { return watched.expired(); }));
    // The dropped request has nobody to report its end to, so its receipt below is the proof that
    // it ran.
    EXPECT_EQ(ends, QStringList { QStringLiteral("awaited") });
    EXPECT_EQ(receiptOutcome(syncRequest()), kCloudUnavailable);
    EXPECT_EQ(receiptOutcome(syncRequest(kOtherRequestId)), kCloudUnavailable);
}

TEST_F(OvrikServiceTest, UnsetCallbacksAnswerAsAPageThatCannotTakeTheRequest)
{
    // No callback is set, as with a page that can neither show a dialog nor say which projects are
    // being edited.
    auto bare = std::make_shared<ViewerOvrikBridgeService>(store, cloud, ViewerOvrikBridgeService::Callbacks {});
    awaitBlocking(bare->handle(put(connectRequest()), false));
    EXPECT_EQ(receiptOutcome(connectRequest()),
        pending("busy", u"Najprej zaključi odprto okno Viewerja, nato poskusi znova v Ovriku."));
    EXPECT_FALSE(QFileInfo::exists(storeFile()));

    // The record lets the sync get as far as the question about open editing; without it the
    // answer would be "unknown_connection".
    saveRecords({ connection() });
    awaitBlocking(bare->handle(put(syncRequest(kOtherRequestId)), false));
    // A missing answer counts as "being edited". The sync is put off, because going on could
    // overwrite changes that are not saved yet.
    EXPECT_EQ(receiptOutcome(syncRequest(kOtherRequestId)),
        pending("busy", u"Projekt ima odprto urejanje. Shrani spremembe; Ovrik bo usklajevanje ponovil."));
}

TEST(OvrikReceiptStatus, OnlyTheFourFinalCodesAreErrors)
{
    // These codes mean that the same request would fail again, so they are final. The codes below
    // depend on the account, the cloud or the window and may pass, so Ovrik may repeat the
    // request.
    for (const char *code : { "invalid_request", "invalid_project", "folder_limit", "package_limit" })
        EXPECT_EQ(ovrikReceiptStatus(QLatin1String(code)), QStringLiteral("error")) << code;
    for (const char *code : { "busy", "needs_sign_in", "read_only", "account_mismatch", "unknown_connection",
             "needs_confirmation", "cancelled", "access_denied", "stale_snapshot", "project_unavailable", "conflict",
             "cloud_unavailable", "invalid_path", "invalid_store", "requires_interaction", "room_unavailable", "" })
        EXPECT_EQ(ovrikReceiptStatus(QLatin1String(code)), QStringLiteral("pending")) << code;

    const Json fields = ovrikFailureReceipt(ovrik_failures::packageTooLarge());
    // Compares the written text and not the parsed value, so the order status, code, message is
    // fixed and letters such as "č" must appear as UTF-8 and not as escapes.
    EXPECT_EQ(fields.dump(),
        R"({"status":"error","code":"package_limit","message":")"
            + QStringLiteral("Paket Zorvel je prevelik za Cloud. Obstoječi projekt ni bil spremenjen.").toStdString()
            + "\"}");
}

TEST(OvrikArtifactSize, APackageMustHoldOneByteToOneGibibyte)
{
    // Both ends belong to the range: 1 byte and 1024 * 1024 * 1024 = 1073741824 bytes. One byte
    // more is refused below, and so are an empty size and a negative one.
    for (const qint64 size : { qint64(1), qint64(1073741824) })
        EXPECT_NO_THROW(ViewerOvrikBridgeService::checkArtifactSize(size)) << size;
    for (const qint64 size : { qint64(0), qint64(-1), qint64(1073741825) }) {
        // Caught by hand because the code of the failure matters as well as its type; that code
        // makes the receipt a final error.
        try {
            ViewerOvrikBridgeService::checkArtifactSize(size);
            ADD_FAILURE() << size;
        } catch (const ViewerOvrikBridgeException &failure) {
            EXPECT_EQ(failure.code(), QStringLiteral("package_limit"));
        }
    }
}

// Before the process ends, the running request and the queued ones are answered "pending" at once;
// what the running one does afterwards writes no second receipt, and a later request is answered
// the same way without running.
TEST_F(OvrikServiceTest, RequestsTakenAndNotFinishedAreAnsweredPendingOnceBeforeTheProcessEnds)
{
    saveRecords({ connection() });
    cloud->library.projects = { cloudProject(kLinkedProjectId, QStringLiteral("Hiša")) };
    // The held listing keeps the first request running and the second in the queue, the two states
    // that the call below has to deal with.
    cloud->holdLibraryLoads = true;
    makeService();
    const QString interrupted
        = pending("cloud_unavailable", u"Zorvel Viewer se je zaprl, preden je zahtevo dokončal. Ovrik bo zahtevo ponovil.");

    QStringList ends;
    QCoro::Task<> running = noteEnd(service->handle(put(syncRequest()), false), &ends, QStringLiteral("running"));
    QCoro::Task<> queued
        = noteEnd(service->handle(put(syncRequest(kOtherRequestId)), false), &ends, QStringLiteral("queued"));
    ASSERT_EQ(cloud->libraryCalls.size(), 1);
    // No receipt exists yet, so those read further down come from answerUnfinishedRequests().
    ASSERT_TRUE(receiptFor(kRequestId).is_null());

    // Needs no service object and waits for nothing: the receipts are on disk when it returns,
    // since the event loop may not run again before the process ends.
    ViewerOvrikBridgeService::answerUnfinishedRequests();
    EXPECT_EQ(receiptOutcome(syncRequest()), interrupted);
    EXPECT_EQ(receiptOutcome(syncRequest(kOtherRequestId)), interrupted);
    // The queued request will not run any more, so its task fails at once. The running one is
    // still waiting for its listing and has not ended.
    EXPECT_EQ(ends, QStringList { QStringLiteral("queued failed") });
    // The claims went with the answers.
    EXPECT_TRUE(QDir(store->folder()).entryList({ QStringLiteral("request-*.lock") }, QDir::Files).isEmpty());

    // The listing comes back: the running request stops without a receipt of its own.
    cloud->libraryCalls.first()->answer(cloud->library);
    ASSERT_TRUE(waitUntil([&] { return ends.size() == 2; }));
    // Had the running request written its own result, it would have replaced the answer that Ovrik
    // may have read already.
    EXPECT_EQ(receiptOutcome(syncRequest()), interrupted);
    // Still one listing: the end of the running request did not start the queued one, which has
    // its answer.
    EXPECT_EQ(cloud->libraryCalls.size(), 1);

    const QString later = numberedUuid(5);
    // The closing state lasts, so a request that comes later gets the same pending answer without
    // asking the cloud, and Ovrik can repeat it.
    EXPECT_EQ(handle(syncRequest(later)), interrupted);
    EXPECT_EQ(cloud->libraryCalls.size(), 1);
}
