#pragma once

#include "contract/enum_names.h"
#include "contract/timestamp.h"

#include "src/home/home_store_queue.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// The home screen's list of files opened or saved on this computer ("recent_files.json") with their
// thumbnails. Every change reads the file afresh, so changes made one after another never lose each
// other, and replaces it whole, so another viewer writing the same list never sees it half-written.

enum class ViewerRecentFileKind { zorvel, image };
template <> struct EnumNames<ViewerRecentFileKind>
{
    static constexpr std::array<std::string_view, 2> names { "zorvel", "image" };
};

enum class ViewerRecentFileOrigin { local, zorvelCloud };
template <> struct EnumNames<ViewerRecentFileOrigin>
{
    static constexpr std::array<std::string_view, 2> names { "local", "zorvelCloud" };
};

// One entry of the list. An immutable value.
struct ViewerRecentFile
{
    QString path; // absolute
    QString displayName; // the project name or the photo's file name
    ViewerRecentFileKind kind = ViewerRecentFileKind::zorvel;
    Timestamp lastOpenedAt;
    bool isFavorite = false;
    ViewerRecentFileOrigin origin = ViewerRecentFileOrigin::local;
    std::optional<QString> cloudProjectId;
    std::optional<QString> cloudOwnerId;
    std::optional<QString> thumbnailPath; // PNG file

    ViewerRecentFile copyWith(bool favorite) const;

    // The stored object: the nine keys in field order, absent values as null.
    nlohmann::ordered_json toJson() const;
    // The entry of a stored object, or none when the value is not an object or the path, the display
    // name (blank), the kind, the time or the favourite mark is missing or unusable. A key whose value
    // has the wrong JSON type throws (which empties the whole list when it is read).
    static std::optional<ViewerRecentFile> fromJson(const nlohmann::ordered_json &value);

    bool operator==(const ViewerRecentFile &) const = default;
};

// The plain thumbnail of a photo: decoded upright at a width of 320 pixels (a narrower picture keeps
// its size), encoded as PNG. None when the bytes do not decode. Any thread.
std::optional<QByteArray> viewerRecentThumbnailPng(const QByteArray &imageBytes);

// Used from one thread (the UI thread): its operations are called and awaited there, and the store
// must outlive the tasks they return. The file work runs on the store's own worker, one operation at
// a time in the order of the calls; the destructor waits for the operations still queued.
// When the data folder is not private to the user (a link, another owner, writable by others), the
// store keeps the list in memory for the rest of its life and never reads or writes that folder.
class ViewerRecentFilesStore
{
public:
    static constexpr int kMaxEntries = 10;

    // The list lies in `<localAppDataRoot>/Merovan/ZorvelViewer/recent_files.json`, under the
    // system temporary folder when the root is blank. `clock` gives the time of each record (the
    // system time when empty); it is called on the calling thread.
    explicit ViewerRecentFilesStore(const QString &localAppDataRoot, std::function<Timestamp()> clock = {});
    ~ViewerRecentFilesStore();
    ViewerRecentFilesStore(const ViewerRecentFilesStore &) = delete;
    ViewerRecentFilesStore &operator=(const ViewerRecentFilesStore &) = delete;

    static QString defaultStoragePath(const QString &localAppDataRoot);

    // The list file and its folder, the viewer's data folder that the page's other stores share.
    const QString &storagePath() const { return m_storagePath; }
    QString dataFolder() const;
    // "<data>/thumbnails".
    QString thumbnailDirectory() const;
    // "<data>/thumbnails/<sha256 of the path's key>.png".
    QString thumbnailPathFor(const QString &absolutePath) const;

    // At most ten entries, favourites first and then the latest opened first. Never fails: a missing
    // or unreadable file gives an empty list. The first operation of the store also removes the
    // temporary files that writers which no longer run left in its folders.
    QCoro::Task<QList<ViewerRecentFile>> load();

    struct Recording
    {
        QString path;
        QString displayName;
        ViewerRecentFileKind kind = ViewerRecentFileKind::zorvel;
        std::optional<ViewerRecentFileOrigin> origin; // none keeps the previous entry's, else local
        std::optional<QString> cloudProjectId; // none keeps the previous entry's
        std::optional<QString> cloudOwnerId; // none keeps the previous entry's
        std::optional<QByteArray> thumbnailPng; // none or empty keeps the previous thumbnail
    };
    // Puts the file at its place in the list (replacing the entry of the same path, whose favourite
    // mark, origin, cloud ids and thumbnail are kept unless given), stamped with the current time,
    // writes the thumbnail and the list, and returns the new list. Fails with FileSystemException
    // when a write fails.
    QCoro::Task<QList<ViewerRecentFile>> record(Recording recording);

    // Flips the favourite mark of the entry of `path` and writes the list; nothing is written when no
    // entry has that path. Returns the list. Fails with FileSystemException when the write fails.
    QCoro::Task<QList<ViewerRecentFile>> toggleFavorite(QString path);

    // The list order: favourites first, then the later opened first.
    static int compareEntries(const ViewerRecentFile &a, const ViewerRecentFile &b);
    // Whether two paths name the same file (Linux paths are compared exactly).
    static bool samePath(const QString &a, const QString &b);

    // The files as the worker sees them; only the worker's jobs touch it.
    struct Files;

private:
    QString m_storagePath;
    std::function<Timestamp()> m_clock;
    std::shared_ptr<Files> m_files;
    // Declared last: destroyed first, so queued jobs finish while the rest still exists.
    HomeStoreQueue m_queue;
};
