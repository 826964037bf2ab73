#pragma once

// The client of the team back end. Each operation checks its input locally (invalidInput before
// anything is sent), makes one guarded call (the reminder two), checks that the reply belongs to the
// request and returns a record. Nothing is retried or cached. UI thread; calls may overlap: a result
// is delivered only while the account and the service's account generation are those the call
// began with, else the call ends with accountChanged.

#include "src/teams/viewer_team_models.h"

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// Carries one authenticated team procedure or invitation e-mail; every failure is a
// ViewerTeamException. Implemented over the cloud transport by ViewerTeamCloudRpcTransport.
class ViewerTeamRpcTransport
{
public:
    virtual ~ViewerTeamRpcTransport() = default;
    virtual QCoro::Task<nlohmann::ordered_json> teamRpc(QString name, nlohmann::ordered_json parameters) = 0;
    virtual QCoro::Task<nlohmann::ordered_json> teamSendInvitationEmail(QString invitationId) = 0;
};

class ViewerTeamGateway
{
public:
    virtual ~ViewerTeamGateway() = default;
    virtual std::optional<QString> currentAccountId() const = 0;
    virtual QCoro::Task<ViewerTeamOverview> listTeams() = 0;
    virtual QCoro::Task<QList<ViewerTeamSharedProject>> listSharedProjects() = 0;
    virtual QCoro::Task<ViewerTeamSharedProject> resolveSharedProject(
        QString teamId, QString ownerId, QString projectId) = 0;
};

class ViewerTeamManagementGateway
{
public:
    virtual ~ViewerTeamManagementGateway() = default;
    virtual QCoro::Task<ViewerTeamAdminSnapshot> loadAdmin(QString teamId) = 0;
    virtual QCoro::Task<ViewerTeam> createTeam(QString name) = 0;
    virtual QCoro::Task<> accept(QString invitationId) = 0;
    virtual QCoro::Task<ViewerTeamInvitation> invite(
        QString teamId, QString email, QList<ViewerTeamProjectRef> projects) = 0;
    virtual QCoro::Task<ViewerTeamInvitation> updateInvitation(
        ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef> projects) = 0;
    virtual QCoro::Task<ViewerTeamInvitation> renewInvitation(
        ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef> projects) = 0;
    virtual QCoro::Task<> revokeInvitation(QString invitationId) = 0;
    virtual QCoro::Task<ViewerTeamEmailResult> sendInvitationEmail(QString invitationId) = 0;
    virtual QCoro::Task<ViewerTeamEmailResult> sendInvitationReminder(QString invitationId) = 0;
    virtual QCoro::Task<> attachProject(QString teamId, ViewerTeamProjectRef project) = 0;
    virtual QCoro::Task<> setProjectAccess(QString teamId, QString userId, ViewerTeamProjectRef project, bool allowed) = 0;
    virtual QCoro::Task<> setProjectAccessUntil(
        QString teamId, QString userId, ViewerTeamProjectRef project, std::optional<Timestamp> expiresAt) = 0;
    virtual QCoro::Task<ViewerTeamAccessReview> reviewMemberAccess(QString teamId, QString userId) = 0;
    // No role removes the member; owner is refused.
    virtual QCoro::Task<> setMemberRole(QString teamId, QString userId, std::optional<ViewerTeamRole> role) = 0;
};

class ViewerTeamService : public QObject, public ViewerTeamGateway, public ViewerTeamManagementGateway
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;
    using AccountId = std::function<std::optional<QString>()>;
    using Clock = std::function<Timestamp()>;

    // `accountId` names the signed-in account (none when signed out or released); the account
    // stream reaches the service through followAccountId().
    ViewerTeamService(std::shared_ptr<ViewerTeamRpcTransport> transport, AccountId accountId,
        QObject *parent = nullptr, Clock clock = &Timestamp::now);
    ~ViewerTeamService() override;

    std::optional<QString> currentAccountId() const override;
    quint64 generation() const noexcept { return m_generation; }
    bool isDisposed() const noexcept { return m_disposed; }

    // Sets the disposed mark and moves the generation, so that every call in flight ends with
    // accountChanged and every later one with signInRequired.
    QCoro::Task<> dispose();

    QCoro::Task<ViewerTeamOverview> listTeams() override;
    QCoro::Task<QList<ViewerTeamSharedProject>> listSharedProjects() override;
    QCoro::Task<ViewerTeamSharedProject> resolveSharedProject(QString teamId, QString ownerId, QString projectId) override;

    QCoro::Task<ViewerTeamAdminSnapshot> loadAdmin(QString teamId) override;
    QCoro::Task<ViewerTeam> createTeam(QString name) override;
    QCoro::Task<> accept(QString invitationId) override;
    QCoro::Task<ViewerTeamInvitation> invite(QString teamId, QString email, QList<ViewerTeamProjectRef> projects) override;
    QCoro::Task<ViewerTeamInvitation> updateInvitation(
        ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef> projects) override;
    QCoro::Task<ViewerTeamInvitation> renewInvitation(
        ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef> projects) override;
    QCoro::Task<> revokeInvitation(QString invitationId) override;
    QCoro::Task<ViewerTeamEmailResult> sendInvitationEmail(QString invitationId) override;
    QCoro::Task<ViewerTeamEmailResult> sendInvitationReminder(QString invitationId) override;
    QCoro::Task<> attachProject(QString teamId, ViewerTeamProjectRef project) override;
    QCoro::Task<> setProjectAccess(QString teamId, QString userId, ViewerTeamProjectRef project, bool allowed) override;
    QCoro::Task<> setProjectAccessUntil(
        QString teamId, QString userId, ViewerTeamProjectRef project, std::optional<Timestamp> expiresAt) override;
    QCoro::Task<ViewerTeamAccessReview> reviewMemberAccess(QString teamId, QString userId) override;
    QCoro::Task<> setMemberRole(QString teamId, QString userId, std::optional<ViewerTeamRole> role) override;

    // Outgoing checks (invalidInput), public for the screens that test before they offer an action.
    static bool isOutgoingId(const QString &id);
    static bool isOutgoingProjectId(const QString &projectId);

public Q_SLOTS:
    // The account stream mapped to ids: another id (none included) moves the generation.
    void followAccountId(const std::optional<QString> &accountId);

Q_SIGNALS:
    void accountIdChanged(const std::optional<QString> &accountId);

private:
    // Replies with more elements than this are read on a worker.
    static constexpr qsizetype kWorkerReadThreshold = 200;

    // A reply of the signed-in account, and who that was.
    struct AccountReply
    {
        Json reply;
        QString accountId;
        quint64 generation = 0;
    };
    using Send = std::function<QCoro::Task<Json>(ViewerTeamRpcTransport &)>;

    // Sends for the signed-in account (signInRequired without one); the reply counts only while the
    // service lives and the account and generation stay the same (accountChanged otherwise).
    QCoro::Task<AccountReply> sendForAccount(Send send);
    template <typename Result>
    QCoro::Task<Result> call(QString name, Json parameters, std::function<Result(const Json &)> reader, bool mayBeLarge = false);
    void requireSame(const QString &accountId, quint64 generation) const;
    // Follows the account the id source gives now, when the stream has not told it yet.
    void catchUpWithAccount();
    void checkProject(const ViewerTeamProjectRef &project) const;
    Json checkedProjects(const QList<ViewerTeamProjectRef> &projects) const;
    QCoro::Task<ViewerTeamInvitation> changeInvitation(
        QString name, ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef> projects, bool renewal);

    std::shared_ptr<ViewerTeamRpcTransport> m_transport;
    AccountId m_accountId;
    Clock m_clock;
    std::optional<QString> m_lastAccountId;
    quint64 m_generation = 0;
    bool m_disposed = false;
};
