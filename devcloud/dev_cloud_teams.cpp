// The team procedures and the team invitation e-mail function of the loopback back end, over an
// in-memory model: compare-and-set versions, renewal under a new id, acceptance only by the
// recipient's account, e-mail status and history, reminders at most 3 and 24 h apart, the newest
// 100 history events per team. Shared projects read the owner's head and archive rows.

#include "devcloud/dev_cloud_json_fields.h"
#include "devcloud/dev_cloud_server.h"
#include "devcloud/dev_cloud_teams.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

using nlohmann::ordered_json;
using Model = DevCloudTeamModel;

namespace {

// Writes UTC with exactly six fraction digits, so 1500000 becomes "1970-01-01T00:00:01.500000Z".
std::string teamIso(qint64 micros)
{
    qint64 seconds = micros / 1000000;
    qint64 fraction = micros % 1000000;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. Borrowing
    // one second repairs it: -1 gives seconds 0 and fraction -1, then seconds -1 and fraction
    // 999999, which prints as 23:59:59.999999 on the last day of 1969.
    if (fraction < 0) {
        fraction += 1000000;
        seconds -= 1;
    }
    const QString base = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return (base + QStringLiteral(".%1Z").arg(fraction, 6, 10, QLatin1Char('0'))).toStdString();
}

ordered_json teamIsoOrNull(const std::optional<qint64> &micros)
{
    return micros ? ordered_json(teamIso(*micros)) : ordered_json(nullptr);
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" to microseconds; the fraction keeps 6 digits.
std::optional<qint64> parseTeamTime(const std::string &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(?:\\.(\\d{1,9}))?(Z|[+-]\\d{2}:\\d{2})")));
    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(text));
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern checks digits and not the calendar, so month 13 passes it and is turned away
    // here as an invalid date.
    QDateTime base = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!base.isValid())
        return std::nullopt;
    // The text was read as local time. Changing the spec keeps the date and clock reading and only
    // declares them UTC; the written zone is applied further down.
    base.setTimeSpec(Qt::UTC);
    qint64 micros = base.toSecsSinceEpoch() * 1000000;
    // Padding on the right and then cutting to six digits gives the fraction its true weight: "5"
    // becomes "500000", and "1234567" is cut to "123456" without rounding.
    if (!match.captured(2).isEmpty())
        micros += (match.captured(2) + QStringLiteral("000000")).left(6).toLongLong();
    const QString zone = match.captured(3);
    if (zone != u"Z") {
        // A positive zone is ahead of UTC, so its offset is taken away: 12:00 at +02:00 has an
        // offset of 7200 seconds and ends as 10:00 UTC.
        const qint64 offset = (zone.mid(1, 2).toLongLong() * 60 + zone.mid(4, 2).toLongLong()) * 60 * 1000000;
        micros += zone.startsWith(u'+') ? -offset : offset;
    }
    return micros;
}

QString newTeamUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The string at `key`, empty when missing or no string.
QString textArgument(const ordered_json &arguments, const char *key)
{
    return dev_cloud_fields::textOf(arguments, key);
}

// The rule the viewer reads every stored team text with: not blank, at most `maxLength` UTF-16
// units, no control character (0 to 31, 127). A text it could not read is refused with 22023.
bool isReadableTeamText(const QString &text, qsizetype maxLength)
{
    return !text.trimmed().isEmpty() && text.size() <= maxLength
        && std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// An address as the viewer reads it: a readable text of at most 254 units whose parts hold no "@"
// and no white space of any kind (also U+00A0, U+0085, U+2003, U+2028).
bool isReadableTeamEmail(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+")),
        QRegularExpression::UseUnicodePropertiesOption);
    return isReadableTeamText(text, 254) && pattern.match(text).hasMatch();
}

// The row of the user in the team, active or not: a team holds one row per user.
Model::Member *memberRow(Model &model, const QString &teamId, const QString &userId)
{
    // The active flag is ignored on purpose, unlike in the membership helper of teamProcedure:
    // addTeamMember needs the inactive row in order to revive it rather than add a second one.
    const auto found = std::find_if(model.members.begin(), model.members.end(),
        [&](const Model::Member &member) { return member.teamId == teamId && member.userId == userId; });
    return found == model.members.end() ? nullptr : &*found;
}

} // namespace

// Creates the model on first use, so code that changes teams can call this without a check.
// sharesObjectWith reads m_teams itself and treats a missing model as no sharing.
DevCloudTeamModel &DevCloudServer::teamModel()
{
    if (!m_teams)
        m_teams = std::make_shared<DevCloudTeamModel>();
    return *m_teams;
}

// The creator becomes a member row with the role "owner", and there is no separate owner field on
// the team: addTeamInvitation and the permission checks find the owner through that row. A given
// id is taken as it is, without a check for duplicates.
QString DevCloudServer::addTeam(const QString &ownerId, const QString &name, const QString &id)
{
    const QString teamId = id.isEmpty() ? newTeamUuid() : id;
    teamModel().teams.push_back({ teamId, name });
    addTeamMember(teamId, ownerId, QStringLiteral("owner"));
    return teamId;
}

void DevCloudServer::addTeamMember(const QString &teamId, const QString &userId, const QString &role, bool active)
{
    // A user who joins again gets the one row back.
    Model::Member *member = memberRow(teamModel(), teamId, userId);
    // The pointer is taken after the append, since growing the list may move its rows. The new row
    // holds just its two ids here; role, state and times are set below.
    if (!member) {
        teamModel().members.push_back({ teamId, userId });
        member = &teamModel().members.back();
    }
    // This has to read the active flag before it is overwritten below. Someone who returns gets a
    // new join time, while an active member whose role is set again keeps the old one.
    if (!member->active || member->joinedAt == 0)
        member->joinedAt = nowMicros();
    member->role = role;
    member->active = active;
    // Keeps state and time in step: an active row has no revocation time, an inactive one has the
    // time of this call.
    member->revokedAt = active ? std::nullopt : std::optional<qint64>(nowMicros());
}

// Appends without looking for an existing row. attachProjects asks inTeam first and so avoids a
// second entry for the same project.
void DevCloudServer::addTeamProject(const QString &teamId, const QString &ownerId, const QString &projectId)
{
    teamModel().projects.push_back({ teamId, ownerId, projectId });
}

void DevCloudServer::addTeamGrant(const QString &teamId, const QString &userId, const QString &ownerId,
    const QString &projectId, std::optional<qint64> expiresAtMicros)
{
    // One grant per member and project of a team: the later end wins, no end being the latest.
    for (Model::Grant &grant : teamModel().grants) {
        if (grant.teamId == teamId && grant.userId == userId && grant.ownerId == ownerId && grant.projectId == projectId) {
            // With a stored end of 100, a new end of 200 replaces it, 50 changes nothing, and no
            // end removes the limit. A grant that already has no end stays that way, so this
            // method can never shorten access; a caller who wants that must erase the grant first.
            if (grant.expiresAt && (!expiresAtMicros || *expiresAtMicros > *grant.expiresAt))
                grant.expiresAt = expiresAtMicros;
            return;
        }
    }
    teamModel().grants.push_back({ teamId, userId, ownerId, projectId, expiresAtMicros });
}

// Stores the invitation and returns its id. The project pairs carry no end date, which is why the
// invite and renew procedures pass an empty list and set the projects, with their ends, on the
// stored row afterwards.
QString DevCloudServer::addTeamInvitation(const QString &teamId, const QString &email,
    const QList<QPair<QString, QString>> &projects, const QString &status, std::optional<qint64> expiresAtMicros,
    const QString &id)
{
    Model::Invitation invitation;
    invitation.id = id.isEmpty() ? newTeamUuid() : id;
    invitation.teamId = teamId;
    // Kept in lower case because teamProcedure compares it with the caller's address, which it
    // lowers too.
    invitation.email = email.toLower();
    // Names the team's owner as the default sender; the procedures replace this with the manager
    // who made the call. A team without an owner row leaves the field empty.
    const auto owner = std::find_if(teamModel().members.cbegin(), teamModel().members.cend(),
        [&](const Model::Member &member) { return member.teamId == teamId && member.role == u"owner"; });
    if (owner != teamModel().members.cend())
        invitation.invitedBy = owner->userId;
    invitation.status = status;
    invitation.createdAt = invitation.updatedAt = nowMicros();
    invitation.expiresAt = expiresAtMicros.value_or(nowMicros() + Model::kInvitationLifeMicros);
    for (const auto &[ownerId, projectId] : projects)
        invitation.projects.push_back({ ownerId, projectId, std::nullopt });
    teamModel().invitations.push_back(invitation);
    return invitation.id;
}

// A set value is sent as it is, whatever its JSON type, as "invited_by_email" by invitationJson.
// Passing no value brings back the address looked up from the inviter's account. The invitation's
// version and update time stay as they were.
void DevCloudServer::setTeamInvitationIssuerField(const QString &invitationId, std::optional<ordered_json> value)
{
    for (Model::Invitation &invitation : teamModel().invitations) {
        if (invitation.id == invitationId)
            invitation.invitedByField = value;
    }
}

// Events are appended with the current time, so the list runs from oldest to newest, with the
// events of different teams mixed.
void DevCloudServer::addTeamAudit(const QString &teamId, const QString &action, const QString &actorEmail,
    const QString &targetEmail, const QString &projectName)
{
    Model &model = teamModel();
    model.audit.push_back({ teamId, action, nowMicros(), actorEmail, targetEmail, projectName });
    // Keep the newest events of the team only.
    int kept = 0;
    // Walks from the newest event back and counts this team's alone, so a busy team cannot push
    // out another's history. The first event beyond the limit is the team's oldest; as each call
    // adds one event, removing one is enough.
    for (auto it = model.audit.rbegin(); it != model.audit.rend(); ++it) {
        if (it->teamId == teamId && ++kept > Model::kAuditKept) {
            // A reverse iterator's base lies one place after the element it refers to, so stepping
            // on once before taking the base yields a forward iterator to exactly this event. The
            // loop has to stop here, as the erase may invalidate its iterators.
            model.audit.erase(std::next(it).base());
            break;
        }
    }
}

// Returns an empty string on success and otherwise a message about the first entry refused.
// Nothing is rolled back: teams and members read before that entry stay in the model.
QString DevCloudServer::seedTeams(const ordered_json &teams)
{
    if (!teams.is_array())
        return QStringLiteral("\"teams\" must be a list");
    // A missing key, a value that is no string and an unreadable time all come back as no value.
    // For an invitation's end that means the default life, for a grant it means no end.
    const auto micros = [](const ordered_json &value, const char *key) -> std::optional<qint64> {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_string())
            return std::nullopt;
        return parseTeamTime(found->get<std::string>());
    };
    for (const ordered_json &team : teams) {
        if (!team.is_object())
            return QStringLiteral("a team must be an object");
        const QString ownerId = userIdOf(textArgument(team, "owner"));
        if (ownerId.isEmpty())
            return QStringLiteral("a team's owner must be a seeded user's e-mail");
        const QString teamId = addTeam(ownerId, textArgument(team, "name"), textArgument(team, "id"));
        for (const ordered_json &member : team.value("members", ordered_json::array())) {
            const QString userId = userIdOf(textArgument(member, "email"));
            if (userId.isEmpty())
                return QStringLiteral("a member must be a seeded user's e-mail");
            // A role other than "admin" is stored as "member", so this list cannot name a second
            // owner. A status other than "active" creates the row as a revoked one.
            addTeamMember(teamId, userId, member.value("role", std::string("member")) == "admin"
                    ? QStringLiteral("admin") : QStringLiteral("member"),
                member.value("status", std::string("active")) == "active");
        }
        for (const ordered_json &project : team.value("projects", ordered_json::array())) {
            const QString projectOwner = userIdOf(textArgument(project, "owner"));
            addTeamProject(teamId, projectOwner, textArgument(project, "project_id"));
        }
        // Grants go through addTeamGrant, so two entries for the same member and project merge
        // into one with the later end.
        for (const ordered_json &grant : team.value("grants", ordered_json::array())) {
            addTeamGrant(teamId, userIdOf(textArgument(grant, "email")), userIdOf(textArgument(grant, "owner")),
                textArgument(grant, "project_id"), micros(grant, "expires_at"));
        }
        for (const ordered_json &invitation : team.value("invitations", ordered_json::array())) {
            QList<QPair<QString, QString>> projects;
            for (const ordered_json &project : invitation.value("projects", ordered_json::array()))
                projects.append({ userIdOf(textArgument(project, "owner")), textArgument(project, "project_id") });
            const QString status = textArgument(invitation, "status");
            const QString id = addTeamInvitation(teamId, textArgument(invitation, "email"), projects,
                status.isEmpty() ? QStringLiteral("pending") : status, micros(invitation, "expires_at"),
                textArgument(invitation, "id"));
            // addTeamInvitation returns only an id, so the stored row is looked up again to set
            // what its parameters do not cover.
            const QString emailStatus = textArgument(invitation, "email_status");
            if (!emailStatus.isEmpty()) {
                for (Model::Invitation &stored : teamModel().invitations) {
                    if (stored.id == id)
                        stored.emailStatus = emailStatus;
                }
            }
            // A sent e-mail at a given time: the next reminder is due a day later.
            if (const std::optional<qint64> sentAt = micros(invitation, "email_sent_at")) {
                for (Model::Invitation &stored : teamModel().invitations) {
                    if (stored.id != id)
                        continue;
                    // Runs after "email_status" and overrides it: an invitation seeded with a
                    // sending time counts as sent. If that time lies more than a day back, a
                    // reminder can be prepared at once.
                    stored.emailStatus = QStringLiteral("sent");
                    stored.emailSentAt = *sentAt;
                    stored.emailNextReminderAt = *sentAt + Model::kReminderGapMicros;
                    stored.history.push_back({ *sentAt, QStringLiteral("sent"), false });
                }
            }
        }
        // Seeded events get the time of seeding, not one from the seed. Their order in the list
        // decides their age, so the last one listed is shown as the newest.
        for (const ordered_json &event : team.value("audit", ordered_json::array())) {
            addTeamAudit(teamId, textArgument(event, "action"), textArgument(event, "actor_email"),
                textArgument(event, "target_email"), textArgument(event, "project_name"));
        }
    }
    return {};
}

// Answers all team procedures. The helpers come first and share the arguments, the caller and one
// time; the branches after them compare the name and return. A branch makes its checks before its
// first change to the model, so a refused call leaves the teams as they were.
DevCloudReply DevCloudServer::teamProcedure(const DevCloudRequest &request, const QString &procedure)
{
    ordered_json arguments;
    Claims claims;
    // Fills the arguments and claims when the call is accepted; otherwise it hands back the
    // finished refusal and no team code runs.
    if (auto refused = signedInProcedureCall(request, procedure, arguments, claims))
        return *refused;
    Model &model = teamModel();
    const QString caller = claims.sub;
    const auto userFound = m_users.find(caller);
    // Lowered to match the stored invitation addresses. A caller without a user row gets an empty
    // address.
    const QString callerEmail = userFound == m_users.end() ? QString() : userFound->second.email.toLower();
    // One reading serves the whole call, so an invitation or grant cannot be open in one check and
    // over in the next. The add methods take their own, slightly later time.
    const qint64 now = nowMicros();

    const auto ok = [](const ordered_json &reply) { return jsonOk(reply); };
    // Branches for managers give this one reply both when the team or invitation does not exist
    // and when the caller may not manage it, so the two cases look alike to the caller.
    const auto denied = [this] { return restError(403, "42501", QStringLiteral("team permission denied")); };
    const auto invalid = [this] { return restError(400, "22023", QStringLiteral("invalid team parameters")); };
    const auto conflict = [this] { return restError(409, "23505", QStringLiteral("team data changed")); };

    const auto findTeam = [&](const QString &id) -> const Model::Team * {
        for (const Model::Team &team : model.teams) {
            if (team.id == id)
                return &team;
        }
        return nullptr;
    };
    // Finds active rows only, so a revoked member is treated like a stranger in the permission
    // checks. The pointer must be fetched again after a member is added.
    const auto membership = [&](const QString &teamId, const QString &userId) -> Model::Member * {
        for (Model::Member &member : model.members) {
            if (member.teamId == teamId && member.userId == userId && member.active)
                return &member;
        }
        return nullptr;
    };
    // A role other than "member" is enough, which takes in the owner and administrators.
    const auto manages = [&](const QString &teamId) {
        const Model::Member *member = membership(teamId, caller);
        return member && member->role != u"member";
    };
    const auto emailOf = [&](const QString &userId) {
        const auto found = m_users.find(userId);
        return found == m_users.end() ? QString() : found->second.email;
    };
    // The owner's heads, revisions and archived photos, indexed once per call.
    std::optional<QHash<QString, const ordered_json *>> backupsByProject;
    // Stays empty until a branch first asks for archived photos, so calls that do not need them
    // never walk the archive table.
    std::optional<QHash<QString, ordered_json>> archivedByProject;
    // Must build the same "owner/project" text that the lookups below put together from QStrings;
    // a different separator here would make them all miss.
    const auto indexKey = [](const std::string &ownerId, const std::string &projectId) {
        return QString::fromStdString(ownerId + "/" + projectId);
    };
    // Joins the two tables: a head of user u1 and project p1 that names backup b7 files row b7
    // under "u1/p1". A head whose backup row is missing is left out, so such a project counts as
    // having no backup. The index holds pointers into the table, which this procedure does not
    // change; the caller gets a copy.
    const auto headBackup = [&](const QString &ownerId, const QString &projectId) -> std::optional<ordered_json> {
        if (!backupsByProject) {
            backupsByProject.emplace();
            QHash<QString, const ordered_json *> byId;
            for (const ordered_json &row : m_tables[QStringLiteral("zorvel_project_backups")])
                byId.insert(QString::fromStdString(row.value("id", "")), &row);
            for (const ordered_json &head : m_tables[QStringLiteral("zorvel_project_heads")]) {
                const auto found = byId.constFind(QString::fromStdString(head.value("backup_id", "")));
                if (found != byId.constEnd())
                    backupsByProject->insert(indexKey(head.value("user_id", ""), head.value("project_id", "")), *found);
            }
        }
        const auto found = backupsByProject->constFind(ownerId + u'/' + projectId);
        return found == backupsByProject->constEnd() ? std::nullopt : std::optional<ordered_json>(**found);
    };
    const auto archivedPhotos = [&](const QString &ownerId, const QString &projectId) {
        if (!archivedByProject) {
            archivedByProject.emplace();
            for (const ordered_json &row : m_tables[QStringLiteral("zorvel_cloud_archive_items")]) {
                if (row.value("item_type", "") != "photo")
                    continue;
                ordered_json &list = (*archivedByProject)[indexKey(row.value("user_id", ""), row.value("project_id", ""))];
                // The hash creates a missing entry as JSON null, which has to become an array
                // before the first id is added.
                if (list.is_null())
                    list = ordered_json::array();
                list.push_back(row.value("item_id", ""));
            }
        }
        const ordered_json list = archivedByProject->value(ownerId + u'/' + projectId);
        // A project without archived photos yields an empty list and not null, so teamPreviewReply
        // can read the result as a list in both cases.
        return list.is_null() ? ordered_json::array() : list;
    };
    // Falls back to the project's id when it has no head backup or the backup carries no name.
    const auto projectName = [&](const QString &ownerId, const QString &projectId) {
        const std::optional<ordered_json> backup = headBackup(ownerId, projectId);
        return backup ? QString::fromStdString(backup->value("project_name", projectId.toStdString())) : projectId;
    };
    const auto refJson = [&](const QString &ownerId, const QString &projectId, const std::optional<qint64> &end) {
        ordered_json ref = { { "owner_id", ownerId.toStdString() }, { "project_id", projectId.toStdString() },
            { "project_name", projectName(ownerId, projectId).toStdString() } };
        // Without an end the key is left out altogether. Places that need an explicit null, such
        // as the grants of the snapshot, write the field themselves.
        if (end)
            ref["expires_at"] = teamIso(*end);
        return ref;
    };
    // Expiry is worked out on reading, with no timer that changes the stored status. A pending
    // invitation whose end is 100 reads "pending" at 99 and "expired" from 100 on, so code that
    // asks whether it is still open has to go through here and not read the field.
    const auto statusOf = [&](const Model::Invitation &invitation) {
        return invitation.status == u"pending" && invitation.expiresAt <= now ? QStringLiteral("expired") : invitation.status;
    };
    // The full view of an invitation, used for managers and recipients alike. The status is the
    // derived one, both sending fields come from the same stored time, and a team that cannot be
    // found gives an empty name.
    const auto invitationJson = [&](const Model::Invitation &invitation) {
        const QString invitedBy = emailOf(invitation.invitedBy);
        ordered_json projects = ordered_json::array();
        for (const Model::InvitedProject &project : invitation.projects)
            projects.push_back(refJson(project.ownerId, project.projectId, project.expiresAt));
        ordered_json history = ordered_json::array();
        for (const Model::EmailAttempt &attempt : invitation.history) {
            history.push_back({ { "attempted_at", teamIso(attempt.attemptedAt) }, { "status", attempt.status.toStdString() },
                { "is_reminder", attempt.isReminder } });
        }
        const Model::Team *team = findTeam(invitation.teamId);
        return ordered_json { { "id", invitation.id.toStdString() }, { "team_id", invitation.teamId.toStdString() },
            { "team_name", team ? team->name.toStdString() : std::string() }, { "email", invitation.email.toStdString() },
            { "status", statusOf(invitation).toStdString() }, { "expires_at", teamIso(invitation.expiresAt) },
            { "projects", projects }, { "project_count", projects.size() },
            { "email_status", invitation.emailStatus.toStdString() }, { "email_sent_at", teamIsoOrNull(invitation.emailSentAt) },
            { "version", invitation.version }, { "created_at", teamIso(invitation.createdAt) },
            { "updated_at", teamIso(invitation.updatedAt) }, { "email_last_sent_at", teamIsoOrNull(invitation.emailSentAt) },
            { "email_next_reminder_at", teamIsoOrNull(invitation.emailNextReminderAt) },
            { "email_reminder_count", invitation.reminderCount }, { "email_history", history },
            { "accepted_at", teamIsoOrNull(invitation.acceptedAt) }, { "revoked_at", teamIsoOrNull(invitation.revokedAt) },
            { "invited_by_email",
                invitation.invitedByField ? *invitation.invitedByField
                    : invitedBy.isEmpty()  ? ordered_json(nullptr)
                                           : ordered_json(invitedBy.toStdString()) } };
    };
    const auto teamJson = [&](const Model::Team &team, const QString &role) {
        return ordered_json { { "id", team.id.toStdString() }, { "name", team.name.toStdString() }, { "role", role.toStdString() } };
    };
    // The end itself is already outside: a grant that ends at 100 is over at 100. sharesObjectWith
    // applies the same rule to stored objects, and the two must agree, or a project could be
    // listed while its files are refused.
    const auto grantActive = [&](const Model::Grant &grant) { return !grant.expiresAt || *grant.expiresAt > now; };
    // Gives no value when the team or the project's head backup is gone, and callers then pass
    // over the grant. teamPreviewReply reads the owner, project, backup and archived ids from this
    // object, so those keys have to keep their names.
    const auto sharedJson = [&](const Model::Grant &grant) -> std::optional<ordered_json> {
        const Model::Team *team = findTeam(grant.teamId);
        std::optional<ordered_json> backup = headBackup(grant.ownerId, grant.projectId);
        if (!team || !backup)
            return std::nullopt;
        const ordered_json archived = archivedPhotos(grant.ownerId, grant.projectId);
        ordered_json shared = refJson(grant.ownerId, grant.projectId, grant.expiresAt);
        shared["team_id"] = team->id.toStdString();
        shared["team_name"] = team->name.toStdString();
        shared["backup"] = *backup;
        shared["archived_photo_ids"] = archived;
        // Present in every shared project, with null for no end, beside the "expires_at" that
        // refJson writes only when there is one.
        shared["access_expires_at"] = teamIsoOrNull(grant.expiresAt);
        return shared;
    };
    const auto inTeam = [&](const QString &teamId, const QString &ownerId, const QString &projectId) {
        return std::any_of(model.projects.cbegin(), model.projects.cend(), [&](const Model::Project &p) {
            return p.teamId == teamId && p.ownerId == ownerId && p.projectId == projectId;
        });
    };
    // "p_projects": owner, project and optional end of each; each one attached to the team or a project
    // of the caller's own, which the invitation attaches (attachProjects, once the whole request passed).
    const auto readProjects = [&](const QString &teamId, std::vector<Model::InvitedProject> &out) {
        // An invitation needs between 1 and 200 projects. On a refusal `out` may already hold the
        // earlier entries, so callers must drop it, as they do by returning at once.
        const auto list = arguments.find("p_projects");
        if (list == arguments.end() || !list->is_array() || list->empty() || list->size() > 200)
            return false;
        for (const ordered_json &item : *list) {
            if (!item.is_object())
                return false;
            Model::InvitedProject project { textArgument(item, "owner_id"), textArgument(item, "project_id"), std::nullopt };
            // A missing or null end means access without limit. A given one has to be a readable
            // time in the future; anything else refuses the whole request rather than turning into
            // unlimited access.
            const auto end = item.find("expires_at");
            if (end != item.end() && !end->is_null()) {
                project.expiresAt = end->is_string() ? parseTeamTime(end->get<std::string>()) : std::nullopt;
                if (!project.expiresAt || *project.expiresAt <= now)
                    return false;
            }
            const bool attached = inTeam(teamId, project.ownerId, project.projectId)
                || (project.ownerId == caller && headBackup(project.ownerId, project.projectId));
            // The end is not compared: the same project listed twice with different ends is a
            // repeat too, so it never has to be decided which end applies.
            const bool repeated = std::any_of(out.cbegin(), out.cend(), [&](const Model::InvitedProject &earlier) {
                return earlier.ownerId == project.ownerId && earlier.projectId == project.projectId;
            });
            if (!attached || repeated)
                return false;
            out.push_back(project);
        }
        return true;
    };
    // Changes the model, so it has to run after all checks. Projects already in the team are
    // passed over, which keeps repeated calls from adding rows or history events.
    const auto attachProjects = [&](const QString &teamId, const std::vector<Model::InvitedProject> &projects) {
        for (const Model::InvitedProject &project : projects) {
            if (inTeam(teamId, project.ownerId, project.projectId))
                continue;
            addTeamProject(teamId, project.ownerId, project.projectId);
            addTeamAudit(teamId, QStringLiteral("project_attached"), callerEmail, {},
                projectName(project.ownerId, project.projectId));
        }
    };
    // The pointer leads into the stored list and should not be used after addTeamInvitation, which
    // appends to that list.
    const auto findInvitation = [&](const QString &id) -> Model::Invitation * {
        for (Model::Invitation &invitation : model.invitations) {
            if (invitation.id == id)
                return &invitation;
        }
        return nullptr;
    };

    if (procedure == u"viewer_team_list") {
        ordered_json teams = ordered_json::array();
        for (const Model::Member &member : model.members) {
            if (member.userId == caller && member.active) {
                if (const Model::Team *team = findTeam(member.teamId))
                    teams.push_back(teamJson(*team, member.role));
            }
        }
        ordered_json invitations = ordered_json::array();
        // Matched by address and not by account id, since a recipient need not belong to the team
        // yet. Expired, accepted and revoked invitations are left out.
        for (const Model::Invitation &invitation : model.invitations) {
            if (invitation.email == callerEmail && statusOf(invitation) == u"pending")
                invitations.push_back(invitationJson(invitation));
        }
        return ok({ { "teams", teams }, { "invitations", invitations } });
    }
    if (procedure == u"viewer_team_shared_projects" || procedure == u"viewer_team_resolve_project") {
        const bool one = procedure == u"viewer_team_resolve_project";
        const QString teamId = textArgument(arguments, "p_team_id");
        const QString ownerId = textArgument(arguments, "p_owner_id");
        const QString projectId = textArgument(arguments, "p_project_id");
        ordered_json projects = ordered_json::array();
        for (const Model::Grant &grant : model.grants) {
            // The grant must be the caller's own and still running, and the caller must be active
            // in its team; the single lookup then narrows by team, owner and project.
            if (grant.userId != caller || !grantActive(grant) || !membership(grant.teamId, caller))
                continue;
            if (one && (grant.teamId != teamId || grant.ownerId != ownerId || grant.projectId != projectId))
                continue;
            if (std::optional<ordered_json> shared = sharedJson(grant))
                projects.push_back(*std::move(shared));
        }
        // The single lookup returns the project itself, not wrapped in a list, and is denied when
        // nothing matches. The list form answers an empty list instead.
        if (one)
            return projects.empty() ? denied() : ok(projects.front());
        return ok({ { "projects", projects } });
    }
    if (procedure == u"viewer_team_project_preview") {
        const QString teamId = textArgument(arguments, "p_team_id");
        const QString ownerId = textArgument(arguments, "p_owner_id");
        const QString projectId = textArgument(arguments, "p_project_id");
        // Applies the same conditions as the single lookup above. A matching grant whose project
        // has no head backup falls through to the refusal at the end.
        for (const Model::Grant &grant : model.grants) {
            if (grant.userId == caller && grantActive(grant) && membership(grant.teamId, caller) && grant.teamId == teamId
                && grant.ownerId == ownerId && grant.projectId == projectId) {
                if (std::optional<ordered_json> shared = sharedJson(grant))
                    return ok(teamPreviewReply(*shared));
            }
        }
        return denied();
    }
    if (procedure == u"viewer_team_admin_snapshot") {
        const QString teamId = textArgument(arguments, "p_team_id");
        const Model::Team *team = findTeam(teamId);
        if (!team || !manages(teamId))
            return denied();
        ordered_json members = ordered_json::array();
        ordered_json invitations = ordered_json::array();
        ordered_json projects = ordered_json::array();
        ordered_json grants = ordered_json::array();
        ordered_json audit = ordered_json::array();
        // The snapshot shows the past as well: revoked members, closed invitations and ended
        // grants are included, with their states and times to tell them apart.
        for (const Model::Member &member : model.members) {
            if (member.teamId == teamId) {
                members.push_back({ { "user_id", member.userId.toStdString() }, { "email", emailOf(member.userId).toStdString() },
                    { "role", member.role.toStdString() }, { "status", member.active ? "active" : "revoked" },
                    { "joined_at", teamIso(member.joinedAt) }, { "revoked_at", teamIsoOrNull(member.revokedAt) } });
            }
        }
        for (const Model::Invitation &invitation : model.invitations) {
            if (invitation.teamId == teamId)
                invitations.push_back(invitationJson(invitation));
        }
        for (const Model::Project &project : model.projects) {
            if (project.teamId == teamId)
                projects.push_back(refJson(project.ownerId, project.projectId, std::nullopt));
        }
        for (const Model::Grant &grant : model.grants) {
            if (grant.teamId == teamId) {
                grants.push_back({ { "user_id", grant.userId.toStdString() }, { "owner_id", grant.ownerId.toStdString() },
                    { "project_id", grant.projectId.toStdString() }, { "expires_at", teamIsoOrNull(grant.expiresAt) } });
            }
        }
        // Read backwards because events are stored oldest first; the manager sees the newest at
        // the top. Empty addresses and names are left out of an event rather than sent as blanks.
        for (auto it = model.audit.rbegin(); it != model.audit.rend(); ++it) {
            if (it->teamId != teamId)
                continue;
            ordered_json event = { { "action", it->action.toStdString() }, { "created_at", teamIso(it->createdAt) } };
            if (!it->actorEmail.isEmpty())
                event["actor_email"] = it->actorEmail.toStdString();
            if (!it->targetEmail.isEmpty())
                event["target_email"] = it->targetEmail.toStdString();
            if (!it->projectName.isEmpty())
                event["project_name"] = it->projectName.toStdString();
            audit.push_back(event);
        }
        // Cannot be null, as manages has already found this active row.
        const Model::Member *own = membership(teamId, caller);
        return ok({ { "team", teamJson(*team, own->role) }, { "members", members }, { "invitations", invitations },
            { "projects", projects }, { "grants", grants }, { "audit", audit } });
    }
    if (procedure == u"viewer_team_create") {
        // Trimmed before the check, so the limit of 80 applies to the name that is stored: "  Lab
        // " becomes "Lab".
        const QString name = textArgument(arguments, "p_name").trimmed();
        if (!isReadableTeamText(name, 80))
            return invalid();
        const QString teamId = addTeam(caller, name);
        addTeamAudit(teamId, QStringLiteral("team_created"), callerEmail);
        return ok(teamJson(*findTeam(teamId), QStringLiteral("owner")));
    }
    if (procedure == u"viewer_team_accept") {
        Model::Invitation *invitation = findInvitation(textArgument(arguments, "p_invitation_id"));
        // An unknown id gives the same reply as an invitation that was already accepted, revoked
        // or has expired, so accepting a second time is a conflict and adds no grants.
        if (!invitation || statusOf(*invitation) != u"pending")
            return conflict();
        // Knowing the id is not enough: the address of the signed-in account must be the invited
        // one.
        if (invitation->email != callerEmail)
            return denied();
        invitation->status = QStringLiteral("accepted");
        invitation->acceptedAt = now;
        invitation->updatedAt = now;
        // A member removed before comes back on the same row, as a member.
        Model::Member *member = membership(invitation->teamId, caller);
        // Someone already active keeps the present role, so an administrator who accepts does not
        // drop to member. Otherwise the row is added or revived and then fetched again for the
        // reply.
        if (!member) {
            addTeamMember(invitation->teamId, caller, QStringLiteral("member"));
            member = membership(invitation->teamId, caller);
        }
        // addTeamGrant merges with what the member already has, so accepting can extend an earlier
        // access but never cut it short.
        for (const Model::InvitedProject &project : invitation->projects)
            addTeamGrant(invitation->teamId, caller, project.ownerId, project.projectId, project.expiresAt);
        addTeamAudit(invitation->teamId, QStringLiteral("invitation_accepted"), callerEmail);
        return ok(teamJson(*findTeam(invitation->teamId), member->role));
    }
    if (procedure == u"viewer_team_invite") {
        const QString teamId = textArgument(arguments, "p_team_id");
        if (!findTeam(teamId) || !manages(teamId))
            return denied();
        const QString email = textArgument(arguments, "p_email").trimmed().toLower();
        std::vector<Model::InvitedProject> projects;
        if (!isReadableTeamEmail(email)
            || !readProjects(teamId, projects))
            return invalid();
        // Both the address and the project list have passed by now. Attaching any sooner would
        // leave projects in the team after a refused invitation.
        attachProjects(teamId, projects);
        const QString id = addTeamInvitation(teamId, email, {});
        // Looked up after the append, so the pointer leads to the stored row. The projects with
        // their ends and the real inviter then replace the defaults set by addTeamInvitation.
        Model::Invitation *invitation = findInvitation(id);
        invitation->projects = projects;
        invitation->invitedBy = caller;
        addTeamAudit(teamId, QStringLiteral("invitation_created"), callerEmail, email);
        return ok(invitationJson(*invitation));
    }
    if (procedure == u"viewer_team_update_invitation" || procedure == u"viewer_team_renew_invitation") {
        const bool renew = procedure == u"viewer_team_renew_invitation";
        Model::Invitation *invitation = findInvitation(textArgument(arguments, "p_invitation_id"));
        if (!invitation || !manages(invitation->teamId))
            return denied();
        // The compare step of compare-and-set: if two managers both read version 3, the first
        // change makes it 4 and the second caller, still sending 3, gets a conflict. A missing
        // version or one that is no JSON integer, such as "3" in quotes, conflicts too.
        const auto version = arguments.find("p_expected_version");
        if (version == arguments.end() || !version->is_number_integer() || version->get<qint64>() != invitation->version)
            return conflict();
        const QString status = statusOf(*invitation);
        // The two procedures never apply to the same state: an open invitation can be updated, and
        // one past its end can be renewed.
        if (renew ? status != u"expired" : status != u"pending")
            return conflict();
        // While a mail is under way or its result is unknown, the projects must not change under
        // it.
        if (!renew && (invitation->emailStatus == u"sending" || invitation->emailStatus == u"uncertain"))
            return conflict();
        std::vector<Model::InvitedProject> projects;
        if (!readProjects(invitation->teamId, projects))
            return invalid();
        attachProjects(invitation->teamId, projects);
        if (!renew) {
            invitation->projects = projects;
            invitation->version += 1;
            invitation->updatedAt = now;
            addTeamAudit(invitation->teamId, QStringLiteral("invitation_updated"), callerEmail, invitation->email);
            return ok(invitationJson(*invitation));
        }
        // Writes down the expiry that statusOf had so far only derived, and raises the version so
        // that a second renewal sent with the old one conflicts.
        invitation->status = QStringLiteral("expired");
        invitation->version += 1;
        // Copies, because addTeamInvitation appends to the list that `invitation` points into;
        // reading through that pointer afterwards could reach a moved row.
        const QString teamId = invitation->teamId;
        const QString email = invitation->email;
        // The renewed invitation gets its own id and a full new life. The old row stays in the
        // list as history.
        const QString id = addTeamInvitation(teamId, email, {});
        Model::Invitation *renewed = findInvitation(id);
        renewed->projects = projects;
        renewed->invitedBy = caller;
        addTeamAudit(teamId, QStringLiteral("invitation_renewed"), callerEmail, email);
        return ok(invitationJson(*renewed));
    }
    if (procedure == u"viewer_team_revoke_invitation") {
        Model::Invitation *invitation = findInvitation(textArgument(arguments, "p_invitation_id"));
        if (!invitation || !manages(invitation->teamId))
            return denied();
        // Tests the stored status and not the derived one, so a pending invitation that is past
        // its end can still be revoked. No expected version is asked for, but raising it makes an
        // update based on the earlier state conflict.
        if (invitation->status != u"pending")
            return conflict();
        invitation->status = QStringLiteral("revoked");
        invitation->revokedAt = now;
        invitation->updatedAt = now;
        invitation->version += 1;
        addTeamAudit(invitation->teamId, QStringLiteral("invitation_revoked"), callerEmail, invitation->email);
        return ok(invitationJson(*invitation));
    }
    if (procedure == u"viewer_team_prepare_invitation_reminder") {
        Model::Invitation *invitation = findInvitation(textArgument(arguments, "p_invitation_id"));
        if (!invitation || !manages(invitation->teamId))
            return denied();
        // A reminder presupposes a mail that was sent, so an invitation never mailed, or whose
        // last attempt failed, has to go through the first sending instead.
        if (statusOf(*invitation) != u"pending" || invitation->emailStatus != u"sent")
            return conflict();
        // A reminder is allowed from the due time itself: with a mail sent at 10:00, it is refused
        // at 9:59 the next day and accepted at 10:00.
        if (invitation->reminderCount >= Model::kMaxReminders || !invitation->emailNextReminderAt
            || *invitation->emailNextReminderAt > now)
            return restError(400, "P0001", QStringLiteral("reminder not due"));
        // Sends nothing and counts nothing. The flag lets the next call of teamInvitationEmail
        // through as a reminder, and that call clears it and raises the count. Preparing twice
        // before sending is the same as once.
        invitation->reminderPrepared = true;
        return ok({ { "updated", true } });
    }
    if (procedure == u"viewer_team_attach_project") {
        const QString teamId = textArgument(arguments, "p_team_id");
        const QString ownerId = textArgument(arguments, "p_owner_id");
        const QString projectId = textArgument(arguments, "p_project_id");
        // Managing the team is not enough, as a project can be attached by its owner alone.
        if (!findTeam(teamId) || !manages(teamId) || ownerId != caller)
            return denied();
        if (!headBackup(ownerId, projectId))
            return invalid();
        // A project already in the team adds no row and no event, and the caller gets the same
        // reply as for a new one.
        attachProjects(teamId, { Model::InvitedProject { ownerId, projectId, std::nullopt } });
        return ok(refJson(ownerId, projectId, std::nullopt));
    }
    if (procedure == u"viewer_team_set_project_access" || procedure == u"viewer_team_set_project_access_until") {
        const QString teamId = textArgument(arguments, "p_team_id");
        const QString userId = textArgument(arguments, "p_user_id");
        const QString ownerId = textArgument(arguments, "p_owner_id");
        const QString projectId = textArgument(arguments, "p_project_id");
        if (!findTeam(teamId) || !manages(teamId))
            return denied();
        // Access can be given only to an active member and for a project attached to the team,
        // whoever owns it.
        if (!membership(teamId, userId) || !inTeam(teamId, ownerId, projectId))
            return invalid();
        bool allowed = true;
        std::optional<qint64> end;
        if (procedure == u"viewer_team_set_project_access") {
            const auto flag = arguments.find("p_allowed");
            if (flag == arguments.end() || !flag->is_boolean())
                return invalid();
            allowed = flag->get<bool>();
        } else {
            // The key has to be there: null asks for access without end, while leaving it out is
            // refused, so a forgotten argument cannot grant unlimited access.
            const auto value = arguments.find("p_expires_at");
            if (value == arguments.end())
                return invalid();
            if (!value->is_null()) {
                end = value->is_string() ? parseTeamTime(value->get<std::string>()) : std::nullopt;
                if (!end || *end <= now)
                    return invalid();
            }
        }
        auto &grants = model.grants;
        const auto same = [&](const Model::Grant &g) {
            return g.teamId == teamId && g.userId == userId && g.ownerId == ownerId && g.projectId == projectId;
        };
        // A new end of an active grant is a change of its end; anything else grants or withdraws.
        const bool redated = procedure == u"viewer_team_set_project_access_until"
            && std::any_of(grants.cbegin(), grants.cend(), [&](const Model::Grant &g) { return same(g) && grantActive(g); });
        // The old grant has to go even when access is given again, because addTeamGrant keeps the
        // later end: moving an end from 200 to 100 would otherwise leave 200. Whether this is a
        // change of date had to be settled before, while the old grant was still there.
        grants.erase(std::remove_if(grants.begin(), grants.end(), same), grants.end());
        if (allowed)
            addTeamGrant(teamId, userId, ownerId, projectId, end);
        const QString action = redated ? QStringLiteral("project_access_expiry_changed")
            : allowed                  ? QStringLiteral("project_access_granted")
                                       : QStringLiteral("project_access_revoked");
        addTeamAudit(teamId, action, callerEmail, emailOf(userId), projectName(ownerId, projectId));
        return ok({ { "updated", true } });
    }
    if (procedure == u"viewer_team_review_member_access") {
        const QString teamId = textArgument(arguments, "p_team_id");
        const QString userId = textArgument(arguments, "p_user_id");
        if (!findTeam(teamId) || !manages(teamId))
            return denied();
        ordered_json projects = ordered_json::array();
        // Lists this team's grants to the user, ended ones included. Below each stand the other
        // teams whose grants for the same project still run, which shows what the user would keep
        // if access here were withdrawn.
        for (const Model::Grant &grant : model.grants) {
            if (grant.teamId != teamId || grant.userId != userId)
                continue;
            ordered_json project = refJson(grant.ownerId, grant.projectId, grant.expiresAt);
            project["is_owner"] = grant.ownerId == userId;
            ordered_json others = ordered_json::array();
            for (const Model::Grant &other : model.grants) {
                if (other.teamId != teamId && other.userId == userId && other.ownerId == grant.ownerId
                    && other.projectId == grant.projectId && grantActive(other)) {
                    if (const Model::Team *team = findTeam(other.teamId)) {
                        others.push_back({ { "team_id", team->id.toStdString() }, { "team_name", team->name.toStdString() },
                            { "expires_at", teamIsoOrNull(other.expiresAt) } });
                    }
                }
            }
            project["other_teams"] = others;
            project["other_access_may_exist"] = false;
            projects.push_back(project);
        }
        return ok({ { "team_id", teamId.toStdString() }, { "user_id", userId.toStdString() }, { "projects", projects } });
    }
    if (procedure == u"viewer_team_set_member") {
        const QString teamId = textArgument(arguments, "p_team_id");
        const QString userId = textArgument(arguments, "p_user_id");
        if (!findTeam(teamId) || !manages(teamId))
            return denied();
        Model::Member *member = membership(teamId, userId);
        if (!member)
            return invalid();
        // Null and missing differ: null asks for removal, while a missing key is refused, so an
        // incomplete request cannot remove anyone.
        const auto role = arguments.find("p_role");
        if (role == arguments.end())
            return invalid();
        const bool removal = role->is_null();
        if (!removal && !(role->is_string() && (role->get<std::string>() == "admin" || role->get<std::string>() == "member")))
            return invalid();
        // Only the owner changes roles and removes administrators; administrators remove members.
        const bool callerOwns = membership(teamId, caller)->role == u"owner";
        // The owner's row is out of reach for everyone, the owner included. An administrator
        // passes solely when removing a plain member; changing a role, or removing an
        // administrator, themselves included, is denied.
        if (member->role == u"owner" || (!callerOwns && (!removal || member->role != u"member")))
            return denied();
        if (removal) {
            // The row stays, inactive, so the snapshot can still show it and a later acceptance
            // can revive it.
            member->active = false;
            member->revokedAt = now;
            auto &grants = model.grants;
            // Grants go with the membership. If they stayed, a user who joined again would regain
            // the old access without anyone giving it.
            grants.erase(std::remove_if(grants.begin(), grants.end(),
                             [&](const Model::Grant &g) { return g.teamId == teamId && g.userId == userId; }),
                grants.end());
            addTeamAudit(teamId, QStringLiteral("member_revoked"), callerEmail, emailOf(userId));
        } else {
            member->role = QString::fromStdString(role->get<std::string>());
            addTeamAudit(teamId, QStringLiteral("member_role_changed"), callerEmail, emailOf(userId));
        }
        return ok({ { "updated", true } });
    }
    return functionNotFound(procedure, arguments);
}

// Plays the sending of an invitation: it checks the caller and the invitation, records the mail as
// sent and emits a signal in place of a real mail. It serves the first mail and a prepared
// reminder, told apart by the flag that the reminder procedure sets.
DevCloudReply DevCloudServer::teamInvitationEmail(const DevCloudRequest &request)
{
    const auto answer = [](int status, const ordered_json &body) {
        return DevCloudReply::json(status, QByteArray::fromStdString(body.dump()));
    };
    Claims claims;
    if (restCaller(request, claims) || claims.role != u"authenticated" || claims.sub.isEmpty())
        return answer(401, { { "error", "unauthorized" } });
    // Parsing without exceptions turns broken JSON into a discarded value, which is no object and
    // so gets the 400 reply.
    const ordered_json body = ordered_json::parse(request.body.toStdString(), nullptr, false);
    if (!body.is_object() || !body.contains("invitation_id") || !body["invitation_id"].is_string())
        return answer(400, { { "error", "invalid_request" } });
    const QString id = QString::fromStdString(body["invitation_id"].get<std::string>());
    Model &model = teamModel();
    Model::Invitation *invitation = nullptr;
    for (Model::Invitation &candidate : model.invitations) {
        if (candidate.id == id)
            invitation = &candidate;
    }
    if (!invitation)
        return answer(409, { { "error", "invalid_invitation" } });
    // The same rule as manages in teamProcedure: an active row with a role other than "member".
    const bool manager = std::any_of(model.members.cbegin(), model.members.cend(), [&](const Model::Member &m) {
        return m.teamId == invitation->teamId && m.userId == claims.sub && m.active && m.role != u"member";
    });
    if (!manager)
        return answer(403, { { "error", "forbidden" } });
    const qint64 now = nowMicros();
    // Tests the end as well, since the stored status stays "pending" after an invitation has run
    // out.
    if (invitation->status != u"pending" || invitation->expiresAt <= now)
        return answer(409, { { "error", "invalid_invitation" } });
    const bool reminder = invitation->reminderPrepared;
    // Without a prepared reminder a mail may go out just for an invitation not yet mailed or whose
    // last attempt failed. A repeated call after success is therefore a conflict and not a second
    // mail.
    if (!reminder && invitation->emailStatus != u"not_sent" && invitation->emailStatus != u"failed")
        return answer(409, { { "error", "invalid_invitation" } });
    // Uses up the preparation, so each reminder needs its own. Only reminders raise the count; the
    // first mail does not use up one of the allowed three.
    invitation->reminderPrepared = false;
    if (reminder)
        invitation->reminderCount += 1;
    invitation->emailStatus = QStringLiteral("sent");
    invitation->emailSentAt = now;
    // Counted from this mail, so each reminder pushes the next one a full gap away. The version is
    // left alone, and an update based on the state before the sending still matches.
    invitation->emailNextReminderAt = now + Model::kReminderGapMicros;
    invitation->updatedAt = now;
    invitation->history.push_back({ now, QStringLiteral("sent"), reminder });
    const auto sender = m_users.find(claims.sub);
    addTeamAudit(invitation->teamId,
        reminder ? QStringLiteral("invitation_reminder_sent") : QStringLiteral("invitation_email_sent"),
        sender == m_users.end() ? QString() : sender->second.email.toLower(), invitation->email);
    // Emitted after the state and the history are written, so a directly connected receiver
    // already sees the mail as sent.
    Q_EMIT teamInvitationSent(invitation->email, QUrl(QStringLiteral("zorvel-viewer://invitation/") + id.toLower()));
    return answer(200, { { "status", "sent" }, { "sent_at", teamIso(now) }, { "invitation_id", id.toStdString() } });
}
