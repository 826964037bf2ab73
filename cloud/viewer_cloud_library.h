#pragma once

// Turns the signed-in user's rows into one validated library, and the library cache
// "library-v4.json" into the same. Everything here is pure and may run on a worker with copied
// rows; every refusal is a FormatException (or the record parsers' own error).

#include "cloud/viewer_cloud_records.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace viewer_cloud_library {

using Row = nlohmann::ordered_json;

inline constexpr qsizetype kMaxRevisionRows = 2000;
inline constexpr qsizetype kMaxPreviewRows = 2000;
inline constexpr qsizetype kMaxCardImageRows = 2000;
inline constexpr qsizetype kMaxArchiveRows = 5000;
inline constexpr qint64 kMaxCacheBytes = 5'242'880;
inline constexpr int kMaxCacheDepth = 16;

QList<ViewerCloudBackup> decodeBackups(const std::vector<Row> &rows, const QString &ownerId);
QList<ViewerCloudBackup> decodeBackupsWithPreviews(
    const std::vector<Row> &rows, const std::vector<Row> &previewRows, const QString &ownerId);
QList<ViewerCloudArchiveItem> decodeArchiveItems(const std::vector<Row> &rows, const QString &ownerId);
QList<ViewerCloudProjectHead> decodeHeads(const std::vector<Row> &rows, const QString &ownerId);
QHash<QString, ViewerCloudProjectCardImageSelection> decodeProjectCardImageSelections(const std::vector<Row> &rows,
    const QList<ViewerCloudBackup> &revisions, const QString &ownerId, bool allowMissingSourceBackup = false);

ViewerCloudLibrary buildLibrary(const QList<ViewerCloudArchiveItem> &archiveItems,
    const QList<ViewerCloudBackup> &revisions, const QList<ViewerCloudProjectHead> &heads,
    const QHash<QString, ViewerCloudProjectCardImageSelection> &cardSelections, bool headsAuthoritative,
    bool fromCache = false);

// The fresh revisions with the previews the cached library holds for their ids, each checked
// again against the fresh revision; the revisions unchanged on any failure.
QList<ViewerCloudBackup> attachCachedPreviews(
    const QList<ViewerCloudBackup> &revisions, const ViewerCloudLibrary &cached, const QString &accountId);
// The cached card selections of the projects in `projectIds`; empty on any failure.
QHash<QString, ViewerCloudProjectCardImageSelection> cachedCardSelections(
    const ViewerCloudLibrary &cached, const QSet<QString> &projectIds, const QString &accountId);

// The cache document (compact UTF-8). "Cloud library cache is too large." above the size limit.
QByteArray encodeLibraryCache(const QList<ViewerCloudArchiveItem> &archiveItems,
    const QList<ViewerCloudBackup> &revisions, const QList<ViewerCloudProjectHead> &heads, const QString &accountId,
    const QHash<QString, ViewerCloudProjectCardImageSelection> &cardSelections, bool headsAuthoritative,
    const Timestamp &cachedAt);
// Whether two cache documents hold the same library: the same bytes but for the time they were
// written ("cachedAt").
bool sameLibraryCacheContent(const QByteArray &a, const QByteArray &b);
// The library a cache document holds for `accountId`, with `fromCache` set.
ViewerCloudLibrary decodeLibraryCache(const QByteArray &text, const QString &accountId);

// "library-v4.json", its ".bak", then the older versions and theirs, in the order they are tried.
QStringList cacheFileNames();
inline const QString kCurrentCacheFileName = QStringLiteral("library-v4.json");

// The first usable cache file of the account folder, decoded; none when no file is usable.
// Throws FileSystemException when a file's existence or size cannot be read. Blocking.
std::optional<ViewerCloudLibrary> readLibraryCacheFiles(const QString &accountFolder, const QString &accountId);

} // namespace viewer_cloud_library
