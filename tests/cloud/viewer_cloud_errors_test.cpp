/*
 * Drives the reader of cloud answers from raw HTTP status, headers and body to the typed exception
 * a caller catches. The fixture tests get their answers from the development server, either as its
 * own refusals or through injected faults; the others build answers by hand for shapes and limits.
 * Nearly all results pass through readFailure, which flattens an exception into a Read that a
 * table row can be compared with. Across the tests, messages and addresses must not show query
 * secrets or passwords. The last test covers size: large answers are read whole, and above a byte
 * limit the work leaves the calling thread.
 */
#include "cloud/viewer_cloud_errors.h"

#include "src/errors/viewer_failures.h"
#include "tests/support/await_blocking.h"
#include "tests/support/dev_cloud_fixture.h"
#include "tests/support/wide_json.h"

#include <QThread>

using nlohmann::ordered_json;
using Kind = DevCloudFault::Kind;

namespace {

// What a failure was read as.
struct Read
{
    // A short tag set by readFailure for the exception class it caught, not text taken from the
    // exception.
    std::string type;
    std::optional<QString> code; // auth or REST code, storage status code
    // Stays empty for a PostgrestException, whose clause in readFailure passes no status, so the
    // rest rows below cannot expect one.
    std::optional<int> status;
    QString message;
};

// Rethrows the stored exception so that the catch clauses sort it by type; the first clause that
// fits wins, which is why std::exception stands last. The pointer must not be null, as
// std::rethrow_exception requires. No table expects "format" or "other", so a failure that lands
// in those clauses shows up as a type mismatch with its message.
Read readFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthException &e) {
        return { "auth", e.code(), e.status(), e.message() };
    } catch (const PostgrestException &e) {
        return { "rest", e.code(), std::nullopt, e.message() };
    } catch (const StorageException &e) {
        return { "storage", e.statusCode(), e.httpStatus(), e.message() };
    } catch (const ViewerEdgeFunctionException &e) {
        return { "function", std::nullopt, e.status(), e.message() };
    } catch (const ViewerHttpStatusException &e) {
        return { "http", std::nullopt, e.status(), e.message() };
    } catch (const FormatException &e) {
        return { "format", std::nullopt, std::nullopt, e.message() };
    } catch (const std::exception &e) {
        return { "other", std::nullopt, std::nullopt, QString::fromUtf8(e.what()) };
    }
}

// Adds one user, two access tokens and one stored object to the development server. The user's id
// is the first folder of the object path, which is what the storage cases rely on.
class ViewerCloudErrorsTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        // Must run first, because the lines below already use the server that the base fixture
        // provides.
        DevCloudFixture::SetUp();
        ana = server->addUser(QStringLiteral("ana@example.com"), QStringLiteral("geslo123"));
        token = server->accessTokenFor(ana);
        // Short-lived on purpose: once the first test moves the server clock on by 10 seconds this
        // token is refused as expired, while the plain token is still accepted.
        expiring = server->accessTokenFor(ana, 5);
        // Gives the storage cases something to sign, to download and to collide with on a second
        // upload.
        server->putObject(ana + QStringLiteral("/p1/a.jpg"), "jpeg", "image/jpeg");
    }

    // Sends a request to the development server and repacks the reply as the answer type the
    // reader takes. The request's own URL goes along with its query, so a reader that copied the
    // address into its message would be caught by the tests that search for token= or secret.
    ViewerCloudHttpAnswer answer(const QByteArray &method, const QNetworkRequest &req, const QByteArray &body = {})
    {
        const DevCloudResponse response = send(method, req, body);
        return { response.status, response.headers, response.body, req.url() };
    }

    QString ana, token, expiring;
};

// Collects real refusals from the server's auth, rest, storage and function routes and checks that
// they become the exception of that service. The table sends its requests while it is being
// initialised, so whatever a case depends on must be set up above it.
TEST_F(ViewerCloudErrorsTest, EveryErrorBodyOfTheBackEndIsReadAsItsServicesError)
{
    const QString sign = QStringLiteral("/storage/v1/object/sign/zorvel-project-backups/") + ana + QStringLiteral("/p1/a.jpg");
    // Signed before the clock moves and valid for 1 second, so that the address is genuine but out
    // of date when the table requests it.
    const DevCloudResponse signedReply = post(request(sign, token), { { "expiresIn", 1 } });
    const QString signedPath = QStringLiteral("/storage/v1")
        + QString::fromStdString(signedReply.json()["signedURL"].get<std::string>());
    const QString object = QStringLiteral("/storage/v1/object/zorvel-project-backups/") + ana;
    // Has to stand between the signing above and the table below. It ages both the signed address
    // and the short-lived token; an earlier advance would not outdate the address.
    server->clock().advanceSeconds(10);

    QNetworkRequest newShape = request(QStringLiteral("/auth/v1/token?grant_type=password"));
    // This header makes the server answer in its newer error shape. Together with the legacy row
    // it shows that both shapes end in the same code, invalid_credentials.
    newShape.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    QNetworkRequest duplicate = request(object + QStringLiteral("/p1/a.jpg"), token);
    // With upsert off, posting to the path that SetUp already filled is a conflict, which the
    // storage row expects as code 409.
    duplicate.setRawHeader("x-upsert", "false");
    const QByteArray wrongPassword = R"({"email":"ana@example.com","password":"x"})";

    const struct
    {
        const char *name;
        ViewerCloudServiceKind service;
        ViewerCloudHttpAnswer answer;
        const char *type;
        // An empty value is a demand too: the error must then carry no code at all. For the
        // function row it is what readFailure fills in itself.
        std::optional<QString> code;
    } cases[] = {
        { "wrong password, legacy", ViewerCloudServiceKind::auth,
            answer("POST", request(QStringLiteral("/auth/v1/token?grant_type=password")), wrongPassword), "auth",
            QStringLiteral("invalid_credentials") },
        { "wrong password, 2024-01-01", ViewerCloudServiceKind::auth, answer("POST", newShape, wrongPassword), "auth",
            QStringLiteral("invalid_credentials") },
        { "empty refresh token", ViewerCloudServiceKind::auth,
            answer("POST", request(QStringLiteral("/auth/v1/token?grant_type=refresh_token")), "{}"), "auth",
            std::nullopt },
        { "expired token", ViewerCloudServiceKind::auth,
            answer("GET", request(QStringLiteral("/auth/v1/user"), expiring)), "auth", QStringLiteral("bad_jwt") },
        { "gateway on auth", ViewerCloudServiceKind::auth,
            answer("GET", request(QStringLiteral("/auth/v1/user"), QString(), false)), "auth", std::nullopt },
        { "malformed order", ViewerCloudServiceKind::rest,
            answer("GET", request(QStringLiteral("/rest/v1/zorvel_project_heads?order=x.y"), token)), "rest",
            QStringLiteral("PGRST100") },
        { "missing procedure", ViewerCloudServiceKind::rest,
            answer("POST", request(QStringLiteral("/rest/v1/rpc/ni"), token), "{}"), "rest",
            QStringLiteral("PGRST202") },
        { "anonymous procedure call", ViewerCloudServiceKind::rest,
            answer("POST", request(QStringLiteral("/rest/v1/rpc/list_zorvel_project_previews")), "{}"), "rest",
            QStringLiteral("42501") },
        { "expired token on rest", ViewerCloudServiceKind::rest,
            answer("GET", request(QStringLiteral("/rest/v1/zorvel_project_heads"), expiring)), "rest",
            QStringLiteral("PGRST303") },
        { "gateway on rest", ViewerCloudServiceKind::rest,
            answer("GET", request(QStringLiteral("/rest/v1/zorvel_project_heads"), QString(), false)), "rest",
            QStringLiteral("401") },
        { "repeated upload", ViewerCloudServiceKind::storage, answer("POST", duplicate, "x"), "storage",
            QStringLiteral("409") },
        { "missing object", ViewerCloudServiceKind::storage,
            answer("GET", request(object + QStringLiteral("/none"), token)), "storage", QStringLiteral("404") },
        { "foreign upload", ViewerCloudServiceKind::storage,
            answer("POST", request(QStringLiteral("/storage/v1/object/zorvel-project-backups/tuj/a"), token), "x"),
            "storage", QStringLiteral("403") },
        { "expired signed address", ViewerCloudServiceKind::storage,
            answer("GET", QNetworkRequest(QUrl(server->baseUrl().toString() + signedPath))), "storage",
            QStringLiteral("400") },
        { "missing function", ViewerCloudServiceKind::functions,
            answer("POST", request(QStringLiteral("/functions/v1/ni"), token), "{}"), "function", std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the test if a request was unexpectedly accepted, since a successful answer holds
        // no error to read.
        ASSERT_GE(c.answer.status, 400);
        const Read read = readFailure(viewerCloudAnswerError(c.service, c.answer));
        EXPECT_EQ(read.type, c.type) << read.message.toStdString();
        EXPECT_EQ(read.code, c.code);
        EXPECT_FALSE(read.message.isEmpty());
        // The expired signed address carries its access token in the query, and a message may end
        // up in a log or on the screen.
        EXPECT_FALSE(read.message.contains(u"token=")) << read.message.toStdString();
        // The JSON reader must refuse the same answers instead of handing out the error body as
        // data. Only the throwing is checked here; the type was checked above.
        EXPECT_THROW(readViewerCloudJson(c.service, c.answer), std::exception);
    }
}

// Covers replies that come from something in front of the service, such as a gateway page, a
// portal page or a redirect. Error statuses still give the service's own exception with the HTTP
// status as its code, while a 200 page and a 302 give the plain HTTP exception.
TEST_F(ViewerCloudErrorsTest, PagesThatAreNotTheServicesAnswerNeverReadAsFormatErrors)
{
    const QString heads = QStringLiteral("/rest/v1/zorvel_project_heads?select=*");
    const QByteArray html = "<html><body>Bad gateway</body></html>";
    const struct
    {
        const char *name;
        ViewerCloudServiceKind service;
        // The route is the pattern the fault is registered under and may end in a wildcard, as in
        // the storage row; the path is what is really requested.
        QString route;
        QString path;
        DevCloudFault fault;
        const char *type;
        std::optional<QString> code;
        // Compared only when set. The rest rows expecting a PostgrestException leave it empty,
        // because readFailure gets no status from that class.
        std::optional<int> status;
    } cases[] = {
        { "HTML 502 on rest", ViewerCloudServiceKind::rest, QStringLiteral("GET /rest/v1/zorvel_project_heads"), heads,
            DevCloudFault::replyWith(502, html, "text/html"), "rest", QStringLiteral("502"), std::nullopt },
        { "HTML 200 on rest", ViewerCloudServiceKind::rest, QStringLiteral("GET /rest/v1/zorvel_project_heads"), heads,
            DevCloudFault::replyWith(200, "<html>portal</html>", "text/html"), "http", std::nullopt, 200 },
        { "redirect on rest", ViewerCloudServiceKind::rest, QStringLiteral("GET /rest/v1/zorvel_project_heads"), heads,
            DevCloudFault { .kind = Kind::redirect, .location = "http://127.0.0.1:1/" }, "http", std::nullopt, 302 },
        { "HTML 503 on auth", ViewerCloudServiceKind::auth, QStringLiteral("GET /auth/v1/user"),
            QStringLiteral("/auth/v1/user"), DevCloudFault::replyWith(503, html, "text/html"), "auth",
            QStringLiteral("503"), 503 },
        { "HTML 502 on storage", ViewerCloudServiceKind::storage, QStringLiteral("GET /storage/v1/object/*"),
            QStringLiteral("/storage/v1/object/zorvel-project-backups/") + ana + QStringLiteral("/p1/a.jpg"),
            DevCloudFault::replyWith(502, html, "text/html"), "storage", QStringLiteral("502"), 502 },
        { "truncated JSON on rest", ViewerCloudServiceKind::rest, QStringLiteral("GET /rest/v1/zorvel_project_heads"),
            heads, DevCloudFault::replyWith(500, R"({"code":"XX000","mess)"), "rest", QStringLiteral("500"),
            std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Registered directly before the row's one request, because several rows put different
        // faults on the same route.
        server->addFault(c.route, c.fault);
        // Plants a marker in the query that the message must not repeat. The heads path already
        // ends in ?select=*, so there it is joined with an ampersand; the other paths have no
        // query yet.
        const QNetworkRequest req
            = request(c.path + (c.path.contains(u'?') ? QStringLiteral("&secret=1") : QStringLiteral("?secret=1")), token);
        const ViewerCloudHttpAnswer received = answer("GET", req);
        try {
            readViewerCloudJson(c.service, received);
            // ADD_FAILURE records the miss without throwing, so a reader that accepts the page
            // fails the test here and does not reach the catch block.
            ADD_FAILURE() << "no failure";
        } catch (...) {
            const Read read = readFailure(std::current_exception());
            EXPECT_EQ(read.type, c.type) << read.message.toStdString();
            EXPECT_EQ(read.code, c.code);
            if (c.status) {
                EXPECT_EQ(read.status, c.status);
            }
            EXPECT_FALSE(read.message.contains(u"secret")) << read.message.toStdString();
        }
    }
}

// Feeds hand-made bodies straight to the reader, without a server, to fix where a code is taken
// from. A storage or rest body that lacks a usable code falls back to the HTTP status: a 413
// without statusCode gives "413".
TEST(ViewerCloudErrorReader, ReadsEachBodyShapeAndBoundsItsDepth)
{
    const QList<QPair<QByteArray, QByteArray>> versioned { { "X-Supabase-Api-Version", "2024-01-01" } };
    // 200 nested arrays, properly closed, so the text is valid JSON and can only be refused for
    // its depth.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const struct
    {
        const char *name;
        ViewerCloudServiceKind service;
        int status;
        // Matters for the auth rows: the string code bad_jwt sent without the version header is
        // not taken as a code, and a numeric code gives way to error_code with the header or
        // without it.
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        const char *type;
        std::optional<QString> code;
    } cases[] = {
        { "storage status as number", ViewerCloudServiceKind::storage, 400, {},
            R"({"statusCode":400,"error":"Invalid JWT","message":"new row violates"})", "storage", QStringLiteral("400") },
        { "storage without statusCode", ViewerCloudServiceKind::storage, 413, {}, R"({"message":"too big"})", "storage",
            QStringLiteral("413") },
        { "rest without code", ViewerCloudServiceKind::rest, 503, {}, R"({"message":"down"})", "rest",
            QStringLiteral("503") },
        { "rest too deep", ViewerCloudServiceKind::rest, 500, {}, QByteArray::fromStdString(deep), "rest",
            QStringLiteral("500") },
        { "auth numeric code under the new version", ViewerCloudServiceKind::auth, 400, versioned,
            R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})", "auth",
            QStringLiteral("invalid_credentials") },
        { "auth legacy body ignores its numeric code", ViewerCloudServiceKind::auth, 422, {},
            R"({"code":422,"error_code":"weak_password","msg":"Password should be at least 6 characters."})", "auth",
            QStringLiteral("weak_password") },
        { "auth string code without the version header", ViewerCloudServiceKind::auth, 400, {},
            R"({"code":"bad_jwt","message":"invalid JWT"})", "auth", std::nullopt },
        { "function with a JSON error", ViewerCloudServiceKind::functions, 400, {}, R"({"error":"unavailable"})",
            "function", std::nullopt },
        { "plain download", ViewerCloudServiceKind::plainHttp, 404, {}, "Not found", "http", std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = readFailure(viewerCloudAnswerError(
            c.service, { c.status, c.headers, c.body, QUrl(QStringLiteral("https://abc.supabase.co/x?token=t")) }));
        EXPECT_EQ(read.type, c.type);
        EXPECT_EQ(read.code, c.code);
    }

    // std::rethrow_exception does not return, so either the catch clause runs its checks or
    // another exception type leaves the test and fails it. Details sent as an object must arrive
    // as their JSON text.
    try {
        std::rethrow_exception(viewerCloudAnswerError(ViewerCloudServiceKind::rest,
            { 400, {}, R"({"code":"PGRST100","message":"m","details":{"at":1},"hint":"h"})", {} }));
    } catch (const PostgrestException &e) {
        EXPECT_EQ(e.details(), QStringLiteral(R"({"at":1})"));
        EXPECT_EQ(e.hint(), QStringLiteral("h"));
    }
    try {
        std::rethrow_exception(viewerCloudAnswerError(ViewerCloudServiceKind::functions,
            { 401, {}, R"({"code":401,"message":"Invalid JWT"})", {} }));
    } catch (const ViewerEdgeFunctionException &e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_EQ(e.body().value("message", ""), "Invalid JWT");
    }
    // A 204 has no body, which reads as JSON null and not as a parse failure.
    EXPECT_EQ(readViewerCloudJson(ViewerCloudServiceKind::rest, { 204, {}, {}, {} }), nullptr);
    // 206 marks a partial range of rows and counts as success like 200.
    EXPECT_EQ(readViewerCloudJson(ViewerCloudServiceKind::rest, { 206, {}, "[1]", {} }), ordered_json::array({ 1 }));
    EXPECT_FALSE(parseViewerCloudJson(QByteArray::fromStdString(deep)).has_value());
    // Brackets inside a string are not nesting, so this array of one string is only one level deep
    // and must pass the depth limit.
    EXPECT_TRUE(parseViewerCloudJson(R"(["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])")
                    .has_value());
}

// The rows sit on the edges of two retryable ranges, 500 to 504 and 520 to 530. The neighbours
// 499, 505, 519 and 531 must not be retried, so a bound that is off by one fails here.
TEST(ViewerCloudErrorReader, AuthRetriesOnlyTheOutageStatuses)
{
    const struct
    {
        int status;
        bool retryable;
    } cases[] = { { 400, false }, { 499, false }, { 500, true }, { 504, true }, { 505, false }, { 519, false },
        { 520, true }, { 530, true }, { 531, false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        try {
            std::rethrow_exception(
                viewerCloudAnswerError(ViewerCloudServiceKind::auth, { c.status, {}, R"({"msg":"m"})", {} }));
        } catch (const AuthException &e) {
            EXPECT_EQ(e.retryable(), c.retryable);
            EXPECT_EQ(e.status(), c.status);
            // A refusal by the server differs from having no session at all; that flag is expected
            // only on the error made by sessionMissing() below.
            EXPECT_FALSE(e.missingSession());
        }
    }
    EXPECT_TRUE(AuthException::sessionMissing().missingSession());
}

TEST(ViewerCloudErrorReader, NetworkFailuresFallIntoTheirClasses)
{
    // Holds everything a message or stored address must drop: user name, password, query and
    // fragment.
    const QUrl address(QStringLiteral("https://user:pw@abc.supabase.co/storage/v1/object/sign/a?token=secret#f"));
    // Turns the exception for a Qt network error into one word: "timeout" for the timeout class,
    // otherwise the name of the failure value. It also searches the message for the secrets of the
    // address, so those checks run for every row. Any other exception type escapes and fails the
    // test.
    const auto classOf = [&address](QNetworkReply::NetworkError error) -> std::string {
        try {
            std::rethrow_exception(viewerCloudNetworkError(error, address));
        } catch (const ViewerTimeoutException &e) {
            EXPECT_FALSE(e.message().contains(u"secret"));
            return "timeout";
        } catch (const ViewerNetworkException &e) {
            EXPECT_FALSE(e.message().contains(u"secret"));
            EXPECT_FALSE(e.message().contains(u"pw"));
            return std::string(enumNameView(e.failure()));
        }
    };
    // A cancelled operation is expected in the timeout class together with TimeoutError, and the
    // two redirect errors count as protocol failures, not as socket ones.
    const std::pair<QNetworkReply::NetworkError, const char *> cases[] = {
        { QNetworkReply::TimeoutError, "timeout" },
        { QNetworkReply::OperationCanceledError, "timeout" },
        { QNetworkReply::ConnectionRefusedError, "socket" },
        { QNetworkReply::RemoteHostClosedError, "socket" },
        { QNetworkReply::HostNotFoundError, "socket" },
        { QNetworkReply::SslHandshakeFailedError, "tlsHandshake" },
        { QNetworkReply::ProtocolFailure, "httpProtocol" },
        { QNetworkReply::TooManyRedirectsError, "httpProtocol" },
        { QNetworkReply::InsecureRedirectError, "httpProtocol" },
    };
    for (const auto &[error, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(classOf(error), expected);
    }

    // The exception cleans the address itself: scheme, host and path remain, so callers can show
    // address() without stripping it first.
    const ViewerHttpStatusException status(404, address, QStringLiteral("Not found."));
    EXPECT_EQ(status.address().toString(), QStringLiteral("https://abc.supabase.co/storage/v1/object/sign/a"));
}

} // namespace

TEST(ViewerCloudErrorReader, AWideAnswerIsReadWholeAndOffTheCallingThread)
{
    // About 1 MB of 80 000 keys.
    const QByteArray wide = wide_json::object(80000, 7);
    // Guards the premise: if the helper produced a small text, the checks below would pass without
    // saying anything about large answers.
    ASSERT_GT(wide.size(), 900 * 1000);
    const ViewerCloudHttpAnswer answer { 200, {}, wide, QUrl(QStringLiteral("https://abc.supabase.co/rest/v1/x")) };
    const ordered_json read = readViewerCloudJson(ViewerCloudServiceKind::rest, answer);
    ASSERT_EQ(read.size(), 80000U);
    // The count alone would not reveal a damaged value, so a key with a high number is looked up
    // as well.
    EXPECT_EQ(read.at("k79999_"), 9);
    // The asynchronous reader must give exactly the value of the direct one, wherever the parsing
    // runs.
    EXPECT_EQ(awaitBlocking(readViewerCloudJsonAsync(ViewerCloudServiceKind::rest, answer)), read);
    // The same keys as an error body still give the service's error.
    const Read failure = readFailure(viewerCloudAnswerError(ViewerCloudServiceKind::rest, { 500, {}, wide, {} }));
    EXPECT_EQ(failure.type, "rest");

    // Reports the thread on which the work ran. The length is only a claimed size that decides the
    // place, so the limit can be tested without building a text of that size.
    const auto threadOf = [](qsizetype length) {
        return awaitBlocking(readViewerCloudJsonSized(length, [] { return QThread::currentThread(); }));
    };
    // The limit is inclusive: work of exactly this size stays on the calling thread, and one byte
    // more moves it to another.
    EXPECT_EQ(threadOf(kViewerCloudJsonInlineBytes), QThread::currentThread());
    EXPECT_NE(threadOf(kViewerCloudJsonInlineBytes + 1), QThread::currentThread());
    // A failure on the worker reaches the caller.
    EXPECT_THROW(awaitBlocking(readViewerCloudJsonAsync(ViewerCloudServiceKind::rest,
                     { 200, {}, QByteArray(8192, '['), {} })),
        ViewerHttpStatusException);
}
