/*
 * Builds inputs for the tests in layers: a capture is wrapped with file facts, put into a package,
 * and both are joined with metadata into the input of the photo information view. The source paths
 * are plain strings for which no file is created, so code under test cannot count on reading them.
 */
#pragma once

// A small opened package and the photo information input built on it.
#include "src/info/viewer_photo_info_sections.h"
#include "tests/support/project_fixtures.h"

#include <memory>

namespace info_fixtures {

inline ViewerCapture viewerCapture(ZorvelCapture capture, QString mediaType = QStringLiteral("image/jpeg"))
{
    // The id is copied first. The initialisers run in order and `capture` is moved by the first
    // one, so reading capture.id for the path would come too late.
    const QString id = capture.id;
    return ViewerCapture { .capture = std::move(capture),
        .sourcePath = QStringLiteral("/nonexistent/") + id + QStringLiteral(".jpg"),
        .mediaType = std::move(mediaType),
        .byteLength = 1536,
        .sha256 = QString(64, QLatin1Char('a')) };
}

// The defaults hold one folder, "folder-1", and one space, "space-1". A capture that refers to
// another folder needs a matching list passed in.
inline std::shared_ptr<const ViewerProjectPackage> package(QList<ViewerCapture> captures,
    QList<ZorvelFolder> folders = { fixtures::folder(QStringLiteral("folder-1")) },
    ZorvelProject project = fixtures::project())
{
    return std::make_shared<const ViewerProjectPackage>(QStringLiteral("/tmp/projekt.zorvel"),
        QString(64, QLatin1Char('b')), QStringLiteral("/tmp/zorvel-viewer-x"), std::move(project), std::move(folders),
        QList<ZorvelSpace> { fixtures::space(QStringLiteral("space-1")) }, std::move(captures));
}

// JPEG facts with every value present.
inline ViewerPhotoMetadata fullMetadata()
{
    ViewerPhotoMetadata m;
    // One hour before the plain fixedTime(), so a test can tell whether a shown time came from the
    // metadata or from the capture: 06:08:09 against 07:08:09 in UTC.
    m.capturedAt = fixtures::fixedTime(-3600);
    m.make = QStringLiteral("Canon");
    m.model = QStringLiteral("EOS R6");
    m.lensMake = QStringLiteral("Canon");
    m.lensModel = QStringLiteral("RF 24-105mm");
    m.software = QStringLiteral("Firmware 1.8");
    m.latitude = 46.0569;
    m.longitude = 14.5058;
    m.altitude = 295.5;
    m.exposureTime = 0.004;
    m.fNumber = 4.0;
    m.iso = 400;
    m.focalLength = 35.5;
    m.orientation = 6;
    return m;
}

// A capture of the package with its own document, as the page passes it.
inline ViewerPhotoInfoInput packageInput(ZorvelCapture capture = fixtures::capture(),
    ViewerPhotoMetadata metadata = ViewerPhotoMetadata::empty, QString mediaType = QStringLiteral("image/png"))
{
    // The same wrapped capture becomes the shown photo and the package's one capture, so their ids
    // match. `capture` is copied here because its document is still needed below.
    ViewerCapture shown = viewerCapture(capture, std::move(mediaType));
    return ViewerPhotoInfoInput { .capture = shown,
        .document = capture.document,
        .metadata = std::move(metadata),
        .package = package({ shown }),
        .selection = std::nullopt,
        .showMeasurementUnits = true };
}

// A photo opened on its own: no package, no folder or space.
inline ViewerPhotoInfoInput standaloneInput()
{
    ZorvelCapture capture = fixtures::capture(QStringLiteral("photo-1"));
    // The standard capture is tied to a folder and a space, which a photo without a package cannot
    // have. With the photo name cleared too, the file name is left to identify it.
    capture.folderId.reset();
    capture.spaceId.reset();
    capture.photoName.clear();
    capture.originalFileName = QStringLiteral("tloris.png");
    ViewerCapture shown = viewerCapture(capture, QStringLiteral("image/png"));
    return ViewerPhotoInfoInput { .capture = shown,
        .document = capture.document,
        .metadata = ViewerPhotoMetadata::empty,
        .package = nullptr,
        .selection = std::nullopt,
        .showMeasurementUnits = true };
}

// A copy of the section with that id, or none.
inline std::optional<PhotoInfoSection> section(const QList<PhotoInfoSection> &sections, const QString &id)
{
    // Takes the first match if an id occurs twice. The result stays valid after the list is gone.
    for (const PhotoInfoSection &s : sections) {
        if (s.id == id)
            return s;
    }
    return std::nullopt;
}

} // namespace info_fixtures
