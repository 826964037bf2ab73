/*
 * Drives ViewerOvrikBridgeStore against a real folder tree and compares exact outcomes, file
 * bytes, modes and directory listings. The tests follow the store's own layers: the folder check
 * that precedes each operation, then request files and their receipts, then the connection store
 * with its lock and retried rename, and last the claim on a request. Many tests list the tree
 * before and after, so a stray temporary file, lock or receipt shows up as a failure. Errors are
 * compared as "code: message" strings, which lets tables of cases hold the expected text. Where
 * timing or a failing rename matters, the file steps are replaced through the store's second
 * constructor argument.
 */
#include "tests/ovrik/ovrik_bridge_fixture.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/ovrik/ovrik_identifiers.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace ovrik_fixture;

namespace {

// These strings have the form "code: message", the same form the claim entry below builds by hand,
// so one comparison checks both parts of the exception.
const QString kUnavailable = QStringLiteral("invalid_path: Mapa povezave Ovrik ni na voljo.");
const QString kRedirected = QStringLiteral("invalid_path: Mapa povezave Ovrik ne sme biti preusmerjena.");
const QString kMisplaced = QStringLiteral("invalid_path: Zahteva mora biti v zasebni mapi povezave Ovrik.");
const QString kTargetRedirected = QStringLiteral("invalid_path: Cilj povezave Ovrik ne sme biti preusmerjen.");
const QString kInvalidStore = QStringLiteral("invalid_store: Lokalna evidenca povezave Ovrik ni veljavna.");
// The folder once the connection store was written: the store, its lock file and "requests".
const QStringList kStoreTree { QStringLiteral("connections-v1.json"), QStringLiteral("connections-v1.json.lock"),
    QStringLiteral("requests") };

// The code and message given here turn up unchanged in the receipt that reject writes, as the
// exact text in RejectAnswersAWellPlacedFileWithAnErrorReceipt shows.
ViewerOvrikBridgeException invalidRequest()
{
    return ViewerOvrikBridgeException(
        QStringLiteral("invalid_request"), QStringLiteral("Zahteva povezave Ovrik ni veljavna."));
}

// Every operation of the store, each of which begins with the folder check.
QList<std::pair<const char *, std::function<QString(const ViewerOvrikBridgeStore &)>>> everyOperation(
    const QString &requestFile)
{
    // The lambdas that need the request path copy it, because callers pass a temporary string that
    // may be gone before their loop body runs an operation.
    return {
        { "initialize", [](const ViewerOvrikBridgeStore &s) { return outcomeOf(s.initialize()); } },
        { "read", [=](const ViewerOvrikBridgeStore &s) { return outcomeOf(s.read(requestFile)); } },
        { "reject",
            [=](const ViewerOvrikBridgeStore &s) { return outcomeOf(s.reject(requestFile, invalidRequest())); } },
        { "grants", [](const ViewerOvrikBridgeStore &s) { return outcomeOf(s.grants()); } },
        { "saveGrants", [](const ViewerOvrikBridgeStore &s) { return outcomeOf(s.saveGrants({})); } },
        { "changeGrants",
            [](const ViewerOvrikBridgeStore &s) { return outcomeOf(s.changeGrants([](QList<Json> &) {})); } },
        { "claim",
            [](const ViewerOvrikBridgeStore &s) {
                // claim returns its result directly rather than as a task, so its exception is
                // caught and formatted here to match what the other entries yield. A null claim
                // gets a text of its own, so it can't pass for kOk or for a folder error.
                try {
                    return s.claim(kRequestId) ? kOk : QStringLiteral("claimed elsewhere");
                } catch (const ViewerOvrikBridgeException &failure) {
                    return failure.code() + QStringLiteral(": ") + failure.message();
                }
            } },
    };
}

} // namespace

TEST_F(OvrikBridgeTest, TheFolderLiesUnderLocalAppDataAndIsCreatedPrivate)
{
    // These paths are on-disk layout: the folder sits three levels below the root, with "requests"
    // inside it.
    EXPECT_EQ(bridge(), m_root + QStringLiteral("/Merovan/OvrikZorvel/work"));
    EXPECT_EQ(requests(), bridge() + QStringLiteral("/requests"));
    EXPECT_TRUE(treeOf(m_root).isEmpty()) << "the constructor touches nothing";

    prepare();
    // The parents are checked as well as the last folder, since each level that the store creates
    // has to be 0700, not just the innermost.
    for (const QString &folder : { m_root + QStringLiteral("/Merovan"), m_root + QStringLiteral("/Merovan/OvrikZorvel"),
             bridge(), requests() }) {
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
    }
    // A folder that Ovrik made readable by everyone is still the user's own.
    ASSERT_EQ(::chmod(QFile::encodeName(bridge()).constData(), 0755), 0);
    // 0755 gives others reading but no writing, and the check accepts it. It is the write bits
    // that count: 0757 and 0770 are refused in the layouts below.
    EXPECT_EQ(outcomeOf(m_store.initialize()), kOk);
}

TEST_F(OvrikBridgeTest, WithoutARootEveryOperationFailsAndNothingIsCreated)
{
    // Braces are needed here, because with parentheses the line would declare a function. With an
    // empty root the folder becomes a relative path, which would resolve against the working
    // directory if an operation went on to use it.
    const ViewerOvrikBridgeStore store { QString() };
    EXPECT_EQ(store.folder(), QStringLiteral("Merovan/OvrikZorvel/work"));
    // The working directory is not under the test's control and may already hold such a folder, so
    // the test compares before with after instead of demanding that it be absent.
    const bool existedBefore = QFileInfo::exists(QStringLiteral("Merovan"));
    // The request path lies outside the requests folder, yet read must report kUnavailable and not
    // kMisplaced: the folder check comes before the check of the path.
    for (const auto &[name, operation] : everyOperation(m_root + QStringLiteral("/a.json"))) {
        SCOPED_TRACE(name);
        EXPECT_EQ(operation(store), kUnavailable);
    }
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("Merovan")), existedBefore);
}

// Each layout puts a symbolic link (or a folder others may write) on the bridge folder's way; the
// check refuses it with its text and creates nothing, in the tree or behind the link.
TEST_F(OvrikBridgeTest, LinksAndOpenFoldersOnTheWayAreRefusedBeforeAnythingIsCreated)
{
    // An ASSERT inside make leaves only that lambda. The test is marked as failed, but the loop
    // still goes on to run the operations on the half-built layout.
    struct Layout
    {
        const char *name;
        std::function<void(const QString &root, const QString &elsewhere)> make;
        QString expected;
    };
    const QList<Layout> layouts = {
        { "the bridge folder a link",
            [](const QString &root, const QString &elsewhere) {
                ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Merovan/OvrikZorvel")));
                ASSERT_TRUE(makeLink(elsewhere, root + QStringLiteral("/Merovan/OvrikZorvel/work")));
            },
            kRedirected },
        { "a parent a link",
            [](const QString &root, const QString &elsewhere) {
                ASSERT_TRUE(makeLink(elsewhere, root + QStringLiteral("/Merovan")));
            },
            kRedirected },
        { "a parent a dangling link",
            [](const QString &root, const QString &elsewhere) {
                // A dangling link counts as not existing for checks that follow links, such as
                // QFileInfo::exists. Code relying on these would take it for a folder still to be
                // created, so the link itself has to be noticed.
                ASSERT_TRUE(makeLink(elsewhere + QStringLiteral("/gone"), root + QStringLiteral("/Merovan")));
            },
            kRedirected },
        { "requests a link",
            [](const QString &root, const QString &elsewhere) {
                // The parents are real folders here, so the refusal can only come from the link at
                // "requests".
                ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Merovan/OvrikZorvel/work")));
                ASSERT_TRUE(makeLink(elsewhere, root + QStringLiteral("/Merovan/OvrikZorvel/work/requests")));
            },
            kRedirected },
        { "requests a dangling link",
            [](const QString &root, const QString &elsewhere) {
                ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Merovan/OvrikZorvel/work")));
                ASSERT_TRUE(makeLink(
                    elsewhere + QStringLiteral("/gone"), root + QStringLiteral("/Merovan/OvrikZorvel/work/requests")));
            },
            kRedirected },
        { "the bridge folder writable by others",
            [](const QString &root, const QString &) {
                const QString work = root + QStringLiteral("/Merovan/OvrikZorvel/work");
                ASSERT_TRUE(QDir().mkpath(work));
                // 0757 sets the write bit for others but not for the group, while the next
                // layout's 0770 does the reverse. Each bit is thus shown to be enough for a
                // refusal on its own.
                ASSERT_EQ(::chmod(QFile::encodeName(work).constData(), 0757), 0);
            },
            kUnavailable },
        { "the bridge folder writable by the group",
            [](const QString &root, const QString &) {
                const QString work = root + QStringLiteral("/Merovan/OvrikZorvel/work");
                ASSERT_TRUE(QDir().mkpath(work));
                ASSERT_EQ(::chmod(QFile::encodeName(work).constData(), 0770), 0);
            },
            kUnavailable },
        { "requests writable by others",
            [](const QString &root, const QString &) {
                const QString folder = root + QStringLiteral("/Merovan/OvrikZorvel/work/requests");
                ASSERT_TRUE(QDir().mkpath(folder));
                ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
            },
            kUnavailable },
    };

    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        QTemporaryDir temporary;
        // The temporary directory may itself be reached through a link. Its canonical path leaves
        // the layout's own link as the only one in play.
        const QString base = QFileInfo(temporary.path()).canonicalFilePath();
        const QString root = base + QStringLiteral("/root");
        const QString elsewhere = base + QStringLiteral("/elsewhere");
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        layout.make(root, elsewhere);
        // The listing is taken after make has run and starts at the common base, so it covers both
        // the root and the folder behind the link.
        const QStringList before = treeOf(base);

        const ViewerOvrikBridgeStore store { root };
        // All operations run one after another on the same layout without a reset. That works
        // because none of them may change it.
        for (const auto &[name, operation] :
            everyOperation(store.requests() + u'/' + kRequestId + QStringLiteral(".json"))) {
            SCOPED_TRACE(name);
            // reject reports the folder error here like the others, although it finishes without
            // an error for a merely misplaced file.
            EXPECT_EQ(operation(store), layout.expected);
        }
        EXPECT_EQ(treeOf(base), before);
    }
}

TEST_F(OvrikBridgeTest, AFolderOfAnotherUserIsRefused)
{
    prepare();
    // The skip comes after prepare, so an ordinary user still exercises the creation of the
    // folders but not the change of owner.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder away";
    ASSERT_EQ(::chown(QFile::encodeName(requests()).constData(), 4321, 4321), 0);
    EXPECT_EQ(outcomeOf(m_store.initialize()), kUnavailable);
    // The requests folder goes back to root first, so that the second refusal can only be caused
    // by the owner of the bridge folder.
    ASSERT_EQ(::chown(QFile::encodeName(requests()).constData(), 0, 0), 0);
    ASSERT_EQ(::chown(QFile::encodeName(bridge()).constData(), 4321, 4321), 0);
    EXPECT_EQ(outcomeOf(m_store.initialize()), kUnavailable);
}

// Request files in the wrong place or with the wrong name: read refuses them and reject writes no
// receipt for them. Entries of another kind are refused the same way, but they are answered (below).
TEST_F(OvrikBridgeTest, OnlyUuidNamedFilesRightInRequestsAreReadOrAnswered)
{
    prepare();
    // Every copy below holds the same well-formed request, so a refusal must come from the path or
    // the kind of entry, never from the content.
    const QByteArray request = bytesOf(openRequest());
    const QString name = kRequestId + QStringLiteral(".json");
    const QString outside = m_root + u'/' + name;
    writeFile(outside, request);
    writeFile(bridge() + u'/' + name, request);
    ASSERT_TRUE(QDir().mkpath(requests() + QStringLiteral("/sub")));
    writeFile(requests() + QStringLiteral("/sub/") + name, request);
    writeFile(requestPath(kRequestId.toUpper() + QStringLiteral(".json")), request);
    writeFile(requestPath(kRequestId + QStringLiteral(".txt")), request);
    ASSERT_TRUE(makeLink(outside, requestPath(kOtherRequestId + QStringLiteral(".json"))));
    const QString folderNamedLikeARequest = QStringLiteral("0c0c0c0c-0000-4000-a000-000000000003.json");
    ASSERT_TRUE(QDir().mkpath(requestPath(folderNamedLikeARequest)));

    // Besides files that exist in the wrong place, the list has a well-named file that is missing,
    // a path with a folder in the wrong case and a relative path. All of them give the same
    // kMisplaced.
    const QStringList refused = {
        bridge() + u'/' + name,
        requests() + QStringLiteral("/sub/") + name,
        requestPath(kRequestId.toUpper() + QStringLiteral(".json")),
        requestPath(kRequestId + QStringLiteral(".txt")),
        requestPath(QStringLiteral("0d0d0d0d-0000-4000-a000-000000000004.json")),
        m_root + QStringLiteral("/Merovan/OvrikZorvel/WORK/requests/") + name,
        QStringLiteral("Merovan/OvrikZorvel/work/requests/") + name,
        outside,
    };
    const QStringList before = treeOf(m_root);
    for (const QString &path : refused) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(outcomeOf(m_store.read(path)), kMisplaced);
        // reject finishes normally for these paths, so its caller gets no sign that no receipt was
        // written. Only the unchanged tree shows it.
        EXPECT_EQ(outcomeOf(m_store.reject(path, invalidRequest())), kOk);
    }
    EXPECT_EQ(treeOf(m_root), before);
    // Well named and placed, but a link or a folder: refused, and answered once, the entry untouched.
    for (const QString &entry : { requestPath(kOtherRequestId + QStringLiteral(".json")), requestPath(folderNamedLikeARequest) }) {
        SCOPED_TRACE(entry.toStdString());
        EXPECT_EQ(outcomeOf(m_store.read(entry)), kMisplaced);
        EXPECT_EQ(outcomeOf(m_store.reject(entry, invalidRequest())), kOk);
        // Dropping the five characters of ".json" leaves the bare id, so "<id>.json" is answered
        // in "<id>.receipt.json" beside it.
        const QString receipt = entry.chopped(5) + QStringLiteral(".receipt.json");
        EXPECT_EQ(Json::parse(readFile(receipt).toStdString(), nullptr, false).value("status", ""), "error");
        // The receipt is removed so that the listing after the loop can be compared with the one
        // taken before it.
        QFile::remove(receipt);
    }
    EXPECT_EQ(treeOf(m_root), before);
    // The link pointed at this file, and neither reading nor answering through the link may have
    // altered it.
    EXPECT_EQ(readFile(outside), request);
}

TEST_F(OvrikBridgeTest, RejectAnswersAWellPlacedFileWithAnErrorReceipt)
{
    prepare();
    const QString path = requestPath(kRequestId + QStringLiteral(".json"));
    writeFile(path, "not json");
    // The detour through ".." still ends in the requests folder and is accepted, so the place is
    // judged on the resolved path and not on the text. The file's content is not JSON, which shows
    // that the id in the receipt is taken from the file name.
    awaitBlocking(m_store.reject(
        requests() + QStringLiteral("/../requests/") + kRequestId + QStringLiteral(".json"), invalidRequest()));
    EXPECT_EQ(QString::fromUtf8(readFile(requestPath(kRequestId + QStringLiteral(".receipt.json")))),
        QStringLiteral("{\"schemaVersion\":1,\"requestId\":\"%1\",\"status\":\"error\",\"code\":\"invalid_request\","
                       "\"message\":\"Zahteva povezave Ovrik ni veljavna.\"}")
            .arg(kRequestId));

    // A name of the right letters that is not a UUID is refused as an identity.
    const QString notUuid = QStringLiteral("------------------------------------");
    writeFile(requestPath(notUuid + QStringLiteral(".json")), "{}");
    // An identity error instead of kOk shows that this name passes the check of the place and
    // fails only afterwards, when the id itself is examined. A misplaced file would have been
    // passed over silently.
    EXPECT_EQ(outcomeOf(m_store.reject(requestPath(notUuid + QStringLiteral(".json")), invalidRequest())),
        QStringLiteral("invalid_request: Identiteta povezave Ovrik ni veljavna."));
    EXPECT_FALSE(QFileInfo::exists(requestPath(notUuid + QStringLiteral(".receipt.json"))));
}

TEST_F(OvrikBridgeTest, AReceiptBeginsWithItsIdentityFollowedByTheCallersFieldsInOrder)
{
    prepare();
    const QString path = requestPath(kRequestId + QStringLiteral(".json"));
    writeFile(path, bytesOf(openRequest()));
    const ViewerOvrikEnvelope envelope = awaitBlocking(m_store.read(path));
    // Json keeps keys in the order they were added, and the expected text below depends on it.
    // With sorted keys "connectionId" would come before "status". The store puts schemaVersion and
    // requestId in front by itself.
    Json fields = Json::object();
    fields["status"] = "opened";
    fields["connectionId"] = utf8(kConnectionId);
    fields["zorvelProjectId"] = "p-1";
    fields["roomMappings"] = Json::array({ Json { { "sourceRoomId", utf8(kKitchenId) }, { "zorvelSpaceId", "s-1" } } });
    fields["readOnly"] = true;
    fields["message"] = "Prostor je odprt za ogled v Zorvel Viewerju.";
    awaitBlocking(m_store.receipt(envelope, fields));

    const QString receipt = requestPath(kRequestId + QStringLiteral(".receipt.json"));
    EXPECT_EQ(QString::fromUtf8(readFile(receipt)),
        QStringLiteral("{\"schemaVersion\":1,\"requestId\":\"%1\",\"status\":\"opened\",\"connectionId\":\"%2\","
                       "\"zorvelProjectId\":\"p-1\",\"roomMappings\":[{\"sourceRoomId\":\"%3\",\"zorvelSpaceId\":"
                       "\"s-1\"}],\"readOnly\":true,\"message\":\"Prostor je odprt za ogled v Zorvel Viewerju.\"}")
            .arg(kRequestId, kConnectionId, kKitchenId));
    EXPECT_EQ(modeOf(receipt), 0600);
    // The complete listing also proves that writing the receipt left no temporary file beside it.
    EXPECT_EQ(treeOf(requests()),
        QStringList({ kRequestId + QStringLiteral(".json"), kRequestId + QStringLiteral(".receipt.json") }));
}

TEST_F(OvrikBridgeTest, TheConnectionStoreKeepsRecordsWholeAndInOrder)
{
    // No store file has been written yet, and that reads as an empty list, not as an error.
    EXPECT_TRUE(awaitBlocking(m_store.grants()).isEmpty());

    // The keys are deliberately out of alphabetical order at several depths: "zebra" before
    // "accountId", "b" before "a", "r2" before "r1", and c-2 ahead of c-1. Sorting at any of these
    // places would change the bytes compared after saving. Fields are kept even when nested or
    // null.
    const QByteArray stored = QByteArrayLiteral(
        "{\"schemaVersion\":1,\"connections\":["
        "{\"connectionId\":\"c-2\",\"zebra\":{\"b\":1,\"a\":[true,null]},\"accountId\":\"u\",\"roomMappings\":{}},"
        "{\"connectionId\":\"c-1\",\"readOnly\":true,\"completed\":{\"r2\":\"x\",\"r1\":\"y\"}}]}");
    writeFile(storePath(), stored);
    QList<Json> records = awaitBlocking(m_store.grants());
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0]["connectionId"], "c-2");
    EXPECT_EQ(records[1]["completed"].begin().key(), "r2");

    awaitBlocking(m_store.saveGrants(records));
    EXPECT_EQ(readFile(storePath()), stored);
    EXPECT_EQ(modeOf(storePath()), 0600);

    records[1]["lastSnapshotAt"] = "2026-01-02T03:04:05.000Z";
    awaitBlocking(m_store.saveGrants(records));
    const QList<Json> again = awaitBlocking(m_store.grants());
    ASSERT_EQ(again.size(), 2);
    // A key added to a record goes to its end, so back() returns the new value after the round
    // trip.
    EXPECT_EQ(again[1].back(), "2026-01-02T03:04:05.000Z");
    EXPECT_EQ(treeOf(bridge()), kStoreTree);
}

TEST_F(OvrikBridgeTest, AConnectionStoreOfTheWrongSizeShapeOrVersionIsRefused)
{
    prepare();
    const Json valid = Json { { "schemaVersion", 1 }, { "connections", Json::array() } };
    struct StoreCase
    {
        const char *name;
        QByteArray bytes;
        QString expected;
    };
    const QList<StoreCase> cases = {
        { "1048576 bytes", paddedTo(valid, 1048576), kOk },
        { "1048577 bytes", paddedTo(valid, 1048577), kInvalidStore },
        { "schemaVersion 2", R"({"schemaVersion":2,"connections":[]})", kInvalidStore },
        { "schemaVersion missing", R"({"connections":[]})", kInvalidStore },
        { "connections an object", R"({"schemaVersion":1,"connections":{}})", kInvalidStore },
        { "connections missing", R"({"schemaVersion":1})", kInvalidStore },
        { "an array", R"([{"schemaVersion":1,"connections":[]}])", kInvalidStore },
    };
    for (const StoreCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeFile(storePath(), testCase.bytes);
        // The same store object reads each new file in turn, so grants must go to the disk on
        // every call and not answer from an earlier result.
        EXPECT_EQ(outcomeOf(m_store.grants()), testCase.expected);
    }

    // Broken JSON and a record that is not an object surface as different exception types, not as
    // kInvalidStore. A caller that handles only ViewerOvrikBridgeException would let both through.
    writeFile(storePath(), "{\"schemaVersion\":1,");
    EXPECT_THROW(awaitBlocking(m_store.grants()), nlohmann::json::exception);
    writeFile(storePath(), R"({"schemaVersion":1,"connections":[{},"record"]})");
    EXPECT_THROW(awaitBlocking(m_store.grants()), TypeError);

    // A store that is a link is refused on reading, and never written through.
    ASSERT_TRUE(QFile::remove(storePath()));
    const QString outside = m_root + QStringLiteral("/outside.json");
    writeFile(outside, bytesOf(valid));
    ASSERT_TRUE(makeLink(outside, storePath()));
    // The link leads to a perfectly valid store, so the refusal is due to the link alone. Reading
    // and writing report it with different codes and texts.
    EXPECT_EQ(outcomeOf(m_store.grants()), kInvalidStore);
    EXPECT_EQ(outcomeOf(m_store.saveGrants({ Json { { "connectionId", "c" } } })), kTargetRedirected);
    EXPECT_EQ(readFile(outside), bytesOf(valid));
    EXPECT_EQ(treeOf(bridge()), kStoreTree);
}

namespace {

// A rename that fails with the given errors first, then renames; it records what it was asked.
struct ScriptedRename
{
    // Errors are used up from the front, one per call, and once the list is empty the real rename
    // runs.
    QList<int> failures;
    QStringList temporaryNames;
    QList<int> temporaryModes;
    QList<qint64> waits;

    // Both lambdas hold a pointer to this object, so it must stay in place and outlive every store
    // that was given the steps.
    ViewerOvrikBridgeStore::FileSteps steps()
    {
        return { [this](const QByteArray &from, const QByteArray &to) {
                    temporaryNames.append(QFile::decodeName(from));
                    // The mode has to be read before the rename, while the file still has its
                    // temporary name. That shows it was private before it took the place of the
                    // store.
                    temporaryModes.append(modeOf(QFile::decodeName(from)));
                    if (!failures.isEmpty())
                        return failures.takeFirst();
                    // A step reports success as 0 and failure as the errno value, without
                    // throwing.
                    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
                },
            [this](std::chrono::milliseconds delay) -> QCoro::Task<> {
                // The delay is only noted, not waited for, so the longest schedule, 1120 ms in
                // total, costs the test no time.
                waits.append(delay.count());
                co_return;
            } };
    }
};

} // namespace

TEST_F(OvrikBridgeTest, ARefusedRenameIsRetriedOnItsScheduleAndNeverLeavesATemporaryFile)
{
    struct RetryCase
    {
        const char *name;
        QList<int> failures;
        bool written;
        QList<qint64> waits;
    };
    // The wait after failure n is 40 * n ms, so three failures give 40, 80 and 120. There are at
    // most seven waits and thus eight attempts: seven failures still end in a written store, while
    // the eighth is passed on without another wait. EXDEV is passed on at once.
    const QList<RetryCase> cases = {
        { "written at once", {}, true, {} },
        { "three failures", { EACCES, EBUSY, ETXTBSY }, true, { 40, 80, 120 } },
        { "seven failures", { EPERM, EPERM, EPERM, EPERM, EPERM, EPERM, EPERM }, true,
            { 40, 80, 120, 160, 200, 240, 280 } },
        { "eight failures", QList<int>(8, EACCES), false, { 40, 80, 120, 160, 200, 240, 280 } },
        { "an error that waiting cannot mend", { EXDEV }, false, {} },
    };
    const QByteArray old = QByteArrayLiteral("{\"schemaVersion\":1,\"connections\":[]}");
    // The path is escaped because its dots would otherwise match any character. The captured group
    // is the id between the store's name and ".tmp".
    const QRegularExpression temporaryName(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(storePath()) + QStringLiteral("\\.([0-9a-f-]{36})\\.tmp")));

    for (const RetryCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Declared before the store, so it is destroyed after it and the pointers in the steps
        // stay valid.
        ScriptedRename rename { testCase.failures };
        const ViewerOvrikBridgeStore store { m_root, rename.steps() };
        awaitBlocking(store.initialize());
        // All cases share one folder. Writing the old content again undoes what the previous case
        // saved and gives a failed write something to preserve.
        writeFile(storePath(), old);

        const QString outcome = [&] {
            try {
                awaitBlocking(store.saveGrants({ Json { { "connectionId", "c-9" } } }));
                return QStringLiteral("written");
            } catch (const FileSystemException &failure) {
                return QStringLiteral("errno %1").arg(failure.osErrorCode().value_or(0));
            }
        }();
        // last() is evaluated only for cases that are not written, and these have at least one
        // failure, so the list is never empty there.
        EXPECT_EQ(outcome,
            testCase.written ? QStringLiteral("written") : QStringLiteral("errno %1").arg(testCase.failures.last()));
        // A write that gives up must leave the old bytes whole, since the new content only ever
        // existed in the temporary file.
        EXPECT_EQ(readFile(storePath()),
            testCase.written ? QByteArrayLiteral("{\"schemaVersion\":1,\"connections\":[{\"connectionId\":\"c-9\"}]}")
                             : old);
        EXPECT_EQ(rename.waits, testCase.waits);
        // Every wait is followed by one more attempt, so three waits mean four renames.
        EXPECT_EQ(rename.temporaryNames.size(), testCase.waits.size() + 1);
        for (int i = 0; i < rename.temporaryNames.size(); ++i) {
            EXPECT_EQ(rename.temporaryNames[i], rename.temporaryNames[0]) << "one temporary file per write";
            EXPECT_EQ(rename.temporaryModes[i], 0600);
        }
        if (!rename.temporaryNames.isEmpty()) {
            const QRegularExpressionMatch match = temporaryName.match(rename.temporaryNames[0]);
            ASSERT_TRUE(match.hasMatch()) << rename.temporaryNames[0].toStdString();
            // The pattern alone would also accept 36 hyphens, so the captured text is checked as a
            // UUID as well.
            EXPECT_TRUE(isOvrikUuid(match.captured(1)));
        }
        EXPECT_EQ(treeOf(bridge()), kStoreTree);
    }
}

TEST_F(OvrikBridgeTest, TheDefaultWaitBetweenRenamesRunsOnTheEventLoop)
{
    int attempts = 0;
    ViewerOvrikBridgeStore::FileSteps steps;
    // Only the rename is replaced. The wait keeps its default, so the second attempt happens only
    // if that wait really resumes the task while awaitBlocking is running.
    steps.rename = [&attempts](const QByteArray &from, const QByteArray &to) {
        return ++attempts == 1 ? EBUSY : (::rename(from.constData(), to.constData()) == 0 ? 0 : errno);
    };
    const ViewerOvrikBridgeStore store { m_root, steps };
    awaitBlocking(store.saveGrants({}));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(readFile(storePath()), QByteArrayLiteral("{\"schemaVersion\":1,\"connections\":[]}"));
}

TEST_F(OvrikBridgeTest, TwoWritersOfTheConnectionStoreTakeTurnsAndKeepEachOthersRecords)
{
    int renames = 0;
    ViewerOvrikBridgeStore::FileSteps steps;
    // The first write is held up once, while the second writer already waits for its turn.
    steps.rename = [&renames](const QByteArray &from, const QByteArray &to) {
        if (renames++ == 0)
            return EBUSY;
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    };
    const ViewerOvrikBridgeStore store(m_root, steps);
    // The id is captured by value in the inner lambda because the change may run after this call
    // has returned its task.
    const auto appending = [&store](const char *id) {
        return store.changeGrants([id](QList<Json> &records) { records.append(Json { { "connectionId", id } }); });
    };
    QList<Json> firstWritten;
    QList<Json> secondWritten;
    // The lambda's captures live in a temporary closure, which lasts until the end of this
    // statement. That is enough only because awaitBlocking does not return before the coroutine is
    // done.
    awaitBlocking([&]() -> QCoro::Task<> {
        // QCoro tasks start when they are called, not when they are awaited, so both changes are
        // under way before the first co_await.
        QCoro::Task<QList<Json>> first = appending("a");
        QCoro::Task<QList<Json>> second = appending("b");
        firstWritten = co_await first;
        secondWritten = co_await second;
    }());
    EXPECT_EQ(firstWritten, (QList<Json> { Json { { "connectionId", "a" } } }));
    const QList<Json> both { Json { { "connectionId", "a" } }, Json { { "connectionId", "b" } } };
    // The second writer sees "a" because it reads the list only when its turn comes. Had both read
    // the empty store first, the later write would have dropped the earlier record.
    EXPECT_EQ(secondWritten, both);
    EXPECT_EQ(awaitBlocking(store.grants()), both);
    EXPECT_EQ(treeOf(bridge()), kStoreTree);

    // A change that fails writes nothing and leaves the lock free.
    EXPECT_THROW(awaitBlocking(store.changeGrants([](QList<Json> &records) {
        // The list is emptied before the throw, so the check below would notice if a half-made
        // change reached the file.
        records.clear();
        throw StateError(QStringLiteral("refused"));
    })),
        StateError);
    EXPECT_EQ(awaitBlocking(store.grants()), both);
    // This change could not finish if the failed one still held the lock.
    EXPECT_EQ(outcomeOf(store.changeGrants([](QList<Json> &) {})), kOk);
}

TEST_F(OvrikBridgeTest, ARequestIsClaimedOnceUntilItsClaimEnds)
{
    prepare();
    {
        const std::unique_ptr<ViewerOvrikBridgeStore::Claim> claim = m_store.claim(kRequestId);
        ASSERT_TRUE(claim);
        // A second claim on the same id gives null rather than an exception, even from the same
        // store object.
        EXPECT_FALSE(m_store.claim(kRequestId));
        // This claim is a temporary and ends with the statement, so its lock file is already gone
        // when the folder is listed below.
        EXPECT_TRUE(m_store.claim(kOtherRequestId)) << "other requests are free";
        EXPECT_TRUE(QFileInfo::exists(bridge() + QStringLiteral("/request-") + kRequestId + QStringLiteral(".lock")));
    }
    // The lock file goes with the claim.
    EXPECT_EQ(treeOf(bridge()), QStringList { QStringLiteral("requests") });
    // The id can be claimed again once the first claim has been destroyed at the end of the block.
    EXPECT_TRUE(m_store.claim(kRequestId));
    // The id becomes part of the lock file's name, so one that is not well formed is refused. It
    // throws instead of returning null, which keeps a bad id distinct from a request that is
    // already claimed.
    EXPECT_THROW(m_store.claim(QStringLiteral("../x")), ViewerOvrikBridgeException);
}
