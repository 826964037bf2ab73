// Canned procedure answers, the administrator procedures and the edge functions of the loopback
// back end.

#include "devcloud/dev_cloud_server.h"

#include <QDateTime>

#include <algorithm>

using nlohmann::ordered_json;

// The new reply replaces any earlier one under the same name, and the name leaves
// m_missingProcedures in the same step, so a procedure cannot stay listed there once it has an
// answer.
void DevCloudServer::setProcedureReply(const QString &procedure, const ordered_json &reply)
{
    m_catalogs[procedure] = reply;
    m_missingProcedures.remove(procedure);
}

// adminProcedure looks the caller up in this set on every call, so a change counts from the user's
// next request, without a new token.
void DevCloudServer::setViewerAdmin(const QString &userId, bool admin)
{
    if (admin)
        m_viewerAdmins.insert(userId);
    else
        m_viewerAdmins.remove(userId);
}

// A reply set here wins over the handlers built into routeFunction, which are tried only when
// m_functions has no entry for the name.
void DevCloudServer::setFunctionReply(const QString &name, int status, const ordered_json &body)
{
    m_functions[name] = { status, body };
}

DevCloudReply DevCloudServer::adminProcedure(const DevCloudRequest &request, const QString &procedure)
{
    ordered_json arguments;
    Claims claims;
    // A returned reply is the refusal and goes out unchanged; arguments and claims are read only
    // once this has passed.
    if (auto refused = signedInProcedureCall(request, procedure, arguments, claims))
        return *refused;
    const bool admin = m_viewerAdmins.contains(claims.sub);
    // Answered ahead of the admin check, so that a signed-in user who is no admin gets is_admin
    // false here instead of a 403.
    if (procedure == u"is_zorvel_viewer_admin")
        return jsonOk({ { "is_admin", admin } });
    if (!admin)
        return restError(403, "42501", QStringLiteral("zorvel_admin_required"));
    const auto query = arguments.find("p_query");
    const auto offset = arguments.find("p_offset");
    const auto limit = arguments.find("p_limit");
    // The order of the tests matters: each iterator is compared with end() and its type checked
    // before get() reads it. A limit of 100 passes and 101 is refused; an empty query passes and
    // matches every user.
    const bool valid = query != arguments.end() && query->is_string() && offset != arguments.end()
        && offset->is_number_integer() && offset->get<qint64>() >= 0 && limit != arguments.end()
        && limit->is_number_integer() && limit->get<qint64>() >= 1 && limit->get<qint64>() <= 100
        && QString::fromStdString(query->get<std::string>()).size() <= 200;
    if (!valid)
        return restError(400, "22023", QStringLiteral("invalid user list parameters"));
    const QString needle = QString::fromStdString(query->get<std::string>()).toLower();
    // These point into m_users itself, so no user may be removed while the page is being built.
    std::vector<const User *> found;
    for (const auto &[id, user] : m_users) {
        if (user.email.contains(needle, Qt::CaseInsensitive))
            found.push_back(&user);
    }
    // Pages are cut by position, so the order has to be the same from one call to the next.
    std::sort(found.begin(), found.end(), [](const User *a, const User *b) { return a->email < b->email; });
    ordered_json items = ordered_json::array();
    const qint64 first = offset->get<qint64>();
    // With 25 matches, offset 20 and limit 10 give the five items 20 to 24; offset 30 gives an
    // empty array, not an error.
    for (qint64 i = first; i < qint64(found.size()) && i < first + limit->get<qint64>(); ++i) {
        const User &user = *found[size_t(i)];
        ordered_json item = accountReviewJson(user, claims.sub);
        item["created_at"]
            = QDateTime::fromSecsSinceEpoch(user.createdAt, Qt::UTC).toString(Qt::ISODate).toStdString();
        // Zero stands for no sign-in yet and is sent as null, not as a date in 1970.
        item["last_sign_in_at"] = user.lastSignInAt
            ? ordered_json(QDateTime::fromSecsSinceEpoch(user.lastSignInAt, Qt::UTC).toString(Qt::ISODate).toStdString())
            : ordered_json(nullptr);
        items.push_back(std::move(item));
    }
    // The total counts the matches before paging, so a client can tell how many pages there are.
    return jsonOk({ { "items", items }, { "total", found.size() } });
}

DevCloudReply DevCloudServer::routeFunction(const DevCloudRequest &request, const QString &name)
{
    // The platform refuses a bearer it cannot verify before any function runs.
    if (request.hasHeader("Authorization")) {
        bool wellFormed = false;
        const QString token = bearerOf(request, wellFormed);
        Claims claims;
        if (!wellFormed || checkToken(token, claims) != TokenCheck::valid)
            return DevCloudReply::json(401, R"({"code":401,"message":"Invalid JWT"})");
    }
    // The one lookup decides all that follows: a stored reply first, then the built-in handlers by
    // name, then the 404.
    const auto found = m_functions.find(name);
    if (found == m_functions.end() && name == u"zorvel-team-invitation-email")
        return teamInvitationEmail(request);
    if (found == m_functions.end() && name == u"zorvel-viewer-invitation-email")
        return appInvitationEmail(request);
    if (found == m_functions.end() && name == u"zorvel-account-admin")
        return accountAdminFunction(request);
    if (found == m_functions.end()) {
        DevCloudReply reply
            = DevCloudReply::json(404, R"({"code":"NOT_FOUND","message":"Requested function was not found"})");
        reply.setHeader("sb-error-code", "NOT_FOUND");
        return reply;
    }
    return DevCloudReply::json(found->second.first, QByteArray::fromStdString(found->second.second.dump()));
}
