/*
 * Turns the JSON of a token response or of a stored session into a checked session value, and
 * judges which auth failures end a session. Both factories prepare an object and hand it to
 * fromObject, which takes the tokens, expiry and user from it and keeps the JSON itself for
 * toJson. Input that does not fit gives an empty optional rather than an exception. Each time
 * passes through secondsOf, so a value is within its range before it takes part in a sum.
 */
#include "cloud/viewer_auth_session.h"

#include "contract/json_reading.h"
#include "src/errors/viewer_failures.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using nlohmann::ordered_json;

namespace {

// A missing key and a value of another type both give a null string, so callers need only test
// isEmpty.
QString textOf(const ordered_json &json, const char *key)
{
    const auto found = json.find(key);
    return found != json.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

constexpr int kMaxStoredSessionDepth = 32;

// A number of whole seconds, clamped to what the session's times may be: never below zero, never
// past `largest`, so that sums and milliseconds made of them cannot overflow.
std::optional<qint64> secondsOf(const ordered_json &json, const char *key, qint64 largest)
{
    const auto found = json.find(key);
    if (found == json.end())
        return std::nullopt;
    // Unsigned comes first because is_number_integer is true for it as well. Read as qint64, 2^63
    // would turn negative and clamp to 0 instead of `largest`.
    if (found->is_number_unsigned())
        return qint64(std::min<quint64>(found->get<quint64>(), quint64(largest)));
    if (found->is_number_integer())
        return std::clamp<qint64>(found->get<qint64>(), 0, largest);
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // Clamped while still a double, since converting a double out of range to qint64 is
        // undefined. 3599.9 gives 3599.
        if (std::isfinite(value))
            return qint64(std::clamp(std::floor(value), 0.0, double(largest)));
    }
    return std::nullopt;
}

} // namespace

bool isViewerAccountId(const QString &id)
{
    // Anchored as a whole: "$" alone would also accept a final line break.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(
            QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(id).hasMatch();
}

std::optional<ViewerAuthUser> ViewerAuthUser::fromJson(const ordered_json &json)
{
    if (!json.is_object())
        return std::nullopt;
    ViewerAuthUser user;
    user.id = textOf(json, "id");
    if (!isViewerAccountId(user.id))
        return std::nullopt;
    user.email = textOf(json, "email");
    user.json = json;
    return user;
}

std::optional<ViewerAuthSession> ViewerAuthSession::fromTokenResponse(const ordered_json &json, qint64 nowSeconds)
{
    if (!json.is_object())
        return std::nullopt;
    const std::optional<qint64> expiresIn = secondsOf(json, "expires_in", kLongestExpiry);
    if (!expiresIn)
        return std::nullopt;
    ordered_json filled = json;
    // The clock is clamped to leave room for the longest expiry, so the sum stays within
    // kLatestExpiry. With nowSeconds 1000 and expires_in 3600 this stores 4600. An "expires_at"
    // that can be read is kept.
    if (!secondsOf(filled, "expires_at", kLatestExpiry))
        filled["expires_at"] = std::clamp<qint64>(nowSeconds, 0, kLatestExpiry - kLongestExpiry) + *expiresIn;
    return fromObject(std::move(filled));
}

std::optional<ViewerAuthSession> ViewerAuthSession::fromStoredJson(const QString &text)
{
    ordered_json json;
    try {
        json = json_reading::parseBoundedJson(text.toUtf8(), kMaxStoredSessionDepth);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (!json.is_object())
        return std::nullopt;
    return fromObject(std::move(json));
}

std::optional<ViewerAuthSession> ViewerAuthSession::fromObject(ordered_json json)
{
    ViewerAuthSession session;
    session.m_accessToken = textOf(json, "access_token");
    session.m_refreshToken = textOf(json, "refresh_token");
    const std::optional<qint64> expiresAt = secondsOf(json, "expires_at", kLatestExpiry);
    const auto user = json.find("user");
    if (session.m_accessToken.isEmpty() || session.m_refreshToken.isEmpty() || !expiresAt || user == json.end())
        return std::nullopt;
    std::optional<ViewerAuthUser> parsed = ViewerAuthUser::fromJson(*user);
    if (!parsed)
        return std::nullopt;
    session.m_expiresAt = *expiresAt;
    // A time out of range is stored as clamped, so that the serialised session agrees.
    const auto written = json.find("expires_at");
    // `written` is valid here, because secondsOf has already found the key. A stored -5 becomes 0,
    // while a fractional time stays in the JSON as it came.
    if (written->is_number_integer() && written->get<qint64>() != *expiresAt)
        *written = *expiresAt;
    session.m_user = *std::move(parsed);
    session.m_json = std::move(json);
    return session;
}

QString ViewerAuthSession::toJson() const
{
    return QString::fromStdString(m_json.dump());
}

bool requiresViewerSignIn(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined, so it is answered first.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const AuthException &failure) {
        if (failure.missingSession())
            return true;
        // Tested before the status and the code, so a retryable failure does not sign the user out
        // even if it carries a 401.
        if (failure.retryable())
            return false;
        if (failure.status() == 401 || failure.status() == 403)
            return true;
        static const QStringList codes { QStringLiteral("bad_jwt"), QStringLiteral("no_authorization"),
            QStringLiteral("user_not_found"), QStringLiteral("session_not_found"), QStringLiteral("session_expired"),
            QStringLiteral("session_missing"), QStringLiteral("refresh_token_not_found"),
            QStringLiteral("refresh_token_already_used") };
        return failure.code() && codes.contains(*failure.code());
    } catch (...) {
        return false;
    }
}
