#include "cloud/viewer_cloud_preview_metadata.h"

#include "contract/model_errors.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kMaxPreviewBytes = 524288;
constexpr qint64 kMaxCaptureCount = 500;

[[noreturn]] void foreign()
{
    throw FormatException(QStringLiteral("Cloud preview contains invalid or foreign metadata."));
}

QString requiredText(const Json &row, const char *key)
{
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string() || found->get_ref<const std::string &>().empty())
        throw FormatException(QStringLiteral("Cloud backup is missing %1.").arg(QString::fromLatin1(key)));
    return QString::fromStdString(found->get<std::string>());
}

// A JSON integer, or a finite real number without a fraction.
std::optional<qint64> integralValue(const Json &value)
{
    if (value.is_number_integer())
        return value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())
            ? std::nullopt
            : std::optional<qint64>(value.get<qint64>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::round(number) && std::abs(number) < 9.0e15)
            return qint64(number);
    }
    return std::nullopt;
}

qint64 requiredInteger(const Json &row, const char *key)
{
    const auto found = row.find(key);
    const std::optional<qint64> value = found == row.end() ? std::nullopt : integralValue(*found);
    if (!value)
        throw FormatException(QStringLiteral("Cloud backup contains invalid %1.").arg(QString::fromLatin1(key)));
    return *value;
}

bool isUuid(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

bool isSha256(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
    return pattern.match(text).hasMatch();
}

bool hasSafeSegments(const QString &path)
{
    if (path.contains(u'\\') || path.startsWith(u'/') || path.contains(QStringLiteral("//")))
        return false;
    for (const QString &segment : path.split(u'/')) {
        if (segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

} // namespace

ViewerCloudPreviewMetadata ViewerCloudPreviewMetadata::fromJson(
    const Json &row, const QString &ownerId, const ViewerCloudPreviewRevision &revision)
{
    if (!row.is_object())
        foreign();
    ViewerCloudPreviewMetadata metadata;
    metadata.backupId = requiredText(row, "backup_id");
    metadata.userId = requiredText(row, "user_id");
    metadata.projectId = requiredText(row, "project_id");
    metadata.revisionKey = requiredText(row, "revision_key");
    metadata.storagePath = requiredText(row, "storage_path");
    metadata.sha256 = requiredText(row, "sha256");
    metadata.mediaType = requiredText(row, "media_type");
    metadata.byteLength = requiredInteger(row, "byte_length");
    metadata.width = requiredInteger(row, "width");
    metadata.height = requiredInteger(row, "height");
    metadata.captureCount = requiredInteger(row, "capture_count");
    metadata.variantVersion = requiredInteger(row, "variant_version");
    const auto created = row.find("created_at");
    std::optional<Timestamp> createdAt;
    if (created != row.end() && created->is_string())
        createdAt = Timestamp::parseIso8601(QString::fromStdString(created->get<std::string>()));
    if (!createdAt)
        throw FormatException(QStringLiteral("Cloud backup contains invalid created_at."));
    metadata.createdAt = *createdAt;

    const QString expectedPath = QStringLiteral("%1/%2/%3/preview-v1-%4.jpg")
                                     .arg(metadata.userId, metadata.projectId, metadata.revisionKey, metadata.sha256);
    const bool valid = isUuid(metadata.backupId) && metadata.backupId == revision.id && isUuid(metadata.userId)
        && metadata.userId == ownerId && metadata.userId == revision.userId && metadata.projectId == revision.projectId
        && metadata.revisionKey == revision.revisionKey && metadata.storagePath == expectedPath
        && hasSafeSegments(metadata.storagePath) && metadata.byteLength >= 1 && metadata.byteLength <= kMaxPreviewBytes
        && isSha256(metadata.sha256) && metadata.mediaType == u"image/jpeg" && metadata.width == 720
        && metadata.height == 405 && metadata.captureCount >= 0 && metadata.captureCount <= kMaxCaptureCount
        && metadata.variantVersion == 1;
    if (!valid)
        foreign();
    return metadata;
}

Json ViewerCloudPreviewMetadata::toCacheJson() const
{
    return Json { { "backup_id", backupId.toStdString() }, { "user_id", userId.toStdString() },
        { "project_id", projectId.toStdString() }, { "revision_key", revisionKey.toStdString() },
        { "storage_path", storagePath.toStdString() }, { "byte_length", byteLength },
        { "sha256", sha256.toStdString() }, { "media_type", mediaType.toStdString() }, { "width", width },
        { "height", height }, { "capture_count", captureCount }, { "variant_version", variantVersion },
        { "created_at", createdAt.toIso8601Utc().toStdString() } };
}
