/*
 * Turns rows of the back end, or the same rows read back from the library cache, into checked
 * records and joins them into projects. Each `fromJson` copies the columns out first, then tests
 * them against the session's owner and against one another, so a row that fails leaves no record
 * behind. `fromBackups` brings revisions, heads and card-image selections together by project id
 * and fixes the order the library shows. The `with…` methods hand back a changed copy and leave
 * the original as it was, so a record may be shared freely; the functions here keep no state
 * between calls.
 */
#include "cloud/viewer_cloud_records.h"

#include "cloud/viewer_cloud_row_reading.h"
#include "contract/model_errors.h"
#include "contract/text_rules.h"

#include <algorithm>

using namespace cloud_rows;

namespace {

// 1 GiB, the same bound a publish accepts, so a revision that could be published can also be
// listed.
constexpr qint64 kMaxRevisionBytes = 1073741824;
// 512 KiB.
constexpr qint64 kMaxCardImageBytes = 524288;

// Takes a UTF-16 literal (u"…"). Being noreturn, it lets the parsers go on after a failed check as
// if the value were proven, for instance when they dereference an optional.
[[noreturn]] void fail(const char16_t *message)
{
    throw FormatException(QString::fromUtf16(message));
}

} // namespace

// ---- revisions

ViewerCloudBackup ViewerCloudBackup::fromJson(const Json &row, QStringView ownerId)
{
    // All columns are read before any is judged, so a missing or mistyped column is reported ahead
    // of a value that is merely out of range or foreign.
    ViewerCloudBackup backup;
    backup.id = requiredNonEmptyString(row, "id");
    backup.userId = requiredNonEmptyString(row, "user_id");
    backup.projectId = requiredNonEmptyString(row, "project_id");
    backup.projectName = requiredNonEmptyString(row, "project_name");
    backup.storagePath = requiredNonEmptyString(row, "storage_path");
    backup.revisionKey = requiredNonEmptyString(row, "revision_key");
    backup.sha256 = requiredNonEmptyString(row, "sha256");
    backup.byteLength = requiredExactInt(row, "byte_length");
    backup.projectUpdatedAt = requiredTime(row, "project_updated_at");
    backup.createdAt = requiredTime(row, "created_at");

    if (!isUuid(backup.id) || !isUuid(backup.userId))
        fail(u"Cloud backup contains an invalid UUID.");
    // A well-formed row of another account is refused here, which also covers a cache written
    // under a different session.
    if (backup.userId != ownerId)
        fail(u"Cloud backup owner does not match session.");
    // size() counts UTF-16 units, so a character outside the basic plane uses up two of the 80.
    // The id needs no test for emptiness because its reader already demands text.
    if (backup.projectId.size() > 100 || backup.projectName.size() > 80 || isBlankText(backup.projectName))
        fail(u"Cloud backup project metadata is invalid.");
    // Both ends are included: 1 and 1073741824 pass, 0 and 1073741825 fail.
    if (backup.byteLength < 1 || backup.byteLength > kMaxRevisionBytes)
        fail(u"Cloud backup size is outside safe limits.");
    // The revision key is the content's digest, so two revisions of a project with the same key
    // hold the same bytes. The download code relies on the lower-case form when it compares
    // digests as text.
    if (!isLowerSha256(backup.sha256) || backup.revisionKey != backup.sha256)
        fail(u"Cloud backup checksum metadata is invalid.");
    if (!isSafeStoragePath(backup.storagePath))
        fail(u"Cloud backup path is unsafe.");
    // The path must follow from the other columns. With user U, project P and digest H only
    // "U/P/H.zorvel" and "U/P/H/manifest.json" pass, so a row cannot point at an object that
    // belongs to another user, project or content.
    const QString base = backup.userId + u'/' + backup.projectId + u'/' + backup.sha256;
    if (backup.storagePath != base + QStringLiteral(".zorvel")
        && backup.storagePath != base + QStringLiteral("/manifest.json"))
        fail(u"Cloud backup path does not match metadata.");

    // The preview comes last because its parser is given the finished backup to check against. An
    // absent or null column simply means no preview, while one of the wrong kind or with bad
    // content fails the whole row.
    const Json *preview = member(row, "preview");
    if (isAbsentOrNull(preview))
        return backup;
    if (!preview->is_object())
        fail(u"Cloud preview cache metadata is invalid.");
    return backup.withPreview(ViewerCloudPreviewMetadata::fromJson(*preview, ownerId, backup));
}

// Replaces the preview, or removes it when given none; the other fields are copied unchanged and
// not checked again.
ViewerCloudBackup ViewerCloudBackup::withPreview(std::optional<ViewerCloudPreviewMetadata> newPreview) const
{
    ViewerCloudBackup copy = *this;
    copy.preview = std::move(newPreview);
    return copy;
}

bool ViewerCloudBackup::isMultipart() const
{
    // The suffix is enough to tell the two layouts apart, since `fromJson` lets through no path
    // but the single object's ".zorvel" and the manifest's.
    return storagePath.endsWith(QStringLiteral("/manifest.json"));
}

Json ViewerCloudBackup::toCacheJson() const
{
    Json json = Json::object();
    json["id"] = stringJson(id);
    json["user_id"] = stringJson(userId);
    json["project_id"] = stringJson(projectId);
    json["project_name"] = stringJson(projectName);
    json["storage_path"] = stringJson(storagePath);
    json["revision_key"] = stringJson(revisionKey);
    json["byte_length"] = byteLength;
    json["sha256"] = stringJson(sha256);
    json["project_updated_at"] = timeJson(projectUpdatedAt);
    json["created_at"] = timeJson(createdAt);
    // Without a preview the key is left out rather than written as null; the parser treats both
    // alike.
    if (preview)
        json["preview"] = preview->toCacheJson();
    return json;
}

// ---- heads

ViewerCloudProjectHead ViewerCloudProjectHead::fromJson(const Json &row, QStringView ownerId)
{
    // Works in two stages: a value of the wrong kind raises TypeError as it is read, and
    // everything about the content is gathered into one test that raises a single FormatException.
    ViewerCloudProjectHead head;
    head.userId = stringOrTypeError(row, "user_id");
    head.projectId = stringOrTypeError(row, "project_id");
    head.backupId = stringOrTypeError(row, "backup_id");
    head.revisionKey = stringOrTypeError(row, "revision_key");
    const Json *generation = member(row, "generation");
    // Stricter than a whole number: 3 passes, but 3.0 is parsed as a floating-point value and
    // refused.
    if (generation == nullptr || !generation->is_number_integer())
        throw TypeError(QStringLiteral("generation must be an integer."));
    const std::optional<qint64> generationValue = exactInt(*generation);
    const std::optional<QString> updatedAtText = optionalStringOrTypeError(row, "updated_at");
    head.writerDeviceId = optionalStringOrTypeError(row, "writer_device_id");

    // A missing time and one that cannot be parsed both end as none here, and the combined test
    // below refuses them together.
    const std::optional<Timestamp> updatedAt
        = updatedAtText ? Timestamp::parseIso8601(*updatedAtText) : std::optional<Timestamp>();
    // The order matters: each optional is tested before it is dereferenced further along the &&
    // chain. A generation starts at 1, and a writer device may be missing but not empty or longer
    // than 160.
    const bool valid = head.userId == ownerId && !head.projectId.isEmpty() && head.projectId.size() <= 100
        && isUuid(head.userId) && isUuid(head.backupId) && isLowerSha256(head.revisionKey) && generationValue
        && *generationValue > 0 && updatedAt
        && (!head.writerDeviceId || (!head.writerDeviceId->isEmpty() && head.writerDeviceId->size() <= 160));
    if (!valid)
        fail(u"Cloud project head contains invalid or foreign metadata.");
    head.generation = *generationValue;
    head.updatedAt = *updatedAt;
    return head;
}

Json ViewerCloudProjectHead::toCacheJson() const
{
    Json json = Json::object();
    json["user_id"] = stringJson(userId);
    json["project_id"] = stringJson(projectId);
    json["backup_id"] = stringJson(backupId);
    json["revision_key"] = stringJson(revisionKey);
    json["generation"] = generation;
    json["updated_at"] = timeJson(updatedAt);
    // Written as an explicit null when there is no device, which reads back as none.
    json["writer_device_id"] = writerDeviceId ? stringJson(*writerDeviceId) : Json(nullptr);
    return json;
}

// ---- archive flags

ViewerCloudArchiveItem ViewerCloudArchiveItem::fromJson(const Json &row, QStringView ownerId)
{
    const std::optional<QString> userId = optionalStringOrTypeError(row, "user_id");
    const std::optional<QString> projectId = optionalStringOrTypeError(row, "project_id");
    const std::optional<QString> itemType = optionalStringOrTypeError(row, "item_type");
    const std::optional<QString> itemId = optionalStringOrTypeError(row, "item_id");
    const std::optional<QString> archivedAtText = optionalStringOrTypeError(row, "archived_at");

    const std::optional<Timestamp> archivedAt
        = archivedAtText ? Timestamp::parseIso8601(*archivedAtText) : std::optional<Timestamp>();
    ViewerCloudArchiveItem item;
    // The optionals come first in the chain so that nothing empty is dereferenced. The item type
    // is only known to be present at this point; whether its name is one of the enum's is settled
    // next.
    bool valid = userId && isUuid(*userId) && *userId == ownerId && projectId && !projectId->isEmpty()
        && projectId->size() <= 100 && itemType && itemId && !itemId->isEmpty() && itemId->size() <= 160 && archivedAt;
    if (valid) {
        // None for a name outside the enum, so a kind of flag this program does not know fails the
        // row instead of being taken for a project flag.
        const std::optional<ViewerCloudArchiveItemType> type = enumFromName<ViewerCloudArchiveItemType>(*itemType);
        valid = type.has_value();
        if (valid) {
            item = ViewerCloudArchiveItem { *userId, *projectId, *type, *itemId, *archivedAt };
            // A project flag has to name its own project: project "P" with item "P" passes, with
            // item "Q" it fails. For a photo flag the item id is free within its length limit.
            valid = item.itemType != ViewerCloudArchiveItemType::project || item.itemId == item.projectId;
        }
    }
    if (!valid)
        fail(u"Cloud archive contains invalid or foreign metadata.");
    return item;
}

Json ViewerCloudArchiveItem::toCacheJson() const
{
    Json json = Json::object();
    json["user_id"] = stringJson(userId);
    json["project_id"] = stringJson(projectId);
    json["item_type"] = std::string(enumNameView(itemType));
    json["item_id"] = stringJson(itemId);
    json["archived_at"] = timeJson(archivedAt);
    return json;
}

// ---- card images

ViewerCloudProjectCardImageMetadata ViewerCloudProjectCardImageMetadata::fromJson(const Json &row, QStringView ownerId)
{
    ViewerCloudProjectCardImageMetadata image;
    image.assetId = requiredNonEmptyString(row, "asset_id");
    image.userId = requiredNonEmptyString(row, "user_id");
    image.projectId = requiredNonEmptyString(row, "project_id");
    image.sourceRevisionKey = requiredNonEmptyString(row, "source_revision_key");
    image.captureId = requiredNonEmptyString(row, "capture_id");
    image.storagePath = requiredNonEmptyString(row, "storage_path");
    image.sha256 = requiredNonEmptyString(row, "sha256");
    image.mediaType = requiredNonEmptyString(row, "media_type");
    image.byteLength = requiredExactInt(row, "byte_length");
    image.width = requiredExactInt(row, "width");
    image.height = requiredExactInt(row, "height");
    image.variantVersion = requiredExactInt(row, "variant_version");
    image.generation = requiredExactInt(row, "generation");
    image.assetCreatedAt = requiredTime(row, "asset_created_at");
    image.selectedAt = requiredTime(row, "selected_at");
    // The only optional column of an image. Null and absent both leave it unset, and a present
    // value still has to be a UUID in the test below.
    const Json *sourceBackupId = member(row, "source_backup_id");
    if (!isAbsentOrNull(sourceBackupId)) {
        if (!sourceBackupId->is_string())
            fail(u"Cloud project card image source backup is invalid.");
        image.sourceBackupId = QString::fromStdString(sourceBackupId->get_ref<const std::string &>());
    }

    // Built from columns that are not checked yet, which does no harm because it is only compared.
    // For user U, project P, capture C and digest D it reads "U/P/card-images/v1/C-D.jpg", so the
    // stored path has to agree with all four.
    const QString expectedPath = image.userId + u'/' + image.projectId + QStringLiteral("/card-images/v1/")
        + image.captureId + u'-' + image.sha256 + QStringLiteral(".jpg");
    // Accepts exactly one kind of image: JPEG, 720 x 405, variant 1, 1 to 524288 bytes. An image
    // of another size or variant is refused, not scaled, so a new variant needs a change here
    // before its rows can be read.
    const bool valid = isUuid(image.assetId) && isUuid(image.userId) && image.userId == ownerId
        && (!image.sourceBackupId || isUuid(*image.sourceBackupId)) && image.projectId.size() <= 100
        && isSafeIdentifier(image.projectId) && isLowerSha256(image.sourceRevisionKey) && image.captureId.size() <= 160
        && image.captureId != u"." && image.captureId != u".." && isSafeIdentifier(image.captureId)
        && isLowerSha256(image.sha256) && image.byteLength >= 1 && image.byteLength <= kMaxCardImageBytes
        && image.mediaType == u"image/jpeg" && image.width == 720 && image.height == 405 && image.variantVersion == 1
        && image.generation > 0 && image.storagePath == expectedPath && isSafeStoragePath(image.storagePath);
    if (!valid)
        fail(u"Cloud project card image contains invalid or foreign metadata.");
    return image;
}

Json ViewerCloudProjectCardImageMetadata::toCacheJson() const
{
    Json json = Json::object();
    json["asset_id"] = stringJson(assetId);
    json["user_id"] = stringJson(userId);
    json["project_id"] = stringJson(projectId);
    json["source_backup_id"] = sourceBackupId ? stringJson(*sourceBackupId) : Json(nullptr);
    json["source_revision_key"] = stringJson(sourceRevisionKey);
    json["capture_id"] = stringJson(captureId);
    json["storage_path"] = stringJson(storagePath);
    json["byte_length"] = byteLength;
    json["sha256"] = stringJson(sha256);
    json["media_type"] = stringJson(mediaType);
    json["width"] = width;
    json["height"] = height;
    json["variant_version"] = variantVersion;
    json["generation"] = generation;
    json["asset_created_at"] = timeJson(assetCreatedAt);
    json["selected_at"] = timeJson(selectedAt);
    return json;
}

ViewerCloudProjectCardImageSelection ViewerCloudProjectCardImageSelection::fromJson(
    const Json &row, QStringView ownerId)
{
    // The four columns read here are present in both forms of the row, with an image or without.
    // They are checked before the form is decided.
    ViewerCloudProjectCardImageSelection selection;
    selection.userId = requiredNonEmptyString(row, "user_id");
    selection.projectId = requiredNonEmptyString(row, "project_id");
    selection.generation = requiredExactInt(row, "generation");
    selection.selectedAt = requiredTime(row, "selected_at");
    if (!isUuid(selection.userId) || selection.userId != ownerId || selection.projectId.size() > 100
        || !isSafeIdentifier(selection.projectId) || selection.generation <= 0)
        fail(u"Cloud project card image selection is invalid or foreign.");

    // `asset_id` alone decides the form. With one, the whole row is parsed again as an image and
    // its checks apply in full; without one, the row has to be a clean tombstone.
    if (!isAbsentOrNull(member(row, "asset_id")))
        return fromImage(ViewerCloudProjectCardImageMetadata::fromJson(row, ownerId));

    // The image columns apart from `asset_id`, which is known to be absent or null at this point.
    // One leftover value, say a width of 720, makes the row a half-cleared image and it is
    // refused.
    static constexpr std::string_view kAssetKeys[]
        = { "source_backup_id", "source_revision_key", "capture_id", "storage_path", "byte_length", "sha256",
              "media_type", "width", "height", "variant_version", "asset_created_at" };
    for (const std::string_view key : kAssetKeys) {
        if (!isAbsentOrNull(member(row, key)))
            fail(u"Cloud project card image tombstone contains asset metadata.");
    }
    return selection;
}

ViewerCloudProjectCardImageSelection ViewerCloudProjectCardImageSelection::fromImage(
    const ViewerCloudProjectCardImageMetadata &metadata)
{
    // Positional initialisation, so it depends on the order in which the header declares the
    // fields. Owner, project, generation and time are copied from the image and therefore agree
    // with it.
    return ViewerCloudProjectCardImageSelection { metadata.userId, metadata.projectId, metadata.generation,
        metadata.selectedAt, metadata };
}

Json ViewerCloudProjectCardImageSelection::toCacheJson() const
{
    // The image's own row already carries the owner, project, generation and time. The selection's
    // copies are not written, so the two must stay equal, as `fromImage` makes them.
    if (image)
        return image->toCacheJson();
    Json json = Json::object();
    // The null id is what leads the parser to the tombstone form when this is read back.
    json["asset_id"] = nullptr;
    json["user_id"] = stringJson(userId);
    json["project_id"] = stringJson(projectId);
    json["generation"] = generation;
    json["selected_at"] = timeJson(selectedAt);
    return json;
}

// ---- projects

bool ViewerCloudProject::isInboxName(QStringView name)
{
    // For example "  Neurejeno " is trimmed and lowered to "neurejeno" and matches, while
    // "Neurejeno 2" does not.
    return trimmedView(name).toString().toLower() == u"neurejeno";
}

QList<ViewerCloudProject> ViewerCloudProject::fromBackups(const QList<ViewerCloudBackup> &backups,
    const QHash<QString, ViewerCloudProjectCardImageSelection> &selections,
    const QHash<QString, ViewerCloudProjectHead> &heads)
{
    // A hash has no dependable order, so the ids are noted separately as they first occur; the
    // stable sort at the end falls back on this order for ties.
    QList<QString> order;
    QHash<QString, QList<ViewerCloudBackup>> groups;
    for (const ViewerCloudBackup &backup : backups) {
        auto found = groups.find(backup.projectId);
        if (found == groups.end()) {
            order.append(backup.projectId);
            found = groups.insert(backup.projectId, {});
        }
        found->append(backup);
    }

    QList<ViewerCloudProject> projects;
    projects.reserve(order.size());
    for (const QString &projectId : order) {
        QList<ViewerCloudBackup> revisions = groups.take(projectId);
        // Newest first, with equal times left in input order. Without a head, the first of several
        // equally new revisions therefore becomes `latest`.
        std::stable_sort(revisions.begin(), revisions.end(),
            [](const ViewerCloudBackup &a, const ViewerCloudBackup &b) { return a.createdAt > b.createdAt; });
        // A group is made only when a revision is put into it, so it has a first element. The
        // pointer refers into `revisions`, which is why `latest` is copied into the project before
        // the list is moved away.
        const ViewerCloudBackup *latest = &revisions.constFirst();
        const auto head = heads.constFind(projectId);
        if (head != heads.constEnd()) {
            // Both the id and the key have to match. A head can name an older revision, and then
            // that one is `latest` although the list still begins with the newest.
            const auto named = std::find_if(revisions.cbegin(), revisions.cend(), [&](const ViewerCloudBackup &r) {
                return r.id == head->backupId && r.revisionKey == head->revisionKey;
            });
            if (named == revisions.cend())
                fail(u"Cloud project head references a missing revision.");
            latest = &*named;
        }
        const auto selection = selections.constFind(projectId);
        ViewerCloudProject project { projectId, latest->projectName, *latest, {}, std::nullopt };
        if (selection != selections.constEnd())
            project.cardImageSelection = *selection;
        project.revisions = std::move(revisions);
        projects.append(std::move(project));
    }

    // The inbox test comes before the dates. Should several projects carry the inbox name, all of
    // them lead, newest first among themselves.
    std::stable_sort(projects.begin(), projects.end(), [](const ViewerCloudProject &a, const ViewerCloudProject &b) {
        const bool aInbox = isInboxName(a.projectName);
        const bool bInbox = isInboxName(b.projectName);
        if (aInbox != bInbox)
            return aInbox;
        return a.latest.createdAt > b.latest.createdAt;
    });
    return projects;
}

ViewerCloudProject ViewerCloudProject::withProjectName(const QString &name) const
{
    // Only the project's own name changes; `latest` and the revisions keep the names they were
    // read with, and a list that holds the project is not sorted again.
    ViewerCloudProject copy = *this;
    copy.projectName = name;
    return copy;
}

ViewerCloudProject ViewerCloudProject::withCardImageSelection(
    const ViewerCloudProjectCardImageSelection &selection) const
{
    // The owner is taken from `latest`, since a project has no owner field of its own.
    if (selection.userId != latest.userId || selection.projectId != projectId)
        fail(u"Cloud project card image selection does not belong to the project.");
    ViewerCloudProject copy = *this;
    copy.cardImageSelection = selection;
    return copy;
}

ViewerCloudProject ViewerCloudProject::withCardImage() const
{
    ViewerCloudProject copy = *this;
    // Drops the whole selection, generation included. A tombstone is different: it records that
    // the image was cleared and keeps the generation.
    copy.cardImageSelection.reset();
    return copy;
}

// ---- library

ViewerCloudLibrary ViewerCloudLibrary::withLoadIssue(std::optional<ViewerCloudLoadIssue> issue) const
{
    // Passing none clears an earlier issue; the projects and `fromCache` stay as they are.
    ViewerCloudLibrary copy = *this;
    copy.loadIssue = issue;
    return copy;
}
