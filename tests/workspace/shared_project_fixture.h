/*
 * Builds an opened team share in memory with fixed team and owner ids; a page test chooses just
 * the project id, the archived photos and the release callback.
 */
#pragma once

#include "src/teams/viewer_team_models.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

// An opened team share of a project for page tests: no download behind it, `release` runs on dispose.
inline std::shared_ptr<ViewerTeamOpenedProject> makeTestSharedProject(QString projectId = QStringLiteral("project-1"),
    QSet<QString> archivedPhotoIds = {}, std::function<void()> release = {})
{
    ViewerTeamSharedProject shared;
    shared.teamId = QStringLiteral("8b6f2c1e-4d3a-4f5b-9c7d-1e2f3a4b5c6d");
    shared.teamName = QStringLiteral("Ekipa");
    shared.project.ownerId = QStringLiteral("2f1e0d9c-8b7a-4c6d-8e5f-4a3b2c1d0e9f");
    shared.project.projectId = projectId;
    shared.project.projectName = QStringLiteral("Projekt");
    shared.backup.projectId = projectId;
    // Project and backup carry the same project and owner ids, so both describe one project.
    shared.backup.userId = shared.project.ownerId;
    shared.archivedPhotoIds = std::move(archivedPhotoIds);
    return std::make_shared<ViewerTeamOpenedProject>(std::move(shared), QString(),
        [release = std::move(release)]() -> QCoro::Task<> {
            // Calling an empty std::function throws, so the default argument is skipped here.
            if (release)
                release();
            co_return;
        });
}
