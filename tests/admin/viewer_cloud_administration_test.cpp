/*
 * Runs the cloud administration against the fixture's test server and checks both what it returns
 * and what it puts on the wire. Tests call startSignedIn first, since it provides the
 * administration and the signed-in account, then wait for each task with awaitBlocking and read
 * the server's request log. Some replies are replaced through addFault to feed in rows of the
 * test's choosing. The last test takes the service away step by step and expects calls to fail
 * without a request.
 */
#include "tests/admin/admin_cloud_fixture.h"
#include "tests/support/fake_cloud_gateway.h"


using Json = nlohmann::ordered_json;

namespace {

using CloudAdministrationTest = AdminCloudFixture;

// Faults are keyed by method and path, whereas requestsTo takes the path alone.
const QString kUsersRoute = QStringLiteral("POST /rest/v1/rpc/list_zorvel_viewer_users");

// A gateway that merely reports itself as real is not enough: the fake is refused with realService
// both false and true, and so is a null pointer.
TEST_F(CloudAdministrationTest, OnlyTheRealCloudServiceHasAnAdministration)
{
    EXPECT_FALSE(ViewerCloudAdministration::forGateway(nullptr));
    FakeCloudGateway fake;
    fake.realService = false;
    EXPECT_FALSE(ViewerCloudAdministration::forGateway(&fake));
    fake.realService = true;
    EXPECT_FALSE(ViewerCloudAdministration::forGateway(&fake));
    startSignedIn();
    EXPECT_TRUE(administration);
    ASSERT_TRUE(administration->account());
    EXPECT_EQ(administration->account()->id, userId);
}

TEST_F(CloudAdministrationTest, InvitationPagesAreAlwaysOf25AndPreparesHaveNoMessage)
{
    startSignedIn();
    // The limit of 5 is replaced by 25, the offset of 50 goes through unchanged, and the spaces
    // around the query are trimmed.
    awaitBlocking(administration->listViewerAppInvitations(5, 50, QStringLiteral(" bor ")));
    const QList<DevCloudRequest> listed = server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_admin_list_app_invitations"));
    ASSERT_EQ(listed.size(), 1);
    // The body is compared as text, so the order of the keys matters here as well as their values.
    EXPECT_EQ(listed.first().body, R"({"p_query":"bor","p_offset":50,"p_limit":25})");

    const QString id = generateViewerAppInvitationId();
    // The message passed in is dropped: the request carries an empty string. The address is
    // trimmed and put in lower case before it is sent.
    const ViewerAppInvitation prepared = awaitBlocking(administration->prepareViewerAppInvitation(
        id, QStringLiteral(" Bor@Example.com"), QStringLiteral("Bor"), QStringLiteral("Sporočilo, ki ga ni")));
    EXPECT_TRUE(prepared.personalMessage.isEmpty());
    const Json sent = Json::parse(
        server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_admin_prepare_app_invitation")).first().body.toStdString());
    EXPECT_EQ(sent["p_personal_message"], "");
    EXPECT_EQ(sent["p_recipient_email"], "bor@example.com");
    // Sends the id prepared just above, so the server already knows the invitation.
    EXPECT_EQ(awaitBlocking(administration->sendViewerAppInvitation(id)).status, ViewerAppInvitationStatus::sent);
}

TEST_F(CloudAdministrationTest, TheUserListCarriesReviewsAndLastSignInsAndSearchesWithoutCase)
{
    startSignedIn();
    server->setUserBlocked(targetId, true);
    // The capitals check that the search ignores case. The limit of 5 is not kept either: the
    // request asks for 20, as the body below shows.
    const ViewerAdminUsers page = awaitBlocking(administration->listViewerUsers(5, 0, QStringLiteral("BOR@")));
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.total, 1);
    const ViewerAdminUser &bor = page.items.front();
    EXPECT_EQ(bor.userId, targetId);
    EXPECT_EQ(bor.email, kTargetEmail);
    EXPECT_EQ(bor.accountStatus, ViewerAccountStatus::blocked);
    EXPECT_TRUE(bor.canUnblock);
    EXPECT_FALSE(bor.canBlock);
    EXPECT_TRUE(bor.createdAt);
    // The target has not signed in, so the time stays empty; the signed-in user further down does
    // have one.
    EXPECT_FALSE(bor.lastSignInAt);
    const Json body = Json::parse(server->requestsTo(QStringLiteral("/rest/v1/rpc/list_zorvel_viewer_users")).first().body.toStdString());
    EXPECT_EQ(body["p_limit"], 20);

    const ViewerAdminUsers all = awaitBlocking(administration->listViewerUsers(20, 0, QString()));
    ASSERT_EQ(all.items.size(), 2u);
    // Finds the signed-in user by id, so the test does not depend on the order of the list.
    const auto own = std::find_if(all.items.cbegin(), all.items.cend(), [&](const ViewerAdminUser &u) { return u.userId == userId; });
    ASSERT_NE(own, all.items.cend());
    EXPECT_TRUE(own->isAdmin);
    EXPECT_TRUE(own->lastSignInAt);
    EXPECT_EQ(own->accountStatus, ViewerAccountStatus::active);
    EXPECT_FALSE(own->canDelete);
}

TEST_F(CloudAdministrationTest, APageWithOneMalformedReviewIsUnavailableAndARowWithoutEmailHasNoReview)
{
    startSignedIn();
    // The status is nonsense, but with a null email the row has no review, so it reads as unknown
    // and the page is accepted.
    const Json good { { "user_id", targetId.toStdString() }, { "email", nullptr }, { "is_admin", false },
        { "account_status", "nonsense" }, { "created_at", nullptr } };
    server->addFault(kUsersRoute,
        DevCloudFault::replyWith(200, QByteArray::fromStdString(Json { { "items", Json::array({ good }) }, { "total", 1 } }.dump())));
    const ViewerAdminUsers page = awaitBlocking(administration->listViewerUsers(20, 0, QString()));
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items.front().accountStatus, ViewerAccountStatus::unknown);
    EXPECT_TRUE(page.items.front().email.isEmpty());

    // The same row with an address does have its status checked. That one row makes the whole page
    // unavailable, although the row before it is acceptable.
    Json bad = good;
    bad["email"] = "bor@example.com";
    server->addFault(kUsersRoute, DevCloudFault::replyWith(200,
        QByteArray::fromStdString(Json { { "items", Json::array({ good, bad }) }, { "total", 2 } }.dump())));
    try {
        awaitBlocking(administration->listViewerUsers(20, 0, QString()));
        // Reached only when nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE() << "the page was accepted";
    } catch (const ViewerAdminException &error) {
        EXPECT_EQ(error.failure(), ViewerAdminFailure::unavailable);
    }
}

TEST_F(CloudAdministrationTest, AccountChangesAreForwardedAndAReleasedServiceSendsNothing)
{
    startSignedIn();
    std::vector<std::optional<ViewerCloudAccount>> changes;
    QObject::connect(administration.get(), &ViewerAdministration::accountChanges, administration.get(),
        [&changes](const std::optional<ViewerCloudAccount> &account) { changes.push_back(account); });
    awaitBlocking(service->signOut());
    ASSERT_FALSE(changes.empty());
    EXPECT_FALSE(changes.back().has_value());
    EXPECT_FALSE(administration->account());

    awaitBlocking(service->dispose());
    // Clears the log after sign-out and disposal, so the final check counts only requests made by
    // the calls that follow.
    server->clearLog();
    EXPECT_EQ(invitationFailureOf(administration->listViewerAppInvitations(25, 0, {})), ViewerAppInvitationFailure::signInRequired);
    EXPECT_EQ(accountFailureOf(administration->reviewViewerAccount(targetId)), ViewerAccountAdminFailure::signInRequired);
    // Up to here the service was disposed but still existed; now it is gone while the
    // administration lives on. Calls must report signInRequired in both states.
    service.reset();
    EXPECT_EQ(invitationFailureOf(administration->sendViewerAppInvitation(generateViewerAppInvitationId())),
        ViewerAppInvitationFailure::signInRequired);
    EXPECT_EQ(accountFailureOf(administration->changeViewerAccount(
                  ViewerAccountAdminAction::block, kTargetEmail, newViewerAccountAdminRequestId(), targetId)),
        ViewerAccountAdminFailure::signInRequired);
    EXPECT_EQ(failureOf<ViewerAdminException>(administration->isViewerAdmin()), ViewerAdminFailure::signInRequired);
    EXPECT_TRUE(server->requests().isEmpty());
}

} // namespace
