#pragma once

// The records of app invitations as the back end answers them, read strictly, and the invitation
// ids the client makes (the idempotency key of one invitation and all its retries).

#include "contract/enum_names.h"
#include "contract/timestamp.h"
#include "src/errors/viewer_cloud_failures.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

enum class ViewerAppInvitationStatus { ready, sending, sent, failed, uncertain };
template <> struct EnumNames<ViewerAppInvitationStatus>
{
    static constexpr std::array<std::string_view, 5> names { "ready", "sending", "sent", "failed", "uncertain" };
};

// A new invitation id: a lower-case version 4 UUID from the secure random generator.
QString generateViewerAppInvitationId();
// A lower-case UUID of versions 1 to 5 with the standard variant.
bool isViewerAppInvitationId(const QString &text);
// At most 254 characters: "x@y.z", none of the parts holding white space, "@", "<", ">" or a
// control character. The text is taken as it is (callers trim it first).
bool isViewerAppInvitationEmail(const QString &text);

// One prepared invitation. `sentAt` is present exactly when the status is `sent`.
struct ViewerAppInvitation
{
    static constexpr qsizetype kMaxNameLength = 120;
    static constexpr qsizetype kMaxMessageLength = 1000;

    QString invitationId;
    QString recipientEmail;
    QString recipientName;
    QString personalMessage;
    Timestamp createdAt;
    ViewerAppInvitationStatus status = ViewerAppInvitationStatus::ready;
    std::optional<Timestamp> sentAt;

    // Throws ViewerAppInvitationException(invalidResponse) for any breach of the rules.
    static ViewerAppInvitation fromJson(const nlohmann::ordered_json &value);
};

// One page of the invitation history: at most 100 invitations of distinct ids, and the number of
// invitations the search matches (at least the number of items).
struct ViewerAppInvitationPage
{
    static constexpr qsizetype kMaxItems = 100;

    QList<ViewerAppInvitation> items;
    qint64 total = 0;

    // Throws ViewerAppInvitationException(invalidResponse) for any breach of the rules.
    static ViewerAppInvitationPage fromJson(const nlohmann::ordered_json &value);
};

// The e-mail function's answer: `sending`, `sent` (with its time) or `uncertain`.
struct ViewerAppInvitationReceipt
{
    ViewerAppInvitationStatus status = ViewerAppInvitationStatus::sending;
    std::optional<Timestamp> sentAt;

    // The receipt for `invitationId`; any breach (another id included) throws
    // ViewerAppInvitationException(uncertain): the function answered, so the outcome is unconfirmed.
    static ViewerAppInvitationReceipt fromJson(const nlohmann::ordered_json &value, const QString &invitationId);
};
