/*
 * Turns the JSON of one request into a ViewerOvrikRequest, or throws at the first rule it breaks,
 * so a caller never receives a half-filled request. The checks build on each other: the action is
 * settled first, the rooms are gathered next, and the selection, connection and shared mapping are
 * then judged against both. Single ids and names go through the ovrikUuid, ovrikName and
 * ovrikDestinationId helpers, while the rules between fields are kept here. Once built,
 * mappedSpace searches the room pairs stored by the parse.
 */
#include "src/ovrik/viewer_ovrik_request.h"

#include "contract/json_reading.h"
#include "src/ovrik/ovrik_identifiers.h"
#include "src/ovrik/viewer_ovrik_bridge_exception.h"

#include <QSet>

namespace {

using Json = nlohmann::ordered_json;
using json_reading::isPresent;
using json_reading::member;

constexpr qsizetype kMaxRooms = 1000;
constexpr qint64 kMaxSortOrder = 100000;

[[noreturn]] void refuse(const char16_t *message, const QString &code = QStringLiteral("invalid_request"))
{
    throw ViewerOvrikBridgeException(code, QString::fromUtf16(message));
}

bool isKnownAction(const Json *action)
{
    if (action == nullptr || !action->is_string())
        return false;
    const std::string &text = action->get_ref<const std::string &>();
    return text == "connect" || text == "sync" || text == "open";
}

bool isValidSortOrder(const Json *value)
{
    if (value == nullptr || !value->is_number_integer())
        return false;
    // Compared as unsigned before any narrowing: 18446744073709551615 would turn into -1 as a
    // signed 64-bit number, whereas here it is simply above the limit.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() <= std::uint64_t(kMaxSortOrder);
    const std::int64_t number = value->get<std::int64_t>();
    return number >= 0 && number <= kMaxSortOrder;
}

} // namespace

ViewerOvrikRequest ViewerOvrikRequest::fromJson(const Json &object)
{
    const Json *schemaVersion = member(object, "schemaVersion");
    const Json *action = member(object, "action");
    // The version is compared as a number, so 1 and 1.0 both pass while the string "1" is refused.
    if (schemaVersion == nullptr || !schemaVersion->is_number() || schemaVersion->get<double>() != 1.0
        || !isKnownAction(action)) {
        refuse(u"Različica povezave Ovrik ni podprta.");
    }

    const Json *rooms = member(object, "rooms");
    if (rooms == nullptr || !rooms->is_array() || qsizetype(rooms->size()) > kMaxRooms)
        refuse(u"Ovrik projekt lahko vsebuje največ 1000 prostorov.");

    ViewerOvrikRequest request;
    request.m_action = QString::fromStdString(action->get_ref<const std::string &>());
    QSet<QString> roomIds;
    for (const Json &room : *rooms) {
        const Json *sortOrder = member(room, "sortOrder");
        if (!room.is_object() || !isValidSortOrder(sortOrder))
            refuse(u"Vrstni red prostorov Ovrik ni veljaven.");
        const QString id = ovrikUuid(member(room, "id"));
        if (roomIds.contains(id))
            refuse(u"Ovrik zahteva vsebuje podvojen prostor.");
        roomIds.insert(id);
        // The narrowing to int loses nothing, because isValidSortOrder has already limited the
        // value to 0 to 100000.
        request.m_rooms.append({ id, ovrikName(member(room, "name")), int(sortOrder->get<std::int64_t>()) });
    }

    const Json *selectedRoomId = member(object, "selectedRoomId");
    if (isPresent(selectedRoomId))
        request.m_selectedRoomId = ovrikUuid(selectedRoomId);
    // An empty rooms array is accepted above, but "open" needs a selected room from that array, so
    // it needs at least one room.
    if ((request.m_action == u"open" && !request.m_selectedRoomId)
        || (request.m_selectedRoomId && !roomIds.contains(*request.m_selectedRoomId))) {
        refuse(u"Izbrani prostor ne pripada projektu Ovrik.");
    }

    const Json *connectionId = member(object, "connectionId");
    if (isPresent(connectionId))
        request.m_connectionId = ovrikUuid(connectionId);
    // Only "connect" may lack a connection. This refusal has its own code, which
    // ovrikReceiptStatus reports as "pending" and not "error".
    if (request.m_action != u"connect" && !request.m_connectionId)
        refuse(u"Projekt najprej poveži v Zorvel Viewerju.", QStringLiteral("unknown_connection"));

    const Json *zorvelProjectId = member(object, "zorvelProjectId");
    const Json *roomMappings = member(object, "roomMappings");
    // Either field being present demands the full mapping: a zorvelProjectId without a
    // roomMappings array is refused.
    if (isPresent(zorvelProjectId) || isPresent(roomMappings)) {
        if (request.m_action != u"open" || roomMappings == nullptr || !roomMappings->is_array()
            || qsizetype(roomMappings->size()) > kMaxRooms) {
            refuse(u"Skupna povezava je namenjena samo odpiranju prostora.");
        }
        request.m_zorvelProjectId = ovrikDestinationId(zorvelProjectId);
        QSet<QString> sources;
        QSet<QString> spaces;
        for (const Json &mapping : *roomMappings) {
            if (!mapping.is_object())
                refuse(u"Povezava prostorov ni veljavna.");
            const QString source = ovrikUuid(member(mapping, "sourceRoomId"));
            const QString space = ovrikDestinationId(member(mapping, "zorvelSpaceId"));
            // Both sides must be unique, so the pairs are one to one: A to X followed by B to X is
            // refused.
            if (sources.contains(source) || spaces.contains(space))
                refuse(u"Povezava prostorov vsebuje podvojene identitete.");
            sources.insert(source);
            spaces.insert(space);
            request.m_roomMappings.append({ source, space });
        }
        // Coverage is checked in one direction only: with rooms A and B, mappings for A, B and C
        // pass, while a mapping for A alone fails.
        for (const ViewerOvrikRoom &room : std::as_const(request.m_rooms)) {
            if (!sources.contains(room.id))
                refuse(u"Za zahtevane prostore ni popolne povezave z Zorvelom.");
        }
    }

    request.m_requestId = ovrikUuid(member(object, "requestId"));
    request.m_companyId = ovrikUuid(member(object, "companyId"));
    request.m_sourceProjectId = ovrikUuid(member(object, "sourceProjectId"));
    request.m_projectName = ovrikName(member(object, "projectName"));
    return request;
}

// Sources are unique, so the first match is the only one. A request without a shared mapping gives
// none for every room.
std::optional<QString> ViewerOvrikRequest::mappedSpace(const QString &sourceRoomId) const
{
    for (const ViewerOvrikRoomMapping &mapping : m_roomMappings) {
        if (mapping.sourceRoomId == sourceRoomId)
            return mapping.zorvelSpaceId;
    }
    return std::nullopt;
}
