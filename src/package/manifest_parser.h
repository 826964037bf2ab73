#pragma once

// Reads a package's decoded "manifest.json" and refuses anything that breaks the package format,
// with a ViewerPackageException whose kind and English message name the first broken rule.
// Reads no file and writes nothing; used by the package reader on its worker thread and by the
// revision writer to check what it wrote.

#include "contract/zorvel_capture.h"
#include "contract/zorvel_folder.h"
#include "contract/zorvel_project.h"
#include "contract/zorvel_space.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

struct ParsedManifestCapture
{
    QString id;
    QString folderId;
    QString spaceId;
    QString roomName;  // trimmed
    QString photoName; // trimmed
    qint64 sortOrder = 0;
    std::optional<QString> floorLevelId;
    ZorvelCaptureKind kind = ZorvelCaptureKind::photo;
    QString originalFileName;
    qint64 imageWidth = 0;
    qint64 imageHeight = 0;
    std::optional<PhotoPerspectiveCorrection> perspectiveCorrection;
    std::optional<ZorvelCaptureLocation> location;
    MeasurementDocument document;
    Timestamp createdAt;
    Timestamp updatedAt;
    // From the source descriptor.
    QString path;
    QString mediaType;
    qint64 byteLength = 0;
    QString sha256;
};

struct ParsedManifest
{
    ZorvelProject project;
    QList<ZorvelFolder> folders;
    QList<ZorvelSpace> spaces;
    QList<ParsedManifestCapture> captures;
};

// `entrySizes`: the archive's entries by name with their declared uncompressed sizes.
// Throws ViewerPackageException; a value of a wrong JSON kind that no rule names throws TypeError.
ParsedManifest parseManifest(const nlohmann::ordered_json &manifest, const QHash<QString, qint64> &entrySizes);

// Decodes the bytes of "manifest.json": strict UTF-8 JSON whose root is an object, at most 64 arrays
// and objects deep, in time that grows linearly with its length. Any failure is an invalidFile
// ViewerPackageException "The manifest is not valid UTF-8 JSON: " followed by the error's text.
nlohmann::ordered_json decodeManifestBytes(QByteArrayView bytes);
