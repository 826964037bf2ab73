/*
 * Checks how the store turns a request file on disk into an envelope or into one exact error text.
 * The large table starts each case from the fixture's valid open request, applies one change,
 * writes the result under the name of kRequestId and compares outcomeOf of the read with kOk or a
 * message constant. Cases with two faults pin the order of the checks, so moving a check in the
 * reader can fail them. The later tests cover the size and shape of the file, its name, and the
 * values an accepted request hands on through the envelope.
 */
#include "tests/ovrik/ovrik_bridge_fixture.h"

#include <QCryptographicHash>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace ovrik_fixture;

namespace {

const QString kUnsupported = QStringLiteral("invalid_request: Različica povezave Ovrik ni podprta.");
// Also the answer when rooms is missing or is not an array. The case with 1001 rooms fills the
// list with numbers, so the count must be checked before the elements are looked at; otherwise it
// would end in kSortOrder.
const QString kTooManyRooms = QStringLiteral("invalid_request: Ovrik projekt lahko vsebuje največ 1000 prostorov.");
// Reported for a room that is not an object too. Integers from 0 to 100000 pass; 2.0 is refused
// like 2.5, because a number written with a fraction is not taken as an integer.
const QString kSortOrder = QStringLiteral("invalid_request: Vrstni red prostorov Ovrik ni veljaven.");
// Shared by the ids of the request, company, source project, rooms, selection, connection and
// mapped rooms. An upper-case UUID, one of version 6 or one followed by a line feed counts as
// malformed.
const QString kIdentity = QStringLiteral("invalid_request: Identiteta povezave Ovrik ni veljavna.");
const QString kRepeatedRoom = QStringLiteral("invalid_request: Ovrik zahteva vsebuje podvojen prostor.");
// The limit applies after outer spaces are dropped: 80 characters between spaces pass, three
// spaces alone do not. A tab at the end or a line break inside is refused instead of being
// trimmed.
const QString kName
    = QStringLiteral("invalid_request: Ime projekta in vsakega prostora mora vsebovati od 1 do 80 znakov.");
const QString kSelected = QStringLiteral("invalid_request: Izbrani prostor ne pripada projektu Ovrik.");
const QString kUnknownConnection = QStringLiteral("unknown_connection: Projekt najprej poveži v Zorvel Viewerju.");
const QString kSharedOnlyOpen
    = QStringLiteral("invalid_request: Skupna povezava je namenjena samo odpiranju prostora.");
const QString kDestination = QStringLiteral("invalid_request: Ciljna identiteta Zorvel ni veljavna.");
const QString kMappingShape = QStringLiteral("invalid_request: Povezava prostorov ni veljavna.");
const QString kMappingRepeated = QStringLiteral("invalid_request: Povezava prostorov vsebuje podvojene identitete.");
const QString kMappingMissing
    = QStringLiteral("invalid_request: Za zahtevane prostore ni popolne povezave z Zorvelom.");
const QString kTooLarge = QStringLiteral("invalid_request: Zahteva povezave Ovrik je prevelika.");
const QString kEmpty = QStringLiteral("invalid_request: Zahteva povezave Ovrik je prazna.");
const QString kNotObject = QStringLiteral("invalid_request: Zahteva povezave Ovrik ni veljavna.");
const QString kNameMismatch = QStringLiteral("invalid_request: Ime zahteve ne ustreza njeni identiteti.");

// Returns a reference into the request, so an assignment through it changes the case's JSON. The
// index must be that of an existing room (0 or 1 in the fixture's request), since nlohmann's
// operator[] fills a missing array element with null instead of failing.
Json &room(Json &request, int index)
{
    return request["rooms"][std::size_t(index)];
}

// Builds one element of roomMappings without checking it, which lets the cases use it for
// malformed ids and refused space names as well.
Json mapping(const QString &source, const std::string &space)
{
    return Json { { "sourceRoomId", utf8(source) }, { "zorvelSpaceId", space } };
}

// Turns the plain open request into the shared form by adding both members that belong together.
// The mappings cover exactly the fixture's two rooms, with the hall at index 1, the element that
// the cases below replace or erase.
void makeShared(Json &request)
{
    request["zorvelProjectId"] = "project-7";
    request["roomMappings"] = Json::array({ mapping(kKitchenId, "space-1"), mapping(kHallId, "space-2") });
}

struct RequestCase
{
    const char *name;
    std::function<void(Json &)> change;
    QString expected;
};

} // namespace

// Each case breaks the valid "open" request in one way (or in two, where the order of the checks
// decides which failure is reported).
TEST_F(OvrikBridgeTest, RequestFilesAreCheckedRuleByRuleInTheirFixedOrder)
{
    const std::string name80 = std::string(80, 'n');
    const QList<RequestCase> cases = {
        { "the valid request", [](Json &) {}, kOk },
        { "schemaVersion 2", [](Json &r) { r["schemaVersion"] = 2; }, kUnsupported },
        { "schemaVersion as text", [](Json &r) { r["schemaVersion"] = "1"; }, kUnsupported },
        { "schemaVersion missing", [](Json &r) { r.erase("schemaVersion"); }, kUnsupported },
        { "action delete", [](Json &r) { r["action"] = "delete"; }, kUnsupported },
        { "action in upper case", [](Json &r) { r["action"] = "OPEN"; }, kUnsupported },
        { "action before rooms",
            [](Json &r) {
                // Both members are wrong: with rooms checked first the outcome would be
                // kTooManyRooms.
                r["action"] = 3;
                r.erase("rooms");
            },
            kUnsupported },
        { "rooms missing", [](Json &r) { r.erase("rooms"); }, kTooManyRooms },
        { "rooms an object", [](Json &r) { r["rooms"] = Json::object(); }, kTooManyRooms },
        { "1001 rooms", [](Json &r) { r["rooms"] = Json(std::vector<Json>(1001, Json(1))); }, kTooManyRooms },
        { "a room that is not an object", [](Json &r) { r["rooms"].push_back("room"); }, kSortOrder },
        { "sortOrder 100001", [](Json &r) { room(r, 1)["sortOrder"] = 100001; }, kSortOrder },
        { "sortOrder -1", [](Json &r) { room(r, 1)["sortOrder"] = -1; }, kSortOrder },
        { "sortOrder 2.5", [](Json &r) { room(r, 1)["sortOrder"] = 2.5; }, kSortOrder },
        { "sortOrder 2.0", [](Json &r) { room(r, 1)["sortOrder"] = 2.0; }, kSortOrder },
        { "sortOrder as text", [](Json &r) { room(r, 1)["sortOrder"] = "3"; }, kSortOrder },
        { "sortOrder missing", [](Json &r) { room(r, 1).erase("sortOrder"); }, kSortOrder },
        { "sortOrder 100000", [](Json &r) { room(r, 1)["sortOrder"] = 100000; }, kOk },
        { "sortOrder before the room id",
            [](Json &r) {
                // The id is malformed as well, so kSortOrder shows that a room's sortOrder is
                // checked before its id.
                room(r, 1)["sortOrder"] = -1;
                room(r, 1)["id"] = "x";
            },
            kSortOrder },
        { "room id in upper case", [](Json &r) { room(r, 1)["id"] = utf8(kHallId.toUpper()); }, kIdentity },
        { "room id of version 6", [](Json &r) { room(r, 1)["id"] = "0b0b0b0b-0000-6000-b000-000000000002"; },
            kIdentity },
        { "room id with a line feed after it", [](Json &r) { room(r, 1)["id"] = utf8(kHallId) + "\n"; }, kIdentity },
        { "room id missing", [](Json &r) { room(r, 1).erase("id"); }, kIdentity },
        { "room id repeated", [](Json &r) { room(r, 1)["id"] = utf8(kKitchenId); }, kRepeatedRoom },
        { "repeated room id before its name",
            [](Json &r) {
                // Repeats the first room's id and empties the name: the repeat is found before the
                // name is looked at.
                room(r, 1)["id"] = utf8(kKitchenId);
                room(r, 1)["name"] = "";
            },
            kRepeatedRoom },
        { "room name ending in a tab", [](Json &r) { room(r, 1)["name"] = "Hodnik\t"; }, kName },
        { "room name with a line break", [](Json &r) { room(r, 1)["name"] = "Hod\nnik"; }, kName },
        { "room name of spaces only", [](Json &r) { room(r, 1)["name"] = "   "; }, kName },
        { "room name of 81 characters", [](Json &r) { room(r, 1)["name"] = std::string(81, 'n'); }, kName },
        { "room name a number", [](Json &r) { room(r, 1)["name"] = 7; }, kName },
        { "room name of 80 characters between spaces", [&](Json &r) { room(r, 1)["name"] = "  " + name80 + " "; },
            kOk },
        { "rooms empty for connect",
            [](Json &r) {
                r["action"] = "connect";
                // connect accepts an empty list of rooms. The selection has to go with them, since
                // it would name a room that is no longer listed and end in kSelected; the
                // connection id may go because connect does not need one.
                r["rooms"] = Json::array();
                r.erase("selectedRoomId");
                r.erase("connectionId");
            },
            kOk },
        { "open without selectedRoomId", [](Json &r) { r.erase("selectedRoomId"); }, kSelected },
        { "open with selectedRoomId null", [](Json &r) { r["selectedRoomId"] = nullptr; }, kSelected },
        { "selectedRoomId not among the rooms", [](Json &r) { r["selectedRoomId"] = utf8(kProjectId); }, kSelected },
        { "connect selecting a room it does not list",
            [](Json &r) {
                // connect may leave the selection out, but one that is given must still be a
                // listed room. kProjectId is a well-formed UUID, so only the membership check can
                // refuse it.
                r["action"] = "connect";
                r["selectedRoomId"] = utf8(kProjectId);
            },
            kSelected },
        { "selectedRoomId in upper case", [](Json &r) { r["selectedRoomId"] = utf8(kKitchenId.toUpper()); },
            kIdentity },
        { "sync without connectionId",
            [](Json &r) {
                r["action"] = "sync";
                r.erase("connectionId");
            },
            kUnknownConnection },
        { "open with connectionId null", [](Json &r) { r["connectionId"] = nullptr; }, kUnknownConnection },
        { "connectionId not a UUID", [](Json &r) { r["connectionId"] = "connection"; }, kIdentity },
        { "connect with a connectionId", [](Json &r) { r["action"] = "connect"; }, kOk },
        { "missing connection before the shared form",
            [](Json &r) {
                // Three faults at once: no connection, a zorvelProjectId on a sync, and one that
                // is not a valid id. The missing connection is reported, so it is checked before
                // anything of the shared form.
                r["action"] = "sync";
                r.erase("connectionId");
                r["zorvelProjectId"] = "..";
            },
            kUnknownConnection },
        { "the shared form", [](Json &r) { makeShared(r); }, kOk },
        { "the shared form with a mapping for a further room",
            [](Json &r) {
                // kProjectId is no room of this request: mappings may cover more rooms than are
                // listed, as long as none of the listed ones lacks one.
                makeShared(r);
                r["roomMappings"].push_back(mapping(kProjectId, "space-3"));
            },
            kOk },
        { "the shared form with null members",
            [](Json &r) {
                r["zorvelProjectId"] = nullptr;
                r["roomMappings"] = nullptr;
            },
            kOk },
        { "sync carrying zorvelProjectId",
            [](Json &r) {
                makeShared(r);
                r["action"] = "sync";
            },
            kSharedOnlyOpen },
        { "zorvelProjectId without roomMappings",
            [](Json &r) {
                makeShared(r);
                // The reverse of the case below that drops zorvelProjectId: a project without
                // mappings fails as a broken form, mappings without a project fail on the
                // destination id.
                r.erase("roomMappings");
            },
            kSharedOnlyOpen },
        { "roomMappings an object",
            [](Json &r) {
                makeShared(r);
                r["roomMappings"] = Json::object();
            },
            kSharedOnlyOpen },
        { "1001 room mappings",
            [](Json &r) {
                makeShared(r);
                // The elements are numbers, so an answer other than kMappingShape shows that the
                // count is checked before the elements.
                r["roomMappings"] = Json(std::vector<Json>(1001, Json(1)));
            },
            kSharedOnlyOpen },
        { "roomMappings without zorvelProjectId",
            [](Json &r) {
                makeShared(r);
                r.erase("zorvelProjectId");
            },
            kDestination },
        { "zorvelProjectId ..",
            [](Json &r) {
                makeShared(r);
                r["zorvelProjectId"] = "..";
            },
            kDestination },
        { "zorvelProjectId of 101 characters",
            [](Json &r) {
                makeShared(r);
                r["zorvelProjectId"] = std::string(101, 'p');
            },
            kDestination },
        { "zorvelProjectId with a slash",
            [](Json &r) {
                makeShared(r);
                r["zorvelProjectId"] = "a/b";
            },
            kDestination },
        { "a mapping that is not an object",
            [](Json &r) {
                makeShared(r);
                r["roomMappings"][1] = "space-2";
            },
            kMappingShape },
        { "a mapping whose room id is in upper case",
            [](Json &r) {
                makeShared(r);
                r["roomMappings"][1] = mapping(kHallId.toUpper(), "space-2");
            },
            kIdentity },
        { "a mapping to the space .",
            [](Json &r) {
                makeShared(r);
                r["roomMappings"][1] = mapping(kHallId, ".");
            },
            kDestination },
        { "two mappings to the same space",
            [](Json &r) {
                makeShared(r);
                r["roomMappings"][1] = mapping(kHallId, "space-1");
            },
            kMappingRepeated },
        { "two mappings of the same room",
            [](Json &r) {
                makeShared(r);
                // The kitchen is mapped twice and the hall not at all; the repeat is reported, so
                // it is looked for before kMappingMissing can arise.
                r["roomMappings"][1] = mapping(kKitchenId, "space-2");
            },
            kMappingRepeated },
        { "a room without mapping",
            [](Json &r) {
                makeShared(r);
                r["roomMappings"].erase(1);
            },
            kMappingMissing },
        { "requestId in upper case", [](Json &r) { r["requestId"] = utf8(kRequestId.toUpper()); }, kIdentity },
        { "companyId missing", [](Json &r) { r.erase("companyId"); }, kIdentity },
        { "sourceProjectId of version 6",
            [](Json &r) { r["sourceProjectId"] = "aaaaaaaa-bbbb-6ccc-9ddd-eeeeeeeeeeee"; }, kIdentity },
        { "projectName empty", [](Json &r) { r["projectName"] = ""; }, kName },
        { "identities before the project name",
            [](Json &r) {
                r["projectName"] = "";
                r["companyId"] = "c";
            },
            kIdentity },
        { "unknown keys",
            [](Json &r) {
                r["futureKey"] = Json { { "nested", Json::array({ 1, 2 }) } };
            },
            kOk },
        { "requestId of another UUID than the file name", [](Json &r) { r["requestId"] = utf8(kOtherRequestId); },
            kNameMismatch },
    };

    prepare();
    for (const RequestCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Json request = openRequest();
        testCase.change(request);
        // The file name stays that of kRequestId, which is why the last row, with another
        // well-formed requestId, ends in kNameMismatch.
        writeFile(requestPath(kRequestId + QStringLiteral(".json")), bytesOf(request));
        EXPECT_EQ(outcomeOf(m_store.read(requestPath(kRequestId + QStringLiteral(".json")))), testCase.expected);
    }
}

// The size limit is inclusive: 262144 bytes (256 * 1024) are read, one byte more is refused. The
// padded files hold the same valid request, so nothing but the length separates the two outcomes.
TEST_F(OvrikBridgeTest, RequestFilesAreBoundedInSizeAndMustHoldAnObject)
{
    struct FileCase
    {
        const char *name;
        QByteArray bytes;
        QString expected;
    };
    // An empty file gets its own text, not the parser's error. The array wraps a valid request, so
    // it is the kind of the outermost value that decides.
    const QList<FileCase> cases = {
        { "0 bytes", QByteArray(), kEmpty },
        { "262144 bytes", paddedTo(openRequest(), 262144), kOk },
        { "262145 bytes", paddedTo(openRequest(), 262145), kTooLarge },
        { "an array", "[" + bytesOf(openRequest()) + "]", kNotObject },
        { "a number", "1", kNotObject },
    };
    prepare();
    const QString path = requestPath(kRequestId + QStringLiteral(".json"));
    for (const FileCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeFile(path, testCase.bytes);
        EXPECT_EQ(outcomeOf(m_store.read(path)), testCase.expected);
    }

    // Text that is not JSON, or not UTF-8, ends the read with the parser's own error.
    for (const QByteArray &bytes : { QByteArray("{\"schemaVersion\": 1"), QByteArray("{\"a\": \"\xC3\x28\"}") }) {
        // The first text lacks its closing brace; in the second, C3 opens a two-byte UTF-8
        // sequence that 28, a plain bracket, cannot continue.
        writeFile(path, bytes);
        EXPECT_THROW(awaitBlocking(m_store.read(path)), nlohmann::json::exception) << bytes.toStdString();
    }
}

TEST_F(OvrikBridgeTest, ARequestFileNamedAfterAnotherUuidIsRefused)
{
    prepare();
    const QString path = requestPath(kOtherRequestId + QStringLiteral(".json"));
    writeFile(path, bytesOf(openRequest()));
    EXPECT_EQ(outcomeOf(m_store.read(path)), kNameMismatch);
}

TEST_F(OvrikBridgeTest, AnEnvelopeDescribesTheFileItWasReadFrom)
{
    prepare();
    Json request = openRequest();
    makeShared(request);
    request["roomMappings"].push_back(mapping(kProjectId, "space-3"));
    room(request, 1)["name"] = "  Hodnik ";
    const QString path = requestPath(kRequestId + QStringLiteral(".json"));
    const QByteArray bytes = bytesOf(request);
    writeFile(path, bytes);
    // The first entry is the access time, the second the modification time. They differ by 123
    // seconds, so taking the wrong one would show.
    const timespec times[2] = { { 1700000000, 0 }, { 1700000123, 456789999 } };
    // Set after the write, because writing the file sets its modification time anew.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);

    // Read through a path with "." and ".." segments: it names the same file.
    const ViewerOvrikEnvelope envelope = awaitBlocking(
        m_store.read(requests() + QStringLiteral("/./elsewhere/../") + kRequestId + QStringLiteral(".json")));
    EXPECT_EQ(envelope.file, path);
    EXPECT_EQ(
        envelope.sha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    // 1700000123 s and 456789999 ns become 1700000123456789 µs: the last 999 ns are cut off,
    // whereas rounding would end in 790.
    EXPECT_EQ(envelope.snapshotAt.microsecondsSinceEpoch(), 1700000123456789LL);

    const ViewerOvrikRequest &read = envelope.request;
    EXPECT_EQ(read.requestId(), kRequestId);
    EXPECT_EQ(read.action(), QStringLiteral("open"));
    EXPECT_EQ(read.companyId(), kCompanyId);
    EXPECT_EQ(read.sourceProjectId(), kProjectId);
    EXPECT_EQ(read.projectName(), QStringLiteral("Hiša Novak"));
    const QList<ViewerOvrikRoom> rooms
        = { { kKitchenId, QStringLiteral("Kuhinja"), 0 }, { kHallId, QStringLiteral("Hodnik"), 1 } };
    EXPECT_EQ(read.rooms(), rooms);
    EXPECT_EQ(read.selectedRoomId(), kKitchenId);
    EXPECT_EQ(read.connectionId(), kConnectionId);
    EXPECT_EQ(read.zorvelProjectId(), QStringLiteral("project-7"));
    const QList<ViewerOvrikRoomMapping> mappings = { { kKitchenId, QStringLiteral("space-1") },
        { kHallId, QStringLiteral("space-2") }, { kProjectId, QStringLiteral("space-3") } };
    EXPECT_EQ(read.roomMappings(), mappings);
    EXPECT_EQ(read.mappedSpace(kHallId), QStringLiteral("space-2"));
    EXPECT_EQ(read.mappedSpace(kCompanyId), std::nullopt);
}

TEST_F(OvrikBridgeTest, ARequestWithoutTheSharedFormHasNoMappings)
{
    prepare();
    Json request = openRequest();
    // connect is needed here: an open request without selectedRoomId or connectionId would be
    // refused before an envelope exists.
    request["action"] = "connect";
    request.erase("connectionId");
    request.erase("selectedRoomId");
    const QString path = requestPath(kRequestId + QStringLiteral(".json"));
    writeFile(path, bytesOf(request));
    const ViewerOvrikEnvelope envelope = awaitBlocking(m_store.read(path));
    EXPECT_EQ(envelope.request.connectionId(), std::nullopt);
    EXPECT_EQ(envelope.request.selectedRoomId(), std::nullopt);
    EXPECT_EQ(envelope.request.zorvelProjectId(), std::nullopt);
    EXPECT_TRUE(envelope.request.roomMappings().isEmpty());
}
