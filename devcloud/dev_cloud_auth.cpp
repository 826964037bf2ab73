// The auth service of the loopback back end: password, refresh and PKCE grants, sign-up in both
// confirmation modes, the confirmation link, the current user and sign-out.

#include "devcloud/dev_cloud_json_fields.h"
#include "devcloud/dev_cloud_server.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrlQuery>
#include <QUuid>

using nlohmann::ordered_json;

namespace {

// Signs users up and in, renews their sessions and ends them. routeAuth picks the handler by path
// and method. Without automatic confirmation, signUp stores a token that verify consumes; if a
// code challenge came with it, verify hands out a code that pkceGrant exchanges for a session.
// Each session keeps its current and previous refresh token, which refreshGrant uses to tell a
// retry from a reuse. Users and sessions are shared with the administration code, whose block flag
// is tested by passwordGrant, refreshGrant and currentUser. The constants are in seconds, like the
// clock they are compared with.
constexpr qint64 kAccessLifetime = 3600;
// The limit is inclusive: a token replaced at second 100 is still tolerated at 110 and no longer
// at 111.
constexpr qint64 kReuseWindow = 10;
// Counted from the sign-up and not from the opening of the link, because verify hands the flow on
// with its createdAt unchanged.
constexpr qint64 kFlowLifetime = 300;

// Whole seconds in UTC, so the text ends in "Z" without a fraction: 0 gives 1970-01-01T00:00:00Z.
std::string iso(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

using dev_cloud_fields::textOf;

// Only an exact match of the header selects the newer error form; a missing header or another
// value gets the older one.
bool newApiVersion(const DevCloudRequest &request)
{
    return request.header("X-Supabase-Api-Version") == "2024-01-01";
}

// Hashes the 16 bytes of a random UUID and keeps 32 of the 64 hex digits, so a token needs no
// escaping in a link.
QString randomToken()
{
    return QString::fromLatin1(QCryptographicHash::hash(QUuid::createUuid().toRfc4122(), QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(32));
}

} // namespace

// Builds the error in the form the client asked for. In the newer one "code" is the text code; in
// the older one "code" is the HTTP status and the text moves to "error_code". The x-sb-error-code
// header carries the text code in both.
DevCloudReply DevCloudServer::authError(
    const DevCloudRequest &request, int status, const char *code, const QString &message) const
{
    ordered_json body;
    if (newApiVersion(request)) {
        body = { { "code", code }, { "message", message.toStdString() } };
    } else {
        body = { { "code", status }, { "error_code", code }, { "msg", message.toStdString() } };
    }
    DevCloudReply reply = DevCloudReply::json(status, QByteArray::fromStdString(body.dump()));
    reply.setHeader("x-sb-error-code", code);
    if (newApiVersion(request))
        reply.setHeader("X-Supabase-Api-Version", "2024-01-01");
    return reply;
}

DevCloudReply DevCloudServer::routeAuth(const DevCloudRequest &request, const QString &rest)
{
    const ordered_json body = ordered_json::parse(request.body.toStdString(), nullptr, false);
    // Logout is left out because it takes its scope from the query and its user from the token, so
    // an unreadable body does not matter there. For the other POST routes an empty body also
    // passes, and the handler decides what is missing.
    const bool needsBody = request.method == "POST" && rest != u"/logout";
    if (needsBody && !request.body.isEmpty() && body.is_discarded())
        return authError(request, 400, "bad_json", QStringLiteral("Could not parse request body as JSON"));
    if (rest == u"/token" && request.method == "POST") {
        const QString grant = QUrlQuery(request.query).queryItemValue(QStringLiteral("grant_type"));
        if (grant == u"password")
            return passwordGrant(request, body);
        if (grant == u"refresh_token")
            return refreshGrant(request, body);
        if (grant == u"pkce")
            return pkceGrant(request, body);
        return authError(request, 400, "validation_failed", QStringLiteral("unsupported_grant_type"));
    }
    if (rest == u"/signup" && request.method == "POST")
        return signUp(request, body);
    if (rest == u"/verify" && request.method == "GET")
        return verify(request);
    if (rest == u"/user" && request.method == "GET")
        return currentUser(request);
    if (rest == u"/logout" && request.method == "POST")
        return logout(request);
    // Reached for a known path with the wrong method too, so GET /signup answers 404 like an
    // unknown path.
    return authError(request, 404, "not_found", QStringLiteral("Not found"));
}

ordered_json DevCloudServer::userJson(const User &user) const
{
    ordered_json json = { { "id", user.id.toStdString() }, { "aud", "authenticated" }, { "role", "authenticated" },
        { "email", user.email.toStdString() } };
    // The moment of confirmation is not used here, only the flag, so the creation time stands in
    // for it. Without confirmation the member is left out, not set to null.
    if (user.confirmed)
        json["email_confirmed_at"] = iso(user.createdAt);
    json["phone"] = "";
    // Zero means that no confirmation was sent, and the member is then left out. lastSignInAt is
    // treated in the same way.
    if (user.confirmationSentAt)
        json["confirmation_sent_at"] = iso(user.confirmationSentAt);
    json["app_metadata"] = { { "provider", "email" }, { "providers", { "email" } } };
    json["user_metadata"] = user.metadata;
    // The explicit array call keeps the single identity inside a list. signUp replaces this list
    // with an empty one when it hides that an address is already registered.
    json["identities"] = ordered_json::array({ { { "identity_id", user.id.toStdString() },
        { "id", user.id.toStdString() }, { "user_id", user.id.toStdString() },
        { "identity_data", { { "email", user.email.toStdString() }, { "sub", user.id.toStdString() } } },
        { "provider", "email" }, { "email", user.email.toStdString() } } });
    if (user.lastSignInAt)
        json["last_sign_in_at"] = iso(user.lastSignInAt);
    json["created_at"] = iso(user.createdAt);
    json["updated_at"] = iso(user.createdAt);
    json["is_anonymous"] = false;
    return json;
}

// Moves the current token one place back and stores the new one. Older tokens stay in
// m_refreshTokens, so refreshGrant can still trace them to their session: after A, B and C, B is
// the previous token and A is known but counts as reused.
QString DevCloudServer::newRefreshToken(Session &session)
{
    const QString token = randomToken().left(12);
    session.previousToken = session.refreshToken;
    session.refreshToken = token;
    session.rotatedAt = m_clock.nowSeconds();
    m_refreshTokens.insert(token, session.id);
    return token;
}

ordered_json DevCloudServer::sessionJson(const User &user, Session &session, bool rotate)
{
    const qint64 now = m_clock.nowSeconds();
    // The session id in the claims lets currentUser and logout find the session behind the token.
    // Issued at second 1000, the token expires at 4600.
    const QString accessToken = signToken({ { "iss", "devcloud/auth/v1" }, { "sub", user.id.toStdString() },
        { "aud", "authenticated" }, { "email", user.email.toStdString() }, { "role", "authenticated" },
        { "session_id", session.id.toStdString() }, { "aal", "aal1" }, { "is_anonymous", false }, { "iat", now },
        { "exp", now + kAccessLifetime } });
    // Without rotation the session's current refresh token is repeated, while the access token is
    // new in either case.
    const QString refresh = rotate ? newRefreshToken(session) : session.refreshToken;
    return { { "access_token", accessToken.toStdString() }, { "token_type", "bearer" },
        { "expires_in", kAccessLifetime }, { "expires_at", now + kAccessLifetime },
        { "refresh_token", refresh.toStdString() }, { "user", userJson(user) } };
}

DevCloudReply DevCloudServer::passwordGrant(const DevCloudRequest &request, const ordered_json &body)
{
    const QString email = textOf(body, "email").toLower();
    const QString password = textOf(body, "password");
    if (email.isEmpty())
        return authError(request, 400, "validation_failed", QStringLiteral("missing email or phone"));
    const QString userId = userIdOf(email);
    const auto user = m_users.find(userId);
    // An unknown address and a wrong password get the same answer. The blocked and unconfirmed
    // states come after this test, so they are told only to a caller who knows the password.
    if (user == m_users.end() || user->second.password != password)
        return authError(request, 400, "invalid_credentials", QStringLiteral("Invalid login credentials"));
    if (user->second.banned)
        return authError(request, 400, "user_banned", QStringLiteral("User is banned"));
    if (!user->second.confirmed)
        return authError(request, 400, "email_not_confirmed", QStringLiteral("Email not confirmed"));
    return DevCloudReply::json(200, QByteArray::fromStdString(signIn(userId).dump()));
}

DevCloudReply DevCloudServer::refreshGrant(const DevCloudRequest &request, const ordered_json &body)
{
    const QString token = textOf(body, "refresh_token");
    if (token.isEmpty()) {
        // This refusal has its own body with "error" and "error_description", and does not go
        // through authError.
        return DevCloudReply::json(
            400, R"({"error":"invalid_request","error_description":"refresh_token required"})");
    }
    // Finds the session for current and replaced tokens alike. Which of the two it is gets decided
    // further down, by comparing with the session itself.
    const auto sessionId = m_refreshTokens.constFind(token);
    if (sessionId == m_refreshTokens.cend())
        return authError(request, 400, "refresh_token_not_found",
            QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    auto found = m_sessions.find(*sessionId);
    if (found == m_sessions.end() || found->second.revoked)
        return authError(
            request, 400, "session_not_found", QStringLiteral("Invalid Refresh Token: No Valid Session Found"));
    Session &session = found->second;
    const auto user = m_users.find(session.userId);
    if (user == m_users.end())
        return authError(
            request, 400, "session_not_found", QStringLiteral("Invalid Refresh Token: No Valid Session Found"));
    // Tested at each renewal, since a block leaves the sessions unrevoked.
    if (user->second.banned)
        return authError(request, 400, "user_banned", QStringLiteral("Invalid Refresh Token: User Banned"));
    // The normal case: the token is the current one, so it is replaced and the answer carries its
    // successor.
    if (token == session.refreshToken)
        return DevCloudReply::json(200, QByteArray::fromStdString(sessionJson(user->second, session).dump()));
    // The token just replaced is tolerated for a short while (a client that lost the answer).
    if (token == session.previousToken && m_clock.nowSeconds() - session.rotatedAt <= kReuseWindow) {
        // Passing false hands out the token that is already current. If A was replaced by B, a
        // repeat of A gets B again; rotating once more would make B the replaced token, although
        // another answer may already have delivered it.
        return DevCloudReply::json(200, QByteArray::fromStdString(sessionJson(user->second, session, false).dump()));
    }
    // A known token that is too old ends the whole session, so its current token stops working too
    // and the user has to sign in again.
    session.revoked = true;
    return authError(
        request, 400, "refresh_token_already_used", QStringLiteral("Invalid Refresh Token: Already Used"));
}

DevCloudReply DevCloudServer::pkceGrant(const DevCloudRequest &request, const ordered_json &body)
{
    const QString code = textOf(body, "auth_code");
    const QString verifier = textOf(body, "code_verifier");
    if (code.isEmpty() || verifier.isEmpty())
        return authError(request, 400, "validation_failed",
            QStringLiteral("invalid request: both auth code and code verifier should be non-empty"));
    const auto flow = m_flowByCode.constFind(code);
    if (flow == m_flowByCode.cend())
        return authError(
            request, 404, "flow_state_not_found", QStringLiteral("invalid flow state, no valid flow state found"));
    // A copy, because the entry is removed from the map before the user id is needed for signing
    // in.
    const FlowState state = *flow;
    if (m_clock.nowSeconds() - state.createdAt > kFlowLifetime) {
        m_flowByCode.remove(code);
        return authError(
            request, 422, "flow_state_expired", QStringLiteral("invalid flow state, flow state has expired"));
    }
    // For "s256" the verifier is hashed and written as base64url without padding, which turns 32
    // bytes into 43 characters, the shortest challenge signUp accepts. signUp has already put the
    // method into lower case and refused others.
    const QString derived = state.method == u"plain" ? verifier
                                                     : QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(),
                                                         QCryptographicHash::Sha256)
                                                                               .toBase64(QByteArray::Base64UrlEncoding
                                                                                   | QByteArray::OmitTrailingEquals));
    // A wrong verifier leaves the flow in place, so the client holding the right one can still use
    // the code until it expires.
    if (derived != state.challenge)
        return authError(request, 400, "bad_code_verifier",
            QStringLiteral("code challenge does not match previously saved code verifier"));
    // Removed before the sign-in, so a code gives one session at most.
    m_flowByCode.remove(code);
    return DevCloudReply::json(200, QByteArray::fromStdString(signIn(state.userId).dump()));
}

DevCloudReply DevCloudServer::signUp(const DevCloudRequest &request, const ordered_json &body)
{
    const QString email = textOf(body, "email").toLower();
    const QString password = textOf(body, "password");
    static const QRegularExpression emailPattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    if (!emailPattern.match(email).hasMatch())
        return authError(request, 400, "validation_failed",
            QStringLiteral("Unable to validate email address: invalid format"));
    if (password.isEmpty())
        return authError(request, 400, "validation_failed", QStringLiteral("Signup requires a valid password"));
    if (password.size() < 6) {
        DevCloudReply reply = authError(
            request, 422, "weak_password", QStringLiteral("Password should be at least 6 characters."));
        // authError has already chosen the error form, so its body is read back and extended; the
        // reasons are then added the same way in both forms.
        ordered_json json = ordered_json::parse(reply.body.toStdString());
        json["weak_password"] = { { "reasons", { "length" } } };
        reply.body = QByteArray::fromStdString(json.dump());
        return reply;
    }
    const QString challenge = textOf(body, "code_challenge");
    const QString method = textOf(body, "code_challenge_method").toLower();
    // Challenge and method belong together: both may be missing, which means a plain sign-up, but
    // one without the other is refused.
    if (challenge.isEmpty() != method.isEmpty())
        return authError(request, 400, "validation_failed",
            QStringLiteral("PKCE flow requires code_challenge_method and code_challenge"));
    static const QRegularExpression challengePattern(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    if (!challenge.isEmpty()
        && (!challengePattern.match(challenge).hasMatch() || (method != u"s256" && method != u"plain")))
        return authError(request, 400, "validation_failed", QStringLiteral("invalid code challenge"));

    QString userId = userIdOf(email);
    if (!userId.isEmpty() && m_users.at(userId).confirmed) {
        if (m_autoconfirm)
            return authError(request, 422, "user_already_exists", QStringLiteral("User already registered"));
        // Confirmed already: an answer that looks like a fresh user, and nothing sent.
        User fake;
        // The id is made up and nothing is stored, so it cannot be used to find the real account,
        // and a repeated call shows another id.
        fake.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        fake.email = email;
        fake.createdAt = m_clock.nowSeconds();
        fake.confirmationSentAt = fake.createdAt;
        ordered_json json = userJson(fake);
        json["identities"] = ordered_json::array();
        return DevCloudReply::json(200, QByteArray::fromStdString(json.dump()));
    }
    // An address that signed up but was never confirmed keeps its user. The lines below then put
    // the new password, and the new metadata if given, in place of the old.
    if (userId.isEmpty())
        userId = addUser(email, password, m_autoconfirm);
    // Taken after addUser, because a new user is in the map only from then on.
    User &user = m_users.at(userId);
    user.password = password;
    if (body.contains("data") && body["data"].is_object())
        user.metadata = body["data"];
    if (m_autoconfirm) {
        // Needed for a user stored earlier as unconfirmed, to whom the flag passed to addUser did
        // not apply.
        user.confirmed = true;
        return DevCloudReply::json(200, QByteArray::fromStdString(signIn(userId).dump()));
    }
    user.confirmationSentAt = m_clock.nowSeconds();
    QString token = randomToken();
    if (!challenge.isEmpty()) {
        token = QStringLiteral("pkce_") + token;
        // Keyed by the link's token until the link is opened. The last field, the code, is empty
        // because verify creates it.
        m_flowByToken.insert(token, FlowState { userId, challenge, method, m_clock.nowSeconds(), {} });
    }
    // A repeated sign-up adds another token and leaves earlier ones in place, so a link sent
    // before still confirms the user.
    m_confirmationTokens.insert(token, userId);
    QUrl link = baseUrl();
    link.setPath(QStringLiteral("/auth/v1/verify"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), token);
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("signup"));
    const QString redirect = QUrlQuery(request.query).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    // Encoded as a whole so that its own separators stay inside this one value: "app?x=1&y=2"
    // becomes "app%3Fx%3D1%26y%3D2". verify decodes it fully when it reads it back.
    query.addQueryItem(QStringLiteral("redirect_to"),
        QString::fromLatin1(QUrl::toPercentEncoding(redirect.isEmpty() ? m_siteUrl : redirect)));
    link.setQuery(query);
    // Emitted once the token and the flow are stored, so a directly connected slot can open the
    // link at once.
    Q_EMIT confirmationSent(email, link);
    return DevCloudReply::json(200, QByteArray::fromStdString(userJson(user).dump()));
}

DevCloudReply DevCloudServer::verify(const DevCloudRequest &request)
{
    const QUrlQuery query(request.query);
    const QString token = query.queryItemValue(QStringLiteral("token"));
    QString target = query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    if (target.isEmpty())
        target = m_siteUrl;
    DevCloudReply reply;
    // The link is opened in a browser, so failure and success are both redirects to the target,
    // and the result travels in its query.
    reply.status = 303;
    const auto userId = m_confirmationTokens.constFind(token);
    if (userId == m_confirmationTokens.cend()) {
        reply.setHeader("Location",
            (target + QStringLiteral("?error=access_denied&error_code=otp_expired&error_description=")
                + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("Email link is invalid or has expired"))))
                .toUtf8());
        return reply;
    }
    // Copied out before the token is removed, because the iterator refers to the removed entry.
    // Removing it makes the link work once.
    const QString id = *userId;
    m_confirmationTokens.remove(token);
    if (auto user = m_users.find(id); user != m_users.end())
        user->second.confirmed = true;
    // Moves the flow from the link's token to a fresh code for pkceGrant. The code is joined with
    // "&" if the target already has a query: "app?x=1" becomes "app?x=1&code=...".
    if (m_flowByToken.contains(token)) {
        FlowState flow = m_flowByToken.take(token);
        flow.authCode = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_flowByCode.insert(flow.authCode, flow);
        reply.setHeader("Location", (target + (target.contains(u'?') ? u'&' : u'?') + QStringLiteral("code=") + flow.authCode).toUtf8());
        return reply;
    }
    // Without a challenge there is no code to hand over. The address is confirmed, but no session
    // is made, so the user still has to sign in.
    reply.setHeader("Location", target.toUtf8());
    return reply;
}

DevCloudReply DevCloudServer::currentUser(const DevCloudRequest &request)
{
    bool wellFormed = false;
    const QString token = bearerOf(request, wellFormed);
    if (!wellFormed)
        return authError(request, 401, "no_authorization", QStringLiteral("This endpoint requires a valid Bearer token"));
    Claims claims;
    // An expired token gets its own message, while a malformed one and a bad signature share one.
    // The claims are used only after the valid case.
    switch (checkToken(token, claims)) {
    case TokenCheck::malformed:
    case TokenCheck::badSignature:
        return authError(request, 403, "bad_jwt",
            QStringLiteral("invalid JWT: unable to parse or verify signature, token is malformed"));
    case TokenCheck::expired:
        return authError(request, 403, "bad_jwt",
            QStringLiteral("invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired"));
    case TokenCheck::valid:
        break;
    }
    if (claims.sub.isEmpty())
        return authError(request, 403, "bad_jwt", QStringLiteral("invalid claim: missing sub claim"));
    const auto user = m_users.find(claims.sub);
    if (user == m_users.end())
        return authError(request, 403, "user_not_found", QStringLiteral("User from sub claim in JWT does not exist"));
    if (user->second.banned)
        return authError(request, 403, "user_banned", QStringLiteral("User is banned"));
    // A valid signature is not enough: the session must still exist and not be revoked, so a
    // logout takes effect here before the access token expires.
    const auto session = m_sessions.find(claims.sessionId);
    if (session == m_sessions.end() || session->second.revoked)
        return authError(request, 403, "session_not_found",
            QStringLiteral("Session from session_id claim in JWT does not exist"));
    return DevCloudReply::json(200, QByteArray::fromStdString(userJson(user->second).dump()));
}

DevCloudReply DevCloudServer::logout(const DevCloudRequest &request)
{
    const QString scope = QUrlQuery(request.query).queryItemValue(QStringLiteral("scope"));
    if (!scope.isEmpty() && scope != u"global" && scope != u"local" && scope != u"others")
        return authError(
            request, 400, "validation_failed", QStringLiteral("Unsupported logout scope \"%1\"").arg(scope));
    bool wellFormed = false;
    const QString token = bearerOf(request, wellFormed);
    Claims claims;
    if (!wellFormed)
        return authError(request, 401, "no_authorization", QStringLiteral("This endpoint requires a valid Bearer token"));
    // Any result other than valid is refused, so an expired access token cannot be used to sign
    // out.
    if (checkToken(token, claims) != TokenCheck::valid || claims.sub.isEmpty())
        return authError(request, 403, "bad_jwt", QStringLiteral("invalid JWT: unable to parse or verify signature"));
    for (auto &[id, session] : m_sessions) {
        if (session.userId != claims.sub)
            continue;
        const bool self = id == claims.sessionId;
        // "local" ends the session of this token, "others" ends the user's remaining ones, and
        // "global" or no scope ends all of them. With sessions A, B and C and a token of A,
        // "others" revokes B and C.
        if (scope == u"local" ? self : scope == u"others" ? !self : true)
            session.revoked = true;
    }
    // The answer is 204 without a body, also when no session matched, so signing out twice is not
    // an error while the token is still valid.
    DevCloudReply reply;
    reply.status = 204;
    return reply;
}
