#include "tests/support/dev_cloud_fixture.h"

using nlohmann::ordered_json;

namespace {

class DevCloudRestTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        ana = server->addUser(QStringLiteral("ana@example.com"), QStringLiteral("geslo123"));
        bor = server->addUser(QStringLiteral("bor@example.com"), QStringLiteral("geslo456"));
        ordered_json rows = ordered_json::array();
        for (int i = 0; i < 1200; ++i) {
            // Distinct times in shuffled order; every 100th row has none.
            const int minute = (i * 7919) % 1200;
            rows.push_back({ { "id", "a" + std::to_string(i) }, { "user_id", ana.toStdString() },
                { "created_at", i % 100 == 0 ? ordered_json() : ordered_json(QStringLiteral("2026-01-01T%1:%2:00Z")
                                                                          .arg(minute / 60, 2, 10, QLatin1Char('0'))
                                                                          .arg(minute % 60, 2, 10, QLatin1Char('0'))
                                                                          .toStdString()) } });
        }
        for (int i = 0; i < 5; ++i)
            rows.push_back({ { "id", "b" + std::to_string(i) }, { "user_id", bor.toStdString() },
                { "created_at", "2026-02-01T00:00:00Z" } });
        server->addRows(QStringLiteral("zorvel_project_backups"), rows);
        anaToken = server->accessTokenFor(ana);
        borToken = server->accessTokenFor(bor);
    }

    DevCloudResponse read(const QString &query, const QString &token)
    {
        return send("GET", request(QStringLiteral("/rest/v1/zorvel_project_backups?") + query, token));
    }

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
    std::optional<std::string> previous;
    bool nullsStarted = false;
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
            EXPECT_FALSE(nullsStarted) << "a dated row after the undated ones";
            const std::string at = row["created_at"];
            if (previous)
                EXPECT_GT(*previous, at);
            previous = at;
        }
    }
    EXPECT_EQ(seen.size(), 1200u);
    EXPECT_TRUE(nullsStarted);

    const DevCloudResponse capped = read(QStringLiteral("select=*&limit=5000"), anaToken);
    EXPECT_EQ(capped.json().size(), 1000u);
    QNetworkRequest counted = request(QStringLiteral("/rest/v1/zorvel_project_backups?select=id&limit=10"), anaToken);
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
    for (const auto &row : borRows.json())
        EXPECT_EQ(row["user_id"], bor.toStdString());
    EXPECT_TRUE(read(QStringLiteral("select=*"), server->anonKey()).json().empty());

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
    expectRestError(send("GET", request(QStringLiteral("/rest/v1/ni_tabele?select=*"), anaToken)), 404, "PGRST205");
}

TEST_F(DevCloudRestTest, BadTokensAndMissingProceduresGiveTheirCodes)
{
    const QString expiring = server->accessTokenFor(ana, 5);
    server->clock().advanceSeconds(10);
    expectRestError(read(QStringLiteral("select=*"), expiring), 401, "PGRST303");
    expectRestError(read(QStringLiteral("select=*"), QStringLiteral("garbled")), 401, "PGRST301");

    const QString procedure = QStringLiteral("/rest/v1/rpc/list_zorvel_project_card_images");
    EXPECT_EQ(post(request(procedure, anaToken), ordered_json::object()).status, 200);
    expectRestError(post(request(procedure, server->anonKey()), ordered_json::object()), 401, "42501");
    server->setProcedureMissing(QStringLiteral("list_zorvel_project_card_images"), true);
    expectRestError(post(request(procedure, anaToken), ordered_json::object()), 404, "PGRST202");
    expectRestError(post(request(QStringLiteral("/rest/v1/rpc/ni_procedure"), anaToken), ordered_json::object()), 404,
        "PGRST202");
}

TEST_F(DevCloudRestTest, SeededRowsAndCatalogsAreGivenAsStored)
{
    server->addRows(QStringLiteral("zorvel_project_heads"),
        ordered_json::array({ { { "user_id", 42 }, { "project_id", nullptr } }, "not an object" }));
    const DevCloudResponse heads
        = send("GET", request(QStringLiteral("/rest/v1/zorvel_project_heads?select=*"), anaToken));
    ASSERT_EQ(heads.json().size(), 2u);
    EXPECT_EQ(heads.json()[1], "not an object");

    server->setCatalog(QStringLiteral("list_zorvel_project_previews"), { { "not", "an array" } });
    const DevCloudResponse catalog
        = post(request(QStringLiteral("/rest/v1/rpc/list_zorvel_project_previews"), anaToken), ordered_json::object());
    EXPECT_TRUE(catalog.json().is_object());
}

} // namespace
