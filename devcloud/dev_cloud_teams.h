#pragma once

// The loopback back end's team model: teams, members, attached projects, view grants, invitations
// with their e-mail state, and the history. Times are microseconds since the epoch.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

struct DevCloudTeamModel
{
    struct Team
    {
        QString id;
        QString name;
    };
    struct Member
    {
        QString teamId;
        QString userId;
        QString role; // "owner", "admin", "member"
        bool active = true;
        qint64 joinedAt = 0;
        std::optional<qint64> revokedAt;
    };
    struct Project
    {
        QString teamId;
        QString ownerId;
        QString projectId;
    };
    struct Grant
    {
        QString teamId;
        QString userId;
        QString ownerId;
        QString projectId;
        std::optional<qint64> expiresAt;
    };
    struct InvitedProject
    {
        QString ownerId;
        QString projectId;
        std::optional<qint64> expiresAt;
    };
    struct EmailAttempt
    {
        qint64 attemptedAt = 0;
        QString status;
        bool isReminder = false;
    };
    struct Invitation
    {
        QString id;
        QString teamId;
        QString email;
        // The account that issued it (the team's owner for a seeded one); empty when unknown.
        QString invitedBy;
        // What the procedures send as "invited_by_email" instead of the issuer's address (a test's
        // broken server); none: the address.
        std::optional<nlohmann::ordered_json> invitedByField;
        QString status = QStringLiteral("pending"); // "pending", "accepted", "revoked", "expired"
        qint64 expiresAt = 0;
        qint64 createdAt = 0;
        qint64 updatedAt = 0;
        qint64 version = 1;
        std::vector<InvitedProject> projects;
        QString emailStatus = QStringLiteral("not_sent");
        std::optional<qint64> emailSentAt;
        std::optional<qint64> emailNextReminderAt;
        int reminderCount = 0;
        bool reminderPrepared = false;
        std::vector<EmailAttempt> history;
        std::optional<qint64> acceptedAt;
        std::optional<qint64> revokedAt;
    };
    struct AuditEvent
    {
        QString teamId;
        QString action;
        qint64 createdAt = 0;
        QString actorEmail;
        QString targetEmail;
        QString projectName;
    };

    // The newest events kept per team.
    static constexpr int kAuditKept = 100;
    static constexpr int kMaxReminders = 3;
    static constexpr qint64 kReminderGapMicros = 24LL * 3600 * 1000000;
    static constexpr qint64 kInvitationLifeMicros = 7LL * 24 * 3600 * 1000000;

    std::vector<Team> teams;
    std::vector<Member> members;
    std::vector<Project> projects;
    std::vector<Grant> grants;
    std::vector<Invitation> invitations;
    std::vector<AuditEvent> audit; // oldest first
};
