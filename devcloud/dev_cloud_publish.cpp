// The writing procedures of the loopback back end: revision publish with the head's
// compare-and-set, and the archive flags.

#include "devcloud/dev_cloud_json_fields.h"
#include "devcloud/dev_cloud_server.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

using nlohmann::ordered_json;

namespace {

using dev_cloud_fields::isDigest;
using dev_cloud_fields::textOf;

} // namespace

// Expects arguments that are already known to be an object and a user id taken from a checked
// token; procedureCall() gets both from signedInProcedureCall(). An empty result means that the
// name is not handled here and the caller goes on to its canned replies.
std::optional<DevCloudReply> DevCloudServer::writeProcedure(
    const DevCloudRequest &request, const QString &procedure, const ordered_json &arguments, const QString &userId)
{
    if (procedure == u"set_zorvel_viewer_archive_item") {
        const QString projectId = textOf(arguments, "p_project_id");
        const QString itemType = textOf(arguments, "p_item_type");
        const QString itemId = textOf(arguments, "p_item_id");
        const auto archived = arguments.find("p_archived");
        // The iterator is compared with end() before it is read, and the flag must be a JSON
        // boolean: the text "true" is refused.
        if (projectId.isEmpty() || itemId.isEmpty() || (itemType != u"project" && itemType != u"photo")
            || archived == arguments.end() || !archived->is_boolean())
            return restError(400, "22023", QStringLiteral("invalid archive item"));
        auto &rows = m_tables[QStringLiteral("zorvel_cloud_archive_items")];
        // User, project, type and item together identify an entry, so a photo and a project with
        // the same id are kept apart.
        const auto same = [&](const ordered_json &row) {
            return row.value("user_id", "") == userId.toStdString()
                && row.value("project_id", "") == projectId.toStdString()
                && row.value("item_type", "") == itemType.toStdString()
                && row.value("item_id", "") == itemId.toStdString();
        };
        // The old entry goes in either case. Archiving twice therefore leaves one row with the
        // newer time, and restoring an item that was not archived still succeeds.
        rows.erase(std::remove_if(rows.begin(), rows.end(), same), rows.end());
        if (archived->get<bool>()) {
            const QString now = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), Qt::UTC).toString(Qt::ISODateWithMs);
            rows.push_back({ { "user_id", userId.toStdString() }, { "project_id", projectId.toStdString() },
                { "item_type", itemType.toStdString() }, { "item_id", itemId.toStdString() },
                { "archived_at", now.toStdString() } });
        }
        return DevCloudReply::json(204, QByteArray());
    }
    if (procedure != u"publish_zorvel_viewer_revision")
        return std::nullopt;
    Q_UNUSED(request);

    const QString projectId = textOf(arguments, "p_project_id");
    const QString projectName = textOf(arguments, "p_project_name");
    const QString storagePath = textOf(arguments, "p_storage_path");
    const QString revisionKey = textOf(arguments, "p_revision_key");
    const QString sha256 = textOf(arguments, "p_sha256");
    // Kept as the text the client sent; it only has to be non-empty and is not read as a date.
    const QString updatedAt = textOf(arguments, "p_project_updated_at");
    const QString device = textOf(arguments, "p_writer_device_id");
    const QString kind = textOf(arguments, "p_mutation_kind");
    const auto length = arguments.find("p_byte_length");
    const auto expected = arguments.find("p_expected_revision_key");
    // The argument must be present: null says that the caller expects no head yet, while leaving
    // it out is an error. Any other value must be a lower-case SHA-256 digest.
    const bool expectedValid = expected != arguments.end()
        && (expected->is_null() || (expected->is_string() && isDigest(textOf(arguments, "p_expected_revision_key"))));
    // The order matters, as the iterators are read only after their end() checks. The revision key
    // must be the content's digest. The last test ties the kind to the expectation:
    // viewer_project_create needs null and viewer_photo_import needs a key, and the two crossed
    // pairs are refused.
    if (projectId.isEmpty() || projectName.trimmed().isEmpty() || !isDigest(sha256) || revisionKey != sha256
        || length == arguments.end() || !length->is_number_integer() || length->get<qint64>() < 1 || updatedAt.isEmpty()
        || device != u"viewer-windows" || !expectedValid
        || (kind != u"viewer_photo_import" && kind != u"viewer_project_create")
        || (kind == u"viewer_project_create") != expected->is_null())
        return restError(400, "22023", QStringLiteral("invalid revision"));
    const qint64 byteLength = length->get<qint64>();

    // The objects must be present with the row's length and SHA-256.
    const bool present = revisionObjectsPresent(userId, projectId, storagePath, byteLength, sha256);
    if (!present)
        return restError(400, "22023", QStringLiteral("revision objects are missing or do not match"));

    // Compare-and-set of the head.
    auto &heads = m_tables[QStringLiteral("zorvel_project_heads")];
    // end() stands for a project without a head, both in the comparison and when the generation is
    // chosen.
    auto head = heads.end();
    for (auto it = heads.begin(); it != heads.end(); ++it) {
        if (it->value("user_id", "") == userId.toStdString() && it->value("project_id", "") == projectId.toStdString())
            head = it;
    }
    // "none" cannot be mistaken for a key, since a published key is 64 hex digits.
    const QString current
        = head == heads.end() ? QStringLiteral("none") : QString::fromStdString(head->value("revision_key", ""));
    const QString wanted = expected->is_null() ? QStringLiteral("none") : textOf(arguments, "p_expected_revision_key");
    // Nothing has been written up to here, so a lost race leaves both tables as they were. With
    // head A and an expectation of null, the answer ends in ":A", which tells the client what it
    // has to build on.
    if (current != wanted)
        return restError(500, "40001", QStringLiteral("zorvel_cloud_head_conflict:%1").arg(current));

    const QString now = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), Qt::UTC).toString(Qt::ISODateWithMs);
    const QString backupId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const ordered_json row = { { "id", backupId.toStdString() }, { "user_id", userId.toStdString() },
        { "project_id", projectId.toStdString() }, { "project_name", projectName.toStdString() },
        { "storage_path", storagePath.toStdString() }, { "revision_key", sha256.toStdString() },
        { "sha256", sha256.toStdString() }, { "byte_length", byteLength },
        { "project_updated_at", updatedAt.toStdString() }, { "created_at", now.toStdString() } };
    // Earlier revisions stay in the table; only the head moves on to the new one.
    m_tables[QStringLiteral("zorvel_project_backups")].push_back(row);
    // The old generation is read before the erase, which makes the iterator invalid. A first head
    // gets 1, and a head at 7 is followed by one at 8.
    const qint64 generation = head == heads.end() ? 1 : head->value("generation", qint64(0)) + 1;
    if (head != heads.end())
        heads.erase(head);
    // The digest stored here is the key that the next publish must name as expected, and
    // setCardImage() compares its source revision with this same row.
    heads.push_back({ { "user_id", userId.toStdString() }, { "project_id", projectId.toStdString() },
        { "backup_id", backupId.toStdString() }, { "revision_key", sha256.toStdString() }, { "generation", generation },
        { "updated_at", now.toStdString() }, { "writer_device_id", device.toStdString() } });
    // The answer is the revision's row, not the head; its "id" is what the picture procedures take
    // as the backup id.
    return DevCloudReply::json(200, QByteArray::fromStdString(row.dump()));
}
