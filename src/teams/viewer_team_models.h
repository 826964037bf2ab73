#pragma once

// The records of the team back end's replies. Each reader `fromJson` takes one decoded JSON value
// and returns a completely validated record or throws ViewerTeamException(invalidData); one bad
// element refuses the whole value. Unknown keys are ignored. Times are Timestamps (shown in local
// time by the screens). Records have no equality of their own: compare `identity` and ids.

#include "cloud/viewer_cloud_records.h"
#include "contract/enum_names.h"
#include "contract/timestamp.h"
#include "src/errors/viewer_cloud_failures.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

enum class ViewerTeamRole { owner, admin, member };
template <> struct EnumNames<ViewerTeamRole>
{
    static constexpr std::array<std::string_view, 3> names { "owner", "admin", "member" };
};

enum class ViewerTeamInvitationStatus { pending, accepted, revoked, expired };
template <> struct EnumNames<ViewerTeamInvitationStatus>
{
    static constexpr std::array<std::string_view, 4> names { "pending", "accepted", "revoked", "expired" };
};

enum class ViewerTeamEmailStatus { notSent, sending, sent, uncertain, failed };
template <> struct EnumNames<ViewerTeamEmailStatus>
{
    // The JSON forms.
    static constexpr std::array<std::string_view, 5> names { "not_sent", "sending", "sent", "uncertain", "failed" };
};

namespace viewer_team_json {
using Json = nlohmann::ordered_json;
// Largest number of elements of a list in a reply.
constexpr qsizetype kMaxListLength = 1000;
constexpr qsizetype kMaxArchivedPhotoIds = 10000;
constexpr qsizetype kMaxArchivedPhotoIdLength = 160;
constexpr qsizetype kMaxDateLength = 50;
constexpr qint64 kMaxInteger = 1000000000;
} // namespace viewer_team_json

class ViewerTeam
{
public:
    QString id;
    QString name;
    ViewerTeamRole role = ViewerTeamRole::member;

    static ViewerTeam fromJson(const nlohmann::ordered_json &value);
};

class ViewerTeamProjectRef
{
public:
    QString ownerId;
    QString projectId;
    // Empty for a reference built for a lookup.
    QString projectName;
    std::optional<Timestamp> expiresAt;

    static ViewerTeamProjectRef fromJson(const nlohmann::ordered_json &value);
    // ownerId + "/" + projectId.
    QString identity() const;
    // "owner_id", "project_id" and, when set, "expires_at" in UTC; never the name.
    nlohmann::ordered_json toJson() const;
};

class ViewerTeamEmailAttempt
{
public:
    Timestamp attemptedAt;
    ViewerTeamEmailStatus status = ViewerTeamEmailStatus::notSent;
    bool isReminder = false;

    static ViewerTeamEmailAttempt fromJson(const nlohmann::ordered_json &value);
};

class ViewerTeamInvitation
{
public:
    QString id;
    QString teamId;
    QString teamName;
    QString email;
    ViewerTeamInvitationStatus status = ViewerTeamInvitationStatus::pending;
    Timestamp expiresAt;
    QList<ViewerTeamProjectRef> projects;
    ViewerTeamEmailStatus emailStatus = ViewerTeamEmailStatus::notSent;
    std::optional<Timestamp> emailSentAt;
    qint64 version = 1;
    std::optional<Timestamp> createdAt;
    std::optional<Timestamp> emailLastSentAt;
    std::optional<Timestamp> emailNextReminderAt;
    qint64 emailReminderCount = 0;
    QList<ViewerTeamEmailAttempt> emailHistory;
    // The address of the account that issued it; none from a server that does not say.
    std::optional<QString> invitedByEmail;

    static ViewerTeamInvitation fromJson(const nlohmann::ordered_json &value);

    bool isPending(Timestamp now) const;
    bool canRenew(Timestamp now) const;
    bool canRemind(Timestamp now) const;
    bool canEditProjects(Timestamp now) const;
    bool canSendEmail(Timestamp now) const;
};

class ViewerTeamOverview
{
public:
    QList<ViewerTeam> teams;
    QList<ViewerTeamInvitation> invitations;

    static ViewerTeamOverview fromJson(const nlohmann::ordered_json &value);
};

class ViewerTeamSharedProject
{
public:
    QString teamId;
    QString teamName;
    ViewerTeamProjectRef project;
    ViewerCloudBackup backup;
    QSet<QString> archivedPhotoIds;
    std::optional<Timestamp> accessExpiresAt;

    // Errors of the revision reader (its FormatException) pass through unchanged.
    static ViewerTeamSharedProject fromJson(const nlohmann::ordered_json &value);
    // teamId + "/" + ownerId + "/" + projectId.
    QString identity() const;
};

class ViewerTeamEmailResult
{
public:
    ViewerTeamEmailStatus status = ViewerTeamEmailStatus::sending;
    std::optional<Timestamp> sentAt;

    static ViewerTeamEmailResult fromJson(const nlohmann::ordered_json &value);
};

class ViewerTeamMember
{
public:
    QString userId;
    QString email;
    ViewerTeamRole role = ViewerTeamRole::member;
    bool active = true;
    std::optional<Timestamp> joinedAt;

    static ViewerTeamMember fromJson(const nlohmann::ordered_json &value);
};

class ViewerTeamGrant
{
public:
    QString userId;
    QString ownerId;
    QString projectId;
    std::optional<Timestamp> expiresAt;

    static ViewerTeamGrant fromJson(const nlohmann::ordered_json &value);
    bool isActive(Timestamp now) const;
};

class ViewerTeamAuditEntry
{
public:
    QString action;
    Timestamp createdAt;
    std::optional<QString> actorEmail;
    std::optional<QString> targetEmail;
    std::optional<QString> projectName;

    static ViewerTeamAuditEntry fromJson(const nlohmann::ordered_json &value);
};

class ViewerTeamAdminSnapshot
{
public:
    ViewerTeam team;
    QList<ViewerTeamMember> members;
    QList<ViewerTeamInvitation> invitations;
    QList<ViewerTeamProjectRef> projects;
    QList<ViewerTeamGrant> grants;
    QList<ViewerTeamAuditEntry> audit;

    static ViewerTeamAdminSnapshot fromJson(const nlohmann::ordered_json &value);
    bool hasAccess(const QString &userId, const ViewerTeamProjectRef &project, Timestamp now) const;
};

class ViewerTeamAccessSource
{
public:
    QString teamName;
    std::optional<Timestamp> expiresAt;

    static ViewerTeamAccessSource fromJson(const nlohmann::ordered_json &value);
};

class ViewerTeamProjectAccessReview
{
public:
    ViewerTeamProjectRef project;
    bool isOwner = false;
    QList<ViewerTeamAccessSource> otherTeams;
    bool otherAccessMayExist = false;

    static ViewerTeamProjectAccessReview fromJson(const nlohmann::ordered_json &value);
};

class ViewerTeamAccessReview
{
public:
    QString teamId;
    QString userId;
    QList<ViewerTeamProjectAccessReview> projects;

    static ViewerTeamAccessReview fromJson(const nlohmann::ordered_json &value);
};

// A shared project downloaded for viewing, made only by the cloud service. Owned by whoever opened
// it (a workspace tab, the bridge's read-only open); UI thread.
class ViewerTeamOpenedProject
{
public:
    using ReleaseRoutine = std::function<QCoro::Task<>()>;

    ViewerTeamOpenedProject(ViewerTeamSharedProject project, QString file, ReleaseRoutine release);
    virtual ~ViewerTeamOpenedProject() = default;

    const ViewerTeamSharedProject &project() const { return m_project; }
    // The downloaded package, "project.zorvel" in the project's own temporary folder.
    const QString &file() const { return m_file; }

    QString projectId() const { return m_project.project.projectId; }
    QString teamName() const { return m_project.teamName; }
    // Photos the team archived: never shown, never chosen first.
    QSet<QString> archivedPhotoIds() const { return m_project.archivedPhotoIds; }

    // Takes a newer reading of the same revision (same identity, backup id, SHA-256, byte length
    // and storage path) while not released; otherwise throws ViewerTeamException(conflict).
    void updateValidatedProjectMetadata(ViewerTeamSharedProject project);
    bool isReleased() const { return m_releaseStarted; }

    // The first call runs the release routine; every later call awaits that same run. Never fails.
    QCoro::Task<> dispose();

private:
    ViewerTeamSharedProject m_project;
    QString m_file;
    ReleaseRoutine m_release;
    bool m_releaseStarted = false;
    QFuture<void> m_released;
};
