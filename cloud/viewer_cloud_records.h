#pragma once

// The immutable records of the cloud library. Every record read from the back end or from the
// library cache comes from a parser that refuses malformed or foreign rows with FormatException
// (or TypeError for a value of the wrong kind); nothing is repaired. The cache forms use the
// server's column names so that the same parsers read them back.

#include "cloud/viewer_cloud_preview_metadata.h"
#include "contract/enum_names.h"
#include "contract/timestamp.h"
#include "src/errors/viewer_cloud_failures.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringView>
#include <nlohmann/json.hpp>

#include <optional>

// One stored revision of a cloud project.
class ViewerCloudBackup
{
public:
    QString id;
    QString userId;
    QString projectId;
    QString projectName;
    QString storagePath;
    QString revisionKey;
    qint64 byteLength = 0;
    QString sha256;
    Timestamp projectUpdatedAt;
    Timestamp createdAt;
    std::optional<ViewerCloudPreviewMetadata> preview;

    static ViewerCloudBackup fromJson(const nlohmann::ordered_json &row, QStringView ownerId);
    ViewerCloudBackup withPreview(std::optional<ViewerCloudPreviewMetadata> preview) const;
    // A revision stored in parts, described by a manifest.
    bool isMultipart() const;
    nlohmann::ordered_json toCacheJson() const;

    bool operator==(const ViewerCloudBackup &) const = default;
};

// The head row of a project: which revision is current.
class ViewerCloudProjectHead
{
public:
    QString userId;
    QString projectId;
    QString backupId;
    QString revisionKey;
    qint64 generation = 0;
    Timestamp updatedAt;
    std::optional<QString> writerDeviceId;

    static ViewerCloudProjectHead fromJson(const nlohmann::ordered_json &row, QStringView ownerId);
    nlohmann::ordered_json toCacheJson() const;

    bool operator==(const ViewerCloudProjectHead &) const = default;
};

enum class ViewerCloudArchiveItemType { project, photo };
template <> struct EnumNames<ViewerCloudArchiveItemType>
{
    static constexpr std::array<std::string_view, 2> names { "project", "photo" };
};

// One archive flag: a whole project, or one capture of it.
class ViewerCloudArchiveItem
{
public:
    QString userId;
    QString projectId;
    ViewerCloudArchiveItemType itemType = ViewerCloudArchiveItemType::project;
    // The project id for a project flag, a capture id for a photo flag.
    QString itemId;
    Timestamp archivedAt;

    static ViewerCloudArchiveItem fromJson(const nlohmann::ordered_json &row, QStringView ownerId);
    nlohmann::ordered_json toCacheJson() const;

    bool operator==(const ViewerCloudArchiveItem &) const = default;
};

// The card image chosen for a project: a 720 x 405 JPEG of one capture of one revision.
class ViewerCloudProjectCardImageMetadata
{
public:
    QString assetId;
    QString userId;
    QString projectId;
    std::optional<QString> sourceBackupId;
    QString sourceRevisionKey;
    QString captureId;
    QString storagePath;
    qint64 byteLength = 0;
    QString sha256;
    QString mediaType;
    qint64 width = 0;
    qint64 height = 0;
    qint64 variantVersion = 0;
    // The selection's generation when this image was selected.
    qint64 generation = 0;
    Timestamp assetCreatedAt;
    Timestamp selectedAt;

    static ViewerCloudProjectCardImageMetadata fromJson(const nlohmann::ordered_json &row, QStringView ownerId);
    nlohmann::ordered_json toCacheJson() const;

    bool operator==(const ViewerCloudProjectCardImageMetadata &) const = default;
};

// The card-image state of one project; without an image it is a tombstone (the image was cleared).
class ViewerCloudProjectCardImageSelection
{
public:
    QString userId;
    QString projectId;
    // The value a later change sends as its expected generation.
    qint64 generation = 0;
    Timestamp selectedAt;
    std::optional<ViewerCloudProjectCardImageMetadata> image;

    static ViewerCloudProjectCardImageSelection fromJson(const nlohmann::ordered_json &row, QStringView ownerId);
    static ViewerCloudProjectCardImageSelection fromImage(const ViewerCloudProjectCardImageMetadata &metadata);
    nlohmann::ordered_json toCacheJson() const;

    bool operator==(const ViewerCloudProjectCardImageSelection &) const = default;
};

// A loaded card image.
struct ViewerCloudProjectCardImage
{
    ViewerCloudProjectCardImageMetadata metadata;
    QByteArray jpegBytes;

    bool operator==(const ViewerCloudProjectCardImage &) const = default;
};

// One cloud project as the library shows it.
class ViewerCloudProject
{
public:
    QString projectId;
    // The name in `latest`.
    QString projectName;
    // The head revision, or the newest one when the project has no head.
    ViewerCloudBackup latest;
    // Every revision of the project, newest first.
    QList<ViewerCloudBackup> revisions;
    std::optional<ViewerCloudProjectCardImageSelection> cardImageSelection;

    // Groups revisions into projects, the inbox project first and then the newest `latest` first
    // (stable: ties keep the order in which the project ids first occur). Throws FormatException
    // when a head names a revision that is not among its project's revisions.
    static QList<ViewerCloudProject> fromBackups(const QList<ViewerCloudBackup> &backups,
        const QHash<QString, ViewerCloudProjectCardImageSelection> &selections,
        const QHash<QString, ViewerCloudProjectHead> &heads);
    // True for the inbox project ("neurejeno", ignoring case and surrounding white space).
    static bool isInboxName(QStringView name);

    ViewerCloudProject withProjectName(const QString &name) const;
    // Throws FormatException when the selection belongs to another owner or project.
    ViewerCloudProject withCardImageSelection(const ViewerCloudProjectCardImageSelection &selection) const;
    // A copy without a card-image selection.
    ViewerCloudProject withCardImage() const;

    bool operator==(const ViewerCloudProject &) const = default;
};

// A project that has revisions but no head while the heads are authoritative.
struct ViewerCloudUnavailableProject
{
    QString projectId;
    QString projectName;

    bool operator==(const ViewerCloudUnavailableProject &) const = default;
};

// The result of a library load. The lists are implicitly shared, so copies share them.
class ViewerCloudLibrary
{
public:
    QList<ViewerCloudProject> projects;
    QList<ViewerCloudProject> archivedProjects;
    // Project id to the ids of its archived captures.
    QMap<QString, QSet<QString>> archivedPhotoIds;
    QList<ViewerCloudUnavailableProject> unavailableProjects;
    bool fromCache = false;
    std::optional<ViewerCloudLoadIssue> loadIssue;

    ViewerCloudLibrary withLoadIssue(std::optional<ViewerCloudLoadIssue> issue) const;

    bool operator==(const ViewerCloudLibrary &) const = default;
};

// What the sign-in dialog returns when the user opens a project.
struct ViewerCloudOpenSelection
{
    // The downloaded revision file.
    QString path;
    ViewerCloudProject project;
};
