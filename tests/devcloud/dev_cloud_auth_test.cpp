/*
 * Drives the auth endpoints of the development cloud server over HTTP and checks the status, the
 * error code and the shape of each answer. SetUp puts two accounts straight into the server; the
 * tests then sign in, rotate refresh tokens, sign up, exchange a PKCE code, log out and knock
 * without the project key. Tokens and codes taken from one answer feed the next request, so the
 * order of calls inside a test matters. Expiry is reached by moving the server's own clock, not by
 * waiting.
 */
#include "tests/support/dev_cloud_fixture.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QUrlQuery>

using nlohmann::ordered_json;

namespace {

// Gives each test two accounts: ana can sign in, while bor is added with a last argument of false
// and so meets the unconfirmed e-mail error. Only ana's id is kept, for comparing answers and
// minting tokens.
class DevCloudAuthTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        confirmedId = server->addUser(QStringLiteral("ana@example.com"), QStringLiteral("geslo123"));
        server->addUser(QStringLiteral("bor@example.com"), QStringLiteral("geslo456"), false);
    }

    QString confirmedId;
};

struct AuthErrorCase
{
    const char *name;
    const char *email;
    const char *password;
    // Whether the request carries the X-Supabase-Api-Version header, which decides the error
    // body's layout. The error code itself does not depend on it.
    bool newShape;
    const char *code;
};

TEST_F(DevCloudAuthTest, PasswordGrantErrorsComeInTheShapeTheRequestAsksFor)
{
    // An unknown address gets the same code as a wrong password, so the answer does not tell
    // whether the account exists. The last case shows the order of checks: bor with a wrong
    // password gets invalid_credentials, and email_not_confirmed appears only once the password is
    // right.
    const AuthErrorCase cases[] = {
        { "wrong password, legacy", "ana@example.com", "napacno", false, "invalid_credentials" },
        { "wrong password, 2024-01-01", "ana@example.com", "napacno", true, "invalid_credentials" },
        { "unknown user", "nihce@example.com", "geslo123", true, "invalid_credentials" },
        { "unconfirmed e-mail", "bor@example.com", "geslo456", false, "email_not_confirmed" },
        { "unconfirmed, wrong password", "bor@example.com", "napacno", true, "invalid_credentials" },
    };
    for (const AuthErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkRequest req = request(QStringLiteral("/auth/v1/token?grant_type=password"));
        if (c.newShape)
            req.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
        const DevCloudResponse response = post(req, { { "email", c.email }, { "password", c.password } });
        EXPECT_EQ(response.status, 400);
        const ordered_json body = response.json();
        // The header carries the code in both layouts, so it is checked before the branch.
        EXPECT_EQ(response.header("x-sb-error-code"), c.code);
        if (c.newShape) {
            // In the dated layout "code" is the error's name and the text is in "message"; the
            // absence of "msg" proves that the two layouts are not mixed.
            EXPECT_EQ(body.value("code", ""), c.code);
            EXPECT_TRUE(body["message"].is_string());
            EXPECT_FALSE(body.contains("msg"));
            EXPECT_EQ(response.header("X-Supabase-Api-Version"), "2024-01-01");
        } else {
            // In the legacy layout "code" is the HTTP status as a number and the name moves to
            // "error_code". The default given to value() fixes the type read, hence 0 here and an
            // empty string above.
            EXPECT_EQ(body.value("code", 0), 400);
            EXPECT_EQ(body.value("error_code", ""), c.code);
            EXPECT_TRUE(body["msg"].is_string());
        }
    }
}

TEST_F(DevCloudAuthTest, PasswordGrantGivesASessionForTheUser)
{
    // The address is typed partly in capitals although the account was added in lower case: the
    // lookup must ignore case, and the user read back below must still show the lower-case form.
    const ordered_json session = signInWithPassword(QStringLiteral("ANA@example.com"), QStringLiteral("geslo123"));
    EXPECT_EQ(session.value("token_type", ""), "bearer");
    EXPECT_EQ(session.value("expires_in", 0), 3600);
    EXPECT_FALSE(session.value("refresh_token", "").empty());
    EXPECT_EQ(session["user"].value("id", ""), confirmedId.toStdString());

    // The access token has to work as a bearer token at once, which ties the session to the same
    // user through a second endpoint.
    const QString token = QString::fromStdString(session["access_token"].get<std::string>());
    const DevCloudResponse user = send("GET", request(QStringLiteral("/auth/v1/user"), token));
    EXPECT_EQ(user.status, 200);
    EXPECT_EQ(user.json().value("email", ""), "ana@example.com");
}

TEST_F(DevCloudAuthTest, RefreshTokensRotateAndAReusedOneRevokesTheSession)
{
    const ordered_json first = signInWithPassword(QStringLiteral("ana@example.com"), QStringLiteral("geslo123"));
    const std::string original = first["refresh_token"];
    // One request object serves all the calls below; only the token in the body changes.
    const QNetworkRequest refresh = request(QStringLiteral("/auth/v1/token?grant_type=refresh_token"));

    const DevCloudResponse rotated = post(refresh, { { "refresh_token", original } });
    ASSERT_EQ(rotated.status, 200);
    // The rotated token is kept because two later steps need it: the retry must give this same
    // one, and the revocation must make it useless.
    const std::string current = rotated.json()["refresh_token"];
    EXPECT_NE(current, original);

    // The token just replaced is tolerated within the reuse window and gives the current one.
    const DevCloudResponse retried = post(refresh, { { "refresh_token", original } });
    ASSERT_EQ(retried.status, 200);
    EXPECT_EQ(retried.json()["refresh_token"], current);

    // Moves the server past the reuse window without a real wait. Before this step the replaced
    // token was still answered with 200; after it the same token counts as reused.
    server->clock().advanceSeconds(60);
    const DevCloudResponse reused = post(refresh, { { "refresh_token", original } });
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(reused.json().value("error_code", ""), "refresh_token_already_used");

    // The current token was never misused itself, yet it fails too: reusing the old one ended the
    // whole session, so the code is session_not_found and not a token error.
    const DevCloudResponse afterRevocation = post(refresh, { { "refresh_token", current } });
    EXPECT_EQ(afterRevocation.status, 400);
    EXPECT_EQ(afterRevocation.json().value("error_code", ""), "session_not_found");

    // A token the server never issued gets a code of its own, distinct from a reused token and
    // from a revoked session.
    const DevCloudResponse unknown = post(refresh, { { "refresh_token", "neznan" } });
    EXPECT_EQ(unknown.json().value("error_code", ""), "refresh_token_not_found");

    // An empty token is refused in a third layout, with "error" and "error_description" in place
    // of "error_code".
    const DevCloudResponse empty = post(refresh, { { "refresh_token", "" } });
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.json().value("error", ""), "invalid_request");
    EXPECT_EQ(empty.json().value("error_description", ""), "refresh_token required");
}

TEST_F(DevCloudAuthTest, SignUpWithAutoconfirmSignsInAndRefusesADuplicate)
{
    // Has to come before the sign-up: with autoconfirm on, the answer already holds a session and
    // a confirmed user, and no link needs to be followed.
    server->setAutoconfirm(true);
    const QNetworkRequest signup = request(QStringLiteral("/auth/v1/signup"));
    const DevCloudResponse created = post(signup, { { "email", "cene@example.com" }, { "password", "dolgogeslo" } });
    ASSERT_EQ(created.status, 200);
    EXPECT_TRUE(created.json().contains("access_token"));
    EXPECT_TRUE(created.json()["user"].contains("email_confirmed_at"));

    // The same address and password again: even matching credentials do not turn a second sign-up
    // into a sign-in.
    const DevCloudResponse duplicate = post(signup, { { "email", "cene@example.com" }, { "password", "dolgogeslo" } });
    EXPECT_EQ(duplicate.status, 422);
    EXPECT_EQ(duplicate.json().value("error_code", ""), "user_already_exists");
}

TEST_F(DevCloudAuthTest, SignUpWithConfirmationEndsInAPkceExchange)
{
    // The challenge is the unpadded base64url form of the verifier's SHA-256, so 32 hash bytes
    // become 43 characters. Left-over padding or the plain base64 alphabet would give a different
    // string, and the exchange below would fail.
    const std::string verifier(112, 'a');
    const QByteArray challenge = QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Must exist before the sign-up is posted, because a spy records only the signals emitted
    // after it was made.
    QSignalSpy links(server.get(), &DevCloudServer::confirmationSent);
    const DevCloudResponse created = post(
        request(QStringLiteral("/auth/v1/signup?redirect_to=http%3A%2F%2F127.0.0.1%2Faccount-confirmed")),
        { { "email", "cene@example.com" }, { "password", "dolgogeslo" }, { "code_challenge", challenge.toStdString() },
            { "code_challenge_method", "s256" } });
    ASSERT_EQ(created.status, 200);
    // Without autoconfirm the answer describes a user still waiting for confirmation: a sending
    // time, but neither a session nor a confirmation time.
    EXPECT_FALSE(created.json().contains("access_token"));
    EXPECT_TRUE(created.json().contains("confirmation_sent_at"));
    EXPECT_FALSE(created.json().contains("email_confirmed_at"));
    ASSERT_EQ(links.size(), 1);
    // The first emission's second argument is the link; following it takes the place of opening
    // the e-mail.
    const QUrl link = links.at(0).at(1).toUrl();
    EXPECT_TRUE(QUrlQuery(link).queryItemValue(QStringLiteral("token")).startsWith(u"pkce_"));

    // The link is followed without the project key, as a browser would.
    const DevCloudResponse verified = send("GET", QNetworkRequest(link));
    // The redirect is examined, not followed: its Location must keep the path asked for in
    // redirect_to and add the one-time code.
    ASSERT_EQ(verified.status, 303);
    const QUrl landing(QString::fromLatin1(verified.header("Location")));
    EXPECT_EQ(landing.path(), u"/account-confirmed");
    const QString code = QUrlQuery(landing).queryItemValue(QStringLiteral("code"));
    ASSERT_FALSE(code.isEmpty());

    const QNetworkRequest exchange = request(QStringLiteral("/auth/v1/token?grant_type=pkce"));
    // A wrong verifier is refused but does not use up the code, since the exchange right after it
    // succeeds with the same code.
    const DevCloudResponse wrong = post(exchange, { { "auth_code", code.toStdString() }, { "code_verifier", "b" } });
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json().value("error_code", ""), "bad_code_verifier");
    const DevCloudResponse session
        = post(exchange, { { "auth_code", code.toStdString() }, { "code_verifier", verifier } });
    ASSERT_EQ(session.status, 200);
    EXPECT_EQ(session.json()["user"].value("email", ""), "cene@example.com");
    // The successful exchange spent the code, so the identical request now finds no flow.
    const DevCloudResponse again = post(exchange, { { "auth_code", code.toStdString() }, { "code_verifier", verifier } });
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.json().value("error_code", ""), "flow_state_not_found");

    // A confirmed address signing up again gets a look-alike user and no link.
    const DevCloudResponse repeated = post(request(QStringLiteral("/auth/v1/signup")),
        { { "email", "cene@example.com" }, { "password", "dolgogeslo" } });
    EXPECT_EQ(repeated.status, 200);
    EXPECT_TRUE(repeated.json()["identities"].empty());
    // Still the one link from the first sign-up: the repeated one sent nothing, though its status
    // was 200.
    EXPECT_EQ(links.size(), 1);
}

TEST_F(DevCloudAuthTest, SignUpRefusesABadChallengeOrPassword)
{
    // Each body has a single flaw, so the code can be traced to it. The md5 case, for instance,
    // uses a challenge of 43 characters, the length of a real one, to leave the method as the only
    // thing wrong.
    const struct
    {
        const char *name;
        ordered_json body;
        int status;
        const char *code;
    } cases[] = {
        { "challenge too short", { { "email", "d@example.com" }, { "password", "dolgogeslo" }, { "code_challenge", "abc" }, { "code_challenge_method", "s256" } }, 400, "validation_failed" },
        { "method without challenge", { { "email", "d@example.com" }, { "password", "dolgogeslo" }, { "code_challenge_method", "s256" } }, 400, "validation_failed" },
        { "unknown method", { { "email", "d@example.com" }, { "password", "dolgogeslo" }, { "code_challenge", std::string(43, 'a') }, { "code_challenge_method", "md5" } }, 400, "validation_failed" },
        { "weak password", { { "email", "d@example.com" }, { "password", "abc" } }, 422, "weak_password" },
        { "bad e-mail", { { "email", "ni-naslov" }, { "password", "dolgogeslo" } }, 400, "validation_failed" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DevCloudResponse response = post(request(QStringLiteral("/auth/v1/signup")), c.body);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.json().value("error_code", ""), c.code);
    }
    // A refused sign-up must not leave a half-made account behind; the first four cases all used
    // this address.
    EXPECT_TRUE(server->userIdOf(QStringLiteral("d@example.com")).isEmpty());
}

TEST_F(DevCloudAuthTest, CurrentUserRefusesMissingExpiredAndGarbledTokens)
{
    // Lifetimes are in seconds of the server's clock. After the step of 10, the first token has 50
    // seconds left and the second ran out 5 seconds ago.
    const QString valid = server->accessTokenFor(confirmedId, 60);
    const QString expiring = server->accessTokenFor(confirmedId, 5);
    server->clock().advanceSeconds(10);
    QString tampered = valid;
    // Changes the last character but one, because the final character of unpadded base64url can
    // hold unused bits and a change there might decode to the same bytes. An A becomes B and
    // anything else becomes A, so the token does differ.
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == u'A' ? u'B' : u'A';
    // The valid token comes first as a control: its empty code matches because value() gives the
    // default when the key is absent. A missing bearer is 401, while a bearer that fails its check
    // is 403, the project key included.
    const struct
    {
        const char *name;
        QString bearer;
        int status;
        const char *code;
    } cases[] = {
        { "valid", valid, 200, "" },
        { "no bearer", QString(), 401, "no_authorization" },
        { "expired", expiring, 403, "bad_jwt" },
        { "garbled", QStringLiteral("not-a-token"), 403, "bad_jwt" },
        { "bad signature", tampered, 403, "bad_jwt" },
        { "project key", server->anonKey(), 403, "bad_jwt" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DevCloudResponse response = send("GET", request(QStringLiteral("/auth/v1/user"), c.bearer));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.json().value("error_code", ""), c.code);
    }

    const DevCloudResponse out = send("POST", request(QStringLiteral("/auth/v1/logout?scope=global"), valid));
    EXPECT_EQ(out.status, 204);
    // The token still has 50 seconds to live and its signature is good, so this refusal shows that
    // the session is looked up as well.
    const DevCloudResponse after = send("GET", request(QStringLiteral("/auth/v1/user"), valid));
    EXPECT_EQ(after.status, 403);
    EXPECT_EQ(after.json().value("error_code", ""), "session_not_found");
}

TEST_F(DevCloudAuthTest, TheGatewayRefusesRequestsWithoutTheProjectKey)
{
    const struct
    {
        const char *name;
        const char *path;
        // No value means the header is not sent at all, which gets a different message from a key
        // that is sent but wrong.
        std::optional<QByteArray> key;
        const char *message;
    } cases[] = {
        { "auth, no key", "/auth/v1/user", std::nullopt, "No API key found in request" },
        { "rest, no key", "/rest/v1/zorvel_project_heads?select=*", std::nullopt, "No API key found in request" },
        { "rest, wrong key", "/rest/v1/zorvel_project_heads?select=*", QByteArray("sb_publishable_x"), "Invalid API key" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The false leaves the project key out of the prepared request, so that the case alone
        // decides what is sent.
        QNetworkRequest req = request(QString::fromLatin1(c.path), QString(), false);
        if (c.key)
            req.setRawHeader("apikey", *c.key);
        const DevCloudResponse response = send("GET", req);
        EXPECT_EQ(response.status, 401);
        const ordered_json body = response.json();
        EXPECT_EQ(body.value("message", ""), c.message);
        EXPECT_TRUE(body["hint"].is_string());
        // The gateway's body holds just "message" and "hint", with no code, whether the path leads
        // to auth or to rest.
        EXPECT_EQ(body.size(), 2u);
    }
}

} // namespace
