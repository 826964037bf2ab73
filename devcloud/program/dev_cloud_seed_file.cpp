/*
 * Fills a development server from one JSON text: the whole file is parsed first, then users, table
 * rows, catalogs, faults and teams go to the server in that order. A check that fails ends the
 * seeding with an error text, while what was added before it stays in the server, so the caller
 * should give up then, as the program does. A missing section adds nothing.
 */
#include "devcloud/program/dev_cloud_seed_file.h"

#include "devcloud/dev_cloud_server.h"

#include <QFile>

#include <algorithm>

using nlohmann::ordered_json;

namespace {

QString text(const ordered_json &object, const char *key)
{
    // A missing key and a value that is no string both give an empty text.
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

} // namespace

QString seedDevCloudFromFile(DevCloudServer &server, const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(file);
    // With exceptions off, malformed text gives a discarded value, which is no object, so the next
    // check refuses it too.
    const ordered_json seed = ordered_json::parse(in.readAll().toStdString(), nullptr, false);
    if (!seed.is_object())
        return QStringLiteral("%1 is no JSON object").arg(file);

    for (const ordered_json &user : seed.value("users", ordered_json::array())) {
        if (!user.is_object())
            return QStringLiteral("a user is no object");
        server.addUser(text(user, "email"), text(user, "password"), true, text(user, "id"));
    }
    // Held in a variable because items() only refers to its object and must not outlive it.
    const ordered_json tables = seed.value("tables", ordered_json::object());
    for (const auto &[table, rows] : tables.items()) {
        if (!rows.is_array())
            return QStringLiteral("the rows of %1 are no list").arg(QString::fromStdString(table));
        server.addRows(QString::fromStdString(table), rows);
    }
    const ordered_json catalogs = seed.value("catalogs", ordered_json::object());
    for (const auto &[procedure, rows] : catalogs.items())
        server.setCatalog(QString::fromStdString(procedure), rows);
    for (const ordered_json &fault : seed.value("faults", ordered_json::array())) {
        if (!fault.is_object())
            return QStringLiteral("a fault is no object");
        // {"route", "delayMs"}: every request to the route is answered after so many milliseconds.
        if (const auto delay = fault.find("delayMs"); delay != fault.end() && delay->is_number_integer()) {
            DevCloudFault held = DevCloudFault::of(DevCloudFault::Kind::delay);
            // A negative delay counts as none: -5 becomes 0.
            held.delayMs = std::max(0, delay->get<int>());
            server.addFault(text(fault, "route"), held.forever());
            continue;
        }
        // An entry with only a route answers 500 with the body {}.
        const QByteArray body = QByteArray::fromStdString(fault.value("body", ordered_json::object()).dump());
        server.addFault(text(fault, "route"), DevCloudFault::replyWith(fault.value("status", 500), body).forever());
    }
    if (seed.contains("teams")) {
        const QString failure = server.seedTeams(seed["teams"]);
        if (!failure.isEmpty())
            return failure;
    }
    return {};
}
