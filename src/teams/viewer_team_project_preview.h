#pragma once

// The preview facts of one shared project as the team back end gives them, and the verified image
// that the shared-projects panel shows.

#include "src/teams/viewer_team_models.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// The reply of "viewer_team_project_preview".
class ViewerTeamProjectPreviewMetadata
{
public:
    static constexpr qint64 kMaxCaptureCount = 500;

    ViewerTeamSharedProject project;
    std::optional<ViewerCloudPreviewMetadata> preview;
    std::optional<ViewerCloudProjectCardImageMetadata> cardImage;
    std::optional<qint64> captureCount;

    // ViewerTeamException(invalidData) for a reply of the wrong shape or one whose parts disagree
    // (a preview beside archived photos, a card image of another project or of an archived capture,
    // a capture count other than the preview's); the preview and card-image readers' own format
    // errors pass through.
    static ViewerTeamProjectPreviewMetadata fromJson(const nlohmann::ordered_json &value);

    // Every fact that decides the image, joined by ":" with "null" for what is absent: the
    // project's identity, backup id and SHA-256, the card image's asset id and generation, the
    // preview's SHA-256, the access end in UTC and the sorted archived photo ids joined by ",".
    QString fingerprint() const;
};

// The verified 720 x 405 JPEG of one shared project.
struct ViewerTeamProjectPreview
{
    // The identity of the shared project that was asked for.
    QString identity;
    // That project's backup SHA-256: the revision the image belongs to.
    QString sha256;
    QByteArray bytes;
    std::optional<qint64> captureCount;
};
