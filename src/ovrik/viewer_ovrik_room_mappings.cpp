#include "src/ovrik/viewer_ovrik_room_mappings.h"

#include "contract/model_errors.h"

#include <QSet>

ViewerOvrikRoomMappings ViewerOvrikRoomMappings::fromJson(const nlohmann::ordered_json &object)
{
    if (!object.is_object())
        throw TypeError(QStringLiteral("Ovrik room mappings must be an object."));
    ViewerOvrikRoomMappings mappings;
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        if (!entry.value().is_string())
            throw TypeError(QStringLiteral("An Ovrik room mapping must be a text."));
        mappings.set(
            QString::fromStdString(entry.key()), QString::fromStdString(entry.value().get_ref<const std::string &>()));
    }
    return mappings;
}

nlohmann::ordered_json ViewerOvrikRoomMappings::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const ViewerOvrikRoomMapping &entry : m_entries)
        object[entry.sourceRoomId.toStdString()] = entry.zorvelSpaceId.toStdString();
    return object;
}

std::optional<QString> ViewerOvrikRoomMappings::value(const QString &sourceRoomId) const
{
    for (const ViewerOvrikRoomMapping &entry : m_entries) {
        if (entry.sourceRoomId == sourceRoomId)
            return entry.zorvelSpaceId;
    }
    return std::nullopt;
}

void ViewerOvrikRoomMappings::set(const QString &sourceRoomId, const QString &spaceId)
{
    for (ViewerOvrikRoomMapping &entry : m_entries) {
        if (entry.sourceRoomId == sourceRoomId) {
            entry.zorvelSpaceId = spaceId;
            return;
        }
    }
    m_entries.append({ sourceRoomId, spaceId });
}

QList<ViewerOvrikRoomMapping> ViewerOvrikRoomMappings::entriesOf(const QList<ViewerOvrikRoom> &rooms) const
{
    QSet<QString> listed;
    listed.reserve(rooms.size());
    for (const ViewerOvrikRoom &room : rooms)
        listed.insert(room.id);
    QList<ViewerOvrikRoomMapping> entries;
    for (const ViewerOvrikRoomMapping &entry : m_entries) {
        if (listed.contains(entry.sourceRoomId))
            entries.append(entry);
    }
    return entries;
}
