/*
 * Checks the table reads and procedure calls under /rest/v1 of the development cloud server. SetUp
 * fills one table with rows of two users, and the tests read it back through paging, ordering,
 * column selection and each caller's own token. Others publish project revisions, storing the
 * objects first and then calling the procedure that compares them with the row. Failures go
 * through expectRestError, which holds each answer to one status, one code and the same four keys.
 */
#include "tests/support/dev_cloud_fixture.h"

#include <QCryptographicHash>

using nlohmann::ordered_json;

namespace {

// Ana owns 1200 rows, more than one answer may hold, and bor owns 5 in the same table, so paging
// and the separation of users can be tested on the same data.
class DevCloudRestTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        ana = server->addUser(QStringLiteral("ana@example.com"), QStringLiteral("geslo123"));
        bor = server->addUser(QStringLiteral("bor@example.com"), QStringLiteral("geslo456"));
        ordered_json rows = ordered_json::array();
        // 7919 and 1200 share no factor, so the product modulo 1200 meets each minute from 0 to
        // 1199 once. Row 1 gets minute 719, which is written as 11:59. The 12 rows with an index
        // divisible by 100 get null instead.
        for (int i = 0; i < 1200; ++i) {
            // Distinct times in shuffled order; every 100th row has none.
            const int minute = (i * 7919) % 1200;
            rows.push_back({ { "id", "a" + std::to_string(i) }, { "user_id", ana.toStdString() },
                { "created_at", i % 100 == 0 ? ordered_json() : ordered_json(QStringLiteral("2026-01-01T%1:%2:00Z")
                                                                          .arg(minute / 60, 2, 10, QLatin1Char('0'))
                                                                          .arg(minute % 60, 2, 10, QLatin1Char('0'))
                                                                          .toStdString()) } });
        }
        // These times are later than all of ana's, so in a descending order a leaked row of bor's
        // would come first and break the expected sequence.
        for (int i = 0; i < 5; ++i)
            rows.push_back({ { "id", "b" + std::to_string(i) }, { "user_id", bor.toStdString() },
                { "created_at", "2026-02-01T00:00:00Z" } });
        server->addRows(QStringLiteral("zorvel_project_backups"), rows);
        anaToken = server->accessTokenFor(ana);
        borToken = server->accessTokenFor(bor);
    }

    // The query goes into the URL as given, so callers write it in its final form.
    DevCloudResponse read(const QString &query, const QString &token)
    {
        return send("GET", request(QStringLiteral("/rest/v1/zorvel_project_backups?") + query, token));
    }

    // Returns nothing because ASSERT_TRUE needs a void function; when it fails, it leaves only
    // this helper and the calling test goes on. The four keys must be present even where their
    // value is null.
    static void expectRestError(const DevCloudResponse &response, int status, const char *code)
    {
        EXPECT_EQ(response.status, status);
        const ordered_json body = response.json();
        ASSERT_TRUE(body.is_object()) << response.body.toStdString();
        EXPECT_EQ(body.value("code", ""), code);
        for (const char *key : { "code", "message", "details", "hint" })
            EXPECT_TRUE(body.contains(key)) << key;
    }

    QString ana, bor, anaToken, borToken;
};

TEST_F(DevCloudRestTest, PagesFollowOrderOffsetAndLimitAndStopAtAThousandRows)
{
    std::vector<std::string> seen;
    // This and nullsStarted live outside the page loop, so the order is also checked across page
    // borders, for example from row 499 to row 500.
    std::optional<std::string> previous;
    bool nullsStarted = false;
    // The third page is short because only 200 of the 1200 rows remain. An offset past the end is
    // no error: it gives status 200, an empty array and a range without numbers.
    const struct
    {
        int offset;
        size_t rows;
        const char *range;
    } pages[] = { { 0, 500, "0-499/*" }, { 500, 500, "500-999/*" }, { 1000, 200, "1000-1199/*" }, { 1500, 0, "*/*" } };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.offset);
        const DevCloudResponse response
            = read(QStringLiteral("select=*&order=created_at.desc.nullslast&offset=%1&limit=500").arg(page.offset),
                anaToken);
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Content-Range"), page.range);
        const ordered_json rows = response.json();
        ASSERT_EQ(rows.size(), page.rows);
        for (const auto &row : rows) {
            seen.push_back(row["id"]);
            if (row["created_at"].is_null()) {
                nullsStarted = true;
                continue;
            }
            // With nullslast, once an undated row has appeared no dated one may follow, on this
            // page or a later one.
            EXPECT_FALSE(nullsStarted) << "a dated row after the undated ones";
            const std::string at = row["created_at"];
            if (previous) {
                // Strictly greater, because all the dates differ. The texts have one fixed width
                // with the largest unit first, so comparing them as strings compares the times.
                EXPECT_GT(*previous, at);
            }
            previous = at;
        }
    }
    // The four pages together give 500 + 500 + 200 + 0 rows.
    EXPECT_EQ(seen.size(), 1200u);
    EXPECT_TRUE(nullsStarted);

    // The request asks for 5000 and ana has 1200, so the 1000 rows received show the server's own
    // cap.
    const DevCloudResponse capped = read(QStringLiteral("select=*&limit=5000"), anaToken);
    EXPECT_EQ(capped.json().size(), 1000u);
    QNetworkRequest counted = request(QStringLiteral("/rest/v1/zorvel_project_backups?select=id&limit=10"), anaToken);
    // Asking for the exact count replaces the star in the range with the total. As 10 rows of 1200
    // are then known to be a part, the status becomes 206, where the pages above had 200.
    counted.setRawHeader("Prefer", "count=exact");
    const DevCloudResponse partial = send("GET", counted);
    EXPECT_EQ(partial.status, 206);
    EXPECT_EQ(partial.header("Content-Range"), "0-9/1200");
    EXPECT_EQ(partial.json()[0].size(), 1u); // only the selected column
}

TEST_F(DevCloudRestTest, EveryCallerSeesOnlyTheirOwnRows)
{
    const DevCloudResponse borRows = read(QStringLiteral("select=*"), borToken);
    ASSERT_EQ(borRows.json().size(), 5u);
    // The query names no user, so the restriction to bor's rows comes from the token alone.
    for (const auto &row : borRows.json())
        EXPECT_EQ(row["user_id"], bor.toStdString());
    // The project key used as a bearer belongs to neither user, and it gets an empty list, not an
    // error.
    EXPECT_TRUE(read(QStringLiteral("select=*"), server->anonKey()).json().empty());

    // A catalog is filtered by its user_id as the tables are: two entries go in, and bor gets only
    // the second.
    server->setCatalog(QStringLiteral("list_zorvel_project_previews"),
        ordered_json::array({ { { "user_id", ana.toStdString() }, { "id", "p1" } },
            { { "user_id", bor.toStdString() }, { "id", "p2" } } }));
    const DevCloudResponse previews
        = post(request(QStringLiteral("/rest/v1/rpc/list_zorvel_project_previews"), borToken), ordered_json::object());
    ASSERT_EQ(previews.status, 200);
    ASSERT_EQ(previews.json().size(), 1u);
    EXPECT_EQ(previews.json()[0]["id"], "p2");
}

TEST_F(DevCloudRestTest, MalformedQueriesAreRefusedAsTheRestLayerRefusesThem)
{
    // Each query breaks the syntax in one place, and all give the same code. An empty order and a
    // negative limit are refused too, not ignored.
    const struct
    {
        const char *query;
        int status;
        const char *code;
    } cases[] = {
        { "select=*&order=created_at.sideways", 400, "PGRST100" },
        { "select=*&order=created_at.desc.nullslast.asc", 400, "PGRST100" },
        { "select=*&order=", 400, "PGRST100" },
        { "select=id(name", 400, "PGRST100" },
        { "select=*&limit=-1", 400, "PGRST100" },
        { "select=*&offset=zero", 400, "PGRST100" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        expectRestError(read(QString::fromLatin1(c.query), anaToken), c.status, c.code);
    }
    // A well-formed query on an unknown table is a different failure, with its own status and
    // code.
    expectRestError(send("GET", request(QStringLiteral("/rest/v1/ni_tabele?select=*"), anaToken)), 404, "PGRST205");
}

TEST_F(DevCloudRestTest, AColumnTheTableLacksFailsTheQueryInSelectsFiltersAndOrders)
{
    const struct
    {
        const char *table;
        // Used in the control query, which must succeed, so that the failures after it can be
        // blamed on the misspelled name.
        const char *known; // a column the table has
    } tables[] = {
        { "zorvel_project_backups", "created_at" },
        { "zorvel_cloud_archive_items", "archived_at" },
        { "zorvel_project_heads", "updated_at" },
    };
    for (const auto &t : tables) {
        const QString table = QString::fromLatin1(t.table);
        const QString known = QString::fromLatin1(t.known);
        const QString path = QStringLiteral("/rest/v1/") + table + u'?';
        SCOPED_TRACE(t.table);
        // Every column the table has is accepted.
        EXPECT_EQ(send("GET",
                      request(path + QStringLiteral("select=user_id,%1&order=%1.desc.nullslast&user_id=eq.%2")
                                         .arg(known, ana),
                          anaToken))
                      .status,
            200);
        const QString misspelled = QStringLiteral("creatd_at");
        // The wrong name is tried in the select list, as the only order term, as the second order
        // term behind a valid one, and as a filter. The third proves that the check does not stop
        // at the first term.
        const QStringList queries = {
            QStringLiteral("select=user_id,%1").arg(misspelled),
            QStringLiteral("select=*&order=%1.desc").arg(misspelled),
            QStringLiteral("select=*&order=%1.desc,%2.asc").arg(known, misspelled),
            QStringLiteral("select=*&%1=eq.x").arg(misspelled),
        };
        for (const QString &query : queries) {
            SCOPED_TRACE(query.toStdString());
            const DevCloudResponse response = send("GET", request(path + query, anaToken));
            expectRestError(response, 400, "42703");
            // The message names both table and column, so it must follow the table of the current
            // round.
            EXPECT_EQ(response.json().value("message", ""),
                QStringLiteral("column %1.%2 does not exist").arg(table, misspelled).toStdString());
        }
    }
    // A syntax error is found before the columns are looked up.
    expectRestError(read(QStringLiteral("select=*&order=creatd_at.sideways"), anaToken), 400, "PGRST100");
}

TEST_F(DevCloudRestTest, APublishThatLostTheRaceAnswersTheSerialisationFailureWith500)
{
    const QByteArray bytes(3000, 'h');
    // The hash of the bytes serves three times: in the object's path, as the revision key and as
    // the checksum to verify.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QString storagePath = ana + QStringLiteral("/hisa/") + sha + QStringLiteral(".zorvel");
    // The object has to be stored before publishing, since the procedure checks the stored bytes
    // against the length and hash it is given.
    server->putObject(storagePath, bytes);
    // Only the expected revision key varies between calls; null says that the caller believes the
    // project has no head yet.
    const auto publish = [&](const ordered_json &expected) {
        return post(request(QStringLiteral("/rest/v1/rpc/publish_zorvel_viewer_revision"), anaToken),
            { { "p_project_id", "hisa" }, { "p_project_name", "Hiša" }, { "p_storage_path", storagePath.toStdString() },
                { "p_revision_key", sha.toStdString() }, { "p_byte_length", bytes.size() },
                { "p_sha256", sha.toStdString() }, { "p_project_updated_at", "2026-03-01T10:00:00.000Z" },
                { "p_expected_revision_key", expected }, { "p_writer_device_id", "viewer-windows" },
                { "p_mutation_kind", "viewer_project_create" } });
    };
    ASSERT_EQ(publish(nullptr).status, 200);
    // The head has moved on from "none".
    const DevCloudResponse conflict = publish(nullptr);
    expectRestError(conflict, 500, "40001");
    // The part after the colon is the key of the head now in place. Here it is the revision from
    // the first call, because both calls publish the same one.
    EXPECT_EQ(conflict.json().value("message", ""), "zorvel_cloud_head_conflict:" + sha.toStdString());
    EXPECT_EQ(conflict.header("Proxy-Status"), "PostgREST; error=40001");
}

TEST_F(DevCloudRestTest, BadTokensAndMissingProceduresGiveTheirCodes)
{
    // Valid for 5 seconds and then 10 pass on the server's clock, so this token is well formed but
    // expired, and gets a different code from one that cannot be read at all. Ana's own token from
    // SetUp is still accepted afterwards.
    const QString expiring = server->accessTokenFor(ana, 5);
    server->clock().advanceSeconds(10);
    expectRestError(read(QStringLiteral("select=*"), expiring), 401, "PGRST303");
    expectRestError(read(QStringLiteral("select=*"), QStringLiteral("garbled")), 401, "PGRST301");

    const QString procedure = QStringLiteral("/rest/v1/rpc/list_zorvel_project_card_images");
    // The call works for a signed-in user first, so the next two refusals come from the caller's
    // token and from the procedure being switched off.
    EXPECT_EQ(post(request(procedure, anaToken), ordered_json::object()).status, 200);
    expectRestError(post(request(procedure, server->anonKey()), ordered_json::object()), 401, "42501");
    // Makes a known procedure answer just as the invented name below does, which lets a test play
    // a server where it was never installed.
    server->setProcedureMissing(QStringLiteral("list_zorvel_project_card_images"), true);
    expectRestError(post(request(procedure, anaToken), ordered_json::object()), 404, "PGRST202");
    expectRestError(post(request(QStringLiteral("/rest/v1/rpc/ni_procedure"), anaToken), ordered_json::object()), 404,
        "PGRST202");
}

TEST_F(DevCloudRestTest, SeededRowsAndCatalogsAreGivenAsStored)
{
    // Neither row could belong to a real user: one has a number for its owner and the other is no
    // object. Both still come back, so tests can feed a client malformed data through the normal
    // route.
    server->addRows(QStringLiteral("zorvel_project_heads"),
        ordered_json::array({ { { "user_id", 42 }, { "project_id", nullptr } }, "not an object" }));
    const DevCloudResponse heads
        = send("GET", request(QStringLiteral("/rest/v1/zorvel_project_heads?select=*"), anaToken));
    ASSERT_EQ(heads.json().size(), 2u);
    EXPECT_EQ(heads.json()[1], "not an object");

    // A braced pair that starts with a string becomes a JSON object, not an array, and the
    // procedure must pass it on unchanged instead of filtering or wrapping it.
    server->setCatalog(QStringLiteral("list_zorvel_project_previews"), { { "not", "an array" } });
    const DevCloudResponse catalog
        = post(request(QStringLiteral("/rest/v1/rpc/list_zorvel_project_previews"), anaToken), ordered_json::object());
    EXPECT_TRUE(catalog.json().is_object());
}

} // namespace

namespace {

// Gives the 64 lower-case hexadecimal digits used both in paths and in the published fields.
QString hexSha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A publish is accepted only when its stored objects have the row's length and SHA-256: each part
// its own, and all parts together in the manifest's order the whole revision's.
TEST_F(DevCloudRestTest, APublishChecksEveryStoredPartAndTheWholeRevision)
{
    const QByteArray first(3000, 'a');
    const QByteArray second(2000, 'b');
    const QByteArray whole = first + second;
    const QString sha = hexSha256(whole);
    // Only none and wholeObject describe intact data and must be accepted; each of the others
    // spoils one thing and must be refused.
    enum class Fault { none, partChanged, partsSwapped, partMissing, wholeObject, wholeObjectChanged };
    const std::pair<const char *, Fault> cases[] = {
        { "parts", Fault::none },
        { "a part's bytes changed", Fault::partChanged },
        { "parts listed out of order", Fault::partsSwapped },
        { "a part missing", Fault::partMissing },
        { "one object", Fault::wholeObject },
        { "one object changed", Fault::wholeObjectChanged },
    };
    int index = 0;
    for (const auto &[name, fault] : cases) {
        SCOPED_TRACE(name);
        // Each case has a project of its own, so the null expected key is right every time and an
        // accepted publish cannot make a later case fail with a head conflict.
        const QString projectId = QStringLiteral("projekt-%1").arg(++index);
        const QString stem = ana + u'/' + projectId + u'/' + sha;
        QString storagePath;
        if (fault == Fault::wholeObject || fault == Fault::wholeObjectChanged) {
            storagePath = stem + QStringLiteral(".zorvel");
            // Replaces one byte in a copy, which keeps the length at 5000, so only the hash can
            // reveal the change.
            server->putObject(storagePath, fault == Fault::wholeObject ? whole : QByteArray(whole).replace(10, 1, "x"));
        } else {
            ordered_json parts = ordered_json::array();
            const QByteArray pieces[] = { first, second };
            // The number is padded to four digits, giving part-0000.bin and part-0001.bin.
            for (int i = 0; i < 2; ++i) {
                const QString path = stem + QStringLiteral("/part-%1.bin").arg(i, 4, 10, QLatin1Char('0'));
                // A copy, so that a change reaches only the stored object while the manifest below
                // still lists the length and hash of the intact piece.
                QByteArray stored = pieces[i];
                if (fault == Fault::partChanged && i == 1)
                    stored[5] = 'z';
                // The missing part is left out of storage but stays in the manifest, so the server
                // has to notice that a listed object does not exist.
                if (!(fault == Fault::partMissing && i == 1))
                    server->putObject(path, stored);
                parts.push_back({ { "path", path.toStdString() }, { "byteLength", pieces[i].size() },
                    { "sha256", hexSha256(pieces[i]).toStdString() } });
            }
            // Whole entries change places, so each part still matches its own length and hash.
            // Only the hash over all parts, now with the 2000 bytes of b in front, differs from
            // the revision's.
            if (fault == Fault::partsSwapped)
                std::swap(parts[0], parts[1]);
            // Describes the intact revision in every case: 5000 bytes in all, split at 3000, which
            // leaves a shorter last part of 2000.
            const ordered_json manifest = { { "format", "zorvel-cloud-multipart-v1" }, { "chunkSize", 3000 },
                { "byteLength", whole.size() }, { "sha256", sha.toStdString() }, { "parts", parts } };
            storagePath = stem + QStringLiteral("/manifest.json");
            server->putObject(storagePath, QByteArray::fromStdString(manifest.dump()));
        }
        const DevCloudResponse response
            = post(request(QStringLiteral("/rest/v1/rpc/publish_zorvel_viewer_revision"), anaToken),
                { { "p_project_id", projectId.toStdString() }, { "p_project_name", "Hiša" },
                    { "p_storage_path", storagePath.toStdString() }, { "p_revision_key", sha.toStdString() },
                    { "p_byte_length", whole.size() }, { "p_sha256", sha.toStdString() },
                    { "p_project_updated_at", "2026-03-01T10:00:00.000Z" }, { "p_expected_revision_key", nullptr },
                    { "p_writer_device_id", "viewer-windows" }, { "p_mutation_kind", "viewer_project_create" } });
        // All four kinds of damage end in the same status and code, so the name given to
        // SCOPED_TRACE is what tells a failing case apart.
        if (fault == Fault::none || fault == Fault::wholeObject) {
            EXPECT_EQ(response.status, 200) << response.body.toStdString();
        } else {
            expectRestError(response, 400, "22023");
        }
    }
}

} // namespace
