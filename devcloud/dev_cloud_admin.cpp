// The administration procedures and functions of the loopback back end: the app invitation list,
// prepare (a repeated id answers the stored invitation) and e-mail (sends go to the outbox signal),
// the account review and the account change function (changes kept by request id, "pending" for a
// set number of calls; blocked users refused by the auth routes). Callers must be administrators.

#include "devcloud/dev_cloud_admin.h"
#include "devcloud/dev_cloud_server.h"
#include "devcloud/dev_cloud_teams.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

using nlohmann::ordered_json;
using AdminModel = DevCloudAdminModel;

namespace {

// Lets administrators list, prepare and send app invitations, review an account, and block,
// unblock or delete it. Each request handler resolves the caller through restCaller and looks the
// user up in m_viewerAdmins before it touches the model. Invitations and account changes live in
// the model that adminModel creates on first use; users, sessions, tables, teams and stored
// objects belong to the server itself. An invitation has to be prepared before its e-mail can be
// sent. An account change is stored under its request id and moved on by repeated calls with that
// id, and completing a deletion runs removeAccount over the other stores.
std::string adminIso(qint64 micros)
{
    qint64 seconds = micros / 1000000;
    qint64 fraction = micros % 1000000;
    // C++ division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1
    // the parts are 0 and -1, which become second -1 and fraction 999999, giving
    // 1969-12-31T23:59:59.999999Z.
    if (fraction < 0) {
        fraction += 1000000;
        seconds -= 1;
    }
    const QString base
        = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // The fraction is padded to six digits, so 1500000 ends in "01.500000Z" and 42 microseconds
    // end in ".000042Z".
    return (base + QStringLiteral(".%1Z").arg(fraction, 6, 10, QLatin1Char('0'))).toStdString();
}

// Accepts only the lower-case, hyphenated form without braces, with a version digit from 1 to 5
// and a variant digit of 8, 9, a or b. Ids are compared as plain text further on, so a second
// spelling of the same id must not get in.
bool isLowerUuid(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    return pattern.match(text).hasMatch();
}

// Gives no value both for a missing member and for one of another type, null included, so callers
// refuse the two cases alike. An empty string counts as present and is left for the caller to
// judge.
std::optional<QString> adminTextArgument(const ordered_json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// Looks at single UTF-16 units and reports those below 0x20 and 0x7F. With allowLineBreaks, tab,
// line feed and carriage return pass, which suits the personal message but not the one-line
// recipient name.
bool hasAdminControl(const QString &text, bool allowLineBreaks)
{
    return std::any_of(text.cbegin(), text.cend(), [allowLineBreaks](QChar c) {
        const char16_t unit = c.unicode();
        if (allowLineBreaks && (unit == 0x09 || unit == 0x0A || unit == 0x0D))
            return false;
        return unit < 0x20 || unit == 0x7F;
    });
}

// The client's rule: parts without white space (also a no-break space), "@", "<", ">" or control
// characters, at most 254 characters.
bool isAppInvitationEmail(const QString &text)
{
    static const QString part = QStringLiteral("[^\\s@<>\\x{00}-\\x{1F}\\x{7F}]+");
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(part + QStringLiteral("@") + part + QStringLiteral("\\.") + part),
        QRegularExpression::UseUnicodePropertiesOption);
    return text.size() <= 254 && pattern.match(text).hasMatch();
}

// The one JSON form of an invitation, shared by the list, the prepare answer and appInvitations.
// sent_at is present in every case and is null until a send has stored its time.
ordered_json appInvitationJson(const AdminModel::AppInvitation &invitation)
{
    return { { "invitation_id", invitation.id.toStdString() }, { "recipient_email", invitation.email.toStdString() },
        { "recipient_name", invitation.name.toStdString() }, { "personal_message", invitation.message.toStdString() },
        { "created_at", adminIso(invitation.createdAt) }, { "status", invitation.status.toStdString() },
        { "sent_at", invitation.sentAt ? ordered_json(adminIso(*invitation.sentAt)) : ordered_json(nullptr) } };
}

DevCloudReply adminFunctionAnswer(int status, const ordered_json &body)
{
    return DevCloudReply::json(status, QByteArray::fromStdString(body.dump()));
}

// Treats whatever is neither "block" nor "unblock" as a deletion, so the action must have been
// checked before, as accountAdminFunction does before it stores a change.
QString finalStatusOf(const QString &action)
{
    if (action == u"block")
        return QStringLiteral("blocked");
    if (action == u"unblock")
        return QStringLiteral("active");
    return QStringLiteral("deleted");
}

} // namespace

// Creates the model at the first call that needs to write or look up. The const methods cannot do
// that, so they read m_admin directly and take a null pointer as "no invitations and no changes".
DevCloudAdminModel &DevCloudServer::adminModel()
{
    if (!m_admin)
        m_admin = std::make_shared<DevCloudAdminModel>();
    return *m_admin;
}

// Sets only the flag on the user and passes over an unknown id. Sessions are not revoked, so a
// session that was live before a block can be refreshed again after the unblock.
void DevCloudServer::setUserBlocked(const QString &userId, bool blocked)
{
    if (const auto user = m_users.find(userId); user != m_users.end())
        user->second.banned = blocked;
}

bool DevCloudServer::isUserBlocked(const QString &userId) const
{
    const auto user = m_users.find(userId);
    return user != m_users.end() && user->second.banned;
}

// A negative number becomes 0, meaning that a change completes in the call that creates it. The
// number is copied into each change at its creation, so a new setting does not alter changes
// already stored.
void DevCloudServer::setAccountChangePendingCalls(int calls)
{
    adminModel().pendingCalls = std::max(0, calls);
}

ordered_json DevCloudServer::appInvitations() const
{
    ordered_json items = ordered_json::array();
    if (m_admin) {
        // Invitations are appended as they are prepared, so walking backwards puts the newest
        // first, the same order as the list procedure.
        for (auto it = m_admin->invitations.crbegin(); it != m_admin->invitations.crend(); ++it)
            items.push_back(appInvitationJson(*it));
    }
    return items;
}

// Gathers the account's state and what it owns, and derives from them which changes may be
// offered. accountAdminFunction also uses it to decide whether team ownership stops a deletion, so
// a change to that rule here changes the refusal there.
ordered_json DevCloudServer::accountReviewJson(const User &user, const QString &callerId) const
{
    const bool admin = m_viewerAdmins.contains(user.id);
    const bool self = user.id == callerId;
    const AdminModel *model = m_admin.get();
    const bool deleting = model && model->deleting.contains(user.id);
    // Points into the change map and is used only within this call. accountAdminFunction refuses a
    // second open change for the same user, so at most one entry is expected to match.
    const AdminModel::AccountChange *pending = nullptr;
    if (model) {
        for (const auto &[id, change] : model->changes) {
            if (change.userId == user.id && !change.complete)
                pending = &change;
        }
    }
    // Teams the user owns, and whether one of them has other active members.
    qint64 ownedTeams = 0;
    qint64 sharedProjects = 0;
    bool teamOwnership = false;
    if (m_teams) {
        for (const DevCloudTeamModel::Member &member : m_teams->members) {
            if (member.userId != user.id || member.role != u"owner" || !member.active)
                continue;
            // Each active owner membership counts as a team, but only a team with another active
            // member sets teamOwnership. Someone who owns two teams alone gets a count of 2 and
            // can still be deleted.
            ++ownedTeams;
            teamOwnership = teamOwnership
                || std::any_of(m_teams->members.cbegin(), m_teams->members.cend(), [&](const auto &other) {
                       return other.teamId == member.teamId && other.userId != user.id && other.active;
                   });
        }
        sharedProjects = std::count_if(m_teams->projects.cbegin(), m_teams->projects.cend(),
            [&](const DevCloudTeamModel::Project &project) { return project.ownerId == user.id; });
    }
    // A set, because the same project may have rows in both tables and several rows in one. Heads
    // for A and B with backups for B and C count as 3 projects, not 4.
    QSet<QString> projects;
    for (const QString &table : { QStringLiteral("zorvel_project_heads"), QStringLiteral("zorvel_project_backups") }) {
        const auto rows = m_tables.find(table);
        if (rows == m_tables.end())
            continue;
        for (const ordered_json &row : rows->second) {
            if (row.is_object() && row.value("user_id", std::string()) == user.id.toStdString()
                && row.contains("project_id") && row["project_id"].is_string())
                projects.insert(QString::fromStdString(row["project_id"].get<std::string>()));
        }
    }
    // The closing slash ends the match at the whole user id, so an object of a user whose id
    // merely starts with the same text is not counted.
    const QString prefix = QString::fromLatin1(kBucket) + u'/' + user.id + u'/';
    const qint64 objects = std::count_if(
        m_objects.cbegin(), m_objects.cend(), [&](const auto &object) { return object.first.startsWith(prefix); });
    // Deletion is tested first because a user under deletion is also banned, and would otherwise
    // be shown as "blocked".
    const QString status = deleting ? QStringLiteral("deleting")
        : user.banned             ? QStringLiteral("blocked")
                                  : QStringLiteral("active");
    // Administrators, the caller's own account and accounts with an open change allow no action.
    // Block and unblock also depend on the present status, so at most one of them is true, while
    // delete is open to active and blocked accounts alike unless team ownership stops it.
    const bool changeable = !admin && !self && !pending;
    ordered_json review = { { "user_id", user.id.toStdString() }, { "email", user.email.toStdString() },
        { "account_status", status.toStdString() }, { "is_admin", admin },
        { "can_block", changeable && status == u"active" }, { "can_unblock", changeable && status == u"blocked" },
        { "can_delete", changeable && !teamOwnership },
        { "delete_block_reason", teamOwnership ? ordered_json("team_ownership") : ordered_json(nullptr) },
        { "owned_project_count", projects.size() }, { "owned_team_count", ownedTeams },
        { "owned_storage_object_count", objects }, { "affected_shared_project_count", sharedProjects },
        { "pending_request_id", pending ? ordered_json(pending->requestId.toStdString()) : ordered_json(nullptr) },
        { "pending_action", pending ? ordered_json(pending->action.toStdString()) : ordered_json(nullptr) } };
    return review;
}

DevCloudReply DevCloudServer::administrationProcedure(const DevCloudRequest &request, const QString &procedure)
{
    // An empty body stands for a call without arguments. Parsing does not throw here: bad JSON
    // gives a discarded value, which is not an object and is refused by the next test.
    const ordered_json arguments = request.body.isEmpty()
        ? ordered_json::object()
        : ordered_json::parse(request.body.toStdString(), nullptr, false);
    if (!arguments.is_object())
        return restError(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    Claims claims;
    // restCaller returns a reply only when it refuses the request; otherwise it has filled the
    // claims that the role and administrator tests below depend on.
    if (auto refused = restCaller(request, claims))
        return *refused;
    if (claims.role != u"authenticated" || claims.sub.isEmpty())
        return restError(401, "42501", QStringLiteral("permission denied for function %1").arg(procedure));
    if (!m_viewerAdmins.contains(claims.sub))
        return restError(403, "42501", QStringLiteral("admin_required"));
    AdminModel &model = adminModel();
    const auto answer = [](const ordered_json &body) {
        return DevCloudReply::json(200, QByteArray::fromStdString(body.dump()));
    };

    if (procedure == u"admin_review_zorvel_account") {
        const std::optional<QString> userId = adminTextArgument(arguments, "p_user_id");
        if (!userId || !isLowerUuid(*userId))
            return restError(400, "22023", QStringLiteral("invalid_input"));
        const auto user = m_users.find(*userId);
        if (user == m_users.end())
            return restError(400, "P0001", QStringLiteral("user_not_found"));
        return answer(accountReviewJson(user->second, claims.sub));
    }

    if (procedure == u"viewer_admin_list_app_invitations") {
        const std::optional<QString> query = adminTextArgument(arguments, "p_query");
        const auto offset = arguments.find("p_offset");
        const auto limit = arguments.find("p_limit");
        // The presence and type tests come before each get, because || stops at the first failure
        // and get on a wrong type would throw. The page size must lie between 1 and 100.
        if (!query || query->size() > 200 || offset == arguments.end() || !offset->is_number_integer()
            || offset->get<qint64>() < 0 || limit == arguments.end() || !limit->is_number_integer()
            || limit->get<qint64>() < 1 || limit->get<qint64>() > 100)
            return restError(400, "22023", QStringLiteral("invalid list parameters"));
        // Holds pointers to the stored invitations rather than copies. That works because nothing
        // is added to the vector until the answer has been built.
        std::vector<const AdminModel::AppInvitation *> found;
        for (auto it = model.invitations.crbegin(); it != model.invitations.crend(); ++it) {
            if (it->email.contains(*query, Qt::CaseInsensitive))
                found.push_back(&*it);
        }
        ordered_json items = ordered_json::array();
        const qint64 first = offset->get<qint64>();
        // The page is cut after filtering, and total counts the matches before the cut. With 5
        // matches, offset 3 and limit 10, the items are those at index 3 and 4 and total is 5; an
        // offset of 5 or more gives an empty page with the same total.
        for (qint64 i = first; i < qint64(found.size()) && i < first + limit->get<qint64>(); ++i)
            items.push_back(appInvitationJson(*found[size_t(i)]));
        return answer({ { "items", items }, { "total", found.size() } });
    }

    // viewer_admin_prepare_app_invitation
    const std::optional<QString> id = adminTextArgument(arguments, "p_invitation_id");
    const std::optional<QString> email = adminTextArgument(arguments, "p_recipient_email");
    const std::optional<QString> name = adminTextArgument(arguments, "p_recipient_name");
    const std::optional<QString> message = adminTextArgument(arguments, "p_personal_message");
    if (!id || !email || !name || !message || !isLowerUuid(*id) || *email != email->trimmed().toLower()
        || !isAppInvitationEmail(*email) || name->size() > 120
        || hasAdminControl(*name, false) || message->size() > 1000 || hasAdminControl(*message, true))
        return restError(400, "22023", QStringLiteral("invalid invitation"));
    // Only the id is compared, so a repeated call cannot change the address, name or message. It
    // gets the stored values with the present status, which makes a retry after a lost answer
    // harmless.
    for (const AdminModel::AppInvitation &stored : model.invitations) {
        if (stored.id == *id)
            return answer(appInvitationJson(stored));
    }
    AdminModel::AppInvitation invitation;
    invitation.id = *id;
    invitation.email = *email;
    invitation.name = *name;
    invitation.message = *message;
    invitation.createdAt = nowMicros();
    // Appending keeps the vector oldest first, which the backward walks in both listings rely on.
    // The status is still the default "ready" and sentAt is unset, so appInvitationEmail will
    // accept the invitation.
    model.invitations.push_back(invitation);
    return answer(appInvitationJson(invitation));
}

DevCloudReply DevCloudServer::appInvitationEmail(const DevCloudRequest &request)
{
    Claims claims;
    // restCaller has to run first because it fills the claims. Its own refusal is dropped in
    // favour of the short error body that the functions answer with.
    if (restCaller(request, claims) || claims.role != u"authenticated" || claims.sub.isEmpty())
        return adminFunctionAnswer(401, { { "error", "unauthorized" } });
    if (!m_viewerAdmins.contains(claims.sub))
        return adminFunctionAnswer(403, { { "error", "forbidden" } });
    const ordered_json body = ordered_json::parse(request.body.toStdString(), nullptr, false);
    // A body that failed to parse is not an object, so it ends up as a missing id and gets the
    // same 400 as a malformed one.
    const std::optional<QString> id
        = body.is_object() ? adminTextArgument(body, "invitation_id") : std::optional<QString>();
    if (!id || !isLowerUuid(*id))
        return adminFunctionAnswer(400, { { "error", "invalid_request" } });
    AdminModel &model = adminModel();
    const auto invitation = std::find_if(model.invitations.begin(), model.invitations.end(),
        [&](const AdminModel::AppInvitation &stored) { return stored.id == *id; });
    if (invitation == model.invitations.end())
        return adminFunctionAnswer(404, { { "error", "invalid_invitation" } });
    // Sending starts from "ready" or "failed" only. A second call for the same invitation finds
    // "sent" and gets 409, so the signal is not emitted twice for it.
    if (invitation->status != u"ready" && invitation->status != u"failed")
        return adminFunctionAnswer(409, { { "error", "invalid_invitation" }, { "reason", "already_sent" } });
    // Status and time are stored before the signal, so a directly connected slot that reads
    // appInvitations already sees the invitation as sent.
    invitation->status = QStringLiteral("sent");
    invitation->sentAt = nowMicros();
    Q_EMIT appInvitationSent(invitation->email, invitation->id);
    return adminFunctionAnswer(200, { { "invitation_id", invitation->id.toStdString() }, { "status", "sent" },
        { "sent_at", adminIso(*invitation->sentAt) } });
}

DevCloudReply DevCloudServer::accountAdminFunction(const DevCloudRequest &request)
{
    Claims claims;
    if (restCaller(request, claims) || claims.role != u"authenticated" || claims.sub.isEmpty())
        return adminFunctionAnswer(401, { { "error", "unauthorized" } });
    if (!m_viewerAdmins.contains(claims.sub))
        return adminFunctionAnswer(403, { { "error", "forbidden" } });
    const ordered_json body = ordered_json::parse(request.body.toStdString(), nullptr, false);
    if (!body.is_object())
        return adminFunctionAnswer(400, { { "error", "invalid_request" } });
    const std::optional<QString> requestId = adminTextArgument(body, "request_id");
    const std::optional<QString> action = adminTextArgument(body, "action");
    const std::optional<QString> userId = adminTextArgument(body, "user_id");
    const std::optional<QString> expectedEmail = adminTextArgument(body, "expected_email");
    // expected_email only has to be present here; it is compared with the account further down,
    // and only for a new request.
    if (!requestId || !isLowerUuid(*requestId) || !userId || !isLowerUuid(*userId) || !expectedEmail || !action
        || (*action != u"block" && *action != u"unblock" && *action != u"delete"))
        return adminFunctionAnswer(400, { { "error", "invalid_request" } });
    AdminModel &model = adminModel();
    // Pending and finished changes both answer 200, so the client has to tell them apart by the
    // status member.
    const auto reply = [](const AdminModel::AccountChange &change, const QString &status) {
        return adminFunctionAnswer(200, { { "request_id", change.requestId.toStdString() },
            { "action", change.action.toStdString() }, { "user_id", change.userId.toStdString() },
            { "status", status.toStdString() } });
    };
    // Completes the change: its effect on the account, once.
    const auto complete = [this, &model](AdminModel::AccountChange &change) {
        // The mark stays on the stored change, so later calls with this id go straight to the
        // final status and do not repeat the effect.
        change.complete = true;
        if (change.action == u"block") {
            setUserBlocked(change.userId, true);
        } else if (change.action == u"unblock") {
            setUserBlocked(change.userId, false);
        } else {
            // removeAccount leaves the change map alone. The reference to this change therefore
            // stays valid, and the finished deletion can still be reported after the user is gone.
            model.deleting.remove(change.userId);
            removeAccount(change.userId);
        }
    };
    const auto advance = [&](AdminModel::AccountChange &change) {
        if (change.complete)
            return reply(change, finalStatusOf(change.action));
        // The call that creates the change counts too. With a setting of 2, the first and second
        // calls answer "pending" and the third completes the change; with 0 the first one
        // completes it.
        if (change.pendingCallsLeft > 0) {
            --change.pendingCallsLeft;
            return reply(change, QStringLiteral("pending"));
        }
        complete(change);
        return reply(change, finalStatusOf(change.action));
    };

    // A known request is looked up before the user. After a finished deletion the user no longer
    // exists, and a repeated call must still answer "deleted" instead of "user_not_found". Using
    // the id for another action or user is a conflict.
    if (auto known = model.changes.find(*requestId); known != model.changes.end()) {
        if (known->second.action != *action || known->second.userId != *userId)
            return adminFunctionAnswer(409, { { "error", "request_conflict" } });
        return advance(known->second);
    }
    const auto target = m_users.find(*userId);
    if (target == m_users.end())
        return adminFunctionAnswer(404, { { "error", "user_not_found" } });
    // Tested on the server as well as shown in the review, so neither the caller's own account nor
    // another administrator's can be changed by calling the function directly.
    if (*userId == claims.sub || m_viewerAdmins.contains(*userId))
        return adminFunctionAnswer(403, { { "error", "protected_account" } });
    // The comparison is exact, upper and lower case included. It stops a change that was decided
    // on while the account still had another address.
    if (*expectedEmail != target->second.email)
        return adminFunctionAnswer(409, { { "error", "email_changed" } });
    // Keeps to one open change per user. A repeat of the same request has already been answered
    // above, so a match here belongs to a different request id.
    for (const auto &[id, change] : model.changes) {
        if (change.userId == *userId && !change.complete)
            return adminFunctionAnswer(409, { { "error", "request_conflict" } });
    }
    if (*action == u"delete") {
        // Computed afresh, since the teams may have changed after the administrator saw the
        // review.
        const ordered_json review = accountReviewJson(target->second, claims.sub);
        if (review["delete_block_reason"] == "team_ownership")
            return adminFunctionAnswer(409, { { "error", "team_ownership" } });
    }
    AdminModel::AccountChange change;
    change.requestId = *requestId;
    change.action = *action;
    change.userId = *userId;
    // The change takes its own copy of the setting and counts that down, so several open changes
    // do not use up each other's calls.
    change.pendingCallsLeft = model.pendingCalls;
    // A block or a deletion restricts the account at once, before it completes.
    if (*action == u"block") {
        setUserBlocked(*userId, true);
    } else if (*action == u"delete") {
        setUserBlocked(*userId, true);
        // Makes the review show "deleting" while the change is pending; complete takes the user
        // out again. An unblock has no such early effect, and the user stays blocked until it
        // completes.
        model.deleting.insert(*userId);
    }
    // The assignment yields the entry in the map, so advance counts down and completes the stored
    // change and not the local copy, which is lost on return.
    return advance(model.changes[*requestId] = change);
}

void DevCloudServer::removeAccount(const QString &userId)
{
    // Sessions are marked and not erased, so a refresh token of the removed user still finds its
    // session and is refused as revoked.
    for (auto &[id, session] : m_sessions) {
        if (session.userId == userId)
            session.revoked = true;
    }
    // userId is still needed after this line, so it must not refer to text inside the erased user.
    // The caller passes the id held by the stored change.
    m_users.erase(userId);
    m_viewerAdmins.remove(userId);

    // Its projects: every row of it, in the tables and the catalogs.
    const std::string id = userId.toStdString();
    // A row without a text user_id belongs to nobody in this sense and is kept, so shared rows
    // survive the deletion.
    const auto ownRow = [&id](const ordered_json &row) {
        return row.is_object() && row.contains("user_id") && row["user_id"].is_string()
            && row["user_id"].get<std::string>() == id;
    };
    for (auto &[table, rows] : m_tables)
        rows.erase(std::remove_if(rows.begin(), rows.end(), ownRow), rows.end());
    for (auto &[procedure, reply] : m_catalogs) {
        // Only a list can be filtered by row; a catalog reply of another shape stays as it is.
        if (!reply.is_array())
            continue;
        ordered_json kept = ordered_json::array();
        for (const ordered_json &row : reply) {
            if (!ownRow(row))
                kept.push_back(row);
        }
        reply = std::move(kept);
    }
    // The keys begin with the user id and a slash. erase returns the following element, so the
    // loop must not step forward again after a removal.
    for (auto it = m_captureMoves.begin(); it != m_captureMoves.end();)
        it = it->first.startsWith(userId + u'/') ? m_captureMoves.erase(it) : std::next(it);

    // Its stored objects.
    const QString prefix = QString::fromLatin1(kBucket) + u'/' + userId + u'/';
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        if (!it->first.startsWith(prefix)) {
            ++it;
            continue;
        }
        // The file goes first because its path is kept only in the entry erased next. The result
        // is ignored, so a file that has already disappeared does not stop the clean-up.
        QFile::remove(it->second.file);
        it = m_objects.erase(it);
    }

    if (!m_teams)
        return;
    DevCloudTeamModel &teams = *m_teams;
    // The teams it owns (none has another active member, or the deletion was refused) go whole.
    QSet<QString> ownedTeams;
    // Ownership is recorded only in the member rows, so the team ids have to be collected before
    // those rows are erased below.
    for (const DevCloudTeamModel::Member &member : teams.members) {
        if (member.userId == userId && member.role == u"owner")
            ownedTeams.insert(member.teamId);
    }
    // Serves each kind of row that has a teamId. The teams themselves carry the id under another
    // name and need their own test.
    const auto inOwnedTeam = [&ownedTeams](const auto &row) { return ownedTeams.contains(row.teamId); };
    std::erase_if(teams.teams, [&ownedTeams](const DevCloudTeamModel::Team &team) { return ownedTeams.contains(team.id); });
    std::erase_if(teams.invitations, inOwnedTeam);
    std::erase_if(teams.audit, inOwnedTeam);
    // Its memberships and grants, and its projects in every team they were shared with.
    std::erase_if(teams.members, [&](const DevCloudTeamModel::Member &member) {
        return inOwnedTeam(member) || member.userId == userId;
    });
    std::erase_if(teams.projects, [&](const DevCloudTeamModel::Project &project) {
        return inOwnedTeam(project) || project.ownerId == userId;
    });
    // Covers both directions: grants the user received, and grants to others on projects the user
    // owned, which would otherwise point at projects that no longer exist.
    std::erase_if(teams.grants, [&](const DevCloudTeamModel::Grant &grant) {
        return inOwnedTeam(grant) || grant.userId == userId || grant.ownerId == userId;
    });
    // The invitations left belong to teams of other owners. They stay valid and lose only the
    // removed user's projects, even if that empties their project list.
    for (DevCloudTeamModel::Invitation &invitation : teams.invitations) {
        std::erase_if(invitation.projects,
            [&userId](const DevCloudTeamModel::InvitedProject &project) { return project.ownerId == userId; });
    }
}
