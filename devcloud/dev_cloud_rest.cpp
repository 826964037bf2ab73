// The gateway and the table and procedure interface of the loopback back end. A row belongs to the
// caller unless its "user_id" is a text naming another user: seeded rows without one (malformed
// rows of a test) reach every signed-in caller.

#include "devcloud/dev_cloud_server.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <map>
#include <set>

using nlohmann::ordered_json;

namespace {

// One item of an "order" parameter. The place of nulls is kept apart from the direction, because
// sorting downwards does not move them by itself.
struct OrderTerm
{
    std::string column;
    bool descending = false;
    bool nullsFirst = false;
};

// ASCII letters, digits and underscores only, with no digit first. Table and column names pass
// through here, so a dot, a space or a slash makes a name invalid.
bool isIdentifier(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(text).hasMatch();
}

// Reads "created_at.desc.nullslast,id" as two terms. One bad item makes the whole text invalid,
// and so does an empty text, which splits into a single empty name.
std::optional<std::vector<OrderTerm>> parseOrder(const QString &text)
{
    std::vector<OrderTerm> terms;
    for (const QString &item : text.split(u',')) {
        const QStringList parts = item.split(u'.');
        if (parts.isEmpty() || !isIdentifier(parts.first()) || parts.size() > 3)
            return std::nullopt;
        OrderTerm term { parts.first().toStdString() };
        bool nullsGiven = false;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString &word = parts[i];
            // The direction is accepted only directly after the column, so "id.nullsfirst.asc"
            // ends in the failing branch. The null placement may take either place, but only once.
            if (i == 1 && (word == u"asc" || word == u"desc")) {
                term.descending = word == u"desc";
            } else if (!nullsGiven && (word == u"nullsfirst" || word == u"nullslast")) {
                term.nullsFirst = word == u"nullsfirst";
                nullsGiven = true;
            } else {
                return std::nullopt;
            }
        }
        if (!nullsGiven)
            term.nullsFirst = term.descending; // PostgreSQL's default
        terms.push_back(term);
    }
    return terms;
}

// toLongLong() takes a leading plus sign, hence the extra test. Empty text, other letters and
// numbers too large for 64 bits fail through `ok`.
std::optional<qint64> parseCount(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0 || text.startsWith(u'+'))
        return std::nullopt;
    return value;
}

// -1, 0 or 1 for non-null values; values of different kinds order by kind.
int compareValues(const ordered_json &a, const ordered_json &b)
{
    // Numbers are compared before the kinds are, so that 2 and 2.0 are equal even though the JSON
    // library stores them as different types.
    if (a.is_number() && b.is_number()) {
        const double x = a.get<double>();
        const double y = b.get<double>();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.type() != b.type())
        return int(a.type()) < int(b.type()) ? -1 : 1;
    if (a.is_string()) {
        // Compares bytes, so "B" comes before "a"; UTC times in one ISO format sort by time this
        // way.
        const int c = a.get_ref<const std::string &>().compare(b.get_ref<const std::string &>());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.is_boolean())
        return int(a.get<bool>()) - int(b.get<bool>());
    // Arrays and objects have no natural order here; comparing their serialized text still gives
    // the sort a consistent one.
    const std::string x = a.dump();
    const std::string y = b.dump();
    return x < y ? -1 : x > y ? 1 : 0;
}

// The columns of the back end's tables. A table a test adds has the columns its rows carry.
std::set<std::string> columnsOf(const QString &table, const std::vector<ordered_json> &rows)
{
    // A fixed list lets a query on an empty table still tell a real column from an unknown one. It
    // has to grow with the rows that writeProcedure() stores, or reading a new column fails.
    static const std::map<QString, std::set<std::string>> schema = {
        { QStringLiteral("zorvel_project_backups"),
            { "id", "user_id", "project_id", "project_name", "storage_path", "revision_key", "sha256", "byte_length",
                "project_updated_at", "created_at" } },
        { QStringLiteral("zorvel_cloud_archive_items"),
            { "user_id", "project_id", "item_type", "item_id", "archived_at" } },
        { QStringLiteral("zorvel_project_heads"),
            { "user_id", "project_id", "backup_id", "revision_key", "generation", "updated_at", "writer_device_id" } },
    };
    if (const auto known = schema.find(table); known != schema.end())
        return known->second;
    // Collects the keys of all rows, so a column counts as known when a single row has it. With no
    // rows, every named column is refused.
    std::set<std::string> columns;
    for (const ordered_json &row : rows) {
        if (row.is_object()) {
            for (const auto &item : row.items())
                columns.insert(item.key());
        }
    }
    return columns;
}

} // namespace

// An empty result lets the request through. This looks only at the API key; who the caller is gets
// decided later from the token.
std::optional<DevCloudReply> DevCloudServer::gatewayCheck(const DevCloudRequest &request) const
{
    QByteArray key = request.header("apikey");
    // The query is used only when the header is absent. A header that is present but empty is not
    // replaced by it and counts as no key.
    if (!request.hasHeader("apikey"))
        key = QUrlQuery(request.query).queryItemValue(QStringLiteral("apikey")).toLatin1();
    if (key.isEmpty()) {
        return DevCloudReply::json(401,
            R"({"message":"No API key found in request","hint":"No `apikey` request header or url param was found."})");
    }
    if (QString::fromLatin1(key) != m_anonKey) {
        return DevCloudReply::json(401,
            R"({"message":"Invalid API key","hint":"Double check your Supabase `anon` or `service_role` API key."})");
    }
    return std::nullopt;
}

// Chooses the service by the start of the path and cuts the prefix off. Most services get the rest
// with its leading slash, so "/auth/v1/token" becomes "/token"; functions get the bare name
// because 14 also skips the slash, and updates get the whole request.
DevCloudReply DevCloudServer::route(const DevCloudRequest &request)
{
    const QString &path = request.path;
    if (path == u"/account-confirmed") {
        DevCloudReply reply;
        reply.setHeader("Content-Type", "text/html; charset=utf-8");
        reply.body = QStringLiteral("<!doctype html><html lang=\"sl\"><meta charset=\"utf-8\"><title>Zorvel</title>"
                                    "<p>E-poštni naslov je potrjen. Vrni se v Zorvel Viewer in se prijavi.</p></html>")
                         .toUtf8();
        return reply;
    }
    if (path.startsWith(u"/auth/v1/")) {
        const QString rest = path.mid(8);
        // The one auth path that is passed on without the API key check.
        if (rest != u"/verify") {
            if (auto refused = gatewayCheck(request))
                return *refused;
        }
        return routeAuth(request, rest);
    }
    if (path.startsWith(u"/rest/v1/")) {
        if (auto refused = gatewayCheck(request))
            return *refused;
        return routeRest(request, path.mid(8));
    }
    if (path.startsWith(u"/storage/v1/"))
        return routeStorage(request, path.mid(11));
    if (path.startsWith(u"/updates/") || path.startsWith(u"/downloads/"))
        return routeUpdates(request);
    if (path.startsWith(u"/functions/v1/"))
        return routeFunction(request, path.mid(14));
    return DevCloudReply::json(404, R"({"message":"no Route matched with those values"})");
}

// Builds the four-member error body of PostgREST. The code is repeated in the Proxy-Status header,
// for example "PostgREST; error=42501", so both always agree.
DevCloudReply DevCloudServer::restError(int status, const char *code, const QString &message,
    const ordered_json &details, const ordered_json &hint) const
{
    const ordered_json body
        = { { "code", code }, { "details", details }, { "hint", hint }, { "message", message.toStdString() } };
    DevCloudReply reply = DevCloudReply::json(status, QByteArray::fromStdString(body.dump()));
    reply.setHeader("Proxy-Status", QByteArray("PostgREST; error=") + code);
    return reply;
}

// The common start of procedures that need a signed-in user. `arguments` and `claims` may be used
// only when the result is empty; otherwise the result is the finished refusal.
std::optional<DevCloudReply> DevCloudServer::signedInProcedureCall(
    const DevCloudRequest &request, const QString &procedure, ordered_json &arguments, Claims &claims) const
{
    // With exceptions switched off, broken JSON parses to a discarded value, which is no object,
    // so the check below catches it together with arrays and plain values. An empty body means a
    // call without arguments.
    arguments = request.body.isEmpty() ? ordered_json::object()
                                       : ordered_json::parse(request.body.toStdString(), nullptr, false);
    if (!arguments.is_object())
        return restError(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    if (auto refused = restCaller(request, claims))
        return refused;
    if (claims.role != u"authenticated" || claims.sub.isEmpty())
        return restError(401, "42501", QStringLiteral("permission denied for function %1").arg(procedure));
    return std::nullopt;
}

DevCloudReply DevCloudServer::jsonOk(const ordered_json &reply)
{
    return DevCloudReply::json(200, QByteArray::fromStdString(reply.dump()));
}

// Finds the request's token, fills `claims` from it and returns nothing when it is valid,
// otherwise the 401 to send.
std::optional<DevCloudReply> DevCloudServer::restCaller(const DevCloudRequest &request, Claims &claims) const
{
    bool wellFormed = false;
    QString token = bearerOf(request, wellFormed);
    // Without an Authorization header the API key itself serves as the token. A header that is not
    // in bearer form is checked whole, so it is judged as a token instead of being passed over.
    if (!request.hasHeader("Authorization"))
        token = QString::fromLatin1(request.header("apikey"));
    else if (!wellFormed)
        token = QString::fromLatin1(request.header("Authorization"));
    DevCloudReply reply;
    switch (checkToken(token, claims)) {
    case TokenCheck::valid:
        return std::nullopt;
    case TokenCheck::malformed:
        // The parts are the dots plus one: "abc" is reported as 1 part and "a.b" as 2.
        reply = restError(401, "PGRST301",
            QStringLiteral("Expected 3 parts in JWT; got %1").arg(token.count(u'.') + 1));
        break;
    case TokenCheck::badSignature:
        reply = restError(401, "PGRST301", QStringLiteral("JWSError JWSInvalidSignature"));
        break;
    // Expiry has its own code, PGRST303, so a client can tell a session to refresh from a token
    // that was never good.
    case TokenCheck::expired:
        reply = restError(401, "PGRST303", QStringLiteral("JWT expired"));
        break;
    }
    // Only the three refusals get here, as a valid token returned from inside the switch.
    reply.setHeader("WWW-Authenticate", R"(Bearer error="invalid_token", error_description="JWT rejected")");
    return reply;
}

// The token is checked before anything else, so a bad one gets 401 even for an unknown table or
// procedure.
DevCloudReply DevCloudServer::routeRest(const DevCloudRequest &request, const QString &rest)
{
    Claims claims;
    if (auto refused = restCaller(request, claims))
        return *refused;
    // Reading and writing name the schema in different headers; a missing header means "public".
    const QByteArray profile = request.header(request.method == "GET" ? "Accept-Profile" : "Content-Profile");
    if (!profile.isEmpty() && profile != "public")
        return restError(406, "PGRST106", QStringLiteral("The schema must be one of the following: public"));
    if (rest.startsWith(u"/rpc/") && request.method == "POST")
        return procedureCall(request, rest.mid(5));
    // A GET of "/rpc/name" does not pass as a table, because the slash left in "rpc/name" is no
    // part of an identifier, and it ends as 405 below.
    if (request.method == "GET" && isIdentifier(rest.mid(1)))
        return tableRead(request, rest.mid(1));
    return restError(405, "PGRST117", QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(request.method)));
}

// Works in fixed stages: parse the whole query, check the columns, pick the caller's rows, sort
// them, then cut out a page. The count in the answer is taken between sorting and cutting, so it
// covers the filters but not the page.
DevCloudReply DevCloudServer::tableRead(const DevCloudRequest &request, const QString &table)
{
    const auto stored = m_tables.find(table);
    if (stored == m_tables.end()) {
        return restError(404, "PGRST205",
            QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(table));
    }
    Claims claims;
    // Called for the claims alone; routeRest() has already refused a request whose token is not
    // valid.
    restCaller(request, claims);
    QStringList columns;
    std::vector<OrderTerm> order;
    qint64 offset = 0;
    qint64 limit = kMaxRows;
    std::vector<std::pair<std::string, std::string>> equals;
    const QUrlQuery query(request.query);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == u"select") {
            const QStringList items = value.split(u',');
            for (const QString &item : items) {
                if (item != u"*" && !isIdentifier(item)) {
                    return restError(400, "PGRST100",
                        QStringLiteral("\"failed to parse select parameter (%1)\" (line 1, column 1)").arg(value),
                        "unexpected character");
                }
                if (item != u"*")
                    columns.append(item);
            }
            // An empty column list means the whole row, so a star anywhere in the list, as in
            // "id,*", wins over the single names.
            if (items.contains(QStringLiteral("*")))
                columns.clear();
        } else if (name == u"order") {
            const auto parsed = parseOrder(value);
            if (!parsed) {
                return restError(400, "PGRST100",
                    QStringLiteral("\"failed to parse order (%1)\" (line 1, column 1)").arg(value),
                    "unexpected \"" + value.left(1).toStdString() + "\" expecting \"asc\", \"desc\", \"nullsfirst\" or \"nullslast\"");
            }
            // A repeated order, offset or limit replaces the earlier one, while repeated filters
            // add up.
            order = *parsed;
        } else if (name == u"offset" || name == u"limit") {
            const auto parsed = parseCount(value);
            if (!parsed) {
                return restError(400, "PGRST100",
                    QStringLiteral("\"failed to parse %1 parameter (%2)\"").arg(name, value));
            }
            (name == u"offset" ? offset : limit) = *parsed;
        } else if (isIdentifier(name) && value.startsWith(QStringLiteral("eq."))) {
            // "project_id=eq.p1" becomes the pair project_id and p1. The reserved names are tested
            // first, so a column called "limit" or "order" cannot be filtered on.
            equals.emplace_back(name.toStdString(), value.mid(3).toStdString());
        } else if (name != u"apikey") {
            // The API key may arrive in the query, where gatewayCheck() reads it, so it must not
            // be taken for a broken filter.
            return restError(400, "PGRST100", QStringLiteral("\"failed to parse filter (%1)\"").arg(value));
        }
    }

    // The query runs only after it parsed: a column the table lacks fails it as PostgreSQL does.
    const std::set<std::string> known = columnsOf(table, stored->second);
    // Gathers the names from the selection, the filters and the order, in that sequence; the first
    // one the table lacks is the one reported.
    std::vector<std::string> named;
    for (const QString &column : columns)
        named.push_back(column.toStdString());
    for (const auto &[column, wanted] : equals)
        named.push_back(column);
    for (const OrderTerm &term : order)
        named.push_back(term.column);
    for (const std::string &column : named) {
        if (!known.contains(column)) {
            return restError(400, "42703",
                QStringLiteral("column %1.%2 does not exist").arg(table, QString::fromStdString(column)));
        }
    }

    // Without a signed-in user the list stays empty and the answer is a success with no rows, not
    // an error.
    std::vector<ordered_json> visible;
    if (claims.role == u"authenticated" && !claims.sub.isEmpty()) {
        const std::string sub = claims.sub.toStdString();
        for (const ordered_json &row : stored->second) {
            // Only a text naming somebody else hides a row; a missing, null or numeric "user_id"
            // does not.
            const bool foreign = row.is_object() && row.contains("user_id") && row["user_id"].is_string()
                && row["user_id"].get<std::string>() != sub;
            if (foreign)
                continue;
            bool kept = true;
            for (const auto &[column, wanted] : equals) {
                // Values are compared as text: the number 5 matches "eq.5" and a boolean matches
                // "eq.true". A row without the column, or one that is no object, fails the filter
                // instead of matching an empty text.
                const auto found = row.is_object() ? row.find(column) : row.end();
                const std::string have = found == row.end() ? std::string()
                    : found->is_string()                    ? found->get<std::string>()
                                                            : found->dump();
                kept = kept && found != row.end() && have == wanted;
            }
            if (kept)
                visible.push_back(row);
        }
    }
    // The stable sort leaves rows that are equal in every term in table order, so successive pages
    // of the same query fit together.
    std::stable_sort(visible.begin(), visible.end(), [&order](const ordered_json &a, const ordered_json &b) {
        for (const OrderTerm &term : order) {
            const auto fieldOf = [&term](const ordered_json &row) {
                // A missing column sorts like a null one.
                return row.is_object() && row.contains(term.column) ? row[term.column] : ordered_json();
            };
            const ordered_json x = fieldOf(a);
            const ordered_json y = fieldOf(b);
            // Exactly one side is null here. If it is x, x goes first only when nulls do; if it is
            // y, x goes first only when they do not. The direction of the term plays no part.
            if (x.is_null() != y.is_null())
                return x.is_null() == term.nullsFirst;
            if (x.is_null())
                continue;
            const int c = compareValues(x, y);
            // The first term that differs decides. Equal values fall through to the next term, and
            // if none differs neither row comes first, as the sort requires.
            if (c != 0)
                return term.descending ? c > 0 : c < 0;
        }
        return false;
    });

    const qint64 total = qint64(visible.size());
    const bool counted = request.header("Prefer").contains("count=exact");
    // With 5 rows an offset of 6 is refused, while 5 gives an empty page. An empty result refuses
    // no offset, and neither does a request that did not ask for a count.
    if (counted && offset > total && total > 0) {
        return restError(416, "PGRST103", QStringLiteral("Requested range not satisfiable"),
            "An offset of " + std::to_string(offset) + " was requested, but there are only " + std::to_string(total)
                + " rows.");
    }
    ordered_json page = ordered_json::array();
    // A larger limit is cut down to kMaxRows without an error; a limit of 0 gives an empty page.
    const qint64 take = std::min<qint64>(limit, kMaxRows);
    for (qint64 i = offset; i < total && qint64(page.size()) < take; ++i) {
        // A row that is no object has no columns to pick from and is passed on whole.
        if (columns.isEmpty() || !visible[i].is_object()) {
            page.push_back(visible[i]);
            continue;
        }
        ordered_json projected = ordered_json::object();
        for (const QString &column : columns) {
            const std::string key = column.toStdString();
            // A column the row lacks is written as null, so every projected row has the same keys,
            // in the order they were selected.
            projected[key] = visible[i].contains(key) ? visible[i][key] : ordered_json();
        }
        page.push_back(projected);
    }
    const QByteArray totalText = counted ? QByteArray::number(total) : QByteArray("*");
    const QByteArray range = page.empty()
        ? "*/" + totalText
        : QByteArray::number(offset) + '-' + QByteArray::number(offset + qint64(page.size()) - 1) + '/' + totalText;
    // 206 tells a client that asked for the count that more rows exist than this page holds.
    // Without the count the status is 200 even if the page was cut.
    DevCloudReply reply = DevCloudReply::json(
        counted && qint64(page.size()) < total ? 206 : 200, QByteArray::fromStdString(page.dump()));
    reply.setHeader("Content-Range", range);
    return reply;
}

// Tries the modelled procedures first and the replies in m_catalogs last. For most modelled names
// an entry in m_catalogs switches the model off, so the order of these branches decides which
// answer a call gets.
DevCloudReply DevCloudServer::procedureCall(const DevCloudRequest &request, const QString &procedure)
{
    // The function is looked up by its name and argument names before it runs.
    const ordered_json called = request.body.isEmpty()
        ? ordered_json::object()
        : ordered_json::parse(request.body.toStdString(), nullptr, false);
    if (!called.is_object())
        return restError(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    if (auto refused = signatureCheck(procedure, called))
        return *refused;
    if (procedure == u"is_zorvel_viewer_admin" || procedure == u"list_zorvel_viewer_users")
        return adminProcedure(request, procedure);
    // A canned reply set for an administration procedure wins over the model.
    if ((procedure == u"viewer_admin_list_app_invitations" || procedure == u"viewer_admin_prepare_app_invitation"
            || procedure == u"admin_review_zorvel_account")
        && !m_catalogs.contains(procedure) && !m_missingProcedures.contains(procedure))
        return administrationProcedure(request, procedure);
    // A canned reply set for a team procedure wins over the team model.
    if (procedure.startsWith(u"viewer_team_") && !m_catalogs.contains(procedure)
        && !m_missingProcedures.contains(procedure))
        return teamProcedure(request, procedure);
    // These three names must match the ones pictureProcedure() tells apart, as it treats any name
    // it does not compare as the clearing one.
    const bool pictureWrite = procedure == u"publish_zorvel_viewer_preview"
        || procedure == u"set_zorvel_viewer_card_image" || procedure == u"clear_zorvel_viewer_card_image";
    // A canned reply set for the procedure wins over its stand-in.
    if (pictureWrite && !m_missingProcedures.contains(procedure) && !m_catalogs.contains(procedure)) {
        const ordered_json arguments = ordered_json::parse(request.body.toStdString(), nullptr, false);
        if (!arguments.is_object())
            return restError(400, "PGRST102", QStringLiteral("Empty or invalid json"));
        // No token work is done here, because pictureProcedure() reads the claims and refuses a
        // caller who is not signed in.
        return pictureProcedure(request, procedure, arguments);
    }
    // The writing procedures run for real unless a test gave a canned answer.
    if ((procedure == u"publish_zorvel_viewer_revision" || procedure == u"set_zorvel_viewer_archive_item"
            || procedure == u"publish_zorvel_viewer_capture_move")
        && !m_catalogs.contains(procedure)) {
        // Filled by signedInProcedureCall(), which parses the body again and checks the token;
        // both are valid only after it returned nothing.
        ordered_json arguments;
        Claims claims;
        if (auto refused = signedInProcedureCall(request, procedure, arguments, claims))
            return *refused;
        if (procedure == u"publish_zorvel_viewer_capture_move")
            return captureMove(arguments, claims.sub);
        // writeProcedure() knows the two names that are left, so it answers here; an empty result
        // would carry on to the canned replies.
        if (std::optional<DevCloudReply> reply = writeProcedure(request, procedure, arguments, claims.sub))
            return *std::move(reply);
    }
    // Besides canned replies this finds the preview and card image lists that the picture
    // procedures keep. A name in m_missingProcedures counts as absent even when a reply is stored
    // for it.
    const auto catalog = m_catalogs.find(procedure);
    if (catalog == m_catalogs.end() || m_missingProcedures.contains(procedure))
        return functionNotFound(procedure, called);
    const ordered_json arguments = request.body.isEmpty()
        ? ordered_json::object()
        : ordered_json::parse(request.body.toStdString(), nullptr, false);
    if (!arguments.is_object())
        return restError(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    Claims claims;
    restCaller(request, claims);
    if (claims.role != u"authenticated" || claims.sub.isEmpty())
        return restError(401, "42501", QStringLiteral("permission denied for function %1").arg(procedure));
    // A reply that is no list goes out exactly as stored, whoever the signed-in caller is; rows
    // are sorted out by owner only in lists.
    if (!catalog->second.is_array())
        return DevCloudReply::json(200, QByteArray::fromStdString(catalog->second.dump()));
    ordered_json rows = ordered_json::array();
    const std::string sub = claims.sub.toStdString();
    for (const ordered_json &row : catalog->second) {
        // The same ownership rule as in tableRead(), so a row without a "user_id" text reaches
        // every signed-in caller.
        const bool foreign = row.is_object() && row.contains("user_id") && row["user_id"].is_string()
            && row["user_id"].get<std::string>() != sub;
        // Only kept rows count towards the cap, so other users' rows ahead in the list do not use
        // up the caller's share.
        if (!foreign && rows.size() < size_t(kMaxRows))
            rows.push_back(row);
    }
    return DevCloudReply::json(200, QByteArray::fromStdString(rows.dump()));
}
