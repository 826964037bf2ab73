/*
 * Reads, searches and creates Ovrik connection records, which are plain JSON objects. The readers
 * go through memberOf, which throws TypeError for a record that is not an object and returns null
 * for a missing key; each reader then decides whether that means a default or an error. The two
 * searches compare fields through textOf and return an index, or -1 when nothing fits. Existing
 * records are never modified here.
 */
#include "src/ovrik/ovrik_connection_records.h"

#include "contract/model_errors.h"

namespace ovrik_records {

namespace {

// The pointer leads into the record, so it holds only while the record lives unchanged. A key
// whose value is JSON null is found and gives a non-null pointer.
const Json *memberOf(const Json &record, const char *key)
{
    if (!record.is_object())
        throw TypeError(QStringLiteral("An Ovrik connection record must be an object."));
    const auto found = record.find(key);
    return found == record.end() ? nullptr : &*found;
}

} // namespace

// A number or JSON null gives nullopt just like a missing key, while an empty string counts as
// text.
std::optional<QString> textOf(const Json &record, const char *key)
{
    const Json *value = memberOf(record, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string &>());
}

QString requireText(const Json &record, const char *key)
{
    std::optional<QString> text = textOf(record, key);
    if (!text)
        throw TypeError(QStringLiteral("The Ovrik connection record has no text \"%1\".").arg(QLatin1String(key)));
    return *text;
}

// The first fit in list order wins. With records "a" and "b" for the same company and project, a
// request without a connection id gets 0 and one for "b" gets 1. A record lacking either field is
// passed over.
qsizetype findMatching(const QList<Json> &records, const ViewerOvrikRequest &request)
{
    for (qsizetype index = 0; index < records.size(); ++index) {
        const Json &record = records.at(index);
        if (textOf(record, "companyId") != request.companyId()
            || textOf(record, "sourceProjectId") != request.sourceProjectId()) {
            continue;
        }
        if (request.connectionId() && textOf(record, "connectionId") != *request.connectionId())
            continue;
        return index;
    }
    return -1;
}

// Other fields, such as the room mappings, may differ. An identity field that is absent or not
// text in both records counts as equal.
qsizetype indexOfSame(const QList<Json> &records, const Json &record)
{
    static const char *const kIdentity[] = { "connectionId", "companyId", "sourceProjectId", "accountId",
        "zorvelProjectId" };
    for (qsizetype index = 0; index < records.size(); ++index) {
        const Json &candidate = records.at(index);
        bool same = true;
        for (const char *key : kIdentity)
            same = same && textOf(candidate, key) == textOf(record, key);
        if (same)
            return index;
    }
    return -1;
}

// Only the JSON boolean true counts; 1 or "true" gives false.
bool isReadOnly(const Json &record)
{
    const Json *value = memberOf(record, "readOnly");
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool hasInitialNameMatching(const Json &record)
{
    const Json *value = memberOf(record, "initialNameMatching");
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Writes no "readOnly", "completed" or "lastSnapshotAt"; the readers here take their absence as
// false, an empty object and nullopt.
Json newConnection(const QString &connectionId, const ViewerOvrikRequest &request, const QString &accountId,
    const QString &zorvelProjectId, bool initialNameMatching)
{
    return Json { { "connectionId", connectionId.toStdString() }, { "companyId", request.companyId().toStdString() },
        { "sourceProjectId", request.sourceProjectId().toStdString() }, { "accountId", accountId.toStdString() },
        { "zorvelProjectId", zorvelProjectId.toStdString() }, { "roomMappings", Json::object() },
        { "initialNameMatching", initialNameMatching } };
}

ViewerOvrikRoomMappings roomMappingsOf(const Json &record)
{
    const Json *value = memberOf(record, "roomMappings");
    return value == nullptr ? ViewerOvrikRoomMappings() : ViewerOvrikRoomMappings::fromJson(*value);
}

// Returns a copy, so changes to it do not reach the record. Only a missing key gives the empty
// object; JSON null throws.
Json completedOf(const Json &record)
{
    const Json *value = memberOf(record, "completed");
    if (value == nullptr)
        return Json::object();
    if (!value->is_object())
        throw TypeError(QStringLiteral("The completed requests of an Ovrik connection must be an object."));
    return *value;
}

// Without text under the key, nothing is parsed and the result is nullopt.
std::optional<Timestamp> lastSnapshotOf(const Json &record)
{
    const std::optional<QString> text = textOf(record, "lastSnapshotAt");
    return text ? Timestamp::parseIso8601(*text) : std::nullopt;
}

} // namespace ovrik_records
