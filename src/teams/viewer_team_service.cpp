#include "src/teams/viewer_team_service.h"

#include "contract/text_rules.h"
#include "src/package/run_on_worker.h"

#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <utility>

using Json = nlohmann::ordered_json;

namespace {

[[noreturn]] void teamFailure(ViewerTeamFailure failure)
{
    throw ViewerTeamException(failure);
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// An acknowledgement: an object whose "updated" is a JSON boolean.
bool readAcknowledgement(const Json &reply)
{
    if (!reply.is_object())
        teamFailure(ViewerTeamFailure::invalidData);
    const auto updated = reply.find("updated");
    if (updated == reply.end() || !updated->is_boolean())
        teamFailure(ViewerTeamFailure::invalidData);
    return true;
}

// Elements of the reply's arrays one level down, to decide where it is read.
qsizetype replySize(const Json &reply)
{
    qsizetype size = 0;
    if (reply.is_object()) {
        for (const auto &[key, value] : reply.items()) {
            if (value.is_array())
                size += static_cast<qsizetype>(value.size());
        }
    }
    return size;
}

bool sameInstant(const std::optional<Timestamp> &a, const std::optional<Timestamp> &b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The reply's projects are the requested ones, each with the same end to the microsecond.
bool sameSelection(const QList<ViewerTeamProjectRef> &requested, const QList<ViewerTeamProjectRef> &replied)
{
    if (requested.size() != replied.size())
        return false;
    QHash<QString, std::optional<Timestamp>> ends;
    ends.reserve(replied.size());
    for (const ViewerTeamProjectRef &project : replied) {
        if (ends.contains(project.identity()))
            return false;
        ends.insert(project.identity(), project.expiresAt);
    }
    for (const ViewerTeamProjectRef &project : requested) {
        const auto found = ends.constFind(project.identity());
        if (found == ends.constEnd() || !sameInstant(*found, project.expiresAt))
            return false;
    }
    return true;
}

} // namespace

ViewerTeamService::ViewerTeamService(
    std::shared_ptr<ViewerTeamRpcTransport> transport, AccountId accountId, QObject *parent, Clock clock)
    : QObject(parent)
    , m_transport(std::move(transport))
    , m_accountId(std::move(accountId))
    , m_clock(std::move(clock))
{
    m_lastAccountId = m_accountId ? m_accountId() : std::nullopt;
}

ViewerTeamService::~ViewerTeamService() = default;

std::optional<QString> ViewerTeamService::currentAccountId() const
{
    if (m_disposed || !m_accountId)
        return std::nullopt;
    return m_accountId();
}

void ViewerTeamService::followAccountId(const std::optional<QString> &accountId)
{
    if (m_disposed || accountId == m_lastAccountId)
        return;
    m_lastAccountId = accountId;
    ++m_generation;
    Q_EMIT accountIdChanged(accountId);
}

QCoro::Task<> ViewerTeamService::dispose()
{
    if (m_disposed)
        co_return;
    m_disposed = true;
    ++m_generation;
    co_return;
}

bool ViewerTeamService::isOutgoingId(const QString &id)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")));
    return pattern.match(id).hasMatch();
}

bool ViewerTeamService::isOutgoingProjectId(const QString &projectId)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,100}")));
    return pattern.match(projectId).hasMatch() && projectId != QStringLiteral(".") && projectId != QStringLiteral("..");
}

void ViewerTeamService::requireSame(const QString &accountId, quint64 generation) const
{
    if (m_disposed || m_generation != generation || currentAccountId() != accountId)
        teamFailure(ViewerTeamFailure::accountChanged);
}

void ViewerTeamService::checkProject(const ViewerTeamProjectRef &project) const
{
    if (!isOutgoingId(project.ownerId) || !isOutgoingProjectId(project.projectId))
        teamFailure(ViewerTeamFailure::invalidInput);
    if (project.expiresAt && !(*project.expiresAt > m_clock()))
        teamFailure(ViewerTeamFailure::invalidInput);
}

Json ViewerTeamService::checkedProjects(const QList<ViewerTeamProjectRef> &projects) const
{
    if (projects.isEmpty() || projects.size() > 200)
        teamFailure(ViewerTeamFailure::invalidInput);
    QSet<QString> identities;
    Json list = Json::array();
    for (const ViewerTeamProjectRef &project : projects) {
        checkProject(project);
        if (identities.contains(project.identity()))
            teamFailure(ViewerTeamFailure::invalidInput);
        identities.insert(project.identity());
        list.push_back(project.toJson());
    }
    return list;
}

void ViewerTeamService::catchUpWithAccount()
{
    if (!m_disposed && m_accountId)
        followAccountId(m_accountId());
}

QCoro::Task<ViewerTeamService::AccountReply> ViewerTeamService::sendForAccount(Send send)
{
    // A listener of the account stream reached before this service may call at once: the account
    // read now is taken as followed, so that its own notice arriving after this does not end the call.
    catchUpWithAccount();
    const std::optional<QString> account = currentAccountId();
    if (!account)
        teamFailure(ViewerTeamFailure::signInRequired);
    AccountReply answer { Json(), *account, m_generation };
    QPointer<ViewerTeamService> self(this);
    const std::shared_ptr<ViewerTeamRpcTransport> transport = m_transport;
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> sending = send(*transport);
        answer.reply = co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        teamFailure(ViewerTeamFailure::accountChanged);
    requireSame(answer.accountId, answer.generation);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(answer);
}

template <typename Result>
QCoro::Task<Result> ViewerTeamService::call(
    QString name, Json parameters, std::function<Result(const Json &)> reader, bool mayBeLarge)
{
    QPointer<ViewerTeamService> self(this);
    // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
    Send send = [name = std::move(name), parameters = std::move(parameters)](ViewerTeamRpcTransport &transport) mutable {
        return transport.teamRpc(std::move(name), std::move(parameters));
    };
    QCoro::Task<AccountReply> sending = sendForAccount(std::move(send));
    AccountReply answer = co_await sending;
    if (!mayBeLarge || replySize(answer.reply) <= kWorkerReadThreshold)
        co_return reader(answer.reply);
    // A large reply is read on a worker, and freed there: it is moved, never copied, on this thread.
    // The account may change meanwhile.
    // Named first: a temporary inside the awaited expression is not kept alive by this compiler.
    QCoro::Task<Result> reading = runOnWorker([reply = std::move(answer.reply), reader = std::move(reader)]() mutable {
        return reader(std::exchange(reply, Json()));
    });
    std::exception_ptr failure;
    std::optional<Result> read;
    try {
        read.emplace(co_await reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        teamFailure(ViewerTeamFailure::accountChanged);
    requireSame(answer.accountId, answer.generation);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*read);
}

QCoro::Task<ViewerTeamOverview> ViewerTeamService::listTeams()
{
    co_return co_await call<ViewerTeamOverview>(QStringLiteral("viewer_team_list"), Json::object(),
        [](const Json &reply) { return ViewerTeamOverview::fromJson(reply); }, true);
}

QCoro::Task<QList<ViewerTeamSharedProject>> ViewerTeamService::listSharedProjects()
{
    std::function<QList<ViewerTeamSharedProject>(const Json &)> reader = [](const Json &reply) {
        if (!reply.is_object())
            teamFailure(ViewerTeamFailure::invalidData);
        const auto projects = reply.find("projects");
        if (projects == reply.end() || !projects->is_array() || projects->size() > 1000)
            teamFailure(ViewerTeamFailure::invalidData);
        QList<ViewerTeamSharedProject> list;
        list.reserve(static_cast<qsizetype>(projects->size()));
        QSet<QString> identities;
        for (const Json &element : *projects) {
            ViewerTeamSharedProject project = ViewerTeamSharedProject::fromJson(element);
            const QString identity = project.identity();
            if (identities.contains(identity))
                teamFailure(ViewerTeamFailure::invalidData);
            identities.insert(identity);
            list.append(std::move(project));
        }
        return list;
    };
    co_return co_await call<QList<ViewerTeamSharedProject>>(
        QStringLiteral("viewer_team_shared_projects"), Json::object(), std::move(reader), true);
}

QCoro::Task<ViewerTeamSharedProject> ViewerTeamService::resolveSharedProject(
    QString teamId, QString ownerId, QString projectId)
{
    if (!isOutgoingId(teamId))
        teamFailure(ViewerTeamFailure::invalidInput);
    checkProject(ViewerTeamProjectRef { ownerId, projectId, QString(), std::nullopt });
    Json parameters = Json::object();
    parameters["p_team_id"] = utf8(teamId);
    parameters["p_owner_id"] = utf8(ownerId);
    parameters["p_project_id"] = utf8(projectId);
    std::function<ViewerTeamSharedProject(const Json &)> reader = [teamId, ownerId, projectId](const Json &reply) {
        ViewerTeamSharedProject project = ViewerTeamSharedProject::fromJson(reply);
        if (project.teamId != teamId || project.project.ownerId != ownerId || project.project.projectId != projectId)
            teamFailure(ViewerTeamFailure::invalidData);
        return project;
    };
    co_return co_await call<ViewerTeamSharedProject>(
        QStringLiteral("viewer_team_resolve_project"), std::move(parameters), std::move(reader));
}

QCoro::Task<ViewerTeamAdminSnapshot> ViewerTeamService::loadAdmin(QString teamId)
{
    if (!isOutgoingId(teamId))
        teamFailure(ViewerTeamFailure::invalidInput);
    Json parameters = Json::object();
    parameters["p_team_id"] = utf8(teamId);
    std::function<ViewerTeamAdminSnapshot(const Json &)> reader = [teamId](const Json &reply) {
        ViewerTeamAdminSnapshot snapshot = ViewerTeamAdminSnapshot::fromJson(reply);
        if (snapshot.team.id != teamId)
            teamFailure(ViewerTeamFailure::invalidData);
        return snapshot;
    };
    co_return co_await call<ViewerTeamAdminSnapshot>(
        QStringLiteral("viewer_team_admin_snapshot"), std::move(parameters), std::move(reader), true);
}

QCoro::Task<ViewerTeam> ViewerTeamService::createTeam(QString name)
{
    const QString trimmed = trimmedText(name);
    // Every control character the team reader refuses (DEL included) is refused here, so that no
    // team is created whose name would make every later list of its members unreadable.
    if (trimmed.isEmpty() || trimmed.size() > 80 || containsControlCharacter(trimmed))
        teamFailure(ViewerTeamFailure::invalidInput);
    Json parameters = Json::object();
    parameters["p_name"] = utf8(trimmed);
    co_return co_await call<ViewerTeam>(QStringLiteral("viewer_team_create"), std::move(parameters),
        [](const Json &reply) { return ViewerTeam::fromJson(reply); });
}

QCoro::Task<> ViewerTeamService::accept(QString invitationId)
{
    if (!isOutgoingId(invitationId))
        teamFailure(ViewerTeamFailure::invalidInput);
    Json parameters = Json::object();
    parameters["p_invitation_id"] = utf8(invitationId);
    co_await call<ViewerTeam>(QStringLiteral("viewer_team_accept"), std::move(parameters),
        [](const Json &reply) { return ViewerTeam::fromJson(reply); });
}

QCoro::Task<ViewerTeamInvitation> ViewerTeamService::invite(
    QString teamId, QString email, QList<ViewerTeamProjectRef> projects)
{
    static const QRegularExpression emailPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+")),
        QRegularExpression::UseUnicodePropertiesOption);
    if (!isOutgoingId(teamId))
        teamFailure(ViewerTeamFailure::invalidInput);
    const QString address = trimmedText(email).toLower();
    if (address.size() > 254 || !emailPattern.match(address).hasMatch())
        teamFailure(ViewerTeamFailure::invalidInput);
    Json parameters = Json::object();
    parameters["p_team_id"] = utf8(teamId);
    parameters["p_email"] = utf8(address);
    parameters["p_projects"] = checkedProjects(projects);
    std::function<ViewerTeamInvitation(const Json &)> reader = [teamId, address, projects](const Json &reply) {
        ViewerTeamInvitation invitation = ViewerTeamInvitation::fromJson(reply);
        if (invitation.teamId != teamId || invitation.email != address || !sameSelection(projects, invitation.projects))
            teamFailure(ViewerTeamFailure::invalidData);
        return invitation;
    };
    co_return co_await call<ViewerTeamInvitation>(
        QStringLiteral("viewer_team_invite"), std::move(parameters), std::move(reader));
}

QCoro::Task<ViewerTeamInvitation> ViewerTeamService::changeInvitation(
    QString name, ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef> projects, bool renewal)
{
    if (!isOutgoingId(invitation.id))
        teamFailure(ViewerTeamFailure::invalidInput);
    Json parameters = Json::object();
    parameters["p_invitation_id"] = utf8(invitation.id);
    parameters["p_expected_version"] = invitation.version;
    parameters["p_projects"] = checkedProjects(projects);
    std::function<ViewerTeamInvitation(const Json &)> reader = [invitation, projects, renewal](const Json &reply) {
        ViewerTeamInvitation changed = ViewerTeamInvitation::fromJson(reply);
        const bool sameId = changed.id == invitation.id;
        if (changed.teamId != invitation.teamId || changed.email != invitation.email
            || changed.status != ViewerTeamInvitationStatus::pending || !sameSelection(projects, changed.projects)
            || sameId == renewal)
            teamFailure(ViewerTeamFailure::invalidData);
        return changed;
    };
    co_return co_await call<ViewerTeamInvitation>(std::move(name), std::move(parameters), std::move(reader));
}

QCoro::Task<ViewerTeamInvitation> ViewerTeamService::updateInvitation(
    ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef> projects)
{
    co_return co_await changeInvitation(
        QStringLiteral("viewer_team_update_invitation"), std::move(invitation), std::move(projects), false);
}

QCoro::Task<ViewerTeamInvitation> ViewerTeamService::renewInvitation(
    ViewerTeamInvitation invitation, QList<ViewerTeamProjectRef> projects)
{
    co_return co_await changeInvitation(
        QStringLiteral("viewer_team_renew_invitation"), std::move(invitation), std::move(projects), true);
}

QCoro::Task<> ViewerTeamService::revokeInvitation(QString invitationId)
{
    if (!isOutgoingId(invitationId))
        teamFailure(ViewerTeamFailure::invalidInput);
    Json parameters = Json::object();
    parameters["p_invitation_id"] = utf8(invitationId);
    std::function<bool(const Json &)> reader = [invitationId](const Json &reply) {
        const ViewerTeamInvitation invitation = ViewerTeamInvitation::fromJson(reply);
        if (invitation.id != invitationId || invitation.status != ViewerTeamInvitationStatus::revoked)
            teamFailure(ViewerTeamFailure::invalidData);
        return true;
    };
    co_await call<bool>(QStringLiteral("viewer_team_revoke_invitation"), std::move(parameters), std::move(reader));
}

QCoro::Task<ViewerTeamEmailResult> ViewerTeamService::sendInvitationEmail(QString invitationId)
{
    if (!isOutgoingId(invitationId))
        teamFailure(ViewerTeamFailure::invalidInput);
    // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
    Send send = [invitationId](ViewerTeamRpcTransport &transport) {
        return transport.teamSendInvitationEmail(invitationId);
    };
    QCoro::Task<AccountReply> sending = sendForAccount(std::move(send));
    const AccountReply answer = co_await sending;
    const Json &reply = answer.reply;
    if (!reply.is_object())
        teamFailure(ViewerTeamFailure::invalidData);
    const auto named = reply.find("invitation_id");
    if (named == reply.end() || !named->is_string()
        || QString::fromStdString(named->get_ref<const std::string &>()) != invitationId)
        teamFailure(ViewerTeamFailure::uncertain);
    co_return ViewerTeamEmailResult::fromJson(reply);
}

QCoro::Task<ViewerTeamEmailResult> ViewerTeamService::sendInvitationReminder(QString invitationId)
{
    if (!isOutgoingId(invitationId))
        teamFailure(ViewerTeamFailure::invalidInput);
    catchUpWithAccount();
    const std::optional<QString> account = currentAccountId();
    if (!account)
        teamFailure(ViewerTeamFailure::signInRequired);
    const QString accountId = *account;
    const quint64 generation = m_generation;
    QPointer<ViewerTeamService> self(this);
    Json parameters = Json::object();
    parameters["p_invitation_id"] = utf8(invitationId);
    co_await call<bool>(QStringLiteral("viewer_team_prepare_invitation_reminder"), std::move(parameters),
        [](const Json &reply) { return readAcknowledgement(reply); });
    if (!self)
        teamFailure(ViewerTeamFailure::accountChanged);
    requireSame(accountId, generation);
    co_return co_await sendInvitationEmail(invitationId);
}

QCoro::Task<> ViewerTeamService::attachProject(QString teamId, ViewerTeamProjectRef project)
{
    if (!isOutgoingId(teamId))
        teamFailure(ViewerTeamFailure::invalidInput);
    checkProject(project);
    Json parameters = Json::object();
    parameters["p_team_id"] = utf8(teamId);
    parameters["p_owner_id"] = utf8(project.ownerId);
    parameters["p_project_id"] = utf8(project.projectId);
    const QString identity = project.identity();
    std::function<bool(const Json &)> reader = [identity](const Json &reply) {
        if (ViewerTeamProjectRef::fromJson(reply).identity() != identity)
            teamFailure(ViewerTeamFailure::invalidData);
        return true;
    };
    co_await call<bool>(QStringLiteral("viewer_team_attach_project"), std::move(parameters), std::move(reader));
}

QCoro::Task<> ViewerTeamService::setProjectAccess(
    QString teamId, QString userId, ViewerTeamProjectRef project, bool allowed)
{
    if (!isOutgoingId(teamId) || !isOutgoingId(userId))
        teamFailure(ViewerTeamFailure::invalidInput);
    checkProject(project);
    Json parameters = Json::object();
    parameters["p_team_id"] = utf8(teamId);
    parameters["p_user_id"] = utf8(userId);
    parameters["p_owner_id"] = utf8(project.ownerId);
    parameters["p_project_id"] = utf8(project.projectId);
    parameters["p_allowed"] = allowed;
    co_await call<bool>(QStringLiteral("viewer_team_set_project_access"), std::move(parameters),
        [](const Json &reply) { return readAcknowledgement(reply); });
}

QCoro::Task<> ViewerTeamService::setProjectAccessUntil(
    QString teamId, QString userId, ViewerTeamProjectRef project, std::optional<Timestamp> expiresAt)
{
    if (!isOutgoingId(teamId) || !isOutgoingId(userId))
        teamFailure(ViewerTeamFailure::invalidInput);
    checkProject(project);
    if (expiresAt && !(*expiresAt > m_clock()))
        teamFailure(ViewerTeamFailure::invalidInput);
    Json parameters = Json::object();
    parameters["p_team_id"] = utf8(teamId);
    parameters["p_user_id"] = utf8(userId);
    parameters["p_owner_id"] = utf8(project.ownerId);
    parameters["p_project_id"] = utf8(project.projectId);
    parameters["p_expires_at"] = expiresAt ? Json(utf8(expiresAt->toIso8601Utc())) : Json(nullptr);
    co_await call<bool>(QStringLiteral("viewer_team_set_project_access_until"), std::move(parameters),
        [](const Json &reply) { return readAcknowledgement(reply); });
}

QCoro::Task<ViewerTeamAccessReview> ViewerTeamService::reviewMemberAccess(QString teamId, QString userId)
{
    if (!isOutgoingId(teamId) || !isOutgoingId(userId))
        teamFailure(ViewerTeamFailure::invalidInput);
    Json parameters = Json::object();
    parameters["p_team_id"] = utf8(teamId);
    parameters["p_user_id"] = utf8(userId);
    std::function<ViewerTeamAccessReview(const Json &)> reader = [teamId, userId](const Json &reply) {
        ViewerTeamAccessReview review = ViewerTeamAccessReview::fromJson(reply);
        if (review.teamId != teamId || review.userId != userId)
            teamFailure(ViewerTeamFailure::invalidData);
        return review;
    };
    co_return co_await call<ViewerTeamAccessReview>(
        QStringLiteral("viewer_team_review_member_access"), std::move(parameters), std::move(reader));
}

QCoro::Task<> ViewerTeamService::setMemberRole(QString teamId, QString userId, std::optional<ViewerTeamRole> role)
{
    if (!isOutgoingId(teamId) || !isOutgoingId(userId) || role == ViewerTeamRole::owner)
        teamFailure(ViewerTeamFailure::invalidInput);
    Json parameters = Json::object();
    parameters["p_team_id"] = utf8(teamId);
    parameters["p_user_id"] = utf8(userId);
    parameters["p_role"] = role ? Json(std::string(enumNameView(*role))) : Json(nullptr);
    co_await call<bool>(QStringLiteral("viewer_team_set_member"), std::move(parameters),
        [](const Json &reply) { return readAcknowledgement(reply); });
}
