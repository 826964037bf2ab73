/*
 * Reads app invitations, pages of them and the receipt for one invitation from JSON, and makes and
 * tests invitation ids and addresses. The three fromJson functions share InvitationReader, whose
 * methods check one member at a time and throw the failure the reader was made with. After the
 * single members, each function tests how they fit together. A page builds its items through the
 * record's fromJson, so one bad item fails the whole page.
 */
#include "src/admin/viewer_app_invitation.h"

#include "contract/text_rules.h"
#include "src/admin/viewer_admin_reading.h"

#include <QRegularExpression>
#include <QSet>

using nlohmann::ordered_json;
using namespace viewer_admin_reading;

namespace {

// The failure each reader throws: invalidResponse for records and pages, uncertain for receipts.
struct InvitationReader
{
    ViewerAppInvitationFailure failure;

    [[noreturn]] void fail() const { throw ViewerAppInvitationException(failure); }

    const ordered_json &object(const ordered_json &value) const
    {
        if (!value.is_object())
            fail();
        return value;
    }

    QString text(const ordered_json &object, std::string_view key, qsizetype maximum) const
    {
        const ordered_json *value = member(object, key);
        if (value == nullptr || !value->is_string())
            fail();
        QString text = textOf(*value);
        if (text.isEmpty() || text.size() > maximum)
            fail();
        return text;
    }

    // Absent, null and "" all come out as empty text, so the caller cannot tell them apart.
    QString optionalText(const ordered_json &object, std::string_view key, qsizetype maximum) const
    {
        const ordered_json *value = member(object, key);
        if (absentOrNull(value))
            return {};
        if (!value->is_string())
            fail();
        QString text = textOf(*value);
        if (text.size() > maximum)
            fail();
        return text;
    }

    std::optional<Timestamp> optionalDate(const ordered_json &object, std::string_view key) const
    {
        const ordered_json *value = member(object, key);
        if (absentOrNull(value))
            return std::nullopt;
        if (!value->is_string())
            fail();
        const std::optional<Timestamp> time = strictTime(textOf(*value));
        if (!time)
            fail();
        return time;
    }

    // optionalDate itself throws for a malformed time; none here means absent or null, which a
    // required date does not allow.
    Timestamp date(const ordered_json &object, std::string_view key) const
    {
        const std::optional<Timestamp> time = optionalDate(object, key);
        if (!time)
            fail();
        return *time;
    }

    ViewerAppInvitationStatus status(const ordered_json &object) const
    {
        const ordered_json *value = member(object, "status");
        if (value == nullptr || !value->is_string())
            fail();
        const std::optional<ViewerAppInvitationStatus> status = enumFromName<ViewerAppInvitationStatus>(textOf(*value));
        if (!status)
            fail();
        return *status;
    }
};

constexpr InvitationReader kRecordReader { ViewerAppInvitationFailure::invalidResponse };
// A receipt that cannot be read proves neither that the invitation went out nor that it did not,
// so it is reported as uncertain.
constexpr InvitationReader kReceiptReader { ViewerAppInvitationFailure::uncertain };

} // namespace

QString generateViewerAppInvitationId()
{
    return randomUuidV4();
}

// Lower case only, unlike isViewerAccountAdminId: invitation ids are compared as they stand,
// without folding. Those from generateViewerAppInvitationId pass.
bool isViewerAppInvitationId(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    return text.size() == 36 && pattern.match(text).hasMatch();
}

bool isViewerAppInvitationEmail(const QString &text)
{
    static const QString part = QStringLiteral("[^\\s@<>\\x{00}-\\x{1F}\\x{7F}]+");
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(part + QStringLiteral("@") + part + QStringLiteral("\\.") + part),
        QRegularExpression::UseUnicodePropertiesOption);
    return text.size() <= 254 && pattern.match(text).hasMatch();
}

ViewerAppInvitation ViewerAppInvitation::fromJson(const ordered_json &value)
{
    const InvitationReader &read = kRecordReader;
    const ordered_json &object = read.object(value);
    ViewerAppInvitation invitation;
    invitation.invitationId = read.text(object, "invitation_id", 36);
    if (!isViewerAppInvitationId(invitation.invitationId))
        read.fail();
    invitation.recipientEmail = read.text(object, "recipient_email", 254);
    if (!isViewerAppInvitationEmail(invitation.recipientEmail))
        read.fail();
    invitation.recipientName = read.optionalText(object, "recipient_name", kMaxNameLength);
    if (containsControlCharacter(invitation.recipientName))
        read.fail();
    invitation.personalMessage = read.optionalText(object, "personal_message", kMaxMessageLength);
    if (hasControlOtherThanLineBreaks(invitation.personalMessage))
        read.fail();
    invitation.createdAt = read.date(object, "created_at");
    invitation.status = read.status(object);
    invitation.sentAt = read.optionalDate(object, "sent_at");
    // The two go together: sent without sent_at fails, and so does any other status with one.
    if (invitation.sentAt.has_value() != (invitation.status == ViewerAppInvitationStatus::sent))
        read.fail();
    return invitation;
}

ViewerAppInvitationPage ViewerAppInvitationPage::fromJson(const ordered_json &value)
{
    const InvitationReader &read = kRecordReader;
    const ordered_json &object = read.object(value);
    const ordered_json *items = member(object, "items");
    if (items == nullptr || !items->is_array() || qsizetype(items->size()) > kMaxItems)
        read.fail();
    const std::optional<qint64> total = nonNegativeInteger(member(object, "total"));
    // The total covers at least the items in hand: two items with a total of 1 fail, while an
    // empty page with a total of 40 passes.
    if (!total || *total < qint64(items->size()))
        read.fail();
    ViewerAppInvitationPage page;
    page.total = *total;
    QSet<QString> ids;
    for (const ordered_json &item : *items) {
        ViewerAppInvitation invitation = ViewerAppInvitation::fromJson(item);
        // Ids are exact lower-case text by now, so a set of strings finds duplicates; the same
        // invitation twice makes the page unfit.
        if (ids.contains(invitation.invitationId))
            read.fail();
        ids.insert(invitation.invitationId);
        page.items.append(std::move(invitation));
    }
    return page;
}

ViewerAppInvitationReceipt ViewerAppInvitationReceipt::fromJson(const ordered_json &value, const QString &invitationId)
{
    const InvitationReader &read = kReceiptReader;
    const ordered_json &object = read.object(value);
    ViewerAppInvitationReceipt receipt;
    receipt.status = read.status(object);
    receipt.sentAt = read.optionalDate(object, "sent_at");
    const ordered_json *id = member(object, "invitation_id");
    // `invitationId` is the id the caller expects and must itself be valid: one with upper-case
    // letters fails even when the reply repeats it exactly.
    if (!isViewerAppInvitationId(invitationId) || id == nullptr || !id->is_string() || textOf(*id) != invitationId)
        read.fail();
    // A known status outside these three does not fit a receipt. An uncertain status is accepted
    // and returned as data, unlike the uncertain failure, which is thrown.
    if (receipt.status != ViewerAppInvitationStatus::sending && receipt.status != ViewerAppInvitationStatus::sent
        && receipt.status != ViewerAppInvitationStatus::uncertain)
        read.fail();
    if (receipt.sentAt.has_value() != (receipt.status == ViewerAppInvitationStatus::sent))
        read.fail();
    return receipt;
}
