#include "tests/support/dev_cloud_fixture.h"

#include <QSignalSpy>

using nlohmann::ordered_json;

namespace {

class DevCloudAdminTest : public DevCloudFixture
{
protected:
    void SetUp() override
    {
        DevCloudFixture::SetUp();
        adminId = server->addUser(QStringLiteral("skrbnik@example.com"), QStringLiteral("geslo123"));
        server->setViewerAdmin(adminId, true);
        userId = server->addUser(QStringLiteral("Bor@Example.com"), QStringLiteral("geslo456"));
    }

    QString adminId;
    QString userId;
};

TEST_F(DevCloudAdminTest, ABlockedUserIsRefusedAtSignInRefreshAndGetUser)
{
    const ordered_json session = signInWithPassword(QStringLiteral("bor@example.com"), QStringLiteral("geslo456"));
    const QString token = QString::fromStdString(session["access_token"].get<std::string>());
    server->setUserBlocked(userId, true);
    EXPECT_TRUE(server->isUserBlocked(userId));

    QNetworkRequest signIn = request(QStringLiteral("/auth/v1/token?grant_type=password"));
    signIn.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    const DevCloudResponse refused = post(signIn, { { "email", "bor@example.com" }, { "password", "geslo456" } });
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json().value("code", ""), "user_banned");
    // A wrong password still says only that the credentials are wrong.
    const DevCloudResponse wrong = post(signIn, { { "email", "bor@example.com" }, { "password", "napak" } });
    EXPECT_EQ(wrong.json().value("code", ""), "invalid_credentials");

    const DevCloudResponse refresh = post(request(QStringLiteral("/auth/v1/token?grant_type=refresh_token")),
        { { "refresh_token", session["refresh_token"] } });
    EXPECT_EQ(refresh.status, 400);
    EXPECT_EQ(refresh.json().value("error_code", ""), "user_banned");

    const DevCloudResponse user = send("GET", request(QStringLiteral("/auth/v1/user"), token));
    EXPECT_EQ(user.status, 403);
    EXPECT_EQ(user.json().value("error_code", ""), "user_banned");

    server->setUserBlocked(userId, false);
    EXPECT_EQ(send("GET", request(QStringLiteral("/auth/v1/user"), token)).status, 200);
}

TEST_F(DevCloudAdminTest, TheUserListCarriesReviewFieldsAndTheLastSignIn)
{
    signInWithPassword(QStringLiteral("bor@example.com"), QStringLiteral("geslo456"));
    const QString token = server->accessTokenFor(adminId);
    const DevCloudResponse listed = post(request(QStringLiteral("/rest/v1/rpc/list_zorvel_viewer_users"), token),
        { { "p_query", "BOR" }, { "p_offset", 0 }, { "p_limit", 20 } });
    ASSERT_EQ(listed.status, 200) << listed.body.toStdString();
    const ordered_json page = listed.json();
    ASSERT_EQ(page["items"].size(), 1u);
    const ordered_json &row = page["items"][0];
    EXPECT_EQ(row["user_id"], userId.toStdString());
    EXPECT_EQ(row["account_status"], "active");
    EXPECT_EQ(row["can_block"], true);
    EXPECT_EQ(row["can_unblock"], false);
    EXPECT_EQ(row["can_delete"], true);
    EXPECT_TRUE(row["last_sign_in_at"].is_string());
    EXPECT_EQ(row["owned_project_count"], 0);
    EXPECT_TRUE(row["pending_request_id"].is_null());
}

TEST_F(DevCloudAdminTest, TheAdministrationRoutesRefuseOthersAndCannedRepliesWin)
{
    const QString token = server->accessTokenFor(userId);
    const DevCloudResponse review = post(request(QStringLiteral("/rest/v1/rpc/admin_review_zorvel_account"), token),
        { { "p_user_id", adminId.toStdString() } });
    EXPECT_EQ(review.status, 403);
    EXPECT_EQ(review.json()["code"], "42501");
    const DevCloudResponse change = post(request(QStringLiteral("/functions/v1/zorvel-account-admin"), token),
        { { "request_id", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d" }, { "action", "block" },
            { "user_id", adminId.toStdString() }, { "expected_email", "skrbnik@example.com" } });
    EXPECT_EQ(change.status, 403);
    EXPECT_EQ(change.json()["error"], "forbidden");
    const DevCloudResponse email = post(request(QStringLiteral("/functions/v1/zorvel-viewer-invitation-email"), token),
        { { "invitation_id", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d" } });
    EXPECT_EQ(email.json()["error"], "forbidden");
    const DevCloudResponse anonymous
        = post(request(QStringLiteral("/functions/v1/zorvel-viewer-invitation-email")), { { "invitation_id", "x" } });
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.json()["error"], "unauthorized");

    server->setProcedureReply(QStringLiteral("admin_review_zorvel_account"), { { "canned", true } });
    const DevCloudResponse canned = post(request(QStringLiteral("/rest/v1/rpc/admin_review_zorvel_account"), token),
        { { "p_user_id", adminId.toStdString() } });
    EXPECT_EQ(canned.json()["canned"], true);
}

} // namespace
