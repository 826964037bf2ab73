#pragma once

// The content of the sample project: its ids and its captures, each with the image drawn for it
// and its sketch. tools/make_sample_project.cpp writes them into a package.

#include "contract/measurement_document.h"
#include "contract/zorvel_capture.h"

#include <QImage>
#include <QString>

#include <optional>

inline const QString kProjectId = QStringLiteral("4b7d2f9e-1c3a-4e8b-9f61-7a2d5c0e8b13");
inline const QString kRootFolderId = QStringLiteral("folder-trnovo");
inline const QString kGroundFolderId = QStringLiteral("folder-pritlicje");
inline const QString kUpperFolderId = QStringLiteral("folder-nadstropje");
inline const QString kGroundLevelId = QStringLiteral("level-pritlicje");
inline const QString kUpperLevelId = QStringLiteral("level-nadstropje");
inline const QString kPlansSpaceId = QStringLiteral("space-tlorisi");
inline const QString kLivingSpaceId = QStringLiteral("space-dnevna-soba");
inline const QString kKitchenSpaceId = QStringLiteral("space-kuhinja");
inline const QString kBathroomSpaceId = QStringLiteral("space-kopalnica");
inline const QString kBedroomSpaceId = QStringLiteral("space-spalnica");

inline const QString kLayerDimensions = QStringLiteral("layer-dimensions");
inline const QString kLayerOpenings = QStringLiteral("layer-openings");
inline const QString kLayerInstallations = QStringLiteral("layer-installations");
inline const QString kLayerNotes = QStringLiteral("layer-notes");
inline const QString kLayerLinks = QStringLiteral("layer-photo-links");
inline const QString kLayerAreas = QStringLiteral("layer-areas");
inline const QString kLayerHelpers = QStringLiteral("layer-helpers");

inline constexpr int kPhotoWidth = 1600;
inline constexpr int kPhotoHeight = 1200;
inline constexpr int kPlanSide = 1800;

// A time written as ISO-8601 text.
Timestamp sampleTime(const char *iso);

// One capture as the package will hold it; the image is encoded when the package is written
// (JPEG for photos, PNG for floor plans).
struct CaptureSpec
{
    QString id;
    QString spaceId;
    QString folderId;
    QString floorLevelId;
    QString roomName;
    QString photoName;
    QString originalFileName;
    qint64 sortOrder = 0;
    ZorvelCaptureKind kind = ZorvelCaptureKind::photo;
    QImage image;
    MeasurementDocument document;
    Timestamp createdAt;
    std::optional<ZorvelCaptureLocation> location;
};

// The room photos.
CaptureSpec livingRoomWindow(Timestamp time);
CaptureSpec livingRoomDoor(Timestamp time);
CaptureSpec kitchen(Timestamp time);
CaptureSpec bathroom(Timestamp time);
CaptureSpec bedroomWindow(Timestamp time);
CaptureSpec bedroomWardrobe(Timestamp time);

// The floor plans, with photo links to the photos of their level.
CaptureSpec groundPlan(
    Timestamp time, const CaptureSpec &living, const CaptureSpec &livingDoor, const CaptureSpec &kitchenPhoto);
CaptureSpec upperPlan(
    Timestamp time, const CaptureSpec &bath, const CaptureSpec &bedWindow, const CaptureSpec &bedWardrobe);
