#pragma once

// The auth client's values: the signed-in user, the session as the auth service gave it, and the
// events that announce a change of it. A session's JSON holds its tokens: it is kept only in the
// sealed store and never written to a log or an error text.

#include "contract/enum_names.h"

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

// True for an account id the viewer accepts: a UUID of versions 1 to 5 and the standard variant.
bool isViewerAccountId(const QString &id);

struct ViewerAuthUser
{
    QString id;
    QString email; // empty when the user has none
    nlohmann::ordered_json json;

    // The user object of an answer; none unless it is an object whose id is an account id.
    static std::optional<ViewerAuthUser> fromJson(const nlohmann::ordered_json &json);
};

class ViewerAuthSession
{
public:
    // Times are clamped before any sum is made: "expires_in" to 0 .. kLongestExpiry seconds,
    // "expires_at" to 0 .. kLatestExpiry (the end of the year 9999), so that `expiresAt() * 1000`
    // and sums of them never overflow.
    static constexpr qint64 kLongestExpiry = qint64(366) * 24 * 3600;
    static constexpr qint64 kLatestExpiry = 253402300799;

    // A token response: needs "access_token", "refresh_token", "expires_in" and a valid user;
    // "expires_at" is filled in from `nowSeconds` when missing.
    static std::optional<ViewerAuthSession> fromTokenResponse(const nlohmann::ordered_json &json, qint64 nowSeconds);
    // A session as a client serialised it: needs "access_token", "refresh_token", "expires_at" and a
    // valid user. None for anything else.
    static std::optional<ViewerAuthSession> fromStoredJson(const QString &text);

    const QString &accessToken() const noexcept { return m_accessToken; }
    const QString &refreshToken() const noexcept { return m_refreshToken; }
    qint64 expiresAt() const noexcept { return m_expiresAt; } // Unix seconds
    const ViewerAuthUser &user() const noexcept { return m_user; }
    const nlohmann::ordered_json &json() const noexcept { return m_json; }
    // The serialised form, which fromStoredJson reads back.
    QString toJson() const;

private:
    static std::optional<ViewerAuthSession> fromObject(nlohmann::ordered_json json);

    nlohmann::ordered_json m_json;
    QString m_accessToken;
    QString m_refreshToken;
    qint64 m_expiresAt = 0;
    ViewerAuthUser m_user;
};

enum class ViewerAuthEventKind { initialSession, signedIn, tokenRefreshed, signedOut };
template <> struct EnumNames<ViewerAuthEventKind>
{
    static constexpr std::array<std::string_view, 4> names { "initialSession", "signedIn", "tokenRefreshed",
        "signedOut" };
};

struct ViewerAuthEvent
{
    ViewerAuthEventKind kind = ViewerAuthEventKind::initialSession;
    std::optional<ViewerAuthSession> session; // none when signed out
};
Q_DECLARE_METATYPE(ViewerAuthEvent)

// True when an auth failure means that the session is gone and the user must sign in again: the
// missing-session error, a 401 or 403, or one of the codes of a dead session or token. False for
// the retryable network error and for anything that is not an auth failure.
bool requiresViewerSignIn(const std::exception_ptr &error);
