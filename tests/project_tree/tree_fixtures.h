/*
 * Builds small in-memory projects for tests through chained calls that each append one item and
 * return the builder. The lists grow in call order, and build() hands copies of them to an
 * immutable package. Spaces must be added before the captures placed in them, because a capture
 * takes its folder from the spaces present at that moment.
 */
#pragma once

// Small projects for the tree's tests: folders, spaces and captures named by id, each capture in
// its space's folder, times counted in seconds from one fixed instant.
#include "src/package/viewer_models.h"
#include "tests/support/project_fixtures.h"

#include <memory>

namespace tree_fixtures {

// The settings of a capture that a test may want to vary; the defaults give an unlinked photo with
// no floor level. An empty photoName makes the capture's id its photo name.
struct CaptureOptions
{
    qint64 sortOrder = 0;
    int createdAt = 0;
    QString photoName {};
    std::optional<QString> floorLevelId {};
    ZorvelCaptureKind kind = ZorvelCaptureKind::photo;
    // Another capture this one links to with a photo-link marker.
    std::optional<QString> linksTo {};
};

class TreeProject
{
public:
    explicit TreeProject(QString name = QStringLiteral("Hiša Novak"))
    {
        // The shared fixture fills the whole project first, so the name has to be set after it.
        project = fixtures::project();
        project.name = std::move(name);
    }

    TreeProject &root(QString id = QStringLiteral("root"), QString name = QStringLiteral("Projekt"))
    {
        ZorvelFolder folder = fixtures::folder(std::move(id));
        folder.name = std::move(name);
        folder.isProjectRoot = true;
        folders.append(folder);
        return *this;
    }

    TreeProject &folder(QString id, QString name, std::optional<QString> parent = std::nullopt, qint64 sortOrder = 0)
    {
        ZorvelFolder folder = fixtures::folder(std::move(id), std::move(parent));
        folder.name = std::move(name);
        folder.sortOrder = sortOrder;
        folders.append(folder);
        return *this;
    }

    TreeProject &space(QString id, QString folderId, QString name, qint64 sortOrder = 0, int createdAt = 0)
    {
        ZorvelSpace space = fixtures::space(std::move(id), std::move(folderId));
        space.name = std::move(name);
        space.sortOrder = sortOrder;
        space.createdAt = fixtures::fixedTime(createdAt);
        spaces.append(space);
        return *this;
    }

    TreeProject &floor(QString id, QString name, qint64 sortOrder = 0)
    {
        project.floorLevels.append(ZorvelFloorLevel { std::move(id), std::move(name), sortOrder });
        return *this;
    }

    // Adds a capture under the given space. The id is copied rather than moved because the photo
    // name, marker id and image path are derived from it as well.
    TreeProject &capture(QString id, QString spaceId, CaptureOptions options = {})
    {
        ZorvelCapture capture = fixtures::capture(id);
        capture.spaceId = spaceId;
        // Stays empty when no space added so far has this id. The loop runs to the end, so among
        // spaces with the same id the last one decides the folder.
        capture.folderId = std::nullopt;
        for (const ZorvelSpace &space : spaces) {
            if (space.id == spaceId)
                capture.folderId = space.folderId;
        }
        capture.sortOrder = options.sortOrder;
        capture.createdAt = fixtures::fixedTime(options.createdAt);
        capture.photoName = options.photoName.isEmpty() ? id : options.photoName;
        capture.floorLevelId = options.floorLevelId;
        capture.kind = options.kind;
        if (options.linksTo) {
            SketchMarker marker;
            // Derived from the capture's id, so capture "a" gets marker "link-a" and captures with
            // different ids never share a marker id. The target id is not looked up, so it may
            // name a capture added later.
            marker.id = QStringLiteral("link-") + id;
            marker.position = NormalizedPoint { 0.5, 0.5 };
            marker.symbol = SketchMarkerSymbol::photoLink;
            marker.targetCaptureId = options.linksTo;
            // The marker goes on the document's first layer; the check keeps first() from being
            // called on an empty list.
            marker.layerId = capture.document.layers.isEmpty() ? QString() : capture.document.layers.first().id;
            capture.document = capture.document.copyWith({ .markers = QList<SketchMarker> { marker } });
        }
        // The folder is read now, so imageFolder must be set before the captures that need it.
        // With "/tmp/img", capture "a" gets "/tmp/img/a.png"; without it, "/nonexistent/a.png".
        const QString path = imageFolder.isEmpty() ? QStringLiteral("/nonexistent/") + id + QStringLiteral(".png")
                                                   : imageFolder + QLatin1Char('/') + id + QStringLiteral(".png");
        captures.append(ViewerCapture { capture, path, QStringLiteral("image/png"), 0, QString(64, QLatin1Char('0')) });
        return *this;
    }

    // The builder is left unchanged, so a test can build, add more and build again; a different
    // sha256 tells such packages apart.
    std::shared_ptr<const ViewerProjectPackage> build(QString sha256 = QStringLiteral("sha-1")) const
    {
        return std::make_shared<const ViewerProjectPackage>(QStringLiteral("/tmp/project.zorvel"), std::move(sha256),
            QStringLiteral("/tmp/extracted"), project, folders, spaces, captures);
    }

    ZorvelProject project;
    QList<ZorvelFolder> folders;
    QList<ZorvelSpace> spaces;
    QList<ViewerCapture> captures;
    // Where the captures' photos are; none gives paths that do not exist.
    QString imageFolder;
};

} // namespace tree_fixtures
