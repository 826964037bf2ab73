// The atomic capture move of the loopback back end: two revisions registered and both heads moved
// in one step, or nothing at all.

#include "devcloud/dev_cloud_json_fields.h"
#include "devcloud/dev_cloud_server.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>
#include <openssl/evp.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using nlohmann::ordered_json;

namespace {

// Keys of m_objects begin with this prefix, while the storage paths in requests and manifests come
// without it; fileOf in revisionObjectsPresent joins the two.
const QString kBucketPrefix = QStringLiteral("zorvel-project-backups/");

using dev_cloud_fields::isDigest;
using dev_cloud_fields::textOf;

// One side of the move as sent.
struct MoveSide
{
    QString projectId;
    QString projectName;
    QString storagePath;
    // Doubles as the revision key: readSide insists that the two are equal, and captureMove writes
    // this value to both columns.
    QString sha256;
    qint64 byteLength = 0;
    QString updatedAt;
    std::optional<QString> expected; // none: the project must not have a head yet
};

// Any defect gives nullopt without saying which, so captureMove answers all of them with the same
// error. Only the form is checked here; stored objects and heads are compared later.
std::optional<MoveSide> readSide(const ordered_json &arguments, const char *key)
{
    const auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_object())
        return std::nullopt;
    const ordered_json &value = *found;
    MoveSide side;
    side.projectId = textOf(value, "project_id");
    side.projectName = textOf(value, "project_name");
    side.storagePath = textOf(value, "storage_path");
    side.sha256 = textOf(value, "sha256");
    side.updatedAt = textOf(value, "project_updated_at");
    const auto length = value.find("byte_length");
    const auto expected = value.find("expected_revision_key");
    // expected_revision_key must be present even when there is no head: null says so explicitly,
    // while leaving the key out is refused. A length of 0 is refused too, which
    // revisionObjectsPresent relies on when it uses -1 for a missing length.
    if (side.projectId.isEmpty() || side.projectName.trimmed().isEmpty() || !isDigest(side.sha256)
        || textOf(value, "revision_key") != side.sha256 || side.updatedAt.isEmpty() || length == value.end()
        || !length->is_number_integer() || length->get<qint64>() < 1 || expected == value.end()
        || !(expected->is_null() || (expected->is_string() && isDigest(textOf(value, "expected_revision_key")))))
        return std::nullopt;
    side.byteLength = length->get<qint64>();
    // A null leaves the optional unset, which later compares equal to a project without a head.
    if (expected->is_string())
        side.expected = textOf(value, "expected_revision_key");
    return side;
}

} // namespace

namespace {

// The length and SHA-256 (hex) of a file's bytes, fed to `whole` too; one read serves both. Without
// `ownDigest`, only `whole` is fed and the digest is left empty.
std::optional<std::pair<qint64, QString>> digestInto(const QString &fileName, EVP_MD_CTX *whole, bool ownDigest = true)
{
    QFile file(fileName);
    // An empty name is how fileOf reports an unknown object, so it ends here as nullopt, just like
    // a file that cannot be opened.
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    // The deleter is not called for a null pointer, so the holder can stay empty when no digest of
    // its own is wanted.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> own(ownDigest ? EVP_MD_CTX_new() : nullptr, EVP_MD_CTX_free);
    if (ownDigest && (!own || EVP_DigestInit_ex(own.get(), EVP_sha256(), nullptr) != 1))
        return std::nullopt;
    // Small blocks stay in the cache between the read and the digest.
    QByteArray block(256 << 10, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        // A negative count is a read error and 0 is the end of the file. Keeping them apart
        // prevents a failed read from passing as a shorter file.
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        if (own)
            EVP_DigestUpdate(own.get(), block.constData(), size_t(got));
        if (whole)
            EVP_DigestUpdate(whole, block.constData(), size_t(got));
        total += got;
    }
    if (!own)
        return std::make_pair(total, QString());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(own.get(), digest, &size) != 1)
        return std::nullopt;
    return std::make_pair(total, QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex()));
}

} // namespace

// Accepts a revision stored in one of two ways: as a single object, or as a manifest that lists
// parts. In both cases the bytes on disk are read and hashed again, so the cost grows with the
// size of the revision. Anything missing, unreadable or different gives false.
bool DevCloudServer::revisionObjectsPresent(const QString &userId, const QString &projectId,
    const QString &storagePath, qint64 byteLength, const QString &sha256) const
{
    const auto fileOf = [this](const QString &path) -> QString {
        const auto found = m_objects.find(kBucketPrefix + path);
        return found == m_objects.end() ? QString() : found->second.file;
    };
    // The path must follow from the user, the project and the digest. For user u1, project p1 and
    // digest D only "u1/p1/D.zorvel" and "u1/p1/D/manifest.json" are accepted, so a request cannot
    // point at another user's or project's objects.
    const QString stem = userId + u'/' + projectId + u'/' + sha256;
    if (storagePath == stem + QStringLiteral(".zorvel")) {
        const auto object = digestInto(fileOf(storagePath), nullptr);
        return object && object->first == byteLength && object->second == sha256;
    }
    if (storagePath != stem + QStringLiteral("/manifest.json"))
        return false;
    QFile manifestFile(fileOf(storagePath));
    if (manifestFile.fileName().isEmpty() || !manifestFile.open(QIODevice::ReadOnly))
        return false;
    // Parsing runs with exceptions off; broken JSON yields a discarded value, which is not an
    // object and fails the next test.
    const ordered_json manifest = ordered_json::parse(manifestFile.readAll().toStdString(), nullptr, false);
    if (!manifest.is_object() || manifest.value("byteLength", qint64(-1)) != byteLength
        || manifest.value("sha256", "") != sha256.toStdString() || !manifest.contains("parts")
        || !manifest["parts"].is_array())
        return false;
    struct Part
    {
        QString file;
        qint64 byteLength;
        std::string sha256;
        // Written by the one thread that took this part and read only after the join; still empty
        // if the file could not be read.
        std::optional<std::pair<qint64, QString>> found;
    };
    std::vector<Part> parts;
    for (const ordered_json &part : manifest["parts"]) {
        if (!part.is_object())
            return false;
        // The vector must be complete before the threads start, since they hold references into it
        // and growth would move the elements. The -1 for a missing length can never equal a
        // counted one.
        parts.push_back({ fileOf(QString::fromStdString(part.value("path", ""))), part.value("byteLength", qint64(-1)),
            part.value("sha256", ""), std::nullopt });
    }
    // Each part's digest on a few threads, the whole file's on this one, side by side.
    std::atomic<std::size_t> next { 0 };
    const auto digestParts = [&] {
        for (std::size_t index = next++; index < parts.size(); index = next++)
            parts[index].found = digestInto(parts[index].file, nullptr);
    };
    std::vector<std::thread> threads;
    // At most three threads, and no more than there are parts: two parts start two, an empty list
    // none. An empty list still fails at the end, because a total of 0 cannot equal a length of at
    // least 1.
    for (std::size_t count = 0; count < std::min<std::size_t>(parts.size(), 3); ++count)
        threads.emplace_back(digestParts);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> whole(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool wholeRead = whole && EVP_DigestInit_ex(whole.get(), EVP_sha256(), nullptr) == 1;
    qint64 total = 0;
    // The whole digest depends on the order of the bytes, so the parts are fed one after another
    // as the manifest lists them. A failure only leaves the loop; returning here would destroy
    // running threads and terminate the program.
    for (const Part &part : parts) {
        if (!wholeRead)
            break;
        const auto read = digestInto(part.file, whole.get(), false);
        wholeRead = read.has_value();
        total += wholeRead ? read->first : 0;
    }
    // Must come before any return below and before `found` is read.
    for (std::thread &thread : threads)
        thread.join();
    for (const Part &part : parts) {
        if (!part.found || part.found->first != part.byteLength || part.found->second.toStdString() != part.sha256)
            return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!wholeRead || EVP_DigestFinal_ex(whole.get(), digest, &size) != 1)
        return false;
    // Matching parts are not enough: joined in order they must also give the declared length and
    // digest, which catches parts that are intact but swapped or left out.
    return total == byteLength
        && QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex() == sha256.toLatin1();
}

// Every check that can refuse the move comes before the first write to a table, so a refusal
// leaves the backups, the heads and m_captureMoves as they were. New checks belong above the
// commit loop.
DevCloudReply DevCloudServer::captureMove(const ordered_json &arguments, const QString &userId)
{
    static const QRegularExpression requestPattern(
        QStringLiteral("^[a-f0-9]{8}-[a-f0-9]{4}-[1-5][a-f0-9]{3}-[89ab][a-f0-9]{3}-[a-f0-9]{12}$"));
    const QString requestId = textOf(arguments, "p_request_id");
    if (!requestPattern.match(requestId).hasMatch())
        return restError(400, "22023", QStringLiteral("invalid capture move request id"));
    // A move already committed under this id answers as it did the first time.
    const QString key = userId + u'/' + requestId;
    // Looked up before the sides are read: a repeat gets the stored reply even though its expected
    // revisions no longer match the moved heads, and its other arguments are not compared. Refused
    // moves are not stored, so their id can be used again.
    if (const auto done = m_captureMoves.find(key); done != m_captureMoves.end())
        return DevCloudReply::json(200, QByteArray::fromStdString(done->second.dump()));

    const std::optional<MoveSide> source = readSide(arguments, "p_source");
    const std::optional<MoveSide> target = readSide(arguments, "p_target");
    const auto ids = arguments.find("p_capture_ids");
    bool idsValid = ids != arguments.end() && ids->is_array() && !ids->empty();
    if (idsValid) {
        for (const ordered_json &id : *ids)
            idsValid = idsValid && id.is_string() && !id.get<std::string>().empty();
    }
    // The source must already have a head, so its expected revision may not be null; the target's
    // may. With one project on both sides, the second pass of the commit would replace the head
    // set by the first.
    if (!source || !target || !idsValid || source->projectId == target->projectId || !source->expected)
        return restError(400, "22023", QStringLiteral("invalid capture move"));
    for (const MoveSide *side : { &*source, &*target }) {
        if (!revisionObjectsPresent(userId, side->projectId, side->storagePath, side->byteLength, side->sha256))
            return restError(400, "22023", QStringLiteral("revision objects are missing or do not match"));
    }

    // Both heads are compared before either moves.
    auto &heads = m_tables[QStringLiteral("zorvel_project_heads")];
    // Searches afresh on each call, because the commit loop erases and appends rows and a kept
    // iterator would go stale.
    const auto headOf = [&](const QString &projectId) {
        for (auto it = heads.begin(); it != heads.end(); ++it) {
            if (it->value("user_id", "") == userId.toStdString()
                && it->value("project_id", "") == projectId.toStdString())
                return it;
        }
        return heads.end();
    };
    const auto currentOf = [&](const QString &projectId) -> std::optional<QString> {
        const auto head = headOf(projectId);
        if (head == heads.end())
            return std::nullopt;
        return QString::fromStdString(head->value("revision_key", ""));
    };
    // Two unset optionals are equal, and an unset one differs from any value. A target sent with
    // null therefore passes when it has no head and conflicts as soon as one exists.
    if (currentOf(source->projectId) != source->expected)
        return restError(500, "40001", QStringLiteral("zorvel_capture_move_head_conflict:source"));
    if (currentOf(target->projectId) != target->expected)
        return restError(500, "40001", QStringLiteral("zorvel_capture_move_head_conflict:target"));

    // Taken once, so the rows of both sides carry the same time, and from m_clock rather than the
    // system clock.
    const QString now = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), Qt::UTC).toString(Qt::ISODateWithMs);
    ordered_json reply = ordered_json::object();
    reply["request_id"] = requestId.toStdString();
    for (const MoveSide *side : { &*source, &*target }) {
        const QString backupId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const ordered_json row = { { "id", backupId.toStdString() }, { "user_id", userId.toStdString() },
            { "project_id", side->projectId.toStdString() }, { "project_name", side->projectName.toStdString() },
            { "storage_path", side->storagePath.toStdString() }, { "revision_key", side->sha256.toStdString() },
            { "sha256", side->sha256.toStdString() }, { "byte_length", side->byteLength },
            { "project_updated_at", side->updatedAt.toStdString() }, { "created_at", now.toStdString() } };
        m_tables[QStringLiteral("zorvel_project_backups")].push_back(row);
        const auto head = headOf(side->projectId);
        // A first head gets generation 1, and one at 7 is followed by 8. The old value has to be
        // read before the row is erased below.
        const qint64 generation = head == heads.end() ? 1 : head->value("generation", qint64(0)) + 1;
        // Erasing the old row before appending keeps a single head per user and project, which
        // headOf counts on as it stops at the first match.
        if (head != heads.end())
            heads.erase(head);
        heads.push_back({ { "user_id", userId.toStdString() }, { "project_id", side->projectId.toStdString() },
            { "backup_id", backupId.toStdString() }, { "revision_key", side->sha256.toStdString() },
            { "generation", generation }, { "updated_at", now.toStdString() },
            { "writer_device_id", "viewer-windows" } });
        // Comparing addresses tells the sides apart, since the loop holds pointers to these two
        // objects.
        reply[side == &*source ? "source_revision" : "target_revision"] = row;
    }
    // Stored after both sides are written, so a repeat returns the same backup ids and times and
    // adds no rows.
    m_captureMoves[key] = reply;
    return DevCloudReply::json(200, QByteArray::fromStdString(reply.dump()));
}
