#pragma once

// Reading and making the records of the connection store ("connections-v1.json"). A record is kept
// as the JSON object it was read as, so that keys this program does not know survive a write. A
// member of the wrong kind where a value is needed is a TypeError: a corrupt store.

#include "contract/timestamp.h"
#include "src/ovrik/viewer_ovrik_request.h"
#include "src/ovrik/viewer_ovrik_room_mappings.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace ovrik_records {

using Json = nlohmann::ordered_json;

// The member as text; none when it is absent or not a text.
std::optional<QString> textOf(const Json &record, const char *key);
// The member as text; TypeError when it is absent or not a text.
QString requireText(const Json &record, const char *key);

// The first record of the request's company and source project and, when the request carries a
// connection id, of that connection; -1 when none matches.
qsizetype findMatching(const QList<Json> &records, const ViewerOvrikRequest &request);

// The first record with the same connectionId, companyId, sourceProjectId, accountId and
// zorvelProjectId as `record`; -1 when none has.
qsizetype indexOfSame(const QList<Json> &records, const Json &record);

// A view-only record made by opening a room ("readOnly" true).
bool isReadOnly(const Json &record);
// "initialNameMatching" true.
bool hasInitialNameMatching(const Json &record);

// A new record of a connection made by connect, its first seven keys in their fixed order.
Json newConnection(const QString &connectionId, const ViewerOvrikRequest &request, const QString &accountId,
    const QString &zorvelProjectId, bool initialNameMatching);

// "roomMappings"; empty when absent.
ViewerOvrikRoomMappings roomMappingsOf(const Json &record);
// "completed" (request id to the SHA-256 of its file); an empty object when absent.
Json completedOf(const Json &record);
// "lastSnapshotAt" when it is a text that reads as a time; none otherwise.
std::optional<Timestamp> lastSnapshotOf(const Json &record);

} // namespace ovrik_records
