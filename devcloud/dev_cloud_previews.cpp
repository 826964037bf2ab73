/*
 * Answers the calls that publish a revision's preview picture and choose or clear a project's card
 * image. The entry method settles who is calling and hands only the user id from the token to one
 * of three handlers. A handler that records a picture checks its arguments against the revision or
 * head rows in m_tables and against the stored object, then rewrites a list in m_catalogs. So the
 * object must be uploaded and the revision published first. Card images also carry a generation
 * number, which the caller must name correctly before a change is accepted.
 */
#include "devcloud/dev_cloud_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUuid>

using nlohmann::ordered_json;

namespace {

// Both tables are filled by publish_zorvel_viewer_revision; here they are only read, so the names
// must stay the same in both places.
const QString kBackupTable = QStringLiteral("zorvel_project_backups");
const QString kHeadTable = QStringLiteral("zorvel_project_heads");
// A catalog's key is also the name of the procedure that lists it: procedureCall() looks the name
// up in m_catalogs and returns the rows of the caller. Renaming a key here hides the rows from
// that procedure.
const QString kPreviewCatalog = QStringLiteral("list_zorvel_project_previews");
const QString kCardImageCatalog = QStringLiteral("list_zorvel_project_card_images");

// A missing argument and one of another type both give an empty text, so the callers need only one
// check for either.
std::string text(const ordered_json &arguments, const char *key)
{
    const auto found = arguments.find(key);
    return found != arguments.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only JSON integers count: 5 is taken, while 5.0 and "5" give no value. The empty optional lets a
// caller tell a missing number from a real 0.
std::optional<qint64> integer(const ordered_json &arguments, const char *key)
{
    const auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<qint64>();
}

// The digest comes out as 64 lower-case hex digits and is compared as text, so a digest sent in
// upper case does not match.
std::string sha256Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// The object check must come first, because value() throws on anything that is not an object, and
// a catalog can hold such entries.
bool isRowOf(const ordered_json &row, const std::string &userId, const char *key, const std::string &value)
{
    return row.is_object() && row.value("user_id", "") == userId && row.value(key, "") == value;
}

// The catalog's row of the user's project, if any.
ordered_json *selectionOf(ordered_json &catalog, const std::string &userId, const std::string &projectId)
{
    // The result points into the catalog's array, so it holds only until that array grows or is
    // replaced. The callers either write through it or append a row, never both.
    for (ordered_json &row : catalog) {
        if (isRowOf(row, userId, "project_id", projectId))
            return &row;
    }
    return nullptr;
}

} // namespace

DevCloudReply DevCloudServer::pictureProcedure(
    const DevCloudRequest &request, const QString &procedure, const ordered_json &arguments)
{
    Claims claims;
    if (std::optional<DevCloudReply> refused = restCaller(request, claims))
        return *refused;
    // A token can pass restCaller() and still name no signed-in user; every row below is stored
    // under claims.sub, so such a call stops here.
    if (claims.role != u"authenticated" || claims.sub.isEmpty())
        return restError(401, "42501", QStringLiteral("permission denied for function %1").arg(procedure));
    if (procedure == u"publish_zorvel_viewer_preview")
        return publishPreview(claims.sub, arguments);
    if (procedure == u"set_zorvel_viewer_card_image")
        return setCardImage(claims.sub, arguments);
    // The clearing procedure is the fall-through: procedureCall() sends only three names here, and
    // a fourth one added there would clear images unless it gets its own branch above.
    return clearCardImage(claims.sub, arguments);
}

// The caller's revision must exist with the given project and key, and the stored object must carry
// the given length and digest; the row then joins the catalog, replacing an earlier one of the revision.
DevCloudReply DevCloudServer::publishPreview(const QString &userId, const ordered_json &arguments)
{
    const std::string sub = userId.toStdString();
    const std::string backupId = text(arguments, "p_backup_id");
    const std::string projectId = text(arguments, "p_project_id");
    const std::string revisionKey = text(arguments, "p_revision_key");
    const std::string storagePath = text(arguments, "p_storage_path");
    const std::string sha256 = text(arguments, "p_sha256");
    const std::optional<qint64> byteLength = integer(arguments, "p_byte_length");

    // The id alone is not enough: a row of the same user with another project or revision key
    // leaves this false, so a preview cannot be tied to the wrong revision.
    bool revisionFound = false;
    for (const ordered_json &row : m_tables[kBackupTable]) {
        if (isRowOf(row, sub, "id", backupId) && row.value("project_id", "") == projectId
            && row.value("revision_key", "") == revisionKey)
            revisionFound = true;
    }
    if (!revisionFound)
        return restError(400, "P0001", QStringLiteral("zorvel_viewer_preview_revision_not_found"));
    // For user u1, project p1, key k1 and digest d1 this gives "u1/p1/k1/preview-v1-d1.jpg". The
    // first part comes from the token, so the path always lies in the caller's own folder.
    const std::string expectedPath = sub + '/' + projectId + '/' + revisionKey + "/preview-v1-" + sha256 + ".jpg";
    const QString path = QString::fromStdString(storagePath);
    if (storagePath != expectedPath || !byteLength)
        return restError(400, "P0001", QStringLiteral("zorvel_viewer_preview_path_invalid"));
    // A missing object reads as empty, which no length of a picture matches.
    const QByteArray bytes = objectBytes(path);
    // The lower bound is needed because a missing object has size 0, which a claimed length of 0
    // would equal. The digest is computed only once the length agrees.
    if (*byteLength < 1 || bytes.size() != *byteLength || sha256Of(bytes) != sha256)
        return restError(400, "P0001", QStringLiteral("zorvel_viewer_preview_object_mismatch"));

    // The time comes from the server's own clock object, in UTC with milliseconds; 0 ms would read
    // 1970-01-01T00:00:00.000Z.
    const QString now = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), Qt::UTC).toString(Qt::ISODateWithMs);
    // The media type, sizes and counts are stored as the caller gave them, with 0 for a missing
    // number; only the path, length and digest are checked against the object.
    const ordered_json row
        = { { "backup_id", backupId }, { "user_id", sub }, { "project_id", projectId }, { "revision_key", revisionKey },
              { "storage_path", storagePath }, { "byte_length", *byteLength }, { "sha256", sha256 },
              { "media_type", text(arguments, "p_media_type") }, { "width", integer(arguments, "p_width").value_or(0) },
              { "height", integer(arguments, "p_height").value_or(0) },
              { "capture_count", integer(arguments, "p_capture_count").value_or(0) },
              { "variant_version", integer(arguments, "p_variant_version").value_or(0) },
              { "created_at", now.toStdString() } };
    // A catalog not used before comes back as null and is turned into an empty list, so that the
    // loop and the append below have an array to work on.
    ordered_json &catalog = m_catalogs[kPreviewCatalog];
    if (!catalog.is_array())
        catalog = ordered_json::array();
    // Leaving out the old row before appending keeps one row per revision and moves it to the end:
    // b1, b2 followed by a new b1 becomes b2, b1.
    ordered_json kept = ordered_json::array();
    for (const ordered_json &existing : catalog) {
        if (!isRowOf(existing, sub, "backup_id", backupId))
            kept.push_back(existing);
    }
    kept.push_back(row);
    catalog = std::move(kept);
    return DevCloudReply::json(200, QByteArray::fromStdString(row.dump()));
}

namespace {

// What a lost race answers: the current generation ("none" without a selection) or "head".
ordered_json conflictBody(const std::string &token)
{
    // The text after the colon is what the client reads:
    // "zorvel_cloud_project_card_image_conflict:3" says that generation 3 is current. The null
    // members stay in the body so that it has the same keys as restError() gives.
    return { { "code", "40001" }, { "details", nullptr }, { "hint", nullptr },
        { "message", "zorvel_cloud_project_card_image_conflict:" + token } };
}

} // namespace

// The source revision must be the project's head, the object must hold the picture and the expected
// generation must be the current one. The same picture chosen again keeps its generation.
DevCloudReply DevCloudServer::setCardImage(const QString &userId, const ordered_json &arguments)
{
    const std::string sub = userId.toStdString();
    const std::string projectId = text(arguments, "p_project_id");
    const std::string captureId = text(arguments, "p_capture_id");
    const std::string storagePath = text(arguments, "p_storage_path");
    const std::string sha256 = text(arguments, "p_sha256");
    const std::optional<qint64> byteLength = integer(arguments, "p_byte_length");
    const std::optional<qint64> expected = integer(arguments, "p_expected_generation");
    // An empty path or digest is not caught here but by the comparison with the expected path and
    // the object's hash further down.
    if (projectId.empty() || captureId.empty() || !byteLength || !expected)
        return restError(400, "22023", QStringLiteral("zorvel_cloud_project_card_image_invalid"));

    // Stays false when the project has no head at all, so an image cannot be chosen before the
    // first revision is published.
    bool headMatches = false;
    for (const ordered_json &head : m_tables[kHeadTable]) {
        if (isRowOf(head, sub, "project_id", projectId))
            headMatches = head.value("backup_id", "") == text(arguments, "p_source_backup_id")
                && head.value("revision_key", "") == text(arguments, "p_source_revision_key");
    }
    if (!headMatches)
        return DevCloudReply::json(500, QByteArray::fromStdString(conflictBody("head").dump()));

    const QString path = QString::fromStdString(storagePath);
    const std::string expectedPath = sub + '/' + projectId + "/card-images/v1/" + captureId + '-' + sha256 + ".jpg";
    const QByteArray bytes = objectBytes(path);
    // The path must read like "u1/p1/card-images/v1/c1-d1.jpg", built from the caller's id,
    // project, capture and digest; the length and hash then tie the row to the bytes really
    // stored.
    if (storagePath != expectedPath || *byteLength < 1 || bytes.size() != *byteLength || sha256Of(bytes) != sha256)
        return restError(400, "P0001", QStringLiteral("zorvel_cloud_project_card_image_object_mismatch"));

    ordered_json &catalog = m_catalogs[kCardImageCatalog];
    if (!catalog.is_array())
        catalog = ordered_json::array();
    ordered_json *current = selectionOf(catalog, sub, projectId);
    // No selection counts as generation 0, so the first choice must expect 0 and is stored as 1;
    // the next must expect 1 and is stored as 2. Of two callers that both expect 1, the second
    // gets the conflict.
    const qint64 generation = current ? current->value("generation", qint64(0)) : 0;
    if (*expected != generation)
        return DevCloudReply::json(
            500, QByteArray::fromStdString(conflictBody(current ? std::to_string(generation) : "none").dump()));
    // A tombstone has a null asset_id, which ends the test before the picture's fields are
    // compared. Media type and sizes take no part in it.
    const bool samePicture = current && (*current)["asset_id"].is_string()
        && current->value("capture_id", "") == captureId && current->value("storage_path", "") == storagePath
        && current->value("byte_length", qint64(0)) == *byteLength && current->value("sha256", "") == sha256;
    // The stored row is returned untouched, with its old asset id, source revision and times, so a
    // repeated request changes nothing.
    if (samePicture)
        return DevCloudReply::json(200, QByteArray::fromStdString(current->dump()));

    const std::string now
        = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    const ordered_json row = { { "asset_id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() },
        { "user_id", sub }, { "project_id", projectId }, { "source_backup_id", text(arguments, "p_source_backup_id") },
        { "source_revision_key", text(arguments, "p_source_revision_key") }, { "capture_id", captureId },
        { "storage_path", storagePath }, { "byte_length", *byteLength }, { "sha256", sha256 },
        { "media_type", text(arguments, "p_media_type") }, { "width", integer(arguments, "p_width").value_or(0) },
        { "height", integer(arguments, "p_height").value_or(0) },
        { "variant_version", integer(arguments, "p_variant_version").value_or(0) }, { "generation", generation + 1 },
        { "asset_created_at", now }, { "selected_at", now } };
    // Overwriting in place keeps one row per project, which selectionOf() relies on, as it returns
    // the first match.
    if (current)
        *current = row;
    else
        catalog.push_back(row);
    return DevCloudReply::json(200, QByteArray::fromStdString(row.dump()));
}

// Clearing an image raises the generation; a project without a selection gets the first tombstone
// (generation 1); clearing a tombstone changes nothing. "cleared" tells whether an image went.
DevCloudReply DevCloudServer::clearCardImage(const QString &userId, const ordered_json &arguments)
{
    const std::string sub = userId.toStdString();
    const std::string projectId = text(arguments, "p_project_id");
    const std::optional<qint64> expected = integer(arguments, "p_expected_generation");
    if (projectId.empty() || !expected)
        return restError(400, "22023", QStringLiteral("zorvel_cloud_project_card_image_invalid"));
    ordered_json &catalog = m_catalogs[kCardImageCatalog];
    if (!catalog.is_array())
        catalog = ordered_json::array();
    ordered_json *current = selectionOf(catalog, sub, projectId);
    const qint64 generation = current ? current->value("generation", qint64(0)) : 0;
    // The generation is checked before looking at what is stored, so even clearing a tombstone
    // needs its current number, and clearing a project without a selection needs 0.
    if (*expected != generation)
        return DevCloudReply::json(
            500, QByteArray::fromStdString(conflictBody(current ? std::to_string(generation) : "none").dump()));

    const bool hadImage = current && (*current)["asset_id"].is_string();
    const std::string now
        = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    // The tombstone keeps the count going instead of removing the row: an image at generation 4
    // becomes a tombstone at 5, and the next image must expect 5 and gets 6. An existing tombstone
    // is copied as it is, with its old time.
    ordered_json tombstone = current && !hadImage
        ? *current
        : ordered_json { { "asset_id", nullptr }, { "user_id", sub }, { "project_id", projectId },
              { "generation", current ? generation + 1 : 1 }, { "selected_at", now } };
    if (current)
        *current = tombstone;
    else
        catalog.push_back(tombstone);
    // Added only after the row was stored, so "cleared" appears in this answer but not in the
    // catalog's list.
    tombstone["cleared"] = hadImage;
    return DevCloudReply::json(200, QByteArray::fromStdString(tombstone.dump()));
}
