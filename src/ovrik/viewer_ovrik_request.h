#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// One room of the Ovrik project named in a request.
struct ViewerOvrikRoom
{
    QString id; // UUID
    QString name; // trimmed, 1..80
    int sortOrder = 0;

    bool operator==(const ViewerOvrikRoom &) const = default;
};

// A room's space in the cloud project, as the shared form of a request gives it.
struct ViewerOvrikRoomMapping
{
    QString sourceRoomId;
    QString zorvelSpaceId;

    bool operator==(const ViewerOvrikRoomMapping &) const = default;
};

// A validated Ovrik request; immutable, made only by fromJson.
class ViewerOvrikRequest
{
public:
    // Checks the object in the bridge's fixed order and throws ViewerOvrikBridgeException for the
    // first rule it breaks. Keys it does not know are ignored.
    static ViewerOvrikRequest fromJson(const nlohmann::ordered_json &object);

    const QString &requestId() const { return m_requestId; }
    const QString &action() const { return m_action; } // "connect", "sync" or "open"
    const QString &companyId() const { return m_companyId; }
    const QString &sourceProjectId() const { return m_sourceProjectId; }
    const QString &projectName() const { return m_projectName; }
    // In request order; ids unique.
    const QList<ViewerOvrikRoom> &rooms() const { return m_rooms; }
    // Always present for "open".
    const std::optional<QString> &selectedRoomId() const { return m_selectedRoomId; }
    // Always present unless the action is "connect".
    const std::optional<QString> &connectionId() const { return m_connectionId; }
    // Shared form only.
    const std::optional<QString> &zorvelProjectId() const { return m_zorvelProjectId; }
    // Shared form only, in request order, every source room and space once; empty otherwise.
    const QList<ViewerOvrikRoomMapping> &roomMappings() const { return m_roomMappings; }
    // The space the shared form gives the room, or none.
    std::optional<QString> mappedSpace(const QString &sourceRoomId) const;

private:
    ViewerOvrikRequest() = default;

    QString m_requestId;
    QString m_action;
    QString m_companyId;
    QString m_sourceProjectId;
    QString m_projectName;
    QList<ViewerOvrikRoom> m_rooms;
    std::optional<QString> m_selectedRoomId;
    std::optional<QString> m_connectionId;
    std::optional<QString> m_zorvelProjectId;
    QList<ViewerOvrikRoomMapping> m_roomMappings;
};
