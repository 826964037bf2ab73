/*
 * Checks the id and e-mail tests and the three JSON readers for invitations: single records, pages
 * and send receipts. Most of the checks are tables that pair an input with the verdict expected,
 * and the readers' verdicts pass through invitationFailureOf, which turns a thrown failure into a
 * value to compare. A record or page that breaks a rule must fail as invalidResponse, while a
 * receipt that breaks one must fail as uncertain. The record tables start from invitationRow, so a
 * rule added to the reader must still accept that row.
 */
#include "src/admin/viewer_app_invitation.h"

#include <gtest/gtest.h>

#include <functional>

using Json = nlohmann::ordered_json;

namespace {

const std::string kInvitationId = "5b2f8a4c-1d3e-4f60-8a7b-9c0d1e2f3a4b";
// Also well formed, so a receipt carrying it can be refused only because it differs from the id
// that was sent.
const std::string kOtherId = "6c3a9b5d-2e4f-4071-9b8c-0d1e2f3a4b5c";

// Builds a row the record reader accepts as it stands: status ready goes with a null sent_at, and
// the empty personal message is allowed. A case that sets another status may have to change
// sent_at with it.
Json invitationRow()
{
    return { { "invitation_id", kInvitationId }, { "recipient_email", "ana@example.com" },
        { "recipient_name", "Ana Novak" }, { "personal_message", "" }, { "created_at", "2026-03-05T09:07:00Z" },
        { "status", "ready" }, { "sent_at", nullptr } };
}

// One edit to a valid row and whether the reader should still take the result. The name is printed
// when the check fails, as it is the only thing that tells the cases apart.
struct RowCase
{
    const char *name;
    std::function<void(Json &)> change;
    bool valid;
};

// Runs the reader and returns the failure it threw, or nullopt when it returned normally. Only
// ViewerAppInvitationException is caught, so an exception of another type, such as one from the
// JSON library, escapes and fails the test instead of passing for a refusal.
std::optional<ViewerAppInvitationFailure> invitationFailureOf(const std::function<void()> &read)
{
    try {
        read();
    } catch (const ViewerAppInvitationException &error) {
        return error.failure();
    }
    return std::nullopt;
}

TEST(ViewerAppInvitationIds, GeneratedIdsPassTheTestWithVersionFour)
{
    // Collects the ids so that a repeat shows up as a size below 200.
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = generateViewerAppInvitationId();
        EXPECT_TRUE(isViewerAppInvitationId(id)) << id.toStdString();
        // Index 14 is the version digit and index 19 the variant digit: in
        // 5b2f8a4c-1d3e-4f60-8a7b-9c0d1e2f3a4b they are 4 and 8. The id test alone would not prove
        // the version, because it also takes versions 1, 2, 3 and 5.
        EXPECT_EQ(id[14], u'4');
        EXPECT_TRUE(QStringLiteral("89ab").contains(id[19]));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
}

TEST(ViewerAppInvitationIds, TheIdTestTakesOnlyLowerCaseUuidsOfVersionsOneToFive)
{
    // The refused texts each break one rule: a last group of 11 digits, capitals, version 0 or 6,
    // variant digit 7, no hyphens, a trailing space, or nothing at all. The space shows that the
    // test does not trim, so callers must do so first.
    const std::pair<const char *, bool> cases[] = {
        { "5b2f8a4c-1d3e-4f60-8a7b-9c0d1e2f3a4b", true },
        { "5b2f8a4c-1d3e-1f60-9a7b-9c0d1e2f3a4b", true },
        { "5b2f8a4c-1d3e-4f60-8a7b-9c0d1e2f3a4", false },
        { "5b2f8a4c-1d3e-5f60-ba7b-9c0d1e2f3a4b", true },
        { "5B2F8A4C-1D3E-4F60-8A7B-9C0D1E2F3A4B", false },
        { "5b2f8a4c-1d3e-0f60-8a7b-9c0d1e2f3a4b", false },
        { "5b2f8a4c-1d3e-6f60-8a7b-9c0d1e2f3a4b", false },
        { "5b2f8a4c-1d3e-4f60-7a7b-9c0d1e2f3a4b", false },
        { "5b2f8a4c1d3e4f608a7b9c0d1e2f3a4b", false },
        { "5b2f8a4c-1d3e-4f60-8a7b-9c0d1e2f3a4b ", false },
        { "", false },
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(isViewerAppInvitationId(QString::fromUtf8(text)), valid) << text;
}

TEST(ViewerAppInvitationIds, TheEmailTestNeedsAFullStopWithCharactersOnBothSidesAfterTheAtSign)
{
    const QString local64 = QString(64, u'a');
    // Length is judged on the whole address: 250 letters plus the five characters of "@b.cd" make
    // 255 and fail, while 249 plus five make 254 and pass. The part before the at sign has no
    // shorter limit of its own, or the last case would fail. Spaces, angle brackets, a second at
    // sign, tabs and DEL are refused wherever these cases put them.
    const std::pair<QString, bool> cases[] = {
        { QStringLiteral("ana@example.com"), true },
        { QStringLiteral("a@b.c"), true },
        { QStringLiteral("ana.novak@mail.example.si"), true },
        { QStringLiteral("ana@example"), false },
        { QStringLiteral("ana@.com"), false },
        { QStringLiteral("ana@example."), false },
        { QStringLiteral("@example.com"), false },
        { QStringLiteral("ana novak@example.com"), false },
        { QStringLiteral("<ana@example.com>"), false },
        { QStringLiteral("ana@@example.com"), false },
        { QStringLiteral("ana@exa\tmple.com"), false },
        { QStringLiteral("ana@exa\u007fmple.com"), false },
        { QStringLiteral(" ana@example.com"), false },
        { QString(250, u'a') + QStringLiteral("@b.cd"), false },
        { QString(249, u'a') + QStringLiteral("@b.cd"), true },
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(isViewerAppInvitationEmail(text), valid) << text.toStdString() << " " << text.size();
    // Confirms the sum behind the longest accepted case, so that the limit tested above really is
    // 254.
    EXPECT_EQ((QString(249, u'a') + QStringLiteral("@b.cd")).size(), 254);
}

// Status and sent_at are checked together: sent needs a time, and ready must not have one. Failed
// and uncertain pass with the null sent_at of the base row. Status names are matched with case, so
// "Ready" is refused.
TEST(ViewerAppInvitationReader, RecordsAreReadStrictly)
{
    // Name and message may be absent or null, but a value of another type is refused. The name
    // stops at 120 characters and takes no control characters; the message stops at 1000 and
    // allows tab, LF and CR. Times need a T, a zone and at most six fraction digits, and must
    // exist on the calendar, so 30 February and hour 24 fail.
    const RowCase cases[] = {
        { "complete", [](Json &) {}, true },
        { "name and message absent", [](Json &row) { row.erase("recipient_name"); row.erase("personal_message"); }, true },
        { "name and message null", [](Json &row) { row["recipient_name"] = nullptr; row["personal_message"] = nullptr; }, true },
        { "name of 120", [](Json &row) { row["recipient_name"] = std::string(120, 'n'); }, true },
        { "name of 121", [](Json &row) { row["recipient_name"] = std::string(121, 'n'); }, false },
        { "name with a line feed", [](Json &row) { row["recipient_name"] = "Ana\nNovak"; }, false },
        { "name with DEL", [](Json &row) { row["recipient_name"] = "Ana\x7f"; }, false },
        { "message with tab, LF and CR", [](Json &row) { row["personal_message"] = "a\tb\nc\rd"; }, true },
        { "message with a bell", [](Json &row) { row["personal_message"] = "a\x07"; }, false },
        { "message of 1000", [](Json &row) { row["personal_message"] = std::string(1000, 'm'); }, true },
        { "message of 1001", [](Json &row) { row["personal_message"] = std::string(1001, 'm'); }, false },
        { "name a number", [](Json &row) { row["recipient_name"] = 5; }, false },
        { "id in capitals", [](Json &row) { row["invitation_id"] = "5B2F8A4C-1D3E-4F60-8A7B-9C0D1E2F3A4B"; }, false },
        { "id missing", [](Json &row) { row.erase("invitation_id"); }, false },
        { "id empty", [](Json &row) { row["invitation_id"] = ""; }, false },
        { "e-mail without a domain dot", [](Json &row) { row["recipient_email"] = "ana@example"; }, false },
        { "e-mail empty", [](Json &row) { row["recipient_email"] = ""; }, false },
        { "created_at without zone", [](Json &row) { row["created_at"] = "2026-03-05T09:07:00"; }, false },
        { "created_at with a space", [](Json &row) { row["created_at"] = "2026-03-05 09:07:00Z"; }, false },
        { "created_at with 7 digits", [](Json &row) { row["created_at"] = "2026-03-05T09:07:00.1234567Z"; }, false },
        { "created_at with 6 digits and offset", [](Json &row) { row["created_at"] = "2026-03-05T09:07:00.123456+01:00"; }, true },
        { "created_at on 30 February", [](Json &row) { row["created_at"] = "2026-02-30T09:07:00Z"; }, false },
        { "created_at at hour 24", [](Json &row) { row["created_at"] = "2026-03-05T24:00:00Z"; }, false },
        { "created_at missing", [](Json &row) { row.erase("created_at"); }, false },
        { "status unknown", [](Json &row) { row["status"] = "queued"; }, false },
        { "status in capitals", [](Json &row) { row["status"] = "Ready"; }, false },
        { "sent without sent_at", [](Json &row) { row["status"] = "sent"; }, false },
        { "sent with sent_at", [](Json &row) { row["status"] = "sent"; row["sent_at"] = "2026-03-05T10:00:00Z"; }, true },
        { "ready with sent_at", [](Json &row) { row["sent_at"] = "2026-03-05T10:00:00Z"; }, false },
        { "failed", [](Json &row) { row["status"] = "failed"; }, true },
        { "uncertain", [](Json &row) { row["status"] = "uncertain"; }, true },
    };
    for (const RowCase &c : cases) {
        // A fresh row for each case keeps one edit from leaking into the next.
        Json row = invitationRow();
        c.change(row);
        const auto failure = invitationFailureOf([&] { ViewerAppInvitation::fromJson(row); });
        EXPECT_EQ(failure, c.valid ? std::nullopt : std::optional(ViewerAppInvitationFailure::invalidResponse))
            << c.name;
    }
    // The top level must be an object; an array is refused with the same failure and not with a
    // JSON type error.
    EXPECT_EQ(invitationFailureOf([] { ViewerAppInvitation::fromJson(Json::array()); }),
        ViewerAppInvitationFailure::invalidResponse);
}

TEST(ViewerAppInvitationReader, ARecordKeepsItsValuesAndTheTimeInUtc)
{
    Json row = invitationRow();
    // The offset is taken off when the time is read: 09:07 at +01:00 becomes 08:07 UTC, with all
    // six fraction digits kept. A time without a fraction, like the sent_at below, is written back
    // with three zeros.
    row["created_at"] = "2026-03-05T09:07:00.123456+01:00";
    row["status"] = "sent";
    row["sent_at"] = "2026-03-05T10:00:00Z";
    row.erase("personal_message");
    const ViewerAppInvitation invitation = ViewerAppInvitation::fromJson(row);
    EXPECT_EQ(invitation.invitationId.toStdString(), kInvitationId);
    EXPECT_EQ(invitation.recipientEmail, QStringLiteral("ana@example.com"));
    EXPECT_EQ(invitation.recipientName, QStringLiteral("Ana Novak"));
    EXPECT_TRUE(invitation.personalMessage.isEmpty());
    EXPECT_EQ(invitation.createdAt.toIso8601Utc(), QStringLiteral("2026-03-05T08:07:00.123456Z"));
    EXPECT_EQ(invitation.status, ViewerAppInvitationStatus::sent);
    ASSERT_TRUE(invitation.sentAt);
    EXPECT_EQ(invitation.sentAt->toIso8601Utc(), QStringLiteral("2026-03-05T10:00:00.000Z"));
}

TEST(ViewerAppInvitationReader, PagesAreBoundedDistinctAndCounted)
{
    // Makes a list of valid rows that differ only in their ids.
    const auto items = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) {
            Json row = invitationRow();
            // The index is padded to 12 decimal digits to fill the last UUID group, so 2 gives
            // 000000000002. Without the padding the ids would fail the id test and hide what the
            // page cases are about.
            row["invitation_id"] = QStringLiteral("5b2f8a4c-1d3e-4f60-8a7b-%1").arg(i, 12, 10, QLatin1Char('0')).toStdString();
            list.push_back(row);
        }
        return list;
    };
    // A page holds at most 100 items. Its total counts beyond the page, so 2 items of 57 pass, but
    // it cannot be below the number of items or negative. It must be a JSON integer: 1.0 and "1"
    // are both refused. Two rows with the same id spoil the page, as does an item that is not an
    // object.
    const std::vector<std::pair<Json, bool>> cases {
        { { { "items", Json::array() }, { "total", 0 } }, true },
        { { { "items", items(100) }, { "total", 100 } }, true },
        { { { "items", items(2) }, { "total", 57 } }, true },
        { { { "items", items(101) }, { "total", 101 } }, false },
        { { { "items", items(2) }, { "total", 1 } }, false },
        { { { "items", items(1) }, { "total", -1 } }, false },
        { { { "items", items(1) }, { "total", 1.0 } }, false },
        { { { "items", items(1) }, { "total", "1" } }, false },
        { { { "items", Json::array({ invitationRow(), invitationRow() }) }, { "total", 2 } }, false },
        { { { "items", Json::object() }, { "total", 0 } }, false },
        { { { "total", 0 } }, false },
        { { { "items", Json::array({ 5 }) }, { "total", 1 } }, false },
        { Json::array(), false },
    };
    for (const auto &[value, valid] : cases) {
        const auto failure = invitationFailureOf([&] { ViewerAppInvitationPage::fromJson(value); });
        EXPECT_EQ(failure, valid ? std::nullopt : std::optional(ViewerAppInvitationFailure::invalidResponse))
            << value.dump().substr(0, 200);
    }
    const ViewerAppInvitationPage page = ViewerAppInvitationPage::fromJson({ { "items", items(3) }, { "total", 9 } });
    ASSERT_EQ(page.items.size(), 3);
    EXPECT_EQ(page.total, 9);
    // The third item has index 2, which shows that the order of the list is kept.
    EXPECT_EQ(page.items[2].invitationId, QStringLiteral("5b2f8a4c-1d3e-4f60-8a7b-000000000002"));
}

TEST(ViewerAppInvitationReader, ReceiptsThatCannotBeReadAreUncertain)
{
    const QString id = QString::fromStdString(kInvitationId);
    const Json sent { { "invitation_id", kInvitationId }, { "status", "sent" }, { "sent_at", "2026-03-05T10:00:00Z" } };
    // A receipt must name the id that was sent and allows fewer statuses than a record: sent,
    // sending and uncertain pass, ready and failed do not. Sent needs a readable sent_at with a
    // zone, and sending must not carry one. A missing sent_at and a null one are both fine where
    // no time is due.
    const std::vector<std::pair<Json, bool>> cases {
        { sent, true },
        { { { "invitation_id", kInvitationId }, { "status", "sending" } }, true },
        { { { "invitation_id", kInvitationId }, { "status", "uncertain" }, { "sent_at", nullptr } }, true },
        { { { "invitation_id", kOtherId }, { "status", "sent" }, { "sent_at", "2026-03-05T10:00:00Z" } }, false },
        { { { "status", "sending" } }, false },
        { { { "invitation_id", kInvitationId }, { "status", "ready" } }, false },
        { { { "invitation_id", kInvitationId }, { "status", "failed" } }, false },
        { { { "invitation_id", kInvitationId }, { "status", "sent" } }, false },
        { { { "invitation_id", kInvitationId }, { "status", "sending" }, { "sent_at", "2026-03-05T10:00:00Z" } }, false },
        { { { "invitation_id", kInvitationId }, { "status", "sent" }, { "sent_at", "2026-03-05T10:00:00" } }, false },
        { Json("sent"), false },
        { Json(nullptr), false },
    };
    for (const auto &[value, valid] : cases) {
        const auto failure = invitationFailureOf([&, value = value] { ViewerAppInvitationReceipt::fromJson(value, id); });
        EXPECT_EQ(failure, valid ? std::nullopt : std::optional(ViewerAppInvitationFailure::uncertain)) << value.dump();
    }
    // The id that was sent must itself be an invitation id.
    EXPECT_EQ(invitationFailureOf([&] {
        // Both ids are "X", so the comparison between them succeeds and only the check of the id's
        // form can refuse the receipt.
        ViewerAppInvitationReceipt::fromJson(
            { { "invitation_id", "X" }, { "status", "sending" } }, QStringLiteral("X"));
    }),
        ViewerAppInvitationFailure::uncertain);
    const ViewerAppInvitationReceipt receipt = ViewerAppInvitationReceipt::fromJson(sent, id);
    EXPECT_EQ(receipt.status, ViewerAppInvitationStatus::sent);
    ASSERT_TRUE(receipt.sentAt);
}

} // namespace
