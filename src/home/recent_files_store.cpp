/*
 * Turns each request on the recent-files list into a job that reads the stored JSON, changes it
 * and writes it back. The public methods run on the calling thread only long enough to capture
 * paths and the clock, then queue readList, recordIn or toggleIn and await the result. Those jobs
 * share one Files object, which holds the paths, the sweep flag and, once the data folder is
 * refused, the list itself. Each job has to call readList first, because that is where the folder
 * is checked and the choice between disk and memory is made.
 */
#include "src/home/recent_files_store.h"

#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/private_folder.h"
#include "contract/text_rules.h"
#include "rendering/viewer_image_decoder.h"
#include "src/home/home_files.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kFileName = QStringLiteral("recent_files.json");
// Ten entries of paths and names stay far below this; anything longer is not our file.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

// Writes an absent value as an explicit null, so the key stays in the object; stringOrNull reads
// that null back as absent.
Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

// A string or null (also when absent); another JSON type throws.
std::optional<QString> stringOrNull(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        throw std::invalid_argument("recent file entry has a wrongly typed value");
    return QString::fromStdString(found->get_ref<const std::string &>());
}

std::optional<bool> boolOrNull(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_boolean())
        throw std::invalid_argument("recent file entry has a wrongly typed value");
    return found->get<bool>();
}

// Being stable, the sort leaves entries with equal rank in their present order, so an appended
// entry lands behind an older one with the same mark and time.
void sortEntries(QList<ViewerRecentFile> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const ViewerRecentFile &a, const ViewerRecentFile &b) {
        return ViewerRecentFilesStore::compareEntries(a, b) < 0;
    });
}

} // namespace

std::optional<QByteArray> viewerRecentThumbnailPng(const QByteArray &imageBytes)
{
    constexpr int kThumbnailWidth = 320;
    QBuffer buffer;
    buffer.setData(imageBytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // The reader reports the size as stored, before the orientation is applied. The flag tested is
    // a bit shared by every quarter-turn orientation, mirrored ones included. A photo stored as
    // 4000x3000 with such a turn becomes 3000x4000 here, so the width compared below is the one
    // seen upright.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    ViewerImageDecodeOptions options;
    // Sets a width only to shrink: 3000 becomes 320, while 200 is left alone. When the header
    // gives no valid size, no limit is set and the decoder still gets its try.
    if (size.isValid() && size.width() > kThumbnailWidth)
        options.width = kThumbnailWidth;
    const ViewerDecodedImage decoded = decodeViewerImage(imageBytes, options);
    if (!decoded.isLoaded())
        return std::nullopt;
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!decoded.image.save(&out, "PNG") || png.isEmpty())
        return std::nullopt;
    return png;
}

ViewerRecentFile ViewerRecentFile::copyWith(bool favorite) const
{
    ViewerRecentFile copy = *this;
    copy.isFavorite = favorite;
    return copy;
}

nlohmann::ordered_json ViewerRecentFile::toJson() const
{
    Json json = Json::object();
    json["path"] = path.toStdString();
    json["displayName"] = displayName.toStdString();
    // Enums are stored by name, not by number, so reordering the enumerators keeps old files
    // readable, while renaming one does not.
    json["kind"] = std::string(enumNameView(kind));
    json["lastOpenedAt"] = lastOpenedAt.toIso8601Utc().toStdString();
    json["isFavorite"] = isFavorite;
    json["origin"] = std::string(enumNameView(origin));
    json["cloudProjectId"] = optionalText(cloudProjectId);
    json["cloudOwnerId"] = optionalText(cloudOwnerId);
    json["thumbnailPath"] = optionalText(thumbnailPath);
    return json;
}

std::optional<ViewerRecentFile> ViewerRecentFile::fromJson(const nlohmann::ordered_json &value)
{
    if (!value.is_object())
        return std::nullopt;
    // These six values are fetched before anything is rejected, so a wrong JSON type in one of
    // them throws even if the entry would have been dropped anyway.
    const std::optional<QString> path = stringOrNull(value, "path");
    const std::optional<QString> displayName = stringOrNull(value, "displayName");
    const std::optional<QString> kindName = stringOrNull(value, "kind");
    const std::optional<QString> lastOpenedAt = stringOrNull(value, "lastOpenedAt");
    const std::optional<QString> originName = stringOrNull(value, "origin");
    const std::optional<bool> favorite = boolOrNull(value, "isFavorite");

    const std::optional<ViewerRecentFileKind> kind
        = kindName ? enumFromName<ViewerRecentFileKind>(*kindName) : std::nullopt;
    // An absent or unknown origin falls back to local, whereas an unknown kind drops the entry
    // below.
    const ViewerRecentFileOrigin origin
        = (originName ? enumFromName<ViewerRecentFileOrigin>(*originName) : std::nullopt)
              .value_or(ViewerRecentFileOrigin::local);
    const std::optional<Timestamp> openedAt = Timestamp::parseIso8601(lastOpenedAt.value_or(QString()));
    if (!path || isBlankText(*path) || !displayName || isBlankText(*displayName) || !kind || !openedAt || !favorite)
        return std::nullopt;

    ViewerRecentFile entry;
    entry.path = *path;
    entry.displayName = *displayName;
    entry.kind = *kind;
    entry.lastOpenedAt = *openedAt;
    entry.isFavorite = *favorite;
    entry.origin = origin;
    // Optional values are read only for an entry that passed the check above; a wrong type here
    // still throws.
    entry.cloudProjectId = stringOrNull(value, "cloudProjectId");
    entry.cloudOwnerId = stringOrNull(value, "cloudOwnerId");
    entry.thumbnailPath = stringOrNull(value, "thumbnailPath");
    return entry;
}

struct ViewerRecentFilesStore::Files
{
    QString storagePath;
    QString dataFolder;
    QString thumbnailDirectory;
    // Set once the data folder was refused: the list of this session.
    std::optional<QList<ViewerRecentFile>> inMemory;
    bool swept = false;
};

namespace {

using Files = ViewerRecentFilesStore::Files;

// Whether the list lives in the data folder; refuses that folder for the session when it exists and
// is not private to the user. Removes the leftovers of dead writers once.
bool usesFolder(Files &files)
{
    // A refusal is final: once the list is in memory, the folder is not checked again.
    if (files.inMemory)
        return false;
    const int error = checkPrivateFolder(QFile::encodeName(files.dataFolder));
    // Only these two results refuse the folder. Any other error leaves it in use, and a later
    // write calls ensureFolder or reports the failure.
    if (error == EPERM || error == ELOOP) {
        files.inMemory.emplace();
        return false;
    }
    // The sweep waits until the folder passes its check, so a first operation that finds an error
    // here leaves it to a later one.
    if (error == 0 && !files.swept) {
        files.swept = true;
        removeStaleAtomicWriteFiles(files.dataFolder);
        // The thumbnail folder gets its own check, since a private parent does not show that the
        // child is private too.
        if (home_files::isPrivateFolder(files.thumbnailDirectory))
            removeStaleAtomicWriteFiles(files.thumbnailDirectory);
    }
    return true;
}

QList<ViewerRecentFile> readList(Files &files)
{
    // Whenever usesFolder returns false the in-memory list is set, which makes this dereference
    // valid.
    if (!usesFolder(files))
        return *files.inMemory;
    try {
        const std::optional<QByteArray> bytes = home_files::readSmallFile(files.storagePath, kMaxFileBytes);
        if (!bytes)
            return {};
        const Json json = home_files::parseJson(*bytes);
        if (!json.is_array())
            return {};
        QList<ViewerRecentFile> entries;
        for (const Json &element : json) {
            // An entry that fromJson rejects is skipped and its neighbours stay; an entry that
            // throws ends in the catch below and yields an empty list.
            if (std::optional<ViewerRecentFile> entry = ViewerRecentFile::fromJson(element))
                entries.append(std::move(*entry));
        }
        // The order in the file is not relied on. Sorting before the cut means that of 12 stored
        // entries the two ranked lowest go, not simply the last two in the file.
        sortEntries(entries);
        if (entries.size() > ViewerRecentFilesStore::kMaxEntries)
            entries.resize(ViewerRecentFilesStore::kMaxEntries);
        return entries;
    } catch (...) {
        return {};
    }
}

void writeList(Files &files, const QList<ViewerRecentFile> &entries)
{
    if (!files.inMemory) {
        try {
            home_files::ensureFolder(files.dataFolder);
        } catch (const FileSystemException &error) {
            // Someone else's folder appeared meanwhile: keep the list in memory from now on.
            if (error.osErrorCode() != EPERM && error.osErrorCode() != ELOOP)
                throw;
            // The entries about to be written become the in-memory list just below, so the switch
            // loses nothing of this change.
            files.inMemory.emplace();
        }
    }
    if (files.inMemory) {
        *files.inMemory = entries;
        return;
    }
    Json json = Json::array();
    for (const ViewerRecentFile &entry : entries)
        json.push_back(entry.toJson());
    home_files::replaceFile(files.storagePath, QByteArray::fromStdString(json.dump(2) + "\r\n"));
}

// Removes the old entry of the path, builds a new one from the recording and the old values, then
// sorts, cuts and writes. The thumbnail is written before the list, so if that write throws, the
// stored list is still the previous one.
QList<ViewerRecentFile> recordIn(Files &files, const ViewerRecentFilesStore::Recording &recording, const QString &path,
    const QString &thumbnailTarget, Timestamp now)
{
    QList<ViewerRecentFile> entries = readList(files);
    std::optional<ViewerRecentFile> previous;
    const auto found = std::find_if(entries.begin(), entries.end(),
        [&](const ViewerRecentFile &entry) { return ViewerRecentFilesStore::samePath(entry.path, path); });
    if (found != entries.end()) {
        // Copied before the erase, which invalidates the iterator.
        previous = *found;
        entries.erase(found);
    }

    std::optional<QString> thumbnailPath = previous ? previous->thumbnailPath : std::nullopt;
    // Without its folder, a session in memory keeps no thumbnails.
    if (recording.thumbnailPng && !recording.thumbnailPng->isEmpty() && !files.inMemory) {
        home_files::ensureFolder(files.dataFolder);
        home_files::ensureFolder(files.thumbnailDirectory);
        home_files::replaceFile(thumbnailTarget, *recording.thumbnailPng);
        thumbnailPath = thumbnailTarget;
    }

    ViewerRecentFile entry;
    entry.path = path;
    entry.displayName = recording.displayName;
    entry.kind = recording.kind;
    entry.lastOpenedAt = now;
    // A recording carries no favourite mark, so opening a file again cannot change it; only
    // toggleIn does.
    entry.isFavorite = previous && previous->isFavorite;
    // A given origin wins, then the previous entry's, then local. A cloud file recorded again
    // without an origin therefore stays a cloud file.
    entry.origin = recording.origin.value_or(previous ? previous->origin : ViewerRecentFileOrigin::local);
    entry.cloudProjectId
        = recording.cloudProjectId ? recording.cloudProjectId : (previous ? previous->cloudProjectId : std::nullopt);
    entry.cloudOwnerId
        = recording.cloudOwnerId ? recording.cloudOwnerId : (previous ? previous->cloudOwnerId : std::nullopt);
    entry.thumbnailPath = thumbnailPath;

    entries.append(entry);
    sortEntries(entries);
    // The new entry itself can be cut: with ten favourites already listed, an eleventh file that
    // is not a favourite sorts last and is missing from the returned list.
    if (entries.size() > ViewerRecentFilesStore::kMaxEntries)
        entries.resize(ViewerRecentFilesStore::kMaxEntries);
    writeList(files, entries);
    return entries;
}

// Looks the path up exactly as given. Unlike record, nothing makes it absolute, so callers pass
// the path stored in the entry.
QList<ViewerRecentFile> toggleIn(Files &files, const QString &path)
{
    QList<ViewerRecentFile> entries = readList(files);
    const auto found = std::find_if(entries.begin(), entries.end(),
        [&](const ViewerRecentFile &entry) { return ViewerRecentFilesStore::samePath(entry.path, path); });
    if (found == entries.end())
        return entries;
    *found = found->copyWith(!found->isFavorite);
    // The opening time is unchanged, so an entry that loses its mark drops to its place by time
    // among the other unmarked ones.
    sortEntries(entries);
    writeList(files, entries);
    return entries;
}

} // namespace

ViewerRecentFilesStore::ViewerRecentFilesStore(const QString &localAppDataRoot, std::function<Timestamp()> clock)
    : m_storagePath(defaultStoragePath(localAppDataRoot))
    , m_clock(clock ? std::move(clock) : std::function<Timestamp()>(&Timestamp::now))
    , m_files(std::make_shared<Files>())
{
    // The paths are copied into the shared object, so jobs need no access to the store's own
    // members. Both folders derive from m_storagePath, which has to be initialised before this
    // point.
    m_files->storagePath = m_storagePath;
    m_files->dataFolder = dataFolder();
    m_files->thumbnailDirectory = thumbnailDirectory();
}

ViewerRecentFilesStore::~ViewerRecentFilesStore() = default;

QString ViewerRecentFilesStore::defaultStoragePath(const QString &localAppDataRoot)
{
    const QString root = isBlankText(localAppDataRoot) ? QDir::tempPath() : localAppDataRoot;
    return QDir::cleanPath(root + QStringLiteral("/Merovan/ZorvelViewer/") + kFileName);
}

QString ViewerRecentFilesStore::dataFolder() const
{
    return QFileInfo(m_storagePath).path();
}

QString ViewerRecentFilesStore::thumbnailDirectory() const
{
    return dataFolder() + QStringLiteral("/thumbnails");
}

// Hashing gives a file name of fixed length without separators, whatever the path contains. The
// same path always maps to the same file, so recording it again replaces its own thumbnail. The
// hash covers the exact text, hence record makes the path absolute first.
QString ViewerRecentFilesStore::thumbnailPathFor(const QString &absolutePath) const
{
    const QByteArray digest = QCryptographicHash::hash(absolutePath.toUtf8(), QCryptographicHash::Sha256).toHex();
    return thumbnailDirectory() + u'/' + QString::fromLatin1(digest) + QStringLiteral(".png");
}

QCoro::Task<QList<ViewerRecentFile>> ViewerRecentFilesStore::load()
{
    // Named tasks: GCC 12 destroys some temporaries of a co_await expression twice.
    auto reading = runQueued(m_queue, [files = m_files] { return readList(*files); });
    co_return co_await reading;
}

QCoro::Task<QList<ViewerRecentFile>> ViewerRecentFilesStore::record(Recording recording)
{
    // Everything the job needs is taken now, on the calling thread.
    const QString path = QFileInfo(recording.path).absoluteFilePath();
    const QString thumbnailTarget = thumbnailPathFor(path);
    // Read before queueing, so the entry carries the time of the call even when earlier jobs delay
    // the write.
    const Timestamp now = m_clock();
    auto recordingJob
        = runQueued(m_queue, [files = m_files, recording = std::move(recording), path, thumbnailTarget, now] {
              return recordIn(*files, recording, path, thumbnailTarget, now);
          });
    co_return co_await recordingJob;
}

QCoro::Task<QList<ViewerRecentFile>> ViewerRecentFilesStore::toggleFavorite(QString path)
{
    // The job owns its path and a share of the Files object, so it refers to nothing in the
    // caller.
    auto toggling = runQueued(m_queue, [files = m_files, path = std::move(path)] { return toggleIn(*files, path); });
    co_return co_await toggling;
}

// Negative puts a first. With equal marks, a opened at 10:00 and b at 11:00 give 1, so b comes
// first. Zero means equal rank, not the same file.
int ViewerRecentFilesStore::compareEntries(const ViewerRecentFile &a, const ViewerRecentFile &b)
{
    if (a.isFavorite != b.isFavorite)
        return a.isFavorite ? -1 : 1;
    if (a.lastOpenedAt == b.lastOpenedAt)
        return 0;
    return b.lastOpenedAt < a.lastOpenedAt ? -1 : 1;
}

// Both lookups go through here. Case counts and links are not resolved, so "/a/x.png" and
// "/a/X.png" are two entries.
bool ViewerRecentFilesStore::samePath(const QString &a, const QString &b)
{
    return a == b;
}
