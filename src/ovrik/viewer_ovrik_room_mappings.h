#pragma once

#include "src/ovrik/viewer_ovrik_request.h"

#include <QHash>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// Source room id to the id of its space in the cloud project, in the order the rooms were first
// mapped (the order a connection record's "roomMappings" object keeps). Reading, looking up and
// setting take time linear in the number of mappings: the entries are indexed by room id.
class ViewerOvrikRoomMappings
{
public:
    // A record's "roomMappings": an object whose values are texts; TypeError for anything else.
    static ViewerOvrikRoomMappings fromJson(const nlohmann::ordered_json &object);
    nlohmann::ordered_json toJson() const;

    std::optional<QString> value(const QString &sourceRoomId) const;
    // Replaces the room's space in place, or appends the room.
    void set(const QString &sourceRoomId, const QString &spaceId);
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<ViewerOvrikRoomMapping> &entries() const { return m_entries; }
    // The entries of the request's rooms, in mapping order.
    QList<ViewerOvrikRoomMapping> entriesOf(const QList<ViewerOvrikRoom> &rooms) const;

    bool operator==(const ViewerOvrikRoomMappings &other) const { return m_entries == other.m_entries; }

private:
    QList<ViewerOvrikRoomMapping> m_entries;
    // Room id to its position in m_entries.
    QHash<QString, qsizetype> m_positions;
};
