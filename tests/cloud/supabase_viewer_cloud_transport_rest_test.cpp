#include "cloud/supabase_viewer_cloud_transport.h"

#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_service.h"
#include "cloud/viewer_supabase_auth_client.h"
#include "cloud/viewer_supabase_rest_client.h"
#include "cloud/viewer_cloud_errors.h"
#include "cloud/viewer_direct_upload.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/in_memory_key_value_store.h"
#include "tests/cloud/test_certificate_authority.h"
#include "tests/cloud/tunnelling_proxy.h"
#include "tests/support/await_blocking.h"
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_environment.h"

#include <QFile>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <functional>
#include <utility>

using nlohmann::ordered_json;
using Kind = DevCloudFault::Kind;
using Transport = SupabaseViewerCloudTransport;
using namespace std::chrono_literals;

namespace {

using cloud_test::kPassword;

// What an administrator page item becomes in these tests: the user's e-mail address.
QString emailItem(const ordered_json &item)
{
    if (!item.is_object() || !item.contains("email") || !item["email"].is_string())
        throw ViewerAdminException(ViewerAdminFailure::invalidResponse);
    return QString::fromStdString(item["email"].get<std::string>());
}

class CloudWireTest : public DevCloudFixture
{
protected:
    void TearDown() override
    {
        if (service)
            awaitBlocking(service->dispose());
        service.reset();
        DevCloudFixture::TearDown();
    }

    // Starts the service and signs a new user in; gives the user's id.
    QString startSignedIn(const QString &email = QStringLiteral("ana@example.com"),
        std::optional<ViewerCloudTimings> timings = std::nullopt)
    {
        start(timings);
        userId = server->addUser(email, kPassword);
        awaitBlocking(service->signIn(email, kPassword));
        // The check that follows a sign-in is over before the test counts requests.
        EXPECT_TRUE(waitUntil([this] { return service->account() && service->account()->isVerified(); }));
        return userId;
    }

    static ViewerCloudTimings testTimings()
    {
        ViewerCloudTimings timings;
        timings.requestNoProgress = 10s;
        timings.sessionCheckTimeout = 2s;
        timings.adminCallTimeout = 5s;
        return timings;
    }

    ViewerCloudService &start(std::optional<ViewerCloudTimings> timings = std::nullopt)
    {
        ViewerCloudProjectSettings settings;
        settings.projectUrl = server->baseUrl();
        settings.anonKey = server->anonKey();
        settings.timings = timings.value_or(testTimings());
        auto gateway = awaitBlocking(
            ViewerCloudConfiguration::initialize(true, root.path() + QStringLiteral("/data"), settings));
        service = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
        EXPECT_TRUE(service);
        return *service;
    }

    Transport &transport() { return service->transport(); }

    int requestCount(const QString &prefix) const { return int(server->requestsTo(prefix).size()); }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = root.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    template <typename E, typename T> static std::optional<E> failureOf(QCoro::Task<T> task)
    {
        try {
            awaitBlocking(std::move(task));
        } catch (const E &error) {
            return error;
        } catch (const std::exception &other) {
            ADD_FAILURE() << "another failure: " << other.what();
            return std::nullopt;
        }
        ADD_FAILURE() << "no failure";
        return std::nullopt;
    }

    template <typename T> static QString formatTextOf(QCoro::Task<T> task)
    {
        const auto error = failureOf<FormatException>(std::move(task));
        return error ? error->message() : QString();
    }

    template <typename T> static std::optional<ViewerAdminFailure> adminFailureOf(QCoro::Task<T> task)
    {
        const auto error = failureOf<ViewerAdminException>(std::move(task));
        return error ? std::optional(error->failure()) : std::nullopt;
    }

    QTemporaryDir root;
    const ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME",
        QFile::encodeName(root.path() + QStringLiteral("/config")) };
    std::shared_ptr<ViewerCloudService> service;
    QString userId;
};

// --- Edge functions

TEST_F(CloudWireTest, AnEdgeFunctionDecodesItsAnswerAndCarriesTheBodyOfAFailure)
{
    startSignedIn();
    const QString token = transport().accessToken();
    server->setFunctionReply(QStringLiteral("team-invite"), 200, { { "status", "sent" }, { "count", 2 } });
    const ordered_json body = { { "team_id", "t-1" }, { "email", "bor@example.com" } };
    const ordered_json answer = awaitBlocking(
        transport().invokeFunction(QStringLiteral("team-invite"), body, { { "x-request-id", "r-7" } }, 5s));
    EXPECT_EQ(answer, (ordered_json { { "status", "sent" }, { "count", 2 } }));
    const DevCloudRequest sent = server->requestsTo(QStringLiteral("/functions/v1/team-invite")).last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + token.toLatin1());
    EXPECT_EQ(sent.header("apikey"), server->anonKey().toLatin1());
    EXPECT_EQ(sent.header("x-request-id"), "r-7");
    EXPECT_EQ(sent.body.toStdString(), body.dump());

    server->setFunctionReply(QStringLiteral("team-invite"), 409, { { "error", "invitation_exists" } });
    const auto failure = failureOf<ViewerEdgeFunctionException>(
        transport().invokeFunction(QStringLiteral("team-invite"), body, {}, 5s));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status(), 409);
    EXPECT_EQ(failure->body(), (ordered_json { { "error", "invitation_exists" } }));
}

TEST_F(CloudWireTest, AnEdgeFunctionCalledSignedOutSendsTheKeyAsBearerOnlyWhenItIsAToken)
{
    server->setFunctionReply(QStringLiteral("ping"), 200, { { "ok", true } });
    struct Case
    {
        QString key;
        std::optional<QByteArray> authorization;
    };
    const Case cases[] = {
        { QStringLiteral("sb_publishable_Ab12Cd34"), std::nullopt },
        { server->anonKey(), "Bearer " + server->anonKey().toLatin1() },
    };
    for (const Case &c : cases) {
        ViewerSupabaseRestClient client(server->baseUrl(), c.key, ViewerCloudTimings {});
        EXPECT_EQ(awaitBlocking(client.invokeFunction(QStringLiteral("ping"), ordered_json::object(), {}, {}, 5s)),
            (ordered_json { { "ok", true } }));
        const DevCloudRequest sent = server->requests().last();
        EXPECT_EQ(sent.header("apikey"), c.key.toLatin1());
        EXPECT_EQ(devCloudHeader(sent.headers, "Authorization"), c.authorization) << c.key.toStdString();
    }
}

// --- Paged reads

TEST_F(CloudWireTest, TablesAreReadPageByPageUntilAPageIsShort)
{
    startSignedIn();
    struct Case
    {
        QString table;
        QString orderColumn;
        int rows;
        int pageSize;
        std::function<QCoro::Task<std::vector<Transport::Row>>(Transport &)> read;
    };
    const Case cases[] = {
        { QStringLiteral("zorvel_project_backups"), QStringLiteral("created_at"), 499, 500,
            [](Transport &t) { return t.listBackupRows(); } },
        { QStringLiteral("zorvel_project_backups"), QStringLiteral("created_at"), 500, 500,
            [](Transport &t) { return t.listBackupRows(); } },
        { QStringLiteral("zorvel_cloud_archive_items"), QStringLiteral("archived_at"), 1000, 1000,
            [](Transport &t) { return t.listArchiveRows(); } },
        { QStringLiteral("zorvel_project_heads"), QStringLiteral("updated_at"), 999, 1000,
            [](Transport &t) { return t.listHeadRows(); } },
        { QStringLiteral("zorvel_project_heads"), QStringLiteral("updated_at"), 1000, 1000,
            [](Transport &t) { return t.listHeadRows(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table.toStdString() + " " + std::to_string(c.rows));
        server->clearLog();
        // The rows of earlier cases of the same table stay; add up to the case's number.
        int own = 0;
        for (const ordered_json &row : server->rows(c.table))
            own += row.value("user_id", "") == userId.toStdString() ? 1 : 0;
        ordered_json rows = ordered_json::array();
        for (int i = own; i < c.rows; ++i) {
            rows.push_back({ { "user_id", userId.toStdString() }, { "project_id", "p-" + std::to_string(i) },
                { c.orderColumn.toStdString(), "2026-01-01T00:00:00." + std::to_string(100000 + i) + "Z" } });
        }
        server->addRows(c.table, rows);
        // Another user's rows never come back.
        server->addRows(c.table, ordered_json { { "user_id", "someone-else" }, { "project_id", "x" } });

        const std::vector<Transport::Row> read = awaitBlocking(c.read(transport()));
        EXPECT_EQ(int(read.size()), c.rows);
        QStringList queries;
        for (const DevCloudRequest &request : server->requestsTo(QStringLiteral("/rest/v1/") + c.table)) {
            EXPECT_EQ(request.header("Accept-Profile"), "public");
            queries.append(request.query);
        }
        QStringList expected;
        for (int offset = 0; offset <= c.rows; offset += c.pageSize) {
            expected.append(QStringLiteral("select=*&order=%1.desc.nullslast&offset=%2&limit=%3")
                                .arg(c.orderColumn)
                                .arg(offset)
                                .arg(c.pageSize));
        }
        EXPECT_EQ(queries, expected);
    }
}

TEST_F(CloudWireTest, ReadsNeedASignedInUser)
{
    start();
    const auto error = failureOf<StateError>(transport().listHeadRows());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("Prijava v Zorvel račun je potrebna."));
    EXPECT_EQ(requestCount(QStringLiteral("/rest/v1/")), 0);
}

TEST_F(CloudWireTest, AnswersAreReadAsEachServiceGivesThem)
{
    startSignedIn();
    const QString heads = QStringLiteral("GET /rest/v1/zorvel_project_heads");
    const QString archive = QStringLiteral("POST /rest/v1/rpc/set_zorvel_viewer_archive_item");
    server->setProcedureReply(QStringLiteral("set_zorvel_viewer_archive_item"), nullptr);

    // A partial page (206) is a success, and so is a procedure without a reply (204).
    server->addFault(heads, DevCloudFault::replyWith(206, R"([{"project_id":"p-1"},{"project_id":"p-2"}])"));
    EXPECT_EQ(awaitBlocking(transport().listHeadRows()).size(), 2u);
    server->addFault(archive, DevCloudFault::replyWith(204, QByteArray(), QByteArray()));
    EXPECT_NO_THROW(awaitBlocking(
        transport().upsertArchiveRow(QStringLiteral("c-1"), QStringLiteral("p-1"), QStringLiteral("photo"))));

    // JSON nested deeper than the client reads is no answer of the service.
    const QByteArray deep = QByteArray(100, '[') + QByteArray(100, ']');
    server->addFault(heads, DevCloudFault::replyWith(200, deep));
    const auto page = failureOf<ViewerHttpStatusException>(transport().listHeadRows());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status(), 200);

    // The gateway's own error shape is read like the service's.
    server->addFault(
        heads, DevCloudFault::replyWith(401, R"({"message":"Invalid API key","hint":"Double check your key."})"));
    const auto gateway = failureOf<PostgrestException>(transport().listHeadRows());
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->message(), QStringLiteral("Invalid API key"));
    EXPECT_EQ(gateway->code(), QStringLiteral("401"));

    // A table read that is no list fails as a format error.
    server->addFault(heads, DevCloudFault::replyWith(200, R"({"rows":[]})"));
    EXPECT_FALSE(formatTextOf(transport().listHeadRows()).isEmpty());
}

TEST_F(CloudWireTest, AStalledTransferAndASlowAdministratorCallAreGivenUp)
{
    ViewerCloudTimings timings = testTimings();
    timings.requestNoProgress = 500ms;
    timings.adminCallTimeout = 500ms;
    startSignedIn(QStringLiteral("ana@example.com"), timings);
    server->addFault(QStringLiteral("GET /rest/v1/zorvel_project_heads"), DevCloudFault::of(Kind::stallAfter, 0));
    EXPECT_TRUE(failureOf<ViewerTimeoutException>(transport().listHeadRows()));
    server->addFault(QStringLiteral("POST /storage/v1/object/*"), DevCloudFault::of(Kind::stallAfter, 0));
    const QString file = writeFile(QStringLiteral("a.jpg"), QByteArray("jpeg"));
    EXPECT_TRUE(failureOf<ViewerTimeoutException>(
        transport().uploadObject(QStringLiteral("image/jpeg"), file, userId + QStringLiteral("/p-1/a.jpg"))));

    DevCloudFault slow;
    slow.kind = Kind::delay;
    slow.delayMs = 5000;
    server->addFault(QStringLiteral("POST /rest/v1/rpc/is_zorvel_viewer_admin"), slow);
    EXPECT_EQ(adminFailureOf(transport().isViewerAdmin()), ViewerAdminFailure::unavailable);
}

TEST_F(CloudWireTest, AProcedureCallOfTeamsMayReplaceTheBearer)
{
    startSignedIn();
    server->setProcedureReply(QStringLiteral("list_zorvel_teams"), { { "teams", ordered_json::array() } });
    const QString pinned = server->accessTokenFor(userId);
    ordered_json parameters = ordered_json::object();
    parameters["p_b"] = 1;
    parameters["p_a"] = 2;
    const ViewerSupabaseRestClient::Headers headers { { "Authorization", "Bearer " + pinned.toLatin1() } };
    const ordered_json reply
        = awaitBlocking(transport().callProcedure(QStringLiteral("list_zorvel_teams"), parameters, headers, 5s));
    EXPECT_EQ(reply, (ordered_json { { "teams", ordered_json::array() } }));
    const DevCloudRequest sent = server->requestsTo(QStringLiteral("/rest/v1/rpc/list_zorvel_teams")).last();
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + pinned.toLatin1());
    EXPECT_EQ(sent.body, R"({"p_b":1,"p_a":2})");
}

TEST_F(CloudWireTest, CallsAfterReleaseFailAsClosed)
{
    startSignedIn();
    awaitBlocking(service->dispose());
    server->clearLog();
    const auto read = failureOf<StateError>(transport().listHeadRows());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->message(), QStringLiteral("Zorvel Cloud window is closed."));
    EXPECT_TRUE(failureOf<StateError>(transport().publishPreview({ { "p_backup_id", "b-1" } })));
    EXPECT_EQ(adminFailureOf(transport().isViewerAdmin()), ViewerAdminFailure::signInRequired);
    EXPECT_TRUE(server->requests().isEmpty());
}

// --- Catalogs

TEST_F(CloudWireTest, AMissingCatalogGivesNoRowsAndStaysUnavailableUntilItIsFoundAgain)
{
    startSignedIn();
    struct Case
    {
        QString procedure;
        QString invalidText;
        std::function<QCoro::Task<std::vector<Transport::Row>>(Transport &)> read;
        std::function<bool(const Transport &)> available;
    };
    const Case cases[] = {
        { QStringLiteral("list_zorvel_project_previews"), QStringLiteral("Zorvel Cloud preview catalog is invalid."),
            [](Transport &t) { return t.listPreviewRows(); },
            [](const Transport &t) { return t.isPreviewCatalogAvailable(); } },
        { QStringLiteral("list_zorvel_project_card_images"),
            QStringLiteral("Zorvel Cloud project card image catalog is invalid."),
            [](Transport &t) { return t.listProjectCardImageRows(); },
            [](const Transport &t) { return t.isProjectCardImageCatalogAvailable(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.procedure.toStdString());
        const QString route = QStringLiteral("POST /rest/v1/rpc/") + c.procedure;
        server->setCatalog(c.procedure, ordered_json { { "rows", ordered_json::array() } });
        EXPECT_EQ(formatTextOf(c.read(transport())), c.invalidText);

        server->setProcedureMissing(c.procedure, true);
        EXPECT_TRUE(awaitBlocking(c.read(transport())).empty());
        EXPECT_FALSE(c.available(transport()));

        server->setProcedureMissing(c.procedure, false);
        server->addFault(route,
            DevCloudFault::replyWith(
                404, R"({"code":"42883","details":null,"hint":null,"message":"function does not exist"})"));
        EXPECT_TRUE(awaitBlocking(c.read(transport())).empty());
        EXPECT_FALSE(c.available(transport()));

        // Any other failure is thrown and leaves the flag as it was.
        server->addFault(route, DevCloudFault::replyWith(503, R"({"code":"PGRST000","message":"down"})"));
        const auto down = failureOf<PostgrestException>(c.read(transport()));
        ASSERT_TRUE(down);
        EXPECT_EQ(down->code(), QStringLiteral("PGRST000"));
        EXPECT_FALSE(c.available(transport()));

        server->setCatalog(c.procedure, ordered_json::array({ { { "user_id", userId.toStdString() }, { "n", 1 } } }));
        const std::vector<Transport::Row> rows = awaitBlocking(c.read(transport()));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["n"], 1);
        EXPECT_TRUE(c.available(transport()));
    }
}

TEST_F(CloudWireTest, ACancelledCatalogReadIsAbortedOnTheWireAndKeepsTheCatalogsMark)
{
    startSignedIn();
    using Cancel = std::shared_ptr<ViewerCloudRequestCancel>;
    struct Case
    {
        QString procedure;
        std::function<QCoro::Task<std::vector<Transport::Row>>(Transport &, Cancel)> read;
        std::function<bool(const Transport &)> available;
    };
    const Case cases[] = {
        { QStringLiteral("list_zorvel_project_previews"),
            [](Transport &t, Cancel cancel) { return t.listPreviewRows(std::move(cancel)); },
            [](const Transport &t) { return t.isPreviewCatalogAvailable(); } },
        { QStringLiteral("list_zorvel_project_card_images"),
            [](Transport &t, Cancel cancel) { return t.listProjectCardImageRows(std::move(cancel)); },
            [](const Transport &t) { return t.isProjectCardImageCatalogAvailable(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.procedure.toStdString());
        const QString path = QStringLiteral("/rest/v1/rpc/") + c.procedure;
        // Marked missing first: an aborted read must not count as finding the catalog again.
        server->setProcedureMissing(c.procedure, true);
        EXPECT_TRUE(awaitBlocking(c.read(transport(), nullptr)).empty());
        server->setProcedureMissing(c.procedure, false);
        server->setCatalog(c.procedure, ordered_json::array());
        server->clearLog();

        DevCloudFault held;
        held.kind = Kind::delay;
        held.delayMs = 600000;
        server->addFault(QStringLiteral("POST ") + path, held);
        const Cancel cancel = std::make_shared<ViewerCloudRequestCancel>();
        QCoro::Task<std::vector<Transport::Row>> reading = c.read(transport(), cancel);
        ASSERT_TRUE(waitUntil([&] { return requestCount(path) == 1; }));
        const int connection = server->requestsTo(path).constFirst().connection;
        EXPECT_EQ(transport().rest().runningRequestCount(), 1);
        cancel->cancel();
        EXPECT_EQ(transport().rest().runningRequestCount(), 0);
        EXPECT_TRUE(failureOf<ViewerCloudRequestCancelledException>(std::move(reading)));
        EXPECT_TRUE(waitUntil([&] { return !server->isConnectionOpen(connection); }));
        EXPECT_FALSE(c.available(transport()));

        // A hook cancelled beforehand sends nothing.
        EXPECT_TRUE(failureOf<ViewerCloudRequestCancelledException>(c.read(transport(), cancel)));
        EXPECT_EQ(requestCount(path), 1);
    }
}

// --- Writes

ordered_json revisionParameters(const QString &device, const QString &kind)
{
    ordered_json parameters = ordered_json::object();
    parameters["p_project_id"] = "p-1";
    parameters["p_project_name"] = "Hiša";
    parameters["p_storage_path"] = "u/p-1/x.zorvel";
    parameters["p_revision_key"] = std::string(64, 'a');
    parameters["p_byte_length"] = 10;
    parameters["p_sha256"] = std::string(64, 'a');
    parameters["p_project_updated_at"] = "2026-01-01T00:00:00.000Z";
    parameters["p_expected_revision_key"] = nullptr;
    parameters["p_writer_device_id"] = device.toStdString();
    parameters["p_mutation_kind"] = kind.toStdString();
    return parameters;
}

TEST_F(CloudWireTest, APublishOfAnotherDeviceOrKindFailsAfterTheCheckWithoutACall)
{
    startSignedIn();
    const ordered_json row = { { "id", "b-1" } };
    server->setProcedureReply(QStringLiteral("publish_zorvel_viewer_revision"), row);
    const QString procedure = QStringLiteral("/rest/v1/rpc/publish_zorvel_viewer_revision");
    const std::pair<QString, QString> refused[] = {
        { QStringLiteral("viewer-linux"), QStringLiteral("viewer_photo_import") },
        { QStringLiteral("viewer-windows"), QStringLiteral("viewer_project_delete") },
        { QString(), QStringLiteral("viewer_project_create") },
    };
    for (const auto &[device, kind] : refused) {
        const int checks = requestCount(QStringLiteral("/auth/v1/user"));
        EXPECT_EQ(formatTextOf(transport().publishRevision(revisionParameters(device, kind))),
            QStringLiteral("Neveljavna vrsta Viewer spremembe."));
        EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/user")), checks + 1);
        EXPECT_EQ(requestCount(procedure), 0);
    }
    for (const QString &kind : { QStringLiteral("viewer_photo_import"), QStringLiteral("viewer_project_create") }) {
        const ordered_json parameters = revisionParameters(QStringLiteral("viewer-windows"), kind);
        EXPECT_EQ(awaitBlocking(transport().publishRevision(parameters)), row);
        const DevCloudRequest sent = server->requestsTo(procedure).last();
        EXPECT_EQ(sent.body.toStdString(), parameters.dump());
        EXPECT_EQ(sent.header("Content-Profile"), "public");
    }
}

TEST_F(CloudWireTest, EachWriteRefusesAReplyThatIsNoObjectWithItsOwnText)
{
    startSignedIn();
    struct Case
    {
        QString procedure;
        QString text;
        std::function<QCoro::Task<Transport::Row>(Transport &)> write;
    };
    const Case cases[] = {
        { QStringLiteral("publish_zorvel_viewer_revision"), QStringLiteral("Zorvel Cloud publish response is invalid."),
            [](Transport &t) {
                return t.publishRevision(
                    revisionParameters(QStringLiteral("viewer-windows"), QStringLiteral("viewer_photo_import")));
            } },
        { QStringLiteral("publish_zorvel_viewer_preview"),
            QStringLiteral("Zorvel Cloud preview publish response is invalid."),
            [](Transport &t) {
                return t.publishPreview({ { "p_backup_id", "b-1" } });
            } },
        { QStringLiteral("set_zorvel_viewer_card_image"),
            QStringLiteral("Zorvel Cloud project card image response is invalid."),
            [](Transport &t) {
                return t.setProjectCardImage({ { "p_project_id", "p-1" } });
            } },
        { QStringLiteral("clear_zorvel_viewer_card_image"),
            QStringLiteral("Zorvel Cloud project card image clear response is invalid."),
            [](Transport &t) {
                return t.clearProjectCardImage({ { "p_project_id", "p-1" } });
            } },
    };
    const ordered_json notObjects[] = { ordered_json::array(), "done", nullptr };
    for (const Case &c : cases) {
        for (const ordered_json &reply : notObjects) {
            SCOPED_TRACE(c.procedure.toStdString() + " " + reply.dump());
            server->setProcedureReply(c.procedure, reply);
            EXPECT_EQ(formatTextOf(c.write(transport())), c.text);
        }
        server->setProcedureReply(c.procedure, { { "ok", true } });
        EXPECT_EQ(awaitBlocking(c.write(transport())), (ordered_json { { "ok", true } }));
    }
}

TEST_F(CloudWireTest, ArchiveFlagsAreSetAndClearedWithTheirParametersInOrder)
{
    startSignedIn();
    server->setProcedureReply(QStringLiteral("set_zorvel_viewer_archive_item"), nullptr);
    awaitBlocking(transport().upsertArchiveRow(QStringLiteral("c-1"), QStringLiteral("p-1"), QStringLiteral("photo")));
    awaitBlocking(
        transport().deleteArchiveRow(QStringLiteral("p-1"), QStringLiteral("p-1"), QStringLiteral("project")));
    const auto sent = server->requestsTo(QStringLiteral("/rest/v1/rpc/set_zorvel_viewer_archive_item"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].body, R"({"p_project_id":"p-1","p_item_type":"photo","p_item_id":"c-1","p_archived":true})");
    EXPECT_EQ(sent[1].body, R"({"p_project_id":"p-1","p_item_type":"project","p_item_id":"p-1","p_archived":false})");
}

// --- Uploads

TEST_F(CloudWireTest, UploadPathsOutsideTheUsersFolderFailAfterTheCheckWithNothingUploaded)
{
    startSignedIn();
    const QString file = writeFile(QStringLiteral("a.jpg"), QByteArray("jpeg-bytes"));
    const QStringList paths = {
        QStringLiteral("00000000-0000-4000-8000-000000000000/p-1/a.jpg"),
        userId + QStringLiteral("/p-1/./a.jpg"),
        userId + QStringLiteral("/p-1/../a.jpg"),
        userId + QStringLiteral("/.."),
        userId + QStringLiteral("/p-1\\a.jpg"),
        userId + QStringLiteral("//a.jpg"),
        userId,
        QStringLiteral("/") + userId + QStringLiteral("/a.jpg"),
    };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const int checks = requestCount(QStringLiteral("/auth/v1/user"));
        EXPECT_EQ(formatTextOf(transport().uploadObject(QStringLiteral("image/jpeg"), file, path)),
            QStringLiteral("Cloud pot ne pripada prijavljenemu računu."));
        EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/user")), checks + 1);
        EXPECT_EQ(requestCount(QStringLiteral("/storage/v1/")), 0);
    }
}

TEST_F(CloudWireTest, AnUploadStreamsTheFileAndOverwrites)
{
    startSignedIn();
    const QString path = userId + QStringLiteral("/p-1/") + QString(64, u'b') + QStringLiteral(".zorvel");
    for (const QByteArray &bytes : { QByteArray("first version"), QByteArray("second, longer version") }) {
        const QString file = writeFile(QStringLiteral("r.zorvel"), bytes);
        awaitBlocking(
            transport().uploadObject(QStringLiteral("application/vnd.merovan.zorvel.project+zip"), file, path));
        EXPECT_EQ(server->objectBytes(path), bytes);
        const DevCloudRequest sent = server->requestsTo(QStringLiteral("/storage/v1/object/")).last();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, QStringLiteral("/storage/v1/object/zorvel-project-backups/") + path);
        EXPECT_EQ(sent.header("cache-control"), "max-age=0");
        EXPECT_EQ(sent.header("x-upsert"), "true");
        EXPECT_EQ(sent.header("Content-Type"), "application/vnd.merovan.zorvel.project+zip");
        EXPECT_EQ(sent.header("Content-Length"), QByteArray::number(bytes.size()));
        EXPECT_EQ(sent.header("Authorization"), "Bearer " + transport().accessToken().toLatin1());
    }
}

TEST_F(CloudWireTest, AnImmutableObjectIsCreatedOnceAndNeverOverwritten)
{
    startSignedIn();
    const QString path
        = userId + QStringLiteral("/p-1/card-images/v1/c-1-") + QString(64, u'c') + QStringLiteral(".jpg");
    const QString first = writeFile(QStringLiteral("1.jpg"), QByteArray("first"));
    const QString second = writeFile(QStringLiteral("2.jpg"), QByteArray("second"));
    EXPECT_TRUE(awaitBlocking(transport().createImmutableObject(QStringLiteral("image/jpeg"), first, path)));
    EXPECT_FALSE(awaitBlocking(transport().createImmutableObject(QStringLiteral("image/jpeg"), second, path)));
    EXPECT_EQ(server->objectBytes(path), QByteArray("first"));
    for (const DevCloudRequest &sent : server->requestsTo(QStringLiteral("/storage/v1/object/"))) {
        EXPECT_EQ(sent.header("cache-control"), "max-age=31536000, immutable");
        EXPECT_EQ(sent.header("x-upsert"), "false");
    }
    // Another storage failure is thrown as it is.
    server->addFault(QStringLiteral("POST /storage/v1/object/*"),
        DevCloudFault::replyWith(
            400, R"({"statusCode":"413","code":"EntityTooLarge","error":"Payload too large","message":"too big"})"));
    const auto error = failureOf<StorageException>(
        transport().createImmutableObject(QStringLiteral("image/jpeg"), second, path + QStringLiteral(".2")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), QStringLiteral("413"));
}

// What an upload ended with, in a few words.
QString uploadOutcomeOf(QCoro::Task<> task)
{
    try {
        awaitBlocking(std::move(task));
        return QStringLiteral("stored");
    } catch (const StorageException &error) {
        return QStringLiteral("storage %1 %2: %3")
            .arg(error.httpStatus().value_or(0))
            .arg(error.statusCode().value_or(QString()), error.message());
    } catch (const ViewerTimeoutException &) {
        return QStringLiteral("time-out");
    } catch (const ViewerNetworkException &error) {
        return QStringLiteral("network ") + enumName(error.failure());
    } catch (const ViewerHttpStatusException &error) {
        return QStringLiteral("unexpected answer %1").arg(error.status());
    } catch (const ModelException &error) {
        return QStringLiteral("other: ") + error.message();
    }
}

TEST_F(CloudWireTest, AnUploadReadsEveryKindOfAnswerAsTheOtherCallsDo)
{
    startSignedIn();
    const QString path = userId + QStringLiteral("/p-1/") + QString(64, u'd') + QStringLiteral(".zorvel");
    // Larger than a block, so that the body goes out in several writes.
    QByteArray bytes(5 * 1024 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 % 251);
    const QString file = writeFile(QStringLiteral("big.zorvel"), bytes);

    struct Case
    {
        const char *name;
        std::optional<DevCloudFault> fault;
        QString outcome;
    };
    const std::vector<Case> cases = {
        { "stored", std::nullopt, QStringLiteral("stored") },
        { "storage error with JSON",
            DevCloudFault::replyWith(400, R"({"statusCode":"403","error":"Unauthorized","message":"policy"})"),
            QStringLiteral("storage 400 403: policy") },
        { "server error with JSON", DevCloudFault::replyWith(503, R"({"message":"busy"})"),
            QStringLiteral("storage 503 503: busy") },
        { "server error without JSON", DevCloudFault::replyWith(502, "<html>bad gateway</html>", "text/html"),
            QStringLiteral("storage 502 502: Storage failed (502).") },
        { "success that is not JSON", DevCloudFault::replyWith(200, "<html>portal</html>", "text/html"),
            QStringLiteral("unexpected answer 200") },
        { "answer read to the close", DevCloudFault::of(Kind::noContentLength), QStringLiteral("stored") },
        { "connection closed in the answer", DevCloudFault::of(Kind::declaredLength, 4096),
            QStringLiteral("network socket") },
        { "connection reset", DevCloudFault::of(Kind::reset), QStringLiteral("network socket") },
        { "over-long answer", DevCloudFault::of(Kind::bodyOfSize, 2 * 1024 * 1024),
            QStringLiteral("network httpProtocol") },
    };
    for (const Case &current : cases) {
        SCOPED_TRACE(current.name);
        if (current.fault)
            server->addFault(QStringLiteral("POST /storage/v1/object/*"), *current.fault);
        EXPECT_EQ(uploadOutcomeOf(transport().uploadObject(QStringLiteral("application/zip"), file, path)),
            current.outcome);
        const QList<DevCloudRequest> uploads = server->requestsTo(QStringLiteral("/storage/v1/object/"));
        ASSERT_FALSE(uploads.isEmpty());
        EXPECT_EQ(uploads.last().header("Content-Length"), QByteArray::number(bytes.size()));
        EXPECT_EQ(transport().rest().runningRequestCount(), 0);
        if (!current.fault) {
            EXPECT_EQ(server->objectBytes(path), bytes);
        }
    }
}

// Only this case runs with a short limit: the others must not time out on a loaded machine.
TEST_F(CloudWireTest, AnUploadWhoseAnswerStallsIsATimeOut)
{
    ViewerCloudTimings timings = testTimings();
    timings.requestNoProgress = 1s;
    startSignedIn(QStringLiteral("ana@example.com"), timings);
    const QString path = userId + QStringLiteral("/p-1/") + QString(64, u'c') + QStringLiteral(".zorvel");
    const QString file = writeFile(QStringLiteral("stalled.zorvel"), QByteArray(3 * 1024 * 1024 + 1, 's'));
    server->addFault(QStringLiteral("POST /storage/v1/object/*"), DevCloudFault::of(Kind::stallAfter, 3));
    EXPECT_EQ(uploadOutcomeOf(transport().uploadObject(QStringLiteral("application/zip"), file, path)),
        QStringLiteral("time-out"));
    EXPECT_EQ(transport().rest().runningRequestCount(), 0);
}

TEST_F(CloudWireTest, ClosingTheClientStopsARunningUploadAsClosed)
{
    startSignedIn();
    const QString path = userId + QStringLiteral("/p-1/") + QString(64, u'e') + QStringLiteral(".zorvel");
    const QString file = writeFile(QStringLiteral("slow.zorvel"), QByteArray(1024, 'z'));
    server->addFault(QStringLiteral("POST /storage/v1/object/*"), DevCloudFault::of(Kind::stallAfter, 0));
    QCoro::Task<> uploading = transport().uploadObject(QStringLiteral("application/zip"), file, path);
    bool ended = false;
    std::optional<QString> failure;
    auto watching = [](QCoro::Task<> task, bool &ended, std::optional<QString> &failure) -> QCoro::Task<> {
        try {
            co_await task;
        } catch (const StateError &error) {
            failure = error.message();
        } catch (const ModelException &error) {
            failure = QStringLiteral("other: ") + error.message();
        }
        ended = true;
    }(std::move(uploading), ended, failure);
    ASSERT_TRUE(waitUntil([&] { return requestCount(QStringLiteral("/storage/v1/object/")) == 1; }));
    transport().rest().close();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(failure, QStringLiteral("The cloud data client is closed."));
}

// A server that answers a range upload before it has read the body does not get it counted as
// stored: the bytes that never left are not sent.
TEST(DirectRangeUploadTest, AnAnswerBeforeTheWholeBodyLeftIsNotAStoredRange)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket *socket = server.nextPendingConnection();
        // Answers at the first bytes and takes in no more than its small buffer holds, so the body
        // stays in the sender's buffers.
        socket->setReadBufferSize(64 * 1024);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            if (socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
            socket->flush();
        });
    });
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("package.zorvel"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(QByteArray(48 * 1024 * 1024, 'r')), 48 * 1024 * 1024);
    }
    ViewerCloudTimings timings;
    timings.requestNoProgress = 5s;
    ViewerSupabaseRestClient client(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())), QStringLiteral("anon"), timings);
    ASSERT_TRUE(client.sendsUploadsDirectly());
    try {
        awaitBlocking(client.uploadRange(QStringLiteral("zorvel-project-backups"), QStringLiteral("u/p/part-0000.bin"),
            QStringLiteral("application/octet-stream"), file, 1024, 40 * 1024 * 1024, QStringLiteral("token")));
        ADD_FAILURE() << "the range counted as stored";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("The upload ended before all its bytes were sent."));
    }
}

// An answer whose connection closes before its declared length is a broken answer however the
// bytes and the close reach the client (all at once, the close after the bytes were taken, or later),
// never a success with the bytes that came.
TEST(RestClientAnswerTest, ABodyShorterThanItsDeclaredLengthIsABrokenAnswer)
{
    enum class Close { atOnce, afterWritten, onNextTurn };
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    Close close = Close::atOnce;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &close] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &close] {
            QByteArray request = socket->property("request").toByteArray() + socket->readAll();
            socket->setProperty("request", request);
            const qsizetype headEnd = request.indexOf("\r\n\r\n");
            if (headEnd < 0 || socket->property("answered").toBool())
                return;
            const qsizetype lengthAt = request.toLower().indexOf("content-length:");
            const qsizetype bodyLength = lengthAt < 0 ? 0 : request.mid(lengthAt + 15).split('\r').first().trimmed().toLongLong();
            if (request.size() < headEnd + 4 + bodyLength)
                return;
            socket->setProperty("answered", true);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"ok\":true}");
            switch (close) {
            case Close::atOnce:
                socket->disconnectFromHost();
                break;
            case Close::afterWritten:
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
                    if (socket->bytesToWrite() == 0)
                        socket->disconnectFromHost();
                });
                break;
            case Close::onNextTurn:
                socket->flush();
                QTimer::singleShot(1, socket, [socket] { socket->disconnectFromHost(); });
                break;
            }
        });
    });
    ViewerSupabaseRestClient client(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())), QStringLiteral("anon"), ViewerCloudTimings {});
    for (const Close way : { Close::atOnce, Close::afterWritten, Close::onNextTurn }) {
        close = way;
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(::testing::Message() << "close " << int(way) << " round " << round);
            try {
                const ordered_json answer = awaitBlocking(client.rpc(QStringLiteral("commit"), ordered_json::object(), QStringLiteral("token")));
                ADD_FAILURE() << "taken as a success: " << answer.dump();
            } catch (const ViewerNetworkException &error) {
                EXPECT_EQ(error.failure(), ViewerNetworkFailure::socket) << error.message().toStdString();
            }
        }
    }
}

// Over TLS an upload trusts what the data client trusts by default and nothing more: the
// authority that only the sign-in client was given fails the handshake until the default
// configuration holds it too.
TEST_F(CloudWireTest, AnUploadOverTlsVerifiesThePeerAsTheDefaultConfigurationDoes)
{
    const TestTlsMaterial tls = makeTestTlsMaterial();
    ASSERT_FALSE(tls.authority.isNull());
    server = std::make_unique<DevCloudServer>();
    ASSERT_TRUE(server->startTls(tls.server, tls.serverKey));
    ViewerCloudProjectSettings settings;
    settings.projectUrl = server->baseUrl();
    settings.anonKey = server->anonKey();
    settings.timings = testTimings();
    settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
    settings.extraCaCertificates = { tls.authority };
    service = std::dynamic_pointer_cast<ViewerCloudService>(
        awaitBlocking(ViewerCloudConfiguration::initialize(true, root.path() + QStringLiteral("/data"), settings)));
    ASSERT_TRUE(service);
    userId = server->addUser(QStringLiteral("ana@example.com"), kPassword);
    awaitBlocking(service->signIn(QStringLiteral("ana@example.com"), kPassword));
    ASSERT_TRUE(waitUntil([this] { return service->account() && service->account()->isVerified(); }));
    const QString path = userId + QStringLiteral("/p-1/") + QString(64, u'f') + QStringLiteral(".zorvel");
    const QString file = writeFile(QStringLiteral("tls.zorvel"), QByteArray(3 * 1024 * 1024, 't'));

    EXPECT_EQ(uploadOutcomeOf(transport().uploadObject(QStringLiteral("application/zip"), file, path)),
        QStringLiteral("network tlsHandshake"));
    EXPECT_TRUE(server->requestsTo(QStringLiteral("/storage/v1/object/")).isEmpty());

    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificate(tls.authority);
    QSslConfiguration::setDefaultConfiguration(trusting);
    const QString outcome = uploadOutcomeOf(transport().uploadObject(QStringLiteral("application/zip"), file, path));
    QSslConfiguration::setDefaultConfiguration(original);
    EXPECT_EQ(outcome, QStringLiteral("stored"));
    EXPECT_EQ(server->objectBytes(path), QByteArray(3 * 1024 * 1024, 't'));
}

// Through a proxy's tunnel the server is verified by the name the address gives, not the proxy's:
// the certificate's name answers, another name fails the handshake with nothing sent.
TEST_F(CloudWireTest, AnUploadThroughAProxyTunnelVerifiesTheServersName)
{
    const TestTlsMaterial tls = makeTestTlsMaterial();
    ASSERT_FALSE(tls.authority.isNull());
    server = std::make_unique<DevCloudServer>();
    ASSERT_TRUE(server->startTls(tls.server, tls.serverKey));
    const int port = server->baseUrl().port();
    const struct
    {
        const char *host;
        QNetworkReply::NetworkError error;
    } cases[] = { { "cloud.zorvel.test", QNetworkReply::NoError }, { "other.zorvel.test", QNetworkReply::SslHandshakeFailedError } };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.host);
        TunnellingProxy proxy(port);
        server->clearLog();
        ViewerDirectUploadRequest request;
        request.method = "POST";
        request.address = QUrl(QStringLiteral("https://%1:%2/rest/v1/rpc/viewer_team_list").arg(QLatin1String(entry.host)).arg(port));
        request.headers = { { "apikey", server->anonKey().toLatin1() }, { "Content-Type", "application/json" } };
        request.body = "{}";
        request.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port());
        request.extraCaCertificates = { tls.authority };
        const ViewerDirectUploadOutcome outcome = awaitBlocking(sendViewerDirectRequest(request, std::make_shared<std::atomic<bool>>(false)));
        EXPECT_EQ(outcome.error, entry.error);
        EXPECT_EQ(proxy.connects().size(), 1);
        EXPECT_EQ(server->requestsTo(QStringLiteral("/rest/v1/rpc/")).size(), entry.error == QNetworkReply::NoError ? 1 : 0);
        if (entry.error == QNetworkReply::NoError) {
            EXPECT_GT(outcome.status, 0);
        }
    }
}

namespace proxy_road {

using Hostility = TunnellingProxy::Hostility;

// One call of the one-request client to `address` through a proxy of `type` at `port`.
ViewerDirectUploadOutcome sendThrough(const QUrl &address, const QString &anonKey, QNetworkProxy::ProxyType type,
    quint16 port, const QList<QSslCertificate> &authorities, const QByteArray &user = {},
    const QByteArray &password = {}, std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false))
{
    ViewerDirectUploadRequest request;
    request.method = "POST";
    request.address = address;
    request.headers = { { "apikey", anonKey.toLatin1() }, { "Content-Type", "application/json" } };
    request.body = "{}";
    request.noProgress = 20s;
    request.proxy = QNetworkProxy(type, QStringLiteral("127.0.0.1"), port, QString::fromLatin1(user),
        QString::fromLatin1(password));
    request.extraCaCertificates = authorities;
    return awaitBlocking(sendViewerDirectRequest(request, std::move(stop)));
}

// A peer that takes connections and bytes and never answers; `heard` runs on its first bytes.
class SilentPeer
{
public:
    explicit SilentPeer(std::function<void()> heard)
        : m_heard(std::move(heard))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *peer = m_server.nextPendingConnection()) {
                QObject::connect(peer, &QTcpSocket::readyRead, peer, [this, peer] {
                    peer->readAll();
                    if (m_heard)
                        std::exchange(m_heard, nullptr)();
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    std::function<void()> m_heard;
};

} // namespace proxy_road

// A proxy that puts bytes of its own behind its tunnel answer (a whole forged answer, or a few stray
// bytes) is refused before anything is sent, over https and plain http, through either kind of
// tunnel; honest proxies carry the same call to the server.
TEST_F(CloudWireTest, AProxyThatSpeaksBeforeTheServerIsRefusedWithNothingSent)
{
    using namespace proxy_road;
    const TestTlsMaterial tls = makeTestTlsMaterial();
    ASSERT_FALSE(tls.authority.isNull());
    DevCloudServer secure;
    ASSERT_TRUE(secure.startTls(tls.server, tls.serverKey));
    const struct
    {
        const char *scheme;
        DevCloudServer *server;
    } servers[] = { { "https", &secure }, { "http", server.get() } };
    for (const auto &target : servers) {
        const int port = target.server->baseUrl().port();
        const QUrl address(QStringLiteral("%1://cloud.zorvel.test:%2/rest/v1/rpc/viewer_team_list")
                .arg(QLatin1String(target.scheme))
                .arg(port));
        for (const QNetworkProxy::ProxyType type : { QNetworkProxy::HttpProxy, QNetworkProxy::Socks5Proxy }) {
            for (const Hostility hostility : { Hostility::none, Hostility::forgedAnswer, Hostility::strayBytes }) {
                SCOPED_TRACE(::testing::Message() << target.scheme << " proxy " << int(type) << " hostility "
                                                  << int(hostility));
                TunnellingProxy proxy(port, TunnellingProxy::Options { .hostility = hostility });
                target.server->clearLog();
                const ViewerDirectUploadOutcome outcome = sendThrough(
                    address, target.server->anonKey(), type, proxy.port(), { tls.authority });
                EXPECT_EQ(proxy.opened(), 1);
                if (hostility == Hostility::none) {
                    // The server's own answer to a call without a session.
                    EXPECT_EQ(outcome.error, QNetworkReply::NoError);
                    EXPECT_EQ(outcome.status, 401);
                    EXPECT_FALSE(outcome.body.contains("injected"));
                    EXPECT_EQ(target.server->requestsTo(QStringLiteral("/rest/v1/rpc/")).size(), 1);
                    continue;
                }
                EXPECT_EQ(outcome.error, QNetworkReply::UnknownProxyError);
                EXPECT_EQ(outcome.status, 0);
                EXPECT_TRUE(outcome.body.isEmpty()) << outcome.body.toStdString();
                EXPECT_EQ(proxy.forwarded(), 0);
                EXPECT_TRUE(target.server->requestsTo(QStringLiteral("/rest/v1/rpc/")).isEmpty());
            }
        }
    }
}

// A proxy's refusal of its login, by either kind of tunnel, is told apart from other failures; the
// same proxy with the right login carries the call. An interim answer before a CONNECT's 200 is
// accepted; a SOCKS5 request its rules do not allow is the proxy's refusal.
TEST_F(CloudWireTest, AProxyThatRefusesItsLoginIsToldApartAndTheRightLoginGoesThrough)
{
    using namespace proxy_road;
    const int port = server->baseUrl().port();
    const QUrl address(QStringLiteral("http://cloud.zorvel.test:%1/rest/v1/rpc/viewer_team_list").arg(port));
    const struct
    {
        const char *name;
        QNetworkProxy::ProxyType type;
        TunnellingProxy::Options options;
        QByteArray user;
        QByteArray password;
        QNetworkReply::NetworkError error;
    } cases[] = {
        { "CONNECT, right login", QNetworkProxy::HttpProxy, { .user = "ana", .password = "skrivno" }, "ana", "skrivno",
            QNetworkReply::NoError },
        { "CONNECT, wrong login", QNetworkProxy::HttpProxy, { .user = "ana", .password = "skrivno" }, "ana", "napak",
            QNetworkReply::ProxyAuthenticationRequiredError },
        { "CONNECT, no login", QNetworkProxy::HttpProxy, { .user = "ana", .password = "skrivno" }, {}, {},
            QNetworkReply::ProxyAuthenticationRequiredError },
        { "CONNECT, interim answer first", QNetworkProxy::HttpProxy, { .interimAnswer = true }, {}, {},
            QNetworkReply::NoError },
        { "SOCKS5, right login", QNetworkProxy::Socks5Proxy, { .user = "ana", .password = "skrivno" }, "ana",
            "skrivno", QNetworkReply::NoError },
        { "SOCKS5, wrong login", QNetworkProxy::Socks5Proxy, { .user = "ana", .password = "skrivno" }, "bor",
            "skrivno", QNetworkReply::ProxyAuthenticationRequiredError },
        { "SOCKS5, no login", QNetworkProxy::Socks5Proxy, { .user = "ana", .password = "skrivno" }, {}, {},
            QNetworkReply::ProxyAuthenticationRequiredError },
        { "SOCKS5, a login and no method the proxy takes", QNetworkProxy::Socks5Proxy, { .socksNoMethod = true },
            "ana", "skrivno", QNetworkReply::ProxyAuthenticationRequiredError },
        { "SOCKS5, not allowed", QNetworkProxy::Socks5Proxy, { .socksNotAllowed = true }, {}, {},
            QNetworkReply::ProxyConnectionRefusedError },
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        TunnellingProxy proxy(port, entry.options);
        server->clearLog();
        const ViewerDirectUploadOutcome outcome
            = sendThrough(address, server->anonKey(), entry.type, proxy.port(), {}, entry.user, entry.password);
        EXPECT_EQ(outcome.error, entry.error);
        EXPECT_EQ(server->requestsTo(QStringLiteral("/rest/v1/rpc/")).size(), entry.error == QNetworkReply::NoError ? 1 : 0);
        const std::exception_ptr failure = viewerCloudNetworkError(outcome.error, address);
        EXPECT_EQ(isViewerProxyRefusal(failure), entry.error == QNetworkReply::ProxyAuthenticationRequiredError);
    }
}

// A stop is noticed while the tunnel's answer is awaited and during the TLS handshake, through a
// proxy and without one: the call ends as stopped, not as a connection that stalled.
TEST_F(CloudWireTest, AStopIsNoticedWhileTheTunnelAndTheHandshakeWait)
{
    using namespace proxy_road;
    const struct
    {
        const char *name;
        QNetworkProxy::ProxyType type;
        bool silentProxy; // else an honest proxy to a silent server
    } cases[] = {
        { "CONNECT answer", QNetworkProxy::HttpProxy, true },
        { "SOCKS5 answer", QNetworkProxy::Socks5Proxy, true },
        { "handshake through CONNECT", QNetworkProxy::HttpProxy, false },
        { "handshake through SOCKS5", QNetworkProxy::Socks5Proxy, false },
        { "handshake without a proxy", QNetworkProxy::NoProxy, false },
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto stop = std::make_shared<std::atomic<bool>>(false);
        SilentPeer silent([stop] { stop->store(true); });
        const std::unique_ptr<TunnellingProxy> proxy
            = entry.silentProxy ? nullptr : std::make_unique<TunnellingProxy>(silent.port());
        const quint16 serverPort = entry.silentProxy || entry.type != QNetworkProxy::NoProxy ? 443 : silent.port();
        const quint16 proxyPort = entry.silentProxy ? silent.port() : proxy->port();
        const QUrl address(QStringLiteral("https://cloud.zorvel.test:%1/rest/v1/rpc/viewer_team_list").arg(serverPort));
        const ViewerDirectUploadOutcome outcome = entry.type == QNetworkProxy::NoProxy
            ? sendThrough(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(serverPort)), server->anonKey(),
                  QNetworkProxy::NoProxy, 0, {}, {}, {}, stop)
            : sendThrough(address, server->anonKey(), entry.type, proxyPort, {}, {}, {}, stop);
        EXPECT_TRUE(stop->load());
        EXPECT_EQ(outcome.error, QNetworkReply::OperationCanceledError);
        EXPECT_FALSE(outcome.stalled);
    }
}

namespace proxy_road {

using Cancel = std::shared_ptr<ViewerCloudRequestCancel>;

// The calls of both roads as a user's action starts them, each through the application's proxy to
// the loopback back end under a name only the proxy knows.
class Roads
{
public:
    struct Road
    {
        const char *name;
        bool sentOnce; // else a read on Qt Network's shared connection
        std::function<QCoro::Task<>(Roads &, Cancel)> call;
    };

    Roads(const DevCloudServer &server, const QString &token, const char *scheme = "http")
        : m_address(QStringLiteral("%1://cloud.zorvel.test:%2").arg(QLatin1String(scheme)).arg(server.baseUrl().port()))
        , m_token(token)
        , m_auth(authOptions(server), m_pkce)
        , m_rest(m_address, server.anonKey(), timings())
    {
    }

    static const std::vector<Road> &all()
    {
        static const std::vector<Road> roads {
            { "sign-in", true,
                [](Roads &r, Cancel cancel) -> QCoro::Task<> {
                    // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
                    QCoro::Task<ViewerAuthSession> signingIn
                        = r.m_auth.signInWithPassword(QStringLiteral("ana@example.com"), kPassword, cancel);
                    co_await signingIn;
                } },
            { "sign-up", true,
                [](Roads &r, Cancel cancel) -> QCoro::Task<> {
                    QCoro::Task<std::optional<ViewerAuthSession>> signingUp
                        = r.m_auth.signUp(QStringLiteral("nova@example.com"), kPassword, cancel);
                    co_await signingUp;
                } },
            { "a procedure that writes", true,
                [](Roads &r, Cancel cancel) -> QCoro::Task<> {
                    QCoro::Task<ordered_json> calling = r.m_rest.rpc(
                        QStringLiteral("viewer_team_create"), ordered_json::object(), r.m_token, { .cancel = cancel });
                    co_await calling;
                } },
            { "a procedure that reads", false,
                [](Roads &r, Cancel cancel) -> QCoro::Task<> {
                    QCoro::Task<ordered_json> calling = r.m_rest.rpc(
                        QStringLiteral("viewer_team_list"), ordered_json::object(), r.m_token, { .cancel = cancel });
                    co_await calling;
                } },
        };
        return roads;
    }

private:
    static ViewerCloudTimings timings()
    {
        ViewerCloudTimings timings;
        timings.requestNoProgress = 20s;
        return timings;
    }

    ViewerSupabaseAuthOptions authOptions(const DevCloudServer &server) const
    {
        ViewerSupabaseAuthOptions options;
        options.projectUrl = m_address;
        options.anonKey = server.anonKey();
        options.timings = timings();
        return options;
    }

    QUrl m_address;
    QString m_token;
    InMemoryKeyValueStore m_store;
    SecureAuthAsyncStorage m_pkce { m_store, QStringLiteral("zorvel.viewer.work.pkce") };
    ViewerSupabaseAuthClient m_auth;
    ViewerSupabaseRestClient m_rest;
};

} // namespace proxy_road

// A call cancelled (its dialog closed) while a proxy that answers late holds its tunnel ends at
// once on both roads, through either kind of proxy: the connection to the proxy closes, the call
// fails as cancelled, and nothing of it reaches the back end when the proxy answers.
TEST_F(CloudWireTest, ACallCancelledWhileAProxyHoldsItsTunnelSendsNothingOnEitherRoad)
{
    using namespace proxy_road;
    const QString owner = server->addUser(QStringLiteral("ana@example.com"), kPassword);
    Roads roads(*server, server->accessTokenFor(owner));
    for (const Roads::Road &road : Roads::all()) {
        for (const QNetworkProxy::ProxyType type : { QNetworkProxy::HttpProxy, QNetworkProxy::Socks5Proxy }) {
            SCOPED_TRACE(::testing::Message() << road.name << ", proxy " << int(type));
            server->clearLog();
            TunnellingProxy proxy(quint16(server->baseUrl().port()), TunnellingProxy::Options { .holdAnswers = true });
            const ApplicationProxy through(QNetworkProxy(type, QStringLiteral("127.0.0.1"), proxy.port()));
            const Cancel cancel = std::make_shared<ViewerCloudRequestCancel>();
            QCoro::Task<> calling = road.call(roads, cancel);
            ASSERT_TRUE(waitUntil([&] { return proxy.connects().size() == 1; }));
            cancel->cancel();
            EXPECT_TRUE(failureOf<ViewerCloudRequestCancelledException>(std::move(calling)));
            // Qt Network keeps a SOCKS5 connection it was opening for a request withdrawn meanwhile
            // (it carries nothing); every other connection closes.
            const bool lingers = !road.sentOnce && type == QNetworkProxy::Socks5Proxy;
            if (!lingers) {
                EXPECT_TRUE(waitUntil([&] { return proxy.left() == 1; }));
            }
            proxy.release();
            if (lingers) {
                ASSERT_TRUE(waitUntil([&] { return proxy.opened() == 1; }));
                runFor(300ms);
            }
            EXPECT_EQ(proxy.opened(), lingers ? 1 : 0);
            EXPECT_EQ(proxy.forwarded(), 0);
            EXPECT_TRUE(server->requestsTo(QStringLiteral("/")).isEmpty());

            // A hook cancelled beforehand sends nothing at all.
            EXPECT_TRUE(failureOf<ViewerCloudRequestCancelledException>(road.call(roads, cancel)));
            EXPECT_EQ(proxy.connects().size(), 1);
        }
    }
}

// A proxy that refuses the connection by its rules (SOCKS5 reply 2, a CONNECT answered 403)
// is named as the proxy's refusal of the connection on the road of every call that sends a password
// or changes something, never as a wrong password; nothing reaches the back end.
TEST_F(CloudWireTest, AProxyThatRefusesTheConnectionByItsRulesIsNamedOnEitherRoad)
{
    using namespace proxy_road;
    const QString owner = server->addUser(QStringLiteral("ana@example.com"), kPassword);
    // https, as the service is: Qt Network then opens a tunnel through an HTTP proxy too.
    Roads roads(*server, server->accessTokenFor(owner), "https");
    for (const ProxyRuleRefusal &refusal : proxyRuleRefusals()) {
        for (const Roads::Road &road : Roads::all()) {
            SCOPED_TRACE(::testing::Message() << refusal.name << ", " << road.name);
            server->clearLog();
            TunnellingProxy proxy(quint16(server->baseUrl().port()), refusal.options);
            const ApplicationProxy through(QNetworkProxy(refusal.type, QStringLiteral("127.0.0.1"), proxy.port()));
            std::exception_ptr failure;
            try {
                awaitBlocking(road.call(roads, nullptr));
            } catch (...) {
                failure = std::current_exception();
            }
            ASSERT_TRUE(failure);
            // Qt Network reports these refusals as a failed connection (a host not found, an unknown
            // network error) and tells them apart from nothing else: its road keeps the connection text.
            EXPECT_EQ(viewerErrorMessage(failure),
                road.sentOnce ? QStringLiteral("Posredniški strežnik (proxy) je zavrnil povezavo. Preveri nastavitve "
                                               "proxyja ali se obrni na skrbnika omrežja.")
                              : QStringLiteral(
                                  "Povezava s strežnikom ni uspela. Preveri internetno povezavo in poskusi znova."));
            EXPECT_FALSE(proxy.connects().isEmpty());
            EXPECT_EQ(proxy.opened(), 0);
            EXPECT_TRUE(server->requestsTo(QStringLiteral("/")).isEmpty());
        }
    }
}

// An HTTP proxy that could not reach the server (its CONNECT answered 500, 502, 503 or 504) reads on
// either road as the server being unreachable: neither a refusal by the proxy's rules nor a wrong
// password; nothing reaches the back end.
TEST_F(CloudWireTest, AProxyThatCannotReachTheServerReadsAsTheServerUnreachableOnEitherRoad)
{
    using namespace proxy_road;
    const QString owner = server->addUser(QStringLiteral("ana@example.com"), kPassword);
    Roads roads(*server, server->accessTokenFor(owner), "https");
    for (const ProxyRuleRefusal &answer : proxiesThatCannotReachTheServer()) {
        for (const Roads::Road &road : Roads::all()) {
            SCOPED_TRACE(::testing::Message() << answer.name << ", " << road.name);
            server->clearLog();
            TunnellingProxy proxy(quint16(server->baseUrl().port()), answer.options);
            const ApplicationProxy through(QNetworkProxy(answer.type, QStringLiteral("127.0.0.1"), proxy.port()));
            std::exception_ptr failure;
            try {
                awaitBlocking(road.call(roads, nullptr));
            } catch (...) {
                failure = std::current_exception();
            }
            ASSERT_TRUE(failure);
            EXPECT_EQ(viewerErrorMessage(failure),
                QStringLiteral("Povezava s strežnikom ni uspela. Preveri internetno povezavo in poskusi znova."));
            EXPECT_FALSE(viewerProxyRefusalText(failure).has_value());
            EXPECT_FALSE(proxy.connects().isEmpty());
            EXPECT_EQ(proxy.opened(), 0);
            EXPECT_TRUE(server->requestsTo(QStringLiteral("/")).isEmpty());
        }
    }
}

// Real proxies, named by ZORVEL_TEST_PROXIES (space-separated, such as
// "http://user:password@127.0.0.1:3128 socks5://user:password@127.0.0.1:1080"; skipped without it):
// a 20 MB upload over TLS arrives whole through each, with its login; a wrong password is the
// proxy's refusal with nothing sent. Their host must lead "cloud.zorvel.test" to 127.0.0.1.
TEST_F(CloudWireTest, AnUploadThroughTheProxiesOfTheEnvironmentArrivesWhole)
{
    const QStringList proxies = qEnvironmentVariable("ZORVEL_TEST_PROXIES").split(u' ', Qt::SkipEmptyParts);
    if (proxies.isEmpty())
        GTEST_SKIP() << "No proxies named in ZORVEL_TEST_PROXIES.";
    const TestTlsMaterial tls = makeTestTlsMaterial();
    ASSERT_FALSE(tls.authority.isNull());
    DevCloudServer secure;
    ASSERT_TRUE(secure.startTls(tls.server, tls.serverKey));
    const QString owner = secure.addUser(QStringLiteral("ana@example.com"), kPassword);
    const QByteArray bytes = cloud_test::patterned(20 * 1024 * 1024, 5);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("upload.bin"));
    cloud_test::writeAll(file, bytes);
    for (const QString &named : proxies) {
        const QUrl url(named);
        SCOPED_TRACE(url.adjusted(QUrl::RemovePassword).toString().toStdString());
        for (const bool rightLogin : { true, false }) {
            const QString object = owner + QStringLiteral("/p-%1-%2/upload.bin").arg(url.port()).arg(int(rightLogin));
            ViewerDirectUploadRequest request;
            request.method = "POST";
            request.address = QUrl(QStringLiteral("https://cloud.zorvel.test:%1/storage/v1/object/%2/%3")
                    .arg(secure.baseUrl().port())
                    .arg(QLatin1String(DevCloudServer::kBucket), object));
            request.headers = { { "apikey", secure.anonKey().toLatin1() },
                { "Authorization", "Bearer " + secure.accessTokenFor(owner).toLatin1() },
                { "Content-Type", "application/octet-stream" } };
            request.file = file;
            request.proxy = QNetworkProxy(url.scheme() == u"socks5" ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
                url.host(), quint16(url.port()), url.userName(),
                rightLogin ? url.password() : url.password() + QStringLiteral("-wrong"));
            request.extraCaCertificates = { tls.authority };
            secure.clearLog();
            const ViewerDirectUploadOutcome outcome
                = awaitBlocking(sendViewerDirectRequest(request, std::make_shared<std::atomic<bool>>(false)));
            if (rightLogin) {
                EXPECT_EQ(outcome.error, QNetworkReply::NoError);
                EXPECT_EQ(outcome.status, 200) << outcome.body.toStdString();
                EXPECT_TRUE(outcome.sentWhole);
                EXPECT_EQ(secure.objectBytes(object), bytes);
            } else {
                EXPECT_EQ(outcome.error, QNetworkReply::ProxyAuthenticationRequiredError);
                EXPECT_TRUE(secure.requests().isEmpty());
            }
        }
    }
}

// --- Capture moves

TEST_F(CloudWireTest, ACaptureMoveIsNotDispatchedWhenTheCheckFailsAndUncertainWhenItsReplyIsUnreadable)
{
    startSignedIn();
    const QString procedure = QStringLiteral("publish_zorvel_viewer_capture_move");
    const ordered_json parameters = { { "p_request_id", "6f1c0a4e-3b7d-4c39-9a57-0d7a0c7e2b11" } };
    server->setProcedureReply(procedure, { { "request_id", "6f1c0a4e-3b7d-4c39-9a57-0d7a0c7e2b11" } });

    server->addFault(QStringLiteral("GET /auth/v1/user"),
        DevCloudFault::replyWith(403, R"({"code":403,"error_code":"session_not_found","msg":"Session not found"})"));
    EXPECT_TRUE(failureOf<ViewerCloudCaptureMoveNotDispatchedException>(transport().commitCaptureMove(parameters)));
    EXPECT_EQ(requestCount(QStringLiteral("/rest/v1/rpc/") + procedure), 0);

    // The next check asks again and succeeds.
    for (const ordered_json &reply : { ordered_json::array(), ordered_json("moved"), ordered_json() }) {
        server->setProcedureReply(procedure, reply);
        EXPECT_TRUE(failureOf<ViewerCloudCaptureMoveUncertainException>(transport().commitCaptureMove(parameters)))
            << reply.dump();
    }
    server->addFault(QStringLiteral("POST /rest/v1/rpc/") + procedure,
        DevCloudFault::replyWith(500, R"({"code":"40001","message":"zorvel_capture_move_head_conflict:source"})"));
    const auto conflict = failureOf<PostgrestException>(transport().commitCaptureMove(parameters));
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->code(), QStringLiteral("40001"));

    server->setProcedureReply(procedure, { { "request_id", "r" }, { "source_revision", { { "id", "s" } } } });
    EXPECT_EQ(awaitBlocking(transport().commitCaptureMove(parameters))["source_revision"]["id"], "s");
}

// --- Administrator calls

TEST_F(CloudWireTest, AdministratorStatusAndUserListFollowTheAccountsFlag)
{
    startSignedIn(QStringLiteral("admin@example.com"));
    server->addUser(QStringLiteral("bor@example.com"), kPassword);
    EXPECT_FALSE(awaitBlocking(service->isViewerAdmin()));
    EXPECT_EQ(adminFailureOf(service->listViewerUsers<QString>(50, 0, QString(), emailItem)),
        ViewerAdminFailure::permissionDenied);

    server->setViewerAdmin(userId, true);
    EXPECT_TRUE(awaitBlocking(service->isViewerAdmin()));
    const auto page = awaitBlocking(service->listViewerUsers<QString>(50, 0, QStringLiteral("  BOR "), emailItem));
    EXPECT_EQ(page.items, std::vector<QString> { QStringLiteral("bor@example.com") });
    EXPECT_EQ(page.total, 1);
    const DevCloudRequest sent = server->requestsTo(QStringLiteral("/rest/v1/rpc/list_zorvel_viewer_users")).last();
    EXPECT_EQ(sent.body, R"({"p_query":"BOR","p_offset":0,"p_limit":20})");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + transport().accessToken().toLatin1());
}

TEST_F(CloudWireTest, AnAdministratorQueryIsCheckedAfterTrimmingBeforeAnyRequest)
{
    startSignedIn();
    server->setViewerAdmin(userId, true);
    server->clearLog();
    const QString longest = QString(200, u'a');
    EXPECT_EQ(adminFailureOf(transport().listViewerUsers<QString>(
                  0, QStringLiteral(" ") + longest + QStringLiteral("a\t"), emailItem)),
        ViewerAdminFailure::invalidInput);
    EXPECT_EQ(adminFailureOf(transport().listViewerUsers<QString>(-1, QString(), emailItem)),
        ViewerAdminFailure::invalidInput);
    EXPECT_TRUE(server->requests().isEmpty());

    const auto page = awaitBlocking(
        transport().listViewerUsers<QString>(40, QStringLiteral("  ") + longest + QStringLiteral("\n"), emailItem));
    EXPECT_TRUE(page.items.empty());
    const DevCloudRequest sent = server->requestsTo(QStringLiteral("/rest/v1/rpc/list_zorvel_viewer_users")).last();
    const ordered_json body = ordered_json::parse(sent.body.toStdString());
    EXPECT_EQ(body["p_query"], longest.toStdString());
    EXPECT_EQ(body["p_offset"], 40);
    EXPECT_EQ(body["p_limit"], 20);
}

TEST_F(CloudWireTest, AdministratorFailuresAreMappedToTheirKinds)
{
    startSignedIn();
    server->setViewerAdmin(userId, true);
    const QString status = QStringLiteral("POST /rest/v1/rpc/is_zorvel_viewer_admin");
    const QString list = QStringLiteral("POST /rest/v1/rpc/list_zorvel_viewer_users");
    struct Case
    {
        QString route;
        DevCloudFault fault;
        ViewerAdminFailure failure;
    };
    const Case cases[] = {
        { status, DevCloudFault::replyWith(403, R"({"code":"42501","message":"denied"})"),
            ViewerAdminFailure::permissionDenied },
        { status, DevCloudFault::replyWith(400, R"({"code":"22023","message":"bad"})"),
            ViewerAdminFailure::invalidInput },
        { status, DevCloudFault::replyWith(400, R"({"code":"22004","message":"null"})"),
            ViewerAdminFailure::invalidInput },
        { status, DevCloudFault::replyWith(500, R"({"code":"XX000","message":"internal"})"),
            ViewerAdminFailure::unavailable },
        { status, DevCloudFault::of(Kind::reset).forever(), ViewerAdminFailure::unavailable },
        { status, DevCloudFault::replyWith(200, R"({"is_admin":"yes"})"), ViewerAdminFailure::invalidResponse },
        { status, DevCloudFault::replyWith(200, R"([true])"), ViewerAdminFailure::invalidResponse },
        { QStringLiteral("GET /auth/v1/user"), DevCloudFault::replyWith(503, R"({"msg":"down"})"),
            ViewerAdminFailure::unavailable },
        { list, DevCloudFault::replyWith(200, R"({"items":[{"email":"a@b.si"}],"total":0})"),
            ViewerAdminFailure::invalidResponse },
        { list, DevCloudFault::replyWith(200, R"({"items":[],"total":-1})"), ViewerAdminFailure::invalidResponse },
        { list, DevCloudFault::replyWith(200, R"({"items":[],"total":1.5})"), ViewerAdminFailure::invalidResponse },
        { list, DevCloudFault::replyWith(200, R"({"items":[{"name":"x"}],"total":1})"),
            ViewerAdminFailure::invalidResponse },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.route.toStdString() + " " + c.fault.body.toStdString());
        server->addFault(c.route, c.fault);
        const auto failure = c.route == list
            ? adminFailureOf(transport().listViewerUsers<QString>(0, QString(), emailItem))
            : adminFailureOf(transport().isViewerAdmin());
        EXPECT_EQ(failure, c.failure);
        server->clearFaults();
    }
}

TEST_F(CloudWireTest, AnAccountChangeDuringAnAdministratorCallWins)
{
    startSignedIn();
    DevCloudFault slow = DevCloudFault::replyWith(403, R"({"code":"42501","message":"denied"})");
    slow.kind = Kind::delay;
    slow.delayMs = 300;
    server->addFault(QStringLiteral("POST /rest/v1/rpc/is_zorvel_viewer_admin"), slow);
    QCoro::Task<bool> running = transport().isViewerAdmin();
    ASSERT_TRUE(waitUntil([&] { return requestCount(QStringLiteral("/rest/v1/rpc/is_zorvel_viewer_admin")) == 1; }));
    awaitBlocking(service->signOut());
    EXPECT_EQ(adminFailureOf(std::move(running)), ViewerAdminFailure::accountChanged);

    // Signed out, nothing is asked.
    server->clearLog();
    EXPECT_EQ(adminFailureOf(transport().isViewerAdmin()), ViewerAdminFailure::signInRequired);
    EXPECT_TRUE(server->requests().isEmpty());
}

} // namespace
