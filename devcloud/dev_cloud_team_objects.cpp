// What a team member may read of the projects shared with them: the preview facts of a shared
// project and the project's stored objects.

#include "devcloud/dev_cloud_server.h"
#include "devcloud/dev_cloud_teams.h"

#include <algorithm>

using nlohmann::ordered_json;

namespace {

// The catalog's rows, none when the catalog is missing or is a canned non-list.
const ordered_json *teamCatalogRows(const std::map<QString, ordered_json> &catalogs, const char *procedure)
{
    const auto found = catalogs.find(QString::fromLatin1(procedure));
    return found == catalogs.end() || !found->second.is_array() ? nullptr : &found->second;
}

// The ids are compared as JSON values, so a capture id that is not a string never equals an
// archived string id.
bool isTeamArchived(const ordered_json &archived, const ordered_json &captureId)
{
    return std::any_of(archived.begin(), archived.end(), [&](const ordered_json &id) { return id == captureId; });
}

} // namespace

// Expects an object shaped like the one sharedJson builds. The four keys are present in every
// reply; a fact for which no row fits is null, not left out.
ordered_json DevCloudServer::teamPreviewReply(const ordered_json &shared) const
{
    const std::string ownerId = shared.value("owner_id", "");
    const std::string projectId = shared.value("project_id", "");
    const std::string backupId = shared.contains("backup") ? shared["backup"].value("id", "") : std::string();
    const ordered_json archived = shared.value("archived_photo_ids", ordered_json::array());

    ordered_json preview = nullptr;
    // One archived photo is enough to drop the whole preview, and capture_count with it. The row
    // must also name the shared backup, so one stored for another backup of the project does not
    // count. Of several matches the last wins.
    if (archived.empty()) {
        if (const ordered_json *rows = teamCatalogRows(m_catalogs, "list_zorvel_project_previews")) {
            for (const ordered_json &row : *rows) {
                if (row.is_object() && row.value("user_id", "") == ownerId && row.value("backup_id", "") == backupId)
                    preview = row;
            }
        }
    }
    ordered_json cardImage = nullptr;
    // The card image depends on its own capture alone: it survives while other photos are archived
    // and is left out once its capture is.
    if (const ordered_json *rows = teamCatalogRows(m_catalogs, "list_zorvel_project_card_images")) {
        for (const ordered_json &row : *rows) {
            if (row.is_object() && row.value("user_id", "") == ownerId && row.value("project_id", "") == projectId
                && row.contains("asset_id") && row["asset_id"].is_string() && row.contains("capture_id")
                && !isTeamArchived(archived, row["capture_id"]))
                cardImage = row;
        }
    }
    const ordered_json captureCount = preview.is_object() ? preview.value("capture_count", ordered_json(nullptr))
                                                          : ordered_json(nullptr);
    return { { "project", shared }, { "preview", preview }, { "card_image", cardImage },
        { "capture_count", captureCount } };
}

bool DevCloudServer::sharesObjectWith(const QString &path, const QString &userId) const
{
    // This const method does not create the model; without one nothing has been shared.
    if (!m_teams || userId.isEmpty())
        return false;
    // "u1/p1/a.jpg" gives owner u1 and project p1; "u1/p1" has two segments, names no object and
    // is refused.
    const QStringList segments = path.split(u'/');
    if (segments.size() < 3)
        return false;
    const QString &ownerId = segments[0];
    const QString &projectId = segments[1];
    const qint64 now = nowMicros();
    const DevCloudTeamModel &model = *m_teams;
    const auto member = [&](const QString &teamId) {
        return std::any_of(model.members.cbegin(), model.members.cend(), [&](const DevCloudTeamModel::Member &each) {
            return each.teamId == teamId && each.userId == userId && each.active;
        });
    };
    // A matching grant is not enough: it must not have ended, and the user must still be active in
    // the very team that gave it.
    return std::any_of(model.grants.cbegin(), model.grants.cend(), [&](const DevCloudTeamModel::Grant &grant) {
        return grant.userId == userId && grant.ownerId == ownerId && grant.projectId == projectId
            && (!grant.expiresAt || *grant.expiresAt > now) && member(grant.teamId);
    });
}
