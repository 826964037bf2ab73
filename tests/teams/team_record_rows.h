/*
 * Builds JSON objects shaped like the back end's answers for a team, a shared project, an
 * invitation and an administrator's view. The small builders feed the larger ones, so ids, names
 * and digests agree inside a nested reply. Each call returns a fresh value, which a test may alter
 * without affecting the next one. The rows use ordered_json, so keys stay in the order in which
 * they are written.
 */
#pragma once

// Valid replies of the team back end that the tests change one rule at a time.

#include <nlohmann/json.hpp>

#include <string>

namespace team_rows {

using Json = nlohmann::ordered_json;

inline const std::string kTeam = "8b6f2c1e-4d3a-4f5b-9c7d-1e2f3a4b5c6d";
// Differs from kTeam in the last digit alone, so a comparison that stops short of the full id
// would take the two for one team.
inline const std::string kOtherTeam = "8b6f2c1e-4d3a-4f5b-9c7d-1e2f3a4b5c6e";
inline const std::string kOwner = "11111111-2222-4333-8444-555555555555";
inline const std::string kMember = "22222222-2222-4333-8444-555555555555";
inline const std::string kInvitation = "33333333-2222-4333-8444-555555555555";
inline const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline const std::string kProject = "project-1";

inline Json team()
{
    return Json { { "id", kTeam }, { "name", "Ekipa Kovač" }, { "role", "owner" } };
}

inline Json projectRef(const std::string &projectId = kProject)
{
    return Json { { "owner_id", kOwner }, { "project_id", projectId }, { "project_name", "Hiša" } };
}

inline Json backup(const std::string &projectId = kProject)
{
    // The storage path repeats the owner, project and digest of the fields beside it, so changing
    // one of them alone makes the row contradict itself. The update time carries an offset:
    // 10:00:00.123456+02:00 is 08:00:00.123456 UTC, just before created_at.
    return Json { { "id", "aaaaaaaa-0000-4000-8000-000000000001" }, { "user_id", kOwner }, { "project_id", projectId },
        { "project_name", "Hiša" }, { "storage_path", kOwner + "/" + projectId + "/" + kSha + ".zorvel" },
        { "revision_key", kSha }, { "byte_length", 1024 }, { "sha256", kSha },
        { "project_updated_at", "2026-03-01T10:00:00.123456+02:00" }, { "created_at", "2026-03-01T08:00:01Z" } };
}

inline Json sharedProject(const std::string &projectId = kProject)
{
    Json row = projectRef(projectId);
    row["team_id"] = kTeam;
    row["team_name"] = "Ekipa Kovač";
    // The nested backup gets the same id, so both levels name one project.
    row["backup"] = backup(projectId);
    row["archived_photo_ids"] = Json::array({ "photo-1" });
    row["access_expires_at"] = nullptr;
    return row;
}

inline Json invitation()
{
    return Json { { "id", kInvitation }, { "team_id", kTeam }, { "team_name", "Ekipa Kovač" },
        { "email", "ana@example.com" }, { "status", "pending" }, { "expires_at", "2099-01-01T00:00:00Z" },
        { "projects", Json::array({ projectRef() }) }, { "email_status", "sent" },
        { "email_sent_at", "2026-03-01T08:00:01Z" }, { "version", 2 } };
}

inline Json member(const std::string &userId = kMember)
{
    return Json { { "user_id", userId }, { "email", "ana@example.com" }, { "role", "member" }, { "status", "active" } };
}

inline Json grant()
{
    return Json { { "user_id", kMember }, { "owner_id", kOwner }, { "project_id", kProject }, { "expires_at", nullptr } };
}

inline Json adminSnapshot()
{
    return Json { { "team", team() }, { "members", Json::array({ member() }) },
        { "invitations", Json::array({ invitation() }) }, { "projects", Json::array({ projectRef() }) },
        { "grants", Json::array({ grant() }) },
        { "audit", Json::array({ Json { { "action", "team_created" }, { "created_at", "2026-03-01T08:00:01Z" } } }) } };
}

} // namespace team_rows
