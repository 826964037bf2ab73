/*
 * Keeps unsaved sketch edits as one JSON file per copy in a private folder and finds them again
 * later. Writing goes from the copy through toJson to an atomic file write; reading goes back
 * through a bounded parse and fromJson, which checks the fields before a copy is accepted. Listing
 * reads each matching file the same way, and a separate filter then picks the copies an account
 * may be offered. The id ties it together: it names the file, is stored inside it, and is checked
 * before a path is built from it.
 */
#include "src/workspace/viewer_recovery_store.h"

#include "contract/json_reading.h"
#include "contract/model_errors.h"
#include "contract/private_folder.h"
#include "contract/text_rules.h"
#include "contract/viewer_path_policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

using json_reading::Json;
using json_reading::member;

// A copy holds whole documents: well above any sketch the editor's limits allow.
constexpr qint64 kMaxRecoveryCopyBytes = 256LL * 1024 * 1024;
constexpr int kMaxRecoveryCopyDepth = 64;

bool isRecoveryCopyId(const QString &id)
{
    // The id becomes part of a file name, so this fixed form of lower-case hex digits and hyphens
    // also keeps path separators and dots out of it.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(id).hasMatch();
}

bool isRecoverySha256(const QString &value)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(value).hasMatch();
}

std::string recoveryUtf8(const QString &value)
{
    return value.toStdString();
}

QString recoveryText(const Json *value, QStringView path)
{
    return json_reading::requiredString(value, path);
}

} // namespace

nlohmann::ordered_json ViewerRecoveryCopy::toJson() const
{
    // Stays null for a copy of a local file, so the "cloud" key is written either way.
    Json cloudJson = nullptr;
    if (cloud) {
        cloudJson = Json{
            {"projectId", recoveryUtf8(cloud->projectId)},
            {"ownerId", recoveryUtf8(cloud->ownerId)},
            {"accountId", recoveryUtf8(cloud->accountId)},
            {"accountEmail", recoveryUtf8(cloud->accountEmail)},
        };
    }
    // Starts as an explicit array: a default Json value is null, and a copy without documents
    // would then be stored as null instead of [].
    Json documentsJson = Json::array();
    for (const MeasurementDocument &document : documents)
        documentsJson.push_back(document.toJson());
    // The ordered JSON type keeps the keys in this order. Equality of copies compares this output
    // too, so a field left out here would also be ignored by operator==.
    return Json{
        {"schemaVersion", kSchemaVersion},
        {"id", recoveryUtf8(id)},
        {"keptAt", recoveryUtf8(keptAt.toIso8601Utc())},
        {"projectName", recoveryUtf8(projectName)},
        {"sourcePath", recoveryUtf8(sourcePath)},
        {"sourceSha256", recoveryUtf8(sourceSha256)},
        {"cloud", std::move(cloudJson)},
        {"documents", std::move(documentsJson)},
    };
}

ViewerRecoveryCopy ViewerRecoveryCopy::fromJson(const nlohmann::ordered_json &json)
{
    json_reading::requiredObject(&json, u"recovery");
    // Checked before the other fields are read, so a file of another schema version is refused for
    // its version and not for some field that differs.
    if (json_reading::requiredInt(member(json, "schemaVersion"), u"schemaVersion") != kSchemaVersion)
        throw FormatException(QStringLiteral("schemaVersion contains an unsupported value."));
    ViewerRecoveryCopy copy;
    copy.id = recoveryText(member(json, "id"), u"id");
    if (!isRecoveryCopyId(copy.id))
        throw FormatException(QStringLiteral("id contains an unsupported value."));
    copy.keptAt = json_reading::requiredDateTime(member(json, "keptAt"), u"keptAt");
    copy.projectName = json_reading::requiredStringValue(member(json, "projectName"), u"projectName");
    copy.sourcePath = recoveryText(member(json, "sourcePath"), u"sourcePath");
    // A relative path would be resolved against the working directory of whichever process reads
    // the copy, and could then point at another file.
    if (!QDir::isAbsolutePath(copy.sourcePath))
        throw FormatException(QStringLiteral("sourcePath contains an unsupported value."));
    copy.sourceSha256 = recoveryText(member(json, "sourceSha256"), u"sourceSha256");
    if (!isRecoverySha256(copy.sourceSha256))
        throw FormatException(QStringLiteral("sourceSha256 contains an unsupported value."));
    if (const Json *cloud = member(json, "cloud"); json_reading::isPresent(cloud)) {
        json_reading::requiredObject(cloud, u"cloud");
        copy.cloud = ViewerRecoveryCloudSource{
            .projectId = recoveryText(member(*cloud, "projectId"), u"cloud.projectId"),
            .ownerId = recoveryText(member(*cloud, "ownerId"), u"cloud.ownerId"),
            .accountId = recoveryText(member(*cloud, "accountId"), u"cloud.accountId"),
            .accountEmail = json_reading::requiredStringValue(member(*cloud, "accountEmail"), u"cloud.accountEmail"),
        };
    }
    const Json &documents = json_reading::requiredList(member(json, "documents"), u"documents");
    for (const Json &document : documents)
        copy.documents.append(MeasurementDocument::fromJson(document));
    // A copy without documents holds no edits to reapply, so it is refused. toJson does not check
    // this: such a copy can be written but not read back.
    if (copy.documents.isEmpty())
        throw FormatException(QStringLiteral("documents must not be empty."));
    return copy;
}

QString ViewerRecoveryStore::defaultFolder()
{
    const QString root = viewerLocalAppDataRoot();
    // An empty result here becomes the store's "no folder" state, in which write reports a
    // failure, list returns nothing and read and remove refuse.
    if (isBlankText(root))
        return {};
    return QDir(root).filePath(QStringLiteral("Merovan/ZorvelViewer/recovery"));
}

QString ViewerRecoveryStore::fileName(const QString &id)
{
    return QStringLiteral("recovery-") + id + QStringLiteral(".json");
}

std::optional<FileWriteFailure> ViewerRecoveryStore::write(const ViewerRecoveryCopy &copy) const
{
    if (m_folder.isEmpty())
        return FileWriteFailure{QStringLiteral("No data folder."), QString(), 0};
    if (!isRecoveryCopyId(copy.id))
        return FileWriteFailure{QStringLiteral("Not a recovery copy id."), copy.id, 0};
    // The folder must exist and be private before the file goes into it. A non-zero result is an
    // error code and is passed on in the failure.
    if (const int error = ensurePrivateFolder(QFile::encodeName(QDir::cleanPath(m_folder))))
        return FileWriteFailure{QStringLiteral("Cannot create the recovery folder."), m_folder, error};
    const QByteArray bytes = QByteArray::fromStdString(copy.toJson().dump() + "\n");
    return writeFileAtomically(QDir(m_folder).filePath(fileName(copy.id)), bytes, AtomicFileAccess::ownerOnly);
}

std::optional<ViewerRecoveryCopy> ViewerRecoveryStore::read(const QString &id) const
{
    if (!isRecoveryCopyId(id) || m_folder.isEmpty())
        return std::nullopt;
    QFile file(QDir(m_folder).filePath(fileName(id)));
    // The size is tested before readAll, so an oversized file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRecoveryCopyBytes)
        return std::nullopt;
    try {
        ViewerRecoveryCopy copy = ViewerRecoveryCopy::fromJson(json_reading::parseBoundedJson(file.readAll(), kMaxRecoveryCopyDepth));
        // A file renamed or copied under another id is refused. Otherwise the same copy could be
        // listed twice, and removing it by its own id would leave the second file behind.
        if (copy.id != id)
            return std::nullopt;
        return copy;
    } catch (...) {
        // Whatever the parse or fromJson throws ends as "no copy", so one damaged file cannot stop
        // list from returning the others.
        return std::nullopt;
    }
}

QList<ViewerRecoveryEntry> ViewerRecoveryStore::list() const
{
    QList<ViewerRecoveryEntry> entries;
    // A folder that fails the privacy check is treated as empty, and nothing in it is read or
    // cleaned up.
    if (m_folder.isEmpty() || checkPrivateFolder(QFile::encodeName(QDir::cleanPath(m_folder))) != 0)
        return entries;
    // Writes a killed viewer left half-done.
    removeStaleAtomicWriteFiles(m_folder);
    static const QRegularExpression name(QStringLiteral("^recovery-(.+)\\.json$"));
    const QStringList files = QDir(m_folder).entryList({QStringLiteral("recovery-*.json")}, QDir::Files);
    for (const QString &file : files) {
        const QRegularExpressionMatch match = name.match(file);
        if (!match.hasMatch())
            continue;
        // The captured part may be any text; read rejects what is not a valid id, so
        // "recovery-notes.json" is skipped here.
        if (std::optional<ViewerRecoveryCopy> copy = read(match.captured(1))) {
            // Worked out before the copy is moved from in the next statement. It tells only that a
            // file exists at the path, not that its content still has the recorded SHA-256.
            const bool found = QFileInfo(copy->sourcePath).isFile();
            entries.append(ViewerRecoveryEntry{std::move(*copy), found});
        }
    }
    // Stable, so copies with the same keptAt stay in the order of the folder listing.
    std::stable_sort(entries.begin(), entries.end(), [](const ViewerRecoveryEntry &a, const ViewerRecoveryEntry &b) {
        return a.copy.keptAt < b.copy.keptAt;
    });
    return entries;
}

bool ViewerRecoveryStore::remove(const QString &id) const
{
    if (!isRecoveryCopyId(id) || m_folder.isEmpty())
        return false;
    const QString path = QDir(m_folder).filePath(fileName(id));
    // A failed removal counts as success when no file is left at the path, so removing a copy that
    // is already gone returns true.
    if (!QFile::remove(path) && QFileInfo::exists(path))
        return false;
    syncFolderEntries(m_folder);
    return true;
}

QList<ViewerRecoveryEntry> viewerRecoveryCopiesFor(
    const QList<ViewerRecoveryEntry> &entries, const std::optional<QString> &accountId)
{
    QList<ViewerRecoveryEntry> offered;
    for (const ViewerRecoveryEntry &entry : entries) {
        // With one local copy and cloud copies of accounts A and B, signing in as A gives the
        // local copy and A's; with nobody signed in only the local one remains. The order of the
        // entries is kept.
        if (!entry.copy.cloud || (accountId && entry.copy.cloud->accountId == *accountId))
            offered.append(entry);
    }
    return offered;
}
