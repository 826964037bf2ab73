/*
 * Builds history entries in memory, with no server involved; auditEntry passes its time text
 * through at, which throws on text it cannot parse.
 */
#pragma once

// Audit entries for the history tests, built from ISO-8601 times.

#include "src/teams/viewer_team_models.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace team_audit_rows {

inline Timestamp at(const char *iso)
{
    const std::optional<Timestamp> time = Timestamp::parseIso8601(QString::fromUtf8(iso));
    if (!time)
        throw std::invalid_argument(iso);
    return *time;
}

// Names left out stay nullopt, which differs from an empty string. To give only a project, pass
// std::nullopt for actor and target first.
inline ViewerTeamAuditEntry auditEntry(const char *action, const char *createdAt,
    std::optional<QString> actor = std::nullopt, std::optional<QString> target = std::nullopt,
    std::optional<QString> project = std::nullopt)
{
    ViewerTeamAuditEntry entry;
    entry.action = QString::fromUtf8(action);
    entry.createdAt = at(createdAt);
    entry.actorEmail = std::move(actor);
    entry.targetEmail = std::move(target);
    entry.projectName = std::move(project);
    return entry;
}

} // namespace team_audit_rows
