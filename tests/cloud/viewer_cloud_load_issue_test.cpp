/*
 * Checks that classifyViewerCloudLoadIssue maps a captured exception to the expected
 * ViewerCloudLoadIssue value. Small helpers wrap exceptions of many kinds in std::exception_ptr,
 * and one table pairs them with a label and an expected class, which a single loop compares with
 * the classifier's answer. Rows for errors that fit more than one rule pin the order in which the
 * rules are tried, so reordering the classifier shows up here as a failed label.
 */
#include "cloud/viewer_cloud_load_issue.h"

#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QUrl>

using Issue = ViewerCloudLoadIssue;

namespace {

// The error is held as an exception_ptr so that unrelated exception types fit in one vector; the
// label is printed only when the row fails.
struct Case
{
    const char *label;
    std::exception_ptr error;
    Issue expected;
};

// Gets a genuine parse error by giving the parser a page tag in place of JSON. Catching everything
// and taking current_exception keeps the library's own exception type, which is what the
// classifier has to recognise.
std::exception_ptr jsonParseError()
{
    try {
        [[maybe_unused]] const auto parsed = nlohmann::ordered_json::parse("<html>");
    } catch (...) {
        return std::current_exception();
    }
    // Reached only if the parser threw nothing; the row then carries a null pointer in place of an
    // error.
    return {};
}

// Asking a JSON string for an int throws nlohmann's type_error, a different class from the
// parse_error above, so both need a row.
std::exception_ptr jsonTypeError()
{
    try {
        (void)nlohmann::ordered_json("text").get<int>();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

// Stores the exception under its static type E. Pass the concrete type: a value typed as a base
// class would lose its derived part and reach the classifier as that base.
template <typename E> std::exception_ptr error(E e)
{
    return std::make_exception_ptr(std::move(e));
}

// The code comes first here, but the exception's constructor takes the message first. The message
// counts for 42501: "zorvel_account_blocked" gives accountBlocked, while the same text with a
// trailing "!" gives unexpected, so the whole message has to match.
std::exception_ptr rest(const char *code, const char *message = "failed")
{
    return error(PostgrestException(QString::fromLatin1(message), QString::fromLatin1(code)));
}

// Status and code are optional so that a row can test one without the other: 401 with no code asks
// for sign-in, and so does 400 with "session_expired".
std::exception_ptr auth(std::optional<int> status, std::optional<QString> code, bool retryable = false,
    bool missingSession = false)
{
    return error(AuthException(QStringLiteral("auth failed"), status, std::move(code), retryable, missingSession));
}

// The exception type counts as well as the number: 503 is unavailable as a REST code, yet
// unexpected in a storage or edge function error.
TEST(ViewerCloudLoadIssue, EveryFailureGetsTheClassOfTheFirstMatchingRule)
{
    const std::vector<Case> cases {
        { "carried issue", error(ViewerCloudLoadException(Issue::integrity)), Issue::integrity },
        { "carried sign-in", error(ViewerCloudLoadException(Issue::signInRequired)), Issue::signInRequired },
        { "banned user", auth(400, QStringLiteral("user_banned")), Issue::accountBlocked },
        // A banned user wins over the retryable and missing-session marks that come later.
        { "banned before retryable", auth(503, QStringLiteral("user_banned"), true, true), Issue::accountBlocked },
        { "blocked account", rest("42501", "zorvel_account_blocked"), Issue::accountBlocked },
        { "unavailable account", rest("42501", "zorvel_account_unavailable"), Issue::accountBlocked },
        { "other 42501", rest("42501", "permission denied for table"), Issue::unexpected },
        { "42501 with a longer message", rest("42501", "zorvel_account_blocked!"), Issue::unexpected },
        { "format error", error(FormatException(QStringLiteral("Cloud backup catalog is too large."))),
            Issue::integrity },
        { "JSON parse error", jsonParseError(), Issue::integrity },
        { "type error", error(TypeError(QStringLiteral("wrong kind"))), Issue::integrity },
        { "JSON type error", jsonTypeError(), Issue::integrity },
        { "time-out", error(ViewerTimeoutException()), Issue::unavailable },
        { "socket", error(ViewerNetworkException(ViewerNetworkFailure::socket, QStringLiteral("refused"))),
            Issue::unavailable },
        { "TLS handshake",
            error(ViewerNetworkException(ViewerNetworkFailure::tlsHandshake, QStringLiteral("handshake"))),
            Issue::unavailable },
        { "HTTP exchange",
            error(ViewerNetworkException(ViewerNetworkFailure::httpProtocol, QStringLiteral("redirect"))),
            Issue::unavailable },
        { "HTTP status", error(ViewerHttpStatusException(502, QUrl(), QStringLiteral("bad gateway"))),
            Issue::unavailable },
        { "retryable auth", auth(503, std::nullopt, true), Issue::unavailable },
        // Retryable is tried before the 401 of the sign-in test.
        { "retryable 401", auth(401, std::nullopt, true), Issue::unavailable },
        { "missing session", error(AuthException::sessionMissing()), Issue::signInRequired },
        { "auth 401", auth(401, std::nullopt), Issue::signInRequired },
        { "expired session", auth(400, QStringLiteral("session_expired")), Issue::signInRequired },
        { "invalid JWT", auth(400, QStringLiteral("invalid_jwt")), Issue::signInRequired },
        { "revoked session", auth(400, QStringLiteral("session_revoked")), Issue::signInRequired },
        { "other auth", auth(422, QStringLiteral("weak_password")), Issue::unexpected },
        { "storage", error(StorageException(QStringLiteral("Bucket not found"), QStringLiteral("503"), 503)),
            Issue::unexpected },
        { "edge function", error(ViewerEdgeFunctionException(503, nullptr, QStringLiteral("down"))),
            Issue::unexpected },
        { "state error", error(StateError(QStringLiteral("state"))), Issue::unexpected },
        { "plain exception", std::make_exception_ptr(std::runtime_error("x")), Issue::unexpected },
        { "REST 401", rest("401"), Issue::signInRequired },
        { "PGRST301", rest("PGRST301"), Issue::signInRequired },
        { "PGRST302", rest("PGRST302"), Issue::signInRequired },
        { "PGRST303", rest("PGRST303"), Issue::signInRequired },
        { "REST 408", rest("408"), Issue::unavailable },
        { "REST 429", rest("429"), Issue::unavailable },
        { "REST 500", rest("500"), Issue::unavailable },
        { "REST 502 (an HTML page)", rest("502", "<html>Bad gateway</html>"), Issue::unavailable },
        { "REST 503", rest("503"), Issue::unavailable },
        { "REST 504", rest("504"), Issue::unavailable },
        { "PGRST000", rest("PGRST000"), Issue::unavailable },
        { "PGRST003", rest("PGRST003"), Issue::unavailable },
        { "53300", rest("53300"), Issue::unavailable },
        { "57P01", rest("57P01"), Issue::unavailable },
        { "57P03", rest("57P03"), Issue::unavailable },
        { "REST 404", rest("404"), Issue::unexpected },
        { "REST without code", error(PostgrestException(QStringLiteral("x"))), Issue::unexpected },
        { "unique violation", rest("23505"), Issue::unexpected },
    };
    // EXPECT_EQ does not stop the loop, so one run reports every misclassified row.
    for (const Case &c : cases)
        EXPECT_EQ(classifyViewerCloudLoadIssue(c.error), c.expected) << c.label;
}

} // namespace
