/*
 * Builds folder, capture and marker records on top of the shared project fixtures and assembles
 * them into a const package in memory. The helpers here overwrite just the fields that place, name
 * or link a record and leave the rest to the base fixtures. A capture has to go through opened()
 * to gain its source data before openedPackage() can take it. openedPackage() passes the lists on
 * in the given order and does not check that their ids agree.
 */
#pragma once

// Opened project packages made from records for the structure tests; no file is involved.
#include "src/package/viewer_models.h"
#include "tests/support/project_fixtures.h"

#include <memory>

namespace fixtures {

// The root is marked by isProjectRoot as well as by the missing parent; namedFolder() without a
// parent does not set that flag.
inline ZorvelFolder rootFolder(QString id = QStringLiteral("root"), QString projectId = QStringLiteral("project-1"))
{
    ZorvelFolder root = folder(std::move(id), std::nullopt, std::move(projectId));
    root.name = QStringLiteral("Stanovanje Novak");
    root.isProjectRoot = true;
    return root;
}

inline ZorvelFolder namedFolder(
    QString id, QString name, std::optional<QString> parentId = std::nullopt, qint64 sortOrder = 0)
{
    ZorvelFolder result = folder(std::move(id), std::move(parentId));
    result.name = std::move(name);
    result.sortOrder = sortOrder;
    return result;
}

// A photo record in `folderId` / `spaceId` (no space when empty).
inline ZorvelCapture placedCapture(
    QString id, QString folderId, QString spaceId, ZorvelCaptureKind kind = ZorvelCaptureKind::photo)
{
    ZorvelCapture record = capture(std::move(id));
    record.folderId = std::move(folderId);
    record.spaceId = spaceId.isEmpty() ? std::nullopt : std::optional<QString>(std::move(spaceId));
    record.kind = kind;
    return record;
}

inline SketchMarker photoLink(QString id, QString targetId)
{
    SketchMarker link = marker(std::move(id));
    link.kind = SketchMarkerKind::detail;
    link.symbol = SketchMarkerSymbol::photoLink;
    link.targetCaptureId = std::move(targetId);
    return link;
}

inline ViewerCapture opened(ZorvelCapture record, QString mediaType = QStringLiteral("image/jpeg"))
{
    // Copied before the record is moved away: the initializers run in order, so the path would
    // otherwise be built from a moved-from id.
    const QString id = record.id;
    return ViewerCapture { .capture = std::move(record),
        .sourcePath = QStringLiteral("/extracted/") + id + QStringLiteral("/source.jpg"),
        .mediaType = std::move(mediaType),
        .byteLength = 1234,
        .sha256 = QString(64, QLatin1Char('a')) };
}

inline std::shared_ptr<const ViewerProjectPackage> openedPackage(QList<ZorvelFolder> folders, QList<ZorvelSpace> spaces,
    QList<ViewerCapture> captures, ZorvelProject record = project())
{
    return std::make_shared<const ViewerProjectPackage>(QStringLiteral("/packages/project.zorvel"),
        QString(64, QLatin1Char('b')), QString(), std::move(record), std::move(folders), std::move(spaces),
        std::move(captures));
}

} // namespace fixtures
