/*
 * Builds project, folder, space and capture records by value, so a test can alter its copy without
 * touching another's. The records refer to one another only through id strings, and nothing here
 * checks that a referenced id exists. The defaults line up as project-1, folder-1 and space-1, but
 * folder() and space() take their own id from the caller, who must pass folder-1 and space-1 for
 * capture() to point at them.
 */
#pragma once

// Small valid project records for tests; each test changes only what it is about.
#include "contract/zorvel_capture.h"
#include "contract/zorvel_folder.h"
#include "contract/zorvel_project.h"
#include "contract/zorvel_space.h"
#include "tests/support/measurement_fixtures.h"

namespace fixtures {

inline ZorvelProject project(QString id = QStringLiteral("project-1"))
{
    return ZorvelProject{
        .id = std::move(id),
        .name = QStringLiteral("Stanovanje Novak"),
        .createdAt = fixedTime(),
        .updatedAt = fixedTime(60),
        .address = {},
        .clientName = {},
        .notes = {},
        .tags = {},
        .floorLevels = {},
        .isFavorite = false,
        .isArchived = false,
        .isInbox = false,
    };
}

// Without a parent id the folder has no parent, yet isProjectRoot stays false; a test that needs
// the root folder sets that flag itself.
inline ZorvelFolder folder(QString id, std::optional<QString> parentFolderId = std::nullopt,
                           QString projectId = QStringLiteral("project-1"))
{
    return ZorvelFolder{
        .id = std::move(id),
        .projectId = std::move(projectId),
        .name = QStringLiteral("Pritličje"),
        .parentFolderId = std::move(parentFolderId),
        .isProjectRoot = false,
        .sortOrder = 0,
        .createdAt = fixedTime(),
        .updatedAt = fixedTime(),
    };
}

inline ZorvelSpace space(QString id, QString folderId = QStringLiteral("folder-1"),
                         QString projectId = QStringLiteral("project-1"))
{
    return ZorvelSpace{
        .id = std::move(id),
        .projectId = std::move(projectId),
        .folderId = std::move(folderId),
        .name = QStringLiteral("Kuhinja"),
        .notes = {},
        .tags = {},
        .sortOrder = 0,
        .createdAt = fixedTime(),
        .updatedAt = fixedTime(),
    };
}

// A photo of 4000 × 3000 pixels in folder-1 / space-1 with an empty document.
inline ZorvelCapture capture(QString id = QStringLiteral("capture-1"))
{
    // The document and the asset name both read id, so they are made before the return statement
    // moves it away.
    MeasurementDocument document = MeasurementDocument::create(id, 0, fixedTime());
    // The default id gives captures/capture-1/source.jpg, so captures with different ids get
    // different asset names.
    const QString assetName = QStringLiteral("captures/") + id + QStringLiteral("/source.jpg");
    return ZorvelCapture{
        .id = std::move(id),
        .projectId = QStringLiteral("project-1"),
        .folderId = QStringLiteral("folder-1"),
        .spaceId = QStringLiteral("space-1"),
        .floorLevelId = std::nullopt,
        .roomName = QStringLiteral("Kuhinja"),
        .photoName = QStringLiteral("Severna stena"),
        .sortOrder = 0,
        .kind = ZorvelCaptureKind::photo,
        .imageAssetName = assetName,
        .originalFileName = QStringLiteral("IMG_0001.jpg"),
        .imageWidth = 4000,
        .imageHeight = 3000,
        .sourceImageAssetName = std::nullopt,
        .perspectiveCorrection = std::nullopt,
        .location = std::nullopt,
        .document = std::move(document),
        .createdAt = fixedTime(),
        .updatedAt = fixedTime(),
    };
}

} // namespace fixtures
