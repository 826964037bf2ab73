/*
 * Keeps room-to-space pairs in a list, with a hash from room id to list index beside it. Both are
 * written only in set(), which fromJson also goes through, so a room id occurs once and toJson can
 * append without searching. Entries are never removed or reordered, which is what keeps the stored
 * indexes valid.
 */
#include "src/ovrik/viewer_ovrik_room_mappings.h"

#include "contract/model_errors.h"

#include <QSet>

ViewerOvrikRoomMappings ViewerOvrikRoomMappings::fromJson(const nlohmann::ordered_json &object)
{
    if (!object.is_object())
        throw TypeError(QStringLiteral("Ovrik room mappings must be an object."));
    ViewerOvrikRoomMappings mappings;
    mappings.m_entries.reserve(qsizetype(object.size()));
    mappings.m_positions.reserve(qsizetype(object.size()));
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
    // The room ids are distinct, so members are appended without the object's search for each key.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    auto &members = object.get_ref<nlohmann::ordered_json::object_t &>();
    members.reserve(std::size_t(m_entries.size()));
    for (const ViewerOvrikRoomMapping &entry : m_entries)
        members.emplace_back(entry.sourceRoomId.toStdString(), entry.zorvelSpaceId.toStdString());
    return object;
}

std::optional<QString> ViewerOvrikRoomMappings::value(const QString &sourceRoomId) const
{
    const auto position = m_positions.constFind(sourceRoomId);
    if (position == m_positions.cend())
        return std::nullopt;
    return m_entries.at(*position).zorvelSpaceId;
}

void ViewerOvrikRoomMappings::set(const QString &sourceRoomId, const QString &spaceId)
{
    const auto position = m_positions.constFind(sourceRoomId);
    if (position != m_positions.cend()) {
        // Only the space changes: the entry stays where it is, so its stored index and the written
        // order hold.
        m_entries[*position].zorvelSpaceId = spaceId;
        return;
    }
    // The size before the append is the new entry's index: with two entries present, the room gets
    // 2. Swapping these two lines would store 3.
    m_positions.insert(sourceRoomId, m_entries.size());
    m_entries.append({ sourceRoomId, spaceId });
}

QList<ViewerOvrikRoomMapping> ViewerOvrikRoomMappings::entriesOf(const QList<ViewerOvrikRoom> &rooms) const
{
    QSet<QString> listed;
    listed.reserve(rooms.size());
    for (const ViewerOvrikRoom &room : rooms)
        listed.insert(room.id);
    // Walking the entries rather than the rooms keeps mapping order; a room without a mapping adds
    // nothing.
    QList<ViewerOvrikRoomMapping> entries;
    for (const ViewerOvrikRoomMapping &entry : m_entries) {
        if (listed.contains(entry.sourceRoomId))
            entries.append(entry);
    }
    return entries;
}
