/*
 * Checks how JSON rows from the administration back end become typed values, and which rows are
 * refused. A builder gives a valid row, a ChangeCase alters it, and failureIn turns the reader's
 * exception into an optional failure that is compared with the expected one. Account reviews and
 * results go through expectTable. User rows have their own loop, because their own faults arrive
 * as ViewerAdminException while a faulty review inside them arrives as
 * ViewerAccountAdminException. Rows are built afresh for each case, so no case depends on the one
 * before it.
 */
#include "src/admin/viewer_account_admin.h"
#include "src/admin/viewer_admin_user.h"

#include <gtest/gtest.h>

#include <functional>

using Json = nlohmann::ordered_json;

namespace {

// Holds letters as well as digits, so the upper-case variants made from it really differ. The 4
// that opens the third group and the a that opens the fourth mark a version 4 UUID; a value
// without them would be refused by the account readers and break the valid cases.
const std::string kUserId = "0f1e2d3c-4b5a-4987-a6b5-c4d3e2f1a0b9";
const std::string kRequestId = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

// Has to stay acceptable as it stands, since a refused case proves something only if its one
// change is the cause. The four counts are all different (3, 1, 12, 2), so a reader that swapped
// two of them would be noticed.
Json reviewRow()
{
    return { { "user_id", kUserId }, { "email", "bor@example.com" }, { "account_status", "active" },
        { "is_admin", false }, { "can_block", true }, { "can_unblock", false }, { "can_delete", true },
        { "delete_block_reason", nullptr }, { "owned_project_count", 3 }, { "owned_team_count", 1 },
        { "owned_storage_object_count", 12 }, { "affected_shared_project_count", 2 },
        { "pending_request_id", nullptr }, { "pending_action", nullptr } };
}

// Action and status agree here, block with blocked. A case that changes just one of the two
// therefore produces a mismatch, unless the new status is pending.
Json resultRow()
{
    return { { "request_id", kRequestId }, { "action", "block" }, { "user_id", kUserId }, { "status", "blocked" } };
}

struct ChangeCase
{
    const char *name;
    // Gets the case's own row by reference and may overwrite, add or erase keys.
    std::function<void(Json &)> change;
    // True means that the reader must not throw; false means that it must throw with
    // invalidResponse, not with some other failure.
    bool valid;
};

// Returns nullopt when read ends normally, otherwise the failure the exception carries; the return
// type is taken from Exception::failure(), so one template serves both exception families. An
// exception of an unrelated type is not caught here and fails the whole test, which keeps a raw
// JSON library error from passing as a proper refusal.
template <typename Exception> std::optional<decltype(std::declval<Exception>().failure())> failureIn(
    const std::function<void()> &read)
{
    try {
        read();
    } catch (const Exception &error) {
        return error.failure();
    }
    return std::nullopt;
}

// Calls base once for each case, so an erased or overwritten key cannot leak into the next. The
// reader is handed in as a callback and its result is dropped: what counts is whether it throws,
// and with which failure.
void expectTable(const std::vector<ChangeCase> &cases, const std::function<Json()> &base,
    const std::function<void(const Json &)> &read)
{
    for (const ChangeCase &c : cases) {
        Json row = base();
        c.change(row);
        const auto failure = failureIn<ViewerAccountAdminException>([&] { read(row); });
        // For "count -1" valid is false, so the expected value is invalidResponse, and a reader
        // that accepts the row gives nullopt and fails. The comparison does not stop the loop, and
        // the case name in the message tells which row went wrong.
        EXPECT_EQ(failure, c.valid ? std::nullopt : std::optional(ViewerAccountAdminFailure::invalidResponse))
            << c.name;
    }
}

TEST(ViewerAccountAdminIds, RequestIdsAreLowerCaseVersionFourUuidsAndTheTestTakesEitherCase)
{
    // The ids are newly generated each time, so a hundred rounds make it unlikely that a wrong
    // fixed digit or a stray capital goes unnoticed.
    for (int i = 0; i < 100; ++i) {
        const QString id = newViewerAccountAdminRequestId();
        EXPECT_TRUE(isViewerAccountAdminId(id));
        EXPECT_EQ(id, id.toLower());
        // Eight digits, a hyphen, four digits and another hyphen come first, which puts the
        // version digit at index 14.
        EXPECT_EQ(id[14], u'4');
    }
    EXPECT_TRUE(isViewerAccountAdminId(QStringLiteral("0F1E2D3C-4B5A-4987-A6B5-C4D3E2F1A0B9")));
    // Each of the three refused ids differs from a good one in a single respect: version digit 0
    // in place of 4, then c as the variant digit where 8, 9, a or b belongs, then a last group of
    // 11 digits instead of 12.
    EXPECT_FALSE(isViewerAccountAdminId(QStringLiteral("0f1e2d3c-4b5a-0987-a6b5-c4d3e2f1a0b9")));
    EXPECT_FALSE(isViewerAccountAdminId(QStringLiteral("0f1e2d3c-4b5a-4987-c6b5-c4d3e2f1a0b9")));
    EXPECT_FALSE(isViewerAccountAdminId(QStringLiteral("0f1e2d3c-4b5a-4987-a6b5-c4d3e2f1a0b")));
    EXPECT_EQ(viewerAccountAdminExpectedStatus(ViewerAccountAdminAction::block), ViewerAccountAdminResultStatus::blocked);
    EXPECT_EQ(viewerAccountAdminExpectedStatus(ViewerAccountAdminAction::unblock), ViewerAccountAdminResultStatus::active);
    EXPECT_EQ(viewerAccountAdminExpectedStatus(ViewerAccountAdminAction::delete_), ViewerAccountAdminResultStatus::deleted);
}

TEST(ViewerAccountAdminReader, ReviewsAreReadStrictly)
{
    // Pending id and pending action must be present together or missing together, and null counts
    // as missing. Lengths are tried on both sides of the limit: a reason of 80 and an e-mail of
    // 320 characters pass, 81 and 321 do not. A reason the client has no name for is accepted,
    // while an unknown status or action is refused. Counts must be JSON integers of at least 0;
    // 1.0 fails because the JSON library stores it as a floating-point number.
    const std::vector<ChangeCase> cases {
        { "complete", [](Json &) {}, true },
        { "blocked", [](Json &row) { row["account_status"] = "blocked"; }, true },
        { "deleting", [](Json &row) { row["account_status"] = "deleting"; }, true },
        { "status unknown", [](Json &row) { row["account_status"] = "unknown"; }, false },
        { "status in capitals", [](Json &row) { row["account_status"] = "Active"; }, false },
        { "status missing", [](Json &row) { row.erase("account_status"); }, false },
        { "pending id without action", [](Json &row) { row["pending_request_id"] = kRequestId; }, false },
        { "pending action without id", [](Json &row) { row["pending_action"] = "block"; }, false },
        { "pending both", [](Json &row) { row["pending_request_id"] = kRequestId; row["pending_action"] = "delete"; }, true },
        { "pending both absent", [](Json &row) { row.erase("pending_request_id"); row.erase("pending_action"); }, true },
        { "pending action unknown", [](Json &row) { row["pending_request_id"] = kRequestId; row["pending_action"] = "purge"; }, false },
        { "pending id not an id", [](Json &row) { row["pending_request_id"] = "abc"; row["pending_action"] = "block"; }, false },
        { "reason empty", [](Json &row) { row["delete_block_reason"] = ""; }, false },
        { "reason absent", [](Json &row) { row.erase("delete_block_reason"); }, true },
        { "reason of 80", [](Json &row) { row["delete_block_reason"] = std::string(80, 'r'); }, true },
        { "reason of 81", [](Json &row) { row["delete_block_reason"] = std::string(81, 'r'); }, false },
        { "unknown reason", [](Json &row) { row["delete_block_reason"] = "legal_hold"; }, true },
        { "e-mail of 320", [](Json &row) { row["email"] = std::string(320, 'e'); }, true },
        { "e-mail of 321", [](Json &row) { row["email"] = std::string(321, 'e'); }, false },
        { "e-mail empty", [](Json &row) { row["email"] = ""; }, false },
        { "e-mail with a tab", [](Json &row) { row["email"] = "bor\t@example.com"; }, false },
        { "reason with a line feed", [](Json &row) { row["delete_block_reason"] = "team\nownership"; }, false },
        { "count -1", [](Json &row) { row["owned_project_count"] = -1; }, false },
        { "count 2.5", [](Json &row) { row["owned_team_count"] = 2.5; }, false },
        { "count 1.0", [](Json &row) { row["owned_team_count"] = 1.0; }, false },
        { "count 0", [](Json &row) { row["owned_storage_object_count"] = 0; }, true },
        { "count as text", [](Json &row) { row["affected_shared_project_count"] = "2"; }, false },
        { "count missing", [](Json &row) { row.erase("affected_shared_project_count"); }, false },
        { "flag as number", [](Json &row) { row["can_block"] = 1; }, false },
        { "flag missing", [](Json &row) { row.erase("is_admin"); }, false },
        { "user id in capitals", [](Json &row) { row["user_id"] = QString::fromStdString(kUserId).toUpper().toStdString(); }, true },
        { "user id not a uuid", [](Json &row) { row["user_id"] = "user-1"; }, false },
    };
    expectTable(cases, reviewRow, [](const Json &row) { ViewerAccountAdminReview::fromJson(row); });
    // An array has no named members at all. It must still end in the reader's own exception,
    // because a type error from the JSON library would pass through failureIn.
    EXPECT_EQ(failureIn<ViewerAccountAdminException>([] { ViewerAccountAdminReview::fromJson(Json::array()); }),
        ViewerAccountAdminFailure::invalidResponse);
}

TEST(ViewerAccountAdminReader, AReviewKeepsIdsInLowerCaseAndItsCounts)
{
    Json row = reviewRow();
    // Ids arrive in capitals here and are compared with the lower-case constants below, so the
    // reader has to convert them and not merely accept them. Callers can then compare ids as plain
    // strings.
    row["user_id"] = QString::fromStdString(kUserId).toUpper().toStdString();
    row["pending_request_id"] = QString::fromStdString(kRequestId).toUpper().toStdString();
    row["pending_action"] = "delete";
    row["delete_block_reason"] = "team_ownership";
    const ViewerAccountAdminReview review = ViewerAccountAdminReview::fromJson(row);
    EXPECT_EQ(review.userId.toStdString(), kUserId);
    EXPECT_EQ(review.pendingRequestId, QString::fromStdString(kRequestId));
    EXPECT_EQ(review.pendingAction, ViewerAccountAdminAction::delete_);
    EXPECT_EQ(review.deleteBlockReason, QStringLiteral("team_ownership"));
    EXPECT_EQ(review.ownedProjectCount, 3);
    EXPECT_EQ(review.ownedTeamCount, 1);
    EXPECT_EQ(review.ownedStorageObjectCount, 12);
    EXPECT_EQ(review.affectedSharedProjectCount, 2);
    EXPECT_TRUE(review.canBlock);
    EXPECT_FALSE(review.canUnblock);
}

TEST(ViewerAccountAdminReader, ResultsMustMatchTheirActionUnlessPending)
{
    // The accepted pairs are block with blocked, unblock with active and delete with deleted;
    // pending may stand beside an action that is not finished. "unblock with blocked" changes the
    // action alone and leaves the base row's status, which makes the mismatch. An error code may
    // be null or absent, but a present one must not be empty, nor 81 characters long. The user id
    // 5 shows that a wrong JSON type is refused like a wrong text.
    const std::vector<ChangeCase> cases {
        { "blocked", [](Json &) {}, true },
        { "pending", [](Json &row) { row["status"] = "pending"; }, true },
        { "unblock gives active", [](Json &row) { row["action"] = "unblock"; row["status"] = "active"; }, true },
        { "unblock with blocked", [](Json &row) { row["action"] = "unblock"; }, false },
        { "delete gives deleted", [](Json &row) { row["action"] = "delete"; row["status"] = "deleted"; }, true },
        { "block gives deleted", [](Json &row) { row["status"] = "deleted"; }, false },
        { "status unknown", [](Json &row) { row["status"] = "done"; }, false },
        { "action unknown", [](Json &row) { row["action"] = "ban"; }, false },
        { "error code kept out", [](Json &row) { row["error_code"] = "none"; }, true },
        { "error code null", [](Json &row) { row["error_code"] = nullptr; }, true },
        { "error code empty", [](Json &row) { row["error_code"] = ""; }, false },
        { "error code of 81", [](Json &row) { row["error_code"] = std::string(81, 'c'); }, false },
        { "request id missing", [](Json &row) { row.erase("request_id"); }, false },
        { "user id not an id", [](Json &row) { row["user_id"] = 5; }, false },
    };
    expectTable(cases, resultRow, [](const Json &row) { ViewerAccountAdminResult::fromJson(row); });
    Json capitals = resultRow();
    capitals["request_id"] = QString::fromStdString(kRequestId).toUpper().toStdString();
    EXPECT_EQ(ViewerAccountAdminResult::fromJson(capitals).requestId.toStdString(), kRequestId);
    EXPECT_EQ(failureIn<ViewerAccountAdminException>([] { ViewerAccountAdminResult::fromJson(Json("blocked")); }),
        ViewerAccountAdminFailure::invalidResponse);
}

// Carries an e-mail but no account_status, so it is read as a plain user without a review. Tests
// add that key when they want the review reader to run.
Json userRow()
{
    return { { "user_id", kUserId }, { "email", "bor@example.com" }, { "is_admin", false },
        { "created_at", "2025-03-05T09:07:00Z" }, { "last_sign_in_at", nullptr } };
}

TEST(ViewerAdminUserReader, RowsAreReadWithTheirOwnRules)
{
    // Looser than the review's rules in places: the e-mail and created_at may be absent, and a
    // user id with version and variant digit 0 passes. Length still counts, so one extra digit is
    // refused. Times need a zone and at most six fractional digits, that is, microseconds; a
    // seventh digit is refused, not rounded.
    const std::vector<ChangeCase> cases {
        { "plain row", [](Json &) {}, true },
        { "e-mail absent", [](Json &row) { row.erase("email"); }, true },
        { "e-mail of 321", [](Json &row) { row["email"] = std::string(321, 'e'); }, false },
        { "e-mail a number", [](Json &row) { row["email"] = 1; }, false },
        { "user id in capitals", [](Json &row) { row["user_id"] = QString::fromStdString(kUserId).toUpper().toStdString(); }, true },
        { "user id of version 0", [](Json &row) { row["user_id"] = "0f1e2d3c-4b5a-0987-06b5-c4d3e2f1a0b9"; }, true },
        { "user id too long", [](Json &row) { row["user_id"] = kUserId + "0"; }, false },
        { "user id missing", [](Json &row) { row.erase("user_id"); }, false },
        { "is_admin missing", [](Json &row) { row.erase("is_admin"); }, false },
        { "created_at absent", [](Json &row) { row.erase("created_at"); }, true },
        { "created_at without zone", [](Json &row) { row["created_at"] = "2025-03-05T09:07:00"; }, false },
        { "created_at with 7 digits", [](Json &row) { row["created_at"] = "2025-03-05T09:07:00.1234567Z"; }, false },
        { "created_at with 6 digits and +01:00", [](Json &row) { row["created_at"] = "2025-03-05T09:07:00.123456+01:00"; }, true },
        { "last sign-in a number", [](Json &row) { row["last_sign_in_at"] = 5; }, false },
    };
    for (const ChangeCase &c : cases) {
        Json row = userRow();
        c.change(row);
        const auto failure = failureIn<ViewerAdminException>([&] { ViewerAdminUser::fromJson(row); });
        EXPECT_EQ(failure, c.valid ? std::nullopt : std::optional(ViewerAdminFailure::invalidResponse)) << c.name;
    }
}

TEST(ViewerAdminUserReader, ARowCarriesAReviewOnlyWithAccountStatusAndAnEmail)
{
    Json plain = userRow();
    // Unlike a review, a plain row keeps the id's case as received, so code comparing the two
    // kinds of id has to allow for that.
    plain["user_id"] = QString::fromStdString(kUserId).toUpper().toStdString();
    plain["created_at"] = "2025-03-05T09:07:00.123456+01:00";
    const ViewerAdminUser user = ViewerAdminUser::fromJson(plain);
    EXPECT_EQ(user.userId, QString::fromStdString(kUserId).toUpper());
    EXPECT_EQ(user.accountStatus, ViewerAccountStatus::unknown);
    // 09:07 at +01:00 is 08:07 in UTC, and the six fractional digits survive the conversion.
    EXPECT_EQ(user.createdAt->toIso8601Utc(), QStringLiteral("2025-03-05T08:07:00.123456Z"));
    EXPECT_FALSE(user.lastSignInAt);

    // A review row has no created_at, which the user reader allows, so the same object can serve
    // both readers. The values set below differ from the base row's, so they can only come from
    // this input.
    Json reviewed = reviewRow();
    reviewed["account_status"] = "blocked";
    reviewed["can_unblock"] = true;
    reviewed["pending_request_id"] = kRequestId;
    reviewed["pending_action"] = "unblock";
    reviewed["last_sign_in_at"] = "2025-04-01T12:00:00Z";
    const ViewerAdminUser withReview = ViewerAdminUser::fromJson(reviewed);
    EXPECT_EQ(withReview.accountStatus, ViewerAccountStatus::blocked);
    EXPECT_TRUE(withReview.canUnblock);
    EXPECT_EQ(withReview.pendingAction, ViewerAccountAdminAction::unblock);
    EXPECT_EQ(withReview.pendingRequestId, QString::fromStdString(kRequestId));
    ASSERT_TRUE(withReview.lastSignInAt);

    // The key without an e-mail: no review, even when the review would be refused.
    for (const Json &email : { Json(nullptr), Json("") }) {
        // Null and empty text both count as no e-mail. The status "unknown" would make the review
        // reader throw, so the absence of an exception shows that it was not applied, and the
        // review fields keep their defaults, with canDelete false.
        Json noEmail = userRow();
        noEmail["email"] = email;
        noEmail["account_status"] = "unknown";
        const ViewerAdminUser row = ViewerAdminUser::fromJson(noEmail);
        EXPECT_EQ(row.accountStatus, ViewerAccountStatus::unknown);
        EXPECT_FALSE(row.canDelete);
    }
    // With an e-mail the review is read whole, and its failure is the review's.
    Json broken = userRow();
    broken["account_status"] = "unknown";
    EXPECT_EQ(failureIn<ViewerAccountAdminException>([&] { ViewerAdminUser::fromJson(broken); }),
        ViewerAccountAdminFailure::invalidResponse);
}

TEST(ViewerAdminUserReader, APageWithOneMalformedReviewFailsWhole)
{
    // The first row is good and only the second has a negative count. The page is refused as a
    // whole instead of dropping that row, and the exception keeps the review's type on its way
    // through the page reader.
    Json bad = reviewRow();
    bad["owned_project_count"] = -1;
    const Json page { { "items", Json::array({ userRow(), bad }) }, { "total", 2 } };
    EXPECT_EQ(failureIn<ViewerAccountAdminException>([&] { ViewerAdminUsers::fromJson(page, &ViewerAdminUser::fromJson); }),
        ViewerAccountAdminFailure::invalidResponse);
    Json many = Json::array();
    // The rows are valid and the total agrees with their number, so 101 rows on one page is all
    // that can be refused. This is the page's own rule, hence ViewerAdminException.
    for (int i = 0; i < 101; ++i)
        many.push_back(userRow());
    EXPECT_EQ(failureIn<ViewerAdminException>([&] {
        ViewerAdminUsers::fromJson({ { "items", many }, { "total", 101 } }, &ViewerAdminUser::fromJson);
    }),
        ViewerAdminFailure::invalidResponse);
    // The total may exceed the rows delivered: it counts matches over all pages, here 57 with one
    // row on this page.
    const ViewerAdminUsers fine
        = ViewerAdminUsers::fromJson({ { "items", Json::array({ userRow() }) }, { "total", 57 } }, &ViewerAdminUser::fromJson);
    EXPECT_EQ(fine.items.size(), 1u);
    EXPECT_EQ(fine.total, 57);
}

} // namespace
