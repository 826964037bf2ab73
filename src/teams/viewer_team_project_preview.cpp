#include "src/teams/viewer_team_project_preview.h"

#include <QStringList>

#include <algorithm>

using nlohmann::ordered_json;

namespace {

[[noreturn]] void invalidPreviewReply()
{
    throw ViewerTeamException(ViewerTeamFailure::invalidData);
}

// The member, or null when it is missing or null.
const ordered_json *presentMember(const ordered_json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

QString textOrNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

} // namespace

ViewerTeamProjectPreviewMetadata ViewerTeamProjectPreviewMetadata::fromJson(const ordered_json &value)
{
    if (!value.is_object())
        invalidPreviewReply();
    ViewerTeamProjectPreviewMetadata metadata;
    const auto project = value.find("project");
    if (project == value.end())
        invalidPreviewReply();
    metadata.project = ViewerTeamSharedProject::fromJson(*project);
    const QString &ownerId = metadata.project.project.ownerId;

    if (const ordered_json *preview = presentMember(value, "preview")) {
        if (!preview->is_object())
            invalidPreviewReply();
        metadata.preview = ViewerCloudPreviewMetadata::fromJson(*preview, ownerId, metadata.project.backup);
    }
    if (const ordered_json *cardImage = presentMember(value, "card_image")) {
        if (!cardImage->is_object())
            invalidPreviewReply();
        metadata.cardImage = ViewerCloudProjectCardImageMetadata::fromJson(*cardImage, ownerId);
    }
    if (const ordered_json *count = presentMember(value, "capture_count")) {
        if (!count->is_number_integer())
            invalidPreviewReply();
        if (count->is_number_unsigned()) {
            if (count->get<quint64>() > quint64(kMaxCaptureCount))
                invalidPreviewReply();
        } else if (count->get<qint64>() < 0 || count->get<qint64>() > kMaxCaptureCount) {
            invalidPreviewReply();
        }
        metadata.captureCount = count->get<qint64>();
    }

    // A contact sheet would show archived photos.
    if (metadata.preview && !metadata.project.archivedPhotoIds.isEmpty())
        invalidPreviewReply();
    if (metadata.cardImage
        && (metadata.cardImage->projectId != metadata.project.project.projectId
            || metadata.project.archivedPhotoIds.contains(metadata.cardImage->captureId)))
        invalidPreviewReply();
    if (metadata.captureCount && (!metadata.preview || metadata.preview->captureCount != *metadata.captureCount))
        invalidPreviewReply();
    return metadata;
}

QString ViewerTeamProjectPreviewMetadata::fingerprint() const
{
    QStringList archived(project.archivedPhotoIds.cbegin(), project.archivedPhotoIds.cend());
    // QString's ordering compares UTF-16 code units.
    std::sort(archived.begin(), archived.end());
    const QStringList parts {
        project.identity(),
        project.backup.id,
        project.backup.sha256,
        textOrNull(cardImage ? std::optional<QString>(cardImage->assetId) : std::nullopt),
        textOrNull(cardImage ? std::optional<QString>(QString::number(cardImage->generation)) : std::nullopt),
        textOrNull(preview ? std::optional<QString>(preview->sha256) : std::nullopt),
        textOrNull(project.accessExpiresAt ? std::optional<QString>(project.accessExpiresAt->toIso8601Utc())
                                           : std::nullopt),
        archived.join(QLatin1Char(',')),
    };
    return parts.join(QLatin1Char(':'));
}
